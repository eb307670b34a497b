/*
 * Stores one function and runs it at its owner's request, either at once on a task or later on a
 * one-shot timer. Both routes end in invokeFunc, which runs whatever function is stored at that
 * moment, so a task queued earlier picks up a later replacement. A repeat happens only when a
 * caller asks for another phase. The public methods take the mutex, and the private helpers other
 * than invokeFunc expect it to be held already.
 */
#include "Services/Network/RetryLoop.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/RootLogger.h"

#include <exception>
#include <utility>

namespace network {

RetryLoop::RetryLoop(dovra::handle<ICoreFramework> coreFramework, std::string name,
                     std::shared_ptr<ITaskManager> taskManager, std::vector<int32_t> phaseDelaysSeconds)
    : mCoreFramework(std::move(coreFramework))
    , mName(std::move(name))
    , mTaskManager(std::move(taskManager))
    , mCalculator(std::move(phaseDelaysSeconds))
{
}

bool RetryLoop::startIfIdle(std::function<void()> func)
{
    DOVRA_LOG_DEBUG(mName + " Enter.");
    std::function<void()> replaced; // destroyed after the mutex is released
    std::lock_guard lock(mMutex);
    if (!canRestart() || !func) {
        return false;
    }
    replaced = resetLoopAndInvokeFunc(std::move(func));
    return true;
}

void RetryLoop::startWithDelay(std::chrono::milliseconds delay, std::function<void()> func)
{
    DOVRA_LOG_DEBUG(mName + " Enter. Delay [" + std::to_string(delay.count()) + "].");
    std::function<void()> replaced; // destroyed after the mutex is released
    std::lock_guard lock(mMutex);
    if (!func) {
        DOVRA_LOG_DEBUG(mName + " No input func provided.");
        return;
    }
    // The reset has to come first: startPhase returns early while a timer is active, so a pending
    // timer would keep its old delay and the new one would be lost.
    resetLoop();
    replaced = std::exchange(mFunc, std::move(func));
    startPhase(delay);
}

void RetryLoop::scheduleNextPhase()
{
    DOVRA_LOG_DEBUG(mName + " Enter.");
    std::lock_guard lock(mMutex);
    startPhase(std::chrono::milliseconds(0));
}

void RetryLoop::stop()
{
    DOVRA_LOG_DEBUG(mName + " Enter.");
    std::lock_guard lock(mMutex);
    resetLoop();
}

void RetryLoop::clear()
{
    DOVRA_LOG_DEBUG(mName + " Clear.");
    std::function<void()> dropped;
    {
        std::lock_guard lock(mMutex);
        mTimer.reset();
        mCalculator.resetPhase();
        dropped = std::move(mFunc);
        // A moved-from std::function is left in an unspecified state, so it is emptied explicitly;
        // invokeFunc relies on that to run nothing.
        mFunc = nullptr;
    }
    // `dropped` goes here, outside the mutex: what it captured may call back into the loop.
}

// Phase 0 with a pending timer, as after startWithDelay(5000 ms), refuses a restart, and so do
// phases 1 and 2. From phase 3 on a restart is granted even while a timer is pending, which cuts a
// long wait short.
bool RetryLoop::canRestart() const
{
    const int32_t phase = mCalculator.getPhase();
    return (phase == 0 && !mTimer.isActive()) || phase > 2;
}

std::function<void()> RetryLoop::resetLoopAndInvokeFunc(std::function<void()> func)
{
    resetLoop();
    std::function<void()> replaced = std::exchange(mFunc, std::move(func));
    // The loop must be owned by a shared_ptr; otherwise this pointer is empty and the task does
    // nothing. The task must not run inline here either, because invokeFunc locks the mutex the
    // caller still holds.
    std::weak_ptr<RetryLoop> weakSelf = weak_from_this();
    mTaskManager->createTask(
        "RetryLoop:" + mName,
        [weakSelf] {
            if (const auto self = weakSelf.lock()) {
                self->invokeFunc();
            }
        },
        nullptr, DOVRA_SOURCE_LOCATION);
    return replaced;
}

void RetryLoop::startPhase(std::chrono::milliseconds delay)
{
    if (mTimer.isActive()) {
        DOVRA_LOG_DEBUG(mName + " Timer already running");
        return;
    }
    // The delay is read before the phase advances, so the first scheduleNextPhase waits for phase
    // 0's delay. A fixed delay of 5000 ms is used as it is and leaves the phase alone, so the next
    // scheduleNextPhase still starts from phase 0's delay.
    const std::chrono::milliseconds next = delay >= std::chrono::milliseconds(1) ? delay : mCalculator.nextDelay();
    DOVRA_LOG_DEBUG(mName + " Attempting next phase of retry loop " + mCalculator.describe() + " in " +
                    std::to_string(next.count()) + "ms");
    setupNextTimer(next);
    if (delay == std::chrono::milliseconds(0)) {
        mCalculator.advancePhase();
    }
}

void RetryLoop::setupNextTimer(std::chrono::milliseconds delay)
{
    const auto core = mCoreFramework.reference().lock();
    if (!core) {
        return;
    }
    const auto timers = core->getTimerManager();
    if (!timers) {
        return;
    }
    std::weak_ptr<RetryLoop> weakSelf = weak_from_this();
    mTimer = timers->createOneShotTimer(
        delay,
        [weakSelf] {
            if (const auto self = weakSelf.lock()) {
                self->invokeFunc();
            }
        },
        DOVRA_SOURCE_LOCATION);
}

void RetryLoop::resetLoop()
{
    mTimer.reset();
    mCalculator.resetPhase();
}

void RetryLoop::invokeFunc()
{
    std::function<void()> func;
    {
        std::lock_guard lock(mMutex);
        // Copied so that a clear or replacement on another thread, or from within the function
        // itself, cannot destroy it while it runs.
        func = mFunc;
    }
    if (!func) {
        return;
    }
    // Timer callbacks and tasks are boundaries: nothing the function throws goes further.
    try {
        func();
    } catch (const std::exception& exception) {
        DOVRA_LOG_ERROR(mName + " Exception thrown: " + exception.what());
    } catch (...) {
        DOVRA_LOG_ERROR(mName + " Unknown exception thrown");
    }
}

} // namespace network
