#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"

#include <cstdint>
#include <string>

namespace model {

// A content encryption key: its JWK text, the URI it is known by and its expiry. The JWK is a
// secret: it is held encrypted and decrypted for each getJwk.
class EncryptionKey {
public:
    // An empty JWK or URI is reported as a failed assertion; the key is made either way.
    EncryptionKey(std::string jwk, std::string keyUri, int64_t expiry);
    virtual ~EncryptionKey() = default;

    std::string getKeyUri() const { return mKeyUri; }
    std::string getJwk() const { return *mJwk.decrypt(); }
    int64_t getExpiry() const { return mExpiry; }

    // Wall-clock milliseconds since 1970.
    virtual int64_t currentTimeMs() const;

private:
    std::string mKeyUri;
    dovra::encrypted_std_string mJwk;
    int64_t mExpiry;
};

} // namespace model
