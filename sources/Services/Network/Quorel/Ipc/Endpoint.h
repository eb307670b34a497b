#pragma once

#include "IpcLog.h"
#include "Packet.h"
#include "Pipe.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>

namespace ipc {

// A named, opened pipe. Any thread may open, close and use it at the same time; the pipe is
// swapped atomically, so a user holds the pipe it took for as long as it uses it.
template <typename P, std::size_t N, typename Dispatcher, typename Logger, typename Factory>
class endpoint {
public:
    using pipe_type = pipe<P, N, Dispatcher, Logger>;

    endpoint() = default;
    endpoint(const endpoint&) = delete;
    endpoint& operator=(const endpoint&) = delete;
    ~endpoint() { close(); }

    // Opens the pipe `name` for reading (mode 0) or writing (mode 1).
    bool open(const std::string& name, int32_t mode, open_role role = open_role::either)
    {
        detail::logDebug<Logger>("Open " + name);
        std::shared_ptr<pipe_type> made = Factory::template create<P, N, Dispatcher, Logger>(name, mode, role);
        if (!made) {
            return false;
        }
        {
            std::lock_guard lock(mNameMutex);
            mName = name;
        }
        if (auto previous = mPipe.exchange(std::move(made))) {
            previous->close();
        }
        return true;
    }

    void close()
    {
        std::string name;
        {
            std::lock_guard lock(mNameMutex);
            name.swap(mName);
        }
        auto previous = mPipe.exchange(nullptr);
        if (!previous) {
            return;
        }
        detail::logDebug<Logger>("Close " + name);
        previous->close();
    }

    bool isOpen() const { return mPipe.load() != nullptr; }
    std::shared_ptr<pipe_type> getPipe() const { return mPipe.load(); }

    std::string name() const
    {
        std::lock_guard lock(mNameMutex);
        return mName;
    }

private:
    std::atomic<std::shared_ptr<pipe_type>> mPipe;
    mutable std::mutex mNameMutex;
    std::string mName; // guarded by mNameMutex
};

namespace detail {

// A random version-4 UUID text: 36 lower-case hexadecimal digits in groups of 8-4-4-4-12, the
// third group starting with 4 and the fourth with 8, 9, a or b. Payload ids only need to differ
// from each other; they guard nothing.
inline std::string newDataId()
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    const uint64_t high = generator();
    const uint64_t low = generator();
    unsigned char bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<unsigned char>(low >> (56 - 8 * i));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

} // namespace detail

} // namespace ipc
