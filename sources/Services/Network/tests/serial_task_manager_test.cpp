// The serial queue over the real task manager. Most tests give the task manager a scheduler that
// runs work only when the test drains it, on the test's thread; the real pool starts each job on
// a free pool thread as soon as it is handed over. The stop tests use the real pool.

#include "Services/Network/SerialTaskManager.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/ThreadNames.h"

#include "testing/AssertionRecorder.h"
#include "testing/Eventually.h"
#include "testing/LogCapture.h"
#include "testing/ManualScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using network::SerialTaskManager;
using State = network::SerialTaskManager::State;
using testing_support::eventually;
using testing_support::LogCapture;
using testing_support::ManualScheduler;

// Work that holds its pool thread until the test lets it go.
class Gate {
public:
    void enterAndWait()
    {
        std::unique_lock lock(mMutex);
        mEntered = true;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mOpen; });
    }
    bool waitEntered()
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [this] { return mEntered; });
    }
    void open()
    {
        std::lock_guard lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEntered = false; // guarded by mMutex
    bool mOpen = false;    // guarded by mMutex
};

class SerialTaskManagerTest : public ::testing::Test {
protected:
    SerialTaskManagerTest() { LogCapture::instance().clear(); }

    std::shared_ptr<SerialTaskManager> makeQueue(State state = State::Started, int64_t stopTimeoutMs = 0)
    {
        return SerialTaskManager::create("ConnectionSteps", tasks, stopTimeoutMs, state);
    }

    std::function<void()> record(const std::string& name)
    {
        return [this, name] { ran.push_back(name); };
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<network::TaskManager> tasks = std::make_shared<network::TaskManager>("serial", scheduler);
    std::vector<std::string> ran; // written on the test's thread only (drained there)
};

TEST_F(SerialTaskManagerTest, TasksRunOneAtATimeInOrderAndTheWaitingOnesAreLogged)
{
    const auto queue = makeQueue();
    queue->createTask("connect", record("connect"));
    queue->createTask("subscribe", record("subscribe"));
    queue->createTask("announce", record("announce"));

    EXPECT_EQ(scheduler->pending(), 1u) << "only the first task was handed to the task manager";
    scheduler->drain();

    EXPECT_EQ(ran, (std::vector<std::string>{"connect", "subscribe", "announce"}));
    auto& log = LogCapture::instance();
    EXPECT_TRUE(log.contains(" Queue: ConnectionSteps is Busy, so queueing task: subscribe, queue size: 1, "
                             "waiting on: connect",
                             "Info"));
    EXPECT_TRUE(log.contains(" Queue: ConnectionSteps is Busy, so queueing task: announce, queue size: 2, "
                             "waiting on: connect",
                             "Info"));
    EXPECT_EQ(log.count(" Queue: ConnectionSteps is now empty, state: Busy", "Debug"), 1u);
    EXPECT_EQ(log.count(" Queue: "), 3u);

    // Idle again: a single task starts at once and logs nothing.
    LogCapture::instance().clear();
    queue->createTask("ping", record("ping"));
    scheduler->drain();
    EXPECT_EQ(ran.back(), "ping");
    EXPECT_EQ(log.count(" Queue: "), 0u);
}

TEST_F(SerialTaskManagerTest, AThrowingTaskIsLoggedAndTheNextOneRuns)
{
    const auto queue = makeQueue();
    queue->createTask("fails", [] { throw std::runtime_error("socket closed"); });
    queue->createTask("odd", [] { throw 7; });
    queue->createTask("after", record("after"));
    scheduler->drain();

    EXPECT_EQ(ran, std::vector<std::string>{"after"});
    EXPECT_TRUE(LogCapture::instance().contains(
        " Queue: ConnectionSteps Exception: socket closed while running task fails", "Error"));
    EXPECT_TRUE(LogCapture::instance().contains(
        " Queue: ConnectionSteps Unknown Exception while running task odd", "Error"));
}

TEST_F(SerialTaskManagerTest, EmptyWorkIsDroppedSilently)
{
    const auto queue = makeQueue();
    queue->createTask("nothing", nullptr);
    EXPECT_EQ(scheduler->pending(), 0u);
    EXPECT_TRUE(LogCapture::instance().lines().empty());
}

TEST_F(SerialTaskManagerTest, ASuspendedQueueKeepsItsTasksUntilStopDiscardsThem)
{
    const auto queue = makeQueue(State::Suspended);
    const auto captured = std::make_shared<int>(0);
    queue->createTask("first", [captured] { ++*captured; });
    queue->createTask("second", [captured] { ++*captured; });

    EXPECT_EQ(scheduler->drain(), 0);
    EXPECT_EQ(*captured, 0);
    EXPECT_TRUE(LogCapture::instance().contains(
        " Queue: ConnectionSteps is Suspended, so queueing task: second, queue size: 2, waiting on: ", "Info"));
    EXPECT_EQ(captured.use_count(), 3);

    queue->stop(false);
    EXPECT_EQ(captured.use_count(), 1) << "the queued work was destroyed";
    queue->createTask("late", [captured] { ++*captured; });
    queue->stop(true); // already stopped: harmless, and still nothing queued
    EXPECT_EQ(captured.use_count(), 1);
    EXPECT_EQ(scheduler->drain(), 0);
}

TEST_F(SerialTaskManagerTest, StopDiscardsQueuedTasksAndTheRunningOneStartsNoMore)
{
    const auto queue = makeQueue();
    queue->createTask("running", [&] {
        ran.push_back("running");
        queue->stop(false);
    });
    queue->createTask("queued", record("queued"));
    scheduler->drain();
    EXPECT_EQ(ran, std::vector<std::string>{"running"});

    // A job handed over before the stop finds the queue stopped and runs nothing.
    const auto other = makeQueue();
    other->createTask("handed-over", record("handed-over"));
    other->stop(false);
    scheduler->drain();
    EXPECT_EQ(ran, std::vector<std::string>{"running"});
}

TEST_F(SerialTaskManagerTest, AStopWithWaitFromTheRunningTaskDoesNotWaitForItself)
{
    // Without limit: a wait for the running task from its own thread would never end.
    const auto queue = makeQueue(State::Started, -1);
    queue->createTask("shutdown", [&] {
        queue->stop(true);
        ran.push_back("stop returned");
    });
    queue->createTask("queued", record("queued"));
    scheduler->drain();
    EXPECT_EQ(ran, std::vector<std::string>{"stop returned"});
}

TEST_F(SerialTaskManagerTest, ThePoolThreadCarriesTheQueueAndTaskNameOnlyWhileTheTaskRuns)
{
    dovra::thread::setCurrentThreadName("test-main");
    const auto queue = makeQueue();
    std::string during;
    queue->createTask("connect", [&] { during = dovra::thread::getCurrentThreadName(); });
    queue->createTask("throws", [] { throw std::runtime_error("x"); });
    std::string afterThrow;
    queue->createTask("check", [&] { afterThrow = dovra::thread::getCurrentThreadName(); });
    scheduler->drain();

    EXPECT_EQ(during, "SerialTaskManager::ConnectionSteps[connect]");
    EXPECT_EQ(afterThrow, "SerialTaskManager::ConnectionSteps[check]");
    EXPECT_EQ(dovra::thread::getCurrentThreadName(), "test-main");
    dovra::thread::setCurrentThreadName("");
}

TEST_F(SerialTaskManagerTest, AQueueDroppedWithAJobPendingLeavesTheJobNothingToDo)
{
    auto queue = makeQueue();
    queue->createTask("pending", record("pending"));
    std::weak_ptr<SerialTaskManager> weak = queue;
    queue.reset();
    EXPECT_TRUE(weak.expired()) << "the job holds the queue weakly";
    EXPECT_GT(scheduler->drain(), 0);
    EXPECT_TRUE(ran.empty());
}

// By design, a job the task manager cancels before it starts leaves the queue Busy; stop
// is the way out.
TEST_F(SerialTaskManagerTest, AJobTheTaskManagerNeverRunsLeavesTheQueueBusy)
{
    const auto queue = makeQueue();
    queue->createTask("cancelled", record("cancelled"));
    tasks->cancelAll();
    scheduler->drainUntil([&] { return LogCapture::instance().contains("Task \"cancelled\" cancelled"); });
    queue->createTask("later", record("later"));
    scheduler->drain();
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(LogCapture::instance().contains("so queueing task: later, queue size: 1, waiting on: cancelled"));
    queue->stop(false);
}

TEST_F(SerialTaskManagerTest, CreateRefusesAMissingTaskManagerAndTheConstructorAnInvalidState)
{
    testing_support::AssertionRecorder assertions;
    EXPECT_EQ(SerialTaskManager::create("q", nullptr, 0, State::Started), nullptr);
    EXPECT_EQ(assertions.reports, std::vector<std::string>{"Assertion failed: taskManager"});

    for (const State state : {State::Busy, State::Stopped, static_cast<State>(9)}) {
        try {
            SerialTaskManager queue("q", tasks, 0, state);
            ADD_FAILURE() << SerialTaskManager::stateName(state);
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "state is invalid");
        }
    }
    EXPECT_STREQ(SerialTaskManager::stateName(State::Suspended), "Suspended");
    EXPECT_STREQ(SerialTaskManager::stateName(static_cast<State>(9)), "Unknown");
}

// On the real pool from here on.

// The pool may still be finishing the last job when a test ends; the queue and its task manager
// must be gone before the next test (or the process's leak check) looks.
void releaseAndWait(std::shared_ptr<SerialTaskManager>& queue)
{
    std::weak_ptr<SerialTaskManager> weak = queue;
    queue.reset();
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

// True once the queue drops new work, that is once a stop has begun.
bool dropsNewWork(SerialTaskManager& queue, std::atomic<int>& probesRun)
{
    return eventually([&] {
        const size_t before = LogCapture::instance().count("queueing task: probe");
        queue.createTask("probe", [&] { ++probesRun; });
        return LogCapture::instance().count("queueing task: probe") == before;
    });
}

// A stop time-out of 0 means no wait at all; a short one ends the wait while the task still runs.
TEST(SerialTaskManagerStop, StopReturnsWhileATaskStillRunsWithoutOrPastItsTimeOut)
{
    for (const int64_t timeoutMs : {int64_t(0), int64_t(20)}) {
        SCOPED_TRACE(timeoutMs);
        auto queue = SerialTaskManager::create("Q", std::make_shared<network::TaskManager>("serial"), timeoutMs,
                                               State::Started);
        Gate gate;
        std::atomic<bool> finished{false};
        queue->createTask("held", [&] {
            gate.enterAndWait();
            finished = true;
        });
        ASSERT_TRUE(gate.waitEntered());

        queue->stop(true);

        EXPECT_FALSE(finished.load());
        gate.open();
        EXPECT_TRUE(eventually([&] { return finished.load(); }));
        releaseAndWait(queue);
    }
}

TEST(SerialTaskManagerStop, WithATimeOutStopWaitsForTheRunningTask)
{
    LogCapture::instance().clear();
    auto queue =
        SerialTaskManager::create("Q", std::make_shared<network::TaskManager>("serial"), 60'000, State::Started);
    Gate gate;
    std::atomic<bool> finished{false};
    std::atomic<int> afterStop{0};
    queue->createTask("held", [&] {
        gate.enterAndWait();
        finished = true;
    });
    queue->createTask("queued", [&] { ++afterStop; });
    ASSERT_TRUE(gate.waitEntered());

    std::atomic<bool> finishedWhenStopReturned{false};
    std::thread stopper([&] {
        queue->stop(true);
        finishedWhenStopReturned = finished.load();
    });
    ASSERT_TRUE(dropsNewWork(*queue, afterStop));
    gate.open();
    stopper.join();

    EXPECT_TRUE(finishedWhenStopReturned.load());
    releaseAndWait(queue);
    EXPECT_EQ(afterStop.load(), 0) << "neither the queued task nor a probe ran";
}

// Many threads hand in work while another stops the queue; two pool threads run the jobs. After
// stop (waiting without limit) returns, no work may run, and every piece that ran ran alone.
TEST(SerialTaskManagerStop, TasksRacingStopNeverRunAfterItReturnsNorOverlap)
{
    for (int round = 0; round < 20; ++round) {
        const auto scheduler = std::make_shared<ManualScheduler>();
        const auto queue = SerialTaskManager::create("Race", std::make_shared<network::TaskManager>("serial", scheduler),
                                                     -1, State::Started);
        std::atomic<bool> stopReturned{false};
        std::atomic<bool> draining{true};
        std::atomic<int> running{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> ranAfterStop{0};
        std::atomic<int> ran{0};
        const auto work = [&] {
            if (running.fetch_add(1) != 0) {
                ++overlaps;
            }
            if (stopReturned.load()) {
                ++ranAfterStop;
            }
            ++ran;
            running.fetch_sub(1);
        };

        std::vector<std::thread> threads;
        for (int worker = 0; worker < 2; ++worker) {
            threads.emplace_back([&] {
                while (draining.load()) {
                    scheduler->drain();
                    std::this_thread::yield();
                }
            });
        }
        for (int producer = 0; producer < 3; ++producer) {
            threads.emplace_back([&, producer] {
                for (int piece = 0; piece < 50; ++piece) {
                    queue->createTask("producer-" + std::to_string(producer), work);
                }
            });
        }
        std::thread stopper([&] {
            while (ran.load() < 5) {
                std::this_thread::yield();
            }
            queue->stop(true);
            stopReturned = true;
        });
        stopper.join();
        for (size_t producer = 2; producer < threads.size(); ++producer) {
            threads[producer].join();
        }
        draining = false;
        threads[0].join();
        threads[1].join();
        scheduler->drain(); // whatever is left, on this thread

        EXPECT_EQ(overlaps.load(), 0) << "round " << round;
        EXPECT_EQ(ranAfterStop.load(), 0) << "round " << round;
    }
}

} // namespace
