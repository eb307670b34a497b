#pragma once

#include "Utilities/IAsyncQueue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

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
