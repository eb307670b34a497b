/*
 * Copies a firmware file into sealed memory while hashing it, and hands out read-only descriptors
 * of that copy. verify feeds each chunk to both SHA-256 and a memfd, compares the digest, seals
 * the memfd and registers the new image under its /proc/self/fd name. open_firmware_image looks a
 * name up in that registry first and otherwise opens it as a path. The registry holds raw
 * pointers, so the destructor removes its entry under the registry mutex before it closes the
 * descriptor.
 */
#include "device/firmware_image.h"

#include "platform/kept.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace headset_plugin {
namespace {

// SHRINK, GROW and WRITE fix the length and the bytes; SEAL stops the set of seals from being
// changed later.
constexpr unsigned kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

struct fd_holder {
    int fd = -1;
    explicit fd_holder(int opened) : fd(opened) {}
    ~fd_holder()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    fd_holder(const fd_holder&) = delete;
    fd_holder& operator=(const fd_holder&) = delete;
    // Hands the descriptor to the caller; the -1 left behind keeps the destructor from closing it.
    int release() { return std::exchange(fd, -1); }
};

using digest_context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string hex_of(const unsigned char* bytes, unsigned length)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High half first: 0x3A gives index 3 and then index 10, so the text is 3a.
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

std::optional<std::string> digest_text(EVP_MD_CTX* context)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) {
        return std::nullopt;
    }
    return hex_of(digest.data(), length);
}

bool same_digest(const std::string& actual, const std::string& expected)
{
    // Only expected is folded to lower case, since hex_of already writes lower case. The size test
    // comes first because std::equal reads as many characters of expected as actual has.
    return actual.size() == expected.size() &&
           std::equal(actual.begin(), actual.end(), expected.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

bool write_all(int fd, const unsigned char* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A short write is carried on from where it ended: 40000 of 65536 bytes written leaves
        // 25536 for the next turn. A result of 0 counts as failure, as the loop could otherwise go
        // on without progress.
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// The live images by name: a name whose image is gone (and whose descriptor number may already
// name something else) opens nothing.
std::mutex& registry_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, const firmware_image*>& registry() // guarded by registry_mutex()
{
    static platform::kept<std::map<std::string, const firmware_image*>> images;
    return *images;
}

firmware_image::outcome refused(std::string reason)
{
    return {nullptr, std::move(reason)};
}

} // namespace

firmware_image::outcome firmware_image::verify(const std::string& path, const std::string& expected_sha256)
{
    if (expected_sha256.empty()) {
        return refused("no digest was given for the firmware file");
    }
    // O_NONBLOCK: a FIFO planted under the name must not hold the caller; the file type is
    // checked on the descriptor that is then read, so nothing can be swapped in between.
    const fd_holder source(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (source.fd < 0) {
        return refused("firmware file cannot be opened");
    }
    struct stat info {};
    if (::fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return refused("firmware file is not a regular file");
    }
    // Without MFD_ALLOW_SEALING a memfd starts out with F_SEAL_SEAL set, and adding the seals
    // below would fail.
    fd_holder copy(::memfd_create("varen-firmware", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy.fd < 0) {
        return refused("no memory for the firmware copy");
    }
    digest_context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return refused("SHA-256 is not available");
    }
    std::array<unsigned char, 64 * 1024> buffer{};
    std::uint64_t size = 0;
    while (true) {
        const ssize_t count = ::read(source.fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return refused("firmware file cannot be read");
        }
        if (count == 0) {
            break;
        }
        const auto got = static_cast<std::size_t>(count);
        // Hash and copy take the same buffer from one read, so the digest describes the bytes in
        // the copy even if the file changes during the loop.
        if (EVP_DigestUpdate(context.get(), buffer.data(), got) != 1 || !write_all(copy.fd, buffer.data(), got)) {
            return refused("firmware file cannot be copied");
        }
        size += got;
    }
    const auto actual = digest_text(context.get());
    if (!actual) {
        return refused("SHA-256 is not available");
    }
    if (!same_digest(*actual, expected_sha256)) {
        return refused("firmware file does not match its SHA-256");
    }
    // The seals come after the last write, because F_SEAL_WRITE makes any further write fail.
    if (::fcntl(copy.fd, F_ADD_SEALS, kSeals) != 0) {
        return refused("firmware copy cannot be sealed");
    }
    std::shared_ptr<const firmware_image> image(new firmware_image(copy.release(), *actual, size));
    {
        std::lock_guard lock(registry_mutex());
        registry()[image->name()] = image.get();
    }
    return {std::move(image), {}};
}

firmware_image::firmware_image(int sealed_fd, std::string sha256, std::uint64_t size)
    : fd_(sealed_fd), name_("/proc/self/fd/" + std::to_string(sealed_fd)), sha256_(std::move(sha256)), size_(size)
{
}

firmware_image::~firmware_image()
{
    {
        std::lock_guard lock(registry_mutex());
        const auto found = registry().find(name_);
        if (found != registry().end() && found->second == this) {
            registry().erase(found);
        }
    }
    ::close(fd_);
}

// O_NOFOLLOW is left out here because the name is itself a link under /proc.
int firmware_image::open_read() const
{
    // A new open file description, so each reader has its own offset; the seals keep the bytes.
    return ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
}

int open_firmware_image(const std::string& name)
{
    {
        // The mutex is held through open_read, so the image's destructor cannot close the
        // descriptor between the lookup and the open.
        std::lock_guard lock(registry_mutex());
        const auto found = registry().find(name);
        if (found != registry().end()) {
            return found->second->open_read();
        }
    }
    // The name of an image that has gone also arrives here and fails: entries of /proc/self/fd are
    // links, which O_NOFOLLOW refuses.
    fd_holder file(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    // Readers expect blocking reads of a regular file.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return -1;
    }
    return file.release();
}

std::string sha256_hex(const std::string& bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    // A failed digest gives an empty string, while empty input still gives 64 characters.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    return hex_of(digest.data(), length);
}

} // namespace headset_plugin
