/*
 * Serialises work on a shared pool by handing the task manager one job at a time and keeping the
 * rest in a deque. createTask starts a piece directly when the queue is idle; otherwise the piece
 * waits until onTaskCompleted, at the end of the running job, takes it from the front. The state,
 * guarded by the mutex, decides which of these happens, while a separate latch counts the jobs in
 * flight so that stop can wait for them. Stopped is final: both the job's start and its completion
 * check for it.
 */
#include "Services/Network/SerialTaskManager.h"

#include "Services/Network/TaskManager.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/ThreadNames.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace network {

namespace {

// Busy is refused because no job would exist to bring the queue back to Started, and Stopped
// because such a queue would drop everything given to it.
SerialTaskManager::State checkedInitialState(SerialTaskManager::State state)
{
    if (state != SerialTaskManager::State::Started && state != SerialTaskManager::State::Suspended) {
        throw std::invalid_argument("state is invalid");
    }
    return state;
}

// Counts the running latch down however the job ends.
class RunningGuard {
public:
    explicit RunningGuard(dovra::condition_wait& latch) : mLatch(latch) {}
    ~RunningGuard() { mLatch.countDown(); }
    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;

private:
    dovra::condition_wait& mLatch;
};

} // namespace

const char* SerialTaskManager::stateName(State state)
{
    switch (state) {
    case State::Busy:
        return "Busy";
    case State::Started:
        return "Started";
    case State::Stopped:
        return "Stopped";
    case State::Suspended:
        return "Suspended";
    }
    return "Unknown";
}

// A missing task manager gives an empty pointer, but an invalid initial state still throws, from
// the constructor.
std::shared_ptr<SerialTaskManager> SerialTaskManager::create(const std::string& name,
                                                             std::shared_ptr<ITaskManager> taskManager,
                                                             int64_t stopTimeoutMs, State initialState)
{
    if (!taskManager) {
        DOVRA_ASSERT(taskManager);
        return nullptr;
    }
    return std::make_shared<SerialTaskManager>(name, std::move(taskManager), stopTimeoutMs, initialState);
}

// The latch takes an unsigned limit, so 0 and negative time-outs both reach it as 0. stop tells
// them apart: 5000 waits up to 5000 ms, -1 waits on the latch without limit, and 0 never gets to
// the wait.
SerialTaskManager::SerialTaskManager(std::string name, std::shared_ptr<ITaskManager> taskManager,
                                     int64_t stopTimeoutMs, State initialState)
    : mName(std::move(name))
    , mTaskManager(std::move(taskManager))
    , mStopTimeoutMs(stopTimeoutMs)
    , mState(checkedInitialState(initialState))
    , mRunning(stopTimeoutMs > 0 ? static_cast<uint64_t>(stopTimeoutMs) : 0, 0)
{
}

SerialTaskManager::~SerialTaskManager()
{
    // An exception leaving a destructor would end the process, so it is logged instead.
    try {
        stop(false);
    } catch (const std::exception& exception) {
        DOVRA_LOG_ERROR(" Queue: " + mName + "Exception in destructor: " + exception.what());
    }
}

void SerialTaskManager::createTask(const std::string& taskName, std::function<void()> work)
{
    if (!work) {
        return;
    }
    // The pool thread carries the queue's and the task's name while the work runs, and its own
    // description again afterwards, also when the work throws.
    std::function<void()> tagged = [tag = "SerialTaskManager::" + mName + "[" + taskName + "]",
                                    work = std::move(work)] {
        dovra::thread::scoped_name threadName(tag);
        work();
    };

    // `tagged` is declared before this lock, so a piece dropped below is destroyed only after the
    // mutex is released.
    std::lock_guard lock(mMutex);
    // Read under the mutex, so a piece accepted here cannot slip past a stop on another thread.
    if (mState == State::Stopped) {
        return;
    }
    // Only an idle queue starts the piece here. Busy and Suspended both fall through to the deque,
    // which keeps the order of acceptance.
    if (mState == State::Started) {
        startTask(taskName, tagged);
        return;
    }
    mQueued = true;
    mPending.push_back({taskName, std::move(tagged)});
    if (dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Info)) {
        DOVRA_LOG_INFO(" Queue: " + mName + " is " + stateName(mState) + ", so queueing task: " + taskName +
                       ", queue size: " + std::to_string(mPending.size()) + ", waiting on: " + mCurrentTask);
    }
}

// Counting up and turning Busy happen in the same locked section as the caller's state check, so
// two threads cannot both find the queue idle and start two pieces.
void SerialTaskManager::startTask(const std::string& taskName, const std::function<void()>& work)
{
    mCurrentTask = taskName;
    mRunning.countUp();
    mState = State::Busy;
    // Requires that a shared_ptr owns the queue; without one the job finds nothing to lock and
    // returns without running the work.
    std::weak_ptr<SerialTaskManager> weakSelf = weak_from_this();
    mTaskManager->createTask(
        taskName,
        [weakSelf, taskName, work] {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            // Declared after `self`, so it is destroyed first and the latch still exists when it
            // counts down. It also spans onTaskCompleted: when another piece follows, the count
            // goes 1, 2, 1 and never touches 0 between the two.
            RunningGuard running(self->mRunning);
            self->runTask(taskName, work);
            self->onTaskCompleted();
        },
        nullptr, DOVRA_SOURCE_LOCATION);
}

void SerialTaskManager::runTask(const std::string& taskName, const std::function<void()>& work)
{
    {
        std::lock_guard lock(mMutex);
        // A stop may arrive after the job was handed to the pool but before it began; the work is
        // then skipped.
        if (mState == State::Stopped) {
            return;
        }
        mWorkThread = std::this_thread::get_id();
    }
    try {
        work();
    } catch (const std::exception& exception) {
        DOVRA_LOG_ERROR(" Queue: " + mName + " Exception: " + exception.what() + " while running task " + taskName);
    } catch (...) {
        DOVRA_LOG_ERROR(" Queue: " + mName + " Unknown Exception while running task " + taskName);
    }
    std::lock_guard lock(mMutex);
    // Pool threads are reused, so a stale id could make a later stop on this thread skip its wait.
    mWorkThread = std::thread::id();
}

void SerialTaskManager::onTaskCompleted()
{
    std::lock_guard lock(mMutex);
    if (mState == State::Stopped || mState == State::Suspended) {
        mCurrentTask.clear();
        return;
    }
    if (!mPending.empty()) {
        PendingTask next = std::move(mPending.front());
        mPending.pop_front();
        startTask(next.name, next.work);
        return;
    }
    // Set once a piece had to queue, so the message appears once per drained backlog and not after
    // each directly started piece.
    if (mQueued) {
        mQueued = false;
        if (dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Debug)) {
            DOVRA_LOG_DEBUG(" Queue: " + mName + " is now empty, state: " + stateName(mState));
        }
    }
    mState = State::Started;
    mCurrentTask.clear();
}

void SerialTaskManager::stop(bool wait)
{
    std::deque<PendingTask> discarded;
    {
        std::unique_lock lock(mMutex);
        if (mState != State::Stopped) {
            mState = State::Stopped;
            // The running piece counts in the latch until it completes: waiting for it from its own
            // thread could only end at the time-out, or never.
            if (wait && mStopTimeoutMs != 0 && mWorkThread != std::this_thread::get_id()) {
                // The running job needs the mutex to finish and count down, so waiting with it
                // held would block that job. The state is already Stopped, so no piece is accepted
                // or started meanwhile.
                lock.unlock();
                mRunning.wait();
                lock.lock();
            }
        }
        discarded.swap(mPending);
    }
    // The discarded work is destroyed outside the mutex: what it captured may call back in.
}

} // namespace network
