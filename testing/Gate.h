#pragma once

#include "testing/Eventually.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

namespace testing_support {

// Holds back whoever waits on it (a server's reply, a body half sent) until the test opens it.
// Opens itself when destroyed, so nothing stays blocked after a failed assertion.
class Gate {
public:
    void wait()
    {
        std::unique_lock lock(mMutex);
        ++mWaiting;
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return mOpen; });
    }
    bool waitUntilHeld()
    {
        return eventually([&] {
            std::lock_guard lock(mMutex);
            return mWaiting > 0;
        });
    }
    void open()
    {
        std::lock_guard lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }
    ~Gate() { open(); }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mWaiting = 0;   // guarded by mMutex
    bool mOpen = false; // guarded by mMutex
};

// A handler that stops at its gate, for showing that a stop waits for the handler it finds running.
class HeldHandler {
public:
    void operator()()
    {
        ++mCalls;
        mGate.wait();
        mReturned = true;
    }
    bool waitUntilHeld() { return mGate.waitUntilHeld(); }
    // Runs `stop` on another thread, opens the gate and returns once `stop` has returned.
    void stopWhileHeld(const std::function<void()>& stop)
    {
        auto stopped = std::async(std::launch::async, stop);
        mGate.open();
        stopped.get();
    }
    int calls() const { return mCalls.load(); }
    bool returned() const { return mReturned.load(); }

private:
    Gate mGate;
    std::atomic<int> mCalls{0};
    std::atomic<bool> mReturned{false};
};

} // namespace testing_support
