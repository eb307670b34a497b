#pragma once

// A started plug-in with a registered fake host, its device manager enumerating the simulated HID
// bus, and the protocol families installed: a simulated device plugged in here is found by the
// real enumeration, gets its family object from the factory, and talks to it through the real
// reader and writer. The fixtures of each family add their simulated devices and their pauses.

#include "control/device_enumeration.h"
#include "control/device_mgr.h"
#include "control/plugin_manager.h"
#include "control/plugin_services.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/hid_access.h"
#include "device/protocol_families.h"
#include "families/common/device_helpers.h"
#include "families/protocol_family_setup.h"
#include "platform/policy_store.h"
#include "testing/ProcessThreads.h"
#include "testing/hid/SimHidBackend.h"
#include "testing/plugin/device_mgr_test_peer.h"
#include "testing/plugin/fake_plugin_host.h"
#include "testing/plugin/fake_plugin_logger.h"
#include "testing/plugin/fake_plugin_services.h"

#include <gtest/gtest.h>


#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace family_tests {

// From its making until it is released (at the latest when it goes), every pause of one duration
// lasts until the release, so a test acts while a family thread waits in it; other pauses pass at
// once. It replaces the fixture's pause function; the rig's tear-down restores none.
class HeldPause {
public:
    explicit HeldPause(std::chrono::milliseconds held)
    {
        headset_plugin::set_pause_function([held, gate = gate_](std::chrono::milliseconds wait) {
            if (wait != held) {
                return;
            }
            std::unique_lock lock(gate->mutex);
            ++gate->waiting;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->released; });
        });
    }
    ~HeldPause() { release(); }
    HeldPause(const HeldPause&) = delete;
    HeldPause& operator=(const HeldPause&) = delete;

    // True once `count` waits have begun (within a bound).
    bool waitHeld(int count = 1)
    {
        std::unique_lock lock(gate_->mutex);
        return gate_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate_->waiting >= count; });
    }
    void release()
    {
        std::lock_guard lock(gate_->mutex);
        gate_->released = true;
        gate_->changed.notify_all();
    }

private:
    struct gate {
        std::mutex mutex;
        std::condition_variable changed;
        int waiting = 0;       // guarded by mutex
        bool released = false; // guarded by mutex
    };
    std::shared_ptr<gate> gate_ = std::make_shared<gate>();
};

class PluginRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_control::multiple_upgrade_enabled = false;
        headset_plugin::hid::set_hid_backend(bus);
        headset_plugin::set_device_hooks(headset_plugin::default_device_hooks());
        headset_plugin::install_protocol_families();
        prepare();
        headset_plugin::enumeration_hooks hooks = headset_plugin::default_enumeration_hooks();
        hooks.sleep = [](std::chrono::milliseconds) {};
        headset_plugin::set_enumeration_hooks(hooks);

        auto services = fakes.services();
        services.enumerate_devices = [](headset_plugin::device_mgr& mgr) { mgr.enumerate_hid_device(); };
        adjust_services(services);
        plugin_control::set_plugin_services(services);
        ASSERT_NE(plugin_control::createPluginControl(logger), nullptr);
        mgr = headset_plugin::current_device_mgr();
        ASSERT_NE(mgr, nullptr);
        monitor = fakes.monitor(0);
        ASSERT_TRUE(monitor && monitor->waitRunning());
        plugin_control::currentPluginManager()->setPluginConfig(host);
    }

    void TearDown() override
    {
        mgr.reset();
        plugin_control::stopPluginControl();
        plugin_control::reset_plugin_services();
        plugin_control::multiple_upgrade_enabled = false;
        cleanUp();
        headset_plugin::set_enumeration_hooks(headset_plugin::default_enumeration_hooks());
        headset_plugin::set_pause_function({});
        headset_plugin::set_device_hooks(headset_plugin::default_device_hooks());
        headset_plugin::set_family_factory({});
        headset_plugin::set_scramble_key_store(std::nullopt);
        headset_plugin::hid::set_hid_backend(nullptr);
    }

    // After the families are installed and before the plug-in starts: the fixture's pause function
    // (one is required, so that no test sleeps) and whatever else it replaces.
    virtual void prepare() = 0;
    // After the plug-in has stopped: the fixture drops its simulated devices and restores what it
    // replaced.
    virtual void cleanUp() {}
    // Puts real parts in place of fakes before the plug-in starts.
    virtual void adjust_services(plugin_control::plugin_services&) {}

    std::shared_ptr<headset_plugin::device> filed(const std::string& usbSerial)
    {
        auto devices = headset_plugin::device_mgr_test_peer::devices(*mgr);
        auto found = devices.find(usbSerial);
        return found == devices.end() ? nullptr : found->second;
    }

    // A family's upgrade is under way: the stop leaves no thread of the plug-in behind (threads of
    // earlier tests that end meanwhile only lower the count), and the next instance's host, with
    // the accessory gone from the bus, is told nothing of an upgrade.
    void stopMidUpgradeAndStartAgain(testing_support::SimHidDevice& accessory)
    {
        stopPlugin();
        EXPECT_LE(testing_support::threadCount(), threadsBeforePlugin) << "a thread of the stopped plug-in is still there";
        bus->remove(accessory.identity().path);
        startNewInstance();
        drainWorker();
        EXPECT_TRUE(host->upgradeResults().empty()) << "the new host heard a result of the old plug-in";
        EXPECT_TRUE(host->starting("reportDownloadProgress").empty())
            << "the new host heard progress of the old plug-in";
    }

    // Stops the plug-in as the host does; the rig's manager is dropped first.
    void stopPlugin()
    {
        mgr.reset();
        plugin_control::stopPluginControl();
    }

    // After stopPlugin: a new plug-in instance with a new logger and a new host, the services kept.
    void startNewInstance()
    {
        logger = std::make_shared<plugin_fakes::FakePluginLogger>();
        host = std::make_shared<plugin_fakes::FakePluginConfig>();
        ASSERT_NE(plugin_control::createPluginControl(logger), nullptr);
        mgr = headset_plugin::current_device_mgr();
        ASSERT_NE(mgr, nullptr);
        plugin_control::currentPluginManager()->setPluginConfig(host);
    }

    // Every task posted to the device manager's worker before this call has run.
    void drainWorker()
    {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        mgr->post_device_task("test.drain", [done] {
            done->set_value();
            return true;
        });
        ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }

    // Counted as the test is made, before the plug-in starts. A thread is made and joined first:
    // a sanitizer's runtime starts its own background thread with the process's first thread.
    static int threadsBeforeAnyPlugin()
    {
        std::thread([] {}).join();
        return testing_support::threadCount();
    }
    const int threadsBeforePlugin = threadsBeforeAnyPlugin();
    std::shared_ptr<testing_support::SimHidBackend> bus = std::make_shared<testing_support::SimHidBackend>();
    plugin_fakes::FakePluginServices fakes;
    std::shared_ptr<plugin_fakes::FakePluginLogger> logger = std::make_shared<plugin_fakes::FakePluginLogger>();
    std::shared_ptr<plugin_fakes::FakePluginConfig> host = std::make_shared<plugin_fakes::FakePluginConfig>();
    std::shared_ptr<headset_plugin::device_mgr> mgr;
    std::shared_ptr<plugin_fakes::HotplugControl> monitor;
};

} // namespace family_tests
