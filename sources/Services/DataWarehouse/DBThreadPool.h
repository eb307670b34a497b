#pragma once

#include "Utilities/AsyncQueue.h"
#include "Utilities/Overrideable.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The worker queue of one store: an AsyncQueue (one worker thread, despite the name) started
// Initialising. Ordinary tasks posted before init() wait until the store is ready; initialiser
// tasks run at once. Everything else is the AsyncQueue's own, tryEnqueue included.
class DBThreadPool : public AsyncQueue {
public:
    explicit DBThreadPool(const std::string& name);

    // Runs before every ordinary task while the pool is initialising.
    void enqueueInitialiser(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                            TaskTypes taskType);
    // Declares the store ready: the waiting tasks run, in their queue order.
    void init();

    // Only stored; renames nothing, and getName() stays the task in progress.
    void setName(const std::string& name) override;
    std::string displayName() const;

private:
    mutable std::mutex mDisplayNameMutex;
    std::string mDisplayName; // guarded by mDisplayNameMutex
};

// What a database wrapper holds and the factory below makes.
using IDBThreadPool = DBThreadPool;

using DBThreadPoolFactorySignature = std::unique_ptr<IDBThreadPool>(const std::string& name);

// Makes the worker queue of every database wrapper; by default a DBThreadPool.
extern dovra::overrideable<DBThreadPoolFactorySignature> dbThreadPoolFactory;
