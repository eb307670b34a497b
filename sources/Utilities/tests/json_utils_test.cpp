/*
 * Checks two ways of reading JSON. The free getters take a cpprest value and a key, answer whether
 * a fitting member was found, and write through an out parameter. A failed read leaves that
 * parameter alone, except that getInt64 writes -1 for a string it cannot interpret, so the tests
 * start from sentinel values that reveal a write. Json::parse instead gives a document pointer,
 * null when the text is refused, whose getters return a result that may be empty.
 */
#include "Utilities/JsonUtils.h"

// cpprest's U() macro would clash with template parameters of other headers.
#define _TURN_OFF_PLATFORM_STRING
#include <cpprest/json.h>

#include <gtest/gtest.h>

#include <ostream>

namespace JsonUtils {
namespace {

web::json::value payload()
{
    return web::json::value::parse(R"({
        "text": "caf\u00e9",
        "number": 42,
        "negative": -5,
        "huge": 18446744073709551615,
        "fraction": 12.5,
        "digits": "1700000000000",
        "epoch": "1970-01-01T00:00:00Z",
        "later": "1970-01-01T02:00:00+01:00",
        "word": "soon",
        "flag": true,
        "nothing": null,
        "id": "0F8FAD5B-D9CB-469F-A165-70867728950E",
        "notId": "abc",
        "list": ["a", 1, null, "b", {"c": true}],
        "object": {"inner": 1}
    })");
}

// Every getter on a member of the wrong type, a missing key, or a value that is not an object
// answers false and leaves its out parameter as it was.
TEST(JsonUtilsTest, MismatchedOrMissingMembersLeaveTheOutParameterUntouched)
{
    const web::json::value json = payload();
    // An array has no named members, so a lookup by key must be answered with false here rather
    // than end in an exception.
    const web::json::value notAnObject = web::json::value::array({web::json::value::string("text")});
    for (const web::json::value* source : {&json, &notAnObject}) {
        for (const char* key : {"number", "flag", "nothing", "list", "object", "absent"}) {
            std::string text = "keep";
            std::u16string wide = u"keep";
            const dovra::guid kept("0f8fad5b-d9cb-469f-a165-70867728950e");
            dovra::guid id = kept;
            EXPECT_FALSE(getString(*source, key, text)) << key;
            EXPECT_FALSE(getWString(*source, key, wide)) << key;
            EXPECT_FALSE(getGuid(*source, key, id)) << key;
            EXPECT_FALSE(fieldEquals(*source, key, "keep")) << key;
            EXPECT_EQ(text, "keep");
            EXPECT_EQ(wide, u"keep");
            EXPECT_EQ(id, kept);
        }
        // The number 42 must not be taken as true; starting from false makes a stray write of true
        // visible.
        for (const char* key : {"text", "number", "nothing", "list", "absent"}) {
            bool flag = false;
            EXPECT_FALSE(getBool(*source, key, flag)) << key;
            EXPECT_FALSE(flag);
        }
        for (const char* key : {"text", "number", "flag", "object", "absent"}) {
            std::vector<std::string> list{"keep"};
            EXPECT_FALSE(getStringArray(*source, key, list)) << key;
            EXPECT_EQ(list, std::vector<std::string>{"keep"});
        }
    }
}

TEST(JsonUtilsTest, TypedGettersReadFittingMembers)
{
    const web::json::value json = payload();

    std::string text;
    ASSERT_TRUE(getString(json, "text", text));
    EXPECT_EQ(text, "caf\xC3\xA9");
    std::u16string wide;
    ASSERT_TRUE(getWString(json, "text", wide));
    EXPECT_EQ(wide, u"caf\u00e9");
    EXPECT_TRUE(fieldEquals(json, "text", "caf\xC3\xA9"));
    EXPECT_FALSE(fieldEquals(json, "text", "CAF\xC3\xA9"));

    bool flag = false;
    ASSERT_TRUE(getBool(json, "flag", flag));
    EXPECT_TRUE(flag);

    dovra::guid id;
    ASSERT_TRUE(getGuid(json, "id", id));
    EXPECT_EQ(id.toString(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    // Any string counts as a guid member; text that is not one gives the null guid.
    dovra::guid notId = id;
    ASSERT_TRUE(getGuid(json, "notId", notId));
    EXPECT_TRUE(notId.isNull());

    // Only string elements are appended, after what the caller had.
    std::vector<std::string> list{"before"};
    ASSERT_TRUE(getStringArray(json, "list", list));
    EXPECT_EQ(list, (std::vector<std::string>{"before", "a", "b"}));

    // getValue copies a member of any type, null included.
    web::json::value copy;
    ASSERT_TRUE(getValue(json, "object", copy));
    EXPECT_EQ(copy.at("inner").as_integer(), 1);
    // A null member is still present, so the call answers true and replaces the object copied
    // before, while a missing key answers false.
    ASSERT_TRUE(getValue(json, "nothing", copy));
    EXPECT_TRUE(copy.is_null());
    EXPECT_FALSE(getValue(json, "absent", copy));
}

// getInt takes integral numbers within 32 bits only; getDouble takes any number. Neither reads
// strings.
TEST(JsonUtilsTest, IntAndDoubleReadOnlyFittingNumbers)
{
    web::json::value json = payload();
    // This is one above the largest int32_t, so getInt must refuse it instead of narrowing it.
    json["big"] = web::json::value::number(int64_t{2147483648});
    json["lowest"] = web::json::value::number(int32_t{-2147483647 - 1});
    const struct {
        const char* key;
        bool intFound;
        int32_t intValue;
        bool doubleFound;
        double doubleValue;
    } rows[] = {
        {"number", true, 42, true, 42.0},       {"negative", true, -5, true, -5.0},
        {"lowest", true, -2147483647 - 1, true, -2147483648.0},
        {"big", false, 7, true, 2147483648.0},  {"huge", false, 7, true, 18446744073709551615.0},
        {"fraction", false, 7, true, 12.5},     {"digits", false, 7, false, 7.0},
        {"flag", false, 7, false, 7.0},         {"nothing", false, 7, false, 7.0},
        {"absent", false, 7, false, 7.0},
    };
    for (const auto& row : rows) {
        // Both start at 7 again for each row, so a 7 in the table means the getter wrote nothing.
        int32_t number = 7;
        double real = 7.0;
        EXPECT_EQ(getInt(json, row.key, number), row.intFound) << row.key;
        EXPECT_EQ(number, row.intValue) << row.key;
        EXPECT_EQ(getDouble(json, row.key, real), row.doubleFound) << row.key;
        EXPECT_DOUBLE_EQ(real, row.doubleValue) << row.key;
    }
}

// The expected return value is held apart from the expected output because a failed read can still
// change the out parameter.
struct Int64Case {
    const char* key;
    bool found;
    int64_t written; // what the out parameter holds afterwards (it starts at 99)
};

// GoogleTest finds this overload through the namespace of Int64Case and prints the key in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const Int64Case& c, std::ostream* os) { *os << c.key; }

class JsonInt64Test : public testing::TestWithParam<Int64Case> {};

TEST_P(JsonInt64Test, ReadsIntegersDigitsAndIsoTimes)
{
    int64_t out = 99;
    EXPECT_EQ(getInt64(payload(), GetParam().key, out), GetParam().found);
    EXPECT_EQ(out, GetParam().written);
}

// Times come out as milliseconds since 1970 in UTC: 02:00 at offset +01:00 is 01:00 UTC, or 3600
// seconds, hence 3600000. A fraction is refused rather than rounded, and a number above the signed
// 64-bit range is refused rather than wrapped.
INSTANTIATE_TEST_SUITE_P(Members, JsonInt64Test,
                         testing::Values(Int64Case{"number", true, 42}, Int64Case{"negative", true, -5},
                                         Int64Case{"digits", true, 1700000000000},
                                         Int64Case{"epoch", true, 0}, Int64Case{"later", true, 3600000},
                                         Int64Case{"fraction", false, 99}, Int64Case{"huge", false, 99},
                                         Int64Case{"flag", false, 99}, Int64Case{"nothing", false, 99},
                                         Int64Case{"absent", false, 99},
                                         // a string that is neither a number nor a time writes -1
                                         Int64Case{"word", false, -1}));

TEST(JsonUtilsTest, ThumbnailIsTheFirstElementOfTypeThumbnailWithAStringValue)
{
    const web::json::value json = web::json::value::parse(R"({
        "photos": [
            {"type": "avatar", "value": "a"},
            {"type": "thumbnail", "value": 7},
            {"type": "thumbnail"},
            {"type": "thumbnail", "value": "small.png"},
            {"type": "thumbnail", "value": "later.png"}
        ],
        "none": [{"type": "avatar", "value": "a"}, "thumbnail", null],
        "notArray": {"type": "thumbnail", "value": "x"}
    })");
    std::string out = "keep";
    // The bare string and the null inside this array are not objects and must be passed over
    // without an error.
    EXPECT_FALSE(getThumbnail(json, "none", out));
    EXPECT_FALSE(getThumbnail(json, "notArray", out));
    EXPECT_FALSE(getThumbnail(json, "absent", out));
    EXPECT_EQ(out, "keep");
    // The avatar, the numeric value and the missing value are skipped in turn, so the fourth
    // element wins and the fifth does not replace it.
    ASSERT_TRUE(getThumbnail(json, "photos", out));
    EXPECT_EQ(out, "small.png");
}

TEST(JsonUtilsTest, MakersBuildStringAndBooleanValues)
{
    EXPECT_EQ(makeString(std::string("caf\xC3\xA9")).as_string(), "caf\xC3\xA9");
    EXPECT_EQ(makeString(u"caf\u00e9").as_string(), "caf\xC3\xA9");
    EXPECT_EQ(makeString("plain").as_string(), "plain");
    // A null pointer gives an empty JSON string; building a std::string straight from it would be
    // undefined behaviour.
    EXPECT_EQ(makeString(static_cast<const char*>(nullptr)).as_string(), "");
    EXPECT_TRUE(makeBool(true).as_bool());
    EXPECT_FALSE(makeBool(false).as_bool());
}

TEST(JsonDocumentTest, TextsThatDoNotParseOrAreNullGiveNoDocument)
{
    for (const char* text : {"null", "", "{", "{\"a\": }", "[1,]", "{} {}", "   ", "{\"a\": \"\xFF\"}",
                             R"({"a": "\ud83d\ud0e0"})", R"({"a": "\ud83d"})"}) {
        EXPECT_EQ(Json::parse(text), nullptr) << text;
    }
}

TEST(JsonDocumentTest, StringGetterAnswersOnlyForStringMembers)
{
    const auto empty = Json::parse("{}");
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->getString("anything"));

    const auto document = Json::parse(R"({"s": "x", "n": 1, "z": null})");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->getString("s"), "x");
    EXPECT_FALSE(document->getString("n"));
    EXPECT_FALSE(document->getString("z"));
    EXPECT_FALSE(document->getString("absent"));

    // A document that is not an object parses, but has no members.
    const auto array = Json::parse("[1]");
    ASSERT_NE(array, nullptr);
    // The key 0 is treated as a member name, not as an index into the array.
    EXPECT_FALSE(array->getString("0"));
}

TEST(JsonDocumentTest, StringArrayKeepsNonStringElementsAsJsonTextAndSkipsNulls)
{
    const auto document = Json::parse(R"({"list": ["a", 1, null, {"b": true}], "text": "a"})");
    ASSERT_NE(document, nullptr);
    const auto list = document->getStringArray("list");
    ASSERT_TRUE(list);
    // Four elements go in and the null is dropped, so the object moves from index 3 to 2. The free
    // getStringArray differs: it drops the number and the object as well.
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0], "a");
    EXPECT_EQ((*list)[1], "1");
    // Comparing parsed values keeps the check independent of the spacing in the serialized text.
    EXPECT_EQ(web::json::value::parse((*list)[2]), web::json::value::parse(R"({"b": true})"));
    EXPECT_FALSE(document->getStringArray("text"));
    EXPECT_FALSE(document->getStringArray("absent"));
}

} // namespace
} // namespace JsonUtils
