#pragma once

// The flat device API: the only road from the rest of the plug-in to the one device manager. Each
// function checks that the manager exists, logs, forwards to one manager member and passes its
// result on, or answers a fixed failure value when there is no manager. Any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One setting of the active device as get_all_settings lists it.
struct config_setting_entry {
    int id = 0;
    int value = 0;
};

using device_availability_hook_type = std::function<void(const std::string& device_id, bool available)>;
using call_end_function = void (*)(const char* serial, int state);

// Lifecycle, modes and registration.
void start_device_mgr(int mode);
void stop_device_mgr();
void set_upgrade_control(int value);
void set_app_host_mode(int value);
void set_keys_from_inactive_devices(int value);
int get_device_mgr_mode();
int get_upgrade_control();
int get_app_host_mode();
int get_keys_from_inactive_devices();
void register_device_availability_hook(device_availability_hook_type hook);
void set_registration(bool registered);
void update_registration();
bool get_registration_status();
void post_device_task(const std::string& name, std::function<bool()> task);
void report_log_fetch_status(const std::string& serial, const std::string& name, int status);
void remove_headset_with_serial(const std::string& usb_serial, const int& product_id);

// Settings.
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
bool reset_device(const char* accessory_id);
void restoreSetting(const std::string& serial);
void batch_reset(const std::string& serial, const std::vector<std::pair<int, int>>& items);
bool is_resettable();

// Feature flags, refresh slots, meeting state and active-device commands.
void set_feature_flag(const std::string& name, bool on);
bool get_feature_flag(const std::string& name);
void update_refresh_time(const std::string& serial, int duration, int current_slot, int tick_interval,
                         int maximum_duration);
void tick_fired(int slot, int total_slots);
void set_pull_config(const std::string& serial, int config_id, int interval, int current_slot, int tick_interval,
                     int maximum_duration);
std::string get_dock_serial(const std::string& headset_serial);
std::string get_dock_headset_serial(const std::string& usb_serial);
void check_pending_video_upgrade();
void set_halvo_meeting_state(const int& state, bool is_from_app);
int get_halvo_button_state();
void send_test_cmd(const char* command, int length);
void set_upgsrc(std::uint8_t source);
void reboot_headset();
void set_call_end_callback(call_end_function callback);
void clear_call_end_callback();

// Active audio and video device, call state and room-device commands.
bool set_audio_device(const char* id, const char* name, const char* serial);
bool set_video_device(const char* id, const char* name, const char* serial);
void update_audio_device();
// Copies of the host ids of the active devices; empty when there is none.
std::string get_active_device_id();
std::string get_active_audio_device_id();
std::string get_active_video_device_id();
bool is_device_active(const std::string& id);
void update_headset_state(int state);
void hid_headset_set_mute(int mute);
void handle_user_in_meeting_response(bool in_meeting);
void ruvo_control_command(const std::string& device_id, const std::string& product, const std::string& serial,
                          const std::string& command);

// Device queries.
bool is_device_connected(const std::string& id);
bool is_device_existing(const std::string& serial);
bool is_bthid_upgradable(const std::string& serial);
int get_device_product_id(const std::string& id);
bool is_usb_device_existing(const std::string& usb_serial);
// A copy of the host id of the device with that serial; empty when none is attached.
std::string get_device_id(const std::string& serial);
std::string get_headset_serial_by_device_id(const std::string& device_id);
std::string get_headset_version(const std::string& key);
std::string get_headset_model(const std::string& key);
std::string get_device_color(const std::string& key);
std::string get_headset_type(const std::string& key);
void get_headset_stat(char* buffer, int* length);
int request_headset_log(const std::string& serial, const std::string& path, int option);
bool is_device_in_call(const char* usb_serial);

// Firmware upgrade.
// Flashes only the bytes of the file whose SHA-256 is firmware_sha256 (hexadecimal).
int upgrade_firmware(const char* id, const char* firmware_path, const char* firmware_sha256);
bool check_upgrade_version(const char* id, const char* model, const char* ready_version, const char* firmware_path,
                           const char* extra);
void close_firmware_file(const std::string& usb_serial);
void download_in_progress(const std::string& serial, int percent, float scale);
bool is_upgrading_in_progress(const std::string& serial);
bool is_device_in_upgrading(const std::string& serial, const std::string& other);
void rmv_file_path(const std::string& serial);
void add_version_upg_to(const std::string& serial, const std::string& version);
std::string get_version_upg_to(const std::string& serial);
void remove_version_upg_to(const std::string& serial);
