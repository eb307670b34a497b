/*
 * Hands each request of the store lifecycle straight to a freshly made
 * EncryptionKeyStorageUtilsWin, which does the file and sealing work. Nothing is cached between
 * calls, so a key file replaced or deleted on disk shows in the next call, and a null client ends
 * in std::invalid_argument from the calls that take a key type.
 */
#include "Services/DataWarehouse/Keys/DatabaseEncryptionKeyManager.h"

#include <memory>

std::vector<uint8_t> DefaultDatabaseEncryptionKeyManager::getEncryptionKey(const encryption::ClientPtr& client,
                                                                           const std::string& userIdentifier,
                                                                           encryption::DatabaseEncryptionKeyType keyType)
{
    return std::make_shared<encryption::EncryptionKeyStorageUtilsWin>()->getKey(client, userIdentifier, keyType);
}

std::vector<uint8_t> DefaultDatabaseEncryptionKeyManager::getEncryptionKey(const encryption::ClientPtr& client,
                                                                           const std::string& userIdentifier)
{
    return std::make_shared<encryption::EncryptionKeyStorageUtilsWin>()->getKey(client, userIdentifier);
}

std::vector<uint8_t> DefaultDatabaseEncryptionKeyManager::createEncryptionKey(
    const encryption::ClientPtr& client, const std::string& userIdentifier,
    encryption::DatabaseEncryptionKeyType keyType)
{
    return std::make_shared<encryption::EncryptionKeyStorageUtilsWin>()->createKey(client, userIdentifier, keyType);
}
