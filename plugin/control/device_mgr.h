#pragma once

#include "control/flat_device_api.h"
#include "control/plugin_services.h"
#include "device/family_work.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plugin_control {
class PluginManager;
}

namespace headset_plugin {

class base_device;
class device;
struct enumeration_hooks;
class firmware_image;
class mgmt_api;
class named_task_worker;
struct device_mgr_test_peer;

// The host system's build number the audio match assumes. The rule it feeds ignores devices named
// "Headphones" on systems older than build 22000; the host here has no such number, so the
// default is the first build the rule leaves alone.
inline constexpr std::uint32_t kDefaultOsBuildNumber = 22000;

// The plug-in's one device manager: every accessory, the host's active audio and video device,
// the upgrade bookkeeping, feature flags and meeting state. Reached only through the flat device
// API. Tasks it posts to its worker hold it weakly. Its tasks, enumeration passes and self-reset
// checks report through the plug-in manager it serves, never through whichever one exists later.
class device_mgr : public std::enable_shared_from_this<device_mgr> {
public:
    // The manager never dies on its worker's thread: when the last reference goes there, the
    // destruction moves to a thread of its own, because destroying the worker joins its thread.
    static std::shared_ptr<device_mgr> create(const plugin_control::plugin_services& services);

    device_mgr(const device_mgr&) = delete;
    device_mgr& operator=(const device_mgr&) = delete;

    // The plug-in manager this one reports to; until it is set, reports of its work go nowhere.
    void serve(std::weak_ptr<plugin_control::PluginManager> host);

    // Starts the hot-plug thread, which enumerates once and again on every HID arrival.
    void device_mgr_start();
    // Drops the queued tasks, waits for the running one, ends the self-reset checks and stops every
    // device, readers joined. None of this manager's work runs after it returns, except for calls
    // other threads are making into it. The hot-plug thread is ended by stop_device_mgr, first.
    void device_mgr_stop();
    void stop_tracking_thread();

    // A family object made for one of this manager's devices: its reports go to this manager's
    // host, and device_mgr_stop stops its work, also when its device was dropped before.
    void adopt_family(const std::shared_ptr<base_device>& family);
    // Stops the work of every family adopted so far and waits for it.
    void stop_family_work();
    // Runs report after delay on a thread of this manager, bound to its host; the stop wakes the
    // wait and drops the report.
    void report_later(std::chrono::milliseconds delay, std::function<void()> report);
    // Runs work with its reports going to this manager's host (to no one once it is gone).
    family_work::report_binder report_binder();

    // One enumeration pass through the enumeration seam; runs on the hot-plug thread.
    void run_enumeration();
    // The device factory (device_enumeration.cpp): one pass over every HID interface, under
    // device_mutex_ from start to end.
    void enumerate_hid_device();

    // Device registry (device_registry.cpp) --------------------------------------------------------

    // Files a new device under its USB serial, counts it, and picks it as the active device when
    // the host named it or nothing better is active. Called by enumeration under device_mutex_.
    void add_device(std::shared_ptr<device> added);
    // Posts the removal of the device filed under usb_serial to the worker.
    void remove_device_with_serial(const std::string& usb_serial, const int& product_id);
    // Tells the host that the device went away; the removal task runs it before remove_device.
    void device_removed(const std::shared_ptr<device>& removed);
    // Takes the device out under device_mutex_: what its leaving means for a running upgrade, its
    // active state, its threads and its map entry.
    void remove_device(const std::shared_ptr<device>& removed);
    // The first device in key order that matches; empty when none does. Each walk holds
    // device_mutex_; the returned pointer keeps the device alive after it is released.
    std::shared_ptr<device> find_device_by_id(const std::string& id) const;
    std::shared_ptr<device> find_device_by_any_serial(const std::string& serial) const;
    std::shared_ptr<device> find_device_by_url(const std::string& url) const;
    // How long a device that left during its upgrade has to come back before the upgrade counts
    // as failed by an unplug: 10 s for the px family, 8 s for the Zintra line.
    void set_self_reset_waits(std::chrono::milliseconds px_wait, std::chrono::milliseconds zintra_wait);

    bool is_device_in_call(const std::string& serial);
    bool runs_on_own_thread() const;
    // Ready once the manager is destroyed, wherever its last reference went.
    std::shared_future<void> destroyed() const { return destroyed_; }
    std::shared_ptr<mgmt_api> get_mgmt_mgr() const;

    bool get_registration_status() const { return registered_; }

    // App id, named tasks, call-end callback.
    std::uint32_t get_app_id();
    void post_device_task(const std::string& name, std::function<bool()> task);
    void set_call_end_callback(std::function<void(const char* serial, int state)> callback);
    void clear_call_end_callback();
    int get_halvo_meeting_state() const { return halvo_meeting_state_; }

    void report_log_fetch_status(const std::string& serial, const std::string& name, int status);
    bool is_resettable();

    // Active audio and video device (active_device.cpp) --------------------------------------------

    // The host names the device it uses; both always answer true.
    bool setAudioDevice(const char* id, const char* name, const char* serial);
    bool setVideoDevice(const char* id, const char* name, const char* serial);
    // Matches the last announcement again; true when an active audio device was found.
    bool refreshAudioDevice();
    bool setAudioDeviceByDeviceName();
    bool setAudioDeviceByDeviceSerial();
    bool matches_active_audio_device(const std::shared_ptr<device>& candidate);
    bool matches_active_video_device(const std::shared_ptr<device>& candidate);
    void select_audio_device(const std::shared_ptr<device>& chosen);
    void select_video_device(const std::shared_ptr<device>& chosen);
    void deselect_audio_device();
    void deselect_video_device();
    // The active audio device, else the active video device, else empty.
    std::shared_ptr<device> get_active_device();
    void update_headset_state(int state);
    void headset_set_mute(int mute);
    void get_headset_stat(char* buffer, int* length);
    int request_headset_log(const std::string& serial, const std::string& path, int option);
    void ruvo_control_command(const std::string& device_id, const std::string& product, const std::string& serial,
                              const std::string& command);
    // The host system's build number, compared with 22000 by the headphones rule of the audio
    // match. Linux has no such number: it is configured, and the default is a current build.
    void set_os_build_number(std::uint32_t build);

    // Device queries and registration (device_queries.cpp) -----------------------------------------

    // Copies of the active devices' host ids; empty when there is no such device.
    std::string get_active_device_id();
    std::string get_active_audio_device_id();
    std::string get_active_video_device_id();
    bool is_device_active(const std::string& id);
    bool is_device_connected(const std::string& id);
    bool is_device_existing(const std::string& serial);
    bool is_bthid_upgradable(const std::string& serial);
    int get_device_product_id(const std::string& id);
    std::shared_ptr<device> get_device_by_serial(const std::string& serial, int bluetooth);
    std::string get_device_id(const std::string& serial);
    std::string get_headset_serial_by_device_id(const std::string& device_id);
    std::string get_headset_version(const std::string& key);
    std::string get_headset_model(const std::string& key);
    std::string get_device_color(const std::string& key);
    std::string get_headset_type(const std::string& key);
    void set_registration(bool registered);
    void update_registration();
    void handle_user_in_meeting_response(bool in_meeting);

    // Feature flags as the host sent them (feature_flags.cpp); a "toggleIgnorePid" flag also adds
    // the product id it names to the products enumeration skips.
    void setFeatureFlag(const std::string& name, bool on);
    bool getFeatureFlag(const std::string& name);
    // Whether enumeration skips the product ("toggleIgnorePid" flags).
    bool is_pid_ignored(int product_id) const;

    // Firmware paths booked per serial (upgrade_file_paths.cpp, upgrade_bookkeeping.cpp). A serial
    // and the same serial with "-1" appended are one device here, and "X-ZIB" (the adapter in DFU
    // mode) finds "X". The first booking of a serial holds until it is removed.
    // An upgrade started here books the checked bytes of its file beside the path; the booking
    // of a path alone (image empty) can be looked up but never resumed.
    bool is_device_upgrading(const std::string& serial);
    void remove_file_path(const std::string& serial);
    void add_file_path(const std::string& serial, const std::string& firmware_path,
                       std::shared_ptr<const firmware_image> image = nullptr);
    std::string get_file_path(const std::string& serial);
    // The checked bytes booked for a device that came back in DFU or OTP mode, which the upgrade
    // resumes with whatever became of the file since. A booking without them ends the upgrade
    // with -1; empty then, and when nothing is booked.
    std::shared_ptr<const firmware_image> get_resumable_image(const std::string& serial);
    // The folder the host downloads firmware into; only files inside it are flashed. Until the
    // host names one, the host's default download folder (the data folder + "Headset").
    void set_firmware_folder(const std::string& folder);
    std::string get_firmware_folder();

    // Settings (device_mgr_settings.cpp): the device is looked up under device_mutex_ and called
    // after it is released. Camera pan and tilt are signed 16-bit positions both ways.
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

    // Refresh slots and the upgrade orchestration.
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
    // Flashes only the bytes of firmware_path whose SHA-256 is firmware_sha256 (hexadecimal); a
    // file that differs, or a start without a digest, is refused.
    int upgrade_firmware(const char* id, const char* firmware_path, const char* firmware_sha256);
    bool check_upgrade_version(const char* id, const char* model, const char* ready_version, const char* firmware_path,
                               const char* extra);
    void close_firmware_file(const std::string& usb_serial);
    void download_in_progress(const std::string& serial, int percent, float scale);
    void add_version_upg_to(const std::string& serial, std::string version);
    std::string get_version_upg_to(const std::string& serial);
    void remove_version_upg_to(const std::string& serial);
    // The release-channel rule of an offered version (firmware_upgrade.cpp); versions are fields
    // separated by "-", the third naming the channel.
    static bool upgrade_cross_channel_check(const std::string& ready_version, const std::string& headset_version);
    // Whether the ready version is newer by its first, second and fourth field.
    static bool crossChannelUpgradeable(const std::string& ready_version, const std::string& headset_version);
    // "beta", "master" or "stable".
    static std::string get_version_channel(const std::string& version);
    // The wait of the worker before each upgradable report (50 ms).
    void set_upgradable_report_delay(std::chrono::milliseconds delay);

private:
    friend struct device_mgr_test_peer;

    using enumerate_function = std::function<void(device_mgr&)>;
    using monitor_factory = std::function<std::unique_ptr<platform::HotplugMonitor>()>;

    std::shared_ptr<device> make_device(std::uint16_t vendor_id, std::uint16_t product_id, const std::string& serial);
    // Whether the map holds this very object under its serial (add_device refuses a second one).
    bool is_filed(const std::shared_ptr<device>& made) const;
    void resume_or_report_dfu(const std::shared_ptr<device>& found, std::uint16_t vendor_id, std::uint16_t product_id,
                              const std::string& serial, const enumeration_hooks& hooks);

    // Registry.
    void run_removal(const std::string& usb_serial, int product_id);
    void reportDeviceDisconnected(const std::shared_ptr<device>& gone, const std::string& usb_serial);
    void drop_upgrade_entry(const std::shared_ptr<device>& gone);
    bool is_upgrading(const std::string& serial, const std::string& other);
    // A device whose upgrade runs came back: wakes the self-reset checks waiting for it.
    void note_device_back(const device& back);
    enum class self_reset_kind { px, zintra };
    // One waiting check: the serial its device left under, and whether a device came back under
    // one of that serial's forms.
    struct self_reset_check {
        std::string serial;
        bool back = false; // guarded by self_reset_mutex_
    };
    void start_self_reset_check(self_reset_kind kind, int status, const std::string& serial);
    // Wakes every waiting check, joins their threads and starts none from now on.
    void end_self_reset_checks();
    // The worker and the self-reset checks: stopped and joined, from the stop or the destructor.
    void halt();
    void run_self_reset_check(self_reset_kind kind, int status, const std::shared_ptr<self_reset_check>& check,
                              std::chrono::milliseconds wait);
    void track(const std::shared_ptr<device>& tracked);
    void untrack(const std::shared_ptr<device>& tracked);
    // Key lookup: by id first, then by serial.
    std::shared_ptr<device> find_device_by_key(const std::string& key) const;

    // Upgrade orchestration.
    bool is_multiple_upgrade();
    // The device filed under exactly that USB serial; entry_found tells whether the key exists.
    std::shared_ptr<device> filed_device(const std::string& usb_serial, bool* entry_found = nullptr) const;
    // The filed devices of the adapter's DFU vendor, in key order.
    std::vector<std::pair<std::string, std::shared_ptr<device>>> zib_dfu_devices() const;
    std::shared_ptr<device> find_check_target(const char* device_id, const char* model, const char* ready_version,
                                              std::string& report_serial, bool& refused);
    int upgrade_zib_in_dfu(const std::string& firmware_path, const std::string& firmware_sha256);
    // An upgrade runs with one file per device: a resume in DFU/OTP mode flashes the booked one, so
    // a start with another file while a booking for one of the serial's forms exists is refused.
    // book_file_for_start books the file unless refused; other_file_booked only checks.
    bool book_file_for_start(const std::string& serial, const std::string& firmware_path,
                             const std::shared_ptr<const firmware_image>& image);
    bool other_file_booked(const std::string& serial, const std::string& firmware_path);
    static void log_other_file_booked(const std::string& serial, const std::string& firmware_path);
    void post_upgradable_report(const std::string& serial, bool upgradable);
    bool firmware_file_acceptable(const std::string& firmware_path);
    // The file's bytes when it passes the folder rule and its SHA-256 is the expected one.
    std::shared_ptr<const firmware_image> checked_image(const std::string& firmware_path,
                                                        const std::string& firmware_sha256);
    // A refused start is reported unless an upgrade of the serial runs: the report would drop
    // that upgrade's booking.
    void report_refused_start(const std::string& upgrade_serial);

    // Active device.
    void hand_over_from(const std::shared_ptr<device>& previous, const char* caller);
    void post_active_device_added(const char* task_name, const char* function_name, bool log_when_gone);
    bool below_headphones_build() const;
    void post_select_analytics(const std::shared_ptr<device>& chosen);
    void notify_settings_ready_of(const std::shared_ptr<device>& chosen);

    device_mgr(std::shared_ptr<mgmt_api> mgmt, std::unique_ptr<named_task_worker> worker,
               monitor_factory make_monitor, enumerate_function enumerate);
    ~device_mgr();
    static void destroy(device_mgr* mgr, const std::shared_ptr<std::promise<void>>& gone);
    std::weak_ptr<plugin_control::PluginManager> host() const;

    // Held for a whole enumeration pass, a removal, the active-device changes and every walk of
    // the map. Recursive because the matches and selections run both inside enumeration (which
    // holds it) and on their own from host and device threads.
    mutable std::recursive_mutex device_mutex_;
    std::int32_t device_count_ = 0;                                // guarded by device_mutex_
    std::int32_t next_enum_index_ = 0;                             // guarded by device_mutex_
    std::map<std::string, std::shared_ptr<device>> varen_devices_; // guarded by device_mutex_
    std::shared_ptr<device> active_device_;                        // guarded by device_mutex_
    std::shared_ptr<device> active_video_device_;                  // guarded by device_mutex_
    // The host's last announcements, as stored (the audio name without ":(){}." characters).
    std::string active_device_name_;     // guarded by device_mutex_
    std::string active_device_serial_;   // guarded by device_mutex_
    std::string active_device_id_cache_; // guarded by device_mutex_
    std::string active_video_name_;      // guarded by device_mutex_
    std::string active_video_serial_;    // guarded by device_mutex_
    std::string active_video_id_;        // guarded by device_mutex_

    // Taken by the host's thread (upgrade start), the device readers (the families' upgrade
    // handling), the hot-plug thread and the worker.
    std::mutex file_path_mutex_;
    std::map<std::string, std::string> version_upg_to_; // guarded by file_path_mutex_
    std::map<std::string, std::string> file_paths_;     // guarded by file_path_mutex_
    // The checked bytes of a booking, under the key of its path in file_paths_.
    std::map<std::string, std::shared_ptr<const firmware_image>> booked_images_; // guarded by file_path_mutex_
    std::string firmware_folder_;                       // guarded by file_path_mutex_; empty: the default
    std::atomic<std::chrono::milliseconds> upgradable_report_delay_{std::chrono::milliseconds(50)};
    mutable std::mutex mgmt_mutex_;
    std::shared_ptr<mgmt_api> mgmt_mgr_; // guarded by mgmt_mutex_; emptied by stop
    std::atomic<bool> registered_{false};
    // Read by every task and check this manager runs; declared before them so it outlives them.
    mutable std::mutex host_mutex_;
    std::weak_ptr<plugin_control::PluginManager> host_; // guarded by host_mutex_
    // Stopped by halt() before any member goes, so no task still runs against them. Empty when no
    // worker is built.
    std::unique_ptr<named_task_worker> worker_;
    std::atomic<std::uint32_t> app_id_{0};
    std::mutex call_end_mutex_;
    std::function<void(const char*, int)> call_end_callback_; // guarded by call_end_mutex_
    // Every family made for a device of this manager while it lives; gone ones are dropped as new
    // ones come.
    std::mutex families_mutex_;
    std::vector<std::weak_ptr<base_device>> families_; // guarded by families_mutex_
    // Reports due after their device may be gone; stopped by device_mgr_stop (and halt).
    family_work delayed_reports_;

    // Self-reset checks wait here, each for its own device; a check reports only after it let the
    // lock go. Taken after device_mutex_ (add_device), never before it.
    std::mutex self_reset_mutex_;
    std::condition_variable self_reset_cv_;
    std::vector<std::shared_ptr<self_reset_check>> self_reset_checks_; // guarded by self_reset_mutex_
    std::vector<std::thread> self_reset_threads_;                      // guarded by self_reset_mutex_
    bool self_reset_stopping_ = false;                                 // guarded by self_reset_mutex_
    std::chrono::milliseconds px_self_reset_wait_{10000};              // guarded by self_reset_mutex_
    std::chrono::milliseconds zintra_self_reset_wait_{8000};           // guarded by self_reset_mutex_

    // Written on the host-command path, read on every plug-in thread; never held while another
    // lock is taken, so enumeration may read under device_mutex_ and the host never waits for a pass.
    mutable std::mutex flags_mutex_;
    std::map<std::string, bool> feature_flags_; // guarded by flags_mutex_
    std::vector<int> ignored_pids_;             // guarded by flags_mutex_
    std::atomic<int> halvo_meeting_state_{0};
    std::atomic<std::uint32_t> os_build_number_{kDefaultOsBuildNumber};

    const monitor_factory make_monitor_;
    const enumerate_function enumerate_;
    // Set by the deleter once the manager is gone; the stop waits for it.
    std::shared_future<void> destroyed_;
};

// The published device manager, held for the caller's use; empty before start and after stop.
std::shared_ptr<device_mgr> current_device_mgr();

} // namespace headset_plugin
