#pragma once

// What the setting manager needs of the plug-in core: the host channel, the feature flags and the
// device facts, reads and periodic pulls of the flat device API. The core provides the real one;
// tests put a scripted device layer in. The base answers are those of a core without a device
// manager: nothing is sent, reads leave their out-values as they were. Called from host command
// threads, device reader threads and the setting manager's worker; never under a lock of the caller's
// that a device could need.

#include <string>
#include <vector>

namespace plugin_setting_mgmt {

class setting_device_api {
public:
    virtual ~setting_device_api() = default;

    virtual void send_json(const std::string& json) {}
    virtual bool get_feature_flag(const std::string& name) { return false; }
    virtual std::string get_headset_version(const std::string& serial) { return {}; }

    // The reads leave every out-value untouched when no device answers; callers preset them.
    virtual void get_zrp_setting(const std::string& serial, int usage_id, int* value, int data_size, int* auto_value)
    {
    }
    virtual void get_zrp_setting(const std::string& serial, int usage_id, int target_id, int* value, int data_size) {}
    virtual void get_zrp_setting(const std::string& serial, int usage_id, std::string& text, int spare) {}
    virtual void get_zib_pair_info(const std::string& serial, int* pair_status, bool* connected, bool* connecting) {}
    virtual void get_zib_connected(const std::string& serial, std::string& connected, std::string& connecting) {}
    virtual std::vector<std::string> get_zib_history(const std::string& serial) { return {}; }

    // Periodic reads of one setting, every interval seconds from now.
    virtual void set_pull_config(const std::string& serial, int usage_id, int interval) {}

    // Firmware upgrades. The setting manager calls these without holding any lock of its own: the
    // device manager may report back into it on the same thread.
    virtual void rmv_file_path(const std::string& serial) {}
    virtual bool is_device_existing(const std::string& serial) { return false; }
    virtual bool is_bthid_upgradable(const std::string& serial) { return false; }
    // Asks the device whether it takes the version; the answer comes back as an upgradable report.
    virtual bool check_upgrade_version(const std::string& serial, const std::string& model,
                                       const std::string& version, const std::string& locale)
    {
        return false;
    }
    // Flashes only the bytes of the file whose SHA-256 is firmware_sha256 (hexadecimal).
    virtual int upgrade_firmware(const std::string& serial, const std::string& firmware_path,
                                 const std::string& firmware_sha256)
    {
        return -1;
    }
    virtual void close_firmware_file(const std::string& serial) {}
    virtual void report_firmware_upgrade_result(const std::string& serial, int result) {}
    virtual std::string get_docked_headset_serial(const std::string& serial) { return {}; }
    virtual std::string get_dock_serial(const std::string& serial) { return {}; }
    virtual std::string get_device_color(const std::string& serial) { return {}; }
    virtual bool is_device_in_call(const std::string& serial) { return false; }
    // The device manager calls back with (serial, headset state) whenever the active headset's
    // state changes, until cleared.
    virtual void set_call_end_callback(void (*callback)(const char* serial, int state)) {}
    virtual void clear_call_end_callback() {}
    virtual int get_current_slot() { return 0; }
};

} // namespace plugin_setting_mgmt
