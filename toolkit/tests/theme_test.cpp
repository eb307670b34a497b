/*
 * These tests fix how theme colours travel from JSON files to the colour a widget state shows. A
 * palette of named colours is parsed first, then token files turn into sets with one colour per
 * state, and loading a theme merges the design-system file, the theme file and two built-in
 * transparent sets. Most tests pass JSON text straight to the parsers, while the ThemeLoad ones
 * write real files into a temporary folder. The lazy reader is held to the result of the full
 * parse, and the last tests cover picking a colour from style flags or a state name.
 */
#include "ToolkitTestSupport.h"

#include "WColorSet.h"
#include "WThemeColorSets.h"
#include "WThemeUtils.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace {

// A folder of theme files written by the test, read through the same loader the application uses.
class ThemeFolder {
public:
    // ASSERT_TRUE returns from the enclosing function, so this helper has to be void, and a failed
    // open ends only the helper, not the test calling it. Writing the same name twice replaces the
    // earlier content.
    void write(const QString& name, const QByteArray& json)
    {
        QFile file(mDir.path() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    // The folder is read anew on each call, so files have to be written before load. The path is
    // handed over with a trailing slash.
    WColorSetMap load(const QString& mode) const { return WThemeUtils::loadTheme(mode, mDir.path() + QLatin1Char('/')); }

private:
    // The folder and its files are removed when this object is destroyed, so each test that
    // creates a ThemeFolder starts with an empty one.
    QTemporaryDir mDir;
};

// Text that is not valid JSON, or whose top level is not an object, gives an empty object without
// any message. A typo in a test's text therefore shows up as missing tokens or colours, not as a
// parse error.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Red, green and blue run from 0 to 255 while alpha runs from 0 to 1, so the entries here are all
// opaque.
const char* kPalette = R"({"colors": [
  {"variations": [
    {"name": "gray-90", "rgba": {"r": 26, "g": 26, "b": 26, "a": 1}},
    {"name": "white", "rgba": {"r": 255, "g": 255, "b": 255, "a": 1}},
    {"name": "red", "rgba": {"r": 255, "g": 0, "b": 0, "a": 1}}
  ]}
]})";

TEST(ThemeNumbers, AlphaIsTruncatedAndAMissingPartFallsBackToNormal)
{
    struct Case {
        const char* hovered;
        QColor expected;
    };
    const QColor normal(10, 20, 30, 255);
    // Alpha is multiplied by 255 and cut, not rounded: 0.4 gives 102 and 0.5 gives 127.5, which
    // becomes 127. An alpha of 0 is a valid colour and is kept, unlike a missing alpha, which
    // makes the state fall back to normal.
    const Case cases[] = {
        {R"({"r": 1, "g": 2, "b": 3, "a": 1})", QColor(1, 2, 3, 255)},
        {R"({"r": 1, "g": 2, "b": 3, "a": 0.4})", QColor(1, 2, 3, 102)},
        {R"({"r": 1, "g": 2, "b": 3, "a": 0.5})", QColor(1, 2, 3, 127)},
        {R"({"r": 1, "g": 2, "b": 3, "a": 0})", QColor(1, 2, 3, 0)},
        {R"({"r": 1, "g": 2, "b": 3})", normal},        // no "a": invalid, the state takes normal
        {R"({"g": 2, "b": 3, "a": 1})", normal},        // no "r"
        {R"({"r": 300, "g": 2, "b": 3, "a": 1})", normal}, // out of range
        {R"("red")", normal},                            // a name where numbers belong
    };
    for (const Case& c : cases) {
        // The tested value is spliced in as the hovered state; the three closing braces end the
        // token, the tokens object and the file.
        const QByteArray text = QByteArray(R"({"tokens": {"t": {"normal": {"r": 10, "g": 20, "b": 30, "a": 1}, "hovered": )")
                                + c.hovered + "}}}";
        const WColorSetMap sets = WThemeUtils::parseWColorSetsFromJson(json(text.constData()), WPalette());
        // at() throws for a missing key, so the count is asserted first to end the test with a
        // readable failure.
        ASSERT_EQ(sets.count("t"), 1u) << c.hovered;
        const WColorSet& set = sets.at("t");
        EXPECT_EQ(set.hovered, c.expected) << c.hovered;
        EXPECT_EQ(set.normal, normal);
        EXPECT_EQ(set.pressed, normal) << "a missing state takes the normal colour";
        EXPECT_EQ(set.name, QStringLiteral("t"));
        EXPECT_TRUE(set.isValid());
    }
}

TEST(ThemeNumbers, ANormalWithoutAlphaDropsTheWholeFile)
{
    MessageCapture messages;
    // QJsonObject iterates its keys in sorted order, so a-good is handled before b-bad. Its
    // absence from the result shows that finished sets are thrown away, not just that parsing
    // stopped. Only normal is this strict, since it is the colour the other states fall back to.
    const WColorSetMap sets = WThemeUtils::parseWColorSetsFromJson(
        json(R"({"tokens": {"a-good": {"normal": {"r": 1, "g": 1, "b": 1, "a": 1}},
                            "b-bad": {"normal": {"r": 1, "g": 1, "b": 1}},
                            "c-good": {"normal": {"r": 1, "g": 1, "b": 1, "a": 1}}}})"),
        WPalette());
    EXPECT_TRUE(sets.empty()) << "sets parsed before the bad token are discarded too";
    EXPECT_EQ(messages.countWarnings(QStringLiteral("Unable to parse ColorSet:")), 1u);
    EXPECT_TRUE(messages.hasWarning(QStringLiteral("b-bad")));
}

TEST(ThemeNumbers, MissingOrEmptyTokensObjectWarns)
{
    // A missing key, an empty object and a value of the wrong type are treated alike: the result
    // is empty and the same warning appears.
    for (const char* text : {R"({"name": "x"})", R"({"tokens": {}})", R"({"tokens": []})"}) {
        MessageCapture messages;
        EXPECT_TRUE(WThemeUtils::parseWColorSetsFromJson(json(text), WPalette()).empty()) << text;
        EXPECT_TRUE(messages.hasWarning(QStringLiteral("Could not find the 'tokens' object in the json file"))) << text;
    }
}

TEST(ThemePalette, AliasesResolveInFileOrder)
{
    MessageCapture messages;
    // A colour given by numbers can be used by an alias anywhere in the file, even from an earlier
    // group. An alias of an alias needs its target resolved first: outer works because inner
    // stands before it. An empty alias string counts as no alias, so the rgba value is used, and
    // the color and hex texts play no part.
    const WPalette palette = WThemeUtils::parseWColorsFromJson(json(R"({"colors": [
      {"color": "ignored", "variations": [
        {"name": "forward", "alias": "blue"},
        {"name": "inner", "alias": "blue"},
        {"name": "outer", "alias": "inner"},
        {"name": "no-alias", "alias": "", "rgba": {"r": 0, "g": 128, "b": 0, "a": 0.4}, "hex": "#ignored"}
      ]},
      {"variations": [
        {"name": "blue", "rgba": {"r": 0, "g": 0, "b": 255, "a": 1}},
        {"name": "blue", "rgba": {"r": 9, "g": 9, "b": 9, "a": 1}}
      ]}
    ]})"));
    EXPECT_TRUE(messages.warnings().empty());
    // The five names are forward, inner, outer, no-alias and blue; the second blue adds no entry.
    ASSERT_EQ(palette.size(), 5u);
    EXPECT_EQ(palette.at("blue"), QColor(0, 0, 255)) << "the first entry of a name keeps its value";
    EXPECT_EQ(palette.at("forward"), QColor(0, 0, 255)) << "an alias may name a colour defined later";
    EXPECT_EQ(palette.at("inner"), QColor(0, 0, 255));
    EXPECT_EQ(palette.at("outer"), QColor(0, 0, 255)) << "alias of an alias defined before it";
    EXPECT_EQ(palette.at("no-alias"), QColor(0, 128, 0, 102));
}

TEST(ThemePalette, FaultyEntriesEmptyThePalette)
{
    struct Case {
        const char* what;
        const char* variations;
        const char* warning; // null: fails without a message
    };
    // One faulty entry costs the whole palette, even when a good colour stands before it, as in
    // the nameless case. The first case is the reverse of the working order: outer asks for inner
    // before inner has been resolved, although inner itself is fine.
    const Case cases[] = {
        {"alias of an alias defined after it",
         R"([{"name": "outer", "alias": "inner"}, {"name": "inner", "alias": "blue"},
             {"name": "blue", "rgba": {"r": 0, "g": 0, "b": 255, "a": 1}}])",
         "Unable to parse colors.json! The color: inner doesn't exist!"},
        {"alias of nothing", R"([{"name": "x", "alias": "nowhere"}])",
         "Unable to parse colors.json! The color: nowhere doesn't exist!"},
        {"nameless entry",
         R"([{"name": "blue", "rgba": {"r": 0, "g": 0, "b": 255, "a": 1}}, {"rgba": {"r": 0, "g": 0, "b": 0, "a": 1}}])",
         nullptr},
        {"empty name", R"([{"name": "", "rgba": {"r": 0, "g": 0, "b": 0, "a": 1}}])", nullptr},
        {"colour without alpha", R"([{"name": "gray", "rgba": {"r": 1, "g": 1, "b": 1}}])", "Invalid color for: gray"},
    };
    for (const Case& c : cases) {
        MessageCapture messages;
        // The added ending closes the group, the colors array and the file, so each case has to
        // supply only its variations array.
        const QByteArray text = QByteArray(R"({"colors": [{"variations": )") + c.variations + "}]}";
        EXPECT_TRUE(WThemeUtils::parseWColorsFromJson(json(text.constData())).empty()) << c.what;
        if (c.warning != nullptr) {
            EXPECT_TRUE(messages.hasWarning(QString::fromUtf8(c.warning))) << c.what;
        } else {
            // A null warning means silence is part of the expected result, so any captured message
            // fails the case.
            EXPECT_TRUE(messages.warnings().empty()) << c.what;
        }
    }
}

TEST(ThemeLoad, DesignSystemTokensWinAndThemeStatesFallBackToNormal)
{
    ThemeFolder folder;
    folder.write(QStringLiteral("colors.json"), kPalette);
    // Design-system tokens carry their colours as numbers, while the theme file below names
    // colours from colors.json. Both define shared, blue here and red there, so the result tells
    // which file won.
    folder.write(QStringLiteral("kantel_dark.json"),
                 R"({"tokens": {"shared": {"normal": {"r": 0, "g": 0, "b": 255, "a": 1}}}})");
    folder.write(QStringLiteral("dark.json"), R"({"tokens": {
        "shared": {"normal": "red"},
        "list": {"normal": "gray-90", "hovered": "white", "pressed": "no-such-colour", "checked": 5}}})");
    const WColorSetMap sets = folder.load(QStringLiteral("dark"));

    // The map holds four entries because shared is merged into one, and the two transparent sets
    // are added to whatever the files define.
    EXPECT_EQ(sets.size(), 4u) << "shared, list and the two transparent entries";
    EXPECT_EQ(sets.at("shared").normal, QColor(0, 0, 255)) << "the design-system file wins";
    const WColorSet& list = sets.at("list");
    EXPECT_EQ(list.normal, QColor(26, 26, 26));
    EXPECT_EQ(list.hovered, QColor(255, 255, 255));
    EXPECT_EQ(list.pressed, QColor(26, 26, 26)) << "an unknown palette name takes the normal colour";
    EXPECT_EQ(list.checked, QColor(26, 26, 26)) << "a non-string takes the normal colour";
}

TEST(ThemeLoad, AThemeFileWhoseNormalNamesAnUnknownColourIsDropped)
{
    ThemeFolder folder;
    folder.write(QStringLiteral("colors.json"), kPalette);
    folder.write(QStringLiteral("kantel_dark.json"),
                 R"({"tokens": {"from-design": {"normal": {"r": 1, "g": 2, "b": 3, "a": 1}}}})");
    // The keys are visited in sorted order, so a-fine is parsed before the failure and is still
    // dropped with the rest of its file.
    folder.write(QStringLiteral("dark.json"), R"({"tokens": {
        "a-fine": {"normal": "white"}, "b-broken": {"normal": "no-such-colour"}}})");
    MessageCapture messages;
    const WColorSetMap sets = folder.load(QStringLiteral("dark"));

    EXPECT_EQ(sets.count("a-fine"), 0u);
    EXPECT_EQ(sets.count("from-design"), 1u);
    // The three are from-design and the two transparent sets; a broken theme file does not affect
    // the design-system file.
    EXPECT_EQ(sets.size(), 3u);
    EXPECT_EQ(messages.countWarnings(QStringLiteral("Unable to parse ColorSet:")), 1u);
    EXPECT_TRUE(messages.hasWarning(QStringLiteral("b-broken")));
}

TEST(ThemeLoad, AFailedPaletteDropsTheThemeFile)
{
    ThemeFolder folder;
    // The alias points to a colour that does not exist, which empties the palette. The name x is
    // then unknown in the theme file, and because it is used for a normal colour the whole file
    // goes, leaving only the two transparent sets.
    folder.write(QStringLiteral("colors.json"), R"({"colors": [{"variations": [{"name": "x", "alias": "gone"}]}]})");
    folder.write(QStringLiteral("dark.json"), R"({"tokens": {"list": {"normal": "x"}}})");
    const WColorSetMap sets = folder.load(QStringLiteral("dark"));
    EXPECT_EQ(sets.count("list"), 0u);
    EXPECT_EQ(sets.size(), 2u);
}

TEST(ThemeLoad, NoFilesGiveOnlyTheTwoTransparentSets)
{
    ThemeFolder folder;
    MessageCapture messages;
    const WColorSetMap sets = folder.load(QStringLiteral("missing"));
    ASSERT_EQ(sets.size(), 2u);
    // Both keys lead to a set whose own name is transparent, so the name stored in a set can
    // differ from the key it was found under.
    for (const char* token : {"transparent", "#00000000"}) {
        const WColorSet& set = sets.at(token);
        EXPECT_TRUE(set.isValid()) << token;
        EXPECT_EQ(set.name, QStringLiteral("transparent")) << token;
        for (const QColor& color : {set.normal, set.hovered, set.pressed, set.disabled, set.focused, set.checked}) {
            EXPECT_EQ(color.alpha(), 0) << token;
        }
    }
    // A missing file is not fatal: the two token files each give this warning once, and loading
    // goes on.
    EXPECT_EQ(messages.countWarnings(QStringLiteral("Could not find the 'tokens' object in the json file")), 2u);
}

TEST(ThemeLoad, AThemeMayDefineItsOwnTransparent)
{
    ThemeFolder folder;
    folder.write(QStringLiteral("kantel_dark.json"),
                 R"({"tokens": {"transparent": {"normal": {"r": 1, "g": 1, "b": 1, "a": 1}}}})");
    const WColorSetMap sets = folder.load(QStringLiteral("dark"));
    // The built-in transparent set only fills a name that is still free. The theme's opaque colour
    // stays under transparent, while the other key keeps its alpha of 0.
    EXPECT_EQ(sets.at("transparent").normal, QColor(1, 1, 1));
    EXPECT_EQ(sets.at("#00000000").normal.alpha(), 0);
}

// The application's sets read the design-system file set by set; whatever the file holds, every
// name answers what the full parse of the same file gives, and no other name answers at all.
TEST(ThemeLazyLoad, EveryDesignFileAnswersWhatTheFullParseGives)
{
    // The lazy flag states whether the text can be read set by set. Anything irregular, such as a
    // repeated key, an escaped name, a bad normal or trailing text, has to go through the full
    // parse instead. A faulty state other than normal does not prevent lazy reading: the first
    // case has a pressed value of 300 and a checked value that is a string.
    struct Case {
        const char* what;
        const char* text;
        bool lazy;
    };
    const Case cases[] = {
        {"plain", R"({"name": "X", "tokens": {"a": {"normal": {"r": 1, "g": 2, "b": 3, "a": 0.5},
            "hovered": {"r": 4, "g": 5, "b": 6, "a": 1}, "pressed": {"r": 300, "g": 0, "b": 0, "a": 1},
            "checked": "red", "extra": [1, {"x": null}, true, -2.5e1]},
            "b": {"normal": {"r": 12.7, "g": 0, "b": 0, "a": 1e0, "note": "x"}}}, "parent": [false]})", true},
        {"other sets transparent", R"({"tokens": {"transparent": {"normal": {"r": 1, "g": 1, "b": 1, "a": 1}}}})",
         true},
        {"one normal out of range", R"({"tokens": {"a": {"normal": {"r": 1, "g": 2, "b": 3, "a": 1}},
            "b": {"normal": {"r": 256, "g": 0, "b": 0, "a": 1}}}})", false},
        {"one normal missing a part", R"({"tokens": {"a": {"normal": {"r": 1, "g": 2, "b": 3, "a": 1}},
            "b": {"normal": {"r": 1, "g": 0, "b": 0}}}})", false},
        {"a normal part no number", R"({"tokens": {"a": {"normal": {"r": "1", "g": 2, "b": 3, "a": 1}}}})", false},
        {"a token no object", R"({"tokens": {"a": {"normal": {"r": 1, "g": 2, "b": 3, "a": 1}}, "b": 7}})", false},
        {"an empty name", R"({"tokens": {"": {"normal": {"r": 1, "g": 2, "b": 3, "a": 1}}}})", false},
        {"a repeated token", R"({"tokens": {"a": {"normal": {"r": 1, "g": 2, "b": 3, "a": 1}},
            "a": {"normal": {"r": 9, "g": 9, "b": 9, "a": 1}}}})", false},
        {"a repeated state", R"({"tokens": {"a": {"normal": {"r": 1, "g": 2, "b": 3, "a": 1},
            "normal": {"r": 9, "g": 9, "b": 9, "a": 1}}}})", false},
        {"a repeated part", R"({"tokens": {"a": {"normal": {"r": 1, "g": 2, "b": 3, "a": 1, "r": 300}}}})", false},
        {"an escaped name", R"({"tokens": {"a\u0062": {"normal": {"r": 1, "g": 2, "b": 3, "a": 1}}}})", false},
        {"no tokens", R"({"name": "X"})", false},
        {"empty tokens", R"({"tokens": {}})", false},
        {"tokens twice", R"({"tokens": {"a": {"normal": {"r": 1, "g": 2, "b": 3, "a": 1}}},
            "tokens": {"b": {"normal": {"r": 1, "g": 2, "b": 3, "a": 1}}}})", false},
        {"garbage after", R"({"tokens": {"a": {"normal": {"r": 1, "g": 2, "b": 3, "a": 1}}}} x)", false},
        {"a leading zero", R"({"tokens": {"a": {"normal": {"r": 01, "g": 2, "b": 3, "a": 1}}}})", false},
        {"cut short", R"({"tokens": {"a": {"normal": {"r": 1, "g": 2, "b": 3, "a": 1}})", false},
        {"no object", R"([1, 2])", false},
        {"empty", "", false},
    };
    // The key a also occurs in most of the design texts. It shows the design colour when the
    // design file is accepted and the grey of 8, 8, 8 when that file is dropped, so both outcomes
    // can be told apart.
    const WColorSetMap themed{{"themed", WColorSet(QStringLiteral("themed"), QColor(7, 7, 7))},
                              {"a", WColorSet(QStringLiteral("a"), QColor(8, 8, 8))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray text(c.text);
        // The expected map is built by the ordinary parser from the same bytes, so the lazy reader
        // is compared with real parser behaviour and not with values written by hand.
        WColorSetMap full = WThemeUtils::parseWColorSetsFromJson(QJsonDocument::fromJson(text).object(), WPalette());
        for (const auto& entry : themed) {
            // emplace leaves an existing key alone, so the order of these steps sets the priority:
            // design sets first, then theme sets, then the built-in transparent ones. Moving a
            // loop would change which set wins.
            full.emplace(entry.first, entry.second);
        }
        for (const char* name : {"transparent", "#00000000"}) {
            full.emplace(name, WColorSet(QStringLiteral("transparent"), QColor(0, 0, 0, 0)));
        }
        MessageCapture messages;
        const WThemeColorSets sets = WThemeColorSets::fromDesignText(text, themed);
        // This is checked apart from the colours because a reader that always fell back to the
        // full parse would still answer every lookup correctly.
        EXPECT_EQ(sets.readsLazily(), c.lazy);
        for (const auto& [name, set] : full) {
            EXPECT_EQ(sets.lookUp(QString::fromStdString(name)), set) << name;
        }
        for (const char* unknown : {"b", "c", "ab"}) {
            // Some texts do define one of these names, such as b in the first case, so a name is
            // tested as unknown only if the full parse does not have it.
            if (full.count(unknown) == 0) {
                EXPECT_FALSE(sets.lookUp(QString::fromLatin1(unknown)).isValid()) << unknown;
            }
        }
        // all() is called after the single lookups, so it has to give the complete map even when
        // some sets have been asked for already.
        EXPECT_EQ(sets.all(), full);
    }
}

TEST(ThemeLazyLoad, AnUnknownNameWarnsAndAnEmptyOneDoesNot)
{
    const WThemeColorSets sets = WThemeColorSets::fromDesignText(
        QByteArray(R"({"tokens": {"a": {"normal": {"r": 1, "g": 2, "b": 3, "a": 1}}}})"), WColorSetMap());
    MessageCapture messages;
    // The empty name is looked up first because the capture keeps collecting; after the lookup of
    // nope, a count of zero would no longer hold. Both lookups return an invalid set instead of
    // failing.
    EXPECT_FALSE(sets.lookUp(QString()).isValid());
    EXPECT_EQ(messages.countWarnings(QStringLiteral("ColorSet name does not exist!")), 0u);
    EXPECT_FALSE(sets.lookUp(QStringLiteral("nope")).isValid());
    EXPECT_EQ(messages.countWarnings(QStringLiteral("ColorSet name does not exist! nope")), 1u);
    // A failed lookup must leave the sets usable, so a known name is asked for last.
    EXPECT_EQ(sets.lookUp(QStringLiteral("a")).normal, QColor(1, 2, 3));
}

TEST(ColorSetState, StyleFlagsPickTheStateColour)
{
    // Each state has its own red value from 1 to 6, so a mismatch in the output shows which state
    // was picked instead.
    const WColorSet distinct(QStringLiteral("t"), QColor(1, 0, 0), QColor(2, 0, 0), QColor(3, 0, 0), QColor(4, 0, 0),
                             QColor(5, 0, 0), QColor(6, 0, 0));
    WColorSet focusLikeNormal = distinct;
    // With focus equal to normal, the set has no visible focus colour. getColor then passes over
    // the focus flag and goes on to the later states.
    focusLikeNormal.focused = focusLikeNormal.normal;
    using S = QStyle::StateFlag;
    struct Case {
        QStyle::State flags;
        const WColorSet* set;
        QColor expected;
    };
    // The cases spell out the order of the checks: not enabled, then sunken, mouse over, focus,
    // selected or on, and finally normal. With focus and on both set, the distinct set gives its
    // focused colour, while the set whose focus equals normal gives checked.
    const Case cases[] = {
        {QStyle::State_None, &distinct, distinct.disabled},
        {S::State_Sunken, &distinct, distinct.disabled}, // not enabled comes first
        {S::State_Enabled, &distinct, distinct.normal},
        {S::State_Enabled | S::State_Sunken | S::State_MouseOver, &distinct, distinct.pressed},
        {S::State_Enabled | S::State_MouseOver | S::State_HasFocus, &distinct, distinct.hovered},
        {S::State_Enabled | S::State_HasFocus | S::State_On, &distinct, distinct.focused},
        {S::State_Enabled | S::State_HasFocus | S::State_On, &focusLikeNormal, distinct.checked},
        {S::State_Enabled | S::State_HasFocus, &focusLikeNormal, distinct.normal},
        {S::State_Enabled | S::State_Selected, &distinct, distinct.checked},
        {S::State_Enabled | S::State_On, &distinct, distinct.checked},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.set->getColor(c.flags), c.expected) << "flags " << int(c.flags);
    }
}

TEST(ColorSetState, StateNamesAndEquality)
{
    const WColorSet set(QStringLiteral("t"), QColor(1, 0, 0), QColor(2, 0, 0), QColor(3, 0, 0), QColor(4, 0, 0),
                        QColor(5, 0, 0), QColor(6, 0, 0));
    EXPECT_EQ(set.getColor(QStringLiteral("normal")), QColor(1, 0, 0));
    EXPECT_EQ(set.getColor(QStringLiteral("checked")), QColor(6, 0, 0));
    MessageCapture messages;
    // State names are matched with their case, so a capital letter gives an invalid colour and a
    // warning rather than the normal colour.
    EXPECT_FALSE(set.getColor(QStringLiteral("Normal")).isValid());
    EXPECT_TRUE(messages.hasWarning(QStringLiteral("WColorSet: color state is invalid! Normal")));

    // Building a set from a name and another set takes over all six colours under the new name.
    // Equality includes the name, so the copy differs from its source even though the colours
    // agree.
    EXPECT_EQ(WColorSet(QStringLiteral("u"), set), WColorSet(QStringLiteral("u"), QColor(1, 0, 0), QColor(2, 0, 0),
                                                             QColor(3, 0, 0), QColor(4, 0, 0), QColor(5, 0, 0),
                                                             QColor(6, 0, 0)));
    EXPECT_NE(WColorSet(QStringLiteral("u"), set), set);
    EXPECT_FALSE(WColorSet().isValid());
    // A colour alone is not enough: a set with an empty name stays invalid even if its normal
    // colour is fine.
    EXPECT_FALSE(WColorSet(QString(), QColor(1, 1, 1)).isValid());
}

} // namespace
