/*
 * Hands the device layer its way up to the core: one replaceable link under a mutex, with a shared
 * base object standing in while none is installed. Callers fetch the link at each call and get
 * their own reference, so a link being replaced lives at least until the calls through it return.
 * The four mode switches beside it are independent atomics, read and written without the mutex.
 */
#include "device/control_link.h"

#include "platform/kept.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace headset_plugin {
namespace {

std::mutex link_mutex;
platform::kept<std::shared_ptr<control_link>> installed_link_kept;
std::shared_ptr<control_link>& installed_link = *installed_link_kept; // guarded by link_mutex

std::shared_ptr<control_link> base_link()
{
    static platform::kept<const std::shared_ptr<control_link>> link(std::make_shared<control_link>());
    return *link;
}

std::atomic<int> device_mgr_mode_switch{0};
std::atomic<int> upgrade_control_switch{0};
std::atomic<int> app_host_mode_switch{0};
std::atomic<int> keys_from_inactive_devices_switch{1};

} // namespace

std::shared_ptr<control_link> set_control_link(std::shared_ptr<control_link> link)
{
    std::lock_guard lock(link_mutex);
    // The old link leaves through the return value, so if the caller drops it, its destructor runs
    // after link_mutex is released.
    return std::exchange(installed_link, std::move(link));
}

std::shared_ptr<control_link> current_control_link()
{
    {
        std::lock_guard lock(link_mutex);
        if (installed_link) {
            return installed_link;
        }
    }
    return base_link();
}

namespace mode_switches {

int device_mgr_mode() { return device_mgr_mode_switch.load(); }
int upgrade_control() { return upgrade_control_switch.load(); }
int app_host_mode() { return app_host_mode_switch.load(); }
int keys_from_inactive_devices() { return keys_from_inactive_devices_switch.load(); }
void set_device_mgr_mode(int value) { device_mgr_mode_switch.store(value); }
void set_upgrade_control(int value) { upgrade_control_switch.store(value); }
void set_app_host_mode(int value) { app_host_mode_switch.store(value); }
void set_keys_from_inactive_devices(int value) { keys_from_inactive_devices_switch.store(value); }

} // namespace mode_switches
} // namespace headset_plugin
