#include "control/plugin_services.h"
#include "platform/kept.h"

#include "control/device_link.h"
#include "control/device_mgr.h"
#include "control/mgmt_host_link.h"
#include "control/refresh_timer.h"
#include "control/setting_device_link.h"
#include "control/ui_device_link.h"
#include "control/worker.h"
#include "device/condition.h"
#include "device/hid_access.h"
#include "platform/host_hid_environment.h"
#include "platform/hotplug_monitor.h"
#include "settings/accessories_data_channel.h"
#include "settings/mgmt_mgr.h"
#include "settings/plugin_uvc.h"
#include "settings/setting_mgmt.h"
#include "settings/ui_mgr.h"

#include <mutex>

namespace plugin_control {
namespace {

std::mutex services_mutex;
// Set once the services below are gone (process exit or unload). Trivially destructible, so a
// detached thread that still asks for the services during the exit handlers reads a valid flag.
bool services_gone = false; // guarded by services_mutex

// The condition executor as the plug-in manager starts and stops it among its other parts.
class condition_executor_service final : public condition_executor {
public:
    void start() override { headset_plugin::condition_mgr::start(); }
    void stop() override { headset_plugin::condition_mgr::stop(); }
};

// The services as installed; marks them gone, under the lock, before they are destroyed.
struct installed_services {
    plugin_services services = default_plugin_services();

    ~installed_services()
    {
        plugin_services released;
        {
            std::lock_guard lock(services_mutex);
            services_gone = true;
            released = std::move(services);
        }
    }
};

// Guarded by services_mutex; null once the services are gone.
plugin_services* services_in_use()
{
    static platform::kept<installed_services> installed;
    return services_gone ? nullptr : &installed->services;
}

} // namespace

plugin_services default_plugin_services()
{
    plugin_services services;
    services.make_hotplug_monitor = [] { return platform::createHotplugMonitor(); };
    services.enumerate_devices = [](headset_plugin::device_mgr& mgr) { mgr.enumerate_hid_device(); };
    services.make_worker = [] { return std::make_unique<headset_plugin::Worker>(); };
    services.conditions = std::make_shared<condition_executor_service>();
    services.data_channel = std::make_shared<headset_plugin::accessories_data_channel>();
    services.uvc = std::make_shared<plugin_uvc::uvc_manager_service>();
    services.mgmt = std::make_shared<headset_plugin::mgmt_manager_service>(
        headset_plugin::default_mgmt_environment(make_mgmt_host_api()));
    services.ui = std::make_shared<headset_plugin_ui::ui_bridge>(make_ui_device_api());
    plugin_setting_mgmt::setting_environment settings;
    settings.device = make_setting_device_api();
    settings.make_worker = [] { return std::make_unique<headset_plugin::Worker>(); };
    services.setting_mgmt = std::make_shared<plugin_setting_mgmt::setting_mgmt_link>(std::move(settings));
    services.make_refresh_timer = [](int interval_seconds, int period_seconds) -> std::unique_ptr<tick_timer> {
        return std::make_unique<refresh_timer>(interval_seconds, period_seconds);
    };
    return services;
}

plugin_services current_plugin_services()
{
    std::lock_guard lock(services_mutex);
    auto* services = services_in_use();
    return services ? *services : plugin_services{};
}

void set_plugin_services(plugin_services services)
{
    install_device_link();
    std::lock_guard lock(services_mutex);
    if (auto* installed = services_in_use()) {
        *installed = std::move(services);
    }
}

void reset_plugin_services()
{
    set_plugin_services(default_plugin_services());
}

void adopt_host_hid_environment()
{
    auto environment = platform::findHostHidEnvironment();
    if (!environment) {
        return;
    }
    headset_plugin::hid::set_hid_backend(environment->backend);
    auto services = current_plugin_services();
    services.make_hotplug_monitor = environment->makeHotplugMonitor;
    set_plugin_services(std::move(services));
}

} // namespace plugin_control
