#pragma once

#include "Utilities/AsyncQueue.h"
#include "Utilities/Overrideable.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The worker queue of one store. Ordinary tasks posted before init() wait until the store is
// ready; initialiser tasks run at once.
class IDBThreadPool : public IAsyncQueue {
public:
    // Runs before every ordinary task while the pool is initialising.
    virtual void enqueueInitialiser(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                                    TaskTypes taskType) = 0;
    // Declares the store ready: the waiting tasks run, in their queue order.
    virtual void init() = 0;
    // enqueue that answers false when the queue no longer takes work (the task never runs).
    virtual bool tryEnqueue(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                            TaskTypes taskType) = 0;
};

// A thin adapter over one AsyncQueue (one worker thread, despite the name) created initialising.
class DBThreadPool : public IDBThreadPool {
public:
    explicit DBThreadPool(const std::string& name);

    void enqueue(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                 TaskTypes taskType) override;
    bool tryEnqueue(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                    TaskTypes taskType) override;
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
    // The task in progress; unaffected by setName.
    std::string getName() const override;
    // Only stored; renames nothing.
    void setName(const std::string& name) override;

    void enqueueInitialiser(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                            TaskTypes taskType) override;
    void init() override;

    std::string displayName() const;

private:
    std::shared_ptr<AsyncQueue> mQueue;
    std::string mPoolName;
    mutable std::mutex mDisplayNameMutex;
    std::string mDisplayName; // guarded by mDisplayNameMutex
};

using DBThreadPoolFactorySignature = std::unique_ptr<IDBThreadPool>(const std::string& name);

// Makes the worker queue of every database wrapper; by default a DBThreadPool.
extern dovra::overrideable<DBThreadPoolFactorySignature> dbThreadPoolFactory;
