// The store's worker queue as the wrapper uses it: tasks posted while the wrapper takes work, their
// results, the queue's suspension and stop.

#include "Services/DataWarehouse/DBWrapper.h"

#include "Utilities/DurationTimer.h"
#include "Utilities/RootLogger.h"
#include "Utilities/TaskRunner.h"

namespace DatabaseWrapper {

// Wraps the task so that the queue holds only a weak reference to the wrapper: if the wrapper is
// gone when the body runs, the task is dropped without a log line. The locked pointer keeps the
// wrapper alive until the task and its timing are done. The wrapper has to be owned by a
// shared_ptr, otherwise lock() yields nothing and no task runs.
bool DBWrapper::createDatabaseTask(const std::string& name, std::function<void()>&& task, TASK_URGENCY urgency,
                                   TaskTypes taskType)
{
    // Set by stopThreadPool. A false result means the task was not taken, so a caller that owes
    // somebody an answer must deliver it itself, as fetchFromDatabase does.
    if (mTasksRefused) {
        return false;
    }
    std::weak_ptr<DBWrapper> weakSelf = weak_from_this();
    auto body = [name, weakSelf, task = std::move(task)] {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        const dovra::duration_timer timer;
        task();
        self->recordTaskDuration(name, timer.elapsedMs());
    };
    return postTask(name, std::move(body), urgency, taskType);
}

bool DBWrapper::postTask(const std::string& name, std::function<void()>&& body, TASK_URGENCY urgency,
                         TaskTypes taskType)
{
    // Counted before the pool is looked up, so these figures cover attempts, including those that
    // end in false below.
    mStatistics.tasksPosted += 1;
    {
        std::lock_guard lock(mStatistics.mutex);
        mStatistics.tasksByName[name] += 1;
    }
    recordTaskQueued(name);
    const auto queue = pool();
    if (!queue) {
        DOVRA_LOG_ERROR("Thread pool is nullptr.");
        return false;
    }
    return queue->tryEnqueue(name, std::move(body), urgency, taskType);
}

std::shared_ptr<IDBThreadPool> DBWrapper::pool() const
{
    // The lock covers only the copy of the pointer. Callers work on their own shared_ptr, which
    // keeps the queue alive without holding mPoolMutex during a queue call.
    std::lock_guard lock(mPoolMutex);
    return mThreadPool;
}

void DBWrapper::createResultTask(std::function<void()> callback, const dovra::source::location& location)
{
    dovra::task::create(
        [callback = std::move(callback)] {
            try {
                callback();
            } catch (const std::exception& e) {
                DOVRA_LOG_ERROR(std::string("Exception thrown during task execution: ") + e.what());
            }
        },
        location);
}

void DBWrapper::removeDatabaseTasks(unsigned taskType)
{
    if (const auto queue = pool()) {
        queue->removeTasks(static_cast<TaskTypes>(taskType));
        return;
    }
    DOVRA_LOG_ERROR("Thread pool is nullptr.");
}

void DBWrapper::clearDatabaseTasks()
{
    if (const auto queue = pool()) {
        queue->clear();
        return;
    }
    DOVRA_LOG_ERROR("Thread pool is nullptr.");
}

bool DBWrapper::hasPendingDatabaseTasks()
{
    const auto queue = pool();
    return queue && queue->hasPendingTasks();
}

uint64_t DBWrapper::pendingDatabaseTaskCount()
{
    const auto queue = pool();
    return queue ? queue->pendingTaskCount() : 0;
}

bool DBWrapper::suspendProcessingWhenFinished(std::function<void()> callback)
{
    const auto queue = pool();
    if (!queue) {
        return false;
    }
    std::weak_ptr<DBWrapper> weakSelf = weak_from_this();
    // The callback is skipped if the wrapper has been destroyed by then; an empty callback is
    // allowed.
    return queue->suspendProcessingWhenFinished([weakSelf, callback = std::move(callback)] {
        if (const auto self = weakSelf.lock(); self && callback) {
            callback();
        }
    });
}

void DBWrapper::resumeProcessing()
{
    if (const auto queue = pool()) {
        queue->resumeProcessing();
    }
}

void DBWrapper::initThreadPool()
{
    if (const auto queue = pool()) {
        queue->init();
    }
}

void DBWrapper::stopThreadPool()
{
    // Raised before stop(), so that createDatabaseTask turns new work away while the queue is
    // shutting down.
    mTasksRefused = true;
    if (const auto queue = pool()) {
        queue->stop();
        return;
    }
    DOVRA_LOG_ERROR("Thread pool is nullptr.");
}

} // namespace DatabaseWrapper
