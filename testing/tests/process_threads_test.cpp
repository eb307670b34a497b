// The thread count the stop tests rely on: a thread counts while it runs and no longer once joined,
// even while the kernel is still ending it (a joined thread's task stays listed for a moment in a
// few percent of joins; 200 rounds see it).

#include "testing/Eventually.h"
#include "testing/ProcessThreads.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

using testing_support::eventually;
using testing_support::taskIsExiting;
using testing_support::threadCount;

TEST(ProcessThreads, ARunningThreadCountsAndAJoinedOneNoLonger)
{
    // A sanitizer's runtime starts a thread of its own with the process's first thread.
    std::thread([] {}).join();
    const int before = threadCount();
    for (int round = 0; round < 200; ++round) {
        std::promise<void> release;
        std::thread worker([done = release.get_future()]() mutable {
            pthread_setname_np(pthread_self(), "counted-thread");
            done.wait();
        });
        ASSERT_TRUE(eventually([] { return threadCount("counted-thread") == 1; }));
        EXPECT_EQ(threadCount(), before + 1);
        release.set_value();
        worker.join();
        // Joined: its task may still be listed for a moment, but it has begun to exit.
        ASSERT_EQ(threadCount("counted-thread"), 0) << "round " << round;
        ASSERT_EQ(threadCount(), before) << "round " << round;
    }
}

TEST(ProcessThreads, OnlyTasksThatBeganToExitAreExiting)
{
    EXPECT_FALSE(taskIsExiting(std::to_string(::gettid())));
    EXPECT_FALSE(taskIsExiting(std::to_string(::getpid())));
    EXPECT_TRUE(taskIsExiting("999999999")) << "a task that is gone counts as ended";
}
