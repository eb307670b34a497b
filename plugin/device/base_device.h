#pragma once

// The protocol object of one accessory: the face every protocol family (qaro, px, ob,
// accessories, zib) shows the device object and the device manager.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace headset_plugin {

class base_device {
public:
    virtual ~base_device() = default;

    // Operations every family supplies.
    virtual void request_headset_status() = 0;
    // Stops the family's status thread and waits for it.
    virtual void stop_status_thread() = 0;
    virtual void query_headset() = 0;
    virtual void process_headset_response(const std::uint8_t* report, int length) = 0;
    virtual int set_config_setting(int usage_id, int value) = 0;
    virtual int set_zrp_setting(int usage_id, int type, int value) = 0;
    // 0 or more: the upgrade started and the family reports from here on; below 0: it did not start.
    virtual int upgrade_firmware(const std::string& firmware_path, const std::string& narrow_path) = 0;
    // Read as a bool: whether the family will take its accessory to the offered version.
    virtual int check_firmware_upgradable(const std::string& model, const std::string& offered_version,
                                          const std::string& firmware_path, const std::string& language_extension) = 0;
    virtual void close_firmware_file() = 0;
    virtual bool is_reset_complete(int value) = 0;

    // Operations the device manager and the device object rely on.
    virtual bool is_upgradeable() = 0;
    virtual int get_upgrade_type() = 0;
    virtual int get_config_type(int usage_id) = 0;
    virtual int get_config_usage_id(int config_type) = 0;
    virtual void send_control_message(const std::string& command) = 0;
    virtual void send_test_cmd(const char* command, int length) = 0;
    virtual void set_upgsrc(bool cloud) = 0;
    virtual void reboot_headset() = 0;
    virtual void batch_reset(const std::vector<std::pair<int, int>>& items) = 0;
    virtual void restore_setting() = 0;
    virtual void set_device_exited() = 0;
    virtual int expected_response_of(const std::uint8_t* report) = 0;
    virtual bool use_write_queue() = 0;
    virtual bool write_hid(const std::uint8_t* report, int length) = 0;
    virtual bool get_zrp_setting(int type, std::string& value) = 0;

    // Keep-alive answer to the headset; alive 0 tells it this application is leaving.
    virtual void varen_app_send_keepalive_ack(int alive) = 0;
    virtual bool is_call_idle() = 0;

    // What the device object asks of its protocol object. The bodies here are what a family that
    // does not take part answers.

    // Common v2 answers (capabilities, keep-alive); true when the report was taken.
    virtual bool handle_common_hid_response(const std::uint8_t* report, int length) { return false; }
    virtual void connected() {}
    // The accessory is gone: its pages closed or its device is being stopped.
    virtual void disconnected() {}
    virtual void stop_log_fetch() {}
    virtual std::string get_locale() const { return "en_US"; }
    // Products 73 and 74 announce whether they take an upgrade over Bluetooth HID.
    virtual bool is_bthid_upg_supported() const { return false; }
    virtual void on_status_changed(int event) {}
    virtual void tick_fired(int slot, int slots) {}
    virtual void fire_pull_event(int slot, int slots) {}
};

} // namespace headset_plugin
