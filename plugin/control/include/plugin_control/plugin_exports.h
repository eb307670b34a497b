#pragma once

// The C entry points of libVarenPluginControl.so, the only symbols the library exports. The host
// loads the library with dlopen and binds them with dlsym under the names below.

#include "plugin_control/plugin_interfaces.h"

#include <memory>

#define PLUGIN_CONTROL_EXPORT __attribute__((visibility("default")))

extern "C" {

// Both create calls answer null and start nothing when the logger locks to nothing. Otherwise they
// answer an interface of the plug-in's one manager, valid until stopPluginControlFacade.
PLUGIN_CONTROL_EXPORT plugin_control::IPluginCallControlCallback*
createPluginControlFacade(const std::weak_ptr<plugin_control::IPluginLogger>* logger);

PLUGIN_CONTROL_EXPORT plugin_control::IPluginConfigCallback*
createPluginConfigFacade(const std::weak_ptr<plugin_control::IPluginLogger>* logger);

// Stops every part of the plug-in and drops its manager. A later create call starts it anew.
PLUGIN_CONTROL_EXPORT void stopPluginControlFacade();
}

namespace plugin_control {

using CreatePluginControlFacadeFn = IPluginCallControlCallback* (*)(const std::weak_ptr<IPluginLogger>*);
using CreatePluginConfigFacadeFn = IPluginConfigCallback* (*)(const std::weak_ptr<IPluginLogger>*);
using StopPluginControlFacadeFn = void (*)();

inline constexpr const char* kPluginFolder = "accessories";
inline constexpr const char* kPluginFileName = "libVarenPluginControl.so";
inline constexpr const char* kCreatePluginControlFacadeName = "createPluginControlFacade";
inline constexpr const char* kCreatePluginConfigFacadeName = "createPluginConfigFacade";
inline constexpr const char* kStopPluginControlFacadeName = "stopPluginControlFacade";

} // namespace plugin_control
