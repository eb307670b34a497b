#pragma once

#include <pplx/pplxtasks.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace testing_support {

// A task-library scheduler that only queues: work runs when the test drains it, on the test's
// thread. Tests can so show what happens to tasks before they start, and "nothing more runs" by
// draining and then looking. The real pool starts work as soon as one of its threads is free.
//
// The task library passes the continuations of a cancelled task through its own pool before they
// reach this queue, so a test that cancels drains until the outcome it waits for has arrived
// (drainUntil) and only then asserts that nothing else ran.
class ManualScheduler final : public pplx::scheduler_interface {
public:
    void schedule(pplx::TaskProc_t procedure, void* parameter) override
    {
        std::lock_guard lock(mMutex);
        mQueue.emplace_back(procedure, parameter);
    }

    // Runs queued work, including work queued meanwhile, until none is left; returns how much ran.
    int drain()
    {
        int ran = 0;
        for (;;) {
            std::pair<pplx::TaskProc_t, void*> next;
            {
                std::lock_guard lock(mMutex);
                if (mQueue.empty()) {
                    return ran;
                }
                next = mQueue.front();
                mQueue.pop_front();
            }
            next.first(next.second);
            ++ran;
        }
    }

    // Runs the oldest queued piece of work, if any; tells whether one ran.
    bool runOne()
    {
        std::pair<pplx::TaskProc_t, void*> next;
        {
            std::lock_guard lock(mMutex);
            if (mQueue.empty()) {
                return false;
            }
            next = mQueue.front();
            mQueue.pop_front();
        }
        next.first(next.second);
        return true;
    }

    // Drains, again and again, until `condition` holds or the bound passes.
    template <typename Condition>
    bool drainUntil(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            drain();
            if (condition()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    size_t pending()
    {
        std::lock_guard lock(mMutex);
        return mQueue.size();
    }

private:
    std::mutex mMutex;
    std::deque<std::pair<pplx::TaskProc_t, void*>> mQueue; // guarded by mMutex
};

} // namespace testing_support
