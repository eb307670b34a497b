#pragma once

namespace plugin_control {

// The device usage id a host configuration type of setConfigSetting stands for: 0 -> 0x24,
// 1 -> 0x22, 2 -> 0x23, 3 -> 4, 4 -> 10, 5 -> 9, 6 -> 6, 7 -> 7. Any other type answers -1 and is
// refused.
int configTypeToUsageId(int type);

} // namespace plugin_control
