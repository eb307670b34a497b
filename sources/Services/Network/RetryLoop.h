#pragma once

#include "Services/Network/PhasedTimerCalculator.h"
#include "Utilities/Handle.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ICoreFramework;

namespace network {

class ITaskManager;

// Re-runs one stored function (the access-token refresh) on growing, jittered delays. The owner
// decides everything: it starts the function when the loop is idle, asks for the next phase after
// a failure, asks for a fixed delay when the server gave one, and stops or clears the loop. A
// timer that fires only runs the function; it neither advances the phase nor schedules again.
//
// Callable from any thread. The function always runs on a task-pool thread and without the
// loop's mutex, so it may call back into the loop. Timers and tasks hold the loop weakly.
class RetryLoop : public std::enable_shared_from_this<RetryLoop> {
public:
    RetryLoop(dovra::handle<ICoreFramework> coreFramework, std::string name, std::shared_ptr<ITaskManager> taskManager,
              std::vector<int32_t> phaseDelaysSeconds);
    RetryLoop(const RetryLoop&) = delete;
    RetryLoop& operator=(const RetryLoop&) = delete;

    // Runs `func` on a task now when the loop is idle (phase 0, no timer) or past phase 2; the
    // loop goes back to phase 0 and a pending timer is cancelled. False when refused.
    bool startIfIdle(std::function<void()> func);
    // Stores `func` and runs it once after `delay`, from phase 0. A delay below 1 ms takes the
    // phase's delay instead.
    void startWithDelay(std::chrono::milliseconds delay, std::function<void()> func);
    // Runs the stored function after the current phase's delay and moves to the next phase;
    // does nothing while a timer is pending.
    void scheduleNextPhase();
    // Cancels the timer and goes back to phase 0; the stored function stays.
    void stop();
    // As stop, and drops the stored function: a task or timer already on its way runs nothing.
    void clear();

private:
    // Returns the function it replaced, for the caller to drop outside the mutex.
    std::function<void()> resetLoopAndInvokeFunc(std::function<void()> func);
    void setupNextTimer(std::chrono::milliseconds delay);
    void startPhase(std::chrono::milliseconds delay);
    void resetLoop();
    void invokeFunc();
    bool canRestart() const;

    const dovra::handle<ICoreFramework> mCoreFramework;
    const std::string mName;
    const std::shared_ptr<ITaskManager> mTaskManager;

    mutable std::mutex mMutex;
    TimerUtils::PhasedTimerCalculator mCalculator; // guarded by mMutex
    TimerHandle mTimer;                            // guarded by mMutex
    std::function<void()> mFunc;                   // guarded by mMutex
};

} // namespace network
