/*
 * Checks the conversion of pre-login settings to JSON text and back, including what each direction
 * drops, reports or logs. Writing is compared as parsed JSON, reading as an ordered list of
 * settings. Log and assertion recorders stand in for the real outputs, so each must be cleared or
 * created before the call it observes.
 */
#include "Services/Adapters/OnboardingAdapter/PreLoginSettings.h"
#include "testing/AssertionRecorder.h"
#include "testing/LogCapture.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

namespace {

using testing_support::LogCapture;

TEST(PreLoginSettings, SerialisingWritesOneMemberPerNamedTypeWithTheLastText)
{
    struct Case {
        std::string name;
        PreLoginSettings input;
        std::string expected;
    };
    const Case cases[] = {
        {"unknown left out, empty text kept",
         {{PreLoginSettingType::UseLastAudioVideo, "on"}, {PreLoginSettingType::Unknown, "x"},
          {PreLoginSettingType::DefaultStartAudio, ""}},
         R"({"DefaultStartAudio":"","UseLastAudioVideo":"on"})"},
        {"later text wins",
         {{PreLoginSettingType::DefaultStartVideo, "first"}, {PreLoginSettingType::DefaultStartVideo, "second"}},
         R"({"DefaultStartVideo":"second"})"},
        {"nothing", {}, "{}"},
    };
    for (const Case& c : cases) {
        // Both sides are parsed, so differences in spacing do not fail the test.
        EXPECT_EQ(web::json::value::parse(serializePreLoginSettings(c.input)), web::json::value::parse(c.expected))
            << c.name;
    }
}

// The cast value 9 has no name. The failed assertion is recorded and does not stop the call, so
// the text is still returned, with "v" under an empty key.
TEST(PreLoginSettings, ATypeWithoutANameIsReportedAndWrittenUnderTheEmptyKey)
{
    testing_support::AssertionRecorder assertions;
    const std::string text = serializePreLoginSettings({{static_cast<PreLoginSettingType>(9), "v"}});
    EXPECT_EQ(web::json::value::parse(text), web::json::value::parse(R"({"":"v"})"));
    ASSERT_EQ(assertions.reports.size(), 1u);
    EXPECT_NE(assertions.reports[0].find("!settingKey.empty()"), std::string::npos) << assertions.reports[0];
}

TEST(PreLoginSettings, DeserialisingReadsNamedNonEmptyStringsInTypeOrder)
{
    struct Case {
        std::string name;
        std::string text;
        PreLoginSettings expected;
    };
    // Order comes from the type, not from the text: DefaultStartAudio stands first in the "type
    // order" input and last in the result. A member with a number, such as 7, is skipped alone and
    // its neighbour is still read.
    const Case cases[] = {
        {"unknown member ignored", R"({"DefaultStartVideo":"v","Unknown":"u"})",
         {{PreLoginSettingType::DefaultStartVideo, "v"}}},
        {"all empty", R"({"UseLastAudioVideo":"","DefaultStartAudio":""})", {}},
        {"type order", R"({"DefaultStartAudio":"a","DefaultStartVideo":"v","UseLastAudioVideo":"l"})",
         {{PreLoginSettingType::UseLastAudioVideo, "l"},
          {PreLoginSettingType::DefaultStartVideo, "v"},
          {PreLoginSettingType::DefaultStartAudio, "a"}}},
        {"not a string", R"({"DefaultStartAudio":7,"UseLastAudioVideo":"l"})", {{PreLoginSettingType::UseLastAudioVideo, "l"}}},
        {"not an object", R"(["DefaultStartAudio"])", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deserializePreLoginSettings(c.text), c.expected) << c.name;
    }
}

// The log is cleared once, so the counts add up: the deserialization timing line appears once
// after the empty text and twice after the broken one. Both inputs give an empty list, but only
// the broken text logs its content and the exception as errors.
TEST(PreLoginSettings, BrokenOrEmptyTextGivesNothingWithItsLogLines)
{
    LogCapture::instance().clear();
    EXPECT_TRUE(deserializePreLoginSettings("").empty());
    EXPECT_EQ(LogCapture::instance().count("", "Error"), 0u);
    EXPECT_EQ(LogCapture::instance().count("[PreLoginSettings] deserialization took ", "Debug"), 1u);

    EXPECT_TRUE(deserializePreLoginSettings("{\"UseLastAudioVideo\":").empty());
    EXPECT_EQ(LogCapture::instance().count("[PreLoginSettings]   Serialized: {\"UseLastAudioVideo\":", "Error"), 1u);
    EXPECT_EQ(LogCapture::instance().count("[PreLoginSettings]   Exception: ", "Error"), 1u);
    EXPECT_EQ(LogCapture::instance().count("[PreLoginSettings] deserialization took ", "Debug"), 2u);
    serializePreLoginSettings({});
    EXPECT_EQ(LogCapture::instance().count("[PreLoginSettings] serialization took ", "Debug"), 1u);
}

} // namespace
