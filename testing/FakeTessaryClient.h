#pragma once

#include "Services/CoreFramework/ITessaryClient.h"

#include <map>
#include <mutex>
#include <string>

namespace testing_support {

// A client identity with one data folder for every kind and client settings the test sets
// (empty for every other key, as in the program).
class FakeTessaryClient : public ITessaryClient {
public:
    explicit FakeTessaryClient(std::string dataFolder = {}) : mDataFolder(std::move(dataFolder)) {}

    std::string getDataFolder(int32_t) override
    {
        std::lock_guard lock(mMutex);
        return mDataFolder;
    }
    std::string getClientSetting(const std::string& key) override
    {
        std::lock_guard lock(mMutex);
        const auto found = mSettings.find(key);
        return found == mSettings.end() ? std::string() : found->second;
    }

    void setDataFolder(std::string folder)
    {
        std::lock_guard lock(mMutex);
        mDataFolder = std::move(folder);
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
};

} // namespace testing_support
