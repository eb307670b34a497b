// How the core's accessory records become what the pages show: attributes, labels, groups,
// sections, gestures, cards, changes, the upgrade presentation and the page texts.

#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessorySettingConversion.h"

#include "testing/FakeResourceLoader.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace conversion = holmar::viewModels::settingConversion;
using holmar::viewModels::AccessoriesSettingItem;
using holmar::viewModels::AccessorySettingTexts;
using holmar::viewModels::AccessoryUpgStatusAlertModel;
using holmar::viewModels::SettingChange;
using testing_support::FakeResourceLoader;

// Sends one record through toSettingItems as a list of one, so the tests below exercise the same
// call as a whole list would. EXPECT_EQ does not stop the test, so an empty result has to be
// caught before front(), which is undefined on an empty vector; the default item returned then
// makes the caller's own checks fail instead.
AccessoriesSettingItem convertOne(const setting_record& record)
{
    FakeResourceLoader texts({387, 411});
    setting_array settings;
    settings.settings.push_back(record);
    const auto items = conversion::toSettingItems(settings, texts);
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? AccessoriesSettingItem{} : items.front();
}

// Builds the smallest record a test needs. The fixed label "device label" cannot be mistaken for a
// catalogue text, which the fake loader gives as "#" and the id, so a check on displayName shows
// which of the two won. The group stays "Audio" unless given, even for keys such as "Audible.Mute"
// in the label table, whose labels and sections are expected from the key alone.
setting_record named(const std::string& key, const std::string& group = "Audio")
{
    setting_record record;
    record.id = key;
    record.display_name = "device label";
    record.display_group = group;
    return record;
}

// Codes 0 to 6 pass through, and 5 also brings 6 right behind it; 6 may equally come on its own.
// Anything else is dropped without an error: {-1, 5, 99} loses its first and last code, and the 5
// left over becomes {5, 6}.
TEST(SettingConversion, AttributesGainGreyOutWithAutoDisabledAndDropUnknownCodes)
{
    const std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>> cases = {
        {{5}, {5, 6}}, {{7}, {}}, {{0, 6}, {0, 6}}, {{1, 2, 3, 4}, {1, 2, 3, 4}}, {{-1, 5, 99}, {5, 6}}, {{}, {}},
    };
    for (const auto& [codes, expected] : cases) {
        setting_record record = named("Audio.Sidetone");
        record.hints = codes;
        // The input codes are printed on failure because all rows share this one check and would
        // otherwise look alike.
        EXPECT_EQ(convertOne(record).attributes, expected) << ::testing::PrintToString(codes);
    }
}

// Nearly every field gets a value of its own, so two fields swapped in the conversion would fail a
// check here. The display name is the exception to copying: it comes from the catalogue.
TEST(SettingConversion, CopiesTheDeviceValuesInOrder)
{
    setting_record record = named("Camera.Zoom", "Camera");
    record.minimum = 100;
    record.maximum = 500;
    record.multiple_of = 10;
    record.mode = 2;
    record.value_type = 1;
    record.current = "150";
    record.default_value = "100";
    // Deliberately unsorted, so a conversion that sorted the options would be noticed.
    record.options = {"c", "a", "b"};
    record.battery_levels = {{"leftEar", 40}, {"chargingCase", 90}};
    record.auto_current = "ac";
    record.auto_default = "ad";
    record.auto_display_type = "at";
    record.display_type = "slider";
    record.hint_display_type = "hd";
    record.hint_id = "hk";
    record.description_value = "hdesc";
    record.display_value = "hv";
    record.awaiting_answer = true;
    const AccessoriesSettingItem item = convertOne(record);
    EXPECT_EQ(item.name, "Camera.Zoom");
    EXPECT_EQ(item.currentValue, "150");
    EXPECT_EQ(item.defaultValue, "100");
    // Compares the four numbers as one tuple; minimum, maximum, step and mode all differ (100,
    // 500, 10, 2), so an exchange of any two fails.
    EXPECT_EQ(std::make_tuple(item.minValue, item.maxValue, item.valueStepSize, item.mode),
              std::make_tuple(100, 500, 10, 2));
    EXPECT_EQ(item.possibleValues, (std::vector<std::string>{"c", "a", "b"}));
    // ASSERT rather than EXPECT, because the next lines index element 1 and must not run on a
    // shorter list.
    ASSERT_EQ(item.subValues.size(), 2u);
    EXPECT_EQ(item.subValues[1].name, "chargingCase");
    EXPECT_EQ(item.subValues[1].value, 90);
    // Joins three texts into one check: "ac", "ad" and "at" give "acadat" only in this order, so a
    // mix-up between the auto fields changes the result. The hint fields below are checked the
    // same way.
    EXPECT_EQ(item.autoCurrentValue + item.autoDefaultValue + item.autoDisplayType, "acadat");
    EXPECT_EQ(item.displayType, "slider");
    EXPECT_EQ(item.hintDisplayType + item.hintKey + item.hintDescription + item.hintValue, "hdhkhdeschv");
    // The record's label was "device label", yet "#117" is expected: a catalogue title for the key
    // takes precedence over what the device sent.
    EXPECT_EQ(item.displayName, "#117");
    EXPECT_EQ(item.valueTypeCode, 1);
    EXPECT_EQ(item.valueType, "integer");
    EXPECT_TRUE(item.hintEntries.empty());
    EXPECT_TRUE(item.awaitingAnswer);
    // The counterpart with the flag left alone, so a conversion that set awaitingAnswer for every
    // record would fail.
    EXPECT_FALSE(convertOne(named("Camera.Zoom", "Camera")).awaitingAnswer);
}

// An unknown code is not carried along with an empty name; the code itself is reset too. So 4,
// just past the known range, and -1, below it, both arrive as code 0 with no name, and a page can
// test for 0 alone.
TEST(SettingConversion, ValueTypeNamesOnlyTheThreeKnownCodes)
{
    const std::vector<std::tuple<int32_t, int32_t, std::string>> cases = {
        {1, 1, "integer"}, {2, 2, "boolean"}, {3, 3, "string"}, {0, 0, ""}, {4, 0, ""}, {-1, 0, ""}};
    for (const auto& [code, expectedCode, expectedName] : cases) {
        setting_record record = named("Audio.Sidetone");
        record.value_type = code;
        const AccessoriesSettingItem item = convertOne(record);
        EXPECT_EQ(item.valueTypeCode, expectedCode) << code;
        EXPECT_EQ(item.valueType, expectedName) << code;
    }
}

// The group a record names is not always the group it is shown in. "Image" is folded into "Camera"
// and takes that group's title and icon, while the label is still looked up by the setting's own
// key. Other known groups keep their place and may also have a description, as "Audible" does.
TEST(SettingConversion, ImageSettingsAppearUnderCameraWithItsTexts)
{
    const AccessoriesSettingItem item = convertOne(named("Image.Brightness", "Image"));
    EXPECT_EQ(item.displayGroup, "Camera");
    EXPECT_EQ(item.displayGroupTitle, "#133");
    EXPECT_EQ(item.displayGroupIcon, "adjust-video-bold");
    EXPECT_EQ(item.displayGroupDescription, "");
    EXPECT_EQ(item.displayName, "#128");

    const AccessoriesSettingItem audible = convertOne(named("Audible.Calls.End", "Audible"));
    EXPECT_EQ(audible.displayGroupTitle, "#135");
    EXPECT_EQ(audible.displayGroupDescription, "#136");
    EXPECT_EQ(audible.displayGroupIcon, "flag-bold");

    // A group the catalogue does not know keeps its own name as title and has no icon.
    const AccessoriesSettingItem unknown = convertOne(named("Vendor.Thing", "Vendor"));
    EXPECT_EQ(unknown.displayGroup, "Vendor");
    EXPECT_EQ(unknown.displayGroupTitle, "Vendor");
    EXPECT_EQ(unknown.displayGroupIcon, "");
    // With no catalogue entry the fallbacks differ: the label falls back to the device's text,
    // whereas subtitle and section stay empty.
    EXPECT_EQ(unknown.displayName, "device label");
    EXPECT_EQ(unknown.displaySubtitle, "");
    EXPECT_EQ(unknown.sectionName, "");
}

// Each row follows one key through the separate lookups for label, subtitle and section, which may
// succeed or fail independently. "Audio.Speaker.Equalizer" has a label and a subtitle but no
// section, while "General.Multifunction.Button" has only a section title.
TEST(SettingConversion, LabelsSubtitlesAndSectionsComeFromTheCatalogue)
{
    struct Case {
        std::string key;
        // Chooses between two titles for keys that have a second one:
        // "Audible.General.Surroundings" reads "#275" in mode 1, and "#274" in mode 0 or -1.
        int32_t mode;
        // The section name can be empty while its title is not, as for "Audio.Equalizer", so
        // neither can be worked out from the other.
        std::string label, subtitle, sectionName, sectionTitle;
    };
    const std::vector<Case> cases = {
        {"Audible.General.Surroundings", 1, "#275", "", "General", "#266"},
        {"Audible.General.Surroundings", 0, "#274", "", "General", "#266"},
        {"Audible.General.Surroundings", -1, "#274", "", "General", "#266"},
        // Title id 0 is the empty label, not the device's.
        {"Audio.Equalizer", -1, "", "#248", "", "#204"},
        {"Audio.Speaker.Equalizer", -1, "#204", "#247", "", ""},
        {"General.Multifunction.Button", -1, "", "", "", "#309"},
        {"Audible.General.Language", -1, "#276", "", "Language", "#276"},
        {"Audible.Mute", -1, "#289", "", "Mute", "#284"},
        // No title entry: the device's label stays, also in mode 1.
        {"Camera.Pan", 1, "device label", "", "", ""},
    };
    for (const Case& c : cases) {
        setting_record record = named(c.key);
        record.mode = c.mode;
        const AccessoriesSettingItem item = convertOne(record);
        EXPECT_EQ(item.displayName, c.label) << c.key << " mode " << c.mode;
        EXPECT_EQ(item.displaySubtitle, c.subtitle) << c.key;
        EXPECT_EQ(item.sectionName, c.sectionName) << c.key;
        EXPECT_EQ(item.sectionTitle, c.sectionTitle) << c.key;
    }
}

// The two lists run in parallel: the description at an index belongs to the label at that index.
// In these rows each label id is followed directly by its description id, so "#220" pairs with
// "#221" and "#222" with "#223". A setting that is no gesture gets two empty lists, not a list of
// empty texts.
TEST(SettingConversion, GestureSettingsCarryTheirLabelDescriptionPairs)
{
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>> cases = {
        {"General.Gesture.Assistant", {"#216"}, {"#217"}},
        {"General.Gesture.Call.Controls", {"#220", "#222", "#224"}, {"#221", "#223", "#225"}},
        {"General.Gesture.Media.Controls", {"#228", "#230", "#232"}, {"#229", "#231", "#233"}},
        {"General.Gesture.Slider.Controls", {"#238", "#240", "#242", "#244"}, {"#239", "#241", "#243", "#245"}},
        {"General.Automatic.Standby", {}, {}},
    };
    for (const auto& [key, labels, descriptions] : cases) {
        const AccessoriesSettingItem item = convertOne(named(key, "General"));
        EXPECT_EQ(item.gestureLabels, labels) << key;
        EXPECT_EQ(item.gestureDescriptions, descriptions) << key;
    }
}

// The device id becomes the card's display name, and one particular product text is replaced by
// another wording. Adapter details come from the record's extra fields. The locale is filled in on
// the input but has no counterpart among the checks.
TEST(SettingConversion, CardCarriesEverythingButTheLocaleAndRenamesTheHalvoCamera)
{
    AccessoryInfoRecord record;
    record.device_id = "first";
    record.product = "Varen Halvo Vistora";
    record.device_name = "name";
    record.serial = "S1";
    record.version = "1.2";
    record.color = "white";
    record.locale = "de-DE";
    record.extra_text = "eighth";
    record.connection_kind = 2;
    record.privacy = true;
    record.log_collectable = true;
    record.extra_flag = true;
    record.extra_number = 3;
    // Read by position: name, model, firmware version, serial. Reordering these entries would put
    // the wrong text into the adapter fields, which the joined check below would show.
    record.extra_texts = {"adapter", "Varen USB HD Adapter", "9.9", "AS"};
    const auto info = conversion::toDisplayInfo(record);
    EXPECT_EQ(info.displayName, "first");
    EXPECT_EQ(info.model, "Varen Vistora 4K");
    EXPECT_EQ(info.deviceName, "name");
    EXPECT_EQ(info.serial, "S1");
    EXPECT_EQ(info.firmwareVersion, "1.2");
    EXPECT_EQ(info.colour, "white");
    EXPECT_EQ(info.auxiliaryText, "eighth");
    // Kept different from the adapter's kind, 2 here against 3 there, so the two connection kinds
    // cannot be confused unnoticed.
    EXPECT_EQ(info.connectionKind, 2);
    EXPECT_TRUE(info.privacyEnabled && info.coreDeviceFlag && info.hasAdapter);
    EXPECT_EQ(info.adapterConnectionKind, 3);
    EXPECT_EQ(info.adapterName + "/" + info.adapterModel + "/" + info.adapterFirmwareVersion + "/" + info.adapterSerial,
              "adapter/Varen USB HD Adapter/9.9/AS");

    // The same record with a different product passes through unchanged, which shows that the
    // renaming is tied to the one text and not to every similar model.
    record.product = "Varen Vistora 1080p";
    EXPECT_EQ(conversion::toDisplayInfo(record).model, "Varen Vistora 1080p");
}

// Values with an unknown kind are still sent, in their place, with the kind set to 0. Kinds 1, 2,
// 3, 4, 0, -2 therefore become 1, 2, 3, 0, 0, 0, and the update still holds six values; dropping
// some would shift the rest.
TEST(SettingConversion, ChangeKeepsKnownKindsAndSendsOthersAsNone)
{
    SettingChange change{"Audio.Sidetone", {{"value", "3", "", 1}, {"value", "true", "", 2}, {"value", "x", "t", 3},
                                            {"value", "y", "", 4}, {"value", "z", "", 0}, {"value", "w", "", -2}}};
    const update_setting update = conversion::toSettingUpdate(change);
    EXPECT_EQ(update.id, "Audio.Sidetone");
    ASSERT_EQ(update.settings.size(), 6u);
    std::vector<int32_t> kinds;
    for (const auto& value : update.settings) {
        kinds.push_back(value.type_code);
    }
    EXPECT_EQ(kinds, (std::vector<int32_t>{1, 2, 3, 0, 0, 0}));
    // Index 2 is the only value with a type text, so it shows that the text "t" travels beside the
    // numeric kind and is not derived from it.
    EXPECT_EQ(update.settings[2].name, "value");
    EXPECT_EQ(update.settings[2].value, "x");
    EXPECT_EQ(update.settings[2].type, "t");
}

// One row of the upgrade presentation: the input status and what the device page shows.
struct UpgradeCase {
    const char* what;
    bool available;
    // Goes into block_code. In the table 0 means nothing blocks; any other value disables the
    // upgrade and local selection buttons.
    int32_t code;
    // Goes into validation_result. In the table 0 hides the local upgrade button and other values
    // show it, but it is enabled only for 1 with block code 0.
    int32_t validation;
    // When not empty, it replaces the plain "#409" with "#411" and the version.
    std::string localVersion;
    std::string statusText, statusColour, bannerText, localText, localColour;
    // upgBtnVisible, upgBtnEnabled, bannerVisible, localSelBtnVisible, localSelBtnEnabled,
    // localUpgBtnVisible, localUpgBtnEnabled
    std::string flags;
};

// Packs the seven switches into one text so a row can state them compactly. The order here must
// match the one listed in UpgradeCase, or every row would be read wrongly. For example "1101100"
// means upgrade button visible and enabled, no banner, local selection visible and enabled, local
// upgrade button hidden and disabled.
std::string flagsOf(const AccessoryUpgStatusAlertModel& model)
{
    std::string flags;
    for (const bool flag : {model.upgBtnVisible, model.upgBtnEnabled, model.bannerVisible, model.localSelBtnVisible,
                            model.localSelBtnEnabled, model.localUpgBtnVisible, model.localUpgBtnEnabled}) {
        flags += flag ? '1' : '0';
    }
    return flags;
}

// The rows show how availability, block code and validation result combine. With an upgrade
// available, codes 1 and 2 explain themselves in the banner and leave the local text alone;
// without one, the reason moves to the local text. Code 5 hides the upgrade button even though an
// upgrade is available and replaces the status text.
TEST(SettingConversion, UpgradeStatusTable)
{
    // Validation decides the local text when nothing blocks: 2 gives "#413" in the issue colour,
    // while 3 and 7 give "#412" in the error colour. Neither changes the main status, so "refused
    // unreadable" still offers its online upgrade with "1101110".
    const std::vector<UpgradeCase> cases = {
        {"ready", true, 0, 0, "", "#387:2.0", "banner-issue-text", "", "#409", "label-secondary-text", "1101100"},
        {"running here", true, 5, 0, "", "#328", "banner-issue-text", "", "#409", "label-secondary-text", "0001000"},
        {"usb needed", true, 1, 0, "", "#387:2.0", "banner-issue-text", "#382", "#409", "label-secondary-text",
         "1011000"},
        {"use bluetooth", true, 2, 0, "", "#387:2.0", "banner-issue-text", "#383", "#409", "label-secondary-text",
         "1011000"},
        {"up to date", false, 0, 0, "", "#389", "banner-success-text", "", "#409", "label-secondary-text", "0101100"},
        {"local accepted", false, 0, 1, "", "#389", "banner-success-text", "", "#409", "label-secondary-text",
         "0101111"},
        {"local with version", false, 0, 1, "3.1", "#389", "banner-success-text", "", "#411:3.1",
         "label-secondary-text", "0101111"},
        {"local usb needed", false, 1, 1, "", "#389", "banner-success-text", "", "#410", "label-secondary-text",
         "0001010"},
        {"local other busy", false, 3, 0, "", "#389", "banner-success-text", "", "#328", "label-secondary-text",
         "0001000"},
        {"unknown reason", false, 9, 0, "", "#389", "banner-success-text", "", "Unkonwn reason", "label-secondary-text",
         "0001000"},
        {"same version", false, 0, 2, "", "#389", "banner-success-text", "", "#413", "banner-issue-text", "0101110"},
        {"refused file", false, 0, 7, "", "#389", "banner-success-text", "", "#412", "banner-error-text", "0101110"},
        {"refused unreadable", true, 0, 3, "", "#387:2.0", "banner-issue-text", "", "#412", "banner-error-text",
         "1101110"},
    };
    for (const UpgradeCase& c : cases) {
        FakeResourceLoader texts({387, 411});
        accessory_upg_status status;
        status.serial = "S9";
        // Fixed for all rows; it is the "2.0" behind "#387" and is not shown in rows whose status
        // is "#389" or "#328".
        status.version = "2.0";
        status.upgrade_available = c.available;
        status.block_code = c.code;
        status.local_file_version = c.localVersion;
        status.validation_result = static_cast<VersionValidationResult>(c.validation);
        const AccessoryUpgStatusAlertModel model = conversion::toUpgStatusAlert(status, texts);
        EXPECT_EQ(model.serial, "S9") << c.what;
        EXPECT_EQ(model.upgButtonText, "#327") << c.what;
        EXPECT_EQ(model.upgStatusText, c.statusText) << c.what;
        EXPECT_EQ(model.upgStatusTextColor, c.statusColour) << c.what;
        EXPECT_EQ(model.bannerText, c.bannerText) << c.what;
        EXPECT_EQ(model.localUpgStatusText, c.localText) << c.what;
        EXPECT_EQ(model.localUpgStatusTextColor, c.localColour) << c.what;
        EXPECT_EQ(flagsOf(model), c.flags) << c.what;
    }
}

// A model that no status has filled yet must not offer an upgrade. Only the fourth and fifth flags
// are set, so local selection is visible and usable from the start.
TEST(SettingConversion, FreshUpgradeRecordLetsOnlyLocalSelectionThrough)
{
    const AccessoryUpgStatusAlertModel fresh;
    EXPECT_EQ(flagsOf(fresh), "0001100");
}

// Pins the wording of the log line, including its key names, so a changed name or order fails
// here. Code 1 with an upgrade available gives a visible but disabled button and a banner, and
// result 2 a visible but disabled local button.
TEST(SettingConversion, UpgradeStatusIsLoggedWithItsFlags)
{
    auto& log = testing_support::LogCapture::instance();
    // The capture is one shared instance, so entries left by an earlier test have to go before
    // this one counts its own.
    log.clear();
    FakeResourceLoader texts;
    accessory_upg_status status;
    status.serial = "S5";
    status.upgrade_available = true;
    status.block_code = 1;
    status.validation_result = static_cast<VersionValidationResult>(2);
    // The returned model is ignored on purpose; only the line logged on the way matters here.
    conversion::toUpgStatusAlert(status, texts);
    EXPECT_EQ(log.count("serial: S5, upg_status_text: #387, upg_btn_visible: 1, upg_btn_enable: 0, banner.visible: 1, "
                        "banner.text: #382, local_sel_btn_visible: 1, local_sel_btn_enabled: 0, "
                        "local_upg_btn_visible: 1, local_upg_btn_enabled: 0, vaildaton_result: 2",
                        "Debug"),
              1u);
}

// The local flag matters for code 1, which reads "#382" for an online upgrade and "#410" for a
// local file; code 2 reads the same both ways. Codes 3 to 5 share "#328". Anything else, 0
// included, gives a literal text that does not come from the resources, so callers should ask only
// when something blocks.
TEST(SettingConversion, ReasonTexts)
{
    FakeResourceLoader texts;
    const std::vector<std::tuple<int32_t, bool, std::string>> cases = {
        {1, false, "#382"}, {1, true, "#410"}, {2, false, "#383"}, {2, true, "#383"}, {3, false, "#328"},
        {4, true, "#328"},  {5, false, "#328"}, {0, false, "Unkonwn reason"}, {9, true, "Unkonwn reason"}};
    for (const auto& [code, local, expected] : cases) {
        EXPECT_EQ(conversion::upgradeReasonText(code, local, texts), expected) << code << local;
    }
}

// Guards against texts landing in the wrong field. Each row holds a pointer to a member and the id
// expected there, so one loop can check them all; a new text needs only a new row. Two firmware
// labels share id 148, so changing that resource changes both.
TEST(SettingConversion, PageTextsTakeTheirIdsInOrder)
{
    const std::vector<std::pair<std::string AccessorySettingTexts::*, int>> expected = {
        {&AccessorySettingTexts::cameraControlTitle, 170},   {&AccessorySettingTexts::cameraPresetsLabel, 171},
        {&AccessorySettingTexts::addPresetButton, 172},      {&AccessorySettingTexts::saveButton, 418},
        {&AccessorySettingTexts::cancelButton, 420},         {&AccessorySettingTexts::bestOverviewNotice4K, 187},
        {&AccessorySettingTexts::microphoneTitle, 416},      {&AccessorySettingTexts::cameraManufacturerLabel, 144},
        {&AccessorySettingTexts::languageLabel, 155},        {&AccessorySettingTexts::cameraFirmwareLabel, 148},
        {&AccessorySettingTexts::adapterInfoTitle, 326},     {&AccessorySettingTexts::firmwareLabel, 148},
        {&AccessorySettingTexts::resetButton, 422},          {&AccessorySettingTexts::imageTitle, 132},
        {&AccessorySettingTexts::earbudsInfoTitle, 325},     {&AccessorySettingTexts::voiceOption, 264},
        {&AccessorySettingTexts::toneOption, 263},           {&AccessorySettingTexts::voiceEqualizerOption, 191},
        {&AccessorySettingTexts::musicOption, 189},          {&AccessorySettingTexts::cinemaOption, 190},
        {&AccessorySettingTexts::warmestOption, 192},        {&AccessorySettingTexts::musicButtonOption, 310},
        {&AccessorySettingTexts::offOption, 257},            {&AccessorySettingTexts::adaptiveOption, 261},
        {&AccessorySettingTexts::hoursLeftTemplate, 150},    {&AccessorySettingTexts::chargingPercentTemplate, 154},
        {&AccessorySettingTexts::imagePresetsTitle, 119},    {&AccessorySettingTexts::betaDescription, 126},
    };
    FakeResourceLoader loader;
    const AccessorySettingTexts texts = conversion::getSettingTexts(loader);
    for (const auto& [field, id] : expected) {
        EXPECT_EQ(texts.*field, "#" + std::to_string(id));
    }
    // Title and message are chosen separately and partly shared: both reboot variants use message
    // "#158" but keep the titles of their plain versions. The language change has no title at all.
    const std::vector<std::tuple<holmar::viewModels::AccessoryConfirmTexts AccessorySettingTexts::*, std::string,
                                 std::string>>
        confirms = {
            {&AccessorySettingTexts::resetAllConfirm, "#156", "#157"},
            {&AccessorySettingTexts::resetPageConfirm, "#161", "#162"},
            {&AccessorySettingTexts::resetAllRebootConfirm, "#156", "#158"},
            {&AccessorySettingTexts::resetPageRebootConfirm, "#161", "#158"},
            {&AccessorySettingTexts::factoryResetConfirm, "#164", "#165"},
            {&AccessorySettingTexts::adapterFactoryResetConfirm, "#422", "#159"},
            {&AccessorySettingTexts::languageChangeConfirm, "", "#140"},
        };
    for (const auto& [field, title, message] : confirms) {
        const auto& confirm = texts.*field;
        // These values are the same for every confirmation; the result starts at 0, before anyone
        // has answered. The secondary button uses id 420, the same text as cancelButton above.
        EXPECT_EQ(confirm.kind, 2);
        EXPECT_EQ(confirm.title, title);
        EXPECT_EQ(confirm.message, message);
        EXPECT_EQ(confirm.detail, "");
        EXPECT_EQ(confirm.primaryButtonText, "#419");
        EXPECT_EQ(confirm.secondaryButtonText, "#420");
        EXPECT_EQ(confirm.result, 0);
    }
}

} // namespace
