#pragma once

// The device manager's worker: one thread that runs named tasks one at a time, in posting order.

#include "device/plugin_threads.h"

#include <functional>
#include <memory>
#include <string>

namespace headset_plugin {

class named_task_worker {
public:
    // Stops and joins the thread and drops the tasks still queued. Must not run on the worker's
    // own thread.
    virtual ~named_task_worker() = default;

    // Results are ignored. An exception that escapes a task is logged and does not leave the thread.
    virtual void post_task(const std::string& name, std::function<bool()> task) = 0;
    virtual bool runs_on_current_thread() const = 0;
    // Drops the tasks still queued, waits for a running one and joins the thread; tasks posted
    // later are dropped unrun. Idempotent. From a task of the worker it cannot join: the thread
    // then ends once that task returns, and the destructor (never on that thread) joins it.
    virtual void stop() = 0;
};

// Ends a worker whose owner ended on the worker's own thread (a task held the owner's last
// reference, and the worker cannot join itself): another thread stops it once that task has
// returned and destroys it, and the plug-in's stop waits for that thread. Without a thread the
// worker is left to run out rather than freed under its running thread.
inline void end_worker_from_its_own_task(std::unique_ptr<named_task_worker> worker)
{
    std::shared_ptr<named_task_worker> shared(std::move(worker));
    // The copy in the thread is the last: its stop returns only after this thread has left the
    // task, which drops the other.
    if (!end_on_another_thread([shared] { shared->stop(); })) {
        new std::shared_ptr<named_task_worker>(std::move(shared));
    }
}

} // namespace headset_plugin
