/*
 * Pins the exact JSON text that the encoders hand to their callback, and the log lines they leave
 * when they refuse their arguments. Table rows wrap an encoder call in a lambda, so one loop can
 * run different encoders and compare the result with the row. The content builders work
 * differently: they return a string, which then travels inside a message as an escaped text
 * member. Log lines are gathered in one shared capture object, so a test has to clear it before it
 * counts.
 */
#include "Accessories/AccessoriesManager/DeviceJsonCodec.h"

#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace device_json;

// Runs one encoder and answers every text it handed to its callback.
template <typename Encode>
std::vector<std::string> sent(Encode encode)
{
    // A list rather than a single string lets a caller tell no message from one message and from
    // several.
    std::vector<std::string> texts;
    // The collector holds a reference to the local list, so an encoder must call it before
    // returning; a later call would write to a list that is gone.
    const JsonCallback collect = [&](const std::string& text) { texts.push_back(text); };
    encode(collect);
    return texts;
}

// One table row. The lambdas have different types, so std::function gives them a common one; the
// name appears in the failure message to show which row broke.
struct Golden {
    const char* name;
    std::function<void(const JsonCallback&)> encode;
    std::string expected;
};

// The comparison is on the whole text, so spacing, key spelling and value types count as well as
// the values. Keys are sorted whatever order they are given in: the toggles row passes
// toogleNameTessaryApp first, yet toggleAdminMode comes out ahead of it.
TEST(DeviceJsonCodec, EveryMessageIsCompactWithMembersInKeyOrder)
{
    // Some rows differ in what they do with empty or boolean input. An empty reset list leaves
    // cmd_content out, while one id adds it as JSON text. Empty manifest and config texts stay in
    // the message as "". isFinal is a JSON boolean, but userCanceled is the text "true". The post
    // refresh message uses msg_type "backend" and the key "serial" instead of "serial_num".
    const Golden cases[] = {
        {"one log", [](auto& cb) { encodeGetHeadsetLog("S1", "/tmp/a.log", cb); },
         R"({"cmd":"getHeadsetLog","msg_type":"advanceSetting","params":{"cmd_content":"/tmp/a.log","serial_num":"S1"}})"},
        {"several logs", [](auto& cb) { encodeCollectHeadsetLogs({"S1", "S2"}, "/tmp/logs", cb); },
         R"({"cmd":"getHeadsetLog","msg_type":"advanceSetting","params":{"devices":["S1","S2"],"path":"/tmp/logs"}})"},
        {"schema", [](auto& cb) {
             // These arguments are all texts, so swapping two of them still compiles; the distinct
             // values make a swap visible. The JSON passed as content must come out as an escaped
             // string, not as a nested object.
             encodeSchemaConfigReady("{\"a\":1}", "zrSchemaConfigReady", "P", "1.2", "S1", "D1", "Wired", "0", "local", cb);
         },
         R"({"cmd":"zrSchemaConfigReady","msg_type":"advanceSetting","params":{"cmd_content":"{\"a\":1}","connectionType":"Wired","dockSerial":"D1","product":"P","schemaStorage":"local","schemaVersion":"0","serial_num":"S1","softwareVersion":"1.2"}})"},
        {"config", [](auto& cb) { encodeSchemaConfigReady("", "zrConfigReady", "", "", "", "", "", "1", "cloud", cb); },
         R"({"cmd":"zrConfigReady","msg_type":"advanceSetting","params":{"cmd_content":"","connectionType":"","dockSerial":"","product":"","schemaStorage":"cloud","schemaVersion":"1","serial_num":"","softwareVersion":""}})"},
        {"reset all", [](auto& cb) { encodeResetSetting("S1", {}, cb); },
         R"({"cmd":"resetSetting","msg_type":"advanceSetting","params":{"serial_num":"S1"}})"},
        {"reset one", [](auto& cb) { encodeResetSetting("S1", {"Audio.Sidetone"}, cb); },
         R"({"cmd":"resetSetting","msg_type":"advanceSetting","params":{"cmd_content":"{\"setting\":[\"Audio.Sidetone\"]}","serial_num":"S1"}})"},
        {"update", [](auto& cb) { encodeUpdateSetting("S1", "{}", false, cb); },
         R"({"cmd":"updateSetting","msg_type":"advanceSetting","params":{"cmd_content":"{}","isFinal":false,"serial_num":"S1"}})"},
        {"image", [](auto& cb) { encodeImageReady("S1", "M", "/f.bin", cb); },
         R"({"cmd":"imageReady","msg_type":"advanceSetting","params":{"device_model":"M","filePath":"/f.bin","serial_num":"S1"}})"},
        {"manifest without sha", [](auto& cb) { encodeManifestReady("S1", "M", "2.0", "localUpgrade", "", "", cb); },
         R"({"cmd":"manifestReady","msg_type":"advanceSetting","params":{"device_model":"M","langaugeExtension":"","packageUrl":"localUpgrade","serial_num":"S1","sha":"","versionUpgradeTo":"2.0"}})"},
        {"configuration changed", [](auto& cb) { encodePeripheralConfigurationChanged("zr://d", cb); },
         R"({"cmd":"tovik.peripheral_configuration_changed","msg_type":"advanceSetting","params":{"zrDeviceUrl":"zr://d"}})"},
        {"toggles", [](auto& cb) { encodeSyncToggleFlags({{"toogleNameTessaryApp", "true"}, {"toggleAdminMode", "false"}}, cb); },
         R"({"cmd":"syncToggleFlags","msg_type":"advanceSetting","params":{"toggleAdminMode":"false","toogleNameTessaryApp":"true"}})"},
        {"language", [](auto& cb) { encodeRequestLanguageSupport("S1", cb); },
         R"({"cmd":"requestLanguageSupport","msg_type":"advanceSetting","params":{"serial_num":"S1"}})"},
        {"confirm declined", [](auto& cb) { encodeUpgradeConfirm("S1", "M", true, cb); },
         R"({"cmd":"upgradeConfirm","msg_type":"advanceSetting","params":{"device_model":"M","serial_num":"S1","userCanceled":"true"}})"},
        {"post refresh", [](auto& cb) { encodePostRefresh("S1", "30", "[]", cb); },
         R"({"cmd":"tarskPostRefresh","msg_type":"backend","params":{"cmd_content":"[]","duration":"30","serial":"S1"}})"},
    };
    for (const auto& c : cases) {
        const auto texts = sent(c.encode);
        // Stops the test here when the count is wrong, because reading texts[0] from an empty list
        // would be undefined.
        ASSERT_EQ(texts.size(), 1u) << c.name;
        EXPECT_EQ(texts[0], c.expected) << c.name;
    }
}

TEST(DeviceJsonCodec, RefusedArgumentsLogTheirLineAndSendNothing)
{
    auto& log = testing_support::LogCapture::instance();
    // An empty callback. The encoders have to test for it before they call it.
    const JsonCallback none;
    struct Refusal {
        const char* name;
        std::function<void(const JsonCallback&)> encode;
        bool withCallback; // refused even though a callback is given
        std::string line;  // empty: refused silently
        std::string level;
    };
    // A missing callback gives a Warn line, except in the collect, language and refresh encoders,
    // which return silently. An empty required argument gives an Error line even though a callback
    // is there to receive a message.
    const Refusal cases[] = {
        {"log without callback", [](auto& cb) { encodeGetHeadsetLog("S", "p", cb); }, false, "no callback provided, drop", "Warn"},
        {"collect without callback", [](auto& cb) { encodeCollectHeadsetLogs({"S"}, "p", cb); }, false, "", ""},
        {"schema without callback", [](auto& cb) { encodeSchemaConfigReady("", "zrConfigReady", "", "", "", "", "", "", "", cb); }, false, "no callback provided, drop", "Warn"},
        {"reset without callback", [](auto& cb) { encodeResetSetting("S", {}, cb); }, false, "no callback provided, drop", "Warn"},
        {"update without callback", [](auto& cb) { encodeUpdateSetting("S", "{}", true, cb); }, false, "no callback provided, drop", "Warn"},
        {"image without path", [](auto& cb) { encodeImageReady("S", "M", "", cb); }, true, "invalid parameter ", "Error"},
        {"image without serial", [](auto& cb) { encodeImageReady("", "M", "/f", cb); }, true, "invalid parameter ", "Error"},
        {"manifest without package", [](auto& cb) { encodeManifestReady("S", "M", "2.0", "", "sha", "en", cb); }, true, "invalid parameter ", "Error"},
        {"manifest without version", [](auto& cb) { encodeManifestReady("S", "M", "", "u", "sha", "en", cb); }, true, "invalid parameter ", "Error"},
        {"configuration without callback", [](auto& cb) { encodePeripheralConfigurationChanged("u", cb); }, false, "no callback provided, drop", "Warn"},
        {"empty toggles", [](auto& cb) { encodeSyncToggleFlags({}, cb); }, true, "invalid parameter ", "Error"},
        {"language without callback", [](auto& cb) { encodeRequestLanguageSupport("S", cb); }, false, "", ""},
        {"confirm without model", [](auto& cb) { encodeUpgradeConfirm("S", "", false, cb); }, true, "invalid parameter ", "Error"},
        {"refresh without callback", [](auto& cb) { encodePostRefresh("S", "0", "[]", cb); }, false, "", ""},
    };
    for (const auto& c : cases) {
        // The capture object is shared by the rows, so without this the same line from an earlier
        // row would push the count above 1.
        log.clear();
        if (c.withCallback) {
            EXPECT_TRUE(sent(c.encode).empty()) << c.name;
        } else {
            c.encode(none);
        }
        if (c.line.empty()) {
            // Silent means no Error and no Warn line; lines at other levels would not fail the
            // row.
            EXPECT_EQ(log.count("", "Error") + log.count("", "Warn"), 0u) << c.name;
        } else {
            EXPECT_EQ(log.count(c.line, c.level), 1u) << c.name;
        }
    }
}

// Builds one setting value. The type can be given as a text or, with an empty text, as a number:
// in the test below 1 is written as an integer, 2 as a boolean and 3 as a string.
setting_value value(std::string name, std::string text, std::string type, int32_t code = 0)
{
    return setting_value{std::move(name), std::move(text), std::move(type), code};
}

TEST(DeviceJsonCodec, SettingContentTypesEachValue)
{
    // Seven values go in and six come out. "5abc" becomes 5 because reading stops at the first
    // non-digit, "yes" becomes false where "true" becomes true, and the "float" value with code 0
    // is left out.
    const update_setting typed{"Audio.Sidetone",
                               {value("enabled", "true", "boolean"), value("level", "5abc", "integer"),
                                value("label", "Desk", "string"), value("flag", "yes", "", 2),
                                value("count", "-7", "", 1), value("text", "x", "", 3),
                                value("unknown", "9", "float", 0)}};
    EXPECT_EQ(encodeSettingContent(typed),
              R"({"setting":{"Audio.Sidetone":{"count":-7,"enabled":true,"flag":false,"label":"Desk","level":5,"text":"x"}}})");

    // With neither a type text nor a code the value is dropped, but its setting still appears with
    // an empty object.
    const update_setting untyped{"Audio.Eq", {value("mode", "1", "")}};
    EXPECT_EQ(encodeSettingContent(untyped), R"({"setting":{"Audio.Eq":{}}})");

    // A later group with the same key replaces the earlier one.
    const group_setting_update groups{{update_setting{"A", {value("v", "1", "integer")}},
                                       update_setting{"B", {value("v", "false", "boolean")}},
                                       update_setting{"A", {value("w", "s", "string")}}}};
    // The later "A" takes the place of the whole earlier object, so "v" is gone and not merged
    // with "w".
    EXPECT_EQ(encodeGroupSettingContent(groups), R"({"setting":{"A":{"w":"s"},"B":{"v":false}}})");

    // The content travels as a string inside "updateSetting".
    const auto texts = sent([&](auto& cb) { encodeUpdateSetting("S1", encodeSettingContent(untyped), true, cb); });
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0],
              R"({"cmd":"updateSetting","msg_type":"advanceSetting","params":{"cmd_content":"{\"setting\":{\"Audio.Eq\":{}}}","isFinal":true,"serial_num":"S1"}})");
}

// A bad integer leaves the builder as an exception, not as a refusal in the log, so a caller must
// be ready for it. 2147483648 is one more than a 32-bit int can hold, and an empty text counts as
// no number even when the type comes from code 1.
TEST(DeviceJsonCodec, IntegerValuesThatAreNotNumbersRaiseTheConversionError)
{
    EXPECT_THROW(encodeSettingContent(update_setting{"A", {value("v", "abc", "integer")}}), std::invalid_argument);
    EXPECT_THROW(encodeSettingContent(update_setting{"A", {value("v", "2147483648", "integer")}}), std::out_of_range);
    EXPECT_THROW(encodeGroupSettingContent(group_setting_update{{update_setting{"A", {value("v", "", "", 1)}}}}),
                 std::invalid_argument);
}

TEST(DeviceJsonCodec, NestedContentBuilders)
{
    // The ids keep the order they were given in; sorting applies to member names, not to list
    // entries.
    EXPECT_EQ(encodeResetContent({"B", "A"}), R"({"setting":["B","A"]})");
    // The single item is wrapped in an array and gets an empty "url" that the caller does not
    // pass.
    EXPECT_EQ(encodeInventoryItem("0", "Wired", "P", "Name", "S1", "1.0"),
              R"([{"connectionStatus":"0","connectionType":"Wired","deviceName":"Name","product":"P","serial":"S1","softwareVersion":"1.0","url":""}])");
}

TEST(DeviceJsonCodec, ToggleEncoderLogsEachValue)
{
    auto& log = testing_support::LogCapture::instance();
    log.clear();
    sent([](auto& cb) { encodeSyncToggleFlags({{"toggleNoLattisk", "true"}}, cb); });
    // The quotes around the value belong to the logged text.
    EXPECT_EQ(log.count("toggle name:\"true\"", "Debug"), 1u);
}

} // namespace
