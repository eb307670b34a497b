#include "Services/DataWarehouse/Crypto/CryptoUtils.h"

#include <cjose/base64.h>
#include <cjose/util.h>
#include <openssl/rand.h>

#include <memory>

namespace CryptoUtils {

namespace {

// cjose hands out buffers from its own allocator; they go back through its deallocator.
struct CjoseFree {
    void operator()(void* buffer) const { cjose_get_dealloc()(buffer); }
};

using EncodeFunction = bool (*)(const uint8_t*, size_t, char**, size_t*, cjose_err*);

std::string encodeWith(EncodeFunction encode, const uint8_t* data, size_t size)
{
    if (size == 0) {
        return {};
    }
    char* output = nullptr;
    size_t outputSize = 0;
    cjose_err error{};
    const bool ok = encode(data, size, &output, &outputSize, &error);
    std::unique_ptr<char, CjoseFree> owned(output);
    if (!ok || !output) {
        return {};
    }
    return std::string(output, outputSize);
}

const uint8_t* asBytes(const char* data)
{
    return reinterpret_cast<const uint8_t*>(data);
}

} // namespace

std::string base64Encode(std::string_view data)
{
    return encodeWith(&cjose_base64_encode, asBytes(data.data()), data.size());
}

std::string base64Encode(const std::vector<uint8_t>& data)
{
    return encodeWith(&cjose_base64_encode, data.data(), data.size());
}

std::string base64UrlEncode(const std::string& data)
{
    return encodeWith(&cjose_base64url_encode, asBytes(data.data()), data.size());
}

std::string base64UrlEncode(const std::vector<uint8_t>& data)
{
    return encodeWith(&cjose_base64url_encode, data.data(), data.size());
}

std::vector<uint8_t> base64Decode(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    std::string padded = text;
    while (padded.size() % 4 != 0) {
        padded.push_back('=');
    }
    uint8_t* output = nullptr;
    size_t outputSize = 0;
    cjose_err error{};
    const bool ok = cjose_base64_decode(padded.data(), padded.size(), &output, &outputSize, &error);
    std::unique_ptr<uint8_t, CjoseFree> owned(output);
    if (!ok || (!output && outputSize != 0)) {
        return {};
    }
    return std::vector<uint8_t>(output, output + outputSize);
}

std::vector<uint8_t> randomBytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    if (size != 0 && RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) {
        throw crypto::exception("RAND_Bytes failed to generate random bytes");
    }
    return bytes;
}

} // namespace CryptoUtils
