/*
 * Computes SHA-256 digests of a file or of a list of strings with OpenSSL. One template owns the
 * digest context and the order init, update, final; its callers differ only in the feeder that
 * pushes their blocks into it. File data comes from a reader that holds one chunk at a time,
 * string data straight from the strings. A failed digest call becomes an empty optional, which the
 * hex conversion passes on.
 */
#include "Utilities/FileDigest.h"

#include "Utilities/FileUtils.h"
#include "Utilities/RootLogger.h"

#include <openssl/evp.h>

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// Runs SHA-256 over the blocks `feed` hands to `update`, which answers false when a digest call
// failed. The result holds the digest bytes, or nothing on any failure.
template <typename Feed>
std::optional<std::vector<uint8_t>> digest(Feed&& feed)
{
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    const auto update = [&context](const void* data, size_t size) {
        return EVP_DigestUpdate(context.get(), data, size) == 1;
    };
    if (!feed(update)) {
        return std::nullopt;
    }
    // Sized for OpenSSL's largest digest; `length` receives the real size, 32 bytes for SHA-256,
    // and only those are returned.
    unsigned char out[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), out, &length) != 1) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(out, out + length);
}

std::optional<std::vector<uint8_t>> digestOfStrings(const std::vector<std::string>& parts)
{
    return digest([&parts](const auto& update) {
        // Part boundaries leave no trace in the digest: {"ab", "c"} and {"a", "bc"} give the same
        // result.
        for (const auto& part : parts) {
            if (!update(part.data(), part.size())) {
                return false;
            }
        }
        return true;
    });
}

std::optional<std::string> hexOf(const std::optional<std::vector<uint8_t>>& bytes)
{
    if (!bytes) {
        return std::nullopt;
    }
    return CryptoUtils::toHex(bytes->data(), bytes->size());
}

} // namespace

FileChunkReader::FileChunkReader(const std::string& utf8Path, size_t chunkSize_)
    : stream(std::make_shared<dovra::ifstream>(utf8Path, std::ios_base::in | std::ios_base::binary))
    , chunkSize(chunkSize_ == 0 ? kDefaultChunkSize : chunkSize_)
{
    if (!stream->is_open()) {
        stream.reset();
        DOVRA_LOG_ERROR("Cannot open input file");
        return;
    }
    buffer = std::make_shared<std::vector<uint8_t>>(chunkSize, 0);
    // Reads ahead, so data() and size() already describe the first chunk when the constructor
    // returns.
    readChunk();
}

FileChunkReader& FileChunkReader::next()
{
    if (!stream) {
        return *this;
    }
    // The short chunk has been handed out by now; dropping the stream makes this reader equal to a
    // default one.
    if (lastChunk) {
        stream.reset();
        return *this;
    }
    readChunk();
    return *this;
}

void FileChunkReader::readChunk()
{
    buffer->resize(chunkSize);
    stream->read(reinterpret_cast<char*>(buffer->data()), static_cast<std::streamsize>(chunkSize));
    const auto count = static_cast<size_t>(stream->gcount());
    buffer->resize(count);
    // A full chunk is not taken for the last: 2048 bytes in chunks of 1024 give two full chunks,
    // then an empty one that ends the walk.
    if (count != chunkSize) {
        lastChunk = true;
    }
}

namespace CryptoUtils {

std::optional<std::string> sha256OfFile(const std::string& utf8Path)
{
    FileChunkReader reader(utf8Path, kFileDigestChunkSize);
    if (!reader.isValid()) {
        return std::nullopt;
    }
    return hexOf(digest([&reader](const auto& update) {
        // An empty file still passes through the loop once, with a chunk of size 0.
        for (; reader != FileChunkReader(); reader.next()) {
            if (!update(reader.data(), reader.size())) {
                return false;
            }
        }
        return true;
    }));
}

std::optional<std::string> sha256(const std::vector<std::string>& parts)
{
    return hexOf(digestOfStrings(parts));
}

std::optional<std::vector<uint8_t>> sha256Bytes(const std::vector<std::string>& parts)
{
    return digestOfStrings(parts);
}

std::string toHex(const uint8_t* bytes, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
    }
    return text;
}

} // namespace CryptoUtils
