#include "Services/DataWarehouse/Crypto/EncryptedString.h"

#include <gtest/gtest.h>

#include <thread>

using dovra::encrypted_dovra_string;
using dovra::encrypted_std_string;

namespace {

std::string heldBytes(const encrypted_std_string& value)
{
    const auto& cipher = value.buffer()->cipherText();
    return std::string(cipher.begin(), cipher.end());
}

} // namespace

TEST(EncryptedStdString, HoldsOnlyCipherTextAndDecryptsBack)
{
    const std::string token = "eyJhbGciOiJSUzI1NiJ9.refresh-token-value";
    const encrypted_std_string value(token);
    ASSERT_TRUE(value.buffer());
    EXPECT_EQ(value.buffer()->cipherText().size(), token.size()) << "counter mode does not pad";
    EXPECT_EQ(heldBytes(value).find("refresh-token"), std::string::npos);
    EXPECT_EQ(*value.decrypt(), token);
    EXPECT_FALSE(value.empty());
}

TEST(EncryptedStdString, EmptyDefaultAndClearedValuesAllReadEmpty)
{
    encrypted_std_string cleared("secret");
    cleared.clear();
    const std::vector<std::pair<const char*, encrypted_std_string>> cases = {
        {"default", encrypted_std_string()},
        {"empty text", encrypted_std_string(std::string())},
        {"null C string", encrypted_std_string(static_cast<const char*>(nullptr))},
        {"cleared", cleared},
    };
    for (const auto& [name, value] : cases) {
        const auto plain = value.decrypt();
        ASSERT_TRUE(plain) << name;
        EXPECT_EQ(*plain, "") << name;
        EXPECT_TRUE(value.empty()) << name;
    }
}

TEST(EncryptedStdString, SameTextTwiceGivesDifferentCipherText)
{
    const encrypted_std_string a("same secret text");
    const encrypted_std_string b("same secret text");
    EXPECT_NE(a.buffer()->initialisationVector(), b.buffer()->initialisationVector());
    EXPECT_NE(heldBytes(a), heldBytes(b));
}

TEST(EncryptedStdString, CopiesShareTheBufferAndAssignmentMakesANewOne)
{
    encrypted_std_string original("first");
    const encrypted_std_string copy = original;
    EXPECT_EQ(copy.buffer(), original.buffer());

    original = std::string("second");
    EXPECT_NE(copy.buffer(), original.buffer());
    EXPECT_EQ(*copy.decrypt(), "first");
    EXPECT_EQ(*original.decrypt(), "second");
}

TEST(EncryptedStdString, OneValueDecryptsFromManyThreads)
{
    const encrypted_std_string value("shared across threads");
    std::vector<std::thread> threads;
    std::atomic<int> matches{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 100; ++j) {
                const encrypted_std_string copy = value;
                matches += *copy.decrypt() == "shared across threads";
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(matches.load(), 800);
}

TEST(EncryptedDovraString, RoundTripsUtf16IncludingSurrogatePairs)
{
    const std::u16string text = u"key \u00e9\u4e2d \U0001F600 end";
    const encrypted_dovra_string value(text);
    EXPECT_EQ(value.buffer()->cipherText().size(), text.size() * 2);
    EXPECT_EQ(*value.decrypt(), text);
    EXPECT_TRUE(encrypted_dovra_string(std::u16string()).empty());
    EXPECT_TRUE(encrypted_dovra_string().empty());
}

TEST(EncryptedStrings, ConvertBetweenNarrowAndWideWithoutChangingTheBytes)
{
    const std::string utf8 = "pass\xc3\xa9word \xf0\x9f\x98\x80";
    const encrypted_std_string narrow(utf8);
    const encrypted_dovra_string wide(narrow);
    EXPECT_EQ(*wide.decrypt(), u"pass\u00e9word \U0001F600");
    const encrypted_std_string back(wide);
    EXPECT_EQ(*back.decrypt(), utf8);
}

namespace {

// Records what its storage held when it was destroyed, i.e. after the holder's wipe.
struct WipeProbe {
    using value_type = char16_t;
    static inline std::u16string seenAtDestruction;
    std::u16string text;
    char16_t* data() { return text.data(); }
    size_t size() const { return text.size(); }
    ~WipeProbe() { seenAtDestruction = text; }
};

} // namespace

TEST(ZeroingPtr, WipesEveryUnitBeforeTheObjectIsDestroyed)
{
    {
        dovra::zeroing_ptr<WipeProbe> holder(new WipeProbe{u"two-byte units of a secret"});
    }
    EXPECT_EQ(WipeProbe::seenAtDestruction, std::u16string(26, u'\0'));
}
