#pragma once

#include "Services/CoreFramework/SignInTypes.h"
#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Utilities/NotificationHelper.h"

#include <cstdint>
#include <functional>
#include <string>

// Listener of the login manager.
class ILoginManagerCallback {
public:
    virtual ~ILoginManagerCallback() = default;
    // A feedback deep link was opened.
    virtual void onFeedbackDeepLinkInitiated() = 0;
};

// Ties a cloud sign-in to the user's encrypted local store, remembers the user for the next start,
// schedules the single-sign-on sign-out and keeps the state of a feedback deep link.
class ILoginManager : public NotificationHelper<ILoginManagerCallback> {
public:
    // (logged in, the user's store already held data)
    using CachedLoginCallback = std::function<void(bool, bool)>;
    // 0 on success, else the network's failure code.
    using LoginCallback = std::function<void(int)>;

    ~ILoginManager() override = default;

    // Signs the previous user in again from the stored refresh token. The flag has no effect.
    virtual void attemptToLoginWithCachedUser(CachedLoginCallback callback, bool flag) = 0;
    virtual void loginWithAuthorizationCode(const dovra::encrypted_std_string& code, const std::string& email,
                                            LoginCallback callback) = 0;
    // One login of a sign-in window's attempt; 0 names none.
    using LoginId = uint64_t;
    // As loginWithAuthorizationCode, and answers the login's identity for undoLogin. A login asked
    // for while an undo runs starts once that undo has ended.
    virtual LoginId startLoginWithAuthorizationCode(const dovra::encrypted_std_string& code, const std::string& email,
                                                    LoginCallback callback) = 0;
    // Removes exactly that login, at once: still running, it is signed out as it completes and its
    // callback is not called; completed and still the signed-in one, its user is signed out now
    // (tokens removed, event channel closed, device deleted at the cloud); otherwise nothing.
    virtual void undoLogin(LoginId login) = 0;
    // The program calls it as it quits, before the network stops: runs on the caller's thread the
    // sign-outs still to run (of undone logins, and a logout's step still waiting for its timer),
    // undoes the logins still running and signs their user out now, and waits for a sign-out that
    // runs elsewhere. Logins waiting for an undo are dropped, and a login asked for later is
    // answered as failed.
    virtual void finishUndos() = 0;
    virtual void loginWithRefreshToken(const dovra::encrypted_std_string& token, const std::string& email,
                                       LoginCallback callback) = 0;
    virtual void loginWithAccessToken(const dovra::encrypted_std_string& token, const std::string& userId,
                                      int32_t unused, LoginCallback callback) = 0;
    // Schedules the sign-out step and answers "" at once; a login of a sign-in window asked for
    // before the step has run waits for it.
    virtual std::string logout(OAuthHelper::OriginModule origin) = 0;
    virtual void onSystemBrowserAuthCancelled(int32_t reason) = 0;
    virtual bool isLoggedIn() = 0;
    virtual bool isInitialLogin() = 0;
    // Awake milliseconds since the login manager was made.
    virtual int64_t getElapsedAwakeMs() = 0;
    // "desktop".
    virtual std::string getClientPlatform() = 0;
    virtual bool isFeedbackDeepLinkPending() = 0;
    virtual void clearFeedbackDeepLink() = 0;
    virtual void deepLinkUserFeedbackInitiated(const std::string& url) = 0;
    virtual std::string getFeedbackId() = 0;
    // The core calls it once right after making the login manager.
    virtual void onCreated() = 0;
};
