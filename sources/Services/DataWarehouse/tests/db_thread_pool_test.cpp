/*
 * Checks when tasks of a single-worker pool run and what the pool logs. Tasks posted before init
 * are held, while initialiser tasks run at once; init then releases the held ones, high urgency
 * first and otherwise in posting order. The tests see the worker through RunLog or promises, which
 * wait for a hand-off instead of sleeping, and through the captured log. The final test covers the
 * replaceable factory that makes the pools.
 */
#include "Services/DataWarehouse/DBThreadPool.h"

#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Records the order in which tasks ran and lets a test wait for a number of them.
class RunLog {
public:
    // The name is copied into the closure, because the task runs later on the worker, after the
    // argument is gone.
    std::function<void()> task(std::string name)
    {
        return [this, name] {
            std::lock_guard lock(mMutex);
            mRan.push_back(name);
            mChanged.notify_all();
        };
    }

    // Waits for the hand-off to the worker; the limit only keeps a broken build from hanging.
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mMutex);
        // The condition is checked before sleeping, so tasks that ran before this call count too.
        // On timeout it returns false.
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mRan.size() >= count; });
    }

    std::vector<std::string> ran()
    {
        // Returns a copy taken under the lock, since the worker may still be adding names.
        std::lock_guard lock(mMutex);
        return mRan;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mRan;
};

class DBThreadPoolTest : public ::testing::Test {
protected:
    // The log capture is one shared instance, so lines from an earlier test would spoil the
    // counts.
    void SetUp() override { log.clear(); }

    DBThreadPool pool{"user-store"};
    RunLog runs;
    testing_support::LogCapture& log = testing_support::LogCapture::instance();
};

} // namespace

TEST_F(DBThreadPoolTest, TasksPostedBeforeInitWaitAndThenRunWithoutAnotherPosting)
{
    pool.enqueue("first", runs.task("first"), TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    pool.enqueue("second", runs.task("second"), TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    pool.enqueue("urgent", runs.task("urgent"), TASK_URGENCY_HIGH, TASK_TYPE_NONE);
    pool.enqueueInitialiser("open store", runs.task("open store"), TASK_URGENCY_NORMAL, TASK_TYPE_NONE);

    ASSERT_TRUE(runs.waitFor(1));
    // Ordinary tasks cannot run while the pool is initialising, however long we wait.
    EXPECT_EQ(runs.ran(), std::vector<std::string>{"open store"});
    // The initialiser has already run, so the three held tasks are what is pending.
    EXPECT_EQ(pool.pendingTaskCount(), 3u);
    EXPECT_TRUE(log.contains("Task created while thread pool is initialising", "Warn"));

    pool.init();
    ASSERT_TRUE(runs.waitFor(4)) << "init must wake the worker";
    EXPECT_EQ(runs.ran(), (std::vector<std::string>{"open store", "urgent", "first", "second"}));
}

TEST_F(DBThreadPoolTest, TasksPostedAfterInitRunAtOnce)
{
    pool.init();
    pool.enqueue("later", runs.task("later"), TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    ASSERT_TRUE(runs.waitFor(1));
    EXPECT_EQ(runs.ran(), std::vector<std::string>{"later"});
}

TEST_F(DBThreadPoolTest, SecondInitOnlyLogs)
{
    pool.init();
    pool.enqueue("a", runs.task("a"), TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    ASSERT_TRUE(runs.waitFor(1));
    pool.init();
    EXPECT_EQ(log.count("ThreadPool already initialised", "Error"), 1u);
    // A repeated init must leave the worker going, which is shown by another task getting through.
    pool.enqueue("b", runs.task("b"), TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    ASSERT_TRUE(runs.waitFor(2));
}

TEST_F(DBThreadPoolTest, InitWhileExitingDoesNothingAndAfterStopOnlyLogs)
{
    std::promise<void> initCalled;
    // An initialiser runs without init, so this one can stop the pool from its own worker while
    // the queue is still exiting. In that state init stays quiet.
    pool.enqueueInitialiser(
        "stop from inside",
        [&] {
            pool.stop(); // on the worker: returns at once, the queue is exiting
            pool.init();
            initCalled.set_value();
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    initCalled.get_future().wait();
    EXPECT_FALSE(log.contains("ThreadPool already initialised"));

    DBThreadPool stopped{"stopped"};
    // Stopped from outside, the queue is fully stopped when init is called, and this case does log
    // an error. The count of one also confirms that the init above logged none.
    stopped.stop();
    ASSERT_TRUE(stopped.isStopped());
    stopped.init();
    EXPECT_EQ(log.count("ThreadPool already initialised", "Error"), 1u);
}

TEST_F(DBThreadPoolTest, DisplayNameDoesNotChangeTheRunningTaskName)
{
    pool.init();
    std::promise<std::string> seen;
    pool.setName("display");
    // getName, asked from inside the task, gives the name of the task being run. The name set on
    // the pool is kept apart and shows up in displayName.
    pool.enqueue("named task", [&] { seen.set_value(pool.getName()); }, TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    EXPECT_EQ(seen.get_future().get(), "named task");
    EXPECT_EQ(pool.displayName(), "display");
}

TEST_F(DBThreadPoolTest, ForwardsQueueOperations)
{
    pool.enqueue("kept", runs.task("kept"), TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    // Tagged with another type than the kept task, so that removeTasks can pick it out.
    pool.enqueue("dropped", runs.task("dropped"), TASK_URGENCY_NORMAL, static_cast<TaskTypes>(7));
    EXPECT_TRUE(pool.hasPendingTasks());
    pool.removeTasks(static_cast<TaskTypes>(7));
    EXPECT_EQ(pool.pendingTaskCount(), 1u);

    std::promise<bool> onWorker;
    pool.enqueueInitialiser("where", [&] { onWorker.set_value(pool.isOnQueueThread()); }, TASK_URGENCY_NORMAL,
                            TASK_TYPE_NONE);
    EXPECT_TRUE(onWorker.get_future().get());
    EXPECT_FALSE(pool.isOnQueueThread());
    EXPECT_NE(pool.getThreadId(), std::this_thread::get_id());

    // "kept" is still held because init has not been called. Clearing before init is what keeps it
    // from running, and the empty run list below relies on this order.
    pool.clear();
    EXPECT_FALSE(pool.hasPendingTasks());
    pool.init();
    pool.stop();
    EXPECT_TRUE(pool.isStopped());
    EXPECT_TRUE(runs.ran().empty());
}

TEST(DBThreadPoolFactory, MakesPoolsAndCanBeReplaced)
{
    auto made = dbThreadPoolFactory("roaming-store");
    ASSERT_TRUE(made);
    EXPECT_NE(dynamic_cast<DBThreadPool*>(made.get()), nullptr);

    std::vector<std::string> names;
    // The replacement refers to the local list of names, so it has to be reset before the test
    // returns; the factory itself outlives the test.
    dbThreadPoolFactory.set([&](const std::string& name) {
        names.push_back(name);
        return std::make_unique<DBThreadPool>(name + "-fake");
    });
    dbThreadPoolFactory("shared-store");
    dbThreadPoolFactory.reset();
    EXPECT_EQ(names, std::vector<std::string>{"shared-store"});
}
