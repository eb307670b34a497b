#include "control/worker.h"

#include "control/plugin_log.h"
#include "device/plugin_threads.h"

#include <exception>

namespace headset_plugin {

Worker::Worker() : thread_(start_plugin_thread([this] { worker_thread(); }))
{
    thread_id_ = thread_.get_id();
}

Worker::~Worker()
{
    stop();
    // Only when destroyed on its own thread, against the rule: let go to the plug-in's stop rather
    // than end the process.
    std::lock_guard join(join_mutex_);
    join_or_let_go(thread_);
}

void Worker::stop()
{
    // The dropped tasks die outside the lock: a task's captures may post to this worker or ask it
    // something as they go, which would otherwise wait for a lock their own thread holds.
    std::deque<std::pair<std::string, std::function<bool()>>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(tasks_);
    }
    wake_.notify_all();
    dropped.clear();
    // A task stopping its own worker: the thread ends once the task returns; it keeps the thread,
    // so that runs_on_current_thread still answers true for the rest of the task, and whoever
    // destroys the worker elsewhere joins it.
    if (runs_on_current_thread()) {
        return;
    }
    std::lock_guard join(join_mutex_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Worker::post_task(const std::string& name, std::function<bool()> task)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        tasks_.emplace_back(name, std::move(task));
    }
    wake_.notify_one();
}

void Worker::add_task(const std::string& name, std::function<void()> task)
{
    if (!task) {
        return;
    }
    post_task(name, [task = std::move(task)] {
        task();
        return true;
    });
}

bool Worker::runs_on_current_thread() const
{
    return thread_id_.load() == std::this_thread::get_id();
}

void Worker::worker_thread()
{
    for (;;) {
        // Taken out under the lock, run and destroyed without it, for the same reason as in
        // stop().
        std::pair<std::string, std::function<bool()>> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) {
                return;
            }
            next = std::move(tasks_.front());
            tasks_.pop_front();
        }
        const auto& [name, task] = next;
        try {
            if (task) {
                task();
            }
        } catch (const std::exception& e) {
            plugin_log("ZadudadOzezor: %s: exception caught: %s \n", name.c_str(), e.what());
        } catch (...) {
            plugin_log("ZadudadOzezor: %s: exception caught: %s \n", name.c_str(), "unknown exception");
        }
    }
}

} // namespace headset_plugin
