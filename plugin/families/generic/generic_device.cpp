#include "families/generic/generic_device.h"

#include "device/plugin_log.h"

#define GENERIC_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {

generic_device::generic_device(std::weak_ptr<device> owner)
    : base_device(std::move(owner))
{
}

generic_device::~generic_device() = default;

void generic_device::init() {}

void generic_device::on_message_alert(int)
{
    GENERIC_LOG("headset_plugin::generic_device::on_message_alert", "noop.");
}

bool generic_device::is_reset_complete(int)
{
    GENERIC_LOG("headset_plugin::generic_device::is_reset_complete", "[Enter], doesn't support");
    return false;
}

bool generic_device::call_control_supported() const
{
    return translator_ != nullptr && supported_ != 0;
}

bool generic_device::refuse_hook(const char* name, const char* enter_text) const
{
    plugin_log("ZadudadOzezor: %s: %s\n", name, enter_text);
    if (call_control_supported()) {
        return false;
    }
    GENERIC_LOG(name, "unsupported");
    return true;
}

void generic_device::set_led_event(int)
{
    refuse_hook("headset_plugin::generic_device::set_led_event", "enter");
}

void generic_device::process_read(const std::uint8_t*, int)
{
    refuse_hook("headset_plugin::generic_device::process_read", "enter");
}

void generic_device::set_mute(bool)
{
    refuse_hook("headset_plugin::generic_device::set_mute", "enter.");
}

void generic_device::toggle_led(int)
{
    refuse_hook("headset_plugin::generic_device::toggle_led", "enter");
}

void generic_device::start_headset(int)
{
    if (refuse_hook("headset_plugin::generic_device::start_headset", "enter")) {
        return;
    }
    set_idle();
}

void generic_device::set_idle()
{
    GENERIC_LOG("headset_plugin::generic_device::set_idle", "enter");
    // A headset of vendor 0x047F goes idle on output report 22 (2, 0) on its telephony page. The
    // device object offers its protocol object no output write on that page, so the report waits
    // for the translator that would make this path live.
}

} // namespace headset_plugin
