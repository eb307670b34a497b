/*
 * Pins down the edge behaviour of the StringUtils functions: Unicode conversion, parsing of
 * booleans and numbers, splitting, trimming, searching, hashing and bounded copying. Most checks
 * run a table of inputs through one function and print the input or a label on failure. The parser
 * tests preset the out value to a sentinel, because whether a failed call writes to it differs
 * from parser to parser and callers can depend on that. The tests share no mutable state, so their
 * order does not matter.
 */
#include "Utilities/StringUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using namespace std::string_literals;

namespace {

// ---- UTF-8 <-> UTF-16 ----------------------------------------------------------------------

struct Utf8Case {
    // Printed on failure, since these suites give no name generator and GoogleTest numbers the
    // rows; it may therefore hold spaces.
    const char* label;
    std::string utf8;
    std::u16string wide;
};

class Utf8ToWide : public testing::TestWithParam<Utf8Case> {};

// An ill-formed sequence costs one U+FFFD for each maximal subpart, the longest prefix that could
// still have begun a valid sequence. E2 82 is such a prefix and gives one. C0 can begin nothing,
// so C0 AF gives two, and F4 does not allow 90 after it, so F4 90 80 80 gives four.
TEST_P(Utf8ToWide, ConvertsEveryByteAndReplacesIllFormedSequences)
{
    EXPECT_EQ(StringUtils::utf8ToWide(GetParam().utf8), GetParam().wide) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToWide,
    testing::Values(
        Utf8Case{"empty", "", u""},
        Utf8Case{"ascii", "abc", u"abc"},
        Utf8Case{"two bytes", "gr\xC3\xBC\xC3\x9F", u"gr\u00FC\u00DF"},
        Utf8Case{"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        Utf8Case{"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        Utf8Case{"largest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        Utf8Case{"embedded zero converts completely", "a\0b"s, u"a\0b"s},
        Utf8Case{"lone continuation byte", "a\x80z", u"a\uFFFDz"},
        Utf8Case{"byte never used in UTF-8", "\xFF", u"\uFFFD"},
        Utf8Case{"overlong two-byte form is two errors", "\xC0\xAF", u"\uFFFD\uFFFD"},
        Utf8Case{"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"truncated sequence is one maximal subpart", "\xE2\x82", u"\uFFFD"},
        Utf8Case{"truncated four-byte sequence before ascii", "\xF0\x9F\x98z", u"\uFFFDz"},
        Utf8Case{"invalid byte ends the subpart and starts again", "\xE2\x41", u"\uFFFDA"},
        Utf8Case{"no-break space", "\xC2\xA0", u"\u00A0"}));

struct WideCase {
    const char* label;
    std::u16string wide;
    std::string utf8;
};

class WideToUtf8 : public testing::TestWithParam<WideCase> {};

TEST_P(WideToUtf8, ConvertsUpToTheFirstZeroAndReplacesUnpairedSurrogates)
{
    const WideCase& c = GetParam();
    EXPECT_EQ(StringUtils::wideToUtf8(c.wide), c.utf8) << c.label;
    // The view overload must also stop at the first zero, although a view carries its own length.
    EXPECT_EQ(StringUtils::wideToUtf8(std::u16string_view(c.wide)), c.utf8) << c.label;
}

// EF BF BD is U+FFFD in UTF-8. In the last row the first D83D has no low surrogate after it and is
// replaced alone; the second still pairs with DE00, so an error must not consume the unit that
// follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WideToUtf8,
    testing::Values(WideCase{"empty", u"", ""},
                    WideCase{"ascii", u"abc", "abc"},
                    WideCase{"bmp", u"gr\u00FC\u20AC", "gr\xC3\xBC\xE2\x82\xAC"},
                    WideCase{"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
                    WideCase{"zero in the middle ends the text", u"ab\0cd"s, "ab"},
                    WideCase{"lone high surrogate", u"a\xD800z", "a\xEF\xBF\xBDz"},
                    WideCase{"lone low surrogate", u"\xDC00", "\xEF\xBF\xBD"},
                    WideCase{"high surrogate at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
                    WideCase{"two high surrogates then a low one", u"\xD83D\xD83D\xDE00",
                             "\xEF\xBF\xBD\xF0\x9F\x98\x80"}));

// The exact conversion keeps every unit, zeros included, and converts nothing of a text that holds
// an unpaired surrogate.
TEST(WideToUtf8Exact, KeepsZerosAndRefusesUnpairedSurrogates)
{
    // An empty text succeeds with an empty string, so a caller can tell it from std::nullopt,
    // which means refusal. A refused text yields no partial result: "a" before a lone surrogate is
    // dropped too.
    const std::vector<std::tuple<const char*, std::u16string, std::optional<std::string>>> cases = {
        {"empty", u"", ""},
        {"a zero alone", u"\0"s, "\0"s},
        {"zero in the middle", u"ab\0cd"s, "ab\0cd"s},
        {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"bmp", u"gr\u00FC\u20AC", "gr\xC3\xBC\xE2\x82\xAC"},
        {"lone high surrogate", u"a\xD800z", std::nullopt},
        {"lone low surrogate", u"\xDC00", std::nullopt},
        {"high surrogate at the end", u"a\xD83D", std::nullopt},
        {"two high surrogates then a low one", u"\xD83D\xD83D\xDE00", std::nullopt},
    };
    for (const auto& [label, wide, utf8] : cases) {
        EXPECT_EQ(StringUtils::wideToUtf8Exact(wide), utf8) << label;
    }
}

TEST(WideConversions, RoundTripsEveryPlaneThroughBothDirections)
{
    // The four characters take one, two, three and four bytes in UTF-8: U+0041, U+00E9, U+4E2D and
    // U+10348. Only the last needs a surrogate pair on the way through UTF-16.
    const std::string text = "A\xC3\xA9\xE4\xB8\xAD\xF0\x90\x8D\x88";
    EXPECT_EQ(StringUtils::wideToUtf8(StringUtils::utf8ToWide(text)), text);
    EXPECT_EQ(StringUtils::wideToUtf8(u"\u4E2D"), "\xE4\xB8\xAD");
    // The cast selects the pointer overload, for which null counts as empty text.
    EXPECT_EQ(StringUtils::wideToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

// ---- Booleans ------------------------------------------------------------------------------

TEST(ToBool, AcceptsOnlyOneAndTrueInAnyCase)
{
    // The whole text is compared, without trimming or reading it as a number, so " true", "11" and
    // "1.0" are all false.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1", true},   {"true", true},  {"True", true},  {"TRUE", true},  {"tRuE", true},
        {"0", false},  {"t", false},    {"y", false},    {"yes", false},  {"on", false},
        {"1.0", false}, {"", false},    {" true", false}, {"true ", false}, {"truex", false},
        {"11", false}, {"false", false}};
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(StringUtils::toBool(text), expected) << '"' << text << '"';
    }
}

// Unrecognised text is a plain false and does not fall back to the default: "no" stays false even
// when the default is true.
TEST(ToBool, UsesTheDefaultOnlyForAnEmptyText)
{
    EXPECT_TRUE(StringUtils::toBool("", true));
    EXPECT_FALSE(StringUtils::toBool("", false));
    EXPECT_FALSE(StringUtils::toBool("no", true));
    EXPECT_TRUE(StringUtils::toBool("1", false));
    EXPECT_EQ(StringUtils::boolToString(true), "true");
    EXPECT_EQ(StringUtils::boolToString(false), "false");
}

// ---- Number parsers ------------------------------------------------------------------------

constexpr int kUntouched = -7777;

struct IntCase {
    std::string text;
    bool result;
    int value; // kUntouched: the out value must stay as it was
};

// Like std::stoi in base 10, the parser skips leading white space and reads the longest number it
// can. The result is true only if nothing follows, yet the number read is stored either way:
// "0x10" stops at the x, returns false and stores 0. With no digits or a number out of range
// nothing is stored. Callers must therefore test the result and not infer failure from an
// unchanged value.
TEST(TryParseInt, FollowsStoiAndStoresTheValueEvenWithTrailingText)
{
    const std::vector<IntCase> cases = {
        {"42", true, 42},
        {" 42", true, 42},
        {"\t\n42", true, 42},
        {"+42", true, 42},
        {"-42", true, -42},
        {"42 ", false, 42},
        {"42abc", false, 42},
        {"0x10", false, 0},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"2147483648", false, kUntouched},
        {"-2147483649", false, kUntouched},
        {"99999999999999999999999", false, kUntouched},
        {"", false, kUntouched},
        {"   ", false, kUntouched},
        {"abc", false, kUntouched},
        {"-", false, kUntouched},
    };
    for (const IntCase& c : cases) {
        // Set afresh for each row, so that a value stored by the row before cannot pass for an
        // untouched one.
        int value = kUntouched;
        EXPECT_EQ(StringUtils::tryParseInt(c.text, value), c.result) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

// Unlike tryParseInt, this parser accepts an empty text and stores 0 for it. Trailing text is
// handled the same way: "12 " returns false but stores 12.
TEST(TryParseInt64, ReadsEmptyAsZeroAndTheFullRange)
{
    int64_t value = 5;
    EXPECT_TRUE(StringUtils::tryParseInt64("", value));
    EXPECT_EQ(value, 0);

    EXPECT_TRUE(StringUtils::tryParseInt64("9223372036854775807", value));
    EXPECT_EQ(value, INT64_MAX);
    EXPECT_TRUE(StringUtils::tryParseInt64("-9223372036854775808", value));
    EXPECT_EQ(value, INT64_MIN);

    // Moved off the limit stored above, so that an unwanted write by the failing calls would show.
    value = 5;
    EXPECT_FALSE(StringUtils::tryParseInt64("9223372036854775808", value));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(StringUtils::tryParseInt64("x", value));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(StringUtils::tryParseInt64("12 ", value));
    EXPECT_EQ(value, 12);
}

// The strtoull family accepts a minus sign and negates in unsigned arithmetic, so "-1" would come
// out as 18446744073709551615 and "-18446744073709551615" as 1. The sign itself is refused, even
// in "-0" and after leading white space.
TEST(TryParseUInt64, RefusesAMinusSignInsteadOfWrappingAround)
{
    const std::vector<std::string> negatives = {"-1", " -1", "-0", "-18446744073709551615"};
    for (const std::string& text : negatives) {
        uint64_t value = 99;
        EXPECT_FALSE(StringUtils::tryParseUInt64(text, value)) << text;
        EXPECT_EQ(value, 99U) << text;
    }
}

TEST(TryParseUInt64, ReadsEmptyAsZeroAndTheFullRange)
{
    uint64_t value = 99;
    EXPECT_TRUE(StringUtils::tryParseUInt64("", value));
    EXPECT_EQ(value, 0U);
    EXPECT_TRUE(StringUtils::tryParseUInt64("18446744073709551615", value));
    EXPECT_EQ(value, UINT64_MAX);
    EXPECT_TRUE(StringUtils::tryParseUInt64("+7", value));
    EXPECT_EQ(value, 7U);

    value = 99;
    EXPECT_FALSE(StringUtils::tryParseUInt64("18446744073709551616", value));
    EXPECT_EQ(value, 99U);
    // Only the trailing x makes this fail; the 8 before it is still stored.
    EXPECT_FALSE(StringUtils::tryParseUInt64("8x", value));
    EXPECT_EQ(value, 8U);
}

// This parser is stricter than the wider ones: an empty text is refused, and trailing text leaves
// the out value alone, so "80 " does not store 80. The range must be checked before narrowing,
// since 65536 cut to 16 bits would be 0.
TEST(TryParseUInt16, StoresOnlyCompleteInRangeNumbers)
{
    struct Case {
        std::string text;
        bool result;
        uint16_t value;
    };
    constexpr uint16_t kUnchanged = 1234;
    const std::vector<Case> cases = {
        {"0", true, 0},
        {"65535", true, 65535},
        {" 80", true, 80},
        {"65536", false, kUnchanged},
        {"-1", false, kUnchanged},
        {" -1", false, kUnchanged},
        {"-0", false, kUnchanged},
        {"80 ", false, kUnchanged},
        {"", false, kUnchanged},
        {"port", false, kUnchanged},
    };
    for (const Case& c : cases) {
        uint16_t value = kUnchanged;
        EXPECT_EQ(StringUtils::tryParseUInt16(c.text, value), c.result) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

// ---- Split, join, trim ---------------------------------------------------------------------

using Pieces = std::vector<std::string>;

// With empty pieces kept, a text that is not empty gives one piece more than it has delimiters, so
// "," gives two empty ones. An empty text is the exception and gives no pieces at all.
TEST(Split, KeepsEmptyPiecesUnlessAskedToSkipThem)
{
    struct Case {
        std::string text;
        Pieces kept;
        Pieces skipped;
    };
    const std::vector<Case> cases = {
        {"", {}, {}},
        {"a", {"a"}, {"a"}},
        {"a,b,c", {"a", "b", "c"}, {"a", "b", "c"}},
        {"a,,b", {"a", "", "b"}, {"a", "b"}},
        {"a,", {"a", ""}, {"a"}},
        {",a", {"", "a"}, {"a"}},
        {",", {"", ""}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringUtils::split(c.text, ',', false), c.kept) << '"' << c.text << '"';
        EXPECT_EQ(StringUtils::split(c.text, ',', true), c.skipped) << '"' << c.text << '"';
        // A one-byte string delimiter must cut exactly as the char overload does.
        EXPECT_EQ(StringUtils::split(c.text, std::string(","), false), c.kept) << '"' << c.text << '"';
    }
}

// The search resumes after the delimiter just found. In "aaa" the delimiter "aa" matches at 0,
// leaving an empty piece and "a"; the overlapping match at 1 is not used. The four colons in
// "a::b::::c" are two delimiters with an empty piece between them. An empty delimiter cuts
// nothing, so the text comes back as one piece, or as none if it is empty too.
TEST(Split, CutsAtNonOverlappingMultiByteDelimiters)
{
    EXPECT_EQ(StringUtils::split("a::b::::c", std::string("::")), (Pieces{"a", "b", "", "c"}));
    EXPECT_EQ(StringUtils::split("aaa", std::string("aa")), (Pieces{"", "a"}));
    EXPECT_EQ(StringUtils::split("a b", std::string("")), (Pieces{"a b"}));
    EXPECT_EQ(StringUtils::split("", std::string("")), Pieces{});
}

// Empty elements still count as neighbours and keep both separators, which is why {"a", "", "c"}
// gives "a, , c".
TEST(Join, PutsTheSeparatorOnlyBetweenNeighbours)
{
    EXPECT_EQ(StringUtils::join({}, ", "), "");
    EXPECT_EQ(StringUtils::join({"a"}, ", "), "a");
    EXPECT_EQ(StringUtils::join({"a", "", "c"}, ", "), "a, , c");
    EXPECT_EQ(StringUtils::join(std::vector<std::u16string>{u"x", u"\u20AC"}, u"/"), u"x/\u20AC");
    EXPECT_EQ(StringUtils::join(std::vector<std::u16string>{}, u"/"), u"");
}

// The set is fixed at space, tab, line feed, vertical tab, form feed and carriage return. A
// locale-dependent isspace may also accept byte A0, and removing that from the end of a UTF-8 text
// could cut a character in half.
TEST(Trim, RemovesExactlyTheAsciiWhiteSpaceBytes)
{
    EXPECT_EQ(StringUtils::trim(" \t\n\v\f\r a b \t\n\v\f\r "), "a b");
    EXPECT_EQ(StringUtils::trim(" \t\r\n"), "");
    EXPECT_EQ(StringUtils::trim(""), "");
    EXPECT_EQ(StringUtils::trimLeft("  a  "), "a  ");
    EXPECT_EQ(StringUtils::trimRight("  a  "), "  a");
    // A no-break space is not white space, in Latin-1 or in UTF-8.
    EXPECT_EQ(StringUtils::trim("\xA0x\xA0"), "\xA0x\xA0");
    EXPECT_EQ(StringUtils::trim("\xC2\xA0x"), "\xC2\xA0x");
}

// ---- Case, search, small helpers -----------------------------------------------------------

TEST(CaseMapping, TouchesAsciiOnly)
{
    // C3 84 and C3 A4 are the upper and lower case of one letter in UTF-8. Bytes above 7F pass
    // through unchanged, which keeps multi-byte characters intact but makes the two forms differ
    // even when case is ignored.
    EXPECT_EQ(StringUtils::toLower("AbC-\xC3\x84\xFF"), "abc-\xC3\x84\xFF");
    EXPECT_EQ(StringUtils::toUpper("aBc-\xC3\xA4"), "ABC-\xC3\xA4");
    EXPECT_TRUE(StringUtils::containsIgnoreCase("Hello World", "wORLD"));
    EXPECT_FALSE(StringUtils::containsIgnoreCase("\xC3\x84", "\xC3\xA4"));
}

// An empty affix matches any text, while one longer than the text has to be refused without
// comparing past its end.
TEST(Affixes, CompareBytesAndRefuseLongerAffixes)
{
    EXPECT_TRUE(StringUtils::startsWith("abc", ""));
    EXPECT_TRUE(StringUtils::startsWith("abc", "ab"));
    EXPECT_FALSE(StringUtils::startsWith("ab", "abc"));
    EXPECT_FALSE(StringUtils::startsWith("abc", "Ab"));
    EXPECT_TRUE(StringUtils::endsWith("abc", "bc"));
    EXPECT_FALSE(StringUtils::endsWith("bc", "abc"));
    EXPECT_TRUE(StringUtils::contains("abc", ""));
    EXPECT_TRUE(StringUtils::contains("abc", "b"));
    EXPECT_FALSE(StringUtils::contains("abc", "B"));
}

TEST(SmallHelpers, ReplaceEscapeAndKeepDigits)
{
    EXPECT_EQ(StringUtils::replaceChar("a.b.c", '.', '/'), "a/b/c");
    EXPECT_EQ(StringUtils::replaceChar("a.b", '.', '.'), "a.b");
    // The escape character goes before each listed character. Here it is itself the listed quote,
    // so quotes are doubled; the inserted ones are not escaped again.
    EXPECT_EQ(StringUtils::escape(R"(my "table")", "\"", '"'), R"(my ""table"")");
    EXPECT_EQ(StringUtils::escape("a*b?c", "*?", '\\'), "a\\*b\\?c");
    EXPECT_EQ(StringUtils::digitsOnly("+1 (555) 010-99"), "155501099");
    EXPECT_EQ(StringUtils::digitsOnly("abc"), "");
    // Only digits count, so a sign, a space or an empty text is refused, while leading zeros are
    // fine.
    EXPECT_TRUE(StringUtils::isNumber("0123"));
    EXPECT_FALSE(StringUtils::isNumber(""));
    EXPECT_FALSE(StringUtils::isNumber("-1"));
    EXPECT_FALSE(StringUtils::isNumber("1 "));
}

// The cut is after the last separator of either kind, whatever the platform, so "a/b\c" gives "c"
// and a trailing separator leaves an empty name.
TEST(FileNameOf, TakesTheTextAfterEitherSeparator)
{
    EXPECT_EQ(StringUtils::fileNameOf("/var/log/app.log"), "app.log");
    EXPECT_EQ(StringUtils::fileNameOf(R"(C:\logs\app.log)"), "app.log");
    EXPECT_EQ(StringUtils::fileNameOf(R"(a/b\c)"), "c");
    EXPECT_EQ(StringUtils::fileNameOf("app.log"), "app.log");
    EXPECT_EQ(StringUtils::fileNameOf("logs/"), "");
}

TEST(Email, DomainAfterTheFirstAtSignAndFullMatchValidation)
{
    EXPECT_EQ(StringUtils::getEmailDomain("user@example.com"), "example.com");
    EXPECT_EQ(StringUtils::getEmailDomain("a@b@c.com"), "b@c.com");
    EXPECT_EQ(StringUtils::getEmailDomain("nobody"), "");

    const std::vector<std::pair<std::string, bool>> cases = {
        {"user@example.com", true},
        {"first.last+tag%x_y-z@sub-domain.example.co", true},
        {"a@b.c", true},
        {"user@example", false},
        {"@example.com", false},
        {"user@-example.com", false},
        {"user@example..com", false},
        {"user name@example.com", false},
        {"user@example.com ", false},
        {"user@exa_mple.com", false},
        {std::string(257, 'a') + "@example.com", false},
        {std::string(256, 'a') + "@example.com", true},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(StringUtils::isValidEmail(text), expected) << text;
    }
}

// Each step computes hash * 31 + byte, so "ab" is 97 * 31 + 98 = 3105. Bytes count as signed, 80
// as -128 and FF as -1, whatever the signedness of char on the platform; reading them as unsigned
// would change the hash of non-ASCII text.
TEST(HashCode, IsJavaStyleOverSignedBytes)
{
    EXPECT_EQ(StringUtils::hashCode(""), 0);
    EXPECT_EQ(StringUtils::hashCode("a"), 97);
    EXPECT_EQ(StringUtils::hashCode("ab"), 3105);
    EXPECT_EQ(StringUtils::hashCode("\x80"), -128);
    EXPECT_EQ(StringUtils::hashCode("a\xFF"), 97 * 31 - 1);
    // Long texts wrap modulo 2^64 instead of overflowing.
    const std::string longText(64, 'z');
    // Unsigned arithmetic wraps by definition, while overflow of a signed integer would be
    // undefined behaviour.
    uint64_t expected = 0;
    for (const char byte : longText) {
        expected = expected * 31 + static_cast<uint64_t>(byte);
    }
    EXPECT_EQ(StringUtils::hashCode(longText), static_cast<int64_t>(expected));
}

TEST(NumberTexts, HexAndWideDecimal)
{
    EXPECT_EQ(StringUtils::toHexString(255), "0xff");
    EXPECT_EQ(StringUtils::toHexString(0), "0x0");
    // A negative number shows its 32-bit two's complement pattern, not a minus sign.
    EXPECT_EQ(StringUtils::toHexString(-1), "0xffffffff");
    EXPECT_EQ(StringUtils::toWideString(-1234567), u"-1234567");
    EXPECT_EQ(StringUtils::toWideString(0), u"0");
}

// The copy is all or nothing. Eight bytes hold seven characters and the zero, so "1234567" fits;
// "12345678" is refused and the buffer stays as it was instead of receiving a truncated text.
TEST(SafeCopy, CopiesOnlyWhenTheTerminatorFits)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_TRUE(StringUtils::safeCopy(buffer, sizeof(buffer), "1234567"));
    EXPECT_STREQ(buffer, "1234567");

    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_FALSE(StringUtils::safeCopy(buffer, sizeof(buffer), "12345678"));
    // The refused copy leaves no terminator in the buffer, so all eight bytes are compared by
    // length.
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(8, 'x'));

    // Even an empty text needs one byte for its terminator, so size zero fails.
    EXPECT_FALSE(StringUtils::safeCopy(buffer, 0, ""));
    EXPECT_FALSE(StringUtils::safeCopy(buffer, sizeof(buffer), nullptr));
}

} // namespace
