#include "plugin_fixture.h"

#include "control/device_mgr.h"
#include "control/flat_device_api.h"
#include "control/hotplug_thread.h"
#include "testing/plugin/device_mgr_test_peer.h"
#include "testing/Eventually.h"
#include "testing/plugin/fake_devices.h"
#include "testing/plugin/plugin_threads_probe.h"
#include "control/worker.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>

namespace {

using headset_plugin::current_device_mgr;
using headset_plugin::device_mgr;
using headset_plugin::device_mgr_test_peer;
using plugin_fakes::FakeBaseDevice;
using plugin_fakes::makeDevice;

using DeviceMgrTest = PluginFixture;

TEST_F(DeviceMgrTest, EnumeratesOnceAtStartAndOnEveryArrival)
{
    start_device_mgr(1);
    ASSERT_TRUE(fakes.enumerations->waitFor(1));
    auto monitor = fakes.monitor(0);
    ASSERT_TRUE(monitor->waitRunning());

    monitor->inject("/dev/hidraw3");
    monitor->inject("/dev/hidraw4");

    ASSERT_TRUE(fakes.enumerations->waitFor(3));
    stop_device_mgr();
    EXPECT_TRUE(monitor->isStopped());
    EXPECT_TRUE(monitor->isFinished());
    EXPECT_FALSE(headset_plugin::is_hotplug_thread_running());

    monitor->inject("/dev/hidraw5");
    EXPECT_EQ(fakes.enumerations->count(), 3);
}

TEST_F(DeviceMgrTest, MonitorThatCannotListenStillEnumeratesOnceAndSaysHotplugIsOff)
{
    createPlugin(); // published, so the hot-plug thread's lines reach the host's logger
    ASSERT_TRUE(fakes.enumerations->waitFor(1));
    fakes.monitor_open_error = ENODEV;
    start_device_mgr(1); // a new hot-plug thread, whose monitor cannot listen

    ASSERT_TRUE(fakes.enumerations->waitFor(2)) << "the accessories present at start are still found";
    auto failing = fakes.monitor(1);
    ASSERT_NE(failing, nullptr);
    EXPECT_TRUE(testing_support::eventually(
        [&] { return logger->contains("MessageThread: device notifications unavailable (error code 19), hot-plug is off"); }));
    failing->inject("/dev/hidraw3");
    stop_device_mgr(); // joins the hot-plug thread

    EXPECT_EQ(fakes.enumerations->count(), 2);
    EXPECT_FALSE(failing->isFinished()) << "a monitor that cannot listen is never run";
}

TEST_F(DeviceMgrTest, StartingAgainKeepsTheManagerAndReplacesTheHotplugThread)
{
    start_device_mgr(1);
    auto first = current_device_mgr();
    ASSERT_TRUE(fakes.monitor(0)->waitRunning());

    start_device_mgr(1);

    EXPECT_EQ(current_device_mgr(), first);
    ASSERT_EQ(fakes.monitorCount(), 2u);
    EXPECT_TRUE(fakes.monitor(0)->isFinished());
    EXPECT_TRUE(fakes.monitor(1)->waitRunning());
    EXPECT_TRUE(fakes.enumerations->waitFor(2));
    EXPECT_EQ(fakes.journal->only({"setting.set_config_changed_callback"}).size(), 2u);
}

TEST_F(DeviceMgrTest, StopWithNothingStartedIsHarmless)
{
    stop_device_mgr();
    stop_device_mgr();

    EXPECT_EQ(current_device_mgr(), nullptr);
    EXPECT_FALSE(headset_plugin::is_hotplug_thread_running());
}

TEST_F(DeviceMgrTest, EnumerationWithoutManagerReportsNotReady)
{
    createPlugin();
    stop_device_mgr();

    headset_plugin::EnumerationVarenHidDevice();

    EXPECT_TRUE(logger->contains("ZadudadOzezor: EnumerationVarenHidDevice: device_mgr not ready\n"));
}

TEST_F(DeviceMgrTest, InCallOnlyForAKnownDeviceWhoseProtocolIsNotIdle)
{
    start_device_mgr(1);
    auto mgr = current_device_mgr();
    device_mgr_test_peer::add_device(*mgr, "idle",
                                     makeDevice("idle", std::make_shared<FakeBaseDevice>("i", fakes.journal, true)));
    device_mgr_test_peer::add_device(*mgr, "busy",
                                     makeDevice("busy", std::make_shared<FakeBaseDevice>("b", fakes.journal, false)));
    device_mgr_test_peer::add_device(*mgr, "bare", makeDevice("bare", nullptr));

    const struct {
        const char* serial;
        bool in_call;
    } cases[] = {{"busy", true}, {"idle", false}, {"bare", false}, {"unknown", false}, {"bus", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial ? c.serial : "null");
        EXPECT_EQ(is_device_in_call(c.serial), c.in_call);
    }
}

TEST_F(DeviceMgrTest, TasksRunOnTheWorkerInPostingOrder)
{
    start_device_mgr(1);
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> done;

    for (int i = 0; i < 5; ++i) {
        post_device_task("task", [&, i] {
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            // Only once the lock is released: the test, and its mutex, end as soon as this is set.
            if (i == 4) {
                done.set_value();
            }
            return true;
        });
    }

    ASSERT_EQ(done.get_future().wait_for(plugin_fakes::kHandOffBound), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// The manager's worker joins its thread when destroyed, so the manager must never be destroyed on
// that thread: here a task holds the last reference.
TEST_F(DeviceMgrTest, LastReferenceOnTheWorkerIsDestroyedOffThatThread)
{
    auto mgr = device_mgr::create(fakes.services());
    std::promise<void> release;
    auto gate = release.get_future().share();
    mgr->post_device_task("hold", [held = mgr, gate] {
        gate.wait();
        return true;
    });

    mgr.reset();
    release.set_value();

    ASSERT_TRUE(fakes.worker_probe->waitDestroyed());
    std::lock_guard lock(fakes.worker_probe->mutex);
    EXPECT_NE(fakes.worker_probe->destroyed_on, fakes.worker_probe->worker_thread);
}

// The stop is the line after which nothing of the manager runs: a running task (even one holding
// the manager) is waited for, queued tasks never run, and the manager is gone when stop returns.
TEST_F(DeviceMgrTest, StopWaitsForTheRunningTaskDropsTheQueuedOnesAndReturnsWithTheManagerGone)
{
    start_device_mgr(1);
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::promise<void> holding;
    std::atomic<bool> stop_returned{false};
    std::atomic<bool> ended_before_stop_returned{false};
    std::atomic<bool> queued_ran{false};
    post_device_task("hold", [held = current_device_mgr(), gate, &holding, &stop_returned, &ended_before_stop_returned] {
        holding.set_value();
        gate.wait();
        ended_before_stop_returned = !stop_returned;
        return true;
    });
    post_device_task("queued", [&queued_ran] {
        queued_ran = true;
        return true;
    });
    holding.get_future().wait();

    auto stopping = std::async(std::launch::async, [&] {
        stop_device_mgr();
        stop_returned = true;
    });
    ASSERT_TRUE(testing_support::eventually([&] { return !fakes.journal->only({"worker.stopped"}).empty(); }));
    EXPECT_NE(stopping.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "stop returned while a task was still running";
    release.set_value();
    stopping.get();

    EXPECT_TRUE(ended_before_stop_returned);
    EXPECT_FALSE(queued_ran);
    EXPECT_EQ(current_device_mgr(), nullptr);
    std::lock_guard lock(fakes.worker_probe->mutex);
    EXPECT_TRUE(fakes.worker_probe->destroyed) << "the manager outlived its stop";
    EXPECT_NE(fakes.worker_probe->destroyed_on, fakes.worker_probe->worker_thread);
}

// The host stops the plug-in from inside a callback on the device manager's worker: the task holds
// the manager, which cannot end on its own worker. Another thread ends it once the task has
// returned, and the stop, running on the worker, cannot wait for that thread; whoever next waits
// for the plug-in's threads (the host's unload) finds nothing of the manager left running.
TEST_F(DeviceMgrTest, AStopFromInsideAWorkerTaskLeavesNoThreadBehindForTheUnload)
{
    const int threadsBefore = plugin_fakes::threadsBeforePlugin();
    auto services = fakes.services();
    services.make_worker = [] { return std::make_unique<headset_plugin::Worker>(); };
    plugin_control::set_plugin_services(services);
    start_device_mgr(1);
    std::weak_ptr<device_mgr> watch = current_device_mgr();
    std::promise<void> stopped;
    post_device_task("host stops", [&stopped] {
        plugin_control::stopPluginControl();
        stopped.set_value();
        return true;
    });
    ASSERT_EQ(stopped.get_future().wait_for(plugin_fakes::kHandOffBound), std::future_status::ready);

    headset_plugin::await_plugin_threads();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(headset_plugin::running_plugin_threads(), 0u);
    EXPECT_EQ(headset_plugin::let_go_plugin_threads(), 0u);
    EXPECT_LE(testing_support::threadCount(), threadsBefore) << "a thread of the stopped plug-in is still there";
}

TEST_F(DeviceMgrTest, StopReleasesTheManagementManager)
{
    start_device_mgr(1);
    auto mgr = current_device_mgr();
    ASSERT_NE(mgr->get_mgmt_mgr(), nullptr);

    mgr->device_mgr_stop();

    EXPECT_EQ(mgr->get_mgmt_mgr(), nullptr);
}

} // namespace
