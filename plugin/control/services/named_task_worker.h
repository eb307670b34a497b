#pragma once

// The device manager's worker: one thread that runs named tasks one at a time, in posting order.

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
    // later are dropped unrun. Idempotent. Must not run on the worker's own thread.
    virtual void stop() = 0;
};

} // namespace headset_plugin
