/*
 * Calls the flat device functions while no device manager exists and checks the answer, the output
 * arguments left alone and the log line about the manager not being ready. A table holds one
 * closure, one expected text and one logging expectation per entry. Two tests walk it, the first
 * before anything is started, the second after createPlugin() and stop_device_mgr(). The other
 * tests cover what the table can't show: two routes for an upgrade failure, setters that drop
 * their value, empty names and serials, and calls that overlap starts and stops.
 */
#include "plugin_fixture.h"

#include "control/device_mgr.h"
#include "control/flat_device_api.h"

#include <atomic>
#include <thread>

namespace {

using Lines = std::vector<std::string>;

// These overloads turn results into text so that one string comparison serves the whole table. An
// empty string becomes "empty", which sets it apart from the "" of a void call; entries that
// return their string directly expect "" instead. A bare string literal must not be passed:
// pointer to bool is a standard conversion and beats building a std::string, so it would print
// "true".
std::string text(const std::string& value)
{
    return value.empty() ? "empty" : value;
}

std::string text(bool value)
{
    return value ? "true" : "false";
}

std::string text(int value)
{
    return std::to_string(value);
}

// An empty body is enough, because the table checks only that registering it without a manager has
// no visible result. A free function also stays valid if the pointer is kept after the case ends.
void noteCallEnd(const char*, int) {}

// One row of the table. The call is stored rather than run, so building the table touches no entry
// point and each test decides in which state the calls happen.
struct FlatCase {
    const char* name;
    std::function<std::string()> call; // the result and every output argument, as text
    // Several outputs are joined without separators in the order the closure appends them, so
    // "7788" is 77 followed by 88.
    std::string expected;
    // Checked in both directions by the test that has a logger: false means the line must be
    // absent, not that it doesn't matter.
    bool logs_not_ready;
};

// Every entry point, with the manager gone but the plug-in manager (and so the log) still alive.
std::vector<FlatCase> flatCases()
{
    // Closures that need the serial capture it by value with [=]. They run after this function has
    // returned, so a reference to this local would dangle.
    const std::string serial = "SN-1";
    // The name is more than a label: the expected log line is built from it, so it must match the
    // function name the entry point logs. A name appears more than once where an overload has its
    // own row.
    return {
        {"set_registration", [] { set_registration(true); return std::string(); }, "", true},
        {"update_registration", [] { update_registration(); return std::string(); }, "", true},
        {"get_registration_status", [] { return text(get_registration_status()); }, "false", true},
        {"post_device_task", [] {
             // The task writes to a local through a reference, so it must not run after this
             // closure returns. "false" shows that it had not run by the time the call came back.
             bool ran = false;
             post_device_task("task", [&ran] { ran = true; return true; });
             return text(ran);
         }, "false", false},
        {"report_log_fetch_status", [=] { report_log_fetch_status(serial, "name", 1); return std::string(); }, "", false},
        {"remove_headset_with_serial", [=] { remove_headset_with_serial(serial, 26); return std::string(); }, "", true},
        {"get_config_setting", [] { return text(get_config_setting(36)); }, "-1", true},
        {"set_config_setting", [] { return text(set_config_setting(36, 1)); }, "false", true},
        {"set_control_setting", [] { set_control_setting(10, 1); return std::string(); }, "", true},
        {"get_control_setting", [=] { return text(get_control_setting(10, serial)); }, "-1", true},
        {"get_all_settings", [] {
             // The array is filled beforehand to reveal any write. The text takes the id of the
             // first entry and the value of the second, so "-1 710" reads as count -1, then 7,
             // then 10.
             config_setting_entry entries[2] = {{7, 8}, {9, 10}};
             const int count = get_all_settings(entries, 2);
             return text(count) + " " + text(entries[0].id) + text(entries[1].value);
         }, "-1 710", true},
        {"apply_zrp_setting", [=] { return text(apply_zrp_setting(serial, 1, 2, 3, 0, 0)); }, "-1", false},
        {"apply_zrp_setting", [=] { return text(apply_zrp_setting(serial, 1, 2, std::string("v"))); }, "-1", false},
        {"get_zrp_setting", [=] {
             // Start values unlike each other and unlike a plausible default show that neither
             // output was written, not even with zero.
             int value = 77;
             int auto_mode = 88;
             get_zrp_setting(serial, 1, &value, 0, &auto_mode);
             return text(value) + text(auto_mode);
         }, "7788", false},
        {"get_zrp_setting", [=] {
             // This row reaches the overload with a string output; the type of the third argument
             // selects it.
             std::string value = "kept";
             get_zrp_setting(serial, 1, value, 0);
             return value;
         }, "kept", false},
        {"get_zrp_setting", [=] {
             // Here an extra integer precedes the output pointer, which selects a third overload.
             int value = 77;
             get_zrp_setting(serial, 1, 2, &value, 0);
             return text(value);
         }, "77", false},
        {"get_zib_pair_info", [=] {
             // Both flags start as true because a false written on failure would otherwise go
             // unnoticed.
             int pair_state = 5;
             bool connected = true;
             bool connecting = true;
             get_zib_pair_info(serial, &pair_state, &connected, &connecting);
             return text(pair_state) + text(connected) + text(connecting);
         }, "5truetrue", false},
        {"get_zib_connected", [=] {
             std::string first = "a";
             std::string second = "b";
             get_zib_connected(serial, first, second);
             return first + second;
         }, "ab", false},
        {"get_zib_history", [=] { return text(static_cast<int>(get_zib_history(serial).size())); }, "0", false},
        {"apply_zib_setting", [=] { return text(apply_zib_setting(serial, 9, "1", 0)); }, "-1", false},
        {"on_tovik_config_changed", [] { on_tovik_config_changed("url"); return std::string(); }, "", false},
        {"reset_device", [] { return text(reset_device("dev-1")); }, "false", true},
        {"restoreSetting", [=] { restoreSetting(serial); return std::string(); }, "", false},
        {"batch_reset", [=] { batch_reset(serial, {{1, 2}}); return std::string(); }, "", false},
        {"is_resettable", [] { return text(is_resettable()); }, "false", true},
        {"set_feature_flag", [] { set_feature_flag("toggleNameMultipleUpgrade", true); return std::string(); }, "", true},
        {"get_feature_flag", [] { return text(get_feature_flag("toggleNameMultipleUpgrade")); }, "false", true},
        {"update_refresh_time", [=] { update_refresh_time(serial, 3600, 1, 10, 14400); return std::string(); }, "", false},
        {"tick_fired", [] { tick_fired(1, 1440); return std::string(); }, "", false},
        {"set_pull_config", [=] { set_pull_config(serial, 1, 300, 10, 10, 14400); return std::string(); }, "", false},
        {"get_dock_serial", [=] { return get_dock_serial(serial); }, "", false},
        {"get_dock_headset_serial", [=] { return get_dock_headset_serial(serial); }, "", false},
        {"check_pending_video_upgrade", [] { check_pending_video_upgrade(); return std::string(); }, "", false},
        {"set_halvo_meeting_state", [] { set_halvo_meeting_state(1, true); return std::string(); }, "", false},
        {"get_halvo_button_state", [] { return text(get_halvo_button_state()); }, "0", false},
        {"send_test_cmd", [] { send_test_cmd("cmd", 3); return std::string(); }, "", false},
        {"set_upgsrc", [] { set_upgsrc(1); return std::string(); }, "", false},
        {"reboot_headset", [] { reboot_headset(); return std::string(); }, "", false},
        {"set_call_end_callback", [] { set_call_end_callback(noteCallEnd); return std::string(); }, "", false},
        {"clear_call_end_callback", [] { clear_call_end_callback(); return std::string(); }, "", false},
        {"set_audio_device", [] { return text(set_audio_device("id", "name", "SN-1")); }, "false", true},
        {"set_video_device", [] { return text(set_video_device("id", "name", "SN-1")); }, "false", true},
        {"update_audio_device", [] { update_audio_device(); return std::string(); }, "", true},
        {"get_active_device_id", [] { return text(get_active_device_id()); }, "empty", true},
        {"get_active_audio_device_id", [] { return text(get_active_audio_device_id()); }, "empty", true},
        {"get_active_video_device_id", [] { return text(get_active_video_device_id()); }, "empty", true},
        {"is_device_active", [] { return text(is_device_active("id")); }, "false", true},
        {"update_headset_state", [] { update_headset_state(2); return std::string(); }, "", true},
        {"hid_headset_set_mute", [] { hid_headset_set_mute(1); return std::string(); }, "", true},
        {"handle_user_in_meeting_response", [] { handle_user_in_meeting_response(true); return std::string(); }, "", false},
        {"ruvo_control_command", [=] { ruvo_control_command("id", "product", serial, "cmd"); return std::string(); }, "", false},
        {"is_device_connected", [] { return text(is_device_connected("id")); }, "false", true},
        {"is_device_existing", [=] { return text(is_device_existing(serial)); }, "false", true},
        {"is_bthid_upgradable", [=] { return text(is_bthid_upgradable(serial)); }, "false", true},
        {"get_device_product_id", [] { return text(get_device_product_id("id")); }, "0", true},
        {"is_usb_device_existing", [=] { return text(is_usb_device_existing(serial)); }, "false", false},
        {"get_device_id", [=] { return text(get_device_id(serial)); }, "empty", true},
        {"get_headset_serial_by_device_id", [] { return get_headset_serial_by_device_id("id"); }, "", true},
        {"get_headset_version", [] { return get_headset_version("id"); }, "", true},
        {"get_headset_model", [] { return get_headset_model("id"); }, "", true},
        {"get_device_color", [] { return get_device_color("id"); }, "", false},
        {"get_headset_type", [] { return get_headset_type("id"); }, "", true},
        {"get_headset_stat", [] {
             // Buffer and length are both in-out arguments. The result "kept4" shows that the text
             // was not cut and the length not reset.
             char buffer[8] = "kept";
             int length = 4;
             get_headset_stat(buffer, &length);
             return std::string(buffer) + text(length);
         }, "kept4", false},
        {"request_headset_log", [=] { return text(request_headset_log(serial, "/tmp/log", 1)); }, "-1", false},
        {"is_device_in_call", [] { return text(is_device_in_call("SN-1")); }, "false", false},
        {"upgrade_firmware", [] { return text(upgrade_firmware("dev-1", "/fw.bin", "")); }, "-1", true},
        {"check_upgrade_version", [] { return text(check_upgrade_version("id", "m", "1.0", "/fw", "")); }, "false", true},
        {"close_firmware_file", [=] { close_firmware_file(serial); return std::string(); }, "", true},
        {"download_in_progress", [=] { download_in_progress(serial, 50, 1.0f); return std::string(); }, "", false},
        {"is_upgrading_in_progress", [=] { return text(is_upgrading_in_progress(serial)); }, "false", false},
        {"is_device_in_upgrading", [=] { return text(is_device_in_upgrading(serial, "SN-2")); }, "false", false},
        {"rmv_file_path", [=] { rmv_file_path(serial); return std::string(); }, "", false},
        {"add_version_upg_to", [=] { add_version_upg_to(serial, "2.0"); return std::string(); }, "", false},
        {"get_version_upg_to", [=] { return get_version_upg_to(serial); }, "", false},
        {"remove_version_upg_to", [=] { remove_version_upg_to(serial); return std::string(); }, "", false},
    };
}

using FlatDeviceApiTest = PluginFixture;

// No plug-in is created here, so logs_not_ready is left unchecked and only the return values and
// outputs count.
TEST_F(FlatDeviceApiTest, EveryEntryAnswersItsFailureValueBeforeAnyStart)
{
    // A fatal assertion, since with a live manager the expected failure values below would mean
    // nothing.
    ASSERT_EQ(headset_plugin::current_device_mgr(), nullptr);

    for (const auto& c : flatCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
    }
}

TEST_F(FlatDeviceApiTest, EveryEntryAnswersItsFailureValueWithoutAManager)
{
    // Creating first and then stopping leaves the plug-in and its logger alive with the manager
    // gone, which is the state the log expectations need.
    createPlugin();
    stop_device_mgr();
    ASSERT_EQ(headset_plugin::current_device_mgr(), nullptr);

    for (const auto& c : flatCases()) {
        SCOPED_TRACE(c.name);
        // The log grows across the loop and some names occur in several rows. Searching from this
        // mark keeps a line written by an earlier row from counting for the current one.
        const std::size_t before = logger->count();
        const std::string notReady = std::string("ZadudadOzezor: ") + c.name + ": device_mgr not ready\n";

        EXPECT_EQ(c.call(), c.expected);

        const auto lines = logger->lines();
        // Compares whole lines, newline included, so a longer message that merely contains the
        // text is no match. The offset holds as long as the log has not shrunk since the mark was
        // taken.
        const bool logged = std::find(lines.begin() + before, lines.end(), notReady) != lines.end();
        EXPECT_EQ(logged, c.logs_not_ready);
    }
}

// The same failed reset is seen from two sides: false through the flat function and 0 through the
// plug-in object.
TEST_F(FlatDeviceApiTest, ResetWithoutAManagerReportsFailure)
{
    createPlugin();
    stop_device_mgr();

    EXPECT_FALSE(reset_device("dev-1"));
    EXPECT_EQ(manager()->resetDevice("dev-1"), 0);
}

TEST_F(FlatDeviceApiTest, UpgradeWithoutAManagerSendsOneFailureReport)
{
    createPlugin();
    auto sink = std::make_shared<plugin_fakes::FakePluginConfig>();
    // The sink is attached to the plug-in object and not to the device manager, so it still
    // receives the report after the stop.
    manager()->setPluginConfig(sink);
    stop_device_mgr();

    EXPECT_EQ(upgrade_firmware("dev-1", "/fw.bin", ""), -1);

    EXPECT_EQ(sink->upgradeResults(), std::vector<int>{-1});
    // The filter names both reporting routes, so the comparison shows one UI notification and also
    // that nothing went to the setting manager.
    EXPECT_EQ(fakes.journal->only({"ui.notify_upgrade_result", "setting.reportUpgradeResult"}),
              Lines{"ui.notify_upgrade_result -1"});
    EXPECT_TRUE(logger->contains("result = -1, serial:dev-1"));
}

TEST_F(FlatDeviceApiTest, UpgradeFailureGoesToTheSettingManagerInMultiDeviceMode)
{
    createPlugin();
    auto sink = std::make_shared<plugin_fakes::FakePluginConfig>();
    manager()->setPluginConfig(sink);
    stop_device_mgr();
    // This flag is what moves the report: the sink stays empty and the setting manager gets the
    // serial together with the result -1.
    plugin_control::multiple_upgrade_enabled = true;

    upgrade_firmware("dev-1", "/fw.bin", "");

    EXPECT_TRUE(sink->upgradeResults().empty());
    EXPECT_EQ(fakes.journal->only({"ui.notify_upgrade_result", "setting.reportUpgradeResult"}),
              Lines{"setting.reportUpgradeResult dev-1 -1"});
}

// Each setter is given 7, a value that none of the getters then answers, so a stored value could
// not pass unnoticed. The getters still answer without a manager, with 1, 1 and 0.
TEST_F(FlatDeviceApiTest, ModeSettersStoreOnlyWhileTheManagerExists)
{
    createPlugin();
    stop_device_mgr();

    set_upgrade_control(7);
    set_app_host_mode(7);
    set_keys_from_inactive_devices(7);

    EXPECT_EQ(get_upgrade_control(), 1);
    EXPECT_EQ(get_app_host_mode(), 1);
    EXPECT_EQ(get_keys_from_inactive_devices(), 0);
}

// With both an empty name and no manager, either check could end the call. The log tells which one
// did: the name is tested first, so the not-ready line must be missing.
TEST_F(FlatDeviceApiTest, EmptyFeatureNameStopsBeforeTheManager)
{
    createPlugin();
    stop_device_mgr();

    set_feature_flag("", true);
    EXPECT_FALSE(get_feature_flag(""));

    EXPECT_TRUE(logger->contains("ZadudadOzezor: set_feature_flag: feature name empty \n"));
    EXPECT_TRUE(logger->contains("ZadudadOzezor: get_feature_flag: feature name empty \n"));
    EXPECT_FALSE(logger->contains("set_feature_flag: device_mgr not ready"));
    EXPECT_FALSE(logger->contains("get_feature_flag: device_mgr not ready"));
}

TEST_F(FlatDeviceApiTest, EmptySerialsAnswerEmptyWithAManager)
{
    // A running manager rules out the missing-manager path, so these answers come from the empty
    // serial itself.
    start_device_mgr(1);

    EXPECT_EQ(get_dock_serial(""), "");
    EXPECT_EQ(get_dock_headset_serial(""), "");
    EXPECT_FALSE(is_device_in_upgrading("", "SN-2"));
}

// Flat calls on other threads take their own reference while start and stop come and go.
TEST_F(FlatDeviceApiTest, CallsRacingStartAndStopStaySafe)
{
    std::atomic<bool> done{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&] {
            // Results are ignored because each call may fall before, during or after a start. The
            // test passes when all threads finish without a crash or a hang.
            while (!done) {
                get_config_setting(36);
                is_device_in_call("SN-1");
                // The task captures nothing, so it may run at any later moment, even after the
                // calling loop has ended.
                post_device_task("noop", [] { return true; });
                set_feature_flag("toggleNoLattisk", true);
            }
        });
    }

    // No fatal assertion may stand between creating the threads and joining them: returning early
    // would destroy joinable std::thread objects, which terminates the process.
    for (int cycle = 0; cycle < 40; ++cycle) {
        start_device_mgr(1);
        stop_device_mgr();
    }
    // Must come before the joins, since the callers loop until they see it and join() would wait
    // forever.
    done = true;
    for (auto& caller : callers) {
        caller.join();
    }

    // The last cycle ended with a stop, so a manager found here would mean that one of the flat
    // calls had brought it back.
    EXPECT_EQ(headset_plugin::current_device_mgr(), nullptr);
}

} // namespace
