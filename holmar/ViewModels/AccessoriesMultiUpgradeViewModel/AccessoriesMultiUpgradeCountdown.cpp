/*
 * Runs the two timed waits of an upgrade offer: a countdown from 300 seconds that starts the
 * upgrade at zero, and a one-shot reminder that calls sendUpgAvailable on the accessories manager.
 * startCountdown sets the remaining time, scheduleCountdown arms a repeating timer, and its
 * callbacks go through run into countdownTick, which retitles the prompt or changes to second
 * ticks. The member functions expect mMutex to be held; the timer lambdas take it through run.
 */
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeViewModel.h"

#include "Strings/IResourceLoader.h"
#include "Utilities/RootLogger.h"
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/MultiUpgradeSteps.h"

namespace holmar::viewModels {

// The countdown of the offer window and the reminder delay after "later".

void AccessoriesMultiUpgradeViewModel::startCountdown()
{
    mTimeLeft = countdownSeconds;
    scheduleCountdown(multiUpgrade::minuteMs, true);
}

void AccessoriesMultiUpgradeViewModel::scheduleCountdown(int64_t periodMs, bool minuteTick)
{
    // Raised before the timer manager is checked, so ticks still pending go stale even when no new
    // timer can be made.
    const uint64_t generation = ++mCountdownGeneration;
    const auto manager = timers();
    if (!manager) {
        mCountdownTimer.reset();
        return;
    }
    std::weak_ptr<AccessoriesMultiUpgradeViewModel> weakSelf = weak_from_this();
    ITimerManager::Callback tick = [weakSelf, generation, minuteTick] {
        // self keeps the object alive until run has also performed the effects, which capture a
        // bare this.
        if (const auto self = weakSelf.lock()) {
            self->run([&](Effects& effects) { self->countdownTick(effects, generation, minuteTick); });
        }
    };
    // Replacing the handle cancels the timer it held.
    mCountdownTimer = manager->createTimer(
        periodMs, periodMs, tick, dovra::source::location(__FILE__, __LINE__, "onAccessoriesMultiUpgradeEvent"));
}

void AccessoriesMultiUpgradeViewModel::stopCountdown()
{
    ++mCountdownGeneration;
    mCountdownTimer.reset();
}

void AccessoriesMultiUpgradeViewModel::countdownTick(Effects& effects, uint64_t generation, bool minuteTick)
{
    if (generation != mCountdownGeneration) {
        return;
    }
    if (minuteTick) {
        mTimeLeft -= 60;
        // Minute ticks take 300 to 240, 180, 120 and then 60, where the period changes. No title
        // is sent for 60, so the next one shows 59.
        if (mTimeLeft <= 60) {
            // The last minute counts in seconds; the title changes at the first of them.
            scheduleCountdown(multiUpgrade::secondMs, false);
            return;
        }
    } else {
        mTimeLeft -= 1;
    }
    mPreAlertModel.accToUpgTitleText = multiUpgrade::timeLeftText(mTimeLeft, *texts());
    notify(effects, [title = mPreAlertModel.accToUpgTitleText](IAccessoriesMultiUpgradeViewModelCallback& listener) {
        listener.onPreAlertTitleChanged(title);
    });
    if (!minuteTick && mTimeLeft <= 0) {
        // Stopped first, so a tick already waiting for the mutex finds a newer generation and
        // cannot start the batch a second time.
        stopCountdown();
        startLocked(effects);
    }
}

void AccessoriesMultiUpgradeViewModel::remindLater(Effects& effects)
{
    DOVRA_LOG_DEBUG("enter");
    // Without a timer manager no reminder is set, but the session still closes below.
    if (const auto manager = timers()) {
        const uint64_t generation = ++mToastDelayGeneration;
        std::weak_ptr<AccessoriesMultiUpgradeViewModel> weakSelf = weak_from_this();
        ITimerManager::Callback elapsed = [weakSelf, generation] {
            if (const auto self = weakSelf.lock()) {
                self->run([&](Effects& effects) { self->remindLaterElapsed(effects, generation); });
            }
        };
        mToastDelayTimer = manager->createOneShotTimer(remindLaterMs, elapsed,
                                                       dovra::source::location(__FILE__, __LINE__, "remindLater"));
    }
    closeLocked(effects);
}

void AccessoriesMultiUpgradeViewModel::remindLaterElapsed(Effects& effects, uint64_t generation)
{
    if (generation != mToastDelayGeneration) {
        return;
    }
    mToastDelayTimer.reset();
    effects.push_back([this] { accessories()->sendUpgAvailable(); });
}

} // namespace holmar::viewModels
