// The setting records the host's pages receive, with current values read from the device.

#include "settings_test_support.h"

#include "settings/config_data.h"

#include <gmock/gmock.h>

namespace {

using psm::config_data;
using psm::schema_data;

// GoogleTest builds a new fixture for each test, so registered settings and scripted device values
// never carry over from one test to the next. A test registers records with add(), scripts what
// the device answers, then calls report(), which runs the generator and hands back the settings
// part of its JSON.
class SettingRecordsBuilderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The capture goes in before the configuration is touched, and TearDown removes it again;
        // the tests that call logged() depend on it being installed while the report runs.
        plugin_log_capture::install();
        configuration.set_serial("SN-1");
        configuration.set_product("Varen Tessa");
    }
    void TearDown() override { plugin_log_capture::uninstall(); }

    // Callers go on filling in bounds, texts and targets through the returned pointer after the
    // record is registered. That works only because the configuration and the test share one
    // object, which also lets a test look at state the generator writes back to the record.
    std::shared_ptr<schema_data> add(const std::string& key, int display, psm::SCHEMA_SETTING_TYPE type, int usage,
                                     int owner = 2)
    {
        auto record = std::make_shared<schema_data>(key);
        record->display_type = display;
        record->type = type;
        record->usage_id = usage;
        record->owner = owner;
        record->display_name = key;
        configuration.add_setting(record);
        return record;
    }

    // The reported settings by key; null when nothing was reported.
    Json::Value report(bool updates_only = false) { return report(configuration, updates_only); }
    // Taking the configuration as a parameter lets a test report on one other than the fixture's,
    // but its serial must also be SN-1 or the check below fails. The checks are EXPECT rather than
    // ASSERT because ASSERT macros cannot be used in a function that returns a value.
    Json::Value report(config_data& source, bool updates_only = false)
    {
        std::string json;
        std::string local;
        // The generator fills two texts. Only the first, meant for the host, is examined; the
        // second is received and ignored.
        source.generate_setting(device, json, local, false, updates_only);
        if (json.empty()) {
            return Json::Value();
        }
        Json::Value root;
        EXPECT_TRUE(headset_plugin::parse_json(json, root));
        EXPECT_EQ(root["cmd"], "updateSetting");
        EXPECT_EQ(root["params"]["serial"], "SN-1");
        return settings_of(root);
    }

    ScriptedDevice device;
    config_data configuration{"Varen Tessa", "1-2-3"};
};

TEST_F(SettingRecordsBuilderTest, SlidersAreBoundedExceptForBatteryAndSecureUsages)
{
    struct bounded_case {
        int usage;
        int value;
        bool reported;
    };
    // With bounds 0 to 100, usage 40 loses its record at 120 and at -5, while 16, 67 and 107 keep
    // theirs at 120. Both positive values are multiples of 5, so the step size plays no part in
    // the outcome.
    const std::vector<bounded_case> cases = {
        {40, 50, true}, {40, 120, false}, {16, 120, true}, {67, 120, true}, {107, 120, true}, {40, -5, false},
    };
    for (const auto& item : cases) {
        // Every case reuses the key Audio.Level, so each needs its own configuration. The device
        // is shared, and usage 40 is simply overwritten from case to case.
        config_data fresh("Varen Tessa", "1-2-3");
        fresh.set_serial("SN-1");
        auto slider = std::make_shared<schema_data>("Audio.Level");
        slider->display_type = psm::DISPLAY_SLIDER;
        slider->type = psm::SETTING_TYPE_INTEGER;
        slider->owner = 2;
        slider->usage_id = item.usage;
        slider->minimum = 0;
        slider->maximum = 100;
        slider->multiple_of = 5;
        fresh.add_setting(slider);
        device.set_value(item.usage, item.value);
        const Json::Value settings = report(fresh);
        EXPECT_EQ(settings.isMember("Audio.Level"), item.reported) << item.usage << " " << item.value;
        if (item.reported) {
            // For the exempt usages this expects the raw 120 beside a maximum of 100: the value is
            // passed through, not clamped.
            EXPECT_EQ(settings["Audio.Level"]["current"], item.value);
            EXPECT_EQ(settings["Audio.Level"]["maximum"], 100);
            EXPECT_EQ(settings["Audio.Level"]["multipleOf"], 5);
            EXPECT_EQ(settings["Audio.Level"]["displayType"], "slider");
        }
    }
}

TEST_F(SettingRecordsBuilderTest, NoiseSliderKeepsTheLowByteAndReadsItsMode)
{
    auto slider = add("Audio.Noise", psm::DISPLAY_SLIDER, psm::SETTING_TYPE_INTEGER, 64);
    slider->minimum = 0;
    slider->maximum = 100;
    // 0x132 is 306, far above the maximum of 100, yet the record must appear with the low byte
    // 0x32, which is 50 and within bounds.
    device.set_value(64, 0x132);
    // The mode is scripted as 2 while the high byte of the noise value is 1, so the expected
    // result can only come from the separate read of usage 63.
    device.set_value(63, 2);
    const Json::Value settings = report();
    EXPECT_EQ(settings["Audio.Noise"]["current"], 0x32);
    EXPECT_EQ(settings["Audio.Noise"]["mode"], 2);
}

TEST_F(SettingRecordsBuilderTest, TargetReadsAndTheSurroundingsMode)
{
    auto surroundings = add("Audio.Surroundings", psm::DISPLAY_SLIDER, psm::SETTING_TYPE_INTEGER, 22);
    surroundings->target_id = 28;
    surroundings->minimum = 0;
    surroundings->maximum = 10;
    // Nothing is scripted for usage 107. An ordinary setting without a value is dropped, as
    // Audio.Unread shows in the next test, so this record checks the exception.
    auto secure = add("Camera.Secure", psm::DISPLAY_LABEL, psm::SETTING_TYPE_INTEGER, 107);
    secure->target_id = 0;
    secure->minimum = 0;
    secure->maximum = 1;
    // The value is stored only under the pair of usage 22 and target 28, so a read that ignored
    // the target would not find the 4.
    device.targets[{22, 28}] = 4;
    const Json::Value settings = report();
    EXPECT_EQ(settings["Audio.Surroundings"]["current"], 4);
    // No mode is scripted here, yet the record must carry one. A missing member would read as JSON
    // null, which does not equal 0.
    EXPECT_EQ(settings["Audio.Surroundings"]["mode"], 0);
    // A secure-mode read that yields nothing counts as 0.
    EXPECT_EQ(settings["Camera.Secure"]["current"], 0);
}

TEST_F(SettingRecordsBuilderTest, DropdownsSwitchesAndUnboundSettings)
{
    auto gain = add("Audio.Gain", psm::DISPLAY_DROPDOWN, psm::SETTING_TYPE_STRING, 33);
    // Texts and values are parallel lists matched by index: the device's 3 sits at index 1 of the
    // values, which gives "Loud".
    gain->enum_texts = {"Soft", "Loud"};
    gain->enum_values = {1, 3};
    // The device will answer 7, which is not among the values, so there is no text to show and the
    // whole record is left out.
    auto lost = add("Audio.Lost", psm::DISPLAY_DROPDOWN, psm::SETTING_TYPE_STRING, 34);
    lost->enum_texts = {"Soft"};
    lost->enum_values = {1};
    // This has the same unmatched 7, but the auto companion keeps the record in the report, with
    // an empty current text.
    auto companion = add("Audio.Kept", psm::DISPLAY_DROPDOWN, psm::SETTING_TYPE_STRING, 35);
    companion->enum_texts = {"Soft"};
    companion->enum_values = {1};
    companion->auto_companion = std::make_shared<schema_data>("Audio.Kept.Auto");
    // Usage -1 means there is no device value to read, so the default "1" supplies both the
    // current and the default field, each as a JSON boolean.
    auto unbound = add("Audio.Local", psm::DISPLAY_SWITCH, psm::SETTING_TYPE_BOOLEAN, -1);
    unbound->default_value = "1";
    auto button = add("Device.Reset", psm::DISPLAY_BUTTON, psm::SETTING_TYPE_STRING, 107);
    auto hidden = add("Telemetry.Event", psm::DISPLAY_NONE, psm::SETTING_TYPE_INTEGER, 45);
    auto unread = add("Audio.Unread", psm::DISPLAY_SWITCH, psm::SETTING_TYPE_BOOLEAN, 36);
    device.set_value(33, 3);
    device.set_value(34, 7);
    device.set_value(35, 7);

    const Json::Value settings = report();
    EXPECT_EQ(settings["Audio.Gain"]["current"], "Loud");
    // Building the report also stores the matched text on the record itself.
    EXPECT_EQ(gain->last_text, "Loud");
    ASSERT_EQ(settings["Audio.Gain"]["enum"].size(), 2u);
    EXPECT_EQ(settings["Audio.Gain"]["enum"][1], "Loud");
    EXPECT_FALSE(settings.isMember("Audio.Lost"));
    EXPECT_EQ(settings["Audio.Kept"]["current"], "");
    EXPECT_EQ(settings["Audio.Local"]["current"], true);
    EXPECT_EQ(settings["Audio.Local"]["default"], true);
    EXPECT_FALSE(settings.isMember("Device.Reset"));
    EXPECT_TRUE(plugin_log_capture::logged("no display type for setting[Device.Reset]."));
    EXPECT_EQ(settings["Telemetry.Event"]["displayType"], "none");
    EXPECT_FALSE(settings["Telemetry.Event"].isMember("current"));
    EXPECT_FALSE(settings.isMember("Audio.Unread"));
    EXPECT_TRUE(plugin_log_capture::logged(" no value retrieved for 36, ignored"));
}

TEST_F(SettingRecordsBuilderTest, AdministratorAndDualSettings)
{
    add("Security.Lock", psm::DISPLAY_SWITCH, psm::SETTING_TYPE_BOOLEAN, 90, 1);
    auto admin = add("Camera.Mode_Admin", psm::DISPLAY_SWITCH, psm::SETTING_TYPE_BOOLEAN, 70, 3);
    auto user = add("Camera.Mode_User", psm::DISPLAY_SWITCH, psm::SETTING_TYPE_BOOLEAN, 71, 3);
    // All three settings have readable values, so any that is missing from the report was left out
    // because of ownership, not a failed read.
    device.set_value(90, 1);
    device.set_value(70, 1);
    device.set_value(71, 1);

    // Dual settings owned by the administrator are left out of the host's text; the user half of a
    // pair that follows the user is kept.
    Json::Value settings = report();
    EXPECT_FALSE(settings.isMember("Security.Lock"));
    EXPECT_FALSE(settings.isMember("Camera.Mode_Admin"));
    EXPECT_FALSE(settings.isMember("Camera.Mode_User")); // dual state 1
    // Only the administrator's half is changed, and the device values stay as they were. The user
    // half appearing afterwards shows that its visibility is worked out from its partner's value
    // at report time.
    configuration.set_setting_value("Camera.Mode_Admin", std::string(psm::kFollowUserConfig), {});
    settings = report();
    EXPECT_TRUE(settings.isMember("Camera.Mode_User")); // dual state 2
}

TEST_F(SettingRecordsBuilderTest, UpdatesOnlyReportsTheAwaitedSettings)
{
    add("Audio.Sidetone", psm::DISPLAY_SWITCH, psm::SETTING_TYPE_BOOLEAN, 21);
    add("Audio.Other", psm::DISPLAY_SWITCH, psm::SETTING_TYPE_BOOLEAN, 22);
    device.set_value(21, 1);
    device.set_value(22, 0);
    // Both switches can be read, but neither is awaited yet, so the generator leaves its text
    // empty and report() returns null.
    EXPECT_TRUE(report(true).isNull());
    EXPECT_TRUE(plugin_log_capture::logged(" setting data is empty."));
    EXPECT_TRUE(plugin_log_capture::logged("update setting skips [Audio.Sidetone]"));

    configuration.update_setting_list("Audio.Other", 22);
    const Json::Value settings = report(true);
    // Comparing the full list of names also proves that Audio.Sidetone stays out, although its
    // value is available.
    EXPECT_EQ(settings.getMemberNames(), std::vector<std::string>{"Audio.Other"});
    EXPECT_EQ(settings["Audio.Other"]["current"], false);
}

TEST_F(SettingRecordsBuilderTest, AutoSwitchesAndGreyedTargets)
{
    auto noise = add("Audio.Noise", psm::DISPLAY_SLIDER, psm::SETTING_TYPE_INTEGER, 60);
    noise->minimum = 0;
    noise->maximum = 10;
    // The companion is never registered by itself; its fields appear nested under "auto" in the
    // slider's record.
    noise->auto_companion = std::make_shared<schema_data>("Audio.Noise.Auto");
    noise->auto_companion->default_on = true;
    auto adaptive = add("Audio.Adaptive", psm::DISPLAY_SWITCH, psm::SETTING_TYPE_BOOLEAN, 61);
    // The target is named by key before it has been registered, so linking has to wait until all
    // the records are in place.
    adaptive->auto_target = "Audio.Target";
    auto target = add("Audio.Target", psm::DISPLAY_SLIDER, psm::SETTING_TYPE_INTEGER, 62);
    target->minimum = 0;
    target->maximum = 10;
    configuration.link_auto_settings();
    // The third argument scripts the auto state that goes with the value 5, and it is what the
    // companion's current field is expected to show.
    device.set_value(60, 5, 1);
    device.set_value(61, 1);
    device.set_value(62, 3);

    const Json::Value settings = report();
    EXPECT_EQ(settings["Audio.Noise"]["auto"]["displayType"], "switch");
    EXPECT_EQ(settings["Audio.Noise"]["auto"]["default"], true);
    EXPECT_EQ(settings["Audio.Noise"]["auto"]["current"], true);
    // Adaptive reads as on, so its target is marked on the record as well as in the JSON. The
    // target is still reported, only flagged.
    EXPECT_TRUE(target->auto_disabled);
    EXPECT_EQ(settings["Audio.Target"]["autoDisabled"], true);
}

TEST_F(SettingRecordsBuilderTest, AdapterReportFollowsPairingState)
{
    configuration.set_product("Varen USB-C HD Adapter");
    const std::vector<std::string> keys = {"Bluetooth.Connection.Disconnect", "Bluetooth.Connection.StartPair",
                                           "Bluetooth.History.Connect", "Bluetooth.History.Forget", "Other.Thing"};
    for (const auto& key : keys) {
        // All five records share usage 1, so the differing results for the four buttons must come
        // from their keys and the pairing state, not from the usage.
        add(key, key == "Other.Thing" ? psm::DISPLAY_PANEL : psm::DISPLAY_BUTTON, psm::SETTING_TYPE_STRING, 1);
    }
    add("Bluetooth.Panel.Number", psm::DISPLAY_PANEL, psm::SETTING_TYPE_INTEGER, 2);
    device.zib_pairing = 2;
    device.zib_connected = true;
    device.zib_connected_name = "Tessa";
    // The blank entry must vanish without leaving a doubled separator: the expected text is
    // "Alpha:Beta".
    device.zib_history = {"Alpha", "", "Beta"};

    // The adapter has its own generator, which takes the serial as an argument, so report() cannot
    // be used here. Capturing by reference lets the second call see the changed device state.
    const auto build = [&] {
        std::string json;
        configuration.generate_setting_zib(device, "SN-1", json);
        Json::Value root;
        EXPECT_TRUE(headset_plugin::parse_json(json, root));
        return settings_of(root);
    };
    Json::Value settings = build();
    EXPECT_FALSE(settings.isMember("Bluetooth.Connection.StartPair"));
    EXPECT_EQ(settings["Bluetooth.Connection.Disconnect"]["current"], "Tessa");
    EXPECT_EQ(settings["Bluetooth.Connection.Disconnect"]["pairing_connected"], true);
    EXPECT_EQ(settings["Bluetooth.History.Connect"]["grayOutSetting"], true);
    EXPECT_EQ(settings["Bluetooth.History.Connect"]["connection_history"], "Alpha:Beta");
    EXPECT_EQ(settings["Bluetooth.History.Forget"]["connection_history"], "Alpha:Beta");
    EXPECT_FALSE(settings.isMember("Other.Thing"));
    EXPECT_FALSE(settings.isMember("Bluetooth.Panel.Number"));

    // The state is now reversed: StartPair replaces Disconnect, and with the history emptied the
    // Connect entry is expected to disappear rather than show an empty list.
    device.zib_connected = false;
    device.zib_pairing = 1;
    device.zib_history.clear();
    device.zib_connected_name.clear();
    settings = build();
    EXPECT_EQ(settings["Bluetooth.Connection.StartPair"]["current"], "Pairing");
    EXPECT_FALSE(settings.isMember("Bluetooth.Connection.Disconnect"));
    EXPECT_FALSE(settings.isMember("Bluetooth.History.Connect"));
}

} // namespace
