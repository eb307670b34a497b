#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

class AsyncQueue : public IAsyncQueue {
public:
    enum State : int32_t {
        Initialising = 0,
        Processing = 1,
        Running = 2,
        Exiting = 3,
        Stopped = 4,
    };
    static std::string stateText(State state);

    // Starts running.
    explicit AsyncQueue(std::string queueName);
    // A queue started Initialising runs only initialiser tasks until its owner moves it to
    // Processing (setState); ordinary tasks wait in a deferred queue until then.
    AsyncQueue(State initialState, std::string queueName);
    // Stops the queue. Destroyed on its own worker (a task released the last reference), the
    // tasks still queued are dropped, since the owner they belong to is going away.
    ~AsyncQueue() override;

    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;

    void enqueue(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                 TaskTypes taskType) override;
    // `initialiser` tasks run before all ordinary tasks while the queue is starting up.
    void enqueue(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                 TaskTypes taskType, bool initialiser);
    // enqueue that tells the poster whether the task will run. False when the queue no longer
    // takes work (it is stopping or stopped): the task is dropped unrun, and a poster that
    // promised an answer must give it itself. A task accepted while a stop is under way still runs.
    bool tryEnqueue(const std::string& name, std::function<void()> task, TASK_URGENCY urgency, TaskTypes taskType,
                    bool initialiser = false);
    void removeTasks(TaskTypes taskType) override;
    void clear() override;
    bool hasPendingTasks() const override;
    bool suspendProcessingWhenFinished(std::function<void()> callback) override;
    void resumeProcessing() override;
    std::size_t pendingTaskCount() const override;
    void stop() override;
    std::thread::id getThreadId() const override;
    bool isOnQueueThread() const override;
    bool isStopped() const override;
    std::string getName() const override;
    // Stores the task name and renames the calling thread "AsyncQueue::<queue>[<name>]".
    void setName(const std::string& name) override;

    State getState() const;
    // A plain store, for the owner's move from Initialising to Processing. It does not wake the
    // worker; the next posting does.
    void setState(State state);

private:
    struct Shared;
    // Shared with the worker thread, so that a queue destroyed on its own worker leaves the
    // worker a valid state to finish with.
    std::shared_ptr<Shared> mShared;
};
