#pragma once

// Small pieces the multi-upgrade view model's files share: log words and the banners of its windows.

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeRecords.h"
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/MultiUpgradePresentation.h"

#include <cstdint>
#include <string>
#include <utility>

namespace holmar::viewModels::multiUpgrade {

inline constexpr int64_t minuteMs = 60 * 1000;
inline constexpr int64_t secondMs = 1000;

inline std::string flag(bool value)
{
    return value ? "1" : "0";
}

inline std::string number(AccMultiUpgStatus status)
{
    return std::to_string(static_cast<int32_t>(status));
}

inline std::string nameOf(AccMultiUpgStatus status)
{
    return statusName(static_cast<int32_t>(status));
}

// Upgradable now: on a cable, or over Bluetooth where the device allows it.
inline bool reachable(const AccessoryUpgradeEntry& entry)
{
    return entry.isConnectedByWire || entry.btHidUpgradable;
}

inline bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

inline AccessoriesMultiUpgBanner banner(const char* image, const char* textColor, const char* background,
                                        std::string text)
{
    return AccessoriesMultiUpgBanner{image, std::move(text), textColor, background, true};
}

} // namespace holmar::viewModels::multiUpgrade
