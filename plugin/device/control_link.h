#pragma once

// The calls the device layer makes upward: to the device manager, the host and the plug-in's
// services. The device layer owns this interface and the plug-in core installs its implementation
// when it starts; until then (and in tests that run devices on their own) the base answers below
// apply: every report is dropped, every query answers what the core answers when the part it asks
// is missing. Any thread; an implementation neither waits for a device nor calls one back under a
// lock of its own.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace headset_plugin {

class base_device;
class device;

class control_link {
public:
    virtual ~control_link() = default;

    // Device manager.
    // A family object was just made for a device of the manager now running: that manager stops
    // the family's work when it stops, and the family's reports go to that manager's host.
    virtual void family_made(const std::shared_ptr<base_device>& family) {}
    // A report due after a wait, when the device that asked for it may be gone (a reboot drops
    // it): the manager now running waits on a thread it owns, which its stop wakes and ends
    // without the report, and reports to its own host. Without a manager the report is dropped.
    virtual void report_later(std::chrono::milliseconds delay, std::function<void()> report) {}
    virtual void remove_headset_with_serial(const std::string& usb_serial, int product_id) {}
    virtual bool get_registration_status() { return false; }
    // The task is dropped without running when there is no manager to run it.
    virtual void post_device_task(const std::string& name, std::function<bool()> task) {}
    virtual void update_audio_device() {}
    virtual void report_log_fetch_status(const std::string& serial, const std::string& name, int status) {}
    virtual int get_halvo_button_state() { return 0; }
    virtual bool get_feature_flag(const std::string& name) { return false; }

    // Refresh timer: the current slot (65535 without a timer) and the slots in one cycle.
    virtual int get_current_slot() { return 65535; }
    virtual int get_slot_count() { return 1440; }

    // Management manager: skipped without one. A post takes a snapshot of the device only when it is
    // made.
    virtual void post_inventory(const device& source, int connection_state, int adapter_type) {}
    virtual void post_analytics(const device& source, int usage_state, int adapter_type) {}
    virtual void set_device_ready(bool ready) {}
    virtual bool mgmt_shutting_down() { return false; }

    // Reports to the host.
    virtual void update_headset_state() {}
    virtual void halvo_button_event(const std::string& device_id, const std::string& serial,
                                    const std::string& product_name)
    {
    }
    virtual void ruvo_available(bool available, const std::string& device_id, const std::string& name,
                                const std::string& serial)
    {
    }
    virtual void report_color_code(const std::string& serial, const std::string& colour) {}
    virtual void report_prop_change(const std::string& device_id, const std::string& camera_name,
                                    const std::string& serial, int property_id, int value)
    {
    }
    virtual void report_firmware_upgrade_result(const std::string& serial, int result) {}
    // Asks the host's data channel whether the user is in a meeting; the answer comes as a command.
    virtual void request_user_in_meeting() {}

    // Camera manager: open answers 1 for an open camera, 0 when it could not open, -1 without a
    // camera manager; only an open camera gets the property callback, which runs on the camera
    // manager's thread. The colour is empty without a camera manager.
    using prop_update_callback = std::function<void(const std::string& name, int property_id, int value)>;
    virtual int open_uvc_device(int product_id, const std::string& camera_name, const std::string& serial,
                                prop_update_callback on_update)
    {
        return -1;
    }
    virtual void close_uvc_device(const std::string& camera_name) {}
    virtual std::string uvc_model_colour(const std::string& model) { return {}; }

    // UI bridge and setting manager; the upgrade source is -1 without a setting manager.
    virtual void notify_connection_state(bool connected) {}
    virtual void setting_data_response(const std::string& serial, int usage_id) {}
    // A read of the setting is on its way to the device; same serial and usage as its answer.
    virtual void setting_read_requested(const std::string& serial, int usage_id) {}
    // The answer to such a read came unreadable.
    virtual void setting_read_unreadable(const std::string& serial, int usage_id) {}
    virtual int get_upgrade_source(const std::string& serial) { return -1; }
};

// Installs the core's link (nullptr returns to the base answers). Devices read the link at each call,
// so a call already under way finishes with the link it found. Answers the link it replaced (null
// when none was installed), so that whoever installs one for a while can put the earlier one back.
std::shared_ptr<control_link> set_control_link(std::shared_ptr<control_link> link);
// Never null.
std::shared_ptr<control_link> current_control_link();

// The process-wide mode switches the plug-in core sets (the flat device API, while the plug-in manager
// is constructed) and device threads read, possibly already running. Lock-free; any thread.
namespace mode_switches {
int device_mgr_mode();
int upgrade_control();
int app_host_mode();
int keys_from_inactive_devices();
void set_device_mgr_mode(int value);
void set_upgrade_control(int value);
void set_app_host_mode(int value);
void set_keys_from_inactive_devices(int value);
} // namespace mode_switches

} // namespace headset_plugin
