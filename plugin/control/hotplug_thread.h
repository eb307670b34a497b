#pragma once

// The hot-plug thread: listens for HID interface arrivals and runs an enumeration pass at start
// and on each arrival. There is one per process, apart from the device manager, so that it can
// end after the manager has been released.

#include <functional>
#include <memory>
#include <string>

namespace platform {
class HotplugMonitor;
}

namespace headset_plugin {

using hotplug_monitor_factory = std::function<std::unique_ptr<platform::HotplugMonitor>()>;

// Starts the hot-plug thread with a new monitor. A hot-plug thread that already runs is ended
// first, so two never enumerate side by side.
void start_hotplug_thread(const hotplug_monitor_factory& make_monitor);

// Wakes the hot-plug thread and waits for it to end; returns false when there was none.
bool end_hotplug_thread();

bool is_hotplug_thread_running();

// The thread's body; keeps the names under which it logs.
void MessageThread(const std::shared_ptr<platform::HotplugMonitor>& monitor);
// Handles one arrival.
void WndMessageHandler(const std::string& devnode);
// One enumeration pass of the published device manager, which it holds while the pass runs.
void EnumerationVarenHidDevice();

} // namespace headset_plugin
