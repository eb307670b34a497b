#pragma once

#include "Services/Network/IAuthenticationManager.h"
#include "Utilities/Handle.h"
#include "Utilities/Time.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ICoreFramework;
class IDataWarehouse;

namespace network {

class IAuthTokenRequester;
class IAuthTokenSupervisor;
class IMicroServices;
class ITaskManager;
class OAuthConfigFactory;
class ProxyManager;
class RetryLoop;
// Sign-in telemetry has no collector in this system; the manager only keeps the reference.
class NetworkTelemetry;

namespace oauth2 {
class oauth2_http_exception;
}

// Owns the signed-in user's CloudApps/Kms token pair for the whole core: signs in with an
// authorization code, a refresh token or an access token, hands the pair to the supervisor and
// persists the refresh tokens, keeps the pair fresh with one shared refresh at a time under the
// retry loop, backs off after a 429, and revokes the refresh tokens at sign-out.
//
// Make it with std::make_shared and call initialize() once before the first sign-in. Every
// operation may be called from any thread; work that talks to the identity broker runs as tasks
// of the manager's task manager, holds the manager weakly and answers each callback at most
// once. Codes, tokens and verifiers never reach a log line.
class AuthenticationManager : public IAuthenticationManager,
                              public std::enable_shared_from_this<AuthenticationManager> {
public:
    using RefreshCallback = std::function<void(const dovra::Result&)>;

    // The requester, task manager and supervisor may be null; the manager then makes its own.
    AuthenticationManager(dovra::handle<ICoreFramework> core, std::shared_ptr<ProxyManager> proxyManager,
                          std::shared_ptr<NetworkTelemetry> telemetry, std::shared_ptr<IMicroServices> microServices,
                          std::function<void()> onAuthenticated, const std::u16string& unused,
                          std::shared_ptr<IAuthTokenRequester> requester = nullptr,
                          std::shared_ptr<ITaskManager> taskManager = nullptr,
                          std::shared_ptr<IAuthTokenSupervisor> supervisor = nullptr);
    ~AuthenticationManager() override;

    void onTokensExpired(bool serverSide) override;
    void onUserReauthenticationRequired(int reason) override;
    void onProviderReauthenticationRequired(TokenType type, int reason) override;
    void onRateLimited(const std::string& tokenTypeName, const std::chrono::milliseconds& retryAfter,
                       TokenType type) override;
    void onRefreshTokenRotated(TokenType type, const std::string& sentRefreshToken,
                               const oauth2::oauth2_token& token) override;

    void login(const dovra::encrypted_dovra_string& credential, LoginMethod method, LoginCallback callback) override;
    void obtainClientCredentialsToken(ClientCredentialsCallback callback) override;
    std::string getAuthorizationUrl(const std::string& email, const std::string& provider, bool darkTheme,
                                    bool providerSupported, const std::string& redirectUri) override;
    dovra::encrypted_dovra_string getAccessToken(TokenType type) override;
    dovra::encrypted_dovra_string getKmsAccessToken() override;
    dovra::encrypted_dovra_string getCloudAccessToken() override;
    bool hasValidTokens() override;
    oauth2::oauth2_token getTokenRecord() override;
    void attemptToRevokeRefreshTokens(ResultCallback callback) override;
    void attemptToRefreshAccessToken(ResultCallback callback) override;
    oauth2::oauth2_config createOAuthConfig(bool useProxy) override;
    void updateRequiredScopes(const std::string& requiredScopes, const std::string& cloudAppsScopes,
                              std::function<void()> completion) override;
    void setTokens(const dovra::encrypted_dovra_string& cloudAppsRefreshToken,
                   const dovra::encrypted_dovra_string& kmsRefreshToken) override;
    void clearTokens() override;
    void discardTokens() override;
    void startTokenRefreshLoop(NetworkEventArgs event) override;
    void onPowerEvent(int event) override;
    void shutdown() override;
    void initialize() override;
    std::shared_ptr<IAuthTokenProvidersPool> getTokenProvidersPool() override;
    std::string getScopes() override;
    std::vector<std::string> getCloudAppsTokenScopes() override;
    std::vector<std::string> getPersonalInsightsScopes() override;
    void retryTokenRefresh() override;

    // The identity service's name in the authorization URL.
    static const std::string& identityServiceIdentifier();
    // Lower-case hexadecimal SHA-256 of the text's bytes; empty when no digest can be made.
    static std::string hashEmail(const std::string& text);

private:
    // One sign-in variant's attempt; a 407 runs it again once proxy credentials exist.
    using Attempt = std::function<void()>;

    // Each sign-in variant carries the token generation it started under (tokenGeneration()): what
    // it obtains is kept only while no sign-out or undo has dropped the tokens since.
    void loginWithAuthCode(LoginCallback callback, const dovra::encrypted_std_string& code, uint64_t generation);
    void loginWithRefreshToken(LoginCallback callback, const dovra::encrypted_std_string& refreshToken,
                               uint64_t generation);
    void loginWithAccessToken(const dovra::encrypted_std_string& accessToken, LoginCallback callback,
                              uint64_t generation);
    void exchangeAuthCode(const LoginCallback& callback, const dovra::encrypted_std_string& code, uint64_t generation);
    void signInWithRefreshToken(const LoginCallback& callback, const dovra::encrypted_std_string& refreshToken,
                                uint64_t generation);
    void signInWithAccessToken(const LoginCallback& callback, const dovra::encrypted_std_string& accessToken,
                               uint64_t generation);
    void requestClientCredentialsToken(const ClientCredentialsCallback& callback);
    // False when the stored pair could not be applied or the tokens were dropped meanwhile.
    bool signInWithStoredTokens(IDataWarehouse& warehouse, uint64_t generation);
    uint64_t tokenGeneration();
    // The CloudApps and Kms tokens traded for `intermediate`. Throws what the requests throw.
    std::pair<oauth2::oauth2_token, oauth2::oauth2_token> reduceScopes(const oauth2::oauth2_token& intermediate);
    // Applies and persists the pair, then clears the re-authentication flag and stores the identity
    // URLs and both refresh tokens. A pair the supervisor refuses throws before anything is kept.
    // False, with nothing kept, when the tokens were dropped since `generation` (the user signed
    // out, or the sign-in was undone, while it ran).
    bool acceptSignIn(const oauth2::oauth2_token& cloudApps, const oauth2::oauth2_token& kms, uint64_t generation);
    // applyTokens, under the rotation lock and only while the generation is still `generation`;
    // `storeRefresh` also stores both refresh tokens. Tells whether the pair was kept.
    bool keepTokens(const oauth2::oauth2_token& cloudApps, const oauth2::oauth2_token& kms,
                    dovra::time::steady_time_point fetchTime, bool persist, uint64_t generation, bool storeRefresh);
    // (callback code, text) of a failed scope reduction.
    std::pair<int, std::string> scopeReductionFailure(const oauth2::oauth2_http_exception& error);
    std::pair<int, std::string> scopeReductionFailure(std::exception_ptr failure);
    // Drops the sign-in's tokens, in memory and stored, and stops their renewal timers; a refresh
    // under way then keeps nothing of its answer.
    void dropTokens();
    bool applyTokens(const oauth2::oauth2_token& cloudApps, const oauth2::oauth2_token& kms,
                     dovra::time::steady_time_point fetchTime, bool persist);
    void onUserAuthenticated();
    void updateIdentityUrls();
    void storeCredential(const std::string& name, const std::string& value);
    void storeSignInCredentials();
    void storeRefreshTokens(const oauth2::oauth2_token& cloudApps, const oauth2::oauth2_token& kms);
    void revokeIntermediateToken(const oauth2::oauth2_config& pairConfig);
    // `errorCode`, the OAuth error code of a refresh grant's answer, is read only for grants of a
    // refresh token: an authorization code or a client's own grant refused says nothing about the
    // user's stored sign-in.
    void reportAuthError(const std::string& text, int status, const std::string& errorCode = {});
    // Starts a proxy prompt for a 407; `fail` answers the caller at once when no prompt can
    // complete, and at most one of retry and fail ever runs.
    void handleProxyAuthRequired(const oauth2::oauth2_config& config, const oauth2::oauth2_http_exception& error,
                                 Attempt retry, std::function<void(int)> fail);
    bool isProxyPromptActive(const oauth2::oauth2_config& config);
    oauth2::oauth2_config createPairOAuthConfig();
    oauth2::oauth2_config createKmsOAuthConfig(bool useProxy);
    void post(const std::string& name, std::function<void(AuthenticationManager&)> work,
              std::function<void()> onCancelled = {});
    dovra::handle<IDataWarehouse> dataWarehouse();

    void retryAuthTokenRefresh(const RefreshCallback& callback);
    void refreshTokenPair(RefreshCallback callback);
    bool canRefreshTokens();
    bool queueRefreshCallback(RefreshCallback callback);
    void callbackQueuedTasks(const dovra::Result& result);
    void answerOnTask(std::deque<RefreshCallback> callbacks, const dovra::Result& result);
    bool needCloudAppsScopeRefresh(std::vector<std::string> tried);
    void handleRefreshOnResume();
    void aboutToSleep();
    bool isRateLimited() const;

    const dovra::handle<ICoreFramework> mCore;
    dovra::handle<IDataWarehouse> mDataWarehouse; // guarded by mMutex
    const std::shared_ptr<IMicroServices> mMicroServices;
    const std::shared_ptr<ProxyManager> mProxyManager;
    std::string mRequiredScopes; // guarded by mMutex
    std::atomic<bool> mReauthenticationRequired{false};
    std::atomic<bool> mIsCloudAppsRetryNeeded{false};
    // Guards the queued refresh callbacks, the required scopes and the data warehouse handle;
    // never held while a callback runs or the identity broker is asked.
    mutable std::mutex mMutex;
    // Serialises keeping a rotated refresh token (held from reading the pair to storing it),
    // keeping a refreshed pair, and dropping the sign-in's tokens.
    std::mutex mRotationMutex;
    // Counts the times the sign-in's tokens were dropped (sign-out, a sign-in undone or ended): a
    // refresh or a sign-in that began under an earlier count keeps nothing. Guarded by
    // mRotationMutex.
    uint64_t mTokenGeneration = 0;
    const std::function<void()> mOnAuthenticated;
    // Steady-clock milliseconds; rate limited while this is not earlier than now.
    std::atomic<int64_t> mRateLimitDeadlineMs{0};
    std::deque<RefreshCallback> mRefreshCallbacks; // guarded by mMutex
    std::shared_ptr<IAuthTokenSupervisor> mSupervisor;
    std::shared_ptr<IAuthTokenRequester> mRequester;
    std::shared_ptr<ITaskManager> mTaskManager;
    std::shared_ptr<RetryLoop> mRetryLoop;
    std::shared_ptr<OAuthConfigFactory> mFactory;
    std::shared_ptr<IAuthTokenProvidersPool> mProvidersPool;
    const std::shared_ptr<NetworkTelemetry> mTelemetry;
};

} // namespace network
