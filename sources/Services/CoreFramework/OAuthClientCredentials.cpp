#include "Services/CoreFramework/OAuthClientConfig.h"

#include "Utilities/PolicyValues.h"
#include "Utilities/RootLogger.h"

namespace network {

OAuthClientConfig::OAuthClientConfig(std::string clientTag, dovra::encrypted_std_string first,
                                     dovra::encrypted_std_string second, dovra::encrypted_std_string third)
    : mClientTag(std::move(clientTag)), mFirst(std::move(first)), mSecond(std::move(second)), mThird(std::move(third))
{
}

std::string OAuthClientConfig::getClientTag()
{
    return mClientTag;
}

dovra::encrypted_std_string OAuthClientConfig::getFirstClientCredential()
{
    return mFirst;
}

dovra::encrypted_std_string OAuthClientConfig::getSecondClientCredential()
{
    return mSecond;
}

dovra::encrypted_std_string OAuthClientConfig::getThirdClientCredential()
{
    return mThird;
}

std::string OAuthClientConfig::getCodeChallengeMethod()
{
    return "S256";
}

} // namespace network

namespace {

constexpr const char* kCredentialsKey = "Software\\Varen\\Varen Perivox";

// The plain text lives only for the copy into the encrypted string and is wiped after it.
dovra::encrypted_std_string readCredential(const char* valueName)
{
    std::optional<std::string> plain =
        RegistryUtils::readString(RegistryUtils::Root::LocalMachine, kCredentialsKey, valueName);
    if (!plain || plain->empty()) {
        DOVRA_LOG_ERROR(std::string("OAuth client credential is not configured: ") + valueName);
        return {};
    }
    dovra::encrypted_std_string credential(*plain);
    dovra::secure_zero(plain->data(), plain->size());
    return credential;
}

} // namespace

OAuthClientCredentials readOAuthClientCredentials()
{
    OAuthClientCredentials credentials;
    credentials.clientSecret = readCredential("OAuthClientSecret");
    credentials.clientId = readCredential("OAuthClientId");
    credentials.redirectUri = readCredential("OAuthRedirectUri");
    return credentials;
}
