#pragma once

// The accessories service as the view models hold it: the core's lifecycle face widened with the
// operations on accessories and the five delegates through which the device side reports.
//
// Delegates fire synchronously on the firing thread: plug-in threads for device messages, the
// caller's thread for operations. Subscribers queue their own work to the GUI thread.

#include "Accessories/AccessoriesManager/AccessoryRecords.h"
#include "Services/CoreFramework/IAccessoriesManager.h"
#include "Utilities/Delegate.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace accessories {

class IAccessoriesManager : public ::IAccessoriesManager {
public:
    using MultiUpgradeDelegate =
        dovra::delegate<void(events::AccessoriesMultiUpdateEvent, const accessories_multi_upgrade&)>;
    using UpgradeStatusDelegate = dovra::delegate<void(const accessory_upg_status&)>;
    using SettingDelegate =
        dovra::delegate<void(events::AccessoriesSettingEvent, const setting_array&, const device_list&)>;
    // The serial of a device whose upgrade is about to start.
    using StopMediaStreamDelegate = dovra::delegate<void(const std::string&)>;
    using LogCollectionCompletedDelegate = dovra::delegate<void()>;

    ~IAccessoriesManager() override = default;

    virtual std::string getActiveHeadsetStat() = 0;
    virtual void onUserLoggingOut() = 0;
    virtual void resetSetting(const std::string& serial) = 0;
    virtual bool isBetaChannel(const std::string& serial) = 0;
    virtual std::string getUpgradeChannelSource(const std::string& serial) = 0;
    virtual std::string getUpgradeChannel(const std::string& serial) = 0;
    virtual void switchUpgradeChannel(const std::string& serial, bool beta) = 0;
    virtual bool checkManifestForDevice(const std::string& serial) = 0;
    virtual void batchResetSetting(const std::string& serial, const std::vector<std::string>& settingIds) = 0;
    virtual bool isPrivacyEnabled(const std::string& serial) = 0;
    virtual void getLogBundle(const std::string& serial, const std::string& folderName) = 0;
    virtual void updateAccessorySetting(const std::string& serial, const update_setting& update, bool final) = 0;
    virtual void groupSettingUpdateSetting(const std::string& serial, const group_setting_update& update,
                                           bool final) = 0;
    virtual void setLocale(const std::string& serial, const std::string& locale) = 0;
    virtual VersionValidationResult selectLocalFile(const std::string& serial, const std::string& filePath) = 0;
    virtual bool upgradeFromLocalFile(const std::string& serial) = 0;
    virtual void cancelDeviceUpgrade(const std::string& serial) = 0;
    virtual bool getDeviceSettingById(const std::string& deviceId, setting_array& settings) = 0;
    virtual bool getDeviceSetting(const std::string& serial, setting_array& settings) = 0;
    virtual void getDeviceList(device_list& devices) = 0;
    virtual bool getDeviceUpgradeInfo(const std::string& serial, AccessoryInfoRecord& info) = 0;
    virtual bool isUpgradeInProgress() = 0;
    virtual void doAccessoriesFirmwareUpdate(const std::string& first, const std::string& second,
                                             const std::string& third, const std::string& serial,
                                             bool cancelled) = 0;
    virtual void sendUpgAvailable() = 0;
    virtual void userAnticipateUpgradeRequest(const std::string& serial) = 0;
    virtual void accessoriesUpgradeProcessStarted() = 0;
    virtual void accessoriesUpgradeProcessFinished() = 0;
    // Fills the six texts with the upgrade entry of the device.
    virtual bool setDeviceDetails(const std::string& deviceId, std::string& productName, std::string& model,
                                  std::string& serial, std::string& versionUpgradeTo, std::string& currentVersion,
                                  std::string& connectType) = 0;
    virtual bool getMultiUpgradeInfo(const std::string& serial, accessory_upg_status& status) = 0;
    virtual int32_t getProductType(const std::string& modelOrAdapterName) = 0;
    virtual bool hasDeviceLocale(const std::string& serial) = 0;
    // The only way a message leaves the host for the plug-in; callable from any thread.
    virtual void sendJsonToPlugin(const std::string& json) = 0;
    virtual bool isAdminModeEnabled() const = 0;
    virtual bool isRunAsService() const = 0;
    // An empty serial collects the logs of every headset.
    virtual void collectAccLogs(const std::string& logFolder, const std::string& serial) = 0;

    // Made here and never replaced.
    const std::shared_ptr<MultiUpgradeDelegate> mMultiUpgradeEvent = std::make_shared<MultiUpgradeDelegate>();
    const std::shared_ptr<UpgradeStatusDelegate> mUpgradeStatusEvent = std::make_shared<UpgradeStatusDelegate>();
    const std::shared_ptr<SettingDelegate> mSettingEvent = std::make_shared<SettingDelegate>();
    const std::shared_ptr<StopMediaStreamDelegate> mStopMediaStreamEvent =
        std::make_shared<StopMediaStreamDelegate>();
    const std::shared_ptr<LogCollectionCompletedDelegate> mLogCollectionCompletedEvent =
        std::make_shared<LogCollectionCompletedDelegate>();
};

} // namespace accessories
