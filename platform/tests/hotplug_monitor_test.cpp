#include "platform/hotplug_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <future>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/Eventually.h"

namespace {

using namespace std::chrono_literals;

// Bounds a hand-off that should take microseconds; only a hang reaches it.
constexpr auto kMonitorHangBound = 5s;

// Runs udevadm with argv (no shell); true when it exited with 0.
bool runUdevadm(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class HotplugMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        monitor_ = platform::createHotplugMonitor();
        ASSERT_NE(monitor_, nullptr);
        if (int error = monitor_->open(); error != 0) {
            GTEST_SKIP() << "udev monitor unavailable here: " << std::strerror(error);
        }
    }

    std::unique_ptr<platform::HotplugMonitor> monitor_;
    std::atomic<int> arrivals_{0};
};

TEST_F(HotplugMonitorTest, StopEndsRunningMonitorAtOnceWithNoDevices)
{
    std::promise<void> started;
    auto finished = std::async(std::launch::async, [&] {
        started.set_value();
        monitor_->run([&](const std::string&) { ++arrivals_; });
    });
    started.get_future().wait();
    // Give run() a moment to block in poll(); a stop that lands earlier must work as well.
    std::this_thread::sleep_for(20ms);

    monitor_->stop();

    EXPECT_EQ(finished.wait_for(kMonitorHangBound), std::future_status::ready);
    EXPECT_EQ(arrivals_.load(), 0);
}

TEST_F(HotplugMonitorTest, StopBeforeRunMakesRunReturnAtOnce)
{
    monitor_->stop();

    auto finished = std::async(std::launch::async, [&] { monitor_->run([&](const std::string&) { ++arrivals_; }); });

    EXPECT_EQ(finished.wait_for(kMonitorHangBound), std::future_status::ready);
}

TEST_F(HotplugMonitorTest, RepeatedStopAndReopenAreHarmless)
{
    EXPECT_EQ(monitor_->open(), 0);
    monitor_->stop();
    monitor_->stop();

    auto finished = std::async(std::launch::async, [&] { monitor_->run([&](const std::string&) { ++arrivals_; }); });

    EXPECT_EQ(finished.wait_for(kMonitorHangBound), std::future_status::ready);
}

// A real "add" from udevd, replayed for the hidraw nodes this machine has. Needs udevd running
// (libudev turns a monitor deaf when it is not), udevadm, a hidraw node and the right to trigger.
TEST_F(HotplugMonitorTest, AnAddReplayedByUdevReachesTheArrivalHandler)
{
    if (::access("/run/udev/control", F_OK) != 0) {
        GTEST_SKIP() << "udevd is not running here (no /run/udev/control): a udev monitor receives nothing";
    }
    std::error_code ignored;
    if (!std::filesystem::exists("/sys/class/hidraw", ignored) || std::filesystem::is_empty("/sys/class/hidraw", ignored)) {
        GTEST_SKIP() << "this machine has no hidraw node to replay an add for";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "replaying uevents needs root";
    }

    std::mutex mutex;
    std::vector<std::string> arrived; // guarded by mutex
    auto running = std::async(std::launch::async, [&] {
        monitor_->run([&](const std::string& devnode) {
            std::lock_guard lock(mutex);
            arrived.push_back(devnode);
        });
    });
    auto sawHidraw = [&] {
        std::lock_guard lock(mutex);
        return std::any_of(arrived.begin(), arrived.end(),
                           [](const std::string& node) { return node.rfind("/dev/hidraw", 0) == 0; });
    };
    // The monitor is listening since open(); repeat the trigger in case udevd was busy.
    bool received = testing_support::eventually(
        [&] {
            if (!runUdevadm({"udevadm", "trigger", "--action=add", "--subsystem-match=hidraw"})) {
                return false;
            }
            return testing_support::eventually(sawHidraw, 500ms);
        },
        kMonitorHangBound);
    monitor_->stop();
    ASSERT_EQ(running.wait_for(kMonitorHangBound), std::future_status::ready);
    EXPECT_TRUE(received) << "no hidraw add arrived from udevd";
}

TEST(HotplugMonitorWithoutOpen, RunReturnsAndDestroysCleanly)
{
    auto monitor = platform::createHotplugMonitor();
    auto finished = std::async(std::launch::async, [&] { monitor->run([](const std::string&) { FAIL(); }); });

    EXPECT_EQ(finished.wait_for(kMonitorHangBound), std::future_status::ready);
    monitor->stop();
}

} // namespace
