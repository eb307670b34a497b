#pragma once

#include "Services/CoreFramework/ITessaryClient.h"

#include <map>
#include <mutex>
#include <string>

namespace testing_support {

// A client identity with one data folder for every kind and client settings the test sets
// (empty for every other key, as in the program). It owns no cloud services: their getters
// answer empty references.
class FakeTessaryClient : public ITessaryClient {
public:
    explicit FakeTessaryClient(std::string dataFolder = {}) : mDataFolder(std::move(dataFolder)) {}

    std::string getDataFolder(int32_t) override { return getDataFolder(); }
    std::string getClientSetting(const std::string& key) override
    {
        std::lock_guard lock(mMutex);
        const auto found = mSettings.find(key);
        return found == mSettings.end() ? std::string() : found->second;
    }

    void initialize() override {}
    std::string getClientString() override { return {}; }
    std::string getProductName() override { return "Varen Perivox"; }
    std::string getDataFolder() override
    {
        std::lock_guard lock(mMutex);
        return mDataFolder;
    }
    void setDataFolder(const std::string& folder) override
    {
        std::lock_guard lock(mMutex);
        mDataFolder = folder;
    }
    dovra::encrypted_std_string getSecondClientCredential() override { return {}; }
    dovra::encrypted_std_string getFirstClientCredential() override { return {}; }
    std::shared_ptr<network::IOAuthClientConfig> getOAuthClientConfig() override
    {
        std::lock_guard lock(mMutex);
        return mOAuthClientConfig;
    }
    std::shared_ptr<IOnboardingService> getOnboardingService() override { return nullptr; }
    std::shared_ptr<IPreAuthConfigService> getPreAuthConfigService() override { return nullptr; }
    std::shared_ptr<transport::IContactAdapter> getContactAdapter() override { return nullptr; }

    void setOAuthClientConfig(std::shared_ptr<network::IOAuthClientConfig> config)
    {
        std::lock_guard lock(mMutex);
        mOAuthClientConfig = std::move(config);
    }
    void setClientSetting(const std::string& key, std::string value)
    {
        std::lock_guard lock(mMutex);
        mSettings[key] = std::move(value);
    }

private:
    std::mutex mMutex;
    std::string mDataFolder;                       // guarded by mMutex
    std::map<std::string, std::string> mSettings;  // guarded by mMutex
    std::shared_ptr<network::IOAuthClientConfig> mOAuthClientConfig; // guarded by mMutex
};

} // namespace testing_support
