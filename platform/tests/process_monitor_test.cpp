// Watching a started process: its end is told exactly once, a process that cannot be opened gives
// no monitor, a stopped monitor tells nothing, and a child given up while it runs is reaped when it
// ends (the monitor itself never reaps).

#include "platform/process_launcher.h"

#include "testing/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <vector>

using platform::ProcessKind;
using platform::ProcessLauncher;
using testing_support::eventually;

namespace {

class ProcessMonitorTest : public ::testing::Test {
protected:
    std::unique_ptr<platform::LaunchedProcess> start(std::vector<std::string> argv)
    {
        ProcessLauncher launcher;
        auto process = launcher.launch(argv, ProcessKind::Quorel);
        EXPECT_NE(process, nullptr);
        return process;
    }

    std::function<void(const std::string&)> sink()
    {
        return [this](const std::string& line) {
            std::lock_guard lock(mMutex);
            mLines.push_back(line);
        };
    }

    std::vector<std::string> lines()
    {
        std::lock_guard lock(mMutex);
        return mLines;
    }

    bool logged(const std::string& line)
    {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    // The pid is no child of ours any more: someone reaped it.
    static bool reaped(pid_t pid)
    {
        siginfo_t info{};
        return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
    }

    std::mutex mMutex;
    std::vector<std::string> mLines; // guarded by mMutex
};

TEST_F(ProcessMonitorTest, TellsTheEndOnceAndALaterStopOnlyLogs)
{
    auto child = start({"sleep", "1000"});
    ASSERT_NE(child, nullptr);
    const pid_t pid = child->pid();
    std::atomic<int> exits{0};
    auto monitor = platform::createProcessMonitor(pid, [&exits] { ++exits; }, sink());
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(logged("Start to monitor pid=" + std::to_string(pid)));

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return logged("timerOrWaitFired with pid=" + std::to_string(pid)); }));
    ASSERT_TRUE(eventually([&] { return exits.load() == 1; }));
    EXPECT_TRUE(logged("wait event has been signaled"));

    monitor->stopMonitoring(); // the thread has ended: nothing more can be told
    EXPECT_EQ(exits.load(), 1);
    const auto all = lines();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& line) { return line.rfind("Stop to monitor pid=", 0) == 0; }),
              2);
    // The monitor did not reap: the child is still ours to collect.
    EXPECT_FALSE(reaped(pid));
    EXPECT_NE(child->wait(), -1);
}

TEST_F(ProcessMonitorTest, AProcessThatIsGoneGivesNoMonitor)
{
    auto child = start({"true"});
    ASSERT_NE(child, nullptr);
    const pid_t pid = child->pid();
    child->wait(); // reaped: the pid names nothing now
    int exits = 0;
    EXPECT_EQ(platform::createProcessMonitor(pid, [&exits] { ++exits; }, sink()), nullptr);
    EXPECT_TRUE(logged("OpenProcess failed"));
    EXPECT_EQ(exits, 0);
}

TEST_F(ProcessMonitorTest, AStoppedMonitorTellsNothing)
{
    auto child = start({"sleep", "1000"});
    ASSERT_NE(child, nullptr);
    std::atomic<int> exits{0};
    auto monitor = platform::createProcessMonitor(child->pid(), [&exits] { ++exits; }, sink());
    ASSERT_NE(monitor, nullptr);
    monitor->stopMonitoring(); // returns after its thread ended
    ::kill(child->pid(), SIGTERM);
    child->wait();
    EXPECT_EQ(exits.load(), 0);
}

TEST_F(ProcessMonitorTest, MayBeDroppedFromItsOwnExitCallback)
{
    auto child = start({"sleep", "1000"});
    ASSERT_NE(child, nullptr);
    std::mutex mutex;
    std::shared_ptr<platform::IProcessMonitor> monitor;
    std::atomic<bool> dropped{false};
    {
        std::lock_guard lock(mutex);
        monitor = platform::createProcessMonitor(child->pid(), [&] {
            std::shared_ptr<platform::IProcessMonitor> taken;
            {
                std::lock_guard lock(mutex);
                taken.swap(monitor);
            }
            taken.reset();
            dropped = true;
        }, sink());
        ASSERT_NE(monitor, nullptr);
    }
    ::kill(child->pid(), SIGTERM);
    ASSERT_TRUE(eventually([&] { return dropped.load(); }));
    // The monitor goes on its own thread once onExit returns; its destructor's line is the last
    // thing that thread does with it.
    ASSERT_TRUE(eventually([&] {
        const auto all = lines();
        return std::count_if(all.begin(), all.end(), [](const std::string& line) {
                   return line.rfind("Stop to monitor pid=", 0) == 0;
               }) == 2;
    }));
    child->wait();
}

// A child that still runs when its LaunchedProcess goes is reaped once it ends, and one that has
// ended by then is reaped at once: neither is left as a zombie.
TEST_F(ProcessMonitorTest, AReleasedChildIsReapedWhenItEnds)
{
    auto running = start({"sleep", "1000"});
    auto ended = start({"true"});
    ASSERT_NE(running, nullptr);
    ASSERT_NE(ended, nullptr);
    const pid_t runningPid = running->pid();
    const pid_t endedPid = ended->pid();
    ASSERT_TRUE(eventually([&] {
        siginfo_t info{};
        return waitid(P_PID, endedPid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == endedPid;
    }));
    ended.reset();
    EXPECT_TRUE(reaped(endedPid));

    auto monitor = platform::createProcessMonitor(runningPid, [] {}, sink());
    ASSERT_NE(monitor, nullptr);
    running.reset();
    EXPECT_FALSE(reaped(runningPid));
    ASSERT_EQ(::kill(runningPid, SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return reaped(runningPid); }));
}

} // namespace
