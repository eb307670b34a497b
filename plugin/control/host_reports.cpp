#include "control/host_reports.h"

#include "control/flat_device_api.h"
#include "control/plugin_log.h"
#include "control/plugin_manager.h"

namespace headset_plugin {
namespace {

constexpr std::size_t kLoggedJsonLimit = 2048;
constexpr std::size_t kLoggedJsonCut = 2000;

std::shared_ptr<plugin_control::IPluginConfig> hostConfig()
{
    auto manager = plugin_control::currentPluginManager();
    return manager ? manager->getPluginConfig() : nullptr;
}

} // namespace

void send_json(const std::string& json)
{
    if (json.find("ruvo_response") != std::string::npos) {
        plugin_log("ZadudadOzezor: %s: send json to client: ruvo_reaponse\n", "headset_plugin::send_json");
    } else {
        const std::string logged = json.size() >= kLoggedJsonLimit ? json.substr(0, kLoggedJsonCut) : json;
        plugin_log("ZadudadOzezor: send json to client: %s\n", logged.c_str());
    }
    if (auto config = hostConfig()) {
        config->deviceToUIChannel(json);
    }
    plugin_log("ZadudadOzezor: %s: exit \n", "headset_plugin::send_json");
}

void reportFirmwareUpgradeResult(const std::string& serial, int result)
{
    constexpr const char* kName = "headset_plugin::reportFirmwareUpgradeResult";
    plugin_log("ZadudadOzezor: %s: result = %d, serial:%s\n", kName, result, serial.c_str());
    rmv_file_path(serial);

    const auto services = plugin_control::current_plugin_services();
    if (plugin_control::multiple_upgrade_enabled) {
        if (services.setting_mgmt) {
            services.setting_mgmt->reportUpgradeResult(serial, result, send_json);
        }
        return;
    }
    if (auto config = hostConfig()) {
        config->reportFirmwareUpgradeResult(result);
    }
    plugin_log("ZadudadOzezor: %s: notify_upgrade_result: result - %d\n", kName, result);
    if (services.ui) {
        services.ui->notify_upgrade_result(result);
    }
}

} // namespace headset_plugin
