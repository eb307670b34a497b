#pragma once

#include "Services/DataWarehouse/StorageHost.h"
#include "Services/FeatureSettings/IFeatureSettingsManager.h"
#include "Utilities/Handle.h"
#include "Utilities/NotificationHelper.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IDataWarehouse;
namespace network {
class INetworkManager;
}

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

// The core object that owns and starts the services, as far as the foundation and storage layers
// call back into it. Services reach it through weak references (dovra::handle): it outlives them.
// The stores see it as their IStorageHost (client identity, file utilities, feature settings,
// timer manager, installation identifier).
class ICoreFramework : public NotificationHelper<ICoreFrameworkCallback>, public IStorageHost {
public:
    using CompletionCallback = IFeatureSettingsManager::CompletionCallback;

    ~ICoreFramework() override = default;

    // The feature settings manager's value of `name`; "" while there is no manager (the call
    // does not make one).
    virtual std::string getFeatureSetting(const std::string& name,
                                          IFeatureSettingsManager::SettingValueCallback callback) = 0;
    // Writes through the feature settings manager (to the shared store), then tells every
    // listener; nothing happens while there is no manager.
    virtual void setFeatureSetting(const std::string& name, const std::string& value, bool persist,
                                   CompletionCallback callback) = 0;
    // As setFeatureSetting, kept in memory only.
    virtual void setFeatureSettingLocal(const std::string& name, const std::string& value, bool persist,
                                        CompletionCallback callback) = 0;
    // Empty handle while there is no network manager: storage starts before it.
    virtual dovra::handle<network::INetworkManager> getNetworkManager() = 0;
    // Empty before the core's start made it.
    virtual std::shared_ptr<IDataWarehouse> getDataWarehouse() = 0;
    virtual void onDatabaseInitializationState(const DatabaseInitializationState& state) = 0;
};
