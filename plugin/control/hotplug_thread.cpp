#include "control/hotplug_thread.h"
#include "platform/kept.h"

#include "control/device_mgr.h"
#include "control/plugin_log.h"
#include "device/hid_access.h"
#include "platform/hotplug_monitor.h"
#include "device/plugin_threads.h"

#include <cerrno>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace headset_plugin {
namespace {

struct hotplug_window {
    std::shared_ptr<platform::HotplugMonitor> monitor;
    std::thread thread;
};

// Held across start and end, joins included; nothing the hot-plug thread runs takes it.
std::mutex hotplug_mutex;
platform::kept<std::optional<hotplug_window>> current_window_kept;
std::optional<hotplug_window>& current_window = *current_window_kept; // guarded by hotplug_mutex

void end_window(hotplug_window& window)
{
    window.monitor->stop();
    if (!window.thread.joinable()) {
        return;
    }
    // The thread shares the monitor, so it may finish on its own once let go.
    if (window.thread.get_id() == std::this_thread::get_id()) {
        join_or_let_go(window.thread);
        return;
    }
    window.thread.join();
    // The hot-plug thread is the plug-in's only user of the HID library's enumeration.
    hid::hid_exit();
}

} // namespace

void start_hotplug_thread(const hotplug_monitor_factory& make_monitor)
{
    std::lock_guard lock(hotplug_mutex);
    if (current_window) {
        end_window(*current_window);
        current_window.reset();
    }
    std::shared_ptr<platform::HotplugMonitor> monitor = make_monitor ? make_monitor() : nullptr;
    if (!monitor) {
        plugin_log("ZadudadOzezor: Create message window failed with error code %d", ENODEV);
        return;
    }
    try {
        current_window.emplace(hotplug_window{monitor, start_plugin_thread([monitor] { MessageThread(monitor); })});
    } catch (const std::system_error& error) {
        plugin_log("ZadudadOzezor: Create message window failed with error code %d", error.code().value());
    }
}

bool end_hotplug_thread()
{
    std::lock_guard lock(hotplug_mutex);
    if (!current_window) {
        return false;
    }
    end_window(*current_window);
    current_window.reset();
    return true;
}

bool is_hotplug_thread_running()
{
    std::lock_guard lock(hotplug_mutex);
    return current_window.has_value();
}

void MessageThread(const std::shared_ptr<platform::HotplugMonitor>& monitor)
{
    // Without notifications the accessories plugged in now are still found; only later arrivals
    // go unseen.
    const int error = monitor->open();
    plugin_log("ZadudadOzezor: \n%s: Do enumeration when plug in is loaded \n", "WndMessageHandler");
    EnumerationVarenHidDevice();
    if (error != 0) {
        plugin_log("ZadudadOzezor: %s: device notifications unavailable (error code %d), hot-plug is off \n",
                   "MessageThread", error);
        return;
    }

    plugin_log("ZadudadOzezor: %s: Message Thread is running \n", "MessageThread");
    monitor->run(WndMessageHandler);
    plugin_log("ZadudadOzezor: %s: Message Thread is closed \n", "MessageThread");
}

void WndMessageHandler(const std::string& /*devnode*/)
{
    // Any HID interface, of any maker, starts a full pass; the pass decides what to keep. Removals
    // are not seen here: each device notices its own when a read fails.
    plugin_log("ZadudadOzezor: %s: New HID device is plugged in, enumerate for Varen headset \n", "WndMessageHandler");
    EnumerationVarenHidDevice();
}

void EnumerationVarenHidDevice()
{
    plugin_log("ZadudadOzezor: %s: enter\n", "EnumerationVarenHidDevice");
    auto mgr = current_device_mgr();
    if (!mgr) {
        plugin_log("ZadudadOzezor: %s: device_mgr not ready\n", "EnumerationVarenHidDevice");
        return;
    }
    try {
        mgr->run_enumeration();
    } catch (const std::exception& error) {
        plugin_log("ZadudadOzezor: %s: exception caught: %s \n", "EnumerationVarenHidDevice", error.what());
    }
}

} // namespace headset_plugin
