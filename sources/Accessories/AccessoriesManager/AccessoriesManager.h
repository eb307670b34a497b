#pragma once

// The host-side accessories service: loads the device plug-in, registers as its host, filters
// every device message on its way in and gates every message on its way out.

#include "Accessories/AccessoriesManager/AccessoriesDeviceManager.h"
#include "Accessories/AccessoriesManager/AccessoriesPluginControl.h"
#include "Accessories/AccessoriesManager/IAccessoriesManager.h"
#include "Services/Adapters/TovikAdapter/ITovikAdapter.h"
#include "Accessories/AccessoriesManager/InventoryCaches.h"
#include "Accessories/AccessoriesManager/ManagementKeySuffix.h"
#include "Services/Adapters/ITarskAdapter.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <plugin_control/plugin_interfaces.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class AccessoriesManager : public ICoreFrameworkCallback,
                           public accessories::IAccessoriesManager,
                           public plugin_control::IPluginCallController,
                           public plugin_control::IPluginConfig,
                           public plugin_control::IPluginLogger,
                           public ITovikAdapterCallback,
                           public std::enable_shared_from_this<AccessoriesManager> {
public:
    // The cloud adapters; an adapter without a factory is not made and its steps are skipped.
    struct AdapterFactories {
        std::function<std::shared_ptr<ITarskAdapter>(dovra::handle<ICoreFramework>)> tarsk;
        std::function<std::shared_ptr<ITovikAdapter>(dovra::handle<network::INetworkManager>)> tovik;
    };

    using DeviceManagerFactory = std::function<std::shared_ptr<AccessoriesDeviceManager>(
        dovra::handle<ICoreFramework>, std::weak_ptr<AccessoriesManager>)>;

    static constexpr std::chrono::milliseconds kLoginReportDelay{500};
    static constexpr const char* kPolicyKeyPath = management_key::kPolicyKeyPath;
    static constexpr const char* kManagementKeySuffixValue = management_key::kSuffixValueName;

    explicit AccessoriesManager(dovra::handle<ICoreFramework> core);
    ~AccessoriesManager() override;

    // Seams, set before initialize.
    void setDeviceManagerFactory(DeviceManagerFactory factory);
    void setBoardSerialFile(std::filesystem::path file);
    void setAdapterFactories(AdapterFactories factories);
    // Tests: the wait between sign-in and reporting.
    void setLoginReportDelay(std::chrono::milliseconds delay) { mLoginReportDelay = delay; }

    // What the core framework's accessories-manager factory should be.
    static std::shared_ptr<::IAccessoriesManager> create(const std::shared_ptr<ICoreFramework>& core,
                                                       AdapterFactories factories = {});

    // IAccessoriesManager
    void initialize() override;
    void uninitialize() override;
    // Device-management reporting starts 500 ms after sign-in and stops at sign-out.
    void onUserLogin() override;
    void onUserLogout() override;

    // accessories::IAccessoriesManager
    std::string getActiveHeadsetStat() override;
    void onUserLoggingOut() override;
    void resetSetting(const std::string& serial) override;
    bool isBetaChannel(const std::string& serial) override;
    std::string getUpgradeChannelSource(const std::string& serial) override;
    std::string getUpgradeChannel(const std::string& serial) override;
    void switchUpgradeChannel(const std::string& serial, bool beta) override;
    bool checkManifestForDevice(const std::string& serial) override;
    void batchResetSetting(const std::string& serial, const std::vector<std::string>& settingIds) override;
    bool isPrivacyEnabled(const std::string& serial) override;
    void getLogBundle(const std::string& serial, const std::string& folderName) override;
    void updateAccessorySetting(const std::string& serial, const update_setting& update, bool final) override;
    void groupSettingUpdateSetting(const std::string& serial, const group_setting_update& update,
                                   bool final) override;
    void setLocale(const std::string& serial, const std::string& locale) override;
    VersionValidationResult selectLocalFile(const std::string& serial, const std::string& filePath) override;
    bool upgradeFromLocalFile(const std::string& serial) override;
    void cancelDeviceUpgrade(const std::string& serial) override;
    bool getDeviceSettingById(const std::string& deviceId, setting_array& settings) override;
    bool getDeviceSetting(const std::string& serial, setting_array& settings) override;
    void getDeviceList(device_list& devices) override;
    bool getDeviceUpgradeInfo(const std::string& serial, AccessoryInfoRecord& info) override;
    bool isUpgradeInProgress() override;
    void doAccessoriesFirmwareUpdate(const std::string& first, const std::string& second, const std::string& third,
                                     const std::string& serial, bool cancelled) override;
    void sendUpgAvailable() override;
    void userAnticipateUpgradeRequest(const std::string& serial) override;
    void accessoriesUpgradeProcessStarted() override;
    void accessoriesUpgradeProcessFinished() override;
    bool setDeviceDetails(const std::string& deviceId, std::string& productName, std::string& model,
                          std::string& serial, std::string& versionUpgradeTo, std::string& currentVersion,
                          std::string& connectType) override;
    bool getMultiUpgradeInfo(const std::string& serial, accessory_upg_status& status) override;
    int32_t getProductType(const std::string& modelOrAdapterName) override;
    bool hasDeviceLocale(const std::string& serial) override;
    void sendJsonToPlugin(const std::string& json) override;
    bool isAdminModeEnabled() const override { return mAdminModeEnabled; }
    bool isRunAsService() const override { return mRunAsService; }
    void collectAccLogs(const std::string& logFolder, const std::string& serial) override;

    // The active device of the model (the camera's for camera models, else the headset's).
    void checkActiveDeviceUpgradable(const std::string& model, const std::string& readyVersion,
                                     const std::string& firmwarePath, const std::function<void(bool)>& callback);
    // The plug-in flashes the file only when its SHA-256 is firmwareSha256 (hexadecimal).
    void upgradeActiveDevice(const std::string& unused1, const std::string& unused2, const std::string& firmwarePath,
                             const std::string& firmwareSha256, const std::function<void(bool)>& callback);
    void resendRequest(bool force);

    void syncFeatureToggles();
    void stopPlugin();
    // Empty when the management key suffix is not configured.
    const dovra::encrypted_std_string& managementToken() const { return mManagementToken; }

    // ICoreFrameworkCallback
    void onKelvoProcessingComplete() override {}
    void onReservedCoreEvent() override {}
    void onConfigUpdated(const std::string& name, const std::string& value) override;

    // IPluginConfig: called on plug-in threads; no exception goes back into the plug-in.
    void onDoNotDisturbChanged(bool) override {}
    void resetCompleted() override {}
    int checkNewVersionFirmware(const std::string&, const std::string&, const std::string&) override { return 0; }
    int checkVersion(const std::string& device_type, const std::string& version) override;
    int checkVersionAll() override;
    void reportFirmwareUpgradeResult(int result) override;
    void reportUpgradableResult(bool upgradable) override;
    void reportDownloadProgress(int percentage) override;
    void reportLogFecthStatus(int status) override;
    void reportInventory(const std::map<std::string, std::string>& headset,
                         const std::map<std::string, std::string>& dock) override;
    void deviceToUIChannel(const std::string& json) override;

    // IPluginCallController: never handed to the plug-in.
    void answerCall(const std::string&, const std::string&) override {}
    void endCall(const std::string&, const std::string&) override {}
    void holdCall(const std::string&, const std::string&) override {}
    void resumeCall(const std::string&, const std::string&) override {}
    void rejectCall(const std::string&, const std::string&) override {}
    void muteCall(const std::string&, const std::string&, bool) override {}
    void unmuteCall(const std::string&, const std::string&, bool) override {}
    void onPluginRegistered(const std::string&) override {}
    void onDeviceAdded(const std::string&, int, int, const std::string&, const std::string&,
                       const std::string&) override;
    void onDeviceRemoved(const std::string&, int, int, const std::string&, const std::string&,
                         const std::string&) override;
    void reserved1() override {}
    void reserved2() override {}
    void reserved3() override {}
    void onSpecialKey(const std::string&, const std::string&) override {}

    // IPluginLogger
    void log(const std::string& text, int type) override;

    // ITovikAdapterCallback
    void onTovikSpaceUpdated(const std::string& spaceUrl) override;
    void onTovikConfigChanged(const std::string& deviceUrl) override;

private:
    void buildManagementToken();
    bool isLoginGeneration(uint64_t generation);
    void sendToggles(const std::map<std::string, std::string>& flags);
    std::string readSetting(const std::string& name);
    std::shared_ptr<plugin_control::IPluginConfigCallback> configBridge();
    // The bridge; without one the callback, when set, hears false.
    std::shared_ptr<plugin_control::IPluginConfigCallback> bridgeOrRefuse(const std::function<void(bool)>& callback);
    std::shared_ptr<AccessoriesDeviceManager> deviceManager();
    // The device-management service's answer to an inventory post.
    void onInventoryRefresh(const std::string& serial, const std::string& duration, const std::string& content);

    dovra::handle<ICoreFramework> mCoreFramework;
    std::shared_ptr<plugin_control::IPluginCallControlCallback> mPluginControlCallback;
    // Copied by senders on any thread while stopPlugin drops it; guarded by mBridgeMutex, which
    // is held only to copy or reset the reference, never while calling through it.
    std::shared_ptr<plugin_control::IPluginConfigCallback> mPluginConfigCallback;
    std::mutex mBridgeMutex;
    std::shared_ptr<accessories::AccessoriesPluginControl> mAccessoriesControl;
    std::mutex mMutex; // held by uninitialize only
    std::atomic<bool> mShuttingDown{false};
    // Made in initialize before the plug-in can call; read on plug-in threads afterwards.
    std::shared_ptr<AccessoriesDeviceManager> mDeviceManager;
    dovra::encrypted_std_string mManagementToken;

    DeviceManagerFactory mDeviceManagerFactory;
    AdapterFactories mAdapterFactories;
    std::shared_ptr<ITarskAdapter> mTarskAdapter;
    std::shared_ptr<ITovikAdapter> mTovikAdapter;
    std::filesystem::path mBoardSerialFile;

    const bool mAnalyticsReportEnabled = false;
    const bool mHalvoButtonEnabled = false;
    const bool mAdvancedSettingsEnabled = true;
    const bool mMultipleUpgradeEnabled = true;
    const bool mNoLattisk = true;
    const bool mChannelSwitchSupported = true;
    const bool mTessaryAppClient = true;
    const bool mIgnore610 = false;
    const bool mIgnore640 = false;

    // The pending sign-in step and the sign-in it belongs to; a sign-out or a newer sign-in moves
    // the generation on. Held while the reporter is made ready or not ready, so the last sign-in
    // or sign-out decides.
    std::mutex mLoginMutex;
    TimerHandle mLoginTimer;        // guarded by mLoginMutex
    uint64_t mLoginGeneration = 0;  // guarded by mLoginMutex
    std::chrono::milliseconds mLoginReportDelay = kLoginReportDelay;
    // Updated by every inventory report; their active ids are what the active-device operations
    // name (nothing chooses one yet).
    inventory_caches::HeadsetCache mHeadsetCache;
    inventory_caches::CameraCache mCameraCache;

    std::atomic<bool> mAdminModeEnabled{false};
    std::atomic<bool> mRunAsService{false};
};
