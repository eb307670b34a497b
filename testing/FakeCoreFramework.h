#pragma once

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/CoreFramework/ITessaryClient.h"
#include "Services/Network/INetworkManager.h"
#include "Utilities/FileUtils.h"
#include "testing/FakeTimerManager.h"
#include "testing/FakeTessaryClient.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IDataWarehouse;

namespace testing_support {

// The core framework as the foundation and storage layers see it: the services are whatever the
// test hands in. The feature settings manager is made on the first request from the factory (as
// the core does), the timer manager is a FakeTimerManager unless the test gives one, the file
// utilities are the real ones. Must be owned by a std::shared_ptr.
class FakeCoreFramework : public ICoreFramework, public std::enable_shared_from_this<FakeCoreFramework> {
public:
    using FeatureSettingsFactory = std::function<std::shared_ptr<IFeatureSettingsManager>(FakeCoreFramework&)>;

    FakeCoreFramework()
        : mClient(std::make_shared<FakeTessaryClient>()), mFileUtils(std::make_shared<FileUtils>())
    {
    }

    // Setup, before the code under test runs.
    void setFeatureSettingsFactory(FeatureSettingsFactory factory)
    {
        std::lock_guard lock(mMutex);
        mFeatureSettingsFactory = std::move(factory);
    }
    void setFeatureSettingsManager(std::shared_ptr<IFeatureSettingsManager> manager)
    {
        std::lock_guard lock(mMutex);
        mFeatureSettings = std::move(manager);
    }
    void setDataWarehouse(std::shared_ptr<IDataWarehouse> warehouse)
    {
        std::lock_guard lock(mMutex);
        mDataWarehouse = std::move(warehouse);
    }
    void setNetworkManager(std::shared_ptr<network::INetworkManager> network)
    {
        std::lock_guard lock(mMutex);
        mNetworkManager = std::move(network);
    }
    void setTimerManager(std::shared_ptr<ITimerManager> timers)
    {
        std::lock_guard lock(mMutex);
        mTimerManager = std::move(timers);
    }
    void setTessaryClient(std::shared_ptr<ITessaryClient> client)
    {
        std::lock_guard lock(mMutex);
        mClient = std::move(client);
    }
    // What getAccessoriesManager hands out (an empty handle until set).
    void setAccessoriesManager(std::shared_ptr<IAccessoriesManager> manager)
    {
        std::lock_guard lock(mMutex);
        mAccessoriesManager = std::move(manager);
    }
    void setInstallationIdentifier(std::string identifier)
    {
        std::lock_guard lock(mMutex);
        mInstallationIdentifier = std::move(identifier);
    }
    // The client identity when it is the default fake.
    std::shared_ptr<FakeTessaryClient> fakeClient()
    {
        std::lock_guard lock(mMutex);
        return std::dynamic_pointer_cast<FakeTessaryClient>(mClient);
    }
    // The manager if one was made; does not make one.
    std::shared_ptr<IFeatureSettingsManager> existingFeatureSettingsManager()
    {
        std::lock_guard lock(mMutex);
        return mFeatureSettings;
    }
    std::vector<DatabaseInitializationState> databaseStates()
    {
        std::lock_guard lock(mMutex);
        return mDatabaseStates;
    }

    std::string getFeatureSetting(const std::string& name,
                                  IFeatureSettingsManager::SettingValueCallback callback) override
    {
        const auto manager = existingFeatureSettingsManager();
        return manager ? manager->getSettingValue(name, std::move(callback)) : std::string();
    }
    void setFeatureSetting(const std::string& name, const std::string& value, bool persist,
                           CompletionCallback callback) override
    {
        writeFeatureSetting(name, value, persist, std::move(callback), FeatureSettingSource::Shared);
    }
    void setFeatureSettingLocal(const std::string& name, const std::string& value, bool persist,
                                CompletionCallback callback) override
    {
        writeFeatureSetting(name, value, persist, std::move(callback), FeatureSettingSource::Local);
    }
    dovra::handle<network::INetworkManager> getNetworkManager() override
    {
        std::lock_guard lock(mMutex);
        return dovra::handle<network::INetworkManager>(mNetworkManager);
    }
    std::shared_ptr<IFeatureSettingsManager> getFeatureSettingsManager() override
    {
        std::unique_lock lock(mMutex);
        if (!mFeatureSettings && mFeatureSettingsFactory) {
            // Made outside the lock: the factory may call back into the core.
            auto factory = mFeatureSettingsFactory;
            lock.unlock();
            auto made = factory(*this);
            lock.lock();
            if (!mFeatureSettings) {
                mFeatureSettings = std::move(made);
            }
        }
        return mFeatureSettings;
    }
    dovra::handle<IDataWarehouse> getDataWarehouse() override
    {
        std::lock_guard lock(mMutex);
        return dovra::handle<IDataWarehouse>(mDataWarehouse);
    }
    std::shared_ptr<ITimerManager> getTimerManager() override
    {
        std::lock_guard lock(mMutex);
        if (!mTimerManager) {
            mTimerManager = std::make_shared<FakeTimerManager>();
        }
        return mTimerManager;
    }
    std::shared_ptr<ITessaryClient> getTessaryClient() override
    {
        std::lock_guard lock(mMutex);
        return mClient;
    }
    std::shared_ptr<IFileUtils> getFileUtils() override
    {
        std::lock_guard lock(mMutex);
        return mFileUtils;
    }
    std::string getInstallationIdentifier() override
    {
        std::lock_guard lock(mMutex);
        return mInstallationIdentifier;
    }
    void onDatabaseInitializationState(const DatabaseInitializationState& state) override
    {
        std::lock_guard lock(mMutex);
        mDatabaseStates.push_back(state);
    }

    // The rest of the core answers empty and does nothing: the layers this fake serves do not
    // use it.
    bool start(const std::string&) override { return true; }
    void shutdown(int32_t, ShutdownCallback, int64_t) override {}
    void setClientString(const std::string&) override {}
    std::string getClientString() override { return {}; }
    int64_t getStartTime() override { return 0; }
    void notifyKelvoProcessingComplete() override { ++kelvoProcessingCompletes; }
    // How often a registration exchange was reported finished.
    std::atomic<int> kelvoProcessingCompletes{0};
    void registerProcessId(uint32_t, ProcessType) override {}
    void unregisterProcessId(uint32_t, ProcessType) override {}
    uint32_t getProcessId(ProcessType) override { return 0; }
    std::vector<ProcessType> getRegisteredProcessTypes() override { return {}; }
    // Empty until set.
    void setApplicationDirectory(std::string directory)
    {
        std::lock_guard lock(mMutex);
        mApplicationDirectory = std::move(directory);
    }
    std::string getApplicationDirectory() override
    {
        std::lock_guard lock(mMutex);
        return mApplicationDirectory;
    }
    dovra::handle<IAccessoriesManager> getAccessoriesManager() override
    {
        std::lock_guard lock(mMutex);
        return dovra::handle<IAccessoriesManager>(mAccessoriesManager);
    }
    // What getTaskManager hands out for every name (none until set).
    void setTaskManager(std::shared_ptr<network::ITaskManager> manager)
    {
        std::lock_guard lock(mMutex);
        mTaskManager = std::move(manager);
    }
    std::shared_ptr<network::ITaskManager> getTaskManager(const std::string&) override
    {
        std::lock_guard lock(mMutex);
        return mTaskManager;
    }
    dovra::handle<ILoginManager> getLoginManager() override { return {}; }
    bool isAuthenticated() override { return false; }
    dovra::guid getDefaultGuid() override { return {}; }
    std::string getFeedbackFolderPath(const std::string&) override { return {}; }
    std::string zipFeedbackLogs(const std::string&) override { return {}; }
    void cleanFeedbackFiles(const std::string&) override {}
    std::string getPreLoginId() override
    {
        std::lock_guard lock(mMutex);
        return mPreLoginId;
    }
    void setPreLoginId(const std::string& value) override
    {
        std::lock_guard lock(mMutex);
        mPreLoginId = value;
    }
    std::string getAuthorizationUrl(const std::string&, const std::string&, bool, bool, const std::string&) override
    {
        return {};
    }
    void onBrowserSignOutComplete(LogoutType, const std::string&, AuthorizationUserAgentType) override {}
    void onUserLogin() override {}
    int32_t getRegistrationMode() override { return registrationMode.load(); }
    // What getRegistrationMode answers; the real core always answers 1.
    std::atomic<int32_t> registrationMode{1};
    void notifyNetworkEvent(int32_t event, int32_t value) override
    {
        std::lock_guard lock(mMutex);
        mNetworkEvents.emplace_back(event, value);
    }
    // (event, value) in the order reported.
    std::vector<std::pair<int32_t, int32_t>> networkEvents()
    {
        std::lock_guard lock(mMutex);
        return mNetworkEvents;
    }
    // Recorded only; the real core does nothing with it.
    void notifyCoreEvent(uint8_t code) override
    {
        std::lock_guard lock(mMutex);
        mCoreEvents.push_back(code);
    }
    // The codes in the order notified.
    std::vector<uint8_t> coreEvents()
    {
        std::lock_guard lock(mMutex);
        return mCoreEvents;
    }

private:
    void writeFeatureSetting(const std::string& name, const std::string& value, bool persist,
                             CompletionCallback callback, int32_t source)
    {
        const auto manager = existingFeatureSettingsManager();
        if (!manager) {
            return;
        }
        manager->setToggle(name, value, source, std::move(callback), persist, TASK_URGENCY_HIGH);
        fireNotification([&](const std::shared_ptr<ICoreFrameworkCallback>& listener) {
            listener->onConfigUpdated(name, value);
        });
    }

    std::mutex mMutex;
    FeatureSettingsFactory mFeatureSettingsFactory;           // guarded by mMutex
    std::shared_ptr<IFeatureSettingsManager> mFeatureSettings; // guarded by mMutex
    std::shared_ptr<IDataWarehouse> mDataWarehouse;           // guarded by mMutex
    std::shared_ptr<network::INetworkManager> mNetworkManager; // guarded by mMutex
    std::shared_ptr<ITimerManager> mTimerManager;             // guarded by mMutex
    std::shared_ptr<IAccessoriesManager> mAccessoriesManager; // guarded by mMutex
    std::shared_ptr<ITessaryClient> mClient;                  // guarded by mMutex
    std::shared_ptr<IFileUtils> mFileUtils;                   // guarded by mMutex
    std::string mPreLoginId; // guarded by mMutex
    std::string mApplicationDirectory;                        // guarded by mMutex
    std::shared_ptr<network::ITaskManager> mTaskManager;      // guarded by mMutex
    std::string mInstallationIdentifier;                      // guarded by mMutex
    std::vector<DatabaseInitializationState> mDatabaseStates; // guarded by mMutex
    std::vector<std::pair<int32_t, int32_t>> mNetworkEvents;   // guarded by mMutex
    std::vector<uint8_t> mCoreEvents;                         // guarded by mMutex
};

} // namespace testing_support
