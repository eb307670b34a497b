#pragma once

// A core framework whose services are fakes that write every call into one journal, so that a
// test sees the order in which the core and the login manager use them.

#include "Services/CoreFramework/CoreFramework.h"
#include "Services/CoreFramework/IAccessoriesManager.h"
#include "Services/DataWarehouse/IDataWarehouse.h"

#include "testing/CoreStores.h"
#include "testing/FakeDataWarehouse.h"
#include "testing/FakeNetworkManager.h"
#include "Services/Network/OAuthClientConfig.h"
#include "testing/FakeTessaryClient.h"
#include "testing/FakeTimerManager.h"
#include "testing/TempDataFolder.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using testing_support::drainStores;
using testing_support::ScopedDataProtection;

class Journal {
public:
    void add(const std::string& entry)
    {
        std::lock_guard lock(mMutex);
        mEntries.push_back(entry);
    }
    std::vector<std::string> entries()
    {
        std::lock_guard lock(mMutex);
        return mEntries;
    }
    size_t count(const std::string& entry)
    {
        std::lock_guard lock(mMutex);
        return static_cast<size_t>(std::count(mEntries.begin(), mEntries.end(), entry));
    }
    void clear()
    {
        std::lock_guard lock(mMutex);
        mEntries.clear();
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mEntries; // guarded by mMutex
};

// A warehouse whose answers the test sets: the user stores that open (by name), whether they held
// data, the stored previous user and refresh tokens. "PreviousUser" is answered on the caller's
// thread, as soon as it is asked for.
class JournalingWarehouse : public testing_support::FakeDataWarehouse {
public:
    explicit JournalingWarehouse(std::shared_ptr<Journal> journal) : mJournal(std::move(journal)) {}

    std::string previousUser;
    bool refreshTokensStored = false;
    bool userStoreOpens = true;
    bool userStoreHasData = false;
    std::string installationId;

    DatabaseInitializationInfo init(const DatabaseInitializationConfig& config) override
    {
        mJournal->add("init " + config.userIdentifier);
        return {userStoreOpens, userStoreHasData, userStoreOpens ? 1 : 0};
    }
    bool initSharedDatabase() override
    {
        mJournal->add("initSharedDatabase");
        return sharedAnswer;
    }
    std::string getInstallationId() override
    {
        mJournal->add("getInstallationId");
        return installationId;
    }
    void setInstallationId(const std::string& value) override
    {
        mJournal->add("setInstallationId");
        installationId = value;
    }
    void getPreviousUserAsync(ValueCallback callback) override
    {
        mJournal->add("getPreviousUserAsync");
        callback(previousUser);
    }
    bool hasRefreshTokens() override
    {
        mJournal->add("hasRefreshTokens");
        return refreshTokensStored;
    }
    void removeRefreshTokens() override { mJournal->add("removeRefreshTokens"); }
    void setPreviousUser() override { mJournal->add("setPreviousUser"); }
    void clearPreviousUser(CompletionCallback) override { mJournal->add("clearPreviousUser"); }
    void removePreLoginId(CompletionCallback) override { mJournal->add("removePreLoginId"); }
    void setValueAsyncToSharedDb(const std::string& key, const std::string& value, CompletionCallback) override
    {
        mJournal->add("shared " + key + "=" + value);
    }
    void fetchActorsAsync(std::function<void(bool)> callback) override
    {
        mJournal->add("fetchActorsAsync");
        FakeDataWarehouse::fetchActorsAsync(std::move(callback));
    }

private:
    std::shared_ptr<Journal> mJournal;
};

class JournalingClient : public testing_support::FakeTessaryClient {
public:
    // With OAuth values, as the program's client always has: calls to the maker's URLs (a loopback
    // https server counts as one) are made with them.
    explicit JournalingClient(std::shared_ptr<Journal> journal) : mJournal(std::move(journal))
    {
        setOAuthClientConfig(std::make_shared<network::OAuthClientConfig>(
            "Perivox/2.0", dovra::encrypted_std_string("core-secret"), dovra::encrypted_std_string("core-id"),
            dovra::encrypted_std_string("app://done")));
    }
    void initialize() override { mJournal->add("client initialize"); }

private:
    std::shared_ptr<Journal> mJournal;
};

class JournalingAccessories : public IAccessoriesManager {
public:
    explicit JournalingAccessories(std::shared_ptr<Journal> journal) : mJournal(std::move(journal)) {}
    void initialize() override { mJournal->add("accessories initialize"); }
    void uninitialize() override { mJournal->add("accessories uninitialize"); }
    void onUserLogin() override { mJournal->add("accessories onUserLogin"); }
    void onUserLogout() override { mJournal->add("accessories onUserLogout"); }

private:
    std::shared_ptr<Journal> mJournal;
};

// The real core with fake services. Each factory writes its name into the journal; the network
// hub writes the operations it is asked for.
class TestCore : public CoreFramework {
public:
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<JournalingWarehouse> warehouse = std::make_shared<JournalingWarehouse>(journal);
    std::shared_ptr<testing_support::FakeNetworkManager> network =
        std::make_shared<testing_support::FakeNetworkManager>();
    std::shared_ptr<testing_support::FakeTimerManager> timers = std::make_shared<testing_support::FakeTimerManager>();
    // Set to false to let the core make the real ones.
    bool fakeClient = true;
    bool fakeWarehouse = true;
    bool fakeNetwork = true;
    // The core's own network hub instead of the fake.
    bool realNetwork = false;

    TestCore()
    {
        network->onCall = [weakJournal = std::weak_ptr<Journal>(journal)](const std::string& operation) {
            if (const auto journal = weakJournal.lock()) {
                journal->add("network " + operation);
            }
        };
    }

    void onBrowserSignOutComplete(LogoutType type, const std::string& address,
                                  AuthorizationUserAgentType agent) override
    {
        {
            std::lock_guard lock(mAddressMutex);
            mSignOutAddresses.push_back(address);
        }
        CoreFramework::onBrowserSignOutComplete(type, address, agent);
    }
    std::vector<std::string> signOutAddresses()
    {
        std::lock_guard lock(mAddressMutex);
        return mSignOutAddresses;
    }

protected:
    std::shared_ptr<ITessaryClient> createTessaryClient() override
    {
        journal->add("createTessaryClient");
        if (!fakeClient) {
            return CoreFramework::createTessaryClient();
        }
        return std::make_shared<JournalingClient>(journal);
    }
    std::shared_ptr<IDataWarehouse> createDataWarehouse() override
    {
        journal->add("createDataWarehouse");
        return fakeWarehouse ? warehouse : CoreFramework::createDataWarehouse();
    }
    std::shared_ptr<network::INetworkManager> createNetworkManager() override
    {
        journal->add("createNetworkManager");
        if (realNetwork) {
            return CoreFramework::createNetworkManager();
        }
        return fakeNetwork ? network : nullptr;
    }
    std::shared_ptr<IFeatureSettingsManager> createFeatureSettingsManager() override
    {
        journal->add("createFeatureSettingsManager");
        return CoreFramework::createFeatureSettingsManager();
    }
    std::shared_ptr<ITimerManager> createTimerManager() override { return timers; }
    std::shared_ptr<ILoginManager> createLoginManager() override
    {
        journal->add("createLoginManager");
        return CoreFramework::createLoginManager();
    }

private:
    std::mutex mAddressMutex;
    std::vector<std::string> mSignOutAddresses; // guarded by mAddressMutex
};

} // namespace
