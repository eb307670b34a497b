/*
 * Makes, seals, stores and reads back the 32-byte keys of the local stores, one key file for each
 * user and key type. Creating runs from random bytes through base64 text and the platform's
 * per-user protection to an owner-only file; reading runs the same steps backwards. The user
 * identifier goes into both the file path and the sealing entropy, so both directions must be
 * given the same one. Most failures are logged and answered with an empty vector, while a missing
 * client or a failing random generator throws.
 */
#include "Services/DataWarehouse/Keys/EncryptionKeyStorageUtils.h"

#include "Services/DataWarehouse/Crypto/CryptoUtils.h"
#include "Utilities/Assert.h"
#include "Utilities/FileUtils.h"
#include "Utilities/RootLogger.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace encryption {

namespace {

// Fixed values of this program: a key file protected under other values cannot be read back.
constexpr std::string_view kDescription = "Varen Perivox local store key";
constexpr std::string_view kEntropyText = "perivox.store-key.v2:";
constexpr uint8_t kEntropyMask = 0x5c;

// Inclusive upper bound: 8191 bytes are read, 8192 are refused. It also limits what readKeyFile
// allocates for a file that is not a key file.
constexpr int64_t kMaxKeyFileSize = 8191;

platform::DataProtection currentUserProtection()
{
    return platform::DataProtection::forCurrentUser();
}

std::span<const uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

} // namespace

// Called anew for every seal and unseal, so a replacement takes effect with the next call. A key
// sealed under one protection has to be opened under the same one.
dovra::overrideable<platform::DataProtection()> dataProtection(&currentUserProtection);

// After the bytes have been moved out the vector is empty, so this wipe does not touch the key
// that the caller now holds. It also runs when generateRandomKey throws halfway.
RandomKey::~RandomKey()
{
    dovra::secure_zero(bytes.data(), bytes.size());
    dovra::secure_zero(text.data(), text.size());
}

// These names are the only link between a key type and its file: changing one makes the existing
// key of that store unfindable.
std::string keyFileName(DatabaseEncryptionKeyType keyType)
{
    switch (keyType) {
    case UserStoreKey:
        return "temp_index_v2.tmp";
    case RoamingStoreKey:
        return "temp_index_1_v2.tmp";
    case SpareKey2:
        return "temp_index_2_v2.tmp";
    case SpareKey3:
        return "temp_index_3_v2.tmp";
    }
    // Reached only by a number cast to the enum that matches none of its members.
    return {};
}

// For example, data folder "data", user "u1" and RoamingStoreKey give the parts data, u1 and
// temp_index_1_v2.tmp. The bare name returned for an empty folder leaves out the user, and so is
// the same for all users.
std::string getKeyFilePath(const std::string& userIdentifier, const std::string& dataFolder,
                           DatabaseEncryptionKeyType keyType)
{
    const std::string name = keyFileName(keyType);
    if (dataFolder.empty()) {
        return name;
    }
    return FileUtils().joinPath(std::vector<std::string>{dataFolder, userIdentifier, name});
}

KeyStorageLocation makeKeyStorageLocation(const ClientPtr& client, const std::string& userIdentifier,
                                          DatabaseEncryptionKeyType keyType)
{
    if (!client) {
        throw std::invalid_argument("Pointer is NULL!");
    }
    // Both spare keys share the user store's folder kind, 0; their own file names keep them apart
    // from its key.
    const int32_t folderKind = keyType == RoamingStoreKey ? 1 : 0;
    KeyStorageLocation location;
    location.keyFilePath = getKeyFilePath(userIdentifier, client->getDataFolder(folderKind), keyType);
    location.userIdentifier = userIdentifier;
    return location;
}

void deleteEncryptionKey(const ClientPtr& client, const std::string& userIdentifier,
                         DatabaseEncryptionKeyType keyType)
{
    std::make_shared<EncryptionKeyStorageUtilsWin>()->deleteKey(client, userIdentifier, keyType);
}

RandomKey generateRandomKey(size_t size, bool urlSafe)
{
    if (size == 0) {
        dovra::reportAssertionFailure(__FILE__, __LINE__, __func__, "size > 0");
        throw std::invalid_argument("input size must be greater than 0");
    }
    // From here on a throw destroys the holder, which wipes whatever was generated so far.
    RandomKey key;
    key.bytes.resize(size);
    // Only a return of 1 means that the buffer was filled with random data. Any other result must
    // throw, or the zeroes written by resize could be used as a key.
    if (RAND_bytes(key.bytes.data(), static_cast<int>(size)) != 1) {
        DOVRA_LOG_ERROR("There was an error generating random data");
        throw insufficient_entropy_exception("VarenSSL RAND_bytes was not able to return enough random data");
    }
    key.text = urlSafe ? CryptoUtils::base64UrlEncode(key.bytes) : CryptoUtils::base64Encode(key.bytes);
    if (key.text.empty()) {
        DOVRA_LOG_ERROR("There was an error base64Encoding the data");
        throw insufficient_entropy_exception("Unable to base64 random data");
    }
    return key;
}

// Sealing and opening both call this, so the result must depend on nothing but the user
// identifier; a change to the text, the mask or the order makes existing key files unreadable. For
// user "ab" the blob has 21 + 2 = 23 bytes: it starts with 'p', 0x70 ^ 0x5c = 0x2c, and 'a'
// becomes 0x61 ^ 0x5c = 0x3d.
std::vector<uint8_t> makeEntropyBlob(const std::string& userIdentifier)
{
    std::string joined(kEntropyText);
    joined += userIdentifier;
    std::vector<uint8_t> blob(joined.size());
    for (size_t i = 0; i < joined.size(); ++i) {
        blob[i] = static_cast<uint8_t>(joined[i]) ^ kEntropyMask;
    }
    return blob;
}

// Nothing is returned for an empty text, for a platform error, or for an empty blob reported
// without an error, so a caller that gets a value has bytes to write.
std::optional<std::vector<uint8_t>> protectWithPlatform(const std::string& userIdentifier, const std::string& text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    const auto entropy = makeEntropyBlob(userIdentifier);
    auto result = dataProtection().protect(bytesOf(text), kDescription, entropy);
    if (result.error != platform::DataProtectionError::None || result.blob.empty()) {
        DOVRA_LOG_ERROR("Failed to encrypt using platform, error: " + std::to_string(static_cast<int>(result.error)));
        return std::nullopt;
    }
    // The blob is a member of a local, which a plain return would copy, so it is moved explicitly.
    return std::move(result.blob);
}

dovra::zeroing_ptr<std::string> unprotectWithPlatform(const std::string& userIdentifier,
                                                      const std::vector<uint8_t>& protectedBytes)
{
    if (protectedBytes.empty()) {
        return nullptr;
    }
    const auto entropy = makeEntropyBlob(userIdentifier);
    auto result = dataProtection().unprotect(protectedBytes, entropy);
    // The plain text goes into a wiping holder and the platform's buffer is cleared before any
    // check, so the failure path leaves no readable copy in that buffer either.
    auto text = dovra::make_zeroing<std::string>(result.data.begin(), result.data.end());
    dovra::secure_zero(result.data.data(), result.data.size());

    const bool ok = result.error == platform::DataProtectionError::None && !text->empty() &&
                    result.description == kDescription;
    if (!ok) {
        // A foreign description on an authentic blob still counts as a failure of the platform call.
        const int error = result.error != platform::DataProtectionError::None
                              ? static_cast<int>(result.error)
                              : static_cast<int>(platform::DataProtectionError::AuthenticationFailed);
        DOVRA_LOG_ERROR("Failed to decrypt using platform, error: " + std::to_string(error));
        return nullptr;
    }
    return text;
}

// The sealed content is base64 text, not the raw key: the 44 characters that createKey seals
// decode to 32 bytes.
std::vector<uint8_t> decryptStoredKey(const std::string& userIdentifier, const std::vector<uint8_t>& protectedBytes)
{
    if (protectedBytes.empty()) {
        return {};
    }
    const auto text = unprotectWithPlatform(userIdentifier, protectedBytes);
    if (!text) {
        DOVRA_LOG_ERROR("Cannot decrypt database key.");
        return {};
    }
    DOVRA_LOG_INFO("Successfully obtained the database key. Doing base 64 decoding on the key.");
    // Moved out of the wiping holder, not copied: no second copy of the key is left behind.
    std::vector<uint8_t> result = std::move(*CryptoUtils::base64DecodeSecret(*text));
    DOVRA_ASSERT(result.size() == 32);
    return result;
}

// A missing, unopenable, empty, oversized or partly read file gives the same empty answer; only
// the log tells them apart.
std::vector<uint8_t> readKeyFile(const std::string& path)
{
    FileUtils files;
    if (!files.exists(path)) {
        DOVRA_LOG_ERROR("File [" + path + "] not found");
        return {};
    }
    dovra::ifstream stream(path, std::ios::binary);
    if (!stream.is_open()) {
        DOVRA_LOG_ERROR("Failed to open [" + path + "]");
        return {};
    }
    stream.seekg(0, std::ios::end);
    const int64_t size = static_cast<int64_t>(stream.tellg());
    // A failed tellg gives -1, which the lower bound catches together with the empty file, before
    // the size is used for the allocation.
    if (size < 1 || size > kMaxKeyFileSize) {
        DOVRA_LOG_ERROR("File [" + path + "] length invalid");
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    stream.seekg(0, std::ios::beg);
    stream.read(reinterpret_cast<char*>(bytes.data()), size);
    // A file that became shorter after it was measured yields fewer bytes, and a partial blob must
    // not be passed on.
    if (stream.gcount() != size) {
        DOVRA_LOG_ERROR("File [" + path + "] length invalid");
        return {};
    }
    return bytes;
}

bool writeKeyFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FileUtils files;
    const std::string folder = files.getDirectoryPart(path);
    if (!folder.empty() && !files.ensureDirectory(folder)) {
        // Only a warning, because the write that follows decides the outcome: if the folder is
        // really missing, the file cannot be opened and the result is false.
        DOVRA_LOG_WARN("Cound not create directory for DB Key.");
    }
    switch (platform::writePrivateFile(path, bytes)) {
    case platform::PrivateFileWrite::Written:
        return true;
    case platform::PrivateFileWrite::OpenFailed:
        DOVRA_LOG_ERROR("Failed to open key file for writing.");
        return false;
    case platform::PrivateFileWrite::WriteFailed:
        break;
    }
    DOVRA_LOG_ERROR("Failed to write key to disk.");
    return false;
}

// The key is returned only once its sealed form is on disk. A store encrypted with a key that was
// never saved could not be opened again, so failures of sealing and writing both give an empty
// vector.
std::vector<uint8_t> EncryptionKeyStorageUtilsWin::createKey(const KeyStorageLocation& location)
{
    // 32 bytes is the length that decryptStoredKey expects, and false selects the standard base64
    // alphabet, which matches the decoding there.
    RandomKey key = generateRandomKey(32, false);
    const auto sealed = protectWithPlatform(location.userIdentifier, key.text);
    if (!sealed) {
        DOVRA_LOG_ERROR("Cannot encrypt newly created database key.");
        return {};
    }
    if (!writeKeyFile(location.keyFilePath, *sealed)) {
        return {};
    }
    DOVRA_LOG_INFO("Successfully generated and stored a new database key.");
    // Moved out of the holder, which wipes the text as it goes.
    return std::move(key.bytes);
}

std::vector<uint8_t> EncryptionKeyStorageUtilsWin::createKey(const ClientPtr& client,
                                                             const std::string& userIdentifier,
                                                             DatabaseEncryptionKeyType keyType)
{
    return createKey(makeKeyStorageLocation(client, userIdentifier, keyType));
}

// Empty both when there is no usable file and when its content cannot be opened. A caller that
// answers an empty key with createKey replaces the file and loses the old key in either case.
std::vector<uint8_t> EncryptionKeyStorageUtilsWin::getKey(const KeyStorageLocation& location)
{
    const auto bytes = readKeyFile(location.keyFilePath);
    if (bytes.empty()) {
        return {};
    }
    return decryptStoredKey(location.userIdentifier, bytes);
}

std::vector<uint8_t> EncryptionKeyStorageUtilsWin::getKey(const ClientPtr& client, const std::string& userIdentifier,
                                                          DatabaseEncryptionKeyType keyType)
{
    return getKey(makeKeyStorageLocation(client, userIdentifier, keyType));
}

// Without a key type no key file can be chosen, so nothing is looked up and the client may be
// null.
std::vector<uint8_t> EncryptionKeyStorageUtilsWin::getKey(const ClientPtr&, const std::string&)
{
    return {};
}

bool EncryptionKeyStorageUtilsWin::deleteKey(const KeyStorageLocation& location)
{
    return FileUtils().removeFile(location.keyFilePath);
}

// Drops the result of the removal; the overload that takes a location reports it.
void EncryptionKeyStorageUtilsWin::deleteKey(const ClientPtr& client, const std::string& userIdentifier,
                                             DatabaseEncryptionKeyType keyType)
{
    deleteKey(makeKeyStorageLocation(client, userIdentifier, keyType));
}

// Tells only that the file is there. Whether it can still be unsealed for this user shows only in
// getKey.
bool EncryptionKeyStorageUtilsWin::keyExists(const KeyStorageLocation& location)
{
    return FileUtils().exists(location.keyFilePath);
}

} // namespace encryption
