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

#include <exception>

namespace {

constexpr const char* kPrefix = "[Onboarding] ";
constexpr const char* kGuestIssuerKey = "guestIssuerKey";
constexpr const char* kUserEmailKey = "user-email";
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
    try {
        function();
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(onboarding(std::string(what) + " stopped: " + error.what()));
    }
}

} // namespace

LoginManager::LoginManager(dovra::handle<ICoreFramework> coreFramework)
    : mNetworkManager(coreFramework.lock()->getNetworkManager()),
      mCoreFramework(coreFramework),
      mDataWarehouse(coreFramework.lock()->getDataWarehouse())
{
}

LoginManager::~LoginManager() = default;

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
    mDataWarehouse.lock()->getPreviousUserAsync([weakSelf, callback](const std::string& previousUser) {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        guarded("Login with the previous user",
                [&] { self->continueCachedLogin(previousUser, callback); });
    });
}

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
    DOVRA_LOG_INFO(onboarding("Token found for previous user, continuing the login process without prompting the user."));
    // The user is let in at once; the network sign-in catches up behind.
    answer(true, info.hasData);
    mNetworkManager.lock()->initComponent();
    warehouse->fetchActorsAsync({});
    DOVRA_LOG_DEBUG(onboarding("Not register conversation service, skip fetching conversation state from persistency."));
    initiateNetworkManagerLogin({}, {}, method, [](int) {});
}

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
    warehouse->removeRefreshTokens();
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
    if (result != 0 && !forcedSuccess) {
        DOVRA_LOG_ERROR(onboarding("Failed to login based on login method: " +
                                   std::to_string(static_cast<int32_t>(method))));
        if (callback) {
            callback(result);
        }
        return;
    }
    mLoggedIn = true;
    const auto warehouse = mDataWarehouse.lock();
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
    const std::weak_ptr<LoginManager> weakSelf = weak_from_this();
    // Replacing the handle cancels a step still pending from an earlier call.
    mLogoutTimer = mCoreFramework.lock()->getTimerManager()->createOneShotTimer(
        kLogoutDelayMs,
        [weakSelf] {
            if (const auto self = weakSelf.lock()) {
                guarded("Logout", [&] { self->runLogoutStep(); });
            }
        },
        DOVRA_SOURCE_LOCATION);
    return {};
}

void LoginManager::runLogoutStep()
{
    const auto network = mNetworkManager.reference().lock();
    const std::string address = singleSignOnLogoutAddress(network);
    DOVRA_LOG_DEBUG(onboarding("Not logged in using OAuth2Provider, skipping OAuthLogout flow"));
    mLoggedIn = false;
    if (network) {
        network->retryTokenRefresh();
    }
    mCoreFramework.lock()->onBrowserSignOutComplete(LogoutType::SingleSignOn, address,
                                                    AuthorizationUserAgentType::Default);
}

std::string LoginManager::singleSignOnLogoutAddress(const std::shared_ptr<network::INetworkManager>& network)
{
    const std::string broker =
        network ? StringUtils::wideToUtf8(network->getServiceUrlByType(kIdentityBrokerServiceType, u"")) : "";
    std::string returnAddress;
    {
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
    DOVRA_LOG_INFO(onboarding("System browser authentication cancelled with"));
}

bool LoginManager::isLoggedIn()
{
    return mLoggedIn;
}

bool LoginManager::isInitialLogin()
{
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
    if (!UrlUtils::parseUrl(url, parts) || parts.path != kFeedbackPath) {
        return;
    }
    std::string feedbackId;
    {
        std::lock_guard lock(mMutex);
        if (!parts.query.empty()) {
            const auto id = parts.query.find("id");
            if (id != parts.query.end() && dovra::guid::isValidString(id->second)) {
                mFeedbackId = id->second;
            } else {
                DOVRA_LOG_INFO(onboarding(" verifyFeedbackDeepLink feedbackId is not valid"));
            }
        }
        feedbackId = mFeedbackId;
    }
    DOVRA_LOG_INFO(onboarding(" verifyFeedbackDeepLink notification fired for feedbackId: " + feedbackId));
    mFeedbackPending = true;
    fireNotification([](const std::shared_ptr<ILoginManagerCallback>& listener) {
        listener->onFeedbackDeepLinkInitiated();
    });
}
