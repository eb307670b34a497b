#pragma once

#include "Services/Network/TaskManager.h"

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// A task manager on the task library's pool that keeps every task it starts, so a test can wait
// until their continuations have ended too: a continuation still queued when the process exits is
// reported as a leak, and one still running may touch what the test has already destroyed.
class KeptTasks : public network::TaskManager {
public:
    explicit KeptTasks(std::string name) : TaskManager(std::move(name)) {}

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

    // Waits for every task started so far, and for those they start meanwhile.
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
