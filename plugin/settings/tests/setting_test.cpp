/*
 * Builds setting records by hand, turns them into the two JSON messages of setting_ui_data, the
 * page update and the configuration report, and compares the text with exact literals. Both
 * messages carry the settings as a string of JSON inside the outer JSON, so helpers parse the
 * outer layer and hand back the inner text. The feature flag link and the log writer are installed
 * through free functions, so the fixture swaps them in before a test and restores them afterwards.
 * Captured log lines are shared by the tests and cleared at each start.
 */
#include "settings/setting.h"

#include "device/control_link.h"
#include "device/plugin_log.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using plugin_setting_mgmt::setting;
using plugin_setting_mgmt::setting_ui_data;

// Answers true for one flag name and only when built with true, so a lookup of another flag reads
// as off.
class FlagLink : public headset_plugin::control_link {
public:
    explicit FlagLink(bool no_lattisk) : no_lattisk_(no_lattisk) {}
    bool get_feature_flag(const std::string& name) override { return name == "toggleNoLattisk" && no_lattisk_; }

private:
    bool no_lattisk_;
};

std::mutex log_mutex;
std::vector<std::string> log_lines; // guarded by log_mutex

// The log writer is a plain function without an object behind it, which is why the lines live at
// namespace scope. A line is cut to 1023 characters by the buffer, while the return value is the
// full length vsnprintf reports.
int keep_line(const char* format, va_list args)
{
    char line[1024];
    const int written = std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard lock(log_mutex);
    log_lines.emplace_back(line);
    return written;
}

class SettingRecordsTest : public ::testing::Test {
protected:
    // The lines go first because earlier tests leave theirs behind. The link starts as null, so a
    // test that never calls update_text runs without one.
    void SetUp() override
    {
        {
            std::lock_guard lock(log_mutex);
            log_lines.clear();
        }
        previous_writer_ = headset_plugin::set_plugin_log_writer(keep_line);
        previous_link_ = headset_plugin::set_control_link(nullptr);
        data_.command = "updateSetting";
        data_.device_id = "dev-1";
        data_.product = "Vistora";
        data_.model = "Varen Vistora 1080p";
        data_.serial = "S1";
        data_.dock_serial = "D1";
        data_.software_version = "1.2.3";
        data_.device_url = "https://zr.example/dev-1";
    }
    // Puts back what SetUp found, for the suites that run later in the same program.
    void TearDown() override
    {
        headset_plugin::set_control_link(std::move(previous_link_));
        headset_plugin::set_plugin_log_writer(previous_writer_);
    }

    headset_plugin::plugin_log_writer previous_writer_ = nullptr;
    std::shared_ptr<headset_plugin::control_link> previous_link_;

    // Hands back the same object that data_ holds, so a test can go on setting properties after
    // the entry was added and still see them in the output.
    std::shared_ptr<setting> add(const std::string& name)
    {
        auto entry = std::make_shared<setting>(name);
        data_.add_setting(name, entry);
        return entry;
    }

    // Installs a new link on each call, so one test can compare both answers of the flag. The link
    // stays in place until the next call or TearDown.
    std::string update_text(bool no_lattisk, bool refresh = true)
    {
        headset_plugin::set_control_link(std::make_shared<FlagLink>(no_lattisk));
        std::string out;
        data_.to_json(out, refresh);
        return out;
    }

    // The "setting" member, which travels as a string holding compact JSON.
    static std::string settings_text(const std::string& message)
    {
        Json::Value root;
        std::istringstream in(message);
        in >> root;
        // The inner text is returned unparsed, so comparisons with it also fix member order and
        // spacing.
        EXPECT_TRUE(root["params"]["setting"].isString());
        return root["params"]["setting"].asString();
    }

    // Counterpart of settings_text for the report, whose inner JSON sits under cmd_content instead
    // of setting.
    std::string report_content()
    {
        std::string out;
        data_.report_local_setting(out);
        Json::Value root;
        std::istringstream in(out);
        in >> root;
        EXPECT_EQ(root["cmd"].asString(), "reportConfig");
        return root["params"]["cmd_content"].asString();
    }

    // Matches the whole line, so the expected text must include a prefix such as WARN.
    bool logged(const std::string& line)
    {
        std::lock_guard lock(log_mutex);
        return std::find(log_lines.begin(), log_lines.end(), line) != log_lines.end();
    }

    setting_ui_data data_;
};

TEST_F(SettingRecordsTest, UpdateSettingMessageMatchesTheHostsTextWithTheSettingsAsAString)
{
    // Added first but expected second: members come out sorted by name, so Firmware.Channel
    // precedes Image.Focus. The text "true" given to set_auto_display must appear as a JSON
    // boolean under "default".
    auto focus = add("Image.Focus");
    focus->set_property("displayName", std::string("Focus"));
    focus->set_property("current", 120);
    focus->set_property("owner", 0);
    focus->set_property("readOnly", false);
    focus->set_auto_display("toggle", "true");
    focus->set_auto_current(1);
    Json::Value hints;
    hints["widget"] = "slider";
    focus->set_rendering_hints(hints);
    auto channel = add("Firmware.Channel");
    channel->add_enum_value("Stable");
    channel->add_enum_value("Beta");
    channel->set_property("current", std::string("Stable"));

    EXPECT_EQ(update_text(false),
              R"({"cmd":"updateSetting","msg_type":"advanceSetting","params":{"deviceId":"dev-1",)"
              R"("dockSerial":"D1","model":"Varen Vistora 1080p","product":"Vistora","refresh":true,)"
              R"("serial":"S1","setting":"{\"Firmware.Channel\":{\"current\":\"Stable\",)"
              R"(\"enum\":[\"Stable\",\"Beta\"],\"renderingHints\":null},\"Image.Focus\":{\"auto\":)"
              R"({\"current\":1,\"default\":true,\"displayType\":\"toggle\"},\"current\":120,)"
              R"(\"displayName\":\"Focus\",\"owner\":0,\"readOnly\":false,)"
              R"(\"renderingHints\":{\"widget\":\"slider\"}}}","softwareVersion":"1.2.3"}})");
    EXPECT_TRUE(logged("iterating auto property name displayType"));
}

TEST_F(SettingRecordsTest, PropertiesNamedLikeTheEntryMembersAreReplacedByThem)
{
    // The three name clashes end differently. The property "enum" beats the array holding "a", the
    // auto block replaces the 7, and renderingHints is null because no hints were set, whatever
    // the property says.
    auto odd = add("Odd");
    odd->add_enum_value("a");
    odd->set_property("enum", std::string("property wins over the array"));
    odd->set_property("auto", 7);
    odd->set_property("renderingHints", std::string("dropped"));
    odd->set_auto_current(0);
    EXPECT_EQ(settings_text(update_text(false, false)),
              R"({"Odd":{"auto":{"current":0},"enum":"property wins over the array","renderingHints":null}})");

    // Without auto properties a property named "auto" stays.
    setting_ui_data plain;
    auto only = std::make_shared<setting>("P");
    only->set_property("auto", 7);
    plain.add_setting("P", only);
    std::string out;
    plain.to_json(out, false);
    EXPECT_EQ(settings_text(out), R"({"P":{"auto":7,"renderingHints":null}})");
}

TEST_F(SettingRecordsTest, FirstValueStoredUnderANameIsKept)
{
    auto entry = add("A");
    entry->set_property("current", 1);
    entry->set_property("current", 2);
    entry->set_auto_display("toggle", "false");
    entry->set_auto_display("list", "true");
    entry->set_auto_current(0);
    entry->set_auto_current(1);
    EXPECT_FALSE(data_.empty());
    // A second entry under a known name is ignored like a second property value: the output below
    // still shows the first entry's values.
    data_.add_setting("A", std::make_shared<setting>("replacement"));
    EXPECT_EQ(settings_text(update_text(false)),
              R"({"A":{"auto":{"current":0,"default":false,"displayType":"toggle"},"current":1,"renderingHints":null}})");
}

TEST_F(SettingRecordsTest, DualSettingIsLeftOutOfThePagesUnlessTheToggleIsSetButIsAlwaysReported)
{
    auto dual = add("Audio.Dual");
    dual->set_dual(1);
    dual->set_property("current", 3);
    dual->set_property("owner", 0);
    // Has no current value, so it shows on the pages but is absent from the report.
    add("Plain")->set_property("owner", 0);

    EXPECT_EQ(settings_text(update_text(false)), R"({"Plain":{"owner":0,"renderingHints":null}})");
    EXPECT_TRUE(logged("skip dual setting Audio.Dual"));
    EXPECT_EQ(settings_text(update_text(true)),
              R"({"Audio.Dual":{"current":3,"owner":0,"renderingHints":null},"Plain":{"owner":0,"renderingHints":null}})");
    EXPECT_EQ(report_content(), R"({"Audio.Dual":{"value":3}})");
}

TEST_F(SettingRecordsTest, ReportConfigCarriesTheCurrentValuesByTheRulesOfOwnerAndAutoMode)
{
    auto admin = add("Admin.Int");
    admin->set_property("owner", 1);
    admin->set_property("current", 9);
    // An owner stored as text is not read as an integer, so "1" does not mark an admin setting
    // here: the value is reported and a warning logged. A missing owner is treated the same way.
    auto text_owner = add("Admin.Text");
    text_owner->set_property("owner", std::string("1"));
    text_owner->set_property("current", true);
    // Auto mode is on by default here, but no auto "current" is set, so the plain value 5 is still
    // reported.
    auto auto_on = add("Image.Balance");
    auto_on->set_property("owner", 0);
    auto_on->set_property("current", 5);
    auto_on->set_auto_display("toggle", "true");
    auto auto_off = add("Image.Flicker.Anti");
    auto_off->set_property("owner", 0);
    auto_off->set_property("current", 2);
    // An empty text as current value is left out of the report.
    auto empty_current = add("Name");
    empty_current->set_property("owner", 0);
    empty_current->set_property("current", std::string());
    add("NoOwner")->set_property("current", std::string("x"));

    const std::string content = report_content();
    EXPECT_EQ(content, R"({"Admin.Text":{"value":true},"Image.Balance":{"value":5},)"
                       R"("Image.Flicker.Anti":{"value":2},"NoOwner":{"value":"x"}})");
    EXPECT_TRUE(logged("skip reporting admin setting [Admin.Int]"));
    EXPECT_TRUE(logged("WARN owner property not stored as int in setting[Admin.Text]"));
    EXPECT_TRUE(logged("WARN owner property missing from setting[NoOwner]"));

    // The admin setting is still on the pages.
    EXPECT_NE(settings_text(update_text(false)).find("\"Admin.Int\""), std::string::npos);
}

TEST_F(SettingRecordsTest, ReportConfigMessageMatchesTheHostsText)
{
    auto zoom = add("Camera.Zoom");
    zoom->set_property("owner", 0);
    zoom->set_property("current", 150);
    std::string out;
    data_.report_local_setting(out);
    EXPECT_EQ(out, R"({"cmd":"reportConfig","msg_type":"advanceSetting","params":{)"
                   R"("cmd_content":"{\"Camera.Zoom\":{\"value\":150}}","model":"Varen Vistora 1080p",)"
                   R"("serial_num":"S1","softwareVersion":"1.2.3","zrDeviceUrl":"https://zr.example/dev-1"}})");
}

TEST_F(SettingRecordsTest, AutoCurrentDecidesWhetherTheValueIsReported)
{
    struct Case {
        const char* label;
        // Holds text, an integer or a boolean. Text is reported as a boolean, so "true" becomes
        // true and "on" becomes false, while the integers 1 and 0 stay numbers. When the result is
        // on, the plain value 5 is dropped and S.Auto stands alone.
        plugin_setting_mgmt::setting_value auto_current;
        const char* expected;
    };
    const Case cases[] = {
        {"text true", std::string("true"), R"({"S.Auto":{"value":true}})"},
        {"text false", std::string("false"), R"({"S":{"value":5},"S.Auto":{"value":false}})"},
        {"other text counts as off", std::string("on"), R"({"S":{"value":5},"S.Auto":{"value":false}})"},
        {"integer on", 1, R"({"S.Auto":{"value":1}})"},
        {"integer off", 0, R"({"S":{"value":5},"S.Auto":{"value":0}})"},
        {"boolean on", true, R"({"S.Auto":{"value":true}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs its own container, since a second entry named "S" would be ignored in
        // favour of the first.
        setting_ui_data data;
        auto entry = std::make_shared<setting>("S");
        entry->set_property("owner", 0);
        entry->set_property("current", 5);
        entry->set_auto_property("current", c.auto_current);
        data.add_setting("S", entry);
        data.device_url = "u";
        std::string out;
        data.report_local_setting(out);
        Json::Value root;
        std::istringstream(out) >> root;
        EXPECT_EQ(root["params"]["cmd_content"].asString(), c.expected);
    }
}

} // namespace
