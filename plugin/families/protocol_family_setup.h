#pragma once

// How the device layer reaches the protocol families: the factory that makes a device's family
// object when its pages open, and the route of the reports the device hands to a family's own
// handler (device_hooks::family_report). Both must be in place before the first enumeration, or
// every accessory answers "headset is not ready"; the plug-in's entry points install them before
// they create the plug-in manager, and tests that enumerate install them first.

#include "device/device.h"
#include "device/protocol_families.h"

#include <cstdint>
#include <memory>

namespace headset_plugin {

// Registers the factory and the report route. Any thread; installing again replaces both with the
// same (the route is added to whatever device hooks are in place).
void install_protocol_families();

// A new family object for the device; empty for a family this library does not build yet.
std::shared_ptr<base_device> make_protocol_family(protocol_family family, std::weak_ptr<device> owner);

// Hands a report to the handler of the device's family object; dropped when the device has no
// object of that family.
void route_family_report(device& target, family_report handler, const std::uint8_t* report, int length);

} // namespace headset_plugin
