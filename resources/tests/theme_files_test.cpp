/*
 * Checks the theme files bundled as Qt resources against the toolkit that reads them. The raw JSON
 * is read beside the parsed result, so an entry dropped in parsing shows up as a difference in
 * names or counts. One part covers the names in the two design-system files and in the two files
 * that draw on the palette in colors.json; another compares the dark and light results and the two
 * ways of loading a theme.
 */
#include "BundleTables.h"

#include "ColorToken.h"
#include "WThemeColorSets.h"
#include "WThemeUtils.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

QString themePath(const QString& file)
{
    return QStringLiteral(":/Themes/") + file;
}

// An absent or non-object "tokens" gives an empty object, so a caller that needs entries has to
// check for them itself.
QJsonObject tokensOf(const QString& file)
{
    return WThemeUtils::readJsonObject(themePath(file)).value("tokens").toObject();
}

std::set<std::string> keysOf(const QJsonObject& object)
{
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.insert(it.key().toStdString());
    }
    return keys;
}

// Takes the toolkit's maps, whose entries are pairs keyed by std::string; a QJsonObject goes to
// the overload above, since a non-template function wins an equal match.
template <typename Map>
std::set<std::string> keysOf(const Map& map)
{
    std::set<std::string> keys;
    for (const auto& entry : map) {
        keys.insert(entry.first);
    }
    return keys;
}

std::set<std::string> designSystemTokens()
{
    std::set<std::string> names;
    // Relies on the tokens being numbered from 0 up to the count without gaps.
    for (int value = 0; value < DesignColor::colorTokenCount(); ++value) {
        names.insert(colorTokenName(static_cast<ColorToken>(value)));
    }
    return names;
}

// Every palette name, aliases included, straight from the file.
std::set<std::string> paletteNames()
{
    std::set<std::string> names;
    const QJsonArray families = WThemeUtils::readJsonObject(themePath("colors.json")).value("colors").toArray();
    for (const QJsonValue& family : families) {
        for (const QJsonValue& entry : family.toObject().value("variations").toArray()) {
            names.insert(entry.toObject().value("name").toString().toStdString());
        }
    }
    return names;
}

TEST(ThemeFiles, DesignSystemFilesHoldExactlyTheToolkitsTokenNames)
{
    const std::set<std::string> expected = designSystemTokens();
    // The set keeps a repeated name once, so two tokens sharing a name would also change this
    // size. Adding or removing a toolkit token means changing this number and both files.
    ASSERT_EQ(expected.size(), 797u);
    for (const char* file : {"kantel_default.json", "kantel_light.json"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(keysOf(tokensOf(file)), expected);
    }
}

TEST(ThemeFiles, EachColourSetFileNamesItselfAsItsOwnParent)
{
    const std::pair<const char*, const char*> files[] = {{"default.json", "Default"},
                                                         {"light.json", "Light"},
                                                         {"kantel_default.json", "KantelDefault"},
                                                         {"kantel_light.json", "KantelLight"}};
    for (const auto& [file, name] : files) {
        SCOPED_TRACE(file);
        const QJsonObject object = WThemeUtils::readJsonObject(themePath(file));
        EXPECT_EQ(object.value("name").toString(), QString(name));
        EXPECT_EQ(object.value("parent").toString(), QString(name));
    }
}

TEST(ThemeFiles, EveryFileParsesWithTheToolkitsReaderWithoutAWarningOrALostEntry)
{
    // Created before the first parse and read at the end, so warnings from the calls in between
    // count, those from loadTheme included.
    MessageCapture capture;
    const WPalette palette = WThemeUtils::parseWColorsFromJson(themePath("colors.json"));
    // "transparent" and one family of base colours and their shades for each theme.
    EXPECT_EQ(WThemeUtils::readJsonObject(themePath("colors.json")).value("colors").toArray().size(), 3);
    EXPECT_EQ(palette.size(), paletteNames().size());
    EXPECT_GT(palette.size(), 0u);

    struct File {
        const char* name;
        bool usesPalette;
    };
    for (const File& file : {File{"kantel_default.json", false}, File{"kantel_light.json", false},
                             File{"default.json", true}, File{"light.json", true}}) {
        SCOPED_TRACE(file.name);
        // The design-system files are parsed with an empty palette, while the other two get the
        // one parsed above, which must therefore come first.
        const WColorSetMap sets =
            WThemeUtils::parseWColorSetsFromJson(themePath(file.name), file.usesPalette ? palette : WPalette{});
        EXPECT_EQ(keysOf(sets), keysOf(tokensOf(file.name)));
    }

    // Taken from the files' own names: with 797 design-system tokens and, say, 40 theme tokens,
    // each mode must hold 839 entries. A token present in both files would be merged and make the
    // total smaller.
    const size_t designCount = designSystemTokens().size();
    const size_t themeCount = tokensOf("default.json").size();
    for (const char* mode : {"default", "light"}) {
        SCOPED_TRACE(mode);
        // Both transparent entries come on top of the two files' tokens, which do not overlap.
        EXPECT_EQ(WThemeUtils::loadTheme(mode).size(), designCount + themeCount + 2);
    }
    EXPECT_THAT(capture.warnings(), ::testing::IsEmpty());
}

// The reader quietly falls back to the normal colour for a state whose palette name is unknown, so
// parsing alone would not catch a misspelt name.
TEST(ThemeFiles, ThemeFilesNameOnlyPaletteColoursAndOnlyTokensTheDesignSystemLacks)
{
    const std::set<std::string> names = paletteNames();
    const std::set<std::string> design = designSystemTokens();
    for (const char* file : {"default.json", "light.json"}) {
        const QJsonObject tokens = tokensOf(file);
        EXPECT_FALSE(tokens.isEmpty()) << file;
        for (auto token = tokens.begin(); token != tokens.end(); ++token) {
            const std::string where = std::string(file) + " " + token.key().toStdString();
            EXPECT_EQ(design.count(token.key().toStdString()), 0u) << where << " is a design-system token";
            const QJsonObject states = token.value().toObject();
            for (auto state = states.begin(); state != states.end(); ++state) {
                EXPECT_EQ(names.count(state.value().toString().toStdString()), 1u)
                    << where << " " << state.key().toStdString() << " names an unknown colour";
            }
        }
    }
}

TEST(ThemeFiles, BothModesNameTheSameTokensAndNoneIsTransparentInOneModeOnly)
{
    EXPECT_EQ(keysOf(tokensOf("default.json")), keysOf(tokensOf("light.json")));

    const WColorSetMap dark = WThemeUtils::loadTheme("default");
    const WColorSetMap light = WThemeUtils::loadTheme("light");
    // Fatal, because light.at below throws for a token the light theme lacks.
    ASSERT_EQ(keysOf(dark), keysOf(light));
    for (const auto& [token, set] : dark) {
        const WColorSet& other = light.at(token);
        EXPECT_TRUE(set.isValid() && other.isValid()) << token;
        // Only an alpha of exactly 0 counts as transparent: alpha 1 in one mode against 0 in the
        // other fails, alpha 1 against 255 passes.
        EXPECT_EQ(set.normal.alpha() == 0, other.normal.alpha() == 0)
            << token << " is transparent in one mode only";
    }
}

// The application reads the design-system file set by set: every token of the real files must
// answer what the full parse gives, and the real files must take the set-by-set path.
TEST(ThemeFiles, EveryTokenLookedUpOneByOneEqualsTheFullParse)
{
    for (const char* mode : {"default", "light"}) {
        SCOPED_TRACE(mode);
        const WColorSetMap full = WThemeUtils::loadTheme(mode);
        const WThemeColorSets sets = WThemeColorSets::load(mode);
        // Asked before the first look-up, so it tells which path load itself took.
        EXPECT_TRUE(sets.readsLazily());
        for (const auto& [name, set] : full) {
            EXPECT_EQ(sets.lookUp(QString::fromStdString(name)), set) << name;
        }
        EXPECT_EQ(sets.all(), full);
    }
}

} // namespace
