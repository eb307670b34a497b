#pragma once

// What the plug-in core asks of the plug-in's own UI bridge (headset_plugin_ui).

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
    virtual void notify_connection_state(bool connected) = 0;
    virtual void set_device_to_upg(const std::string& serial) = 0;
    virtual void set_firmware_ver_to_upg(const std::string& version) = 0;
};

} // namespace headset_plugin_ui
