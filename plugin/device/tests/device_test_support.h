/*
 * Lets tests run real device objects without hardware. The fixture swaps the plug-in's global HID
 * backend, family factory, hooks and key callback for its own, and the recorders append to lists
 * under one mutex, because device threads call them while the test thread reads copies. Tests plug
 * a descriptor, make a device and open its pages, in that order. At teardown the devices are
 * stopped and drained before the globals are put back, since the installed callbacks point into
 * the fixture.
 */
#pragma once

// Shared pieces of the device-layer tests: report descriptors of the maker's interfaces, a
// protocol object that records what the device hands it, the simulated bus installed as the HID
// backend, recording device hooks, and a key callback that records the key codes it is given.

#include "device/base_device.h"
#include "device/device.h"
#include "device/hid_access.h"
#include "device/protocol_families.h"
#include "device/telephony.h"
#include "testing/Eventually.h"
#include "testing/hid/SimHidBackend.h"
#include "device/tests/sim_device_pages.h"
#include "testing/plugin/inert_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace device_tests {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing_support::eventually;

// Telephony page with the key report only (no LED output).
inline const Bytes kTelephonyInputOnly = {
    0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x08, 0x15, 0x00, 0x25, 0x01,
    0x09, 0x20, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0,
};

// Consumer (upgrade and control) page: 63-byte input reports 2, 7, 18, 33 and output reports 6, 32.
inline Bytes consumerPage(bool vendorCallControl = false)
{
    Bytes page = {
        0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F,
        0x85, 0x02, 0x09, 0x02, 0x81, 0x02,
        0x85, 0x07, 0x09, 0x07, 0x81, 0x02,
        0x85, 0x12, 0x09, 0x12, 0x81, 0x02,
        0x85, 0x21, 0x09, 0x21, 0x81, 0x02,
        0x85, 0x06, 0x09, 0x06, 0x91, 0x02,
        0x85, 0x20, 0x09, 0x20, 0x91, 0x02,
    };
    // Tests use this variant to get vendor call control: report 34 is added as both input and
    // output.
    if (vendorCallControl) {
        Bytes report34 = {0x85, 0x22, 0x09, 0x22, 0x81, 0x02, 0x09, 0x23, 0x91, 0x02};
        page.insert(page.end(), report34.begin(), report34.end());
    }
    // Pushed last in either case, so that the optional report stays inside the collection this
    // byte closes.
    page.push_back(0xC0);
    return page;
}

class RecordingProtocol : public plugin_fakes::InertProtocol {
public:
    void stop_status_thread() override { ++stopStatusCalls; }
    void process_headset_response(const std::uint8_t* report, int length) override
    {
        std::lock_guard lock(mutex);
        // Copies the bytes, since the buffer belongs to the caller and need not outlive the call.
        processed.emplace_back(report, report + length);
    }
    bool is_upgradeable() override { return true; }
    int get_upgrade_type() override { return 0; }
    int get_config_type(int) override { return 9; }
    int get_config_usage_id(int) override { return -1; }
    void send_control_message(const std::string&) override {}
    void send_test_cmd(const char*, int) override {}
    void set_upgsrc(bool) override {}
    void reboot_headset() override {}
    void batch_reset(const std::vector<std::pair<int, int>>&) override {}
    void restore_setting() override {}
    void set_device_exited() override { ++exitedCalls; }
    int expected_response_of(const std::uint8_t*) override { return 0; }
    bool use_write_queue() override { return queuesWrites; }
    bool write_hid(const std::uint8_t*, int) override { return false; }
    bool get_zrp_setting(int, std::string&) override { return false; }
    void varen_app_send_keepalive_ack(int) override {}
    bool is_call_idle() override { return true; }

    // Claims a report when its first byte equals takesCommon. The default -1 equals no byte value,
    // so by default nothing is claimed.
    bool handle_common_hid_response(const std::uint8_t* report, int) override { return report[0] == takesCommon; }
    void disconnected() override { ++disconnectedCalls; }
    std::string get_locale() const override { return locale; }

    std::vector<Bytes> processedReports()
    {
        std::lock_guard lock(mutex);
        return processed;
    }

    bool queuesWrites = false;
    int takesCommon = -1;
    std::string locale = "de_DE";
    std::atomic<int> stopStatusCalls{0};
    std::atomic<int> exitedCalls{0};
    std::atomic<int> disconnectedCalls{0};

private:
    std::mutex mutex;
    std::vector<Bytes> processed;
};

struct Removal {
    std::string serial;
    int productId;
};

// Keeps only the report's first byte, not its content.
struct FamilyCall {
    headset_plugin::family_report handler;
    int reportId;
};

// Installs the simulated bus and hooks that record what the device asks of the rest of the
// plug-in; restores the real backend and the library's hooks afterwards.
class SimulatedBusTest : public ::testing::Test {
protected:
    SimulatedBusTest()
    {
        headset_plugin::hid::set_hid_backend(bus);
        headset_plugin::set_family_factory(
            [this](headset_plugin::protocol_family, std::weak_ptr<headset_plugin::device>)
                -> std::shared_ptr<headset_plugin::base_device> {
                // The family asked for is ignored, so each request gets the same object, or null
                // when the test has not called useProtocol. The count rises either way.
                ++protocolsMade;
                std::lock_guard lock(mutex);
                return protocol;
            });
        headset_plugin::device_hooks hooks;
        hooks.remove_headset_with_serial = [this](const std::string& serial, int product) {
            std::lock_guard lock(mutex);
            removals.push_back({serial, product});
        };
        hooks.meeting_button = [this](headset_plugin::device&) { ++meetingButtons; };
        hooks.family_report = [this](headset_plugin::device&, headset_plugin::family_report handler,
                                     const uint8_t* report, int) {
            std::lock_guard lock(mutex);
            familyCalls.push_back({handler, report[0]});
        };
        hooks.update_headset_state = [this](headset_plugin::device&) { ++stateUpdates; };
        hooks.ruvo_available = [this](bool available, const std::string&, const std::string&, const std::string&) {
            std::lock_guard lock(mutex);
            ruvo.push_back(available);
        };
        headset_plugin::set_device_hooks(hooks);
        // Code and serial are stored under one lock, so equal positions in the two lists belong to
        // the same call.
        headset_plugin::set_key_callback([this](std::uint16_t code, const std::string& serial) {
            std::lock_guard lock(mutex);
            keys.push_back(code);
            keySerials.push_back(serial);
            return 0;
        });
        headset_plugin::set_default_response_wait(500ms);
    }

    ~SimulatedBusTest() override
    {
        // Comes first, while the hooks and the records they write to still exist. Each entry is
        // taken by reference, because a copy would be a second owner and the wait for one owner
        // would fail.
        for (auto& device : devices) {
            stopAndDrain(device);
        }
        headset_plugin::set_device_hooks(headset_plugin::default_device_hooks());
        headset_plugin::set_key_callback(nullptr);
        headset_plugin::set_family_factory(nullptr);
        // Needed because a test may have set a wait of its own.
        headset_plugin::set_default_response_wait(500ms);
        headset_plugin::hid::set_hid_backend(nullptr);
    }

    std::shared_ptr<headset_plugin::device> makeDevice(int vendorId, int productId, const std::string& serial = "SN1")
    {
        auto made = std::make_shared<headset_plugin::device>(vendorId, productId, "", serial, 0, 0x1234);
        // Lets the destructor stop the device. It also adds an owner, which is why tests that hold
        // the device wait for a use count of 2, not 1.
        devices.push_back(made);
        return made;
    }

    // Tests that plug several devices at once pass a different path for each.
    std::shared_ptr<testing_support::SimHidDevice> plug(uint16_t productId, Bytes descriptor,
                                                        const std::string& path = "/dev/hidraw0",
                                                        uint16_t vendorId = headset_plugin::kVarenVendorId)
    {
        return plugSimDevice(*bus, productId, std::move(descriptor), path, vendorId);
    }

    // Opens the collection of the simulated device on usagePage and hands it to the device.
    void openPage(headset_plugin::device& target, const testing_support::SimHidDevice& sim, uint16_t usagePage, int page)
    {
        openSimPage(target, sim, usagePage, page);
    }

    // Stops the device and waits until its threads let it go.
    static void stopAndDrain(const std::shared_ptr<headset_plugin::device>& target)
    {
        // Harmless for a device the test has already stopped, as a second stop does nothing.
        target->stop_device_thread();
        // One owner means only the list is left, so test locals must be gone by now. They are,
        // because the test body has returned before the fixture is destroyed.
        EXPECT_TRUE(eventually([&] { return target.use_count() == 1; })) << "a device thread did not end";
    }

    std::vector<Removal> removalList()
    {
        std::lock_guard lock(mutex);
        return removals;
    }
    std::vector<FamilyCall> familyList()
    {
        std::lock_guard lock(mutex);
        return familyCalls;
    }
    // Key and feature codes the key callback was given, in order.
    std::vector<int> keyList()
    {
        std::lock_guard lock(mutex);
        return keys;
    }
    std::vector<std::string> keySerialList()
    {
        std::lock_guard lock(mutex);
        return keySerials;
    }
    std::vector<bool> ruvoList()
    {
        std::lock_guard lock(mutex);
        return ruvo;
    }
    // Affects only later factory calls, so call it before opening the page that should receive the
    // object.
    void useProtocol(std::shared_ptr<RecordingProtocol> made)
    {
        std::lock_guard lock(mutex);
        protocol = std::move(made);
    }

    std::shared_ptr<testing_support::SimHidBackend> bus = std::make_shared<testing_support::SimHidBackend>(50ms);
    // Members are destroyed in reverse order, so the mutex and the records below go before these
    // devices. The hooks must therefore be removed by the destructor body.
    std::vector<std::shared_ptr<headset_plugin::device>> devices;
    std::atomic<int> protocolsMade{0};
    std::atomic<int> meetingButtons{0};
    std::atomic<int> stateUpdates{0};

private:
    std::mutex mutex;
    std::shared_ptr<RecordingProtocol> protocol; // guarded by mutex
    std::vector<Removal> removals;               // guarded by mutex
    // This list and the three after it are guarded by the mutex as well.
    std::vector<int> keys;
    std::vector<std::string> keySerials;
    std::vector<FamilyCall> familyCalls;
    std::vector<bool> ruvo;
};

} // namespace device_tests
