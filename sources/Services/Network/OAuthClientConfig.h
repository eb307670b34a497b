#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"

#include <mutex>
#include <optional>
#include <string>

namespace network {

// What identifies this program as an OAuth client of the identity service, and the PKCE pair and
// state of the sign-in in progress. Every secret stays encrypted; callers decrypt only to build a
// request. Safe to use from any thread.
class IOAuthClientConfig {
public:
    virtual ~IOAuthClientConfig() = default;

    virtual std::string getUserAgent() = 0;
    virtual dovra::encrypted_std_string getClientSecret() = 0;
    virtual dovra::encrypted_std_string getClientId() = 0;
    virtual dovra::encrypted_std_string getRedirectUri() = 0;
    // The verifier of the current pair; empty before the first pair and after a failed one.
    virtual std::optional<dovra::encrypted_std_string> getCodeVerifier() = 0;
    // Makes a new pair, forgetting the old one, and answers its challenge; empty on failure.
    virtual std::optional<dovra::encrypted_std_string> generateCodeChallenge() = 0;
    // "S256".
    virtual std::string getCodeChallengeMethod() = 0;

    // 32 fresh random characters for the "state" of an authorization request; they become the
    // current state. Empty (and no current state) when the random source fails.
    virtual std::optional<dovra::encrypted_std_string> generateAuthorizationState() = 0;
    // Records the state exactly as the authorization request carried it (a provider prefix
    // included), replacing the current one.
    virtual void setAuthorizationState(const dovra::encrypted_std_string& sent) = 0;
    // Whether a redirect's state is the current one. False while there is none. A match uses the
    // state up: the same state matches once.
    virtual bool matchesAuthorizationState(const std::string& returned) = 0;
};

class OAuthClientConfig : public IOAuthClientConfig {
public:
    OAuthClientConfig(std::string userAgent, dovra::encrypted_std_string clientSecret,
                      dovra::encrypted_std_string clientId, dovra::encrypted_std_string redirectUri);

    std::string getUserAgent() override;
    dovra::encrypted_std_string getClientSecret() override;
    dovra::encrypted_std_string getClientId() override;
    dovra::encrypted_std_string getRedirectUri() override;
    std::optional<dovra::encrypted_std_string> getCodeVerifier() override;
    std::optional<dovra::encrypted_std_string> generateCodeChallenge() override;
    std::string getCodeChallengeMethod() override;
    std::optional<dovra::encrypted_std_string> generateAuthorizationState() override;
    void setAuthorizationState(const dovra::encrypted_std_string& sent) override;
    bool matchesAuthorizationState(const std::string& returned) override;

private:
    // True when a new pair was stored; on false both halves are empty.
    bool createPkcePair();

    const std::string mUserAgent;
    const dovra::encrypted_std_string mClientSecret;
    const dovra::encrypted_std_string mClientId;
    const dovra::encrypted_std_string mRedirectUri;

    // Guards the three values of the sign-in in progress below.
    std::mutex mMutex;
    dovra::encrypted_std_string mCodeVerifier;
    dovra::encrypted_std_string mCodeChallenge;
    dovra::encrypted_std_string mAuthorizationState;
};

} // namespace network
