#pragma once

// The plug-in-wide side of headset keys: the one key callback through which filtered key codes
// and feature codes of every device reach call control. The device object's own key filter, LED
// writers and active flag live with the device (device.h).

#include <cstdint>
#include <functional>
#include <string>

namespace headset_plugin {

// (key code, headset serial) -> ignored result. Called on the reporting device's reader thread.
using key_callback_type = std::function<int(std::uint16_t key_code, const std::string& headset_serial)>;

// Replaces the key callback; an empty one stops key delivery. Any thread.
void set_key_callback(key_callback_type callback);
// What the plug-in manager installs at construction.
void register_key_callback(key_callback_type callback);
// A copy of the installed callback; empty when none is.
key_callback_type get_key_callback();

// Key codes that are not call keys, passed to the key callback by feature reports and the families.
inline constexpr int kFeatureCodeJoin = 16;

} // namespace headset_plugin
