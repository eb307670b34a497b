/*
 * Signs a user in by opening the user's local store and then asking the network manager to log in,
 * and signs a user out in a step run by a timer or by the quitting thread. Logins with an
 * authorization code carry a number, so one can be undone while it waits, runs or stands as the
 * signed-in one. A counter of undos and pending logouts holds such logins back until the last
 * sign-out has run, when endUndo starts them. mLoginMutex guards this bookkeeping and is released
 * before callbacks, timers or sign-out steps run.
 */
#include "Services/CoreFramework/LoginManager.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/DataWarehouse/IDataWarehouse.h"
#include "Services/Network/IAuthenticationManager.h"
#include "Utilities/Assert.h"
#include "Utilities/Guid.h"
#include "Utilities/RootLogger.h"
#include "Utilities/SourceLocation.h"
#include "Utilities/StringUtils.h"
#include "Utilities/UrlUtils.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace {

constexpr const char* kPrefix = "[Onboarding] ";
// Read as a yes/no feature setting: when it is on, the cached login uses LoginMethod::GuestIssuer
// and asks for neither stored refresh tokens nor a completed sign-in.
constexpr const char* kGuestIssuerKey = "guestIssuerKey";
constexpr const char* kUserEmailKey = "user-email";
// Written "true" by the sign-in window once a sign-in has completed, "false" by a sign-out.
constexpr const char* kSignedInKey = "is-signed-in";
constexpr const char* kFeedbackPath = "/send-feedback";

std::string onboarding(const std::string& message)
{
    return kPrefix + message;
}

// Continuations run on store, pool and timer threads, where an escaping exception would end the
// process: a service that went away ends the continuation instead.
template <typename Function>
void guarded(const char* what, Function&& function)
{
    // Only std::exception is caught. Because the error ends here, the methods that count running
    // sign-out steps still reach the lines that lower their counters when a step throws.
    try {
        function();
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(onboarding(std::string(what) + " stopped: " + error.what()));
    }
}

} // namespace

// The service handles are taken once, so the core must have made its network manager and data
// warehouse before it makes this object; a getter asked too early answers an empty handle.
LoginManager::LoginManager(dovra::handle<ICoreFramework> coreFramework)
    : mNetworkManager(coreFramework.lock()->getNetworkManager()),
      mCoreFramework(coreFramework),
      mDataWarehouse(coreFramework.lock()->getDataWarehouse())
{
}

LoginManager::~LoginManager() = default;

// Names the store by the hash of the email or id, so the text itself is not part of the name. The
// unsigned cast keeps a minus sign out: a hash of -1 would give 18446744073709551615.
std::string LoginManager::userStoreName(const std::string& emailOrId)
{
    return std::to_string(static_cast<uint64_t>(StringUtils::hashCode(emailOrId)));
}

// Sign-in -----------------------------------------------------------------------------------------

void LoginManager::attemptToLoginWithCachedUser(CachedLoginCallback callback, bool)
{
    if (!callback) {
        dovra::reportAssertionFailure(__FILE__, __LINE__, __func__, "func != nullptr");
    }
    DOVRA_LOG_INFO(onboarding("Attempting to login based on previously logged in credentials."));
    const std::weak_ptr<LoginManager> weakSelf = weak_from_this();
    // The answer arrives later, and the weak reference lets the login manager go in the meantime;
    // the callback is then not called.
    mDataWarehouse.lock()->getPreviousUserAsync([weakSelf, callback](const std::string& previousUser) {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        guarded("Login with the previous user",
                [&] { self->continueCachedLogin(previousUser, callback); });
    });
}

// Decides from local state alone whether the previous user is let in. Unless something throws,
// each path answers once: (false, false) for no user, an unusable store, missing tokens or an
// unfinished sign-in, otherwise (true, hasData).
void LoginManager::continueCachedLogin(const std::string& previousUser, const CachedLoginCallback& callback)
{
    const auto answer = [&callback](bool loggedIn, bool hasData) {
        if (callback) {
            callback(loggedIn, hasData);
        }
    };
    if (previousUser.empty()) {
        DOVRA_LOG_DEBUG(onboarding("Could not find previous user in the shared database."));
        answer(false, false);
        return;
    }
    DOVRA_LOG_DEBUG(onboarding("Found user configuration location."));
    const auto warehouse = mDataWarehouse.lock();
    // The previous user's text is used as the store name as it stands; putting it through
    // userStoreName would hash it and open a different store.
    const DatabaseInitializationInfo info = warehouse->init({previousUser, false});
    DOVRA_LOG_DEBUG(onboarding("Datawarehouse init completed."));
    if (!info.success) {
        DOVRA_LOG_ERROR(onboarding("Failed to initialize data warehouse."));
        // The sign-in screen waits for this answer: without one it would wait for ever.
        answer(false, false);
        return;
    }
    DOVRA_LOG_DEBUG(onboarding("Triggered notification about DB init."));
    if (!info.hasData) {
        mInitialLogin = true;
    }
    DOVRA_LOG_DEBUG(onboarding("Triggered notification about config being ready."));
    const bool guestIssuer = StringUtils::toBool(mCoreFramework.lock()->getFeatureSetting(kGuestIssuerKey, {}), false);
    const auto method = guestIssuer ? network::LoginMethod::GuestIssuer : network::LoginMethod::RefreshToken;
    if (!guestIssuer && !warehouse->hasRefreshTokens()) {
        DOVRA_LOG_DEBUG(onboarding("Was not able to find token for the previous user."));
        answer(false, false);
        return;
    }
    if (!guestIssuer && !StringUtils::toBool(mCoreFramework.lock()->getFeatureSetting(kSignedInKey, {}), false)) {
        // The tokens of a sign-in that never completed (the program ended before the user's account
        // was read): nobody is signed in, and nothing of that sign-in reaches the cloud.
        DOVRA_LOG_WARN(onboarding("The stored tokens belong to a sign-in that never completed; they are removed"));
        warehouse->removeRefreshTokens();
        warehouse->clearPreviousUser({});
        answer(false, false);
        return;
    }
    DOVRA_LOG_INFO(onboarding("Token found for previous user, continuing the login process without prompting the user."));
    // The user is let in at once; the network sign-in catches up behind.
    answer(true, info.hasData);
    mNetworkManager.lock()->initComponent();
    warehouse->fetchActorsAsync({});
    DOVRA_LOG_DEBUG(onboarding("Not register conversation service, skip fetching conversation state from persistency."));
    // With RefreshToken, the empty credential makes this a forced success in
    // initiateNetworkManagerLogin. The result callback does nothing because the caller has already
    // been answered.
    initiateNetworkManagerLogin({}, {}, method, [](int) {});
}

// Answers nullopt when the store cannot be opened. It does not know the login callback, so each
// caller has to answer the failure itself before it returns.
std::optional<DatabaseInitializationInfo> LoginManager::openUserStore(const std::string& name)
{
    const DatabaseInitializationInfo info = mDataWarehouse.lock()->init({name, false});
    if (!info.success) {
        DOVRA_LOG_ERROR(onboarding("Failed to initialise data warehouse."));
        return std::nullopt;
    }
    return info;
}

void LoginManager::loginWithAuthorizationCode(const dovra::encrypted_std_string& code, const std::string& email,
                                              LoginCallback callback)
{
    loginWithLoginMethod(network::LoginMethod::AuthorizationCode, code, email, std::move(callback));
}

ILoginManager::LoginId LoginManager::startLoginWithAuthorizationCode(const dovra::encrypted_std_string& code,
                                                                   const std::string& email, LoginCallback callback)
{
    LoginId login = 0;
    {
        std::unique_lock lock(mLoginMutex);
        if (mQuitting) {
            // The lock goes before the callback runs, since the callback may call back into a
            // method that takes mLoginMutex. The 0 returned below is a number that undoLogin
            // ignores.
            lock.unlock();
            DOVRA_LOG_WARN(onboarding("The program is quitting; the login is refused"));
            answerFailure(callback);
            return 0;
        }
        login = ++mLastLogin;
        if (mUndos > 0) {
            DOVRA_LOG_INFO(onboarding("A sign-in is being undone; the login starts once it has ended"));
            const std::weak_ptr<LoginManager> weakSelf = weak_from_this();
            // The queued function lives inside this object, so it holds only a weak reference; a
            // strong one would let the queue keep its own owner alive.
            mWaitingLogins.emplace_back(login, [weakSelf, login, code, email, callback = std::move(callback)] {
                if (const auto self = weakSelf.lock()) {
                    guarded("Waiting login", [&] { self->runCodeLogin(login, code, email, callback); });
                }
            });
            return login;
        }
        // Entered under the same lock that found no undo in progress, so an undoLogin or
        // finishUndos that comes before runCodeLogin begins already finds the login running.
        mRunningLogins.insert(login);
    }
    // Must be called without the lock: a login that is refused, or whose store does not open, is
    // answered within this call, and onCodeLoginCompleted takes mLoginMutex. The caller's callback
    // can therefore run before the caller has the returned number.
    runCodeLogin(login, code, email, std::move(callback));
    return login;
}

void LoginManager::runCodeLogin(LoginId login, const dovra::encrypted_std_string& code, const std::string& email,
                                LoginCallback callback)
{
    {
        std::lock_guard lock(mLoginMutex);
        // The number is normally in the set already, put there by startLoginWithAuthorizationCode
        // or endUndo; inserting it again changes nothing.
        mRunningLogins.insert(login);
    }
    const std::weak_ptr<LoginManager> weakSelf = weak_from_this();
    loginWithLoginMethod(network::LoginMethod::AuthorizationCode, code, email,
                         [weakSelf, login, callback = std::move(callback)](int result) {
                             if (const auto self = weakSelf.lock()) {
                                 self->onCodeLoginCompleted(login, result, callback);
                             }
                         });
}

// Leaving the running set, testing for an undo and recording mSignedInLogin happen under one lock.
// undoLogin thus finds the login either still running or already signed in, with no gap in which
// an undo would be lost.
void LoginManager::onCodeLoginCompleted(LoginId login, int result, const LoginCallback& callback)
{
    bool undone = false;
    {
        std::lock_guard lock(mLoginMutex);
        mRunningLogins.erase(login);
        undone = mUndoWhenComplete.erase(login) > 0;
        if (!undone && result == 0) {
            mSignedInLogin = login;
        }
    }
    if (!undone) {
        if (callback) {
            callback(result);
        }
        return;
    }
    if (result != 0) {
        // Nothing of it stands: the undo has ended.
        endUndo();
        return;
    }
    DOVRA_LOG_INFO(onboarding("A login that was undone completed; its user is signed out"));
    // The undo stays counted until the sign-out step has run, so waiting logins keep waiting.
    // handleLoginComplete has already set mLoggedIn for this user, and the step takes it back.
    scheduleUndoStep();
}

void LoginManager::undoLogin(LoginId login)
{
    // mSignedInLogin is 0 while no numbered login stands, so without this test 0 would match it
    // below and sign out a user who came in another way, such as the cached one.
    if (login == 0) {
        return;
    }
    bool signOutNow = false;
    {
        std::lock_guard lock(mLoginMutex);
        const auto waiting = std::find_if(mWaitingLogins.begin(), mWaitingLogins.end(),
                                          [login](const auto& entry) { return entry.first == login; });
        if (waiting != mWaitingLogins.end()) {
            // Never started: nothing to undo.
            mWaitingLogins.erase(waiting);
            return;
        }
        if (mRunningLogins.count(login) > 0) {
            // Counted once per login. If login 3 is running and is undone twice, the first insert
            // raises mUndos from 0 to 1 and the second leaves it at 1. Its completion leads to a
            // single endUndo, so a double count would keep waiting logins from ever starting.
            if (mUndoWhenComplete.insert(login).second) {
                ++mUndos;
            }
            return;
        }
        if (login != mSignedInLogin) {
            return;
        }
        // Cleared before the step runs, so a second undo of the same login finds nothing to do.
        mSignedInLogin = 0;
        ++mUndos;
        signOutNow = true;
    }
    if (signOutNow) {
        DOVRA_LOG_INFO(onboarding("A sign-in that was left is undone"));
        scheduleUndoStep();
    }
}

void LoginManager::scheduleUndoStep()
{
    const std::weak_ptr<LoginManager> weakSelf = weak_from_this();
    {
        std::lock_guard lock(mLoginMutex);
        // Raised before the timer is made: with a delay of 0 the timer may fire before
        // createOneShotTimer returns, and it would then find no step due.
        ++mUndoStepsDue;
    }
    // The sign-out waits for the cloud (the device deleted, the tokens revoked): it runs on the timer
    // thread, not on the caller's, at once.
    TimerHandle timer = mCoreFramework.lock()->getTimerManager()->createOneShotTimer(
        0,
        [weakSelf] {
            if (const auto self = weakSelf.lock()) {
                self->runDueUndoSteps();
            }
        },
        DOVRA_SOURCE_LOCATION);
    std::lock_guard lock(mLoginMutex);
    // The handle has to be kept, since letting go of it cancels the timer. Each step has its own
    // handle, so one undo does not cancel another.
    mUndoTimers.push_back(std::move(timer));
}

// Runs due steps until none is left, on whichever thread gets here first. With two steps due, the
// first timer may run both; the second then finds mUndoStepsDue at 0 and returns.
void LoginManager::runDueUndoSteps()
{
    for (;;) {
        {
            std::lock_guard lock(mLoginMutex);
            if (mUndoStepsDue == 0) {
                return;
            }
            --mUndoStepsDue;
            // Raised under the same lock that lowers the due count. Otherwise finishUndos could
            // see a claimed step as neither due nor running and return while the sign-out is still
            // under way.
            ++mUndoStepsRunning;
        }
        guarded("Undoing a login", [&] { runLogoutStep(); });
        {
            std::lock_guard lock(mLoginMutex);
            --mUndoStepsRunning;
        }
        mUndoStepEnded.notify_all();
        // Comes after the step, because it may start waiting logins, which must not meet the
        // tokens that the sign-out removes.
        endUndo();
    }
}

// Must not be called from inside a sign-out step: it waits until mUndoStepsRunning is 0 and would
// then wait for itself.
void LoginManager::finishUndos()
{
    bool logoutPending = false;
    bool loginsRunning = false;
    {
        std::lock_guard lock(mLoginMutex);
        // From here on, startLoginWithAuthorizationCode refuses new logins and logout returns
        // without scheduling anything.
        mQuitting = true;
        // Logins that wait for an undo never started: they are dropped, not started on the way out.
        mWaitingLogins.clear();
        // Taking the flag claims the logout's step: if its timer still fires, runPendingLogout
        // finds false and does not sign out a second time.
        logoutPending = std::exchange(mLogoutPending, false);
        // A login still running (its device registration under way) holds tokens, or will: it is
        // undone, and its user signed out now, while the cloud can still be told. A code exchange
        // that ends after this keeps nothing of its answer.
        for (const LoginId running : mRunningLogins) {
            if (mUndoWhenComplete.insert(running).second) {
                ++mUndos;
            }
        }
        loginsRunning = !mRunningLogins.empty();
        if (logoutPending || loginsRunning) {
            // A single step serves the pending logout and the running logins together, so the
            // counter rises by one however many there are.
            ++mUndoStepsRunning;
        }
    }
    runDueUndoSteps();
    if (logoutPending || loginsRunning) {
        DOVRA_LOG_INFO(onboarding("The program quits during a sign-out or a login: the user is signed out now"));
        guarded("Signing out on the way out", [&] { runLogoutStep(); });
        {
            std::lock_guard lock(mLoginMutex);
            --mUndoStepsRunning;
        }
        mUndoStepEnded.notify_all();
        // Only the logout's count is given back here. With a pending logout and login 5 running,
        // mUndos is 2 and falls to 1; the other count belongs to login 5 and is returned after
        // that login completes.
        if (logoutPending) {
            endUndo();
        }
    }
    std::unique_lock lock(mLoginMutex);
    // Waits for steps that a timer thread has already claimed. The condition is tested before
    // sleeping, so a step that ended earlier is not waited for.
    mUndoStepEnded.wait(lock, [this] { return mUndoStepsRunning == 0; });
}

void LoginManager::runPendingLogout()
{
    {
        std::lock_guard lock(mLoginMutex);
        if (!std::exchange(mLogoutPending, false)) {
            // Run already, by the shut-down.
            return;
        }
        // Raised together with claiming the flag, so finishUndos sees the logout either as pending
        // or as running and waits for it in the second case.
        ++mUndoStepsRunning;
    }
    guarded("Logout", [&] { runLogoutStep(); });
    {
        std::lock_guard lock(mLoginMutex);
        --mUndoStepsRunning;
    }
    mUndoStepEnded.notify_all();
    endUndo();
}

void LoginManager::endUndo()
{
    std::vector<std::pair<LoginId, std::function<void()>>> waiting;
    {
        std::lock_guard lock(mLoginMutex);
        // Only the last undo releases the queue: at 2 the counter falls to 1 and the method
        // returns, at 1 it falls to 0 and the waiting logins are taken. The test for 0 keeps the
        // counter from going below it.
        if (mUndos == 0 || --mUndos > 0) {
            return;
        }
        waiting.swap(mWaitingLogins);
        // Running from here on, so that an undo asked for meanwhile finds them.
        for (const auto& entry : waiting) {
            mRunningLogins.insert(entry.first);
        }
    }
    // Run in the order they were asked for, on the thread that ended the undo and outside the
    // lock, because runCodeLogin takes mLoginMutex itself.
    for (auto& entry : waiting) {
        entry.second();
    }
}

void LoginManager::loginWithLoginMethod(network::LoginMethod method, const dovra::encrypted_std_string& credential,
                                        const std::string& email, LoginCallback callback)
{
    if (refuseLogin(callback)) {
        return;
    }
    const auto info = openUserStore(userStoreName(email));
    if (!info) {
        answerFailure(callback);
        return;
    }
    const auto warehouse = mDataWarehouse.lock();
    // Tokens of an earlier sign-in go before the new credential is used, so a login that fails
    // does not leave them behind.
    warehouse->removeRefreshTokens();
    // Written before the network has answered, so the email stays in the settings even if the
    // login then fails.
    mCoreFramework.lock()->setFeatureSetting(kUserEmailKey, email, true, {});
    if (!info->hasData) {
        mInitialLogin = true;
    }
    mNetworkManager.lock()->initComponent();
    if (info->hasData) {
        warehouse->fetchActorsAsync({});
        DOVRA_LOG_DEBUG(onboarding("Not registered conversation service, skip fetching conversation state from persistency."));
    } else {
        DOVRA_LOG_DEBUG(onboarding("Initial login for the user - no data in DB."));
    }
    initiateNetworkManagerLogin(credential, dovra::encrypted_std_string(email), method, std::move(callback));
}

// Unlike loginWithLoginMethod, it leaves stored refresh tokens in place and does not mark a store
// without data as an initial login.
void LoginManager::loginWithRefreshToken(const dovra::encrypted_std_string& token, const std::string& email,
                                         LoginCallback callback)
{
    DOVRA_LOG_INFO(onboarding(""));
    if (refuseLogin(callback)) {
        return;
    }
    const auto info = openUserStore(userStoreName(email));
    if (!info) {
        answerFailure(callback);
        return;
    }
    mCoreFramework.lock()->setFeatureSetting(kUserEmailKey, email, true, {});
    mNetworkManager.lock()->initComponent();
    initiateNetworkManagerLogin(token, dovra::encrypted_std_string(email), network::LoginMethod::RefreshToken,
                                std::move(callback));
}

void LoginManager::loginWithAccessToken(const dovra::encrypted_std_string& token, const std::string& userId, int32_t,
                                        LoginCallback callback)
{
    DOVRA_LOG_INFO(onboarding(""));
    if (refuseLogin(callback)) {
        return;
    }
    // The user id names the store here, not an email, so this login opens a different store from
    // an email login of the same user.
    const auto info = openUserStore(userStoreName(userId));
    if (!info) {
        answerFailure(callback);
        return;
    }
    if (!info->hasData) {
        mInitialLogin = true;
    }
    initiateNetworkManagerLogin(token, dovra::encrypted_std_string(userId), network::LoginMethod::AccessToken,
                                std::move(callback));
}

// Asked before the store is opened, so a refused login leaves the signed-in user's store, tokens
// and email setting untouched. The callback has already been answered when this returns true.
bool LoginManager::refuseLogin(const LoginCallback& callback)
{
    if (!mLoggedIn) {
        return false;
    }
    DOVRA_LOG_WARN(onboarding("A user is signed in; the login is refused"));
    answerFailure(callback);
    return true;
}

void LoginManager::answerFailure(const LoginCallback& callback)
{
    // The sign-in window waits for this answer: without one it would wait for ever.
    if (callback) {
        callback(network::login_result::kFailure);
    }
}

void LoginManager::initiateNetworkManagerLogin(const dovra::encrypted_std_string& credential,
                                               const dovra::encrypted_std_string&, network::LoginMethod method,
                                               LoginCallback callback)
{
    // A refresh-token sign-in without a credential is the cached user's: it counts as completed
    // whatever the cloud answers, so the desktop stays usable while the cloud is unreachable.
    const bool forcedSuccess = method == network::LoginMethod::RefreshToken && credential.empty();
    const std::weak_ptr<LoginManager> weakSelf = weak_from_this();
    mNetworkManager.lock()->login(
        dovra::encrypted_dovra_string(credential), method,
        [weakSelf, forcedSuccess, method, callback = std::move(callback)](int result) {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            guarded("Login completion",
                    [&] { self->handleLoginComplete(result, forcedSuccess, method, callback); });
        });
}

void LoginManager::handleLoginComplete(int result, bool forcedSuccess, network::LoginMethod method,
                                       const LoginCallback& callback)
{
    // For the cached user a failure code falls through and the callback receives 0. The same code
    // from an authorization-code login is passed on unchanged, and mLoggedIn stays as it was.
    if (result != 0 && !forcedSuccess) {
        DOVRA_LOG_ERROR(onboarding("Failed to login based on login method: " +
                                   std::to_string(static_cast<int32_t>(method))));
        if (callback) {
            callback(result);
        }
        return;
    }
    // Set before the callback, which therefore already sees isLoggedIn answer true; from here on
    // refuseLogin turns further logins away.
    mLoggedIn = true;
    const auto warehouse = mDataWarehouse.lock();
    // Recorded only once the login counts as completed, so a failed one does not replace the user
    // that the next start tries.
    warehouse->setPreviousUser();
    warehouse->setValueAsyncToSharedDb("last-session-user-type", "user", {});
    DOVRA_LOG_DEBUG("Login complete, handleLoginComplete");
    if (callback) {
        callback(0);
    }
}

// Sign-out ----------------------------------------------------------------------------------------

std::string LoginManager::logout(OAuthHelper::OriginModule)
{
    {
        std::lock_guard lock(mLoginMutex);
        if (mQuitting) {
            // The shut-down has signed out whoever was signed in; no timer runs any more.
            return {};
        }
        // Until the step has run, a new login waits for it: the sign-out never meets its tokens.
        if (!std::exchange(mLogoutPending, true)) {
            // Counted only for the first call. Two logouts before the step has run leave mUndos
            // raised by one, and the second merely restarts the delay, so one step and one endUndo
            // settle both.
            ++mUndos;
        }
    }
    const std::weak_ptr<LoginManager> weakSelf = weak_from_this();
    // Replacing the handle cancels a step still pending from an earlier call.
    mLogoutTimer = mCoreFramework.lock()->getTimerManager()->createOneShotTimer(
        kLogoutDelayMs,
        [weakSelf] {
            if (const auto self = weakSelf.lock()) {
                self->runPendingLogout();
            }
        },
        DOVRA_SOURCE_LOCATION);
    return {};
}

// The sign-out shared by logout, undo and shut-down. It leaves the undo counters to its callers,
// which wrap it in guarded because locking a handle whose service has gone throws.
void LoginManager::runLogoutStep()
{
    // Taken as a plain weak reference, which gives null when the network manager has gone. The
    // step then goes on without it, so the stored tokens are still cleared.
    const auto network = mNetworkManager.reference().lock();
    const std::string address = singleSignOnLogoutAddress(network);
    DOVRA_LOG_DEBUG(onboarding("Not logged in using OAuth2Provider, skipping OAuthLogout flow"));
    // Must be false before the caller reaches endUndo; otherwise refuseLogin would turn away the
    // waiting logins that endUndo starts.
    mLoggedIn = false;
    {
        std::lock_guard lock(mLoginMutex);
        mSignedInLogin = 0;
    }
    if (network) {
        network->retryTokenRefresh();
    }
    mCoreFramework.lock()->onBrowserSignOutComplete(LogoutType::SingleSignOn, address,
                                                    AuthorizationUserAgentType::Default);
}

std::string LoginManager::singleSignOnLogoutAddress(const std::shared_ptr<network::INetworkManager>& network)
{
    // Without a network manager the broker part is empty, and the sign-out still continues with
    // the address joined from the path alone.
    const std::string broker =
        network ? StringUtils::wideToUtf8(network->getServiceUrlByType(kIdentityBrokerServiceType, u"")) : "";
    std::string returnAddress;
    {
        // Copied under the lock, because the step runs on a timer thread or the quitting thread
        // while setLogoutReturnAddress may be called from another.
        std::lock_guard lock(mMutex);
        returnAddress = mLogoutReturnAddress;
    }
    return UrlUtils::joinUrl(broker, kSingleSignOnLogoutPath + UrlUtils::encodeIfInvalid(returnAddress));
}

void LoginManager::setLogoutReturnAddress(const std::string& address)
{
    std::lock_guard lock(mMutex);
    mLogoutReturnAddress = address;
}

// State -------------------------------------------------------------------------------------------

void LoginManager::onSystemBrowserAuthCancelled(int32_t)
{
    // Only logged: a cancelled browser sign-in changes no login state and calls no callback.
    DOVRA_LOG_INFO(onboarding("System browser authentication cancelled with"));
}

bool LoginManager::isLoggedIn()
{
    return mLoggedIn;
}

bool LoginManager::isInitialLogin()
{
    // Set when a login finds the user's store without data. A sign-out does not reset it.
    return mInitialLogin;
}

int64_t LoginManager::getElapsedAwakeMs()
{
    return mAgeTimer.elapsedAwakeMs();
}

std::string LoginManager::getClientPlatform()
{
    return "desktop";
}

void LoginManager::onCreated() {}

// Feedback deep link ------------------------------------------------------------------------------

bool LoginManager::isFeedbackDeepLinkPending()
{
    return mFeedbackPending;
}

void LoginManager::clearFeedbackDeepLink()
{
    {
        std::lock_guard lock(mMutex);
        mFeedbackId.clear();
    }
    mFeedbackPending = false;
}

std::string LoginManager::getFeedbackId()
{
    std::lock_guard lock(mMutex);
    return mFeedbackId;
}

void LoginManager::deepLinkUserFeedbackInitiated(const std::string& url)
{
    // The link comes from outside the program; its text stays out of the log.
    DOVRA_LOG_INFO(onboarding(" deepLinkUserFeedbackInitiated url: <redacted>"));
    if (url.empty()) {
        return;
    }
    UrlParts parts;
    // Only a link whose path is exactly kFeedbackPath counts; other links are dropped without
    // touching the stored id or telling the listeners.
    if (!UrlUtils::parseUrl(url, parts) || parts.path != kFeedbackPath) {
        return;
    }
    std::string feedbackId;
    {
        std::lock_guard lock(mMutex);
        if (!parts.query.empty()) {
            const auto id = parts.query.find("id");
            // Only text that is a valid guid is kept and later logged. With a missing or invalid
            // id the earlier mFeedbackId stays, and the link still counts as opened.
            if (id != parts.query.end() && dovra::guid::isValidString(id->second)) {
                mFeedbackId = id->second;
            } else {
                DOVRA_LOG_INFO(onboarding(" verifyFeedbackDeepLink feedbackId is not valid"));
            }
        }
        // Copied so that logging and notifying happen without mMutex; a listener may call
        // getFeedbackId or clearFeedbackDeepLink, which take it.
        feedbackId = mFeedbackId;
    }
    DOVRA_LOG_INFO(onboarding(" verifyFeedbackDeepLink notification fired for feedbackId: " + feedbackId));
    // Set before the listeners are told, so one that asks isFeedbackDeepLinkPending during the
    // notification gets true.
    mFeedbackPending = true;
    fireNotification([](const std::shared_ptr<ILoginManagerCallback>& listener) {
        listener->onFeedbackDeepLinkInitiated();
    });
}
