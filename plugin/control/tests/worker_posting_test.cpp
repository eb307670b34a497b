/*
 * Checks the order in which a worker runs its tasks, and which posted tasks it leaves unrun. Tasks
 * append to vectors on the worker's thread, while a promise set by the final task tells the test
 * thread that everything posted earlier has finished. Only then are the vectors compared.
 */
#include "control/worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using headset_plugin::Worker;

// Only a hang ends a wait: a loaded machine under the race detector can take seconds per hand-off.
constexpr auto kHandOffBound = std::chrono::seconds(120);

TEST(WorkerPostingTest, ATaskPostedByARunningTaskRunsAfterItReturns)
{
    Worker worker;
    std::mutex mutex;
    std::vector<std::string> order;
    std::promise<void> done;
    worker.add_task("first", [&] {
        // Posted before "first" records its own line and without holding the mutex, so a worker
        // that ran it inline would finish with "second" ahead of "first returns" and fail the
        // comparison.
        worker.add_task("second", [&] {
            std::lock_guard lock(mutex);
            order.push_back("second");
            done.set_value();
        });
        std::lock_guard lock(mutex);
        order.push_back("first returns");
    });
    ASSERT_EQ(done.get_future().wait_for(kHandOffBound), std::future_status::ready);
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"first returns", "second"}));
}

TEST(WorkerPostingTest, TasksFromTwoThreadsRunOneAtATimeInTheOrderEachThreadPosted)
{
    Worker worker;
    std::mutex mutex;
    std::vector<int> from_a;
    std::vector<int> from_b;
    int running = 0; // guarded by mutex
    bool overlapped = false;
    constexpr int kEach = 200;
    auto poster = [&](std::vector<int>& into, int base) {
        for (int i = 0; i < kEach; ++i) {
            // i and base are copied because the poster may have returned before the task runs;
            // into refers to a vector of the test body.
            worker.add_task("poster", [&, i, base] {
                {
                    std::lock_guard lock(mutex);
                    overlapped = overlapped || running != 0;
                    ++running;
                }
                // Yields with the mutex free while running is 1, giving an overlapping task the
                // chance to enter and see a nonzero count.
                std::this_thread::yield();
                std::lock_guard lock(mutex);
                --running;
                into.push_back(base + i);
            });
        }
    };
    std::thread a(poster, std::ref(from_a), 0);
    std::thread b(poster, std::ref(from_b), 1000);
    a.join();
    b.join();
    // Posted after both joins, so it queues behind all 400 tasks.
    std::promise<void> drained;
    worker.add_task("drain", [&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(kHandOffBound), std::future_status::ready);

    std::lock_guard lock(mutex);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(from_a.size(), static_cast<size_t>(kEach));
    ASSERT_EQ(from_b.size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(from_a[i], i);
        EXPECT_EQ(from_b[i], 1000 + i);
    }
}

TEST(WorkerPostingTest, AddTaskSharesThePostingOrderAndIgnoresAnEmptyTask)
{
    Worker worker;
    std::vector<int> order; // only the worker's thread writes until drained
    std::promise<void> drained;
    worker.add_task("one", [&] { order.push_back(1); });
    worker.post_task("two", [&] {
        order.push_back(2);
        // A false result must not keep "three" from running.
        return false;
    });
    worker.add_task("empty", {});
    worker.add_task("three", [&] {
        order.push_back(3);
        drained.set_value();
    });
    ASSERT_EQ(drained.get_future().wait_for(kHandOffBound), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(WorkerPostingTest, AddTaskAfterStopIsDroppedUnrun)
{
    Worker worker;
    worker.stop();
    bool ran = false;
    worker.add_task("late", [&] { ran = true; });
    // Neither the late post nor a repeated stop may run the task.
    worker.stop();
    EXPECT_FALSE(ran);
}

} // namespace
