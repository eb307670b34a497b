#pragma once

#include "Services/DataWarehouse/Keys/EncryptionKeyStorageUtils.h"

#include <cstdint>
#include <string>
#include <vector>

// The store lifecycle's source of store keys. Keys are byte vectors; an empty one means no key.
class IDatabaseEncryptionKeyManager {
public:
    virtual std::vector<uint8_t> getEncryptionKey(const encryption::ClientPtr& client,
                                                  const std::string& userIdentifier,
                                                  encryption::DatabaseEncryptionKeyType keyType) = 0;
    // Always empty.
    virtual std::vector<uint8_t> getEncryptionKey(const encryption::ClientPtr& client,
                                                  const std::string& userIdentifier) = 0;
    // Makes, seals and stores a new key, replacing any old key file of the store.
    virtual std::vector<uint8_t> createEncryptionKey(const encryption::ClientPtr& client,
                                                     const std::string& userIdentifier,
                                                     encryption::DatabaseEncryptionKeyType keyType) = 0;
    virtual ~IDatabaseEncryptionKeyManager() = default;
};

// Holds no state: every call reads or writes the key file again.
class DefaultDatabaseEncryptionKeyManager : public IDatabaseEncryptionKeyManager {
public:
    std::vector<uint8_t> getEncryptionKey(const encryption::ClientPtr& client, const std::string& userIdentifier,
                                          encryption::DatabaseEncryptionKeyType keyType) override;
    std::vector<uint8_t> getEncryptionKey(const encryption::ClientPtr& client,
                                          const std::string& userIdentifier) override;
    std::vector<uint8_t> createEncryptionKey(const encryption::ClientPtr& client, const std::string& userIdentifier,
                                             encryption::DatabaseEncryptionKeyType keyType) override;
};
