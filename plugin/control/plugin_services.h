#pragma once

// The neighbours the plug-in core starts, stops and calls, gathered in one place so that the core
// runs with whatever is built: a part that is absent (empty) is skipped, the way a stop tolerates a
// subsystem that never started. Tests put fakes here before they create the plug-in manager.

#include "control/services/core_services.h"
#include "control/services/data_channel_service.h"
#include "control/services/mgmt_service.h"
#include "control/services/named_task_worker.h"
#include "control/services/setting_mgmt_service.h"
#include "control/services/ui_service.h"
#include "control/services/uvc_service.h"

#include <functional>
#include <memory>

namespace platform {
class HotplugMonitor;
}

namespace headset_plugin {
class device_mgr;
}

namespace plugin_control {

struct plugin_services {
    std::shared_ptr<plugin_setting_mgmt::setting_mgmt_service> setting_mgmt;
    std::shared_ptr<headset_plugin::data_channel_service> data_channel;
    std::shared_ptr<headset_plugin::mgmt_service> mgmt;
    std::shared_ptr<headset_plugin_ui::ui_service> ui;
    std::shared_ptr<plugin_uvc::uvc_service> uvc;
    std::shared_ptr<condition_executor> conditions;
    std::function<std::unique_ptr<tick_timer>(int interval_seconds, int period_seconds)> make_refresh_timer;
    std::function<std::unique_ptr<headset_plugin::named_task_worker>()> make_worker;

    // The device manager's view of the system: the hot-plug monitor and one enumeration pass.
    std::function<std::unique_ptr<platform::HotplugMonitor>()> make_hotplug_monitor;
    std::function<void(headset_plugin::device_mgr&)> enumerate_devices;
};

// What the library itself provides.
plugin_services default_plugin_services();

// A copy of the services in use; each part reads them when it starts or calls.
plugin_services current_plugin_services();

// Replaces the services in use (tests, before a create call); reset returns to the defaults.
void set_plugin_services(plugin_services services);
void reset_plugin_services();

// When the host process exports a HID environment, its backend and hot-plug monitors replace the
// system's for the rest of the run; otherwise nothing changes. The entry points call it once,
// before the first manager is made.
void adopt_host_hid_environment();

} // namespace plugin_control
