#pragma once

// The plug-in core's side of the device layer's upward seams: the log writer and the control link
// (device/plugin_log.h, device/control_link.h).

#include <cstdarg>

namespace plugin_control {

// plugin_log's writer: formats into 2,048 bytes (longer text is cut at 2,047 characters) and hands
// the line to the host's logger as type 2; writes nothing while the plug-in stops, before its
// manager is published, or when the host's logger is gone.
int write_plugin_log(const char* format, va_list args);

// Installs both once for the life of the process; later calls do nothing. Called wherever a part
// that devices report to can first come to exist: the services being set, a device manager being
// made, a plug-in manager being made.
void install_device_link();

} // namespace plugin_control
