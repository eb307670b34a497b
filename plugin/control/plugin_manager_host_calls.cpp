// The host's calls into the plug-in manager beyond its lifecycle. Until call-state arbitration,
// the active-device registry and the host command dispatch are in place, there is no device the
// host can talk to: each operation logs its entry line and answers as it does for a device that is
// not the active one. Operations that only forward to the flat device API forward already.

#include "control/flat_device_api.h"
#include "control/plugin_log.h"
#include "control/plugin_manager.h"

namespace plugin_control {

bool PluginManager::setAudioDevice(const std::string& device_id, const std::string& device_name,
                                   const std::string& serial_number)
{
    plugin_log("ZadudadOzezor: %s: device_id=%s, device_name=%s, serial=%s\n", "plugin_control::PluginManager::setAudioDevice",
               device_id.c_str(), device_name.c_str(), serial_number.c_str());
    if (isPluginStopping()) {
        return false;
    }
    return set_audio_device(device_id.c_str(), device_name.c_str(), serial_number.c_str());
}

bool PluginManager::reserved1()
{
    return false;
}

bool PluginManager::reserved2()
{
    return false;
}

void PluginManager::mute(const std::string& /*device_id*/, const std::string& cid)
{
    plugin_log("ZadudadOzezor: %s: cid=%s\n", "plugin_control::PluginManager::mute", cid.c_str());
}

void PluginManager::unmute(const std::string& /*device_id*/, const std::string& cid)
{
    plugin_log("ZadudadOzezor: %s: cid=%s\n", "plugin_control::PluginManager::unmute", cid.c_str());
}

void PluginManager::createCall(const std::string& /*device_id*/, const std::string& cid, int direction)
{
    plugin_log("ZadudadOzezor: %s: cid=%s, call direction=%d\n", "plugin_control::PluginManager::createCall", cid.c_str(),
               direction);
}

void PluginManager::incomingCall(const std::string& /*device_id*/, const std::string& cid, int /*ringing*/)
{
    plugin_log("ZadudadOzezor: %s: cid=%s\n", "plugin_control::PluginManager::incomingCall", cid.c_str());
}

void PluginManager::ringbackCall(const std::string& /*device_id*/, const std::string& cid)
{
    plugin_log("ZadudadOzezor: %s: cid=%s\n", "plugin_control::PluginManager::ringbackCall", cid.c_str());
}

void PluginManager::connectCall(const std::string& /*device_id*/, const std::string& cid)
{
    plugin_log("ZadudadOzezor: %s: cid=%s\n", "plugin_control::PluginManager::connectCall", cid.c_str());
}

void PluginManager::holdCall(const std::string& /*device_id*/, const std::string& cid)
{
    plugin_log("ZadudadOzezor: %s: cid=%s\n", "plugin_control::PluginManager::holdCall", cid.c_str());
}

void PluginManager::resumeCall(const std::string& /*device_id*/, const std::string& cid)
{
    plugin_log("ZadudadOzezor: %s: cid=%s\n", "plugin_control::PluginManager::resumeCall", cid.c_str());
}

void PluginManager::endCall(const std::string& /*device_id*/, const std::string& cid)
{
    plugin_log("ZadudadOzezor: %s: cid=%s\n", "plugin_control::PluginManager::endCall", cid.c_str());
}

void PluginManager::getHeadsetStat(const std::string& /*device_id*/, std::string& /*stat*/)
{
    plugin_log("ZadudadOzezor: %s:\n", "plugin_control::PluginManager::getHeadsetStat");
}

void PluginManager::callStateSync(const std::string& device_id, const std::vector<ICallInfo>& calls, int num_calls)
{
    plugin_log("ZadudadOzezor: %s: device_id:[%s], calls.size:[%d], num_calls:[%d]\n",
               "plugin_control::PluginManager::callStateSync", device_id.c_str(), static_cast<int>(calls.size()),
               num_calls);
}

void PluginManager::set_registration(bool registered)
{
    ::set_registration(registered);
}

bool PluginManager::setConfigSetting(const std::string& /*device_id*/, int /*type*/, int /*value*/)
{
    return false;
}

int PluginManager::getConfigSetting(const std::string& /*device_id*/, int /*usage_id*/)
{
    return -1;
}

bool PluginManager::getHeadsetVersion(const std::string& /*device_id*/, std::string& /*version*/)
{
    return false;
}

bool PluginManager::getHeadsetModel(const std::string& /*device_id*/, std::string& /*model*/)
{
    return false;
}

int PluginManager::upgradeFirmware(const std::string& device_id, const std::string& firmware_path)
{
    plugin_log("ZadudadOzezor: %s: upgrade starts\n", "plugin_control::PluginManager::upgradeFirmware");
    return upgrade_firmware(device_id.c_str(), firmware_path.c_str());
}

bool PluginManager::checkUpgradeVersion(const std::string& /*device_id*/, const std::string& /*model*/,
                                        const std::string& /*ready_version*/, const std::string& /*firmware_path*/)
{
    return false;
}

void PluginManager::setDoNotDisturb(const std::string& /*device_id*/, int value)
{
    plugin_log("ZadudadOzezor: %s: ENTER, value %d\n", "plugin_control::PluginManager::setDoNotDisturb", value);
}

int PluginManager::resetDevice(const std::string& serial)
{
    return reset_device(serial.c_str()) ? 1 : 0;
}

bool PluginManager::isResettable(const std::string& /*device_id*/)
{
    return false;
}

int PluginManager::requestHeadsetLog(const std::string& /*device_id*/, const std::string& /*log_path*/)
{
    return -1;
}

void PluginManager::uiToDeviceChannel(const std::string& /*json*/)
{
    plugin_log("ZadudadOzezor: recv json calls from client\n");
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
