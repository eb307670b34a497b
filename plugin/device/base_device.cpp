/*
 * Carries a protocol family's reports and questions to the device that owns it. Each operation
 * locks the weak pointer for its own duration, so the device stays alive until the call is
 * through; once it is gone, report calls fail, texts come back empty and state questions get a
 * neutral answer. Output takes either the device's queue or a direct write, as use_write_queue
 * decides. Beside this stand the field-by-field version comparison, the ordered shutdown of the
 * family's threads, and the locale, settings and cached values, which have their own locks or
 * atomics because several threads use them.
 */
#include "device/base_device.h"

#include "device/control_link.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/plugin_log.h"
#include "device/plugin_threads.h"

#include <algorithm>
#include <cctype>

namespace headset_plugin {
namespace {

// Empty fields are kept: "1--2" gives "1", "" and "2", and an empty text gives one empty field, so
// the result always has at least one entry.
std::vector<std::string> split_fields(const std::string& text)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const auto dash = text.find('-', start);
        fields.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) {
            return fields;
        }
        start = dash + 1;
    }
}

bool all_digits(const std::string& text)
{
    // An empty field is not a number. The unsigned char parameter matters because isdigit is
    // undefined for negative char values.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Negative, zero or positive as a sorts before, with or after b. Numbers of any length compare by
// value (no overflow: leading zeros go, then the longer number is the larger).
int compare_field(const std::string& a, const std::string& b)
{
    // One field that is not a number is enough to compare both as text, so "10" then sorts before
    // "9b".
    if (!all_digits(a) || !all_digits(b)) {
        return a.compare(b);
    }
    // "007" becomes "7" and "000" becomes empty, so zeros of any length compare equal.
    auto significant = [](const std::string& digits) {
        const auto first = digits.find_first_not_of('0');
        return first == std::string::npos ? std::string() : digits.substr(first);
    };
    const std::string x = significant(a);
    const std::string y = significant(b);
    // Without leading zeros "10" is longer than "9" and therefore larger; at equal length, text
    // order is also numeric order.
    if (x.size() != y.size()) {
        return x.size() < y.size() ? -1 : 1;
    }
    return x.compare(y);
}

} // namespace

base_device::base_device(std::weak_ptr<device> owner)
    : device_(std::move(owner))
{
}

base_device::~base_device()
{
    plugin_log("ZadudadOzezor: %s:enter\n", "headset_plugin::base_device::~base_device");
    // A family normally stops its status thread before it goes (stop_status_thread); one that did
    // not must not take the process down with a joinable thread.
    if (status_thread_.joinable()) {
        // The flag is set before the wake, so that a thread woken here already finds the stop
        // request.
        stop_status_.store(true);
        status_cv_.notify_all();
        join_or_let_go(status_thread_);
    }
}

int base_device::get_config_setting(int config_id)
{
    constexpr const char* kName = "headset_plugin::base_device::get_config_setting";
    plugin_log("ZadudadOzezor: base_device::%s: enter: id[%d]\n", kName, config_id);
    const int usage_id = get_config_usage_id(config_id);
    // -1 means the family has no usage id for this config id, as in the base version of
    // get_config_usage_id; the id is then looked up unchanged.
    const int chosen = usage_id == -1 ? config_id : usage_id;
    plugin_log("ZadudadOzezor: %s: retrieving config with id[%d]\n", kName, chosen);
    return get_setting(chosen);
}

int base_device::get_zrp_setting(int usage_id)
{
    plugin_log("ZadudadOzezor: base_device::%s: enter: id[%d]\n", "headset_plugin::base_device::get_zrp_setting",
               usage_id);
    return get_setting(usage_id);
}

bool base_device::write_hid(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::base_device::write_hid";
    auto owner = device_.lock();
    // On the queue path true means only that the report was handed over, not that the accessory
    // received it; a failed write shows only on the direct path.
    if (use_write_queue()) {
        if (!owner) {
            plugin_log("ZadudadOzezor: %s: device is gone, report dropped.\n", kName);
            return false;
        }
        // 200 is the delay in milliseconds, in the place where write_hid_with_delay passes its
        // own; the last argument is the answer code the family expects for this report.
        owner->queue_hid_write(report, length, 200, expected_response_of(report));
        return true;
    }
    const int result = owner ? owner->write_upgrade_page(report, length) : -1;
    plugin_log("ZadudadOzezor: %s: return %d.\n", kName, result);
    // Zero counts as written; only a negative result, including the -1 for a missing device, is a
    // failure.
    return result >= 0;
}

bool base_device::write_hid_with_delay(const std::uint8_t* report, int length, int delay_ms)
{
    if (use_write_queue()) {
        auto owner = device_.lock();
        if (!owner) {
            return false;
        }
        // The delay travels with the report instead of pausing here, and the 0 says that no answer
        // is expected.
        owner->queue_hid_write(report, length, delay_ms, 0);
        return true;
    }
    const bool written = write_hid(report, length);
    // Without the queue the calling thread itself waits out the delay, even when the write failed.
    pause_for(std::chrono::milliseconds(delay_ms));
    return written;
}

int base_device::write_vendor_hid(const std::uint8_t* report, int length)
{
    auto owner = device_.lock();
    const int result = owner ? owner->write_vendor_page(report, length) : -1;
    plugin_log("ZadudadOzezor: %s: return %d.\n", "headset_plugin::base_device::write_vendor_hid", result);
    return result;
}

int base_device::get_feature_report(std::uint8_t* buffer, int length)
{
    auto owner = device_.lock();
    const int result = owner ? owner->get_telephony_feature(buffer, length) : -1;
    if (result < 0) {
        plugin_log("ZadudadOzezor: %s: return %d.\n", "headset_plugin::base_device::get_feature_report", result);
    }
    return result;
}

int base_device::send_feature_report(const std::uint8_t* report, int length)
{
    auto owner = device_.lock();
    const int result = owner ? owner->send_telephony_feature(report, length) : -1;
    if (result < 0) {
        plugin_log("ZadudadOzezor: %s: return %d.\n", "headset_plugin::base_device::send_feature_report", result);
    }
    return result;
}

void base_device::send_feature_report_all(const std::uint8_t* report, int length)
{
    if (auto owner = device_.lock()) {
        owner->send_feature_to_all_pages(report, length);
    }
}

bool base_device::lacks_current_version(const std::string& text)
{
    auto owner = device_.lock();
    const std::string version = owner ? owner->get_headset_version() : std::string();
    // With no device the version is empty, and find locates an empty text at position 0, so the
    // answer is then false.
    return text.find(version) == std::string::npos;
}

// Tells whether version is older than reference, so the argument order matters: with reference
// "2-10" and version "2-9" the first fields tie, 9 is below 10, and the answer is true.
bool base_device::version_less_than(const std::string& reference, const std::string& version)
{
    const auto wanted = split_fields(reference);
    const auto given = split_fields(version);
    // Only the fields both texts have are compared: "1-2" and "1-2-5" count as equal, which gives
    // false.
    const std::size_t fields = std::min(wanted.size(), given.size());
    for (std::size_t i = 0; i < fields; ++i) {
        const int order = compare_field(given[i], wanted[i]);
        if (order != 0) {
            return order < 0;
        }
    }
    return false;
}

void base_device::set_device_exited()
{
    exited_.store(true);
}

void base_device::stop_family_work()
{
    // The exit mark goes up before either wait, so a family thread that reads is_exited can see it
    // while it is being waited for.
    set_device_exited();
    stop_status_thread();
    family_work_.stop();
}

bool base_device::is_call_idle()
{
    auto owner = device_.lock();
    // Without a device there is no call to show, so the answer is idle, unlike the other yes-or-no
    // questions here, which then answer false.
    return !owner || owner->get_leds_state() == 0;
}

std::string base_device::get_locale() const
{
    std::lock_guard lock(locale_mutex_);
    return locale_;
}

void base_device::set_locale(const std::string& locale)
{
    std::lock_guard lock(locale_mutex_);
    locale_ = locale;
}

std::map<int, int> base_device::get_settings_map() const
{
    // The caller gets a copy made under the lock; changes the family makes afterwards do not
    // appear in it.
    std::lock_guard lock(settings_mutex_);
    return settings_;
}

// Facts of the owning device ----------------------------------------------------------------------

std::string base_device::headset_serial() const
{
    auto owner = device_.lock();
    return owner ? owner->get_headset_serial() : std::string();
}

std::string base_device::get_usb_serial() const
{
    auto owner = device_.lock();
    return owner ? owner->get_usb_serial() : std::string();
}

std::string base_device::get_zib_version() const
{
    auto owner = device_.lock();
    return owner ? owner->get_zib_version() : std::string();
}

bool base_device::is_zintra_device() const
{
    auto owner = device_.lock();
    return owner && owner->is_zintra();
}

bool base_device::is_in_otp() const
{
    auto owner = device_.lock();
    return owner && owner->is_in_otp();
}

bool base_device::is_bt_hid() const
{
    auto owner = device_.lock();
    return owner && owner->is_bt_hid();
}

bool base_device::is_link_connected() const
{
    auto owner = device_.lock();
    // Link state 2 is the only one that counts as connected.
    return owner && owner->get_link_state() == 2;
}

void base_device::set_link_state(int state)
{
    if (auto owner = device_.lock()) {
        owner->set_link_state(state);
    }
}

bool base_device::is_active() const
{
    auto owner = device_.lock();
    return owner && owner->is_active();
}

int base_device::get_upgrade_control()
{
    return mode_switches::upgrade_control();
}

int base_device::get_app_host_mode()
{
    return mode_switches::app_host_mode();
}

int base_device::get_device_mgr_mode()
{
    return mode_switches::device_mgr_mode();
}

void base_device::set_cached_setting(cached_setting which, int value)
{
    // The enumerator is used directly as the array index with no range check, so a new one needs
    // kCachedSettingCount raised with it.
    const auto index = static_cast<std::size_t>(which);
    // The value is stored before its flag, so a reader that sees the flag set and then reads the
    // value does not get the initial 0 in place of an answer.
    cached_values_[index].store(value);
    cached_received_[index].store(true);
}

int base_device::get_cached_setting(cached_setting which) const
{
    return cached_values_[static_cast<std::size_t>(which)].load();
}

bool base_device::is_cached_setting_received(cached_setting which) const
{
    return cached_received_[static_cast<std::size_t>(which)].load();
}

} // namespace headset_plugin
