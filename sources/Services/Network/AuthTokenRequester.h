#pragma once

#include "Services/Network/IAuthenticationManager.h"
#include "Services/Network/RestClient/OAuth2Records.h"
#include "Utilities/NotificationHelper.h"

#include <pplx/pplxtasks.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace web::http {
class http_headers;
}

namespace dovra {
class condition_wait;
class duration_timer;
} // namespace dovra

namespace network {

class ITaskManager;
class OAuthConfigFactory;
class ProxyManager;

// Refreshes access tokens from stored refresh tokens, one at a time or in pairs, and revokes
// refresh tokens. Every refresh and revocation blocks its caller until its requests end.
class IAuthTokenRequester : public NotificationHelper<IAuthTokenRequesterCallbacks> {
public:
    ~IAuthTokenRequester() override = default;
    virtual bool refreshTokenWithScopes(const std::string& refreshToken, const std::string& scope,
                                        const std::string& upgradeScope, TokenType type,
                                        std::weak_ptr<oauth2::oauth2_token> target) = 0;
    virtual bool refreshToken(TokenType type, std::shared_ptr<oauth2::oauth2_token> token) = 0;
    virtual bool refreshCloudAppsAndKmsTokens(std::shared_ptr<oauth2::oauth2_token> cloudApps,
                                              std::shared_ptr<oauth2::oauth2_token> kms, bool upgradeScopes) = 0;
    virtual bool refreshEcmTokens(std::shared_ptr<oauth2::oauth2_token> msEcm,
                                  std::shared_ptr<oauth2::oauth2_token> sharePoint) = 0;
    virtual bool revokeRefreshTokens(const std::vector<std::shared_ptr<oauth2::oauth2_token>>& tokens) = 0;
    virtual void setNetworkErrorCallback(std::function<void()> callback) = 0;
    // Completes once config.token() holds the answer; `config` must outlive the task.
    virtual pplx::task<void> requestTokenFromRefresh(oauth2::oauth2_config& config) = 0;
};

// The seconds a 429 answer asks the client to wait: 60 without a "Retry-After" header, for a value
// that is not an integer (an HTTP date included) and for 0 or less; at most 3,600.
int retryAfterSeconds(const web::http::http_headers& headers);
int retryAfterSecondsFromText(std::string_view text);

// Whether every space-separated word of `required` is among those of `received`; an empty
// `received` (the service named no scopes) always qualifies.
bool containsRequiredScopes(const std::string& required, const std::string& received);

// Whether an OAuth error code (RFC 6749 §5.2) says that the grant will never work again:
// "invalid_grant" (the refresh token is expired, revoked or unknown), "invalid_client" and
// "unauthorized_client".
bool isFinalGrantError(const std::string& errorCode);

// Re-authentication reason of a failed refresh: 0 none, 1 the refresh token expired or was not
// found (the broker's texts "expired" and "not found", status 404, or a final grant error code),
// 2 unauthorised domain. Only an answer of the 4xx class is a verdict: a 5xx answer, or a failure
// without an answer (status 0), is always 0, whatever its text says.
int classifyReauthenticationReason(const std::string& message, int status, const std::string& errorCode = {});

// The limits a refresh runs under; tests shorten the waits and feed their own elapsed times.
struct TokenRequestTiming {
    std::chrono::milliseconds requestTimeout{25000};
    // A failed request that took longer counts as timed out, not as refused.
    std::chrono::milliseconds timedOutAfter{25000};
    std::chrono::milliseconds parallelTimeout{27500};
    std::function<std::unique_ptr<dovra::duration_timer>()> startTimer;
};

class AuthTokenRequester : public IAuthTokenRequester, public std::enable_shared_from_this<AuthTokenRequester> {
public:
    using Timing = TokenRequestTiming;

    AuthTokenRequester(std::shared_ptr<ProxyManager> proxyManager, std::shared_ptr<OAuthConfigFactory> factory,
                       std::shared_ptr<ITaskManager> taskManager, Timing timing = Timing());
    ~AuthTokenRequester() override;

    bool refreshTokenWithScopes(const std::string& refreshToken, const std::string& scope,
                                const std::string& upgradeScope, TokenType type,
                                std::weak_ptr<oauth2::oauth2_token> target) override;
    bool refreshToken(TokenType type, std::shared_ptr<oauth2::oauth2_token> token) override;
    bool refreshCloudAppsAndKmsTokens(std::shared_ptr<oauth2::oauth2_token> cloudApps,
                                      std::shared_ptr<oauth2::oauth2_token> kms, bool upgradeScopes) override;
    bool refreshEcmTokens(std::shared_ptr<oauth2::oauth2_token> msEcm,
                          std::shared_ptr<oauth2::oauth2_token> sharePoint) override;
    bool revokeRefreshTokens(const std::vector<std::shared_ptr<oauth2::oauth2_token>>& tokens) override;
    void setNetworkErrorCallback(std::function<void()> callback) override;
    pplx::task<void> requestTokenFromRefresh(oauth2::oauth2_config& config) override;

private:
    struct Pending {
        pplx::cancellation_token_source source;
        pplx::cancellation_token parent = pplx::cancellation_token::none();
        pplx::cancellation_token_registration registration;
        bool registered = false;
    };
    struct ParallelRound;
    using Round = std::shared_ptr<ParallelRound>;

    void attemptToRefreshTokenInParallel(const Round& round, const std::string& refreshToken, const std::string& scope,
                                         const std::string& upgradeScope, std::weak_ptr<oauth2::oauth2_token> target,
                                         TokenType type);
    void attemptToRefreshParallelToken(const Round& round, const std::string& refreshToken, const std::string& scope,
                                       std::weak_ptr<oauth2::oauth2_token> target, const std::string& name,
                                       TokenType type);
    // False with a log line when the wait timed out or fewer than `expected` succeeded; the
    // requests of both types are then cancelled. Either way the round is closed: no request of
    // it writes a caller's token afterwards.
    bool awaitParallel(const Round& round, int expected, TokenType first, TokenType second);
    // `round`, when given, collects the re-authentication reason instead of reporting it, so that
    // the pair's two refreshes ask for a new sign-in once.
    bool refreshWithScopes(const std::string& refreshToken, const std::string& scope, const std::string& upgradeScope,
                           TokenType type, std::weak_ptr<oauth2::oauth2_token> target, ParallelRound* round);
    bool fetchToken(const std::string& refreshToken, oauth2::oauth2_config& config,
                    std::weak_ptr<oauth2::oauth2_token> target, TokenType type, ParallelRound* round = nullptr);
    void handleProxyAuthRequired(const oauth2::oauth2_config& config, const oauth2::oauth2_http_exception& error) const;
    void handleTokenFailure(TokenType type, const std::string& message, int status, const std::string& errorCode,
                            ParallelRound* round);
    void notifyReauthenticationRequired(TokenType type, int reason);
    std::unique_ptr<dovra::duration_timer> startTimer() const;
    pplx::cancellation_token_source createCancellationSource(TokenType type);
    void cancelTokenRequest(TokenType type);
    void removeCancellationSource(TokenType type);
    // Call with mMutex held.
    void releaseLocked(std::map<TokenType, Pending>::iterator entry, bool cancel);

    const std::shared_ptr<ProxyManager> mProxyManager;
    const std::shared_ptr<OAuthConfigFactory> mFactory;
    const std::shared_ptr<ITaskManager> mTaskManager;
    const Timing mTiming;

    std::mutex mMutex;
    pplx::cancellation_token mParentToken = pplx::cancellation_token::none(); // guarded by mMutex
    std::map<TokenType, Pending> mSources;                                    // guarded by mMutex
    std::function<void()> mNetworkErrorCallback;                              // guarded by mMutex
};

} // namespace network
