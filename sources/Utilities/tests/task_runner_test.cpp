/*
 * Exercises handing work to the pplx thread pool: how a task starts, how its failures are
 * reported, and how callers wait for it. The fixture catches assertion reports from pool threads,
 * and tests wait on a counter, gate or latch before they read what a task wrote. The later suites
 * cover waiting for counted pool work, also at process exit, and owners that close while their
 * tasks are running or queued. Many tasks capture locals by reference, so a test has to see them
 * finish before its scope ends.
 */
#include "Utilities/TaskRunner.h"

#include "TestSync.h"
#include "Utilities/Assert.h"
#include "Utilities/ConditionWait.h"
#include "Utilities/ThreadNames.h"
#include "testing/HeldPoolTasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pplx/pplxtasks.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using dovra::source::location;
using dovra::testing::Counter;
using dovra::testing::Gate;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Report {
    std::string expression;
    std::string message;
};

// Collects assertion reports for the length of a test.
class TaskRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reports go to the second hook here. They can arrive on pool threads while the test
        // thread reads, hence the lock around the vector.
        dovra::setAssertionHooks(nullptr, [this](std::string_view, int32_t, std::string_view,
                                                 std::string_view expression, std::string_view message) {
            std::lock_guard lock(mMutex);
            mReports.push_back({std::string(expression), std::string(message)});
            // Counted after the push, so a test woken by waitFor(n) finds at least n entries in
            // reports().
            reported.increment();
        });
    }
    // The hook captures the fixture, so it has to be removed before the fixture is destroyed.
    void TearDown() override { dovra::setAssertionHooks(nullptr, nullptr); }

    // Returns a copy made under the lock, so the caller can walk it while further reports come in.
    std::vector<Report> reports()
    {
        std::lock_guard lock(mMutex);
        return mReports;
    }

    const location site{"sources/Services/Worker", 12, "refresh"};
    // The reports append this text directly after "Invocation:", without a blank.
    const std::string siteText = "source location: function=refresh file=sources/Services/Worker line=12";
    Counter reported;

private:
    std::mutex mMutex;
    std::vector<Report> mReports; // guarded by mMutex
};

TEST_F(TaskRunnerTest, CreateReturnsBeforeTheWorkRunsOnAPoolThread)
{
    // The work blocks until the gate opens, and the gate opens only after create has returned.
    // Running the work inside create would therefore hang the test.
    Gate mayRun;
    dovra::condition_wait done(0, 1);
    std::thread::id worker;
    dovra::task::create(
        [&] {
            mayRun.wait();
            // Stored before the countdown, so the test thread reads it only after wait has
            // returned.
            worker = std::this_thread::get_id();
            done.countDown();
        },
        site);
    // Still held: create did not wait for the work.
    mayRun.release();

    EXPECT_TRUE(done.wait());
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_THAT(reports(), IsEmpty());
}

TEST_F(TaskRunnerTest, ThrowingWorkIsReportedWithTheCallSiteAndThePoolGoesOn)
{
    dovra::task::create([] { throw std::runtime_error("boom"); }, site);
    // An int is not a std::exception, so this takes the path with the "unknown exception" message,
    // which has no text to quote.
    dovra::task::create([] { throw 42; }, site);
    // Both reports must be in before the list is read; the task started afterwards shows that the
    // pool still takes work.
    ASSERT_TRUE(reported.waitFor(2));
    dovra::condition_wait later(0, 1);
    dovra::task::create([&] { later.countDown(); }, site);
    EXPECT_TRUE(later.wait());

    std::vector<std::string> messages;
    for (const Report& report : reports()) {
        EXPECT_EQ(report.expression, "unhandled_exception");
        messages.push_back(report.message);
    }
    // The two tasks may run on different pool threads, so their reports can arrive in either
    // order.
    EXPECT_THAT(messages, ::testing::UnorderedElementsAre(
                              "Encountered exception: boom, while executing task. Invocation:" + siteText,
                              "Encountered unknown exception while executing task. Invocation:" + siteText));
}

TEST_F(TaskRunnerTest, EmptyWorkIsReportedLikeAnyOtherException)
{
    // Calling an empty std::function throws std::bad_function_call. runBody executes on the
    // calling thread, so the report is there on return and needs no wait.
    dovra::task::runBody(std::function<void()>(), site);

    ASSERT_EQ(reports().size(), 1u);
    // Only the start and the end are compared, because the what() text in between depends on the
    // standard library.
    EXPECT_THAT(reports()[0].message, ::testing::StartsWith("Encountered exception: "));
    EXPECT_THAT(reports()[0].message, ::testing::EndsWith(", while executing task. Invocation:" + siteText));
}

TEST_F(TaskRunnerTest, ThreadCarriesTheCallSiteOnlyWhileTheWorkRuns)
{
    // A thread of its own keeps the name changes away from the thread that runs the other tests.
    std::thread([&] {
        dovra::thread::setCurrentThreadName("pool thread");
        std::string during;
        dovra::task::runBody([&] { during = dovra::thread::getCurrentThreadName(); }, site);
        EXPECT_EQ(during, "Worker:12:refresh");
        EXPECT_EQ(dovra::thread::getCurrentThreadName(), "pool thread");

        std::string atReport;
        // Replaces the fixture's hook for the throwing run and samples the name at the moment of
        // the report.
        dovra::setAssertionHooks(nullptr, [&](auto...) { atReport = dovra::thread::getCurrentThreadName(); });
        dovra::task::runBody([] { throw std::runtime_error("boom"); }, site);
        EXPECT_EQ(atReport, "pool thread") << "the name is restored before the report";
        EXPECT_EQ(dovra::thread::getCurrentThreadName(), "pool thread");
    }).join();
}

TEST_F(TaskRunnerTest, AFailingReportStillEndsTheTaskNormally)
{
    Counter attempted;
    dovra::setAssertionHooks(
        [&](auto...) {
            // Counted before the throw; the other way round the test would never learn that the
            // hook had been reached.
            attempted.increment();
            throw std::runtime_error("hook broken");
        },
        nullptr);

    dovra::task::create([] { throw std::runtime_error("boom"); }, site);
    ASSERT_TRUE(attempted.waitFor(1));
    // A second task completing shows that the exception from the hook did not stop the pool from
    // serving work.
    dovra::condition_wait later(0, 1);
    dovra::task::create([&] { later.countDown(); }, site);

    EXPECT_TRUE(later.wait());
}

TEST_F(TaskRunnerTest, EveryTaskGoesThroughTheCreationSlot)
{
    std::vector<std::string> seen;
    dovra::task::creationFunction.set([&](const std::function<void()>& work, const location& callSite) {
        seen.push_back(callSite.function);
        // The replacement runs the work inline, so ran and seen are complete when create returns
        // and need no synchronisation.
        work();
    });
    bool ran = false;
    dovra::task::create([&] { ran = true; }, site);
    // Reset before the checks, as the installed function refers to locals of this test.
    dovra::task::creationFunction.reset();

    EXPECT_TRUE(ran);
    EXPECT_THAT(seen, ElementsAre("refresh"));
}

// The listener of the REST library answers a request through a completion event and a
// continuation of its own; when the connection goes before the answer, the event is dropped unset
// and the continuation is queued, cancelled, from wherever the event went. Each case leaves such a
// continuation behind and says whether it ran.
struct LeftContinuation {
    const char* name;
    // Takes the owning pointer by reference so that a case can either set the event or destroy it.
    void (*finish)(std::unique_ptr<pplx::task_completion_event<void>>& event);
};

class PoolWorkTest : public ::testing::TestWithParam<LeftContinuation> {};

TEST_P(PoolWorkTest, TheWaitCoversAContinuationQueuedByWorkThatHasEnded)
{
    // Counting is switched on before the first task is created, so that both the held task and its
    // continuations are covered.
    dovra::task::countPoolWork();
    auto event = std::make_unique<pplx::task_completion_event<void>>();
    Gate held;
    std::atomic<bool> continued{false};
    // While the gate is closed the event stays untouched. After release this continuation finishes
    // the event, which queues the second continuation from inside pool work that is itself about
    // to end.
    pplx::create_task([&held] { held.wait(); }).then([&event, this_case = GetParam()] { this_case.finish(event); });
    // Taking the task rather than its value makes the continuation run after a cancellation too;
    // get() then throws task_canceled, which is swallowed so that the flag is set in both cases.
    pplx::create_task(*event).then([&continued](pplx::task<void> outcome) {
        try {
            outcome.get();
        } catch (const pplx::task_canceled&) {
        }
        continued = true;
    });
    EXPECT_FALSE(dovra::task::waitForPoolWork(std::chrono::milliseconds(0))) << "the held task is counted";

    held.release();
    // A wait that looked only at the first chain could return before the continuation had run, and
    // the flag below would still be false.
    ASSERT_TRUE(dovra::task::waitForPoolWork(dovra::testing::kFailureTimeout));
    EXPECT_TRUE(continued.load());
}

INSTANTIATE_TEST_SUITE_P(
    PoolWork, PoolWorkTest,
    ::testing::Values(LeftContinuation{"Set", [](auto& event) { event->set(); }},
                      LeftContinuation{"DroppedUnset", [](auto& event) { event.reset(); }}),
    [](const ::testing::TestParamInfo<LeftContinuation>& info) { return std::string(info.param.name); });

// What the exit does with the same continuation, queued by the last thing the program does: the
// pool would be torn down with it still queued, and the leak check would report what it holds.
TEST(PoolWorkAtExit, TheExitRunsWhatThePoolWasGivenBeforeItEnds)
{
    // The threadsafe style starts the test binary afresh for the child, so the child does not
    // inherit a fork of a process that already has pool threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dovra::task::countPoolWork();
            static auto* event = new pplx::task_completion_event<void>();
            pplx::task<void> last = pplx::create_task(*event);
            for (int step = 0; step < 20; ++step) {
                // Each link is queued only when the one before it ends, so a single look at the
                // queue at exit would miss the rest. Swallowing the cancellation lets the chain
                // end normally, without which the value-based last continuation would be skipped.
                last = last.then([](pplx::task<void> outcome) {
                    try {
                        outcome.get();
                    } catch (const pplx::task_canceled&) {
                    }
                });
            }
            last.then([] { std::fputs("the last continuation ran\n", stderr); });
            // Runs first at exit, before the wait registered by the pool's first work.
            std::atexit([] { delete event; });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "the last continuation ran");
}

// An owner's tasks: Owned is what a connection or a device keeps for the work it hands on.
TEST(OwnedTasks, ClosingWaitsForTheRunningTaskAndRefusesNewOnes)
{
    dovra::task::owned_tasks owned;
    Counter started;
    Gate hold;
    std::atomic<bool> ended{false};
    ASSERT_TRUE(owned.start(
        [&] {
            started.increment();
            hold.wait();
            ended = true;
        },
        location(__FILE__, __LINE__, "held")));
    // Waits until the task is really running; one still queued would be dropped by close instead
    // of awaited.
    ASSERT_TRUE(started.waitFor(1));
    // The release comes from another thread because close blocks this one for as long as the task
    // is held.
    std::thread opener([&hold] { hold.release(); });

    owned.close();
    EXPECT_TRUE(ended.load()) << "close returned while the task still ran";
    opener.join();
    bool ranLate = false;
    // After close, start returns false and the work is not run, neither now nor later.
    EXPECT_FALSE(owned.start([&ranLate] { ranLate = true; }, location(__FILE__, __LINE__, "late")));
    EXPECT_FALSE(ranLate);
}

TEST(OwnedTasks, WorkStillQueuedWhenClosingIsDroppedAndCloseWaitsUntilItLeftThePool)
{
    // Keeps pool tasks queued until runQueued is called, which makes "accepted but not started" a
    // stable state to test.
    testing_support::HeldPoolTasks pool;
    auto owned = std::make_unique<dovra::task::owned_tasks>();
    std::atomic<bool> ran{false};
    ASSERT_TRUE(owned->start([&ran] { ran = true; }, location(__FILE__, __LINE__, "queued")));
    std::atomic<bool> closed{false};
    // close blocks until the queued entry has left the pool, so it needs a thread apart from the
    // one that empties the queue.
    std::thread closer([&] {
        owned->close();
        closed = true;
    });
    // Closed once a start is refused; the refused probes add nothing to the queue.
    while (owned->start([] {}, location(__FILE__, __LINE__, "probe"))) {
    }
    EXPECT_FALSE(closed.load()) << "close did not wait for the queued task";
    // The queued entry now leaves the pool and close can return, but the work behind it is
    // skipped, so ran stays false.
    pool.runQueued();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_FALSE(ran.load());
}

TEST(OwnedTasks, AnOwnerEndingInsideItsOwnTaskWaitsOnlyForTheOthers)
{
    auto owned = std::make_shared<dovra::task::owned_tasks>();
    dovra::condition_wait ended(dovra::testing::kFailureTimeout.count() * 1000, 1);
    // The task holds a weak pointer so that it does not keep its own owner alive.
    std::weak_ptr<dovra::task::owned_tasks> weak = owned;
    ASSERT_TRUE(owned->start(
        [weak, &ended] {
            if (auto self = weak.lock()) {
                // Closing from inside the task must not wait for that task, or it would wait for
                // itself and the countdown would never come.
                self->close();
            }
            ended.countDown();
        },
        location(__FILE__, __LINE__, "ends its owner")));
    EXPECT_TRUE(ended.wait());
    owned->close();
}

} // namespace
