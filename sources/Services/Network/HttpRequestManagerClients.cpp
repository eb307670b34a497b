// The request manager's HTTP clients: how one is configured (time-out, bearer token, certificate
// checks, proxy), the pool that shares them per (host URL, bearer kind), and the headers every
// request gets.

#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/HttpRequestManagerInternals.h"

#include "Services/Certificates/CertificateContext.h"
#include "Services/Network/HttpRequest.h"
#include "Services/Network/IAuthenticationManager.h"
#include "Services/Network/IMicroServices.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/RequestHooks.h"
#include "Services/Network/RestClient/OAuth2Records.h"
#include "Services/Network/TransportErrors.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/Result.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/http_client.h>
#include <cpprest/oauth2.h>

namespace network {

namespace {

// The pinning verdict on a chain OpenSSL accepted.
bool chainIsPinned(const std::shared_ptr<web::http::client::certificate_info>& chain)
{
    return cert::evaluateCertificatePinning(chain)->isTrusted();
}

} // namespace

// Client configuration: time-out, bearer token, certificate checks, then the proxy the
// proxy manager names; `done` receives the finished configuration on a pool thread.
void HttpRequestManager::createHttpConfig(const ClientSettings& settings, ConfigReady done)
{
    HttpRequestManager& self = *this;
    const std::string& url = settings.url;
    web::http::client::http_client_config config;
    config.set_timeout(std::chrono::duration_cast<std::chrono::microseconds>(
        SystemPolicy::requestTimeoutFor(settings.timeout)));
    // Direct connection is the starting point, so an empty or unusable proxy address leaves the
    // client without a proxy instead of falling back on the library's default proxy choice.
    config.set_proxy(web::web_proxy(web::web_proxy::disabled));
    config.set_request_compressed_response(false);
    // The library would follow redirects on its own, past the call's redirect limit and with
    // the caller's headers to any origin; the manager follows them itself.
    config.set_max_redirects(0);

    std::string scheme;
    // The scheme is compared in lower case, so "HTTPS" counts too. A URL whose scheme cannot be
    // read takes the same path as plain http and gets no token.
    if (UrlUtils::getScheme(url, scheme) && StringUtils::toLower(scheme) == "https") {
        config.set_request_compressed_response(true);
        const bool ownService = self.mCatalogue && self.mCatalogue->isDovraService(url);
        if (ownService && settings.tokenType == 0 && self.mAuthenticationManager) {
            const oauth2::oauth2_config ours = self.mAuthenticationManager->createOAuthConfig(false);
            web::http::oauth2::experimental::oauth2_config bearer(ours.client_key(), ours.client_secret(),
                                                                  ours.auth_endpoint(), ours.token_endpoint(),
                                                                  ours.redirect_uri(), ours.scope());
            // The token is copied into the configuration now. A client made from it keeps this
            // token, so after a refresh a pooled client has to be replaced before requests carry
            // the new one.
            bearer.set_token(web::http::oauth2::experimental::oauth2_token(
                self.mAuthenticationManager->getTokenRecord().access_token()));
            config.set_oauth2(bearer);
        } else {
            config.set_request_compressed_response(false);
            DOVRA_LOG_DEBUG("Withholding access token");
        }
    } else {
        DOVRA_LOG_WARN("Withholding access token for http request: <redacted>");
    }
    if (!settings.validateCertificates) {
        config.set_validate_certificates(false);
    }
    // The caller's wish is applied last and can only switch compression on. An https URL outside
    // the own services goes from true to false above and ends as true only if the caller asked; a
    // client with a token has it on either way.
    if (settings.requestCompressedResponse) {
        config.set_request_compressed_response(true);
    }

    std::weak_ptr<HttpRequestManager> weak = self.weak_from_this();
    // Captures config by value, so settings made after this point would not reach the client. Once
    // the manager is gone, done is never called.
    auto onProxy = [weak, config, done = std::move(done)](const std::string& proxy) mutable {
        const auto manager = weak.lock();
        if (!manager) {
            return;
        }
        if (!proxy.empty()) {
            try {
                // Credentials are kept under the address as the environment names it.
                web::web_proxy webProxy{web::uri(ProxyManager::dialledAddress(proxy))};
                if (manager->mProxyManager) {
                    const web::credentials credentials = manager->mProxyManager->getProxyCredentials(proxy);
                    if (!credentials.username().empty()) {
                        webProxy.set_credentials(credentials);
                    }
                }
                // Comes last in the try block: if the address or the credentials throw, config
                // still holds the disabled proxy and the call goes on directly.
                config.set_proxy(webProxy);
            } catch (const std::exception&) {
                DOVRA_LOG_ERROR("Proxy address does not parse; sending without a proxy");
            }
        }
        // Stands outside the try block, so an exception from done is not taken for a bad proxy
        // address. The move empties the captured config, which is why onProxy may run only once.
        done(std::move(config), proxy);
    };
    if (self.mProxyManager) {
        self.mProxyManager->getWebProxyAddress(url, std::move(onProxy), ProxyPriority::Rest);
    } else {
        // Without a proxy manager, done runs on this thread before the method returns. Callers
        // must therefore not hold mClientsMutex, which the callback of createNewSharedHttpClient
        // may lock.
        onProxy({});
    }
}

void HttpRequestManager::createNewSharedHttpClient(const ClientSettings& settings,
                                               std::function<void(std::shared_ptr<ClientEntry>)> continuation)
{
    HttpRequestManager& self = *this;
    // Copied because the callback below can run after the caller's settings are gone.
    const std::string url = settings.url;
    if (url.empty()) {
        continuation(nullptr);
        return;
    }
    const ClientKey key{url, settings.tokenType};
    const bool shareable = settings.shareable;
    // A client kept for its host checks every server chain against the pinning rules, on the
    // REST library's reads and on the bounded exchange's alike (both take the client's TLS set-up).
    const bool pinned = settings.shareable && settings.validateCertificates;
    std::weak_ptr<HttpRequestManager> weak = self.weak_from_this();
    // The call is under way while its client is made, possibly on a pool thread.
    createHttpConfig(settings,
                     [weak, url, key, shareable, pinned, continuation = std::move(continuation),
                      activity = beginCall()](web::http::client::http_client_config config, std::string proxy) {
                         const auto manager = weak.lock();
                         if (!manager) {
                             return;
                         }
                         if (manager->mShutdown) {
                             // The call ends in its next step, which answers a stop.
                             continuation(nullptr);
                             return;
                         }
                         auto entry = std::make_shared<ClientEntry>();
                         entry->proxy = std::move(proxy);
                         try {
                             // Must come before the client is made, since a client keeps the
                             // configuration it was built with. It sits in the try block because
                             // web::uri throws on a URL it cannot parse.
                             entry->verification = pinned ? recordTlsVerification(config, web::uri(url).host(),
                                                                                  &chainIsPinned)
                                                          : recordTlsVerification(config);
                             entry->client = makeHttpClientHook(url, config);
                         } catch (const std::exception& exception) {
                             DOVRA_LOG_ERROR(std::string("Failed to create http client, error code: ") +
                                             exception.what());
                             continuation(nullptr);
                             return;
                         } catch (...) {
                             DOVRA_LOG_ERROR("Failed to create http client");
                             continuation(nullptr);
                             return;
                         }
                         if (shareable) {
                             std::lock_guard lock(manager->mClientsMutex);
                             // Two calls that both found the pool empty may each make a client.
                             // The later one takes the place in the pool; the earlier one lives on
                             // as long as its own call holds it.
                             manager->mSharedClients[key] = entry;
                         }
                         // Runs after the pool's lock is released, because the continuation may
                         // need mClientsMutex, and outside the try block, so that its own
                         // exception cannot cause a second call with nullptr.
                         continuation(entry);
                     });
}

void HttpRequestManager::refreshAccessTokenOnce(std::function<void(HttpRequestManager&, const dovra::Result&)> then)
{
    std::weak_ptr<HttpRequestManager> weak = weak_from_this();
    // The authentication manager may answer a refresh more than once; the call goes on only
    // after the first answer.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    mAuthenticationManager->attemptToRefreshAccessToken(
        [weak, answered, then = std::move(then)](const dovra::Result& outcome) {
            // exchange returns the previous value: false for the first answer, true for each later
            // one, even if two arrive at once on different threads. The flag is shared so that
            // copies of the callback see the same one.
            if (answered->exchange(true)) {
                return;
            }
            if (const auto manager = weak.lock()) {
                then(*manager, outcome);
            }
        });
}

HttpRequestManager::ClientSettings HttpRequestManager::settingsFor(const HttpRequest& request)
{
    const RestRequest& caller = request.request();
    ClientSettings settings;
    settings.url = request.uri();
    settings.timeout = caller.timeout;
    settings.tokenType = request.tokenType();
    settings.validateCertificates = caller.validateCertificates;
    settings.requestCompressedResponse = caller.requestCompressedResponse;
    // The pool's key holds only URL and token type, not the certificate setting. A client made
    // without checks must stay out of it, or a later call with the same key would get that client
    // although it asked for validation.
    settings.shareable = caller.useSharedClient && caller.validateCertificates;
    return settings;
}

// Later steps overwrite earlier ones, so the order sets the precedence. If the caller sends
// "X-Mode: a" and the header map holds "X-Mode: b", the request carries b. Header names in the
// REST library ignore letter case, so a "user-agent" from either source keeps the default agent
// out.
void HttpRequestManager::addCommonHeaders(web::http::http_request& message, const std::string& trackingId,
                                          bool addUserAgent, const HeaderMap& callerHeaders)
{
    auto& headers = message.headers();
    for (const auto& [name, value] : callerHeaders) {
        headers[name] = value;
    }
    {
        std::lock_guard lock(mClientsMutex);
        for (const auto& [name, value] : mHeaderMap) {
            headers[name] = value;
        }
    }
    if (addUserAgent && !headers.has("User-Agent")) {
        const std::string agent = "HalvoBrindle";
        headers["User-Agent"] = agent.empty() ? mProductName : agent;
    }
    // With an empty id, a "TrackingID" set by the caller or the header map stays as it is.
    if (!trackingId.empty()) {
        headers["TrackingID"] = trackingId;
    }
}

// Returns nullptr when no client is pooled for the key. The returned reference keeps the entry
// usable after it is removed from the pool.
std::shared_ptr<HttpRequestManager::ClientEntry> HttpRequestManager::getSharedHttpClient(const ClientKey& key)
{
    std::lock_guard lock(mClientsMutex);
    const auto found = mSharedClients.find(key);
    return found == mSharedClients.end() ? nullptr : found->second;
}

void HttpRequestManager::removeSharedHttpClient(const ClientKey& key)
{
    // Declared before the lock and so destroyed after it: if this was the last reference, the
    // client is torn down without holding up other users of mClientsMutex.
    std::shared_ptr<ClientEntry> removed;
    std::lock_guard lock(mClientsMutex);
    const auto found = mSharedClients.find(key);
    if (found != mSharedClients.end()) {
        removed = std::move(found->second);
        mSharedClients.erase(found);
    }
}

void HttpRequestManager::clearSharedHttpClients()
{
    std::map<ClientKey, std::shared_ptr<ClientEntry>> cleared;
    std::lock_guard lock(mClientsMutex);
    DOVRA_LOG_DEBUG("Clear all shared http clients");
    // The swap only empties the pool. Calls that already hold an entry keep their client, and the
    // rest are destroyed after the lock is released.
    cleared.swap(mSharedClients);
}

} // namespace network
