/*
 * Reads the three OAuth client credentials from the machine-wide policy key, one value at a time,
 * and hands each back as an encrypted string. The reads do not depend on each other, so one
 * missing value leaves only its own field empty and the caller has to check each field.
 */
#include "Services/CoreFramework/OAuthClientCredentials.h"

#include "Utilities/PolicyValues.h"
#include "Utilities/RootLogger.h"

namespace {

constexpr const char* kCredentialsKey = "Software\\Varen\\Varen Perivox";

// The plain text lives only for the copy into the encrypted string and is wiped after it.
dovra::encrypted_std_string readCredential(const char* valueName)
{
    std::optional<std::string> plain =
        RegistryUtils::readString(RegistryUtils::Root::LocalMachine, kCredentialsKey, valueName);
    // A value that is present but empty counts as missing; past this test plain can be
    // dereferenced.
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
