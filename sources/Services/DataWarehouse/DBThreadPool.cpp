#include "Services/DataWarehouse/DBThreadPool.h"

#include "Utilities/RootLogger.h"

namespace {

std::unique_ptr<IDBThreadPool> makeDefaultPool(const std::string& name)
{
    return std::make_unique<DBThreadPool>(name);
}

} // namespace

dovra::overrideable<DBThreadPoolFactorySignature> dbThreadPoolFactory(&makeDefaultPool);

DBThreadPool::DBThreadPool(const std::string& name)
    : mQueue(std::make_shared<AsyncQueue>(AsyncQueue::Initialising, name)), mPoolName(name)
{
}

void DBThreadPool::enqueue(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                           TaskTypes taskType)
{
    mQueue->enqueue(name, std::move(task), urgency, taskType);
}

bool DBThreadPool::tryEnqueue(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                              TaskTypes taskType)
{
    return mQueue->tryEnqueue(name, std::move(task), urgency, taskType);
}

void DBThreadPool::removeTasks(TaskTypes taskType)
{
    mQueue->removeTasks(taskType);
}

void DBThreadPool::clear()
{
    mQueue->clear();
}

bool DBThreadPool::hasPendingTasks() const
{
    return mQueue->hasPendingTasks();
}

bool DBThreadPool::suspendProcessingWhenFinished(std::function<void()> callback)
{
    return mQueue->suspendProcessingWhenFinished(std::move(callback));
}

void DBThreadPool::resumeProcessing()
{
    mQueue->resumeProcessing();
}

std::size_t DBThreadPool::pendingTaskCount() const
{
    return mQueue->pendingTaskCount();
}

void DBThreadPool::stop()
{
    mQueue->stop();
}

std::thread::id DBThreadPool::getThreadId() const
{
    return mQueue->getThreadId();
}

bool DBThreadPool::isOnQueueThread() const
{
    return mQueue->isOnQueueThread();
}

bool DBThreadPool::isStopped() const
{
    return mQueue->isStopped();
}

std::string DBThreadPool::getName() const
{
    return mQueue->getName();
}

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
    mQueue->enqueue(name, std::move(task), urgency, taskType, true);
}

void DBThreadPool::init()
{
    switch (mQueue->getState()) {
    case AsyncQueue::Exiting:
        return;
    case AsyncQueue::Initialising:
        mQueue->setState(AsyncQueue::Processing);
        // The state change alone does not wake the worker, and tasks that were posted before the
        // store was ready would wait until something else is posted. An empty task wakes it: the
        // worker then finds nothing to run, swaps in the waiting tasks and runs them in order.
        mQueue->enqueue("init", [] {}, TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
        return;
    default:
        DOVRA_LOG_ERROR("ThreadPool already initialised");
        return;
    }
}
