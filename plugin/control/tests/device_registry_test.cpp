/*
 * Plugs and unplugs fake accessories and checks which devices the manager then files, counts and
 * treats as active, and what the host is told. Results are read from the manager's state through
 * the test peer, from the journal of calls to the fakes, from the host and controller messages,
 * and from the log. Two tables cover devices that leave during an upgrade: single-device results
 * go to the host, multi-device results to the setting manager. In those tests the upgrade state,
 * the booking or offer and the wait times are set before the unplugging, because the removal acts
 * on them.
 */
#include "registry_test_support.h"

#include "control/host_reports.h"

namespace {

using namespace registry_tests;

class DeviceRegistry : public RegistryFixture {};

TEST_F(DeviceRegistry, FirstAudioDeviceBecomesActiveAndEachSerialIsCountedOnce)
{
    auto first = plug(Accessory(26, "OB-1"));
    auto second = plug(Accessory(26, "OB-2"));

    EXPECT_EQ(activeAudio(), first) << "a second audio device does not take over without the host naming it";
    EXPECT_TRUE(first->is_active());
    EXPECT_FALSE(second->is_active());
    // The journal returns every tracking call so far, so a single line also proves that the
    // arrival of OB-2 did not move the tracking.
    EXPECT_EQ(fakes.journal->only({"track.set_tracking_device"}), Lines{"track.set_tracking_device OB-1"});
    EXPECT_EQ(device_mgr_test_peer::count(*mgr), 2);

    // A second object for a filed serial: the fault was to count it and let it become active.
    auto twin = make(Accessory(26, "OB-1"));
    mgr->add_device(twin);
    EXPECT_TRUE(logger->contains("ERROR add failed; device with SN[OB-1] already in list!"));
    EXPECT_EQ(device_mgr_test_peer::count(*mgr), 2);
    EXPECT_EQ(device_mgr_test_peer::devices(*mgr).at("OB-1"), first);
    EXPECT_EQ(activeAudio(), first);
    EXPECT_FALSE(twin->is_active());
}

TEST_F(DeviceRegistry, CameraTheHostAlreadyUsesIsSelectedOnArrivalWithTheHostsId)
{
    // The name differs and the serial is empty, so only the id can tie the camera to the host. It
    // carries pid_0023, and product 35 is 0x23; product 37 below is 0x25 and does not fit.
    mgr->setVideoDevice("usb#vid_05a6&pid_0023#cam", "Desk camera", "");
    auto camera = plug(Accessory(35, "CAM-1").named("Vistora").running("2-1-0"));

    EXPECT_EQ(activeVideo(), camera);
    EXPECT_EQ(camera->get_device_id(), "usb#vid_05a6&pid_0023#cam");
    EXPECT_TRUE(logger->contains("newly added video device is in use, mark active"));
    EXPECT_TRUE(logger->contains("active video device set to [CAM-1], update reg"));
    EXPECT_EQ(host->starting("checkVersion"), Lines{"checkVersion Vistora|2-1-0"});

    auto second = plug(Accessory(37, "CAM-2").named("Vistora"));
    EXPECT_EQ(activeVideo(), camera) << "the second camera does not carry the host's id";
}

TEST_F(DeviceRegistry, CameraWithoutVersionWaitsForItsUpgradeCheck)
{
    mgr->setVideoDevice("CAM-3", "", "");
    auto camera = plug(Accessory(35, "CAM-3"));
    EXPECT_EQ(activeVideo(), camera);
    // This camera was plugged without a version, so no version check goes to the host yet; the
    // flag keeps the check owed. The camera in the test above had a version and was checked on
    // arrival.
    EXPECT_TRUE(camera->is_upgrade_check_pending());
    EXPECT_TRUE(host->starting("checkVersion").empty());
}

TEST_F(DeviceRegistry, AudioDeviceTheHostAlreadyUsesIsSelectedOnArrival)
{
    auto other = plug(Accessory(26, "OB-1"));
    // Announced while OB-2 is still absent. The serial argument is empty, so the match rests on
    // the id, which contains the text OB-2; on arrival the device takes over the whole id.
    mgr->setAudioDevice("host-audio-OB-2", "Headset", "");
    auto named = plug(Accessory(26, "OB-2"));

    EXPECT_EQ(activeAudio(), named);
    EXPECT_EQ(named->get_device_id(), "host-audio-OB-2");
    EXPECT_FALSE(other->is_active());
    EXPECT_TRUE(logger->contains("active device set to [OB-2]"));
    // Each change of the active audio device asks for an upgrade check of the tracked device.
    EXPECT_EQ(fakes.journal->only({"track.try_firmware_upgrade"}).size(), 2u);
}

TEST_F(DeviceRegistry, UnpluggingAnIdleHeadsetTellsTheHostAndForgetsIt)
{
    plug(Accessory(26, "OB-1"));
    auto idle = plug(Accessory(26, "OB-2").named("Varen 470"));
    std::weak_ptr<headset_plugin::device> watch = idle;

    unplug(idle);

    EXPECT_EQ(controller->lines(), Lines{"onDeviceRemoved |1446|26|Varen|Varen 470|OB-2"});
    EXPECT_EQ(host->messagesWithCmd("removeDevice"),
              Lines{R"({"cmd":"removeDevice","params":{"connectionType":"Wired","device_model":"Varen 470","serial":"OB-2"}})"});
    EXPECT_EQ(fakes.journal->only({"bridge.device_removed"}), Lines{"bridge.device_removed OB-2"});
    EXPECT_EQ(device_mgr_test_peer::devices(*mgr).count("OB-2"), 0u);
    EXPECT_EQ(device_mgr_test_peer::count(*mgr), 1);
    EXPECT_TRUE(logger->contains("remove inactive varen device, sn OB-2"));
    EXPECT_TRUE(host->upgradeResults().empty());
    // The test's own reference has to go first; after that the weak pointer expires only if
    // neither the manager nor a leftover task still holds the device.
    idle.reset();
    EXPECT_TRUE(watch.expired()) << "nothing keeps a removed device";
}

TEST_F(DeviceRegistry, UnpluggingTheActiveDevicesClearsWhatTheHostAnnouncedForThem)
{
    auto headset = plug(Accessory(26, "OB-1"));
    mgr->setAudioDevice("id-OB-1", "Headset", "serial-OB-1");
    ASSERT_EQ(activeAudio(), headset);
    mgr->setVideoDevice("id-CAM-1", "Camera", "serial-CAM-1");
    auto camera = plug(Accessory(35, "CAM-1"));
    ASSERT_EQ(activeVideo(), camera);

    unplug(headset);
    EXPECT_EQ(activeAudio(), nullptr);
    // Slots 0 to 2 belong to the audio device and 3 to 5 to the video device. The values seen in
    // these tests put the audio serial at 1 and the host ids at 2 and 5.
    auto announced = device_mgr_test_peer::announcements(*mgr);
    EXPECT_EQ(announced[0], "");
    EXPECT_EQ(announced[1], "serial-OB-1") << "the announced serial stays";
    EXPECT_EQ(announced[2], "");
    EXPECT_EQ(announced[5], "id-CAM-1");
    EXPECT_EQ(fakes.journal->only({"track.untrack_device"}), Lines{"track.untrack_device OB-1"});
    // The filter takes a prefix, so this is the latest tracking call of any kind: with the headset
    // gone, tracking moves on to the camera that is left.
    EXPECT_EQ(fakes.journal->only({"track."}).back(), "track.set_tracking_device CAM-1");

    unplug(camera);
    EXPECT_EQ(activeVideo(), nullptr);
    announced = device_mgr_test_peer::announcements(*mgr);
    // The joined text is empty only if all three slots are. Unlike the audio side, the video side
    // drops its announced serial too.
    EXPECT_EQ(announced[3] + announced[4] + announced[5], "");
    EXPECT_TRUE(logger->contains("removed video device"));
    EXPECT_EQ(device_mgr_test_peer::count(*mgr), 0);
}

TEST_F(DeviceRegistry, RemovingADeviceThatLostItsPlaceKeepsTheDeviceThatHoldsIt)
{
    // The match by name does not clear a previous device without a host id: it keeps its flag.
    auto stale = plug(Accessory(26, "OB-1").named("Varen 470"));
    auto current = plug(Accessory(26, "OB-2").named("Varen 28"));
    // The announced name contains Varen 28 and not Varen 470, so OB-2 takes the place by name.
    // Both devices then carry the active flag, though only OB-2 holds the place.
    mgr->setAudioDevice("id-2", "Varen 28 headset", "");
    ASSERT_EQ(activeAudio(), current);
    ASSERT_TRUE(stale->is_active());

    // The removal has to ask who holds the active place. Going by the flag of the leaving device
    // would clear the place and the announced id of OB-2.
    unplug(stale);
    EXPECT_EQ(activeAudio(), current);
    EXPECT_EQ(device_mgr_test_peer::announcements(*mgr)[2], "id-2");
    EXPECT_EQ(device_mgr_test_peer::count(*mgr), 1);
}

TEST_F(DeviceRegistry, RemovalRequestsThatNameNoFiledDeviceChangeNothing)
{
    auto headset = plug(Accessory(26, "OB-1"));
    mgr->remove_device_with_serial("OB-9", 26);
    mgr->remove_device_with_serial("OB-1", 27);
    // Removal work may still be queued on the worker, so the checks below mean something only
    // after it has been drained.
    drainWorker();
    EXPECT_EQ(device_mgr_test_peer::count(*mgr), 1);
    EXPECT_TRUE(logger->contains("did not find device to remove"));
    EXPECT_TRUE(controller->lines().empty());

    // Enumeration removes the adapter's DFU-mode entry with the normal-mode product id.
    auto dfu = plug(Accessory(0xFFFE, "AD-1-ZIB").fromVendor(headset_plugin::kZibDfuVendorId));
    // Serial and product id normally both have to fit, which is why OB-1 with product 27 was
    // refused above. This adapter is filed as 0xFFFE and is still removed by a request for 28.
    mgr->remove_device_with_serial("AD-1-ZIB", 28);
    drainWorker();
    EXPECT_EQ(device_mgr_test_peer::devices(*mgr).count("AD-1-ZIB"), 0u);
    EXPECT_EQ(device_mgr_test_peer::count(*mgr), 1);
}

TEST_F(DeviceRegistry, LookupsFindByIdSerialOrUrlAndNeverByAnEmptyKey)
{
    auto headset = plug(Accessory(26, "USB-1").headset("HS-1"));
    // This device never gets a host id, a URL or a headset serial, so a plain comparison with an
    // empty key would find it.
    auto nameless = plug(Accessory(26, "USB-2"));
    headset->set_device_id("host-1");
    headset->set_device_url("tovik:dev/1");

    EXPECT_EQ(mgr->find_device_by_id("host-1"), headset);
    EXPECT_EQ(mgr->find_device_by_id(nameless->get_instance_id()), nameless);
    EXPECT_EQ(mgr->find_device_by_any_serial("HS-1"), headset);
    EXPECT_EQ(mgr->find_device_by_any_serial("USB-2"), nameless);
    EXPECT_EQ(mgr->find_device_by_url("tovik:dev/1"), headset);
    EXPECT_EQ(mgr->find_device_by_any_serial("HS"), nullptr) << "lookups need the whole key";
    // Both devices have texts that are still empty; an empty key must not name them.
    EXPECT_EQ(mgr->find_device_by_id(""), nullptr);
    EXPECT_EQ(mgr->find_device_by_any_serial(""), nullptr);
    EXPECT_EQ(mgr->find_device_by_url(""), nullptr);
}

// ---- a device that leaves during its upgrade ------------------------------------------------------

struct VanishCase {
    // Also becomes the suffix of the generated test name, so it must be unique in the table and
    // hold only letters, digits or underscores.
    const char* name;
    Accessory accessory;
    int status;
    int upgradeType;
    const char* booked; // the serial the upgrade is booked under; empty: none runs
    // The complete list of results the host gets, in order. A last entry of -2 makes the test wait
    // for it; an empty list means that the host hears nothing.
    std::vector<int> expected;
    const char* log;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on a
// failure instead of the raw bytes of the struct.
void PrintTo(const VanishCase& c, std::ostream* out)
{
    *out << c.name;
}

class VanishDuringUpgrade : public RegistryFixture, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(VanishDuringUpgrade, ReportsWhatTheDisappearanceMeans)
{
    const VanishCase& c = GetParam();
    // In this table the device never returns, so a case that ends in -2 has to sit out the wait;
    // short waits keep the test quick.
    mgr->set_self_reset_waits(20ms, 20ms);
    auto gone = plug(c.accessory);
    protocolOf(gone).set_upgrade_status(c.status);
    protocolOf(gone).upgradeType = c.upgradeType;
    if (*c.booked != '\0') {
        device_mgr_test_peer::book_upgrade(*mgr, c.booked);
    }

    unplug(gone);
    // The -2 is reported only after the wait for a return has run out, later than the unplugging,
    // so it is awaited. The list is tested for emptiness first because back() on an empty vector
    // is undefined.
    if (!c.expected.empty() && c.expected.back() == -2) {
        ASSERT_TRUE(host->waitFor("reportFirmwareUpgradeResult -2"));
    }
    EXPECT_EQ(host->upgradeResults(), c.expected);
    EXPECT_TRUE(logger->contains(c.log)) << c.log;
}

// The same status means different things for different products. Status 2 gives -1 for products 60
// and 28, -2 for product 64 and nothing for product 23; for product 26 it gives -1 with upgrade
// type 1 and nothing with type 0. Status 3 gives -1 for product 24 on USB, but nothing over
// Bluetooth or without a booking. The last case books the upgrade under the headset serial instead
// of the USB serial.
INSTANTIATE_TEST_SUITE_P(
    TypeStatusAndFlag, VanishDuringUpgrade,
    ::testing::Values(
        VanishCase{"PxTransferFails", Accessory(24, "PX-1"), 3, 0, "PX-1", {-1},
                   "PX plug out during downloading, report failure."},
        VanishCase{"PxThatDoesNotComeBackIsUnplugged", Accessory(24, "PX-1"), 4, 0, "PX-1", {-2},
                   "PX plug out during upgrading phase 4, report HS_UNPLUG."},
        VanishCase{"QaroTransferFails", Accessory(23, "QA-1"), 3, 0, "QA-1", {-1},
                   "QARO plug out during downloading, report failure."},
        VanishCase{"QaroOtherwiseSaysNothing", Accessory(23, "QA-1"), 2, 0, "QA-1", {},
                   "QARO detect removal: serial=QA-1, upg_status=2"},
        VanishCase{"AccessoryFails", Accessory(60, "AC-1"), 2, 0, "AC-1", {-1},
                   "headset disconnected during upgrading, sn AC-1"},
        VanishCase{"AccessoryRebootingAfterItsImage", Accessory(60, "AC-1"), 4, 0, "AC-1", {},
                   "is upgrading"},
        VanishCase{"AccessoryStatusSix", Accessory(60, "AC-1"), 6, 0, "AC-1", {}, "is upgrading"},
        VanishCase{"AdapterFails", Accessory(28, "AD-1"), 2, 0, "AD-1", {-1}, "is upgrading"},
        VanishCase{"AdapterDuringTransferSaysNothing", Accessory(28, "AD-1"), 3, 0, "AD-1", {},
                   "is upgrading"},
        VanishCase{"ZintraThatDoesNotComeBackIsUnplugged", Accessory(64, "ZN-1"), 2, 0, "ZN-1", {-2},
                   "Zintra plug out during upgrading, report HS_UNPLUG."},
        VanishCase{"ZintraInAnotherStatusFails", Accessory(64, "ZN-1"), 5, 0, "ZN-1", {-1},
                   "headset disconnected during upgrading, sn ZN-1"},
        VanishCase{"OmbrelWithUpgradeTypeOneFails", Accessory(26, "OB-1"), 2, 1, "OB-1", {-1},
                   "headset disconnected during upgrading, sn OB-1"},
        VanishCase{"OmbrelWithUpgradeTypeOneStatusFour", Accessory(26, "OB-1"), 4, 1, "OB-1", {},
                   "is upgrading"},
        VanishCase{"OmbrelWithAnotherUpgradeType", Accessory(26, "OB-1"), 2, 0, "OB-1", {},
                   "is upgrading"},
        VanishCase{"BluetoothNeverReports", Accessory(24, "PX-1").overBluetooth(), 3, 0, "PX-1", {},
                   "device [PX-1] is BT device"},
        VanishCase{"NoUpgradeNoReport", Accessory(24, "PX-1"), 3, 0, "", {},
                   "now connected varen headset count: 0."},
        VanishCase{"HeadsetSerialBookingCounts", Accessory(24, "PX-2").headset("PX-1"), 3, 0,
                   "PX-1", {-1}, "PX plug out during downloading"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceRegistry, ADeviceThatComesBackEndsItsOwnSelfResetCheckOnly)
{
    // Only returns end these checks.
    mgr->set_self_reset_waits(30s, 30s);
    auto first = plug(Accessory(24, "PX-1"));
    auto second = plug(Accessory(24, "PX-2"));
    for (const auto& device : {first, second}) {
        protocolOf(device).set_upgrade_status(5);
        device_mgr_test_peer::book_upgrade(*mgr, device->get_usb_serial());
    }
    unplug(first);
    unplug(second);
    // Counts the matching lines, because both checks log the same text and a plain search could
    // not tell one return from two.
    auto selfResets = [&] {
        const auto lines = logger->lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("PX does self-reset during hs upgrading") != std::string::npos;
        });
    };

    plug(Accessory(24, "PX-1"));
    ASSERT_TRUE(logger->waitFor("PX does self-reset during hs upgrading"));
    // A check leaves the list before it logs, so this is the state the PX-1 return left.
    EXPECT_EQ(device_mgr_test_peer::self_reset_checks(*mgr), (std::vector<std::pair<std::string, bool>>{{"PX-2", false}}))
        << "the check of PX-2 goes on waiting";
    EXPECT_EQ(selfResets(), 1);

    plug(Accessory(24, "PX-2"));
    // Waiting for the text alone would succeed at once on the line PX-1 left behind, so the test
    // waits for the count to reach 2.
    EXPECT_TRUE(eventually([&] { return selfResets() == 2; }));
    EXPECT_TRUE(host->upgradeResults().empty());
}

TEST_F(DeviceRegistry, ZintraBackInOtpModeEndsItsCheck)
{
    mgr->set_self_reset_waits(5s, 5s);
    auto zintra = plug(Accessory(64, "ZN-1"));
    protocolOf(zintra).set_upgrade_status(2);
    device_mgr_test_peer::book_upgrade(*mgr, "ZN-1");
    unplug(zintra);

    // The device returns as product 65 with serial ZN-1-1 instead of product 64 with ZN-1. The
    // waiting check must still take it for the same device, or it would run out and report -2.
    plug(Accessory(65, "ZN-1-1"));
    EXPECT_TRUE(logger->waitFor("Zintra self-reboot to otp"));
    EXPECT_TRUE(host->upgradeResults().empty());
}

TEST_F(DeviceRegistry, PxSelfResetTextsNameTheStatus)
{
    mgr->set_self_reset_waits(5s, 5s);
    const std::vector<std::pair<int, std::string>> cases = {
        {4, "PX does self-reset after dock finish upgrade"},
        {7, "PX does self-reset during bt upgrading"},
    };
    for (const auto& [status, text] : cases) {
        auto px = plug(Accessory(25, "PX-" + std::to_string(status)));
        protocolOf(px).set_upgrade_status(status);
        device_mgr_test_peer::book_upgrade(*mgr, px->get_usb_serial());
        unplug(px);
        // A new object with the same serial stands for the return. The old one is still held by
        // px, so its serial can be read after the unplugging.
        plug(Accessory(25, px->get_usb_serial()));
        EXPECT_TRUE(logger->waitFor(text)) << text;
    }
    EXPECT_TRUE(host->upgradeResults().empty());
}

TEST_F(DeviceRegistry, StoppingThePluginEndsAWaitingCheckWithoutAReport)
{
    mgr->set_self_reset_waits(30s, 30s);
    auto px = plug(Accessory(24, "PX-1"));
    protocolOf(px).set_upgrade_status(4);
    device_mgr_test_peer::book_upgrade(*mgr, "PX-1");
    unplug(px);
    px.reset();

    // A weak pointer, so that the test does not keep the manager alive. It expires only when the
    // waiting check has given up its reference too.
    std::weak_ptr<headset_plugin::device_mgr> watch = mgr;
    stopPlugin();
    EXPECT_TRUE(watch.expired()) << "the stop returned while the check still held the device manager";
    // Status 4 on this product ends in -2 when the wait runs out, as in the table above; a check
    // ended by the stop must stay silent.
    EXPECT_TRUE(host->upgradeResults().empty());
}

// ---- multi-device upgrade entries of a device that leaves -----------------------------------------

struct DropCase {
    const char* name;
    Accessory accessory;
    std::vector<std::pair<std::string, std::string>> offers; // serial, connection type
    Lines expected;
};

void PrintTo(const DropCase& c, std::ostream* out)
{
    *out << c.name;
}

class DropUpgradeEntry : public RegistryFixture, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropUpgradeEntry, OnlyEntriesOfTheRightConnectionAreDropped)
{
    const DropCase& c = GetParam();
    // Both switches are needed: the feature flag on the manager and the global below. The test
    // after the table sets only the global, and no entry is dropped.
    mgr->setFeatureFlag("toggleNameMultipleUpgrade", true);
    plugin_control::multiple_upgrade_enabled = true;
    for (const auto& [serial, type] : c.offers) {
        fakes.setting_mgmt->offerUpgrade(serial, type);
    }
    unplug(plug(c.accessory));
    EXPECT_EQ(fakes.journal->only({"setting.reportUpgradeResult", "setting.remove_upgrade_data"}), c.expected);
    EXPECT_TRUE(host->upgradeResults().empty()) << "multi-device results go to the setting manager";
}

// An entry is dropped only if its serial and its connection type both fit the leaving device. For
// the adapters, HS-1 goes with the type Varen USB HD Adapter and stays with Bluetooth, while AD-1
// goes as Wired; for product 27 it is the reverse, and HS-1 goes only with Bluetooth. For the
// wired product 26, OB-1 comes first: if both serials are offered, HS-1 stays, and it goes only
// when OB-1 has no entry. Each drop reports -3 before the data is removed.
INSTANTIATE_TEST_SUITE_P(
    ProductAndConnection, DropUpgradeEntry,
    ::testing::Values(
        DropCase{"AdapterHeadsetOverTheAdapter",
                 Accessory(28, "AD-1").headset("HS-1"),
                 {{"HS-1", "Varen USB HD Adapter"}},
                 {"setting.reportUpgradeResult HS-1 -3", "setting.remove_upgrade_data HS-1"}},
        DropCase{"AdapterHeadsetOverAnotherConnection",
                 Accessory(28, "AD-1").headset("HS-1"),
                 {{"HS-1", "Bluetooth"}},
                 {}},
        DropCase{"AdapterItself",
                 Accessory(29, "AD-1").headset("HS-1"),
                 {{"HS-1", "Bluetooth"}, {"AD-1", "Wired"}},
                 {"setting.reportUpgradeResult AD-1 -3", "setting.remove_upgrade_data AD-1"}},
        DropCase{"BluetoothHeadsetOverBluetooth",
                 Accessory(27, "OB-1").headset("HS-1"),
                 {{"HS-1", "Bluetooth"}},
                 {"setting.reportUpgradeResult HS-1 -3", "setting.remove_upgrade_data HS-1"}},
        DropCase{"BluetoothHeadsetOverTheAdapter",
                 Accessory(27, "OB-1").headset("HS-1"),
                 {{"HS-1", "Varen USB HD Adapter"}},
                 {}},
        DropCase{"WiredHeadsetByItsUpgradeSerial",
                 Accessory(26, "OB-1").headset("HS-1"),
                 {{"OB-1", "Wired"}, {"HS-1", "Wired"}},
                 {"setting.reportUpgradeResult OB-1 -3", "setting.remove_upgrade_data OB-1"}},
        DropCase{"WiredHeadsetByItsHeadsetSerial",
                 Accessory(26, "OB-1").headset("HS-1"),
                 {{"HS-1", "Wired"}},
                 {"setting.reportUpgradeResult HS-1 -3", "setting.remove_upgrade_data HS-1"}},
        DropCase{"NothingOffered", Accessory(26, "OB-1").headset("HS-1"), {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceRegistry, WithoutTheMultiDeviceFlagNoEntryIsDropped)
{
    plugin_control::multiple_upgrade_enabled = true;
    fakes.setting_mgmt->offerUpgrade("OB-1", "Wired");
    unplug(plug(Accessory(26, "OB-1")));
    EXPECT_TRUE(fakes.journal->only({"setting.reportUpgradeResult", "setting.remove_upgrade_data"}).empty());
}

TEST_F(DeviceRegistry, ResetIsAllowedOnceTheManagementConfigurationArrived)
{
    EXPECT_FALSE(mgr->is_resettable());
    // The cast is unchecked, so it relies on the fixture having given the manager a FakeMgmtMgr.
    // Setting the flag stands for the arrival of the configuration, and the next query sees it at
    // once.
    std::static_pointer_cast<plugin_fakes::FakeMgmtMgr>(mgr->get_mgmt_mgr())->configFetched = true;
    EXPECT_TRUE(mgr->is_resettable());
    EXPECT_TRUE(is_resettable());
}

} // namespace
