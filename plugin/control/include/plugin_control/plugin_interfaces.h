#pragma once

// The interfaces that cross the boundary between the host programs and the device plug-in.
// Both sides are built with the same compiler and run-time library, so standard strings,
// vectors, functions and shared pointers pass by reference. The order of the operations in
// each interface is part of the contract: add nothing in the middle.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plugin_control {

// The host's logger. The plug-in calls it from any of its threads at once.
class IPluginLogger {
public:
    virtual ~IPluginLogger() = default;
    // type: 0 warning, 1 information, 2 debug, 3 error. The plug-in always passes 2.
    virtual void log(const std::string& text, int type) = 0;
};

// One call as the host describes it.
struct ICallInfo {
    std::string cid;    // the host's call id, decimal digits
    int state = 0;      // 0 idle, 1 alerting, 2 connected, 3 held
    int direction = 0;  // kept and logged only
    bool mute = false;
};

// The host's configuration sink: every report and device message of the plug-in ends here.
// Called from any plug-in thread.
class IPluginConfig {
public:
    virtual ~IPluginConfig() = default;
    virtual void onDoNotDisturbChanged(bool enabled) = 0;
    virtual void resetCompleted() = 0;
    virtual int checkNewVersionFirmware(const std::string& device_id, const std::string& version,
                                        const std::string& name) = 0;
    virtual int checkVersion(const std::string& device_type, const std::string& version) = 0;
    virtual int checkVersionAll() = 0;
    virtual void reportFirmwareUpgradeResult(int result) = 0;
    virtual void reportUpgradableResult(bool upgradable) = 0;
    virtual void reportDownloadProgress(int percentage) = 0;
    virtual void reportLogFecthStatus(int status) = 0;
    virtual void reportInventory(const std::map<std::string, std::string>& headset,
                                 const std::map<std::string, std::string>& dock) = 0;
    virtual void deviceToUIChannel(const std::string& json) = 0;
};

// The host's call controller: headset keys become call actions here.
class IPluginCallController {
public:
    virtual ~IPluginCallController() = default;
    virtual void answerCall(const std::string& device_id, const std::string& cid) = 0;
    virtual void endCall(const std::string& device_id, const std::string& cid) = 0;
    virtual void holdCall(const std::string& device_id, const std::string& cid) = 0;
    virtual void resumeCall(const std::string& device_id, const std::string& cid) = 0;
    virtual void rejectCall(const std::string& device_id, const std::string& cid) = 0;
    virtual void muteCall(const std::string& device_id, const std::string& cid, bool state) = 0;
    virtual void unmuteCall(const std::string& device_id, const std::string& cid, bool state) = 0;
    virtual void onPluginRegistered(const std::string& text) = 0;
    virtual void onDeviceAdded(const std::string& device_id, int vendor_id, int product_id, const std::string& vendor,
                               const std::string& model, const std::string& serial) = 0;
    virtual void onDeviceRemoved(const std::string& device_id, int vendor_id, int product_id,
                                 const std::string& vendor, const std::string& model, const std::string& serial) = 0;
    // Three operations the plug-in never calls; they keep onSpecialKey in its place.
    virtual void reserved1() = 0;
    virtual void reserved2() = 0;
    virtual void reserved3() = 0;
    virtual void onSpecialKey(const std::string& device_id, const std::string& cid) = 0;
};

// What the plug-in offers the host for calls and the active audio device.
class IPluginCallControlCallback {
public:
    virtual ~IPluginCallControlCallback() = default;
    virtual bool setAudioDevice(const std::string& device_id, const std::string& device_name,
                                const std::string& serial_number) = 0;
    // Two operations that answer false; they keep the later ones in their places.
    virtual bool reserved1() = 0;
    virtual bool reserved2() = 0;
    virtual void mute(const std::string& device_id, const std::string& cid) = 0;
    virtual void unmute(const std::string& device_id, const std::string& cid) = 0;
    virtual void createCall(const std::string& device_id, const std::string& cid, int direction) = 0;
    virtual void incomingCall(const std::string& device_id, const std::string& cid, int ringing) = 0;
    virtual void ringbackCall(const std::string& device_id, const std::string& cid) = 0;
    virtual void connectCall(const std::string& device_id, const std::string& cid) = 0;
    virtual void holdCall(const std::string& device_id, const std::string& cid) = 0;
    virtual void resumeCall(const std::string& device_id, const std::string& cid) = 0;
    virtual void endCall(const std::string& device_id, const std::string& cid) = 0;
    virtual void getHeadsetStat(const std::string& device_id, std::string& stat) = 0;
    virtual void callStateSync(const std::string& device_id, const std::vector<ICallInfo>& calls, int num_calls) = 0;
    // The plug-in keeps the controller weakly.
    virtual void registerPluginControl(std::shared_ptr<IPluginCallController> controller) = 0;
    virtual std::shared_ptr<IPluginCallController> getPluginControl() = 0;
};

// Kept by the plug-in for the host; the plug-in never calls it.
using DeviceAvailabilityHook = std::function<void(const std::string& device_id, bool available)>;

// What the plug-in offers the host for settings, upgrades and the JSON device channel.
class IPluginConfigCallback {
public:
    virtual ~IPluginConfigCallback() = default;
    virtual void set_registration(bool registered) = 0;
    virtual bool setConfigSetting(const std::string& device_id, int type, int value) = 0;
    virtual int getConfigSetting(const std::string& device_id, int usage_id) = 0;
    virtual bool getHeadsetVersion(const std::string& device_id, std::string& version) = 0;
    virtual bool getHeadsetModel(const std::string& device_id, std::string& model) = 0;
    // Flashes only the bytes of the file whose SHA-256 is firmware_sha256 (hexadecimal); a file
    // that differs, or an empty digest, is refused.
    virtual int upgradeFirmware(const std::string& device_id, const std::string& firmware_path,
                                const std::string& firmware_sha256) = 0;
    virtual bool checkUpgradeVersion(const std::string& device_id, const std::string& model,
                                     const std::string& ready_version, const std::string& firmware_path) = 0;
    virtual void setDoNotDisturb(const std::string& device_id, int value) = 0;
    virtual int resetDevice(const std::string& serial) = 0;
    virtual bool isResettable(const std::string& device_id) = 0;
    virtual int requestHeadsetLog(const std::string& device_id, const std::string& log_path) = 0;
    virtual void uiToDeviceChannel(const std::string& json) = 0;
    virtual void registerDeviceAvailabilityHook(DeviceAvailabilityHook hook) = 0;
    // The plug-in keeps the sink weakly; the host owns it.
    virtual void setPluginConfig(const std::weak_ptr<IPluginConfig>& config) = 0;
    virtual std::shared_ptr<IPluginConfig> getPluginConfig() = 0;
    virtual void setUpgradeSource(int source) = 0;
    virtual void rebootHeadset() = 0;
};

} // namespace plugin_control
