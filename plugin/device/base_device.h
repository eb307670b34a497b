#pragma once

// The protocol object of one accessory: the base of every protocol family (qaro, px, ob,
// accessories, zib). It holds what the families share: the report output paths (direct writes on
// the upgrade page under the device's I/O lock, the device's write queue, the vendor page, feature
// reports), the builders of the v2 settings reports, the capability and keep-alive exchanges, the
// state machine that decides when inventory and usage are posted to the management manager, and
// the attachment to the accessory's common setting record.
//
// Ownership: the device object holds its protocol object; the protocol object holds its device
// only weakly, because queued work of a family (a resume task, a status thread) can outlive the
// device. Every operation that needs the device checks that it still exists and otherwise answers
// as for a missing handle.
//
// Threads: the device's reader threads (answers), the hot-plug thread (creation and first
// queries), the refresh timer (ticks), host threads (settings, registration) and the family's own
// threads. The state members are atomics; the transitions are not atomic as a whole, so two events
// that arrive together on different threads can both post.

#include "device/family_work.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace headset_plugin {

class device;
class common_device_info;

// Events of the state machine.
enum Device_Event : int {
    DEVICE_REGISTERED = 1,   // the plug-in is registered with the host
    DEVICE_UNREGISTERED = 2, // it no longer is
    DEVICE_CONNECTED = 3,    // the family object is connected to the accessory
    DEVICE_DISCONNECTED = 4, // the accessory is gone
    DEVICE_READY = 5,        // the accessory answered its identity queries
    DEVICE_REFRESH = 6,      // the device's own refresh slot came round
};

inline constexpr int kRefreshSlotCount = 1440;

// The values a family reads from its accessory and keeps beside the common record, each with a
// flag that says the accessory has answered it at least once (a reset is complete only when the
// values it touched were read again).
enum class cached_setting : int {
    volume,
    mic_gain,
    sidetone,
    equalizer,
    bandwidth,
    radio_range,
    bt_admin,
    conference_feature,
};
inline constexpr int kCachedSettingCount = 8;

class base_device {
public:
    // A protocol object without an owner answers every device operation as for a missing handle.
    explicit base_device(std::weak_ptr<device> owner = {});
    virtual ~base_device();

    base_device(const base_device&) = delete;
    base_device& operator=(const base_device&) = delete;

    // Operations the families supply or override -------------------------------------------------

    virtual void request_headset_status() = 0;
    // Stops the family's status thread and waits for it.
    virtual void stop_status_thread() = 0;
    virtual void query_headset() = 0;
    // An input report that handle_common_hid_response did not take.
    virtual void process_headset_response(const std::uint8_t* report, int length) = 0;
    virtual int set_config_setting(int usage_id, int value) = 0;
    virtual bool set_config_setting_short(int usage_id, int first, int second) { return false; }
    virtual bool set_config_setting_byte(int usage_id, int first, int second) { return false; }
    // The host's read of one setting: the family's usage id for the config id, else the id itself.
    virtual int get_config_setting(int config_id);
    virtual bool set_zrp_setting(int usage_id, int value, const std::string& text) { return false; }
    virtual int set_zrp_setting(int usage_id, int type, int value) = 0;
    virtual bool set_zrp_setting_short(int usage_id, int first, int second) { return false; }
    virtual bool set_zrp_setting_byte(int usage_id, int first, int second) { return false; }
    // True when the family knows the type; the text is written only then.
    virtual bool get_zrp_setting(int type, std::string& value) { return false; }
    virtual int get_zrp_setting(int usage_id);
    // Every family answers these two; the bodies here serve test objects and families that ignore them.
    virtual void on_message_alert(int alert) {}
    virtual int apply_config_changes(const std::string& key, int usage_id, int value) { return -1; }
    // 0 or more: the upgrade started and the family reports from here on; below 0: it did not start.
    virtual int upgrade_firmware(const std::string& firmware_path, const std::string& narrow_path) = 0;
    // The accessories family's upgrade flow, which the device manager runs for product 29 even
    // though that product's object is the adapter family: the adapter family overrides this with
    // the accessories flow; for every other family the accessories flow is its own upgrade.
    virtual int upgrade_firmware_as_accessory(const std::string& firmware_path)
    {
        return upgrade_firmware(firmware_path, firmware_path);
    }
    virtual int prepare_upgrade() { return -1; }
    virtual int preprocess_firmware(const std::string& firmware_path, std::vector<std::uint8_t>& out) { return 1; }
    // Read as a bool: whether the family will take its accessory to the offered version.
    virtual int check_firmware_upgradable(const std::string& model, const std::string& offered_version,
                                          const std::string& firmware_path, const std::string& language_extension) = 0;
    virtual void close_firmware_file() = 0;
    // connection_state: 1 connected, 2 disconnected.
    virtual void post_inventory(int connection_state);
    virtual bool is_reset_complete(int value) = 0;
    virtual void request_headset_config_cap();
    virtual void request_client_mgmt_cap();
    virtual bool is_upgradeable() { return true; }
    virtual bool upgrade_cross_channel_check(const std::string& current, const std::string& offered) { return true; }
    virtual std::string get_setting_name(int usage_id) { return ""; }
    virtual int request_headset_log(const std::string& target_path, int kind) { return 3; }
    // 0 none; the families answer their own upgrade target.
    virtual int get_upgrade_type() { return 0; }
    virtual void tick_fired(int slot, int slots) {}
    virtual void restore_setting() {}
    virtual void batch_reset(const std::vector<std::pair<int, int>>& items) {}
    virtual void send_control_message(const std::string& command) {}
    virtual void send_test_cmd(const char* command, int length) {}
    virtual void set_upgsrc(bool cloud);
    virtual void reboot_headset() {}
    // 9: the usage id carries no host configuration type.
    virtual int get_config_type(int usage_id) { return 9; }
    // -1: no usage id carries the configuration type.
    virtual int get_config_usage_id(int config_type) { return -1; }
    virtual void set_device_exited();
    // Ends every thread the family started for its accessory (status, upgrade, delayed reports)
    // and waits for them; none runs once this returns and no new one starts. The device manager
    // calls it when it stops, for every family it made. Families with threads beyond their
    // family_work stop those too and then call this.
    virtual void stop_family_work();
    // The family's normal output path; the report id is byte 0.
    virtual bool write_hid(const std::uint8_t* report, int length);
    virtual bool write_hid_with_delay(const std::uint8_t* report, int length, int delay_ms);
    virtual void stop_log_fetch() {}
    // The accessory's value stored in its common record, -1 when there is none.
    virtual int get_setting(int usage_id);
    // 1 the accessory's record holds the usage, 0 it does not; a family may answer 2: the setting
    // exists but the accessory's firmware does not support it.
    virtual int has_setting(int usage_id);
    // Code of the answer an outgoing report asks for (its first bytes big-endian), 0 none.
    virtual int expected_response_of(const std::uint8_t* report) { return 0; }
    virtual bool use_write_queue() { return false; }

    // The device object and the device manager call these; families and tests may listen in.

    // Capability answers; true when the report was one and was handled here.
    virtual bool handle_common_hid_response(const std::uint8_t* report, int length);
    // Keep-alive answer; alive 0 tells the accessory this application is leaving.
    virtual void varen_app_send_keepalive_ack(int alive);
    // The device's LEDs show no call.
    virtual bool is_call_idle();
    // The accessory is gone: its upgrade page closed or its device stops.
    virtual void disconnected();
    virtual std::string get_locale() const;

    // Report output ---------------------------------------------------------------------------------

    // -1 when the vendor page is not held.
    int write_vendor_hid(const std::uint8_t* report, int length);
    // On the telephony page; -1 when it is not held.
    int get_feature_report(std::uint8_t* buffer, int length);
    int send_feature_report(const std::uint8_t* report, int length);
    // On the telephony, upgrade and adapter pages, each when held.
    void send_feature_report_all(const std::uint8_t* report, int length);

    // Versions ------------------------------------------------------------------------------------

    // The text does not contain the accessory's firmware version.
    bool lacks_current_version(const std::string& text);
    // Versions are fields separated by "-". Compared field by field as numbers (as text where a
    // field is not a number); the first field that differs decides.
    static bool version_less_than(const std::string& reference, const std::string& version);

    // v2 settings (report 0x20; answers arrive as input reports 2, 5 or 33) ------------------------

    void request_v2_setting(int usage_id);
    void request_v2_setting(int usage_id, std::uint16_t value);
    bool set_v2_config(int usage_id, int value);
    // Always true: the text is cut, not refused, at the 62-byte report limit.
    bool set_v2_config(int usage_id, const std::string& value, int length);
    bool set_v2_config(int usage_id, int value, const std::uint8_t* data, int length);
    bool set_v2_config(int usage_id, std::uint16_t first, std::uint16_t second);
    bool set_v2_config(int usage_id, std::uint8_t first, std::uint8_t second);
    bool set_v2_config(int usage_id, int event_type, const std::vector<std::uint8_t>& items);

    // Capabilities, keep-alive, meeting button, upgrade source ----------------------------------------

    void on_keepalive(int value);
    void set_halvo_meeting_state(int state);
    void set_halvo_feature();
    void apply_upgrade_source();

    // State machine ----------------------------------------------------------------------------------

    void set_register(bool registered);
    void connected();
    void on_device_ready();
    void on_status_changed(int event);
    void update_post_inv_state(int event);
    void update_post_analytics_state(int usage_state);
    void post_analytics(int usage_state);
    bool is_device_ready() const { return connection_status_.load() == 3; }
    void notify_device_ready(bool ready);
    bool supports_bthid_upgrade();
    int get_adapter_type(int product_id);

    // Common setting record --------------------------------------------------------------------------

    void add_setting(int usage_id, int value);
    void add_setting(int usage_id, const std::string& value);
    // Called right before a read of the setting is sent, so that a write sent after it does not
    // take the read's answer for its own.
    void announce_setting_read(int usage_id);
    // Called when the answer to an announced read came but held no value the family could take:
    // it still counts as that read's answer.
    void unreadable_setting_answer(int usage_id);
    void add_notification_setting(int type, int value);
    void add_gesture_control_setting(int type, int value);
    int get_zrp_notification_setting(int type);
    int get_zrp_gesture_control(int type);
    static bool has_common_device_info(const std::string& serial);
    void set_config_pull_event(int slot, int interval, int usage_id);
    void fire_pull_event(int slot, int slots);

    // Threads of the family (device/family_work.h) ----------------------------------------------------

    // The core binds the family's reports to the manager that made it, before it is used.
    void bind_reports(family_work::report_binder binder) { family_work_.bind_reports(std::move(binder)); }
    // Starts body on a thread the family owns; false (nothing runs) once its work was stopped.
    bool start_family_thread(std::function<void()> body) { return family_work_.start(std::move(body)); }
    // A wait that stop_family_work ends at once; false when the work was stopped.
    bool family_pause(std::chrono::milliseconds duration) { return family_work_.pause(duration); }
    bool is_family_work_stopped() const { return family_work_.stopped(); }
    // For a thread the family keeps itself (status, writing, transfer): its reports bound alike.
    void run_bound(const std::function<void()>& body) const { family_work_.run_bound(body); }
    std::size_t family_threads_running() const { return family_work_.running(); }

    // Plain accessors ---------------------------------------------------------------------------------

    void set_upgrade_requested(bool requested) { upgrade_requested_.store(requested); }
    bool is_upgrade_requested() const { return upgrade_requested_.load(); }
    bool is_setting_ready() const { return setting_ready_.load(); }
    int get_upgrade_status() const { return upgrade_status_.load(); }
    void set_upgrade_status(int status) { upgrade_status_.store(status); }
    void set_locale(const std::string& locale);
    std::map<int, int> get_settings_map() const;
    bool is_meeting_check_requested() const { return meeting_check_requested_.load(); }
    void set_meeting_check_requested(bool requested) { meeting_check_requested_.store(requested); }
    // The device's reset request; the families' is_reset_complete reads it.
    void set_reset_in_progress(bool in_progress) { reset_in_progress_.store(in_progress); }
    bool is_reset_in_progress() const { return reset_in_progress_.load(); }
    // The cached value (0 before the first answer) and whether it was ever received. Any thread.
    void set_cached_setting(cached_setting which, int value);
    int get_cached_setting(cached_setting which) const;
    bool is_cached_setting_received(cached_setting which) const;
    void set_upg_start_slot(int slot) { upg_start_slot_.store(slot); }
    int get_upg_start_slot() const { return upg_start_slot_.load(); }
    // Families that ask for the management capabilities once per object: the previous value.
    bool exchange_mgmt_cap_requested(bool requested) { return mgmt_cap_requested_.exchange(requested); }
    // The six setting groups a reset touches; a family's reset check reads whether each came back.
    static constexpr int kResetGroupCount = 6;
    void set_reset_group_done(int group, bool done)
    {
        if (group >= 0 && group < kResetGroupCount) {
            reset_groups_[static_cast<std::size_t>(group)].store(done);
        }
    }
    bool is_reset_group_done(int group) const
    {
        return group >= 0 && group < kResetGroupCount && reset_groups_[static_cast<std::size_t>(group)].load();
    }
    // Bits a family sets about itself when it is made.
    void add_family_flags(int bits) { family_flags_.fetch_or(bits); }
    int get_family_flags() const { return family_flags_.load(); }

    int get_register_state() const { return register_state_.load(); }
    int get_connection_status() const { return connection_status_.load(); }
    bool is_ready() const { return ready_.load(); }
    bool is_mgmt_ready() const { return mgmt_ready_.load(); }
    int get_inv_post_state() const { return inv_post_state_.load(); }
    int get_usage_state() const { return usage_state_.load(); }
    bool is_multi_client_upg_supported() const { return multi_client_upg_supported_.load(); }
    bool is_halvo_button_supported() const { return halvo_button_supported_.load(); }
    int get_cached_meeting_state() const { return cached_meeting_state_.load(); }
    bool is_standard_sn_supported() const { return standard_sn_supported_.load(); }
    bool is_exited() const { return exited_.load(); }
    std::shared_ptr<common_device_info> get_common_info() const;

    // Facts of the owning device and of the plug-in's start modes (neutral once the device is gone).
    std::shared_ptr<device> get_device() const { return device_.lock(); }
    std::string get_usb_serial() const;
    std::string get_zib_version() const;
    bool is_zintra_device() const;
    bool is_in_otp() const;
    bool is_bt_hid() const;
    bool is_link_connected() const;
    void set_link_state(int state);
    bool is_active() const;
    static int get_upgrade_control();
    static int get_app_host_mode();
    static int get_device_mgr_mode();

protected:
    // The headset's serial as the device knows it; empty once the device is gone.
    std::string headset_serial() const;
    // The families that read the management capabilities themselves record what they found.
    void set_multi_client_upg_supported(bool supported) { multi_client_upg_supported_.store(supported); }
    void set_halvo_button_supported(bool supported) { halvo_button_supported_.store(supported); }

    // The family's status thread waits on status_cv_; set status_wake_ before signalling.
    bool status_wake_ = false;
    std::atomic<bool> stop_status_{false};
    std::atomic<bool> status_running_{false};
    std::condition_variable_any status_cv_;
    std::thread status_thread_;
    // The family's own value map; the base never fills it.
    std::map<int, int> settings_;
    mutable std::mutex settings_mutex_; // guards settings_
    std::atomic<bool> status_once_{false};

private:
    void bring_button_in_line(int button_state);
    void report_cap_code(int code, bool& handled);
    std::string record_serial(bool usb_fallback) const;
    void release_common_info();
    bool mgmt_shutting_down() const;

    const std::weak_ptr<device> device_;
    std::atomic<bool> upgrade_requested_{false};
    std::atomic<int> register_state_{0};     // 1 registered, 0 not
    std::atomic<int> connection_status_{0};  // 1 connected, 2 disconnected, 3 ready
    std::atomic<bool> ready_{false};
    std::atomic<bool> mgmt_ready_{false};
    // 0 nothing yet, 1 connected waiting, 2 disconnected waiting, 3 connected posted, 4 disconnected posted
    std::atomic<int> inv_post_state_{0};
    // 0 nothing yet, 1 active waiting for readiness, 2 active posted, 4 inactive posted
    std::atomic<int> usage_state_{0};
    std::atomic<int> upgrade_status_{0};
    std::atomic<bool> setting_ready_{false};
    std::atomic<bool> exited_{false};
    std::atomic<bool> multi_client_upg_supported_{false};
    std::atomic<bool> registered_flag_{false};
    std::atomic<bool> halvo_button_supported_{false};
    std::atomic<int> cached_meeting_state_{0};
    std::atomic<bool> standard_sn_supported_{false};
    std::atomic<bool> meeting_check_requested_{false};
    std::atomic<bool> bthid_upg_supported_{false};
    std::atomic<bool> reset_in_progress_{false};
    mutable std::mutex locale_mutex_;
    std::string locale_ = "en_US"; // guarded by locale_mutex_
    // Written and read under the common-record table's mutex.
    std::shared_ptr<common_device_info> common_info_;
    std::atomic<int> upg_start_slot_{-1}; // -1: no upgrade running
    std::array<std::atomic<int>, kCachedSettingCount> cached_values_{};
    std::array<std::atomic<bool>, kCachedSettingCount> cached_received_{};
    std::atomic<bool> mgmt_cap_requested_{false};
    std::array<std::atomic<bool>, kResetGroupCount> reset_groups_{};
    std::atomic<int> family_flags_{0};
    // Declared last: destroyed first, so a thread it still joins finds every other member alive.
    family_work family_work_;
};

} // namespace headset_plugin
