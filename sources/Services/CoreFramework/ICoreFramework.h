#pragma once

#include "Services/CoreFramework/ITessaryClient.h"
#include "Services/CoreFramework/ProcessType.h"
#include "Services/CoreFramework/SignInTypes.h"
#include "Services/DataWarehouse/StorageHost.h"
#include "Services/FeatureSettings/IFeatureSettingsManager.h"
#include "Utilities/Guid.h"
#include "Utilities/Handle.h"
#include "Utilities/NotificationHelper.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IAccessoriesManager;
class IDataWarehouse;
class ILoginManager;
namespace network {
class INetworkManager;
class ITaskManager;
} // namespace network

// Named start-up milestones of the stores (see DataWarehouse::notifyDatabaseInitializationStateAsync).
enum class DatabaseInitializationState : int32_t;

// Listener of the core framework.
class ICoreFrameworkCallback {
public:
    // The device-registration step has completed.
    virtual void onKelvoProcessingComplete() = 0;
    // Nothing in this system fires it.
    virtual void onReservedCoreEvent() = 0;
    // A feature setting was written through the core.
    virtual void onConfigUpdated(const std::string& name, const std::string& value) = 0;
    virtual ~ICoreFrameworkCallback() = default;
};

// Services that listen to the core but care for none of its events derive from this.
class CoreFrameworkCallbackDefault : public ICoreFrameworkCallback {
public:
    void onKelvoProcessingComplete() override {}
    void onReservedCoreEvent() override {}
    void onConfigUpdated(const std::string& name, const std::string& value) override {}
};

// The core object that owns, starts and hands out the services. Every other core object reaches
// its siblings through it, holding it weakly (dovra::handle): it outlives them. The stores see it
// as their IStorageHost.
//
// Getters answer an empty reference or handle before start made the service.
class ICoreFramework : public NotificationHelper<ICoreFrameworkCallback>, public IStorageHost {
public:
    using CompletionCallback = IFeatureSettingsManager::CompletionCallback;
    using ShutdownCallback = std::function<void()>;

    ~ICoreFramework() override = default;

    // Creates the services in their fixed order; false when the shared store cannot be used.
    // Called once.
    virtual bool start(const std::string& dataFolder) = 0;
    // Lets the accessories manager go of the device plug-in; the arguments change nothing.
    virtual void shutdown(int32_t code, ShutdownCallback callback, int64_t timeoutMs) = 0;

    virtual void setClientString(const std::string& value) = 0;
    virtual std::string getClientString() = 0;
    // Milliseconds since 1970 when start ran; 0 before.
    virtual int64_t getStartTime() = 0;
    virtual void notifyKelvoProcessingComplete() = 0;

    virtual void registerProcessId(uint32_t processId, ProcessType type) = 0;
    virtual void unregisterProcessId(uint32_t processId, ProcessType type) = 0;
    // The running process for ProcessType::Main; 0 for a type nobody registered.
    virtual uint32_t getProcessId(ProcessType type) = 0;
    // Ascending.
    virtual std::vector<ProcessType> getRegisteredProcessTypes() = 0;
    virtual std::string getApplicationDirectory() = 0;

    // The feature settings manager's value of `name`; "" while there is no manager (the call
    // does not make one).
    virtual std::string getFeatureSetting(const std::string& name,
                                          IFeatureSettingsManager::SettingValueCallback callback) = 0;
    // Writes through the feature settings manager (to the shared store), then tells every
    // listener before it returns; nothing happens while there is no manager.
    virtual void setFeatureSetting(const std::string& name, const std::string& value, bool persist,
                                   CompletionCallback callback) = 0;
    // As setFeatureSetting, kept in memory only.
    virtual void setFeatureSettingLocal(const std::string& name, const std::string& value, bool persist,
                                        CompletionCallback callback) = 0;

    // Empty handle while there is no network manager: storage starts before it.
    virtual dovra::handle<network::INetworkManager> getNetworkManager() = 0;
    virtual dovra::handle<IDataWarehouse> getDataWarehouse() = 0;
    // Made and initialised on the first call, which must not race with another.
    virtual dovra::handle<IAccessoriesManager> getAccessoriesManager() = 0;
    virtual std::shared_ptr<ITessaryClient> getTessaryClient() = 0;
    // One task manager per name, made on first request.
    virtual std::shared_ptr<network::ITaskManager> getTaskManager(const std::string& name) = 0;
    virtual dovra::handle<ILoginManager> getLoginManager() = 0;
    // Whether the network hub sees the network; false without a hub.
    virtual bool isAuthenticated() = 0;
    // The all-zero identifier.
    virtual dovra::guid getDefaultGuid() = 0;

    virtual std::string getFeedbackFolderPath(const std::string& name) = 0;
    // The zip's path, or "" on failure.
    virtual std::string zipFeedbackLogs(const std::string& name) = 0;
    virtual void cleanFeedbackFiles(const std::string& name) = 0;

    virtual std::string getPreLoginId() = 0;
    virtual void setPreLoginId(const std::string& value) = 0;
    virtual std::string getAuthorizationUrl(const std::string& email, const std::string& provider, bool darkTheme,
                                            bool providerSupported, const std::string& redirectUri) = 0;
    // The end of a sign-out: clears the stored tokens, previous user and pre-login id, and tells
    // the accessories manager and the network hub. Returns without waiting for the stores.
    virtual void onBrowserSignOutComplete(LogoutType type, const std::string& signOutAddress,
                                          AuthorizationUserAgentType agent) = 0;
    virtual void onUserLogin() = 0;
    // 1: the network hub registers the device after sign-in; any other value makes it fetch the
    // full service catalogue instead. This system always answers 1.
    virtual int32_t getRegistrationMode() = 0;
    // A network event code (NetworkEventArgs) with its value; nothing listens in this system.
    virtual void notifyNetworkEvent(int32_t event, int32_t value) = 0;
    // A one-byte core event code; the event channel's restricted-network supervisor sends 12
    // (entered a restricted network) and 13 (left it). Nothing acts on it in this system.
    virtual void notifyCoreEvent(uint8_t code) = 0;
    virtual void onDatabaseInitializationState(const DatabaseInitializationState& state) = 0;

    // The stores reach the client identity as their storage client.
    std::shared_ptr<IStorageClient> getStorageClient() final { return getTessaryClient(); }
};
