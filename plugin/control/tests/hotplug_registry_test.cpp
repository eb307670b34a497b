// The registry driven by the real enumeration over the simulated HID bus: accessories arrive
// through the hot-plug thread and leave when their reads fail.

#include "registry_test_support.h"

#include "control/device_enumeration.h"
#include "control/host_reports.h"
#include "device/device_cache.h"
#include "device/hid_access.h"
#include "testing/hid/SimHidBackend.h"

#include <algorithm>
#include <random>

namespace {

using namespace registry_tests;
using testing_support::HidBytes;

// Telephony page: input report 8 (hook, mute), output report 9 (three LEDs).
const HidBytes kTelephonyPage = {
    0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x08, 0x15, 0x00, 0x25, 0x01, 0x09, 0x20, 0x09, 0x2F,
    0x75, 0x01, 0x95, 0x02, 0x81, 0x02, 0x95, 0x06, 0x81, 0x03, 0x85, 0x09, 0x05, 0x08, 0x09, 0x17,
    0x09, 0x09, 0x09, 0x18, 0x95, 0x03, 0x91, 0x02, 0x95, 0x05, 0x91, 0x03, 0xC0,
};

// Joins the real enumeration to a simulated bus. A test attaches an accessory to the bus and
// injects its path through the monitor, which makes the hot-plug thread run a pass; a departure
// needs only the removal from the bus. Everything the thread uses has to be installed before
// createPlugin, because its first pass runs at start. Results appear on other threads, so tests
// wait for them instead of checking at once.
class HotplugRegistry : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        headset_plugin::hid::set_hid_backend(bus);
        headset_plugin::set_device_hooks(headset_plugin::default_device_hooks());
        headset_plugin::enumeration_hooks hooks = headset_plugin::default_enumeration_hooks();
        // Pauses inside the enumeration return at once, so tests do not have to sit them out.
        hooks.sleep = [](std::chrono::milliseconds) {};
        headset_plugin::set_enumeration_hooks(hooks);

        auto services = fakes.services();
        // The counter is captured by value, so the service does not reach back into the fixture.
        // It is bumped after the pass, so whoever waits for a count knows that those passes have
        // ended.
        services.enumerate_devices = [passes = fakes.enumerations](headset_plugin::device_mgr& mgr) {
            mgr.enumerate_hid_device();
            passes->bump();
        };
        plugin_control::set_plugin_services(services);
        createPlugin();
        mgr = headset_plugin::current_device_mgr();
        ASSERT_NE(mgr, nullptr);
        monitor = fakes.monitor(0);
        ASSERT_TRUE(monitor->waitRunning());
    }

    void TearDown() override
    {
        // The fixture gives up its reference first, so that it does not keep the registry alive
        // through the base teardown. The hooks and the bus are put back last, because whatever
        // still runs during that teardown must find the simulated ones.
        mgr.reset();
        PluginFixture::TearDown();
        headset_plugin::set_enumeration_hooks(headset_plugin::default_enumeration_hooks());
        headset_plugin::hid::set_hid_backend(nullptr);
    }

    // Puts the accessory on the bus only; the registry learns of it from an injected path or from
    // another enumeration pass. The vendor id keeps the default of the identity type, which
    // appears as 1446 in the controller's lines.
    std::shared_ptr<testing_support::SimHidDevice> attach(const std::string& serial, const std::string& path)
    {
        testing_support::SimHidIdentity identity;
        identity.productId = 26;
        identity.serialNumber = serial;
        identity.product = "Varen 470";
        identity.path = path;
        return bus->add(identity, kTelephonyPage);
    }

    std::shared_ptr<headset_plugin::device> filed(const std::string& serial)
    {
        // The map is held as a local copy, so the search does not walk the registry's own map
        // while other threads change it. The returned pointer shares ownership, so the device
        // object stays valid even if it is removed meanwhile.
        auto devices = device_mgr_test_peer::devices(*mgr);
        auto found = devices.find(serial);
        return found == devices.end() ? nullptr : found->second;
    }

    // Kept out of SetUp because the first test needs a stretch with no host registered.
    void registerHost()
    {
        manager()->setPluginConfig(host);
        manager()->registerPluginControl(controller);
    }

    std::shared_ptr<testing_support::SimHidBackend> bus = std::make_shared<testing_support::SimHidBackend>();
    std::shared_ptr<headset_plugin::device_mgr> mgr;
    std::shared_ptr<plugin_fakes::HotplugControl> monitor;
    std::shared_ptr<plugin_fakes::FakePluginConfig> host = std::make_shared<plugin_fakes::FakePluginConfig>();
    std::shared_ptr<plugin_fakes::FakeCallController> controller = std::make_shared<plugin_fakes::FakeCallController>();
};

TEST_F(HotplugRegistry, PlugAndUnplugReachTheHostOnlyWhileItIsRegistered)
{
    // Without a host: the accessory is filed and removed, and nothing waits for a host to come.
    auto first = attach("OB-1", "/dev/hidraw0");
    monitor->inject("/dev/hidraw0");
    ASSERT_TRUE(eventually([&] { return filed("OB-1") != nullptr; }));
    // In the second half the same call makes the controller hear onDeviceAdded; here nobody may be
    // told, neither now nor later.
    mgr->setAudioDevice("usb#OB-1", "", "");
    headset_plugin::onDeviceAdded("Varen 470", "Ombrel", "OB-1", "1-0-0-1", "Wired");
    bus->remove("/dev/hidraw0");
    ASSERT_TRUE(eventually([&] { return filed("OB-1") == nullptr; }));
    // The worker must be empty before the host is registered. A removal notice still queued could
    // otherwise reach the new host and fail the empty checks.
    drain_worker(*mgr);
    registerHost();
    EXPECT_TRUE(host->lines().empty());
    EXPECT_TRUE(controller->lines().empty());

    // With a host: the same accessory again.
    attach("OB-1", "/dev/hidraw1");
    monitor->inject("/dev/hidraw1");
    ASSERT_TRUE(eventually([&] { return filed("OB-1") != nullptr; }));
    auto headset = filed("OB-1");
    EXPECT_EQ(headset->get_device_name(), "Varen 470");
    mgr->setAudioDevice("usb#OB-1", "", "");
    // The model field before the serial is empty because the model is set only further down. The
    // removal line later carries "Ombrel" in the same place.
    ASSERT_TRUE(controller->waitFor("onDeviceAdded usb#OB-1|1446|26|Varen||OB-1"));

    // What the layers above report for it once it answered its identity: the management manager's
    // inventory post and the family's "addDevice".
    headset->set_headset_serial("OB-1");
    headset->set_headset_model("Ombrel");
    headset->set_headset_version("1-0-0-1");
    // The serial and version set above are needed here, since an inventory report with either of
    // them empty is not posted.
    mgr->get_mgmt_mgr()->inventory_post(std::make_shared<headset_plugin::device_cache>(*headset), 1, 1);
    headset_plugin::onDeviceAdded("Varen 470", "Ombrel", "OB-1", "1-0-0-1", "Wired");
    EXPECT_EQ(host->messagesWithCmd("reportInventory").size(), 1u);
    EXPECT_EQ(host->messagesWithCmd("addDevice").size(), 1u);

    bus->remove("/dev/hidraw1");
    ASSERT_TRUE(controller->waitFor("onDeviceRemoved usb#OB-1|1446|26|Varen|Ombrel|OB-1"));
    ASSERT_TRUE(host->waitFor("\"cmd\":\"removeDevice\""));
    EXPECT_EQ(host->messagesWithCmd("removeDevice"),
              Lines{R"({"cmd":"removeDevice","params":{"connectionType":"Wired","device_model":"Ombrel","serial":"OB-1"}})"});
    ASSERT_TRUE(eventually([&] { return filed("OB-1") == nullptr; }));
    EXPECT_EQ(device_mgr_test_peer::count(*mgr), 0);
    // Removal also clears the active audio device chosen by setAudioDevice, which would otherwise
    // name an accessory that is gone.
    EXPECT_EQ(mgr->get_active_audio_device_id(), "");
}

// Arrivals, departures, host announcements and queries at once. Run under the sanitizers; what
// must hold afterwards: every device object that was filed was removed exactly once, and the count
// always equals what the map holds.
TEST_F(HotplugRegistry, RemovalsRacingEnumerationKeepTheRegistryConsistent)
{
    registerHost();
    constexpr int kAccessories = 5;
    auto serialOf = [](int i) { return "OB-" + std::to_string(i); };
    // The factor of 1,000 keeps the paths of different accessories apart while generations stay
    // below 1,000: accessory 2 in generation 37 gets /dev/hidraw2037. With 100 arrivals no path is
    // used twice.
    auto pathOf = [](int i, int generation) { return "/dev/hidraw" + std::to_string(i * 1000 + generation); };

    std::vector<std::string> paths(kAccessories);
    for (int i = 0; i < kAccessories; ++i) {
        paths[i] = pathOf(i, 0);
        // These first attachments are not injected. The enumerating thread can find them in its
        // own passes, and they do not add to the hot-plug passes counted below.
        attach(serialOf(i), paths[i]);
    }

    std::atomic<bool> done{false};
    std::atomic<int> inconsistent{0};
    std::thread enumerating([&] {
        while (!done) {
            mgr->enumerate_hid_device();
            // Both numbers come from one call. If they were read one after the other, a removal in
            // between could make them differ although the registry is consistent.
            const auto [count, size] = device_mgr_test_peer::count_and_size(*mgr);
            if (count != static_cast<int>(size)) {
                ++inconsistent;
            }
        }
    });
    // Asks about the accessories in turn, whether they are present or not, so queries also meet
    // devices that are just leaving. The answers are ignored, because they depend on timing.
    std::thread asking([&] {
        int round = 0;
        while (!done) {
            const std::string serial = serialOf(round % kAccessories);
            mgr->setAudioDevice(("usb#" + serial).c_str(), "Varen 470", "");
            mgr->is_device_connected(serial);
            mgr->is_device_existing(serial);
            mgr->get_headset_model(serial);
            mgr->get_device_by_serial(serial, 0);
            mgr->get_active_device_id();
            mgr->is_device_active("usb#" + serial);
            mgr->update_headset_state(round % 3);
            ++round;
        }
    });

    // The fixed seed picks the same accessories in each run; only the timing of the threads
    // varies.
    std::mt19937 random(7);
    constexpr int kArrivals = 100;
    for (int generation = 1; generation <= kArrivals; ++generation) {
        const int i = static_cast<int>(random() % kAccessories);
        // The accessory comes back at once with the same serial and a new path, so its arrival can
        // be seen while the old entry is still filed.
        bus->remove(paths[i]);
        paths[i] = pathOf(i, generation);
        attach(serialOf(i), paths[i]);
        monitor->inject(paths[i]);
        std::this_thread::sleep_for(1ms);
    }
    // The flag ends both loops, so it must be set before the joins. No ASSERT may stand before the
    // joins: a failing one returns from the test, and destroying a thread that is still joinable
    // ends the process.
    done = true;
    enumerating.join();
    asking.join();
    EXPECT_EQ(inconsistent.load(), 0);
    // The hot-plug thread's passes for every arrival are over (one more ran at start).
    ASSERT_TRUE(fakes.enumerations->waitFor(kArrivals + 1));

    // Every accessory is attached once more and found (an entry whose pages could not open while
    // its accessory was away gets them now), then all leave for good.
    mgr->enumerate_hid_device();
    drain_worker(*mgr);
    // Draining the worker lets pending removals finish, and this second pass files again whatever
    // they took away.
    mgr->enumerate_hid_device();
    ASSERT_TRUE(eventually([&] {
        auto devices = device_mgr_test_peer::devices(*mgr);
        // The size is checked first because all_of is true for an empty map. The open page matters
        // since departures are noticed through failing reads.
        return devices.size() == kAccessories &&
               std::all_of(devices.begin(), devices.end(), [](const auto& entry) {
                   return entry.second->is_handle_open(headset_plugin::kPageTelephony);
               });
    }));
    for (const auto& path : paths) {
        bus->remove(path);
    }
    ASSERT_TRUE(eventually([&] { return device_mgr_test_peer::devices(*mgr).empty(); }));
    // An empty map does not mean that the controller has been told, so the worker is drained
    // before removals are counted.
    drain_worker(*mgr);
    EXPECT_EQ(device_mgr_test_peer::count(*mgr), 0);

    // The log serves as a second tally, independent of the map: one line for each device filed.
    // Comparing it with the controller's removals reveals lost and doubled ones alike.
    std::size_t created = 0;
    for (const auto& line : logger->lines()) {
        created += line.find("new Varen Headset found") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(controller->starting("onDeviceRemoved").size(), created) << "each filed device is removed once";
    // With only five filings no accessory would have been filed a second time, and the race would
    // not have been tested.
    EXPECT_GT(created, static_cast<std::size_t>(kAccessories));
}

} // namespace
