#pragma once

// What a host process may offer the device plug-in in place of the system's HID layer: a HID
// backend and the hot-plug monitors that announce its devices. The programs export none, so the
// plug-in keeps hidraw and libudev; a test executable linked with exported symbols offers one over
// the simulated backend, so the real plug-in library loaded into it sees simulated accessories.

#include "platform/hid_raw.h"
#include "platform/hotplug_monitor.h"

#include <functional>
#include <memory>
#include <optional>

namespace platform {

struct HostHidEnvironment {
    std::shared_ptr<HidBackend> backend;
    std::function<std::unique_ptr<HotplugMonitor>()> makeHotplugMonitor;
};

// The C function a host exports: fills `out`, or leaves it empty to decline.
using HostHidEnvironmentFn = void (*)(HostHidEnvironment* out);
inline constexpr const char* kHostHidEnvironmentSymbol = "perivoxHostHidEnvironment";

// The environment the running process exports, looked up among the symbols already loaded
// (the executable first); nothing when none is exported or it declined.
std::optional<HostHidEnvironment> findHostHidEnvironment();

} // namespace platform
