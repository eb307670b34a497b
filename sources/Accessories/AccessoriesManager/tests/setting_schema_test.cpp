/*
 * Exercises parseSettingSchema and the product lookups with GoogleTest, using small JSON texts
 * written in each test. The helpers hide the output vector: parsed returns the whole list, only
 * expects exactly one record. The tests then compare record fields with literal results, covering
 * absent members, rewritten values and unusable input. LogCapture is one shared instance, so a
 * test that counts messages clears it first.
 */
#include "Accessories/AccessoriesManager/SettingSchema.h"

#include "testing/LogCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

namespace {

using namespace device_json;
using testing_support::LogCapture;

std::vector<setting_record> parsed(const std::string& text)
{
    std::vector<setting_record> settings;
    parseSettingSchema(text, settings);
    return settings;
}

// The size check does not stop the test, so an empty result must not reach front(); the default
// record lets the remaining expectations run and report.
setting_record only(const std::string& text)
{
    auto settings = parsed(text);
    EXPECT_EQ(settings.size(), 1u) << text;
    return settings.empty() ? setting_record{} : settings.front();
}

TEST(SettingSchema, ReadsEveryMemberOfASetting)
{
    const auto record = only(R"({"Audio.Sidetone":{
        "type":"integer","minimum":-5,"maximum":10,"multipleOf":"5","mode":2,"current":"3","default":"1",
        "displayGroup":"Audio","displayName":"Sidetone","displayType":"slider","autoDisabled":true,"grayOutSetting":true,
        "awaitingAnswer":true,
        "enum":["low","high"],"connection_history":"ignored:too",
        "auto":{"current":"on","default":"off","displayType":"toggle"},
        "renderingHints":{"displayType":"stepper","displayValues":{"Audio.Sidetone":{"value":"3 dB","descriptionValue":"louder"}}}}})");
    EXPECT_EQ(record.id, "Audio.Sidetone");
    // multipleOf is given as the text "5" and still arrives as the number 5; the type "integer" is
    // reported as value_type 1.
    EXPECT_EQ(std::tie(record.minimum, record.maximum, record.multiple_of, record.mode, record.value_type),
              std::make_tuple(-5, 10, 5, 2, 1));
    EXPECT_EQ(std::tie(record.current, record.default_value, record.display_group, record.display_name, record.display_type),
              std::make_tuple("3", "1", "Audio", "Sidetone", "slider"));
    // The comparison covers order as well as content: 5 must come before 6.
    EXPECT_EQ(record.hints, (std::vector<int32_t>{5, 6}));
    EXPECT_TRUE(record.awaiting_answer);
    EXPECT_EQ(record.options, (std::vector<std::string>{"low", "high"}));
    EXPECT_EQ(std::tie(record.auto_current, record.auto_default, record.auto_display_type),
              std::make_tuple("on", "off", "toggle"));
    EXPECT_EQ(std::tie(record.hint_id, record.hint_display_type, record.display_value, record.description_value),
              std::make_tuple("Audio.Sidetone", "stepper", "3 dB", "louder"));

    // Absent members leave defaults. An absent mode is -1, so it stays distinct from a mode of 0.
    const auto bare = only(R"({"X":{}})");
    EXPECT_EQ(bare.mode, -1);
    EXPECT_EQ(bare.value_type, 0);
    EXPECT_TRUE(bare.hint_id.empty() && bare.hints.empty() && bare.options.empty());
    EXPECT_FALSE(bare.awaiting_answer);
}

// Records follow the sorted keys, not the text: Firmware.Channel is written first and comes out
// last. A root that is no object, an empty text and malformed JSON each give an empty list without
// throwing.
TEST(SettingSchema, SettingsComeInKeyOrder)
{
    const auto settings = parsed(R"({"Firmware.Channel":{},"Audio.Sidetone":{},"Admin.Reset":{}})");
    ASSERT_EQ(settings.size(), 3u);
    EXPECT_EQ(settings[0].id, "Admin.Reset");
    EXPECT_EQ(settings[1].id, "Audio.Sidetone");
    EXPECT_EQ(settings[2].id, "Firmware.Channel");
    EXPECT_TRUE(parsed("{}").empty());
    EXPECT_TRUE(parsed("[1,2]").empty());
    EXPECT_TRUE(parsed("").empty());
    EXPECT_TRUE(parsed("{oops").empty());
}

TEST(SettingSchema, SecureSettingsShowTheirSecureState)
{
    // The rewrite depends on the key: a current of "6" becomes "2" under User.Secure but stays "6"
    // under Other.Setting.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"User.Secure", "6", "2"}, {"User.Secure", "3", "0"}, {"Admin.Secure", "7", "3"}, {"Admin.Secure", "4", "1"},
        {"Other.Setting", "6", "6"},
    };
    for (const auto& [key, current, shown] : cases) {
        // The raw-string pieces join to {"User.Secure":{"current":"6"}} for the first case.
        const auto record = only(R"({")" + key + R"(":{"current":")" + current + R"("}})");
        EXPECT_EQ(record.current, shown) << key << " " << current;
        EXPECT_TRUE(record.hints.empty());
    }
    // A reset that needs a reboot wins: hint 0 and the value stays as it is.
    const auto reboot = only(R"({"Admin.Secure":{"current":"6","resetReboot":true}})");
    EXPECT_EQ(reboot.current, "6");
    EXPECT_EQ(reboot.hints, std::vector<int32_t>{0});
    // This key gets hint 0 from its name and value, with no resetReboot member.
    EXPECT_EQ(only(R"({"Open.Office.Mode":{"current":"6"}})").hints, std::vector<int32_t>{0});
}

TEST(SettingSchema, PackedBatteryValuesAreUnpacked)
{
    // Builds one number from four bytes, so each argument must stay within 0..255 or it spills
    // into its neighbour. packed(2, 100, 50, 0) is 33554432 + 12800 + 100 = 33567332.
    const auto packed = [](unsigned top, unsigned left, unsigned right, unsigned casing) {
        return std::to_string((top << 24) | (casing << 16) | (right << 8) | left);
    };
    struct Case {
        std::string key;
        std::string current;
        std::vector<std::pair<std::string, int32_t>> levels;
        std::string kept;
    };
    // With a top byte of 1 just the left level is reported, even when the other bytes are filled;
    // with 2, the non-zero levels come out in the order left, right, case. Unpacking empties
    // current. A top byte of 0 leaves the text alone, as for 5 and 16777215 (all lower 24 bits
    // set), and so does the Level key.
    const Case cases[] = {
        {"Info.Battery.Percentage", packed(2, 100, 50, 0), {{"leftEar", 100}, {"rightEar", 50}}, ""},
        {"Info.Battery.Remaining", packed(1, 80, 0, 0), {{"leftEar", 80}}, ""},
        {"Info.Battery.Remaining", packed(2, 0, 40, 30), {{"rightEar", 40}, {"chargingCase", 30}}, ""},
        {"Info.Battery.Remaining", packed(1, 10, 20, 30), {{"leftEar", 10}}, ""},
        {"Info.Battery.Remaining", "5", {}, "5"},
        {"Info.Battery.Remaining", "16777215", {}, "16777215"},
        {"Info.Battery.Level", packed(2, 100, 50, 0), {}, packed(2, 100, 50, 0)},
    };
    for (const auto& c : cases) {
        const auto record = only(R"({")" + c.key + R"(":{"current":")" + c.current + R"("}})");
        EXPECT_EQ(record.battery_levels, c.levels) << c.key << " " << c.current;
        EXPECT_EQ(record.current, c.kept) << c.key << " " << c.current;
    }
}

TEST(SettingSchema, TimeReductionHalvesIntegerSettingsOnly)
{
    // 7 with a reduction of 2 gives 3, since integer division drops the remainder. The last case
    // carries its own quotes, making the reduction JSON text, which has no effect.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"integer", "2", "3"}, {"integer", "1", "7"}, {"string", "2", "7"}, {"integer", "\"2\"", "7"},
    };
    for (const auto& [type, reduction, current] : cases) {
        const auto record = only(R"({"Call.Timeout":{"type":")" + type +
                                 R"(","current":"7","renderingHints":{"timeReduction":)" + reduction + "}}}");
        EXPECT_EQ(record.current, current) << type << " " << reduction;
        // No displayValues are given here, so the id comes from the setting's own key.
        EXPECT_EQ(record.hint_id, "Call.Timeout");
    }
}

TEST(SettingSchema, ConnectionHistoryKeepsOnlyRealEntries)
{
    // Colons separate the entries; the empty parts between and after them are dropped, so a lone
    // ":" yields no options.
    EXPECT_EQ(only(R"({"Bt.History":{"connection_history":"PhoneA::PhoneB:"}})").options,
              (std::vector<std::string>{"PhoneA", "PhoneB"}));
    EXPECT_TRUE(only(R"({"Bt.History":{"connection_history":":"}})").options.empty());
    // "enum" wins when it is an array.
    EXPECT_EQ(only(R"({"Bt.History":{"enum":["x"],"connection_history":"a:b"}})").options, std::vector<std::string>{"x"});
}

TEST(SettingSchema, BadMembersAreSkippedOrDefaultedAndTheWalkGoesOn)
{
    auto& log = LogCapture::instance();
    log.clear();
    const auto settings =
        parsed(R"({"A.Broken":"text","B.Numbers":{"minimum":"low","maximum":"12","mode":"auto","resetReboot":"yes"},"C.Fine":{"current":"1"}})");
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0].id, "B.Numbers");
    // Text that holds a number is converted ("12" to 12); other text falls back to the member's
    // default, 0 for minimum and -1 for mode.
    EXPECT_EQ(std::tie(settings[0].minimum, settings[0].maximum, settings[0].mode), std::make_tuple(0, 12, -1));
    // resetReboot is the text "yes" rather than a boolean, so it raises no hint.
    EXPECT_TRUE(settings[0].hints.empty());
    EXPECT_EQ(settings[1].id, "C.Fine");
    EXPECT_EQ(log.count("setting A.Broken is not an object, skipped", "Warn"), 1u);
    EXPECT_EQ(log.count("setting B.Numbers: [minimum] is not a number", "Warn"), 1u);
    EXPECT_EQ(log.count("setting B.Numbers: [mode] is not a number", "Warn"), 1u);

    // A text member holding an array raises the JSON library's type error.
    std::vector<setting_record> out;
    EXPECT_THROW(parseSettingSchema(R"({"X":{"current":[1]}})", out), Json::LogicError);
}

TEST(ProductTables, CodesWiredTestAndLanguagePackages)
{
    // An empty model name gets 5, the same code as the "14x" model.
    const std::pair<std::string, int32_t> codes[] = {
        {"Varen 280 Davuvevud", 15}, {"Ombrel", 15}, {"Qaro", 1},      {"Varen 270", 1},
        {"zib-dongle", 2},           {"Varen USB HD Adapter", 2},       {"Varen 460", 18},
        {"Varen 14x", 5},            {"", 5},
    };
    for (const auto& [model, code] : codes) {
        EXPECT_EQ(getProductCode(model), code) << model;
    }
    EXPECT_TRUE(isWiredOrDectConnection("Wired"));
    EXPECT_TRUE(isWiredOrDectConnection("DECT Wireless"));
    EXPECT_FALSE(isWiredOrDectConnection("wired"));
    EXPECT_FALSE(isWiredOrDectConnection("Bluetooth"));

    // The count below must be exactly 2, one message per supported model, so messages from earlier
    // tests have to go first.
    LogCapture::instance().clear();
    EXPECT_TRUE(isMultiLanguagePackageSupported("Varen 4610"));
    EXPECT_TRUE(isMultiLanguagePackageSupported("Q&L Varen 640"));
    EXPECT_FALSE(isMultiLanguagePackageSupported("Varen 280"));
    EXPECT_FALSE(isMultiLanguagePackageSupported(""));
    EXPECT_EQ(LogCapture::instance().count("multiple language package supported for model:", "Debug"), 2u);
}

} // namespace
