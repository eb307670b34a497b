#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// Where a posted task goes: HIGH puts it at the head of its queue, ahead of everything waiting;
// any other value at the tail.
enum TASK_URGENCY : int32_t {
    TASK_URGENCY_NORMAL = 0,
    TASK_URGENCY_HIGH = 1,
};

// A caller's tag on a posted task, matched by removeTasks(). 0 when the caller has none; other
// values are the caller's own (cast from an integer).
enum TaskTypes : int32_t {
    TASK_TYPE_NONE = 0,
};

// A named queue of tasks served, one at a time and in queue order, by one worker thread.
class IAsyncQueue {
public:
    virtual ~IAsyncQueue() = default;

    virtual void enqueue(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                         TaskTypes taskType) = 0;
    virtual void removeTasks(TaskTypes taskType) = 0;
    virtual void clear() = 0;
    virtual bool hasPendingTasks() const = 0;
    // Suspends the worker after the task in progress. True when nothing was queued (the queue is
    // suspended at once and `callback` is never called); otherwise the worker calls `callback`
    // once it has finished its current task and then waits for resumeProcessing().
    virtual bool suspendProcessingWhenFinished(std::function<void()> callback) = 0;
    virtual void resumeProcessing() = 0;
    virtual std::size_t pendingTaskCount() const = 0;
    // Lets the worker run what is queued and end. Called on the worker it returns at once.
    virtual void stop() = 0;
    virtual std::thread::id getThreadId() const = 0;
    virtual bool isOnQueueThread() const = 0;
    virtual bool isStopped() const = 0;
    // The name of the task the worker is running; empty while it is idle.
    virtual std::string getName() const = 0;
    virtual void setName(const std::string& name) = 0;
};
