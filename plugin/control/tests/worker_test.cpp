#include "control/worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using headset_plugin::Worker;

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

} // namespace
