/*
 * Checks how accessory settings and the state of the camera become rows of the content list. Small
 * builders make the settings, fillContentList puts them into a model together with a fixed set of
 * texts, and the checks then read row ids, row order and role values. The large table test copies
 * the rows of a fresh model for each case, so its cases can't affect one another. The later tests
 * cover the role names, a second fill of the same model, where the signals and the model tester
 * matter, and the wording of options.
 */
#include "AccContentListModel.h"
#include "TestApplication.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>

using holmar::viewModels::AccessoriesSettingItem;
using holmar::viewModels::AccessorySettingTexts;
using R = AccContentListModel::ContentListModelRoles;

namespace {

// Makes a setting whose shown texts are derived from its key, so a check can tell which setting a
// role came from: "Image.Contrast" gives "Image.Contrast name". The range 1 to 10 and the step 2
// are the same for each setting, and the slider checks below expect just these numbers.
AccessoriesSettingItem setting(const std::string& key, const std::string& displayType, const std::string& value = "5")
{
    AccessoriesSettingItem item;
    item.name = key;
    item.displayType = displayType;
    item.currentValue = value;
    item.displayName = key + " name";
    item.displaySubtitle = key + " subtitle";
    item.sectionTitle = key + " section";
    item.minValue = 1;
    item.maxValue = 10;
    item.valueStepSize = 2;
    // Code 1 comes out as the value type "integer". A case that needs another type must overwrite
    // the field after this call, as the one on value types does.
    item.valueTypeCode = 1;
    return item;
}

// Takes the item by value and returns it, as the other with… helpers do, so calls can be nested
// inside the case table. An automatic value of "false" still counts as having an automatic mode; a
// setting that never passes through here has none and must get no auto role.
AccessoriesSettingItem withAuto(AccessoriesSettingItem item, const std::string& autoValue)
{
    item.autoCurrentValue = autoValue;
    return item;
}

AccessoriesSettingItem withOptions(AccessoriesSettingItem item, std::vector<std::string> options)
{
    item.possibleValues = std::move(options);
    return item;
}

// The codes matter one by one: 0 marks a needed reboot, 5 and 6 disable the row, and 1 has no
// effect on either role.
AccessoriesSettingItem withHints(AccessoriesSettingItem item, std::vector<int32_t> hints)
{
    item.attributes = std::move(hints);
    return item;
}

// The two lists may differ in length on purpose, since the rows pair them by position and stop at
// the end of the shorter one.
AccessoriesSettingItem withDescriptions(AccessoriesSettingItem item, std::vector<std::string> titles,
                                        std::vector<std::string> descriptions)
{
    item.gestureLabels = std::move(titles);
    item.gestureDescriptions = std::move(descriptions);
    return item;
}

// The "T-" prefix keeps a looked-up text different from the raw option word, so an option passed
// through untranslated shows up at once. The music and voice texts exist in two forms, and the
// option "Music" must pick "T-Music" from musicButtonOption, not the one marked as equalizer.
AccessorySettingTexts texts()
{
    AccessorySettingTexts t;
    t.voiceOption = "T-Voice";
    t.toneOption = "T-Tone";
    t.noneOption = "T-None";
    t.voiceEqualizerOption = "T-Voice (equalizer)";
    t.musicOption = "T-Music (equalizer)";
    t.cinemaOption = "T-Cinema";
    t.musicButtonOption = "T-Music";
    t.assistantOption = "T-Assistant";
    t.warmOption = "T-Warm";
    t.offOption = "T-Off";
    t.adaptiveOption = "T-Adaptive";
    return t;
}

// The number of values decides whether the image rows are folded: five do it, four or six don't.
// The first is the preset itself, and the other four become the user values of slots 1 to 4.
ContentCameraState presets(QList<int> values)
{
    ContentCameraState state;
    state.imagePresetValues = std::move(values);
    return state;
}

// Widths 1280, 1920 and 3840; at 1920 three formats at 30, 30 and 15 frames a second.
ContentCameraState formats()
{
    ContentCameraState state;
    state.formatTable[1280] = {{1280, 720, 30.0f}};
    // Formats 0 and 1 share a rate, so one of them has to vanish from the frame rate options,
    // while format 2 must keep its own index.
    state.formatTable[1920] = {{1920, 1080, 30.0f}, {1920, 1080, 30.0f}, {1920, 1080, 15.0f}};
    state.formatTable[3840] = {{3840, 2160, 29.97f}};
    // A width without formats has no height to show, so 640 must not appear among the resolution
    // options.
    state.formatTable[640] = {};
    state.currentResolution = 1920;
    // This is an index into the list for width 1920, so 2 means the format with 15 frames a
    // second.
    state.currentFormatIndex = 2;
    return state;
}

// A copy of the model's rows that outlives the model, which is local to fill(). The ids are kept
// in a vector of their own because the map sorts by key and would lose the order of the rows.
struct Filled {
    std::vector<std::string> ids;
    std::map<std::string, std::unordered_map<int, QVariant>> rows;

    // at() throws for an id without a row, so a check that names a missing row fails the test
    // instead of comparing against an invented empty one.
    const std::unordered_map<int, QVariant>& row(const std::string& id) const { return rows.at(id); }
    // A role that isn't set comes back as an invalid QVariant, which reads as an empty string or
    // an empty list. Use has() where a missing role must be told apart from an empty one.
    QVariant role(const std::string& id, int role) const
    {
        const auto& r = row(id);
        const auto found = r.find(role);
        return found == r.end() ? QVariant() : found->second;
    }
    bool has(const std::string& id, int role) const { return row(id).count(role) != 0; }
};

// Leaving out the state gives the plain case: no camera control, no folded presets and no formats.
// The ids are pushed in the order of getRows(), which is what the order checks rely on.
Filled fill(const QList<AccessoriesSettingItem>& settings, const ContentCameraState& state = {})
{
    AccContentListModel model;
    fillContentList(model, settings, state, texts());
    Filled filled;
    for (const auto& [id, roles] : model.getRows()) {
        filled.ids.push_back(id);
        filled.rows[id] = roles;
    }
    return filled;
}

// Builds the shape expected of one drop-down entry. The value is the raw word, width or format
// index, and the text is what the user sees, so the two differ for "Cinema" and "T-Cinema".
QVariantMap option(const QVariant& value, const QString& text)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("text"), text}};
}

// One line of the table: the input for fill() and a function that inspects the result. The check
// is a function rather than a list of expected roles because cases also test order, missing roles
// and list contents.
struct Case {
    const char* what;
    QList<AccessoriesSettingItem> settings;
    ContentCameraState state;
    std::function<void(const Filled&)> check;
};

TEST(ContentListModel, RowsFollowTheSettingsFoldedRowsAndVariants)
{
    accessory_testing::ensureApplication();
    const std::vector<Case> cases = {
        {"a slider with an automatic mode off and on",
         {withAuto(setting("Image.Focus", "slider"), "false"), withAuto(setting("Image.Balance", "slider"), "true")},
         {},
         [](const Filled& f) {
             // The type depends on an automatic value being there, not on it being on: Image.Focus
             // carries "false" and still becomes "sliderAuto".
             EXPECT_EQ(f.role("Image.Focus", R::ContentType).toString(), "sliderAuto");
             EXPECT_EQ(f.role("Image.Focus", R::ContentAuto), QVariant(false));
             EXPECT_EQ(f.role("Image.Balance", R::ContentAuto), QVariant(true));
             EXPECT_EQ(f.role("Image.Balance", R::ContentMaxValue), QVariant(10));
             EXPECT_EQ(f.role("Image.Balance", R::ContentMinValue), QVariant(1));
             EXPECT_EQ(f.role("Image.Balance", R::ContentValueStepSize), QVariant(2));
         }},
        {"a setting without an automatic mode has no auto role",
         {setting("General.Tone", "switch", "true")},
         {},
         [](const Filled& f) {
             EXPECT_EQ(f.role("General.Tone", R::ContentType).toString(), "switch");
             EXPECT_FALSE(f.has("General.Tone", R::ContentAuto));
             EXPECT_FALSE(f.has("General.Tone", R::ContentSubType));
             EXPECT_EQ(f.role("General.Tone", R::ContentDisplaySubgroup).toString(), "General.Tone section");
             EXPECT_EQ(f.role("General.Tone", R::ContentValueType).toString(), "integer");
         }},
        {"camera control folds zoom, pan and tilt into one row",
         {setting("Camera.Zoom", "slider", "100"), setting("Camera.Pan", "slider", "-3"),
          setting("Camera.Tilt", "slider", "4")},
         [] {
             ContentCameraState s;
             s.cameraControlAvailable = true;
             return s;
         }(),
         [](const Filled& f) {
             // Three settings went in and one id comes out, so the position settings must not also
             // appear as rows of their own.
             EXPECT_EQ(f.ids, std::vector<std::string>{"Camera.Advanced.Camera.Control"});
             const auto id = "Camera.Advanced.Camera.Control";
             EXPECT_EQ(f.role(id, R::ContentType).toString(), "advancedCameraControl");
             // The folded row has no value of its own. The current values sit in its slots, here
             // "100" for zoom in slot 1 and "-3" for pan in slot 2.
             EXPECT_EQ(f.role(id, R::ContentValue).toString(), "");
             EXPECT_EQ(f.role(id, R::ContentValueType).toString(), "string");
             EXPECT_EQ(f.role(id, R::ContentItemEnabled), QVariant(true));
             EXPECT_EQ(f.role(id, R::ContentMulti1Key).toString(), "Camera.Zoom");
             EXPECT_EQ(f.role(id, R::ContentMulti1Value).toString(), "100");
             EXPECT_EQ(f.role(id, R::ContentMulti1Max), QVariant(10));
             EXPECT_EQ(f.role(id, R::ContentMulti2Key).toString(), "Camera.Pan");
             EXPECT_EQ(f.role(id, R::ContentMulti2Value).toString(), "-3");
             EXPECT_EQ(f.role(id, R::ContentMulti3Key).toString(), "Camera.Tilt");
             EXPECT_EQ(f.role(id, R::ContentMulti3ValueType).toString(), "integer");
             // The position slots carry no display name, unlike the slots of the image presets row
             // further down, which do.
             EXPECT_FALSE(f.has(id, R::ContentMulti1DisplayName));
         }},
        {"without camera control zoom is its own row and pan and tilt vanish",
         {withAuto(setting("Camera.Zoom", "slider"), "true"), setting("Camera.Pan", "slider"),
          setting("Camera.Tilt", "slider")},
         {},
         [](const Filled& f) {
             // Pan and tilt are dropped here rather than shown as sliders. Zoom has an automatic
             // value as well, yet its type is "sliderZoom" and not "sliderAuto", so the zoom
             // variant has to win over the automatic one.
             EXPECT_EQ(f.ids, std::vector<std::string>{"Camera.Zoom"});
             EXPECT_EQ(f.role("Camera.Zoom", R::ContentType).toString(), "sliderZoom");
             EXPECT_EQ(f.role("Camera.Zoom", R::ContentMaxValue), QVariant(10));
         }},
        {"camera control with no position setting still gives its empty row",
         {setting("Image.Focus", "slider")},
         [] {
             ContentCameraState s;
             s.cameraControlAvailable = true;
             return s;
         }(),
         [](const Filled& f) {
             // The row depends on the camera control flag alone, not on the position settings. It
             // comes before Image.Focus and simply has no slot keys.
             EXPECT_EQ(f.ids, (std::vector<std::string>{"Camera.Advanced.Camera.Control", "Image.Focus"}));
             EXPECT_FALSE(f.has("Camera.Advanced.Camera.Control", R::ContentMulti1Key));
         }},
        {"five preset values fold the four image adjustments",
         {setting("Image.Contrast", "slider", "11"), setting("Image.Saturation", "slider", "12"),
          setting("Image.Brightness", "slider", "13"), setting("Image.Sharpness", "slider", "14")},
         presets({2, 101, 102, 103, 104}),
         [](const Filled& f) {
             EXPECT_EQ(f.ids, std::vector<std::string>{"Image.Settings.Presets"});
             const auto id = "Image.Settings.Presets";
             EXPECT_EQ(f.role(id, R::ContentType).toString(), "imagePresets");
             // The row's value is the first preset value, 2, and the remaining ones move into the
             // slots: 101 to slot 1, up to 104 in slot 4.
             EXPECT_EQ(f.role(id, R::ContentValue), QVariant(2));
             EXPECT_EQ(f.role(id, R::ContentValueType).toString(), "integer");
             EXPECT_EQ(f.role(id, R::ContentMulti1Key).toString(), "Image.Contrast");
             EXPECT_EQ(f.role(id, R::ContentMulti1UserValue), QVariant(101));
             EXPECT_EQ(f.role(id, R::ContentMulti1DisplayName).toString(), "Image.Contrast name");
             EXPECT_EQ(f.role(id, R::ContentMulti2UserValue), QVariant(102));
             EXPECT_EQ(f.role(id, R::ContentMulti3Key).toString(), "Image.Brightness");
             EXPECT_EQ(f.role(id, R::ContentMulti3UserValue), QVariant(103));
             EXPECT_EQ(f.role(id, R::ContentMulti4Key).toString(), "Image.Sharpness");
             // A slot holds two numbers that must not be mixed up: the current value "14" comes
             // from the setting, the user value 104 from the camera state.
             EXPECT_EQ(f.role(id, R::ContentMulti4Value).toString(), "14");
             EXPECT_EQ(f.role(id, R::ContentMulti4UserValue), QVariant(104));
         }},
        {"four preset values leave ordinary rows",
         {setting("Image.Contrast", "slider"), setting("Image.Sharpness", "slider")},
         presets({1, 2, 3, 4}),
         [](const Filled& f) {
             EXPECT_EQ(f.ids, (std::vector<std::string>{"Image.Contrast", "Image.Sharpness"}));
         }},
        {"six preset values leave ordinary rows",
         {setting("Image.Saturation", "slider")},
         presets({1, 2, 3, 4, 5, 6}),
         [](const Filled& f) { EXPECT_EQ(f.ids, std::vector<std::string>{"Image.Saturation"}); }},
        {"noise-control sliders get their variant, also with an automatic mode",
         {withAuto(setting("Audio.NoiseCancellation", "slider"), "true"), setting("Audio.Surrounding", "slider"),
          setting("Audio.Surrounding.ravor", "slider")},
         {},
         [](const Filled& f) {
             // As with zoom, the variant wins over "sliderAuto". The auto role is still set, so
             // the automatic mode isn't lost with the type.
             EXPECT_EQ(f.role("Audio.NoiseCancellation", R::ContentType).toString(), "sliderANC");
             EXPECT_EQ(f.role("Audio.NoiseCancellation", R::ContentSubType), QVariant(470));
             EXPECT_EQ(f.role("Audio.NoiseCancellation", R::ContentAuto), QVariant(true));
             EXPECT_EQ(f.role("Audio.Surrounding", R::ContentSubType), QVariant(640));
             // This key begins with the whole of "Audio.Surrounding" but needs a sub type of its
             // own, 610 instead of 640, so the shorter key must not catch the longer one.
             EXPECT_EQ(f.role("Audio.Surrounding.ravor", R::ContentSubType), QVariant(610));
         }},
        {"drop-down options carry their shown texts; the sound modes become a grid",
         {withOptions(setting("Audio.Sound.Modes", "dropdown"), {"Music", "Cinema", "Voice assistant", "Odd"})},
         {},
         [](const Filled& f) {
             // The setting arrives as a "dropdown"; its key turns it into a grid. "Odd" matches no
             // known wording and is shown as it is.
             EXPECT_EQ(f.role("Audio.Sound.Modes", R::ContentType).toString(), "gridSelector");
             EXPECT_EQ(f.role("Audio.Sound.Modes", R::ContentPossibleValues).toList(),
                       (QVariantList{option("Music", "T-Music"), option("Cinema", "T-Cinema"),
                                     option("Voice assistant", "T-Assistant"), option("Odd", "Odd")}));
         }},
        {"the field of view carries resolutions largest first and the distinct frame rates",
         {withOptions(setting("Camera.View.Field", "dropdown"), {"90"})},
         formats(),
         [](const Filled& f) {
             const auto id = "Camera.View.Field";
             EXPECT_EQ(f.role(id, R::ContentType).toString(), "gridDropdown");
             EXPECT_EQ(f.role(id, R::ContentMulti1Key).toString(), "Camera.Resolution");
             // The slot says "int", whereas a value type derived from a type code says "integer".
             // The strings are compared literally, so one can't replace the other.
             EXPECT_EQ(f.role(id, R::ContentMulti1ValueType).toString(), "int");
             // A resolution is identified by its width, and the height appears in the text alone:
             // 1920 is shown as "1920x1080".
             EXPECT_EQ(f.role(id, R::ContentMulti1Value), QVariant(1920));
             EXPECT_EQ(f.role(id, R::ContentMulti1PossibleValues).toList(),
                       (QVariantList{option(3840, "3840x2160"), option(1920, "1920x1080"), option(1280, "1280x720")}));
             EXPECT_EQ(f.role(id, R::ContentMulti2Key).toString(), "Camera.FrameRate");
             // The value is the index of the current format in the list of the current width.
             // Index 1 repeats the 30 frames of index 0 and is left out, but the numbers don't
             // close up: 15 frames keeps index 2, so the current value still finds its option.
             EXPECT_EQ(f.role(id, R::ContentMulti2Value), QVariant(2));
             EXPECT_EQ(f.role(id, R::ContentMulti2PossibleValues).toList(),
                       (QVariantList{option(0, "30 fps"), option(2, "15 fps")}));
             // The setting's own options stay in the row's main list, beside the two slots. "90"
             // has no special wording and is shown unchanged.
             EXPECT_EQ(f.role(id, R::ContentPossibleValues).toList(), (QVariantList{option("90", "90")}));
         }},
        {"a resolution outside the table gives no frame rates",
         {setting("Camera.View.Field", "dropdown")},
         [] {
             ContentCameraState s = formats();
             // No format list exists for width 2560. The lookup has to cope with that and give an
             // empty list of rates, while the resolution options keep their three entries.
             s.currentResolution = 2560;
             return s;
         }(),
         [](const Filled& f) {
             EXPECT_EQ(f.role("Camera.View.Field", R::ContentMulti2PossibleValues).toList(), QVariantList{});
             EXPECT_EQ(f.role("Camera.View.Field", R::ContentMulti1PossibleValues).toList().size(), 3);
         }},
        {"a non-integral rate keeps its digits",
         {setting("Camera.View.Field", "dropdown")},
         [] {
             ContentCameraState s = formats();
             s.currentResolution = 3840;
             return s;
         }(),
         [](const Filled& f) {
             // 29.97f has no exact binary form, so the text has to be rounded to short digits.
             // Whole rates have no decimals, as in "30 fps".
             EXPECT_EQ(f.role("Camera.View.Field", R::ContentMulti2PossibleValues).toList(),
                       (QVariantList{option(0, "29.97 fps")}));
         }},
        {"without formats the field of view has no resolution roles",
         {setting("Camera.View.Field", "dropdown")},
         {},
         [](const Filled& f) {
             EXPECT_EQ(f.role("Camera.View.Field", R::ContentType).toString(), "gridDropdown");
             // With an empty format table the slot roles are missing altogether, not merely empty,
             // hence has() instead of role().
             EXPECT_FALSE(f.has("Camera.View.Field", R::ContentMulti1Key));
             EXPECT_FALSE(f.has("Camera.View.Field", R::ContentMulti2PossibleValues));
         }},
        {"Bluetooth buttons become the connection and history rows; other buttons vanish",
         {setting("Bluetooth.Connection.Disconnect", "button"),
          withOptions(setting("Bluetooth.History.Connect", "button"), {"Phone", "Laptop"}),
          setting("General.Reset", "button")},
         {},
         [](const Filled& f) {
             // General.Reset has no row to go to and is dropped, which leaves two rows from three
             // buttons.
             EXPECT_EQ(f.ids.size(), 2u);
             EXPECT_EQ(f.role("Bluetooth.Connection", R::ContentType).toString(), "btConnection");
             // The row id is shorter than the setting's name, and the full name goes into the key
             // role. This lets the same row stay in place when another connection button takes
             // over, as the test of the second fill shows.
             EXPECT_EQ(f.role("Bluetooth.Connection", R::ContentKey).toString(), "Bluetooth.Connection.Disconnect");
             EXPECT_EQ(f.role("Bluetooth.History", R::ContentType).toString(), "btHistory");
             EXPECT_EQ(f.role("Bluetooth.History", R::ContentKey).toString(), "Bluetooth.History.Connect");
             // The key for forgetting a device is supplied by the row itself; no setting of that
             // name was passed in.
             EXPECT_EQ(f.role("Bluetooth.History", R::ContentMulti1Key).toString(), "Bluetooth.History.Forget");
             // The history options are plain strings, not the maps of value and text that
             // drop-downs use.
             EXPECT_EQ(f.role("Bluetooth.History", R::ContentPossibleValues).toStringList(),
                       (QStringList{"Phone", "Laptop"}));
         }},
        {"hint codes 0 and 5 mark reboot and disabled; 1 changes nothing",
         {withHints(setting("A.Reboot", "switch"), {0, 5}), withHints(setting("B.Plain", "switch"), {1}),
          withHints(setting("C.Grey", "switch"), {6})},
         {},
         [](const Filled& f) {
             // Both codes are on the same setting, so the loop over the codes must not stop at the
             // first match.
             EXPECT_EQ(f.role("A.Reboot", R::ContentRebootRequired), QVariant(true));
             EXPECT_EQ(f.role("A.Reboot", R::ContentItemEnabled), QVariant(false));
             EXPECT_EQ(f.role("B.Plain", R::ContentRebootRequired), QVariant(false));
             EXPECT_EQ(f.role("B.Plain", R::ContentItemEnabled), QVariant(true));
             EXPECT_EQ(f.role("C.Grey", R::ContentItemEnabled), QVariant(false));
         }},
        {"descriptions pair up to the shorter list",
         {withDescriptions(setting("G.More", "label"), {"t1", "t2", "t3"}, {"d1"}),
          withDescriptions(setting("G.Fewer", "icon"), {"t1"}, {"d1", "d2"}),
          withDescriptions(setting("G.None", "label"), {}, {"d1"})},
         {},
         [](const Filled& f) {
             // The number of pairs is the smaller length: 3 titles and 1 description give one
             // pair, 1 and 2 also give one, 0 and 1 give none.
             const QVariantMap pair{{QStringLiteral("title"), "t1"}, {QStringLiteral("description"), "d1"}};
             EXPECT_EQ(f.role("G.More", R::ContentDescriptions).toList(), QVariantList{pair});
             EXPECT_EQ(f.role("G.Fewer", R::ContentDescriptions).toList(), QVariantList{pair});
             EXPECT_EQ(f.role("G.None", R::ContentDescriptions).toList(), QVariantList{});
             EXPECT_EQ(f.role("G.More", R::ContentType).toString(), "label");
             EXPECT_EQ(f.role("G.Fewer", R::ContentType).toString(), "icon");
         }},
        {"rows sort by display order; unlisted keys first, equal orders keep their input order",
         {setting("Image.Sharpness", "slider"), setting("Zz.Unlisted", "switch"), setting("Camera.Zoom", "slider"),
          setting("Aa.Unlisted", "switch"), setting("Image.Contrast", "slider")},
         {},
         [](const Filled& f) {
             // Zz stands before Aa because it came first in the input, so the sort must be stable
             // and must not fall back on the alphabet. Image.Sharpness came in first of all and
             // still ends up last, which shows that the listed order beats the input order.
             EXPECT_EQ(f.ids, (std::vector<std::string>{"Zz.Unlisted", "Aa.Unlisted", "Camera.Zoom", "Image.Contrast",
                                                        "Image.Sharpness"}));
         }},
        {"value types by code",
         {[] {
              // The helper has set code 1, so it is overwritten here. Code 2 gives "boolean" and 7
              // gives "string", while the value itself stays text in both.
              auto s = setting("V.Bool", "switch", "true");
              s.valueTypeCode = 2;
              return s;
          }(),
          [] {
              auto s = setting("V.Text", "switch", "x");
              s.valueTypeCode = 7;
              return s;
          }()},
         {},
         [](const Filled& f) {
             EXPECT_EQ(f.role("V.Bool", R::ContentValueType).toString(), "boolean");
             EXPECT_EQ(f.role("V.Bool", R::ContentValue).toString(), "true");
             EXPECT_EQ(f.role("V.Text", R::ContentValueType).toString(), "string");
         }},
    };
    for (const Case& c : cases) {
        // Adds the case's label to each failure inside the loop, as the line numbers in shared
        // helpers wouldn't tell the cases apart.
        SCOPED_TRACE(c.what);
        c.check(fill(c.settings, c.state));
    }
}

// Roles run from 257 to 311, and 311 - 257 + 1 = 55. The numbers on either side, 256 and 312, must
// stay free of names.
TEST(ContentListModel, RoleNamesAreTheFiftyFiveOfTheTable)
{
    AccContentListModel model;
    const auto names = model.roleNames();
    EXPECT_EQ(names.size(), 55);
    // QML finds a role by its exact name, so the odd spelling counts: "Multi1possibleValues" and
    // "Multi2possibleValues" start with a capital, unlike their neighbours. Changing a name here
    // means changing the delegates that use it.
    const std::vector<std::pair<int, QByteArray>> expected = {
        {257, "type"},           {258, "subType"},          {263, "value"},
        {268, "auto"},           {269, "possibleValues"},   {273, "descriptions"},
        {274, "multi1Key"},      {276, "multi1DisplaySubtitle"}, {278, "multi1MinValue"},
        {282, "multi1UserValue"}, {283, "Multi1possibleValues"}, {284, "multi2Key"},
        {293, "Multi2possibleValues"}, {294, "multi3Key"}, {302, "multi3UserValue"},
        {303, "multi4Key"},      {311, "multi4UserValue"},
    };
    for (const auto& [role, name] : expected) {
        EXPECT_EQ(names.value(role), name) << role;
    }
    EXPECT_FALSE(names.contains(256));
    EXPECT_FALSE(names.contains(312));
}

// Filling merges into the rows already there: a known id is updated in place, and a row whose
// setting isn't in the new list stays.
TEST(ContentListModel, ASecondFillUpdatesInPlaceAndLeavesOtherRows)
{
    accessory_testing::ensureApplication();
    AccContentListModel model;
    // The report list is reached without an object and is therefore shared, so reports left by an
    // earlier test are removed before this one collects its own.
    accessory_testing::ModelTesterReports::reports().clear();
    accessory_testing::ModelTesterReports reports;
    // In Warning mode the tester logs what it finds instead of failing or aborting, so the test
    // can read the reports and judge them itself.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    const QList<AccessoriesSettingItem> settings = {setting("Image.Focus", "slider"), setting("General.Tone", "switch"),
                                                    setting("Bluetooth.Connection.StartPair", "button")};
    fillContentList(model, settings, {}, texts());
    ASSERT_EQ(model.rowCount(), 3);
    // The base announces row 0 even for a batch of new rows only; on an empty list that index is
    // invalid, which is all the tester may find.
    for (const QString& report : accessory_testing::ModelTesterReports::reports()) {
        EXPECT_TRUE(report.contains(QStringLiteral("isValid()"))) << report.toStdString();
    }
    // Start again from an empty list, so the check at the end concerns just the updates and not
    // the tolerated reports of the first fill.
    accessory_testing::ModelTesterReports::reports().clear();

    // The spies are created after the first fill and so don't count its insertions. Otherwise the
    // check for zero inserted rows couldn't hold.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QList<AccessoriesSettingItem> again = settings;
    again[0].currentValue = "9";
    // The setting's name changes but its row id doesn't: StartPair and Disconnect both map to
    // "Bluetooth.Connection". The row must be updated, not added a second time.
    again[2].name = "Bluetooth.Connection.Disconnect";
    fillContentList(model, again, {}, texts());
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(inserted.count(), 0);
    // How the changed rows are grouped into signals is left open, so at least one is enough.
    EXPECT_GE(changed.count(), 1);
    // The position is looked up by id because sorting, not the order of the settings, decides it.
    const int focus = model.getRowIndex("Image.Focus");
    EXPECT_EQ(model.data(model.index(focus), R::ContentValue).toString(), "9");
    // The connection row keeps its place when its key changes.
    EXPECT_EQ(model.data(model.index(model.getRowIndex("Bluetooth.Connection")), R::ContentKey).toString(),
              "Bluetooth.Connection.Disconnect");

    // One setting goes in and three rows remain, so a fill can't be used to remove rows.
    fillContentList(model, {setting("General.Tone", "switch", "0")}, {}, texts());
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(accessory_testing::ModelTesterReports::reports().join("\n").toStdString(), "");
}

// The lookup takes just the option and the texts, with no setting key, so one word gets the same
// text wherever it appears. It compares the whole word and respects case: "Voice" becomes
// "T-Voice", while "voice" and "Podcast" come back unchanged.
TEST(ContentListModel, OptionTextsComeFromTheirWordingWhateverTheSetting)
{
    accessory_testing::ensureApplication();
    const auto t = texts();
    const std::vector<std::pair<std::string, QString>> cases = {
        {"Voice", "T-Voice"},         {"Tone", "T-Tone"},   {"None", "T-None"},
        {"Music", "T-Music"},         {"Cinema", "T-Cinema"}, {"Voice assistant", "T-Assistant"},
        {"Warm", "T-Warm"},           {"Off", "T-Off"},     {"Adaptive", "T-Adaptive"},
        {"Podcast", "Podcast"},       {"Track forward", "Track forward"},
        {"voice", "voice"},           {"Unknown value", "Unknown value"}, {"", ""},
    };
    for (const auto& [value, shown] : cases) {
        EXPECT_EQ(contentValueText(value, t), shown) << value;
    }
}

} // namespace
