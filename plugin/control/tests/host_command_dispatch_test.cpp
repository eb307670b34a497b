/*
 * Feeds JSON command texts to the host channel and checks which neighbour or device each one
 * reaches, what goes back to the host and what is logged. A table covers routing by msg_type, cmd
 * and the multiple-upgrade flag; separate tests cover behaviour that spans several messages, such
 * as toggle flags, callbacks that outlive the plug-in, refresh limits and meeting tracking. Fakes
 * write their calls to a shared journal, which tests clear between steps so that a comparison sees
 * one step alone. The last tests send malformed and deeply nested texts and expect the channel to
 * go on working.
 */
#include "host_command_test_support.h"

#include "control/feature_flags.h"
#include "control/host_command_dispatch.h"
#include "control/meeting_state.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace host_command_tests;

// Calls and replies are compared as complete lists, so an extra or reordered entry fails the case.
// Each log text is looked up by itself, which leaves room for other lines around it.
struct CommandCase {
    const char* name;
    bool multiple_upgrade; // plugin_control::multiple_upgrade_enabled while the command runs
    std::string json;
    Lines calls;   // journal entries of the neighbours and devices, in order
    Lines replies; // messages the host receives
    Lines logs;    // texts that must appear in the log
};

// Carries no msg_type on purpose: for such a text the multiple-upgrade flag decides between the UI
// bridge and the dispatcher.
const std::string kLogRequest = R"({"cmd":"getHeadsetLog","params":{"path":"/logs","devices":["HS-1"]}})";
// Also untyped. The table sends it as it is and once more with a msg_type put in front, by
// replacing the opening brace, which is what substr(1) removes.
const std::string kSchemaReady =
    R"({"cmd":"zrSchemaConfigReady","params":{"serial_num":"HS-1","dockSerial":"USB-1","connectionType":"Wired",)"
    R"("cmd_content":"SCHEMA","product":"Varen 46","softwareVersion":"1.2"}})";
// Names only the headset serial. The USB-1 that the table expects in the channelReady entry
// therefore comes from the attached device and not from this text.
const std::string kConfigReady =
    R"({"msg_type":"advanceSetting","cmd":"zrConfigReady","params":{"serial_num":"HS-1","cmd_content":"CONFIG"}})";
// The fields follow the fake's order, not the message's: product, version, serial, dock serial and
// connection type, with the content last. The 0 and local before the content do not come from the
// message.
const std::string kSchemaCalls = "setting.schema_file_ready Varen 46|1.2|HS-1|USB-1|Wired|0|local|SCHEMA";
// The two texts in angle brackets are literal parts of the journal entry: the request is expected
// to pass them in place of a model and a version.
const std::string kConfigRequest =
    "channel.getZrConfig https://cloud.example/d/HS-1 <model not used> <version not used> HS-1 Wired";
const std::string kConfigReply = R"({"cmd":"getZrConfig","params":{"serial":"HS-1"}})";

// Params is inserted as raw JSON, so the caller passes an object text such as {}, and nothing is
// escaped. backend("x", "{}") yields {"msg_type":"backend","cmd":"x","params":{}}.
std::string backend(const std::string& cmd, const std::string& params)
{
    return R"({"msg_type":"backend","cmd":")" + cmd + R"(","params":)" + params + "}";
}

// Same rules as backend(): the text is joined, not serialized, so quotes inside a value must
// already be escaped by the caller.
std::string advance(const std::string& cmd, const std::string& params)
{
    return R"({"msg_type":"advanceSetting","cmd":")" + cmd + R"(","params":)" + params + "}";
}

// msg_type x cmd x multiple-upgrade flag: what each command calls, sends back and logs.
std::vector<CommandCase> commandCases()
{
    // The two lengths sit on either side of the limit of 60 bytes: the first must reach the device
    // with its length, the second must be dropped before any device call.
    const std::string testCommand60(60, 'A');
    const std::string testCommand61(61, 'A');
    // Many rows come in pairs that send one text with the flag off and on. Some handled commands,
    // such as manifestReady and updateSetting, also expect the unsupported line, so that line
    // alone doesn't mean a command was ignored. For isFinal, false and 0 give a partial update,
    // while 2 or a missing field gives a final one.
    return {
        {"untyped command goes to the UI bridge while multi-upgrade is off", false, kLogRequest,
         {"ui.recvJson " + kLogRequest}, {}, {"forwarding to ui mgr"}},
        {"untyped command is dispatched once multi-upgrade is on", true, kLogRequest,
         {"hs.request_headset_log /logs 0"}, {}, {"Get Headset Log"}},
        {"ui-typed command goes to the UI bridge while multi-upgrade is off", false, R"({"msg_type":"ui","cmd":"x"})",
         {R"(ui.recvJson {"msg_type":"ui","cmd":"x"})"}, {}, {}},
        {"ui-typed command is not the bridge's once multi-upgrade is on", true, R"({"msg_type":"ui","cmd":"x"})",
         {}, {}, {"unsupported JSON_CMD :x \n"}},
        {"log request without devices asks nothing", true, R"({"cmd":"getHeadsetLog","params":{"path":"/logs"}})",
         {}, {}, {"Get Headset Log"}},
        {"upgrade step is refused while multi-upgrade is off", false, advance("manifestReady", "{}"), {}, {},
         {"multiple device upgrade is off return"}},
        {"upgrade step goes to the setting manager once multi-upgrade is on", true,
         advance("manifestReady", R"({"serial":"HS-1"})"),
         {R"(setting.process_upgrade_from_data_channel manifestReady {"serial":"HS-1"})"},
         {R"({"cmd":"upgradeAnswer"})"}, {"unsupported JSON_CMD :manifestReady \n"}},
        {"upgrade confirmation goes to the setting manager", true, advance("upgradeConfirm", "{}"),
         {"setting.process_upgrade_from_data_channel upgradeConfirm {}"}, {R"({"cmd":"upgradeAnswer"})"}, {}},
        {"setting update without isFinal is final", false,
         advance("updateSetting", R"({"serial_num":"HS-1","cmd_content":"{\"setting\":{}}"})"),
         {R"(setting.update_setting HS-1 final {"setting":{}})"}, {}, {"unsupported JSON_CMD :updateSetting \n"}},
        {"setting update with isFinal false is partial", true,
         advance("updateSetting", R"({"serial_num":"HS-1","isFinal":false,"cmd_content":"C"})"),
         {"setting.update_setting HS-1 partial C"}, {}, {}},
        {"setting update with isFinal 0 is partial", false,
         advance("updateSetting", R"({"serial_num":"HS-1","isFinal":0,"cmd_content":"C"})"),
         {"setting.update_setting HS-1 partial C"}, {}, {}},
        {"setting update with isFinal 2 is final", false,
         advance("updateSetting", R"({"serial_num":"HS-1","isFinal":2,"cmd_content":"C"})"),
         {"setting.update_setting HS-1 final C"}, {}, {}},
        {"setting update without content calls nothing", false, advance("updateSetting", R"({"serial_num":"X"})"),
         {}, {}, {"unsupported JSON_CMD :updateSetting \n"}},
        {"setting reset goes to the setting manager", true,
         advance("resetSetting", R"({"serial_num":"HS-1","cmd_content":"R"})"), {"setting.reset_setting HS-1 R"}, {},
         {}},
        {"advanceSetting without cmd stops", true, R"({"msg_type":"advanceSetting","params":{}})", {}, {},
         {"ERROR!!! invalid json format, no [cmd] or params. \n"}},
        {"advanceSetting with an empty cmd stops", true, advance("", "{}"), {}, {},
         {"ERROR!!! invalid json format, no [cmd]. \n"}},
        {"video device with all three params is set", false,
         backend("setVideoDevice", R"({"deviceId":"cam-1","device_name":"Cam","serial_num":"CAM-1"})"), {}, {},
         {"valid setVideoDevice command, process", "set_video_device: enter: serial[CAM-1]"}},
        {"video device with a missing param is refused", false,
         backend("setVideoDevice", R"({"deviceId":"cam-1","serial_num":"CAM-1"})"), {}, {},
         {"ERROR!!! invalid json format, missing required params. \n"}},
        {"meeting state reaches the device manager", false,
         backend("halvoMeetingState", R"({"meetingState":"singleJoinableMeeting"})"), {}, {},
         {"halvo state:singleJoinableMeeting", "[Enter] state:1, is_from_app:1"}},
        {"unknown meeting state is only logged", true, backend("halvoMeetingState", R"({"meetingState":"busy"})"), {},
         {}, {"invalid halvo state:busy"}},
        {"empty meeting state stops", true, backend("halvoMeetingState", "{}"), {}, {}, {"halvo state is empty"}},
        {"only the exact text true is in a meeting", false, backend("userInMeetingRsp", R"({"inMeeting":"TRUE"})"),
         {}, {}, {"inMeeting:0"}},
        {"in meeting", true, backend("userInMeetingRsp", R"({"inMeeting":"true"})"), {}, {}, {"inMeeting:1"}},
        {"test command reaches the active device", false,
         backend("sendDeviceTestCmd", R"({"device_test_cmd":"AT+TEST"})"), {"hs.send_test_cmd AT+TEST 7"}, {},
         {"test command is AT+TEST"}},
        {"test command of 60 bytes fits the report", true,
         backend("sendDeviceTestCmd", R"({"device_test_cmd":")" + testCommand60 + R"("})"),
         {"hs.send_test_cmd " + testCommand60 + " 60"}, {}, {}},
        {"test command of 61 bytes is refused", true,
         backend("sendDeviceTestCmd", R"({"device_test_cmd":")" + testCommand61 + R"("})"), {}, {},
         {"test command of 61 bytes is longer than 60, dropped"}},
        {"backend without cmd stops", false, R"({"msg_type":"backend","params":{}})", {}, {},
         {"ERROR!!! invalid json format, no [cmd]. \n"}},
        {"room-device command reaches the named device", false,
         R"({"msg_type":"ruvo","cmd":"any","params":{"deviceId":"dev-audio-1","device_name":"Varen","serial_num":"HS-1","cmd_content":"{\"op\":1}"}})",
         {R"(hs.send_control_message {"op":1})"}, {}, {}},
        {"schema of a connected device is filed and its configuration requested", true, kSchemaReady,
         {kSchemaCalls, "setting.get_device_url HS-1", kConfigRequest}, {kConfigReply},
         {"schema 'ready' received for device_serial[HS-1]"}},
        {"schema under advanceSetting reaches stage two while multi-upgrade is off", false,
         R"({"msg_type":"advanceSetting",)" + kSchemaReady.substr(1),
         {kSchemaCalls, "setting.get_device_url HS-1", kConfigRequest}, {kConfigReply}, {}},
        {"schema of a device not attached is dropped", true,
         R"({"cmd":"zrSchemaConfigReady","params":{"serial_num":"HS-9","cmd_content":"S"}})", {}, {},
         {"device[HS-9] is not connected, drop schema message"}},
        {"configuration change of a connected device", true,
         R"({"cmd":"tovik.peripheral_configuration_changed","params":{"zrDeviceUrl":"https://cloud.example/d/HS-1"}})",
         {"setting.get_device_serial_by_url https://cloud.example/d/HS-1",
          "setting.on_config_changed https://cloud.example/d/HS-1"},
         {}, {"config changed for device_url[<redacted>]"}},
        {"configuration with multi-upgrade goes to the channel of the dock", true, kConfigReady,
         {"setting.is_upgrade_existing HS-1 ", "setting.channelReady USB-1 CONFIG",
          "setting.device_config_ready HS-1 CONFIG"},
         {}, {"config ready", "config:<6 bytes>"}},
        {"configuration without multi-upgrade is only filed", false, kConfigReady,
         {"setting.device_config_ready HS-1 CONFIG"}, {}, {}},
        {"configuration without serial stops", true, advance("zrConfigReady", R"({"cmd_content":"C"})"), {}, {},
         {"Error: serial is empty"}},
        {"configuration without content stops", true, advance("zrConfigReady", R"({"serial_num":"HS-1"})"), {}, {},
         {"Error: no cmd_content"}},
        {"configuration of an unknown headset stops", true,
         advance("zrConfigReady", R"({"serial_num":"HS-9","cmd_content":"C"})"), {}, {}, {"no device serial"}},
        {"language list request", true, R"({"cmd":"requestLanguageSupport","params":{"serial_num":"HS-1"}})",
         {"setting.request_language_list HS-1"}, {R"({"cmd":"reportLanguageList"})"}, {"request language list"}},
        {"unknown command", false, advance("doSomething", "{}"), {}, {}, {"unsupported JSON_CMD :doSomething \n"}},
        {"no command at all", true, R"({"msg_type":"other"})", {}, {}, {"JSON_CMD not available"}},
    };
}

class HostCommandTest : public HostFixture {
protected:
    // What the host got back, without the log-fetch status a device reports on its own.
    Lines repliesSince(std::size_t before) const
    {
        // Held in a local so that begin() and end() below belong to the same list, whatever
        // messages() returns.
        const auto messages = host->messages();
        Lines replies;
        // The mark is a count taken earlier, so it can't exceed the size as long as the host only
        // appends. The cast is there because iterator offsets are signed.
        for (auto it = messages.begin() + static_cast<std::ptrdiff_t>(before); it != messages.end(); ++it) {
            // The spelling must stay exactly as the message has it; otherwise these status reports
            // would show up as unexpected replies.
            if (it->find("reportLogFecthStatus") == std::string::npos) {
                replies.push_back(*it);
            }
        }
        return replies;
    }
};

TEST_F(HostCommandTest, EachCommandCallsItsTargetAndSendsItsReplies)
{
    // All cases run against one plug-in in table order, so whatever state a command leaves behind
    // is still there for the next.
    for (const auto& c : commandCases()) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because the flag is global and the case before may have left it
        // the other way.
        plugin_control::multiple_upgrade_enabled = c.multiple_upgrade;
        journal()->clear();
        // Replies accumulate in the host while the journal is cleared, hence a position is
        // remembered here instead.
        const std::size_t before = host->messages().size();

        send(c.json);

        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(repliesSince(before), c.replies);
        for (const auto& line : c.logs) {
            EXPECT_TRUE(logger->contains(line)) << line;
        }
    }
}

TEST_F(HostCommandTest, DeviceUrlsAndConfigurationsNeverReachTheLog)
{
    plugin_control::multiple_upgrade_enabled = true;
    send(R"({"cmd":"tovik.peripheral_configuration_changed","params":{"zrDeviceUrl":"https://secret.example/x"}})");
    send(advance("zrConfigReady", R"({"serial_num":"HS-1","cmd_content":"{\"password\":\"hunter2\"}"})"));
    // Points the URL lookup at a serial that is not attached, so the next message takes the path
    // that drops the notice. Both the accepted and the dropped notice are then searched for the
    // URL.
    settings->serial_by_url = "HS-9";
    send(R"({"cmd":"tovik.peripheral_configuration_changed","params":{"zrDeviceUrl":"https://secret.example/y"}})");

    // Shows that the drop path really ran and logged; without that, the missing URL would prove
    // little.
    EXPECT_TRUE(logger->contains("is not connected, drop config update notice"));
    for (const auto& line : logger->lines()) {
        EXPECT_EQ(line.find("secret.example"), std::string::npos) << line;
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
}

TEST_F(HostCommandTest, ToggleFlagsAreStoredAndOnlyTrueTurnsMultiUpgradeOn)
{
    send(advance("syncToggleFlags",
                 R"({"toggleNameMultipleUpgrade":"true","toogleNameTessaryApp":"false","toggleNoLattisk":true})"));

    EXPECT_TRUE(plugin_control::multiple_upgrade_enabled);
    EXPECT_TRUE(get_feature_flag("toggleNameMultipleUpgrade"));
    // The lookup uses the same spelling as the message, since a flag is stored under the name it
    // arrived with.
    EXPECT_FALSE(get_feature_flag("toogleNameTessaryApp"));
    EXPECT_TRUE(get_feature_flag("toggleNoLattisk")); // a JSON true reads as the text "true"
    EXPECT_TRUE(logger->contains("set toggle: toggleNameMultipleUpgrade to true"));

    // Once on, multi-upgrade stays on; the flag itself follows the host.
    send(advance("syncToggleFlags", R"({"toggleNameMultipleUpgrade":"false"})"));
    EXPECT_TRUE(plugin_control::multiple_upgrade_enabled);
    // The stored flag and the global switch part ways here: the flag now reads false while
    // multiple_upgrade_enabled is still true.
    EXPECT_FALSE(get_feature_flag("toggleNameMultipleUpgrade"));

    // Any text but "true" is off.
    send(advance("syncToggleFlags", R"({"toggleNoLattisk":"TRUE"})"));
    EXPECT_FALSE(get_feature_flag("toggleNoLattisk"));
}

TEST_F(HostCommandTest, ToggleFlagsAreAppliedInByteOrderOfTheirNames)
{
    // Sent in the order b, a, B. In byte order the capital comes first (B is 66, a is 97, b is
    // 98), and since case counts, B and b are two separate flags.
    send(advance("syncToggleFlags", R"({"b":"true","a":"true","B":"false"})"));

    Lines order;
    for (const auto& line : logger->lines()) {
        if (line.find("set toggle: ") != std::string::npos) {
            // Cuts off whatever prefix the logger puts in front, so that only the message and its
            // newline are compared.
            order.push_back(line.substr(line.find("set toggle: ")));
        }
    }
    EXPECT_EQ(order, (Lines{"set toggle: B to false\n", "set toggle: a to true\n", "set toggle: b to true\n"}));
}

TEST_F(HostCommandTest, MultiUpgradeOnBeforeAnUntypedLogRequestMakesItReachTheDevice)
{
    // Relies on the flag being off at the start; the first request must end at the UI bridge for
    // the later change to show.
    send(kLogRequest);
    EXPECT_EQ(calls(), (Lines{"ui.recvJson " + kLogRequest}));

    // The flag is switched by a host message instead of by assignment, which ties the toggle
    // handling to the routing of the next untyped command.
    send(advance("syncToggleFlags", R"({"toggleNameMultipleUpgrade":"true"})"));
    journal()->clear();
    send(kLogRequest);
    EXPECT_EQ(calls(), (Lines{"hs.request_headset_log /logs 0"}));
}

TEST_F(HostCommandTest, ResetCallbackRestoresTheNamedSettingsWhileThePluginLives)
{
    send(advance("resetSetting", R"({"serial_num":"HS-1","cmd_content":"R"})"));
    // The reset command leaves a callback with the settings fake. The test keeps it, as a setting
    // manager that finishes late would.
    auto restore = settings->resetCallback();
    ASSERT_TRUE(restore);
    journal()->clear();

    restore("HS-1");
    EXPECT_EQ(calls(), (Lines{"hs.restore_setting"}));

    // From here on the callback outlives the plug-in it was made for, so it must notice that its
    // target is gone instead of using it.
    plugin_control::stopPluginControl();
    // Cleared after the stop, so that entries written during shutdown can't be mistaken for work
    // done by the callback.
    journal()->clear();
    restore("HS-1");
    EXPECT_EQ(calls(), Lines{});
}

TEST_F(HostCommandTest, RepliesAfterTheManagerIsGoneReachNoHost)
{
    plugin_control::multiple_upgrade_enabled = true;
    send(kConfigReady);
    // With multi-upgrade on, the configuration goes to the channel along with a reply function.
    // The first use shows that it works after send() has returned, the second that it goes quiet
    // once the manager is gone.
    auto reply = settings->channelReply();
    ASSERT_TRUE(reply);
    reply(R"({"cmd":"late"})");
    EXPECT_EQ(host->messages().back(), R"({"cmd":"late"})");
    // Taken before the stop, so a message sent to the host during shutdown would fail the test as
    // well.
    const std::size_t before = host->messages().size();

    plugin_control::stopPluginControl();
    reply(R"({"cmd":"too late"})");
    EXPECT_EQ(host->messages().size(), before);
}

// tarskPostRefresh ----------------------------------------------------------------------------------

std::string refresh(const std::string& duration, const std::string& connection_type = "Wired",
                    const std::string& serial = "HS-1", const std::string& product = "Varen 46")
{
    const std::string peripheral = R"([{\"connectionStatus\":\"connected\",\"connectionType\":\")" + connection_type +
                                   R"(\",\"product\":\")" + product + R"(\",\"serial\":\")" + serial +
                                   R"(\",\"softwareVersion\":\"1.2\",\"url\":\"https://cloud.example/d/)" + serial +
                                   R"(\"}])";
    // The duration goes in as quoted text without any check, which lets a test send values such as
    // "12abc" or an empty one.
    return backend("tarskPostRefresh",
                   R"({"serial":")" + serial + R"(","duration":")" + duration + R"(","peripherals":")" + peripheral +
                       R"("})");
}

// Adds a clock that the test moves by hand, so that the once-per-second rule can be checked
// without waiting.
class RefreshCommandTest : public HostCommandTest {
protected:
    void SetUp() override
    {
        HostCommandTest::SetUp();
        // Replaces the dispatcher's time source with one that reads the member below. The lambda
        // holds this, so it must not be called after the fixture is destroyed.
        plugin_control::host_command_dispatch::set_clock([this] { return now.load(); });
    }

    Lines schemaRequests() const { return fakes.journal->only({"channel.getZrSchemaConfig"}); }

    // Counted in seconds: adding 1 takes the dispatcher into the next second. Being atomic, it can
    // be advanced while another thread reads the time.
    std::atomic<std::int64_t> now{1'700'000'000};
    // USB-1 is absent from the refresh text, so its presence in the request shows that the dock
    // serial was taken from the attached device.
    const std::string schemaRequest = "channel.getZrSchemaConfig Varen 46 1.2 HS-1 USB-1 Wired";
};

TEST_F(RefreshCommandTest, SchemaIsRequestedOncePerSecondAndSerial)
{
    send(refresh("3600"));
    EXPECT_EQ(calls(), (Lines{"setting.get_device_url HS-1", "setting.set_device_url HS-1 https://cloud.example/d/HS-1",
                              schemaRequest}));
    EXPECT_EQ(host->messages().back(), R"({"cmd":"getZrSchemaConfig","params":{"serial":"HS-1"}})");
    EXPECT_TRUE(logger->contains("require inventory refresh for device [HS-1] after 3600 seconds"));

    journal()->clear();
    // The same serial in the same second: the refresh is still handled and logged, but no schema
    // is requested.
    send(refresh("3600"));
    EXPECT_EQ(schemaRequests(), Lines{});
    EXPECT_TRUE(logger->contains("need download schema false, refresh duration 3600"));

    // One second is enough to allow the next request. The 3600 in the message plays no part in
    // this limit.
    now += 1;
    send(refresh("3600"));
    EXPECT_EQ(schemaRequests(), (Lines{schemaRequest}));
}

// The first refresh can come before the cloud knows the device and name no URL; the schema it asked
// for then fetches no configuration. A refresh naming the URL within the same second fetches the
// configuration by it; the same URL again does not, and a new second asks for the schema as always.
TEST_F(RefreshCommandTest, ANewlyLearnedDeviceUrlFetchesTheConfigurationWithinTheSecond)
{
    // Unlike refresh(), this takes the URL as an argument, because here the URL has to change
    // while the serial stays the same.
    const auto refreshWithUrl = [](const std::string& url) {
        const std::string peripheral =
            R"([{\"connectionStatus\":\"connected\",\"connectionType\":\"Wired\",\"product\":\"Varen 46\",)"
            R"(\"serial\":\"HS-1\",\"softwareVersion\":\"1.2\",\"url\":\")" + url + R"(\"}])";
        return backend("tarskPostRefresh", R"({"serial":"HS-1","duration":"3600","peripherals":")" + peripheral + R"("})");
    };
    const auto fetches = [&] { return fakes.journal->only({"setting.request_zr_config"}); };
    // Makes the settings fake start without a URL for the device, so the first one named below
    // counts as newly learned.
    settings->forget_device_urls();

    send(refreshWithUrl(""));
    // Fatal, because the steps after it only make sense once this second's schema request has been
    // used up.
    ASSERT_EQ(schemaRequests(), Lines{schemaRequest});
    EXPECT_EQ(fetches(), Lines{});
    journal()->clear();
    send(refreshWithUrl("https://cloud.example/d/HS-1"));
    EXPECT_EQ(schemaRequests(), Lines{});
    EXPECT_EQ(fetches(), Lines{"setting.request_zr_config HS-1 https://cloud.example/d/HS-1"});

    journal()->clear();
    send(refreshWithUrl("https://cloud.example/d/HS-1"));
    send(refreshWithUrl(""));
    EXPECT_EQ(fetches(), Lines{}) << "a URL held already, or none, fetches nothing";
    // A URL that differs from the one held counts as new, even though the device already had one.
    send(refreshWithUrl("https://cloud.example/d/HS-1-moved"));
    EXPECT_EQ(fetches(), Lines{"setting.request_zr_config HS-1 https://cloud.example/d/HS-1-moved"});

    journal()->clear();
    // The URL in the next message is new as well, so the changed second is what turns a direct
    // configuration fetch into a schema request.
    now += 1;
    send(refreshWithUrl("https://cloud.example/d/HS-1-again"));
    EXPECT_EQ(schemaRequests(), Lines{schemaRequest}) << "the schema's answer fetches the configuration";
    EXPECT_EQ(fetches(), Lines{});
}

// The host answers on the thread that hands it a message, so a command can arrive from inside a reply.
class AnsweringHost : public plugin_fakes::FakePluginConfig {
public:
    void deviceToUIChannel(const std::string& json) override
    {
        // Recording comes first, so the outer message stands in the list before those that the
        // nested command produces.
        FakePluginConfig::deviceToUIChannel(json);
        // An empty std::function throws when called, hence the check. Limiting the answer to
        // schema requests keeps other replies from starting another command.
        if (answer && json.find("getZrSchemaConfig") != std::string::npos) {
            answer();
        }
    }
    std::function<void()> answer;
};

TEST_F(RefreshCommandTest, CommandFromInsideAReplyIsHandledOnTheSameThread)
{
    auto answering = std::make_shared<AnsweringHost>();
    int answers = 0;
    // The nested refresh falls in the same second, so the dispatcher must have noted the request
    // before it sends the reply. If it noted it afterwards, each answer would cause another
    // request and the recursion would not end.
    answering->answer = [&] {
        ++answers;
        send(refresh("3600")); // the same second: no second schema request, so the answers end here
    };
    manager()->setPluginConfig(answering);

    // The nested command runs before this call returns. A non-recursive lock held by the
    // dispatcher while it replies would block that command on its own thread.
    send(refresh("3600"));

    EXPECT_EQ(answers, 1);
    EXPECT_EQ(schemaRequests(), (Lines{schemaRequest}));
}

TEST_F(RefreshCommandTest, ZeroDurationRequestsTheSchemaOnlyForTheDesktopApplication)
{
    send(refresh("0"));
    EXPECT_EQ(schemaRequests(), Lines{});

    set_feature_flag(headset_plugin::kToggleTessaryApp, true);
    // Moves to a new second so that the once-per-second limit can't affect the result; the toggle
    // is then the only other difference between the two refreshes.
    now += 1;
    send(refresh("0"));
    EXPECT_EQ(schemaRequests(), (Lines{schemaRequest}));
}

TEST_F(RefreshCommandTest, DurationThatIsNotANumberIsRefused)
{
    // The whole text has to be a number in range: std::stoi would read "12abc" as 12, and
    // 99999999999 is beyond a 32-bit int, whose maximum is 2147483647.
    for (const std::string duration : {"12abc", "", "abc", "99999999999"}) {
        SCOPED_TRACE(duration);
        journal()->clear();
        send(refresh(duration));
        // The duration is checked before any neighbour is asked, so not even the device URL is
        // looked up or stored.
        EXPECT_EQ(calls(), Lines{});
    }
    EXPECT_TRUE(logger->contains("invalid duration [12abc]"));
}

TEST_F(RefreshCommandTest, DisconnectedOrUnknownDevicesRequestNothing)
{
    // An unattached serial ends the refresh before the setting manager is involved, which is why
    // the journal stays empty.
    send(refresh("3600", "Wired", "HS-9"));
    EXPECT_EQ(calls(), Lines{});
    EXPECT_TRUE(logger->contains("is disconnected, no need to request schema/config"));

    // Now the device is attached but its URL is not known to the setting manager. The URL is
    // looked up and offered, and the refresh stops at that point without a schema request.
    settings->device_url_known = false;
    send(refresh("3600"));
    EXPECT_EQ(calls(),
              (Lines{"setting.get_device_url HS-1", "setting.set_device_url HS-1 https://cloud.example/d/HS-1"}));
    EXPECT_TRUE(logger->contains("device must be disconnected, no need to request schema/config"));
}

TEST_F(RefreshCommandTest, MultiUpgradeBooksUpgradeDataByConnection)
{
    plugin_control::multiple_upgrade_enabled = true;
    const std::string url = "https://cloud.example/d/HS-1";

    send(refresh("3600"));
    // A wired headset is booked directly: the filter also names the existence query, and its
    // absence shows that it isn't made for this connection type.
    EXPECT_EQ(fakes.journal->only({"setting.init_upgrade_data", "setting.is_upgrade_existing"}),
              (Lines{"setting.init_upgrade_data HS-1 Varen 46 1.2 Wired " + url}));

    // A Bluetooth headset is booked unless the same headset is attached over USB and known wired.
    journal()->clear();
    // Each step uses a fresh second, so the request limit for HS-1 has no influence on the
    // booking.
    now += 1;
    send(refresh("3600", "Bluetooth"));
    EXPECT_EQ(fakes.journal->only({"setting.init_upgrade_data", "setting.is_upgrade_existing"}),
              (Lines{"setting.is_upgrade_existing HS-1 Wired", "setting.init_upgrade_data HS-1 Varen 46 1.2 Bluetooth " + url}));

    // The fake now says that a wired entry exists for the serial, so the Bluetooth refresh must
    // leave that booking alone.
    settings->upgrade_existing = true;
    journal()->clear();
    now += 1;
    send(refresh("3600", "Bluetooth"));
    EXPECT_EQ(fakes.journal->only({"setting.init_upgrade_data"}), Lines{});
    EXPECT_TRUE(logger->contains("USB device with the same serial [HS-1]existing"));

    // Room devices are booked under the serial they were enumerated with.
    journal()->clear();
    now += 1;
    // upgrade_existing is still true, yet the booking goes ahead, because a wired device is not
    // subject to that query. Only the product name differs from the first refresh, and it changes
    // the booked serial from HS-1 to USB-1.
    send(refresh("3600", "Wired", "HS-1", "Varen 14 Bar"));
    EXPECT_EQ(fakes.journal->only({"setting.init_upgrade_data"}),
              (Lines{"setting.init_upgrade_data USB-1 Varen 14 Bar 1.2 Wired " + url}));
}

// halvoCrossLaunch ------------------------------------------------------------------------------------

std::string meeting(const std::string& event, const std::string& meeting_id, const std::string& device_id,
                    const std::string& device_name)
{
    // The serial is fixed at HS-1, so the device id is what varies between events. Joining and
    // leaving pass empty device fields.
    return backend("halvoCrossLaunch", R"({"deviceId":")" + device_id + R"(","device_name":")" + device_name +
                                           R"(","serial_num":"HS-1","meetingIdentifier":")" + meeting_id +
                                           R"(","meetingEvent":")" + event + R"("})");
}

TEST_F(HostCommandTest, MeetingAnalyticsStartOnOurDeviceAndStopWhenTheMeetingEnds)
{
    const std::string id = "meeting-analytics-1";
    // Joining creates the record that later events look up by id; it posts nothing, because no
    // audio device is known yet.
    send(meeting("joined", id, "", ""));
    EXPECT_NE(headset_plugin::get_meeting_ccm()->getMeeting(id), nullptr);

    send(meeting("audioChanged", id, "{Varen-1}", "Headset"));
    send(meeting("audioChanged", id, "{Varen-1}", "Headset")); // the same device again
    send(meeting("audioChanged", id, "{other}", "Speakers"));  // not ours: recorded, not posted
    send(meeting("exited", id, "", ""));

    // Four events after the join lead to two posts. The first change posts {Varen-1} with 2, the
    // repeat is skipped, the change to {other} is recorded silently, and the exit posts the device
    // recorded last, {other}, with 0.
    EXPECT_EQ(calls(), (Lines{"mgmt.post_active_analytics {Varen-1} 2 " + id,
                              "mgmt.post_active_analytics {other} 0 " + id}));
    EXPECT_TRUE(logger->contains("same audioChange for deviceId[{Varen-1}], skip"));
    EXPECT_EQ(headset_plugin::get_meeting_ccm()->getMeeting(id), nullptr);
}

TEST_F(HostCommandTest, MeetingThatNeverStartedPostsNothingWhenItEnds)
{
    // Leaving a meeting that has no record must neither create one nor post anything.
    send(meeting("exited", "meeting-never-joined", "", ""));
    // An event name that isn't recognised creates no record either, even though it names a device.
    send(meeting("somethingElse", "meeting-never-joined-2", "{Varen-1}", ""));

    EXPECT_EQ(calls(), Lines{});
    EXPECT_EQ(headset_plugin::get_meeting_ccm()->getMeeting("meeting-never-joined-2"), nullptr);
}

// Malformed texts -------------------------------------------------------------------------------------

constexpr char kEmbeddedNul[] = "{\"cmd\":\"x\0\",\"msg_type\":\"backend\"}";

std::vector<std::string> malformedTexts()
{
    // The list runs from broken syntax through valid JSON that is not an object to known commands
    // whose fields have the wrong type. The text with the embedded NUL is built with an explicit
    // length, sizeof less the terminator, because the pointer constructor would stop at the NUL.
    std::vector<std::string> texts = {
        "",
        "{",
        "not json",
        "[1,2]",
        "5",
        "null",
        R"("text")",
        std::string(kEmbeddedNul, sizeof kEmbeddedNul - 1),
        "\xff\xfe{}",
        R"({"msg_type":{"a":1},"cmd":[1]})",
        R"({"msg_type":"advanceSetting","cmd":{"a":1}})",
        R"({"msg_type":"advanceSetting","cmd":"syncToggleFlags","params":[1,2]})",
        R"({"msg_type":"advanceSetting","cmd":"syncToggleFlags","params":{"a":{"b":1},"c":[1]}})",
        R"({"msg_type":"advanceSetting","cmd":"updateSetting","params":"x"})",
        R"({"msg_type":"advanceSetting","cmd":"updateSetting","params":{"serial_num":[],"cmd_content":{},"isFinal":"x"}})",
        R"({"msg_type":"advanceSetting","cmd":"resetSetting","params":5})",
        R"({"msg_type":"backend","cmd":"setVideoDevice","params":{"deviceId":[1],"device_name":{},"serial_num":1}})",
        R"({"msg_type":"backend","cmd":"sendDeviceTestCmd","params":{"device_test_cmd":{"a":1}}})",
        R"({"msg_type":"backend","cmd":"tarskPostRefresh","params":{"serial":"HS-1","duration":"10","x":"[1,{}]"}})",
        R"({"msg_type":"backend","cmd":"tarskPostRefresh","params":[]})",
        R"({"msg_type":"backend","cmd":"halvoCrossLaunch","params":7})",
        R"({"msg_type":"backend","cmd":1e999})",
        R"({"cmd":"getHeadsetLog","params":{"devices":{"a":1}}})",
        R"({"cmd":"getHeadsetLog","params":{"devices":[[1],{"a":2},null,3]}})",
        R"({"cmd":"zrConfigReady","params":{"serial_num":{"x":1},"cmd_content":[]}})",
        R"({"cmd":"zrConfigReady","params":{"serial_num":"HS-1","cmd_content":[1]}})",
        R"({"cmd":"requestLanguageSupport","params":[]})",
        R"({"msg_type":"ruvo","params":"x"})",
        R"({"msg_type":"backend","cmd":"halvoMeetingState","params":{"meetingState":-1.5e300}})",
    };
    texts.push_back(std::string(5000, '['));                  // nesting deeper than the library allows
    // Unlike the text before it, this one is balanced and closed, so its depth is the only unusual
    // thing about it.
    texts.push_back(R"({"a":)" + std::string(3000, '[') + "1" + std::string(3000, ']') + "}");
    return texts;
}

TEST_F(HostCommandTest, MalformedTextsEndInALogLineAndNeverEndTheProcess)
{
    // Both settings are needed because untyped texts take different routes: with the flag off they
    // go to the UI bridge, with it on they reach the command handlers.
    for (bool multiple : {false, true}) {
        plugin_control::multiple_upgrade_enabled = multiple;
        for (const auto& text : malformedTexts()) {
            // Limits the trace for texts that are thousands of characters long. An empty text is
            // no problem, since substr(0) is valid on an empty string.
            SCOPED_TRACE(text.substr(0, 80));
            // There is no expectation per text: getting to the next one is the result, as an
            // exception escaping from here would fail the test.
            send(text);
        }
    }
    // Both kinds of rejection must have been seen at least once: text that doesn't parse, and text
    // that parses into something other than an object.
    EXPECT_TRUE(logger->contains("JSON parse error!! error msg: "));
    EXPECT_TRUE(logger->contains("ERROR!!! invalid json format, not an object."));

    // The channel still works afterwards.
    journal()->clear();
    send(backend("sendDeviceTestCmd", R"({"device_test_cmd":"OK"})"));
    EXPECT_EQ(calls(), (Lines{"hs.send_test_cmd OK 2"}));
}

TEST_F(HostCommandTest, NestingBeyondTheReaderLimitIsDroppedWithItsReason)
{
    send(std::string(5000, '['));
    // The JSON library throws here rather than answering a parse error.
    EXPECT_TRUE(logger->contains("ERROR!!! command dropped: Exceeded stackLimit"));
    // The text is dropped before routing, so not even the UI bridge sees it.
    EXPECT_EQ(calls(), Lines{});
}

} // namespace
