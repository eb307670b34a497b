#pragma once

// The device manager's worker thread: named tasks run one at a time, first in, first out.

#include "control/services/named_task_worker.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace headset_plugin {

class Worker final : public named_task_worker {
public:
    Worker();
    // Stops the worker as stop() does.
    ~Worker() override;

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void post_task(const std::string& name, std::function<bool()> task) override;
    // The same queue for tasks that answer nothing; any thread, a task of this worker included.
    void add_task(const std::string& name, std::function<void()> task);
    bool runs_on_current_thread() const override;
    void stop() override;

private:
    void worker_thread();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::string, std::function<bool()>>> tasks_; // guarded by mutex_
    bool stopping_ = false;                                           // guarded by mutex_
    // Two stops never join the thread at once.
    std::mutex join_mutex_;
    // The thread's id for as long as the worker lives, read without the join's lock.
    std::atomic<std::thread::id> thread_id_;
    std::thread thread_; // last: starts with the rest ready
};

} // namespace headset_plugin
