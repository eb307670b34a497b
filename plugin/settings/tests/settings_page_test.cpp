/*
 * Drives the settings page side of the UI bridge with JSON command arrays and checks what reaches
 * a fake host. Commands lead to two kinds of result: messages to the page, read back through sent
 * or contents, and actions on the device, read back through actions. The bridge handles its work
 * on a queue, so a test has to drain it before looking at either. Whether the page is open is
 * state that the bridge keeps between calls, and it decides if device changes are forwarded.
 */
#include "ui_bridge_test_support.h"

namespace {

// Starts the bridge with one device whose facts are known. The facts are set before start, so the
// bridge finds them from its first step; tests change them later through host->set.
class SettingsPage : public UiBridgeTest {
protected:
    void SetUp() override
    {
        UiBridgeTest::SetUp();
        host->set([](FakeUiHost::Facts& f) {
            f.models["dev-1"] = "Varen Voyager 60";
            f.versions["dev-1"] = "2.4.1";
            f.types["dev-1"] = "px";
            f.resettable = true;
        });
        start();
    }

    // Hands over one command array as the page would and waits until it is worked off, so the
    // replies can be checked right after the call.
    void page(const std::string& commands)
    {
        bridge->on_settings(commands);
        bridge->drain();
    }
};

TEST_F(SettingsPage, LoadedPageWithoutSettingsGetsNameVersionAndResetAbility)
{
    page(R"([{"func":"pageLoaded"}])");
    const auto messages = host->sent("updateSettings");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["params"]["deviceId"].asString(), "dev-1");
    // The content is JSON text inside the JSON message, so it is compared as a string. That also
    // fixes the order of the three entries and the compact form.
    EXPECT_EQ(messages[0]["params"]["update_content"].asString(),
              R"([{"func":"nameUpdater","value":"Varen Voyager 60"},{"func":"versionUpdater","value":"2.4.1"},)"
              R"({"func":"resetUpdater","value":true}])");
}

TEST_F(SettingsPage, LoadedPageListsSettingsByConfigIdWithTheirNames)
{
    host->set([](FakeUiHost::Facts& f) {
        // Pairs of config id and value, deliberately unsorted so that the order of the reply shows
        // the sorting by id.
        f.settings = {{7, 1}, {0, 2}, {3, 0}, {1, 4}, {2, 9}, {4, 1}, {5, 0}, {6, 1}, {8, 3}, {-1, 6}};
    });
    page(R"([{"func":"pageLoaded"}])");
    const auto content = contents("updateSettings").at(0);
    // Ten settings follow the three entries for name, version and reset: 3 + 10 = 13.
    ASSERT_EQ(content.size(), 13u);
    // The ids -1 and 8 lie just outside the named range 0 to 7. They are still listed, with an
    // empty name.
    const std::pair<int, const char*> expected[] = {{-1, ""},
                                                    {0, "voiceband"},
                                                    {1, "sidetone"},
                                                    {2, "equalizer"},
                                                    {3, "noise_cancellation"},
                                                    {4, "auto_mute"},
                                                    {5, "auto_answer"},
                                                    {6, "auto_playpause"},
                                                    {7, "dnd_sync"},
                                                    {8, ""}};
    for (Json::ArrayIndex i = 0; i < std::size(expected); ++i) {
        const auto& updater = content[i + 3];
        EXPECT_EQ(updater["func"].asString(), "updater");
        EXPECT_EQ(updater["configId"].asInt(), expected[i].first);
        EXPECT_EQ(updater["name"].asString(), expected[i].second);
    }
    // Index 4 is the second setting after the three leading entries, so config id 0, which was
    // given the value 2.
    EXPECT_EQ(content[4]["value"].asInt(), 2);
}

TEST_F(SettingsPage, GetterAnswersWithASingleObjectAndCommandsRunInArrayOrder)
{
    host->set([](FakeUiHost::Facts& f) { f.settings = {{3, 1}}; });
    page(R"([{"func":"pageLoaded"},{"func":"getter","configId":3},{"func":"getter","configId":5},)"
         R"({"func":"setter","configId":3,"value":0},{"func":"resetter"}])");
    const auto messages = host->sent("updateSettings");
    // The page load and the two getters answer with one message each. The setter and the resetter
    // send nothing to the page and show up as host actions instead.
    ASSERT_EQ(messages.size(), 3u);
    // A getter answers with a bare object, where a page load and a pushed change send an array.
    EXPECT_EQ(messages[1]["params"]["update_content"].asString(),
              R"({"configId":3,"func":"updater","name":"noise_cancellation","value":1})");
    // Without such a setting the device side answers -1, which the page gets as it is.
    EXPECT_EQ(messages[2]["params"]["update_content"].asString(),
              R"({"configId":5,"func":"updater","name":"auto_answer","value":-1})");
    EXPECT_EQ(host->actions(), (std::vector<std::string>{"set 3 0", "reset dev-1"}));
}

TEST_F(SettingsPage, SkipsMalformedCommandsAndGoesOnWithTheNext)
{
    // In order: not an object, a func that is no text, a getter without an id, an id given as
    // text, a setter without a value, a fractional value and an unknown func. The last setter is
    // valid and has to run in spite of them.
    page(R"([7,{"func":1},{"func":"getter"},{"func":"getter","configId":"3"},{"func":"setter","configId":2},)"
         R"({"func":"setter","configId":2,"value":1.5},{"func":"unknown"},{"func":"setter","configId":1,"value":4}])");
    // Cut off in the middle, so nothing in it runs, and the parse error is logged.
    page(R"([{"func":"setter","configId":1,"value":)");
    // Valid JSON but an object, not an array of commands, so the reset must not happen.
    page(R"({"func":"resetter"})");
    EXPECT_TRUE(host->sent().empty());
    EXPECT_EQ(host->actions(), std::vector<std::string>{"set 1 4"});
    EXPECT_TRUE(logged("JSON parse error!!"));
}

// Each change carries its own value, which shows the ones that got through. 3 comes before the
// load, 5 after the unload, and 7 and 8 after the connection was lost, which closes the page too.
// That leaves 4 and 6.
TEST_F(SettingsPage, ForwardsDeviceSettingChangesOnlyWhileThePageIsOpen)
{
    bridge->notify_setting_change(1, 3);
    page(R"([{"func":"pageLoaded"}])");
    bridge->notify_setting_change(1, 4);
    page(R"([{"func":"pageUnloaded"}])");
    bridge->notify_setting_change(1, 5);
    page(R"([{"func":"pageLoaded"}])");
    bridge->notify_connection_state(true);
    bridge->notify_setting_change(2, 6);
    bridge->notify_connection_state(false);
    bridge->notify_setting_change(2, 7);
    bridge->request_settings_page(); // a page request leaves the page state alone
    bridge->notify_setting_change(2, 8);
    bridge->drain();

    std::vector<std::string> changes;
    for (const auto& content : contents("updateSettings")) {
        // A page load sends at least three entries, so a content with a single entry is a
        // forwarded change.
        if (content.isArray() && content.size() == 1) {
            changes.push_back(headset_plugin::write_compact(content));
        }
    }
    EXPECT_EQ(changes, (std::vector<std::string>{R"([{"configId":1,"func":"updater","name":"sidetone","value":4}])",
                                                 R"([{"configId":2,"func":"updater","name":"equalizer","value":6}])"}));
}

TEST_F(SettingsPage, AnswersPageRequestsAndReadinessWithTheUrl)
{
    bridge->request_settings_page();
    bridge->notify_settings_ready();
    bridge->drain();
    const char* url = "res://VarenHIDPlugin.dll/BROWSERRES/100/html?type=px";
    ASSERT_EQ(host->sent("getSettingsPageResponse").size(), 1u);
    EXPECT_EQ(host->sent("getSettingsPageResponse")[0]["params"]["page_path"].asString(), url);
    ASSERT_EQ(host->sent("notifySettingsReady").size(), 1u);
    // Position 1 is the second message sent, after the page response. The whole text is compared,
    // so member order counts as well.
    EXPECT_EQ(host->sent().at(1), std::string(R"({"cmd":"notifySettingsReady","params":{"deviceId":"dev-1","page_path":")") +
                                      url + R"("}})");
}

TEST_F(SettingsPage, SendsNothingWithoutAnActiveAudioDevice)
{
    host->set([](FakeUiHost::Facts& f) {
        f.active_audio_id.clear();
        f.active_id.clear();
    });
    // The reset needs a device as much as the answers do, so there must be no host action either.
    page(R"([{"func":"pageLoaded"},{"func":"getter","configId":1},{"func":"resetter"}])");
    bridge->request_settings_page();
    bridge->notify_settings_ready();
    bridge->report_log_status(3);
    bridge->drain();
    EXPECT_TRUE(host->sent().empty());
    EXPECT_TRUE(host->actions().empty());
    EXPECT_TRUE(logged("headset_plugin_ui::Settings::update_settings: device is not ready at the right moment."));
    EXPECT_TRUE(logged("headset_plugin_ui::DeviceLog::report_device_log: device is not ready at the right moment."));
}

TEST_F(SettingsPage, ReportsLogFetchStatusesAndAFailedLogRequest)
{
    // Status 1 is reported as started, 2 as inprogress and 3 as completed; 0 and -1 both become
    // failed. These make up the first five expected texts.
    for (const int status : {1, 2, 3, 0, -1}) {
        bridge->report_log_status(status);
    }
    host->set([](FakeUiHost::Facts& f) { f.log_request_result = 0; });
    bridge->get_headset_log("/tmp/a.zip"); // the device side reports on its own
    // Lets the first request finish with result 0 before the result is changed. Without it the
    // request might see -3.
    bridge->drain();
    // A negative result makes the bridge report the failure itself, which gives the sixth status.
    host->set([](FakeUiHost::Facts& f) { f.log_request_result = -3; });
    bridge->get_headset_log("/tmp/b.zip");
    bridge->drain();

    std::vector<std::string> statuses;
    for (const auto& message : host->sent("reportLogStatus")) {
        EXPECT_EQ(message["params"]["deviceId"].asString(), "dev-1");
        statuses.push_back(message["params"]["status"].asString());
    }
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"started", "inprogress", "completed", "failed", "failed", "failed"}));
    EXPECT_EQ(host->actions(), (std::vector<std::string>{"log  /tmp/a.zip 0", "log  /tmp/b.zip 0"}));
}

} // namespace
