/*
 * Checks how incoming JSON messages become records, output strings or callback arguments. Many
 * texts are built by the plug-in's own code and then decoded, so both sides must agree on member
 * names and value formats. Handwritten texts cover what the plug-in would not normally send:
 * broken JSON, missing members, wrong kinds and numbers out of range. Decoders report trouble in
 * different ways, through a false result, a log line, an exception or outputs left as they were,
 * and the tests fix which way applies where.
 */
#include "Accessories/AccessoriesManager/DeviceJsonDecoders.h"
#include "Accessories/AccessoriesManager/SettingSchema.h"

#include "testing/LogCapture.h"
#include "device/device_info.h"
#include "settings/accessories_data_channel.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <optional>
#include <stdexcept>

namespace {

using namespace device_json;
using testing_support::LogCapture;

// What the plug-in's codec writes for a message, for the round trips below.
std::string pluginText(const std::function<void(headset_plugin::json_callback)>& build)
{
    // Captured by reference, so the plug-in has to call back before build returns. With no call
    // the decoder would get an empty text, and with several calls it would get the last one.
    std::string text;
    build([&](const std::string& json) { text = json; });
    return text;
}

// GoogleTest makes a new fixture for each test, so the plug-in object starts fresh, but the log
// capture is shared by the whole program and has to be cleared by hand.
class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().clear(); }
    headset_plugin::accessories_data_channel plugin;
};

TEST_F(DecoderTest, UpgradeMessagesRoundTripIntoTheUpgradeRecord)
{
    using cb = headset_plugin::json_callback;
    device_setting_upgrading_info info;

    ASSERT_TRUE(decodeDownloadManifest(pluginText([&](cb d) { plugin.requestManifestInfo("S1", "Qaro", "Beta", "1.0", d); }), info));
    // Comparing tuples checks the fields together. The string references from std::tie are
    // compared with the literals by content, not by address.
    EXPECT_EQ(std::tie(info.serial_num, info.device_model, info.channel, info.current_version),
              std::make_tuple("S1", "Qaro", "Beta", "1.0"));

    // The same record serves the next message. Without the reset, "S1" or "1.0" left from the
    // previous one could satisfy a check that the decoder did not earn.
    info = {};
    ASSERT_TRUE(decodeDownloadImage(
        pluginText([&](cb d) { plugin.requestPackage("S1", "Qaro", "https://cdn/p", "Beta", "1.0", "2.0", "ab12", d); }), info));
    EXPECT_EQ(std::tie(info.serial_num, info.device_model, info.package_url, info.channel, info.current_version,
                       info.version_upgrade_to, info.sha),
              std::make_tuple("S1", "Qaro", "https://cdn/p", "Beta", "1.0", "2.0", "ab12"));

    info = {};
    ASSERT_TRUE(decodeUpgradeAvailable(pluginText([&](cb d) {
        // The version in use comes before the new one here. The reason text is passed along with
        // an available upgrade to show that it does not reach the record.
        plugin.notifyUpgradeAvailable("S1", "Pellux", "1.0", "2.0", "DECT Wireless", true, "ignored", "Red", "Stable", "H9", true, d);
    }), info));
    EXPECT_EQ(std::tie(info.serial_num, info.device_model, info.current_version, info.version_upgrade_to,
                       info.connection_type, info.color, info.channel, info.headset_serial, info.unavailable_reason),
              std::make_tuple("S1", "Pellux", "1.0", "2.0", "DECT Wireless", "Red", "Stable", "H9", ""));
    EXPECT_TRUE(info.upgrade_available);
    EXPECT_TRUE(info.bt_hid_upgradable);

    info = {};
    ASSERT_TRUE(decodeUpgradeAvailable(pluginText([&](cb d) {
        // The opposite case: with the flag off, the reason does arrive.
        plugin.notifyUpgradeAvailable("S1", "Pellux", "1.0", "2.0", "Wired", false, "battery low", "", "", "", false, d);
    }), info));
    EXPECT_FALSE(info.upgrade_available);
    EXPECT_EQ(info.unavailable_reason, "battery low");

    info = {};
    ASSERT_TRUE(decodeDownloadStatus(pluginText([&](cb d) { plugin.notifyDownloadProgress("S1", "Qaro", 42, d); }), info));
    EXPECT_EQ(std::tie(info.serial_num, info.device_model, info.percentage), std::make_tuple("S1", "Qaro", 42));

    info = {};
    ASSERT_TRUE(decodeDeviceRebooting(pluginText([&](cb d) { plugin.notifyDeviceRebooting("S1", "Qaro", 30, d); }), info));
    EXPECT_EQ(info.percentage, 30);

    info = {};
    // The versions are passed in the other order than for an available upgrade: the new one first,
    // then the current one. The result code -3 arrives as the text "deviceRemoved".
    ASSERT_TRUE(decodeUpgradeStatus(
        pluginText([&](cb d) { plugin.notifyUpgradeResult("S1", "Qaro", "2.0", "1.0", -3, "/tmp/f", "Beta", d); }), info));
    EXPECT_EQ(std::tie(info.serial_num, info.device_model, info.version_upgrade_to, info.current_version,
                       info.upgrade_status, info.file_path, info.channel),
              std::make_tuple("S1", "Qaro", "2.0", "1.0", "deviceRemoved", "/tmp/f", "Beta"));
}

TEST_F(DecoderTest, DeviceMessagesRoundTripIntoTheirOutputs)
{
    using cb = headset_plugin::json_callback;
    device_info added;
    decodeAddDevice(pluginText([&](cb d) { plugin.build_device_added("Desk", "Varen 28", "S1", "3.1", "Wired", d); }), added);
    EXPECT_EQ(std::tie(added.device_name, added.device_model, added.serial, added.software_version, added.connection_type),
              std::make_tuple("Desk", "Varen 28", "S1", "3.1", "Wired"));

    // These strings are reused by the decoders below without being reset. The serials S1, S2 and
    // so on differ between messages, so a decoder that failed to write its output would leave the
    // previous serial and fail.
    std::string model, type, serial, name, channel, colour, product;
    decodeRemoveDevice(pluginText([&](cb d) { plugin.build_device_removed("Varen 28", 28, "S1", d); }), model, type, serial);
    // The number 28 given to the plug-in comes back as a readable type name.
    EXPECT_EQ(std::tie(model, type, serial), std::make_tuple("Varen 28", "Varen USB HD Adapter", "S1"));

    decodeFriendlyName(pluginText([&](cb d) { plugin.build_friendly_name("M", "S2", "Kitchen", d); }), model, serial, name);
    EXPECT_EQ(std::tie(model, serial, name), std::make_tuple("M", "S2", "Kitchen"));

    decodeSetChannel(pluginText([&](cb d) { plugin.build_channel("S3", "Beta", d); }), serial, channel);
    EXPECT_EQ(std::tie(serial, channel), std::make_tuple("S3", "Beta"));

    decodeColorCode(pluginText([&](cb d) { plugin.build_color_code("S4", "Black", d); }), serial, colour);
    EXPECT_EQ(std::tie(serial, colour), std::make_tuple("S4", "Black"));

    int status = 0;
    decodeLogFetchStatus(pluginText([&](cb d) { plugin.build_log_fetch_status("S5", "P", 3, d); }), serial, product, status);
    EXPECT_EQ(std::tie(serial, product, status), std::make_tuple("S5", "P", 3));

    std::vector<std::string> config;
    // Takes however many texts a decoder passes and replaces the previous list, so the checks
    // below compare both the number of arguments and their order.
    const auto keep = [&](auto&&... values) { config = {values...}; };
    // The callback order is content, product, software version, device URL, serial, connection
    // type. A request has no content, so the first place is empty; the report further down fills
    // it.
    decodeGetZrConfig(pluginText([&](cb d) { plugin.build_zr_config_request("zr://dev", "Qaro", "1.0", "S6", "Wired", d); }), keep);
    // The plug-in's request carries no product or connection type.
    EXPECT_EQ(config, (std::vector<std::string>{"", "", "1.0", "zr://dev", "S6", ""}));

    // The order differs from the request above: the serial moves to fourth place, followed by the
    // dock serial, and there is no device URL. Product and connection type do arrive here.
    decodeGetZrSchemaConfig(
        pluginText([&](cb d) { plugin.build_zr_schema_config_request("Qaro", "1.0", "S7", "DK", "Wired", d); }), keep);
    EXPECT_EQ(config, (std::vector<std::string>{"", "Qaro", "1.0", "S7", "DK", "Wired"}));

    std::string report;
    // The report builder writes into an output string instead of calling back, so pluginText is
    // not needed.
    plugin.build_zr_config_report("zr://dev", "Qaro", "S8", "1.0", R"({"a":1})", report);
    decodeReportConfig(report, keep);
    EXPECT_EQ(config, (std::vector<std::string>{R"({"a":1})", "", "1.0", "zr://dev", "S8", ""}));
}

TEST_F(DecoderTest, InventoryRoundTripsIntoHeadsetAndDockMaps)
{
    // A fixed device for the plug-in to report. Headset and dock have different serials, "HS" and
    // "DK", so mixing them up would show in the maps. Colour, locale, privacy and the Bluetooth
    // flag are set to values that can be recognised in the headset map.
    struct Device final : headset_plugin::device_info {
        std::string get_headset_version() const override { return "1.0"; }
        std::string get_headset_model() const override { return "Varen 461"; }
        std::string get_model_name() const override { return "Varen 461"; }
        std::string get_headset_serial() const override { return "HS"; }
        std::string get_vendor_name() const override { return "Varen"; }
        std::string get_product_name() const override { return "Varen 461"; }
        int get_vendor_id() const override { return 0x05A6; }
        int get_product_id() const override { return 1; }
        std::string get_dock_serial() const override { return "DK"; }
        std::string get_dock_model_name() const override { return "Davuvevud"; }
        std::string get_adapter_serial() const override { return ""; }
        std::string get_adapter_model_name() const override { return ""; }
        std::string get_zib_version() const override { return ""; }
        std::string get_device_id() const override { return ""; }
        int get_device_type() const override { return 2; }
        std::string get_instance_id() const override { return ""; }
        std::string get_device_color() const override { return "Red"; }
        int get_device_kind() const override { return 1; }
        std::string get_device_url() const override { return ""; }
        bool is_dongle() const override { return false; }
        bool is_bthid_upgradable() const override { return true; }
        int get_link_state() const override { return 0; }
        std::string get_locale() const override { return "en_US"; }
        bool get_privacy() const override { return true; }
    };
    std::string text;
    // The device stays the same in both passes and only the adapter changes, so a difference in
    // the dock map comes from the adapter alone.
    for (auto adapter : {headset_plugin::ADAPTER_DECT, headset_plugin::ADAPTER_WIRED}) {
        plugin.report_inventory("DECT Wireless", headset_plugin::HEADSET_DISCONNECTED, adapter, true,
                                std::make_shared<Device>(),
                                [&](const std::string& json, auto&&...) { text = json; });
        // Tells a callback that was not called from one called with empty maps. The maps are
        // copied into it so that they can still be read after the decoder returns.
        std::optional<std::tuple<TextMap, TextMap, std::string, std::string>> got;
        decodeReportInventory(text, [&](const TextMap& headset, const TextMap& dock, const std::string& status,
                                        const std::string& serial) { got.emplace(headset, dock, status, serial); });
        ASSERT_TRUE(got);
        const auto& [headset, dock, status, serial] = *got;
        // The whole map is compared, so an extra member fails as well as a missing one. The
        // booleans arrive as the text "true", because the map holds texts.
        EXPECT_EQ(headset, (TextMap{{"btHidUpgradable", "true"}, {"color", "Red"}, {"connectionStatus", "disconnected"},
                                    {"connectionType", "DECT Wireless"}, {"deviceName", "Varen 461"}, {"locale", "en_US"},
                                    {"privacy", "true"}, {"product", "Varen 461"}, {"serial", "HS"},
                                    {"softwareVersion", "1.0"}, {"type", "headset"}, {"vendor", "Varen"}}));
        if (adapter == headset_plugin::ADAPTER_DECT) {
            EXPECT_EQ(dock, (TextMap{{"model", "Davuvevud"}, {"serial", "DK"}, {"type", "dock"}}));
        } else {
            EXPECT_TRUE(dock.empty()); // "dock" is null
        }
        EXPECT_EQ(status, "disconnected");
        EXPECT_EQ(serial, "HS");
    }

    bool called = false;
    // There is no headset object here, so the callback is not called and an error line is logged.
    // The null dock is not the cause, since the wired pass above has one too and succeeds.
    decodeReportInventory(R"({"cmd":"reportInventory","params":{"dock":null}})", [&](auto&&...) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(LogCapture::instance().count("ERROR!!! invalid json format, no [cmd]", "Error"), 1u);
}

TEST_F(DecoderTest, StrictMessagesCheckCommandTypesAndRequiredMembers)
{
    int calls = 0;
    const auto count = [&](auto&&...) { ++calls; };
    auto& log = LogCapture::instance();
    struct Case {
        std::string text;
        std::string line;
    };
    // The rows follow a message through the checks: text present, valid JSON, both members there,
    // both of the right type, the command name, then the required members. The trailing space in
    // "getZrConfig " shows that the name must match exactly and is not trimmed.
    const Case cases[] = {
        {"", "empty payload, drop"},
        {"{", "JSON parse error!! error msg: "},
        {R"({"cmd":"getZrConfig"})", "missing key: [cmd] or [params]"},
        {R"({"cmd":"getZrConfig","params":"text"})", "type mismatch for keys: [cmd, params]"},
        {R"({"cmd":7,"params":{}})", "type mismatch for keys: [cmd, params]"},
        {R"({"cmd":"getZrConfig ","params":{"deviceUrl":"u","serial":"s"}})",
         "mismatch[cmd]: expected[getZrConfig], got[getZrConfig ]"},
        {R"({"cmd":"getZrConfig","params":{"deviceUrl":"u"}})", "missing key: [params][serial]"},
    };
    for (const auto& c : cases) {
        // Cleared for each row because two texts expect the same type mismatch line, which would
        // otherwise be counted twice.
        log.clear();
        decodeGetZrConfig(c.text, count);
        EXPECT_EQ(log.count(c.line), 1u) << c.text;
    }
    // Looked at after the loop, so one check covers the refused texts together.
    EXPECT_EQ(calls, 0);

    // The message itself is complete, which leaves the missing callback as the only reason to drop
    // it.
    decodeGetZrConfig(R"({"cmd":"getZrConfig","params":{"deviceUrl":"u","serial":"s"}})", nullptr);
    EXPECT_EQ(log.count("no callback provided, drop", "Warn"), 1u);
}

TEST_F(DecoderTest, PercentagesOutsideTheRangeAreRefused)
{
    // Each row gives the text, whether it is accepted, and the number left in the record. Both
    // ends, 0 and 100, are accepted, and "55%" is read as 55 because the conversion stops at the
    // sign.
    const std::tuple<std::string, bool, int> cases[] = {{"101", false, 101}, {"-1", false, -1}, {"100", true, 100},
                                                        {"0", true, 0},      {"55%", true, 55}};
    for (const auto& [text, accepted, stored] : cases) {
        LogCapture::instance().clear();
        device_setting_upgrading_info info;
        const bool result = decodeDownloadStatus(
            R"({"cmd":"notifyDownloadStatus","params":{"device_model":"M","downloadPercentage":")" + text +
                R"(","serial_num":"S"}})",
            info);
        EXPECT_EQ(result, accepted) << text;
        // A refused number is still stored: after "101" the record holds 101. A caller has to look
        // at the result before using the percentage.
        EXPECT_EQ(info.percentage, stored) << text;
        EXPECT_EQ(LogCapture::instance().count("invalid percentage: " + std::to_string(stored), "Warn"),
                  accepted ? 0u : 1u);
    }
    // A reboot keeps what it is told and reads an empty percentage as 0.
    device_setting_upgrading_info info;
    // Starts at 9 so that the 0 below must have been written by the decoder.
    info.percentage = 9;
    EXPECT_TRUE(decodeDeviceRebooting(R"({"params":{"device_model":"M","serial_num":"S"}})", info));
    EXPECT_EQ(info.percentage, 0);
    EXPECT_TRUE(decodeDeviceRebooting(R"({"params":{"device_model":"M","downloadPercentage":"150","serial_num":"S"}})", info));
    EXPECT_EQ(info.percentage, 150);
}

// Which inputs raise: the dispatcher catches these, so the decoders must not swallow them.
TEST_F(DecoderTest, WrongKindsAndNonNumbersRaise)
{
    device_setting_upgrading_info info;
    EXPECT_THROW(decodeDownloadStatus(R"({"params":{"downloadPercentage":"abc","serial_num":"S"}})", info),
                 std::invalid_argument);
    // The serial was read before the conversion failed and stays.
    EXPECT_EQ(info.serial_num, "S");
    // Made of digits but too large for an int, so it raises a different exception than "abc" does.
    EXPECT_THROW(decodeDownloadStatus(R"({"params":{"downloadPercentage":"99999999999"}})", info), std::out_of_range);
    // JsonCpp refuses to turn an array into a string, and likewise the object further down and a
    // text into a boolean.
    EXPECT_THROW(decodeDownloadManifest(R"({"params":{"serial_num":["S"]}})", info), Json::LogicError);
    // The value is converted before the callback matters, so the exception comes even with a null
    // callback.
    EXPECT_THROW(decodeUpdatePrivacy(R"({"cmd":"updatePrivacy","params":{"privacy":"yes"}})", nullptr), Json::LogicError);
    std::string serial, channel;
    EXPECT_THROW(decodeSetChannel(R"({"params":{"serial":{"a":1}}})", serial, channel), Json::LogicError);

    // The C conversion reads 0 where there is no number; nothing raises.
    int binding = -1, state = -1;
    // "x" holds no digits and gives 0 for both outputs; they start at -1 to show that they were
    // written.
    decodePropChange(R"({"params":{"secureCamStatus":"x","serial_num":"S"}})", serial, binding, state);
    EXPECT_EQ(std::tie(binding, state), std::make_tuple(0, 0));
    // A text such as "usb" gives the same 0 that the number 0 would give, so 0 does not prove that
    // a number was sent. Input that is not JSON gives -1 instead.
    EXPECT_EQ(decodeUpgradeSource(R"({"params":{"serial_num":"S","upgradeSource":"2"}})", serial), 2);
    EXPECT_EQ(decodeUpgradeSource(R"({"params":{"upgradeSource":"usb"}})", serial), 0);
    EXPECT_EQ(decodeUpgradeSource("nope", serial), -1);
}

TEST_F(DecoderTest, CameraStatusCarriesBindingAndSecureState)
{
    // One number carries both outputs. 22 is 16 + 4 + 2 and gives binding 1 and state 2; the other
    // values are below 16 and give binding 0. 3 lacks the 4 and gives state 0, 4 and 5 both give
    // 1, and 7 gives 3.
    const std::tuple<std::string, int, int> cases[] = {{"22", 1, 2}, {"4", 0, 1}, {"7", 0, 3}, {"3", 0, 0}, {"5", 0, 1}};
    for (const auto& [value, binding, state] : cases) {
        std::string serial;
        // Neither -1 is an expected result, so an output that the decoder skipped cannot pass.
        int gotBinding = -1, gotState = -1;
        decodePropChange(R"({"cmd":"reportPropChange","params":{"secureCamStatus":")" + value + R"(","serial_num":"C1"}})",
                         serial, gotBinding, gotState);
        EXPECT_EQ(serial, "C1");
        EXPECT_EQ(std::tie(gotBinding, gotState), std::tie(binding, state)) << value;
    }
}

TEST_F(DecoderTest, LanguageListIsKeyedByValue)
{
    // As the plug-in writes it: members named by locale code, display text as value.
    std::string serial;
    TextMap languages;
    // Display text becomes the key and locale code the value. "English" appears twice, and the
    // entry of en_US, the first in key order, is kept while fr_FR is dropped. The serial sits
    // among the languages and must not end up in the map.
    decodeLanguageList(
        R"({"cmd":"reportLanguageList","params":{"de_DE":"Deutsch","en_US":"English","fr_FR":"English","serial":"S1"}})",
        serial, languages);
    EXPECT_EQ(serial, "S1");
    EXPECT_EQ(languages, (TextMap{{"Deutsch", "de_DE"}, {"English", "en_US"}}));

    // Named after the language with the code as value: the code becomes the key.
    languages.clear();
    decodeLanguageList(R"({"params":{"English":"en_US","serial":"S2"}})", serial, languages);
    EXPECT_EQ(serial, "S2");
    EXPECT_EQ(languages, (TextMap{{"en_US", "English"}}));

    // The text cannot be parsed, so the serial from the message before stays.
    decodeLanguageList("not json", serial, languages);
    EXPECT_EQ(serial, "S2");
}

TEST_F(DecoderTest, SmallerMessagesFollowTheirOwnRules)
{
    // Preset to "old" to show that both outputs are overwritten with empty texts when the decoder
    // finds nothing to take from this message, instead of keeping what they held.
    std::string serial = "old", colour = "old";
    decodeColorCode(R"({"cmd":"reportColorCode","params":{"color":"Red","serial":"S"}})", serial, colour);
    EXPECT_EQ(std::tie(serial, colour), std::make_tuple("", ""));

    std::vector<std::string> privacy;
    // A number is accepted as the flag: 1 becomes true. The last argument is a small JSON text
    // rebuilt from the flag, so it says true and not 1.
    decodeUpdatePrivacy(R"({"cmd":"updatePrivacy","params":{"deviceId":"D","device_name":"N","privacy":1,"serial_num":"S"}})",
                        [&](const std::string& id, const std::string& name, const std::string& s, bool flag,
                            const std::string& text) { privacy = {id, name, s, flag ? "on" : "off", text}; });
    EXPECT_EQ(privacy, (std::vector<std::string>{"D", "N", "S", "on", R"({"privacy":true})"}));
    EXPECT_EQ(LogCapture::instance().count("parsed json result: deviceId: [D], serial_num: [S], privacy: [true]", "Debug"), 1u);
    // The missing member is reported as an error; the null callback plays no part in that line.
    decodeUpdatePrivacy(R"({"cmd":"updatePrivacy","params":{"serial_num":"S"}})", nullptr);
    EXPECT_EQ(LogCapture::instance().count("ERROR!!! invalid json format, no [privacy]", "Error"), 1u);

    std::vector<std::string> setting;
    decodeUpdateSetting(
        R"({"cmd":"updateSetting","msg_type":"advanceSetting","params":{"connectionType":"W","dockSerial":"D","model":"M","product":"P","refresh":true,"serial":"S","setting":"{}","softwareVersion":"1"}})",
        [&](auto&&... values) { setting = {values...}; });
    // The setting text comes first, although it is nearly last in the message. The "refresh"
    // member is not handed on.
    EXPECT_EQ(setting, (std::vector<std::string>{"{}", "P", "M", "1", "S", "D", "W"}));

    // "channel" of an upgrade result is taken only when present.
    device_setting_upgrading_info info;
    info.channel = "Beta";
    // The record keeps the channel set above because the message has none.
    EXPECT_TRUE(decodeUpgradeStatus(R"({"params":{"serial_num":"S","upgradeStatus":"upgradeError"}})", info));
    EXPECT_EQ(info.channel, "Beta");
    // Without the availability flag the message is refused, not read as "no upgrade".
    EXPECT_FALSE(decodeUpgradeAvailable(R"({"params":{"serial_num":"S"}})", info));
    EXPECT_EQ(LogCapture::instance().count("no available flag", "Warn"), 1u);

    // Starts at 5 so that -1 must come from the decoder, which uses it when the status is missing;
    // 0 would look like a reported value.
    int status = 5;
    std::string product;
    decodeLogFetchStatus(R"({"params":{"serial":"S"}})", serial, product, status);
    EXPECT_EQ(status, -1);
}

TEST_F(DecoderTest, LoggedMessagesHideAddresses)
{
    device_setting_upgrading_info info;
    decodeDownloadImage(R"({"cmd":"downloadImage","params":{"device_model":"M","packageUrl":"https://cdn.example/p","serial_num":"S"}})",
                        info);
    // The record must keep the real address, since hiding it applies to the log alone.
    EXPECT_EQ(info.package_url, "https://cdn.example/p");
    EXPECT_TRUE(LogCapture::instance().neverMentions("cdn.example"));
    // Only the address is replaced in the logged payload; the other members, the serial among
    // them, appear as they were sent.
    EXPECT_EQ(LogCapture::instance().count(R"(begin to parse the payload {"cmd":"downloadImage","params":{"device_model":"M","packageUrl":"<redacted>","serial_num":"S"}})", "Debug"), 1u);
}

} // namespace
