/*
 * Sorts keys by name alone, with fixed names compared in full and key families by their beginning.
 * The wider test calls the narrower one, so a legacy name added there counts in both.
 */
#include "Services/DataWarehouse/Persistence/Credentials/CredentialKeys.h"

#include "Utilities/StringUtils.h"

namespace CredentialKeys {

bool isLegacyCredentialKey(const std::string& key)
{
    return key == "MSECMRefreshTokenKey" || key == "GoogleECMRefreshTokenKey" ||
           StringUtils::startsWith(key, "ZVLOGIN-") || StringUtils::startsWith(key, "qmr-");
}

bool isCredentialKey(const std::string& key)
{
    return key == kCloudAppsRefreshToken || key == kKmsRefreshToken || key == kLegacyRefreshToken ||
           key == kCloudAccessToken || key == kKmsAccessToken || isLegacyCredentialKey(key);
}

} // namespace CredentialKeys
