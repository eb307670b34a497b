/*
 * Checks how the device manager routes reads and writes of settings. A request names a device by
 * headset serial or key, or goes to the active device or to all audio devices, and ends at a
 * protocol, except that a camera's settings may be packed into one position value or handed to
 * UVC. The protocols "hs", "cam" and "other" record into one shared journal, so its lines show who
 * was called and in what order. Tests that run several cases clear it in between, or lines of
 * earlier cases would fail the comparison.
 */
#include "host_command_test_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace host_command_tests;

// Asks for the current manager at each use, so the fixture holds no reference that would have to
// be dropped before tear-down.
std::shared_ptr<headset_plugin::device_mgr> mgr()
{
    return headset_plugin::current_device_mgr();
}

// Besides the headset of the fixture: a camera "CAM-1" (model "Vistora", protocol "cam") and a
// USB-C adapter filed under "ZIB-USB" (protocol "other").
class DeviceSettingsTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        camera = makeDevice("CAM-USB", "CAM-1", "cam-1", cameraProtocol, kCameraProduct);
        camera->set_device_model("Vistora");
        addDevice("CAM-USB", camera);
        adapter = makeDevice("ZIB-USB", "HS-2", "zib-1", adapterProtocol);
        adapter->set_product_name("Varen USB-C HD Adapter");
        addDevice("ZIB-USB", adapter);
        // Drops whatever making and filing the devices recorded, so that each test starts from an
        // empty journal.
        journal()->clear();
    }

    // Packs tilt into the upper and pan into the lower 16 bits, each in two's complement.
    // position(-10, 7) is 7 * 65536 + 65526 = 524278. Without the cast to 16 bits a negative pan
    // would fill the upper half with ones and destroy the tilt.
    static int position(int pan, int tilt)
    {
        return static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(tilt)) << 16) |
                                static_cast<std::uint16_t>(pan));
    }

    // Built before SetUp runs. This works because the base fixture, and with it the journal, is
    // constructed before these members.
    std::shared_ptr<RecordingProtocol> cameraProtocol = std::make_shared<RecordingProtocol>("cam", fakes.journal);
    std::shared_ptr<RecordingProtocol> adapterProtocol = std::make_shared<RecordingProtocol>("other", fakes.journal);
    std::shared_ptr<headset_plugin::device> camera;
    std::shared_ptr<headset_plugin::device> adapter;
};

// Pan and tilt ---------------------------------------------------------------------------------------

struct MoveCase {
    const char* name;
    int current; // configuration 100 as the camera holds it
    // 11 moves the pan and 12 the tilt.
    int usage_id;
    int value;
    // 0 when the position was written, -1 when it is out of range or already the current one.
    int result;
    Lines calls;
};

TEST_F(DeviceSettingsTest, PanAndTiltMoveOneAxisAndKeepTheOther)
{
    // The protocol gets both halves as unsigned 16-bit numbers, so a tilt of -3 is sent as 65536 -
    // 3 = 65533. The caller's value has to be signed, from -32768 to 32767. 65526 has the same
    // bits as -10 but lies outside that range, so it is refused and not taken for the current
    // position.
    const std::vector<MoveCase> cases = {
        {"new pan keeps the tilt", position(5, 7), 11, 6, 0, {"cam.set_pair 100 6 7"}},
        {"new tilt keeps the pan", position(5, 7), 12, -3, 0, {"cam.set_pair 100 5 65533"}},
        {"same pan is no change", position(5, 7), 11, 5, -1, {}},
        {"same tilt is no change", position(5, 7), 12, 7, -1, {}},
        {"negative pan equal to the stored one is no change", position(-10, 7), 11, -10, -1, {}},
        {"the unsigned form of a position is out of range", position(-10, 7), 11, 65526, -1, {}},
        {"lowest position", position(0, 0), 11, -32768, 0, {"cam.set_pair 100 32768 0"}},
        {"highest position", position(0, 0), 12, 32767, 0, {"cam.set_pair 100 0 32767"}},
        {"beyond the highest position", position(0, 0), 12, 32768, -1, {}},
        {"below the lowest position", position(0, 0), 11, -32769, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unchanged axis is taken from this stored value, so it has to be in place before the
        // call.
        cameraProtocol->config_values[100] = c.current;
        journal()->clear();

        EXPECT_EQ(mgr()->apply_zrp_setting("CAM-1", c.usage_id, 0, c.value, 0, 0), c.result);
        EXPECT_EQ(calls(), c.calls);
    }
    EXPECT_TRUE(logger->contains("no change, ignore panning"));
    EXPECT_TRUE(logger->contains("no change, ignore tilting"));
    EXPECT_TRUE(logger->contains("pan 6, tilt 7"));
}

TEST_F(DeviceSettingsTest, PanAndTiltReadBackInTheSignedFormTheyAreWrittenIn)
{
    // Each half is widened with its sign: a lower half of 65526 reads as -10, and a negative pan
    // must not disturb the tilt.
    const std::vector<std::pair<int, std::pair<int, int>>> cases = {
        {position(-10, 7), {-10, 7}},
        {position(1, -1), {1, -1}},
        {position(32767, -32768), {32767, -32768}},
    };
    for (const auto& [current, expected] : cases) {
        cameraProtocol->config_values[100] = current;
        int pan = 0;
        int tilt = 0;
        mgr()->get_zrp_setting("CAM-1", 11, &pan, 0, nullptr);
        mgr()->get_zrp_setting("CAM-1", 12, &tilt, 0, nullptr);
        EXPECT_EQ(std::make_pair(pan, tilt), expected);

        // What is read can be written back as it is and counts as no change.
        EXPECT_EQ(mgr()->apply_zrp_setting("CAM-1", 11, 0, pan, 0, 0), -1);
    }
}

TEST_F(DeviceSettingsTest, PanAndTiltOfAnAudioDeviceAreOrdinarySettings)
{
    // Only a camera has the packed position. For a headset the same id 11 goes to the protocol
    // unchanged, with all three of its numbers.
    EXPECT_EQ(mgr()->apply_zrp_setting("HS-1", 11, 2, 5, 0, 0), 0);
    int value = 0;
    mgr()->get_zrp_setting("HS-1", 12, &value, 0, nullptr);

    EXPECT_EQ(calls(), (Lines{"hs.set_zrp_setting 11 2 5"}));
    // The recording protocol answers 1000 plus the id when it has no value of its own.
    EXPECT_EQ(value, 1012);
}

// Settings a camera serves through UVC -----------------------------------------------------------

TEST_F(DeviceSettingsTest, SettingTheCamerasSchemaLacksGoesToUvc)
{
    // The schema decides the route: id 5 is in it and goes to the protocol with result 0, id 1 is
    // not and goes to UVC with result 1.
    cameraProtocol->schema_usage_ids = {5};

    EXPECT_EQ(mgr()->apply_zrp_setting("CAM-1", 1, 0, 40, 0, 2), 1);
    EXPECT_EQ(mgr()->apply_zrp_setting("CAM-1", 5, 0, 3, 0, 0), 0);

    EXPECT_EQ(calls(), (Lines{"uvc.setProperty Vistora 1 40 2", "cam.set_zrp_setting 5 0 3"}));
}

TEST_F(DeviceSettingsTest, SchemaLessSettingIsReadFromUvcWithItsAutoFlag)
{
    // Both values come from the camera manager and not from the protocol, so the journal holds no
    // "cam" line.
    uvc->property_value = 33;
    uvc->property_auto = 1;
    int value = 0;
    int automatic = 0;

    mgr()->get_zrp_setting("CAM-1", 1, &value, 0, &automatic);

    EXPECT_EQ(calls(), (Lines{"uvc.getProperty Vistora 1 auto -1"}));
    EXPECT_EQ(value, 33);
    EXPECT_EQ(automatic, 1);
}

TEST_F(DeviceSettingsTest, WithoutACameraManagerASchemaLessReadLeavesTheValueAndAnswersNoAuto)
{
    auto services = plugin_control::current_plugin_services();
    // Only this one service is taken out of the copy. The others stay as the fixture set them.
    services.uvc = nullptr;
    plugin_control::set_plugin_services(services);
    int value = 42;
    int automatic = 0;

    mgr()->get_zrp_setting("CAM-1", 1, &value, 0, &automatic);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(automatic, -1);
    // The result is 1 without a camera manager too, so it tells which route was chosen and not
    // that a value was set.
    EXPECT_EQ(mgr()->apply_zrp_setting("CAM-1", 1, 0, 40, 0, 0), 1);
}

TEST_F(DeviceSettingsTest, UnknownSerialWritesAndReadsNothing)
{
    // The outputs start with recognisable values, so any write to them by a failed read would
    // show.
    int value = 42;
    int automatic = 42;
    std::string text = "untouched";

    EXPECT_EQ(mgr()->apply_zrp_setting("NOPE", 4, 0, 1, 0, 0), -1);
    EXPECT_EQ(mgr()->apply_zrp_setting("NOPE", 4, 3, std::string("x")), -1);
    // An empty serial is refused like an unknown one.
    EXPECT_EQ(mgr()->apply_zrp_setting("", 4, 0, 1, 0, 0), -1);
    EXPECT_EQ(mgr()->apply_zib_setting("NOPE", 9, "x", 0), -1);
    mgr()->get_zrp_setting("NOPE", 4, &value, 0, &automatic);
    mgr()->get_zrp_setting("NOPE", 22, 1, &value, 0);
    mgr()->get_zrp_setting("NOPE", 4, text, 0);

    EXPECT_EQ(calls(), Lines{});
    EXPECT_EQ(value, 42);
    EXPECT_EQ(automatic, 42);
    EXPECT_EQ(text, "untouched");
}

TEST_F(DeviceSettingsTest, TextSettingsAreFoundBySerialOrByKey)
{
    EXPECT_EQ(mgr()->apply_zrp_setting("HS-1", 20, 3, std::string("de_DE")), 0);
    EXPECT_EQ(calls(), (Lines{"hs.set_zrp_text 20 3 de_DE"}));

    std::string byHeadset;
    std::string byKey;
    mgr()->get_zrp_setting("HS-1", 20, byHeadset, 0);
    // ZIB-USB is the key of the adapter, whose headset serial is HS-2, so this read can succeed
    // only through the key.
    mgr()->get_zrp_setting("ZIB-USB", 27, byKey, 0);
    EXPECT_EQ(byHeadset, "text-20");
    EXPECT_EQ(byKey, "text-27");
}

TEST_F(DeviceSettingsTest, NotificationAndGestureReadsTakeOnlyTheirThreeIds)
{
    int value = 42;
    // 5 is an ordinary setting id, which this form of the read does not take, so the output stays
    // as it was.
    mgr()->get_zrp_setting("HS-1", 5, 1, &value, 0);
    EXPECT_EQ(value, 42);

    mgr()->get_zrp_setting("HS-1", 107, 1, &value, 0);
    EXPECT_EQ(value, 1107);

    value = 42;
    // Unlike 107, which the protocol answers, 22 is read from a record. The output is therefore
    // written even when nothing is stored.
    mgr()->get_zrp_setting("HS-1", 22, 1, &value, 0);
    EXPECT_NE(value, 42); // the common record's answer, -1 while it holds nothing
}

// The active device ---------------------------------------------------------------------------------

TEST_F(DeviceSettingsTest, AllSettingsListsThoseWithAHostTypeAndRefusesASmallArray)
{
    headsetProtocol->put_setting(4, 1);
    headsetProtocol->put_setting(10, 2);
    headsetProtocol->put_setting(50, 3); // no host configuration type
    // Maps usage ids back to host types, so the entries below carry 3 and 4 and not 4 and 10.
    headsetProtocol->config_types = {{4, 3}, {10, 4}};

    // The filler -7 shows which entries were written. Three settings are stored, but only two have
    // a host type, so the third entry keeps it.
    std::vector<config_setting_entry> entries(15, config_setting_entry{-7, -7});
    EXPECT_EQ(mgr()->get_all_settings(entries.data(), 15), 2);
    EXPECT_EQ(entries[0].id, 3);
    EXPECT_EQ(entries[0].value, 1);
    EXPECT_EQ(entries[1].id, 4);
    EXPECT_EQ(entries[1].value, 2);
    EXPECT_EQ(entries[2].id, -7);

    // Every entry counts against the capacity, also the one that would be skipped.
    std::vector<config_setting_entry> small(2, config_setting_entry{-7, -7});
    EXPECT_EQ(mgr()->get_all_settings(small.data(), 2), -1);
    // The capacity is checked before anything is copied, so a refused call leaves the array
    // untouched.
    EXPECT_EQ(small[0].id, -7);
    EXPECT_TRUE(logger->contains("Error! Setting array is not large enough."));

    setActive(nullptr, nullptr);
    EXPECT_EQ(mgr()->get_all_settings(entries.data(), 15), -1);
    // An active device without a protocol answers -1, just like no active device.
    setActive(makeDevice("BARE", "HS-3", "bare", nullptr), nullptr);
    EXPECT_EQ(mgr()->get_all_settings(entries.data(), 15), -1);
}

TEST_F(DeviceSettingsTest, ConfigSettingsGoToTheActiveMakerDeviceOnly)
{
    headsetProtocol->config_values[36] = 9;
    EXPECT_EQ(mgr()->get_config_setting(36), 9);
    EXPECT_TRUE(mgr()->set_config_setting(36, 1));

    // Has another vendor id but a working protocol, so a request that got through would show as an
    // "other" line.
    auto foreign = std::make_shared<headset_plugin::device>(0x1234, 26, "", "FOREIGN", 0, 1);
    foreign->set_base_device(std::make_shared<RecordingProtocol>("other", journal()));
    setActive(foreign, nullptr);
    EXPECT_EQ(mgr()->get_config_setting(36), -1);
    EXPECT_FALSE(mgr()->set_config_setting(36, 1));

    EXPECT_EQ(calls(), (Lines{"hs.set_config_setting 36 1"}));
}

TEST_F(DeviceSettingsTest, ControlSettingsReachAudioDevicesAndAreReadByHeadsetSerial)
{
    headsetProtocol->config_values[10] = 3;

    mgr()->set_control_setting(10, 1);
    // The camera is filed as well but gets no line, since control settings go to audio devices
    // only.
    EXPECT_EQ(calls(), (Lines{"hs.set_config_setting 10 1", "other.set_config_setting 10 1"}));
    EXPECT_EQ(mgr()->get_control_setting(10, "HS-1"), 3);
    EXPECT_EQ(mgr()->get_control_setting(10, "USB-1"), -1); // a USB serial is not a headset serial
    EXPECT_EQ(mgr()->get_control_setting(10, ""), -1);
}

// Resets ---------------------------------------------------------------------------------------------

TEST_F(DeviceSettingsTest, RestoreResetsTheAdapterByItsKeyAndTheHeadsetByItsSerial)
{
    mgr()->restore_setting("HS-1");
    EXPECT_EQ(calls(), (Lines{"hs.restore_setting"}));

    // A device filed after the adapter whose headset serial is the adapter's USB serial.
    addDevice("ZZZ-USB", makeDevice("ZZZ-USB", "ZIB-USB", "z", cameraProtocol));
    journal()->clear();
    // ZIB-USB is now both the key of the adapter and the headset serial of the new device, so one
    // call resets both. The adapter comes first because its key sorts first.
    mgr()->restore_setting("ZIB-USB");
    EXPECT_EQ(calls(), (Lines{"other.restore_setting", "cam.restore_setting"}));
    EXPECT_TRUE(logger->contains("reset all zib"));
    EXPECT_TRUE(logger->contains("reset all headset"));
}

TEST_F(DeviceSettingsTest, EmptySerialRestoresNothing)
{
    // Its headset serial equals the empty argument, so a plain comparison would match it and reset
    // a device nobody named.
    addDevice("NEW-USB", makeDevice("NEW-USB", "", "new", cameraProtocol)); // headset serial not known yet

    mgr()->restore_setting("");
    mgr()->batch_reset("", {{4, 1}});

    EXPECT_EQ(calls(), Lines{});
}

TEST_F(DeviceSettingsTest, BatchResetGoesToTheHeadsetWithThatSerial)
{
    mgr()->batch_reset("HS-1", {{4, 1}, {10, 0}});
    // USB-1 is the key of the same headset and not its serial. A batch reset does not accept it,
    // so only the first call is recorded.
    mgr()->batch_reset("USB-1", {{4, 1}});

    EXPECT_EQ(calls(), (Lines{"hs.batch_reset 4=1 10=0"}));
}

TEST_F(DeviceSettingsTest, ResetHeadsetAnswersFalseEvenWhenItReset)
{
    // The answer is false for a found device, an unknown id and a null id alike, so a reset can be
    // told only from the protocol's state or the journal.
    EXPECT_FALSE(mgr()->reset_headset("dev-audio-1"));
    EXPECT_TRUE(headsetProtocol->is_reset_in_progress());
    EXPECT_FALSE(mgr()->reset_headset("nobody"));
    EXPECT_FALSE(mgr()->reset_headset(nullptr));

    EXPECT_EQ(calls(), (Lines{"mgmt.on_device_reset " + headset->get_instance_id()}));
}

// Configuration changes ----------------------------------------------------------------------------

TEST_F(DeviceSettingsTest, ConfigurationChangeAsksForTheConfigurationOfTheDeviceWithThatUrl)
{
    headset->set_device_url("https://cloud.example/d/HS-1");

    // The URL is matched against the one stored on each device, and the request then carries the
    // USB serial of the match. The second URL belongs to no device, so its event is dropped.
    mgr()->on_tovik_config_changed("https://cloud.example/d/HS-1");
    mgr()->on_tovik_config_changed("https://cloud.example/d/gone");

    EXPECT_EQ(calls(), (Lines{"setting.request_zr_config USB-1 https://cloud.example/d/HS-1"}));
    EXPECT_TRUE(logger->contains("set_device_url to <redacted>"));
    EXPECT_TRUE(logger->contains("INFO device with url[<redacted>] not connected, drop event"));
    // Goes through every line and not just the two above, so a log statement added later that
    // prints the URL fails here.
    for (const auto& line : logger->lines()) {
        EXPECT_EQ(line.find("cloud.example"), std::string::npos) << line;
    }
}

// The setting manager's ZRP writer ----------------------------------------------------------------

struct WriterCase {
    // 1 is a number, 2 a boolean that may also be written as "true" or "false", and 3 a text that
    // is passed on as it is.
    int data_type;
    std::string text;
    int result;
    Lines calls;
};

TEST_F(DeviceSettingsTest, ZrpWriterAppliesNumbersAndRefusesTextsThatAreNot)
{
    // The whole text has to be the number: "12abc" and " 12" are refused although a lenient parser
    // would read 12 from both. 99999999999 does not fit a 32-bit int. The words are accepted in
    // lower case only and just for type 2, and a refused text sends nothing.
    const std::vector<WriterCase> cases = {
        {1, "12", 0, {"hs.set_zrp_setting 4 7 12"}},
        {1, "-3", 0, {"hs.set_zrp_setting 4 7 -3"}},
        {2, "1", 0, {"hs.set_zrp_setting 4 7 1"}},
        {2, "true", 0, {"hs.set_zrp_setting 4 7 1"}},
        {2, "false", 0, {"hs.set_zrp_setting 4 7 0"}},
        {3, "text", 0, {"hs.set_zrp_text 4 7 text"}},
        {1, "true", -1, {}},
        {1, "abc", -1, {}},
        {1, "12abc", -1, {}},
        {1, " 12", -1, {}},
        {1, "", -1, {}},
        {2, "TRUE", -1, {}},
        {1, "99999999999", -1, {}},
    };
    auto writer = settings->zrpWriter();
    // The writer must already be registered with the setting manager. Without it none of the cases
    // below could run.
    ASSERT_TRUE(writer);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.data_type) + " '" + c.text + "'");
        journal()->clear();
        // The 4 and the 7 that close the record appear as the first two numbers of the journal
        // line, followed by the converted value.
        EXPECT_EQ(writer("HS-1", "Audio.Key", 4, c.text, 0, plugin_setting_mgmt::zrp_data{c.data_type, 1, 4, 7}),
                  c.result);
        EXPECT_EQ(calls(), c.calls);
    }
    EXPECT_TRUE(logger->contains("usage_id 4, value is not a number, not applied"));
}

} // namespace
