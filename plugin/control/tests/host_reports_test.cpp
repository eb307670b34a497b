/*
 * Calls the plug-in's reporting functions and compares the exact text that reaches the fake host,
 * controller, logger and journal. A report can end as a JSON message to the registered host, as a
 * direct host call, or as a journal entry of a neighbouring service; the log is checked
 * separately, because it may hold a shortened or redacted form of what was sent. Recordings add up
 * within a test, so later expectations either count earlier calls too or look only at the newest
 * message. The global multiple_upgrade_enabled moves upgrade reports from the host to the setting
 * manager.
 */
#include "registry_test_support.h"

#include "control/host_reports.h"
#include "device/device_cache.h"

namespace {

using namespace registry_tests;

class HostReports : public RegistryFixture {};

// The text of the last "send json to client" log line, without its line end.
std::string sentLogLine(const plugin_fakes::FakePluginLogger& logger)
{
    const std::string marker = "send json to client: ";
    std::string text;
    // Each match overwrites the one before, so the newest entry wins. Without a match the text
    // stays empty, which a caller cannot tell from an empty message.
    for (const auto& line : logger.lines()) {
        if (line.find(marker) != std::string::npos) {
            text = line.substr(line.find(marker) + marker.size());
        }
    }
    // The empty check must come first because back() on an empty string is undefined. The newline
    // is optional, since a line cut at the log sink's limit can have lost it.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

TEST_F(HostReports, LongMessagesAreSentWholeAndLoggedCutAt2000Characters)
{
    // The JSON around the filler takes 23 characters, 21 before it and 2 after it, so 2,977
    // letters bring the message to exactly 3,000.
    const std::string big = "{\"cmd\":\"x\",\"params\":\"" + std::string(3000 - 23, 'a') + "\"}";
    ASSERT_EQ(big.size(), 3000u);
    headset_plugin::send_json(big);
    EXPECT_EQ(host->messages(), Lines{big});
    EXPECT_EQ(sentLogLine(*logger), big.substr(0, 2000));

    // Below 2,048 characters the message is not cut to 2,000 (the log line itself still ends at
    // the log sink's 2,047 characters).
    const std::string below(2047, 'b');
    headset_plugin::send_json(below);
    // This is a lower bound rather than an exact size: the 21 characters of the marker, and
    // anything the log puts before it, count towards the sink's 2,047, so at most 2,026 characters
    // of the message can remain.
    EXPECT_GT(sentLogLine(*logger).size(), 2000u);
    EXPECT_EQ(host->messages().back(), below);
}

TEST_F(HostReports, RoomControlAnswersAreSentButNotLogged)
{
    const std::string answer = R"({"cmd":"ruvo_response","params":{"cmd_content":"secret-ish"}})";
    headset_plugin::send_json(answer);
    EXPECT_EQ(host->messages(), Lines{answer});
    // The two log checks belong together. The first proves that a line was written for this send;
    // without it the second would also pass if nothing had been logged.
    EXPECT_TRUE(logger->contains("send json to client: ruvo_reaponse"));
    EXPECT_FALSE(logger->contains("secret-ish"));
}

TEST_F(HostReports, UrlsAreRedactedInTheLogButReachTheHostUnchanged)
{
    struct Case {
        std::string json;
        std::string logged;
    };
    // The rows show two reasons to redact. Under keys such as deviceUrl or urls a string is hidden
    // whatever it holds, even "a" and "b" inside an array; under other keys a string is hidden, as
    // a whole, when it contains an address. "host-7" under deviceId has neither and stays. In
    // plain text only the address goes, up to the next space, and a string that was cut off is
    // hidden to its end without a closing quote being added.
    const std::vector<Case> cases = {
        {R"({"cmd":"getZrConfig","params":{"deviceUrl":"tovik:dev/123","serial":"S1"}})",
         R"({"cmd":"getZrConfig","params":{"deviceUrl":"<redacted>","serial":"S1"}})"},
        {R"({"params":{"zrDeviceUrl" : "anything at all"}})", R"({"params":{"zrDeviceUrl" : "<redacted>"}})"},
        {R"({"note":"see https://example.test/a?b=c for more"})", R"({"note":"<redacted>"})"},
        {R"({"urls":["a","b"],"id":"x"})", R"({"urls":["<redacted>","<redacted>"],"id":"x"})"},
        {R"({"deviceId":"host-7","serial":"S2"})", R"({"deviceId":"host-7","serial":"S2"})"},
        {"plain text with ftp://host/path inside", "plain text with <redacted> inside"},
        {R"({"escaped":"a \"quoted\" https://x.test/y"})", R"({"escaped":"<redacted>"})"},
        {R"({"cut":"https://x.test/unterminated)", R"({"cut":"<redacted>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(headset_plugin::redact_urls_for_log(c.json), c.logged);
    }

    // The calls above test only the rewriting. This send shows that the log path uses it while the
    // host still gets the original address.
    headset_plugin::send_json(cases[0].json);
    EXPECT_EQ(host->messages(), Lines{cases[0].json});
    EXPECT_FALSE(logger->contains("tovik:dev/123"));
}

TEST_F(HostReports, MessagesAreDroppedWhileNoHostIsRegistered)
{
    // An empty weak pointer stands for an absent host. The fixture keeps its own fake alive, so
    // its recordings can still be read to show that nothing arrived.
    manager()->setPluginConfig(std::weak_ptr<plugin_control::IPluginConfig>());
    headset_plugin::onDeviceAdded("Varen 470", "Ombrel", "OB-1", "1-0-0-1", "Wired");
    headset_plugin::report_prop_change("id", "cam", "C-1", 9, 1);
    EXPECT_TRUE(host->lines().empty());
    // The send is logged even though no host takes it, so this log line is no proof of delivery.
    EXPECT_TRUE(logger->contains("send json to client: "));

    registerHost();
    headset_plugin::onDeviceAdded("Varen 470", "Ombrel", "OB-1", "1-0-0-1", "Wired");
    // Exactly one message means that the call made without a host was dropped, not queued and
    // delivered on registration.
    EXPECT_EQ(host->messagesWithCmd("addDevice").size(), 1u);

    stopPlugin();
    headset_plugin::onDeviceAdded("Varen 470", "Ombrel", "OB-1", "1-0-0-1", "Wired");
    EXPECT_EQ(host->messagesWithCmd("addDevice").size(), 1u) << "nothing reaches the host after the plug-in stops";
}

TEST_F(HostReports, VersionChecksTreatNullTextsAsEmpty)
{
    struct Case {
        const char* id;
        const char* type;
        const char* version;
        std::string expected;
    };
    // Only the row with all three texts null becomes checkVersionAll. One given text is enough for
    // checkVersion, even if it is just the id, which does not appear in the recorded request:
    // "host-1" with two nulls gives "checkVersion |".
    const std::vector<Case> cases = {
        {nullptr, nullptr, nullptr, "checkVersionAll"},
        {"host-1", "Varen 470", "1-2-3", "checkVersion Varen 470|1-2-3"},
        {"host-1", nullptr, nullptr, "checkVersion |"},
        {nullptr, "Varen 470", nullptr, "checkVersion Varen 470|"},
    };
    for (const auto& c : cases) {
        // A new fake for each row keeps the recordings apart, so the whole list can be compared
        // with a single line.
        auto fresh = std::make_shared<plugin_fakes::FakePluginConfig>();
        manager()->setPluginConfig(fresh);
        EXPECT_EQ(headset_plugin::check_version(c.id, c.type, c.version), 0);
        EXPECT_EQ(fresh->lines(), Lines{c.expected});
    }
    EXPECT_TRUE(logger->contains("deviceType , version \n"));

    manager()->setPluginConfig(host);
    EXPECT_EQ(headset_plugin::check_new_version_firmware(nullptr, "2-0", nullptr), 7);
    EXPECT_EQ(host->lines(), Lines{"checkNewVersionFirmware |2-0|"});
    manager()->setPluginConfig(std::weak_ptr<plugin_control::IPluginConfig>());
    // Without a host this function answers -1, while check_version answers 0, so a caller cannot
    // learn from check_version that the host is missing.
    EXPECT_EQ(headset_plugin::check_new_version_firmware("id", "2-0", "n"), -1);
    EXPECT_EQ(headset_plugin::check_version("id", "t", "v"), 0) << "a plug-in without its host still answers 0";

    plugin_control::multiple_upgrade_enabled = true;
    EXPECT_EQ(headset_plugin::check_version("id", "t", "v"), -1);
    // The flag is cleared before the stop, so the -1 that follows can come only from the stopped
    // plug-in and not from multi-device mode.
    plugin_control::multiple_upgrade_enabled = false;
    stopPlugin();
    EXPECT_EQ(headset_plugin::check_version("id", "t", "v"), -1);
}

TEST_F(HostReports, UpgradeReportsGoToTheHostOrToTheSettingManagerInMultiDeviceMode)
{
    // The booking is made directly in the registry. Without it the later is_device_upgrading check
    // would be false from the start and prove nothing.
    device_mgr_test_peer::book_upgrade(*mgr, "PX-1");
    headset_plugin::reportFirmwareUpgradeResult("PX-1", -1);
    headset_plugin::reportDownloadProgress("PX-1", 50, 0.5f);
    headset_plugin::reportUpgradableResult("PX-1", true);
    headset_plugin::reset_completed();
    EXPECT_EQ(host->lines(), (Lines{"reportFirmwareUpgradeResult -1", "reportDownloadProgress 50",
                                    "reportUpgradableResult 1", "resetCompleted"}));
    // The host was given the plain 50, but the bridge gets it multiplied by the last argument: 50
    // * 0.5 = 25. The setting manager receives the same 25 in multi-device mode below.
    EXPECT_EQ(fakes.journal->only({"ui.notify_upgrade_result", "bridge.notify_upgrade_progress"}),
              (Lines{"ui.notify_upgrade_result -1", "bridge.notify_upgrade_progress 25"}));
    EXPECT_FALSE(mgr->is_device_upgrading("PX-1")) << "a reported result ends the booking";

    plugin_control::multiple_upgrade_enabled = true;
    headset_plugin::reportFirmwareUpgradeResult("PX-2", 0);
    headset_plugin::reportDownloadProgress("PX-2", 50, 0.5f);
    headset_plugin::reportUpgradableResult("PX-2", false);
    // The four lines are the ones recorded before the flag was set.
    EXPECT_EQ(host->lines().size(), 4u) << "no host call in multi-device mode";
    EXPECT_EQ(fakes.journal->only({"setting.report"}),
              (Lines{"setting.reportUpgradeResult PX-2 0", "setting.reportDownloadProgress PX-2 25",
                     "setting.reportUpgradableResult PX-2 0"}));
}

TEST_F(HostReports, LogFetchStatusReachesTheHostTwice)
{
    headset_plugin::reportLogFecthStatus("HS-1", "Ombrel", 2);
    // The direct call is recorded first and carries the status alone. The JSON message adds
    // product and serial, with its keys in alphabetical order and not in the order of the
    // arguments.
    EXPECT_EQ(host->lines().front(), "reportLogFecthStatus 2");
    EXPECT_EQ(host->messagesWithCmd("reportLogFecthStatus"),
              Lines{R"({"cmd":"reportLogFecthStatus","params":{"product":"Ombrel","serial":"HS-1","status":2}})"});
}

TEST_F(HostReports, RemovalTellsTheControllerTheBridgeAndTheChannel)
{
    headset_plugin::onDeviceRemoved("host-1", 0x05A6, 27, "Varen", "Varen 470", "OB-9");
    // The ids are written in decimal, so 0x05A6 appears as 1446. The connection type in the host
    // message below is not an argument: product id 27 gives "Bluetooth" here, while the removal in
    // the hot-plug test, with 26, gives "Wired".
    EXPECT_EQ(controller->lines(), Lines{"onDeviceRemoved host-1|1446|27|Varen|Varen 470|OB-9"});
    EXPECT_EQ(fakes.journal->only({"bridge.device_removed"}), Lines{"bridge.device_removed OB-9"});
    EXPECT_EQ(host->messagesWithCmd("removeDevice"),
              Lines{R"({"cmd":"removeDevice","params":{"connectionType":"Bluetooth","device_model":"Varen 470","serial":"OB-9"}})"});

    manager()->registerPluginControl(nullptr);
    headset_plugin::onDeviceRemoved("host-1", 0x05A6, 26, "Varen", "Varen 470", "OB-8");
    EXPECT_EQ(controller->lines().size(), 1u);
    EXPECT_EQ(host->messagesWithCmd("removeDevice").size(), 2u) << "without a controller the message still goes";
    EXPECT_EQ(fakes.journal->only({"bridge.device_removed"}).size(), 2u);
}

TEST_F(HostReports, InventoryNeedsTheSerialAndVersionOfTheDevice)
{
    // The serial is present and only the version is empty, so one missing value is enough to hold
    // the post back.
    auto headset = make(Accessory(26, "OB-1").headset("OB-1").running(""));
    headset_plugin::report_inventory("Wired", headset_plugin::HEADSET_CONNECTED, headset_plugin::ADAPTER_WIRED, true,
                                     std::make_shared<headset_plugin::device_cache>(*headset));
    EXPECT_TRUE(host->messages().empty());
    EXPECT_TRUE(logger->contains("headset serial number or version are empty, no posting"));

    headset->set_headset_version("1-2-3");
    headset_plugin::report_inventory("Wired", headset_plugin::HEADSET_CONNECTED, headset_plugin::ADAPTER_WIRED, true,
                                     std::make_shared<headset_plugin::device_cache>(*headset));
    EXPECT_EQ(host->messagesWithCmd("reportInventory").size(), 1u);
    // A single entry for two calls shows that the report held back above did not reach the setting
    // manager either.
    EXPECT_EQ(fakes.journal->only({"setting.on_device_updated"}), Lines{"setting.on_device_updated OB-1|connected|Wired"});

    headset_plugin::report_analytics("host-1", "Wired", headset_plugin::HEADSET_CONNECTED, headset_plugin::ADAPTER_WIRED,
                                     "t-1", 4, nullptr, {});
    EXPECT_EQ(host->messagesWithCmd("sendAnalytics").size(), 0u) << "no device, no post";
}

TEST_F(HostReports, FirmwareCheckBooksTheUpgradeAndAsksForTheManifest)
{
    headset_plugin::checkFirmwareUpdate("", "Ombrel", "Wired", "stable", "1-0");
    EXPECT_TRUE(host->messages().empty());
    EXPECT_TRUE(logger->contains("device serial or is empty"));

    headset_plugin::checkFirmwareUpdate("AD-1", "zib-dongle", "Wired", "stable", "1-0");
    // The expected list also fixes the order: the upgrade data is set up before the channel is set
    // for the same serial.
    EXPECT_EQ(fakes.journal->only({"setting.init_upgrade_data", "setting.set_channel"}),
              (Lines{"setting.init_upgrade_data AD-1|zib-dongle|1-0|Wired|", "setting.set_channel AD-1 stable"}));
    EXPECT_EQ(host->messagesWithCmd("downloadManifest").size(), 1u);
}

TEST_F(HostReports, PropertyChangesNameTheirCommandByProperty)
{
    struct Case {
        int property;
        std::string json;
    };
    // The property number picks both the command and the key that carries the value: 9 gives
    // updatePrivacy with "privacy", 19 gives reportUpgradeSource with "upgradeSource". For 5 a
    // message still goes out, but with neither a command nor the value.
    const std::vector<Case> cases = {
        {9, R"({"cmd":"updatePrivacy","params":{"deviceId":"d","device_name":"n","privacy":1,"serial_num":"s"}})"},
        {107, R"({"cmd":"reportPropChange","params":{"deviceId":"d","device_name":"n","secureCamStatus":1,"serial_num":"s"}})"},
        {19, R"({"cmd":"reportUpgradeSource","params":{"deviceId":"d","device_name":"n","serial_num":"s","upgradeSource":1}})"},
        {5, R"({"params":{"deviceId":"d","device_name":"n","serial_num":"s"}})"},
    };
    for (const auto& c : cases) {
        headset_plugin::report_prop_change("d", "n", "s", c.property, 1);
        EXPECT_EQ(host->messages().back(), c.json) << c.property;
    }
}

} // namespace
