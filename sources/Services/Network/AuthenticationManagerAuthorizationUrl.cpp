// The address of the sign-in page the user is sent to, and what goes into it.

#include "Services/Network/AuthenticationManager.h"

#include "Services/Network/AuthenticationManagerSupport.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/RestClient/OAuth2Records.h"
#include "Utilities/FileDigest.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/base_uri.h>

#include <stdexcept>

namespace network {

// Builds the address as a map of query parameters laid over the broker's authorization endpoint,
// then has buildUrl turn the whole into text. The endpoint, client id, scope and default redirect
// come from createPairOAuthConfig, while the state and code challenge come from the shared client
// configuration. The final state is written back to that configuration before the URL is built, so
// each call replaces the state expected from the redirect. Failures inside getAuthorizationUrl are
// thrown, logged once and returned as an empty string.
const std::string& AuthenticationManager::identityServiceIdentifier()
{
    static const std::string identifier = std::string("vp") + "desk";
    return identifier;
}

// Hashes the bytes as given, without folding case or trimming, so a caller that wants equal hashes
// for differently written addresses must normalise them first.
std::string AuthenticationManager::hashEmail(const std::string& text)
{
    auto digest = CryptoUtils::sha256({text});
    if (!digest) {
        logOnboarding(dovra::RootLoggerLevel::Info, "couldn't generate email hash");
        return {};
    }
    return std::move(*digest);
}

std::string AuthenticationManager::getAuthorizationUrl(const std::string& email, const std::string& provider,
                                                       bool darkTheme, bool providerSupported,
                                                       const std::string& redirectUri)
{
    // Each failed step throws to the one handler below, so the caller has to treat an empty string
    // as "no sign-in page available".
    try {
        const oauth2::oauth2_config config = createPairOAuthConfig();
        const auto clientConfig = oauthClientConfig(mCore);
        if (!clientConfig) {
            throw std::runtime_error("no OAuth client configuration");
        }
        // Without a broker address (no service catalogue) there is nothing to send the user to.
        UrlParts parts;
        if (!UrlUtils::parseUrl(config.auth_endpoint(), parts) || parts.host.empty()) {
            throw std::runtime_error("the authorization endpoint is not a URL");
        }
        const auto state = clientConfig->generateAuthorizationState();
        if (!state || state->empty()) {
            throw std::runtime_error("no authorization state");
        }
        // A reference into parts, so every assignment below changes what buildUrl reads; a later
        // assignment to the same key replaces the earlier value.
        auto& query = parts.query;
        // The values below are plain; buildUrl encodes each of them once.
        query["response_type"] = "code";
        query["client_id"] = config.client_key();
        query["redirect_uri"] = config.redirect_uri();
        query["state"] = *state->decrypt();
        if (!config.scope().empty()) {
            query["scope"] = config.scope();
        }
        query["qvsService"] = identityServiceIdentifier();
        const std::string lowerEmail = StringUtils::toLower(email);
        query["emailHash"] = hashEmail(lowerEmail);
        query["domainHash"] = hashEmail(StringUtils::getEmailDomain(lowerEmail));
        query["token_version"] = "2";
        if (const auto challenge = clientConfig->generateCodeChallenge(); challenge && !challenge->empty()) {
            query["code_challenge"] = *challenge->decrypt();
            query["code_challenge_method"] = clientConfig->getCodeChallengeMethod();
            logOnboarding(dovra::RootLoggerLevel::Info, "Sending code challenge");
        } else {
            logOnboarding(dovra::RootLoggerLevel::Info, "Continue without code challenge");
        }
        if (darkTheme) {
            query["theme"] = "dark";
        }
        if (!provider.empty()) {
            query["oauth2provider"] = provider;
            // With provider "idp" and generated state "abc" the page receives "idp_abc".
            query["state"] = provider + "_" + query["state"];
        }
        if (const auto client = tessaryClient(mCore); client && client->getClientSetting("forceAuth") == "true") {
            query["ForceAuth"] = "true";
        }
        if (providerSupported) {
            query["oauthProviderSupported"] = "true";
        }
        // The caller's address wins over the configured redirect_uri set above; an empty one
        // leaves the configured value in place.
        if (!redirectUri.empty()) {
            query["redirect_uri"] = redirectUri;
        }
        // The redirect must carry back exactly the state that was sent, prefix included.
        clientConfig->setAuthorizationState(dovra::encrypted_std_string(query["state"]));
        std::string url;
        if (!UrlUtils::buildUrl(parts, url)) {
            throw std::runtime_error("the URL could not be built");
        }
        return url;
    } catch (const std::exception& error) {
        logOnboarding(dovra::RootLoggerLevel::Error, std::string("Couldn't build authorization url: ") + error.what());
        return {};
    }
}

} // namespace network
