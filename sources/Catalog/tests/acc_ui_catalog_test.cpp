// The catalogue's lookups: keys by position, pictures per colour, help pages, the camera test,
// display order and microphone frames.

#include "Catalog/AccUiCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace AccUiCatalog;

// Code elsewhere picks a key by its index, so this test pins chosen indexes. A key inserted or
// removed in the middle of the table moves the keys behind it, and the pinned positions after that
// point then fail.
TEST(AccUiCatalogTables, KeysSitAtThePositionsTheirReadersUse)
{
    // ASSERT ends the test here if the size is wrong, so the lookups by position below never run
    // on a table that is too short.
    ASSERT_EQ(settingKeys.size(), 78u);
    // A set drops duplicates, so 78 entries in it prove that the keys are distinct. The size check
    // alone would miss one key pasted over another.
    EXPECT_EQ(std::set<std::string>(settingKeys.begin(), settingKeys.end()).size(), 78u) << "keys repeat";
    const std::vector<std::pair<size_t, std::string>> positions = {
        {0, "Camera.View.Best"},          {2, "Camera.Pan"},
        {3, "Camera.Tilt"},               {28, "Audio.Surrounding.ravor"},
        {44, "Audible.General.Surroundings"},
        {62, "General.Gesture.Assistant"}, {63, "General.Gesture.Call.Controls"},
        {64, "General.Gesture.Media.Controls"}, {65, "General.Gesture.Slider.Controls"},
        {68, "Info.Battery.Remaining"},   {69, "Info.Battery.Charging"},
        {70, "Info.Battery.Percentage"},  {71, "Info.Bluetooth.Name"},
        {72, "Bluetooth.Connection.StartPair"}, {76, "Admin.Secure"},
        {77, "Admin.Reset"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run lists each pinned position that
    // moved.
    for (const auto& [position, key] : positions) {
        EXPECT_EQ(settingKeys.at(position), key) << "position " << position;
    }
    // Comparing whole vectors checks the order of the categories as well as their names.
    EXPECT_EQ(settingCategories, (std::vector<std::string>{"Display", "Image", "Camera", "Audio", "Sensors", "General"}));
}

// Keys may lack a text, but a text may not lack a key. The 78 keys have only 62 title entries and
// 29 descriptions, while each entry in those tables must use a key from settingKeys, which catches
// a misspelt one.
TEST(AccUiCatalogTables, TextTablesHaveTheirEntriesAndOnlyKnownKeys)
{
    EXPECT_EQ(settingSectionIds.size(), 50u);
    EXPECT_EQ(settingTitleIds.size(), 62u);
    EXPECT_EQ(settingDescriptionIds.size(), 29u);
    EXPECT_EQ(settingDisplayOrder.size(), 78);
    EXPECT_EQ(categoryIcons.size(), 10u);
    EXPECT_EQ(categoryTitleIds.size(), 8u);
    const std::set<std::string> keys(settingKeys.begin(), settingKeys.end());
    // The loop takes pointers so that the tables are not copied. This works only while the three
    // tables have the same type.
    for (const auto* table : {&settingSectionIds, &settingTitleIds, &settingDescriptionIds}) {
        for (const auto& [key, id] : *table) {
            EXPECT_TRUE(keys.count(key)) << key;
        }
    }
    // Id 0 is a deliberate "no text": the equalizer shows only its section heading.
    EXPECT_EQ(settingTitleIds.at("Audio.Equalizer"), 0);
    EXPECT_EQ(settingSectionIds.at("Audio.Equalizer"), 204);
    EXPECT_EQ(settingDescriptionIds.at("Audio.Equalizer"), 248);
    EXPECT_EQ(settingSectionIds.at("General.Multifunction.Button"), 309);
    EXPECT_EQ(settingTitleIds.at("General.Multifunction.Button"), 0);
    // A missing entry differs from an entry with id 0. Camera.Pan has no title entry, so count is
    // used here, where at would throw.
    EXPECT_EQ(settingTitleIds.count("Camera.Pan"), 0u);
}

// Follows a heading through its tables: a setting key gives a section id, the id gives an English
// name, and that name is itself a key for displayOrderOf. Id 276 gives "Language", which gives
// order 7. Renaming a heading in one table only would break the chain.
TEST(AccUiCatalogTables, SectionHeadingsNameTheirOrderingKey)
{
    const std::vector<std::tuple<int, std::string, int>> sections = {
        {266, "General", 4}, {276, "Language", 7}, {277, "Calls", 5}, {284, "Mute", 6}};
    for (const auto& [id, name, order] : sections) {
        EXPECT_EQ(sectionNames.at(id), name);
        EXPECT_EQ(displayOrderOf(QString::fromStdString(name)), order) << name;
    }
    EXPECT_EQ(sectionNames.at(settingSectionIds.at("Audible.General.Language")), "Language");
    // Id 204 is the section of Audio.Equalizer, yet it has no name here. A section id therefore
    // does not guarantee an entry in sectionNames.
    EXPECT_EQ(sectionNames.count(204), 0u);
}

TEST(AccUiCatalogTables, ProductPictureFollowsTableAndColour)
{
    struct Case {
        const char* product;
        const char* colour;
        const char* expected;
    };
    // The cases show that a colour without its own picture falls back to one the product has.
    // "Varen 470" in golden gets the dark picture, "Q&L Varen 610" without a colour gets the plain
    // one, and "Varen 462" gets the dark one even for white. An unknown product gives an empty
    // path.
    const Case cases[] = {
        {"Varen 470", "white", "qrc:/Resources/ob_470@1x.png"},
        {"Varen 470", "", "qrc:/Resources/ob_470_dark@1x.png"},
        {"Varen 470", "golden", "qrc:/Resources/ob_470_dark@1x.png"},
        {"Varen Halvo Vistora", "", "qrc:/Resources/vistora_4K_dark@1x.png"},
        {"Q&L Varen 610", "golden", "qrc:/Resources/qnl_610_golden@1x.png"},
        {"Q&L Varen 610 MS", "white", "qrc:/Resources/qnl_610@1x.png"},
        {"Q&L Varen 610", "", "qrc:/Resources/qnl_610@1x.png"},
        {"Varen 462", "white", "qrc:/Resources/blenna_462_dark@1x.png"},
        {"Varen 462", "", "qrc:/Resources/blenna_462_dark@1x.png"},
        {"Varen 462Q", "golden", "qrc:/Resources/blenna_462_ms_dark@1x.png"},
        // A camera without a picture, a name differing only in letter case, an unknown name.
        {"Varen Vistora HD", "white", ""},
        {"varen 470", "white", ""},
        {"VAREN 462", "", ""},
        {"Varen 999", "", ""},
    };
    // Converting to std::string makes the comparison with the C string one of contents and lets a
    // failure print readable text.
    for (const Case& c : cases) {
        EXPECT_EQ(productImagePath(QString::fromUtf8(c.product), QString::fromUtf8(c.colour)).toStdString(), c.expected)
            << c.product << " / " << c.colour;
    }
    // This adds up the entries of the three colour tables, so moving a picture from one table to
    // another keeps the total while losing or adding one changes it.
    EXPECT_EQ(productImages.size() + productImagesGolden.size() + productImagesDark.size(), 27);
}

// Compares links with each other and checks only their general shape, so a link can change its
// target without an edit here, as long as its family still shares it.
TEST(AccUiCatalogTables, HelpLinksAreSharedPerFamilyAndMissingForTheHdCamera)
{
    EXPECT_EQ(productHelpLinks.size(), 27);
    // This camera is a known product, but it has no help page. The lookup answers with an empty
    // string, the same as for the wrongly cased name below.
    EXPECT_TRUE(productHelpLink(QStringLiteral("Varen Vistora HD")).isEmpty());
    EXPECT_TRUE(productHelpLink(QStringLiteral("varen 462")).isEmpty());
    const QString family = productHelpLink(QStringLiteral("Varen 462"));
    EXPECT_TRUE(family.startsWith(QStringLiteral("https://"))) << family.toStdString();
    EXPECT_TRUE(family.contains(QStringLiteral("/go/")));
    EXPECT_EQ(productHelpLink(QStringLiteral("Varen 462Q")), family);
    EXPECT_EQ(productHelpLink(QStringLiteral("Varen 461Q")), family);
    EXPECT_EQ(productHelpLink(QStringLiteral("Varen 470")), family);
    EXPECT_NE(productHelpLink(QStringLiteral("Varen 142")), family);
    EXPECT_EQ(productHelpLink(QStringLiteral("Varen USB HD Adapter")),
              productHelpLink(QStringLiteral("Varen USB-C HD Adapter")));
}

// Neither a prefix nor a different letter case counts as a match: "Varen Vistora" and "varen
// vistora 4k" are both refused although they resemble listed names.
TEST(AccUiCatalogTables, CameraTestIsExactMembership)
{
    EXPECT_EQ(cameraProductNames,
              (QList<QString>{QStringLiteral("Varen Halvo Vistora"), QStringLiteral("Varen Vistora 1080p"),
                              QStringLiteral("Varen Vistora 4K"), QStringLiteral("Varen Vistora HD")}));
    EXPECT_TRUE(isCameraProduct(QStringLiteral("Varen Vistora HD")));
    EXPECT_FALSE(isCameraProduct(QStringLiteral("Varen Vistora")));
    EXPECT_FALSE(isCameraProduct(QStringLiteral("varen vistora 4k")));
    EXPECT_FALSE(isCameraProduct(QStringLiteral("Varen 470")));
    // The alias leads from one listed camera name to another, so both names also pass the
    // membership test.
    EXPECT_EQ(cameraProductAliases.at("Varen Halvo Vistora"), "Varen Vistora 4K");
}

TEST(AccUiCatalogTables, DisplayOrderPutsPanAndTiltFirstAndMissingKeysAtZero)
{
    std::vector<QString> rows = {QStringLiteral("Camera.Zoom"), QStringLiteral("Camera.View.Best"),
                                 QStringLiteral("Camera.Tilt"), QStringLiteral("Audible.Mute"),
                                 QStringLiteral("Camera.Pan")};
    // Ties are common because keys without an order share 0. A stable sort keeps tied rows in the
    // order they came in.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const QString& a, const QString& b) { return displayOrderOf(a) < displayOrderOf(b); });
    // Only the order values of the first two rows are checked, so pan and tilt may come in either
    // order.
    EXPECT_EQ(displayOrderOf(rows[0]), -1);
    EXPECT_EQ(displayOrderOf(rows[1]), -1);
    EXPECT_EQ(rows.back(), QStringLiteral("Camera.Zoom"));
    EXPECT_EQ(displayOrderOf(QStringLiteral("Audible.Mute")), 0);
    // An unknown key gets 0, which places it after pan and tilt at -1 and before the keys with a
    // positive order.
    EXPECT_EQ(displayOrderOf(QStringLiteral("No.Such.Key")), 0);
    EXPECT_EQ(displayOrderOf(QStringLiteral("Audio.Surrounding")), 13);
    EXPECT_EQ(displayOrderOf(QStringLiteral("Audio.Surrounding.ravor")), 13);
    EXPECT_EQ(displayOrderOf(QStringLiteral("Camera.Advanced.Camera.Control")), 1);
    // Order numbers are not unique across the table: 6 also belongs to the heading "Mute", and 5
    // to both "Calls" and "Sensors".
    EXPECT_EQ(displayOrderOf(QStringLiteral("Image.Settings.Presets")), 6);
    EXPECT_EQ(displayOrderOf(QStringLiteral("Sensors")), 5);
}

// The level is limited to 0 through 10 and its fraction is cut off, not rounded: 12.7 gives frame
// 10 and 6.99 gives frame 6. Levels below 1 end at index 0, which shows picture f07, the same one
// as level 7.
TEST(AccUiCatalogTables, MicrophoneLevelPicksAClampedWholeFrame)
{
    // The values of 1e300 need the limit to come before the conversion to an integer, because
    // converting a double that does not fit is undefined in C++.
    const std::vector<std::pair<double, const char*>> cases = {
        {12.7, "f10"}, {-3.0, "f07"}, {6.99, "f06"}, {0.0, "f07"}, {0.9, "f07"},
        {1.0, "f01"},  {10.0, "f10"}, {7.0, "f07"},  {1e300, "f10"}, {-1e300, "f07"},
    };
    for (const auto& [level, frame] : cases) {
        EXPECT_EQ(micLevelFrame(level),
                  QStringLiteral("qrc:/Resources/animation_microphone_on_%1.svg").arg(QString::fromLatin1(frame)))
            << level;
    }
    // Both ends of the range from 0 to 10 are valid indexes, hence eleven entries.
    EXPECT_EQ(micLevelFrames.size(), 11);
}

} // namespace
