#pragma once

#include "testing/Eventually.h"

#include <condition_variable>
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

} // namespace testing_support
