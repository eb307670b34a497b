// Refresh slots, configuration pulls, dock-serial lookups, the deferred firmware check of the
// active video device, the meeting state pushed to headset buttons and the commands to the active
// device. The walks take a copy of the device map under device_mutex_ and call the devices after
// releasing it, so a device call never runs under the map's lock and the hot-plug thread can file
// or drop devices meanwhile; a device dropped in between still gets this one call.

#include "control/device_mgr_refresh.h"
#include "platform/kept.h"

#include "control/device_mgr.h"
#include "control/feature_flags.h"
#include "control/host_reports.h"
#include "control/plugin_log.h"
#include "device/base_device.h"
#include "device/device.h"

#include <cstdint>
#include <mutex>

namespace headset_plugin {
namespace {

// Turns durations into slots of a timer cycle and passes refreshes, pulls, ticks, meeting states
// and commands on to device objects. update_refresh_time and set_pull_config both run their timing
// through target_refresh_slot and deliver the result to the devices with the given headset serial,
// while tick_fired hands the running slot to each device. Pulls and meeting states go through
// replaceable hooks, copied under hooks_mutex before device_mutex_ is taken, so the two locks are
// not nested here. Commands for the active device copy its pointer under device_mutex_ and call
// through the copy.
std::mutex hooks_mutex;

// Guarded by hooks_mutex.
device_mgr_service_hooks& hooks_in_use()
{
    // Built from the defaults on the first call. The reference leads to the shared object itself,
    // so the setter assigns through it and the reader copies from it, both while holding the lock.
    static platform::kept<device_mgr_service_hooks> hooks(default_device_mgr_service_hooks());
    return *hooks;
}

} // namespace

std::optional<refresh_slot_target> target_refresh_slot(int duration, int current_slot, int tick_interval,
                                                       int maximum_duration)
{
    // Both values are divisors below, so zero has to be turned away before the arithmetic.
    if (tick_interval <= 0 || maximum_duration <= 0) {
        return std::nullopt;
    }
    // A partial tick at the end of the cycle is dropped: 605 seconds in ticks of 10 give 60 slots.
    const int total_slots = maximum_duration / tick_interval;
    // A duration of one whole cycle comes out as offset 0, the current slot itself. With ticks of
    // 10 and a cycle of 600, a duration of 150 gives offset 15.
    const int offset = (duration % maximum_duration) / tick_interval;
    // In 64 bits: the current slot is whatever the caller passes (65535 without a timer).
    std::int64_t slot = static_cast<std::int64_t>(current_slot) + offset;
    // From slot 50 of 60, offset 15 reaches 65 and wraps to 5. One subtraction is made, so a
    // current slot of 65535 still ends far outside the cycle. The offset never exceeds
    // total_slots, which brings a sum above the int range back into it before the cast.
    if (slot >= total_slots) {
        slot -= total_slots;
    }
    return refresh_slot_target{static_cast<int>(slot), offset};
}

device_mgr_service_hooks default_device_mgr_service_hooks()
{
    device_mgr_service_hooks hooks;
    hooks.set_config_pull_event = [](device& target, int first_slot, int step, int config_id) {
        target.set_config_pull_event(first_slot, step, config_id);
    };
    hooks.send_meeting_state = [](base_device& protocol, int state) {
        // Asked on each send, so a protocol object without the button gets no meeting state.
        if (protocol.is_halvo_button_supported()) {
            protocol.set_halvo_meeting_state(state);
        }
    };
    return hooks;
}

void set_device_mgr_service_hooks(device_mgr_service_hooks hooks)
{
    std::lock_guard lock(hooks_mutex);
    // Replaces both hooks at once. A call already running keeps the copy it took earlier, and a
    // hook left empty is skipped by the callers, which test it first.
    hooks_in_use() = std::move(hooks);
}

device_mgr_service_hooks current_device_mgr_service_hooks()
{
    std::lock_guard lock(hooks_mutex);
    // The copy is made before the lock goes, so hooks run without hooks_mutex held. A hook may
    // then call the setter itself, which would deadlock on this non-recursive mutex otherwise.
    return hooks_in_use();
}

void device_mgr::update_refresh_time(const std::string& headset_serial, int duration, int current_slot,
                                     int tick_interval, int maximum_duration)
{
    constexpr const char* kName = "headset_plugin::device_mgr::update_refresh_time";
    plugin_log("ZadudadOzezor: %s: for device [%s], duration [%d], current slot[%d], tick_interval[%d], "
               "maximum_duration[%d]\n",
               kName, headset_serial.c_str(), duration, current_slot, tick_interval, maximum_duration);
    const auto target = target_refresh_slot(duration, current_slot, tick_interval, maximum_duration);
    if (!target) {
        return;
    }
    // The lambda confines the lock to the copy: the guard is released when it returns, and the
    // copied shared pointers keep the devices alive through the loop.
    const auto devices = [this] {
        std::lock_guard lock(device_mutex_);
        return varen_devices_;
    }();
    for (const auto& [usb_serial, candidate] : devices) {
        // The walk does not stop at the first match, so several devices reporting this headset
        // serial each get the slot.
        if (candidate->get_headset_serial() != headset_serial) {
            continue;
        }
        candidate->set_refresh_slot(target->slot);
        plugin_log("ZadudadOzezor: %s: set device [%s], for slot[%d]\n", kName, headset_serial.c_str(), target->slot);
    }
}

void device_mgr::tick_fired(int slot, int total_slots)
{
    plugin_log("ZadudadOzezor: %s: slot[%d], total_slots[%d]\n", "headset_plugin::device_mgr::tick_fired", slot,
               total_slots);
    const auto devices = [this] {
        std::lock_guard lock(device_mutex_);
        return varen_devices_;
    }();
    for (const auto& [usb_serial, ticked] : devices) {
        ticked->tick_fired(slot, total_slots);
    }
}

void device_mgr::set_pull_config(const std::string& headset_serial, int config_id, int interval, int current_slot,
                                 int tick_interval, int maximum_duration)
{
    constexpr const char* kName = "headset_plugin::device_mgr::set_pull_config";
    plugin_log("ZadudadOzezor: %s: for device [%s], configId [%d], interval[%d], maximum_duration[%d]\n", kName,
               headset_serial.c_str(), config_id, interval, maximum_duration);
    // The interval is used as a duration, which yields both the first slot and the step. An
    // interval of 120 at slot 50, with ticks of 10 and a cycle of 600, gives offset 12 and slot 2:
    // first pull at slot 2, then every 12 slots.
    const auto target = target_refresh_slot(interval, current_slot, tick_interval, maximum_duration);
    if (!target) {
        return;
    }
    const auto hooks = current_device_mgr_service_hooks();
    const auto devices = [this] {
        std::lock_guard lock(device_mutex_);
        return varen_devices_;
    }();
    for (const auto& [usb_serial, candidate] : devices) {
        if (candidate->get_headset_serial() != headset_serial) {
            continue;
        }
        // Calling an empty std::function throws std::bad_function_call, so a hook set without this
        // member must be skipped.
        if (hooks.set_config_pull_event) {
            hooks.set_config_pull_event(*candidate, target->slot, target->offset, config_id);
        }
        plugin_log("ZadudadOzezor: %s: set device [%s] config [%d] for slot[%d]\n", kName, headset_serial.c_str(),
                   config_id, target->slot);
    }
}

std::string device_mgr::get_dock_serial(const std::string& headset_serial)
{
    constexpr const char* kName = "headset_plugin::device_mgr::get_dock_serial";
    const auto devices = [this] {
        std::lock_guard lock(device_mutex_);
        return varen_devices_;
    }();
    for (const auto& [usb_serial, candidate] : devices) {
        if (candidate->get_headset_serial() == headset_serial) {
            plugin_log("ZadudadOzezor: %s: headset serial:%s, dock serial:%s\n", kName, headset_serial.c_str(),
                       usb_serial.c_str());
            // The map key is the dock serial. If two entries report the same headset serial, the
            // first in key order is answered.
            return usb_serial;
        }
    }
    plugin_log("ZadudadOzezor: %s: no match device for serial:%s \n", kName, headset_serial.c_str());
    return {};
}

std::string device_mgr::get_dock_headset_serial(const std::string& usb_serial)
{
    std::shared_ptr<device> found;
    {
        std::lock_guard lock(device_mutex_);
        // The reverse of get_dock_serial: the serial given here is the map key, so a direct lookup
        // replaces the walk.
        const auto entry = varen_devices_.find(usb_serial);
        if (entry == varen_devices_.end()) {
            return {};
        }
        // The pointer is copied out because the iterator may not be used once the lock is released
        // and the entry can be erased.
        found = entry->second;
    }
    return found->get_headset_serial();
}

void device_mgr::check_pending_video_upgrade()
{
    std::shared_ptr<device> video;
    {
        std::lock_guard lock(device_mutex_);
        video = active_video_device_;
    }
    if (!video || !video->is_upgrade_check_pending()) {
        return;
    }
    const std::string version = video->get_headset_version();
    // Returning here leaves the pending mark set, so a later call tries again once the version is
    // known and the toggle is off.
    if (version.empty() || getFeatureFlag(kToggleMultipleUpgrade)) {
        return;
    }
    // The pointers are good for this statement only, as texts returned by value die at its end.
    // The mark is cleared after the call, so an exception from the check leaves it pending.
    check_version(video->get_device_id().c_str(), video->get_model_name().c_str(), version.c_str());
    video->set_upgrade_check_pending(false);
}

void device_mgr::set_halvo_meeting_state(const int& state, bool is_from_app)
{
    constexpr const char* kName = "headset_plugin::device_mgr::set_halvo_meeting_state";
    plugin_log("ZadudadOzezor: %s: [Enter] state:%d, is_from_app:%d\n", kName, state, is_from_app ? 1 : 0);
    // States 0, 1 and 2 are accepted; another value is logged and neither stored nor sent.
    if (state < 0 || state > 2) {
        plugin_log("ZadudadOzezor: %s: halvo_meeting_state_ = %d\n", kName, state);
        return;
    }
    // Only a state from the app is remembered; one from elsewhere is still sent to the devices
    // below but leaves halvo_meeting_state_ as it was.
    if (is_from_app) {
        halvo_meeting_state_ = state;
    }
    const auto hooks = current_device_mgr_service_hooks();
    const auto devices = [this] {
        std::lock_guard lock(device_mutex_);
        return varen_devices_;
    }();
    for (const auto& [usb_serial, headset] : devices) {
        plugin_log("ZadudadOzezor: %s: send meeting state[%d] to headset [%s] model[%s]. \n", kName, state,
                   headset->get_usb_serial().c_str(), headset->get_model_name().c_str());
        auto protocol = headset->get_base_device();
        if (protocol && hooks.send_meeting_state) {
            hooks.send_meeting_state(*protocol, state);
        }
    }
    plugin_log("ZadudadOzezor: %s: [Exit]\n", kName);
}

void device_mgr::send_test_cmd(const char* command, int length)
{
    // A length of 60 passes and 61 is refused. A length of 0 is let through.
    if (command == nullptr || length < 0 || static_cast<std::size_t>(length) > kMaxDeviceTestCommandBytes) {
        plugin_log("ZadudadOzezor: %s: test command of %d bytes refused, at most %zu fit the report\n",
                   "headset_plugin::device_mgr::send_test_cmd", length, kMaxDeviceTestCommandBytes);
        return;
    }
    std::shared_ptr<device> active;
    {
        std::lock_guard lock(device_mutex_);
        active = active_device_;
    }
    auto protocol = active ? active->get_base_device() : nullptr;
    if (protocol && command != nullptr) {
        protocol->send_test_cmd(command, length);
    }
}

void device_mgr::set_upgsrc(std::uint8_t source)
{
    std::shared_ptr<device> active;
    {
        std::lock_guard lock(device_mutex_);
        active = active_device_;
    }
    // Unlike send_test_cmd and reboot_headset, this falls back on get_active_device when no active
    // device is stored, and calls it after the lock is released.
    if (!active) {
        active = get_active_device();
    }
    auto protocol = active ? active->get_base_device() : nullptr;
    if (protocol) {
        // The number is reduced to a flag: 1 and 2 both arrive as true.
        protocol->set_upgsrc(source != 0);
    }
}

void device_mgr::reboot_headset()
{
    std::shared_ptr<device> active;
    {
        std::lock_guard lock(device_mutex_);
        active = active_device_;
    }
    // Without an active device or its protocol object the request is dropped, with no result to
    // tell the caller.
    auto protocol = active ? active->get_base_device() : nullptr;
    if (protocol) {
        protocol->reboot_headset();
    }
}

} // namespace headset_plugin
