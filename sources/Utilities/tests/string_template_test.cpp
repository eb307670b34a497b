/*
 * Checks the filling of {{key}} placeholders in a template and the XML escaping of text. Both
 * suites are table driven: a row is a case struct, a TEST_P body runs the function on it, and the
 * row's name becomes part of the test name. The plain placeholder inserts a value as it is, while
 * {{key:encode}} inserts it XML-escaped, which ties the two suites together.
 */
#include "Utilities/StringTemplate.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace StringTemplate {
namespace {

struct SubstituteCase {
    const char* name;
    std::string templateText;
    std::string key;
    std::string value;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failure would show the row as raw bytes.
void PrintTo(const SubstituteCase& c, std::ostream* os) { *os << c.name; }

class SubstituteTest : public testing::TestWithParam<SubstituteCase> {};

TEST_P(SubstituteTest, FillsEveryPlaceholderOfTheKeyOnce)
{
    const SubstituteCase& c = GetParam();
    EXPECT_EQ(substitute(c.templateText, c.key, c.value), c.expected);
}

// Matching is exact, so inner spaces or a longer key are left alone. In ValueCompletesPlaceholder
// the leading {{0}} becomes {{, and with the following 0}} the result reads {{0}} but stays
// unfilled.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubstituteTest,
    testing::Values(
        SubstituteCase{"EveryOccurrence", "Hello {{name}}, {{name}}!", "name", "Ann", "Hello Ann, Ann!"},
        SubstituteCase{"EncodedForm", "<b>{{name:encode}}</b>", "name", "Tom & Jerry", "<b>Tom &amp; Jerry</b>"},
        SubstituteCase{"BothFormsInAnyOrder", "{{v:encode}} {{v}} {{v:encode}}", "v", "<&>",
                       "&lt;&amp;&gt; <&> &lt;&amp;&gt;"},
        SubstituteCase{"NumberedKey", "Paired to {{0}}", "0", "Desk Hub", "Paired to Desk Hub"},
        SubstituteCase{"OtherKeysStay", "{{0}} of {{1}}", "1", "3", "{{0}} of 3"},
        SubstituteCase{"AbsentKeyLeavesTemplate", "Hello {name} {{ name }} {{names}}", "name", "Ann",
                       "Hello {name} {{ name }} {{names}}"},
        SubstituteCase{"EmptyValueRemovesPlaceholder", "[{{x}}]", "x", "", "[]"},
        SubstituteCase{"EmptyTemplate", "", "x", "y", ""},
        // A value holding the key text, or a whole placeholder, is inserted as it is and the
        // remaining placeholders are still filled.
        SubstituteCase{"ValueHoldsKeyText", "{{name}} and {{name}}", "name", "my name", "my name and my name"},
        SubstituteCase{"ValueHoldsPlaceholder", "{{0}}-{{0}}", "0", "{{0}}", "{{0}}-{{0}}"},
        // Text around an inserted value can form a new placeholder; it is not filled again, so
        // filling always ends.
        SubstituteCase{"ValueCompletesPlaceholder", "{{0}}0}}", "0", "{{", "{{0}}"}),
    [](const testing::TestParamInfo<SubstituteCase>& info) { return info.param.name; });

TEST(SubstituteTest, NumberFormWritesDecimal)
{
    EXPECT_EQ(substitute("Charging...({{0}}%)", "0", 42), "Charging...(42%)");
    EXPECT_EQ(substitute("{{0}}", "0", -5), "-5");
    // The smallest int32_t has no positive counterpart, so code that negates before writing digits
    // would fail on it.
    EXPECT_EQ(substitute("{{0}}/{{0:encode}}", "0", std::numeric_limits<int32_t>::min()),
              "-2147483648/-2147483648");
}

struct EscapeCase {
    const char* name;
    std::string text;
    std::string expected;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class XmlEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(XmlEscapeTest, EscapesXmlSpecialCharacters)
{
    EXPECT_EQ(xmlEscape(GetParam().text), GetParam().expected);
}

// An ampersand that begins a numeric reference such as &#39; is kept, but one that begins a named
// entity is escaped again, so escaping & twice gives &amp;amp;.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlEscapeTest,
    testing::Values(EscapeCase{"Empty", "", ""}, EscapeCase{"Plain", "caf\xC3\xA9 1", "caf\xC3\xA9 1"},
                    EscapeCase{"AllFive", "a&b'c\"d<e>f", "a&amp;b&apos;c&quot;d&lt;e&gt;f"},
                    EscapeCase{"NumericReferenceKept", "it&#39;s", "it&#39;s"},
                    EscapeCase{"AmpersandAtEnd", "Tom &", "Tom &amp;"},
                    EscapeCase{"EntityEscapedAgain", "&amp;", "&amp;amp;"},
                    EscapeCase{"AmpersandBeforeQuote", "&'", "&amp;&apos;"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

} // namespace
} // namespace StringTemplate
