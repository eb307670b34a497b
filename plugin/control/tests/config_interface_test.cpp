/*
 * Runs the host's configuration calls against a plugin with one active headset. Most of them first
 * match the host's device id against the active audio or video device, and only then reach the
 * device's protocol or the device manager. The recording protocol writes its calls to a journal,
 * and calls() is compared with the expected lines, so a refused request shows as a missing line.
 * The adapter's upgrade check and do-not-disturb go through whatever id the host gives.
 */
#include "host_command_test_support.h"

#include "control/config_type_usage.h"

#include <string>
#include <vector>

namespace {

using namespace host_command_tests;

TEST(ConfigTypeToUsageId, MapsTheEightHostTypesAndRefusesEveryOther)
{
    // Types 6 and 7 map to themselves and the others to a different id. 36 equals 0x24, the usage
    // id of type 0, so an id that was already mapped is refused like any unknown type.
    const std::vector<std::pair<int, int>> cases = {
        {0, 0x24}, {1, 0x22}, {2, 0x23}, {3, 4}, {4, 10}, {5, 9}, {6, 6}, {7, 7},
        {-1, -1},  {8, -1},   {36, -1},  {INT32_MIN, -1}, {INT32_MAX, -1},
    };
    for (const auto& [type, usage_id] : cases) {
        EXPECT_EQ(plugin_control::configTypeToUsageId(type), usage_id) << "type " << type;
    }
}

using ConfigInterfaceTest = HostFixture;

TEST_F(ConfigInterfaceTest, ActiveMeansTheHostIdContainsTheActiveAudioOrVideoId)
{
    auto camera = makeDevice("CAM-USB", "CAM-1", "cam-1", std::make_shared<RecordingProtocol>("cam", journal()),
                             kCameraProduct);
    addDevice("CAM-USB", camera);
    // Both kinds are active at once, so an id may match through either the headset or the camera.
    setActive(headset, camera);

    EXPECT_TRUE(manager()->is_active_device("dev-audio-1"));
    EXPECT_TRUE(manager()->is_active_device("{0.0.1}.{dev-audio-1}"));
    EXPECT_TRUE(manager()->is_active_device("usb#cam-1#x"));
    EXPECT_FALSE(manager()->is_active_device("dev-audio")); // the reverse containment does not count
    EXPECT_FALSE(manager()->is_active_device(""));
    EXPECT_TRUE(logger->contains("device_id=usb#cam-1#x, active device:cam-1"));

    setActive(nullptr, nullptr);
    EXPECT_FALSE(manager()->is_active_device("dev-audio-1"));
    EXPECT_TRUE(logger->contains("device id is empty or no active audio and video device"));
}

TEST_F(ConfigInterfaceTest, SetConfigSettingWritesTheMappedUsageIdOnTheActiveDeviceOnly)
{
    // Type 3 maps to usage id 4, which is the number seen in the journal and the log. Type 8 has
    // no mapping and the last id is not active, so both fail without a write.
    EXPECT_TRUE(manager()->setConfigSetting("dev-audio-1", 3, 5));
    EXPECT_FALSE(manager()->setConfigSetting("dev-audio-1", 8, 5));
    EXPECT_FALSE(manager()->setConfigSetting("someone-else", 3, 5));

    EXPECT_EQ(calls(), (Lines{"hs.set_config_setting 4 5"}));
    EXPECT_TRUE(logger->contains("setting for usage_id 0x 4, value 5"));
}

TEST_F(ConfigInterfaceTest, GetConfigSettingReadsTheUsageIdUnmapped)
{
    // 36 is a usage id and not a host type: setting translates its argument, reading does not. A
    // value written as type 3 is therefore read back with id 4.
    headsetProtocol->config_values[36] = 77;

    EXPECT_EQ(manager()->getConfigSetting("dev-audio-1", 36), 77);
    EXPECT_EQ(manager()->getConfigSetting("someone-else", 36), -1);
}

TEST_F(ConfigInterfaceTest, VersionAndModelAnswerTrueOnlyWhenKnown)
{
    std::string version = "untouched";
    // An id that is not active leaves the output alone, while the active device with no known
    // version empties it. Both answer false, so only the result tells whether the text is usable.
    EXPECT_FALSE(manager()->getHeadsetVersion("someone-else", version));
    EXPECT_EQ(version, "untouched");
    EXPECT_FALSE(manager()->getHeadsetVersion("dev-audio-1", version));
    EXPECT_EQ(version, "");

    headset->set_headset_version("1-2-3");
    headset->set_headset_model("Varen 46");
    std::string model;
    EXPECT_TRUE(manager()->getHeadsetVersion("dev-audio-1", version));
    EXPECT_EQ(version, "1-2-3");
    EXPECT_TRUE(manager()->getHeadsetModel("dev-audio-1", model));
    EXPECT_FALSE(model.empty());
    EXPECT_FALSE(manager()->getHeadsetModel("someone-else", model));
}

TEST_F(ConfigInterfaceTest, UpgradeCheckPassesTheAdapterWhateverDeviceTheHostNames)
{
    // This log line marks that the device manager was reached. Counting it shows which requests
    // got past the check of id and model.
    const std::string reached = "ZadudadOzezor: check_upgrade_version: enter\n";
    manager()->checkUpgradeVersion("someone-else", "", "1-2-3", "/fw");
    manager()->checkUpgradeVersion("someone-else", "Varen 46", "1-2-3", "/fw");
    const auto before = logger->lines();
    EXPECT_EQ(std::count(before.begin(), before.end(), reached), 0);

    // The adapter's model name passes with a foreign id, and the active id passes with an ordinary
    // model, which makes two entries in all.
    manager()->checkUpgradeVersion("someone-else", "zib-dongle", "1-2-3", "/fw");
    manager()->checkUpgradeVersion("dev-audio-1", "Varen 46", "1-2-3", "/fw");
    const auto after = logger->lines();
    EXPECT_EQ(std::count(after.begin(), after.end(), reached), 2);
}

TEST_F(ConfigInterfaceTest, DoNotDisturbWritesControlSettingTenOnAudioDevicesWhateverTheId)
{
    auto camera = makeDevice("CAM-USB", "CAM-1", "cam-1", std::make_shared<RecordingProtocol>("cam", journal()),
                             kCameraProduct);
    // The camera is filed to show that it is passed over: only the headset's line may appear in
    // the journal.
    addDevice("CAM-USB", camera);

    manager()->setDoNotDisturb("not-even-a-device", 2);

    EXPECT_EQ(calls(), (Lines{"hs.set_config_setting 10 2"}));
    EXPECT_TRUE(logger->contains("setDoNotDisturb: ENTER, value 2"));
}

TEST_F(ConfigInterfaceTest, ResetAndLogRequestsNeedTheActiveDevice)
{
    // Set beforehand so that the second answer is false because of the id alone.
    mgmt->manager->config_fetched = true;
    EXPECT_TRUE(manager()->isResettable("dev-audio-1"));
    EXPECT_FALSE(manager()->isResettable("someone-else"));

    // The device manager looks the host's text up as a serial: here the host id is the serial.
    headset->set_device_id("HS-1");
    // The tick makes 37 the current slot, which the log request passes on as its last argument.
    // Clearing the journal afterwards leaves only the request to compare.
    fakes.timer()->fire(37);
    journal()->clear();
    EXPECT_EQ(manager()->requestHeadsetLog("HS-1", "/logs"), 0);
    EXPECT_EQ(manager()->requestHeadsetLog("someone-else", "/logs"), -1);
    EXPECT_EQ(calls(), (Lines{"hs.request_headset_log /logs 37"}));
}

TEST_F(ConfigInterfaceTest, ResetDeviceAnswersTheDeviceManagersResult)
{
    // The management manager never confirms a reset, so a found device answers 0 as well.
    EXPECT_EQ(manager()->resetDevice("dev-audio-1"), 0);
    EXPECT_EQ(calls(), (Lines{"mgmt.on_device_reset " + headset->get_instance_id()}));
    // The answer 0 does not mean that nothing happened: the protocol is marked as resetting.
    EXPECT_TRUE(headsetProtocol->is_reset_in_progress());
}

} // namespace
