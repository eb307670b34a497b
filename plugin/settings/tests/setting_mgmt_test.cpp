// The setting manager between the host and a scripted device layer: schema arrival, the round trip
// of a change, device configurations, languages, removal, resets and the manager's own lifecycle.

#include "settings_test_support.h"

#include "control/plugin_manager.h"
#include "control/plugin_services.h"
#include "testing/Eventually.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"
#include "testing/plugin/plugin_threads_probe.h"

#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

// Drives the manager from both sides: the host side through the psm functions, the device side
// through the scripted device and the write results. The helpers drain the worker where a test
// needs the outcome, because reports are built in worker tasks and not in the calling function.
class SettingMgmtTest : public ManagerFixture {
protected:
    void expectALostAnswerEndsAfter(std::chrono::milliseconds answerWait);
    // Sends a host change and waits until the worker has nothing left to do, so that writes, waits
    // and messages can be checked directly afterwards.
    void change(const std::string& content, bool final = true, const std::string& serial = "SN-1")
    {
        psm::update_setting(serial, final, content);
        drain();
    }
    // Leaves the follow-up task in the queue. The stop test needs this, because its worker is held
    // by another task until the stop begins, and a drain would wait on that task first.
    void change_without_drain(const std::string& content) { psm::update_setting("SN-1", true, content); }
    // Builds and sends the records now, so the schema records hold what the device reported.
    void report_now()
    {
        // The records learn the device's values while a report is built, so a report is forced
        // here. Its message is then taken away to keep it out of later checks.
        psm::current_setting_mgmt()->report_setting_data("SN-1", false, false);
        device->take_sent();
    }
    void set_result(int usage_id, int result)
    {
        // The results are shared with the write callback, so they are changed under its mutex. A
        // result of 0 means the write went to the device and an answer will follow, -1 means it
        // was refused, and a usage without an entry behaves as applied at once.
        std::lock_guard lock(write_mutex);
        results[usage_id] = result;
    }
    // The gain's change to "Soft" is still waiting for the device's answer and nothing was reported.
    void expect_gain_change_waiting()
    {
        // Draining first gives a wrongly triggered report the time to appear; otherwise the empty
        // list would prove nothing.
        drain();
        EXPECT_TRUE(update_messages().empty());
        EXPECT_TRUE(config()->is_awaiting("Audio.Microphone.Gain"));
    }
    // The device answers the read that followed a change of the gain to "Soft".
    void expect_gain_change_confirmed()
    {
        // In the gain's list "Soft" has the value 1. The value is set before the answer is
        // announced, because the announcement carries just the usage and the manager then reads
        // the value from the device.
        device->set_value(33, 1);
        psm::setting_data_response("SN-1", 33);
        drain();
        const auto messages = update_messages();
        // ASSERT leaves this helper, not the calling test, so the checks after the call still run
        // when the count is wrong.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(settings_of(messages[0])["Audio.Microphone.Gain"]["current"], "Soft");
        EXPECT_FALSE(settings_of(messages[0])["Audio.Microphone.Gain"].isMember("awaitingAnswer"));
        EXPECT_EQ(config()->awaited_count(), 0u);
    }
    // Moves the manager's test clock forward by whole milliseconds, so a lapsed wait can be tested
    // without any real delay.
    void advance(std::chrono::milliseconds by) { clock->fetch_add(by.count()); }
    // The device layer's first read of the gain is on its way when the host changes it to "Soft".
    void change_gain_with_a_first_read_in_flight()
    {
        read_schema();
        set_result(33, 0);
        device->set_value(33, 2);
        // The read has to be announced before the change: the manager then knows that the next
        // answer for usage 33 belongs to this read. The device value 2 stands for "Default", the
        // state before the change.
        psm::setting_read_requested("SN-1", 33);
        change(R"({"setting": {"Audio.Microphone.Gain": {"value": "Soft"}}})");
    }
};

// Compares the key, the usage and the value as text, so a number is expected as "3" and not as 3.
// Key and usage are separate because a switch can write to another setting's usage under its own
// name.
MATCHER_P3(Wrote, key, usage, value, "")
{
    return arg.key == key && arg.usage_id == usage && arg.value == value;
}

TEST_F(SettingMgmtTest, SchemaArrivalSendsRecordsWithCurrentValuesAndSchedulesPulls)
{
    // The device values are set before the schema arrives, since the first report already reads
    // them: 3 becomes "Loud", 1 becomes true for a boolean setting, and "de_DE" is shown as
    // "Deutsch".
    device->set_value(33, 3);
    device->set_value(21, 1);
    device->texts[20] = "de_DE";
    psm::schema_file_ready("Varen Tessa 66", "1-2-3", "SN-1", "", "Wired", "7", "cloud", kProductSchema);
    drain();

    auto configuration = config();
    ASSERT_NE(configuration, nullptr);
    // The first report waits 100 milliseconds for each setting in the configuration, so ten
    // settings would mean a single wait of 1000.
    EXPECT_THAT(take_waits(), ::testing::ElementsAre(100 * static_cast<int>(configuration->settings().size())));
    const auto messages = update_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["params"]["refresh"], false);
    const Json::Value settings = settings_of(messages[0]);
    EXPECT_EQ(settings["Audio.Microphone.Gain"]["current"], "Loud");
    EXPECT_EQ(settings["Audio.Sidetone"]["current"], true);
    EXPECT_EQ(settings["Audible.General.Language"]["current"], "Deutsch");
    // The administrator's setting and the administrator half of a dual pair are kept out of what
    // the host is shown.
    EXPECT_FALSE(settings.isMember("Security.Lock"));
    EXPECT_FALSE(settings.isMember("Camera.Mode_Admin"));
    EXPECT_THAT(device->pulls, ::testing::ElementsAre(std::make_tuple(std::string("SN-1"), 64, 300)));
}

TEST_F(SettingMgmtTest, ADualSchemaWaitsForItsConfigurationWhenTheVersionIsCurrent)
{
    // The device already has the version that arrives with the schema. Together with the dual
    // setting, this makes the manager hold the first report back until a device configuration
    // tells who controls the setting.
    device->versions["SN-1"] = "1-2-3";
    psm::schema_file_ready("Varen Tessa 66", "1-2-3", "SN-1", "", "Wired", "7", "cloud", kProductSchema);
    drain();
    EXPECT_TRUE(plugin_log_capture::logged("has dual setting , delay for SN-1"));
    EXPECT_TRUE(update_messages().empty());

    // The administrator hands the dual setting to the user: the records follow at once.
    psm::device_config_ready("SN-1", R"({"deviceConfiguration": {"Camera.Mode_Admin": {"value": "Follow User Config"}}})");
    drain();
    const auto messages = update_messages();
    ASSERT_EQ(messages.size(), 1u);
    // The delayed report is marked as a refresh, unlike the report that directly follows a schema,
    // which carries false.
    EXPECT_EQ(messages[0]["params"]["refresh"], true);
}

TEST_F(SettingMgmtTest, AChangeAppliedAtOnceIsReportedAfterASecond)
{
    read_schema();
    // The scripted device does not take over written values, so the new value is set by hand. The
    // report shows what is read from the device, not what the host asked for.
    device->set_value(33, 3);
    change(R"({"setting": {"Audio.Microphone.Gain": {"value": "Loud"}}})");
    EXPECT_THAT(take_writes(), ::testing::ElementsAre(Wrote("Audio.Microphone.Gain", 33, "3")));
    // No answer will follow a write that was applied at once, so the manager itself waits 1000
    // milliseconds and then reports.
    EXPECT_THAT(take_waits(), ::testing::ElementsAre(1000));
    const auto messages = update_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(settings_of(messages[0])["Audio.Microphone.Gain"]["current"], "Loud");
}

TEST_F(SettingMgmtTest, AChangeSentToTheDeviceWaitsForItsAnswer)
{
    read_schema();
    set_result(33, 0);
    change(R"({"setting": {"Audio.Microphone.Gain": {"value": "Soft"}}})");
    // The choice travels as its protocol value: "Soft" is written as the text "1".
    EXPECT_THAT(take_writes(), ::testing::ElementsAre(Wrote("Audio.Microphone.Gain", 33, "1")));
    EXPECT_TRUE(config()->is_awaiting("Audio.Microphone.Gain"));
    EXPECT_TRUE(update_messages().empty());

    // Another usage's answer does not complete the wait; this one does.
    psm::setting_data_response("SN-1", 99);
    drain();
    EXPECT_TRUE(update_messages().empty());
    expect_gain_change_confirmed();
    // The device's answer starts the report directly. The one-second wait belongs to changes
    // applied at once and must not appear here.
    EXPECT_TRUE(take_waits().empty());
}

TEST_F(SettingMgmtTest, AnAnswerToAReadSentBeforeTheChangeDoesNotConfirmIt)
{
    change_gain_with_a_first_read_in_flight();
    EXPECT_THAT(take_writes(), ::testing::ElementsAre(Wrote("Audio.Microphone.Gain", 33, "1")));

    // The device answers that read only now, with the value from before the change.
    psm::setting_data_response("SN-1", 33);
    expect_gain_change_waiting();

    // The answer to the read that followed the write confirms it.
    expect_gain_change_confirmed();
}

TEST_F(SettingMgmtTest, AnAnswerThatArrivedBeforeTheChangeDoesNotConfirmItWhenHandledAfter)
{
    read_schema();
    set_result(33, 0);
    // The worker is busy while the read's answer arrives and the change is written.
    auto release = std::make_shared<std::promise<void>>();
    // Keeps the worker busy until the promise is fulfilled. The future is shared so that the
    // lambda can be copied, which a task stored in a std::function needs.
    worker->post_task("test.hold", [held = release->get_future().share()] {
        held.wait();
        return true;
    });
    psm::setting_read_requested("SN-1", 33);
    device->set_value(33, 2);
    // The answer arrives before the change is written but is handled after it. Whether it can
    // confirm the change has to depend on the order of arrival; going by the order of handling
    // would report "Default" as the result of the change.
    psm::setting_data_response("SN-1", 33);
    psm::update_setting("SN-1", true, R"({"setting": {"Audio.Microphone.Gain": {"value": "Soft"}}})");
    release->set_value();
    expect_gain_change_waiting();

    // Without a read in flight the next answer is the change's own.
    expect_gain_change_confirmed();
}

// Whatever report goes out between a change and the device's answer shows the value the device
// still holds, marked as awaiting the answer; the change keeps waiting, and its own answer reports
// the new value.
TEST_F(SettingMgmtTest, ReportsBeforeAChangesAnswerMarkItAndLeaveItWaiting)
{
    // Each entry makes the manager report while the gain's answer is still missing, by a different
    // path: a device event, a forced report, a host change and a reset.
    const std::vector<std::pair<const char*, std::function<void()>>> reportsBetween = {
        {"another setting's push event", [] { psm::setting_data_response("SN-1", 21); }},
        {"a full report", [] { psm::current_setting_mgmt()->report_setting_data("SN-1", false, false); }},
        {"another change applied at once",
         [] { psm::update_setting("SN-1", true, R"({"setting": {"Audio.Sidetone": {"value": false}}})"); }},
        {"a reset of another setting",
         [] { psm::reset_setting("SN-1", R"({"setting": ["Audio.Sidetone"]})", {}); }},
    };
    for (const auto& [name, reportBetween] : reportsBetween) {
        SCOPED_TRACE(name);
        read_schema();
        // Puts the gain back to "Default", since the round before ended with the device holding
        // "Soft".
        device->set_value(33, 2);
        device->set_value(21, 1);
        set_result(33, 0);
        change(R"({"setting": {"Audio.Microphone.Gain": {"value": "Soft"}}})");

        reportBetween();
        drain();
        const auto messages = update_messages();
        ASSERT_FALSE(messages.empty());
        // The last message is used because a path may send more than one report; what counts is
        // the state the host is left with.
        const Json::Value settings = settings_of(messages.back());
        EXPECT_EQ(settings["Audio.Microphone.Gain"]["current"], "Default");
        EXPECT_EQ(settings["Audio.Microphone.Gain"]["awaitingAnswer"], true);
        EXPECT_FALSE(settings["Audio.Sidetone"].isMember("awaitingAnswer"));
        EXPECT_TRUE(config()->is_awaiting("Audio.Microphone.Gain"));

        expect_gain_change_confirmed();
        // Empties the recorded writes and waits, so that nothing from this round remains for the
        // next.
        take_writes();
        take_waits();
    }
}

// A change whose answer never comes stops waiting after the answer wait: reports no longer mark it,
// and it holds back no other change's report.
void SettingMgmtTest::expectALostAnswerEndsAfter(std::chrono::milliseconds answerWait)
{
    read_schema();
    device->set_value(33, 2);
    device->set_value(21, 1);
    set_result(33, 0);
    // The noise also has to wait for an answer. Its report would be held back if the gain were
    // still counted as awaited, which is what the second half checks.
    set_result(64, 0);
    change(R"({"setting": {"Audio.Microphone.Gain": {"value": "Soft"}}})");

    // One millisecond before the limit the change is still waiting: with a wait of 30 seconds the
    // clock stands at 29999 milliseconds after the change, and the report carries the mark.
    advance(answerWait - std::chrono::milliseconds(1));
    psm::setting_data_response("SN-1", 21);
    drain();
    auto messages = update_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(settings_of(messages[0])["Audio.Microphone.Gain"]["awaitingAnswer"], true);

    // This step reaches the limit exactly, so the wait ends at the limit itself and not one step
    // later.
    advance(std::chrono::milliseconds(1));
    change(R"({"setting": {"Audio.Noise": {"value": 50}}})");
    device->set_value(64, 50);
    psm::setting_data_response("SN-1", 64);
    drain();
    // The noise's answer was all that was awaited.
    messages = update_messages();
    ASSERT_EQ(messages.size(), 1u);
    const Json::Value settings = settings_of(messages[0]);
    EXPECT_EQ(settings["Audio.Microphone.Gain"]["current"], "Default");
    EXPECT_FALSE(settings["Audio.Microphone.Gain"].isMember("awaitingAnswer"));
    EXPECT_EQ(config()->awaited_count(), 0u);
}

TEST_F(SettingMgmtTest, AChangeWhoseAnswerIsLostStopsWaitingAfterTheAnswerWait)
{
    expectALostAnswerEndsAfter(psm::kAnswerWait);
}

// The machine's "SettingAnswerWaitSeconds" takes the place of the built-in answer wait.
class SettingMgmtMachineWaitTest : public SettingMgmtTest {
protected:
    void SetUp() override
    {
        // The policy file and the variable that points to it are in place before the base SetUp
        // runs, so whatever it starts already finds the machine's value of 30 seconds.
        const auto file = folder.path() / "policy.json";
        std::ofstream(file) << R"({"HKEY_LOCAL_MACHINE": {"Software\\Varen\\Varen Perivox": )"
                               R"({"SettingAnswerWaitSeconds": {"type": "REG_DWORD", "value": 30}}}})";
        std::filesystem::permissions(file, std::filesystem::perms(0600));
        environment.set("VAREN_PERIVOX_POLICY_FILE", file.string());
        SettingMgmtTest::SetUp();
    }

    // The folder is declared before the environment and is therefore destroyed after it: the
    // variable is restored while the file it points to still exists.
    testing_support::TempDataFolder folder{"answer-wait"};
    testing_support::ScopedEnvironment environment;
};

TEST_F(SettingMgmtMachineWaitTest, AChangeWaitsForItsAnswerAsLongAsTheMachineSays)
{
    // The check tells the two waits apart only if 30 seconds is the longer one. The mark must then
    // still be there just before 30 seconds, when the built-in wait would already have ended.
    ASSERT_GT(std::chrono::seconds(30), psm::kAnswerWait);
    expectALostAnswerEndsAfter(std::chrono::seconds(30));
}

// The machine's setting is a positive 32-bit number; anything else leaves the built-in wait.
TEST(SettingAnswerWait, TheMachinesSettingIsAPositiveNumber)
{
    testing_support::TempDataFolder folder("answer-wait");
    const auto file = folder.path() / "policy.json";
    testing_support::ScopedEnvironment environment;
    environment.set("VAREN_PERIVOX_POLICY_FILE", file.string());
    // A null entry stands for a policy file that is an empty object, so the setting is missing
    // altogether.
    struct Row {
        const char* entry; // the value's JSON, or none
        std::chrono::milliseconds wait;
    };
    // Both number types are taken in seconds, 60 and 7. Zero is refused because the wait must be
    // positive, and "60" is refused because it is stored as a text.
    for (const Row& row : std::vector<Row>{{nullptr, psm::kAnswerWait},
                                           {R"({"type": "REG_DWORD", "value": 60})", std::chrono::seconds(60)},
                                           {R"({"type": "REG_QWORD", "value": 7})", std::chrono::seconds(7)},
                                           {R"({"type": "REG_DWORD", "value": 0})", psm::kAnswerWait},
                                           {R"({"type": "REG_SZ", "value": "60"})", psm::kAnswerWait}}) {
        SCOPED_TRACE(row.entry ? row.entry : "none");
        // The file is rewritten for each row. The temporary stream closes at the end of the
        // statement, so the text is complete on disk before answer_wait_setting reads it.
        std::ofstream(file, std::ios::trunc)
            << (row.entry ? std::string(R"({"HKEY_LOCAL_MACHINE": {"Software\\Varen\\Varen Perivox": )"
                                        R"({"SettingAnswerWaitSeconds": )") +
                                row.entry + "}}}"
                          : std::string("{}"));
        std::filesystem::permissions(file, std::filesystem::perms(0600));
        EXPECT_EQ(psm::answer_wait_setting(), row.wait);
    }
}

// The device answered a first read with something the device layer could not take: that answer
// still had its place, so the change's own answer confirms it at once.
TEST_F(SettingMgmtTest, AnUnreadableAnswerToAReadInFlightIsCountedAsThatReadsAnswer)
{
    change_gain_with_a_first_read_in_flight();
    // Takes the read off the count of those in flight without using a value. If it were left
    // counted, the change's own answer would be mistaken for the old read's and the change would
    // go on waiting.
    psm::setting_read_unreadable("SN-1", 33);
    expect_gain_change_confirmed();
}

TEST_F(SettingMgmtTest, NonFinalAndRefusedChangesAreWrittenButNotFollowed)
{
    read_schema();
    set_result(33, 0);
    // The write result 0 would normally start a wait for the answer. A change that is not final,
    // such as a slider still being moved, is written without one, so it causes no report.
    change(R"({"setting": {"Audio.Microphone.Gain": {"value": "Soft"}}})", false);
    set_result(21, -1);
    change(R"({"setting": {"Audio.Sidetone": {"value": false}}})");
    // The boolean goes out as "0". Both writes did happen; what is missing is the follow-up, for
    // the first because it was not final and for the second because the result was -1.
    EXPECT_THAT(take_writes(), ::testing::ElementsAre(Wrote("Audio.Microphone.Gain", 33, "1"),
                                                      Wrote("Audio.Sidetone", 21, "0")));
    EXPECT_EQ(config()->awaited_count(), 0u);
    EXPECT_TRUE(update_messages().empty());
    EXPECT_TRUE(take_waits().empty());

    // Unknown devices, broken texts and members of other kinds change nothing.
    for (const std::string& text : {std::string("{"), std::string(R"({"setting": [1]})"),
                                    std::string(R"({"setting": {"Audio.Sidetone": 5}})"),
                                    std::string(R"({"setting": {"Audio.Microphone.Gain": {"value": {"a": 1}}}})")}) {
        change(text);
    }
    change(R"({"setting": {"Audio.Sidetone": {"value": true}}})", true, "SN-9");
    EXPECT_TRUE(plugin_log_capture::logged("WARN: can't find the device[SN-9] - no config found"));
    EXPECT_TRUE(take_writes().empty());
}

TEST_F(SettingMgmtTest, ASwitchTurnedOffWritesItsAnchorsValueUnderItsOwnName)
{
    read_schema();
    // Turning the switch off means returning to the value of its anchor, so the write goes to the
    // gain's usage 33 while the key stays "Audio.Adaptive".
    change(R"({"setting": {"Audio.Adaptive": {"value": false}}})");
    // The anchor (the gain) has reported nothing yet, so its default goes out.
    EXPECT_THAT(take_writes(), ::testing::ElementsAre(Wrote("Audio.Adaptive", 33, "2")));

    set_result(33, 0);
    device->set_value(33, 4);
    // Setting the device value alone would not be enough: the anchor's value is taken from its
    // schema record, which learns the 4 during this report. Without it the default "2" would go
    // out again.
    report_now();
    change(R"({"setting": {"Audio.Adaptive": {"value": false}}})");
    EXPECT_THAT(take_writes(), ::testing::ElementsAre(Wrote("Audio.Adaptive", 33, "4")));
    // The wait is kept under the switch's name even though usage 33 was written, so it is the
    // switch and not the gain that is awaited.
    EXPECT_TRUE(config()->is_awaiting("Audio.Adaptive"));

    change(R"({"setting": {"Audio.Adaptive": {"value": true}}})");
    // Turning the switch on uses its own usage 34 and leaves the anchor alone.
    EXPECT_THAT(take_writes(), ::testing::ElementsAre(Wrote("Audio.Adaptive", 34, "2")));
}

TEST_F(SettingMgmtTest, TheUsbCAdapterTakesOneTextChangePerMessage)
{
    const std::string schema = R"({"configurations": {
        "Bluetooth.Connection.StartPair": {"schema": {"type": "string", "owner": "user", "enum": ["StartPair"],
            "zrp": {"dataType": "string", "id": 5}}, "renderingHints": {"displayType": "button"}},
        "Bluetooth.History.Connect": {"schema": {"type": "string", "owner": "user", "enum": ["Connect"],
            "zrp": {"dataType": "string", "id": 6}}, "renderingHints": {"displayType": "button"}}}})";
    read_schema("ZIB-1", "Varen USB-C HD Adapter", schema);
    change(R"({"setting": {"Bluetooth.History.Connect": {"value": "Alpha"},
                           "Bluetooth.Connection.StartPair": {"value": "go"}}})",
           false, "ZIB-1");
    // The message names "Bluetooth.History.Connect" first, but parsed members are sorted by key
    // and "Connection" comes before "History". The first text change is written and the second is
    // left out.
    EXPECT_THAT(take_writes(), ::testing::ElementsAre(Wrote("Bluetooth.Connection.StartPair", 5, "go")));
    // The adapter's change is awaited although it was sent as not final, unlike the headset's
    // change in the test above.
    EXPECT_TRUE(config("ZIB-1")->is_awaiting("Bluetooth.Connection.StartPair"));

    // Every answer of the adapter refreshes its pairing report.
    device->zib_pairing = 1;
    // Usage 77 belongs to neither setting of this schema, whose usages are 5 and 6. The answer
    // still leads to a report, with the pairing state 1 shown as "Pairing".
    psm::setting_data_response("ZIB-1", 77);
    drain();
    const auto messages = update_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(settings_of(messages[0])["Bluetooth.Connection.StartPair"]["current"], "Pairing");
}

TEST_F(SettingMgmtTest, PushEventsNoiseSliderAnswersAndCustomReports)
{
    read_schema();
    psm::setting_data_response("SN-1", 21); // a push-event setting
    drain();
    EXPECT_EQ(update_messages().size(), 1u);

    set_result(64, 0);
    change(R"({"setting": {"Audio.Noise": {"value": 50, "auto": true}}})");
    psm::setting_data_response("SN-1", 64);
    drain();
    // After the noise slider's answer the manager waits 500 milliseconds before it reports, where
    // other awaited settings are reported without a wait.
    EXPECT_THAT(take_waits(), ::testing::ElementsAre(500));

    // A setting the host does not show answers with a custom report of the device's value.
    config()->update_setting_list("Telemetry.Event", 45);
    psm::setting_data_response("SN-1", 45);
    drain();
    EXPECT_TRUE(plugin_log_capture::logged("no value retrieved for 45, ignored"));
    device->take_sent();
    device->set_value(45, 1);
    config()->update_setting_list("Telemetry.Event", 45);
    psm::setting_data_response("SN-1", 45);
    drain();
    // The "action" member is the value read from the device, here 1. The whole text is compared,
    // so a change in member order or spacing would show up too.
    EXPECT_THAT(device->take_sent(),
                ::testing::Contains(
                    R"({"cmd":"customReport","cmd_content":{"action":1,"usage":45},"msg_type":"advanceSetting","serial":"SN-1"})"));
}

TEST_F(SettingMgmtTest, DeviceConfigurationsApplyAdministratorValues)
{
    read_schema();
    // One entry for each path: a user setting, which is not applied as an administrator value; a
    // choice, "Narrow", converted to 1; a value taken from the schema's default, "stable"; and a
    // plain number.
    psm::device_config_ready("SN-1", R"({"deviceConfiguration": {
        "Audio.Sidetone": {"value": false},
        "Camera.Mode_Admin": {"value": "Narrow"},
        "Firmware.Channel": {"source": "schemaDefault"},
        "Security.Lock": {"value": 7}}})");
    {
        std::lock_guard lock(write_mutex);
        // This is checked before the drain, which shows that the values are applied inside
        // device_config_ready. Only the report is left to the worker.
        EXPECT_THAT(applied, ::testing::ElementsAre(
                                 std::make_pair(std::string("Camera.Mode_Admin"), psm::typed_setting_value(1)),
                                 std::make_pair(std::string("Firmware.Channel"),
                                                psm::typed_setting_value(std::string("stable"))),
                                 std::make_pair(std::string("Security.Lock"), psm::typed_setting_value(7))));
        applied.clear();
    }
    drain();
    EXPECT_EQ(update_messages().size(), 1u); // the dual setting changed

    // The same values again change nothing.
    psm::device_config_ready("SN-1", R"({"deviceConfiguration": {"Security.Lock": {"value": 7}}})");
    drain();
    EXPECT_TRUE(update_messages().empty());

    // An unusable value ends the configuration before later entries.
    psm::device_config_ready("SN-1", R"({"deviceConfiguration": {"Camera.Mode_Admin": {"value": [1]},
                                          "Security.Lock": {"value": 2}}})");
    drain();
    std::lock_guard lock(write_mutex);
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(update_messages().empty());
}

TEST_F(SettingMgmtTest, DeviceConfigurationEntriesWithoutAUsableValue)
{
    read_schema();
    struct dropped {
        std::string entry;
        std::string log;
    };
    const std::vector<dropped> cases = {
        {R"({})", "WARN: dropping setting[Security.Lock] for serial[SN-1] - no value nor source found"},
        {R"({"source": 1})", "WARN: dropping setting[Security.Lock] for serial[SN-1] - expected string value for source field"},
        {R"({"source": "cloud"})", "WARN: dropping setting[Security.Lock] for serial[SN-1] - no value found, and source is not default"},
    };
    for (const auto& item : cases) {
        // Each entry takes the place of the lock's object in an otherwise valid configuration, so
        // the log line found comes from the entry and not from the text around it.
        psm::device_config_ready("SN-1", R"({"deviceConfiguration": {"Security.Lock": )" + item.entry + "}}");
        EXPECT_TRUE(plugin_log_capture::logged(item.log)) << item.entry;
    }
    psm::device_config_ready("SN-1", "{broken");
    EXPECT_TRUE(plugin_log_capture::logged("ERROR: json parsing of config failed for serial[SN-1]"));
    psm::device_config_ready("SN-1", R"({"other": 1})");
    EXPECT_TRUE(plugin_log_capture::logged("ERROR: dropping config for serial[SN-1] - key [deviceConfiguration] not found"));
    psm::device_config_ready("SN-7", R"({"deviceConfiguration": {}})");
    EXPECT_TRUE(plugin_log_capture::logged("WARN: dropping config for serial[SN-7] - no config found"));
    // After all these inputs, including the broken ones, no value may have reached the apply
    // callback.
    std::lock_guard lock(write_mutex);
    EXPECT_TRUE(applied.empty());
}

TEST_F(SettingMgmtTest, DeviceUrlsAndChangedConfigurations)
{
    EXPECT_FALSE(psm::set_device_url("", "https://zr/1"));
    EXPECT_TRUE(plugin_log_capture::logged("WARN empty serial, drop request"));
    EXPECT_TRUE(psm::set_device_url("SN-B", "https://zr/1"));
    EXPECT_TRUE(psm::set_device_url("SN-A", "https://zr/1"));
    // An empty address is accepted, and the call returns true, but the stored address stays as it
    // was.
    EXPECT_TRUE(psm::set_device_url("SN-A", ""));
    EXPECT_EQ(psm::get_device_url("SN-A"), "https://zr/1");
    // Two devices share this address. "SN-B" was stored first, yet "SN-A" is found, so the answer
    // does not follow the order of storing.
    EXPECT_EQ(psm::get_device_serial_by_url("https://zr/1"), "SN-A");
    EXPECT_EQ(psm::get_device_serial_by_url("https://zr/2"), "");

    // The event carries an address alone. The manager looks up the serial for it and asks for that
    // device's configuration; an address nobody stored sends nothing.
    psm::on_config_changed("https://zr/1");
    const auto sent = device->take_sent();
    ASSERT_EQ(sent.size(), 1u);
    Json::Value request;
    ASSERT_TRUE(headset_plugin::parse_json(sent[0], request));
    EXPECT_EQ(request["cmd"], "getZrConfig");
    EXPECT_EQ(request["params"]["serial"], "SN-A");
    EXPECT_EQ(request["params"]["deviceUrl"], "https://zr/1");
    psm::on_config_changed("https://zr/unknown");
    EXPECT_TRUE(device->take_sent().empty());
}

TEST_F(SettingMgmtTest, LanguagesAndDeviceRemoval)
{
    read_schema();
    std::string reply;
    // The callback runs before the function returns, so the reply can be checked at once and
    // capturing a local variable by reference is fine.
    psm::request_language_list("SN-1", [&](const std::string& json) { reply = json; });
    // The serial is placed in the same object as the language codes, so whoever reads "params" has
    // to tell it apart from a language.
    EXPECT_EQ(reply, R"({"cmd":"reportLanguageList","msg_type":"advanceSetting","params":{"de_DE":"Deutsch","en_US":"English","serial":"SN-1"}})");
    psm::request_language_list("SN-9", [&](const std::string& json) { reply = json; });
    EXPECT_TRUE(plugin_log_capture::logged("can't find device with serial[SN-9]"));

    psm::set_device_url("SN-1", "https://zr/1");
    // The extra space gives the text another hash, and the version is new as well; otherwise the
    // schema would be refused as up to date. The configuration it builds starts with its own
    // connection, "Bluetooth", alone.
    psm::schema_file_ready("Varen Tessa 66", "1-2-3", "SN-1", "", "Bluetooth", "8", "cloud",
                           std::string(kProductSchema) + " ");
    drain(); // the report task reads the connections
    EXPECT_THAT(config()->connections(), ::testing::ElementsAre("Bluetooth"));
    config()->add_connection("Wired");
    // "Wired" is already known, so reporting it again adds nothing: a single disconnect removes it
    // and leaves "Bluetooth". The configuration and the stored address go when the last connection
    // does.
    psm::on_device_updated("SN-1", "connected", "Wired");
    psm::on_device_updated("SN-1", "disconnected", "Wired");
    EXPECT_NE(config(), nullptr);
    psm::on_device_updated("SN-1", "disconnected", "Bluetooth");
    EXPECT_TRUE(plugin_log_capture::logged("all connections were removed"));
    EXPECT_EQ(config(), nullptr);
    EXPECT_EQ(psm::get_device_url("SN-1"), "");
}

// Resets -------------------------------------------------------------------------------------------

TEST_F(SettingMgmtTest, ResettingAHeadsetWritesEveryUserSettingsDefault)
{
    // This product has its settings written one by one. The default product of read_schema takes
    // the other path, where the reset is left to the handler, as the next test shows.
    read_schema("SN-1", "Varen 280 Standard Base");
    psm::reset_setting("SN-1", "", {});
    // The writes are read before the drain, so they were made during the call itself and not by a
    // worker task.
    const auto written = take_writes();
    // Administrator settings, the administrator half and a user half that does not follow are skipped.
    std::vector<std::string> keys;
    for (const auto& call : written) {
        keys.push_back(call.key);
        EXPECT_EQ(call.auto_mode, 0);
    }
    // The writes follow the order of the keys, which lets the checks below pick the gain at index
    // 2 and the noise at index 3.
    EXPECT_THAT(keys, ::testing::ElementsAre("Audible.General.Language", "Audio.Adaptive", "Audio.Microphone.Gain",
                                             "Audio.Noise", "Audio.Sidetone", "Battery.Level", "Device.Reset",
                                             "Telemetry.Event"));
    EXPECT_THAT(written[2], Wrote("Audio.Microphone.Gain", 33, "2"));
    EXPECT_THAT(written[3], Wrote("Audio.Noise", 64, "2")); // automatic mode is the default
    drain();
    const auto waits = take_waits();
    const int count = static_cast<int>(config()->settings().size());
    // One pause of 50 milliseconds goes with each write, so eight writes give eight pauses. The
    // last wait grows with the size of the configuration: 12 settings would give 12 * 100 + 100 =
    // 1300.
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 50), static_cast<long>(written.size()));
    EXPECT_EQ(waits.back(), count * 100 + 100);
    EXPECT_EQ(update_messages().size(), 1u);
}

TEST_F(SettingMgmtTest, ResettingAnotherDeviceIsLeftToTheHandler)
{
    read_schema();
    psm::reset_setting("SN-1", "", {});
    EXPECT_TRUE(plugin_log_capture::logged("reset all to factory default"));
    drain();
    EXPECT_TRUE(update_messages().empty());

    std::string handled;
    // The count is taken before the reset, because the handler removes the configuration and
    // config() is null afterwards.
    const std::size_t count = config()->settings().size();
    // The factory reset makes the device leave: the report task counts without its configuration.
    psm::reset_setting("SN-1", "", [&](const std::string& serial) {
        handled = serial;
        // Plays a device that drops off during its factory reset, from inside the handler. The
        // manager therefore must not rely on the configuration still being there when the handler
        // returns.
        psm::on_device_updated(serial, "disconnected", "Wired");
    });
    EXPECT_EQ(handled, "SN-1");
    drain();
    // The wait still matches the old number of settings, so it was worked out before the
    // configuration went. With nothing left to read, no report follows.
    EXPECT_THAT(take_waits(), ::testing::ElementsAre(static_cast<int>(count * 100)));
    EXPECT_TRUE(update_messages().empty());
    EXPECT_TRUE(take_writes().empty());

    psm::reset_setting("SN-1", "", [&](const std::string&) { FAIL(); });
    EXPECT_TRUE(plugin_log_capture::logged("can't find device with serial[SN-1]"));
}

TEST_F(SettingMgmtTest, ListedResetsWriteDefaultsAndHandAnchorsOver)
{
    read_schema();
    set_result(21, 0);
    // Besides two ordinary settings the list has an unknown key and an administrator's setting;
    // neither of those is written.
    psm::reset_setting("SN-1", R"({"setting": ["Audio.Sidetone", "Audio.Microphone.Gain", "No.Such", "Security.Lock"]})", {});
    EXPECT_THAT(take_writes(), ::testing::ElementsAre(Wrote("Audio.Sidetone", 21, "1"),
                                                      Wrote("Audio.Microphone.Gain", 33, "2")));
    EXPECT_TRUE(plugin_log_capture::logged("async write for Audio.Sidetone"));
    EXPECT_TRUE(plugin_log_capture::logged("sync write for Audio.Microphone.Gain"));
    EXPECT_TRUE(plugin_log_capture::logged("use push notification"));
    drain();
    // The sidetone's write answers 0 and the gain's does not. One write applied at once is enough
    // for the manager to report by itself, after a pause of 50 and a wait of 500 milliseconds.
    EXPECT_THAT(take_waits(), ::testing::ElementsAre(50, 500));
    EXPECT_EQ(update_messages().size(), 1u);

    // A switch whose default is off writes only its anchor's default, under its own name.
    psm::reset_setting("SN-1", R"({"setting": ["Audio.Adaptive"]})", {});
    EXPECT_THAT(take_writes(), ::testing::ElementsAre(Wrote("Audio.Adaptive", 33, "2")));
    drain();
    EXPECT_TRUE(update_messages().empty());

    // All writes answering 0 leave the report to the device's answers.
    set_result(33, 0);
    psm::reset_setting("SN-1", R"({"setting": ["Audio.Microphone.Gain"]})", {});
    drain();
    EXPECT_TRUE(update_messages().empty());
    EXPECT_TRUE(config()->is_awaiting("Audio.Microphone.Gain"));

    // A text that is not JSON and a "setting" that is not a list only have to be taken without an
    // exception.
    for (const std::string& text : {std::string("{"), std::string(R"({"setting": "Audio.Sidetone"})")}) {
        psm::reset_setting("SN-1", text, {});
    }
    take_writes();
}

TEST_F(SettingMgmtTest, PromptSettingsOfNewerHeadsetsGoToTheBatchReset)
{
    const std::string schema = R"({"configurations": {
        "Audible.Prompt.Volume": {"schema": {"type": "integer", "owner": "user", "default": 3, "minimum": 0,
            "maximum": 5, "zrp": {"dataType": "integer", "id": 80, "targetId": 2}},
            "renderingHints": {"displayType": "slider"}},
        "Audio.Sidetone": {"schema": {"type": "boolean", "owner": "user", "default": true,
            "zrp": {"dataType": "boolean", "id": 21}}, "renderingHints": {"displayType": "switch"}}}})";
    const std::string content = R"({"setting": ["Audible.Prompt.Volume", "Audio.Sidetone"]})";

    // The two devices differ in serial and version alone, so the different handling of the prompt
    // setting comes from the version: "1-11-0" uses the batch, "1-10-9" does not.
    psm::schema_file_ready("Varen 461 Plus", "1-11-0", "NEW-1", "", "Wired", "1", "cloud", schema);
    psm::reset_setting("NEW-1", content, {});
    EXPECT_THAT(take_writes(), ::testing::ElementsAre(Wrote("Audio.Sidetone", 21, "1")));
    {
        std::lock_guard lock(write_mutex);
        ASSERT_EQ(batches.size(), 1u);
        // The batch carries pairs of usage and target, here 80 and 2 from the schema entry, and no
        // value. The sidetone is no prompt setting and is still written singly.
        EXPECT_EQ(batches[0].second, (std::vector<std::pair<int, int>>{{80, 2}}));
        batches.clear();
    }
    psm::schema_file_ready("Varen 461 Plus", "1-10-9", "OLD-1", "", "Wired", "1", "cloud", schema);
    psm::reset_setting("OLD-1", content, {});
    // On the older version the prompt's default 3 is written like any other setting's, in the
    // order of the list.
    EXPECT_THAT(take_writes(), ::testing::ElementsAre(Wrote("Audible.Prompt.Volume", 80, "3"),
                                                      Wrote("Audio.Sidetone", 21, "1")));
    std::lock_guard lock(write_mutex);
    EXPECT_TRUE(batches.empty());
}

TEST(BatchAudibleResetTest, NewerFirmwareOfThePromptModelsOnly)
{
    // The parts of a version are compared as numbers: 9 is less than 11, although "9" sorts after
    // "11" as text. A version of two parts, "1-11", counts as new enough, and a product outside
    // the prompt models is refused whatever its version.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"1-11-0", "Varen 470", true},  {"1-12-3", "Varen 462 UC", true}, {"2-0-0", "Varen 461", true},
        {"1-9-0", "Varen 470", false},  {"1-10-9", "Varen 470", false},   {"1-11-0", "Varen 280", false},
        {"1-11", "Varen 470", true},
    };
    for (const auto& [version, product, expected] : cases) {
        EXPECT_EQ(psm::setting_mgmt::supports_batch_audible_reset(version, product), expected)
            << version << " " << product;
    }
}

// Lifecycle -----------------------------------------------------------------------------------------

TEST_F(SettingMgmtTest, EveryFunctionAnswersNeutrallyWithoutAManager)
{
    // After the stop there is no current manager. The psm functions below must then return false,
    // an empty text or nothing, and must not call the callbacks they are given.
    psm::stop_setting_mgmt();
    ASSERT_EQ(psm::current_setting_mgmt(), nullptr);
    // Drops the lines logged by the stop itself, so that the counts below cover these calls alone.
    plugin_log_capture::take();

    EXPECT_FALSE(psm::set_device_url("SN-1", "https://zr/1"));
    EXPECT_EQ(psm::get_device_url("SN-1"), "");
    EXPECT_EQ(psm::get_device_serial_by_url("https://zr/1"), "");
    psm::on_config_changed("https://zr/1");
    psm::on_device_updated("SN-1", "disconnected", "Wired");
    psm::device_config_ready("SN-1", "{}");
    psm::schema_file_ready("P", "1", "SN-1", "", "Wired", "1", "cloud", kProductSchema);
    psm::update_setting("SN-1", true, R"({"setting": {"Audio.Sidetone": {"value": true}}})");
    psm::reset_setting("SN-1", "", [](const std::string&) { FAIL(); });
    psm::setting_data_response("SN-1", 21);
    psm::request_language_list("SN-1", [](const std::string&) { FAIL(); });
    psm::set_apply_setting_callback({});

    const auto lines = plugin_log_capture::take();
    const auto count = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    // The counts are exact, so a function that starts or stops logging its dropped call has to be
    // reflected here.
    EXPECT_EQ(count("ERROR: setting mgmt not initialized, drop event"), 5);
    EXPECT_EQ(count("ERROR: setting mgmt not initialized, drop response"), 1);
    EXPECT_TRUE(take_writes().empty());
    EXPECT_TRUE(device->take_sent().empty());

    // The configuration request needs no manager.
    psm::request_zr_config("SN-1", "https://zr/1");
    EXPECT_EQ(device->take_sent().size(), 1u);
}

TEST_F(SettingMgmtTest, ASecondStartKeepsTheManagerAndTakesTheNewWriters)
{
    read_schema();
    auto first = psm::current_setting_mgmt();
    std::vector<std::string> second_writes;
    // Starting again while a manager runs replaces its writers but keeps the object, and with it
    // the configuration read before. That is why the change below finds its setting without a new
    // schema.
    psm::start_setting_mgmt(
        [&](const std::string&, const std::string& key, int, const std::string&, int, const psm::zrp_data&) {
            second_writes.push_back(key);
            return -1;
        },
        {}, {});
    EXPECT_EQ(psm::current_setting_mgmt(), first);
    change(R"({"setting": {"Audio.Sidetone": {"value": true}}})");
    EXPECT_THAT(second_writes, ::testing::ElementsAre("Audio.Sidetone"));
    EXPECT_TRUE(take_writes().empty());
}

TEST_F(SettingMgmtTest, StopDropsQueuedTasksAndWaitsForTheRunningOne)
{
    read_schema();
    // A weak reference lets the test watch the manager without keeping it alive; a shared one
    // would make the expired() check below fail.
    std::weak_ptr<psm::setting_mgmt> manager = psm::current_setting_mgmt();
    std::atomic<bool> blocking_started{false};
    std::atomic<bool> blocking_done{false};
    // Holds the worker until the stop is under way.
    worker->post_task("test.block", [manager, &blocking_started, &blocking_done] {
        blocking_started = true;
        // Polls until the manager is stopping or gone. The reference is taken anew for each look
        // and released again, so the task does not hold the manager between looks.
        testing_support::eventually([&] {
            auto held = manager.lock();
            return !held || held->stopping();
        });
        blocking_done = true;
        return true;
    });
    // The worker has to be inside the blocking task before the change is posted. The change's
    // report task is then certain to be queued behind it and still waiting when the stop comes.
    ASSERT_TRUE(testing_support::eventually([&] { return blocking_started.load(); }));
    change_without_drain(R"({"setting": {"Audio.Sidetone": {"value": true}}})");
    psm::stop_setting_mgmt();
    // The flag is set at the end of the running task, so finding it true shows that the stop
    // waited for the task. The missing message and wait show that the queued report was dropped.
    EXPECT_TRUE(blocking_done);
    EXPECT_TRUE(manager.expired());
    EXPECT_TRUE(update_messages().empty());
    EXPECT_TRUE(take_waits().empty());
}

TEST(SettingMgmtLifetimeTest, TheLastReferenceMayGoWithATaskOfItsOwnWorker)
{
    plugin_log_capture::install();
    auto device = std::make_shared<ScriptedDevice>();
    std::weak_ptr<psm::setting_mgmt> weak;
    psm::setting_environment environment;
    environment.device = device;
    // A real worker thread is used here, because the test is about the manager being destroyed on
    // that very thread.
    environment.make_worker = [] { return std::make_unique<headset_plugin::Worker>(); };
    // The report task's wait is where the plug-in stops: once the host call has returned, the task
    // holds the last reference.
    std::atomic<bool> returned{false};
    // Runs inside the report task. It first waits until the host call has returned, so that no
    // reference from that call is left, and then stops the manager; the task's own reference is
    // the last one.
    environment.wait = [&returned](std::chrono::milliseconds) {
        testing_support::eventually([&] { return returned.load(); });
        psm::stop_setting_mgmt();
    };
    psm::set_setting_environment(environment);
    psm::start_setting_mgmt([](const std::string&, const std::string&, int, const std::string&, int,
                               const psm::zrp_data&) { return 1; },
                            {}, {});
    weak = psm::current_setting_mgmt();
    psm::schema_file_ready("Varen Tessa 66", "1-2-3", "SN-1", "", "Wired", "7", "cloud", kProductSchema);
    returned = true;
    // The end happens on another thread at a time of its own, so it is polled for and not checked
    // once.
    EXPECT_TRUE(testing_support::eventually([&] { return weak.expired(); }));
    EXPECT_EQ(psm::current_setting_mgmt(), nullptr);
    EXPECT_TRUE(device->take_sent().empty());
    // Replaces the environment before the locals go out of scope, since its wait function refers
    // to one of them.
    psm::set_setting_environment({});
    plugin_log_capture::uninstall();
}

// The host stops the plug-in from inside a task of the setting manager's worker (a report it
// hears there): the task then holds the last reference, the manager ends on its worker's thread,
// and another thread ends the worker. The stop, on the worker, cannot wait for that thread;
// whoever next waits for the plug-in's threads (the host's unload) finds none of them left.
TEST(SettingMgmtLifetimeTest, AStopFromInsideAWorkerTaskLeavesNoThreadBehindForTheUnload)
{
    // The plug-in's stop as wired: it stops the setting manager through the core's services.
    plugin_control::reset_plugin_services();
    plugin_log_capture::install();
    // The baseline is taken before the manager and its worker exist, so that threads of the test
    // program itself are not held against the plug-in.
    const int threadsBefore = plugin_fakes::threadsBeforePlugin();
    auto device = std::make_shared<ScriptedDevice>();
    psm::setting_environment environment;
    environment.device = device;
    environment.make_worker = [] { return std::make_unique<headset_plugin::Worker>(); };
    std::promise<void> stopped;
    // The promise is fulfilled after the stop has returned, which shows that a stop made on the
    // worker's own thread does not wait for itself.
    environment.wait = [&stopped](std::chrono::milliseconds) {
        plugin_control::stopPluginControl();
        stopped.set_value();
    };
    psm::set_setting_environment(environment);
    psm::start_setting_mgmt([](const std::string&, const std::string&, int, const std::string&, int,
                               const psm::zrp_data&) { return 1; },
                            {}, {});
    std::weak_ptr<psm::setting_mgmt> weak = psm::current_setting_mgmt();
    psm::schema_file_ready("Varen Tessa 66", "1-2-3", "SN-1", "", "Wired", "7", "cloud", kProductSchema);
    // The time limit turns a stop that hangs into a failed test instead of a test run that does
    // not end.
    ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // The worker is ended by another thread after the stop has returned, so the counts below mean
    // something only once this wait is over.
    headset_plugin::await_plugin_threads();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(psm::current_setting_mgmt(), nullptr);
    EXPECT_EQ(headset_plugin::running_plugin_threads(), 0u);
    EXPECT_EQ(headset_plugin::let_go_plugin_threads(), 0u);
    // At most the earlier number is required and not the same one, since an unrelated thread
    // counted before may have ended in the meantime.
    EXPECT_LE(testing_support::threadCount(), threadsBefore) << "a thread of the stopped plug-in is still there";
    EXPECT_TRUE(device->take_sent().empty());
    psm::set_setting_environment({});
    plugin_log_capture::uninstall();
}

} // namespace
