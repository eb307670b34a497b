#include "control/refresh_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    int ticks = 0; // written on the tick thread, read after the join
    timer.start([&](int) {
        if (++ticks == 1) {
            entered.set_value();
            gate.wait();
        }
    });
    ASSERT_EQ(entered.get_future().wait_for(kHandOffBound), std::future_status::ready);

    auto stopped = std::async(std::launch::async, [&] { timer.stop(); });
    EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout) << "stop returned while the callback ran";
    release.set_value();
    ASSERT_EQ(stopped.wait_for(kHandOffBound), std::future_status::ready);

    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(timer.current_slot(), 1);
}

// The flag is cleared under the timer's lock, so a stop can never land between the thread's last
// look at the flag and its sleep: with an hour-long interval every stop returns at once.
TEST(RefreshTimer, StopNeverSleepsOutTheInterval)
{
    for (int round = 0; round < 200; ++round) {
        refresh_timer timer(10, 14400, kNeverTicks);
        timer.start([](int) { ADD_FAILURE() << "ticked"; });
        if (round % 2 == 0) {
            std::this_thread::yield();
        }
        timer.stop();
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

TEST(RefreshTimer, StopsAreHarmlessAndAStoppedTimerNeverStartsAgain)
{
    refresh_timer timer(10, 14400, 1us);
    timer.stop();
    timer.start([](int) {});
    timer.stop();
    timer.stop();

    std::promise<void> ticked;
    timer.start([&](int) { ticked.set_value(); });
    EXPECT_EQ(ticked.get_future().wait_for(20ms), std::future_status::timeout);
}

TEST(RefreshTimer, DestructionStopsARunningTimer)
{
    auto counted = std::make_shared<std::atomic<int>>(0);
    auto timer = std::make_unique<refresh_timer>(10, 14400, 1us);
    SlotRecorder recorder(3);
    timer->start([&, counted](int slot) {
        ++*counted;
        recorder.record(slot);
    });
    ASSERT_TRUE(recorder.waitForEnough());

    timer.reset();
    const int after = counted->load();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(counted->load(), after);
}

} // namespace
