#pragma once

// The simulated HID bus offered to the real plug-in library loaded into a test executable. A test
// program that uses these is linked with exported symbols (ENABLE_EXPORTS), so the plug-in's
// lookup of the host's HID environment finds perivoxHostHidEnvironment in it and enumerates,
// opens and hears hot-plug arrivals of this bus instead of hidraw and udev. A shipped program gets
// the same bus from the preload library built from testing/hid/preload/.

#include "testing/hid/SimHidBackend.h"

#include <memory>
#include <string>

namespace sim_hid_host {

// The one bus of the process, made on first use.
std::shared_ptr<testing_support::SimHidBackend> bus();

// Announces a node to every running hot-plug monitor the plug-in made.
void arrive(const std::string& devnode);

// Monitors the plug-in made that are running now.
size_t runningMonitors();

// Runs once, on the first request for the environment: after the program's main has begun and
// before the plug-in uses the bus (the preload library opens its control channel there).
void setFirstRequestHook(void (*hook)());

} // namespace sim_hid_host
