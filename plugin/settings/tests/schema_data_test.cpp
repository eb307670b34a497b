// Reading a product's settings schema into setting records and a device configuration.

#include "settings_test_support.h"

#include "settings/config_data.h"
#include "settings/schema_data.h"

#include <gmock/gmock.h>

namespace {

using psm::schema_data;

// Parses the entry text and passes it to read_schema_entry as the schema reader would get it for
// one key. The callback receives the channel default; it stores the text only when the caller
// passed a pointer, so tests that leave channel_default null simply ignore it. A parse failure is
// recorded with EXPECT_TRUE and does not stop the call.
std::shared_ptr<schema_data> read(const std::string& key, const std::string& entry_json,
                                  std::string* channel_default = nullptr)
{
    Json::Value entry;
    EXPECT_TRUE(headset_plugin::parse_json(entry_json, entry)) << entry_json;
    return psm::read_schema_entry(key, entry, [channel_default](const std::string& text) {
        if (channel_default) {
            *channel_default = text;
        }
    });
}

// Installs the log capture before a test body runs and removes it afterwards. The logged() checks
// in these tests depend on it, so a test that looks for log lines needs this fixture or one that
// does the same.
class SchemaRecordTest : public ::testing::Test {
protected:
    void SetUp() override { plugin_log_capture::install(); }
    void TearDown() override { plugin_log_capture::uninstall(); }
};

TEST_F(SchemaRecordTest, AnEntryBecomesTheRecordItDescribes)
{
    const auto record = read("Audio.Microphone.Gain", R"({
        "access": "public-api", "order": 3, "beta": true, "note": "", "weight": 1.5,
        "schema": {"type": "string", "owner": "user", "readOnly": true, "hidden": false, "default": "Default",
                   "enum": ["Softer", "Soft", "Default", "Loud", "Louder"], "enumHid": [0, 1, 2, 3, 4],
                   "zrp": {"dataType": "integer", "dataSize": 1, "id": 33}},
        "renderingHints": {"displayType": "dropdown", "displayValues": {"Gain": {"value": "Microphone Gain"}},
                           "timeReduction": 5}})");
    EXPECT_EQ(record->id, "Audio.Microphone.Gain");
    EXPECT_EQ(record->group, "Audio");
    EXPECT_EQ(record->type, psm::SETTING_TYPE_STRING);
    // The owner text is stored as a number: "user" becomes 2. An owner of the wrong JSON kind
    // leaves 0, as the test of unexpected kinds below shows.
    EXPECT_EQ(record->owner, 2);
    EXPECT_TRUE(record->read_only);
    EXPECT_FALSE(record->hidden);
    EXPECT_EQ(record->default_value, "Default");
    EXPECT_THAT(record->enum_texts, ::testing::ElementsAre("Softer", "Soft", "Default", "Loud", "Louder"));
    EXPECT_THAT(record->enum_values, ::testing::ElementsAre(0, 1, 2, 3, 4));
    EXPECT_EQ(record->usage_id, 33);
    // The "zrp" object here has no "targetId", so the target keeps -1. That differs from "id",
    // whose absence inside a "zrp" object gives 0.
    EXPECT_EQ(record->target_id, -1);
    EXPECT_EQ(record->data_type, 1);
    EXPECT_EQ(record->data_size, 1);
    EXPECT_EQ(record->display_type, psm::DISPLAY_DROPDOWN);
    EXPECT_EQ(record->display_name, "Microphone Gain");
    EXPECT_TRUE(record->rendering_hints.isObject());
    // Plain members are attributes; an empty text and a real number are not.
    EXPECT_EQ(record->attributes, (std::map<std::string, std::string>{
                                      {"access", "public-api"}, {"beta", "1"}, {"order", "3"}, {"timeReduction", "5"}}));
    EXPECT_TRUE(record->is_valid());

    // The text's position in enum_texts selects the number at the same position in enum_values:
    // "Loud" is at index 3, where the value is 3. An unknown text gives kNotConvertible here but
    // -1 from enum_value_of, so a caller has to test for the result of the function it used.
    EXPECT_EQ(record->enum_to_int("Loud"), 3);
    EXPECT_EQ(record->enum_to_int("Medium"), psm::kNotConvertible);
    EXPECT_TRUE(plugin_log_capture::logged("ERROR converting value[Medium] to int for setting[Audio.Microphone.Gain]"));
    EXPECT_EQ(record->enum_value_of("Medium"), -1);
    // The reverse lookup goes from protocol value to text. The value 4 is at index 4 and gives
    // "Louder"; 9 is not in the list and gives an empty text, not an error.
    EXPECT_EQ(record->value_to_enum(4), "Louder");
    EXPECT_EQ(record->value_to_enum(9), "");
}

TEST_F(SchemaRecordTest, DisplayCodesFollowTheirTexts)
{
    // An unknown display type such as "wheel" and an empty one both give code 0, so 0 cannot tell
    // the two apart.
    const std::vector<std::pair<std::string, int>> cases = {
        {"dropdown", 1}, {"slider", 2}, {"switch", 3}, {"label", 4}, {"icon", 5},
        {"button", 6},   {"panel", 7},  {"wheel", 0},  {"", 0},
    };
    for (const auto& [text, code] : cases) {
        // The text is spliced between the quotes of the raw string: "slider" yields
        // {"renderingHints": {"displayType": "slider"}}. A text with a quote or backslash would
        // break the JSON.
        const auto record = read("A.B", R"({"renderingHints": {"displayType": ")" + text + R"("}})");
        EXPECT_EQ(record->display_type, code) << text;
    }
}

TEST_F(SchemaRecordTest, EdgeCasesOfTheEntryFormat)
{
    // The first member of "displayValues" in byte order names the setting.
    auto record = read("A.B", R"({"renderingHints": {"displayValues": {
        "Audio.Sidetone": {"value": "second"}, "Adaptive": {"value": "first"}}}})");
    // "Adaptive" is written second but sorts first, because 'd' comes before 'u' in the second
    // byte. jsoncpp keeps object members sorted by key, so the order in the source text plays no
    // part.
    EXPECT_EQ(record->display_name, "first");

    // One bound alone sets neither; such an integer setting is invalid.
    record = read("A.B", R"({"schema": {"type": "integer", "owner": "user", "minimum": 0},
                             "renderingHints": {"displayType": "slider"}})");
    EXPECT_EQ(record->minimum, -1);
    EXPECT_EQ(record->maximum, -1);
    EXPECT_FALSE(record->is_valid());

    // A boolean default sets default_on only on an auto setting.
    record = read("Camera.Focus.Auto", R"({"schema": {"default": true}})");
    // A boolean default is kept as the text "1", not "true". The key ends in ".Auto", so the same
    // default also sets default_on; "Audio.Sidetone" below gets the text alone.
    EXPECT_EQ(record->default_value, "1");
    EXPECT_TRUE(record->default_on);
    record = read("Audio.Sidetone", R"({"schema": {"default": true}})");
    EXPECT_EQ(record->default_value, "1");
    EXPECT_FALSE(record->default_on);

    // Integer and text protocol values go to their own lists; anything else is warned about.
    record = read("A.B", R"({"schema": {"enumHid": [0, "en_US", 1.5]}})");
    // The position in "enumHid" is not kept when kinds are mixed: "en_US" is second in the entry
    // but first in enum_value_texts, and 1.5 lands in neither list.
    EXPECT_THAT(record->enum_values, ::testing::ElementsAre(0));
    EXPECT_THAT(record->enum_value_texts, ::testing::ElementsAre("en_US"));
    EXPECT_TRUE(plugin_log_capture::logged("WARN TODO handle none int/string enums!!"));

    // A "zrp" object without "id" binds usage 0; no "zrp" keeps -1.
    EXPECT_EQ(read("A.B", R"({"schema": {"zrp": {"dataType": "integer"}}})")->usage_id, 0);
    EXPECT_EQ(read("A.B", R"({"schema": {"type": "integer"}})")->usage_id, -1);
}

TEST_F(SchemaRecordTest, KeysGiveGroupAndAutoMode)
{
    // The group is the text before the first dot, or the whole key when there is no dot. A key
    // counts as automatic when its last part is exactly "Auto", so "Audio.Automatic" does not, and
    // the empty part in "Audio..Noise.Auto" makes no difference.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"Audio", "Audio", false},
        {"Audio..Noise.Auto", "Audio", true},
        {"Audio.Noise.Auto", "Audio", true},
        {"Audio.Automatic", "Audio", false},
        {"", "", false},
    };
    for (const auto& [key, group, automatic] : cases) {
        const schema_data record(key);
        EXPECT_EQ(record.group, group) << key;
        EXPECT_EQ(record.is_auto, automatic) << key;
    }
    // Dropping the ".Auto" ending gives the key of the setting that the automatic record belongs
    // to, which is how the two are later paired.
    EXPECT_EQ(schema_data("Audio.Noise.Auto").auto_base_name(), "Audio.Noise");
}

TEST_F(SchemaRecordTest, TheChannelDefaultIsHandedOver)
{
    std::string channel;
    // The channel default reaches the caller through the callback in addition to being read into
    // the record's entry. The log line writes the key in lower case and starts with a space.
    const auto record = read("Firmware.Channel", R"({"schema": {"type": "string", "default": "beta"}})", &channel);
    EXPECT_EQ(channel, "beta");
    EXPECT_TRUE(plugin_log_capture::logged(" firmware.channel schema default is:[beta]"));
}

TEST_F(SchemaRecordTest, MembersOfUnexpectedKindsAreSkippedWithoutThrowing)
{
    // Nearly every member here has a JSON kind the reader does not expect, and each is to leave
    // its field at the initial value. The kind has to be tested before converting, since jsoncpp
    // throws when, for example, an object is asked for its text.
    const auto record = read("A.B", R"({"schema": {"type": 5, "owner": ["admin"], "readOnly": "yes",
        "default": {"x": 1}, "minimum": "0", "maximum": true, "enum": "Soft", "enumHid": {"a": 1},
        "zrp": {"dataType": 1, "id": "33", "dataSize": 1.5, "targetId": null}},
        "renderingHints": {"displayType": 2, "displayValues": [1, 2], "pushEvent": "true",
                           "pullInterval": "300", "auto": 7}})");
    EXPECT_EQ(record->type, psm::SETTING_TYPE_NONE);
    EXPECT_EQ(record->owner, 0);
    EXPECT_EQ(record->default_value, "");
    EXPECT_EQ(record->minimum, -1);
    EXPECT_TRUE(record->enum_texts.empty());
    // The text "33" is not converted to a number. The usage is 0 and not -1 because the "zrp"
    // object itself is present; -1 is kept when there is no such object.
    EXPECT_EQ(record->usage_id, 0);
    EXPECT_EQ(record->target_id, -1);
    EXPECT_EQ(record->display_type, 0);
    EXPECT_EQ(record->pull_interval, 0);
    EXPECT_EQ(record->auto_target, "");
}

TEST_F(SchemaRecordTest, PairedListsAreReadOnlyAsFarAsBothReach)
{
    // The three lists are given lengths 3, 2 and 4 on purpose. "Three" is at index 2, past the end
    // of enum_values, so both number lookups fail. "c" is also at index 2 and finds "Three", while
    // "d" at index 3 has no text to match.
    schema_data record("A.B");
    record.enum_texts = {"One", "Two", "Three"};
    record.enum_values = {1, 2};
    record.enum_value_texts = {"a", "b", "c", "d"};
    EXPECT_EQ(record.enum_value_of("Three"), -1);
    EXPECT_EQ(record.enum_to_int("Three"), psm::kNotConvertible);
    EXPECT_EQ(record.hid_text_to_enum("c"), "Three");
    EXPECT_EQ(record.hid_text_to_enum("d"), "");
    // One text against two values cannot be paired, so the merge adds nothing and the list keeps
    // its 3 texts. A partial merge would shift the pairing of later positions.
    record.merge_enum({"Auto"}, {7, 8});
    EXPECT_EQ(record.enum_texts.size(), 3u);
}

// The configuration a schema builds ------------------------------------------------------------------

class SchemaReaderTest : public ManagerFixture {};

TEST_F(SchemaReaderTest, ASchemaBecomesAConfigurationWithLinkedAutoSettings)
{
    read_schema();
    auto configuration = config();
    ASSERT_NE(configuration, nullptr);
    EXPECT_EQ(configuration->product(), "Varen Tessa 66");
    EXPECT_EQ(configuration->serial(), "SN-1");
    EXPECT_EQ(configuration->device_id(), "device_id");
    EXPECT_THAT(configuration->connections(), ::testing::ElementsAre("Wired"));
    // The configuration keeps the hash of the schema text it was built from. The up-to-date test
    // compares against it, so it has to come from the same function over the same unaltered text.
    EXPECT_EQ(configuration->schema_hash(), psm::schema_text_hash(kProductSchema));
    EXPECT_TRUE(configuration->has_dual_settings());

    std::vector<std::string> names;
    configuration->get_setting_names(names);
    // The automatic record is left out of the listed names but can still be found by its key, as
    // the lookup below shows. Code that walks the names therefore does not meet it as a setting of
    // its own.
    EXPECT_THAT(names, ::testing::Not(::testing::Contains("Audio.Noise.Auto")));
    EXPECT_THAT(names, ::testing::Contains("Audio.Noise"));
    auto automatic = configuration->find_setting("Audio.Noise.Auto");
    ASSERT_NE(automatic, nullptr);
    EXPECT_TRUE(automatic->default_on);

    // The auto companion is linked and its choices are merged into the setting's.
    auto noise = configuration->find_setting("Audio.Noise");
    EXPECT_EQ(noise->auto_companion, automatic);
    EXPECT_THAT(noise->enum_texts, ::testing::ElementsAre("Auto", "Off"));
    EXPECT_EQ(noise->auto_state(), psm::AUTO_ON);
    EXPECT_EQ(configuration->find_setting_by_usage(64), noise);

    // Dual pair and administrator settings.
    EXPECT_TRUE(configuration->is_dual_admin_setting("Camera.Mode_Admin"));
    EXPECT_TRUE(configuration->is_dual_user_setting("Camera.Mode_User"));
    EXPECT_FALSE(configuration->is_dual_admin_setting("Camera.Mode_User"));
    EXPECT_TRUE(configuration->has_admin_setting("Security.Lock"));
    EXPECT_TRUE(plugin_log_capture::logged(" serial SN-1, usage id 90, values 3"));
    EXPECT_TRUE(plugin_log_capture::logged(" firmware.channel schema default is:[stable]"));
}

TEST_F(SchemaReaderTest, MergeAndSwitchTargetsFollowListOrder)
{
    psm::config_data configuration("P", "1");
    auto noise = std::make_shared<schema_data>("Audio.Noise");
    noise->enum_texts = {"Low", "Mid", "High"};
    noise->enum_values = {0, 1, 2};
    auto automatic = std::make_shared<schema_data>("Audio.Noise.Auto");
    automatic->enum_texts = {"Auto", "Off"};
    automatic->enum_values = {2, 0};
    auto first = std::make_shared<schema_data>("Audio.First");
    first->auto_target = "Audio.Surrounding";
    auto second = std::make_shared<schema_data>("Audio.Second");
    second->auto_target = "Audio.Surrounding";
    auto surrounding = std::make_shared<schema_data>("Audio.Surrounding");
    for (const auto& record : {noise, automatic, first, second, surrounding}) {
        configuration.add_setting(record);
    }
    configuration.link_auto_settings();
    // The companion's choices are appended after the setting's own and not merged by value: "Auto"
    // has value 2 like "High", and "Off" has 0 like "Low", yet all five texts stay.
    EXPECT_THAT(noise->enum_texts, ::testing::ElementsAre("Low", "Mid", "High", "Auto", "Off"));
    EXPECT_EQ(noise->auto_companion, automatic);
    // Both records name the same target, and the one added first gets it. The second is left with
    // a null auto_switch_target, so code that uses the pointer must expect null even when
    // auto_target is set.
    EXPECT_EQ(first->auto_switch_target, surrounding);
    EXPECT_EQ(second->auto_switch_target, nullptr);

    // Lists of different lengths are not merged.
    psm::config_data other("P", "1");
    auto plain = std::make_shared<schema_data>("Audio.Noise");
    auto uneven = std::make_shared<schema_data>("Audio.Noise.Auto");
    // Two texts with one value make the merge impossible, so the plain setting's choices stay
    // empty. The companion is linked all the same: linking does not depend on the merge.
    uneven->enum_texts = {"Auto", "Off"};
    uneven->enum_values = {2};
    other.add_setting(plain);
    other.add_setting(uneven);
    other.link_auto_settings();
    EXPECT_TRUE(plain->enum_texts.empty());
    EXPECT_EQ(plain->auto_companion, uneven);
}

TEST_F(SchemaReaderTest, ARecordOfAKnownKeyIsUpdatedInPlace)
{
    psm::config_data configuration("P", "1");
    auto first = std::make_shared<schema_data>("A.B");
    configuration.add_setting(first);
    auto replacement = std::make_shared<schema_data>("A.B");
    replacement->owner = 3;
    configuration.add_setting(replacement);
    // The comparison is of pointers: the stored record stays the same object and takes over the
    // replacement's contents. Code that already holds the record, such as an auto_companion link,
    // therefore sees the update. The dual flag also reflects the new owner 3.
    EXPECT_EQ(configuration.find_setting("A.B"), first);
    EXPECT_EQ(first->owner, 3);
    EXPECT_EQ(configuration.settings().size(), 1u);
    EXPECT_TRUE(configuration.has_dual_settings());

    configuration.add_connection("Wired");
    // A connection added twice is held once. Removing an unknown "Bluetooth" leaves 1, and a
    // single removal of "Wired" then brings the count to 0.
    configuration.add_connection("Wired");
    EXPECT_EQ(configuration.remove_connection("Bluetooth"), 1u);
    EXPECT_EQ(configuration.remove_connection("Wired"), 0u);
}

TEST_F(SchemaReaderTest, RefusedSchemasLeaveTheStoredConfiguration)
{
    read_schema();
    auto stored = config();
    struct refused {
        std::string schema;
        std::string log;
    };
    const std::vector<refused> cases = {
        {"", "ERROR invalid input for serial[SN-1]"},
        {"{not json", "ERROR parsing failed for serial[SN-1]"},
        {R"({"version": "8", "configurations": {}})", " invalid schema: Varen Tessa 66, 8"},
        {R"({"version": "8"})", " invalid schema: Varen Tessa 66, 8"},
        {kProductSchema, " schema's been uptodate for SN-1"},
    };
    for (const auto& item : cases) {
        // Takes the lines logged so far, so that each case is checked against its own output. The
        // line "parsing failed for SN-1" is expected in all five and would otherwise be found from
        // the case before.
        plugin_log_capture::take();
        psm::schema_file_ready("Varen Tessa 66", "1-2-3", "SN-1", "", "Wired", "8", "cloud", item.schema);
        EXPECT_TRUE(plugin_log_capture::logged(item.log)) << item.log;
        EXPECT_TRUE(plugin_log_capture::logged("parsing failed for SN-1")) << item.log;
        // Compares pointers, so it shows that the very same configuration object is still stored,
        // not an equal one rebuilt from the schema.
        EXPECT_EQ(config(), stored) << item.log;
    }
    // Lets queued tasks finish before looking for messages; without it the check could pass merely
    // because a report had not been sent yet.
    drain();
    EXPECT_TRUE(update_messages().empty());
}

TEST_F(SchemaReaderTest, UpToDateTestByHashStorageAndVersion)
{
    auto manager = psm::current_setting_mgmt();
    EXPECT_FALSE(manager->is_schema_up_to_date("SN-1", "7", "cloud", 1)); // no configuration
    read_schema();
    const auto hash = psm::schema_text_hash(kProductSchema);
    // A matching hash is enough by itself: the version "1" and the storage "local" both differ
    // from what is stored.
    EXPECT_TRUE(manager->is_schema_up_to_date("SN-1", "1", "local", hash));
    // Stored "cloud", version 7.
    EXPECT_TRUE(manager->is_schema_up_to_date("SN-1", "8", "local", 1));
    // With the same storage and a different hash the version decides: "7" equals the stored one,
    // "8" does not. With "local" against the stored "cloud", even "8" counted as up to date.
    EXPECT_TRUE(manager->is_schema_up_to_date("SN-1", "7", "cloud", 1));
    EXPECT_FALSE(manager->is_schema_up_to_date("SN-1", "8", "cloud", 1));

    // A schema stored from "local" is not protected by its version: with another hash, the equal
    // version "7" is not up to date from either storage.
    psm::schema_file_ready("Varen Tessa 66", "1-2-3", "SN-2", "", "Wired", "7", "local", kProductSchema);
    EXPECT_FALSE(manager->is_schema_up_to_date("SN-2", "7", "local", 1));
    EXPECT_FALSE(manager->is_schema_up_to_date("SN-2", "7", "cloud", 1));
    // Two empty versions are equal as texts but do not count as a match, so a schema without a
    // version is told apart by its hash.
    psm::schema_file_ready("Varen Tessa 66", "1-2-3", "SN-3", "", "Wired", "", "cloud", kProductSchema);
    EXPECT_FALSE(manager->is_schema_up_to_date("SN-3", "", "cloud", 1));
}

TEST(SchemaHashTest, IsSixtyFourBitFowlerNollVo1a)
{
    // An empty text leaves the FNV offset basis unchanged, and "a" goes through one xor and one
    // multiplication. Fixed results catch a change in constants or step order, which would make
    // stored hashes stop matching.
    EXPECT_EQ(psm::schema_text_hash(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(psm::schema_text_hash("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(psm::schema_text_hash("foobar"), 0x85944171f73967e8ULL);
}

} // namespace
