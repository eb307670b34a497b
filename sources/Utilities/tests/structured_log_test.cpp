/*
 * Pins the JSON text that structured log events and their values produce. Events are built with
 * makeEvent or by chained add calls and compared whole with a literal, so field order, spacing and
 * escaping all count. A parameterised suite sends single values through both toString and the
 * stream operator, which must agree. The text is compared as a string and not parsed, so even an
 * added blank after a comma fails here.
 */
#include "Utilities/StructuredLog.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <sstream>

namespace StructuredLog {
namespace {

TEST(StructuredLogTest, EventOpensWithItsIdAndKeepsFieldOrderWithoutBlanks)
{
    const auto event = makeEvent("Obtain client credentials",
                                 {field("retryable", true), field("requestRetryCount", 2)});
    const std::string text = event->toString();
    EXPECT_EQ(text, R"({"id":"Obtain client credentials","retryable":true,"requestRetryCount":2})");
    // The 73 bytes are 33 up to the end of the id value, 17 for the retryable pair with its comma,
    // 22 for the retry count pair with its comma, and 1 for the closing brace.
    EXPECT_EQ(text.size(), 73u);
}

struct TextCase {
    const char* name;
    ValuePtr value;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class StructuredLogTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(StructuredLogTextTest, WritesItsTextForm)
{
    EXPECT_EQ(GetParam().value->toString(), GetParam().expected);
    std::ostringstream stream;
    // The pointer is dereferenced so that the value's own operator runs; streaming the pointer
    // would print an address.
    stream << *GetParam().value;
    EXPECT_EQ(stream.str(), GetParam().expected);
}

// Written in upper case so that the lower-case expectations prove a conversion and not an echo of
// the input.
const dovra::guid kGuid("0F8FAD5B-D9CB-469F-A165-70867728950E");

// A quote is escaped in field names as well as in values, and a repeated name is kept twice. The
// UTF-16 character U+00E9 comes out as the two UTF-8 bytes C3 A9.
INSTANTIATE_TEST_SUITE_P(
    Values, StructuredLogTextTest,
    testing::Values(
        TextCase{"PlainString", std::make_shared<String>("abc"), R"("abc")"},
        TextCase{"QuoteIsEscaped", std::make_shared<String>(R"(say "hi")"), R"("say \"hi\"")"},
        TextCase{"BackslashAndControlsUnchanged", std::make_shared<String>("a\\b\nc\xC3\xA9"),
                 "\"a\\b\nc\xC3\xA9\""},
        TextCase{"NegativeIntegral", std::make_shared<Integral>(std::numeric_limits<int32_t>::min()),
                 "-2147483648"},
        TextCase{"LargestSize", std::make_shared<SizeT>(std::numeric_limits<uint64_t>::max()),
                 "18446744073709551615"},
        TextCase{"False", std::make_shared<Boolean>(false), "false"},
        TextCase{"GuidInLowerCase", std::make_shared<Guid>(kGuid), R"("0f8fad5b-d9cb-469f-a165-70867728950e")"},
        TextCase{"EmptyArray", std::make_shared<Array>(), "[]"},
        TextCase{"EmptyObject", std::make_shared<Object>(), "{}"},
        TextCase{"ArrayOfEmptyObjectAndFalse",
                 std::make_shared<Array>(std::vector<ValuePtr>{std::make_shared<Object>(),
                                                               std::make_shared<Boolean>(false)}),
                 "[{},false]"},
        TextCase{"FieldNameIsEscapedAndMayRepeat",
                 std::make_shared<Object>(std::vector<Field>{field("a\"b", 1), field("a\"b", 2)}),
                 R"({"a\"b":1,"a\"b":2})"},
        TextCase{"EachFieldOverload",
                 std::make_shared<Object>(std::vector<Field>{
                     field("s", std::string("x")), field("c", "y"), field("w", std::u16string(u"\u00e9")),
                     field("g", kGuid), field("i", -1), field("z", uint64_t{5}), field("b", true)}),
                 "{\"s\":\"x\",\"c\":\"y\",\"w\":\"\xC3\xA9\",\"g\":\"0f8fad5b-d9cb-469f-a165-70867728950e\","
                 "\"i\":-1,\"z\":5,\"b\":true}"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(StructuredLogTest, ContainersChainAddsAndNest)
{
    const auto inner = std::make_shared<Array>();
    inner->add(std::make_shared<Integral>(1))->add(std::make_shared<String>("two"));
    const auto event = makeEvent("e", std::vector<Field>{});
    event->add(field("n", 0))->add({"list", inner})->add({"obj", std::make_shared<Object>()});
    EXPECT_EQ(event->toString(), R"({"id":"e","n":0,"list":[1,"two"],"obj":{}})");
}

} // namespace
} // namespace StructuredLog
