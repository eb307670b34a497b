#pragma once

// The setting manager's log lines: the plug-in prefix, the qualified name of the logging function,
// then the text as the line gives it.

#include "device/plugin_log.h"

#define SETTINGS_LOG(function, format, ...) \
    plugin_log("ZadudadOzezor: %s:" format "\n", function __VA_OPT__(, ) __VA_ARGS__)
