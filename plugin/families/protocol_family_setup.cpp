/*
 * Connects the device layer to the concrete family classes, which it otherwise reaches only
 * through base_device. Installation registers a factory and a report route. The factory turns a
 * family value into an object, and the route later recovers the concrete type of that object to
 * call its own handler. No state is kept here; the device holds the family object.
 */
#include "families/protocol_family_setup.h"

#include "device/plugin_log.h"
#include "families/accessories/accessories_device.h"
#include "families/generic/generic_device.h"
#include "families/ob/ob_device.h"
#include "families/px/px_device.h"
#include "families/qaro/qaro_device.h"
#include "families/zib/zib_device.h"

namespace headset_plugin {

// The family object receives only a weak pointer to its device, so it does not keep the device
// alive.
std::shared_ptr<base_device> make_protocol_family(protocol_family family, std::weak_ptr<device> owner)
{
    switch (family) {
    case protocol_family::accessories:
        return std::make_shared<accessories_device>(std::move(owner));
    case protocol_family::qaro:
        return std::make_shared<qaro_device>(std::move(owner));
    case protocol_family::px:
        return std::make_shared<px_device>(std::move(owner));
    case protocol_family::zib:
        return std::make_shared<zib_device>(std::move(owner));
    case protocol_family::ob:
        return std::make_shared<ob_device>(std::move(owner));
    case protocol_family::generic: {
        auto made = std::make_shared<generic_device>(std::move(owner));
        made->init();
        return made;
    }
    default:
        return nullptr;
    }
}

void route_family_report(device& target, family_report handler, const std::uint8_t* report, int length)
{
    // The shared pointer keeps the family object alive until the handler returns, even if the
    // device lets go of it meanwhile.
    auto protocol = target.get_base_device();
    switch (handler) {
    case family_report::accessories_upgrade:
        // The cast gives null both for an object of another family and for no object at all, so
        // either case falls through to the log line at the end.
        if (auto* accessories = dynamic_cast<accessories_device*>(protocol.get())) {
            accessories->handle_upgrade(report, length);
            return;
        }
        break;
    case family_report::accessories_control_message:
        if (auto* accessories = dynamic_cast<accessories_device*>(protocol.get())) {
            accessories->handle_control_message(report, length);
            return;
        }
        break;
    case family_report::zib_dongle_response:
        if (auto* zib = dynamic_cast<zib_device*>(protocol.get())) {
            zib->handle_dongle_response(report, length);
            return;
        }
        break;
    case family_report::ob_upgrade:
        if (auto* ob = dynamic_cast<ob_device*>(protocol.get())) {
            ob->handle_upgrade(report, length);
            return;
        }
        break;
    case family_report::qaro_upgrade:
        if (auto* qaro = dynamic_cast<qaro_device*>(protocol.get())) {
            qaro->handle_upgrade(report, length);
            return;
        }
        break;
    case family_report::px_upgrade:
        if (auto* px = dynamic_cast<px_device*>(protocol.get())) {
            px->handle_upgrade(report, length);
            return;
        }
        break;
    case family_report::px_test_report:
        if (auto* px = dynamic_cast<px_device*>(protocol.get())) {
            px->process_headset_test_report(report, length);
            return;
        }
        break;
    default:
        break;
    }
    // An empty or null report is logged as -1, so its first byte is not read.
    plugin_log("ZadudadOzezor: %s: no handler for report %d of this device, dropped\n",
               "headset_plugin::route_family_report", report != nullptr && length > 0 ? report[0] : -1);
}

void install_protocol_families()
{
    set_family_factory(make_protocol_family);
    // The current hooks are copied and one member is changed, so hooks installed by others
    // survive.
    device_hooks hooks = current_device_hooks();
    hooks.family_report = route_family_report;
    set_device_hooks(std::move(hooks));
}

} // namespace headset_plugin
