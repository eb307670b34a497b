/*
 * Turns a token type into a complete OAuth request configuration. Three switches map the type to
 * its authorization, token and revocation addresses, taken either from the service catalogue or
 * from fixed provider URLs. Whether a revocation address exists then decides between certificate
 * pinning and form-field client values. The proxy is added last, on request. The scope of a
 * configuration comes from the caller; the stored scope string is only kept here under the mutex
 * and is not read while building.
 */
#include "Services/Network/OAuthConfigFactory.h"

#include "Services/Certificates/CertificateContext.h"
#include "Services/Network/IMicroServices.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"

namespace network {

// Only microServices is checked for null before use. The client configuration is needed for every
// createConfig, the proxy manager only when a proxy is wanted, and the task manager only by the
// overload without a cancellation source.
OAuthConfigFactory::OAuthConfigFactory(std::shared_ptr<ProxyManager> proxyManager,
                                       std::shared_ptr<ITaskManager> taskManager,
                                       std::shared_ptr<IMicroServices> microServices,
                                       std::shared_ptr<IOAuthClientConfig> clientConfig, IdentityDeployment deployment)
    : mProxyManager(std::move(proxyManager)),
      mTaskManager(std::move(taskManager)),
      mMicroServices(std::move(microServices)),
      mClientConfig(std::move(clientConfig)),
      mDeployment(std::move(deployment))
{
}

oauth2::oauth2_config OAuthConfigFactory::createConfig(TokenType type, const std::string& scope, bool useProxy,
                                                       const pplx::cancellation_token_source& source)
{
    const std::string authorizationEndpoint = getAuthorizationEndpoint(type);
    const std::string tokenEndpoint = getTokenEndpoint(type);
    const std::optional<std::string> revokeEndpoint = getRevokeEndpoint(type);

    oauth2::oauth2_config config(*mClientConfig->getClientId().decrypt(), *mClientConfig->getClientSecret().decrypt(),
                                 authorizationEndpoint, tokenEndpoint, *mClientConfig->getRedirectUri().decrypt(), {},
                                 {}, source);
    config.set_user_agent(mClientConfig->getUserAgent());
    config.set_scope(scope);
    config.set_implicit_grant(false);
    // Tests presence, not content: without a catalogue the broker types get an empty but present
    // address, and so still get the pinning callback.
    if (revokeEndpoint) {
        config.set_revoke_endpoint(*revokeEndpoint);
        config.set_certificate_callback(createCertPinningCallback());
    } else {
        // Outside providers take the client values as form fields and are not pinned; OpenSSL's own
        // verification still applies to them.
        config.set_http_basic_auth(false);
    }
    if (useProxy) {
        // Looked up for the token endpoint alone, whose host can differ from the authorization
        // one: accounts.google.com against oauth2.googleapis.com for GoogleEcm.
        config.set_proxy(proxyFor(tokenEndpoint));
    }
    return config;
}

// The source is fetched anew on each call, so a configuration stays tied to the one current when
// it was made.
oauth2::oauth2_config OAuthConfigFactory::createConfig(TokenType type, const std::string& scope, bool useProxy)
{
    return createConfig(type, scope, useProxy, mTaskManager->getCancellationTokenSource());
}

std::string OAuthConfigFactory::getScopes(TokenType) const
{
    std::lock_guard lock(mMutex);
    return mScopes;
}

// Configurations already made keep their scope; a new one gets this value only if the caller
// passes getScopes() on.
void OAuthConfigFactory::setScopes(const std::string& scopes)
{
    DOVRA_LOG_INFO("Updating cloudapps scopes " + scopes);
    std::lock_guard lock(mMutex);
    mScopes = scopes;
}

std::string OAuthConfigFactory::brokerUrl(const std::string& path) const
{
    if (!mMicroServices) {
        // No address: the token client then fails the request before anything is sent.
        DOVRA_LOG_WARN("No service catalogue; the identity broker has no address");
        return {};
    }
    return mMicroServices->getServiceUrlByType(IdentityDeployment::kIdentityBrokerServiceType, path);
}

// A new token type needs a case in all three endpoint switches. A pair type shares the addresses
// of its two members.
std::string OAuthConfigFactory::getAuthorizationEndpoint(TokenType type) const
{
    switch (type) {
    case CloudApps:
    case Kms:
    case CloudAppsKmsPair:
    case PersonalInsights: return brokerUrl(mDeployment.authorizationPath);
    case MsEcm:
    case SharePoint:
    case MsEcmSharePointPair: return mDeployment.msEcmAuthorizationUrl;
    case GoogleEcm: return mDeployment.googleAuthorizationUrl;
    case BoxEcm: return mDeployment.boxAuthorizationUrl;
    case Bitmoji: return mDeployment.bitmojiAuthorizationUrl;
    default: DOVRA_REPORT_FAILURE("false", "Unhandled token type"); return {};
    }
}

std::string OAuthConfigFactory::getTokenEndpoint(TokenType type) const
{
    switch (type) {
    case CloudApps:
    case Kms:
    case CloudAppsKmsPair:
    case PersonalInsights: return brokerUrl(mDeployment.tokenPath);
    case MsEcm:
    case SharePoint:
    case MsEcmSharePointPair: return mDeployment.msEcmTokenUrl;
    case GoogleEcm: return mDeployment.googleTokenUrl;
    case BoxEcm: return mDeployment.boxTokenUrl;
    case Bitmoji: return mDeployment.bitmojiTokenUrl;
    default: DOVRA_REPORT_FAILURE("false", "Unhandled token type"); return {};
    }
}

// No value marks an outside provider, which createConfig relies on; an empty string would not do
// that.
std::optional<std::string> OAuthConfigFactory::getRevokeEndpoint(TokenType type) const
{
    switch (type) {
    case CloudApps:
    case Kms:
    case CloudAppsKmsPair:
    case PersonalInsights: return brokerUrl(mDeployment.revocationPath);
    case MsEcm:
    case SharePoint:
    case MsEcmSharePointPair:
    case GoogleEcm:
    case BoxEcm:
    case Bitmoji: return std::nullopt;
    default: DOVRA_REPORT_FAILURE("false", "Unhandled token type"); return std::nullopt;
    }
}

// The configuration may outlive the factory, and a weak pointer avoids keeping the factory alive
// through it. On a factory not owned by a shared_ptr, weak_from_this() is empty and the callback
// would refuse every chain.
oauth2::certificate_callback OAuthConfigFactory::createCertPinningCallback()
{
    return [weakSelf = weak_from_this()](const std::shared_ptr<web::http::client::certificate_info>& chain) {
        // Only asks whether the factory still exists; the check below uses none of its members.
        // Once it is gone, connections are refused.
        if (!weakSelf.lock()) {
            return false;
        }
        if (cert::evaluateCertificatePinning(chain)->isTrusted()) {
            return true;
        }
        DOVRA_LOG_ERROR("Certificate chain is invalid.");
        return false;
    };
}

web::web_proxy OAuthConfigFactory::proxyFor(const std::string& url) const
{
    const std::string address = mProxyManager->getWebProxyAddress(url);
    if (address.empty()) {
        // Explicitly disabled, because a default-constructed web_proxy leaves the choice to the
        // library's default settings.
        return web::web_proxy(web::web_proxy::disabled);
    }
    web::uri proxyUri;
    try {
        // web::uri throws on malformed text, which would otherwise abort the whole createConfig
        // call.
        proxyUri = web::uri(address);
    } catch (const std::exception&) {
        // The address may carry credentials: it is not logged.
        DOVRA_LOG_WARN("The proxy address is not a valid URI; connecting directly.");
        return web::web_proxy(web::web_proxy::disabled);
    }
    web::web_proxy proxy{proxyUri};
    // Keyed by the proxy's address, not the request's URL. An empty user name means the proxy is
    // used without credentials.
    web::credentials credentials = mProxyManager->getProxyCredentials(address);
    if (!credentials.username().empty()) {
        proxy.set_credentials(std::move(credentials));
    }
    return proxy;
}

} // namespace network
