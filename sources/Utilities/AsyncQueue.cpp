#include "Utilities/AsyncQueue.h"

#include "Utilities/RootLogger.h"
#include "Utilities/ThreadNames.h"
#include "platform/thread_start.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

namespace {

struct Entry {
    std::function<void()> task;
    TaskTypes taskType = TASK_TYPE_NONE;
    std::string name;
};

const char* flagText(bool flag)
{
    return flag ? "1" : "0";
}

} // namespace

struct AsyncQueue::Shared {
    Shared(State initialState, std::string name) : queueName(std::move(name)), state(initialState) {}

    const std::string queueName;

    mutable std::mutex nameMutex;
    std::string currentTaskName; // guarded by nameMutex

    mutable std::mutex mutex;
    std::condition_variable signal;
    std::deque<Entry> active;              // guarded by mutex
    std::deque<Entry> deferred;            // guarded by mutex
    std::function<void()> hasFinishedFunc; // guarded by mutex

    std::atomic<int32_t> state;
    std::atomic<bool> isSuspended{false};

    // Serialises join and detach between stop() and the destructor.
    std::mutex threadMutex;
    std::thread thread; // guarded by threadMutex
    std::atomic<std::thread::id> threadId{};

    State currentState() const { return static_cast<State>(state.load()); }

    void setName(const std::string& name)
    {
        std::lock_guard lock(nameMutex);
        currentTaskName = name;
        dovra::thread::setCurrentThreadName("AsyncQueue::" + queueName + "[" + name + "]");
    }

    std::string getName() const
    {
        std::lock_guard lock(nameMutex);
        return currentTaskName;
    }

    // Called by the worker with `mutex` held.
    void swapQueues()
    {
        const State now = currentState();
        if (now == Processing && active.empty()) {
            active.swap(deferred);
            // A stop may have come in meanwhile (it does not take the mutex to change the state):
            // writing Running over Exiting would leave the worker waiting and stop() joining forever.
            int32_t expected = Processing;
            state.compare_exchange_strong(expected, Running);
        } else if (now == Processing) {
            DOVRA_LOG_WARN("Initialiser task queued after setting initialised to true, delaying queue swap: " +
                           queueName);
        } else {
            DOVRA_LOG_WARN("Thread pool not in processing state, cannot swap queues: " + queueName);
        }
        DOVRA_LOG_INFO("Threadpool state is now " + stateText(currentState()) + ", name: " + queueName);
    }

    void callSuspensionCallback(std::unique_lock<std::mutex>& lock)
    {
        DOVRA_LOG_INFO("mHasFinishedFunc is not nil, so we are ready to suspend and notify callback: " +
                       queueName);
        isSuspended = true;
        std::function<void()> callback = std::move(hasFinishedFunc);
        hasFinishedFunc = nullptr;
        lock.unlock();
        try {
            callback();
        } catch (const std::exception& e) {
            DOVRA_LOG_ERROR(std::string("Encountered an exception while calling suspension lambda: ") + e.what());
        } catch (...) {
            DOVRA_LOG_ERROR("Encountered a generic exception while calling suspension lambda");
        }
        callback = nullptr;
        lock.lock();
    }

    void runHead(std::unique_lock<std::mutex>& lock)
    {
        {
            Entry entry = std::move(active.front());
            setName(entry.name);
            active.pop_front();
            lock.unlock();
            try {
                entry.task();
            } catch (const std::exception& e) {
                DOVRA_LOG_ERROR(std::string("Encountered an exception while running a task: ") + e.what() +
                                " with a task name of " + getName());
            } catch (...) {
                DOVRA_LOG_ERROR("Encountered a generic exception while running task " + getName());
            }
            // The task may hold the last reference to its owner (even to this queue): release it
            // before taking the mutex again.
        }
        lock.lock();
        setName("");
    }

    static void work(const std::shared_ptr<Shared>& self) { self->run(); }

    void run()
    {
        setName("");
        std::unique_lock lock(mutex);
        for (;;) {
            const bool exiting = currentState() == Exiting;
            if (exiting && active.empty()) {
                return;
            }
            if (hasFinishedFunc) {
                callSuspensionCallback(lock);
                continue;
            }
            // A stop ends the suspension: the worker drains the active queue and ends, rather
            // than waiting for a resume that will never come.
            if (isSuspended && !exiting) {
                DOVRA_LOG_INFO(std::string("Threadpool mIsSuspended value is ") + flagText(isSuspended) +
                               " .. about to wait on signal: " + queueName);
                signal.wait(lock);
                DOVRA_LOG_INFO("mSignal has been notified, state is " + stateText(currentState()) +
                               ", name: " + queueName);
                continue;
            }
            if (active.empty()) {
                if (currentState() == Processing) {
                    swapQueues();
                }
                if (active.empty()) {
                    signal.wait(lock);
                }
                continue;
            }
            runHead(lock);
        }
    }
};

std::string AsyncQueue::stateText(State state)
{
    switch (state) {
    case Initialising:
        return "initialising";
    case Processing:
        return "processing";
    case Running:
        return "running";
    case Exiting:
        return "exiting";
    case Stopped:
        return "stopped";
    }
    return "";
}

AsyncQueue::AsyncQueue(std::string queueName) : AsyncQueue(Running, std::move(queueName)) {}

AsyncQueue::AsyncQueue(State initialState, std::string queueName)
    : mShared(std::make_shared<Shared>(initialState, std::move(queueName)))
{
    std::lock_guard lock(mShared->threadMutex);
    mShared->thread = platform::startThread(&Shared::work, mShared);
    mShared->threadId = mShared->thread.get_id();
}

AsyncQueue::~AsyncQueue()
{
    stop();
    std::lock_guard threadLock(mShared->threadMutex);
    if (!mShared->thread.joinable()) {
        return;
    }
    if (!isOnQueueThread()) {
        // stop() was called earlier from a task: the worker ends by itself, but is still ours
        // to join.
        mShared->thread.join();
        mShared->state = Stopped;
        return;
    }
    // Destroyed by one of our own tasks. The worker cannot join itself; it finishes the task in
    // progress and ends (it keeps the shared state alive until then). What is still queued
    // belonged to the owner that is now going away, so it is dropped rather than run.
    clear();
    mShared->thread.detach();
}

void AsyncQueue::enqueue(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                         TaskTypes taskType)
{
    tryEnqueue(name, std::move(task), urgency, taskType, false);
}

void AsyncQueue::enqueue(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                         TaskTypes taskType, bool initialiser)
{
    tryEnqueue(name, std::move(task), urgency, taskType, initialiser);
}

bool AsyncQueue::tryEnqueue(const std::string& name, std::function<void()> task, TASK_URGENCY urgency,
                            TaskTypes taskType, bool initialiser)
{
    Shared& s = *mShared;
    std::lock_guard lock(s.mutex);
    // Checked under the mutex: the worker ends only once it has seen Exiting with an empty active
    // queue under this mutex, so a task accepted here is one it will still run. A stopped queue
    // has no worker left, so its tasks would never run either. (A refused `task` is destroyed
    // after the lock, with the parameters.)
    const State before = s.currentState();
    if (before == Exiting || before == Stopped) {
        return false;
    }
    if (s.isSuspended) {
        DOVRA_LOG_WARN("Adding task to task queue while suspended " + name + ", name: " + s.queueName);
    }
    const State now = s.currentState();
    std::deque<Entry>* target = &s.active;
    if (initialiser) {
        if (now == Processing) {
            DOVRA_LOG_ERROR("Added an initialiser task after indicating initialisation was finished.  Using "
                            "initialiser queue as that is what is *PROBABLY* wanted: " +
                            s.queueName);
        } else if (now == Running || now == Stopped) {
            DOVRA_LOG_ERROR("Added an initialiser task after indicating initialisation was finished.  Cannot "
                            "use initialiser queue, queueing on normal queue: " +
                            s.queueName);
        }
    } else if (now == Initialising) {
        DOVRA_LOG_WARN("Task created while thread pool is initialising, adding the task to the deferred queue: " +
                       s.queueName);
        target = &s.deferred;
    } else if (now == Processing) {
        DOVRA_LOG_DEBUG(
            "Task created while thread pool is processing initialiser tasks, adding the task to the deferred "
            "queue: " +
            s.queueName);
        target = &s.deferred;
    }
    Entry entry{std::move(task), taskType, name};
    if (urgency == TASK_URGENCY_HIGH) {
        target->push_front(std::move(entry));
    } else {
        target->push_back(std::move(entry));
    }
    if (!s.isSuspended) {
        s.signal.notify_one();
    }
    return true;
}

void AsyncQueue::removeTasks(TaskTypes taskType)
{
    Shared& s = *mShared;
    std::deque<Entry> removed;
    {
        std::lock_guard lock(s.mutex);
        const State now = s.currentState();
        std::deque<Entry>& searched = (now == Initialising || now == Processing) ? s.deferred : s.active;
        std::deque<Entry> kept;
        for (Entry& entry : searched) {
            (entry.taskType == taskType ? removed : kept).push_back(std::move(entry));
        }
        searched.swap(kept);
    }
}

void AsyncQueue::clear()
{
    Shared& s = *mShared;
    std::deque<Entry> active;
    std::deque<Entry> deferred;
    std::lock_guard lock(s.mutex);
    active.swap(s.active);
    deferred.swap(s.deferred);
    // The entries are destroyed after the lock is released (declared before it).
}

bool AsyncQueue::hasPendingTasks() const
{
    std::lock_guard lock(mShared->mutex);
    return !mShared->active.empty() || !mShared->deferred.empty();
}

std::size_t AsyncQueue::pendingTaskCount() const
{
    std::lock_guard lock(mShared->mutex);
    return mShared->active.size() + mShared->deferred.size();
}

bool AsyncQueue::suspendProcessingWhenFinished(std::function<void()> callback)
{
    Shared& s = *mShared;
    DOVRA_LOG_INFO("Entering, asking the threadpool to suspend: " + s.queueName);
    std::function<void()> replaced;
    std::unique_lock lock(s.mutex);
    const bool wasEmpty = s.active.empty();
    if (s.isSuspended) {
        DOVRA_LOG_WARN("We are suspended and suspendProcessingWhenFinished was called: " + s.queueName);
    }
    if (wasEmpty || !callback) {
        s.isSuspended = true;
    } else {
        DOVRA_LOG_INFO("Currently processing tasks, will suspend when tasks have finished: " + s.queueName);
        replaced = std::move(s.hasFinishedFunc);
        s.hasFinishedFunc = std::move(callback);
    }
    DOVRA_LOG_INFO(std::string("Exiting, mIsSuspended state is ") + flagText(s.isSuspended) +
                   ", name: " + s.queueName);
    lock.unlock();
    return wasEmpty;
}

void AsyncQueue::resumeProcessing()
{
    Shared& s = *mShared;
    std::lock_guard lock(s.mutex);
    if (s.isSuspended) {
        s.isSuspended = false;
        s.signal.notify_one();
    } else {
        DOVRA_LOG_INFO("Threadpool was not SUSPENDED, taking no action: " + s.queueName);
    }
    DOVRA_LOG_INFO(std::string("Exiting, mIsSuspended state is ") + flagText(s.isSuspended) +
                   ", name: " + s.queueName);
}

void AsyncQueue::stop()
{
    Shared& s = *mShared;
    int32_t previous = s.state.load();
    do {
        if (previous == Stopped || previous == Exiting) {
            return;
        }
    } while (!s.state.compare_exchange_weak(previous, Exiting));

    // Passing through the mutex orders the state change before the worker's next check, so a
    // worker about to wait cannot miss the wake-up.
    { std::lock_guard lock(s.mutex); }
    s.signal.notify_all();

    if (isOnQueueThread()) {
        return;
    }
    std::lock_guard threadLock(s.threadMutex);
    if (!s.thread.joinable()) {
        return;
    }
    try {
        s.thread.join();
        s.state = Stopped;
    } catch (const std::system_error& e) {
        DOVRA_LOG_ERROR("Failure waiting for worker thread to finish. code=" + std::to_string(e.code().value()));
    } catch (...) {
        DOVRA_LOG_ERROR("Encountered unexpected exception while calling mThread.join()");
    }
}

std::thread::id AsyncQueue::getThreadId() const
{
    return mShared->threadId.load();
}

bool AsyncQueue::isOnQueueThread() const
{
    return std::this_thread::get_id() == getThreadId();
}

bool AsyncQueue::isStopped() const
{
    return mShared->currentState() == Stopped;
}

std::string AsyncQueue::getName() const
{
    return mShared->getName();
}

void AsyncQueue::setName(const std::string& name)
{
    mShared->setName(name);
}

AsyncQueue::State AsyncQueue::getState() const
{
    return mShared->currentState();
}

void AsyncQueue::setState(State state)
{
    // A queue that is stopping or stopped stays so: its worker is ending or gone.
    int32_t previous = mShared->state.load();
    do {
        if (previous == Exiting || previous == Stopped) {
            return;
        }
    } while (!mShared->state.compare_exchange_weak(previous, state));
}
