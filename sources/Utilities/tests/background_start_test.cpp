// Start-up work on a thread of its own: it runs beside its caller, `wait` and the destructor return
// only once it has ended, and a failure inside it does not end the process.

#include "TestSync.h"

#include "Utilities/BackgroundStart.h"
#include "Utilities/ThreadNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using dovra::testing::Gate;

// Two gates fix the order: the first proves that the work is running, the second keeps it
// unfinished while pending is checked.
TEST(BackgroundStart, RunsBesideItsCallerUnderItsNameAndWaitReturnsOnceItEnded)
{
    Gate started;
    Gate release;
    std::thread::id ranOn;
    std::string name;
    // A plain bool is enough because it is read after wait, which returns only once the thread has
    // ended.
    bool finished = false;
    BackgroundStart start;
    EXPECT_FALSE(start.pending());
    start.begin("core start", [&] {
        ranOn = std::this_thread::get_id();
        name = dovra::thread::getCurrentThreadName();
        started.release();
        release.wait();
        finished = true;
    });
    // The caller goes on while the work is held.
    ASSERT_TRUE(started.wait());
    EXPECT_TRUE(start.pending());
    release.release();
    start.wait();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(start.pending());
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(name, "core start");
    start.wait(); // again: returns at once
}

// The only thing that can hold the test until the work is done is the destructor at the end of the
// inner block, as wait is not called.
TEST(BackgroundStart, DestructorWaitsSoNothingOfTheWorkRunsAfterItsOwnerWent)
{
    Gate started;
    Gate release;
    std::atomic<bool> finished{false};
    // Declared outside the block so that it can be joined after it. Destroying a thread that is
    // still joinable would terminate the process.
    std::thread releaser;
    {
        BackgroundStart start;
        start.begin("held", [&] {
            started.release();
            release.wait();
            finished = true;
        });
        ASSERT_TRUE(started.wait());
        releaser = std::thread([&] { release.release(); });
    }
    EXPECT_TRUE(finished.load());
    releaser.join();
}

TEST(BackgroundStart, ManyWaitersFromManyThreadsAllReturnAfterTheWork)
{
    Gate release;
    std::atomic<bool> finished{false};
    BackgroundStart start;
    start.begin("held", [&] {
        release.wait();
        finished = true;
    });
    // Each waiter adds 1 if the work was done when its wait returned, so 4 means that none came
    // back early. Some may call wait only after the work has ended, which must work too.
    std::atomic<int> sawFinished{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            start.wait();
            sawFinished += finished.load() ? 1 : 0;
        });
    }
    release.release();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(sawFinished.load(), 4);
}

TEST(BackgroundStart, AFailingWorkEndsItsThreadOnlyAndASecondBeginIsIgnored)
{
    BackgroundStart start;
    start.begin("failing", [] { throw std::runtime_error("no store"); });
    bool secondRan = false;
    // Ignored whether the first work is still running or has already failed, so the object takes
    // one begin in its life.
    start.begin("second", [&] { secondRan = true; });
    start.wait();
    EXPECT_FALSE(start.pending());
    EXPECT_FALSE(secondRan);
}

} // namespace
