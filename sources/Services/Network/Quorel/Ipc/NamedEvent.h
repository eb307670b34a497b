#pragma once

#include "Packet.h"

#include "platform/shared_memory_channel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace ipc {

// One named wake-up between the two sides of a pipe. It is a counting semaphore, so posts add up
// and a waiter must tolerate a wake-up that finds nothing to do. Any thread may wait, signal and
// close at the same time.
class named_event {
public:
    named_event() = default;
    named_event(const named_event&) = delete;
    named_event& operator=(const named_event&) = delete;
    ~named_event() { close(); }

    // Closes what this object held, then opens or creates the event. With `open_role::creator` an
    // event that existed before is refused (std::errc::file_exists).
    bool open(const std::string& name, open_role role, std::error_code& error)
    {
        close();
        auto semaphore = platform::NamedSemaphore::createOrOpen(name, 0, &error);
        if (!semaphore) {
            return false;
        }
        if (role == open_role::creator && !semaphore->created()) {
            error = std::make_error_code(std::errc::file_exists);
            return false;
        }
        {
            std::lock_guard lock(mNameMutex);
            mName = name;
        }
        mHandle.store(new platform::NamedSemaphore(std::move(*semaphore)));
        return true;
    }

    // Waits for a post: -1 without limit, 0 only takes a post that is there. False on time-out,
    // on failure and when nothing is open (or it is being closed).
    bool wait(int32_t timeoutMs)
    {
        // Counted before the handle is read, so close() either sees this waiter or this waiter sees
        // the handle gone.
        const Use use(*this, true);
        platform::NamedSemaphore* handle = mHandle.load();
        if (handle == nullptr) {
            return false;
        }
        if (timeoutMs < 0) {
            return handle->wait();
        }
        if (timeoutMs == 0) {
            return handle->tryWait();
        }
        return handle->waitFor(std::chrono::milliseconds(timeoutMs));
    }

    bool signal()
    {
        const Use use(*this, false);
        platform::NamedSemaphore* handle = mHandle.load();
        return handle != nullptr && handle->post();
    }

    // Takes the handle, wakes every thread waiting on it (one post per waiter) and releases it
    // once none uses it any more. A second call does nothing.
    void close()
    {
        std::unique_ptr<platform::NamedSemaphore> handle(mHandle.exchange(nullptr));
        if (!handle) {
            return;
        }
        int32_t posted = 0;
        for (int round = 0; mUsers.load() != 0; ++round) {
            // A waiter that timed out on its own leaves a post behind; one that has not reached the
            // semaphore yet takes ours when it does. Should a post ever go elsewhere, the waiters
            // left are woken again now and then.
            const int32_t waiters = mWaiters.load();
            if (waiters > posted || round % 4096 == 4095) {
                for (int32_t i = round % 4096 == 4095 ? 0 : posted; i < waiters; ++i) {
                    handle->post();
                }
                posted = waiters;
            }
            std::this_thread::yield();
        }
        handle->close();
        std::lock_guard lock(mNameMutex);
        mName.clear();
    }

    bool isOpen() const { return mHandle.load() != nullptr; }

    std::string name() const
    {
        std::lock_guard lock(mNameMutex);
        return mName;
    }

    // Threads inside wait() now (for tests and diagnostics).
    int32_t waiters() const { return mWaiters.load(); }

private:
    class Use {
    public:
        Use(named_event& event, bool waiting) : mEvent(event), mWaiting(waiting)
        {
            mEvent.mUsers.fetch_add(1);
            if (mWaiting) {
                mEvent.mWaiters.fetch_add(1);
            }
        }
        ~Use()
        {
            if (mWaiting) {
                mEvent.mWaiters.fetch_sub(1);
            }
            mEvent.mUsers.fetch_sub(1);
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        named_event& mEvent;
        bool mWaiting;
    };

    std::atomic<platform::NamedSemaphore*> mHandle{nullptr}; // owned; null when closed
    mutable std::mutex mNameMutex;
    std::string mName; // guarded by mNameMutex
    std::atomic<int32_t> mWaiters{0}; // threads inside wait()
    std::atomic<int32_t> mUsers{0};   // threads inside wait() or signal()
};

} // namespace ipc
