// The sign-in flows of the authentication manager: user credentials, an authorization code, a
// refresh token, stored tokens, an access token, and the client-credentials token.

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

using oauth2::oauth2_http_exception;
using web::http::oauth2::experimental::oauth2_exception;

constexpr const char* kFetchFailed = "fail to fetch new access tokens";
// A sign-out (or the sign-in's undo) dropped the tokens while this sign-in fetched them.
constexpr const char* kSignInEnded = "The tokens were dropped while signing in: the sign-in keeps nothing";

// The test is a case-sensitive substring search, so "invalid_scope" matches and "Scope" alone does
// not. Its result decides whether a failed scope reduction is answered as kScopeRefused or as
// kTokenExchangeFailed.
bool mentionsScope(const std::string& text)
{
    return text.find("scope") != std::string::npos;
}

// Rebuilds an access token from a stored credential. The lifetime is the time still left as worked
// out by the caller, not the one the token was issued with, and metadata that is absent becomes an
// empty string. No refresh token is set here, so the caller has to carry it over itself.
oauth2::oauth2_token tokenFromCredential(const persistance::Credential& credential, int64_t secondsLeft)
{
    oauth2::oauth2_token token(*dovra::encrypted_std_string(credential.value).decrypt());
    token.set_expires_in(secondsLeft);
    const auto scope = credential.metadata.find("scope");
    token.set_scope(scope == credential.metadata.end() ? std::string() : scope->second);
    const auto type = credential.metadata.find("token_type");
    token.set_token_type(type == credential.metadata.end() ? std::string() : type->second);
    return token;
}

} // namespace

// Sign-in ---------------------------------------------------------------------------------------

void AuthenticationManager::login(const dovra::encrypted_dovra_string& credential, LoginMethod method,
                                  LoginCallback callback)
{
    const dovra::encrypted_std_string narrow(credential);
    // A sign-out asked for after this point drops what this sign-in obtains; one asked for before
    // (its revocation still under way) never touches it.
    const uint64_t generation = tokenGeneration();
    // The generation read above travels with the posted task and with any retry after a proxy
    // prompt. A retried sign-in is therefore still judged against the moment the user asked for
    // it, not against the moment of the retry.
    switch (method) {
    case LoginMethod::AuthorizationCode:
        loginWithAuthCode(std::move(callback), narrow, generation);
        break;
    case LoginMethod::RefreshToken:
        loginWithRefreshToken(std::move(callback), narrow, generation);
        break;
    // Both access-token methods share one path; nothing after this point can tell them apart.
    case LoginMethod::AccessToken:
    case LoginMethod::AccessTokenAlternative:
        loginWithAccessToken(narrow, std::move(callback), generation);
        break;
    default:
        // Not a sign-in: the caller hears nothing, as with the former client.
        break;
    }
}

// Returns a snapshot that may be out of date as soon as the lock is released. That is enough for a
// starting mark, because acceptSignIn and keepTokens compare it again under the same mutex before
// they keep anything.
uint64_t AuthenticationManager::tokenGeneration()
{
    std::lock_guard lock(mRotationMutex);
    return mTokenGeneration;
}

// Called by the authorization-code and refresh-token logins before their work is posted, so both
// values are written even if the sign-in later fails. The access-token login does not write them.
void AuthenticationManager::storeSignInCredentials()
{
    storeCredential("HasKMSScopedRefreshToken", "true");
    storeCredential("OAuthRefreshTokenScope", getScopes());
}

void AuthenticationManager::loginWithAuthCode(LoginCallback callback, const dovra::encrypted_std_string& code,
                                              uint64_t generation)
{
    logOnboarding(dovra::RootLoggerLevel::Debug, "Login request received with type AuthorizationCode");
    // signInWithRefreshToken falls back on a legacy token when it is given none and the stored
    // pair is incomplete, so a sign-in with a new code first overwrites the old one. If the data
    // store is already gone, the step is skipped and the exchange still goes ahead.
    if (const auto warehouse = dataWarehouse().reference().lock()) {
        warehouse->setLegacyRefreshToken(dovra::encrypted_std_string());
    }
    storeSignInCredentials();
    // The callback, code and generation are captured by value, since the task may run after this
    // call has returned. The proxy retry comes back through this method, so the two storing steps
    // above are repeated then.
    post("AuthenticationManager::loginWithAuthCode",
         [callback = std::move(callback), code, generation](AuthenticationManager& self) {
             self.exchangeAuthCode(callback, code, generation);
         });
}

// Works in two stages: the code is traded for one intermediate token, then reduceScopes trades
// that for the cloud-apps and KMS pair. The pair is kept only if the generation still matches.
// Each return path either answers the callback or hands it to handleProxyAuthRequired through
// retry and fail, never both.
void AuthenticationManager::exchangeAuthCode(const LoginCallback& callback, const dovra::encrypted_std_string& code,
                                             uint64_t generation)
{
    oauth2::oauth2_config config = createPairOAuthConfig();
    // The same id goes into the request configuration and onto the end of the error logs for the
    // code exchange, which lets a failed exchange be matched with its request.
    const std::string trackingId = "ITCLIENT_" + StringUtils::toLower(dovra::guid::generateString());
    logOnboarding(dovra::RootLoggerLevel::Debug, "Refresh token trackingId: " + trackingId);
    config.set_tracking_id(trackingId);

    const auto clientConfig = oauthClientConfig(mCore);
    const auto verifier = clientConfig ? clientConfig->getCodeVerifier() : std::nullopt;
    // An absent verifier and an empty one are treated alike: the exchange is sent without one, and
    // it is left to the server to accept or refuse that.
    if (verifier && !verifier->empty()) {
        logOnboarding(dovra::RootLoggerLevel::Debug, "code verifier available");
        config.set_code_verifier(*verifier->decrypt());
    } else {
        logOnboarding(dovra::RootLoggerLevel::Debug, "code verifier is not available");
    }
    // Checked before any request is made, so a sign-in that arrives during an open proxy prompt is
    // answered at once and the code is not sent.
    if (isProxyPromptActive(config)) {
        logOnboarding(dovra::RootLoggerLevel::Debug, "Already prompting for user proxy credentials");
        answerLogin(callback, login_result::kProxyAuthenticationRequired, {});
        return;
    }
    const std::string installationId = installationIdentifier(mCore);
    if (!installationId.empty()) {
        logOnboarding(dovra::RootLoggerLevel::Debug, "Requesting refresh token with device_id: " + installationId);
        // The id travels as a serialized JSON object, so an installation id of abc gives
        // {"device_id":"abc"}. With no id the user info is left unset rather than sent with an
        // empty field.
        web::json::value userInfo = web::json::value::object();
        userInfo["device_id"] = web::json::value::string(installationId);
        config.set_user_info(userInfo.serialize());
    }

    // Holds the manager weakly so that a waiting proxy prompt does not keep it alive; if the
    // manager has gone, the retry does nothing. The original generation is passed on, so a
    // sign-out during the prompt still ends this sign-in.
    const auto retry = [weakSelf = weak_from_this(), callback, code, generation] {
        if (const auto self = weakSelf.lock()) {
            self->loginWithAuthCode(callback, code, generation);
        }
    };
    const auto fail = [callback](int status) { answerLogin(callback, status, {}); };

    try {
        // The get() waits for the answer and rethrows a failed request here, which is what lets
        // the catch clauses below sort the failures. The token obtained is read back from config.
        oauth2::requestTokenWithCode(config, *code.decrypt(), "authorization_code").get();
        // A token without an access token is not traded, nor is the client's secret sent with it.
        if (!config.token().is_valid_access_token()) {
            DOVRA_REPORT_FAILURE("oauthConfig.token().is_valid_access_token()", "");
            throw std::runtime_error("the answer held no access token");
        }
    } catch (const oauth2_http_exception& error) {
        // A 407 comes from the proxy and says nothing about the code, so it is neither reported as
        // an authentication error nor answered here. Answering as well as passing on retry and
        // fail could call the callback twice.
        if (error.status() == 407) {
            handleProxyAuthRequired(config, error, retry, fail);
            return;
        }
        reportAuthError(error.what(), error.status());
        const std::string text = "Unable to fetch bearer token from authorization code " +
                                 std::to_string(error.status()) + " " + error.what();
        logOnboarding(dovra::RootLoggerLevel::Error, text + " " + trackingId);
        answerLogin(callback, login_result::kTokenExchangeFailed, text);
        return;
    } catch (const web::http::http_exception& error) {
        // The number in this text is a transport error code, not an HTTP status, and no
        // reportAuthError call is made for it.
        const std::string text = "Unable to fetch bearer token from authorization code " +
                                 std::to_string(error.error_code().value()) + " " + error.what();
        logOnboarding(dovra::RootLoggerLevel::Error, text + " " + trackingId);
        answerLogin(callback, login_result::kTokenExchangeFailed, text);
        return;
    } catch (const std::exception& error) {
        const std::string text = std::string("Unable to fetch bearer token from authorization code ") + error.what();
        logOnboarding(dovra::RootLoggerLevel::Error, text + " " + trackingId);
        answerLogin(callback, login_result::kTokenExchangeFailed, text);
        return;
    }

    // config keeps its own copy of this token, which revokeIntermediateToken later needs in order
    // to name the token to revoke.
    const oauth2::oauth2_token intermediate = config.token();
    std::optional<std::pair<int, std::string>> failure;
    try {
        const auto [cloudApps, kms] = reduceScopes(intermediate);
        // A false result means the generation has moved on. A pair the supervisor refuses is
        // thrown instead, lands in the catch-all below and is answered as "Unable to reduce token
        // scope: the token pair was not accepted".
        if (!acceptSignIn(cloudApps, kms, generation)) {
            failure.emplace(login_result::kTokenExchangeFailed, kSignInEnded);
        }
    } catch (const oauth2_http_exception& error) {
        if (error.status() == 407) {
            handleProxyAuthRequired(config, error, retry, fail);
            return;
        }
        failure = scopeReductionFailure(error);
    } catch (...) {
        failure = scopeReductionFailure(std::current_exception());
    }
    if (failure) {
        logOnboarding(dovra::RootLoggerLevel::Error, failure->second);
        answerLogin(callback, failure->first, failure->second);
        // The broker's intermediate token is of no further use whether or not the pair was kept.
        if (failure->second == kSignInEnded) {
            // The text is compared because kTokenExchangeFailed is shared with other failures, so
            // the code alone would not show that the sign-in was ended by dropped tokens.
            revokeIntermediateToken(config);
        }
        return;
    }
    // This only posts a task, so the success answer below does not depend on how the revocation
    // turns out.
    revokeIntermediateToken(config);
    answerLogin(callback, login_result::kSuccess, {});
}

// The scope test comes first, so a refused scope is not passed to reportAuthError. For example,
// status 400 with "invalid_scope" in the text gives kScopeRefused, while 400 with other text is
// reported and gives kTokenExchangeFailed with the status in the message.
std::pair<int, std::string> AuthenticationManager::scopeReductionFailure(const oauth2_http_exception& error)
{
    const std::string text = error.what();
    if (mentionsScope(text)) {
        return {login_result::kScopeRefused, "Unable to reduce token scope due to missing scope: " + text};
    }
    reportAuthError(text, error.status());
    return {login_result::kTokenExchangeFailed,
            "Unable to reduce token scope due to HTTP error: " + std::to_string(error.status()) + " " + text};
}

// Rethrows the captured exception so that ordinary catch clauses can sort it by type, which lets
// the caller use a single catch-all. The pointer must not be null, so call this only with the
// exception being handled.
std::pair<int, std::string> AuthenticationManager::scopeReductionFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const oauth2_exception& error) {
        const std::string text = error.what();
        if (mentionsScope(text)) {
            return {login_result::kScopeRefused, "Unable to reduce token scope due to missing scope: " + text};
        }
        // This exception type carries no HTTP status, so zero is passed in its place.
        reportAuthError(text, 0);
        return {login_result::kTokenExchangeFailed, "Unable to reduce token scope due to oAuth Exception: " + text};
    } catch (const web::http::http_exception& error) {
        return {login_result::kTokenExchangeFailed, "Unable to reduce token scope due to HTTP exception, code: " +
                                                        std::to_string(error.error_code().value()) +
                                                        ", error: " + error.what()};
    } catch (const std::exception& error) {
        return {login_result::kTokenExchangeFailed, std::string("Unable to reduce token scope: ") + error.what()};
    } catch (...) {
        return {login_result::kTokenExchangeFailed, "Unable to reduce token scope: unknown failure"};
    }
}

// Makes two requests one after the other, each with its own configuration but the same
// intermediate token. If either fails the exception leaves the method, so a caller gets both
// tokens or neither. The cloud-apps token is first and the KMS token second; both have the same
// type, so the compiler would not notice a swap.
std::pair<oauth2::oauth2_token, oauth2::oauth2_token>
AuthenticationManager::reduceScopes(const oauth2::oauth2_token& intermediate)
{
    oauth2::oauth2_config cloudAppsConfig = createOAuthConfig(true);
    cloudAppsConfig.set_token(intermediate);
    oauth2::oauth2_config kmsConfig = createKmsOAuthConfig(true);
    kmsConfig.set_token(intermediate);
    oauth2::oauth2_token cloudApps =
        oauth2_token_scope_reducer(intermediate, cloudAppsConfig).create_reduced_scoped_token().get();
    oauth2::oauth2_token kms = oauth2_token_scope_reducer(intermediate, kmsConfig).create_reduced_scoped_token().get();
    return {std::move(cloudApps), std::move(kms)};
}

// Returns false just for a changed generation and throws when the supervisor refuses the pair, so
// callers can tell an ended sign-in from a failed one. keepTokens returns false for both cases.
bool AuthenticationManager::acceptSignIn(const oauth2::oauth2_token& cloudApps, const oauth2::oauth2_token& kms,
                                         uint64_t generation)
{
    {
        // The check and the keeping are one step: a sign-out either comes first and this keeps
        // nothing, or comes after and drops what this kept.
        std::lock_guard lock(mRotationMutex);
        if (generation != mTokenGeneration) {
            return false;
        }
        if (!mSupervisor->setCloudAppsAndKmsTokens(cloudApps, kms, dovra::time::steadyNow(), true)) {
            throw std::runtime_error("the token pair was not accepted");
        }
        // Cleared only once the pair has been accepted, and still under the lock, so a refused
        // pair leaves an outstanding demand for a new sign-in in place.
        mReauthenticationRequired = false;
        storeRefreshTokens(cloudApps, kms);
    }
    // These two calls run after the inner block has released mRotationMutex, so code they reach
    // can take that mutex, as tokenGeneration does, without waiting on this thread.
    onUserAuthenticated();
    updateIdentityUrls();
    return true;
}

// The counterpart of acceptSignIn for stored and access tokens. The caller chooses whether the
// pair is persisted and whether the refresh tokens are stored, and supplies the time the lifetimes
// count from. It neither clears mReauthenticationRequired nor updates the identity URLs; a caller
// that needs those must do so itself.
bool AuthenticationManager::keepTokens(const oauth2::oauth2_token& cloudApps, const oauth2::oauth2_token& kms,
                                       dovra::time::steady_time_point fetchTime, bool persist, uint64_t generation,
                                       bool storeRefresh)
{
    bool kept = false;
    {
        std::lock_guard lock(mRotationMutex);
        if (generation != mTokenGeneration) {
            logOnboarding(dovra::RootLoggerLevel::Info, kSignInEnded);
            return false;
        }
        kept = mSupervisor->setCloudAppsAndKmsTokens(cloudApps, kms, fetchTime, persist);
        // Refresh tokens are stored only for a pair the supervisor took, so a refused pair does
        // not replace the ones already stored.
        if (kept && storeRefresh) {
            storeRefreshTokens(cloudApps, kms);
        }
    }
    if (kept) {
        onUserAuthenticated();
    }
    return kept;
}

// Takes its own copy of the configuration, because the caller's is a local that may be gone when
// the task runs. A failure is logged and goes no further: the sign-in has its own result.
void AuthenticationManager::revokeIntermediateToken(const oauth2::oauth2_config& pairConfig)
{
    post("AuthenticationManager::revokeIntermediateToken", [pairConfig](AuthenticationManager&) {
        logOnboarding(dovra::RootLoggerLevel::Debug, "Attempting to revoke intermediate token.");
        try {
            // A value captured by a lambda that is not mutable is const, so a second copy supplies
            // a configuration that can be modified.
            oauth2::oauth2_config config = pairConfig;
            oauth2::revokeToken(config).get();
            logOnboarding(dovra::RootLoggerLevel::Debug, "Intermediate token revoked.");
        } catch (const std::exception& error) {
            logOnboarding(dovra::RootLoggerLevel::Error,
                          std::string("Unable to revoke the intermediate token: ") + error.what());
        }
    });
}

// An empty refreshToken is valid here: it asks for a sign-in from what the data store holds, and
// signInWithRefreshToken chooses between the stored pair and the legacy token.
void AuthenticationManager::loginWithRefreshToken(LoginCallback callback,
                                                  const dovra::encrypted_std_string& refreshToken, uint64_t generation)
{
    logOnboarding(dovra::RootLoggerLevel::Debug, "Login request received with type Token.");
    storeSignInCredentials();
    post("AuthenticationManager::loginWithRefreshToken",
         [callback = std::move(callback), refreshToken, generation](AuthenticationManager& self) {
             self.signInWithRefreshToken(callback, refreshToken, generation);
         });
}

void AuthenticationManager::signInWithRefreshToken(const LoginCallback& callback,
                                                   const dovra::encrypted_std_string& refreshToken,
                                                   uint64_t generation)
{
    oauth2::oauth2_config config = createPairOAuthConfig();
    // The locked pointer is held to the end of the method, because the store is used again after
    // the network requests to remove the legacy token.
    const auto warehouse = dataWarehouse().reference().lock();
    if (!warehouse) {
        logOnboarding(dovra::RootLoggerLevel::Error, "No data store to sign in from");
        answerLogin(callback, login_result::kFailure, kFetchFailed);
        return;
    }
    const auto [storedCloudApps, storedKms] = warehouse->getRefreshTokens();
    const dovra::encrypted_std_string legacy = warehouse->getLegacyRefreshToken();
    // Both halves must be present. A cloud-apps token without its KMS partner counts as no pair,
    // which lets a legacy token take over.
    const bool storedPair = !storedCloudApps.empty() && !storedKms.empty();

    const auto retry = [weakSelf = weak_from_this(), callback, refreshToken, generation] {
        if (const auto self = weakSelf.lock()) {
            self->loginWithRefreshToken(callback, refreshToken, generation);
        }
    };
    const auto fail = [callback](int status) { answerLogin(callback, status, {}); };

    bool success = false;
    // With no token given, a legacy token and a full pair, the stored pair is used. With no token,
    // a legacy token and only one half stored, the legacy token is sent. A token given by the
    // caller is sent whatever the store holds.
    if (refreshToken.empty() && (legacy.empty() || storedPair)) {
        success = signInWithStoredTokens(*warehouse, generation);
    } else {
        // With no token given, a legacy token and an incomplete stored pair, the legacy token is
        // the only one that can still work.
        const dovra::encrypted_std_string& sent = refreshToken.empty() ? legacy : refreshToken;
        try {
            oauth2::oauth2_token record;
            record.set_refresh_token(*sent.decrypt());
            config.set_token(std::move(record));
            // The scope has to be copied before the next line clears it. A configuration with
            // scope "a b" ends up with "a b" as its upgrade scope and an empty ordinary scope.
            config.set_upgrade_scope(config.scope());
            config.set_scope({});
            oauth2::requestTokenWithRefresh(config).get();
            // By now config holds the token from the answer in place of the record that carried
            // just a refresh token, so this checks what the server sent.
            if (!config.token().is_valid_access_token()) {
                DOVRA_REPORT_FAILURE("oauthConfig.token().is_valid_access_token()", "");
                throw std::runtime_error("the answer held no access token");
            }
            const auto [cloudApps, kms] = reduceScopes(config.token());
            if (!acceptSignIn(cloudApps, kms, generation)) {
                logOnboarding(dovra::RootLoggerLevel::Info, kSignInEnded);
                answerLogin(callback, login_result::kFailure, kSignInEnded);
                return;
            }
            // Removed only after the new pair has been kept, so a failed or ended sign-in leaves
            // the legacy token for another try. It is also removed when the caller's own token was
            // the one used, since the new pair replaces it.
            if (!legacy.empty()) {
                warehouse->removeLegacyRefreshToken();
            }
            success = true;
        } catch (const oauth2_http_exception& error) {
            if (error.status() == 407) {
                handleProxyAuthRequired(config, error, retry, fail);
                return;
            }
            const std::string text = "Unable to login with refresh token due to HTTP error: " +
                                     std::to_string(error.status()) + ", body: " + error.what();
            // The header may be absent, in which case the log shows an empty id. The id goes into
            // the log but not into the text handed to the callback.
            const auto tracking = error.headers().find(oauth2::kTrackingIdHeader);
            logOnboarding(dovra::RootLoggerLevel::Error,
                          text + ", TrackingID: " +
                              (tracking == error.headers().end() ? std::string() : tracking->second));
            // A refresh token the broker calls dead asks for a fresh sign-in, as a refresh does.
            reportAuthError(error.what(), error.status(), error.error());
            answerLogin(callback, login_result::kFailure, text);
            return;
        } catch (const web::http::http_exception& error) {
            const std::string text = "Unable to refresh token due to HTTP exception, code: " +
                                     std::to_string(error.error_code().value()) + ", error: " + error.what();
            logOnboarding(dovra::RootLoggerLevel::Error, text);
            answerLogin(callback, login_result::kFailure, text);
            return;
        } catch (const std::exception& error) {
            logOnboarding(dovra::RootLoggerLevel::Error,
                          std::string("Encountered an exception during authentication: ") + error.what());
            answerLogin(callback, login_result::kFailure,
                        std::string("Encountered an exception during authentication : ") + error.what());
            return;
        }
    }
    // The other failures have already answered and returned, so false here means that the stored
    // tokens gave no usable pair.
    if (success) {
        answerLogin(callback, login_result::kSuccess, {});
    } else {
        answerLogin(callback, login_result::kFailure, kFetchFailed);
    }
}

// Signs in from the data store without a token from the caller. If both cached access tokens are
// still valid they are reused with no request; otherwise the pair is refreshed. Either way the
// result passes through keepTokens, which applies the generation check.
bool AuthenticationManager::signInWithStoredTokens(IDataWarehouse& warehouse, uint64_t generation)
{
    const auto [cloudAppsRefresh, kmsRefresh] = warehouse.getRefreshTokens();
    if (cloudAppsRefresh.empty()) {
        DOVRA_REPORT_FAILURE("!cloudAppsRefresh.empty()", "");
    }
    if (kmsRefresh.empty()) {
        DOVRA_REPORT_FAILURE("!kmsRefresh.empty()", "");
    }
    // The records are shared because the requester receives them holding only refresh tokens, and
    // the same two objects are read again at the end of the method.
    auto cloudApps = std::make_shared<oauth2::oauth2_token>();
    cloudApps->set_refresh_token(*cloudAppsRefresh.decrypt());
    auto kms = std::make_shared<oauth2::oauth2_token>();
    kms->set_refresh_token(*kmsRefresh.decrypt());
    // Taken before any request, so the lifetimes count from a little before the answer arrives and
    // a token is treated as ageing slightly early rather than late. The steady clock serves this
    // process, while the stored credentials are checked against wall time.
    const auto now = dovra::time::steadyNow();

    const auto cloudAppsCached = warehouse.getCredential("CloudAccessToken");
    const auto kmsCached = warehouse.getCredential("KmsAccessToken");
    const int64_t wallNowMs = dovra::time::getSystemTimeMs();
    int64_t cloudAppsLeft = 0;
    int64_t kmsLeft = 0;
    // One expired or absent credential makes the whole pair invalid. With 500 seconds left for the
    // cloud token and none for KMS, both are refreshed together.
    const bool valid = cloudAppsCached && kmsCached && isCredentialValid(*cloudAppsCached, wallNowMs, cloudAppsLeft) &&
                       isCredentialValid(*kmsCached, wallNowMs, kmsLeft);
    logOnboarding(dovra::RootLoggerLevel::Debug,
                  std::string("DiagnosticsContext: credential is ") + (valid ? "still valid" : "invalid"));
    bool persist = false;
    if (valid) {
        logOnboarding(dovra::RootLoggerLevel::Debug, "Time left for cloud token: " + std::to_string(cloudAppsLeft) +
                                                         ", time left for KMS: " + std::to_string(kmsLeft));
        for (auto [record, credential, left] : {std::tuple{cloudApps, &*cloudAppsCached, cloudAppsLeft},
                                                std::tuple{kms, &*kmsCached, kmsLeft}}) {
            oauth2::oauth2_token filled = tokenFromCredential(*credential, left);
            // The token rebuilt from the credential has no refresh token, so it is copied from the
            // record before the record is overwritten. Without this line the next refresh would
            // have nothing to send. The loop copies the shared pointers, so the assignment reaches
            // the original records.
            filled.set_refresh_token(record->refresh_token());
            *record = std::move(filled);
        }
    } else {
        // The flag serves two purposes: it says the refresh worked and that its result should be
        // persisted. Tokens reused from the cache leave it false, since they came from the store
        // in the first place.
        persist = mRequester->refreshCloudAppsAndKmsTokens(cloudApps, kms, true);
        if (!persist && !mReauthenticationRequired) {
            // The refresh may have failed for want of a network: the refresh tokens are held, so
            // the refresh loop that the refused pair starts can try them again. Tokens the broker
            // called dead are not.
            std::lock_guard lock(mRotationMutex);
            // Checked under the mutex before storing, or refresh tokens dropped by a sign-out
            // during the request would be put back.
            if (generation != mTokenGeneration) {
                return false;
            }
            for (const auto& [type, record] : {std::pair{CloudApps, cloudApps}, std::pair{Kms, kms}}) {
                // A fresh token object carries just the refresh token across, so nothing else left
                // in the record by the failed attempt reaches the supervisor.
                oauth2::oauth2_token refreshOnly;
                refreshOnly.set_refresh_token(record->refresh_token());
                mSupervisor->storeToken(type, refreshOnly);
            }
        }
    }
    return keepTokens(*cloudApps, *kms, now, persist, generation, false);
}

void AuthenticationManager::loginWithAccessToken(const dovra::encrypted_std_string& accessToken,
                                                 LoginCallback callback, uint64_t generation)
{
    post("AuthenticationManager::loginWithAccessToken",
         [callback = std::move(callback), accessToken, generation](AuthenticationManager& self) {
             self.signInWithAccessToken(callback, accessToken, generation);
         });
}

void AuthenticationManager::signInWithAccessToken(const LoginCallback& callback,
                                                  const dovra::encrypted_std_string& accessToken, uint64_t generation)
{
    logOnboarding(dovra::RootLoggerLevel::Debug,
                  "Login request received with type Access Token, this is only used for integration tests.");
    oauth2::oauth2_config config = createPairOAuthConfig();
    if (isProxyPromptActive(config)) {
        logOnboarding(dovra::RootLoggerLevel::Debug, "Already prompting for user proxy credentials");
        answerLogin(callback, login_result::kProxyAuthenticationRequired, {});
        return;
    }
    oauth2::oauth2_token record(*accessToken.decrypt());
    // A bare token string says nothing about its lifetime, so one of 86400 seconds, or 24 hours,
    // is assumed for the record that is about to be reduced.
    record.set_expires_in(86400);
    config.set_token(record);
    try {
        const auto [cloudApps, kms] = reduceScopes(record);
        // The access tokens are not persisted but the refresh tokens are stored. False covers both
        // an ended sign-in and a refused pair, and throwing sends both to the handler below. The
        // leading colon completes its prefix: "Unable to set Access token: the token pair was not
        // accepted".
        if (!keepTokens(cloudApps, kms, dovra::time::steadyNow(), false, generation, true)) {
            throw std::runtime_error(": the token pair was not accepted");
        }
        // keepTokens leaves this step to its caller, unlike acceptSignIn, which does it itself.
        updateIdentityUrls();
    } catch (const oauth2_http_exception& error) {
        if (error.status() == 407) {
            const auto retry = [weakSelf = weak_from_this(), callback, accessToken, generation] {
                if (const auto self = weakSelf.lock()) {
                    self->loginWithAccessToken(accessToken, callback, generation);
                }
            };
            handleProxyAuthRequired(config, error, retry, [callback](int status) { answerLogin(callback, status, {}); });
            return;
        }
        const std::string text =
            "http error code: " + std::to_string(error.status()) + ", reason: " + error.what();
        logOnboarding(dovra::RootLoggerLevel::Debug, text);
        answerLogin(callback, login_result::kFailure, text);
        return;
    } catch (const std::exception& error) {
        const std::string text = std::string("Unable to set Access token") + error.what();
        logOnboarding(dovra::RootLoggerLevel::Error, text);
        answerLogin(callback, login_result::kFailure, text);
        return;
    }
    answerLogin(callback, login_result::kSuccess, {});
}

void AuthenticationManager::obtainClientCredentialsToken(ClientCredentialsCallback callback)
{
    post("AuthenticationManager::obtainClientCredentialsToken",
         [callback = std::move(callback)](AuthenticationManager& self) {
             self.requestClientCredentialsToken(callback);
         });
}

// Obtains a token for the client itself, without a user credential. The result starts as
// RequestFailed, so a path that only logs still reports a failure, and just an accepted token or a
// TLS error changes it.
void AuthenticationManager::requestClientCredentialsToken(const ClientCredentialsCallback& callback)
{
    oauth2::oauth2_config config = createOAuthConfig(true);
    RequestCompletionResult result = RequestFailed;
    if (isProxyPromptActive(config)) {
        logOnboarding(dovra::RootLoggerLevel::Debug, "Already prompting for user proxy credentials");
    } else {
        try {
            const std::string trackingId = generateTrackingId(false);
            logOnboarding(dovra::RootLoggerLevel::Debug,
                          "Attempting to obtain Client Credentials Token, TrackingId: " + trackingId);
            config.set_tracking_id(trackingId);
            // The grant has no code of its own, so the grant name is passed in both places.
            oauth2::requestTokenWithCode(config, "client_credentials", "client_credentials").get();
            // There is a single token here and no scope reduction, so it is passed for both the
            // cloud-apps and the KMS slot.
            if (applyTokens(config.token(), config.token(), dovra::time::steadyNow(), false)) {
                result = RequestSucceeded;
            } else {
                logOnboarding(dovra::RootLoggerLevel::Error,
                              "Unable to obtainClientCredentialsToken. The token was not accepted.");
            }
        } catch (const oauth2_http_exception& error) {
            if (error.status() == 407) {
                const auto retry = [weakSelf = weak_from_this(), callback] {
                    if (const auto self = weakSelf.lock()) {
                        self->obtainClientCredentialsToken(callback);
                    }
                };
                // This callback takes a RequestCompletionResult, not a login status, so the status
                // handed to the failure handler is ignored and RequestFailed is sent instead.
                handleProxyAuthRequired(config, error, retry,
                                        [callback](int) { answerGuarded(callback, RequestFailed); });
                return;
            }
            reportAuthError(error.what(), error.status());
            logOnboarding(dovra::RootLoggerLevel::Error, "Unable to obtainClientCredentialsToken. Server returned: " +
                                                             std::to_string(error.status()) + " " + error.what());
        } catch (const web::http::http_exception& error) {
            // A failed secure channel gets its own result, so the caller can tell a certificate or
            // TLS problem from other transport errors, which stay RequestFailed.
            if (dovra::isSslErrorCode(error.error_code().value())) {
                logOnboarding(dovra::RootLoggerLevel::Error,
                              std::string("Unable to fetch bearer token from authorization code because the ssl "
                                          "failed: ") +
                                  error.what());
                result = RequestSecureChannelFailed;
            } else {
                logOnboarding(dovra::RootLoggerLevel::Error,
                              std::string("Unable to fetch bearer token from authorization code.") + error.what());
            }
        } catch (const std::exception& error) {
            logOnboarding(dovra::RootLoggerLevel::Error,
                          std::string("Unable to fetch bearer token from authorization code.") + error.what());
        }
    }
    // The single answer for each path except the proxy one, which has returned already and answers
    // through its retry or failure handler.
    answerGuarded(callback, result);
}

} // namespace network
