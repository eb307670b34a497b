#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Why a protect or unprotect call failed. The numbers are what callers log.
enum class DataProtectionError : int {
    None = 0,
    EmptyInput = 1,
    // The master secret file could not be created or read, or is not private to this user.
    MasterSecretUnavailable = 2,
    CryptoFailure = 3,
    // Not a blob this layer wrote (wrong magic, version or length).
    MalformedBlob = 4,
    // Wrong master secret, wrong entropy or a changed blob.
    AuthenticationFailed = 5,
};

struct ProtectResult {
    std::vector<uint8_t> blob; // empty on failure
    DataProtectionError error = DataProtectionError::None;
};

struct UnprotectResult {
    std::vector<uint8_t> data; // empty on failure
    std::string description;   // the description the blob was protected with
    DataProtectionError error = DataProtectionError::None;
};

// Protects small secrets for the current user: AES-256-GCM under a key derived from a random
// per-user master secret that lives in a 0600 file outside the data folder. Only someone who can
// read that file (the same user, or root) can unprotect. The description and the optional entropy
// are authenticated with the data; the description travels in the blob so the caller can check it.
//
// The master secret is created on first use (32 bytes from the OpenSSL generator, published
// atomically so two processes starting together agree on one secret) and never replaced: a file
// that is not a regular 32-byte file owned by this user with no group or other permissions is
// refused rather than overwritten, because replacing it would orphan every key protected under it.
//
// Objects hold only the file path; each call reads the secret again and wipes it afterwards.
// Calls are safe from any thread.
class DataProtection {
public:
    // A relative or empty path is refused by every call (MasterSecretUnavailable): the secret
    // must not depend on the working folder.
    explicit DataProtection(std::filesystem::path masterSecretFile);

    // The RoamingAppData known folder ($XDG_CONFIG_HOME, else ~/.config, with the home folder
    // taken from the passwd entry when HOME is unset) / "Varen/Varen Perivox" /
    // "data_protection.key". Empty when no home folder is known.
    static std::filesystem::path defaultMasterSecretFile();
    static DataProtection forCurrentUser();

    const std::filesystem::path& masterSecretFile() const { return mMasterSecretFile; }

    ProtectResult protect(std::span<const uint8_t> data, std::string_view description,
                          std::span<const uint8_t> entropy) const;
    UnprotectResult unprotect(std::span<const uint8_t> blob, std::span<const uint8_t> entropy) const;

private:
    std::filesystem::path mMasterSecretFile;
};

enum class PrivateFileWrite { Written, OpenFailed, WriteFailed };

// Writes a file that only the current user may read (0600), replacing an existing one atomically:
// the bytes go to a new file in the same folder (created with O_EXCL) which is then renamed over
// the target, so a reader never sees a half-written file. Missing folders are not created.
PrivateFileWrite writePrivateFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

} // namespace platform
