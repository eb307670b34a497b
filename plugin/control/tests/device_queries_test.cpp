/*
 * Asks the device manager about devices that are already plugged in and checks its answers by key,
 * for the active devices, and for the registration and meeting flags. Each test starts with a
 * headset in the active audio place and an adapter in DFU mode, queries the manager directly or
 * through free functions that take no manager, and compares return values and log lines. The
 * devices are shared objects, so a change made on one after plugging shows in later queries. Where
 * a camera has to be active, it is announced to the manager before it is plugged.
 */
#include "registry_test_support.h"

namespace {

using namespace registry_tests;

class DeviceQueries : public RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        // Plugged before the adapter because the first audio device takes the active place, and
        // the tests on active ids and registration count on the headset holding it.
        headset = plug(Accessory(26, "USB-1").headset("HS-1").named("Ombrel").running("1-2-3"));
        headset->set_device_id("host-1");
        headset->set_device_color("Black");
        adapter = plug(Accessory(0xFFFE, "AD-1-ZIB").fromVendor(headset_plugin::kZibDfuVendorId).named("zib"));
    }

    std::shared_ptr<headset_plugin::device> headset;
    std::shared_ptr<headset_plugin::device> adapter;
};

TEST_F(DeviceQueries, AnyDeviceKeyFindsTheDevice)
{
    struct Case {
        std::string key;
        bool found;
    };
    // The first row holds whole keys, one of each kind: host id, instance id, headset serial and
    // USB serial. The second row holds near misses: part of a serial, a serial with a trailing
    // blank, no text, and an unknown id.
    const std::vector<Case> cases = {
        {"host-1", true},         {headset->get_instance_id(), true}, {"HS-1", true}, {"USB-1", true},
        {"HS", false},            {"USB-1 ", false},                  {"", false},    {"host-9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("key [" + c.key + "]");
        EXPECT_EQ(mgr->is_device_connected(c.key), c.found);
        EXPECT_EQ(mgr->get_device_product_id(c.key), c.found ? 26 : 0);
        EXPECT_EQ(mgr->get_headset_model(c.key), c.found ? "Ombrel" : "");
        EXPECT_EQ(mgr->get_headset_version(c.key), c.found ? "1-2-3" : "");
        EXPECT_EQ(mgr->get_device_color(c.key), c.found ? "Black" : "");
        EXPECT_EQ(mgr->get_headset_type(c.key), c.found ? "ob" : "");
    }
    // Looked up after the loop, since the logger keeps the lines of every pass: host-9 comes from
    // the last key, the version line from a key that was found.
    EXPECT_TRUE(logger->contains("get_headset_model: no device with key [host-9]"));
    EXPECT_TRUE(logger->contains("get_device_product_id: no device with id [host-9]"));
    EXPECT_TRUE(logger->contains("get_headset_version: version = 1-2-3"));
}

TEST_F(DeviceQueries, IdAndSerialQueriesUseTheirOwnLookupOnly)
{
    EXPECT_EQ(mgr->get_device_id("HS-1"), "host-1");
    EXPECT_EQ(mgr->get_device_id("USB-1"), "host-1");
    EXPECT_EQ(mgr->get_device_id("host-1"), "") << "by serial only";
    EXPECT_TRUE(logger->contains("no device with serial [host-1], return null"));
    EXPECT_EQ(mgr->get_headset_serial_by_device_id("host-1"), "HS-1");
    EXPECT_EQ(mgr->get_headset_serial_by_device_id("HS-1"), "") << "by id only";
}

TEST_F(DeviceQueries, MakerOnlyQueriesIgnoreTheAdapterInDfuMode)
{
    EXPECT_TRUE(mgr->is_device_connected("AD-1-ZIB"));
    EXPECT_EQ(mgr->get_device_product_id("AD-1-ZIB"), 0xFFFE);
    // The adapter was plugged with the name zib, so an empty model means that the query passed it
    // over, not that it has no name.
    EXPECT_EQ(mgr->get_headset_model("AD-1-ZIB"), "");
    EXPECT_EQ(mgr->get_headset_version("AD-1-ZIB"), "");
    EXPECT_EQ(mgr->get_headset_type("AD-1-ZIB"), "");
}

TEST_F(DeviceQueries, ExistenceIsAPartOfASerialButNeverAnEmptyOne)
{
    EXPECT_TRUE(mgr->is_device_existing("HS"));
    EXPECT_TRUE(mgr->is_device_existing("USB-1"));
    EXPECT_FALSE(mgr->is_device_existing("HS-2"));
    // Any text contains the empty one, so a bare substring search would say yes here; the empty
    // serial needs a refusal of its own.
    EXPECT_FALSE(mgr->is_device_existing("")) << "an empty serial names no device";
    EXPECT_FALSE(mgr->is_bthid_upgradable(""));
    EXPECT_FALSE(mgr->is_bthid_upgradable("HS-9"));

    auto bluetooth = plug(Accessory(73, "BT-1").headset("HS-73").overBluetooth());
    EXPECT_TRUE(mgr->is_bthid_upgradable("HS-73")) << "product 73 takes an upgrade over Bluetooth HID";
    EXPECT_FALSE(mgr->is_bthid_upgradable("HS-1"));
}

TEST_F(DeviceQueries, DeviceBySerialKeepsUsbAndBluetoothApart)
{
    // Both devices now answer to headset serial HS-1, so only the second argument decides: 0 picks
    // the USB device, 1 the Bluetooth one.
    auto bluetooth = plug(Accessory(27, "BT-1").headset("HS-1").overBluetooth());
    headset->set_dock_serial("DOCK-1");

    EXPECT_EQ(mgr->get_device_by_serial("HS-1", 0), headset);
    EXPECT_EQ(mgr->get_device_by_serial("HS-1", 1), bluetooth);
    EXPECT_EQ(mgr->get_device_by_serial("DOCK-1", 0), headset);
    EXPECT_EQ(mgr->get_device_by_serial("DOCK-1", 1), nullptr);
    EXPECT_EQ(mgr->get_device_by_serial("host-1", 0), headset);
    EXPECT_EQ(mgr->get_device_by_serial("HS", 0), nullptr) << "the whole serial";
    EXPECT_EQ(mgr->get_device_by_serial("", 0), nullptr) << "the adapter's empty headset serial is not a match";
    EXPECT_TRUE(is_usb_device_existing("USB-1"));
    EXPECT_TRUE(logger->contains("serial USB-1/HS-1, dock serial DOCK-1"));
}

TEST_F(DeviceQueries, ActiveIdsAreCopiesThatOutliveTheirDevice)
{
    EXPECT_EQ(mgr->get_active_device_id(), "host-1") << "the first audio device is active";
    EXPECT_EQ(get_active_audio_device_id(), "host-1");
    EXPECT_EQ(mgr->get_active_video_device_id(), "");

    mgr->setVideoDevice("cam-host", "", "CAM-1");
    auto camera = plug(Accessory(35, "CAM-1"));
    const std::string audioId = mgr->get_active_audio_device_id();
    const std::string videoId = get_active_video_device_id();
    unplug(camera);
    unplug(headset);
    // The fixture member and the local are references of their own. They are dropped after the
    // unplugging so that the test keeps neither device alive while it compares the ids.
    headset.reset();
    camera.reset();
    EXPECT_EQ(audioId, "host-1");
    EXPECT_EQ(videoId, "cam-host");

    EXPECT_EQ(mgr->get_active_device_id(), "");
    EXPECT_TRUE(logger->contains("get_active_audio_device_id: return null device"));
    EXPECT_TRUE(logger->contains("get_active_video_device_id: return null device"));
}

TEST_F(DeviceQueries, ActiveDeviceIdFallsBackToTheVideoDevice)
{
    // No plugged device fits this id, so the headset loses the active audio place and the combined
    // query has to go on to the video device.
    mgr->setAudioDevice("nobody", "", "");
    mgr->setVideoDevice("cam-host", "", "CAM-1");
    plug(Accessory(35, "CAM-1"));
    EXPECT_EQ(get_active_device_id(), "cam-host");
    EXPECT_TRUE(logger->contains("get_active_audio_device_id: return null device"));
}

TEST_F(DeviceQueries, ActiveMeansTheAudioOrTheVideoDevice)
{
    mgr->setVideoDevice("cam-host", "", "CAM-1");
    auto camera = plug(Accessory(35, "CAM-1"));
    auto idle = plug(Accessory(26, "USB-2").headset("HS-2"));

    EXPECT_TRUE(mgr->is_device_active("host-1"));
    EXPECT_TRUE(mgr->is_device_active("HS-1"));
    EXPECT_TRUE(mgr->is_device_active("cam-host"));
    EXPECT_FALSE(mgr->is_device_active("HS-2"));
    EXPECT_FALSE(mgr->is_device_active(""));
    EXPECT_TRUE(logger->contains("found exact match for id [HS-1]"));

    // An active device that already left the map still counts by its host id.
    {
        // Swapping the map through the test peer skips the normal removal, which would clear the
        // active place too. The headset stays the active device although the map no longer lists
        // it.
        auto filed = device_mgr_test_peer::devices(*mgr);
        filed.erase("USB-1");
        device_mgr_test_peer::replace_devices(*mgr, filed);
    }
    EXPECT_TRUE(mgr->is_device_active("host-1"));
    EXPECT_TRUE(logger->contains("searching partial match for id [host-1]"));
    EXPECT_FALSE(mgr->is_device_active("HS-1"));
}

TEST_F(DeviceQueries, RegistrationReachesEveryDeviceAndEveryNewActiveOne)
{
    EXPECT_TRUE(mgr->get_registration_status()) << "the plug-in registers itself when it starts";
    EXPECT_EQ(protocolOf(headset).get_register_state(), 1) << "the active device got the flag";
    EXPECT_EQ(protocolOf(adapter).get_register_state(), 0);
    // Repeating true still has an effect: the status stays the same, but the flag now reaches the
    // inactive adapter as well.
    mgr->set_registration(true);
    EXPECT_TRUE(mgr->get_registration_status());
    EXPECT_EQ(protocolOf(headset).get_register_state(), 1);
    EXPECT_EQ(protocolOf(adapter).get_register_state(), 1);

    auto late = plug(Accessory(26, "USB-3"));
    EXPECT_EQ(protocolOf(late).get_register_state(), 0) << "an inactive newcomer waits for the next update";
    mgr->update_registration();
    EXPECT_EQ(protocolOf(late).get_register_state(), 1);

    mgr->set_registration(false);
    EXPECT_EQ(protocolOf(headset).get_register_state(), 0);
    EXPECT_TRUE(logger->contains("set_registration: enter"));
}

TEST_F(DeviceQueries, InMeetingAnswerClearsEveryPendingCheck)
{
    auto asking = plug(Accessory(26, "USB-4"));
    protocolOf(asking).set_meeting_check_requested(true);
    protocolOf(headset).set_meeting_check_requested(true);

    mgr->handle_user_in_meeting_response(true);
    EXPECT_FALSE(protocolOf(asking).is_meeting_check_requested());
    EXPECT_FALSE(protocolOf(headset).is_meeting_check_requested());
    // This must stand before the second answer: the logger keeps its lines, and the answer false
    // writes exactly this one.
    EXPECT_FALSE(logger->contains("base_device::set_halvo_meeting_state: [Enter]"));

    protocolOf(asking).set_meeting_check_requested(true);
    mgr->handle_user_in_meeting_response(false);
    EXPECT_FALSE(protocolOf(asking).is_meeting_check_requested());
    EXPECT_TRUE(logger->contains("base_device::set_halvo_meeting_state: [Enter]")) << "not in a meeting: the state goes out";
}

} // namespace
