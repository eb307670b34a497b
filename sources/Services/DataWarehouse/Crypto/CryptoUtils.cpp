#include "Services/DataWarehouse/Crypto/CryptoUtils.h"

#include <cjose/base64.h>
#include <cjose/util.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace CryptoUtils {

namespace {

// A buffer cjose handed out from its own allocator: wiped, then given back to its deallocator.
template <typename T>
struct CjoseBuffer {
    T* data = nullptr;
    size_t size = 0;

    CjoseBuffer() = default;
    CjoseBuffer(const CjoseBuffer&) = delete;
    CjoseBuffer& operator=(const CjoseBuffer&) = delete;
    ~CjoseBuffer()
    {
        if (data) {
            OPENSSL_cleanse(data, size);
            cjose_get_dealloc()(data);
        }
    }
};

using EncodeFunction = bool (*)(const uint8_t*, size_t, char**, size_t*, cjose_err*);

std::string encodeWith(EncodeFunction encode, const uint8_t* data, size_t size)
{
    if (size == 0) {
        return {};
    }
    CjoseBuffer<char> output;
    cjose_err error{};
    if (!encode(data, size, &output.data, &output.size, &error) || !output.data) {
        return {};
    }
    return std::string(output.data, output.size);
}

// Decodes into the empty `out` with one allocation; the padded copy of the text and the decoder's
// buffer are wiped whatever the outcome.
void decodeInto(const std::string& text, std::vector<uint8_t>& out)
{
    if (text.empty()) {
        return;
    }
    // Reserved up front: growing while padding would free a copy of the text unwiped.
    const auto padded = dovra::make_zeroing<std::string>();
    padded->reserve(text.size() + 3);
    padded->append(text);
    while (padded->size() % 4 != 0) {
        padded->push_back('=');
    }
    // The decoder asserts (and ends the process) on a last group of one character, which can
    // encode no byte, and on text after the padding: both are refused here as failures.
    const size_t dataLength = std::min(padded->find('='), padded->size());
    if (dataLength % 4 == 1 || padded->find_first_not_of('=', dataLength) != std::string::npos) {
        return;
    }
    CjoseBuffer<uint8_t> output;
    cjose_err error{};
    const bool ok = cjose_base64_decode(padded->data(), padded->size(), &output.data, &output.size, &error);
    if (!ok || (!output.data && output.size != 0)) {
        return;
    }
    out.assign(output.data, output.data + output.size);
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
    std::vector<uint8_t> bytes;
    decodeInto(text, bytes);
    return bytes;
}

dovra::zeroing_ptr<std::vector<uint8_t>> base64DecodeSecret(const std::string& text)
{
    auto bytes = dovra::make_zeroing<std::vector<uint8_t>>();
    decodeInto(text, *bytes);
    return bytes;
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
