/*
 * Encrypts small byte strings under a per-user secret file, and replaces files atomically with
 * owner-only ones. Each blob gets its own random salt, from which HKDF derives a one-time
 * AES-256-GCM key out of the stored secret; the salt, nonce and description travel in clear in
 * front of the cipher text but are covered by its tag. protect and unprotect both fetch the secret
 * first, making it when the file is missing, then derive the key and seal or open. The secret file
 * is the only state that lasts between calls: without it no earlier blob opens.
 */
#include "platform/data_protection.h"

#include "platform/known_folders.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

namespace {

constexpr std::string_view kMagic = "PVDP";
constexpr uint8_t kVersion = 1;
// loadSecret refuses a file of any other length, so changing this shuts out secrets already
// stored.
constexpr size_t kSecretSize = 32;
constexpr size_t kSaltSize = 16;
// 12 bytes is OpenSSL's default nonce length for GCM, which is why gcmSeal and gcmOpen never set
// one.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The largest length the two length bytes of the header can hold.
constexpr size_t kMaxDescription = 0xffff;
// Goes into every key derivation: with another text here, existing blobs no longer authenticate.
constexpr std::string_view kKdfInfo = "Varen Perivox data protection v1";
constexpr const char* kSecretFileName = "data_protection.key";

// Key material that wipes itself.
template <size_t N>
struct SecretBytes {
    std::array<uint8_t, N> bytes{};
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Owns the descriptor and must not be copied, since both copies would close it.
struct FdCloser {
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool writeAll(int fd, std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, so a write that makes no progress cannot loop forever.
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readExactly(int fd, uint8_t* out, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file before `size` bytes is a failure: a short secret is never used.
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Creates the missing folders of the path, each private to the user.
bool ensurePrivateFolders(const std::filesystem::path& folder)
{
    if (folder.empty()) {
        return true;
    }
    std::filesystem::path current;
    struct stat st {};
    for (const auto& part : folder) {
        current /= part;
        // Folders that exist keep their mode; 0700 applies only to those made here.
        if (::stat(current.c_str(), &st) == 0) {
            continue;
        }
        // EEXIST is accepted because another process may make the folder between the stat and the
        // mkdir. The final stat then catches a name that turned out not to be a folder.
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A new file beside the target, created with O_EXCL and mode 0600 by mkstemp.
int createTempBeside(const std::filesystem::path& target, std::string& tempPath)
{
    const auto folder = target.parent_path();
    // Same folder as the target, because link and rename cannot cross file systems. For
    // "data_protection.key" the pattern is ".data_protection.key.XXXXXX".
    tempPath = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> buffer(tempPath.begin(), tempPath.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    // mkostemp wrote the real name over the X's in the buffer; callers need it to link, rename or
    // unlink.
    tempPath.assign(buffer.data());
    return fd;
}

// Missing is the one outcome that lets obtainSecret create a secret. Refused leaves the file as it
// is, since replacing it would make every blob sealed under it unreadable.
enum class LoadOutcome { Loaded, Missing, Refused };

LoadOutcome loadSecret(const std::filesystem::path& path, SecretBytes<kSecretSize>& secret)
{
    // With O_NOFOLLOW a symbolic link at the last component fails with ELOOP, so it ends as
    // Refused and not as Missing.
    FdCloser file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) {
        return errno == ENOENT ? LoadOutcome::Missing : LoadOutcome::Refused;
    }
    struct stat st {};
    // Checked on the open descriptor, so the file examined is the file read even if the name is
    // swapped meanwhile. Mode 0600 & 077 is 0 and passes; 0640 & 077 is 040 and is refused.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0 || st.st_size != static_cast<off_t>(kSecretSize)) {
        return LoadOutcome::Refused;
    }
    return readExactly(file.fd, secret.bytes.data(), secret.bytes.size()) ? LoadOutcome::Loaded
                                                                             : LoadOutcome::Refused;
}

// Publishes a fresh secret with link(2), which fails when another process got there first; the
// loser then reads the winner's secret, so both end up with the same one.
bool createSecret(const std::filesystem::path& path)
{
    if (!ensurePrivateFolders(path.parent_path())) {
        return false;
    }
    SecretBytes<kSecretSize> fresh;
    if (RAND_bytes(fresh.bytes.data(), static_cast<int>(fresh.bytes.size())) != 1) {
        return false;
    }
    std::string tempPath;
    FdCloser temp{createTempBeside(path, tempPath)};
    if (temp.fd < 0) {
        return false;
    }
    // Contents are complete and synced before the name appears, so another process never loads a
    // half-written secret.
    const bool written = writeAll(temp.fd, fresh.bytes) && ::fsync(temp.fd) == 0;
    // rename would not do here: it would overwrite the secret of a process that published first.
    // EEXIST therefore counts as success, and the temporary name goes either way.
    const bool published = written && (::link(tempPath.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(tempPath.c_str());
    return published;
}

bool obtainSecret(const std::filesystem::path& path, SecretBytes<kSecretSize>& secret)
{
    // Also turns away the empty path that defaultMasterSecretFile gives when no base folder is
    // known.
    if (!path.is_absolute()) {
        return false;
    }
    switch (loadSecret(path, secret)) {
    case LoadOutcome::Loaded:
        return true;
    case LoadOutcome::Refused:
        return false;
    case LoadOutcome::Missing:
        break;
    }
    // Reads back from disk instead of using the bytes just generated, as the published secret may
    // be another process's.
    return createSecret(path) && loadSecret(path, secret) == LoadOutcome::Loaded;
}

// The salt is random per blob, so each blob is sealed under its own key and the stored secret
// never encrypts data directly.
bool deriveKey(const SecretBytes<kSecretSize>& secret, std::span<const uint8_t> salt, SecretBytes<32>& key)
{
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
    if (!kdf) {
        return false;
    }
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    if (!ctx) {
        return false;
    }
    char digest[] = "SHA256";
    // The const_casts only satisfy the OSSL_PARAM signatures; these are inputs to the derivation.
    // Length 0 for the digest name makes OpenSSL measure the string.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret.bytes.data()),
                                          secret.bytes.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kKdfInfo.data()), kKdfInfo.size()),
        OSSL_PARAM_construct_end(),
    };
    return EVP_KDF_derive(ctx.get(), key.bytes.data(), key.bytes.size(), params) == 1;
}

// Low byte first whatever the machine: 258 becomes 02 01 00 00.
void appendU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Everything in front of the cipher text, plus the entropy, which is authenticated but never stored.
std::vector<uint8_t> additionalData(std::span<const uint8_t> header, std::span<const uint8_t> entropy)
{
    std::vector<uint8_t> aad(header.begin(), header.end());
    // The length marks where the header ends and the entropy begins. Empty entropy still adds four
    // zero bytes.
    appendU32(aad, static_cast<uint32_t>(entropy.size()));
    aad.insert(aad.end(), entropy.begin(), entropy.end());
    return aad;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Appends cipher text and tag to `out`, which already holds the header. `nonce` may point into
// `out`: it is consumed by the init call before the resize, which can move the buffer. Keep that
// order.
bool gcmSeal(const SecretBytes<32>& key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
             std::span<const uint8_t> plain, std::vector<uint8_t>& out)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    // An update with a null output pointer feeds additional data; it has to come before any plain
    // text.
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.bytes.data(), nonce.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
        return false;
    }
    const size_t start = out.size();
    // GCM output is as long as its input, so 10 plain bytes add 10 + 16 = 26 bytes.
    out.resize(start + plain.size() + kTagSize);
    if (EVP_EncryptUpdate(ctx.get(), out.data() + start, &len, plain.data(), static_cast<int>(plain.size())) != 1) {
        return false;
    }
    int finalLen = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + start + len, &finalLen) != 1) {
        return false;
    }
    return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + start + plain.size()) == 1;
}

// `sealed` must hold at least kTagSize bytes, which unprotect checks. `plain` is filled before the
// tag is verified, so on false the caller must discard it.
bool gcmOpen(const SecretBytes<32>& key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
             std::span<const uint8_t> sealed, std::vector<uint8_t>& plain)
{
    const auto cipherText = sealed.first(sealed.size() - kTagSize);
    const auto tag = sealed.last(kTagSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.bytes.data(), nonce.data(), nullptr) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
        return false;
    }
    plain.resize(cipherText.size());
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipherText.data(), static_cast<int>(cipherText.size())) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<uint8_t*>(tag.data())) != 1) {
        return false;
    }
    int finalLen = 0;
    // The tag is compared here; until this returns 1 the decrypted bytes are unproven.
    return EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &finalLen) == 1;
}

// Cleanses first, because clear() only resets the size and leaves the bytes in memory.
void wipe(std::vector<uint8_t>& bytes)
{
    OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

} // namespace

DataProtection::DataProtection(std::filesystem::path masterSecretFile)
    : mMasterSecretFile(std::move(masterSecretFile))
{
}

std::filesystem::path DataProtection::defaultMasterSecretFile()
{
    // Without a home in the environment (a service, a cron job) the folder comes from the passwd
    // entry. Never a relative path: that would follow the working folder, and a process started
    // elsewhere would make a second secret under which none of the existing keys open.
    const std::string base = KnownFolders::path(KnownFolder::RoamingAppData);
    if (base.empty()) {
        return {};
    }
    return std::filesystem::path(base) / "Varen" / "Varen Perivox" / kSecretFileName;
}

DataProtection DataProtection::forCurrentUser()
{
    return DataProtection(defaultMasterSecretFile());
}

// Layout: magic (4), version (1), description length (2), description, salt (16), nonce (12),
// cipher text, tag (16). The description is authenticated but readable by anyone holding the blob.
ProtectResult DataProtection::protect(std::span<const uint8_t> data, std::string_view description,
                                      std::span<const uint8_t> entropy) const
{
    ProtectResult result;
    if (data.empty()) {
        result.error = DataProtectionError::EmptyInput;
        return result;
    }
    if (description.size() > kMaxDescription) {
        result.error = DataProtectionError::CryptoFailure;
        return result;
    }
    SecretBytes<kSecretSize> secret;
    if (!obtainSecret(mMasterSecretFile, secret)) {
        result.error = DataProtectionError::MasterSecretUnavailable;
        return result;
    }

    std::vector<uint8_t> blob(kMagic.begin(), kMagic.end());
    blob.push_back(kVersion);
    // Low byte first: a length of 300 (0x012c) is stored as 2c 01.
    blob.push_back(static_cast<uint8_t>(description.size()));
    blob.push_back(static_cast<uint8_t>(description.size() >> 8));
    blob.insert(blob.end(), description.begin(), description.end());
    // With a 5-byte description the salt starts at 7 + 5 = 12, the nonce at 28 and the cipher text
    // at 40.
    const size_t saltAt = blob.size();
    blob.resize(saltAt + kSaltSize + kNonceSize);
    if (RAND_bytes(blob.data() + saltAt, static_cast<int>(kSaltSize + kNonceSize)) != 1) {
        result.error = DataProtectionError::CryptoFailure;
        return result;
    }
    const std::span<const uint8_t> salt(blob.data() + saltAt, kSaltSize);
    const std::span<const uint8_t> nonce(blob.data() + saltAt + kSaltSize, kNonceSize);

    SecretBytes<32> key;
    // Must be taken while blob holds just the header, because unprotect rebuilds it from exactly
    // those bytes. It is a copy, so growing the blob in gcmSeal does not disturb it.
    const auto aad = additionalData(blob, entropy);
    if (!deriveKey(secret, salt, key) || !gcmSeal(key, nonce, aad, data, blob)) {
        result.error = DataProtectionError::CryptoFailure;
        return result;
    }
    result.blob = std::move(blob);
    return result;
}

// Needs the same entropy that protect was given. Wrong entropy, a changed header or cipher text,
// and a different secret all end alike in AuthenticationFailed.
UnprotectResult DataProtection::unprotect(std::span<const uint8_t> blob, std::span<const uint8_t> entropy) const
{
    UnprotectResult result;
    if (blob.empty()) {
        result.error = DataProtectionError::EmptyInput;
        return result;
    }
    constexpr size_t fixedHeader = 4 + 1 + 2;
    // The size test comes first, since the comparisons after it read the first five bytes.
    if (blob.size() < fixedHeader || !std::equal(kMagic.begin(), kMagic.end(), blob.begin()) ||
        blob[4] != kVersion) {
        result.error = DataProtectionError::MalformedBlob;
        return result;
    }
    const size_t descriptionSize = blob[5] | (static_cast<size_t>(blob[6]) << 8);
    const size_t headerSize = fixedHeader + descriptionSize + kSaltSize + kNonceSize;
    // The description length comes from the blob itself, so it is checked against the real size
    // before any slicing. With an empty description the minimum is 7 + 28 + 16 = 51 bytes.
    if (blob.size() < headerSize + kTagSize) {
        result.error = DataProtectionError::MalformedBlob;
        return result;
    }
    SecretBytes<kSecretSize> secret;
    if (!obtainSecret(mMasterSecretFile, secret)) {
        result.error = DataProtectionError::MasterSecretUnavailable;
        return result;
    }
    const auto header = blob.first(headerSize);
    const auto salt = blob.subspan(fixedHeader + descriptionSize, kSaltSize);
    const auto nonce = blob.subspan(fixedHeader + descriptionSize + kSaltSize, kNonceSize);

    SecretBytes<32> key;
    if (!deriveKey(secret, salt, key)) {
        result.error = DataProtectionError::CryptoFailure;
        return result;
    }
    std::vector<uint8_t> plain;
    if (!gcmOpen(key, nonce, additionalData(header, entropy), blob.subspan(headerSize), plain)) {
        wipe(plain);
        result.error = DataProtectionError::AuthenticationFailed;
        return result;
    }
    result.data = std::move(plain);
    // Copied out only after the tag has matched, so a returned description is the one that was
    // sealed.
    result.description.assign(reinterpret_cast<const char*>(blob.data() + fixedHeader), descriptionSize);
    return result;
}

// The parent folder must exist; it is not created here. A reader sees either the old file or the
// complete new one, and on failure the old one stays. The result has the 0600 mode of the
// temporary file, whatever mode the replaced file had.
PrivateFileWrite writePrivateFile(const std::filesystem::path& path, std::span<const uint8_t> bytes)
{
    std::string tempPath;
    FdCloser temp{createTempBeside(path, tempPath)};
    if (temp.fd < 0) {
        return PrivateFileWrite::OpenFailed;
    }
    const bool written = writeAll(temp.fd, bytes) && ::fsync(temp.fd) == 0;
    if (!written || ::rename(tempPath.c_str(), path.c_str()) != 0) {
        ::unlink(tempPath.c_str());
        return PrivateFileWrite::WriteFailed;
    }
    return PrivateFileWrite::Written;
}

} // namespace platform
