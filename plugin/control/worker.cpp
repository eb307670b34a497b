#include "control/worker.h"

#include "control/plugin_log.h"

#include <exception>

namespace headset_plugin {

Worker::Worker() : thread_([this] { worker_thread(); }) {}

Worker::~Worker()
{
    stop();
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
    std::lock_guard join(join_mutex_);
    // Detach rather than end the process should the rule against stopping from a task be broken.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else if (thread_.joinable()) {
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
    return thread_.get_id() == std::this_thread::get_id();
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
