#pragma once

#include "control/services/mgmt_service.h"

#include <memory>

namespace plugin_control {

// The plug-in core as the management manager sees it: the device manager's mode and queries, the
// host reports and the host's version checks. Stateless; any thread.
std::shared_ptr<headset_plugin::mgmt_host_api> make_mgmt_host_api();

} // namespace plugin_control
