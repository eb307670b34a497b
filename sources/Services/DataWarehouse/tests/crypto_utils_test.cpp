/*
 * Pins down the base64 functions, the random bytes and the exception type of CryptoUtils. Encoding
 * is checked in the padded standard form and the unpadded URL-safe form. Decoding takes the
 * standard alphabet, with or without padding, and answers bad text with an empty vector, so a
 * caller cannot tell a failure from empty input by the result alone.
 */
#include "Services/DataWarehouse/Crypto/CryptoUtils.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

struct EncodeCase {
    std::string plain;
    std::string standard;
    std::string urlSafe;
};

} // namespace

TEST(Base64, EncodesTheRfc4648VectorsInBothAlphabets)
{
    // The bytes fb ff split into 62, 63 and 60, which is "+/8" in one alphabet and "-_8" in the
    // other, so that case covers both characters that differ. The last case gives its length
    // because the text starts with a zero byte.
    const std::vector<EncodeCase> cases = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff", "+/8=", "-_8"},
        {std::string("\x00\x01\xfe", 3), "AAH+", "AAH-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CryptoUtils::base64Encode(std::string_view(c.plain)), c.standard) << c.standard;
        EXPECT_EQ(CryptoUtils::base64Encode(bytes(c.plain)), c.standard) << c.standard;
        EXPECT_EQ(CryptoUtils::base64UrlEncode(c.plain), c.urlSafe) << c.urlSafe;
        EXPECT_EQ(CryptoUtils::base64UrlEncode(bytes(c.plain)), c.urlSafe) << c.urlSafe;
    }
}

TEST(Base64, DecodesStandardTextAndAddsMissingPadding)
{
    struct DecodeCase {
        std::string text;
        std::vector<uint8_t> expected;
    };
    // "QQ" is 16 and 16, or 010000 010000: the first eight bits are 0x41 and the four left over
    // are dropped.
    const std::vector<DecodeCase> cases = {
        {"", {}},
        {"QQ", {0x41}},
        {"QQ==", {0x41}},
        {"Zm9vYg", bytes("foob")},
        {"Zm9vYmE=", bytes("fooba")},
        {"+/8=", {0xfb, 0xff}},
        {"+/8", {0xfb, 0xff}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CryptoUtils::base64Decode(c.text), c.expected) << c.text;
    }
}

TEST(Base64, RejectsTheUrlSafeAlphabetAndForeignCharacters)
{
    // A last group of one character and text after the padding are failures, not a crash.
    for (const std::string text : {"-_8", "Zm9v-g==", "Zm_v", "Zm9v!A==", "Zm 9v", "x", "Zm9vY", "Zm9vY===", "QQ==QQ",
                                   "Q=Q", "="}) {
        // A lone last character, as in "x" or "Zm9vY", carries six bits, too few for a byte.
        EXPECT_TRUE(CryptoUtils::base64Decode(text).empty()) << text;
    }
}

TEST(Base64, RoundTripsEveryByteValue)
{
    // 256 is 85 * 3 + 1, so the round trip also goes through a padded last group.
    std::vector<uint8_t> all(256);
    for (size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(CryptoUtils::base64Decode(CryptoUtils::base64Encode(all)), all);
}

TEST(RandomBytes, DeliversTheAskedSizeAndDiffersBetweenDraws)
{
    EXPECT_TRUE(CryptoUtils::randomBytes(0).empty());
    const auto first = CryptoUtils::randomBytes(32);
    const auto second = CryptoUtils::randomBytes(32);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
}

TEST(CryptoException, CarriesItsMessage)
{
    const crypto::exception error("RAND_Bytes failed to generate random bytes");
    const crypto::exception copy = error;
    EXPECT_STREQ(copy.what(), "RAND_Bytes failed to generate random bytes");
}
