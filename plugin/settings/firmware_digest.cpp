/*
 * Computes a file's SHA-256 as lower-case hex and compares it with an expected digest. The match
 * function calls the digest function, so an open, read or hashing failure there ends as a plain
 * mismatch. The descriptor and the OpenSSL context are held by owning objects, which lets each
 * early return release them.
 */
#include "settings/firmware_digest.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace plugin_setting_mgmt {
namespace {

struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

using digest_context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

} // namespace

std::optional<std::string> firmware_sha256(const std::string& path)
{
    const fd_closer file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat info {};
    // The type is checked on the open descriptor, not on the path, so the file examined is the one
    // read below.
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    digest_context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    std::array<unsigned char, 64 * 1024> buffer;
    while (true) {
        const ssize_t count = ::read(file.fd, buffer.data(), buffer.size());
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(count)) != 1) {
            return std::nullopt;
        }
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
        return std::nullopt;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0xA7 becomes "a7".
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0F]);
    }
    return text;
}

bool firmware_matches_sha256(const std::string& path, const std::string& expected)
{
    if (expected.empty()) {
        return false;
    }
    const auto actual = firmware_sha256(path);
    // Equal lengths are required before std::equal, which reads as many characters from expected
    // as actual holds.
    if (!actual || actual->size() != expected.size()) {
        return false;
    }
    return std::equal(actual->begin(), actual->end(), expected.begin(), [](char a, char b) {
        // Only expected is lowered, since actual is already lower case; the cast keeps negative
        // char values out of tolower.
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

} // namespace plugin_setting_mgmt
