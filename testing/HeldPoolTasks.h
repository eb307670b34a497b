#pragma once

// Plays the task pool by hand: while one lives, work handed to dovra::task::create waits here
// until the test runs it, on the test's thread.

#include "Utilities/TaskRunner.h"

#include <functional>
#include <mutex>
#include <vector>

namespace testing_support {

class HeldPoolTasks {
public:
    HeldPoolTasks()
    {
        dovra::task::creationFunction.set([this](const std::function<void()>& work, const dovra::source::location&) {
            std::lock_guard lock(mMutex);
            mQueued.push_back(work);
        });
    }
    ~HeldPoolTasks() { dovra::task::creationFunction.reset(); }
    HeldPoolTasks(const HeldPoolTasks&) = delete;
    HeldPoolTasks& operator=(const HeldPoolTasks&) = delete;

    size_t queued() const
    {
        std::lock_guard lock(mMutex);
        return mQueued.size();
    }

    // Runs what is queued now, in the order it came.
    void runQueued()
    {
        std::vector<std::function<void()>> taken;
        {
            std::lock_guard lock(mMutex);
            taken.swap(mQueued);
        }
        for (const auto& work : taken) {
            work();
        }
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::function<void()>> mQueued; // guarded by mMutex
};

} // namespace testing_support
