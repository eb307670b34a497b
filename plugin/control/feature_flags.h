#pragma once

// The switches the host sends in its "syncToggleFlags" message, spelled as the host spells them.
// A flag that was never sent reads as false.

#include <optional>
#include <string>

namespace headset_plugin {

// Several devices may be upgraded together (the multi-device upgrade flow).
inline constexpr const char* kToggleMultipleUpgrade = "toggleNameMultipleUpgrade";
// The host is the desktop companion application.
inline constexpr const char* kToggleTessaryApp = "toogleNameTessaryApp";
// The upgrade-version check accepts a ready version of another release channel.
inline constexpr const char* kToggleChannelSwitch = "toogleNameChannelSwitch";
// The UI setting records keep settings of the "dual" kind.
inline constexpr const char* kToggleNoLattisk = "toggleNoLattisk";
// Followed by one separator and a decimal product id: enumeration skips that product while the
// flag is on.
inline constexpr const char* kToggleIgnorePid = "toggleIgnorePid";

bool names_ignored_pid(const std::string& flag_name);

// The product-id text of an ignore-pid flag: everything after the first 16 characters of the name
// (the 15 of "toggleIgnorePid" and one separator). Empty when the name is too short to carry one,
// as "toggleIgnorePid" alone is.
std::optional<std::string> ignored_pid_text(const std::string& flag_name);

// The product id a text spells in decimal digits and nothing else; none for an empty text, other
// characters anywhere, or a number too large for an int.
std::optional<int> parse_product_id(const std::string& text);

} // namespace headset_plugin
