// The retry loop and its phased delays, on the manual timer manager and a task manager whose
// work runs only when the test drains it. The real timer manager posts a due callback as a task
// on the pool; the manual one runs it on the thread that advances its clock.

#include "Services/Network/RetryLoop.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/Random.h"

#include "testing/AssertionRecorder.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeTimerManager.h"
#include "testing/LogCapture.h"
#include "testing/ManualScheduler.h"
#include "testing/ScriptedRandom.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

using std::chrono::milliseconds;
using testing_support::FakeCoreFramework;
using testing_support::FakeTimerManager;
using testing_support::LogCapture;
using testing_support::ManualScheduler;

// Base delays in seconds, one for each phase from 0 to 6. Jitter moves a delay by up to half of
// its entry: 2 seconds with a draw of -1 become 1000 ms, and the last entry gives 120 to 360
// seconds.
const std::vector<int32_t> kTokenPhases{2, 5, 10, 20, 60, 120, 240};

class RetryLoopTest : public ::testing::Test {
protected:
    RetryLoopTest()
    {
        LogCapture::instance().clear();
        // The loop already exists at this point, since member initialisers run before the
        // constructor's body. It therefore has to reach the timer manager through the core when it
        // schedules.
        core->setTimerManager(timers);
    }

    // The phase the next scheduleNextPhase will use, as the loop logs it.
    std::string nextScheduledPhase()
    {
        LogCapture::instance().clear();
        loop->scheduleNextPhase();
        for (const auto& line : LogCapture::instance().lines()) {
            const auto at = line.message.find("Attempting next phase of retry loop ");
            if (at != std::string::npos) {
                // 36 is the length of the searched text, so the cut starts right behind it and
                // ends before " in ". A line ending in "loop Phase: 0 in 1000ms" gives "Phase: 0".
                return line.message.substr(at + 36, line.message.find(" in ") - at - 36);
            }
        }
        return "<not scheduled>";
    }

    // Lets the pending timer fire.
    void fireTimer()
    {
        ASSERT_EQ(timers->timers().size(), 1u);
        timers->advance(milliseconds(timers->timers()[0].delayMs));
    }

    std::shared_ptr<FakeCoreFramework> core = std::make_shared<FakeCoreFramework>();
    std::shared_ptr<FakeTimerManager> timers = std::make_shared<FakeTimerManager>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<network::TaskManager> tasks = std::make_shared<network::TaskManager>("tokens", scheduler);
    testing_support::ScriptedRandom random;
    // Declared below core and tasks because its initialiser uses both.
    std::shared_ptr<network::RetryLoop> loop = std::make_shared<network::RetryLoop>(
        dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)), "qv-tokens", tasks,
        kTokenPhases);
    int runs = 0;
    std::function<void()> count = [this] { ++runs; };
};

TEST_F(RetryLoopTest, AFreshLoopRunsTheFunctionOnceOnATaskAndStaysAtPhaseZero)
{
    EXPECT_TRUE(loop->startIfIdle(count));
    EXPECT_EQ(runs, 0) << "the function runs on a task, not on the caller's thread";
    scheduler->drain();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(timers->timers().empty());
    EXPECT_TRUE(LogCapture::instance().contains("qv-tokens Enter.", "Debug"));
    // Starting used up no phase, so the first retry still gets the delay of phase 0.
    EXPECT_EQ(nextScheduledPhase(), "Phase: 0");
}

TEST_F(RetryLoopTest, ThreeScheduledPhasesInARowMakeOneTimerOfThePhaseZeroDelay)
{
    for (const auto& [jitter, expectedMs] : {std::pair{-1, 1000}, std::pair{1, 3000}}) {
        SCOPED_TRACE(jitter);
        // The first pass ends with a timer pending and the loop moved on; clearing both lets the
        // second pass start from phase 0.
        loop->clear();
        random.script({jitter});
        ASSERT_TRUE(loop->startIfIdle(count));
        scheduler->drain();
        runs = 0;
        LogCapture::instance().clear();

        // The first call makes the timer. The other two find it pending, log that and leave both
        // timer and phase alone.
        loop->scheduleNextPhase();
        loop->scheduleNextPhase();
        loop->scheduleNextPhase();

        const auto pending = timers->timers();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].delayMs, expectedMs);
        EXPECT_EQ(pending[0].function, "setupNextTimer");
        EXPECT_EQ(LogCapture::instance().count(
                      "qv-tokens Attempting next phase of retry loop Phase: 0 in " + std::to_string(expectedMs) + "ms",
                      "Debug"),
                  1u);
        EXPECT_EQ(LogCapture::instance().count("qv-tokens Timer already running", "Debug"), 2u);

        fireTimer();
        EXPECT_EQ(runs, 1);
        // The phase moves on when a timer is scheduled, not when it fires, so one scheduling and
        // one firing lead to phase 1 and not 2.
        EXPECT_EQ(nextScheduledPhase(), "Phase: 1") << "firing neither advanced nor rescheduled";
    }
}

TEST_F(RetryLoopTest, PastPhaseTwoStartIfIdleCancelsThePendingTimerAndRestarts)
{
    ASSERT_TRUE(loop->startIfIdle(count));
    scheduler->drain();
    // Two scheduled and fired attempts use phases 0 and 1. The third, left pending below, uses
    // phase 2 and takes the loop past it, which is where startIfIdle accepts a new function again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        loop->scheduleNextPhase();
        fireTimer();
    }
    loop->scheduleNextPhase();
    ASSERT_EQ(timers->timers().size(), 1u) << "the third attempt is still pending";
    runs = 0;
    int restarted = 0;

    EXPECT_TRUE(loop->startIfIdle([&] { ++restarted; }));

    EXPECT_TRUE(timers->timers().empty());
    scheduler->drain();
    // Long enough to fire the third attempt's timer if it had merely been dropped from view; runs
    // staying 0 shows that it was cancelled.
    timers->advance(std::chrono::hours(1));
    EXPECT_EQ(restarted, 1);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(nextScheduledPhase(), "Phase: 0");
}

// A fired timer alone does not make the loop idle: the phase also counts, and at 1 and 2 the
// caller's function is turned away.
TEST_F(RetryLoopTest, AtPhasesOneAndTwoStartIfIdleIsRefusedWithOrWithoutATimer)
{
    ASSERT_TRUE(loop->startIfIdle(count));
    scheduler->drain();
    int other = 0;
    for (int phase = 1; phase <= 2; ++phase) {
        SCOPED_TRACE(phase);
        loop->scheduleNextPhase();
        EXPECT_FALSE(loop->startIfIdle([&] { ++other; })) << "timer pending";
        fireTimer();
        EXPECT_FALSE(loop->startIfIdle([&] { ++other; })) << "timer fired";
        EXPECT_TRUE(timers->timers().empty());
    }
    // Would bring out a refused function that had been queued all the same. The three runs are the
    // start and the two timers.
    scheduler->drain();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(runs, 3) << "the stored function stayed";
}

// A given delay is used as it is, with no random draw, and does not use up a phase.
TEST_F(RetryLoopTest, StartWithDelayWaitsExactlyThatLongFromPhaseZero)
{
    loop->startWithDelay(milliseconds(5000), count);

    ASSERT_EQ(timers->timers().size(), 1u);
    EXPECT_EQ(timers->timers()[0].delayMs, 5000);
    EXPECT_TRUE(random.calls().empty());
    EXPECT_TRUE(LogCapture::instance().contains("qv-tokens Enter. Delay [5000].", "Debug"));
    timers->advance(milliseconds(4999));
    EXPECT_EQ(runs, 0);
    timers->advance(milliseconds(1));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(nextScheduledPhase(), "Phase: 0");
}

// The missing function is noticed before anything is changed, so the earlier timer and function
// both survive the call.
TEST_F(RetryLoopTest, StartWithDelayWithoutAFunctionOnlyLogs)
{
    ASSERT_TRUE(loop->startIfIdle(count));
    scheduler->drain();
    loop->scheduleNextPhase();

    loop->startWithDelay(milliseconds(5000), nullptr);

    EXPECT_TRUE(LogCapture::instance().contains("qv-tokens No input func provided.", "Debug"));
    ASSERT_EQ(timers->timers().size(), 1u) << "the pending timer stays";
    fireTimer();
    EXPECT_EQ(runs, 2) << "the stored function stays";
}

// A negative delay asks for the current phase's own: 2 seconds with a draw of -1 make 1000 ms.
// Unlike scheduleNextPhase, this leaves the loop at phase 0.
TEST_F(RetryLoopTest, ANegativeDelayTakesThePhaseDelayWithoutAdvancing)
{
    random.script({-1});
    loop->startWithDelay(milliseconds(-5), count);

    ASSERT_EQ(timers->timers().size(), 1u);
    EXPECT_EQ(timers->timers()[0].delayMs, 1000);
    fireTimer();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(nextScheduledPhase(), "Phase: 0");
}

TEST_F(RetryLoopTest, TheLastPhaseRepeatsBetweenTwoAndSixMinutes)
{
    dovra::Generator::source.reset(); // the real draws
    ASSERT_TRUE(loop->startIfIdle(count));
    scheduler->drain();
    // Seven attempts go through phases 0 to 6. There is no phase 7, so later attempts stay at 6.
    for (int advances = 0; advances < 7; ++advances) {
        loop->scheduleNextPhase();
        fireTimer();
    }
    for (int attempt = 0; attempt < 50; ++attempt) {
        EXPECT_EQ(nextScheduledPhase(), "Phase: 6");
        const int64_t delay = timers->timers().at(0).delayMs;
        EXPECT_GE(delay, 120'000);
        EXPECT_LE(delay, 360'000);
        // The jitter is not zero, so the plain 240 seconds must not appear. The draws are real
        // here, and the checks hold for each of them.
        EXPECT_NE(delay, 240'000);
        fireTimer();
    }
}

TEST_F(RetryLoopTest, ClearBeforeAQueuedTaskRunsLeavesItNothingToRun)
{
    ASSERT_TRUE(loop->startIfIdle(count));
    // The queued task looks up the stored function only when it runs, so clearing in between
    // leaves the task with nothing to call.
    loop->clear();
    EXPECT_EQ(scheduler->drain(), 2) << "the task and its continuation ran";
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(LogCapture::instance().contains("qv-tokens Clear.", "Debug"));

    // A cleared loop is idle again, and clear also cancels a pending timer.
    loop->startWithDelay(milliseconds(100), count);
    loop->clear();
    EXPECT_TRUE(timers->timers().empty());
    EXPECT_TRUE(loop->startIfIdle(count));
    scheduler->drain();
    EXPECT_EQ(runs, 1);
}

TEST_F(RetryLoopTest, StopCancelsTheTimerAndKeepsTheFunction)
{
    ASSERT_TRUE(loop->startIfIdle(count));
    scheduler->drain();
    loop->scheduleNextPhase();
    loop->scheduleNextPhase();
    ASSERT_EQ(nextScheduledPhase(), "<not scheduled>") << "a timer is pending";

    loop->stop();

    EXPECT_TRUE(timers->timers().empty());
    // The earlier scheduling had moved the loop to phase 1, so stop also takes the phase back to
    // 0. The function is kept, and the next timer runs it without a new start.
    EXPECT_EQ(nextScheduledPhase(), "Phase: 0");
    fireTimer();
    EXPECT_EQ(runs, 2);
}

TEST_F(RetryLoopTest, TheFunctionMayCallBackIntoTheLoopAndItsExceptionsStayInside)
{
    // The function schedules its own retry, as a failed refresh does; it then throws.
    int attempts = 0;
    const auto failing = [&] {
        ++attempts;
        // Called while the loop is running this very function, so the loop must not hold a
        // non-recursive lock during the call. Scheduling before the throw means the retry is in
        // place when the exception arrives.
        loop->scheduleNextPhase();
        throw std::runtime_error("refresh failed");
    };
    ASSERT_TRUE(loop->startIfIdle(failing));
    scheduler->drain();
    ASSERT_EQ(timers->timers().size(), 1u);
    fireTimer();
    EXPECT_EQ(attempts, 2);
    // One exception came out of the task and one out of the timer callback; both paths catch and
    // log it.
    EXPECT_EQ(LogCapture::instance().count("qv-tokens Exception thrown: refresh failed", "Error"), 2u);
    EXPECT_EQ(timers->timers().size(), 1u) << "the second attempt scheduled the third";
}

TEST_F(RetryLoopTest, NothingRunsOnceTheLoopOrTheCoreIsGone)
{
    ASSERT_TRUE(loop->startIfIdle(count));
    // Leaves a queued task and a pending timer at the same time, so both are tried against a loop
    // that has gone.
    loop->scheduleNextPhase();
    ASSERT_EQ(timers->timers().size(), 1u);
    std::weak_ptr<network::RetryLoop> weakLoop = loop;
    // The timer handle goes with the loop; its task is still queued.
    loop.reset();
    EXPECT_TRUE(weakLoop.expired()) << "neither timers nor tasks keep the loop alive";
    scheduler->drain();
    timers->advance(std::chrono::hours(1));
    EXPECT_EQ(runs, 0);

    auto coreless = std::make_shared<network::RetryLoop>(dovra::handle<ICoreFramework>(), "qv-tokens", tasks,
                                                         kTokenPhases);
    // With an empty core handle there is no timer manager to ask, so the start is given up without
    // a timer or a crash.
    coreless->startWithDelay(milliseconds(10), count);
    EXPECT_TRUE(timers->timers().empty());
}

} // namespace
