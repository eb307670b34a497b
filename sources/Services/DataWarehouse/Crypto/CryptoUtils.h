#pragma once

#include "Services/DataWarehouse/Crypto/CryptoException.h"
#include "Services/DataWarehouse/Crypto/EncryptedString.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Base64 coding (through cjose) and random bytes shared by the storage and sign-in code. The
// coders answer an empty result when the library reports a failure. Keys travel through them, so
// every buffer they use on the way is wiped before it is freed.
namespace CryptoUtils {

// RFC 4648 section 4, padded with "=".
std::string base64Encode(std::string_view data);
std::string base64Encode(const std::vector<uint8_t>& data);

// RFC 4648 section 5, without padding.
std::string base64UrlEncode(const std::string& data);
std::string base64UrlEncode(const std::vector<uint8_t>& data);

// Standard alphabet only; missing "=" padding is added first, so "QQ" decodes to "A". Text with
// "-" or "_" (the URL-safe alphabet) or any other foreign character gives an empty result.
std::vector<uint8_t> base64Decode(const std::string& text);
// The same decoding for a secret: the bytes are handed out in a wiping holder (never null, empty
// on failure), so no copy outside a wiping holder is left behind.
dovra::zeroing_ptr<std::vector<uint8_t>> base64DecodeSecret(const std::string& text);

// `size` bytes from the OpenSSL generator; throws crypto::exception when it cannot deliver.
std::vector<uint8_t> randomBytes(size_t size);

} // namespace CryptoUtils
