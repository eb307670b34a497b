#include "Services/DataWarehouse/DBThreadPool.h"

#include "Utilities/RootLogger.h"

namespace {

std::unique_ptr<IDBThreadPool> makeDefaultPool(const std::string& name)
{
    return std::make_unique<DBThreadPool>(name);
}

} // namespace

dovra::overrideable<DBThreadPoolFactorySignature> dbThreadPoolFactory(&makeDefaultPool);

DBThreadPool::DBThreadPool(const std::string& name) : AsyncQueue(AsyncQueue::Initialising, name) {}

void DBThreadPool::setName(const std::string& name)
{
    std::lock_guard lock(mDisplayNameMutex);
    mDisplayName = name;
}

std::string DBThreadPool::displayName() const
{
    std::lock_guard lock(mDisplayNameMutex);
    return mDisplayName;
}

void DBThreadPool::enqueueInitialiser(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                                      TaskTypes taskType)
{
    enqueue(name, std::move(task), urgency, taskType, true);
}

void DBThreadPool::init()
{
    switch (getState()) {
    case AsyncQueue::Exiting:
        return;
    case AsyncQueue::Initialising:
        setState(AsyncQueue::Processing);
        // The state change alone does not wake the worker, and tasks that were posted before the
        // store was ready would wait until something else is posted. An empty task wakes it: the
        // worker then finds nothing to run, swaps in the waiting tasks and runs them in order.
        enqueue("init", [] {}, TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
        return;
    default:
        DOVRA_LOG_ERROR("ThreadPool already initialised");
        return;
    }
}
