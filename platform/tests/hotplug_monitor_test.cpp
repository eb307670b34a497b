#include "platform/hotplug_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Bounds a hand-off that should take microseconds; only a hang reaches it.
constexpr auto kHangBound = 5s;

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

    EXPECT_EQ(finished.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(arrivals_.load(), 0);
}

TEST_F(HotplugMonitorTest, StopBeforeRunMakesRunReturnAtOnce)
{
    monitor_->stop();

    auto finished = std::async(std::launch::async, [&] { monitor_->run([&](const std::string&) { ++arrivals_; }); });

    EXPECT_EQ(finished.wait_for(kHangBound), std::future_status::ready);
}

TEST_F(HotplugMonitorTest, RepeatedStopAndReopenAreHarmless)
{
    EXPECT_EQ(monitor_->open(), 0);
    monitor_->stop();
    monitor_->stop();

    auto finished = std::async(std::launch::async, [&] { monitor_->run([&](const std::string&) { ++arrivals_; }); });

    EXPECT_EQ(finished.wait_for(kHangBound), std::future_status::ready);
}

TEST(HotplugMonitorWithoutOpen, RunReturnsAndDestroysCleanly)
{
    auto monitor = platform::createHotplugMonitor();
    auto finished = std::async(std::launch::async, [&] { monitor->run([](const std::string&) { FAIL(); }); });

    EXPECT_EQ(finished.wait_for(kHangBound), std::future_status::ready);
    monitor->stop();
}

} // namespace
