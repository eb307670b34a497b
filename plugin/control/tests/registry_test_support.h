#pragma once

// A started plug-in with a registered fake host, and accessories made as enumeration makes them:
// real device objects (no pages open) with a protocol object whose upgrade facts a test sets.

#include "plugin_fixture.h"

#include "control/device_mgr.h"
#include "control/flat_device_api.h"
#include "device/base_device.h"
#include "device/device.h"
#include "testing/Eventually.h"
#include "testing/plugin/device_mgr_test_peer.h"
#include "testing/plugin/inert_protocol.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace registry_tests {

using namespace std::chrono_literals;
using headset_plugin::device_mgr_test_peer;
using testing_support::eventually;
using Lines = std::vector<std::string>;

// The protocol object of a test accessory: answers what the registry reads, records what it sends.
class TestProtocol : public plugin_fakes::InertProtocol {
public:
    int get_upgrade_type() override { return upgradeType; }
    void send_control_message(const std::string& command) override
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
    }

    Lines commands() const
    {
        std::lock_guard lock(mutex_);
        return commands_;
    }

    std::atomic<int> upgradeType{0};

private:
    mutable std::mutex mutex_;
    Lines commands_; // guarded by mutex_
};

// An accessory as enumeration and its identity answers describe it; setters chain.
struct Accessory {
    Accessory(int product, std::string usb) : productId(product), usbSerial(std::move(usb)) {}

    Accessory& headset(std::string serial) { headsetSerial = std::move(serial); return *this; }
    Accessory& named(std::string text) { model = std::move(text); return *this; }
    Accessory& modelled(std::string text) { deviceModel = std::move(text); return *this; }
    Accessory& product(std::string text) { productName = std::move(text); return *this; }
    Accessory& friendly(std::string text) { friendlyName = std::move(text); return *this; }
    Accessory& running(std::string text) { version = std::move(text); return *this; }
    Accessory& overBluetooth() { bluetooth = true; return *this; }
    Accessory& withoutProtocol() { protocol = false; return *this; }
    Accessory& fromVendor(int id) { vendorId = id; return *this; }

    int productId;
    std::string usbSerial;
    std::string headsetSerial;
    std::string model; // model name (the headset model text)
    std::string deviceModel;
    std::string productName;
    std::string friendlyName;
    std::string version;
    bool protocol = true;
    bool bluetooth = false;
    int vendorId = headset_plugin::kVarenVendorId;
};

// Every task posted to the device manager's worker before this call has run.
inline void drain_worker(headset_plugin::device_mgr& mgr)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    mgr.post_device_task("test.drain", [done] {
        done->set_value();
        return true;
    });
    ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
}

class RegistryFixture : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        createPlugin();
        mgr = headset_plugin::current_device_mgr();
        ASSERT_NE(mgr, nullptr);
        registerHost();
    }

    void TearDown() override
    {
        mgr.reset();
        PluginFixture::TearDown();
    }

    // Stops the plug-in the way the host does. The stop waits until the device manager is gone, so
    // the fixture lets its own reference go first.
    void stopPlugin()
    {
        mgr.reset();
        plugin_control::stopPluginControl();
    }

    void registerHost()
    {
        manager()->setPluginConfig(host);
        manager()->registerPluginControl(controller);
    }

    // A device of the accessory, not yet filed.
    std::shared_ptr<headset_plugin::device> make(const Accessory& accessory)
    {
        auto made = std::make_shared<headset_plugin::device>(accessory.vendorId, accessory.productId, "",
                                                             accessory.usbSerial, 0, 1);
        made->set_headset_serial(accessory.headsetSerial);
        made->set_headset_model(accessory.model);
        made->set_device_model(accessory.deviceModel);
        made->set_product_name(accessory.productName);
        made->set_headset_version(accessory.version);
        made->set_bt_hid(accessory.bluetooth);
        if (!accessory.friendlyName.empty()) {
            made->set_friendly_name(accessory.friendlyName);
        }
        if (accessory.protocol) {
            made->set_base_device(std::make_shared<TestProtocol>());
        }
        return made;
    }

    // Filed as enumeration files a new device.
    std::shared_ptr<headset_plugin::device> plug(const Accessory& accessory)
    {
        auto made = make(accessory);
        mgr->add_device(made);
        return made;
    }

    static TestProtocol& protocolOf(const std::shared_ptr<headset_plugin::device>& target)
    {
        return static_cast<TestProtocol&>(*target->get_base_device());
    }

    // Runs the removal the way a device asks for it, and waits until the worker has done it.
    void unplug(const std::shared_ptr<headset_plugin::device>& target)
    {
        const std::string serial = target->get_usb_serial();
        mgr->remove_device_with_serial(serial, target->get_product_id());
        drainWorker();
    }

    void drainWorker() { drain_worker(*mgr); }

    std::shared_ptr<headset_plugin::device> activeAudio() { return device_mgr_test_peer::active_audio(*mgr); }
    std::shared_ptr<headset_plugin::device> activeVideo() { return device_mgr_test_peer::active_video(*mgr); }

    std::shared_ptr<headset_plugin::device_mgr> mgr;
    std::shared_ptr<plugin_fakes::FakePluginConfig> host = std::make_shared<plugin_fakes::FakePluginConfig>();
    std::shared_ptr<plugin_fakes::FakeCallController> controller = std::make_shared<plugin_fakes::FakeCallController>();
};

} // namespace registry_tests
