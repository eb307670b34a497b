/*
 * Tests the scheduling, cancelling, pausing and hand-firing of timers against a clock the tests
 * move by hand, so due times are exact and no test sleeps until a timer is due. The fixture
 * installs that clock and an assertion hook in process-wide slots, then creates a manager whose
 * timer thread reads the clock. A test schedules timers, moves the clock with advance(), which
 * also wakes the thread, and waits on a counter the callbacks increment. Absence of a firing is
 * shown with drainTimers(). A test calls sync() between two clock moves when a repeating timer
 * must be re-armed before time goes on.
 */
#include "Utilities/TimerManager/TimerManager.h"

#include "CapturingLogger.h"
#include "TestSync.h"
#include "Utilities/Assert.h"
#include "Utilities/ConditionWait.h"
#include "Utilities/TaskRunner.h"
#include "Utilities/ThreadNames.h"
#include "Utilities/Time.h"
#include "testing/Eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using dovra::testing::Counter;
using dovra::testing::Gate;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Steady time that moves only when the test says so. The timer thread reads it when woken; the
// tests wake it with resume(), which is harmless on a manager that is not paused.
class ManualClock {
public:
    dovra::time::steady_time_point now() const { return dovra::time::steady_time_point(mNow.load()); }
    // Load and store are two separate steps, so one thread at a time may advance the clock; the
    // timer thread only reads it.
    void advance(std::chrono::milliseconds by) { mNow = mNow.load() + by; }

private:
    // Atomic because the test thread writes it while the timer thread reads it.
    std::atomic<std::chrono::steady_clock::duration> mNow{std::chrono::hours(1)};
};

// Gives each test a fresh manager on the manual clock and collects failed-assertion reports as
// strings.
class TimerManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the manager is created, so that its timer thread never sees real time.
        dovra::time::steadyTimeSource.set([this] { return clock.now(); });
        // Stores each report as "expression|message", for example "false|kaput : ...". The hook
        // runs on whichever thread reports, hence the lock.
        dovra::setAssertionHooks(nullptr, [this](std::string_view, int32_t, std::string_view,
                                                 std::string_view expression, std::string_view message) {
            std::lock_guard lock(mMutex);
            mReports.push_back(std::string(expression) + "|" + std::string(message));
            // Counted after the entry is stored, so once waitFor(n) succeeds, reports() holds at
            // least n entries.
            reported.increment();
        });
        manager = std::make_shared<TimerManager>();
    }

    void TearDown() override
    {
        // The manager goes first: its destructor joins the timer thread, which could otherwise
        // still use the clock and hooks that capture this fixture.
        manager.reset();
        // Undoes runTasksInline(), whose effect is process-wide and would otherwise reach the next
        // test.
        dovra::task::creationFunction.reset();
        dovra::setAssertionHooks(nullptr, nullptr);
        dovra::time::steadyTimeSource.reset();
    }

    // Moves the clock and lets the timer thread look at it.
    void advance(std::chrono::milliseconds by)
    {
        // The clock moves before the wake-up. In the other order the thread could look at the old
        // time, find nothing due and go back to sleep.
        clock.advance(by);
        manager->resume();
    }

    // Returns once the timer thread has finished the pass in which it last fired (it starts the
    // task and re-arms the timer under one hold of its lock), so the next clock move is seen by
    // the re-arming as after the firing.
    void sync() { manager->isTimerActive(0); }

    // Returns once the timer thread has fired every timer due at the clock's present time and
    // their callbacks have finished, so that a test can then check that nothing more happened.
    // Timers fire in due order and equal dues in scheduling order, so a marker scheduled now fires
    // after all of them; with the callbacks run on the timer thread (runTasksInline) the marker's
    // is also the last to finish. Not for a paused manager, on which the marker never fires.
    void drainTimers()
    {
        Counter marker;
        TimerHandle handle = manager->createOneShotTimer(0ms, count(marker), site);
        // Also keeps the local counter alive until the marker's callback has used it. On a timeout
        // ASSERT_TRUE leaves just this helper; the calling test is marked failed but carries on.
        ASSERT_TRUE(marker.waitFor(1));
    }

    // Timer callbacks run on the timer thread itself, in firing order.
    static void runTasksInline()
    {
        // Runs the work inside the call that would have created a task, so a callback has finished
        // before the timer thread goes on to the next timer. Call it before the first timer can
        // fire.
        dovra::task::creationFunction.set(
            [](const std::function<void()>& work, const dovra::source::location&) { work(); });
    }

    // The callback keeps a reference, so the counter must outlive the timer it is given to.
    std::function<void()> count(Counter& counter)
    {
        return [&counter] { counter.increment(); };
    }

    std::vector<std::string> reports()
    {
        std::lock_guard lock(mMutex);
        return mReports;
    }

    const dovra::source::location site{__FILE__, __LINE__, "TimerManagerTest"};
    ManualClock clock;
    Counter fired;
    Counter reported;
    // Shared ownership is required: scheduling on a manager without it throws std::bad_weak_ptr.
    // The report list below is destroyed before this member, which is one more reason for
    // TearDown() to reset the manager itself.
    std::shared_ptr<TimerManager> manager;

private:
    std::mutex mMutex;
    std::vector<std::string> mReports; // guarded by mMutex
};

TEST_F(TimerManagerTest, OneShotWithoutDelayFiresOnceAndIsThenInactive)
{
    runTasksInline();
    TimerHandle handle = manager->createOneShotTimer(0ms, count(fired), site);
    ASSERT_TRUE(fired.waitFor(1));

    // Can be checked right after the wait, because a one-shot timer is already inactive while its
    // callback runs.
    EXPECT_FALSE(handle.isActive());
    advance(1000ms);
    drainTimers();
    EXPECT_EQ(fired.value(), 1);
}

TEST_F(TimerManagerTest, EverySchedulingEntryEndsInOneTimer)
{
    runTasksInline();
    // A const lvalue, used alongside the temporaries from count() so that both ways of passing a
    // callback are covered. It must still be callable after being scheduled five times.
    const std::function<void()> callback = count(fired);
    std::vector<TimerHandle> handles;
    handles.push_back(manager->createOneShotTimer(10ms, count(fired), site));
    handles.push_back(manager->createOneShotTimer(10ms, callback, site));
    handles.push_back(manager->createOneShotTimer(int64_t{10}, count(fired), site));
    handles.push_back(manager->createOneShotTimer(int64_t{10}, callback, site));
    // The six repeating timers have a 1000 ms interval, so a clock move of 10 ms makes each fire
    // just once and the total comes to ten.
    handles.push_back(manager->createTimer(10ms, 1000ms, count(fired), site));
    handles.push_back(manager->createTimer(10ms, 1000ms, callback, site));
    handles.push_back(manager->createTimer("named", 10, 1000, count(fired), site));
    handles.push_back(manager->createTimer(10, 1000, count(fired), site));
    handles.push_back(manager->createTimer(10, 1000, callback, site));
    handles.push_back(manager->createTimer("named", 10, 1000, callback, site));

    advance(10ms);
    ASSERT_TRUE(fired.waitFor(10));
    drainTimers();
    EXPECT_EQ(fired.value(), 10);
    EXPECT_TRUE(static_cast<bool>(callback)) << "the caller's callback is left as it was";
}

TEST_F(TimerManagerTest, TimersFireInDueOrderAndEqualDuesInSchedulingOrder)
{
    runTasksInline();
    std::mutex mutex;
    std::vector<std::string> order;
    // Each callback owns a copy of its name but shares the list, lock and counter by reference.
    const auto record = [&](const std::string& name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            order.push_back(name);
            fired.increment();
        };
    };
    // Ended by the resume() inside advance(). All four timers are then due together, and "early"
    // (+5 ms) must come first although it was scheduled last.
    manager->pause();
    auto a = manager->createOneShotTimer(10ms, record("a"), site);
    auto b = manager->createOneShotTimer(10ms, record("b"), site);
    auto c = manager->createOneShotTimer(10ms, record("c"), site);
    auto early = manager->createOneShotTimer(5ms, record("early"), site);

    advance(10ms);
    ASSERT_TRUE(fired.waitFor(4));
    // The last callback increments the counter while holding the lock, so taking it here waits
    // until that callback has let go.
    std::lock_guard lock(mutex);
    EXPECT_THAT(order, ElementsAre("early", "a", "b", "c"));
}

TEST_F(TimerManagerTest, RepeatingTimerServedInTimeStaysOnItsGrid)
{
    runTasksInline();
    auto handle = manager->createTimer(100ms, 100ms, count(fired), site);

    advance(100ms);
    ASSERT_TRUE(fired.waitFor(1));
    // Without this the clock could move before the timer is re-armed, and the re-arming would take
    // the later time for its own.
    sync();
    advance(150ms); // late by 50 ms: next due stays at +300
    ASSERT_TRUE(fired.waitFor(2));
    sync();
    // Brings the clock to +300. Had the late firing at +250 restarted the interval, the next due
    // would be +350 and this wait would fail.
    advance(50ms);
    ASSERT_TRUE(fired.waitFor(3));
    drainTimers();
    EXPECT_EQ(fired.value(), 3);
}

TEST_F(TimerManagerTest, RepeatingTimerHeldUpByPauseFiresOnceAfterResumeAndRestartsItsInterval)
{
    runTasksInline();
    std::atomic<bool> resumed{false};
    std::atomic<bool> firedWhilePaused{false};
    auto handle = manager->createTimer(100ms, 100ms,
                                       [&] {
                                           firedWhilePaused = firedWhilePaused || !resumed;
                                           fired.increment();
                                       },
                                       site);
    manager->pause();
    // Moves the clock directly, since the fixture's advance() would also resume the manager.
    clock.advance(1000ms);
    // Scheduling wakes the timer thread, which must go back to sleep without firing anything.
    Counter marker;
    auto markerHandle = manager->createOneShotTimer(0ms, count(marker), site);
    sync();
    EXPECT_EQ(fired.value(), 0) << "nothing fires while paused";

    // Set before resume(), because the callback may run at once and would otherwise record a
    // firing during the pause.
    resumed = true;
    manager->resume();
    // The repeating timer was due at +100 and the marker at +1000, so the marker's firing proves
    // that the other callback has already finished.
    ASSERT_TRUE(marker.waitFor(1));
    EXPECT_EQ(fired.value(), 1) << "missed periods are not made up";
    EXPECT_FALSE(firedWhilePaused);

    // The firing at +1000 puts the next due at +1100: nothing may happen at +1099, and the last
    // millisecond triggers it.
    advance(99ms);
    drainTimers();
    EXPECT_EQ(fired.value(), 1);
    advance(1ms);
    ASSERT_TRUE(fired.waitFor(2));
}

TEST_F(TimerManagerTest, ResettingTheHandleBeforeDueCancelsTheTimer)
{
    runTasksInline();
    TimerHandle handle = manager->createOneShotTimer(10ms, count(fired), site);
    EXPECT_TRUE(handle.isActive());

    handle.reset();
    EXPECT_FALSE(handle.isActive());
    // Passes the cancelled due time of +10; the drain then shows that the thread went by it
    // without firing.
    advance(20ms);
    drainTimers();
    EXPECT_EQ(fired.value(), 0);
}

TEST_F(TimerManagerTest, CancelReportsWhetherTheTimerExistedAndItIsPurgedAfterResume)
{
    runTasksInline();
    EXPECT_FALSE(manager->cancelTimer(12345));

    manager->pause();
    // addTimer() returns a plain id instead of a handle. The second number is the repeat interval,
    // and 0 makes a one-shot timer.
    const uint64_t id = manager->addTimer(10, 0, count(fired), site);
    EXPECT_TRUE(manager->cancelTimer(id));
    sync();
    EXPECT_TRUE(manager->isTimerActive(id)) << "a cancelled timer stays until the thread purges it";

    advance(20ms);
    // The purge happens on the timer thread at a moment the test cannot wait for with a counter,
    // so it is polled.
    EXPECT_TRUE(testing_support::eventually([&] { return !manager->isTimerActive(id); }));
    drainTimers();
    EXPECT_EQ(fired.value(), 0);
}

TEST_F(TimerManagerTest, FireNowUsesUpAOneShotTimerOnTheCallingThread)
{
    runTasksInline();
    std::thread::id ranOn;
    const uint64_t id = manager->addTimer(
        10, 0,
        [&] {
            ranOn = std::this_thread::get_id();
            fired.increment();
        },
        site);

    // Runs the callback before returning, which is why ranOn needs neither a lock nor a wait.
    manager->fireNow(id);

    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(fired.value(), 1);
    EXPECT_FALSE(manager->isTimerActive(id));
    // Goes past the original due time of +10 to show that the timer does not fire a second time.
    advance(20ms);
    drainTimers();
    EXPECT_EQ(fired.value(), 1);
}

TEST_F(TimerManagerTest, FireNowRunsARepeatingTimerOnceExtraAndKeepsItsSchedule)
{
    // Tasks are not run inline here, yet the count is checked straight after fireNow(): it calls
    // the callback itself instead of handing it to a task.
    const uint64_t id = manager->addTimer(10, 10, count(fired), site);

    manager->fireNow(id);
    EXPECT_EQ(fired.value(), 1);
    EXPECT_TRUE(manager->isTimerActive(id));
    // The due time of +10 set at creation still holds, so the second count comes from the regular
    // schedule.
    advance(10ms);
    ASSERT_TRUE(fired.waitFor(2));
    manager->cancelTimer(id);
}

TEST_F(TimerManagerTest, FireNowWorksWhilePausedAndSaysSo)
{
    auto sink = std::make_shared<dovra::testing::CapturingLogger>();
    dovra::RootLogger::instance().registerLogger(sink);
    const uint64_t id = manager->addTimer(10, 0, count(fired), site);
    manager->pause();

    manager->fireNow(id);
    manager->fireNow(id); // used up: nothing happens
    // Lets queued log lines reach the sink before it is searched.
    dovra::RootLogger::instance().drain();

    EXPECT_EQ(fired.value(), 1);
    // Two entries for one firing: the message is logged for the used-up id as well.
    EXPECT_EQ(sink->find("fireNow called while the app is suspended").size(), 2u);
}

TEST_F(TimerManagerTest, ThrowingCallbackIsReportedWithItsCallSiteAndTheTimerKeepsFiring)
{
    // Records the number of this very line, which the expected text below picks up, so the test
    // survives being moved within the file.
    const dovra::source::location timerSite = DOVRA_SOURCE_LOCATION;
    const std::string where = "timer_manager_test.cpp:" + std::to_string(timerSite.line) + ":TestBody";
    std::atomic<int> runs{0};
    std::string nameWhileRunning;
    auto handle = manager->createTimer(
        10ms, 10ms,
        [&] {
            nameWhileRunning = dovra::thread::getCurrentThreadName();
            // The first run throws a std::exception, whose text can be reported; the second throws
            // an int, which carries none and takes the "Unknown exception" wording.
            if (++runs == 1) {
                throw std::runtime_error("kaput");
            }
            throw 7;
        },
        timerSite);

    advance(10ms);
    ASSERT_TRUE(reported.waitFor(1));
    // The timer must be re-armed for +20 before the clock gets there.
    sync();
    advance(10ms);
    ASSERT_TRUE(reported.waitFor(2));
    handle.reset();

    EXPECT_EQ(nameWhileRunning, where);
    EXPECT_THAT(reports(),
                ElementsAre("false|kaput : invocation_location: " + where,
                            "false|Unknown exception thrown when executing task, invocation location:" + where));
}

TEST_F(TimerManagerTest, InsideItsCallbackAOneShotTimerIsAlreadyGone)
{
    // Atomic because the test thread stores it and the callback reads it on another thread. The
    // clock stands still until the store is done, so the callback cannot see 0.
    std::atomic<uint64_t> id{0};
    // Both flags start as true, so a callback that did not write them would fail the test.
    bool cancelled = true;
    bool active = true;
    id = manager->addTimer(
        10, 0,
        [&] {
            cancelled = manager->cancelTimer(id);
            active = manager->isTimerActive(id);
            fired.increment();
        },
        site);

    advance(10ms);
    ASSERT_TRUE(fired.waitFor(1));
    EXPECT_FALSE(cancelled);
    EXPECT_FALSE(active);
}

TEST_F(TimerManagerTest, ResettingARepeatingTimersHandleInItsCallbackStopsIt)
{
    runTasksInline();
    // Created empty first, because the callback needs to refer to the handle that the scheduling
    // call is yet to return. It holds a weak pointer and so does not extend the handle's life.
    auto handle = std::make_shared<TimerHandle>();
    *handle = manager->createTimer(10ms, 10ms,
                                   [&fired = fired, handle = std::weak_ptr<TimerHandle>(handle)] {
                                       if (auto owned = handle.lock()) {
                                           owned->reset();
                                       }
                                       fired.increment();
                                   },
                                   site);

    advance(10ms);
    ASSERT_TRUE(fired.waitFor(1));
    // Waits out the firing pass, so that a wrongly re-armed timer would be in place for the two
    // clock moves that follow.
    sync();
    advance(10ms);
    drainTimers();
    advance(10ms);
    drainTimers();
    EXPECT_EQ(fired.value(), 1);
}

TEST_F(TimerManagerTest, CallbackRunningOnTheTimerThreadCancelsAnotherTimer)
{
    runTasksInline();
    Counter other;
    auto victim = std::make_shared<TimerHandle>(manager->createOneShotTimer(20ms, count(other), site));
    auto killer = manager->createOneShotTimer(10ms,
                                              [victim, &fired = fired] {
                                                  // Runs at +10, on the timer thread, ahead of the
                                                  // other timer's due time of +20.
                                                  victim->reset();
                                                  fired.increment();
                                              },
                                              site);

    advance(10ms);
    ASSERT_TRUE(fired.waitFor(1));
    // Moves to +30, well past the cancelled timer's due time.
    advance(20ms);
    drainTimers();
    EXPECT_EQ(other.value(), 0);
}

TEST_F(TimerManagerTest, HandleReleasedOnTheTimerThreadCancelsItsTimer)
{
    runTasksInline();
    // Destroyed with the callback that owns it, which the timer thread does after the firing.
    struct Owner {
        TimerHandle handle;
        Counter* destroyed = nullptr;
        ~Owner()
        {
            // Done by hand because members are destroyed after the destructor's body: the counter
            // must not announce the end before the timer is cancelled.
            handle.reset();
            destroyed->increment();
        }
    };
    Counter other;
    Counter ownerGone;
    auto owner = std::make_shared<Owner>();
    owner->handle = manager->createOneShotTimer(20ms, count(other), site);
    owner->destroyed = &ownerGone;
    auto firstTimer = manager->createOneShotTimer(10ms, [owner] {}, site);
    // Leaves the callback's copy as the last owner, so that the timer thread destroys the object
    // along with the callback.
    owner.reset();

    advance(10ms);
    ASSERT_TRUE(ownerGone.waitFor(1));
    advance(20ms);
    drainTimers();
    EXPECT_EQ(other.value(), 0);
}

TEST_F(TimerManagerTest, ManagerReleasedOnItsOwnTimerThreadShutsDownWithoutJoiningItself)
{
    runTasksInline();
    // Holds the last reference to the manager; counts once it has let go of it.
    struct Holder {
        std::shared_ptr<TimerManager> manager;
        Counter* released = nullptr;
        ~Holder()
        {
            // Releases the manager before counting, so the test wakes only after this reference is
            // gone.
            manager.reset();
            released->increment();
        }
    };
    Counter released;
    auto holder = std::make_shared<Holder>();
    holder->manager = manager;
    holder->released = &released;
    TimerManager* raw = manager.get();
    std::weak_ptr<TimerManager> watch = manager;
    // The timer is due at once; the pause keeps it from firing until the test has given up its own
    // references.
    raw->pause();
    auto handle = raw->createOneShotTimer(0ms, [holder] {}, site);
    holder.reset();
    // From here the manager is kept alive only by its own pending callback, which is what lets the
    // raw pointer be used for the resume below.
    manager.reset();

    raw->resume();
    ASSERT_TRUE(released.waitFor(1));
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(handle.isActive());
}

TEST_F(TimerManagerTest, DestroyingTheManagerDropsPendingTimersAndOutlivingHandlesDoNothing)
{
    // Its lifetime reveals when the callback that captured it is destroyed.
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    TimerHandle handle = manager->createOneShotTimer(10ms, [sentinel, this] { fired.increment(); }, site);
    sentinel.reset();

    // The destructor joins the timer thread: nothing of the manager runs after it returns.
    manager.reset();
    // The clock is moved directly because there is no manager left to resume.
    clock.advance(20ms);

    EXPECT_EQ(fired.value(), 0);
    EXPECT_TRUE(watch.expired()) << "the pending callback was destroyed with the manager";
    EXPECT_FALSE(handle.isActive());
    handle.reset();
}

TEST_F(TimerManagerTest, MovingHandlesTransfersAndCancelsTheOverwrittenTimer)
{
    runTasksInline();
    Counter first;
    Counter second;
    TimerHandle a = manager->createOneShotTimer(10ms, count(first), site);
    TimerHandle b = manager->createOneShotTimer(10ms, count(second), site);

    a = std::move(b); // cancels the first timer
    // The second timer has now passed from b through a to c, leaving a empty; it is asked on
    // purpose after the move.
    TimerHandle c(std::move(a));
    EXPECT_FALSE(a.isActive());
    EXPECT_TRUE(c.isActive());

    advance(10ms);
    ASSERT_TRUE(second.waitFor(1));
    drainTimers();
    EXPECT_EQ(first.value(), 0);
}

// Stands outside the fixture, which would supply a manager owned by a shared pointer.
TEST(TimerManager, SchedulingOnAManagerNotOwnedBySharedPointerThrows)
{
    TimerManager unowned;
    EXPECT_THROW(unowned.createOneShotTimer(10ms, [] {}, DOVRA_SOURCE_LOCATION), std::bad_weak_ptr);
}

} // namespace
