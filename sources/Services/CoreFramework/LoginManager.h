#pragma once

#include "Services/CoreFramework/ILoginManager.h"
#include "Services/DataWarehouse/DatabaseAccess.h"
#include "Services/Network/INetworkManager.h"
#include "Utilities/DurationTimer.h"
#include "Utilities/Handle.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ICoreFramework;
class IDataWarehouse;

// Opens the user's store before it asks the network hub to sign in, and remembers a completed
// sign-in as "PreviousUser" so that the next start signs the same user in again from the stored
// refresh token. A sign-in that fails before the network is asked (the store does not open) does
// not call its callback, except the cached-user one, which then answers (false, false).
//
// Threads: the operations run on the caller's thread up to the store initialisation, which they
// wait for; the cached-user continuation runs where the store delivers "PreviousUser" (its queue),
// the completion where the network hub answers (a pool thread), the sign-out step and the undo of a
// sign-in window's login on the timer thread (or the quitting thread, finishUndos). Every
// continuation holds the manager weakly and does nothing once it is gone.
class LoginManager : public ILoginManager, public std::enable_shared_from_this<LoginManager> {
public:
    // Where the single-sign-on sign-out sends the browser afterwards: the cloud product's web
    // sign-out page, from configuration (setLogoutReturnAddress).
    static constexpr const char* kSingleSignOnLogoutPath = "tlx/saml2/jsp/doSSO.jsp?type=logout&goto=";
    // The identity broker in the cloud service catalogue.
    static constexpr int32_t kIdentityBrokerServiceType = 46;
    static constexpr int64_t kLogoutDelayMs = 1000;

    // Takes the network hub and the data warehouse from the core, which must be alive.
    explicit LoginManager(dovra::handle<ICoreFramework> coreFramework);
    ~LoginManager() override;

    void attemptToLoginWithCachedUser(CachedLoginCallback callback, bool flag) override;
    void loginWithAuthorizationCode(const dovra::encrypted_std_string& code, const std::string& email,
                                    LoginCallback callback) override;
    LoginId startLoginWithAuthorizationCode(const dovra::encrypted_std_string& code, const std::string& email,
                                            LoginCallback callback) override;
    void undoLogin(LoginId login) override;
    void finishUndos() override;
    void loginWithRefreshToken(const dovra::encrypted_std_string& token, const std::string& email,
                               LoginCallback callback) override;
    void loginWithAccessToken(const dovra::encrypted_std_string& token, const std::string& userId, int32_t unused,
                              LoginCallback callback) override;
    std::string logout(OAuthHelper::OriginModule origin) override;
    void onSystemBrowserAuthCancelled(int32_t reason) override;
    bool isLoggedIn() override;
    bool isInitialLogin() override;
    int64_t getElapsedAwakeMs() override;
    std::string getClientPlatform() override;
    bool isFeedbackDeepLinkPending() override;
    void clearFeedbackDeepLink() override;
    void deepLinkUserFeedbackInitiated(const std::string& url) override;
    std::string getFeedbackId() override;
    void onCreated() override;

    void setLogoutReturnAddress(const std::string& address);

    // The name of a user's store: the decimal text of the unsigned 64-bit polynomial hash of the
    // e-mail address or identifier.
    static std::string userStoreName(const std::string& emailOrId);

protected:
    void initiateNetworkManagerLogin(const dovra::encrypted_std_string& credential,
                                     const dovra::encrypted_std_string& unused, network::LoginMethod method,
                                     LoginCallback callback);

private:
    void loginWithLoginMethod(network::LoginMethod method, const dovra::encrypted_std_string& credential,
                              const std::string& email, LoginCallback callback);
    // A login while a user is signed in is answered as failed; true when it was.
    bool refuseLogin(const LoginCallback& callback);
    static void answerFailure(const LoginCallback& callback);
    // The user's store, opened; empty (and logged) when it does not open.
    std::optional<DatabaseInitializationInfo> openUserStore(const std::string& name);
    void continueCachedLogin(const std::string& previousUser, const CachedLoginCallback& callback);
    void handleLoginComplete(int result, bool forcedSuccess, network::LoginMethod method,
                             const LoginCallback& callback);
    void runLogoutStep();
    // The sign-out step that logout() left waiting, if it still is; runs it on the calling thread.
    void runPendingLogout();
    void runCodeLogin(LoginId login, const dovra::encrypted_std_string& code, const std::string& email,
                      LoginCallback callback);
    void onCodeLoginCompleted(LoginId login, int result, const LoginCallback& callback);
    // Signs the user of an undone login out on the timer thread, now.
    void scheduleUndoStep();
    // Runs the undo sign-outs that are due, on the calling thread.
    void runDueUndoSteps();
    // An undo has ended: the logins that waited for it start.
    void endUndo();
    std::string singleSignOnLogoutAddress(const std::shared_ptr<network::INetworkManager>& network);

    const dovra::handle<network::INetworkManager> mNetworkManager;
    const dovra::handle<ICoreFramework> mCoreFramework;
    const dovra::handle<IDataWarehouse> mDataWarehouse;
    const dovra::duration_timer mAgeTimer;
    TimerHandle mLogoutTimer;
    std::atomic<bool> mLoggedIn{false};
    std::atomic<bool> mInitialLogin{false};
    std::atomic<bool> mFeedbackPending{false};

    std::mutex mMutex;
    std::string mFeedbackId;           // guarded by mMutex
    std::string mLogoutReturnAddress;  // guarded by mMutex

    // The logins of sign-in windows and their undoing. A login asked for while an undo runs waits
    // for it, so an undo never meets the tokens of a later login.
    std::mutex mLoginMutex;
    LoginId mLastLogin = 0;                                                     // guarded by mLoginMutex
    std::set<LoginId> mRunningLogins;                                           // guarded by mLoginMutex
    // Running logins that were undone: signed out as they complete.
    std::set<LoginId> mUndoWhenComplete;                                        // guarded by mLoginMutex
    // The completed login whose user is signed in; 0 when none or another kind of login.
    LoginId mSignedInLogin = 0;                                                 // guarded by mLoginMutex
    // Undos not yet ended, and the logins that wait for them, in the order asked.
    int mUndos = 0;                                                             // guarded by mLoginMutex
    std::vector<std::pair<LoginId, std::function<void()>>> mWaitingLogins;      // guarded by mLoginMutex
    std::vector<TimerHandle> mUndoTimers;                                       // guarded by mLoginMutex
    // A sign-out asked for (logout) whose step has not started: counted in mUndos, so that a login
    // asked for meanwhile waits for it.
    bool mLogoutPending = false;                                                // guarded by mLoginMutex
    // The core is shutting down: every sign-out has been run, and a login is refused.
    bool mQuitting = false;                                                     // guarded by mLoginMutex
    // Undo and sign-out steps due to run, and running; mUndoStepEnded tells when one ends.
    int mUndoStepsDue = 0;                                                      // guarded by mLoginMutex
    int mUndoStepsRunning = 0;                                                  // guarded by mLoginMutex
    std::condition_variable mUndoStepEnded;
};
