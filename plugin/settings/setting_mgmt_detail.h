#pragma once

// Names the setting manager's source files share; not part of its interface.

namespace plugin_setting_mgmt::detail {

// The worker task that reports a device's setting data to the host.
inline constexpr const char* kReportTask = "setting_data_ready";
// The adapter whose settings go through the adapter writer.
inline constexpr const char* kAdapterProduct = "Varen USB-C HD Adapter";

} // namespace plugin_setting_mgmt::detail
