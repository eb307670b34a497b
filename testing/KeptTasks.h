#pragma once

#include "Services/Network/TaskManager.h"

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// A task manager that keeps every task it starts, so a test can wait until their continuations have
// ended too: a continuation still queued when the process exits is reported as a leak, and one
// still running may touch what the test has already destroyed. Without a scheduler the tasks run on
// the task library's pool; with one, the test drains it until allDone().
class KeptTasks : public network::TaskManager {
public:
    explicit KeptTasks(std::string name, std::shared_ptr<pplx::scheduler_interface> scheduler = nullptr)
        : TaskManager(std::move(name), std::move(scheduler))
    {
    }

    pplx::task<void> createTask(const std::string& name, std::function<void()> work, std::function<void()> onCancelled,
                                const dovra::source::location& location) override
    {
        auto task = TaskManager::createTask(name, std::move(work), std::move(onCancelled), location);
        if (task != pplx::task<void>()) { // after shutdown there is no task to wait for
            std::lock_guard lock(mMutex);
            mTasks.push_back(task);
        }
        return task;
    }
    using TaskManager::createTask;

    bool allDone()
    {
        std::lock_guard lock(mMutex);
        for (const auto& task : mTasks) {
            if (!task.is_done()) {
                return false;
            }
        }
        return true;
    }

    // Waits, on the pool, for every task started so far, and for those they start meanwhile.
    void waitAll()
    {
        for (;;) {
            std::vector<pplx::task<void>> tasks;
            {
                std::lock_guard lock(mMutex);
                tasks.swap(mTasks);
            }
            if (tasks.empty()) {
                return;
            }
            for (auto& task : tasks) {
                task.wait();
            }
        }
    }

private:
    std::mutex mMutex;
    std::vector<pplx::task<void>> mTasks; // guarded by mMutex
};

} // namespace testing_support
