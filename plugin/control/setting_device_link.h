#pragma once

#include "control/services/setting_device_api.h"

#include <memory>

namespace plugin_control {

// The plug-in core as the setting manager sees it: the flat device API and the host channel.
// Stateless; any thread.
std::shared_ptr<plugin_setting_mgmt::setting_device_api> make_setting_device_api();

} // namespace plugin_control
