#include "control/flat_device_api.h"
#include "platform/kept.h"

#include "control/device_mgr.h"
#include "control/host_reports.h"
#include "control/hotplug_thread.h"
#include "control/plugin_log.h"
#include "device/control_link.h"

#include <mutex>

using headset_plugin::device_mgr;

namespace headset_plugin {
namespace {

// Every flat function reads the instance while a stop may reset it; each takes its own reference
// for the length of its call.
std::mutex device_mgr_instance_mutex;
platform::kept<std::shared_ptr<device_mgr>> device_mgr_instance_kept;
std::shared_ptr<device_mgr>& device_mgr_instance = *device_mgr_instance_kept; // guarded by device_mgr_instance_mutex

} // namespace

std::shared_ptr<device_mgr> current_device_mgr()
{
    std::lock_guard lock(device_mgr_instance_mutex);
    return device_mgr_instance;
}

namespace {

std::shared_ptr<device_mgr> get_or_create_device_mgr(bool& created)
{
    std::lock_guard lock(device_mgr_instance_mutex);
    created = !device_mgr_instance;
    if (created) {
        device_mgr_instance = device_mgr::create(plugin_control::current_plugin_services());
    }
    return device_mgr_instance;
}

// Empties the instance and returns what it held.
std::shared_ptr<device_mgr> release_device_mgr()
{
    std::shared_ptr<device_mgr> released;
    std::lock_guard lock(device_mgr_instance_mutex);
    released.swap(device_mgr_instance);
    return released;
}

} // namespace
} // namespace headset_plugin

namespace {

std::mutex hook_mutex;
platform::kept<device_availability_hook_type> device_availability_hook_kept;
device_availability_hook_type& device_availability_hook = *device_availability_hook_kept; // guarded by hook_mutex

enum class missing { silent, logged };

std::shared_ptr<device_mgr> manager_for(const char* name, missing report)
{
    auto mgr = headset_plugin::current_device_mgr();
    if (!mgr && report == missing::logged) {
        plugin_log("ZadudadOzezor: %s: device_mgr not ready\n", name);
    }
    return mgr;
}

void log_enter(const char* name)
{
    plugin_log("ZadudadOzezor: %s: enter\n", name);
}

void log_enter_colon(const char* name)
{
    plugin_log("ZadudadOzezor: %s: enter:\n", name);
}

const char* or_empty(const char* text)
{
    return text != nullptr ? text : "";
}

} // namespace

// Lifecycle, modes and registration.

void start_device_mgr(int mode)
{
    plugin_log("ZadudadOzezor: %s:\n", __func__);
    bool created = false;
    auto mgr = headset_plugin::get_or_create_device_mgr(created);
    if (created) {
        plugin_log("ZadudadOzezor: %s:creating\n", __func__);
    }
    mgr->get_app_id();
    mgr->device_mgr_start();
    headset_plugin::mode_switches::set_device_mgr_mode(mode);
    if (auto settings = plugin_control::current_plugin_services().setting_mgmt) {
        settings->set_config_changed_callback(std::function<void(const std::string&)>(on_tovik_config_changed));
    }
}

void stop_device_mgr()
{
    plugin_log("ZadudadOzezor: %s: enter\n", __func__);
    // The hot-plug thread goes first: a pass still running would file devices the stop never sees.
    headset_plugin::end_hotplug_thread();
    if (auto mgr = headset_plugin::current_device_mgr()) {
        // A task of the manager that stops it cannot wait for its own end.
        const bool from_own_worker = mgr->runs_on_own_thread();
        mgr->device_mgr_stop();
        const std::shared_future<void> destroyed = mgr->destroyed();
        mgr.reset();
        headset_plugin::release_device_mgr().reset();
        // A host call still running in the manager holds it until that call returns; nothing of
        // this manager may outlive the stop.
        if (!from_own_worker) {
            destroyed.wait();
        }
    }
    plugin_log("ZadudadOzezor: %s: completed\n", __func__);
    plugin_log("ZadudadOzezor: %s: try to end message thread \n", __func__);
}

void set_upgrade_control(int value)
{
    if (headset_plugin::current_device_mgr()) {
        headset_plugin::mode_switches::set_upgrade_control(value);
    }
}

void set_app_host_mode(int value)
{
    if (headset_plugin::current_device_mgr()) {
        headset_plugin::mode_switches::set_app_host_mode(value);
    }
}

void set_keys_from_inactive_devices(int value)
{
    if (headset_plugin::current_device_mgr()) {
        headset_plugin::mode_switches::set_keys_from_inactive_devices(value);
    }
}

int get_device_mgr_mode()
{
    return headset_plugin::mode_switches::device_mgr_mode();
}

int get_upgrade_control()
{
    return headset_plugin::mode_switches::upgrade_control();
}

int get_app_host_mode()
{
    return headset_plugin::mode_switches::app_host_mode();
}

int get_keys_from_inactive_devices()
{
    return headset_plugin::mode_switches::keys_from_inactive_devices();
}

void register_device_availability_hook(device_availability_hook_type hook)
{
    std::lock_guard lock(hook_mutex);
    device_availability_hook = std::move(hook);
}

void set_registration(bool registered)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::logged)) {
        mgr->set_registration(registered);
    }
}

void update_registration()
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::logged)) {
        mgr->update_registration();
    }
}

bool get_registration_status()
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->get_registration_status() : false;
}

void post_device_task(const std::string& name, std::function<bool()> task)
{
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->post_device_task(name, std::move(task));
    }
}

void report_log_fetch_status(const std::string& serial, const std::string& name, int status)
{
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->report_log_fetch_status(serial, name, status);
    }
}

void remove_headset_with_serial(const std::string& usb_serial, const int& product_id)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::logged)) {
        mgr->remove_device_with_serial(usb_serial, product_id);
    }
}

// Settings.

int get_config_setting(int usage_id)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->get_config_setting(usage_id) : -1;
}

bool set_config_setting(int usage_id, int value)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->set_config_setting(usage_id, value) : false;
}

void set_control_setting(int id, int value)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::logged)) {
        mgr->set_control_setting(id, value);
    }
}

int get_control_setting(int id, const std::string& serial)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->get_control_setting(id, serial) : -1;
}

int get_all_settings(config_setting_entry* entries, unsigned capacity)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->get_all_settings(entries, capacity) : -1;
}

int apply_zrp_setting(const std::string& serial, int usage_id, int type, int value, int spare, int auto_mode)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::silent);
    return mgr ? mgr->apply_zrp_setting(serial, usage_id, type, value, spare, auto_mode) : -1;
}

int apply_zrp_setting(const std::string& serial, int usage_id, int type, const std::string& value)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::silent);
    return mgr ? mgr->apply_zrp_setting(serial, usage_id, type, value) : -1;
}

void get_zrp_setting(const std::string& serial, int usage_id, int* value, int spare, int* auto_mode)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->get_zrp_setting(serial, usage_id, value, spare, auto_mode);
    }
}

void get_zrp_setting(const std::string& serial, int id, std::string& value, int spare)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->get_zrp_setting(serial, id, value, spare);
    }
}

void get_zrp_setting(const std::string& serial, int id, int sub_id, int* value, int spare)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->get_zrp_setting(serial, id, sub_id, value, spare);
    }
}

void get_zib_pair_info(const std::string& serial, int* pair_state, bool* connected, bool* connecting)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->get_zib_pair_info(serial, pair_state, connected, connecting);
    }
}

void get_zib_connected(const std::string& serial, std::string& first, std::string& second)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->get_zib_connected(serial, first, second);
    }
}

std::vector<std::string> get_zib_history(const std::string& serial)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::silent);
    return mgr ? mgr->get_zib_history(serial) : std::vector<std::string>{};
}

int apply_zib_setting(const std::string& serial, int id, const std::string& value, int spare)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::silent);
    return mgr ? mgr->apply_zib_setting(serial, id, value, spare) : -1;
}

void on_tovik_config_changed(const std::string& device_url)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->on_tovik_config_changed(device_url);
    }
}

bool reset_device(const char* accessory_id)
{
    log_enter(__func__);
    // Without a device manager nothing was reset, and the caller must hear that.
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->reset_headset(accessory_id) : false;
}

void restoreSetting(const std::string& serial)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->restore_setting(serial);
    }
}

void batch_reset(const std::string& serial, const std::vector<std::pair<int, int>>& items)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->batch_reset(serial, items);
    }
}

bool is_resettable()
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->is_resettable() : false;
}

// Feature flags, refresh slots, meeting state and active-device commands.

void set_feature_flag(const std::string& name, bool on)
{
    plugin_log("ZadudadOzezor: %s: enter: \n", __func__);
    if (name.empty()) {
        plugin_log("ZadudadOzezor: %s: feature name empty \n", __func__);
        return;
    }
    if (auto mgr = manager_for(__func__, missing::logged)) {
        mgr->setFeatureFlag(name, on);
    }
}

bool get_feature_flag(const std::string& name)
{
    plugin_log("ZadudadOzezor: %s: enter: \n", __func__);
    if (name.empty()) {
        plugin_log("ZadudadOzezor: %s: feature name empty \n", __func__);
        return false;
    }
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->getFeatureFlag(name) : false;
}

void update_refresh_time(const std::string& serial, int duration, int current_slot, int tick_interval,
                         int maximum_duration)
{
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->update_refresh_time(serial, duration, current_slot, tick_interval, maximum_duration);
    }
}

void tick_fired(int slot, int total_slots)
{
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->tick_fired(slot, total_slots);
    }
}

void set_pull_config(const std::string& serial, int config_id, int interval, int current_slot, int tick_interval,
                     int maximum_duration)
{
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->set_pull_config(serial, config_id, interval, current_slot, tick_interval, maximum_duration);
    }
}

std::string get_dock_serial(const std::string& headset_serial)
{
    if (headset_serial.empty()) {
        return {};
    }
    auto mgr = manager_for(__func__, missing::silent);
    return mgr ? mgr->get_dock_serial(headset_serial) : std::string{};
}

std::string get_dock_headset_serial(const std::string& usb_serial)
{
    if (usb_serial.empty()) {
        return {};
    }
    auto mgr = manager_for(__func__, missing::silent);
    return mgr ? mgr->get_dock_headset_serial(usb_serial) : std::string{};
}

void check_pending_video_upgrade()
{
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->check_pending_video_upgrade();
    }
}

void set_halvo_meeting_state(const int& state, bool is_from_app)
{
    plugin_log("ZadudadOzezor: %s: [Enter]\n", __func__);
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->set_halvo_meeting_state(state, is_from_app);
    }
}

int get_halvo_button_state()
{
    plugin_log("ZadudadOzezor: %s: [Enter]\n", __func__);
    auto mgr = manager_for(__func__, missing::silent);
    return mgr ? mgr->get_halvo_meeting_state() : 0;
}

void send_test_cmd(const char* command, int length)
{
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->send_test_cmd(command, length);
    }
}

void set_upgsrc(std::uint8_t source)
{
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->set_upgsrc(source);
    }
}

void reboot_headset()
{
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->reboot_headset();
    }
}

void set_call_end_callback(call_end_function callback)
{
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->set_call_end_callback(std::function<void(const char*, int)>(callback));
    }
}

void clear_call_end_callback()
{
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->clear_call_end_callback();
    }
}

// Active audio and video device, call state and room-device commands.

bool set_audio_device(const char* id, const char* name, const char* serial)
{
    plugin_log("ZadudadOzezor: %s: enter: serial[%s]\n", __func__, or_empty(serial));
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->setAudioDevice(id, name, serial) : false;
}

bool set_video_device(const char* id, const char* name, const char* serial)
{
    plugin_log("ZadudadOzezor: %s: enter: serial[%s]\n", __func__, or_empty(serial));
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->setVideoDevice(id, name, serial) : false;
}

void update_audio_device()
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::logged)) {
        mgr->refreshAudioDevice();
    }
}

std::string get_active_device_id()
{
    log_enter_colon(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->get_active_device_id() : std::string();
}

std::string get_active_audio_device_id()
{
    log_enter_colon(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->get_active_audio_device_id() : std::string();
}

std::string get_active_video_device_id()
{
    log_enter_colon(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->get_active_video_device_id() : std::string();
}

bool is_device_active(const std::string& id)
{
    log_enter_colon(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->is_device_active(id) : false;
}

void update_headset_state(int state)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::logged)) {
        mgr->update_headset_state(state);
    }
}

void hid_headset_set_mute(int mute)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::logged)) {
        mgr->headset_set_mute(mute);
    }
}

void handle_user_in_meeting_response(bool in_meeting)
{
    plugin_log("ZadudadOzezor: %s: [Enter]\n", __func__);
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->handle_user_in_meeting_response(in_meeting);
    }
}

void ruvo_control_command(const std::string& device_id, const std::string& product, const std::string& serial,
                          const std::string& command)
{
    plugin_log("ZadudadOzezor: %s: enter: product[%s], serial[%s]\n", __func__, product.c_str(), serial.c_str());
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->ruvo_control_command(device_id, product, serial, command);
    }
}

// Device queries.

bool is_device_connected(const std::string& id)
{
    log_enter_colon(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->is_device_connected(id) : false;
}

bool is_device_existing(const std::string& serial)
{
    log_enter_colon(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->is_device_existing(serial) : false;
}

bool is_bthid_upgradable(const std::string& serial)
{
    log_enter_colon(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->is_bthid_upgradable(serial) : false;
}

int get_device_product_id(const std::string& id)
{
    log_enter_colon(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->get_device_product_id(id) : 0;
}

bool is_usb_device_existing(const std::string& usb_serial)
{
    log_enter_colon(__func__);
    auto mgr = manager_for(__func__, missing::silent);
    return mgr ? mgr->get_device_by_serial(usb_serial, 0) != nullptr : false;
}

std::string get_device_id(const std::string& serial)
{
    log_enter_colon(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->get_device_id(serial) : std::string();
}

std::string get_headset_serial_by_device_id(const std::string& device_id)
{
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->get_headset_serial_by_device_id(device_id) : std::string{};
}

std::string get_headset_version(const std::string& key)
{
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->get_headset_version(key) : std::string{};
}

std::string get_headset_model(const std::string& key)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->get_headset_model(key) : std::string{};
}

std::string get_device_color(const std::string& key)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::silent);
    return mgr ? mgr->get_device_color(key) : std::string{};
}

std::string get_headset_type(const std::string& key)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->get_headset_type(key) : std::string{};
}

void get_headset_stat(char* buffer, int* length)
{
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->get_headset_stat(buffer, length);
    }
}

int request_headset_log(const std::string& serial, const std::string& path, int option)
{
    auto mgr = manager_for(__func__, missing::silent);
    return mgr ? mgr->request_headset_log(serial, path, option) : -1;
}

bool is_device_in_call(const char* usb_serial)
{
    auto mgr = manager_for(__func__, missing::silent);
    return mgr && usb_serial != nullptr ? mgr->is_device_in_call(usb_serial) : false;
}

// Firmware upgrade.

int upgrade_firmware(const char* id, const char* firmware_path, const char* firmware_sha256)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::logged)) {
        return mgr->upgrade_firmware(id, firmware_path, firmware_sha256);
    }
    headset_plugin::reportFirmwareUpgradeResult(or_empty(id), -1);
    return -1;
}

bool check_upgrade_version(const char* id, const char* model, const char* ready_version, const char* firmware_path,
                           const char* extra)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::logged);
    return mgr ? mgr->check_upgrade_version(id, model, ready_version, firmware_path, extra) : false;
}

void close_firmware_file(const std::string& usb_serial)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::logged)) {
        mgr->close_firmware_file(usb_serial);
    }
}

void download_in_progress(const std::string& serial, int percent, float scale)
{
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->download_in_progress(serial, percent, scale);
    }
}

bool is_upgrading_in_progress(const std::string& serial)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::silent);
    return mgr ? mgr->is_device_upgrading(serial) : false;
}

bool is_device_in_upgrading(const std::string& serial, const std::string& other)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::silent);
    if (!mgr) {
        return false;
    }
    if (!serial.empty() && !other.empty() && serial != other) {
        return mgr->is_device_upgrading(serial) || mgr->is_device_upgrading(other);
    }
    return !serial.empty() && mgr->is_device_upgrading(serial);
}

void rmv_file_path(const std::string& serial)
{
    plugin_log("ZadudadOzezor: %s: enter: serial:%s\n", __func__, serial.c_str());
    if (serial.empty()) {
        return;
    }
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->remove_file_path(serial);
    }
}

void add_version_upg_to(const std::string& serial, const std::string& version)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->add_version_upg_to(serial, version);
    }
}

std::string get_version_upg_to(const std::string& serial)
{
    log_enter(__func__);
    auto mgr = manager_for(__func__, missing::silent);
    return mgr ? mgr->get_version_upg_to(serial) : std::string{};
}

void remove_version_upg_to(const std::string& serial)
{
    log_enter(__func__);
    if (auto mgr = manager_for(__func__, missing::silent)) {
        mgr->remove_version_upg_to(serial);
    }
}
