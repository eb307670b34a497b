/*
 * Feeds the UI bridge JSON requests, page commands and setting changes, and checks what comes out
 * at the scripted host. Most bridge calls queue work for another thread, so a test calls start(),
 * makes its calls, waits with drain() and only then reads the fake's messages and actions. Setting
 * changes reach the host only after the page has reported pageLoaded. Other tests cover the life
 * cycle: what a stop drops, and what a second start or a restart keeps.
 */
#include "ui_bridge_test_support.h"

#include "testing/Eventually.h"

#include <thread>

namespace {

using UiBridge = UiBridgeTest;

// One request and its complete outcome. The expected messages are listed by their "cmd" only, and
// two empty lists mean the request is dropped.
struct RequestCase {
    const char* what;
    const char* json;
    // What reaches the host or the device side: a sent command, a device action, or nothing.
    std::vector<std::string> expected_sent;
    std::vector<std::string> expected_actions;
};

TEST_F(UiBridge, AcceptsHostRequestsOnlyForAnActiveDeviceWithWellFormedValues)
{
    // SetUp lists only "dev-1" as active, so "dev-9" is dropped, while the adapter gets its page
    // without being listed.
    const RequestCase cases[] = {
        {"settings page for the active device",
         R"({"cmd":"getSettingsPage","params":{"deviceId":"dev-1"}})",
         {"getSettingsPageResponse"}, {}},
        {"inactive device", R"({"cmd":"getSettingsPage","params":{"deviceId":"dev-9"}})", {}, {}},
        {"the adapter is let through while inactive",
         R"({"cmd":"getSettingsPage","params":{"deviceId":"Varen USB HD Adapter"}})",
         {"getSettingsPageResponse"}, {}},
        {"no params", R"({"cmd":"getSettingsPage"})", {}, {}},
        {"params not an object", R"({"cmd":"getSettingsPage","params":"dev-1"})", {}, {}},
        {"empty device id", R"({"cmd":"getSettingsPage","params":{"deviceId":""}})", {}, {}},
        {"device id not text", R"({"cmd":"getSettingsPage","params":{"deviceId":7}})", {}, {}},
        {"no cmd", R"({"params":{"deviceId":"dev-1"}})", {}, {}},
        {"null cmd", R"({"cmd":null,"params":{"deviceId":"dev-1"}})", {}, {}},
        {"cmd not text", R"({"cmd":["getSettingsPage"],"params":{"deviceId":"dev-1"}})", {}, {}},
        {"unknown command", R"({"cmd":"getsettingspage","params":{"deviceId":"dev-1"}})", {}, {}},
        {"not JSON", R"({"cmd":"getSettingsPage",)", {}, {}},
        {"root not an object", R"(["getSettingsPage"])", {}, {}},
        {"onSettings without cmd_content", R"({"cmd":"onSettings","params":{"deviceId":"dev-1"}})", {}, {}},
        {"onSettings with a number", R"({"cmd":"onSettings","params":{"deviceId":"dev-1","cmd_content":3}})", {}, {}},
        {"onSettings runs the page's commands",
         R"({"cmd":"onSettings","params":{"deviceId":"dev-1","cmd_content":"[{\"func\":\"setter\",\"configId\":2,\"value\":5}]"}})",
         {}, {"set 2 5"}},
        {"getHeadsetLog asks for the log",
         R"({"cmd":"getHeadsetLog","params":{"deviceId":"dev-1","cmd_content":"/tmp/log.zip"}})",
         {}, {"log  /tmp/log.zip 0"}},
        {"getHeadsetLog without a file", R"({"cmd":"getHeadsetLog","params":{"deviceId":"dev-1"}})", {}, {}},
        {"onUpgrading with an object", R"({"cmd":"onUpgrading","params":{"deviceId":"dev-1","cmd_content":{}}})", {}, {}},
        {"getUpgradePage without a path",
         R"({"cmd":"getUpgradePage","params":{"deviceId":"dev-1","firmware_ver":"1.2"}})", {}, {}},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one bridge. This empties the messages and actions but leaves the facts
        // and captured log lines, so the log can still be checked after the loop.
        host->clear();
        bridge->recvJson(c.json);
        bridge->drain();
        std::vector<std::string> commands;
        for (const auto& text : host->sent()) {
            Json::Value root;
            headset_plugin::parse_json(text, root);
            commands.push_back(root["cmd"].asString());
        }
        EXPECT_EQ(commands, c.expected_sent);
        EXPECT_EQ(host->actions(), c.expected_actions);
    }
    // Rejected rows look alike from the host's side; these lines tell the reasons apart, though
    // not which row caused them. The texts must match the logged spelling exactly.
    EXPECT_TRUE(logged("invalid json param, no [cmd_content]"));
    EXPECT_TRUE(logged("is inactive, drop request"));
    EXPECT_TRUE(logged("no device Id present"));
    EXPECT_TRUE(logged("Unrecoganized cmd: [getsettingspage]"));
}

TEST_F(UiBridge, UpgradePageRequestSkipsTheFirmwareVersionWhileMultipleUpgradesAreOn)
{
    const char* request =
        R"({"cmd":"getUpgradePage","params":{"deviceId":"dev-1","firmware_ver":"3.1","firmware_path":"/fw.bin"}})";
    start();
    // Both passes use the same running bridge, so the flag has to be looked up for each request
    // and not once at start.
    for (const bool multiple : {false, true}) {
        SCOPED_TRACE(multiple);
        host->set([&](FakeUiHost::Facts& f) { f.flags["toggleNameMultipleUpgrade"] = multiple; });
        // Drops the lines of the earlier pass; otherwise msg_id=13 from the first pass would still
        // be found in the second, where it must be absent.
        plugin_log_capture::take();
        bridge->recvJson(request);
        bridge->drain();
        EXPECT_TRUE(logged("ui_mgr::processMsg enter: msg_id=7"));
        EXPECT_EQ(logged("ui_mgr::processMsg enter: msg_id=13"), !multiple);
        EXPECT_TRUE(logged("firmware_path=/fw.bin"));
    }
}

TEST_F(UiBridge, HandlesABurstOnOneThreadInPostingOrder)
{
    start();
    bridge->on_settings(R"([{"func":"pageLoaded"}])");
    // The page command was posted before this thread exists, so it is handled first. Joining
    // before the drain makes sure that all 200 changes are already queued.
    std::thread poster([this] {
        for (int value = 0; value < 200; ++value) {
            bridge->notify_setting_change(1, value);
        }
    });
    poster.join();
    bridge->drain();
    const auto updates = contents("updateSettings");
    // One update answers pageLoaded and 200 follow from the changes, so change 0 is at index 1 and
    // change 199 at index 200.
    ASSERT_EQ(updates.size(), 201u);
    for (int value = 0; value < 200; ++value) {
        EXPECT_EQ(updates[value + 1][0]["value"].asInt(), value);
    }
}

TEST_F(UiBridge, StopDropsPendingMessagesAndLetsTheRunningHandlerFinish)
{
    start();
    bridge->on_settings(R"([{"func":"pageLoaded"}])");
    bridge->drain();
    host->clear();
    host->hold_sends();
    bridge->notify_setting_change(1, 1);
    // Change 1 must be inside send_json before the stop begins, or it could be dropped with the
    // others.
    ASSERT_TRUE(testing_support::eventually([&] { return host->send_waiting(); }));
    for (int value = 2; value < 50; ++value) {
        bridge->notify_setting_change(1, value);
    }
    // The stop waits for the held handler, so calling it on this thread would never reach
    // release_sends.
    std::thread stopper([this] { bridge->stop_ui_mgr(); });
    // The queue must be emptied before the handler is released, or the worker could go on to
    // change 2.
    ASSERT_TRUE(testing_support::eventually([] { return logged("exit headset_plugin_ui::MessageQueue::clear"); }));
    host->release_sends();
    stopper.join();

    ASSERT_EQ(contents("updateSettings").size(), 1u);
    EXPECT_EQ(contents("updateSettings")[0][0]["value"].asInt(), 1);
    // Stopped: entry operations are lost without a reply.
    bridge->notify_setting_change(1, 99);
    bridge->request_settings_page();
    bridge->drain();
    EXPECT_EQ(host->sent().size(), 1u);
}

TEST_F(UiBridge, StartingTwiceKeepsOneInstanceAndARestartBeginsWithFreshState)
{
    start();
    bridge->on_settings(R"([{"func":"pageLoaded"}])");
    bridge->start_ui_mgr();
    bridge->notify_setting_change(2, 4);
    bridge->drain();
    // One update answers pageLoaded and one carries the change; a replaced instance would have
    // lost the second.
    EXPECT_EQ(contents("updateSettings").size(), 2u) << "the open page survived the second start";

    bridge->stop_ui_mgr();
    EXPECT_FALSE(bridge->running());
    EXPECT_EQ(bridge->get_settings_path(), "");
    bridge->start_ui_mgr();
    host->clear();
    bridge->notify_setting_change(2, 5);
    bridge->drain();
    EXPECT_TRUE(host->sent().empty()) << "a new instance starts with the page closed";
}

TEST_F(UiBridge, GivesTheSettingsPathOfTheActiveAudioDevice)
{
    // The type is looked up by device id here and ends up in the URL's type parameter.
    host->set([](FakeUiHost::Facts& f) { f.types["dev-1"] = "qaro"; });
    start();
    EXPECT_EQ(bridge->get_settings_path(), "res://VarenHIDPlugin.dll/BROWSERRES/100/html?type=qaro");
}

} // namespace
