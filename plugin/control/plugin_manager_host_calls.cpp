// The host's calls into the plug-in manager beyond its lifecycle. The configuration operations
// check, once at entry, that the host names the device it talks to, and forward to the flat
// device API; the JSON command channel has a dispatcher of its own. The call-control operations
// are in plugin_manager_call_control.cpp.

#include "control/config_type_usage.h"
#include "control/flat_device_api.h"
#include "control/host_command_dispatch.h"
#include "control/plugin_log.h"
#include "control/plugin_manager.h"

#include <array>

namespace plugin_control {

int configTypeToUsageId(int type)
{
    static constexpr std::array<int, 8> kUsageIds = {0x24, 0x22, 0x23, 4, 10, 9, 6, 7};
    if (type < 0 || type >= static_cast<int>(kUsageIds.size())) {
        return -1;
    }
    return kUsageIds[static_cast<std::size_t>(type)];
}

void PluginManager::set_registration(bool registered)
{
    ::set_registration(registered);
}

bool PluginManager::setConfigSetting(const std::string& device_id, int type, int value)
{
    constexpr const char* kName = "plugin_control::PluginManager::setConfigSetting";
    if (!is_active_device(device_id)) {
        return false;
    }
    plugin_log("ZadudadOzezor: %s:\n", kName);
    const int usage_id = configTypeToUsageId(type);
    if (usage_id < 0) {
        return false;
    }
    plugin_log("ZadudadOzezor: %s: setting for usage_id 0x%2x, value %d\n", kName, static_cast<unsigned>(usage_id),
               value);
    return set_config_setting(usage_id, value);
}

int PluginManager::getConfigSetting(const std::string& device_id, int usage_id)
{
    if (!is_active_device(device_id)) {
        return -1;
    }
    // The host passes a usage id here, not a configuration type: no mapping.
    plugin_log("ZadudadOzezor: %s: get config for usage_id %d \n", "plugin_control::PluginManager::getConfigSetting",
               usage_id);
    return get_config_setting(usage_id);
}

bool PluginManager::getHeadsetVersion(const std::string& device_id, std::string& version)
{
    if (!is_active_device(device_id)) {
        return false;
    }
    version = get_headset_version(device_id);
    plugin_log("ZadudadOzezor: %s: version %s\n", "plugin_control::PluginManager::getHeadsetVersion", version.c_str());
    return !version.empty();
}

bool PluginManager::getHeadsetModel(const std::string& device_id, std::string& model)
{
    if (!is_active_device(device_id)) {
        return false;
    }
    model = get_headset_model(device_id);
    plugin_log("ZadudadOzezor: %s: model %s\n", "plugin_control::PluginManager::getHeadsetModel", model.c_str());
    return !model.empty();
}

int PluginManager::upgradeFirmware(const std::string& device_id, const std::string& firmware_path,
                                   const std::string& firmware_sha256)
{
    plugin_log("ZadudadOzezor: %s: upgrade starts\n", "plugin_control::PluginManager::upgradeFirmware");
    return upgrade_firmware(device_id.c_str(), firmware_path.c_str(), firmware_sha256.c_str());
}

bool PluginManager::checkUpgradeVersion(const std::string& device_id, const std::string& model,
                                        const std::string& ready_version, const std::string& firmware_path)
{
    // The adapter is upgraded whatever audio device the host talks to.
    if ((model.empty() || model != "zib-dongle") && !is_active_device(device_id)) {
        return false;
    }
    return check_upgrade_version(device_id.c_str(), model.c_str(), ready_version.c_str(), firmware_path.c_str(), "");
}

void PluginManager::setDoNotDisturb(const std::string& /*device_id*/, int value)
{
    plugin_log("ZadudadOzezor: %s: ENTER, value %d\n", "plugin_control::PluginManager::setDoNotDisturb", value);
    dnd_state_ = value == 1;
    // The headset's next do-not-disturb report is the echo of this change.
    dnd_from_host_ = true;
    set_control_setting(10, value);
}

int PluginManager::resetDevice(const std::string& serial)
{
    return reset_device(serial.c_str()) ? 1 : 0;
}

bool PluginManager::isResettable(const std::string& device_id)
{
    return is_active_device(device_id) && is_resettable();
}

int PluginManager::requestHeadsetLog(const std::string& device_id, const std::string& log_path)
{
    if (!is_active_device(device_id)) {
        return -1;
    }
    return request_headset_log(device_id, log_path, currentSlot());
}

void PluginManager::uiToDeviceChannel(const std::string& json)
{
    host_command_dispatch::run(*this, json);
}

void PluginManager::registerDeviceAvailabilityHook(DeviceAvailabilityHook hook)
{
    plugin_log("ZadudadOzezor: %s: ENTER\n", "plugin_control::PluginManager::registerDeviceAvailabilityHook");
    register_device_availability_hook(std::move(hook));
}

void PluginManager::setUpgradeSource(int source)
{
    set_upgsrc(static_cast<std::uint8_t>(source));
}

void PluginManager::rebootHeadset()
{
    reboot_headset();
}

} // namespace plugin_control
