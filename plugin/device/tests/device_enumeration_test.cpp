/*
 * Runs the device manager's enumeration over a simulated HID bus and checks which interfaces
 * become devices, the serial each is filed under and which pages are opened. A test puts nodes on
 * the bus, calls enumerate_hid_device() and reads the manager's map through a peer that takes the
 * manager's own lock. Hooks replace sleeping and the version check with recorders, so a delay
 * appears as an entry and costs no time. Many tests run a second pass, because known devices must
 * not be added or opened again while a failed open must be retried.
 */
#include "control/device_enumeration.h"
#include "control/device_mgr.h"
#include "control/plugin_manager.h"
#include "control/plugin_services.h"
#include "device_test_support.h"
#include "testing/plugin/fake_plugin_logger.h"
#include "testing/plugin/fake_plugin_services.h"

#include <algorithm>
#include <cerrno>

namespace headset_plugin {

// Reads and sets what enumeration works on.
struct device_mgr_test_peer {
    // Returns a copy of the map taken under the lock. Its shared pointers keep the devices alive
    // for as long as a test holds the copy, so TearDown must not keep one.
    static std::map<std::string, std::shared_ptr<device>> devices(device_mgr& mgr)
    {
        std::lock_guard lock(mgr.device_mutex_);
        return mgr.varen_devices_;
    }
    static int count(device_mgr& mgr)
    {
        std::lock_guard lock(mgr.device_mutex_);
        return mgr.device_count_;
    }
    static void ignore(device_mgr& mgr, int product_id)
    {
        // The flag's name carries the product id in decimal: 24 gives "toggleIgnorePid-24",
        // although the log line for the same product says 0x18.
        mgr.setFeatureFlag("toggleIgnorePid-" + std::to_string(product_id), true);
    }
};

} // namespace headset_plugin

namespace {

using namespace device_tests;
using headset_plugin::device_mgr_test_peer;
using headset_plugin::kPageTelephony;
using headset_plugin::kPageUpgrade;
using headset_plugin::kPageVendor;
using headset_plugin::kPageZib;

// Arguments of one call to the version-check hook.
struct VersionCheck {
    std::string model;
    std::string type;
    std::string version;
};

class Enumeration : public SimulatedBusTest {
protected:
    void SetUp() override
    {
        plugin_control::set_plugin_services(fakes.services());
        ASSERT_NE(plugin_control::createPluginControl(logger), nullptr);
        mgr = headset_plugin::current_device_mgr();
        ASSERT_NE(mgr, nullptr);

        // Both recorders capture the fixture, so TearDown has to put the default hooks back before
        // the fixture is destroyed.
        headset_plugin::enumeration_hooks hooks;
        hooks.sleep = [this](std::chrono::milliseconds wait) { sleeps.push_back(wait); };
        hooks.check_version = [this](const std::string& model, const std::string& type, const std::string& version) {
            versionChecks.push_back({model, type, version});
        };
        headset_plugin::set_enumeration_hooks(hooks);
    }

    void TearDown() override
    {
        // Weak pointers let the test see whether the devices die without keeping them alive. The
        // map copy in the loop header is gone when the loop ends, so it holds nothing either.
        std::vector<std::weak_ptr<headset_plugin::device>> made;
        for (const auto& [serial, device] : device_mgr_test_peer::devices(*mgr)) {
            made.push_back(device);
        }
        // The fixture's own reference has to go first, or the manager would outlive the stop below
        // and keep its devices.
        mgr.reset();
        plugin_control::stopPluginControl();
        plugin_control::reset_plugin_services();
        headset_plugin::set_enumeration_hooks(headset_plugin::default_enumeration_hooks());
        for (const auto& device : made) {
            // Polls for expiry instead of demanding it at once, which leaves room for a last
            // reference that is released a little later.
            EXPECT_TRUE(eventually([&] { return device.expired(); })) << "a device outlived its manager";
        }
    }

    // Looks up exactly this key and gives null when it is absent. Other entries in the map do not
    // matter, so tests that need a single device check the size themselves.
    std::shared_ptr<headset_plugin::device> only(const std::string& serial)
    {
        auto devices = device_mgr_test_peer::devices(*mgr);
        auto found = devices.find(serial);
        return found == devices.end() ? nullptr : found->second;
    }

    // Sets only these three fields. Vendor, bus type and product string keep the defaults of
    // SimHidIdentity, and tests that need others overwrite them before adding the node.
    testing_support::SimHidIdentity identity(uint16_t productId, const std::string& serial, const std::string& path)
    {
        testing_support::SimHidIdentity id;
        id.productId = productId;
        id.serialNumber = serial;
        id.path = path;
        return id;
    }

    plugin_fakes::FakePluginServices fakes;
    std::shared_ptr<plugin_fakes::FakePluginLogger> logger = std::make_shared<plugin_fakes::FakePluginLogger>();
    std::shared_ptr<headset_plugin::device_mgr> mgr;
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<VersionCheck> versionChecks;
};

TEST_F(Enumeration, TwoCollectionsGiveOneDeviceWithTwoPagesAndASecondPassAddsNothing)
{
    // Both collections sit in one report descriptor on one node, so the pass must gather two pages
    // into one device and share a single open.
    auto sim = bus->add(identity(23, "QA-1", "/dev/hidraw0"), concat({kTelephony, consumerPage()}));
    mgr->enumerate_hid_device();

    auto devices = device_mgr_test_peer::devices(*mgr);
    ASSERT_EQ(devices.size(), 1u);
    auto headset = devices.begin()->second;
    EXPECT_EQ(devices.begin()->first, "QA-1");
    EXPECT_TRUE(headset->is_handle_open(kPageTelephony));
    EXPECT_TRUE(headset->is_handle_open(kPageUpgrade));
    EXPECT_EQ(headset->get_device_name(), "Varen Headset") << "a qaro headset is named by its product string";
    EXPECT_EQ(sim->openCount(), 1) << "one hidraw node, opened once for both pages";
    EXPECT_EQ(device_mgr_test_peer::count(*mgr), 1);

    mgr->enumerate_hid_device();
    // Compares pointers: the second pass has to keep the same object, not replace it with an equal
    // one.
    EXPECT_EQ(only("QA-1"), headset);
    EXPECT_EQ(device_mgr_test_peer::count(*mgr), 1);
    EXPECT_EQ(sim->openCount(), 1);
    EXPECT_TRUE(logger->contains("handle_led already open, skip"));
    EXPECT_TRUE(logger->contains("handle_upg already open, skip"));
}

TEST_F(Enumeration, InterfacesOfOtherVendorsAreOnlyLogged)
{
    const Bytes keyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
                            0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0};
    testing_support::SimHidIdentity id = identity(0xC31C, "KB", "/dev/hidraw5");
    id.vendorId = 0x046D;
    auto sim = bus->add(id, keyboard);
    mgr->enumerate_hid_device();

    EXPECT_TRUE(device_mgr_test_peer::devices(*mgr).empty());
    EXPECT_EQ(sim->openCount(), 0);
    EXPECT_TRUE(logger->contains("vendor id: 0x046d, product_id: 0xc31c"));
    EXPECT_FALSE(logger->contains("Found varen headset"));
    EXPECT_TRUE(logger->contains("not find any varen headsets"));
}

TEST_F(Enumeration, IgnoredProductsAndInterfacesWithoutSerialAreSkipped)
{
    device_mgr_test_peer::ignore(*mgr, 24);
    auto ignored = bus->add(identity(24, "PX-1", "/dev/hidraw0"), kTelephony);
    testing_support::SimHidIdentity nameless = identity(25, "PX-2", "/dev/hidraw1");
    // The serial is absent altogether, which is not the same as an empty string.
    nameless.serialNumber.reset();
    auto withoutSerial = bus->add(nameless, kTelephony);
    mgr->enumerate_hid_device();

    EXPECT_TRUE(device_mgr_test_peer::devices(*mgr).empty());
    // Neither count can be negative, so a sum of 0 means that neither node was opened.
    EXPECT_EQ(ignored->openCount() + withoutSerial->openCount(), 0);
    EXPECT_TRUE(logger->contains("ignore pid 0x18"));
    EXPECT_TRUE(logger->contains("no valid serial info skip it"));
}

// The map key is the serial with "-ZIB" appended, so "AD-7" is filed as "AD-7-ZIB", while the
// upgrade serial stays plain. The suffix keeps this entry apart from the same adapter in normal
// mode, which uses the bare serial.
TEST_F(Enumeration, AdapterInDfuModeIsKeyedWithZibSuffixAndHoldsPagesZeroAndThree)
{
    testing_support::SimHidIdentity id = identity(0xFFFE, "AD-7", "/dev/hidraw2");
    id.vendorId = 0x0A12;
    auto sim = bus->add(id, kZibDfuPage);
    mgr->enumerate_hid_device();

    auto adapter = only("AD-7-ZIB");
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->get_device_type(), 5);
    EXPECT_EQ(adapter->get_device_name(), "Varen USB HD Adapter");
    EXPECT_TRUE(adapter->is_handle_open(kPageTelephony));
    EXPECT_TRUE(adapter->is_handle_open(kPageZib));
    EXPECT_EQ(adapter->get_zib_path(), "/dev/hidraw2");
    EXPECT_EQ(adapter->get_upg_serial(), "AD-7");
    // The recorded list holds one wait of 500 ms after one pass. The second pass below adds
    // another, although the adapter is already known and its node is not opened again.
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{500ms}));

    // No upgrade runs for it: it stayed in DFU mode after a failed one.
    EXPECT_EQ(adapter->get_device_id(), "Varen USB HD Adapter");
    ASSERT_EQ(versionChecks.size(), 1u);
    EXPECT_EQ(versionChecks[0].model, "Varen USB HD Adapter");
    EXPECT_EQ(versionChecks[0].type, "Varen USB HD Adapter");
    EXPECT_EQ(versionChecks[0].version, "0-0-0-00");

    mgr->enumerate_hid_device();
    EXPECT_EQ(device_mgr_test_peer::devices(*mgr).size(), 1u);
    EXPECT_EQ(sleeps.size(), 2u) << "every pass waits for the DFU adapter";
    EXPECT_EQ(sim->openCount(), 1);
    EXPECT_TRUE(logger->contains("Ignore the enumeration as Dongle DFU has the single usage page"));
}

TEST_F(Enumeration, AdapterBackInNormalModeAsksToRemoveItsDfuEntry)
{
    testing_support::SimHidIdentity dfu = identity(0xFFFE, "AD-7", "/dev/hidraw2");
    dfu.vendorId = 0x0A12;
    bus->add(dfu, kZibDfuPage);
    mgr->enumerate_hid_device();
    // Taking the node away and adding another with the same serial plays the adapter's return to
    // normal mode.
    bus->remove("/dev/hidraw2");

    bus->add(identity(28, "AD-7", "/dev/hidraw3"), concat({kTelephony, consumerPage()}));
    mgr->enumerate_hid_device();
    EXPECT_TRUE(logger->contains("remove zib DFU, which is for other app"));
    EXPECT_NE(only("AD-7"), nullptr) << "the normal-mode adapter is filed under the plain serial";
}

// The two interfaces have different serials, "OB-USB" and an address, so only the shared product
// id 27 can bring them together. One page comes from each node. The device was made from the USB
// interface, which is why it does not count as a Bluetooth one.
TEST_F(Enumeration, BluetoothInterfacesJoinTheDeviceWithTheirProductId)
{
    bus->add(identity(27, "OB-USB", "/dev/hidraw0"), kTelephony);
    testing_support::SimHidIdentity bt = identity(27, "aa:bb:cc:dd:ee:ff", "/dev/hidraw1");
    bt.busType = platform::HidBusType::Bluetooth;
    bus->add(bt, consumerPage());
    mgr->enumerate_hid_device();

    auto devices = device_mgr_test_peer::devices(*mgr);
    ASSERT_EQ(devices.size(), 1u) << "a Bluetooth interface whose product is known joins that device";
    auto headset = devices.begin()->second;
    EXPECT_TRUE(headset->is_handle_open(kPageTelephony));
    EXPECT_TRUE(headset->is_handle_open(kPageUpgrade));
    EXPECT_FALSE(headset->is_bt_hid());
    // Two interfaces have product id 27, yet the list holds a single wait of 1500 ms. The next
    // pass waits once more, making two.
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1500ms})) << "the first product-27 interface waits once a pass";

    mgr->enumerate_hid_device();
    EXPECT_EQ(sleeps.size(), 2u);
}

// With no USB interface present, the first Bluetooth node makes the device and the second joins it
// by product id 73, although their serials differ. Matching by serial would give two devices for
// one accessory.
TEST_F(Enumeration, BluetoothOnlyAccessoryIsMadeOnceWhateverItsSerials)
{
    testing_support::SimHidIdentity first = identity(73, "11:22", "/dev/hidraw0");
    first.busType = platform::HidBusType::Bluetooth;
    testing_support::SimHidIdentity second = identity(73, "33:44", "/dev/hidraw1");
    second.busType = platform::HidBusType::Bluetooth;
    bus->add(first, kTelephony);
    bus->add(second, consumerPage());
    mgr->enumerate_hid_device();

    auto devices = device_mgr_test_peer::devices(*mgr);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices.begin()->second->is_bt_hid());
    EXPECT_TRUE(devices.begin()->second->is_handle_open(kPageUpgrade));
}

// A Bluetooth interface of a new product whose serial is already filed for another product is
// refused by the registry; the object made for it is in no map, so no page of it may open.
TEST_F(Enumeration, BluetoothInterfaceRefusedForAFiledSerialOpensNothing)
{
    bus->add(identity(23, "SAME-SN", "/dev/hidraw0"), kTelephony);
    testing_support::SimHidIdentity bt = identity(27, "SAME-SN", "/dev/hidraw1");
    bt.busType = platform::HidBusType::Bluetooth;
    // Carries both pages, so a wrongly opened page of either kind would raise this node's open
    // count.
    auto btNode = bus->add(bt, concat({kTelephony, consumerPage()}));

    // The refusal has to hold on the second pass too, when the interface is met again with the
    // first device already filed.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        mgr->enumerate_hid_device();
        auto devices = device_mgr_test_peer::devices(*mgr);
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices.begin()->second->get_product_id(), 23);
        EXPECT_FALSE(devices.begin()->second->is_bt_hid());
        EXPECT_EQ(device_mgr_test_peer::count(*mgr), 1);
        EXPECT_EQ(btNode->openCount(), 0) << "a refused device opened its pages";
    }
    EXPECT_TRUE(logger->contains("device sn = SAME-SN was not added, skip its interface"));
}

TEST_F(Enumeration, RoomDeviceUsesOnlyItsVendorPage)
{
    // 2821 is 0x0B05, one of the room products checked by is_room_product at the end.
    testing_support::SimHidIdentity id = identity(2821, "ROOM-1", "/dev/hidraw4");
    id.product = "BriselPro 1";
    bus->add(id, concat({kTelephony, consumerPage(), kVendorPage}));
    mgr->enumerate_hid_device();

    auto room = only("ROOM-1");
    ASSERT_NE(room, nullptr);
    EXPECT_FALSE(room->is_handle_open(kPageTelephony));
    EXPECT_FALSE(room->is_handle_open(kPageUpgrade));
    EXPECT_TRUE(room->is_handle_open(kPageVendor));
    // The name is the family without its number, while the headset model keeps the full product
    // string "BriselPro 1".
    EXPECT_EQ(room->get_device_name(), "BriselPro") << "the family choice names a room device by its product";
    EXPECT_EQ(room->get_headset_model(), "BriselPro 1");
    EXPECT_EQ(room->get_headset_serial(), "ROOM-1");
    EXPECT_EQ(room->get_device_kind(), 4);
    EXPECT_TRUE(logger->contains("not a BriselPro vendor page, ignore"));
}

// A failed open still files the device, only with the page closed. The next pass finds the device
// by its serial and opens the page on the same object, so a passing failure needs no replugging.
TEST_F(Enumeration, PageThatFailsToOpenIsTriedAgainOnTheNextPass)
{
    auto sim = bus->add(identity(23, "QA-2", "/dev/hidraw0"), kTelephony);
    bus->failOpen("/dev/hidraw0", true);
    mgr->enumerate_hid_device();
    auto headset = only("QA-2");
    ASSERT_NE(headset, nullptr);
    EXPECT_FALSE(headset->is_handle_open(kPageTelephony));
    EXPECT_TRUE(logger->contains("device handle is null for page 0."));

    bus->failOpen("/dev/hidraw0", false);
    mgr->enumerate_hid_device();
    EXPECT_TRUE(headset->is_handle_open(kPageTelephony));
}

TEST_F(Enumeration, NodeTheUserMayNotOpenIsLoggedOnceNamingTheUdevRule)
{
    bus->add(identity(23, "QA-3", "/dev/hidraw0"), concat({kTelephony, consumerPage()}));
    // The error code matters: EACCES leads to the line about the udev rule, while the EIO used
    // further down must not.
    bus->failOpen("/dev/hidraw0", true, EACCES);
    mgr->enumerate_hid_device();
    mgr->enumerate_hid_device();

    const std::string line = "no permission to open /dev/hidraw0; install the udev rule 70-varen-perivox.rules";
    auto lines = logger->lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& text) { return text.find(line) != std::string::npos; }), 1)
        << "one line for the node, whatever the pages and passes";

    bus->failOpen("/dev/hidraw0", true, EIO);
    mgr->enumerate_hid_device();
    // lines() was read before the EIO pass, so it has to be fetched again. The count stays at 1
    // because the earlier permission line is still in the log.
    lines = logger->lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& text) { return text.find("no permission") != std::string::npos; }), 1)
        << "other failures do not blame permissions";

    // Having logged the node once silences only the message; the page is still tried and opens as
    // soon as the node allows it.
    bus->failOpen("/dev/hidraw0", false);
    mgr->enumerate_hid_device();
    EXPECT_TRUE(only("QA-3")->is_handle_open(kPageTelephony));
}

TEST_F(Enumeration, LongSerialsAndProductNamesAreCutTo63Bytes)
{
    testing_support::SimHidIdentity id = identity(23, std::string(70, 'S'), "/dev/hidraw0");
    // 62 letters and a two-byte character make 64 bytes. A plain cut at 63 would keep half of that
    // character, so the name has to end at 62.
    id.product = std::string(62, 'P') + "\xC3\xA9"; // the last character would end at byte 64
    bus->add(id, kTelephony);
    mgr->enumerate_hid_device();

    // The shortened serial is also the map key: 70 letters are filed under the first 63.
    auto headset = only(std::string(63, 'S'));
    ASSERT_NE(headset, nullptr);
    EXPECT_EQ(headset->get_device_name(), std::string(62, 'P')) << "cut where a character ends";
}

TEST_F(Enumeration, UnpluggedHeadsetAsksTheDeviceManagerThroughTheFlatApi)
{
    // With the default device hooks in force, the loss of the node leads on to
    // remove_headset_with_serial, which the log lines below show.
    headset_plugin::set_device_hooks(headset_plugin::default_device_hooks());
    auto sim = bus->add(identity(23, "QA-3", "/dev/hidraw0"), concat({kTelephony, consumerPage()}));
    mgr->enumerate_hid_device();
    auto headset = only("QA-3");
    ASSERT_NE(headset, nullptr);
    sim->unplug();
    // The lines arrive while the device shuts down in the background, so each is waited for and
    // not just looked up.
    EXPECT_TRUE(logger->waitFor("read failed, headset should be unplugged, close device"));
    EXPECT_TRUE(logger->waitFor("ZadudadOzezor: remove_headset_with_serial: enter"));
    EXPECT_TRUE(logger->waitFor("device_thread_ is closed."));
}

TEST_F(Enumeration, SecondStopOfADeviceOnlySaysSo)
{
    bus->add(identity(23, "QA-4", "/dev/hidraw0"), kTelephony);
    mgr->enumerate_hid_device();
    auto headset = only("QA-4");
    ASSERT_NE(headset, nullptr);
    headset->stop_device_thread();
    // A requested stop ends the read with this text, which differs from the one for an unplugged
    // headset. The spelling has to match the logged line exactly.
    EXPECT_TRUE(logger->waitFor("read failed, shuting down"));
    // Must be checked before the second stop, which is the call that writes this line.
    EXPECT_FALSE(logger->contains("device thread stopped already."));
    headset->stop_device_thread();
    EXPECT_TRUE(logger->contains("device thread stopped already."));
}

// Most refused values differ from an accepted one by a single step, such as 0x05A7 beside 0x05A6
// or 0xFFFD beside 0xFFFE, so a check that is too loose fails here.
TEST(EnumerationPredicates, TellMakersAdaptersRoomsAndBluetooth)
{
    EXPECT_TRUE(headset_plugin::is_varen_vendor(0x05A6));
    EXPECT_FALSE(headset_plugin::is_varen_vendor(0x05A7));
    EXPECT_TRUE(headset_plugin::is_zib_dfu(0x0A12, 0xFFFE));
    EXPECT_FALSE(headset_plugin::is_zib_dfu(0x0A12, 0xFFFD));
    EXPECT_TRUE(headset_plugin::is_dfu_or_otp(0x05A6, 0x41));
    // The product id alone is not enough: 0x41 counts only together with the vendor 0x05A6.
    EXPECT_FALSE(headset_plugin::is_dfu_or_otp(0x0A12, 0x41));
    for (int room : {0x0B05, 0x0B0B, 0x0B0C, 0x0B0E, 0x0B0F, 0x0B10, 0x0B15, 0x0B16, 0x0B17, 0x0B23}) {
        EXPECT_TRUE(headset_plugin::is_room_product(0x05A6, static_cast<uint16_t>(room))) << room;
    }
    // 0x0B06 lies between accepted ids, which shows that room products are a list of single values
    // and not a range.
    EXPECT_FALSE(headset_plugin::is_room_product(0x05A6, 0x0B06));
    EXPECT_TRUE(headset_plugin::is_bt_hid_interface(platform::HidBusType::Bluetooth));
    EXPECT_FALSE(headset_plugin::is_bt_hid_interface(platform::HidBusType::Usb));
}

} // namespace
