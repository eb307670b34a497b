/*
 * Drives the task manager through a scheduler whose queue moves when a test drains it, so a cancel
 * or a shutdown can be placed between creating a task and its start. Tasks made by the fixture
 * raise one of two counters, for work done or for cancellation, and the tests check these beside
 * the captured log lines. The last test passes no scheduler and races four creating threads
 * against repeated cancels.
 */
#include "Services/Network/TaskManager.h"
#include "Utilities/ThreadNames.h"
#include "testing/LogCapture.h"
#include "testing/ManualScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using testing_support::LogCapture;
using testing_support::ManualScheduler;

class TaskManagerTest : public ::testing::Test {
protected:
    // The log capture is one shared instance, so lines left by an earlier test would spoil the
    // exact counts below.
    TaskManagerTest() { LogCapture::instance().clear(); }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    // Must stay below the scheduler: members are initialised in the order of declaration, and the
    // manager is handed that pointer.
    network::TaskManager manager{"NetworkManager", scheduler};
    int worked = 0;
    int cancelled = 0;

    pplx::task<void> create(const std::string& name)
    {
        return manager.createTask(
            name, [this] { ++worked; }, [this] { ++cancelled; }, DOVRA_SOURCE_LOCATION);
    }
};

TEST_F(TaskManagerTest, WorkRunsNamedAfterTheCallSiteAndTheThreadNameComesBack)
{
    const std::string before = dovra::thread::getCurrentThreadName();
    std::string during;
    auto task = manager.createTask(
        "named", [&] { during = dovra::thread::getCurrentThreadName(); }, nullptr, DOVRA_SOURCE_LOCATION);
    EXPECT_EQ(scheduler->drain(), 2) << "the work and its continuation";
    EXPECT_TRUE(task.is_done());
    // Matches the file name and the colon but not the line number, so moving this test within the
    // file does not break it.
    EXPECT_NE(during.find("task_manager_test.cpp:"), std::string::npos) << during;
    EXPECT_EQ(dovra::thread::getCurrentThreadName(), before);
    EXPECT_EQ(LogCapture::instance().count("Task "), 0u);
}

TEST_F(TaskManagerTest, CancelAllBeforeTheStartRunsNoWorkAndReportsTheCancellationOnce)
{
    auto task = create("refresh");
    manager.cancelAll();
    ASSERT_TRUE(scheduler->drainUntil([&] { return cancelled > 0; }));
    // Draining on after the first report lets a second one show up, which would raise the count to
    // 2.
    scheduler->drain();
    EXPECT_EQ(worked, 0);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(LogCapture::instance().count("Task \"refresh\" cancelled", "Debug"), 1u);
    // Cancelled work still ends as a normal completion, so get() returns instead of throwing
    // pplx::task_canceled.
    EXPECT_NO_THROW(task.get());

    auto later = create("later");
    scheduler->drain();
    EXPECT_EQ(worked, 1) << "a task created after cancelAll runs";
    EXPECT_EQ(cancelled, 1);
}

TEST_F(TaskManagerTest, AnUnnamedTaskIsCalledUnknownInItsLines)
{
    auto task = manager.createTask([] {}, nullptr, DOVRA_SOURCE_LOCATION);
    manager.cancelAll();
    ASSERT_TRUE(scheduler->drainUntil([&] { return task.is_done(); }));
    EXPECT_EQ(LogCapture::instance().count("Task \"<UNKNOWN>\" cancelled", "Debug"), 1u);
}

TEST_F(TaskManagerTest, AThrowingTaskLogsOneErrorLineAndItsTaskStillCompletes)
{
    auto standard = manager.createTask(
        "sync", [] { throw std::runtime_error("boom"); }, [this] { ++cancelled; }, DOVRA_SOURCE_LOCATION);
    // An int carries no what() text, so this task takes the path for unknown exceptions, while
    // "boom" above reaches the log line.
    auto other = manager.createTask(
        "", [] { throw 42; }, nullptr, DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(scheduler->drainUntil([&] { return standard.is_done() && other.is_done(); }));
    EXPECT_NO_THROW(standard.get());
    EXPECT_NO_THROW(other.get());
    // A throw is not a cancellation: the handler given to "sync" stays uncalled.
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(LogCapture::instance().count("Exception thrown when executing task: sync, boom   ThreadName:", "Error"),
              1u);
    EXPECT_EQ(LogCapture::instance().count("task_manager_test.cpp:", "Error"), 2u)
        << "the thread still carries the call site's name when the line is written";
    EXPECT_EQ(LogCapture::instance().count("Unknown exception thrown when executing task: <UNKNOWN>   ThreadName:",
                                           "Error"),
              1u);
    EXPECT_EQ(LogCapture::instance().count("", "Error"), 2u);
}

TEST_F(TaskManagerTest, AfterShutdownNothingRunsAndPendingTasksEndCancelled)
{
    // The returned task is dropped on purpose; its end is seen through the cancelled counter.
    create("pending");
    manager.shutdown();
    EXPECT_EQ(LogCapture::instance().count("TasMabager: 0x", "Debug"), 1u);

    auto refused = create("refused");
    EXPECT_THROW(refused.wait(), pplx::invalid_operation) << "an empty task";
    ASSERT_TRUE(scheduler->drainUntil([&] { return cancelled > 0; }));
    scheduler->drain();
    EXPECT_EQ(worked, 0);
    EXPECT_EQ(cancelled, 1) << "only the task made before the shutdown ends, as cancelled";
    EXPECT_EQ(LogCapture::instance().count("refused"), 0u);
    // Nothing is left queued, so the refused task added no work that could run later.
    EXPECT_EQ(scheduler->pending(), 0u);
}

TEST_F(TaskManagerTest, TokensFollowTheGenerationTheyWereTakenFrom)
{
    const pplx::cancellation_token before = manager.getCancellationToken();
    manager.cancelAll();
    const pplx::cancellation_token after = manager.getCancellationToken();
    EXPECT_TRUE(before.is_canceled());
    EXPECT_FALSE(after.is_canceled());
    // Cancelling a second time shows that each cancelAll leaves a fresh, uncancelled source
    // behind, not just the first.
    manager.cancelAll();
    EXPECT_FALSE(manager.getCancellationToken().is_canceled());

    // A copy of the source shares its state: cancelling it stops the manager's current tasks.
    create("shared");
    manager.getCancellationTokenSource().cancel();
    ASSERT_TRUE(scheduler->drainUntil([&] { return cancelled > 0; }));
    scheduler->drain();
    EXPECT_EQ(worked, 0);
    EXPECT_EQ(cancelled, 1);
}

TEST(TaskManagerOnThePool, EveryTaskEitherWorksOrIsCancelledExactlyOnceUnderConcurrentCancels)
{
    network::TaskManager manager("pool");
    // Atomic because the callbacks may run on several threads at once.
    std::atomic<int> worked{0};
    std::atomic<int> cancelled{0};
    std::mutex tasksMutex;
    std::vector<pplx::task<void>> tasks; // guarded by tasksMutex
    std::vector<std::thread> creators;
    for (int t = 0; t < 4; ++t) {
        creators.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto task = manager.createTask(
                    "t", [&] { ++worked; }, [&] { ++cancelled; }, DOVRA_SOURCE_LOCATION);
                std::lock_guard lock(tasksMutex);
                tasks.push_back(task);
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        manager.cancelAll();
    }
    // Once the creators are joined nobody else touches the vector, so the loop below reads it
    // without the mutex.
    for (auto& creator : creators) {
        creator.join();
    }
    // Waiting makes both counters final, and keeps the locals that the callbacks capture by
    // reference alive until they have run.
    for (auto& task : tasks) {
        task.wait();
    }
    // 4 threads times 50 tasks give 200. How they split, say 150 and 50, depends on timing; a task
    // that reported nothing would lower the sum and one that reported twice would raise it.
    EXPECT_EQ(worked.load() + cancelled.load(), 200);
}

} // namespace
