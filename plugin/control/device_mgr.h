#pragma once

#include "control/flat_device_api.h"
#include "control/plugin_services.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace headset_plugin {

class device;
struct enumeration_hooks;
class mgmt_mgr;
class named_task_worker;
struct device_mgr_test_peer;

// The plug-in's one device manager: every accessory, the host's active audio and video device,
// the upgrade bookkeeping, feature flags and meeting state. Reached only through the flat device
// API. Tasks it posts to its worker hold it weakly.
class device_mgr : public std::enable_shared_from_this<device_mgr> {
public:
    // The manager never dies on its worker's thread: when the last reference goes there, the
    // destruction moves to a thread of its own, because destroying the worker joins its thread.
    static std::shared_ptr<device_mgr> create(const plugin_control::plugin_services& services);

    device_mgr(const device_mgr&) = delete;
    device_mgr& operator=(const device_mgr&) = delete;

    // Starts the hot-plug thread, which enumerates once and again on every HID arrival.
    void device_mgr_start();
    // Stops every device; the hot-plug thread is ended by stop_device_mgr.
    void device_mgr_stop();
    void stop_tracking_thread();

    // One enumeration pass through the enumeration seam; runs on the hot-plug thread.
    void run_enumeration();
    // The device factory (device_enumeration.cpp): one pass over every HID interface, under
    // device_mutex_ from start to end.
    void enumerate_hid_device();
    // Files a new device under its USB serial and counts it; called by enumeration under
    // device_mutex_.
    void add_device(std::shared_ptr<device> added);

    bool is_device_in_call(const std::string& serial);
    bool runs_on_own_thread() const;
    std::shared_ptr<mgmt_mgr> get_mgmt_mgr() const;

    // Registration.
    void set_registration(bool registered);
    void update_registration();
    bool get_registration_status() const { return registered_; }

    // App id, named tasks, call-end callback.
    std::uint32_t get_app_id();
    void post_device_task(const std::string& name, std::function<bool()> task);
    void set_call_end_callback(std::function<void(const char* serial, int state)> callback);
    void clear_call_end_callback();
    int get_halvo_meeting_state() const { return halvo_meeting_state_; }

    // Members that answer as for an unknown device until the device registry, settings, active
    // device, refresh slots and upgrade bookkeeping are in place (there are no devices before).
    void report_log_fetch_status(const std::string& serial, const std::string& name, int status);
    void remove_device_with_serial(const std::string& usb_serial, const int& product_id);
    int get_config_setting(int usage_id);
    bool set_config_setting(int usage_id, int value);
    void set_control_setting(int id, int value);
    int get_control_setting(int id, const std::string& serial);
    int get_all_settings(config_setting_entry* entries, unsigned capacity);
    int apply_zrp_setting(const std::string& serial, int usage_id, int type, int value, int spare, int auto_mode);
    int apply_zrp_setting(const std::string& serial, int usage_id, int type, const std::string& value);
    void get_zrp_setting(const std::string& serial, int usage_id, int* value, int spare, int* auto_mode);
    void get_zrp_setting(const std::string& serial, int id, std::string& value, int spare);
    void get_zrp_setting(const std::string& serial, int id, int sub_id, int* value, int spare);
    void get_zib_pair_info(const std::string& serial, int* pair_state, bool* connected, bool* connecting);
    void get_zib_connected(const std::string& serial, std::string& first, std::string& second);
    std::vector<std::string> get_zib_history(const std::string& serial);
    int apply_zib_setting(const std::string& serial, int id, const std::string& value, int spare);
    void on_tovik_config_changed(const std::string& device_url);
    bool reset_headset(const char* accessory_id);
    void restore_setting(const std::string& serial);
    void batch_reset(const std::string& serial, const std::vector<std::pair<int, int>>& items);
    bool is_resettable();
    void setFeatureFlag(const std::string& name, bool on);
    bool getFeatureFlag(const std::string& name);
    void update_refresh_time(const std::string& serial, int duration, int current_slot, int tick_interval,
                             int maximum_duration);
    void tick_fired(int slot, int total_slots);
    void set_pull_config(const std::string& serial, int config_id, int interval, int current_slot, int tick_interval,
                         int maximum_duration);
    std::string get_dock_serial(const std::string& headset_serial);
    std::string get_dock_headset_serial(const std::string& usb_serial);
    void check_pending_video_upgrade();
    void set_halvo_meeting_state(const int& state, bool is_from_app);
    void send_test_cmd(const char* command, int length);
    void set_upgsrc(std::uint8_t source);
    void reboot_headset();
    bool setAudioDevice(const char* id, const char* name, const char* serial);
    bool setVideoDevice(const char* id, const char* name, const char* serial);
    void refreshAudioDevice();
    const char* get_active_device_id();
    const char* get_active_audio_device_id();
    const char* get_active_video_device_id();
    bool is_device_active(const std::string& id);
    void update_headset_state(int state);
    void headset_set_mute(int mute);
    void handle_user_in_meeting_response(bool in_meeting);
    void ruvo_control_command(const std::string& device_id, const std::string& product, const std::string& serial,
                              const std::string& command);
    bool is_device_connected(const std::string& id);
    bool is_device_existing(const std::string& serial);
    bool is_bthid_upgradable(const std::string& serial);
    int get_device_product_id(const std::string& id);
    std::shared_ptr<device> get_device_by_serial(const std::string& serial, int bluetooth);
    const char* get_device_id(const std::string& serial);
    std::string get_headset_serial_by_device_id(const std::string& device_id);
    std::string get_headset_version(const std::string& key);
    std::string get_headset_model(const std::string& key);
    std::string get_device_color(const std::string& key);
    std::string get_headset_type(const std::string& key);
    void get_headset_stat(char* buffer, int* length);
    int request_headset_log(const std::string& serial, const std::string& path, int option);
    int upgrade_firmware(const char* id, const char* firmware_path);
    bool check_upgrade_version(const char* id, const char* model, const char* ready_version, const char* firmware_path,
                               const char* extra);
    void close_firmware_file(const std::string& usb_serial);
    void download_in_progress(const std::string& serial, int percent, float scale);
    bool is_device_upgrading(const std::string& serial);
    void remove_file_path(const std::string& serial);
    void add_version_upg_to(const std::string& serial, std::string version);
    std::string get_version_upg_to(const std::string& serial);
    void remove_version_upg_to(const std::string& serial);

private:
    friend struct device_mgr_test_peer;

    using enumerate_function = std::function<void(device_mgr&)>;
    using monitor_factory = std::function<std::unique_ptr<platform::HotplugMonitor>()>;

    std::shared_ptr<device> make_device(std::uint16_t vendor_id, std::uint16_t product_id, const std::string& serial);
    void resume_or_report_dfu(const std::shared_ptr<device>& found, std::uint16_t vendor_id, std::uint16_t product_id,
                              const std::string& serial, const enumeration_hooks& hooks);

    device_mgr(std::shared_ptr<mgmt_mgr> mgmt, std::unique_ptr<named_task_worker> worker,
               monitor_factory make_monitor, enumerate_function enumerate);
    ~device_mgr();
    static void destroy(device_mgr* mgr);

    std::int32_t device_count_ = 0;
    std::int32_t next_enum_index_ = 0;
    std::map<std::string, std::shared_ptr<device>> varen_devices_; // guarded by device_mutex_
    std::map<std::string, std::string> version_upg_to_;           // guarded by file_path_mutex_
    std::map<std::string, std::string> file_paths_;               // guarded by file_path_mutex_
    std::shared_ptr<device> active_device_;                       // guarded by device_mutex_
    std::shared_ptr<device> active_video_device_;                 // guarded by device_mutex_
    // Held for a whole enumeration pass, a removal and the active-device changes; never across a
    // call into the host.
    mutable std::mutex device_mutex_;
    std::mutex file_path_mutex_;
    mutable std::mutex mgmt_mutex_;
    std::shared_ptr<mgmt_mgr> mgmt_mgr_; // guarded by mgmt_mutex_; emptied by stop
    std::atomic<bool> registered_{false};
    // Destroyed before the devices, so no task still runs against them. Empty when no worker is built.
    std::unique_ptr<named_task_worker> worker_;
    std::atomic<std::uint32_t> app_id_{0};
    std::mutex call_end_mutex_;
    std::function<void(const char*, int)> call_end_callback_; // guarded by call_end_mutex_
    std::mutex self_reset_mutex_;
    std::condition_variable self_reset_cv_;
    std::string active_device_name_;
    std::string active_device_serial_;
    std::string active_device_id_cache_;
    std::string active_video_name_;
    std::string active_video_serial_;
    std::string active_video_id_;
    std::map<std::string, bool> feature_flags_;
    std::vector<int> ignored_pids_;
    std::atomic<int> halvo_meeting_state_{0};

    const monitor_factory make_monitor_;
    const enumerate_function enumerate_;
};

// The published device manager, held for the caller's use; empty before start and after stop.
std::shared_ptr<device_mgr> current_device_mgr();

} // namespace headset_plugin
