/*
 * Takes the key's parts into the object, then wipes the constructor's own copy of the JWK text
 * once the encrypted member has been built from it.
 */
#include "Services/DataWarehouse/Persistence/Encryption/EncryptionKey.h"

#include "Utilities/Assert.h"
#include "Utilities/Time.h"

namespace model {

EncryptionKey::EncryptionKey(std::string jwk, std::string keyUri, int64_t expiry)
    : mKeyUri(std::move(keyUri)), mJwk(jwk), mExpiry(expiry)
{
    dovra::secure_zero(jwk.data(), jwk.size());
    DOVRA_ASSERT(!mJwk.empty());
    DOVRA_ASSERT(!mKeyUri.empty());
}

int64_t EncryptionKey::currentTimeMs() const
{
    return dovra::time::getSystemTimeMs();
}

} // namespace model
