// Converting host changes into protocol values, storing values and following awaited updates.

#include "settings_test_support.h"

#include "settings/config_data.h"

#include <gmock/gmock.h>

namespace {

using psm::config_data;
using psm::schema_data;

// One write as the callback of apply_setting saw it. The tests compare these through WriteOf,
// which also names the three numbers when an expectation fails.
struct Written {
    int usage_id = 0;
    int value = 0;
    int flag = 0;
};

// A configuration of hand-made records; no manager.
class SettingValuesTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a test may change these records, as some
    // do with companions and push flags, without affecting another one.
    void SetUp() override
    {
        plugin_log_capture::install();
        gain = add("Audio.Gain", psm::DISPLAY_DROPDOWN, 33);
        // Texts and values pair up by index: "Loud" is third here, so it stands for the third
        // value, 3.
        gain->enum_texts = {"Soft", "Default", "Loud"};
        gain->enum_values = {1, 2, 3};

        level = add("Audio.Level", psm::DISPLAY_SLIDER, 40);
        noise = add("Audio.Noise", psm::DISPLAY_SLIDER, 64);
        // A slider with an enum takes a text from the host: "High" has index 1 and becomes 9.
        // Audio.Level above has no enum and takes plain numbers.
        noise->enum_texts = {"Low", "High"};
        noise->enum_values = {0, 9};
        // The companion is what lets an automatic mode request take effect. The texts of this
        // slider hold no "Auto", while Audio.Plain below has a companion but no texts at all, so
        // the two cover different branches.
        noise->auto_companion = std::make_shared<schema_data>("Audio.Noise.Auto");
        plain_auto = add("Audio.Plain", psm::DISPLAY_SLIDER, 65);
        plain_auto->auto_companion = std::make_shared<schema_data>("Audio.Plain.Auto");

        toggle = add("Audio.Adaptive", psm::DISPLAY_SWITCH, 50);
        // The switch maps on to the value of "Auto", 2. Off is not written as 0 but handed to the
        // anchor.
        toggle->enum_texts = {"Auto", "Off"};
        toggle->enum_values = {2, 0};
        toggle->anchor = "Audio.Gain";
        sidetone = add("Audio.Sidetone", psm::DISPLAY_SWITCH, 21);
        reset = add("Device.Reset", psm::DISPLAY_BUTTON, 107);
        icon = add("Device.Icon", psm::DISPLAY_ICON, 5);

        admin = add("Camera.Mode_Admin", psm::DISPLAY_DROPDOWN, 70);
        admin->owner = 3;
        admin->enum_texts = {"Wide", "Narrow"};
        admin->enum_values = {0, 1};
        user = add("Camera.Mode_User", psm::DISPLAY_DROPDOWN, 71);
        user->owner = 3;
    }
    void TearDown() override { plugin_log_capture::uninstall(); }

    // Returns the same shared record that it registers, so a change made through the returned
    // pointer after this call is seen by the configuration. The tests rely on that when they set
    // push_event, pull_interval or auto_companion later.
    std::shared_ptr<schema_data> add(const std::string& key, int display, int usage)
    {
        auto record = std::make_shared<schema_data>(key);
        record->display_type = display;
        record->usage_id = usage;
        configuration.add_setting(record);
        return record;
    }

    // Runs the overload for host values and gathers what its callback receives. An empty result
    // therefore means that the change was refused or handed over, not that a write failed.
    std::vector<Written> apply(const std::string& key, const Json::Value& value,
                               psm::AUTO_SETTING request = psm::AUTO_NONE, std::string* anchor = nullptr)
    {
        std::vector<Written> written;
        std::string out;
        configuration.apply_setting(key, value, request, out,
                                    [&](int usage, int protocol, int flag, const psm::zrp_data& zrp) {
                                        // The fixture sets usage_id and leaves the zrp data alone,
                                        // so this checks in each write that both carry the same
                                        // id.
                                        EXPECT_EQ(zrp.id, usage);
                                        written.push_back({usage, protocol, flag});
                                    });
        // The text starts empty on each call and replaces what the caller's string held, so an
        // anchor from an earlier call does not linger.
        if (anchor) {
            *anchor = out;
        }
        return written;
    }

    config_data configuration{"Varen Tessa", "1-2-3"};
    std::shared_ptr<schema_data> gain, level, noise, plain_auto, toggle, sidetone, reset, icon, admin, user;
};

// A flag of -1 means that the write carries no automatic mode; 1 and 0 mean that it is switched on
// or off.
MATCHER_P3(WriteOf, usage, value, flag, "")
{
    return arg.usage_id == usage && arg.value == value && arg.flag == flag;
}

TEST_F(SettingValuesTest, HostValuesBecomeProtocolValuesByDisplayType)
{
    EXPECT_THAT(apply("Audio.Gain", "Loud"), ::testing::ElementsAre(WriteOf(33, 3, -1)));
    // "Medium" is not among the enum texts, so the conversion yields -1. That value is logged and
    // stops the write.
    EXPECT_THAT(apply("Audio.Gain", "Medium"), ::testing::IsEmpty());
    EXPECT_TRUE(plugin_log_capture::logged(" apply setting cid [33], value [-1]"));
    EXPECT_THAT(apply("Audio.Level", 70), ::testing::ElementsAre(WriteOf(40, 70, -1)));
    // A number sent as text is converted as well, so "70" gives the same write as 70, while "loud"
    // on the next line gives none.
    EXPECT_THAT(apply("Audio.Level", "70"), ::testing::ElementsAre(WriteOf(40, 70, -1)));
    EXPECT_THAT(apply("Audio.Level", "loud"), ::testing::IsEmpty());
    EXPECT_THAT(apply("Audio.Noise", "High"), ::testing::ElementsAre(WriteOf(64, 9, -1)));
    EXPECT_THAT(apply("Audio.Sidetone", true), ::testing::ElementsAre(WriteOf(21, 1, -1)));
    EXPECT_THAT(apply("Audio.Sidetone", false), ::testing::ElementsAre(WriteOf(21, 0, -1)));
    // A button writes -1 whatever the host sends with it. Here -1 is the value to be sent, unlike
    // for a dropdown, where it marks a failed conversion.
    EXPECT_THAT(apply("Device.Reset", Json::Value()), ::testing::ElementsAre(WriteOf(107, -1, -1)));
    EXPECT_THAT(apply("Device.Reset", "now"), ::testing::ElementsAre(WriteOf(107, -1, -1)));
    EXPECT_THAT(apply("Device.Icon", 1), ::testing::IsEmpty());
    EXPECT_THAT(apply("No.Such", 1), ::testing::IsEmpty());
    // Values of kinds the host never sends are refused, not thrown on.
    Json::Value array(Json::arrayValue);
    array.append(1);
    EXPECT_THAT(apply("Audio.Gain", array), ::testing::IsEmpty());
    Json::Value object(Json::objectValue);
    object["x"] = 1;
    EXPECT_THAT(apply("Audio.Level", object), ::testing::IsEmpty());
}

TEST_F(SettingValuesTest, AnEnumSwitchTurnedOffHandsOverToItsAnchor)
{
    std::string anchor;
    // Off yields no write. The key of the anchor comes back instead, so that the caller can apply
    // the anchored setting, here the gain.
    EXPECT_THAT(apply("Audio.Adaptive", false, psm::AUTO_NONE, &anchor), ::testing::IsEmpty());
    EXPECT_EQ(anchor, "Audio.Gain");
    EXPECT_THAT(apply("Audio.Adaptive", true, psm::AUTO_NONE, &anchor), ::testing::ElementsAre(WriteOf(50, 2, -1)));
}

TEST_F(SettingValuesTest, AutomaticModeRequests)
{
    // Enum texts without "Auto": the value becomes 1.
    EXPECT_THAT(apply("Audio.Noise", "High", psm::AUTO_ON), ::testing::ElementsAre(WriteOf(64, 1, 1)));
    // Switching automatic mode off keeps the converted value: "High" still becomes 9, and just the
    // flag changes to 0.
    EXPECT_THAT(apply("Audio.Noise", "High", psm::AUTO_OFF), ::testing::ElementsAre(WriteOf(64, 9, 0)));
    // No enum texts: the slider keeps its own value.
    EXPECT_THAT(apply("Audio.Plain", 30, psm::AUTO_ON), ::testing::ElementsAre(WriteOf(65, 30, 1)));
    // An empty value with automatic mode on and an "Auto" choice.
    toggle->auto_companion = std::make_shared<schema_data>("Audio.Adaptive.Auto");
    // With no value to convert, the "Auto" text decides: it has index 0 in the enum, so 2 is
    // written along with flag 1.
    EXPECT_THAT(apply("Audio.Adaptive", Json::Value(), psm::AUTO_ON), ::testing::ElementsAre(WriteOf(50, 2, 1)));
    // Without a companion the request changes nothing.
    EXPECT_THAT(apply("Audio.Level", 5, psm::AUTO_ON), ::testing::ElementsAre(WriteOf(40, 5, -1)));
}

TEST_F(SettingValuesTest, ProtocolAndTextWrites)
{
    std::vector<Written> written;
    // This overload takes a value already in protocol form, so 2 passes through without a lookup
    // in the enum texts.
    configuration.apply_setting("Audio.Gain", 2, [&](int usage, int value, int flag, const psm::zrp_data&) {
        written.push_back({usage, value, flag});
    });
    // Here -1 means that there is nothing to write, so the list checked below holds the first
    // write alone.
    configuration.apply_setting("Audio.Gain", -1, [&](int usage, int value, int flag, const psm::zrp_data&) {
        written.push_back({usage, value, flag});
    });
    EXPECT_THAT(written, ::testing::ElementsAre(WriteOf(33, 2, -1)));

    std::string text;
    configuration.apply_zib_setting("Audio.Gain", "s3cret-token", [&](int usage, const std::string& value,
                                                                      const psm::zrp_data&) { text = value; });
    EXPECT_EQ(text, "s3cret-token");
    // The value may be a credential: only its length is logged.
    EXPECT_FALSE(plugin_log_capture::logged("s3cret-token"));
    // The text "s3cret-token" has 6 + 1 + 5 = 12 characters, which is the length expected in the
    // log.
    EXPECT_TRUE(plugin_log_capture::logged(" apply setting cid [33], value length [12]"));
}

TEST_F(SettingValuesTest, StoredValuesDualHandOverAndComparison)
{
    std::vector<std::string> forwarded;
    const auto keep = [&](const std::string&, const std::string& key, int, const psm::setting_value&,
                          const psm::zrp_data&) { forwarded.push_back(key); };
    configuration.set_serial("SN-1");

    // The marker on the admin setting is stored but not forwarded. From then on both keys of the
    // pair report that the user setting is followed.
    configuration.set_setting_value("Camera.Mode_Admin", std::string(psm::kFollowUserConfig), keep);
    EXPECT_TRUE(forwarded.empty());
    EXPECT_TRUE(configuration.follows_user_config("Camera.Mode_User"));
    EXPECT_TRUE(configuration.follows_user_config("Camera.Mode_Admin"));
    EXPECT_FALSE(configuration.follows_user_config("Audio.Gain"));

    // A real value ends the following for the pair and is forwarded under the admin key alone.
    configuration.set_setting_value("Camera.Mode_Admin", 1, keep);
    EXPECT_THAT(forwarded, ::testing::ElementsAre("Camera.Mode_Admin"));
    EXPECT_FALSE(configuration.follows_user_config("Camera.Mode_User"));

    configuration.set_setting_value("No.Such", 1, keep);
    EXPECT_TRUE(plugin_log_capture::logged("WARN setting[No.Such] not found for serial[SN-1]"));

    configuration.set_setting_value("Audio.Sidetone", true, keep);
    EXPECT_TRUE(configuration.is_same_value("Audio.Sidetone", true));
    // The comparison includes the type: a stored true equals true but not the integer 1.
    EXPECT_FALSE(configuration.is_same_value("Audio.Sidetone", 1));
    // Nothing was stored for this setting, so no value counts as the same.
    EXPECT_FALSE(configuration.is_same_value("Audio.Level", 1));
}

TEST_F(SettingValuesTest, ReportedTextsFollowTheEnum)
{
    EXPECT_EQ(configuration.parse_value_per_schema("Audio.Gain", "Loud"), psm::setting_value(3));
    EXPECT_EQ(configuration.parse_value_per_schema("Audio.Gain", "Medium"), psm::setting_value(-1));
    EXPECT_TRUE(plugin_log_capture::logged("WARN converting setting[Audio.Gain]-value[Medium]"));
    // A setting without enum texts keeps the reported text as it is, where the gain above turns an
    // unlisted one into -1.
    EXPECT_EQ(configuration.parse_value_per_schema("Audio.Level", "Medium"), psm::setting_value(std::string("Medium")));
    // The marker comes back as text although this setting has enum texts. Were it looked up like
    // other texts, the information that the user setting is followed would be lost.
    EXPECT_EQ(configuration.parse_value_per_schema("Camera.Mode_Admin", psm::kFollowUserConfig),
              psm::setting_value(std::string(psm::kFollowUserConfig)));
}

TEST_F(SettingValuesTest, AwaitedUpdatesCompleteWhenEveryAnswerArrived)
{
    EXPECT_FALSE(configuration.update_setting_list(7));
    EXPECT_TRUE(plugin_log_capture::logged("empty settungUpdateList"));

    configuration.update_setting_list("Audio.Gain", 7);
    configuration.update_setting_list("Audio.Level", 8);
    // One of two answers has arrived. The count stays at 2 because answered entries remain until
    // the whole set is complete; the answer for 8 then clears both at once.
    EXPECT_FALSE(configuration.update_setting_list(7));
    EXPECT_EQ(configuration.awaited_count(), 2u);
    EXPECT_TRUE(configuration.update_setting_list(8));
    EXPECT_EQ(configuration.awaited_count(), 0u);

    configuration.update_setting_list("Audio.Gain", 7);
    // Removing by key drops an entry without waiting for its answer.
    configuration.remove_setting_list("Audio.Gain");
    EXPECT_EQ(configuration.awaited_count(), 0u);
}

TEST_F(SettingValuesTest, PushEventsPullsAndLanguages)
{
    sidetone->push_event = true;
    level->pull_interval = 300;
    EXPECT_TRUE(configuration.is_push_event_notification(21));
    EXPECT_FALSE(configuration.is_push_event_notification(33));

    std::vector<std::pair<int, int>> pulls;
    configuration.report_pull_intervals([&](const std::string&, int usage, int interval) {
        pulls.emplace_back(usage, interval);
    });
    // Of the records made in SetUp just the level has a pull interval, so the others must not be
    // reported.
    EXPECT_THAT(pulls, ::testing::ElementsAre(std::make_pair(40, 300)));

    EXPECT_TRUE(configuration.get_language_list().empty());
    auto language = add("Audible.General.Language", psm::DISPLAY_DROPDOWN, 20);
    // Texts and codes pair up by index. The second "English" would map to en_GB, but the first
    // pairing, en_US, is kept. "Extra" has index 3 and no code there, so it is left out.
    language->enum_texts = {"English", "Deutsch", "English", "Extra"};
    language->enum_value_texts = {"en_US", "de_DE", "en_GB"};
    EXPECT_EQ(configuration.get_language_list(),
              (std::map<std::string, std::string>{{"Deutsch", "de_DE"}, {"English", "en_US"}}));
}

} // namespace
