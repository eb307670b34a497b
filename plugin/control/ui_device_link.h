#pragma once

#include "control/services/ui_device_api.h"

#include <memory>

namespace plugin_control {

// The plug-in core as the UI bridge sees it. Stateless; any thread.
std::shared_ptr<headset_plugin_ui::ui_device_api> make_ui_device_api();

} // namespace plugin_control
