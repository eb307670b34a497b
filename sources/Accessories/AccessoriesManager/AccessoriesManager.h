#pragma once

// The host-side accessories service: loads the device plug-in, registers as its host, filters
// every device message on its way in and gates every message on its way out.

#include "Accessories/AccessoriesManager/AccessoriesDeviceManager.h"
#include "Accessories/AccessoriesManager/AccessoriesPluginControl.h"
#include "Accessories/AccessoriesManager/ITovikAdapter.h"
#include "Accessories/AccessoriesManager/ManagementKeySuffix.h"
#include "Services/Adapters/ITarskAdapter.h"
#include "Services/CoreFramework/IAccessoriesManager.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/DataWarehouse/Crypto/EncryptedString.h"

#include <plugin_control/plugin_interfaces.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class AccessoriesManager : public ICoreFrameworkCallback,
                           public IAccessoriesManager,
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

    static constexpr const char* kPolicyKeyPath = management_key::kPolicyKeyPath;
    static constexpr const char* kManagementKeySuffixValue = management_key::kSuffixValueName;

    explicit AccessoriesManager(dovra::handle<ICoreFramework> core);
    ~AccessoriesManager() override;

    // Seams, set before initialize.
    void setDeviceManagerFactory(DeviceManagerFactory factory);
    void setBoardSerialFile(std::filesystem::path file);
    void setAdapterFactories(AdapterFactories factories);

    // What the core framework's accessories-manager factory should be.
    static std::shared_ptr<IAccessoriesManager> create(const std::shared_ptr<ICoreFramework>& core,
                                                       AdapterFactories factories = {});

    // IAccessoriesManager
    void initialize() override;
    void uninitialize() override;
    void onUserLogin() override {}
    void onUserLogout() override {}

    // The only way a message leaves the host for the plug-in; callable from any thread.
    void sendJsonToPlugin(const std::string& json);
    void syncFeatureToggles();
    void stopPlugin();

    bool isAdminModeEnabled() const { return mAdminModeEnabled; }
    bool isRunAsService() const { return mRunAsService; }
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
    void onTovikConfigChanged(const std::string& deviceUrl) override;

private:
    void buildManagementToken();
    void sendToggles(const std::map<std::string, std::string>& flags);
    std::string readSetting(const std::string& name);
    std::shared_ptr<plugin_control::IPluginConfigCallback> configBridge();
    std::shared_ptr<AccessoriesDeviceManager> deviceManager();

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

    std::atomic<bool> mAdminModeEnabled{false};
    std::atomic<bool> mRunAsService{false};
};
