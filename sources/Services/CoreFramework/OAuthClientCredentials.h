#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"

#include <string>

namespace network {

// The OAuth client this program signs in as. The credentials stay encrypted in memory.
class IOAuthClientConfig {
public:
    virtual ~IOAuthClientConfig() = default;

    virtual std::string getClientTag() = 0;
    // The client secret.
    virtual dovra::encrypted_std_string getFirstClientCredential() = 0;
    // The client id.
    virtual dovra::encrypted_std_string getSecondClientCredential() = 0;
    // The redirect address.
    virtual dovra::encrypted_std_string getThirdClientCredential() = 0;
    // "S256".
    virtual std::string getCodeChallengeMethod() = 0;
};

// Holds what it was made with; the authentication layer replaces the stand-in behaviour.
class OAuthClientConfig : public IOAuthClientConfig {
public:
    OAuthClientConfig(std::string clientTag, dovra::encrypted_std_string first, dovra::encrypted_std_string second,
                      dovra::encrypted_std_string third);

    std::string getClientTag() override;
    dovra::encrypted_std_string getFirstClientCredential() override;
    dovra::encrypted_std_string getSecondClientCredential() override;
    dovra::encrypted_std_string getThirdClientCredential() override;
    std::string getCodeChallengeMethod() override;

private:
    const std::string mClientTag;
    const dovra::encrypted_std_string mFirst;
    const dovra::encrypted_std_string mSecond;
    const dovra::encrypted_std_string mThird;
};

} // namespace network

// The three OAuth client credentials as the machine's administrator configured them: REG_SZ
// values "OAuthClientSecret", "OAuthClientId" and "OAuthRedirectUri" under HKEY_LOCAL_MACHINE
// "Software\Varen\Varen Perivox" of the policy store. They are never built into the program.
// A missing value is logged by its name (never by its content) and stays empty.
struct OAuthClientCredentials {
    dovra::encrypted_std_string clientSecret;
    dovra::encrypted_std_string clientId;
    dovra::encrypted_std_string redirectUri;
};
OAuthClientCredentials readOAuthClientCredentials();
