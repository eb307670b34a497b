#pragma once

// Setting values as the setting manager hands them to the ZRP writer: the value of an integer or
// boolean setting arrives as text.

#include <optional>
#include <string>

namespace headset_plugin {

// The number a value text of data type 1 (integer) or 2 (boolean) stands for: the whole text a
// signed 32-bit decimal number, or for a boolean "true" (1) or "false" (0). Empty for any other
// text, which must not reach a device as 0.
std::optional<int> parse_zrp_value(const std::string& text, int data_type);

} // namespace headset_plugin
