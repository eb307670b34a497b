#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Services/Network/INetworkManager.h"
#include "testing/NeutralNetworkManager.h"
#include "Utilities/StringUtils.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// Records what is asked of the network hub. Logins are held until the test answers them with
// completeLogin, so a test decides when (and whether) the cloud answers. Every call is also
// appended to a journal of operation names, for tests of call order.
class FakeNetworkManager : public NeutralNetworkManager {
public:
    struct Registration {
        std::weak_ptr<network::INetworkManagerCallback> callback;
        std::vector<std::string> eventNames;
        bool flag = false;
    };
    struct Login {
        std::string credential; // decrypted, for the test's checks only
        network::LoginMethod method = network::LoginMethod::RefreshToken;
        LoginCallback completion;
    };
    struct ScopeUpdate {
        std::u16string requiredScopes;
        std::u16string cloudAppsScopes;
    };

    // Called with each operation name as it is recorded (outside the fake's lock).
    std::function<void(const std::string&)> onCall;

    void registerCallbackForEvent(const std::shared_ptr<network::INetworkManagerCallback>& callback,
                                  const std::vector<std::string>& eventNames, bool flag) override
    {
        std::lock_guard lock(mMutex);
        mRegistrations.push_back(Registration{callback, eventNames, flag});
    }

    bool initComponent() override
    {
        record("initComponent");
        return true;
    }
    void onLogout() override { record("onLogout"); }
    bool stop(std::chrono::milliseconds) override
    {
        record("stop");
        return true;
    }
    std::u16string getServiceUrlByType(int32_t serviceType, const std::u16string& path) override
    {
        record("getServiceUrlByType");
        std::lock_guard lock(mMutex);
        const auto found = mServiceUrls.find(serviceType);
        return found == mServiceUrls.end() ? std::u16string() : found->second + path;
    }
    void updateRequiredScopes(const std::u16string& requiredScopes, const std::u16string& cloudAppsScopes,
                              ScopesCallback completion) override
    {
        {
            std::lock_guard lock(mMutex);
            mScopeUpdates.push_back({requiredScopes, cloudAppsScopes});
        }
        record("updateRequiredScopes");
    }
    void login(const dovra::encrypted_dovra_string& credential, network::LoginMethod method,
               LoginCallback completion) override
    {
        const auto plain = credential.decrypt();
        {
            std::lock_guard lock(mMutex);
            mLogins.push_back({StringUtils::wideToUtf8(*plain), method, std::move(completion)});
        }
        record("login");
    }
    std::u16string getAuthorizationUrl(const std::u16string& email, const std::u16string& provider, bool darkTheme,
                                       bool providerSupported, const std::u16string& redirectUri) override
    {
        record("getAuthorizationUrl");
        return u"https://login.example/authorize?email=" + email + u"&provider=" + provider +
               (darkTheme ? u"&dark" : u"") + (providerSupported ? u"&supported" : u"") + u"&redirect=" +
               redirectUri;
    }
    bool isNetworkAvailable() override
    {
        std::lock_guard lock(mMutex);
        return mNetworkAvailable;
    }
    void retryTokenRefresh() override { record("retryTokenRefresh"); }
    // Transfers are recorded and never answered; tests that need answers use
    // HttpClientNetworkManager over the loopback server.
    dovra::guid httpRestRequest(const network::RestRequest&, RestCompletion, const dovra::source::location&) override
    {
        record("httpRestRequest");
        return {};
    }
    void downloadContentToFile(const network::DataTransferRequest&, DownloadCallback,
                               const dovra::source::location&) override
    {
        record("downloadContentToFile");
    }
    void downloadContent(const network::DataTransferRequest&, DownloadCallback,
                         const dovra::source::location&) override
    {
        record("downloadContent");
    }

    // Test side.
    std::vector<Registration> registrations()
    {
        std::lock_guard lock(mMutex);
        return mRegistrations;
    }
    std::vector<std::string> calls()
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }
    size_t callCount(const std::string& operation)
    {
        std::lock_guard lock(mMutex);
        return static_cast<size_t>(std::count(mCalls.begin(), mCalls.end(), operation));
    }
    std::vector<ScopeUpdate> scopeUpdates()
    {
        std::lock_guard lock(mMutex);
        return mScopeUpdates;
    }
    std::vector<Login> logins()
    {
        std::lock_guard lock(mMutex);
        return mLogins;
    }
    // Answers the login with index `index` (in the order they were asked for) with `code`.
    void completeLogin(size_t index, int code)
    {
        LoginCallback completion;
        {
            std::lock_guard lock(mMutex);
            completion = mLogins.at(index).completion;
        }
        if (completion) {
            completion(code);
        }
    }
    void setServiceUrl(int32_t serviceType, std::u16string url)
    {
        std::lock_guard lock(mMutex);
        mServiceUrls[serviceType] = std::move(url);
    }
    void setNetworkAvailable(bool available)
    {
        std::lock_guard lock(mMutex);
        mNetworkAvailable = available;
    }

private:
    void record(const std::string& operation)
    {
        {
            std::lock_guard lock(mMutex);
            mCalls.push_back(operation);
        }
        if (onCall) {
            onCall(operation);
        }
    }

    std::mutex mMutex;
    std::vector<Registration> mRegistrations;       // guarded by mMutex
    std::vector<std::string> mCalls;                // guarded by mMutex
    std::vector<ScopeUpdate> mScopeUpdates;         // guarded by mMutex
    std::vector<Login> mLogins;                     // guarded by mMutex
    std::map<int32_t, std::u16string> mServiceUrls; // guarded by mMutex
    bool mNetworkAvailable = false;                 // guarded by mMutex
};

} // namespace testing_support
