#pragma once

// What the plug-in core asks of the plug-in's own UI bridge (headset_plugin_ui). Every entry
// operation only queues work for the bridge's thread (or, for recvJson, checks and queues on the
// caller's thread); before start and after stop they do nothing.

#include <string>

namespace headset_plugin_ui {

class ui_service {
public:
    virtual ~ui_service() = default;
    virtual void start_ui_mgr() = 0;
    virtual void stop_ui_mgr() = 0;
    // A raw host command; nothing happens when the bridge does not exist.
    virtual void recvJson(const std::string& json) = 0;
    virtual void notify_upgrade_result(int result) = 0;
    virtual void notify_upgrade_progress(int percent) = 0;
    virtual void device_removed(const std::string& serial) = 0;
    virtual void notify_settings_ready() = 0;
    // The device is connected or ready; false once it has disconnected.
    virtual void notify_connection_state(bool connected) = 0;
    virtual void set_device_to_upg(const std::string& serial) = 0;
    virtual void set_firmware_ver_to_upg(const std::string& version) = 0;
    virtual void notify_setting_change(int config_id, int value) = 0;
    // Indeterminate progress for a device that reports none of its own: step percent per interval.
    virtual void start_ambiguous_progress(int step, int interval_ms) = 0;
    // The device manager's call-state report for a device (0: the call has ended).
    virtual void headset_state_changed(const std::string& serial, int state) = 0;
    virtual void get_headset_log(const std::string& file) = 0;
    virtual void report_log_status(int status) = 0;
};

} // namespace headset_plugin_ui
