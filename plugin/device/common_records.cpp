/*
 * Keeps the setting values of accessories in records held by one shared table and keyed by serial
 * number, and notifies the control link as values arrive. The base_device methods lock
 * table.mutex, work out the serial and pass the call on to the record, which takes no lock of its
 * own. Integer settings may be filed under the USB serial, while text, notification and gesture
 * values need a headset or dock serial. Records also carry a slot schedule that fire_pull_event
 * turns into new setting requests. A base_device attaches to the record of its first integer
 * write, and release_common_info drops that record when the last attachment ends.
 */
#include "device/common_records.h"
#include "platform/kept.h"

#include "device/base_device.h"
#include "device/control_link.h"
#include "device/device.h"
#include "device/plugin_log.h"

#include <cstdint>
#include <vector>

namespace headset_plugin {
namespace {

// Values stored under this id are announced to the control link under the next one, 0x40. The map
// key stays 0x3F, so lookups in the record must use 0x3F.
constexpr int kUsagePairedWith = 0x3F;
constexpr int kUsagePairedReported = 0x40;

// Reads the low 16 bits as a signed number. Together with high_half, 0x0001FFFF splits into low -1
// and high 1.
int16_t low_half(int value)
{
    return static_cast<int16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
}

int16_t high_half(int value)
{
    return static_cast<int16_t>(static_cast<uint32_t>(value) >> 16);
}

// Returns -1 for a missing key. A stored -1 looks the same, so has_setting is the way to tell the
// two apart for integer settings.
int lookup(const std::map<int, int>& values, int key)
{
    auto found = values.find(key);
    return found == values.end() ? -1 : found->second;
}

int next_in_cycle(int slot, int interval)
{
    // The sum is made in long long so that two large ints cannot overflow. The remainder keeps the
    // sign of the sum, hence the correction below: in a cycle of 60 slots, 50 plus 20 gives 10,
    // and 5 minus 10 gives -5 and then 55.
    const long long next = (static_cast<long long>(slot) + interval) % kRefreshSlotCount;
    return static_cast<int>(next < 0 ? next + kRefreshSlotCount : next);
}

// The record a write goes to, made when missing; null (logged) when the accessory has no serial yet.
// The caller holds table.mutex. The report serial is asked for only when a record is made, since it
// reaches back into the owning device.
template <typename ReportSerial>
common_device_info* record_for_write(common_device_table& table, const std::string& serial, const char* name,
                                     ReportSerial report_serial)
{
    // Checked before the table is indexed, because operator[] would create an entry under the
    // empty key.
    if (serial.empty()) {
        plugin_log("ZadudadOzezor: %s: empty serial number\n", name);
        return nullptr;
    }
    auto& record = table.records[serial];
    if (!record) {
        record = std::make_shared<common_device_info>(serial, report_serial());
    }
    // The table keeps ownership. The plain pointer is good only while the caller holds the mutex,
    // since release_common_info can erase the record afterwards.
    return record.get();
}

} // namespace

common_device_table& common_device_table::instance()
{
    // Built on the first call, and once even if several threads arrive together, so the
    // base_device objects share one table and one mutex.
    static platform::kept<common_device_table> table;
    return *table;
}

// Record ---------------------------------------------------------------------------------------

common_device_info::common_device_info(std::string serial, std::string report_serial)
    : serial_(std::move(serial))
    , report_serial_(std::move(report_serial))
{
}

// Sends the serial and the id but not the value. The report serial is preferred, and the table key
// stands in when that is empty.
void common_device_info::report(int usage_id) const
{
    const std::string& serial = report_serial_.empty() ? serial_ : report_serial_;
    const int reported = usage_id == kUsagePairedWith ? kUsagePairedReported : usage_id;
    current_control_link()->setting_data_response(serial, reported);
}

// Uses the same serial and id mapping as report, so a read and its later answer carry matching
// names. Change the mapping in one of these methods and the others must follow.
void common_device_info::announce_read(int usage_id) const
{
    const std::string& serial = report_serial_.empty() ? serial_ : report_serial_;
    const int reported = usage_id == kUsagePairedWith ? kUsagePairedReported : usage_id;
    current_control_link()->setting_read_requested(serial, reported);
}

void common_device_info::answer_unreadable(int usage_id) const
{
    const std::string& serial = report_serial_.empty() ? serial_ : report_serial_;
    const int reported = usage_id == kUsagePairedWith ? kUsagePairedReported : usage_id;
    current_control_link()->setting_read_unreadable(serial, reported);
}

void common_device_info::add_setting(int usage_id, int value)
{
    auto found = settings_.find(usage_id);
    if (found == settings_.end()) {
        // A first value has nothing to be compared with, so even a pan/tilt value is reported once
        // under its combined id.
        settings_.emplace(usage_id, value);
        report(usage_id);
        return;
    }
    // Kept before the overwrite, because the pan/tilt comparison below needs the old halves.
    const int previous = found->second;
    found->second = value;
    // Ordinary settings are reported on every write, including one that repeats the stored value.
    if (usage_id != kUsagePanTilt) {
        report(usage_id);
        return;
    }
    plugin_log("ZadudadOzezor: %s: add Pan/Tilt\n", "headset_plugin::common_device_info::add_setting");
    // A move of both axes at once reports both, so neither change is lost.
    if (low_half(previous) != low_half(value)) {
        report(kUsagePan);
    }
    // Going from 0x00010002 to 0x00030002 changes the high half alone, so only tilt is reported.
    // Writing the same value again reports neither axis.
    if (high_half(previous) != high_half(value)) {
        report(kUsageTilt);
    }
}

void common_device_info::add_setting(int usage_id, const std::string& value)
{
    plugin_log("ZadudadOzezor: %s: enter: id[0x%x], value[%s]\n", "headset_plugin::common_device_info::add_setting",
               usage_id, value.c_str());
    // Text lives in its own map, so an id stored here is not seen by the integer get_setting or
    // has_setting.
    text_settings_[usage_id] = value;
    report(usage_id);
}

// The types share one reported id, so the notice does not say which type changed.
void common_device_info::add_notification_setting(int type, int value)
{
    notification_settings_[type] = value;
    report(kUsageNotificationSettings);
}

// Works like the notification settings: stored by type, reported under a single gesture id.
void common_device_info::add_gesture_control(int type, int value)
{
    gesture_settings_[type] = value;
    report(kUsageGestureControl);
}

int common_device_info::get_setting(int usage_id) const
{
    constexpr const char* kName = "headset_plugin::common_device_info::get_setting";
    plugin_log("ZadudadOzezor: %s: enter: id[%d]\n", kName, usage_id);
    const int value = lookup(settings_, usage_id);
    plugin_log("ZadudadOzezor: %s: value: [%d]\n", kName, value);
    return value;
}

int common_device_info::get_notification_setting(int type) const
{
    constexpr const char* kName = "headset_plugin::common_device_info::get_notification_setting";
    plugin_log("ZadudadOzezor: %s: enter: type[%d]\n", kName, type);
    const int value = lookup(notification_settings_, type);
    plugin_log("ZadudadOzezor: %s: value: [%d]\n", kName, value);
    return value;
}

int common_device_info::get_gesture_control(int type) const
{
    constexpr const char* kName = "headset_plugin::common_device_info::get_gesture_control";
    plugin_log("ZadudadOzezor: %s: enter: type[%d]\n", kName, type);
    const int value = lookup(gesture_settings_, type);
    plugin_log("ZadudadOzezor: %s: value: [%d]\n", kName, value);
    return value;
}

// Looks at integer settings only; text, notification and gesture values do not count.
bool common_device_info::has_setting(int usage_id) const
{
    return settings_.count(usage_id) != 0;
}

// A missing id and a stored empty text both come back as an empty string.
std::string common_device_info::get_text_setting(int usage_id) const
{
    auto found = text_settings_.find(usage_id);
    return found == text_settings_.end() ? std::string() : found->second;
}

// One schedule is kept per id, and a second call replaces the first. The starting slot is stored
// as given and fires only on an exact match.
void common_device_info::set_config_pull_event(int usage_id, int slot, int interval)
{
    pull_events_[usage_id] = {slot, interval};
}

void common_device_info::fire_pull_event(int slot, const std::function<void(int)>& pull)
{
    // Due ids are collected first and pulled after the loop, so no callback runs while
    // pull_events_ is being walked.
    std::vector<int> due;
    for (auto& [usage_id, schedule] : pull_events_) {
        // With a cycle of 60 and an interval of 20, an entry at slot 50 fires there and moves to
        // 10. If a slot is never passed in, its entries stay put until that slot comes round
        // again.
        if (schedule.first != slot) {
            continue;
        }
        // Reduced into the slot cycle, so the pull keeps firing in the cycles after this one.
        schedule.first = next_in_cycle(schedule.first, schedule.second);
        due.push_back(usage_id);
    }
    for (int usage_id : due) {
        pull(usage_id);
    }
}

// The base's operations on the record ---------------------------------------------------------------

// The serial that keys the accessory's record: the headset serial, for a px headset its base's
// serial. Integer values of an accessory that has told neither yet go under its USB serial, and
// the reads look there too, so what was stored is found again.
std::string base_device::record_serial(bool usb_fallback) const
{
    auto owner = get_device();
    // Without an owner the serial is empty, which the writers treat as having no record to write
    // to.
    if (!owner) {
        return {};
    }
    std::string serial = owner->get_device_type() == 2 ? owner->get_dock_serial() : owner->get_headset_serial();
    // The USB serial is used only when the preferred serial is empty and the caller allows it.
    if (serial.empty() && usb_fallback) {
        serial = owner->get_usb_serial();
    }
    return serial;
}

void base_device::add_setting(int usage_id, int value)
{
    constexpr const char* kName = "headset_plugin::base_device::add_setting";
    plugin_log("ZadudadOzezor: %s: enter: id[0x%x], value[%d]\n", kName, usage_id, value);
    auto& table = common_device_table::instance();
    // Held until the method returns, so the lookup, the store and the report to the control link
    // form one step for other users of the table.
    std::lock_guard lock(table.mutex);
    const std::string serial = record_serial(true);
    if (serial.empty()) {
        plugin_log("ZadudadOzezor: %s: Warning!!! serial is empty\n", kName);
        return;
    }
    plugin_log("ZadudadOzezor: %s: add setting for device %s.\n", kName, serial.c_str());
    auto& record = table.records[serial];
    if (!record) {
        // The key and the reported serial can differ: a px headset's record is filed under the
        // dock serial but announced under the headset serial.
        record = std::make_shared<common_device_info>(serial, headset_serial());
    }
    record->add_setting(usage_id, value);
    // Binding happens once, on the first integer write. The single attach here is matched by the
    // single detach in release_common_info, so attaching on each write would keep the count from
    // reaching zero.
    if (!common_info_) {
        common_info_ = record;
        common_info_->attach();
    }
}

void base_device::add_setting(int usage_id, const std::string& value)
{
    constexpr const char* kName = "headset_plugin::base_device::add_setting";
    plugin_log("ZadudadOzezor: %s: enter: id[0x%x], value[%s]\n", kName, usage_id, value.c_str());
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    // No USB fallback here: a text value that arrives before the serial is known is logged and
    // dropped.
    auto* record = record_for_write(table, record_serial(false), kName, [this] { return headset_serial(); });
    if (!record) {
        return;
    }
    record->add_setting(usage_id, value);
}

void base_device::announce_setting_read(int usage_id)
{
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    // The USB serial is allowed in this search, so a record that an early integer value made under
    // it is found.
    const auto found = table.records.find(record_serial(true));
    if (found != table.records.end() && found->second) {
        found->second->announce_read(usage_id);
        return;
    }
    // A first read may go out before any answer made the record: it is made here as the answer
    // would make it, so the answer is numbered after this announcement. Without a serial the answer
    // is not reported either, and there is nothing to announce.
    auto* record = record_for_write(table, record_serial(false), "headset_plugin::base_device::announce_setting_read",
                                    [this] { return headset_serial(); });
    if (record) {
        record->announce_read(usage_id);
    }
}

// Unlike announce_setting_read, this never makes a record; when none exists, nothing is sent.
void base_device::unreadable_setting_answer(int usage_id)
{
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    const auto found = table.records.find(record_serial(true));
    if (found != table.records.end() && found->second) {
        found->second->answer_unreadable(usage_id);
    }
}

// Needs the headset or dock serial; without one the value is dropped and no notice goes out.
void base_device::add_notification_setting(int type, int value)
{
    constexpr const char* kName = "headset_plugin::base_device::add_notification_setting";
    plugin_log("ZadudadOzezor: %s: enter: id[0x%x], value[%d]\n", kName, type, value);
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    auto* record = record_for_write(table, record_serial(false), kName, [this] { return headset_serial(); });
    if (!record) {
        return;
    }
    record->add_notification_setting(type, value);
}

void base_device::add_gesture_control_setting(int type, int value)
{
    constexpr const char* kName = "headset_plugin::base_device::add_gesture_control_setting";
    plugin_log("ZadudadOzezor: %s: enter: id[0x%x], value[%d]\n", kName, type, value);
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    // Gesture values are filed under the headset serial for every device type, the key
    // get_zrp_gesture_control reads. It doubles as the report serial, so the owner is asked once.
    const std::string serial = headset_serial();
    auto* record = record_for_write(table, serial, kName, [&serial] { return serial; });
    if (!record) {
        return;
    }
    record->add_gesture_control(type, value);
}

// Returns -1 both when no record is found and when the record lacks the id.
int base_device::get_setting(int usage_id)
{
    constexpr const char* kName = "headset_plugin::base_device::get_setting";
    plugin_log("ZadudadOzezor: %s: enter: id[%d]\n", kName, usage_id);
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    const std::string serial = record_serial(true);
    auto found = table.records.find(serial);
    int value = -1;
    if (serial.empty() || found == table.records.end()) {
        plugin_log("ZadudadOzezor: %s: device %s not found.\n", kName, serial.c_str());
    } else {
        value = found->second->get_setting(usage_id);
    }
    plugin_log("ZadudadOzezor: %s: value: [%d]\n", kName, value);
    return value;
}

int base_device::has_setting(int usage_id)
{
    plugin_log("ZadudadOzezor: %s: enter: id[%d]\n", "headset_plugin::base_device::has_setting", usage_id);
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    const std::string serial = record_serial(true);
    auto found = table.records.find(serial);
    // The order matters: found is dereferenced only after the test against end().
    return !serial.empty() && found != table.records.end() && found->second->has_setting(usage_id) ? 1 : 0;
}

int base_device::get_zrp_notification_setting(int type)
{
    constexpr const char* kName = "headset_plugin::base_device::get_zrp_notification_setting";
    plugin_log("ZadudadOzezor: base_device::%s: enter: id[%d]\n", kName, type);
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    const std::string serial = headset_serial();
    auto found = table.records.find(serial);
    // Looks under the headset serial only, with no USB fallback. No serial, no record and an
    // unknown type all give -1.
    const int value = serial.empty() || found == table.records.end() ? -1 : found->second->get_notification_setting(type);
    plugin_log("ZadudadOzezor: %s: value: [%d]\n", kName, value);
    return value;
}

int base_device::get_zrp_gesture_control(int type)
{
    constexpr const char* kName = "headset_plugin::base_device::get_zrp_gesture_control";
    plugin_log("ZadudadOzezor: base_device::%s: enter: id[%d]\n", kName, type);
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    const std::string serial = headset_serial();
    auto found = table.records.find(serial);
    const int value = serial.empty() || found == table.records.end() ? -1 : found->second->get_gesture_control(type);
    plugin_log("ZadudadOzezor: %s: value: [%d]\n", kName, value);
    return value;
}

// Tests for the exact key it is given, and a record counts even if it holds no settings yet.
bool base_device::has_common_device_info(const std::string& serial)
{
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    return table.records.count(serial) != 0;
}

void base_device::set_config_pull_event(int slot, int interval, int usage_id)
{
    constexpr const char* kName = "headset_plugin::base_device::set_config_pull_event";
    plugin_log("ZadudadOzezor: %s: enter: id[0x%x], slot[%d]\n", kName, usage_id, slot);
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    const std::string serial = headset_serial();
    if (serial.empty()) {
        plugin_log("ZadudadOzezor: %s: empty serial number\n", kName);
        return;
    }
    // Scheduling never creates a record, so a setting must have been stored or announced under
    // this serial first.
    auto found = table.records.find(serial);
    if (found == table.records.end()) {
        plugin_log("ZadudadOzezor: %s: setting is not ready\n", kName);
        return;
    }
    // The argument order changes here: this method takes slot, interval, id, while the record
    // takes id, slot, interval. All are ints, so a mix-up would compile.
    found->second->set_config_pull_event(usage_id, slot, interval);
}

void base_device::fire_pull_event(int slot, int /*slots*/)
{
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    const std::string serial = headset_serial();
    if (serial.empty()) {
        return;
    }
    auto found = table.records.find(serial);
    if (found == table.records.end()) {
        return;
    }
    // The requests are made while table.mutex is held. The lambda is used up before this call
    // returns, so the captured pointer does not outlive it.
    found->second->fire_pull_event(slot, [this](int usage_id) { request_v2_setting(usage_id); });
}

// The copy is taken under the lock and shares ownership, so the record stays alive for the caller
// even after it has been erased from the table.
std::shared_ptr<common_device_info> base_device::get_common_info() const
{
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    return common_info_;
}

// Calling this again is harmless, as the empty pointer ends it early.
void base_device::release_common_info()
{
    auto& table = common_device_table::instance();
    std::lock_guard lock(table.mutex);
    if (!common_info_) {
        return;
    }
    if (common_info_->detach() == 0) {
        plugin_log("ZadudadOzezor: %s: remove the common setting\n", "headset_plugin::base_device::disconnected");
        // The record this object was attached to goes, whatever serial the accessory reports now.
        auto found = table.records.find(common_info_->serial());
        // Comparing the pointers as well as the key leaves a different record alone if one now
        // sits under the same serial.
        if (found != table.records.end() && found->second == common_info_) {
            table.records.erase(found);
        }
    }
    // Dropped even when others are still attached, so a later integer write can attach this object
    // afresh.
    common_info_.reset();
}

} // namespace headset_plugin
