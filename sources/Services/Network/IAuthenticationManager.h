#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Services/Network/IAuthTokenSupervisorCallbacks.h"
#include "Services/Network/LoginMethod.h"
#include "Services/Network/NetworkEventArgs.h"
#include "Services/Network/TokenTypes.h"
#include "Utilities/Result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace network {

namespace oauth2 {
class oauth2_token;
class oauth2_config;
} // namespace oauth2

class IAuthTokenProvidersPool;

// What the token requester reports to its owner. Reasons: 1 the refresh token expired or was not
// found, 2 unauthorised domain, 3 the guest token expired.
class IAuthTokenRequesterCallbacks {
public:
    virtual ~IAuthTokenRequesterCallbacks() = default;
    virtual void onUserReauthenticationRequired(int reason) = 0;
    virtual void onProviderReauthenticationRequired(TokenType type, int reason) = 0;
    virtual void onRateLimited(const std::string& tokenTypeName, const std::chrono::milliseconds& retryAfter,
                               TokenType type) = 0;
    // A refresh was answered with a new refresh token in place of `sentRefreshToken`: a broker that
    // rotates them has retired the one sent. Told as soon as that one answer is judged good, whatever
    // becomes of the request it is part of (the other half of a pair failing, its time limit).
    virtual void onRefreshTokenRotated(TokenType type, const std::string& sentRefreshToken,
                                       const oauth2::oauth2_token& token)
    {
    }
};

// The codes the sign-in callbacks receive, with a text that is empty on success.
namespace login_result {
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
// Proxy credentials are needed and none could be obtained, also while a prompt is already open.
inline constexpr int kProxyAuthenticationRequired = 407;
inline constexpr int kTokenExchangeFailed = 1000;
inline constexpr int kScopeRefused = 2000;
} // namespace login_result

// The outcome of a client-credentials request; any value other than 1 and 2 is a success.
enum RequestCompletionResult : int32_t {
    RequestSucceeded = 0,
    RequestFailed = 1,
    RequestSecureChannelFailed = 2,
};

// How the rest of the core reaches the signed-in user's tokens. The owner calls `initialize` once
// before the first sign-in and `shutdown` at the end; everything else may be called from any
// thread, and operations that talk to the identity service return at once and answer through
// their callbacks, each called at most once.
class IAuthenticationManager : public IAuthTokenSupervisorCallbacks, public IAuthTokenRequesterCallbacks {
public:
    using LoginCallback = std::function<void(int code, const std::string& text)>;
    using ClientCredentialsCallback = std::function<void(const RequestCompletionResult&)>;
    using ResultCallback = std::function<void(const dovra::Result&)>;

    ~IAuthenticationManager() override = default;

    virtual void login(const dovra::encrypted_dovra_string& credential, LoginMethod method,
                       LoginCallback callback) = 0;
    virtual void obtainClientCredentialsToken(ClientCredentialsCallback callback) = 0;
    virtual std::string getAuthorizationUrl(const std::string& email, const std::string& provider, bool darkTheme,
                                            bool providerSupported, const std::string& redirectUri) = 0;
    virtual dovra::encrypted_dovra_string getAccessToken(TokenType type) = 0;
    virtual dovra::encrypted_dovra_string getKmsAccessToken() = 0;
    virtual dovra::encrypted_dovra_string getCloudAccessToken() = 0;
    virtual bool hasValidTokens() = 0;
    // The CloudApps token.
    virtual oauth2::oauth2_token getTokenRecord() = 0;
    // Sign-out: drops the signed-in tokens at once, in memory and in the stores, then revokes the
    // refresh tokens it took at the broker; the callback hears how the revocation went. Nothing it
    // does after the call touches a sign-in made since.
    virtual void attemptToRevokeRefreshTokens(ResultCallback callback) = 0;
    virtual void attemptToRefreshAccessToken(ResultCallback callback) = 0;
    // A fresh configuration for the CloudApps token; the request manager puts getTokenRecord()
    // into it to send bearer tokens.
    virtual oauth2::oauth2_config createOAuthConfig(bool flag) = 0;
    virtual void updateRequiredScopes(const std::string& requiredScopes, const std::string& cloudAppsScopes,
                                      std::function<void()> completion) = 0;
    virtual void setTokens(const dovra::encrypted_dovra_string& cloudAppsRefreshToken,
                           const dovra::encrypted_dovra_string& kmsRefreshToken) = 0;
    virtual void clearTokens() = 0;
    // Drops the user's tokens, in memory and in the stores, and stops their renewal: what a
    // sign-in whose device registration failed leaves behind must not sign anyone in.
    virtual void discardTokens() = 0;
    virtual void startTokenRefreshLoop(NetworkEventArgs event) = 0;
    // 0 the machine is about to sleep, 1 it resumed.
    virtual void onPowerEvent(int event) = 0;
    virtual void shutdown() = 0;
    virtual void initialize() = 0;
    virtual std::shared_ptr<IAuthTokenProvidersPool> getTokenProvidersPool() = 0;
    virtual std::string getScopes() = 0;
    virtual std::vector<std::string> getCloudAppsTokenScopes() = 0;
    virtual std::vector<std::string> getPersonalInsightsScopes() = 0;
    virtual void retryTokenRefresh() = 0;
};

} // namespace network
