#pragma once

// The protocol object of a HID headset of another maker. It speaks no protocol: every setting,
// upgrade and status request is answered as unsupported and nothing is written to the headset.
// The call-control hooks exist so that a device object can drive such a headset the way it drives
// the maker's; without a telephony translator, and with the support flag clear, each of them ends
// at an "unsupported" log line.
//
// Threads: the hooks and slots may be called from the device's reader, the hot-plug thread and
// host threads at once. The object holds no state that changes after construction, so it needs no
// lock of its own.

#include "device/base_device.h"

#include <cstdint>
#include <memory>
#include <string>

namespace headset_plugin {

class device;
// Would turn call states, mute and LED bits into a headset's own HID reports. None exists yet.
class telephony_translator;

class generic_device : public base_device {
public:
    explicit generic_device(std::weak_ptr<device> owner);
    ~generic_device() override;

    // Runs once, right after the object is made; such a headset needs nothing set up.
    void init();

    // Protocol slots ------------------------------------------------------------------------------

    void request_headset_status() override {}
    void stop_status_thread() override {}
    void query_headset() override {}
    void process_headset_response(const std::uint8_t* report, int length) override {}
    int set_config_setting(int usage_id, int value) override { return 0; }
    int get_config_setting(int config_id) override { return -1; }
    using base_device::set_zrp_setting;
    int set_zrp_setting(int usage_id, int type, int value) override { return 0; }
    using base_device::get_zrp_setting;
    int get_zrp_setting(int usage_id) override { return -1; }
    void on_message_alert(int alert) override;
    int apply_config_changes(const std::string& key, int usage_id, int value) override { return 0; }
    // 0 with nothing done: no file is opened.
    int upgrade_firmware(const std::string& firmware_path, const std::string& narrow_path) override { return 0; }
    int check_firmware_upgradable(const std::string& model, const std::string& offered_version,
                                  const std::string& firmware_path, const std::string& language_extension) override
    {
        return 0;
    }
    void close_firmware_file() override {}
    bool is_reset_complete(int value) override;
    bool is_upgradeable() override { return false; }

    // Call-control hooks --------------------------------------------------------------------------

    // The call state's LED byte changed.
    void set_led_event(int leds_state);
    // An input report of the headset.
    void process_read(const std::uint8_t* report, int length);
    void set_mute(bool on);
    // The device starts driving the headset; it marks this object ready afterwards.
    void start_headset(int call_state);
    void toggle_led(int bit);

private:
    // A translator is attached and the support flag is set; nothing in the plug-in does either.
    bool call_control_supported() const;
    // Logs the hook's entry; true, after the "unsupported" line, when call control is not supported.
    bool refuse_hook(const char* name, const char* enter_text) const;
    // Puts a headset of vendor 0x047F in its idle state. Reached only once call control is
    // supported.
    void set_idle();

    const std::shared_ptr<telephony_translator> translator_;
    const std::uint8_t supported_ = 0;
};

} // namespace headset_plugin
