#pragma once

#include "Services/DataWarehouse/StorageHost.h"
#include "Utilities/FileUtils.h"

#include "testing/FakeFeatureSettingsManager.h"
#include "testing/FakeTimerManager.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace testing_support {

// The client identity of a test: one data folder for every folder kind (as the real one answers)
// and client settings the test sets; unknown settings are "".
class FakeStorageClient : public IStorageClient {
public:
    explicit FakeStorageClient(std::string dataFolder) : mDataFolder(std::move(dataFolder)) {}

    std::string getDataFolder(int32_t folderKind) override
    {
        (void)folderKind;
        std::lock_guard lock(mMutex);
        return mDataFolder;
    }

    std::string getClientSetting(const std::string& key) override
    {
        std::lock_guard lock(mMutex);
        const auto found = mSettings.find(key);
        return found == mSettings.end() ? "" : found->second;
    }

    void setClientSetting(const std::string& key, const std::string& value)
    {
        std::lock_guard lock(mMutex);
        mSettings[key] = value;
    }

    void setDataFolder(const std::string& folder)
    {
        std::lock_guard lock(mMutex);
        mDataFolder = folder;
    }

private:
    std::mutex mMutex;
    std::string mDataFolder;                        // guarded by mMutex
    std::map<std::string, std::string> mSettings;   // guarded by mMutex
};

// Stands in for the core framework that owns the stores: a client identity on a data folder,
// real file utilities, in-memory feature settings and a manual timer manager.
class FakeStorageHost : public IStorageHost {
public:
    explicit FakeStorageHost(const std::string& dataFolder)
        : client(std::make_shared<FakeStorageClient>(dataFolder))
    {
    }

    std::shared_ptr<IStorageClient> getStorageClient() override { return client; }
    std::shared_ptr<IFileUtils> getFileUtils() override { return fileUtils; }
    std::shared_ptr<IFeatureSettingsManager> getFeatureSettingsManager() override { return featureSettings; }
    std::shared_ptr<ITimerManager> getTimerManager() override { return timerManager; }
    std::string getInstallationIdentifier() override
    {
        std::lock_guard lock(mMutex);
        return mInstallationIdentifier;
    }

    void setInstallationIdentifier(const std::string& identifier)
    {
        std::lock_guard lock(mMutex);
        mInstallationIdentifier = identifier;
    }

    const std::shared_ptr<FakeStorageClient> client;
    const std::shared_ptr<IFileUtils> fileUtils = std::make_shared<FileUtils>();
    const std::shared_ptr<FakeFeatureSettingsManager> featureSettings = std::make_shared<FakeFeatureSettingsManager>();
    const std::shared_ptr<FakeTimerManager> timerManager = std::make_shared<FakeTimerManager>();

private:
    std::mutex mMutex;
    std::string mInstallationIdentifier; // guarded by mMutex
};

} // namespace testing_support
