// The event channel's clock offset: what is published, when a change is adopted, and how the
// random-time events queue behind each other. The wall clock is a test clock; the events sit on
// the manual timer manager.

#include "Services/Network/Quorel/QuorelTimeSynchronizer.h"

#include "Services/Network/QuorelConnection.h"
#include "Utilities/Time.h"

#include "testing/FakeCoreFramework.h"
#include "testing/FakeTimerManager.h"
#include "testing/LogCapture.h"
#include "testing/ScriptedRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::FakeCoreFramework;
using testing_support::FakeTimerManager;
using testing_support::LogCapture;
using testing_support::ScriptedRandom;

// Drives a real synchroniser with a test-controlled wall clock and checks what comes out of it. A
// sample reaches it either as server time text, which becomes wall clock minus server time, or
// directly as an offset. The results are read in four places: the synchroniser's own offset, the
// hub's recorded list, the timers on the fake core's timer manager and the captured log. The wall
// clock and the timer manager move separately, so a test about time left on an event has to
// advance both by the same amount.
constexpr int32_t kWindowMs = 3600000;

// The hub as the synchroniser sees it: it records the offsets it is given.
class RecordingQuorelNetwork : public network::IQuorelNetwork {
public:
    void reRegisterKelvo(std::function<void(int)>) override {}
    bool isRequestTimeValid(int64_t) override { return true; }
    void setTimeOffset(int64_t offset) override
    {
        std::lock_guard lock(mMutex);
        mOffsets.push_back(offset);
    }
    bool isQuorelReady() override { return true; }

    // Returns a copy made under the lock, so a test can compare it while other threads may still
    // be publishing.
    std::vector<int64_t> offsets() const
    {
        std::lock_guard lock(mMutex);
        return mOffsets;
    }

private:
    mutable std::mutex mMutex;
    std::vector<int64_t> mOffsets; // guarded by mMutex
};

class TimeSynchronizer : public testing::Test {
protected:
    TimeSynchronizer()
    {
        // The log capture is one shared instance, so it is emptied before init() runs; the "init"
        // line a test finds then comes from this fixture.
        LogCapture::instance().clear();
        // The lambda reads a member of this fixture, so the source must not outlive it; the
        // destructor puts it back while mNowMs still exists.
        dovra::time::systemTimeSource.set([this] { return mNowMs.load(); });
        mCore->setTimerManager(mTimers);
        mSynchronizer->init();
    }
    ~TimeSynchronizer() override
    {
        // The synchroniser goes first, while the test clock is still installed.
        mSynchronizer.reset();
        dovra::time::systemTimeSource.reset();
    }

    // Skips the text parsing and the clock: the values are offsets, not server times.
    void feed(const std::vector<int64_t>& offsets)
    {
        for (const int64_t offset : offsets) {
            mSynchronizer->setOffset(offset);
        }
    }

    // Atomic because the two-thread test reads the clock from a thread of its own. With 5000 as
    // the start, server time "1000" gives offset 4000.
    std::atomic<int64_t> mNowMs{5000};
    ScriptedRandom mRandom;
    std::shared_ptr<FakeCoreFramework> mCore = std::make_shared<FakeCoreFramework>();
    std::shared_ptr<FakeTimerManager> mTimers = std::make_shared<FakeTimerManager>();
    std::shared_ptr<RecordingQuorelNetwork> mHub = std::make_shared<RecordingQuorelNetwork>();
    std::shared_ptr<network::QuorelTimeSynchronizer> mSynchronizer = std::make_shared<network::QuorelTimeSynchronizer>(
        dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(mCore)), mHub);
};

TEST_F(TimeSynchronizer, TheFirstServerTimeGivesTheOffsetThatIsPublishedAndLogged)
{
    EXPECT_TRUE(LogCapture::instance().contains("init", "Debug"));
    mSynchronizer->updateFromServerTime("1000");

    EXPECT_EQ(mSynchronizer->offset(), 4000);
    EXPECT_EQ(mHub->offsets(), std::vector<int64_t>{4000});
    EXPECT_EQ(LogCapture::instance().count("set offset:4000", "Debug"), 1u);
    // A first offset replaces nothing, so it counts as no change: no timer is set and no random
    // delay is drawn.
    EXPECT_TRUE(mTimers->timers().empty());
    EXPECT_TRUE(mRandom.calls().empty());
}

TEST_F(TimeSynchronizer, ServerTimesThatAreNotWholeNumbersAreIgnored)
{
    // The last entry does fit int64_t, but 5000 minus it does not, so it has to be dropped before
    // the offset is formed.
    for (const char* text : {"", "12a", "1000 ", "1e3", "0x10", "99999999999999999999",
                             "-9223372036854775808"}) {
        mSynchronizer->updateFromServerTime(text);
    }
    EXPECT_TRUE(mHub->offsets().empty()) << "none of them counts as the first offset";
    EXPECT_FALSE(LogCapture::instance().contains("set offset:"));

    mNowMs = 1000;
    // A negative server time is accepted: 1000 - (-3000) = 4000. It is also published, which
    // happens only for a first offset, so the rejected texts left no trace.
    mSynchronizer->updateFromServerTime("-3000");
    EXPECT_EQ(mHub->offsets(), std::vector<int64_t>{4000});
}

// One row: the samples in order, the offset in use after the last one, and the number of adopted
// changes. The list must not be empty, since its first element is the expected published offset.
struct SampleCase {
    const char* name;
    std::vector<int64_t> offsets;
    int64_t adopted;
    size_t events;
};

// Only two samples in a row, each 7,500 ms or more from the offset in use, replace it; the second
// of them becomes the offset. The hub keeps the first offset whatever follows.
TEST_F(TimeSynchronizer, AChangeIsAdoptedAfterTwoFarSamplesInARow)
{
    // Distance is measured from the offset in use, not between the two samples: -3500 and -9000
    // are only 5,500 apart, yet both are at least 7,500 from 4000, so -9000 is adopted. In the
    // last row the distance from INT64_MIN to INT64_MAX does not fit int64_t, so it must be worked
    // out without signed overflow.
    const std::vector<SampleCase> cases{
        {"one outlier is forgotten", {4000, 12000, 4100}, 4000, 0},
        {"two far samples", {4000, 12000, 20000}, 20000, 1},
        {"7,500 counts", {4000, 11500, 11500}, 11500, 1},
        {"7,499 does not", {4000, 11499, 11499}, 4000, 0},
        {"earlier counts as well", {4000, -3500, -9000}, -9000, 1},
        {"a near sample in between starts over", {4000, 12000, 4000, 12000, 4000}, 4000, 0},
        {"each pair is one change", {4000, 12000, 12000, 30000, 30000}, 30000, 2},
        {"the end of the range", {INT64_MIN, INT64_MAX, INT64_MAX}, INT64_MAX, 1},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.name);
        LogCapture::instance().clear();
        // Each row gets its own timers, hub and synchroniser, so counts start at zero and no
        // earlier offset is in use.
        auto timers = std::make_shared<FakeTimerManager>();
        mCore->setTimerManager(timers);
        auto hub = std::make_shared<RecordingQuorelNetwork>();
        auto synchronizer = std::make_shared<network::QuorelTimeSynchronizer>(
            dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(mCore)), hub);
        for (const int64_t offset : run.offsets) {
            synchronizer->setOffset(offset);
        }
        EXPECT_EQ(synchronizer->offset(), run.adopted);
        EXPECT_EQ(hub->offsets(), std::vector<int64_t>{run.offsets.front()});
        // Time never advances here, so no event fires and each adopted change still shows as one
        // timer, matched by one warning.
        EXPECT_EQ(timers->timers().size(), run.events);
        EXPECT_EQ(LogCapture::instance().count("offset changed, previous offset:", "Warn"), run.events);
    }
}

TEST_F(TimeSynchronizer, AnAdoptedChangeSchedulesOneEventWithinTheHour)
{
    mRandom.script({1234567});
    feed({4000, 12000, 20000});

    EXPECT_TRUE(LogCapture::instance().contains("offset changed, previous offset:4000, current offset:20000", "Warn"));
    EXPECT_EQ(mHub->offsets(), std::vector<int64_t>{4000});
    // One adopted change makes one draw, from 0 up to the hour's 3,600,000 ms, and the drawn value
    // becomes the timer delay unaltered because nothing was pending.
    EXPECT_EQ(mRandom.calls(), (std::vector<ScriptedRandom::Call>{{0, kWindowMs, false}}));
    const auto timers = mTimers->timers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].delayMs, 1234567);
    EXPECT_EQ(timers[0].intervalMs, 0);
    EXPECT_EQ(timers[0].function, "fireEventWithinRandomTime");
    EXPECT_EQ(mSynchronizer->pendingEvents(), 1u);

    // Its firing changes nothing.
    mTimers->advance(std::chrono::milliseconds(1234567));
    EXPECT_EQ(mTimers->firedCount(), 1u);
    EXPECT_EQ(mSynchronizer->offset(), 20000);
    EXPECT_EQ(mHub->offsets(), std::vector<int64_t>{4000});
}

// A change while an event is pending queues a further event behind what is left of the oldest
// one; a change after it fired drops its entry and waits only its own draw.
TEST_F(TimeSynchronizer, EventsStackBehindTheOnePending)
{
    // One draw per adopted change, in order. The first event is due at 2,000,000 ms, the second is
    // set at 1,000,000 and due at 2,500,000, the third is set at 2,000,000 and due at 2,700,000.
    mRandom.script({2000000, 500000, 700000});
    feed({4000, 12000, 20000});
    ASSERT_EQ(mTimers->timers().size(), 1u);
    const uint64_t first = mTimers->timers()[0].id;

    // The wall clock and the timers move on together: 1,000,000 ms of the first event are left.
    mNowMs += 1000000;
    mTimers->advance(std::chrono::milliseconds(1000000));
    // 40000 is 20,000 away from the 20000 in use, so the pair is adopted as the second change.
    feed({40000, 40000});
    auto timers = mTimers->timers();
    ASSERT_EQ(timers.size(), 2u);
    EXPECT_EQ(timers[0].id, first) << "the first event stays scheduled";
    // 2,000,000 - 1,000,000 elapsed leaves 1,000,000 of the first event, and the new draw of
    // 500,000 goes on top.
    EXPECT_EQ(timers[1].delayMs, 1000000 + 500000);
    EXPECT_EQ(mSynchronizer->pendingEvents(), 2u);

    mNowMs += 1000000;
    mTimers->advance(std::chrono::milliseconds(1000000));
    ASSERT_EQ(mTimers->timers().size(), 1u);
    ASSERT_NE(mTimers->timers()[0].id, first) << "the first event fired";
    feed({60000, 60000});
    timers = mTimers->timers();
    ASSERT_EQ(timers.size(), 2u);
    // The second event still has 500,000 ms to run at this point, and that is not added to the new
    // delay.
    EXPECT_EQ(timers[1].delayMs, 700000) << "nothing is left of the event that fired";
    EXPECT_EQ(mSynchronizer->pendingEvents(), 2u) << "the fired entry was dropped";
    EXPECT_EQ(mSynchronizer->offset(), 60000);
}

TEST_F(TimeSynchronizer, PendingEventsEndWithTheSynchronizer)
{
    mRandom.script({1000, 2000});
    // Two changes are adopted, 4000 to 20000 and 20000 to 40000, which gives two pending events.
    feed({4000, 12000, 20000, 40000, 40000});
    ASSERT_EQ(mTimers->timers().size(), 2u);
    // The timer thread has already taken the first callback when the synchroniser goes.
    auto taken = mTimers->takeCallback(mTimers->timers()[0].id);
    ASSERT_TRUE(taken);

    mSynchronizer.reset();
    EXPECT_TRUE(mTimers->timers().empty()) << "destroying the entries cancels their timers";
    // The callback runs after its owner is gone, so it must not touch the synchroniser's memory.
    taken();
    // Three hours is far past both delays, so a timer that survived the reset would show in the
    // fired count.
    mTimers->advance(std::chrono::hours(3));
    EXPECT_EQ(mTimers->firedCount(), 0u);
}

TEST_F(TimeSynchronizer, WithoutCoreOrHubNothingIsScheduledOrPublished)
{
    auto hub = std::make_shared<RecordingQuorelNetwork>();
    auto core = std::make_shared<FakeCoreFramework>();
    auto orphan = std::make_shared<network::QuorelTimeSynchronizer>(
        dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)), hub);
    // The test gives up its own references, so the samples that follow meet a synchroniser with
    // nobody to publish to or schedule with.
    hub.reset();
    core.reset();
    for (const int64_t offset : {4000, 12000, 20000}) {
        orphan->setOffset(offset);
    }
    EXPECT_EQ(orphan->offset(), 20000) << "the offset is still followed";
    // An event that cannot be scheduled leaves no entry behind.
    EXPECT_EQ(orphan->pendingEvents(), 0u);
    EXPECT_TRUE(mTimers->timers().empty());
}

// The event channel's networking thread and the connect path feed samples at the same time.
TEST_F(TimeSynchronizer, SamplesFromTwoThreadsAreTakenOneAtATime)
{
    constexpr int kRounds = 400;
    std::atomic<bool> go{false};
    std::thread pings([&] {
        // Both threads spin until go is set, so their loops overlap instead of running one after
        // the other.
        while (!go) {
        }
        for (int i = 0; i < kRounds; ++i) {
            // With the clock at 5000 these texts give 4000 and 20000, the same two values the
            // other thread feeds. They are 16,000 apart, so two in a row of the value not in use
            // cause a change.
            mSynchronizer->updateFromServerTime(i % 2 == 0 ? "1000" : "-15000");
        }
    });
    std::thread connects([&] {
        while (!go) {
        }
        for (int i = 0; i < kRounds; ++i) {
            mSynchronizer->setOffset(i % 3 == 0 ? 4000 : 20000);
        }
    });
    go = true;
    pings.join();
    connects.join();

    // Whichever thread comes first, only one sample may count as the first offset.
    EXPECT_EQ(mHub->offsets().size(), 1u);
    const int64_t offset = mSynchronizer->offset();
    EXPECT_TRUE(offset == 4000 || offset == 20000) << offset;
    // The number of changes depends on the interleaving, so only agreement is checked: one
    // warning, one timer and one entry per change. This holds because time stands still and
    // nothing fires.
    EXPECT_EQ(mTimers->timers().size(), LogCapture::instance().count("offset changed, previous offset:", "Warn"));
    EXPECT_EQ(mSynchronizer->pendingEvents(), mTimers->timers().size());
}

} // namespace
