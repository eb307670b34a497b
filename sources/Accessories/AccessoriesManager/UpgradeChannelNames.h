#pragma once

// Names the device manager's upgrade code and its setting requests share: the two upgrade
// channels, the setting that keeps a device's channel, and the family whose messages name the base.

#include <string>

namespace upgrade_names {

inline constexpr const char* kStable = "Stable";
inline constexpr const char* kBeta = "Beta";
// The headset-with-base family: its messages name the base, its offers the headset.
inline constexpr const char* kBaseFamily = "Varen 28";

// The feature setting that keeps a device's chosen channel.
inline std::string channelKey(const std::string& serial)
{
    return serial + ":channel";
}

} // namespace upgrade_names
