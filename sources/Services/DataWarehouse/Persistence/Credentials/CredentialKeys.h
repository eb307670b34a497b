#pragma once

#include <string>

// Names of the credentials: the credential types of the Credentials table and the keys under
// which older versions kept credentials in the user store's KeyValue table.
namespace CredentialKeys {

inline constexpr const char* kCloudAppsRefreshToken = "CloudAppsRefreshTokenKey";
inline constexpr const char* kKmsRefreshToken = "KMSRefreshTokenKey";
inline constexpr const char* kLegacyRefreshToken = "RefreshToken";
inline constexpr const char* kCloudAccessToken = "CloudAccessToken";
inline constexpr const char* kKmsAccessToken = "KmsAccessToken";

// A KeyValue key that older versions used for a credential, which now belongs in the roaming
// store's Credentials table: "MSECMRefreshTokenKey", "GoogleECMRefreshTokenKey", and every key
// beginning with "ZVLOGIN-" or "qmr-".
bool isLegacyCredentialKey(const std::string& key);

// Any key whose value is a secret: the legacy keys and the token types above. Such rows never
// become plain feature settings.
bool isCredentialKey(const std::string& key);

} // namespace CredentialKeys
