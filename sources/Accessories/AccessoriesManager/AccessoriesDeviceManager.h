#pragma once

// Understands the device plug-in's messages and answers them: routes each message by its "cmd",
// decodes it, keeps the accessory cache current, answers the plug-in with host messages and fires
// the accessories manager's delegates. It also carries the setting requests and device queries
// the view models make through the accessories manager.
//
// Threads: the dispatcher runs synchronously on the plug-in thread that called the host, and
// two plug-in threads may be inside it at once; it takes no lock of its own (the cache serialises
// its lists). Queries and setting requests run on the caller's thread. Must be made with
// std::make_shared: answers that outlive a message hold it weakly.

#include "Accessories/AccessoriesManager/AccessoryRecords.h"
#include "Accessories/AccessoriesManager/IAccessoriesManager.h"
#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Utilities/Handle.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class AccessoriesCacheManager;
class AccessoriesConfigManager;
class HeadsetUpgradeManager;
class ICoreFramework;

class AccessoriesDeviceManager : public std::enable_shared_from_this<AccessoriesDeviceManager> {
public:
    // Which message families are handled and which settings are shown. Fixed for the life of the
    // object; tests choose other combinations.
    struct Features {
        bool advancedSetting = true;       // A: remote and advanced setting messages
        bool firmwareUpgrade = true;       // F: firmware upgrade messages and multi-device upgrades
        bool headsetRemoteSetting = false; // R: remote configuration of headsets
        bool headsetSetting = true;        // H: settings of headsets are shown
        bool cameraSetting = true;         // C: settings of cameras are shown
    };
    using TextMap = std::map<std::string, std::string>;

    AccessoriesDeviceManager(dovra::handle<ICoreFramework> core,
                             std::weak_ptr<accessories::IAccessoriesManager> manager);
    AccessoriesDeviceManager(dovra::handle<ICoreFramework> core,
                             std::weak_ptr<accessories::IAccessoriesManager> manager, Features features);
    virtual ~AccessoriesDeviceManager();

    // Every message past the accessories manager's pre-filter. Never throws.
    virtual void deviceToUIChannel(const std::string& json);
    virtual void removeDownloadDirectory();
    // Stores the administrator credential (the code and the management key suffix) and answers it.
    virtual dovra::encrypted_std_string setAdminActivationCode(const dovra::encrypted_std_string& code);
    virtual void syncSchemaConfigs(bool adminMode);
    // The value setting updates carry when the core runs as a service; set once at start.
    void setManagementToken(const dovra::encrypted_std_string& token);

    // Handlers of the dispatch.
    void deviceAdded(const device_info& info);
    void settingUpdateFromDevice(const std::string& setting, const std::string& product, const std::string& model,
                                 const std::string& softwareVersion, const std::string& serial,
                                 const std::string& dockSerial, const std::string& connectionType);
    void getSchemaRequest(bool adminMode, bool serviceMode, const std::string& model,
                          const std::string& softwareVersion, const std::string& serial,
                          const std::string& dockSerial, const std::string& connectionType);

    // Setting requests.
    void resetSetting(const std::string& serial);
    void batchResetSetting(const std::string& serial, const std::vector<std::string>& settingIds);
    void groupSettingUpdateSetting(const std::string& serial, const group_setting_update& update, bool final);
    // Puts the secure value into every entry in admin and in service mode.
    void updateAccessorySetting(const std::string& serial, const update_setting& update, bool final);
    void updateDeviceSetting(const std::string& serial, const update_setting& update, bool final);

    // Queries, answered from the cache.
    bool getDeviceSetting(const std::string& serial, setting_array& settings);
    bool getDeviceSettingById(const std::string& deviceId, setting_array& settings);
    void getDeviceList(device_list& devices);
    bool setDeviceDetails(const std::string& deviceId, std::string& productName, std::string& model,
                          std::string& serial, std::string& versionUpgradeTo, std::string& currentVersion,
                          std::string& connectType);
    bool isPrivacyEnabled(const std::string& serial);
    bool hasDeviceLocale(const std::string& serial);
    bool getMultiUpgradeInfo(const std::string& serial, accessory_upg_status& status);
    bool isUpgradeInProgress();
    bool getDeviceUpgradeInfo(const std::string& serial, AccessoryInfoRecord& info);
    // Reads the device's persisted channel ("Stable" when none, then persisted) into the cache.
    void loadUpgradeChannel(const std::string& serial);

    // The firmware upgrade, inventory and log-collection steps. They are reached from the dispatch
    // and the accessories manager; the ones with a body of their own come with the upgrade and
    // inventory work, and until then do nothing or answer false.
    virtual void inventoryReport(const TextMap& headset, const TextMap& dock, const std::string& connectionStatus,
                                 const std::string& serial);
    virtual void downloadManifest(const device_setting_upgrading_info& info);
    virtual void downloadImage(const device_setting_upgrading_info& info);
    virtual void upgradeAvailable(const device_setting_upgrading_info& info);
    virtual void onDownloadProgress(const device_setting_upgrading_info& info);
    virtual void firmwareUpgradeStatus(const device_setting_upgrading_info& info);
    virtual void onDeviceRebooting(const device_setting_upgrading_info& info);
    virtual void requestDownloadManifest(const std::string& serial, std::string model,
                                         const std::string& softwareVersion, const std::string& dockSerial,
                                         const std::string& connectionType, const std::string& channel);
    virtual void switchUpgradeChannel(const std::string& serial, bool beta);
    virtual bool isBetaChannel(const std::string& serial);
    virtual std::string getUpgradeChannelSource(const std::string& serial);
    virtual std::string getUpgradeChannel(const std::string& serial);
    virtual bool checkManifestForDevice(const std::string& serial);
    virtual void setLocale(const std::string& serial, const std::string& locale);
    virtual VersionValidationResult selectLocalFile(const std::string& serial, const std::string& filePath);
    virtual bool upgradeFromLocalFile(const std::string& serial);
    virtual void cancelDeviceUpgrade(const std::string& serial);
    virtual void doAccessoriesFirmwareUpdate(const std::string& first, const std::string& second,
                                             const std::string& third, const std::string& serial, bool cancelled);
    virtual void sendUpgAvailable(bool force);
    virtual void userAnticipateUpgradeRequest(const std::string& serial);
    virtual void accessoriesUpgradeProcessStarted();
    virtual void accessoriesUpgradeProcessFinished();
    virtual void onUserLogout();
    virtual void getLogBundle(const std::string& serial, const std::string& folderName);
    virtual void collectAccLogs(const std::string& logFolder, const std::string& serial);
    virtual void notifyInventoryReady();
    virtual void notifyInventoryDisconnected();

    // Delegate firing; nothing happens once the accessories manager is gone.
    void fireAccessoriesSettingEvent(events::AccessoriesSettingEvent event, const setting_array& settings,
                                     const device_list& devices);
    void fireMultiUpgradeEvent(events::AccessoriesMultiUpdateEvent event, const accessories_multi_upgrade& info);
    void fireDelegateWithArgument(const accessory_upg_status& status);
    void fireDelegateWithArgument(const std::string& stopMediaStreamSerial);
    void fireLogCollectionCompleted();

    const Features& features() const { return mFeatures; }
    // Tests and the upgrade work reach the cache and the configuration manager through these.
    const std::shared_ptr<AccessoriesCacheManager>& cache() const { return mCacheManager; }
    const std::shared_ptr<AccessoriesConfigManager>& configManager() const { return mConfigManager; }

    // The 21 commands in the order the dispatcher knows them.
    static const std::vector<std::string>& commandNames();

protected:
    using JsonCallback = std::function<void(const std::string&)>;
    // Sends through the accessories manager while it lives.
    JsonCallback plainAnswer();
    // As plainAnswer, only while this object lives too; then runs `followUp`.
    JsonCallback guardedAnswer(std::function<void()> followUp = {});
    std::shared_ptr<accessories::IAccessoriesManager> lockManager();

private:
    void dispatch(const std::string& command, const std::string& json);
    bool commandEnabled(const std::string& command) const;
    void onPrivacy(const std::string& json);
    void onConfigReport(const std::string& json);
    void onConfigRequest(const std::string& json);
    void onSchemaRequest(const std::string& json);
    template <typename Decode, typename Handle>
    void onUpgradeMessage(const std::string& json, const char* enterLine, const char* failureLine, Decode decode,
                          Handle handle);
    void onLogFetchStatus(const std::string& json);
    void onLanguageList(const std::string& json);
    void onDeviceRemoved(const std::string& json);
    void onFriendlyName(const std::string& json);
    void onChannelChanged(const std::string& json);
    void onColorCode(const std::string& json);
    void onBindingState(const std::string& json);
    void onUpgradeSource(const std::string& json);
    void publishSettings(const std::string& serial);
    void checkSecureCamera(const std::string& serial);
    void startSecureTokenTask(const std::string& serial);
    dovra::encrypted_std_string managementToken() const;

    const Features mFeatures;
    std::weak_ptr<accessories::IAccessoriesManager> mAccessoriesManager;
    std::shared_ptr<AccessoriesCacheManager> mCacheManager;
    std::shared_ptr<AccessoriesConfigManager> mConfigManager;
    std::shared_ptr<HeadsetUpgradeManager> mUpgradeManager;
    dovra::handle<ICoreFramework> mCoreFramework;
    // The inventory steps fill these.
    std::map<std::string, std::pair<TextMap, TextMap>> mInventories;
    TimerHandle mManifestReadyTimer;
    std::atomic<bool> mInventoryReady{false};
    const std::pair<bool, bool> mModelExclusions{false, false};
    // Written once at start, before the plug-in can call; read on plug-in threads afterwards.
    dovra::encrypted_std_string mManagementToken;
};
