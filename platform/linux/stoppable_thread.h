#pragma once

#include "platform/thread_start.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::detail {

// A watcher's thread and the eventfd that wakes it for good. The thread's body polls wakeFd()
// beside its own descriptors and ends once stopping() is true; stop() wakes and joins it, so none
// of the body runs after stop returns. One owner calls start; stop may come from any thread but
// the body's own.
class StoppableThread {
public:
    StoppableThread() = default;
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;
    ~StoppableThread()
    {
        stop();
        if (mWake >= 0) {
            ::close(mWake);
        }
    }

    // Answers 0, EALREADY after an earlier start or a stop, or the errno value of the eventfd.
    int start(std::function<void()> body)
    {
        if (mThread.joinable() || mStopping.load()) {
            return EALREADY;
        }
        mWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (mWake < 0) {
            return errno;
        }
        mThread = startThread(std::move(body));
        return 0;
    }

    void stop()
    {
        mStopping = true;
        if (mWake >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(mWake, &one, sizeof(one));
        }
        if (mThread.joinable()) {
            mThread.join();
        }
    }

    bool stopping() const { return mStopping.load(); }
    // Readable once stop has begun.
    int wakeFd() const { return mWake; }

private:
    int mWake = -1;
    std::atomic<bool> mStopping{false};
    std::thread mThread;
};

} // namespace platform::detail
