#pragma once

#include "Services/CoreFramework/ICoreFramework.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class FeedbackService;
class IAccessoriesManager;
class IDataWarehouse;
class IFeatureSettingsManager;
class IFileUtils;
class ILoginManager;
class ITimerManager;
class MachineEvents;

// The root of the shared core: it creates, starts, owns and hands out the core services, keeps
// the installation identifier and the child-process registry, passes feature settings through to
// the feature settings manager and tells its listeners of setting writes. Always made with
// make_shared; it passes itself on as a handle.
//
// Threads: start, shutdown and the first getAccessoriesManager run on one thread (the GUI or the
// service thread). The service members are written only by start, before the core's services can
// call back; the lazy members, the process registry and the task managers are guarded by mMutex.
// Listeners are called outside every lock, on the thread that wrote the setting.
class CoreFramework : public ICoreFramework, public std::enable_shared_from_this<CoreFramework> {
public:
    using AccessoriesManagerFactory =
        std::function<std::shared_ptr<IAccessoriesManager>(const std::shared_ptr<ICoreFramework>&)>;

    static constexpr const char* kInstallationIdKey = "InstallationId";
    static constexpr const char* kRequiredScopes =
        "Identity:Organization Identity:SCIM dovra:all halvosquare:get_conversation";
    static constexpr const char* kKeyManagementScope = " dovra:kms";
    // Description the activation code's protected blob carries.
    static constexpr const char* kActivationCodeDescription = "admin-activation-code";

    // Installs the assertion hooks that send failed checks to the root logger.
    CoreFramework();
    ~CoreFramework() override;

    bool start(const std::string& dataFolder) override;
    void shutdown(int32_t code, ShutdownCallback callback, int64_t timeoutMs) override;
    void setClientString(const std::string& value) override;
    std::string getClientString() override;
    int64_t getStartTime() override;
    void notifyKelvoProcessingComplete() override;
    void notifyNetworkEvent(int32_t, int32_t) override {}
    void notifyCoreEvent(uint8_t) override {}
    int32_t getRegistrationMode() override { return 1; }
    void registerProcessId(uint32_t processId, ProcessType type) override;
    void unregisterProcessId(uint32_t processId, ProcessType type) override;
    uint32_t getProcessId(ProcessType type) override;
    std::vector<ProcessType> getRegisteredProcessTypes() override;
    std::string getApplicationDirectory() override;
    std::string getFeatureSetting(const std::string& name,
                                  IFeatureSettingsManager::SettingValueCallback callback) override;
    void setFeatureSetting(const std::string& name, const std::string& value, bool persist,
                           CompletionCallback callback) override;
    void setFeatureSettingLocal(const std::string& name, const std::string& value, bool persist,
                                CompletionCallback callback) override;
    dovra::handle<network::INetworkManager> getNetworkManager() override;
    std::shared_ptr<IFeatureSettingsManager> getFeatureSettingsManager() override;
    dovra::handle<IDataWarehouse> getDataWarehouse() override;
    std::shared_ptr<ITimerManager> getTimerManager() override;
    dovra::handle<IAccessoriesManager> getAccessoriesManager() override;
    std::shared_ptr<ITessaryClient> getTessaryClient() override;
    std::shared_ptr<network::ITaskManager> getTaskManager(const std::string& name) override;
    dovra::handle<ILoginManager> getLoginManager() override;
    bool isAuthenticated() override;
    dovra::guid getDefaultGuid() override;
    std::string getFeedbackFolderPath(const std::string& name) override;
    std::string zipFeedbackLogs(const std::string& name) override;
    void cleanFeedbackFiles(const std::string& name) override;
    std::shared_ptr<IFileUtils> getFileUtils() override;
    std::string getPreLoginId() override;
    std::string getInstallationIdentifier() override;
    void setPreLoginId(const std::string& value) override;
    std::string getAuthorizationUrl(const std::string& email, const std::string& provider, bool darkTheme,
                                    bool providerSupported, const std::string& redirectUri) override;
    void onBrowserSignOutComplete(LogoutType type, const std::string& signOutAddress,
                                  AuthorizationUserAgentType agent) override;
    void onUserLogin() override;
    void onDatabaseInitializationState(const DatabaseInitializationState& state) override;

    // How long shutdown waits for the HTTP requests it cancels to end. A cancelled request ends
    // at once; the limit only guards against a completion that does not return.
    static constexpr std::chrono::milliseconds kNetworkStopLimit{5000};
    void setNetworkStopLimit(std::chrono::milliseconds limit) { mNetworkStopLimit = limit; }

    // Set before the first getAccessoriesManager: the accessories library provides the manager.
    // Without a factory getAccessoriesManager answers an empty handle.
    void setAccessoriesManagerFactory(AccessoriesManagerFactory factory);

protected:
    virtual std::shared_ptr<ITessaryClient> createTessaryClient();
    virtual std::shared_ptr<IDataWarehouse> createDataWarehouse();
    // Empty until the network library provides its hub: the core then runs without one.
    virtual std::shared_ptr<network::INetworkManager> createNetworkManager();
    virtual std::shared_ptr<IFeatureSettingsManager> createFeatureSettingsManager();
    virtual std::shared_ptr<ITimerManager> createTimerManager();
    virtual std::shared_ptr<ILoginManager> createLoginManager();
    // The machine's network changes and sleep, fed to the hub; empty without a hub.
    virtual std::unique_ptr<MachineEvents> createMachineEvents();
    virtual void setInstallationIdentifier(const std::string& identifier);

private:
    void writeFeatureSetting(const std::string& name, const std::string& value, bool persist,
                             CompletionCallback callback, int32_t source);
    void readOrCreateInstallationIdentifier();
    void updateRequiredScopes();
    std::shared_ptr<IFeatureSettingsManager> existingFeatureSettingsManager();
    // The activation code is kept as a blob under the user's data protection (the one the store
    // keys are sealed with); these turn one form into the other.
    std::optional<std::string> protectActivationCode(const std::string& code);
    std::string unprotectActivationCode(const std::string& stored);
    dovra::handle<ICoreFramework> self();

    // Written by start only.
    std::shared_ptr<ITessaryClient> mTessaryClient;
    std::shared_ptr<IDataWarehouse> mDataWarehouse;
    std::shared_ptr<ILoginManager> mLoginManager;
    std::shared_ptr<network::INetworkManager> mNetworkManager;
    std::shared_ptr<IFeatureSettingsManager> mFeatureSettingsManager; // guarded by mMutex
    std::shared_ptr<ITimerManager> mTimerManager;                     // guarded by mMutex
    std::shared_ptr<IFileUtils> mFileUtils;
    // First getAccessoriesManager; no lock (its first call must not race another).
    std::shared_ptr<IAccessoriesManager> mAccessoriesManager;
    std::shared_ptr<FeedbackService> mFeedbackService;
    std::mutex mMutex;
    std::atomic<int64_t> mStartTime{0};
    // The stores read the installation identifier from their own threads while start runs.
    std::mutex mTextMutex;
    std::string mInstallationIdentifier; // guarded by mTextMutex
    std::string mPreLoginId;             // guarded by mTextMutex
    std::string mClientString;           // guarded by mTextMutex
    std::map<ProcessType, uint32_t> mProcessIds;                                      // guarded by mMutex
    std::map<std::string, std::shared_ptr<network::ITaskManager>> mTaskManagers;      // guarded by mMutex
    AccessoriesManagerFactory mAccessoriesManagerFactory;
    std::chrono::milliseconds mNetworkStopLimit = kNetworkStopLimit;
    // Made by start; stopped by shutdown and by the destructor before any service goes.
    std::unique_ptr<MachineEvents> mMachineEvents;
};
