#pragma once

// The handlers of the plug-in's own settings page and of headset-log fetch reports. They run only
// on the UI bridge's thread, one message at a time, so their state needs no lock.

#include "control/services/ui_device_api.h"

#include <json/forwards.h>

#include <memory>
#include <string>

namespace headset_plugin_ui {

class Settings {
public:
    explicit Settings(std::shared_ptr<ui_device_api> api) : api_(std::move(api)) {}

    void update_settings(const std::string& update_content);
    void on_setting_page_open();
    void on_setting_page_close();
    void on_reset();
    std::string get_settings_page(const std::string& device_id);
    void on_settings(const std::string& cmd_json);
    void notify_setting_change(int config_id, int value);
    void notify_settings_ready();
    void send_settings_url();
    // A disconnected device closes the page; a connected one changes nothing.
    void on_device_status(bool connected);

    bool page_open() const { return page_open_; }

private:
    // The active audio device's id, or empty after logging that there is none.
    std::string ready_device_id(const char* function);
    void run_page_command(const Json::Value& command, int index);
    // {"cmd": cmd, "params": {"deviceId", "page_path"}} for the active audio device, if there is one.
    void send_page_path(const char* cmd, const char* function);

    std::shared_ptr<ui_device_api> api_;
    bool page_open_ = false;
};

class DeviceLog {
public:
    explicit DeviceLog(std::shared_ptr<ui_device_api> api) : api_(std::move(api)) {}

    // 1 started, 2 in progress, 3 completed, anything else failed.
    void report_device_log(int status);
    // Asks the device side for the active audio device's log; it reports its own progress.
    void request_log(const std::string& file);

private:
    std::shared_ptr<ui_device_api> api_;
};

} // namespace headset_plugin_ui
