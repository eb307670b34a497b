/*
 * Carries a settings web page's traffic to and from the headset: commands arrive as JSON, are
 * chosen by their "func" member and run against the device API, and values go back as JSON text in
 * an "updateSettings" host message. Loading the page sends its state as one array; later changes
 * are pushed only while the page counts as open, which the load and unload commands and a
 * disconnect control. Messages to the page need an active audio device and are dropped with a log
 * line when there is none. A separate class turns log-fetch status codes into host messages.
 */
#include "settings/settings_page.h"

#include "device/plugin_log.h"
#include "settings/compact_json.h"
#include "settings/ui_page_json.h"

#include <json/json.h>

#include <iterator>

namespace headset_plugin_ui {
namespace {

constexpr const char* kSettingsPageUrl = "res://VarenHIDPlugin.dll/BROWSERRES/100/html?type=";

// Maps a config id to its name by position, so the order of the table matters: 0 gives "voiceband"
// and 7 gives "dnd_sync". Ids outside 0 to 7, such as -1 or 8, give an empty string instead of
// reading past the table.
const char* setting_name(int config_id)
{
    static const char* const names[] = {"voiceband", "sidetone",       "equalizer", "noise_cancellation",
                                        "auto_mute", "auto_answer",    "auto_playpause", "dnd_sync"};
    if (config_id < 0 || config_id >= static_cast<int>(std::size(names))) {
        return "";
    }
    return names[config_id];
}

Json::Value updater(int config_id, int value)
{
    Json::Value object;
    object["func"] = "updater";
    object["configId"] = config_id;
    object["name"] = setting_name(config_id);
    object["value"] = value;
    return object;
}

} // namespace

// The caller passes its own name so that the log line points to it and not to this helper. An
// empty result is the caller's signal to stop.
std::string Settings::ready_device_id(const char* function)
{
    std::string id = api_->get_active_audio_device_id();
    if (id.empty()) {
        plugin_log("ZadudadOzezor: %s: device is not ready at the right moment.\n", function);
    }
    return id;
}

// The content is already serialized and goes in as a string member, so the host message holds JSON
// text inside JSON.
void Settings::update_settings(const std::string& update_content)
{
    const std::string id = ready_device_id("headset_plugin_ui::Settings::update_settings");
    if (id.empty()) {
        return;
    }
    Json::Value params;
    params["deviceId"] = id;
    params["update_content"] = update_content;
    api_->send_json(headset_plugin::host_message("updateSettings", params));
}

void Settings::on_setting_page_open()
{
    plugin_log("ZadudadOzezor: %s enter\n", "headset_plugin_ui::Settings::on_setting_page_open");
    // Set before the device is looked up, so the page counts as open even when update_settings
    // below drops the message for want of a device.
    page_open_ = true;
    const std::string id = api_->get_active_audio_device_id();
    Json::Value content(Json::arrayValue);
    content.append(page_value("nameUpdater", api_->get_headset_model(id)));
    content.append(page_value("versionUpdater", api_->get_headset_version(id)));
    content.append(page_value("resetUpdater", api_->is_resettable()));
    // A std::map lists the settings in ascending config id.
    for (const auto& [config_id, value] : api_->get_all_config_settings()) {
        content.append(updater(config_id, value));
    }
    const std::string text = headset_plugin::write_compact(content);
    plugin_log("ZadudadOzezor: got update msg: %s \n", text.c_str());
    update_settings(text);
}

void Settings::on_setting_page_close()
{
    plugin_log("ZadudadOzezor: %s enter\n", "headset_plugin_ui::Settings::on_setting_page_close");
    page_open_ = false;
}

void Settings::on_reset()
{
    plugin_log("ZadudadOzezor: %s enter\n", "headset_plugin_ui::Settings::on_reset");
    const std::string id = api_->get_active_audio_device_id();
    if (!id.empty()) {
        api_->reset_device(id);
    }
}

std::string Settings::get_settings_page(const std::string& device_id)
{
    constexpr const char* kName = "headset_plugin_ui::Settings::get_settings_page";
    plugin_log("ZadudadOzezor: %s: enter\n", kName);
    const std::string url = kSettingsPageUrl + api_->get_headset_type(device_id);
    plugin_log("ZadudadOzezor: %s: exit, return settings path %s\n", kName, url.c_str());
    return url;
}

void Settings::on_settings(const std::string& cmd_json)
{
    plugin_log("ZadudadOzezor: %s: enter\n", "headset_plugin_ui::Settings::on_settings");
    plugin_log("ZadudadOzezor: settings page recv cmd_json: %s\n", cmd_json.c_str());
    for_each_page_command(cmd_json, [this](const Json::Value& command, int index) { run_page_command(command, index); });
}

// The member readers get the name of on_settings, the public entry point. A command that lacks a
// needed member ends before the device is touched, and a "func" that matches no branch is ignored.
void Settings::run_page_command(const Json::Value& command, int)
{
    constexpr const char* kName = "headset_plugin_ui::Settings::on_settings";
    std::string func;
    if (!text_member(command, kName, "func", func)) {
        return;
    }
    if (func == "getter") {
        int config_id = 0;
        if (!int_member(command, kName, "configId", config_id)) {
            return;
        }
        plugin_log("ZadudadOzezor: Parsed cmd: function=%s, configId=%d\n", func.c_str(), config_id);
        // The answer is a single object here, while page loading and change notices send an array.
        update_settings(headset_plugin::write_compact(updater(config_id, api_->get_config(config_id))));
    } else if (func == "setter") {
        int config_id = 0;
        int value = 0;
        if (!int_member(command, kName, "configId", config_id) || !int_member(command, kName, "value", value)) {
            return;
        }
        plugin_log("ZadudadOzezor: Parsed cmd: function=%s, configId=%d, val=%d\n", func.c_str(), config_id, value);
        api_->set_config(config_id, value);
    } else if (func == "resetter") {
        on_reset();
    } else if (func == "pageLoaded") {
        on_setting_page_open();
    } else if (func == "pageUnloaded") {
        on_setting_page_close();
    }
}

// Sends the one setting in an array, the shape used on page load. A closed page needs no notice,
// since loading it reads the settings afresh.
void Settings::notify_setting_change(int config_id, int value)
{
    constexpr const char* kName = "headset_plugin_ui::Settings::notify_setting_change";
    plugin_log("ZadudadOzezor: %s enter\n", kName);
    if (!page_open_) {
        plugin_log("ZadudadOzezor: settings page not open yet, no need notify ui\n");
        return;
    }
    Json::Value content(Json::arrayValue);
    content.append(updater(config_id, value));
    update_settings(headset_plugin::write_compact(content));
    plugin_log("ZadudadOzezor: %s exit\n", kName);
}

// The id is fetched once for both the message and the page lookup, so the two can't refer to
// different devices.
void Settings::send_page_path(const char* cmd, const char* function)
{
    const std::string id = ready_device_id(function);
    if (id.empty()) {
        return;
    }
    Json::Value params;
    params["deviceId"] = id;
    params["page_path"] = get_settings_page(id);
    api_->send_json(headset_plugin::host_message(cmd, params));
}

void Settings::notify_settings_ready()
{
    constexpr const char* kName = "headset_plugin_ui::Settings::notify_settings_ready";
    plugin_log("ZadudadOzezor: %s enter\n", kName);
    send_page_path("notifySettingsReady", kName);
}

void Settings::send_settings_url()
{
    constexpr const char* kName = "headset_plugin_ui::Settings::send_settings_url";
    plugin_log("ZadudadOzezor: %s: enter\n", kName);
    send_page_path("getSettingsPageResponse", kName);
}

void Settings::on_device_status(bool connected)
{
    if (!connected) {
        // Nothing is sent; change notices are held back until the page reports that it is loaded
        // again.
        page_open_ = false;
    }
}

void DeviceLog::report_device_log(int status)
{
    constexpr const char* kName = "headset_plugin_ui::DeviceLog::report_device_log";
    plugin_log("ZadudadOzezor: %s: enter\n", kName);
    const std::string id = api_->get_active_device_id();
    if (id.empty()) {
        plugin_log("ZadudadOzezor: %s: device is not ready at the right moment.\n", kName);
        return;
    }
    static const char* const statuses[] = {"failed", "started", "inprogress", "completed"};
    Json::Value params;
    params["deviceId"] = id;
    // Codes outside 1 to 3 fall on index 0: 2 gives "inprogress", while 4 and -1 both give
    // "failed".
    params["status"] = statuses[status >= 1 && status <= 3 ? status : 0];
    api_->send_json(headset_plugin::host_message("reportLogStatus", params));
}

void DeviceLog::request_log(const std::string& file)
{
    const int result = api_->request_headset_log("", file, 0);
    // Only a refused request is reported here. The negative code itself is not passed on, as it
    // becomes "failed".
    if (result < 0) {
        report_device_log(result);
    }
}

} // namespace headset_plugin_ui
