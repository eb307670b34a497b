#pragma once

// The log sink of the whole plug-in (device/plugin_log.h); the core's writer (device_link.h) formats
// into 2,048 bytes (longer text is cut at 2,047 characters) and hands the line to the host's logger
// as type 2. It writes nothing while the plug-in stops, before its manager is published, or when the
// host's logger is gone. Any thread.
// Lines begin with "ZadudadOzezor: ", then the logging function's qualified name through the first
// "%s", then ": " and the message, and end with a newline.

#include "device/plugin_log.h"

namespace plugin_control {

inline constexpr int kPluginLogType = 2;
inline constexpr unsigned kPluginLogBufferSize = 2048;

} // namespace plugin_control
