/*
 * Builds the parts that obtain and hold the CloudApps and Kms tokens and coordinates them during
 * sign-in and sign-out. The tokens themselves live in the supervisor: applyTokens hands new ones
 * to it and announces the authentication only if they were accepted. mMutex guards the data store
 * handle and the required scopes, while mRotationMutex makes storing a rotated refresh token and
 * clearing the tokens exclude each other. After construction, initialize has to run on an instance
 * owned by a shared_ptr, because it registers the manager for callbacks.
 */
#include "Services/Network/AuthenticationManager.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/CoreFramework/ITessaryClient.h"
#include "Services/DataWarehouse/IDataWarehouse.h"
#include "Services/DataWarehouse/Persistence/Credentials/CredentialsPersistence.h"
#include "Services/Network/AuthTokenProvidersPool.h"
#include "Services/Network/AuthTokenRequester.h"
#include "Services/Network/AuthTokenSupervisor.h"
#include "Services/Network/AuthenticationManagerSupport.h"
#include "Services/Network/IMicroServices.h"
#include "Services/Network/NetworkHelpers.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/OAuthConfigFactory.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/RestClient/OAuth2TokenClient.h"
#include "Services/Network/RetryLoop.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/Assert.h"
#include "Utilities/FileDigest.h"
#include "Utilities/Guid.h"
#include "Utilities/Result.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/http_client.h>
#include <cpprest/json.h>
#include <cpprest/oauth2.h>

#include <stdexcept>

namespace network {

namespace {

const std::vector<int32_t> kTokenLoopPhases{2, 5, 10, 20, 60, 120, 240};

} // namespace

// Collaborators passed in are used as they are, and a null requester, task manager or supervisor
// is replaced by a default one. The order matters: the supervisor and task manager have to exist
// before the retry loop, factory, requester and pool that receive them. The unnamed string
// parameter is ignored.
AuthenticationManager::AuthenticationManager(dovra::handle<ICoreFramework> core,
                                             std::shared_ptr<ProxyManager> proxyManager,
                                             std::shared_ptr<NetworkTelemetry> telemetry,
                                             std::shared_ptr<IMicroServices> microServices,
                                             std::function<void()> onAuthenticated, const std::u16string&,
                                             std::shared_ptr<IAuthTokenRequester> requester,
                                             std::shared_ptr<ITaskManager> taskManager,
                                             std::shared_ptr<IAuthTokenSupervisor> supervisor)
    : mCore(std::move(core)), mMicroServices(std::move(microServices)), mProxyManager(std::move(proxyManager)),
      mOnAuthenticated(std::move(onAuthenticated)), mSupervisor(std::move(supervisor)),
      mRequester(std::move(requester)), mTaskManager(std::move(taskManager)), mTelemetry(std::move(telemetry))
{
    if (!mSupervisor) {
        mSupervisor = std::make_shared<AuthTokenSupervisor>(mCore);
    }
    if (!mTaskManager) {
        mTaskManager = std::make_shared<TaskManager>("AuthenticationManager");
    }
    mRetryLoop = std::make_shared<RetryLoop>(mCore, "qv-tokens", mTaskManager, kTokenLoopPhases);

    std::shared_ptr<ITessaryClient> client;
    if (const auto owner = mCore.reference().lock()) {
        client = owner->getTessaryClient();
    }
    // A missing client is reported but does not stop construction. The factory then receives a
    // null client configuration.
    if (!client) {
        DOVRA_REPORT_FAILURE("dovraClient", "");
    }
    mFactory = std::make_shared<OAuthConfigFactory>(mProxyManager, mTaskManager, mMicroServices,
                                                    client ? client->getOAuthClientConfig() : nullptr);
    // Comes after mFactory is built, since the default requester takes it as an argument.
    if (!mRequester) {
        mRequester = std::make_shared<AuthTokenRequester>(mProxyManager, mFactory, mTaskManager);
    }
    // Connectivity failures need nothing from the manager: the retry loop already owns the retry.
    mRequester->setNetworkErrorCallback([] {});
    // Built last because it shares the supervisor and requester chosen above, whether they were
    // passed in or created here.
    mProvidersPool = std::make_shared<AuthTokenProvidersPool>(mCore, mTaskManager, mProxyManager, mFactory,
                                                              mSupervisor, mRequester);
}

AuthenticationManager::~AuthenticationManager() = default;

void AuthenticationManager::initialize()
{
    dovra::handle<IDataWarehouse> warehouse;
    // The framework is asked before mMutex is taken, so the lock covers only the assignment and is
    // not held during a call into another component.
    if (const auto owner = mCore.reference().lock()) {
        warehouse = owner->getDataWarehouse();
    }
    {
        std::lock_guard lock(mMutex);
        mDataWarehouse = std::move(warehouse);
    }
    // shared_from_this throws when no shared_ptr owns the object yet, which is why the
    // registration happens here and not in the constructor.
    mSupervisor->registerCallback(shared_from_this());
    mRequester->registerCallback(shared_from_this());
}

// Ends the sources of later work: queued tasks, the retry loop and the expiry timers. It does not
// ask the supervisor to clear any token, so this is not a sign-out.
void AuthenticationManager::shutdown()
{
    mTaskManager->shutdown();
    mRetryLoop->clear();
    mSupervisor->cancelAllTimers();
}

// Hands out a copy of the handle, so callers lock and use the data store without holding mMutex.
dovra::handle<IDataWarehouse> AuthenticationManager::dataWarehouse()
{
    std::lock_guard lock(mMutex);
    return mDataWarehouse;
}

void AuthenticationManager::post(const std::string& name, std::function<void(AuthenticationManager&)> work,
                                 std::function<void()> onCancelled)
{
    mTaskManager->createTask(
        name,
        [weakSelf = weak_from_this(), work = std::move(work)] {
            // The strong reference keeps the manager alive while the work runs. If the manager is
            // already gone, the work is skipped and this lambda does not call onCancelled either.
            if (const auto self = weakSelf.lock()) {
                work(*self);
            }
        },
        std::move(onCancelled), DOVRA_SOURCE_LOCATION);
}

// Proxy credentials -----------------------------------------------------------------------------

bool AuthenticationManager::isProxyPromptActive(const oauth2::oauth2_config& config)
{
    // Without a proxy manager the answer is false, as there is nothing that could be prompting.
    return mProxyManager && mProxyManager->isPromptingForCredentials(proxyAddressOf(config));
}

// Runs exactly one of retry and fail for each call. If the prompt accepts before
// requestProxyCredentials returns, retry runs and the check at the end finds the flag set. If the
// prompt is still open at that point, fail runs at once, and a later answer finds the flag set and
// does nothing.
void AuthenticationManager::handleProxyAuthRequired(const oauth2::oauth2_config& config,
                                                    const oauth2::oauth2_http_exception& error, Attempt retry,
                                                    std::function<void(int)> fail)
{
    // Whichever of the prompt's answer and our own answer comes first is the only one.
    const auto answered = std::make_shared<std::atomic<bool>>(false);
    // exchange returns the previous value, so only the first caller sees false and goes on. The
    // flag is shared by pointer because the prompt's callback may outlive this call.
    const auto failOnce = [answered, fail] {
        if (!answered->exchange(true)) {
            guarded([&] { fail(login_result::kProxyAuthenticationRequired); });
        }
    };
    const std::string proxy = proxyAddressOf(config);
    const auto challenge = error.headers().find("Proxy-Authenticate");
    bool started = false;
    if (mProxyManager) {
        // A user name already held for this proxy tells the prompt that credentials exist,
        // although the proxy has just asked for them again.
        const bool hasUser = !mProxyManager->getProxyCredentials(proxy).username().empty();
        started = mProxyManager->requestProxyCredentials(
            proxy, challenge == error.headers().end() ? std::string() : challenge->second, hasUser,
            [weakSelf = weak_from_this(), answered, retry, failOnce](bool ok) {
                // Once the manager is gone, a late answer must not start a retry.
                if (!weakSelf.lock()) {
                    return;
                }
                if (!ok) {
                    failOnce();
                } else if (!answered->exchange(true)) {
                    // The flag is set before retry runs. If the retry meets the proxy's demand
                    // again, that new call gets its own flag.
                    retry();
                }
            });
    }
    // Nothing in this system answers a prompt it starts, so a caller that waited for one would
    // wait for ever: a prompt that did not complete at once is answered as refused.
    if (!started || !answered->load()) {
        failOnce();
    }
}

void AuthenticationManager::reportAuthError(const std::string& text, int status, const std::string& errorCode)
{
    const int reason = classifyReauthenticationReason(text, status, errorCode);
    // Zero means that the error does not call for a new sign-in, so nothing is raised.
    if (reason != 0) {
        onUserReauthenticationRequired(reason);
    }
}

// Tokens and stored credentials -----------------------------------------------------------------

bool AuthenticationManager::applyTokens(const oauth2::oauth2_token& cloudApps, const oauth2::oauth2_token& kms,
                                        dovra::time::steady_time_point fetchTime, bool persist)
{
    const bool accepted = mSupervisor->setCloudAppsAndKmsTokens(cloudApps, kms, fetchTime, persist);
    // Refused tokens announce nothing. The caller learns of the refusal only from the false
    // returned.
    if (accepted) {
        onUserAuthenticated();
    }
    return accepted;
}

// The callback given at construction is optional and runs to its end on the calling thread before
// the network event goes out, so receivers of the event come after its effects.
void AuthenticationManager::onUserAuthenticated()
{
    if (mOnAuthenticated) {
        mOnAuthenticated();
    }
    DOVRA_LOG_DEBUG("User authenticated.");
    notifyNetworkEvent(mCore, NetworkEventArgs::UserAuthenticated);
}

void AuthenticationManager::updateIdentityUrls()
{
    if (!mMicroServices) {
        return;
    }
    const auto [identityUrl, brokerUrl] = mMicroServices->getIdentityUrls();
    // The two addresses are written separately, each as a credential of its own type.
    storeCredential("IdentityUrl", identityUrl);
    storeCredential("TollexUrl", brokerUrl);
}

void AuthenticationManager::storeCredential(const std::string& name, const std::string& value)
{
    // A data store that is gone makes the write a silent no-op, and callers get no sign of it.
    const auto warehouse = dataWarehouse().reference().lock();
    if (!warehouse) {
        return;
    }
    persistance::Credential credential;
    credential.type = name;
    credential.value = dovra::encrypted_dovra_string(dovra::encrypted_std_string(value));
    warehouse->storeCredentials({credential}, {});
}

void AuthenticationManager::onRefreshTokenRotated(TokenType type, const std::string& sentRefreshToken,
                                                  const oauth2::oauth2_token& token)
{
    // Other types are left alone, because only the CloudApps and Kms refresh tokens are kept in
    // the data store here.
    if (type != CloudApps && type != Kms) {
        return;
    }
    // Held from the comparison to the write into the data store. clearTokens and dropTokens take
    // the same mutex, so a sign-out cannot slip in between and have its cleared refresh token
    // brought back by this answer.
    std::lock_guard lock(mRotationMutex);
    // Only the rotation of the refresh token the sign-in holds now: an answer to a sign-in that was
    // replaced or ended since changes nothing.
    if (sentRefreshToken.empty() || mSupervisor->getToken(type).refresh_token() != sentRefreshToken) {
        return;
    }
    // Replaces the record of this type only, so the other type keeps the refresh token it had.
    // storeToken starts no timers.
    mSupervisor->storeToken(type, token);
    const oauth2::oauth2_token cloudApps = mSupervisor->getToken(CloudApps);
    const oauth2::oauth2_token kms = mSupervisor->getToken(Kms);
    // The data store takes both refresh tokens in one call, so with one of them empty nothing is
    // written, rather than passing on an empty one.
    if (!cloudApps.refresh_token().empty() && !kms.refresh_token().empty()) {
        storeRefreshTokens(cloudApps, kms);
    }
    DOVRA_LOG_INFO("Kept the rotated " + std::string(tokenTypeToString(type)) + " refresh token.");
}

void AuthenticationManager::storeRefreshTokens(const oauth2::oauth2_token& cloudApps, const oauth2::oauth2_token& kms)
{
    if (const auto warehouse = dataWarehouse().reference().lock()) {
        warehouse->storeRefreshTokens(dovra::encrypted_std_string(cloudApps.refresh_token()),
                                      dovra::encrypted_std_string(kms.refresh_token()));
    }
}

dovra::encrypted_dovra_string AuthenticationManager::getAccessToken(TokenType type)
{
    switch (type) {
    case CloudApps:
    case Kms:
    case MsEcm:
    case SharePoint:
    case GoogleEcm:
    case BoxEcm:
    case Bitmoji:
        return mSupervisor->getAccessToken(type);
    // Types outside the list, CloudAppsKmsPair among them, are treated as a mistake by the caller:
    // the request is reported and an empty string comes back.
    default:
        DOVRA_REPORT_FAILURE("false", std::string("Unexpected request for token: ") + tokenTypeToString(type));
        return {};
    }
}

dovra::encrypted_dovra_string AuthenticationManager::getKmsAccessToken()
{
    return getAccessToken(Kms);
}

dovra::encrypted_dovra_string AuthenticationManager::getCloudAccessToken()
{
    return getAccessToken(CloudApps);
}

bool AuthenticationManager::hasValidTokens()
{
    // With a combined token the CloudApps record alone decides, since the same token serves Kms.
    return mSupervisor->hasValidToken(CloudApps) && (mSupervisor->hasValidToken(Kms) || mSupervisor->isCombinedToken());
}

oauth2::oauth2_token AuthenticationManager::getTokenRecord()
{
    return mSupervisor->getToken(CloudApps);
}

// Seeds the supervisor with refresh tokens only. The stores replace whole records, so access
// tokens held before are gone and hasValidTokens stays false until an exchange brings new ones. No
// timers are started.
void AuthenticationManager::setTokens(const dovra::encrypted_dovra_string& cloudAppsRefreshToken,
                                      const dovra::encrypted_dovra_string& kmsRefreshToken)
{
    oauth2::oauth2_token cloudApps;
    cloudApps.set_refresh_token(*dovra::encrypted_std_string(cloudAppsRefreshToken).decrypt());
    oauth2::oauth2_token kms;
    kms.set_refresh_token(*dovra::encrypted_std_string(kmsRefreshToken).decrypt());
    mSupervisor->storeToken(CloudApps, cloudApps);
    mSupervisor->storeToken(Kms, kms);
}

// Forgets the tokens in memory only. In contrast to dropTokens, it asks for no removal of the
// refresh tokens in the data store.
void AuthenticationManager::clearTokens()
{
    std::lock_guard lock(mRotationMutex);
    // Raised under the same lock as the clearing, so no rotation can run between the two.
    ++mTokenGeneration;
    mSupervisor->clearCloudAppsAndKmsTokens();
}

void AuthenticationManager::discardTokens()
{
    DOVRA_LOG_INFO("Discarding the user's tokens");
    // The retry loop is emptied before the tokens go. dropTokens on its own leaves the loop as it
    // is.
    mRetryLoop->clear();
    dropTokens();
}

void AuthenticationManager::dropTokens()
{
    std::lock_guard lock(mRotationMutex);
    ++mTokenGeneration;
    // Timers go first, so none is left waiting to report the expiry of tokens that are being
    // dropped. The call after it also removes the refresh tokens from the data store.
    mSupervisor->cancelAllTimers();
    mSupervisor->clearAllStoredTokens();
}

std::shared_ptr<IAuthTokenProvidersPool> AuthenticationManager::getTokenProvidersPool()
{
    return mProvidersPool;
}

std::string AuthenticationManager::getScopes()
{
    std::lock_guard lock(mMutex);
    return mRequiredScopes;
}

std::vector<std::string> AuthenticationManager::getCloudAppsTokenScopes()
{
    // These are the scopes recorded with the token now held, whereas getPersonalInsightsScopes and
    // the configurations below take theirs from the factory or mRequiredScopes.
    return splitScopes(mSupervisor->getScope(CloudApps));
}

std::vector<std::string> AuthenticationManager::getPersonalInsightsScopes()
{
    return splitScopes(mFactory->getScopes(PersonalInsights));
}

oauth2::oauth2_config AuthenticationManager::createOAuthConfig(bool useProxy)
{
    return mFactory->createConfig(CloudApps, mFactory->getScopes(CloudApps), useProxy);
}

oauth2::oauth2_config AuthenticationManager::createPairOAuthConfig()
{
    // The pair uses the required scopes kept under mMutex, not the factory's own, and is always
    // configured with the proxy. The single-type variants leave the proxy to the caller.
    return mFactory->createConfig(CloudAppsKmsPair, getScopes(), true);
}

oauth2::oauth2_config AuthenticationManager::createKmsOAuthConfig(bool useProxy)
{
    return mFactory->createConfig(Kms, mFactory->getScopes(Kms), useProxy);
}

} // namespace network
