/*
 * Checks how dovra::guid reads, writes, orders and generates identifiers, and how dovra::Generator
 * draws integers. The guid cases share two spellings of one identifier, so the text expected back
 * is the lower-case one whichever was parsed. Generation and integer draws both run through a
 * static source slot that a test can replace. The slot outlives a single test, so a test that sets
 * it also resets it before returning.
 */
#include "Utilities/Guid.h"
#include "Utilities/Random.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kLower = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kUpper = "0F8FAD5B-D9CB-469F-A165-70867728950E";

TEST(GuidText, ParsesBothCasesAndWritesLowerCase)
{
    const dovra::guid lower(kLower);
    const dovra::guid upper(kUpper);
    EXPECT_FALSE(lower.isNull());
    EXPECT_EQ(lower, upper);
    EXPECT_EQ(lower.Data1, 0x0f8fad5bU);
    EXPECT_EQ(lower.Data2, 0xd9cb);
    EXPECT_EQ(lower.Data3, 0x469f);
    // Data4 holds the last two groups byte by byte: a165 and 70867728950e give a1, 65, 70 and so
    // on up to 0e.
    EXPECT_EQ(lower.Data4[0], 0xa1);
    EXPECT_EQ(lower.Data4[7], 0x0e);
    EXPECT_EQ(lower.toString(), kLower);
    EXPECT_EQ(upper.toString(), kLower);
    EXPECT_EQ(upper.toWString(), u"0f8fad5b-d9cb-469f-a165-70867728950e");

    std::ostringstream stream;
    stream << upper;
    EXPECT_EQ(stream.str(), kLower);
}

TEST(GuidText, WideTextParsesLikeNarrowText)
{
    EXPECT_EQ(dovra::guid(std::u16string(u"0F8FAD5B-D9CB-469F-A165-70867728950E")), dovra::guid(kLower));
    EXPECT_TRUE(dovra::guid(std::u16string(u"0f8fad5b-d9cb-469f-a165-70867728950")).isNull());
    // Non-ASCII text of the right length in UTF-16 units.
    EXPECT_TRUE(dovra::guid(std::u16string(36, u'\u00E9')).isNull());
}

TEST(GuidText, MalformedTextGivesTheNullGuid)
{
    const std::vector<std::string> malformed = {
        "",
        "0f8fad5b-d9cb-469f-a165-70867728950",   // 35 characters
        "0f8fad5b-d9cb-469f-a165-70867728950e0", // 37 characters
        "zf8fad5b-d9cb-469f-a165-70867728950e",
        "0f8fad5b-d9cb-469f-a165-7086772895zz",
        "0f8fad5b+d9cb-469f-a165-70867728950e",
        "{f8fad5b-d9cb-469f-a165-70867728950e}",
        "                                    ",
    };
    for (const std::string& text : malformed) {
        const dovra::guid parsed(text);
        EXPECT_TRUE(parsed.isNull()) << text;
        // Bad digits at the very end, as in 7086772895zz, must not leave the groups before them in
        // the result.
        EXPECT_EQ(parsed, dovra::guid()) << text;
    }
}

TEST(GuidText, ValidStringNeedsDashesInPlaceAndHexDigitsElsewhere)
{
    EXPECT_TRUE(dovra::guid::isValidString(kLower));
    EXPECT_TRUE(dovra::guid::isValidString(kUpper));
    // The length is still 36 here, so the dash at index 9 instead of 8 is the sole reason to
    // refuse it.
    EXPECT_FALSE(dovra::guid::isValidString("0f8fad5bd-9cb-469f-a165-70867728950e")); // dash moved
    EXPECT_FALSE(dovra::guid::isValidString("0f8fad5b-d9cb-469f-a165-70867728950"));
    EXPECT_FALSE(dovra::guid::isValidString("0f8fad5b-d9cb-469f-a165-70867728950g"));
    EXPECT_FALSE(dovra::guid::isValidString(""));
}

TEST(GuidOrder, ComparesAllBytesInMemoryOrder)
{
    dovra::guid smaller(kLower);
    dovra::guid larger(kLower);
    // The last byte goes from 0x0e to 0x0f while the fifteen before it stay equal, so a comparison
    // that stops early would miss the difference.
    larger.Data4[7] = 0x0f;
    EXPECT_NE(smaller, larger);
    EXPECT_TRUE(smaller < larger);
    EXPECT_FALSE(larger < smaller);
    EXPECT_FALSE(smaller < smaller);

    // Bytes are unsigned: 0x80 sorts after 0x7f.
    dovra::guid low;
    dovra::guid high;
    low.Data4[0] = 0x7f;
    high.Data4[0] = 0x80;
    EXPECT_TRUE(low < high);

    // The larger key goes in first, so finding 1 at begin() shows that operator< decides the
    // place, not insertion order.
    std::map<dovra::guid, int> keyed{{larger, 2}, {smaller, 1}};
    EXPECT_EQ(keyed.begin()->second, 1);
    EXPECT_EQ(keyed.at(dovra::guid(kUpper)), 1);
}

TEST(GuidGenerate, GivesDistinctVersionFourIdentifiersThatRoundTrip)
{
    std::set<dovra::guid> seen;
    for (int index = 0; index < 64; ++index) {
        const dovra::guid made = dovra::guid::generate();
        ASSERT_FALSE(made.isNull());
        // The top four bits of Data3 carry the version: 0x469f shifted right by 12 gives 4.
        EXPECT_EQ(made.Data3 >> 12, 4);
        // The top two bits must be 10, the RFC 4122 variant: 0xa1 & 0xC0 is 0x80.
        EXPECT_EQ(made.Data4[0] & 0xC0, 0x80);
        EXPECT_TRUE(dovra::guid::isValidString(made.toString()));
        EXPECT_EQ(dovra::guid(made.toString()), made);
        EXPECT_EQ(dovra::guid(made.toWString()), made);
        seen.insert(made);
    }
    EXPECT_EQ(seen.size(), 64U);
    EXPECT_TRUE(dovra::guid::isValidString(dovra::guid::generateString()));
}

TEST(GuidGenerate, UsesTheInjectedSource)
{
    const dovra::guid fixed(kLower);
    dovra::guid::source.set([fixed] { return fixed; });
    EXPECT_EQ(dovra::guid::generate(), fixed);
    EXPECT_EQ(dovra::guid::generateString(), kLower);
    // Until this call generate() keeps returning the fixed value, also in tests that run later in
    // the same process.
    dovra::guid::source.reset();
    EXPECT_NE(dovra::guid::generate(), fixed);
}

TEST(RandomInt, StaysWithinTheBoundsWithBothEndsReachable)
{
    std::set<int32_t> seen;
    // If the four values are about equally likely, 400 draws make missing one practically
    // impossible, so the set check does not fail by chance.
    for (int index = 0; index < 400; ++index) {
        const int32_t value = dovra::Generator::randomInt(1, 4, false);
        ASSERT_GE(value, 1);
        ASSERT_LE(value, 4);
        seen.insert(value);
    }
    EXPECT_EQ(seen, (std::set<int32_t>{1, 2, 3, 4}));
}

TEST(RandomInt, EqualBoundsGiveTheBoundWithoutASignFlip)
{
    // A random flip would miss a single draw about half the time, hence the repeats.
    for (int index = 0; index < 50; ++index) {
        EXPECT_EQ(dovra::Generator::randomInt(5, 5, true), 5);
    }
}

TEST(RandomInt, RandomSignGivesBothSignsAndNeverZero)
{
    bool sawNegative = false;
    bool sawPositive = false;
    for (int index = 0; index < 400; ++index) {
        const int32_t value = dovra::Generator::randomInt(1, 10000, true);
        ASSERT_NE(value, 0);
        ASSERT_LE(std::abs(value), 10000);
        sawNegative = sawNegative || value < 0;
        sawPositive = sawPositive || value > 0;
    }
    EXPECT_TRUE(sawNegative);
    EXPECT_TRUE(sawPositive);
}

TEST(RandomInt, HandsAllArgumentsToTheInjectedSource)
{
    std::vector<std::tuple<int32_t, int32_t, bool>> calls;
    // The lambda writes to calls by reference, so it must leave the slot before calls goes out of
    // scope. The reset comes before the ASSERT because a failed ASSERT returns from the test at
    // once.
    dovra::Generator::source.set([&](int32_t minimum, int32_t maximum, bool sign) {
        calls.emplace_back(minimum, maximum, sign);
        return maximum;
    });
    EXPECT_EQ(dovra::Generator::randomInt(3, 9, true), 9);
    dovra::Generator::source.reset();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0], std::make_tuple(3, 9, true));
}

TEST(RandomInt, DefaultSourceDrawsTheSignAsASeparateDrawThroughTheSlot)
{
    // A sign draw of 2 means "negate".
    int signDraws = 0;
    const auto defaultSource = dovra::Generator::source.defaultFunction();
    dovra::Generator::source.set([&](int32_t minimum, int32_t maximum, bool sign) {
        // The default source asks for the sign through the slot again. That nested call is told
        // apart by its arguments 1, 2 and false; the outer call carries 10, 10000 and true.
        if (minimum == 1 && maximum == 2 && !sign) {
            ++signDraws;
            return 2;
        }
        return defaultSource(minimum, maximum, sign);
    });
    // The call reaches the lambda, goes on to the default source and comes back once for the sign.
    // The forced 2 negates a magnitude from 10 to 10000, which leaves -10000 to -10.
    const int32_t value = dovra::Generator::randomInt(10, 10000, true);
    dovra::Generator::source.reset();
    EXPECT_EQ(signDraws, 1);
    EXPECT_GE(value, -10000);
    EXPECT_LE(value, -10);
}

TEST(RandomInt, ReversedBoundsStayWithinTheRange)
{
    dovra::Generator generator;
    for (int index = 0; index < 50; ++index) {
        const int32_t value = generator.draw(9, 3);
        EXPECT_GE(value, 3);
        EXPECT_LE(value, 9);
    }
}

} // namespace
