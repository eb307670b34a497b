#pragma once

#include "Services/Network/RestClient/OAuth2Records.h"
#include "Services/Network/TokenTypes.h"

#include <pplx/pplxcancellation_token.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace network {

class IMicroServices;
class IOAuthClientConfig;
class ITaskManager;
class ProxyManager;

// Where each token type's requests go and which scopes the service must grant. These values
// belong to a deployment; none of them is secret.
struct IdentityDeployment {
    // The identity broker's catalogue entry; its URL path is replaced by the paths below.
    static constexpr int32_t kIdentityBrokerServiceType = 46;
    std::string authorizationPath = "/v1/oauth2/authorize";
    std::string tokenPath = "/v1/oauth2/token";
    std::string revocationPath = "/v1/oauth2/revoke";
    // Outside providers: complete URLs. The two Microsoft types share theirs.
    std::string msEcmAuthorizationUrl = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
    std::string msEcmTokenUrl = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
    std::string googleAuthorizationUrl = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string googleTokenUrl = "https://oauth2.googleapis.com/token";
    std::string boxAuthorizationUrl = "https://account.box.com/api/oauth2/authorize";
    std::string boxTokenUrl = "https://api.box.com/oauth2/token";
    std::string bitmojiAuthorizationUrl = "https://accounts.snapchat.com/accounts/oauth2/auth";
    std::string bitmojiTokenUrl = "https://accounts.snapchat.com/accounts/oauth2/token";
    // Space-separated scopes a refreshed token must carry; empty requires nothing.
    std::string cloudAppsRequiredScopes;
    std::string kmsRequiredScopes;
};

// Makes the request configuration of each token type: endpoints, client values, scopes, the proxy
// of the token endpoint and, for the maker's own identity service, the certificate-pinning check.
// Holds the scopes the system currently asks for. Any thread may call it. Make it with
// std::make_shared: the pinning check holds the factory weakly.
class OAuthConfigFactory : public std::enable_shared_from_this<OAuthConfigFactory> {
public:
    OAuthConfigFactory(std::shared_ptr<ProxyManager> proxyManager, std::shared_ptr<ITaskManager> taskManager,
                       std::shared_ptr<IMicroServices> microServices, std::shared_ptr<IOAuthClientConfig> clientConfig,
                       IdentityDeployment deployment = {});
    virtual ~OAuthConfigFactory() = default;

    // Logs nothing: the result holds client values.
    virtual oauth2::oauth2_config createConfig(TokenType type, const std::string& scope, bool useProxy,
                                               const pplx::cancellation_token_source& source);
    // With the task manager's current cancellation source.
    virtual oauth2::oauth2_config createConfig(TokenType type, const std::string& scope, bool useProxy);

    // The same string for every type.
    virtual std::string getScopes(TokenType type) const;
    virtual void setScopes(const std::string& scopes);

    const IdentityDeployment& deployment() const { return mDeployment; }

private:
    std::string getAuthorizationEndpoint(TokenType type) const;
    std::string getTokenEndpoint(TokenType type) const;
    std::optional<std::string> getRevokeEndpoint(TokenType type) const;
    std::string brokerUrl(const std::string& path) const;
    oauth2::certificate_callback createCertPinningCallback();
    web::web_proxy proxyFor(const std::string& url) const;

    const std::shared_ptr<ProxyManager> mProxyManager;
    const std::shared_ptr<ITaskManager> mTaskManager;
    const std::shared_ptr<IMicroServices> mMicroServices;
    const std::shared_ptr<IOAuthClientConfig> mClientConfig;
    const IdentityDeployment mDeployment;

    mutable std::mutex mMutex;
    std::string mScopes; // guarded by mMutex
};

} // namespace network
