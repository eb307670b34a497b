#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Services/DataWarehouse/Keys/DataFolderSource.h"
#include "Utilities/Overrideable.h"

#include "platform/data_protection.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace encryption {

// Chooses the key file of a store.
enum DatabaseEncryptionKeyType : int32_t {
    UserStoreKey = 0,
    RoamingStoreKey = 1,
    SpareKey2 = 2,
    SpareKey3 = 3,
};

// Built per call, never kept.
struct KeyStorageLocation {
    std::string keyFilePath;
    std::string unusedFirst;
    std::string unusedSecond;
    // The user's sub-folder of the data folder; also part of the entropy.
    std::string userIdentifier;
    uint16_t reserved = 0;
};

// Wipes both forms when it goes; move the bytes out to keep them (a move leaves no copy behind).
struct RandomKey {
    std::vector<uint8_t> bytes;
    std::string text; // base64 (standard or URL-safe) of the bytes

    RandomKey() = default;
    RandomKey(RandomKey&&) = default;
    RandomKey& operator=(RandomKey&&) = default;
    RandomKey(const RandomKey&) = delete;
    RandomKey& operator=(const RandomKey&) = delete;
    ~RandomKey();
};

// The random generator could not deliver, or its output could not be encoded.
class insufficient_entropy_exception : public std::exception {
public:
    explicit insufficient_entropy_exception(std::string message)
        : mMessage(std::move(message))
    {
    }
    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    std::string mMessage;
};

using ClientPtr = std::shared_ptr<IDataFolderSource>;

// The per-user data protection the key files are sealed with. Tests point it at their own
// master-secret files.
extern dovra::overrideable<platform::DataProtection()> dataProtection;

// "temp_index_v2.tmp", "temp_index_1_v2.tmp", … ; empty for an unknown type.
std::string keyFileName(DatabaseEncryptionKeyType keyType);

// data folder / user identifier / key file name; the bare name when the data folder is empty.
std::string getKeyFilePath(const std::string& userIdentifier, const std::string& dataFolder,
                           DatabaseEncryptionKeyType keyType);

// Throws std::invalid_argument("Pointer is NULL!") without a client. Asks the client for folder
// kind 1 for the roaming key and kind 0 otherwise.
KeyStorageLocation makeKeyStorageLocation(const ClientPtr& client, const std::string& userIdentifier,
                                          DatabaseEncryptionKeyType keyType);

void deleteEncryptionKey(const ClientPtr& client, const std::string& userIdentifier,
                         DatabaseEncryptionKeyType keyType);

// `size` random bytes and their base64 text. Throws std::invalid_argument for size 0 and
// insufficient_entropy_exception when the generator or the encoder fails.
RandomKey generateRandomKey(size_t size, bool urlSafe);

// The authenticated entropy of a user's key file: a fixed text and the user identifier, masked.
std::vector<uint8_t> makeEntropyBlob(const std::string& userIdentifier);

std::optional<std::vector<uint8_t>> protectWithPlatform(const std::string& userIdentifier, const std::string& text);
// Null unless the blob opens under this user's master secret and entropy and carries the
// program's own description.
dovra::zeroing_ptr<std::string> unprotectWithPlatform(const std::string& userIdentifier,
                                                      const std::vector<uint8_t>& protectedBytes);

// The 32 key bytes of a key file's contents; empty when they cannot be unprotected.
std::vector<uint8_t> decryptStoredKey(const std::string& userIdentifier, const std::vector<uint8_t>& protectedBytes);

// Empty unless the file exists and holds 1 to 8191 bytes.
std::vector<uint8_t> readKeyFile(const std::string& path);
// Replaces the file, owner-only (0600).
bool writeKeyFile(const std::string& path, const std::vector<uint8_t>& bytes);

class IEncryptionKeyStorageUtils {
public:
    virtual ~IEncryptionKeyStorageUtils() = default;
    virtual std::vector<uint8_t> createKey(const KeyStorageLocation& location) = 0;
    virtual std::vector<uint8_t> createKey(const ClientPtr& client, const std::string& userIdentifier,
                                           DatabaseEncryptionKeyType keyType) = 0;
    virtual std::vector<uint8_t> getKey(const KeyStorageLocation& location) = 0;
    virtual std::vector<uint8_t> getKey(const ClientPtr& client, const std::string& userIdentifier,
                                        DatabaseEncryptionKeyType keyType) = 0;
    virtual std::vector<uint8_t> getKey(const ClientPtr& client, const std::string& userIdentifier) = 0;
    virtual bool deleteKey(const KeyStorageLocation& location) = 0;
    virtual void deleteKey(const ClientPtr& client, const std::string& userIdentifier,
                           DatabaseEncryptionKeyType keyType) = 0;
    virtual bool keyExists(const KeyStorageLocation& location) = 0;
};

class EncryptionKeyStorageUtils : public IEncryptionKeyStorageUtils {};

// Keeps keys in key files sealed with the per-user data protection of the platform layer.
class EncryptionKeyStorageUtilsWin : public EncryptionKeyStorageUtils {
public:
    std::vector<uint8_t> createKey(const KeyStorageLocation& location) override;
    std::vector<uint8_t> createKey(const ClientPtr& client, const std::string& userIdentifier,
                                   DatabaseEncryptionKeyType keyType) override;
    std::vector<uint8_t> getKey(const KeyStorageLocation& location) override;
    std::vector<uint8_t> getKey(const ClientPtr& client, const std::string& userIdentifier,
                                DatabaseEncryptionKeyType keyType) override;
    std::vector<uint8_t> getKey(const ClientPtr& client, const std::string& userIdentifier) override;
    bool deleteKey(const KeyStorageLocation& location) override;
    void deleteKey(const ClientPtr& client, const std::string& userIdentifier,
                   DatabaseEncryptionKeyType keyType) override;
    bool keyExists(const KeyStorageLocation& location) override;
};

} // namespace encryption
