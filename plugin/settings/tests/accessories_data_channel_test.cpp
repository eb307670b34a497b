/*
 * Checks the channel that turns device facts into JSON messages for the host, and host messages
 * back into callback arguments. Builder output is compared as whole text, which pins member names,
 * value types and order; a refusal shows as a callback that never ran. Parser tests keep the
 * callback's arguments in a vector and clear it before input that must be ignored. The fixture
 * captures the log around each test, because some outcomes differ only in the line they write.
 */
#include "settings/accessories_data_channel.h"

#include "device/device_info.h"
#include "device/plugin_log.h"
#include "testing/plugin/plugin_log_capture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

using headset_plugin::accessories_data_channel;

// Captures the plug-in's log lines for one test.
class ChannelTest : public ::testing::Test {
protected:
    // Must stay paired with the uninstall in TearDown, so that the capture does not outlive the
    // test that asked for it.
    void SetUp() override { plugin_log_capture::install(); }
    void TearDown() override { plugin_log_capture::uninstall(); }

    static std::vector<std::string> takeLines() { return plugin_log_capture::take(); }
    static bool logged(const std::string& part) { return plugin_log_capture::logged(part); }

    // GoogleTest builds a new fixture for each test, so state left in the channel by one test
    // can't reach the next.
    accessories_data_channel channel;
};

// The facts a device answers; each test sets the ones it shows.
struct FakeDevice final : headset_plugin::device_info {
    std::string serial = "HS-1";
    std::string version = "1.2.3";
    std::string vendor = "Varen";
    // The inventory and analytics reports are refused for an unknown product name, so the default
    // has to be one the channel recognizes; tests replace it to provoke the refusal.
    std::string product_name = "Varen 461";
    int product_id = 0x4100;
    std::string model_name = "Varen 461";
    // Chooses the "type" text of the headset entry: 1 gives "headset" and 2 gives "camera".
    int kind = 1;
    // Empty leaves the "color" member out of the inventory altogether; an empty locale does the
    // same for "locale".
    std::string color;
    bool privacy = false;
    std::string locale;
    bool bthid = false;
    std::string dock_serial = "DOCK-1";
    std::string dock_model = "Davuvevud";
    std::string adapter_serial = "AD-1";
    std::string adapter_model = "Varen USB HD Adapter";
    std::string zib_version = "9.9";
    int link = 0;

    std::string get_headset_version() const override { return version; }
    // Shares its field with get_model_name, so the expected texts hold whichever of the two the
    // channel asks for.
    std::string get_headset_model() const override { return model_name; }
    std::string get_model_name() const override { return model_name; }
    std::string get_headset_serial() const override { return serial; }
    std::string get_vendor_name() const override { return vendor; }
    std::string get_product_name() const override { return product_name; }
    int get_vendor_id() const override { return 0x05A6; }
    int get_product_id() const override { return product_id; }
    std::string get_dock_serial() const override { return dock_serial; }
    std::string get_dock_model_name() const override { return dock_model; }
    std::string get_adapter_serial() const override { return adapter_serial; }
    std::string get_adapter_model_name() const override { return adapter_model; }
    std::string get_zib_version() const override { return zib_version; }
    std::string get_device_id() const override { return "id-1"; }
    int get_device_type() const override { return 2; }
    std::string get_instance_id() const override { return {}; }
    std::string get_device_color() const override { return color; }
    int get_device_kind() const override { return kind; }
    std::string get_device_url() const override { return {}; }
    bool is_dongle() const override { return false; }
    bool is_bthid_upgradable() const override { return bthid; }
    int get_link_state() const override { return link; }
    std::string get_locale() const override { return locale; }
    bool get_privacy() const override { return privacy; }
};

// Runs a builder and answers what it built, or nothing; a second call of the callback fails.
std::optional<std::string> built(const std::function<void(headset_plugin::json_callback)>& build)
{
    // The callback writes to this local by reference, so a builder has to call back before it
    // returns. One that kept the callback for later would look like a refusal here and then write
    // to a variable that is gone.
    std::optional<std::string> text;
    build([&](const std::string& json) {
        // A second call is recorded as a failure but does not stop the test; the later text then
        // replaces the earlier one.
        EXPECT_FALSE(text.has_value()) << "callback called twice";
        text = json;
    });
    return text;
}

// Members stand in sorted order whatever order a builder sets them in, because jsoncpp keeps
// objects sorted by name. Capitals sort before the underscore, so "deviceName" comes before
// "device_model". Renaming a member can therefore also move it within the expected text.
TEST_F(ChannelTest, EveryBuilderWritesItsGoldenText)
{
    const std::string up = "http://cdn/p.bin";
    struct Case {
        // Printed with a failed comparison, since the texts alone don't say which row they belong
        // to.
        const char* name;
        std::function<void(headset_plugin::json_callback)> build;
        std::string expected;
    };
    auto& c = channel;
    using cb = headset_plugin::json_callback;
    // Value types are part of what is pinned: the log status is the number 2, but a download
    // percentage of 42 is the string "42", and "deviceUpgradeAvailable" is the string "true" next
    // to the real boolean "btHidUpgradable". The removal rows turn a number into a connection
    // text: 73 gives "Bluetooth", 29 the adapter's name and 1 "Wired". The first config request
    // takes a connection argument that does not appear in its text, while the schema request
    // writes it out.
    const Case cases[] = {
        {"colour", [&](cb d) { c.build_color_code("S1", "Black", d); },
         R"({"cmd":"reportColorCode","color":"Black","serial":"S1"})"},
        {"ruvo on", [&](cb d) { c.build_ruvo_connection(true, "D", "N", "S1", d); },
         R"({"cmd":"ruvo_connected","params":{"capability":"ruvo","deviceId":"D","device_name":"N","serial_num":"S1"}})"},
        {"ruvo off", [&](cb d) { c.build_ruvo_connection(false, "D", "N", "S1", d); },
         R"({"cmd":"ruvo_disconnected","params":{"capability":"ruvo","deviceId":"D","device_name":"N","serial_num":"S1"}})"},
        {"ruvo response", [&](cb d) { c.build_ruvo_response("D", "N", "S1", "{\"a\":1}", d); },
         R"({"cmd":"ruvo_response","msg_type":"ruvo","params":{"cmd_content":"{\"a\":1}","deviceId":"D","device_name":"N","serial_num":"S1"}})"},
        {"config request", [&](cb d) { c.build_zr_config_request("zr://u", "M", "1.0", "S1", "Wired", d); },
         R"({"cmd":"getZrConfig","params":{"deviceUrl":"zr://u","model":"M","serial":"S1","softwareVersion":"1.0"}})"},
        {"schema request", [&](cb d) { c.build_zr_schema_config_request("M", "1.0", "S1", "DK", "Wired", d); },
         R"({"cmd":"getZrSchemaConfig","params":{"connectionType":"Wired","dockSerial":"DK","model":"M","serial":"S1","softwareVersion":"1.0"}})"},
        {"channel", [&](cb d) { c.build_channel("S1", "Beta", d); },
         R"({"cmd":"setChannel","params":{"Firmware.Channel":"Beta","serial":"S1"}})"},
        {"added", [&](cb d) { c.build_device_added("Name", "M", "S1", "1.0", "Wired", d); },
         R"({"cmd":"addDevice","params":{"connectionType":"Wired","deviceName":"Name","device_model":"M","serial":"S1","softwareVersion":"1.0"}})"},
        {"friendly", [&](cb d) { c.build_friendly_name("M", "S1", "Desk", d); },
         R"({"cmd":"updateFriendlyName","params":{"device_model":"M","friendlyName":"Desk","serial":"S1"}})"},
        {"removed bt", [&](cb d) { c.build_device_removed("M", 73, "S1", d); },
         R"({"cmd":"removeDevice","params":{"connectionType":"Bluetooth","device_model":"M","serial":"S1"}})"},
        {"removed adapter", [&](cb d) { c.build_device_removed("M", 29, "S1", d); },
         R"({"cmd":"removeDevice","params":{"connectionType":"Varen USB HD Adapter","device_model":"M","serial":"S1"}})"},
        {"removed wired", [&](cb d) { c.build_device_removed("M", 1, "S1", d); },
         R"({"cmd":"removeDevice","params":{"connectionType":"Wired","device_model":"M","serial":"S1"}})"},
        {"log status", [&](cb d) { c.build_log_fetch_status("S1", "P", 2, d); },
         R"({"cmd":"reportLogFecthStatus","params":{"product":"P","serial":"S1","status":2}})"},
        {"button", [&](cb d) { c.reportHalvoButtonEvent("", "S1", "", d); },
         R"({"cmd":"halvoButtonEvent","params":{"deviceId":"","keyEvent":"singlePress","product":"","serial_num":"S1"}})"},
        {"meeting", [&](cb d) { c.build_user_in_meeting(d); }, R"({"cmd":"userInMeeting"})"},
        {"manifest", [&](cb d) { c.requestManifestInfo("S1", "M", "Stable", "1.0", d); },
         R"({"cmd":"downloadManifest","params":{"channel":"Stable","currentVersion":"1.0","device_model":"M","serial_num":"S1"}})"},
        {"package", [&](cb d) { c.requestPackage("S1", "M", up, "Stable", "1.0", "2.0", "abc", d); },
         R"({"cmd":"downloadImage","params":{"channel":"Stable","currentVersion":"1.0","device_model":"M","packageUrl":"http://cdn/p.bin","serial_num":"S1","sha":"abc","versionUpgradeTo":"2.0"}})"},
        {"available",
         [&](cb d) { c.notifyUpgradeAvailable("S1", "M", "1.0", "2.0", "Wired", true, "", "Red", "Beta", "H1", false, d); },
         R"({"cmd":"upgradeAvailable","params":{"btHidUpgradable":false,"channel":"Beta","color":"Red","connectionType":"Wired","currentVersion":"1.0","deviceUpgradeAvailable":"true","device_model":"M","headset_serial":"H1","serial_num":"S1","unavailableReason":"","versionUpgradeTo":"2.0"}})"},
        {"not available",
         [&](cb d) { c.notifyUpgradeAvailable("S1", "M", "1.0", "2.0", "BT", false, "low battery", "", "", "", true, d); },
         R"({"cmd":"upgradeAvailable","params":{"btHidUpgradable":true,"channel":"","color":"","connectionType":"BT","currentVersion":"1.0","deviceUpgradeAvailable":"false","device_model":"M","headset_serial":"","serial_num":"S1","unavailableReason":"low battery","versionUpgradeTo":"2.0"}})"},
        {"download", [&](cb d) { c.notifyDownloadProgress("S1", "M", 42, d); },
         R"({"cmd":"notifyDownloadStatus","params":{"device_model":"M","downloadPercentage":"42","serial_num":"S1"}})"},
        {"rebooting", [&](cb d) { c.notifyDeviceRebooting("S1", "M", 7, d); },
         R"({"cmd":"notifyDeviceRebooting","params":{"device_model":"M","downloadPercentage":"7","serial_num":"S1"}})"},
    };
    for (const auto& test : cases) {
        // The substitute can't equal a JSON text, so a builder that refuses shows up as a readable
        // mismatch under the row's name.
        EXPECT_EQ(built(test.build).value_or("<refused>"), test.expected) << test.name;
    }

    // This builder answers through a reference argument, not a callback, so the starting text
    // makes it visible if nothing was written.
    std::string report = "untouched";
    channel.build_zr_config_report("zr://u", "M", "S1", "1.0", "{}", report);
    EXPECT_EQ(report,
              R"({"cmd":"reportConfig","msg_type":"advanceSetting","params":{"cmd_content":"{}","model":"M","serial_num":"S1","softwareVersion":"1.0","zrDeviceUrl":"zr://u"}})");
}

TEST_F(ChannelTest, UpgradeResultCodesChooseTheStatusText)
{
    // The status text is chosen by the exact code, sign included: -3 gives "deviceRemoved" while 3
    // gives "upgradeError".
    const std::pair<int, const char*> cases[] = {
        {0, "upgradeSuccess"}, {-3, "deviceRemoved"}, {-1, "upgradeInterrupted"}, {7, "deviceUpgrading"},
        {3, "upgradeError"},
    };
    for (const auto& [result, status] : cases) {
        // The target version comes before the current one in this call, the reverse of
        // notifyUpgradeAvailable: "2.0" ends up in "versionUpgradeTo" and "1.0" in
        // "currentVersion". The init-capture copies result, since C++17 does not let a structured
        // binding be captured by name.
        const auto text = built([&, result = result](auto d) { channel.notifyUpgradeResult("S1", "M", "2.0", "1.0", result, "/f", "", d); });
        EXPECT_EQ(text.value_or(""),
                  std::string(R"({"cmd":"notifyUpgradeStatus","params":{"channel":"","currentVersion":"1.0","device_model":"M","filePath":"/f","serial_num":"S1","upgradeStatus":")") +
                      status + R"(","versionUpgradeTo":"2.0"}})");
        // The log need not be emptied between rows, as the code makes each line distinct:
        // "result:3" is not found within "result:-3".
        EXPECT_TRUE(logged("entering, result:" + std::to_string(result)));
    }
}

TEST_F(ChannelTest, RefusedBuildsSendNothingAndSayWhereTheyLog)
{
    // A callback without a target. Builders have to notice that before they call it.
    const headset_plugin::json_callback none;
    auto& c = channel;
    using cb = headset_plugin::json_callback;
    struct Case {
        const char* name;
        std::function<void(cb)> build;
        // Compared for equality below, so a row marked false also fails if the "invalid parameter"
        // line does appear.
        bool logsInvalid;
    };
    // Each row leaves a needed argument empty. The button event is the exception in needing all
    // three empty to be refused: with just the serial given, it is built in the golden table
    // above.
    const Case cases[] = {
        {"colour without colour", [&](cb d) { c.build_color_code("S1", "", d); }, false},
        {"channel without serial", [&](cb d) { c.build_channel("", "Beta", d); }, false},
        {"added without version", [&](cb d) { c.build_device_added("N", "M", "S1", "", "Wired", d); }, false},
        {"friendly without name", [&](cb d) { c.build_friendly_name("M", "S1", "", d); }, false},
        {"removed without serial", [&](cb d) { c.build_device_removed("M", 1, "", d); }, false},
        {"button all empty", [&](cb d) { c.reportHalvoButtonEvent("", "", "", d); }, true},
        {"manifest without channel", [&](cb d) { c.requestManifestInfo("S1", "M", "", "1.0", d); }, true},
        {"package without url", [&](cb d) { c.requestPackage("S1", "M", "", "c", "1", "2", "s", d); }, true},
        {"available without target", [&](cb d) { c.notifyUpgradeAvailable("S1", "M", "1", "", "W", true, "", "", "", "", false, d); }, true},
        {"result without serial", [&](cb d) { c.notifyUpgradeResult("", "M", "2", "1", 0, "", "", d); }, true},
        {"download without model", [&](cb d) { c.notifyDownloadProgress("S1", "", 5, d); }, true},
        {"reboot without serial", [&](cb d) { c.notifyDeviceRebooting("", "M", 5, d); }, true},
    };
    for (const auto& test : cases) {
        // Each row has to be judged by its own lines. Otherwise the first "invalid parameter"
        // would satisfy all the later rows that expect one.
        takeLines();
        EXPECT_FALSE(built(test.build).has_value()) << test.name;
        EXPECT_EQ(logged("invalid parameter"), test.logsInvalid) << test.name;
    }
    // An empty callback refuses silently where the table has no log, and never throws.
    takeLines();
    channel.build_ruvo_connection(true, "D", "N", "S", none);
    channel.build_zr_config_request("u", "m", "v", "s", "c", none);
    // The arguments are complete, so the empty callback is the only ground for refusal.
    channel.requestManifestInfo("S1", "M", "Stable", "1.0", none);
    EXPECT_TRUE(logged("invalid parameter"));
}

// The adapter type decides what goes under "dock": wired gives null, DECT gives the base's model
// and serial, and USB-C gives the adapter's with its version. The callback also receives the
// status, serial and connection type as separate values, which must agree with those in the text.
TEST_F(ChannelTest, InventoryDescribesTheHeadsetAndItsBaseOrAdapter)
{
    auto device = std::make_shared<FakeDevice>();
    struct Answer {
        std::string text, status, serial, type;
    };
    const auto inventory = [&](headset_plugin::HEADSET_CONNECTION_STATUS status, headset_plugin::HEADSET_ADAPTER_TYPE adapter,
                               bool known = true) {
        // Stays empty if the callback doesn't run, which is how the refusals at the end of this
        // test are told from answers.
        std::optional<Answer> answer;
        channel.report_inventory("Wired", status, adapter, known, device,
                                 [&](const std::string& text, const std::string& connection, const std::string& serial,
                                     const std::string& type) { answer = Answer{text, connection, serial, type}; });
        return answer;
    };

    // Neither base nor adapter: "dock" is null; no colour or locale, so neither member.
    auto plain = inventory(headset_plugin::HEADSET_CONNECTED, headset_plugin::ADAPTER_WIRED);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text,
              R"({"cmd":"reportInventory","params":{"dock":null,"headset":{"btHidUpgradable":false,"connectionStatus":"connected","connectionType":"Wired","deviceName":"Varen 461","privacy":false,"product":"Varen 461","serial":"HS-1","softwareVersion":"1.2.3","type":"headset","vendor":"Varen"}}})");
    EXPECT_EQ(plain->status, "connected");
    EXPECT_EQ(plain->serial, "HS-1");
    EXPECT_EQ(plain->type, "Wired");

    // The same device object is used again, so changes add up: the adapter rows below still run
    // with this colour, locale and kind, and they check only the "dock" part of the text.
    device->color = "Black";
    device->locale = "de_DE";
    device->privacy = true;
    device->kind = 2;
    auto dect = inventory(headset_plugin::HEADSET_DISCONNECTED, headset_plugin::ADAPTER_DECT);
    ASSERT_TRUE(dect);
    EXPECT_EQ(dect->status, "disconnected");
    EXPECT_EQ(dect->text,
              R"({"cmd":"reportInventory","params":{"dock":{"model":"Davuvevud","serial":"DOCK-1","type":"dock"},"headset":{"btHidUpgradable":false,"color":"Black","connectionStatus":"disconnected","connectionType":"Wired","deviceName":"Varen 461","locale":"de_DE","privacy":true,"product":"Varen 461","serial":"HS-1","softwareVersion":"1.2.3","type":"camera","vendor":"Varen"}}})");

    // Adapter pairing: 1 unpaired, 2 paired, anything else leaves the member out.
    const std::pair<int, std::string> pairing[] = {{1, R"("pairing":"unpaired",)"}, {2, R"("pairing":"paired",)"}, {0, ""}};
    for (const auto& [link, member] : pairing) {
        device->link = link;
        auto adapter = inventory(headset_plugin::HEADSET_CONNECTED, headset_plugin::ADAPTER_USB_C_HD);
        ASSERT_TRUE(adapter);
        // The pairing text brings its own trailing comma. With link 0 it is empty, so "model" must
        // be followed directly by "serial", which proves that the member is absent and not merely
        // blank.
        EXPECT_NE(adapter->text.find(R"("dock":{"connectionType":"Wired","model":"Varen USB HD Adapter",)" + member +
                                     R"("serial":"AD-1","type":"adapter","version":"9.9"})"),
                  std::string::npos)
            << adapter->text;
    }

    // Two separate grounds for refusal. Here the product name is still a recognized one and only
    // the flag says the device is unknown; below, the flag is true again and only the name is
    // wrong. The log lines tell the two apart.
    EXPECT_FALSE(inventory(headset_plugin::HEADSET_CONNECTED, headset_plugin::ADAPTER_WIRED, false));
    EXPECT_TRUE(logged("Ignoring third-party device"));
    device->product_name = "Acme Phone";
    EXPECT_FALSE(inventory(headset_plugin::HEADSET_CONNECTED, headset_plugin::ADAPTER_WIRED));
    EXPECT_TRUE(logged("unsupported prduct name Acme Phone"));
}

// An incomplete media map shortens the report but doesn't stop it, whereas an unknown product name
// does.
TEST_F(ChannelTest, AnalyticsCarryTheMediaEntriesUpToTheFirstMissingOne)
{
    auto device = std::make_shared<FakeDevice>();
    const auto analytics = [&](const std::map<std::string, std::string>& media) {
        return built([&](auto d) {
            channel.report_analytics("HS-1", "Bluetooth", headset_plugin::HEADSET_CONNECTED,
                                     headset_plugin::ADAPTER_BLUETOOTH, "tx-9", 12, device, media, d);
        });
    };
    // The text is split where the media members sort in, after "firmware_ver" and before
    // "sequence_id", so they can be placed between the halves without changing either.
    const std::string head =
        R"({"cmd":"sendAnalytics","params":{"connection_status":"connected","connection_type":"Bluetooth","deviceId":"HS-1","device_model":"Varen 461","device_type":"headset","firmware_ver":"1.2.3",)";
    // The sequence number is passed as the integer 12 but written as a string.
    const std::string tail = R"("sequence_id":"12","serial_num":"HS-1","transaction_id":"tx-9","vendor_name":"Varen"}})";

    EXPECT_EQ(analytics({}).value_or(""), head + tail);
    EXPECT_EQ(analytics({{"media_event_type", "start"}, {"media_type", "audio"}}).value_or(""),
              head + R"("media_event_type":"start","media_type":"audio",)" + tail);
    EXPECT_TRUE(logged("Error: Media information unavailable for analytics report, error: "));
    // A later entry is not copied once an earlier one is missing.
    EXPECT_EQ(analytics({{"media_event_type", "start"}, {"media_call_id", "c1"}}).value_or(""),
              head + R"("media_event_type":"start",)" + tail);

    device->product_name = "Acme Phone";
    EXPECT_FALSE(analytics({}).has_value());
}

TEST_F(ChannelTest, ProductNamesAndModelsFollowTheirTables)
{
    // Display names follow from the reported name, and from the id where the name says nothing:
    // "Some Headset" gives different names for 74 and 73. Rows with and without "MS" check that
    // the longer form is not taken for the shorter one. Containing a familiar number is not
    // enough, as the bare 142Q row gives an empty name although the row before it, which also
    // contains 142Q, is matched.
    const std::tuple<std::string, int, std::string> names[] = {
        {"Varen 141", 0, "Varen 141"},
        {"Varen 141Q Headset", 0, "Varen 141 MS"},
        {"Varen 142 (142Q)", 0, "Varen 142 MS"},
        {"Varen 142Q", 0, ""},
        {"Q&L 640 Series", 0, "Q&L Varen 640"},
        {"Some Headset", 74, "Q&L Varen 610 MS"},
        {"Some Headset", 73, "Q&L Varen 610"},
        {"Varen 461Q Plus", 0, "Varen 461Q"},
        {"Varen 462 MS Plus", 0, "Varen 462 MS"},
        {"Varen 462 Plus", 0, "Varen 462"},
        {"Varen 2600 Series", 0, "Varen 260"},
        {"Varen 4700 Long", 0, "Varen 470"},
        {"Varen 28x MB", 0, "Varen 280 Davuvevud"},
        {"Varen 28x SB", 0, "Varen 280 Standard Base"},
        {"Varen Halvo Vistora Pro", 0, "Varen Vistora 4K"},
        {"Varen 610 MS Pro", 0, "Q&L Varen 610 MS"},
        {"Varen 610 Pro", 0, "Q&L Varen 610"},
        {"Acme", 0, ""},
    };
    for (const auto& [name, id, display] : names) {
        // Called on the class, so the lookup doesn't depend on a channel instance, unlike
        // deviceTypeToModel below.
        EXPECT_EQ(accessories_data_channel::reportProductName(name, id), display) << name << " " << id;
    }
    EXPECT_TRUE(logged("unknown product name Acme"));

    // The output is written only when the type is found. An unknown or empty type leaves the
    // caller's earlier value in place, which the last two rows show.
    const std::pair<std::string, std::string> models[] = {
        {"Varen 28x", "Pellux"}, {"Varen 270", "Qaro"}, {"Varen 26 Pro", "Qaro"},
        {"Varen 470", "Ombrel"}, {"Varen 462 MS", "Varen 462 MS"}, {"Varen USB HD Adapter", "zib-dongle"},
        {"Halvo Vistora", "Xqv"}, {"Varen 141", "Zintra"}, {"Varen Vistora 1080p", "Varen Vistora 1080p"},
        {"Unknown", "previous"}, {"", "previous"},
    };
    for (const auto& [type, model] : models) {
        // Set again for each row; a model left over from the row before would otherwise hide
        // whether this one was written.
        std::string out = "previous";
        channel.deviceTypeToModel(type, out);
        EXPECT_EQ(out, model) << type;
    }
    // Both cases leave the output alone, so the log is what distinguishes an unknown type from an
    // empty one.
    EXPECT_TRUE(logged("deviceType:Unknown"));
    EXPECT_TRUE(logged("device type is empty"));
}

TEST_F(ChannelTest, HostMessagesAreDecodedIntoTheirCallbacks)
{
    std::vector<std::string> got;
    // Takes a varying number of arguments, so one lambda serves parsers with different callbacks.
    // It replaces the whole vector, and a parser that doesn't call back leaves the old values
    // there; hence the clear before each input that must be ignored.
    const auto keep = [&](auto&&... values) { got = {values...}; };

    channel.parse_cross_launch(
        R"({"cmd":"halvoCrossLaunch","meetingEvent":"join","msg_type":"backend","params":{"deviceId":"D","device_name":"N","meetingIdentifier":"m1","serial_num":"S"}})",
        keep);
    EXPECT_EQ(got, (std::vector<std::string>{"D", "N", "S", "m1", "join"}));
    got.clear();
    channel.parse_cross_launch(R"({"meetingEvent":null,"params":{}})", keep);
    EXPECT_TRUE(got.empty());

    channel.parse_ruvo_request(R"({"msg_type":"ruvo","params":{"cmd_content":"x","deviceId":"D","serial_num":"S"}})", keep);
    // The absent "device_name" arrives as an empty string in its usual place and does not hold the
    // call back.
    EXPECT_EQ(got, (std::vector<std::string>{"D", "", "S", "x"}));
    got.clear();
    channel.parse_ruvo_request(R"({"params":{"cmd_content":""}})", keep);
    EXPECT_TRUE(got.empty());

    channel.parse_zr_schema_config_ready(
        R"({"cmd":"zrSchemaConfigReady","params":{"cmd_content":"{}","connectionType":"W","dockSerial":"DK","product":"P","serial_num":"S","softwareVersion":"1"}})",
        keep);
    // The sixth and seventh values are the schema version and storage. The message names neither,
    // so the defaults "0" and "local" are passed.
    EXPECT_EQ(got, (std::vector<std::string>{"P", "1", "S", "DK", "W", "0", "local", "{}"}));
    channel.parse_zr_config_ready(
        R"({"cmd":"zrConfigReady","params":{"cmd_content":"{}","schemaStorage":"cloud","schemaVersion":"3"}})", keep);
    // With only the content and schema members present, the five values before them arrive empty,
    // and the given "3" and "cloud" are passed on.
    EXPECT_EQ(got, (std::vector<std::string>{"", "", "", "", "", "3", "cloud", "{}"}));
    got.clear();
    channel.parse_zr_schema_config_ready(R"({"params":{"cmd_content":""}})", keep);
    // Empty content and text that isn't JSON share the check below, since neither may reach the
    // callback.
    channel.parse_zr_schema_config_ready("not json", keep);
    EXPECT_TRUE(got.empty());

    channel.zr_config_changed(R"({"params":{"zrDeviceUrl":"zr://d"}})", keep);
    EXPECT_EQ(got, std::vector<std::string>{"zr://d"});
    got.clear();
    // Well-formed JSON without the member and JSON that breaks off take different paths. Neither
    // calls back, and each leaves its own log line.
    channel.zr_config_changed(R"({"params":{}})", keep);
    EXPECT_TRUE(logged("ERROR: expected json[params][zrDeviceUrl]"));
    channel.zr_config_changed("{", keep);
    EXPECT_TRUE(logged("JSON parse error !! error msg: "));
    EXPECT_TRUE(got.empty());
}

TEST_F(ChannelTest, PeripheralAnswerSkipsDisconnectedAndIncompleteEntries)
{
    Json::Value params;
    // The list is itself JSON text inside a string member, so the channel has to parse it
    // separately. Its entries are, in order, a disconnected one, one without a status, one with an
    // empty version, a bare number and a complete one.
    params["cmd_content"] =
        R"([{"connectionStatus":"disconnected","product":"P","serial":"S0","softwareVersion":"1","connectionType":"W"},)"
        R"({"product":"P","serial":"S1","softwareVersion":"1","connectionType":"W"},)"
        R"({"connectionStatus":"connected","product":"P","serial":"S2","softwareVersion":"","connectionType":"W"},)"
        R"(7,)"
        R"({"connectionStatus":"connected","product":"P","serial":"S3","softwareVersion":"2","url":"zr://3","connectionType":"BT"}])";
    std::vector<std::string> calls;
    channel.tarsk_pheripheral_resp(params, [&](const std::string& product, const std::string& serial,
                                               const std::string& version, const std::string& url,
                                               const std::string& type) {
        // The separator keeps an empty value visible as two bars side by side.
        calls.push_back(product + "|" + serial + "|" + version + "|" + url + "|" + type);
    });
    // S1 passes because a missing status does not count as disconnected, and its missing url
    // becomes the empty field in "P|S1|1||W". S0 is dropped for its status, S2 for its empty
    // version, and the number 7 is skipped without ending the loop, as S3 after it still arrives.
    EXPECT_EQ(calls, (std::vector<std::string>{"P|S1|1||W", "P|S3|2|zr://3|BT"}));
    EXPECT_TRUE(logged("ignore disconnected tarsk response"));
}

} // namespace
