#pragma once

// What the plug-in's UI bridge needs of the plug-in core: the host channel, the feature flags and
// the device facts and actions of the flat device API. The core provides the real one; tests put
// a scripted one in. Called from the bridge's thread and from its progress and watch-dog threads.

#include <map>
#include <string>

namespace headset_plugin_ui {

class ui_device_api {
public:
    virtual ~ui_device_api() = default;

    virtual void send_json(const std::string& json) = 0;
    virtual bool get_feature_flag(const std::string& name) = 0;

    // Ids are empty when there is no such device.
    virtual bool is_device_active(const std::string& device_id) = 0;
    virtual std::string get_active_audio_device_id() = 0;
    virtual std::string get_active_device_id() = 0;
    virtual std::string get_device_id(const std::string& serial) = 0;
    virtual int get_device_product_id(const std::string& id) = 0;
    virtual std::string get_headset_model(const std::string& key) = 0;
    virtual std::string get_headset_version(const std::string& key) = 0;
    virtual std::string get_headset_type(const std::string& key) = 0;

    // Settings of the active device.
    virtual bool is_resettable() = 0;
    virtual bool reset_device(const std::string& device_id) = 0;
    virtual std::map<int, int> get_all_config_settings() = 0;
    virtual int get_config(int config_id) = 0;
    virtual void set_config(int config_id, int value) = 0;
    virtual int request_headset_log(const std::string& device_id, const std::string& file, int mode) = 0;

    // Calls and upgrades of one device by serial.
    virtual bool is_device_in_call(const std::string& serial) = 0;
    // Registers the bridge's headset_state_changed as the device manager's call-end callback.
    virtual void set_call_end_callback() = 0;
    virtual void clear_call_end_callback() = 0;
    // Flashes only the bytes of the file whose SHA-256 is firmware_sha256 (hexadecimal).
    virtual int start_upgrade(const std::string& serial, const std::string& firmware_path,
                              const std::string& firmware_sha256) = 0;
    virtual bool is_upgrading_in_progress(const std::string& serial) = 0;
};

} // namespace headset_plugin_ui
