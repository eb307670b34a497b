#include "control/worker.h"
#include "testing/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

using headset_plugin::Worker;
using testing_support::eventually;

// Bounds waits for hand-offs between threads; only a hang reaches it.
constexpr auto kHandOffBound = std::chrono::seconds(5);

// Held by a task: runs its action wherever the task is destroyed, as a capture that posts a
// follow-up or asks the worker something from its destructor does.
class OnDestruction {
public:
    explicit OnDestruction(std::function<void()> action) : action_(std::move(action)) {}
    ~OnDestruction() { action_(); }
    OnDestruction(const OnDestruction&) = delete;
    OnDestruction& operator=(const OnDestruction&) = delete;

private:
    std::function<void()> action_;
};

TEST(WorkerTest, RunsTasksOneAtATimeInPostingOrderOnItsOwnThread)
{
    Worker worker;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<void> done;
    for (int i = 0; i < 50; ++i) {
        worker.post_task("task", [&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            EXPECT_TRUE(worker.runs_on_current_thread());
            return true;
        });
    }
    worker.post_task("last", [&] {
        done.set_value();
        return false;
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(threads[i], threads[0]);
    }
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_FALSE(worker.runs_on_current_thread());
}

TEST(WorkerTest, ATaskThatThrowsDoesNotEndTheThread)
{
    Worker worker;
    std::promise<void> after;
    worker.post_task("throws", []() -> bool { throw std::runtime_error("boom"); });
    worker.post_task("throws anything", []() -> bool { throw 42; });
    worker.post_task("after", [&] {
        after.set_value();
        return true;
    });
    EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(WorkerTest, DestructionDropsQueuedTasksAndWaitsForTheRunningOne)
{
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool finished = false;
    bool dropped_ran = false;
    {
        auto worker = std::make_unique<Worker>();
        worker->post_task("blocking", [&] {
            started.set_value();
            released.wait();
            finished = true;
            return true;
        });
        // The queued task holds a token: once the token is gone the destructor has dropped it.
        auto token = std::make_shared<int>(0);
        const std::weak_ptr<int> queued_task_alive = token;
        worker->post_task("queued", [&, token] {
            dropped_ran = true;
            return true;
        });
        token.reset();
        started.get_future().wait();
        std::thread releaser([&] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!queued_task_alive.expired() && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            release.set_value();
        });
        worker.reset();
        releaser.join();
    }
    EXPECT_TRUE(finished);
    EXPECT_FALSE(dropped_ran);
}

// A task that ran is destroyed on the worker's thread without the worker's lock: its capture posts
// a follow-up from its destructor, and the follow-up runs.
TEST(WorkerTest, TaskWhoseCapturePostsOnDestructionAfterItRanDoesNotStallTheWorker)
{
    auto worker = std::make_unique<Worker>();
    auto follow_up = std::make_shared<std::promise<void>>();
    Worker* const target = worker.get();
    // Held by the queued task only, so it dies where the worker destroys the task.
    auto guard = std::make_shared<OnDestruction>([target, follow_up] {
        EXPECT_TRUE(target->runs_on_current_thread());
        target->post_task("follow-up", [follow_up] {
            follow_up->set_value();
            return true;
        });
    });
    worker->post_task("holds a guard", [guard = std::move(guard)] { return true; });

    if (follow_up->get_future().wait_for(kHandOffBound) != std::future_status::ready) {
        // The worker's thread waits forever on its own lock; destroying it would wait with it.
        static_cast<void>(worker.release());
        FAIL() << "the worker deadlocked destroying a task it had run";
    }
}

// The destructor drops the queued tasks outside its lock: a dropped task's capture that posts or
// asks the worker from its destructor neither deadlocks the destruction nor gets its task run.
TEST(WorkerTest, DroppedTaskWhoseCapturePostsOnDestructionDoesNotDeadlockTheDestructor)
{
    // Shared with the destroying thread, which a failing run leaves behind.
    struct State {
        std::promise<void> started;
        std::promise<void> release;
        std::atomic<bool> dropped{false};
        std::atomic<bool> follow_up_ran{false};
        std::atomic<bool> destroyed{false};
    };
    auto state = std::make_shared<State>();
    auto* worker = new Worker();
    std::shared_future<void> released = state->release.get_future().share();
    worker->post_task("blocking", [state, released] {
        state->started.set_value();
        released.wait();
        return true;
    });
    auto guard = std::make_shared<OnDestruction>([state, worker] {
        EXPECT_FALSE(worker->runs_on_current_thread());
        worker->post_task("follow-up", [state] {
            state->follow_up_ran = true;
            return true;
        });
        state->dropped = true;
    });
    worker->post_task("queued", [guard = std::move(guard)] { return true; });
    ASSERT_EQ(state->started.get_future().wait_for(kHandOffBound), std::future_status::ready);

    // The running task holds the worker's thread, so the queued one can only die in the destructor.
    std::thread destroyer([state, worker] {
        delete worker;
        state->destroyed = true;
    });
    const bool dropped = eventually([&] { return state->dropped.load(); });
    state->release.set_value();
    if (!dropped) {
        destroyer.detach();
        FAIL() << "the destructor deadlocked dropping a queued task";
    }
    destroyer.join();
    EXPECT_TRUE(state->destroyed);
    EXPECT_FALSE(state->follow_up_ran) << "a task posted while the worker stops never runs";
}

} // namespace
