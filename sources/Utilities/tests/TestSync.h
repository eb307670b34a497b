#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dovra::testing {

// Time limits below only end a test that has already failed; passing tests never reach them.
inline constexpr std::chrono::seconds kFailureTimeout{10};

// Holds threads in wait() until release().
class Gate {
public:
    void release()
    {
        std::lock_guard lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

    bool wait()
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, kFailureTimeout, [this] { return mOpen; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = false; // guarded by mMutex
};

// Counts events from any thread; a test waits until a number has been reached.
class Counter {
public:
    void increment()
    {
        std::lock_guard lock(mMutex);
        ++mCount;
        mChanged.notify_all();
    }

    int value() const
    {
        std::lock_guard lock(mMutex);
        return mCount;
    }

    bool waitFor(int count)
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, kFailureTimeout, [&] { return mCount >= count; });
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    int mCount = 0; // guarded by mMutex
};

} // namespace dovra::testing
