#pragma once

// Text tests of the active-device matching and the device queries. Containment is case-sensitive
// and never true for an empty needle: an empty announced id, serial or name fragment names no
// device.

#include "device/upgrade_serial.h"

#include <string>
#include <string_view>
#include <vector>

namespace headset_plugin {

// haystack holds needle, and needle is not empty.
bool contains_text(std::string_view haystack, std::string_view needle);

// ASCII case mapping; other bytes pass unchanged.
char upper_char(char c);
char lower_char(char c);
std::string to_upper(std::string_view text);

// The characters the audio match strips from the host's device names: "(", ")", ".", ":", "{", "}".
bool is_stripped_name_char(char c);
std::string strip_name_chars(std::string_view name);

// Vendor 0x05A6 with product 0x0023: "05a60023" and "vid_05a6&pid_0023".
std::string vid_pid_pair(int vendor_id, int product_id);
std::string vid_pid_path(int vendor_id, int product_id);

} // namespace headset_plugin
