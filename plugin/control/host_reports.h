#pragma once

// Reports from the plug-in to the host. They find the plug-in manager at the moment of the call,
// lock the host interface they need and call it, or drop the report when either is gone. Any
// thread; they never wait.

#include <string>

namespace headset_plugin {

// Hands one JSON message to the host's deviceToUIChannel.
void send_json(const std::string& json);

void reportFirmwareUpgradeResult(const std::string& serial, int result);

} // namespace headset_plugin
