#pragma once

// The setting values the protocol families learn from an accessory live in one record per
// accessory serial, shared by every protocol object of that accessory and kept in one process-wide
// table. Each stored value is also reported to the setting manager, which builds the settings the
// host shows. The record keeps the schedule of the accessory's periodic config pulls too.
//
// Lock order: the table's mutex before a device's io_mutex_ and before the setting manager's own
// locks (the report and the pull's v2 request run with it held); nothing takes it while holding
// those.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace headset_plugin {

// Pan in the low 16 bits and tilt in the high 16 bits; reported as these two when only one moves.
inline constexpr int kUsagePanTilt = 0x64;
inline constexpr int kUsagePan = 11;
inline constexpr int kUsageTilt = 12;
inline constexpr int kUsageNotificationSettings = 22;
inline constexpr int kUsageGestureControl = 62;

// Every operation is called with the table's mutex held.
class common_device_info {
public:
    // report_serial: the serial reported with each value (the accessory's headset serial); the
    // record's own serial when it is empty.
    common_device_info(std::string serial, std::string report_serial);

    void add_setting(int usage_id, int value);
    void add_setting(int usage_id, const std::string& value);
    void add_notification_setting(int type, int value);
    void add_gesture_control(int type, int value);
    // -1 when absent.
    int get_setting(int usage_id) const;
    int get_notification_setting(int type) const;
    int get_gesture_control(int type) const;
    bool has_setting(int usage_id) const;
    // Tells the setting manager that a read of usage_id goes to the device, under the serial and
    // usage its answer will be reported with.
    void announce_read(int usage_id) const;
    // Tells the setting manager that the answer to such a read came and held nothing usable.
    void answer_unreadable(int usage_id) const;
    // Empty when absent.
    std::string get_text_setting(int usage_id) const;

    // The pull of usage_id fires at slot, then every interval slots around the slot cycle.
    void set_config_pull_event(int usage_id, int slot, int interval);
    void fire_pull_event(int slot, const std::function<void(int usage_id)>& pull);

    void attach() { ++attach_count_; }
    int detach() { return --attach_count_; }
    int attach_count() const { return attach_count_.load(); }
    const std::string& serial() const { return serial_; }

private:
    void report(int usage_id) const;

    const std::string serial_;
    const std::string report_serial_;
    std::atomic<int> attach_count_{0};
    std::map<int, int> settings_;
    std::map<int, std::string> text_settings_;
    std::map<int, int> notification_settings_;
    std::map<int, int> gesture_settings_;
    std::map<int, std::pair<int, int>> pull_events_; // usage id -> (next slot, interval)
};

// The process-wide table, made when the plug-in loads and destroyed when it unloads.
struct common_device_table {
    static common_device_table& instance();

    std::mutex mutex;
    std::map<std::string, std::shared_ptr<common_device_info>> records; // guarded by mutex
};

} // namespace headset_plugin
