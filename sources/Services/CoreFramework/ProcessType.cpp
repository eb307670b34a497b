/*
 * Maps a process type to its log label by using the enumeration's number as a table index.
 */
#include "Services/CoreFramework/ProcessType.h"

#include <array>

std::string processTypeLabel(ProcessType type)
{
    // Order matters: Accessories is 6, so "accessories" must stay the seventh entry.
    static constexpr std::array<const char*, 15> kLabels = {
        "main",    "media",   "quorel",  "calling", "meetings",   "renderer",   "accessories", "helper",
        "updater", "crashpad", "gpu",    "utility", "extension",  "broker",     "system_all",
    };
    const auto index = static_cast<int32_t>(type);
    // A cast can carry any number: 14 gives "system_all", 15 and -1 give "unknown".
    if (index < 0 || index >= static_cast<int32_t>(kLabels.size())) {
        return "unknown";
    }
    return kLabels[static_cast<size_t>(index)];
}
