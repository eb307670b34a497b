/*
 * Draws random bytes from a replaceable source and maps them to letters and digits, discarding the
 * few that would skew the result and drawing again until the text is full.
 */
#include "Services/Network/OAuthRandom.h"

#include <string_view>

namespace network {

dovra::overrideable<encryption::RandomKey(size_t, bool)> oauthRandomSource(&encryption::generateRandomKey);

std::string randomAlphanumeric(size_t length)
{
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // 248 = 4 * 62: bytes at or above it are dropped so that every character is equally likely.
    constexpr unsigned kLimit = 4 * kAlphabet.size();
    std::string text;
    text.reserve(length);
    while (text.size() < length) {
        const encryption::RandomKey drawn = oauthRandomSource(length, false);
        // Without this, a source that returns nothing would keep the loop running forever.
        if (drawn.bytes.empty()) {
            throw encryption::insufficient_entropy_exception("The random source delivered no bytes");
        }
        for (const uint8_t byte : drawn.bytes) {
            // The length check matters from the second draw on, which again brings `length` bytes
            // though perhaps one character is missing.
            if (byte < kLimit && text.size() < length) {
                text.push_back(kAlphabet[byte % kAlphabet.size()]);
            }
        }
    }
    return text;
}

} // namespace network
