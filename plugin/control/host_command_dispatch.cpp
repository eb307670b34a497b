/*
 * Takes one JSON command from the host and carries it to the service that handles it. run parses
 * the text and stops exceptions; route then chooses between the UI, the advanced settings and the
 * general commands by msg_type and cmd. Work that waits for a service's answer continues in
 * callbacks that capture the manager weakly, if at all, because the dispatcher itself lives for a
 * single run call. The UI, setting and data channel services are looked up when needed, and a step
 * whose service is absent is skipped. Refresh times live in the manager and are guarded by its
 * mutex.
 */
#include "control/host_command_dispatch.h"
#include "platform/kept.h"

#include "control/feature_flags.h"
#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/meeting_state.h"
#include "control/plugin_log.h"
#include "control/plugin_manager.h"
#include "control/plugin_service_facade.h"

#include <json/json.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <mutex>
#include <optional>

namespace plugin_control {
namespace {

constexpr const char* kName = "plugin_control::PluginManager::uiToDeviceChannel";
// Neither value times anything here; on_peripheral_refresh hands both to update_refresh_time.
constexpr int kRefreshTickSeconds = 10;
constexpr int kRefreshCycleSeconds = 14400;

std::mutex clock_mutex;
platform::kept<std::function<std::int64_t()>> clock_override_kept;
std::function<std::int64_t()>& clock_override = *clock_override_kept; // guarded by clock_mutex

// The override runs while clock_mutex is held, so it must not call set_clock or now_seconds
// itself: the mutex is not recursive. The inner scope releases the lock before the system clock is
// read.
std::int64_t now_seconds()
{
    {
        std::lock_guard lock(clock_mutex);
        if (clock_override) {
            return clock_override();
        }
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

// A member's value as the command reads it: texts as they are, numbers and booleans as the JSON
// library writes them, null as empty. An object or array is not a text: it reads as empty, where
// the library itself would throw.
std::string as_text(const Json::Value& value)
{
    // A JSON true becomes "true", so comparisons with "true" accept both the boolean and the text.
    // The number 1 becomes "1" and does not match. Callers cannot tell a missing member from an
    // empty text by this result; those that must do so test the JSON value.
    switch (value.type()) {
    case Json::stringValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
        return value.asString();
    default:
        return {};
    }
}

// Members of something that may not be an object (the library throws when asked for a member of an
// array, a text or a number).
const Json::Value& member(const Json::Value& object, const char* key)
{
    // The object is const here, so looking up a missing key yields the shared null value and adds
    // nothing. The reference points into the object and must not outlive it.
    return object.isObject() ? object[key] : Json::Value::nullSingleton();
}

bool has_member(const Json::Value& object, const char* key)
{
    // Tests presence only: a member whose value is null counts as present.
    return object.isObject() && object.isMember(key);
}

std::string text_member(const Json::Value& object, const char* key)
{
    return as_text(member(object, key));
}

// "isFinal": true when absent; a number counts when it is not zero.
bool final_flag(const Json::Value& params)
{
    if (!has_member(params, "isFinal")) {
        return true;
    }
    // An explicit null is present, so it does not get the default; it matches none of the tests
    // below and gives false. Texts count only when they are exactly "true".
    const Json::Value& flag = params["isFinal"];
    if (flag.isBool()) {
        return flag.asBool();
    }
    if (flag.isIntegral()) {
        return flag.asLargestInt() != 0;
    }
    if (flag.isDouble()) {
        return flag.asDouble() != 0.0;
    }
    return flag.isString() && flag.asString() == "true";
}

std::optional<int> parse_decimal(const std::string& text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes a minus sign but no leading space or plus, and reports overflow. Requiring
    // it to stop at the end refuses trailing text: "30" gives 30 and "-5" gives -5, while "30s", "
    // 30" and "99999999999" give nothing.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The setting manager, or nothing with the line its own functions log when it is missing.
std::shared_ptr<plugin_setting_mgmt::setting_mgmt_service> setting_mgmt_for(const char* function)
{
    // The returned shared pointer keeps the manager alive while the caller uses it, even if the
    // plug-in's services are replaced meanwhile.
    auto settings = current_plugin_services().setting_mgmt;
    if (!settings) {
        plugin_log("ZadudadOzezor: %s:ERROR: setting mgmt not initialized, drop event\n", function);
    }
    return settings;
}

bool parse_command(const std::string& json, Json::Value& root, std::string& errors)
{
    // The default settings also accept a root that is not an object, such as a bare number, so run
    // has to check the kind of root after a successful parse.
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(json.data(), json.data() + json.size(), &root, &errors);
}

} // namespace

// The weak pointer is taken once and copied into each callback that needs it. It is empty when no
// shared_ptr owns the manager, and those callbacks would then do nothing.
host_command_dispatch::host_command_dispatch(PluginManager& manager, const std::string& json, const Json::Value& root)
    : manager_(manager)
    , weak_manager_(manager.weak_from_this())
    , json_(json)
    , root_(root)
{
}

void host_command_dispatch::set_clock(std::function<std::int64_t()> clock)
{
    std::lock_guard lock(clock_mutex);
    // An empty function brings the system clock back, because now_seconds tests the override
    // before calling it.
    clock_override = std::move(clock);
}

void host_command_dispatch::run(PluginManager& manager, const std::string& json) noexcept
{
    // The host's text is outside input: the JSON library throws on some of it (nesting deeper than
    // its limit, members of the wrong kind), and nothing may leave this boundary.
    try {
        plugin_log("ZadudadOzezor: recv json calls from client\n");
        Json::Value root;
        std::string errors;
        const bool parsed = parse_command(json, root, errors);
        // The format takes an int, so a size above INT_MAX is logged as INT_MAX instead of
        // wrapping to another number.
        plugin_log("ZadudadOzezor: %s: begin to parsen length:[%d]\n", kName,
                   json.size() > INT_MAX ? INT_MAX : static_cast<int>(json.size()));
        if (!parsed) {
            plugin_log("ZadudadOzezor: JSON parse error!! error msg: %s\n", errors.c_str());
            return;
        }
        // route asks the root for members by name, which throws on an array, a text or a number.
        if (!root.isObject()) {
            plugin_log("ZadudadOzezor: %s: ERROR!!! invalid json format, not an object. \n", kName);
            return;
        }
        // The dispatcher is a temporary and is gone when route returns. A callback that may run
        // later must therefore not capture this or refer to its members.
        host_command_dispatch(manager, json, root).route();
    } catch (const std::exception& error) {
        // Only the rest of the command is dropped: flags set or calls made before the exception
        // stay in effect.
        plugin_log("ZadudadOzezor: %s: ERROR!!! command dropped: %s\n", kName, error.what());
    } catch (...) {
        plugin_log("ZadudadOzezor: %s: ERROR!!! command dropped\n", kName);
    }
}

void host_command_dispatch::route()
{
    const Json::Value& msg_type = root_["msg_type"];
    const std::string type = as_text(msg_type);
    // The null test separates an absent msg_type from an empty text, which as_text would make
    // equal: without msg_type the command goes to the UI, with "" it goes on to the general
    // commands. Once multiple_upgrade_enabled is set, neither absent nor "ui" is forwarded, and
    // both are dispatched by cmd.
    if (!multiple_upgrade_enabled && (msg_type.isNull() || type == "ui")) {
        plugin_log("ZadudadOzezor: %s: forwarding to ui mgr\n", kName);
        if (auto ui = current_plugin_services().ui) {
            ui->recvJson(json_);
        }
        return;
    }
    // True from advance_setting means go on, not handled. This is how a command such as
    // zrConfigReady, which it does not know, still reaches the general commands under this
    // msg_type.
    if (type == "advanceSetting" && !advance_setting()) {
        return;
    }
    dispatch_by_command();
}

bool host_command_dispatch::advance_setting()
{
    // A cmd that is present but null, an object or an empty text passes this test and is refused
    // by the empty test below.
    if (!root_.isMember("cmd")) {
        plugin_log("ZadudadOzezor: %s: ERROR!!! invalid json format, no [cmd] or params. \n", kName);
        return false;
    }
    const std::string cmd = as_text(root_["cmd"]);
    const Json::Value& params = root_["params"];
    if (cmd.empty()) {
        plugin_log("ZadudadOzezor: %s: ERROR!!! invalid json format, no [cmd]. \n", kName);
        return false;
    }
    plugin_log("ZadudadOzezor: %s:  [cmd:%s]. \n", kName, cmd.c_str());

    if (cmd == "syncToggleFlags") {
        sync_toggle_flags(params);
        // False ends the command here, since the flags need no further dispatch.
        return false;
    }
    if (cmd == "manifestReady" || cmd == "imageReady" || cmd == "upgradeConfirm") {
        if (!multiple_upgrade_enabled) {
            plugin_log("ZadudadOzezor: %s: multiple device upgrade is off return\n", kName);
            return false;
        }
        if (auto settings = setting_mgmt_for("plugin_setting_mgmt::process_upgrade_from_data_channel")) {
            // The reply function is passed along because the answer may come after this call; it
            // carries its own weak pointer to the manager.
            settings->process_upgrade_from_data_channel(cmd, params, reply_to_host(weak_manager_));
        }
        return true;
    }
    if (cmd == "updateSetting") {
        const std::string serial = text_member(params, "serial_num");
        const std::string content = text_member(params, "cmd_content");
        // Both texts are required. If either is missing, empty or not a text, nothing is sent to
        // the setting manager and no line is logged.
        if (!serial.empty() && !content.empty()) {
            if (auto settings = setting_mgmt_for("plugin_setting_mgmt::update_setting")) {
                settings->update_setting(serial, final_flag(params), content);
            }
        }
        return true;
    }
    if (cmd == "resetSetting") {
        const std::string serial = text_member(params, "serial_num");
        const std::string content = text_member(params, "cmd_content");
        if (auto settings = setting_mgmt_for("plugin_setting_mgmt::reset_setting")) {
            // The pointer is captured by value since the dispatcher may be gone when the restored
            // text arrives. It is only tested: restoreSetting is called without the manager
            // object, and its text is dropped once the manager no longer exists.
            settings->reset_setting(serial, content, [weak = weak_manager_](const std::string& restored) {
                if (weak.lock()) {
                    restoreSetting(restored);
                }
            });
        }
        return true;
    }
    return true;
}

void host_command_dispatch::sync_toggle_flags(const Json::Value& params)
{
    if (!params.isObject()) {
        return;
    }
    // The library keeps members in ascending byte order of their names.
    for (const std::string& name : params.getMemberNames()) {
        const std::string value = as_text(params[name]);
        // Only "true" or a JSON true switches a flag on. "True", 1, null and an empty text all
        // switch it off.
        if (value != "true") {
            set_feature_flag(name, false);
        } else {
            // This second switch is the one route and the upgrade steps read. It is only ever
            // turned on here: a later "false" for the same name clears the feature flag but leaves
            // this variable as it is.
            if (name == headset_plugin::kToggleMultipleUpgrade) {
                multiple_upgrade_enabled = true;
            }
            set_feature_flag(name, true);
        }
        plugin_log("ZadudadOzezor: %s: set toggle: %s to %s\n", kName, name.c_str(), value.c_str());
    }
}

void host_command_dispatch::dispatch_by_command()
{
    const std::string type = as_text(root_["msg_type"]);
    const Json::Value& cmd_value = root_["cmd"];
    const std::string cmd = as_text(cmd_value);
    const Json::Value& params = root_["params"];
    // May be empty. The branches that need it then return without a log line, and the command does
    // not fall through to the unsupported message.
    auto channel = current_plugin_services().data_channel;

    // msg_type is tested before cmd, so it wins: a "backend" message with cmd "getHeadsetLog" goes
    // to backend, which does not know it, and never reaches headset_log.
    if (type == "backend") {
        if (cmd_value.isNull()) {
            plugin_log("ZadudadOzezor: %s: ERROR!!! invalid json format, no [cmd]. \n", kName);
            return;
        }
        backend(cmd, params);
        return;
    }
    if (type == "ruvo") {
        if (channel) {
            // Captures nothing, so unlike the other channel callbacks it runs without checking
            // that the manager still exists.
            channel->parse_ruvo_request(json_, [](const std::string& device_id, const std::string& device_name,
                                                  const std::string& serial, const std::string& content) {
                ruvo_control_command(device_id, device_name, serial, content);
            });
        }
        return;
    }
    if (cmd == "zrSchemaConfigReady") {
        if (channel) {
            // The callback's eight arguments are all strings and are passed on by position, so the
            // compiler will not notice two that are swapped. Their order must match
            // on_schema_ready.
            channel->parse_zr_schema_config_ready(
                json_, [weak = weak_manager_](const std::string& product, const std::string& software_version,
                                              const std::string& serial, const std::string& dock_serial,
                                              const std::string& connection_type, const std::string& schema_version,
                                              const std::string& schema_storage, const std::string& content) {
                    on_schema_ready(weak, product, software_version, serial, dock_serial, connection_type,
                                    schema_version, schema_storage, content);
                });
        }
        return;
    }
    if (cmd == "tovik.peripheral_configuration_changed") {
        if (channel) {
            channel->zr_config_changed(json_, [weak = weak_manager_](const std::string& url) {
                on_config_changed(weak, url);
            });
        }
        return;
    }
    if (cmd == "zrConfigReady") {
        config_ready(params);
        return;
    }
    if (cmd == "getHeadsetLog") {
        headset_log(params);
        return;
    }
    if (cmd == "requestLanguageSupport") {
        plugin_log("ZadudadOzezor: %s: request language list\n", kName);
        if (auto settings = setting_mgmt_for("plugin_setting_mgmt::request_language_list")) {
            // A missing serial number is passed on as an empty text, not refused here.
            settings->request_language_list(text_member(params, "serial_num"), reply_to_host(weak_manager_));
        }
        return;
    }
    // Tests the JSON value and not the text: a cmd that is an object reads as empty but is still
    // reported as unsupported, not as missing.
    if (!cmd_value.isNull()) {
        plugin_log("ZadudadOzezor: %s: unsupported JSON_CMD :%s \n", kName, cmd.c_str());
    } else {
        plugin_log("ZadudadOzezor: %s: JSON_CMD not available\n", kName);
    }
}

void host_command_dispatch::backend(const std::string& cmd, const Json::Value& params)
{
    if (cmd == "setVideoDevice") {
        const Json::Value& device_id = member(params, "deviceId");
        const Json::Value& device_name = member(params, "device_name");
        const Json::Value& serial = member(params, "serial_num");
        // Only missing or null members are refused. An empty text is a value and goes through, so
        // "serial_num": "" still reaches set_video_device.
        if (device_id.isNull() || device_name.isNull() || serial.isNull()) {
            plugin_log("ZadudadOzezor: %s: ERROR!!! invalid json format, missing required params. \n", kName);
            return;
        }
        plugin_log("ZadudadOzezor: %s, valid setVideoDevice command, process\n", kName);
        // The three pointers belong to temporaries that end with this statement, so they are valid
        // only during the call.
        set_video_device(as_text(device_id).c_str(), as_text(device_name).c_str(), as_text(serial).c_str());
        return;
    }
    if (cmd == "halvoMeetingState") {
        const std::string state = text_member(params, "meetingState");
        if (state.empty()) {
            plugin_log("ZadudadOzezor: %s, halvo state is empty\n", kName);
            return;
        }
        plugin_log("ZadudadOzezor: %s, halvo state:%s\n", kName, state.c_str());
        // The names are matched exactly, and an unknown one is only logged, leaving the state that
        // was set before.
        if (state == "noJoinableMeeting") {
            set_halvo_meeting_state(0, true);
        } else if (state == "singleJoinableMeeting") {
            set_halvo_meeting_state(1, true);
        } else if (state == "multipleJoinableMeeting") {
            set_halvo_meeting_state(2, true);
        } else {
            plugin_log("ZadudadOzezor: %s, invalid halvo state:%s\n", kName, state.c_str());
        }
        return;
    }
    if (cmd == "userInMeetingRsp") {
        const std::string value = text_member(params, "inMeeting");
        // An absent answer is refused so that it is not taken for "not in a meeting". Any other
        // text than "true" does mean false.
        if (value.empty()) {
            plugin_log("ZadudadOzezor: %s, inMeeting parameter is empty\n", kName);
            return;
        }
        const bool in_meeting = value == "true";
        plugin_log("ZadudadOzezor: %s, inMeeting:%d\n", kName, in_meeting ? 1 : 0);
        handle_user_in_meeting_response(in_meeting);
        return;
    }
    if (cmd == "sendDeviceTestCmd") {
        const std::string command = text_member(params, "device_test_cmd");
        plugin_log("ZadudadOzezor: %s, test command is %s\n", kName, command.c_str());
        // The test report has room for 60 command bytes; a longer command would be cut or overrun it.
        if (command.size() > kMaxDeviceTestCommandBytes) {
            plugin_log("ZadudadOzezor: %s: ERROR!!! test command of %zu bytes is longer than %zu, dropped\n", kName,
                       command.size(), kMaxDeviceTestCommandBytes);
            return;
        }
        send_test_cmd(command.c_str(), static_cast<int>(command.size()));
        return;
    }
    if (cmd == "tarskPostRefresh") {
        tarsk_post_refresh(params);
        return;
    }
    if (cmd == "halvoCrossLaunch") {
        // With no data channel the command ends silently, as does a cmd that matches none of the
        // names above.
        if (auto channel = current_plugin_services().data_channel) {
            channel->parse_cross_launch(json_, [weak = weak_manager_](
                                                   const std::string& device_id, const std::string& device_name,
                                                   const std::string& serial, const std::string& meeting_id,
                                                   const std::string& meeting_event) {
                on_meeting_event(weak, device_id, device_name, serial, meeting_id, meeting_event);
            });
        }
    }
}

void host_command_dispatch::tarsk_post_refresh(const Json::Value& params)
{
    const std::string serial = text_member(params, "serial");
    const std::string duration_text = text_member(params, "duration");
    // A duration that is not a number must not become 0: 0 has a meaning of its own (the schema
    // pull of the desktop application's rule).
    const std::optional<int> duration = parse_decimal(duration_text);
    // Numbers reach this point as text, so 30 and "30" are equal here. Negative values parse as
    // well and are passed on; on_peripheral_refresh requests no schema for them.
    if (!duration) {
        plugin_log("ZadudadOzezor: %s: ERROR!!! invalid duration [%s] for device [%s], drop refresh\n", kName,
                   duration_text.c_str(), serial.c_str());
        return;
    }
    // Read now and captured, so that the callback works with the slot that was current when the
    // command came, even if it changes before the answer.
    const int slot = manager_.currentSlot();
    plugin_log("ZadudadOzezor: %s: require inventory refresh for device [%s] after %d seconds\n", kName,
               serial.c_str(), *duration);
    auto channel = current_plugin_services().data_channel;
    if (!channel || !params.isObject()) {
        return;
    }
    channel->tarsk_pheripheral_resp(
        params, [weak = weak_manager_, duration = *duration, slot](
                    const std::string& product, const std::string& peripheral_serial,
                    const std::string& software_version, const std::string& url, const std::string& connection_type) {
            on_peripheral_refresh(weak, duration, slot, product, peripheral_serial, software_version, url,
                                  connection_type);
        });
}

void host_command_dispatch::config_ready(const Json::Value& params)
{
    plugin_log("ZadudadOzezor: %s: config ready \n", kName);
    const std::string serial = text_member(params, "serial_num");
    if (serial.empty()) {
        plugin_log("ZadudadOzezor: %s: Error: serial is empty \n", kName);
        return;
    }
    // Presence is enough: an empty or null cmd_content passes and is handed on as an empty
    // configuration, whereas a missing one ends the command.
    if (!has_member(params, "cmd_content")) {
        plugin_log("ZadudadOzezor: %s: Error: no cmd_content \n", kName);
        return;
    }
    // An empty result ends the command before either receiver below sees the configuration.
    const std::string dock_serial = get_dock_serial(serial);
    if (dock_serial.empty()) {
        plugin_log("ZadudadOzezor: %s: no device serial \n", kName);
        return;
    }
    const std::string config = text_member(params, "cmd_content");
    // A device configuration can carry addresses and secrets of the accessory: only its size is logged.
    plugin_log("ZadudadOzezor: %s: config:<%zu bytes> \n", kName, config.size());

    if (multiple_upgrade_enabled) {
        if (auto settings = setting_mgmt_for("plugin_setting_mgmt::channelReady")) {
            // Picks the key for the upgrade data. For headset H behind dock D, the configuration
            // is filed under H if an upgrade entry for H exists, otherwise under D.
            const bool known = settings->is_upgrade_existing(serial, "");
            settings->channelReady(known ? serial : dock_serial, config, reply_to_host(weak_manager_));
        }
    }
    // Runs whether or not the upgrade step did, so with the switch on one message can serve both.
    // The channel parses the whole message again, and the serial number used in the callback is
    // the one it reports, not the local one.
    if (auto channel = current_plugin_services().data_channel) {
        channel->parse_zr_schema_config_ready(
            json_, [weak = weak_manager_](const std::string&, const std::string&, const std::string& config_serial,
                                          const std::string&, const std::string&, const std::string&,
                                          const std::string&, const std::string& content) {
                if (!weak.lock()) {
                    return;
                }
                if (auto settings = setting_mgmt_for("plugin_setting_mgmt::device_config_ready")) {
                    settings->device_config_ready(config_serial, content);
                }
            });
    }
}

void host_command_dispatch::headset_log(const Json::Value& params)
{
    plugin_log("ZadudadOzezor: %s: Get Headset Log\n", kName);
    const std::string path = text_member(params, "path");
    // Read once before the loop, so all requests of one command carry the same slot.
    const int slot = manager_.currentSlot();
    const Json::Value& devices = member(params, "devices");
    // Without an array no request is made. Each element gets its own request, so a serial number
    // listed twice is asked for twice, and an element that is not a text, number or boolean is
    // passed as an empty one.
    if (!devices.isArray()) {
        return;
    }
    for (Json::ArrayIndex i = 0; i < devices.size(); ++i) {
        request_headset_log(as_text(devices[i]), path, slot);
    }
}

void host_command_dispatch::on_schema_ready(const std::weak_ptr<PluginManager>& weak, const std::string& product,
                                            const std::string& software_version, const std::string& serial,
                                            const std::string& dock_serial, const std::string& connection_type,
                                            const std::string& schema_version, const std::string& schema_storage,
                                            const std::string& content)
{
    // Nothing of the manager is used in this function, so its existence is only tested and it is
    // not kept alive for the calls below.
    if (!weak.lock()) {
        return;
    }
    if (!is_device_connected(serial)) {
        plugin_log("ZadudadOzezor: %s:WARN device[%s] is not connected, drop schema message\n", kName, serial.c_str());
        return;
    }
    plugin_log("ZadudadOzezor: %s: schema 'ready' received for device_serial[%s]\n", kName, serial.c_str());
    auto settings = setting_mgmt_for("plugin_setting_mgmt::schema_file_ready");
    if (!settings) {
        return;
    }
    // The schema is stored before the configuration is asked for. The request then goes out by the
    // device's URL, which on_peripheral_refresh supplies through set_device_url; a schema that
    // arrives earlier than that is the case url_learned deals with there.
    settings->schema_file_ready(product, software_version, serial, dock_serial, connection_type, schema_version,
                                schema_storage, content);
    const std::string url = settings->get_device_url(serial);
    if (auto channel = current_plugin_services().data_channel) {
        // The two placeholder texts only fill the model and version positions of the request.
        channel->build_zr_config_request(url, "<model not used>", "<version not used>", serial, connection_type,
                                         reply_to_host(weak));
    }
}

void host_command_dispatch::on_meeting_event(const std::weak_ptr<PluginManager>& weak, const std::string& device_id,
                                             const std::string& device_name, const std::string& serial,
                                             const std::string& meeting_id, const std::string& meeting_event)
{
    // Held for the whole function, because mgmt below is a reference to a member of the manager
    // and would dangle if the last owner let go.
    auto manager = weak.lock();
    if (!manager) {
        return;
    }
    // An event with another name keeps 0 and ends in the default case without a change.
    int code = 0;
    if (meeting_event == "joined") {
        code = 1;
    } else if (meeting_event == "exited") {
        code = 2;
    } else if (meeting_event == "audioChanged") {
        code = 3;
    }
    auto meetings = headset_plugin::get_meeting_ccm();
    const auto& mgmt = manager->mgmt_;
    switch (code) {
    case 1:
        meetings->meetingStart(meeting_id);
        return;
    case 2:
        // The record must be read before meetingStop, because it supplies the device for the stop
        // report. For an unknown meeting no report is posted, but meetingStop is still called.
        if (auto record = meetings->getMeeting(meeting_id)) {
            plugin_log("ZadudadOzezor: %s: post stop analytics for deviceId[%s]\n", kName, record->device_id.c_str());
            if (mgmt) {
                mgmt->post_active_analytics(record->device_id, 0, record->meeting_id);
            }
        }
        meetings->meetingStop(meeting_id);
        return;
    case 3: {
        auto record = meetings->getMeeting(meeting_id);
        // A repeated event for the device already on record would otherwise post a second start
        // report for the same use.
        if (record && record->device_id == device_id) {
            plugin_log("ZadudadOzezor: %s: same audioChange for deviceId[%s], skip\n", kName, device_id.c_str());
            return;
        }
        meetings->meetingAudioDeviceChanged(meeting_id, device_id, device_name, serial);
        // The match is case-sensitive and may be anywhere in the id or the name. The change is
        // recorded above for other devices too; only the report depends on this.
        const bool ours = device_id.find("Varen") != std::string::npos ||
                          device_name.find("Varen") != std::string::npos;
        // A matching name is not enough: with an empty id there is no device to report on.
        if (!device_id.empty() && ours) {
            plugin_log("ZadudadOzezor: %s: post start analytics for deviceId[%s]\n", kName, device_id.c_str());
            if (mgmt) {
                mgmt->post_active_analytics(device_id, 2, meeting_id);
            }
        }
        return;
    }
    default:
        return;
    }
}

void host_command_dispatch::on_peripheral_refresh(const std::weak_ptr<PluginManager>& weak, int duration, int slot,
                                                  const std::string& product, const std::string& serial,
                                                  const std::string& software_version, const std::string& url,
                                                  const std::string& connection_type)
{
    // Held to the end, because the refresh times and their mutex are members of the manager.
    auto manager = weak.lock();
    if (!manager) {
        return;
    }
    // Connection and upgrade progress are checked by the dock's serial number, while the URL and
    // the refresh times are kept under the peripheral's own. The two must not be mixed up.
    const std::string dock_serial = get_dock_serial(serial);
    if (!is_device_connected(dock_serial)) {
        plugin_log("ZadudadOzezor: %s:WARN device[%s] is disconnected, no need to request schema/config\n", kName,
                   dock_serial.c_str());
        std::lock_guard lock(manager->refresh_times_mutex_);
        // Forgetting the time makes the next refresh after a reconnect count as the first one,
        // which is never held back by the one-second rule below.
        manager->refresh_times_.erase(serial);
        return;
    }
    auto settings = setting_mgmt_for("plugin_setting_mgmt::set_device_url");
    // The device's configuration is fetched by its URL once its schema arrives. A schema that came
    // before the cloud named the URL fetched none, so a refresh within the same second that brings a
    // URL the plug-in did not hold fetches the configuration by it; otherwise the device would wait
    // for its administrator's values until the next refresh.
    const bool url_learned = settings && !url.empty() && settings->get_device_url(serial) != url;
    // A refused URL ends the refresh before update_refresh_time and the time entry are touched.
    if (!settings || !settings->set_device_url(serial, url)) {
        plugin_log("ZadudadOzezor: %s:WARN device must be disconnected, no need to request schema/config\n", kName);
        return;
    }
    update_refresh_time(serial, duration, slot, kRefreshTickSeconds, kRefreshCycleSeconds);

    bool need_download = true;
    const std::int64_t now = now_seconds();
    std::optional<std::int64_t> previous;
    {
        // Reading the old time and writing the new one form one step under the lock, so two
        // refreshes of one device cannot both count as the first. Logging waits until the lock is
        // released.
        std::lock_guard lock(manager->refresh_times_mutex_);
        auto [entry, inserted] = manager->refresh_times_.try_emplace(serial, now);
        if (!inserted) {
            previous = entry->second;
            // Whole seconds are compared: a last refresh at 100 and one now at 100 give 0 and no
            // download, while 101 gives 1 and a download. A clock set back gives a negative
            // difference and also no download. The time is renewed either way, so the gap is
            // counted from the last refresh, not from the last download.
            need_download = now - entry->second >= 1;
            entry->second = now;
        }
    }
    if (previous) {
        plugin_log("ZadudadOzezor: %s: --serial %s, current %lld, previous %lld \n", kName, serial.c_str(),
                   static_cast<long long>(now), static_cast<long long>(*previous));
    } else {
        plugin_log("ZadudadOzezor: %s: --serial %s, current %lld \n", kName, serial.c_str(),
                   static_cast<long long>(now));
    }

    if (multiple_upgrade_enabled) {
        // A running upgrade only keeps its data from being initialised again. Control goes on to
        // the schema step below.
        if (!dock_serial.empty() && is_upgrading_in_progress(dock_serial)) {
            plugin_log("ZadudadOzezor: %s: device:%s, is upgrading, return\n", kName, dock_serial.c_str());
        } else {
            plugin_log("ZadudadOzezor: %s: device_serial:%s, headset_serial:%s\n", kName, dock_serial.c_str(),
                       serial.c_str());
            const bool bluetooth = connection_type == "Bluetooth" || connection_type == "Varen USB HD Adapter";
            if (bluetooth) {
                plugin_log("ZadudadOzezor: %s: connectType is Bluetooth or Dongle, this is BT device \n", kName);
            }
            const bool use_headset = headset_plugin::isUseHeadsetSerial(product);
            if (bluetooth) {
                // A device can be known by cable and by radio under one serial number. When it is
                // present on USB and has a wired upgrade entry, the wireless report leaves the
                // data alone; if either is missing, the data is initialised from this report.
                const bool wired_known = settings->is_upgrade_existing(serial, "Wired");
                if (is_usb_device_existing(serial) && wired_known) {
                    plugin_log("ZadudadOzezor: %s: USB device with the same serial [%s]existing, don't init upgrade "
                               "data \n",
                               kName, serial.c_str());
                } else {
                    settings->init_upgrade_data(serial, product, software_version, connection_type, url);
                }
            } else {
                // For a wired device the product decides the key: the headset's own serial number
                // where isUseHeadsetSerial says so, otherwise the dock's.
                settings->init_upgrade_data(use_headset ? serial : dock_serial, product, software_version,
                                            connection_type, url);
            }
        }
    }

    plugin_log("ZadudadOzezor: %s: need download schema %s, refresh duration %d \n", kName,
               need_download ? "true" : "false", duration);
    const bool app_toggle = get_feature_flag(headset_plugin::kToggleTessaryApp);
    // A positive duration requests the schema, 0 does so only with the application flag on, and a
    // negative one never does.
    if (need_download && (duration > 0 || (app_toggle && duration == 0))) {
        if (auto channel = current_plugin_services().data_channel) {
            channel->build_zr_schema_config_request(product, software_version, serial, get_dock_serial(serial),
                                                    connection_type, reply_to_host(weak));
        }
    } else if (!need_download && url_learned) {
        settings->request_zr_config(serial, url);
    }
}

void host_command_dispatch::on_config_changed(const std::weak_ptr<PluginManager>& weak, const std::string& url)
{
    if (!weak.lock()) {
        return;
    }
    auto settings = setting_mgmt_for("plugin_setting_mgmt::get_device_serial_by_url");
    if (!settings) {
        return;
    }
    // The notice names only a URL, so the serial number is looked up just to test the connection;
    // the setting manager is then given the URL itself.
    const std::string serial = settings->get_device_serial_by_url(url);
    if (!is_device_connected(serial)) {
        plugin_log("ZadudadOzezor: %s:WARN device[%s] is not connected, drop config update notice\n", kName,
                   serial.c_str());
        return;
    }
    // Device URLs are addresses of the maker's cloud: never written to a log.
    plugin_log("ZadudadOzezor: %s: config changed for device_url[%s]\n", kName, "<redacted>");
    settings->on_config_changed(url);
}

std::function<void(const std::string&)> host_command_dispatch::reply_to_host(const std::weak_ptr<PluginManager>& weak)
{
    // The function owns a copy of the weak pointer and nothing of the dispatcher, so a service may
    // keep it and call it later or repeatedly. Replies that come after the manager is gone are
    // dropped.
    return [weak](const std::string& json) {
        if (weak.lock()) {
            headset_plugin::send_json(json);
        }
    };
}

} // namespace plugin_control
