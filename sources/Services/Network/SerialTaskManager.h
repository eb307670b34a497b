#pragma once

#include "Utilities/ConditionWait.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace network {

class ITaskManager;

// A named queue that runs the work handed to it one piece at a time, in the order it was
// accepted, on the pool behind a task manager. While a piece runs, its pool thread is described as
// "SerialTaskManager::<queue>[<task>]". A piece that throws is logged and the next one starts.
// After stop no queued piece starts and new ones are dropped silently.
//
// Jobs hold the queue weakly: the owner's reference decides its lifetime, and a job still pending
// in the task manager when the queue goes does nothing. A job that the task manager never runs
// (its cancellation was requested) leaves the queue Busy until stop.
class SerialTaskManager : public std::enable_shared_from_this<SerialTaskManager> {
public:
    enum class State : int32_t {
        // A piece has been started and has not completed.
        Busy = 0,
        // Idle: a new piece starts at once.
        Started = 1,
        // Final.
        Stopped = 2,
        // Pieces are accepted and queued, none starts, until stop.
        Suspended = 3,
    };

    // "Busy", "Started", "Stopped", "Suspended", or "Unknown".
    static const char* stateName(State state);

    // Empty, after a failed-check report, without a task manager. `stopTimeoutMs` bounds how
    // long stop(true) waits for the running piece: positive up to that long, 0 not at all,
    // negative without limit. `initialState` must be Started or Suspended.
    static std::shared_ptr<SerialTaskManager> create(const std::string& name, std::shared_ptr<ITaskManager> taskManager,
                                                     int64_t stopTimeoutMs, State initialState);

    // Throws std::invalid_argument ("state is invalid") for an initial state other than Started
    // or Suspended.
    SerialTaskManager(std::string name, std::shared_ptr<ITaskManager> taskManager, int64_t stopTimeoutMs,
                      State initialState);
    // Stops without waiting.
    virtual ~SerialTaskManager();
    SerialTaskManager(const SerialTaskManager&) = delete;
    SerialTaskManager& operator=(const SerialTaskManager&) = delete;

    // Accepts one piece of work; dropped silently after stop or when `work` is empty.
    void createTask(const std::string& taskName, std::function<void()> work);
    // Final. Discards the queued pieces; a running piece finishes. With `wait` (and a stop
    // time-out other than 0) returns only after the running piece completed or the time-out
    // passed. Must not be called with `wait` from one of this queue's own pieces.
    void stop(bool wait);

protected:
    // With mMutex held.
    virtual void startTask(const std::string& taskName, const std::function<void()>& work);
    // On the pool thread, without mMutex.
    virtual void runTask(const std::string& taskName, const std::function<void()>& work);
    virtual void onTaskCompleted();

private:
    struct PendingTask {
        std::string name;
        std::function<void()> work;
    };

    const std::string mName;
    bool mQueued = false;      // guarded by mMutex
    std::string mCurrentTask;  // guarded by mMutex
    // The pool thread running a piece's work; a stop from there must not wait for itself.
    std::thread::id mWorkThread; // guarded by mMutex
    const std::shared_ptr<ITaskManager> mTaskManager;
    const int64_t mStopTimeoutMs;
    State mState;              // guarded by mMutex
    std::mutex mMutex;
    // Started pieces that have not completed; counted up under mMutex, down by each job.
    dovra::condition_wait mRunning;
    std::deque<PendingTask> mPending; // guarded by mMutex
};

} // namespace network
