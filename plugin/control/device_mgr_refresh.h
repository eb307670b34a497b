#pragma once

// The device manager's sense of time: a device's periodic refresh and its configuration pulls are
// bound to refresh slots of the timer's cycle. Also the seam through which the device manager
// reaches the protocol objects' pull records and meeting buttons.

#include <cstddef>
#include <functional>
#include <optional>

namespace headset_plugin {

// The accessory's test report carries at most this many command bytes; longer commands are refused.
inline constexpr std::size_t kMaxDeviceTestCommandBytes = 60;

class base_device;
class device;

struct refresh_slot_target {
    int slot = 0;   // may be negative for a negative duration: such a slot never comes round
    int offset = 0; // whole slots from the current one, the remainder of a partial slot dropped
};

// The slot a duration in seconds from now falls on, within a cycle of maximum_duration seconds cut
// into ticks of tick_interval seconds; wraps once at the end of the cycle. Empty unless both
// tick_interval and maximum_duration are positive.
std::optional<refresh_slot_target> target_refresh_slot(int duration, int current_slot, int tick_interval,
                                                       int maximum_duration);

// Operations of a device's protocol object used by the refresh and meeting services of the device
// manager. Set before devices exist (tests set their own); the device manager reads a copy per call.
struct device_mgr_service_hooks {
    // Records a configuration pull of the device: first at first_slot, then every step slots.
    std::function<void(device&, int first_slot, int step, int config_id)> set_config_pull_event;
    // Sends the meeting state to the protocol object's meeting button, when it has one.
    std::function<void(base_device&, int state)> send_meeting_state;
};

device_mgr_service_hooks default_device_mgr_service_hooks();
void set_device_mgr_service_hooks(device_mgr_service_hooks hooks);
device_mgr_service_hooks current_device_mgr_service_hooks();

} // namespace headset_plugin
