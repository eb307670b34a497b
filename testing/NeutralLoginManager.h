/*
 * Gives tests an ILoginManager without state. The login calls drop their callbacks without running
 * them, and the queries return fixed values that no earlier call can change. A test that needs a
 * login to succeed or fail has to override the call that should deliver that outcome.
 */
#pragma once

#include "Services/CoreFramework/ILoginManager.h"

#include <string>

namespace testing_support {

// A login manager that answers nothing and reports nobody signed in; tests override the calls
// they script.
class NeutralLoginManager : public ILoginManager {
public:
    void attemptToLoginWithCachedUser(CachedLoginCallback, bool) override {}
    void loginWithAuthorizationCode(const dovra::encrypted_std_string&, const std::string&, LoginCallback) override {}
    LoginId startLoginWithAuthorizationCode(const dovra::encrypted_std_string&, const std::string&,
                                            LoginCallback) override
    {
        // Each call hands out the same id, so two logins started here cannot be told apart by it.
        return 0;
    }
    void undoLogin(LoginId) override {}
    void finishUndos() override {}
    void loginWithRefreshToken(const dovra::encrypted_std_string&, const std::string&, LoginCallback) override {}
    void loginWithAccessToken(const dovra::encrypted_std_string&, const std::string&, int32_t, LoginCallback) override {}
    std::string logout(OAuthHelper::OriginModule) override { return {}; }
    void onSystemBrowserAuthCancelled(int32_t) override {}
    bool isLoggedIn() override { return false; }
    bool isInitialLogin() override { return false; }
    // Time stands still: the difference between two readings is 0, so a timeout measured with this
    // value does not expire.
    int64_t getElapsedAwakeMs() override { return 0; }
    std::string getClientPlatform() override { return "desktop"; }
    bool isFeedbackDeepLinkPending() override { return false; }
    void clearFeedbackDeepLink() override {}
    void deepLinkUserFeedbackInitiated(const std::string&) override {}
    std::string getFeedbackId() override { return {}; }
    void onCreated() override {}
};

} // namespace testing_support
