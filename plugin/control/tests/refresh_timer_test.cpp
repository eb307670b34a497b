#include "control/refresh_timer.h"
#include "testing/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using plugin_control::refresh_timer;

// Bounds waits for hand-offs between threads; only a hang reaches it.
constexpr auto kHandOffBound = 5s;
// Long enough that no tick of a test that uses it ever comes.
constexpr auto kNeverTicks = std::chrono::hours(1);

// The timer's clock in the stop tests. Time stands still while a wake() ends each sleep; a sleep
// nobody ends is slept out: after the hand-off bound in real time the clock jumps to the sleeper's
// deadline. The time a stop takes on this clock is therefore zero when its wake-up reached the
// sleeping thread and a whole interval when the thread had to sleep the interval out, as it would
// on the steady clock.
//
// Before each sleep the tick thread is held, still holding the timer's lock, until the test
// announces its stop and a little longer: a stop that did not wait for that lock would land its
// wake-up in exactly this gap, and the wake-up would be lost, as a condition variable's is.
class SleepOutClock final : public plugin_control::refresh_clock {
public:
    void stopComing()
    {
        {
            std::lock_guard lock(mutex_);
            stop_coming_ = true;
        }
        announced_.notify_all();
    }

    time_point now() const override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_until(std::unique_lock<std::mutex>& lock, time_point deadline) override
    {
        {
            std::unique_lock held(mutex_);
            announced_.wait_for(held, kHandOffBound, [this] { return stop_coming_; });
        }
        std::this_thread::sleep_for(kStopGap);
        if (wake_.wait_for(lock, kHandOffBound) == std::cv_status::timeout) {
            std::lock_guard guard(mutex_);
            now_ = std::max(now_, deadline);
        }
    }
    void wake() override { wake_.notify_all(); }

private:
    static constexpr auto kStopGap = 20ms;

    mutable std::mutex mutex_;
    time_point now_{};         // guarded by mutex_
    bool stop_coming_ = false; // guarded by mutex_
    std::condition_variable announced_;
    std::condition_variable wake_; // used with the timer's lock, as the steady clock's is
};

// Collects the slots the callback sees and tells a waiter once it has enough.
class SlotRecorder {
public:
    explicit SlotRecorder(std::size_t wanted) : wanted_(wanted) {}

    void record(int slot)
    {
        std::lock_guard lock(mutex_);
        slots_.push_back(slot);
        if (slots_.size() == wanted_) {
            enough_.set_value();
        }
    }

    bool waitForEnough() { return enough_future_.wait_for(kHandOffBound) == std::future_status::ready; }

    std::vector<int> slots()
    {
        std::lock_guard lock(mutex_);
        return slots_;
    }

private:
    const std::size_t wanted_;
    std::mutex mutex_;
    std::vector<int> slots_; // guarded by mutex_
    std::promise<void> enough_;
    std::future<void> enough_future_ = enough_.get_future();
};

TEST(RefreshTimer, FirstTickCarriesSlotOneAndTheSlotStartsAtZero)
{
    refresh_timer timer(10, 14400, 1ms);
    EXPECT_EQ(timer.slot_count(), 1440);
    EXPECT_EQ(timer.current_slot(), 0);

    std::promise<std::pair<int, int>> first;
    bool seen = false;
    timer.start([&](int slot) {
        if (!seen) {
            seen = true;
            first.set_value({slot, timer.current_slot()});
        }
    });
    auto future = first.get_future();
    ASSERT_EQ(future.wait_for(kHandOffBound), std::future_status::ready);
    timer.stop();

    const auto [slot, current] = future.get();
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(current, 1);
}

TEST(RefreshTimer, SlotBeforeAnyTickIsZero)
{
    refresh_timer timer(10, 14400, kNeverTicks);
    timer.start([](int) {});
    EXPECT_EQ(timer.current_slot(), 0);
    timer.stop();
    EXPECT_EQ(timer.current_slot(), 0);
}

TEST(RefreshTimer, FullCycleEndsOn1439AndWrapsToZero)
{
    refresh_timer timer(10, 14400, 1us);
    SlotRecorder recorder(1441);
    timer.start([&](int slot) { recorder.record(slot); });
    ASSERT_TRUE(recorder.waitForEnough());
    timer.stop();

    const auto slots = recorder.slots();
    ASSERT_GE(slots.size(), 1441u);
    for (int i = 0; i < 1439; ++i) {
        ASSERT_EQ(slots[i], i + 1) << "tick " << i;
    }
    EXPECT_EQ(slots[1438], 1439);
    EXPECT_EQ(slots[1439], 0);
    EXPECT_EQ(slots[1440], 1);
}

TEST(RefreshTimer, SlotCountIsThePeriodOverTheInterval)
{
    const struct {
        int interval;
        int period;
        int slot_count;
        std::vector<int> first_slots;
    } cases[] = {
        {3, 12, 4, {1, 2, 3, 0, 1, 2}},
        {5, 12, 2, {1, 0, 1, 0}}, // the remainder of the period is dropped
        {1, 1, 1, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.interval << "/" << c.period);
        refresh_timer timer(c.interval, c.period, 1us);
        EXPECT_EQ(timer.slot_count(), c.slot_count);
        SlotRecorder recorder(c.first_slots.size());
        timer.start([&](int slot) { recorder.record(slot); });
        ASSERT_TRUE(recorder.waitForEnough());
        timer.stop();
        auto slots = recorder.slots();
        slots.resize(c.first_slots.size());
        EXPECT_EQ(slots, c.first_slots);
    }
}

TEST(RefreshTimer, StopDuringACallbackWaitsForItAndNoTickFollows)
{
    refresh_timer timer(10, 14400, 1us);
    std::promise<void> entered;
    std::promise<void> release;
    auto gate = release.get_future();
    int ticks = 0;                       // written on the tick thread, read after the join
    std::atomic<bool> finished{false};   // the callback's last step
    std::atomic<bool> stopping{false};
    timer.start([&](int) {
        if (++ticks == 1) {
            entered.set_value();
            gate.wait();
            finished = true;
        }
    });
    ASSERT_EQ(entered.get_future().wait_for(kHandOffBound), std::future_status::ready);

    auto finished_when_stopped = std::async(std::launch::async, [&] {
        stopping = true;
        timer.stop();
        return finished.load();
    });
    ASSERT_TRUE(testing_support::eventually([&] { return stopping.load(); }));
    release.set_value();
    ASSERT_EQ(finished_when_stopped.wait_for(kHandOffBound), std::future_status::ready);

    EXPECT_TRUE(finished_when_stopped.get()) << "stop returned while the callback ran";
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(timer.current_slot(), 1);
}

// The flag is cleared under the timer's lock, so a stop can never land between the thread's last
// look at the flag and its sleep: every stop's wake-up reaches the sleeping thread, and no stop
// costs any time on the timer's clock.
TEST(RefreshTimer, StopNeverSleepsOutTheInterval)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto clock = std::make_shared<SleepOutClock>();
        refresh_timer timer(10, 14400, 1s, clock);
        timer.start([](int) { ADD_FAILURE() << "ticked"; });
        if (round % 2 == 0) {
            std::this_thread::yield();
        }
        const auto before = clock->now();
        clock->stopComing();
        timer.stop();
        ASSERT_EQ(clock->now() - before, std::chrono::steady_clock::duration::zero())
            << "the stop slept out the interval";
    }
}

TEST(RefreshTimer, StopFromInsideTheCallbackEndsTheTimer)
{
    refresh_timer timer(10, 14400, 1us);
    std::promise<void> done;
    int ticks = 0;
    timer.start([&](int) {
        ++ticks;
        timer.stop();
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(kHandOffBound), std::future_status::ready);
    timer.stop();
    EXPECT_EQ(ticks, 1);
}

// A start after the stop is ignored: the timer keeps no copy of its callback, so nothing can ever
// call it.
TEST(RefreshTimer, StopsAreHarmlessAndAStoppedTimerNeverStartsAgain)
{
    refresh_timer timer(10, 14400, 1us);
    timer.stop();
    timer.start([](int) {});
    timer.stop();
    timer.stop();

    auto token = std::make_shared<int>(0);
    timer.start([token](int) { ADD_FAILURE() << "ticked after its stop"; });
    EXPECT_EQ(token.use_count(), 1) << "the ignored start kept its callback";
}

TEST(RefreshTimer, DestructionStopsARunningTimer)
{
    auto counted = std::make_shared<std::atomic<int>>(0);
    auto timer = std::make_unique<refresh_timer>(10, 14400, 1us);
    SlotRecorder recorder(3);
    timer->start([&recorder, counted](int slot) {
        ++*counted;
        recorder.record(slot);
    });
    ASSERT_TRUE(recorder.waitForEnough());

    timer.reset();
    // The tick thread owned the only other copy of the callback: once it is gone, the thread has
    // ended and no tick can follow.
    EXPECT_EQ(counted.use_count(), 1);
}

} // namespace
