#include "families/generic/generic_device.h"

#include "device/plugin_log.h"

namespace headset_plugin {
namespace {

#define GENERIC_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

} // namespace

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

void generic_device::set_led_event(int)
{
    static constexpr const char* fn = "headset_plugin::generic_device::set_led_event";
    GENERIC_LOG(fn, "enter");
    if (!call_control_supported()) {
        GENERIC_LOG(fn, "unsupported");
    }
}

void generic_device::process_read(const std::uint8_t*, int)
{
    static constexpr const char* fn = "headset_plugin::generic_device::process_read";
    GENERIC_LOG(fn, "enter");
    if (!call_control_supported()) {
        GENERIC_LOG(fn, "unsupported");
    }
}

void generic_device::set_mute(bool)
{
    static constexpr const char* fn = "headset_plugin::generic_device::set_mute";
    GENERIC_LOG(fn, "enter.");
    if (!call_control_supported()) {
        GENERIC_LOG(fn, "unsupported");
    }
}

void generic_device::toggle_led(int)
{
    static constexpr const char* fn = "headset_plugin::generic_device::toggle_led";
    GENERIC_LOG(fn, "enter");
    if (!call_control_supported()) {
        GENERIC_LOG(fn, "unsupported");
    }
}

void generic_device::start_headset(int)
{
    static constexpr const char* fn = "headset_plugin::generic_device::start_headset";
    GENERIC_LOG(fn, "enter");
    if (!call_control_supported()) {
        GENERIC_LOG(fn, "unsupported");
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
