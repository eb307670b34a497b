/*
 * Tests a task queue with one worker thread: the order of tasks, start-up with deferred work,
 * suspension, stopping and destruction. Most tests hold the worker inside a task with a gate,
 * arrange the queue while nothing can run, open the gate and then wait for a last task before
 * reading the trace. This makes the expected order independent of thread timing. Diagnostics are
 * read from a sink on the process-wide root logger, which has a worker of its own and must be
 * drained first.
 */
#include "Utilities/AsyncQueue.h"

#include "CapturingLogger.h"
#include "TestSync.h"
#include "Utilities/ThreadNames.h"
#include "testing/Eventually.h"

#include "testing/Eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using dovra::testing::CapturingLogger;
using dovra::testing::Counter;
using dovra::testing::Gate;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tasks record their names here, in the order the worker ran them.
class Trace {
public:
    // The returned task keeps a pointer to this trace, so the trace must outlive the queue. It
    // does in the fixture, where queues are locals of the test body and the trace is a member.
    std::function<void()> step(const std::string& name)
    {
        return [this, name] {
            std::lock_guard lock(mMutex);
            mSteps.push_back(name);
        };
    }
    std::vector<std::string> steps() const
    {
        std::lock_guard lock(mMutex);
        return mSteps;
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mSteps; // guarded by mMutex
};

// The queue reports through the process logger; the sink sees its diagnostics.
class AsyncQueueTest : public ::testing::Test {
protected:
    // Registered once for the suite, since each registration would add another sink to the
    // process-wide logger.
    static void SetUpTestSuite()
    {
        sink = std::make_shared<CapturingLogger>();
        dovra::RootLogger::instance().registerLogger(sink);
    }

    void SetUp() override
    {
        // Drain comes before clear, or a late line of the previous test would land in the emptied
        // sink.
        dovra::RootLogger::instance().drain();
        sink->clear();
    }

    std::vector<std::string> diagnostics()
    {
        dovra::RootLogger::instance().drain();
        return sink->messages();
    }

    // Compares the whole message, so the expected texts have to follow the queue's wording to the
    // letter.
    bool logged(const std::string& level, const std::string& message)
    {
        dovra::RootLogger::instance().drain();
        for (const dovra::LogRecord& record : sink->records()) {
            if (record.level == level && record.message == message) {
                return true;
            }
        }
        return false;
    }

    void post(IAsyncQueue& queue, const std::string& name, TASK_URGENCY urgency = TASK_URGENCY_NORMAL,
              TaskTypes type = TASK_TYPE_NONE)
    {
        queue.enqueue(name, trace.step(name), urgency, type);
    }

    // Occupies the worker until the returned gate opens.
    static std::shared_ptr<Gate> occupy(AsyncQueue& queue)
    {
        // Shared, because the task still uses both gates after this function has returned and may
        // outlast the test's own copy.
        auto gate = std::make_shared<Gate>();
        auto started = std::make_shared<Gate>();
        // As an initialiser, so that it also runs on a queue that is still starting up.
        const bool initialiser = queue.getState() == AsyncQueue::Initialising;
        queue.enqueue(
            "occupy", [gate, started] {
                started->release();
                gate->wait();
            },
            TASK_URGENCY_NORMAL, TASK_TYPE_NONE, initialiser);
        // From here on the worker is known to be inside the task, so whatever is posted next stays
        // queued.
        EXPECT_TRUE(started->wait());
        return gate;
    }

    // Posts a marker at normal urgency and waits for it, so ordinary tasks posted earlier have run
    // by then. The marker itself may still be finishing when this returns.
    static void waitIdle(IAsyncQueue& queue)
    {
        Gate done;
        queue.enqueue("idle", [&] { done.release(); }, TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
        ASSERT_TRUE(done.wait());
    }

    static inline std::shared_ptr<CapturingLogger> sink;
    Trace trace;
};

TEST_F(AsyncQueueTest, RunsTasksInPostingOrderAndUrgentOnesFirst)
{
    AsyncQueue queue("Order");
    const auto gate = occupy(queue);
    post(queue, "a");
    post(queue, "b");
    post(queue, "urgent", TASK_URGENCY_HIGH);
    // The task holding the worker has already left the queue and is not counted: a, b and urgent
    // make 3.
    EXPECT_EQ(queue.pendingTaskCount(), 3u);
    EXPECT_TRUE(queue.hasPendingTasks());
    gate->release();
    waitIdle(queue);

    EXPECT_THAT(trace.steps(), ElementsAre("urgent", "a", "b"));
    EXPECT_FALSE(queue.hasPendingTasks());
}

// An ordinary task posted during start-up is put aside until the owner changes the state, while an
// initialiser runs at once.
TEST_F(AsyncQueueTest, InitialiserTasksRunFirstAndOrdinaryOnesWaitForTheOwner)
{
    AsyncQueue queue(AsyncQueue::Initialising, "Store");
    post(queue, "early");
    post(queue, "urgent early", TASK_URGENCY_HIGH);
    Gate initialised;
    // Posted last and yet run first. Once it has run, the empty trace shows that the two earlier
    // tasks were passed over and were not just slow.
    queue.enqueue("open", [&] { initialised.release(); }, TASK_URGENCY_NORMAL, TASK_TYPE_NONE, true);
    ASSERT_TRUE(initialised.wait());
    EXPECT_THAT(trace.steps(), IsEmpty());
    EXPECT_TRUE(logged("Warn", "Task created while thread pool is initialising, adding the task to the "
                               "deferred queue: Store"));

    queue.setState(AsyncQueue::Processing);
    post(queue, "late");
    waitIdle(queue);

    // Urgency still counts among the deferred tasks, and both come before the one posted after the
    // state change.
    EXPECT_THAT(trace.steps(), ElementsAre("urgent early", "early", "late"));
    // The owner sets Processing, and the queue moves on to Running by itself.
    EXPECT_EQ(queue.getState(), AsyncQueue::Running);
    EXPECT_TRUE(logged("Info", "Threadpool state is now running, name: Store"));
}

// The initialiser flag comes too late here. The task is not lost but goes to the normal queue,
// with an error line.
TEST_F(AsyncQueueTest, InitialiserTaskAfterStartUpRunsLikeAnOrdinaryOneAndIsReported)
{
    AsyncQueue queue("Store");
    queue.enqueue("late initialiser", trace.step("late initialiser"), TASK_URGENCY_NORMAL, TASK_TYPE_NONE, true);
    waitIdle(queue);

    EXPECT_THAT(trace.steps(), ElementsAre("late initialiser"));
    EXPECT_TRUE(logged("Error", "Added an initialiser task after indicating initialisation was finished.  Cannot "
                                "use initialiser queue, queueing on normal queue: Store"));
}

TEST_F(AsyncQueueTest, RemoveTasksDuringStartUpLeavesInitialisers)
{
    const auto tagged = static_cast<TaskTypes>(7);
    AsyncQueue queue(AsyncQueue::Initialising, "Store");
    const auto gate = occupy(queue);
    queue.enqueue("init tagged", trace.step("init tagged"), TASK_URGENCY_NORMAL, tagged, true);
    post(queue, "tagged", TASK_URGENCY_NORMAL, tagged);
    post(queue, "kept");

    // Three tasks are queued, two of them with the tag. Only the ordinary one goes, because
    // removal does not touch initialisers, which leaves "init tagged" and "kept".
    queue.removeTasks(tagged);
    EXPECT_EQ(queue.pendingTaskCount(), 2u);
    gate->release();
    // Needed for "kept" to run at all, as it was deferred during start-up.
    queue.setState(AsyncQueue::Processing);
    waitIdle(queue);

    EXPECT_THAT(trace.steps(), ElementsAre("init tagged", "kept"));
}

TEST_F(AsyncQueueTest, ClearDropsEverythingQueued)
{
    AsyncQueue queue("Clear");
    const auto gate = occupy(queue);
    post(queue, "a");
    post(queue, "b");
    queue.clear();
    EXPECT_EQ(queue.pendingTaskCount(), 0u);
    gate->release();
    waitIdle(queue);

    EXPECT_THAT(trace.steps(), IsEmpty());
}

TEST_F(AsyncQueueTest, SuspendingAnIdleQueueSucceedsAtOnceWithoutTheCallback)
{
    AsyncQueue queue("Idle");
    bool called = false;

    // True means that the queue is suspended already, so there is nothing to wait for and the
    // callback is never used.
    EXPECT_TRUE(queue.suspendProcessingWhenFinished([&] { called = true; }));
    post(queue, "while suspended");
    EXPECT_TRUE(logged("Warn", "Adding task to task queue while suspended while suspended, name: Idle"));
    // The task is accepted with a warning and stays queued until the queue is resumed.
    EXPECT_EQ(queue.pendingTaskCount(), 1u);

    queue.resumeProcessing();
    waitIdle(queue);
    EXPECT_THAT(trace.steps(), ElementsAre("while suspended"));
    EXPECT_FALSE(called);
}

TEST_F(AsyncQueueTest, SuspensionCallbackRunsOnTheWorkerAfterTheCurrentTaskAndQueuedTasksWait)
{
    AsyncQueue queue("Busy");
    const auto gate = occupy(queue);
    post(queue, "queued");
    Gate suspended;
    std::thread::id callbackThread;
    int replacedCalls = 0;

    // False means that a task is still running and the suspension will follow it. The second
    // request replaces the callback of the first, so replacedCalls must stay 0.
    EXPECT_FALSE(queue.suspendProcessingWhenFinished([&] { ++replacedCalls; }));
    EXPECT_FALSE(queue.suspendProcessingWhenFinished([&] {
        callbackThread = std::this_thread::get_id();
        trace.step("suspended")();
        suspended.release();
    }));
    gate->release();
    // After this wait the variables written by the callback can be read here, since the gate's
    // mutex orders the two threads.
    ASSERT_TRUE(suspended.wait());

    EXPECT_EQ(callbackThread, queue.getThreadId());
    EXPECT_EQ(replacedCalls, 0);
    // "queued" was posted before the suspension was asked for, and still it has to wait for the
    // resume.
    EXPECT_EQ(queue.pendingTaskCount(), 1u);
    EXPECT_THAT(trace.steps(), ElementsAre("suspended"));

    queue.resumeProcessing();
    waitIdle(queue);
    EXPECT_THAT(trace.steps(), ElementsAre("suspended", "queued"));
}

TEST_F(AsyncQueueTest, ResumingAQueueThatIsNotSuspendedOnlyReports)
{
    AsyncQueue queue("Awake");
    queue.resumeProcessing();
    post(queue, "still runs");
    waitIdle(queue);

    EXPECT_TRUE(logged("Info", "Threadpool was not SUSPENDED, taking no action: Awake"));
    EXPECT_THAT(trace.steps(), ElementsAre("still runs"));
}

TEST_F(AsyncQueueTest, StopRunsTheActiveTasksButNotTheDeferredOnes)
{
    AsyncQueue queue(AsyncQueue::Initialising, "Stopping");
    const auto gate = occupy(queue);
    queue.enqueue("init", trace.step("init"), TASK_URGENCY_NORMAL, TASK_TYPE_NONE, true);
    post(queue, "deferred");
    // Released only once the stop is under way, so the stop always meets a busy worker.
    std::thread releaser([&] {
        EXPECT_TRUE(testing_support::eventually([&] { return queue.getState() == AsyncQueue::Exiting; }));
        gate->release();
    });

    // Blocks until the worker has ended. The worker sits in the gate, so another thread has to
    // open it.
    queue.stop();
    releaser.join();

    EXPECT_TRUE(queue.isStopped());
    // "init" was active when the stop came and is still run. "deferred" was waiting for a state
    // change that never happened, so it is dropped.
    EXPECT_THAT(trace.steps(), ElementsAre("init"));
    post(queue, "after stop");
    EXPECT_THAT(trace.steps(), ElementsAre("init"));
}

// The worker cannot wait for its own end, so a stop from inside a task only marks the queue and
// returns. Joining is left to the later destruction.
TEST_F(AsyncQueueTest, StopFromATaskReturnsAtOnceAndTheQueueCanBeDestroyedLater)
{
    auto queue = std::make_unique<AsyncQueue>("SelfStop");
    Gate stopped;
    const auto gate = occupy(*queue);
    queue->enqueue(
        "stopper", [&] {
            queue->stop();
            // A second stop from the same task must return as well.
            queue->stop();
            trace.step("stop returned")();
            stopped.release();
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    // Queued before the stop runs, as the gate still holds the worker, so it counts as accepted
    // work and is run.
    post(*queue, "drained");
    gate->release();
    ASSERT_TRUE(stopped.wait());

    // Not yet Stopped, because nobody has joined the worker.
    EXPECT_EQ(queue->getState(), AsyncQueue::Exiting);
    // Destruction waits for the worker, so the trace is complete on the next line.
    queue.reset();
    EXPECT_THAT(trace.steps(), ElementsAre("stop returned", "drained"));
}

TEST_F(AsyncQueueTest, StoppingASuspendedQueueEndsItsWorker)
{
    AsyncQueue queue("Suspended");
    const auto gate = occupy(queue);
    post(queue, "held");
    Gate suspended;
    queue.suspendProcessingWhenFinished([&] { suspended.release(); });
    gate->release();
    // The suspension must have taken hold before the stop, or this would test stopping a busy
    // queue instead.
    ASSERT_TRUE(suspended.wait());

    queue.stop();

    EXPECT_TRUE(queue.isStopped());
    // The stop outranks the suspension: what was active is run, as for any stop.
    EXPECT_THAT(trace.steps(), ElementsAre("held"));
}

// The owner marks a store open while another thread stops its queue: whichever comes first, the
// stop wins and the worker ends. Before the fix the worker could write "running" over "exiting"
// and wait for ever, so a failure shows as this test not finishing.
TEST_F(AsyncQueueTest, AStopIsNeverUndoneByTheStartUpSwapOrTheOwnersStateChange)
{
    // The outcome depends on which thread gets ahead, so many rounds are run to meet different
    // interleavings.
    for (int round = 0; round < 300; ++round) {
        AsyncQueue queue(AsyncQueue::Initialising, "Racing");
        post(queue, "deferred");
        std::thread owner([&] { queue.setState(AsyncQueue::Processing); });
        queue.stop();
        owner.join();
        ASSERT_TRUE(queue.isStopped()) << "round " << round;
        // A state change after the end has no effect either: the queue stays Stopped.
        queue.setState(AsyncQueue::Processing);
        ASSERT_EQ(queue.getState(), AsyncQueue::Stopped) << "round " << round;
    }
}

// A poster learns whether its task will run: everything accepted while a stop is under way still
// runs, and what is refused (the queue exiting or stopped) never does.
TEST_F(AsyncQueueTest, APostThatCanNoLongerRunIsRefusedAndEveryAcceptedOneRuns)
{
    AsyncQueue queue("Refusing");
    const auto gate = occupy(queue);
    std::atomic<int> accepted{0};
    std::atomic<int> ran{0};
    // Returns true when the post is refused, so it can serve as the condition to wait for.
    // Attempts made before the stop takes hold may be accepted, and each of those is counted and
    // has to run.
    auto probe = [&] {
        if (queue.tryEnqueue("probe", [&] { ++ran; }, TASK_URGENCY_NORMAL, TASK_TYPE_NONE)) {
            ++accepted;
            return false;
        }
        return true;
    };
    EXPECT_FALSE(probe()) << "a running queue takes work";
    // The stop waits for the occupied worker, so the queue stays exiting until the gate opens.
    std::thread stopper([&] { queue.stop(); });
    EXPECT_TRUE(testing_support::eventually(probe));
    EXPECT_EQ(queue.getState(), AsyncQueue::Exiting);
    gate->release();
    stopper.join();

    ASSERT_TRUE(queue.isStopped());
    // Both counters are compared only after the stop has joined the worker, when no accepted probe
    // can still be under way.
    EXPECT_EQ(ran.load(), accepted.load());
    EXPECT_TRUE(probe()) << "a stopped queue refuses";
    EXPECT_EQ(ran.load(), accepted.load());
}

// The last reference to the queue is dropped inside one of its own tasks, so the destructor runs
// on the worker thread, where a join would wait for itself.
TEST_F(AsyncQueueTest, AQueueReleasedByItsOwnTaskEndsWithoutJoiningItself)
{
    auto queue = std::make_shared<AsyncQueue>("Owned");
    std::weak_ptr<AsyncQueue> watch = queue;
    Gate released;
    const auto gate = occupy(*queue);
    // A shared pointer held in a shared box: the task can empty the box and so release the queue,
    // although its captured copy of the box is constant.
    auto owner = std::make_shared<std::shared_ptr<AsyncQueue>>(queue);
    queue->enqueue(
        "release owner", [owner, &released] {
            owner->reset();
            released.release();
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    // Captured by the task below. Once the test gives up its own reference, this expires exactly
    // when the queued task is destroyed.
    auto leftBehindState = std::make_shared<int>(0);
    std::weak_ptr<int> leftBehindWatch = leftBehindState;
    queue->enqueue("left behind", [step = trace.step("left behind"), leftBehindState] { step(); },
                   TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    leftBehindState.reset();
    owner.reset();
    // The test lets go of its references while the worker is still held, so the box inside the
    // task holds the last one.
    queue.reset();
    gate->release();
    ASSERT_TRUE(released.wait());

    EXPECT_TRUE(watch.expired());
    // The queue dropped the task with its destruction, before the releasing task went on: it
    // can never run now.
    EXPECT_TRUE(leftBehindWatch.expired());
    EXPECT_THAT(trace.steps(), IsEmpty());
}

// Covers both ways of reporting: an exception derived from std::exception adds its text, while
// anything else, such as the thrown 42, gives only the task name.
TEST_F(AsyncQueueTest, AThrowingTaskIsReportedAndTheQueueGoesOn)
{
    AsyncQueue queue("Faulty");
    queue.enqueue("boom", [] { throw std::runtime_error("disk gone"); }, TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    queue.enqueue("odd", [] { throw 42; }, TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    post(queue, "after");
    waitIdle(queue);

    EXPECT_THAT(trace.steps(), ElementsAre("after"));
    EXPECT_TRUE(
        logged("Error", "Encountered an exception while running a task: disk gone with a task name of boom"));
    EXPECT_TRUE(logged("Error", "Encountered a generic exception while running task odd"));
}

TEST_F(AsyncQueueTest, WorkerThreadCarriesTheQueueAndTaskName)
{
    // The locals below are written on the worker and read after waitIdle, whose gate makes the
    // writes visible here.
    AsyncQueue queue("Named");
    std::string whileRunning;
    std::string taskName;
    bool onQueueThread = false;
    queue.enqueue(
        "doWork", [&] {
            whileRunning = dovra::thread::getCurrentThreadName();
            taskName = queue.getName();
            onQueueThread = queue.isOnQueueThread();
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    waitIdle(queue);

    EXPECT_EQ(whileRunning, "AsyncQueue::Named[doWork]");
    // While a task runs, getName gives the task's name and not that of the queue.
    EXPECT_EQ(taskName, "doWork");
    EXPECT_TRUE(onQueueThread);
    EXPECT_FALSE(queue.isOnQueueThread());
    // Idle again once the last task has finished.
    EXPECT_TRUE(testing_support::eventually([&] { return queue.getName().empty(); }));
}

TEST_F(AsyncQueueTest, RootLoggerWorkerIsNamedAfterItsQueueAndTask)
{
    struct NameProbe : CapturingLogger {
        void write(const std::string& line, const dovra::LogRecord& record) override
        {
            names.push_back(dovra::thread::getCurrentThreadName());
            CapturingLogger::write(line, record);
        }
        std::vector<std::string> names; // written on the worker, read after drain
    };
    auto probe = std::make_shared<NameProbe>();
    // A logger of its own, not the process-wide one, so the probe sees just the single line logged
    // here.
    dovra::RootLogger logger;
    logger.registerLogger(probe);
    logger.log("x", dovra::RootLoggerLevel::Info, 1, "f", "g");
    logger.drain();

    EXPECT_THAT(probe->names, ElementsAre("AsyncQueue::RootLogger[doLog]"));
}

} // namespace
