/*
 * Checks how fonts are chosen and sized at three levels. WFont turns a token into family, size and
 * weight, and applies the running application's font scale if that is a WApplication. WScaledFonts
 * keeps a built set of such fonts and resizes part of it by a scaling factor, and WFontManager
 * holds one set per view type. The last tests cover the helpers for HTML text, unit conversion and
 * monospace detection. Each test that needs an application creates its own, because its kind
 * decides sizes and family lists.
 */
#include "ToolkitTestSupport.h"

#include "FontUtils.h"
#include "WFont.h"
#include "WFontManager.h"
#include "WScaledFonts.h"

#include <QSignalSpy>

namespace {

// The families a token font gets when fallbacks are requested under a WApplication. Outside one
// the longer list below applies, with the emoji font in second place.
const QStringList kApplicationChain = {QStringLiteral("Segoe UI"), QStringLiteral("Ebrima"),
                                       QStringLiteral("Myanmar Text"), QStringLiteral("Nirmala UI")};
const QStringList kFallbackChain = {QStringLiteral("Segoe UI"), QStringLiteral("Segoe UI Emoji"),
                                    QStringLiteral("Ebrima"), QStringLiteral("Myanmar Text"),
                                    QStringLiteral("Nirmala UI")};

// One token with its expected look: pixelSize applies outside a WApplication, scaled inside one.
struct TokenRow {
    WFont::Token token;
    int pixelSize;
    int scaled; // at a font-scale factor of 1.25, halves away from zero
    int weight;
    bool underline;
};
// Halves matter in the scaled column: 14 * 1.25 = 17.5 gives 18 and 26 * 1.25 = 32.5 gives 33,
// while 12 * 1.25 is exactly 15.
const TokenRow kTokens[] = {
    {WFont::Default, 16, 20, 400, false},
    {WFont::Title, 20, 25, 600, false},
    {WFont::Header, 16, 20, 700, false},
    {WFont::SubheaderPrimary, 16, 20, 600, false},
    {WFont::SubheaderSecondary, 14, 18, 600, false},
    {WFont::BodyPrimary, 16, 20, 400, false},
    {WFont::BodySecondary, 14, 18, 400, false},
    {WFont::BodyTertiary, 12, 15, 600, false},
    {WFont::BannerPrimary, 26, 33, 600, false},
    {WFont::BannerSecondary, 26, 33, 400, false},
    {WFont::BannerTertiary, 26, 33, 700, false},
    {WFont::HighlightPrimary, 16, 20, 700, false},
    {WFont::HighlightSecondary, 14, 18, 700, false},
    {WFont::HighlightTertiary, 12, 15, 700, false},
    {WFont::HyperlinkPrimary, 16, 20, 400, true},
    {WFont::HyperlinkSecondary, 14, 18, 400, true},
    {WFont::TagLabelPrimary, 14, 18, 600, false},
    {WFont::TagLabelSecondary, 12, 15, 600, false},
    {WFont::CodeBlocks, 16, 20, 400, false},
    {WFont::RadioButtonLabelSecondary, 12, 15, 400, false},
    {WFont::Display, 40, 50, 600, false},
};

TEST(FontTokens, ScaledByTheApplicationsFactor)
{
    // Declared before the application so that the folder outlives it.
    SettingsFolder settings;
    auto app = makeApplication<TestWApplication>();
    app->setFontScaleFactor(1.25f);
    for (const TokenRow& row : kTokens) {
        for (bool fallback : {false, true}) {
            const WFont font(row.token, fallback);
            EXPECT_EQ(font.pixelSize(), row.scaled) << row.token;
            EXPECT_EQ(font.weight(), row.weight) << row.token;
            EXPECT_EQ(font.underline(), row.underline) << row.token;
            // Without fallbacks the family depends on the token, so it is checked separately
            // below.
            if (fallback) {
                EXPECT_EQ(font.families(), kApplicationChain) << row.token;
            }
        }
    }
    app->setFontScaleFactor(1.5f);
    const WFont body(WFont::BodySecondary, false);
    // 14 * 1.5 = 21. The factor is read when a font is constructed, so this one sees the new
    // value.
    EXPECT_EQ(body.pixelSize(), 21);
    EXPECT_EQ(body.family(), QStringLiteral("Segoe UI")) << "keeps the application font's family";
    EXPECT_EQ(WFont(WFont::CodeBlocks, false).family(), QStringLiteral("Consolas"));
    // Asking for fallbacks replaces the family list even for CodeBlocks, which loses Consolas.
    EXPECT_EQ(WFont(WFont::CodeBlocks, true).families(), kApplicationChain);
}

TEST(FontTokens, UnscaledOutsideAWApplication)
{
    SettingsFolder settings;
    // This kind of application brings no font scale into play, so the plain pixel sizes are
    // expected.
    auto app = makeApplication<TestIWApplication>();
    for (const TokenRow& row : kTokens) {
        const WFont plain(row.token, false);
        EXPECT_EQ(plain.pixelSize(), row.pixelSize) << row.token;
        EXPECT_EQ(plain.weight(), row.weight) << row.token;
        EXPECT_EQ(plain.underline(), row.underline) << row.token;
        EXPECT_EQ(plain.families(), (QStringList{QStringLiteral("Segoe UI"), QStringLiteral("Segoe UI Emoji")}))
            << "the two-family list replaces even CodeBlocks' Consolas: " << row.token;
        EXPECT_EQ(WFont(row.token, true).families(), kFallbackChain) << row.token;
    }
    EXPECT_EQ(WFont(WFont::Display, true).pixelSize(), 40);
}

TEST(FontTokens, AnUnknownTokenWarnsAndIsDefault)
{
    SettingsFolder settings;
    auto app = makeApplication<TestWApplication>();
    app->setFontScaleFactor(1.5f);
    for (bool fallback : {false, true}) {
        // A fresh capture in each round, so that both variants have to log the warning themselves.
        MessageCapture messages;
        // 21 and the -1 further down are not valid tokens; the cast is the only way to pass them.
        const WFont unknown(static_cast<WFont::Token>(21), fallback);
        EXPECT_TRUE(messages.hasWarning(QStringLiteral("Invalid font token! This should never happen!")));
        EXPECT_EQ(QFont(unknown), QFont(WFont(WFont::Default, fallback)));
        // The substituted Default is scaled as usual: 16 * 1.5 = 24.
        EXPECT_EQ(unknown.pixelSize(), 24);
    }
    MessageCapture messages;
    EXPECT_EQ(WFont(static_cast<WFont::Token>(-1), false).pixelSize(), 24);
    EXPECT_TRUE(messages.hasWarning(QStringLiteral("Invalid font token!")));
}

TEST(FontTokens, FamilyAndSizeConstructors)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    // This constructor takes a point size, whereas the token fonts are measured in pixels.
    const WFont both(QStringList{QStringLiteral("A"), QStringLiteral("B")}, 11, 700);
    EXPECT_EQ(both.families(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(both.pointSize(), 11);
    EXPECT_EQ(both.weight(), 700);
    // 0 and -1 mean that size and weight are left alone, so the font keeps what a default QFont
    // has. QFont itself rejects a point size of 0 with a warning.
    const WFont untouched(QStringList{QStringLiteral("A")}, 0, -1);
    EXPECT_EQ(untouched.pointSize(), QFont().pointSize()) << "a size of 0 is not set";
    EXPECT_EQ(untouched.weight(), QFont().weight()) << "a negative weight is not set";
    const WFont single(QStringLiteral("C"), 9, 600);
    EXPECT_EQ(single.family(), QStringLiteral("C"));
    EXPECT_FALSE(single.italic());
}

// One member per scaling factor, so that a test can select the column through a pointer to member.
// The property string must match a property of WScaledFonts exactly.
struct ScaledRow {
    const char* property;
    int small;
    int regular;
    int medium;
    int large;
};
// Pixel sizes under Small, Regular, Medium and Large at a font-scale factor of 1.
const ScaledRow kScaled[] = {
    {"Display", 40, 40, 40, 40},           {"H1", 20, 26, 32, 40},
    {"BannerTertiary", 26, 26, 26, 26},    {"BannerPrimary", 26, 26, 26, 26},
    {"BannerSecondary", 26, 26, 26, 26},   {"H2", 16, 20, 26, 32},
    {"Title", 20, 20, 20, 20},             {"HeaderPrimary", 16, 16, 16, 16},
    {"HighlightPrimary", 14, 16, 20, 26},  {"H3", 14, 16, 20, 26},
    {"SubheaderPrimary", 16, 16, 16, 16},  {"BodyPrimary", 14, 16, 20, 26},
    {"HyperlinkPrimary", 14, 16, 20, 26},  {"SubheaderSecondary", 14, 14, 14, 14},
    {"HighlightSecondary", 12, 14, 16, 20}, {"HeaderSecondary", 14, 14, 14, 14},
    {"BodySecondary", 12, 14, 16, 20},     {"HyperlinkSecondary", 12, 14, 16, 20},
    {"HighlightCompact", 12, 12, 12, 12},  {"BodyCompact", 12, 12, 12, 12},
    {"LabelCompact", 12, 12, 12, 12},      {"CodeBlocks", 14, 16, 20, 26},
    {"Default", 16, 16, 16, 16},           {"H4", 12, 14, 16, 20},
    {"H5", 10, 12, 14, 16},                {"H6", 10, 10, 10, 10},
};

// Reads the font by property name, as QML does. A name that does not exist yields an invalid
// variant and hence a default font, not an error.
int pixelSizeOf(const WScaledFonts& fonts, const char* property)
{
    return fonts.property(property).value<QFont>().pixelSize();
}

TEST(ScaledFonts, EachFactorSetsTheSizeClasses)
{
    SettingsFolder settings;
    auto app = makeApplication<TestWApplication>();
    WScaledFonts fonts;
    QSignalSpy changed(&fonts, &WScaledFonts::fontTokenChanged);
    for (const ScaledRow& row : kScaled) {
        EXPECT_EQ(pixelSizeOf(fonts, row.property), row.regular) << row.property << " at start";
    }
    // Taken while the set has its starting sizes, to be compared after the tour through the other
    // factors.
    const QFont h5Before = fonts.getH5();
    struct Step {
        FontManagerEnum::FontScalingFactor factor;
        int ScaledRow::*size;
    };
    // Starts with Large because the set already has the Regular sizes, and returns to Regular
    // last. Each step thus differs from the one before, as the signal count requires.
    const Step steps[] = {{FontManagerEnum::Large, &ScaledRow::large},
                          {FontManagerEnum::Small, &ScaledRow::small},
                          {FontManagerEnum::Medium, &ScaledRow::medium},
                          {FontManagerEnum::Regular, &ScaledRow::regular}};
    int emitted = 0;
    for (const Step& step : steps) {
        fonts.setScalingFactor(step.factor);
        // Many fonts change in a step, yet listeners get one signal, so a handler has to read
        // again every font it uses.
        EXPECT_EQ(changed.count(), ++emitted) << "one signal per change of factor";
        for (const ScaledRow& row : kScaled) {
            // H1, for instance, goes 40, 20, 32, 26 over the four steps, while Title stays at 20
            // throughout.
            EXPECT_EQ(pixelSizeOf(fonts, row.property), row.*(step.size))
                << row.property << " under factor " << step.factor;
        }
    }
    EXPECT_EQ(fonts.getH5(), h5Before) << "Regular rebuilds every style";
    EXPECT_EQ(fonts.getH5().weight(), 600);
    EXPECT_TRUE(fonts.getHyperlinkSecondary().underline());
}

TEST(ScaledFonts, RegularPicksUpANewApplicationFactor)
{
    SettingsFolder settings;
    auto app = makeApplication<TestWApplication>();
    WScaledFonts fonts;
    // The set holds finished fonts, so a new application factor does not reach them until they are
    // rebuilt.
    app->setFontScaleFactor(1.5f);
    EXPECT_EQ(fonts.getBodyPrimary().pixelSize(), 16) << "built before the change";
    // The sizes are those of Regular already, but setting it again still rebuilds them, and
    // BodyPrimary becomes 16 * 1.5 = 24.
    fonts.setScalingFactor(FontManagerEnum::Regular);
    EXPECT_EQ(fonts.getBodyPrimary().pixelSize(), 24);
    EXPECT_EQ(fonts.getH5().pixelSize(), 12) << "H5 and H6 are set directly, unscaled";
}

TEST(ScaledFonts, TokensMapToProperties)
{
    SettingsFolder settings;
    auto app = makeApplication<TestWApplication>();
    WScaledFonts fonts;
    // Large pulls the sizes apart, BodyPrimary to 26 against 16 for Default, so a token mapped to
    // the wrong property is more likely to show.
    fonts.setScalingFactor(FontManagerEnum::Large);
    struct Case {
        WFont::Token token;
        QFont expected;
    };
    // The set has fewer styles than there are tokens, so several tokens borrow the property of
    // another name. Those without a counterpart, including unknown numbers, get Default.
    const Case cases[] = {
        {WFont::RadioButtonLabelSecondary, fonts.getDefault()},
        {static_cast<WFont::Token>(40), fonts.getDefault()},
        {WFont::Header, fonts.getHeaderPrimary()},
        {WFont::TagLabelPrimary, fonts.getSubheaderSecondary()},
        {WFont::BodyTertiary, fonts.getBodyCompact()},
        {WFont::HighlightTertiary, fonts.getHighlightCompact()},
        {WFont::TagLabelSecondary, fonts.getLabelCompact()},
        {WFont::BodyPrimary, fonts.getBodyPrimary()},
        {WFont::CodeBlocks, fonts.getCodeBlocks()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QFont(fonts.getFont(c.token)), c.expected) << c.token;
    }
    // A token can differ in size between the two classes: WFont builds this one with 12 pixels,
    // but here it falls back to Default with 16.
    EXPECT_EQ(fonts.getFont(WFont::RadioButtonLabelSecondary).pixelSize(), 16);
    EXPECT_EQ(fonts.getFont(WFont::BodyPrimary).pixelSize(), 26);

    QSignalSpy changed(&fonts, &WScaledFonts::fontTokenChanged);
    fonts.setProperty("Title", QVariant::fromValue(fonts.getTitle()));
    EXPECT_EQ(changed.count(), 0) << "an equal font is not stored";
    // A copy: changing it does not touch the set until it is written back through the property.
    QFont bigger = fonts.getTitle();
    bigger.setPixelSize(99);
    fonts.setProperty("Title", QVariant::fromValue(bigger));
    EXPECT_EQ(changed.count(), 1);
    // getFont answers from the stored property, so a font replaced there also reaches those who
    // ask by token.
    EXPECT_EQ(fonts.getFont(WFont::Title).pixelSize(), 99);
}

TEST(FontManager, OneSetPerViewType)
{
    SettingsFolder settings;
    auto app = makeApplication<TestWApplication>();
    WFontManager* manager = WFontManager::get();
    ASSERT_EQ(manager, app->getWFontManager());
    WScaledFonts* meeting = manager->getFont(FontManagerEnum::MeetingView);
    EXPECT_EQ(manager->getFont(FontManagerEnum::MeetingView), meeting);
    // The set belongs to the manager, so callers must not delete the pointer, and repeated
    // requests return the same one.
    EXPECT_EQ(meeting->parent(), manager);
    // The factor is set before this view's fonts have been requested in this test and must still
    // be in force when they are. The other two views keep the regular 16.
    manager->setScalingFactor(FontManagerEnum::MessagingView, FontManagerEnum::Small);
    EXPECT_EQ(manager->getFont(FontManagerEnum::MessagingView)->getBodyPrimary().pixelSize(), 14);
    EXPECT_EQ(meeting->getBodyPrimary().pixelSize(), 16);
    EXPECT_EQ(manager->getFont(FontManagerEnum::Default)->getBodyPrimary().pixelSize(), 16);
}

TEST(FontManager, NoneOutsideAWApplication)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    MessageCapture messages;
    // Callers have to expect null here: with another kind of application there is no manager, only
    // a logged warning.
    EXPECT_EQ(WFontManager::get(), nullptr);
    EXPECT_TRUE(messages.hasWarning(QStringLiteral("Unable to find WApplication")));
}

TEST(FontUtilsHtml, WrapsEscapedTextInTheFamilyList)
{
    using F = FontUtils::SupportedFontFamily;
    // With wrap off, the style gains white-space: pre so that the text keeps its line.
    struct Case {
        QString text;
        F family;
        bool wrap;
        QString expected;
    };
    // Besides escaping, the rows cover three special inputs: text containing %1 and %2 must come
    // through literally and not be taken for placeholders, an unknown family falls back to Segoe
    // UI, and empty text gives an empty string rather than empty markup.
    const Case cases[] = {
        {QStringLiteral("a<b"), F::SegoeUI, false,
         QStringLiteral("<html><head/><body><p style=\"font-family: Segoe UI;white-space: pre\">a&lt;b</p></body></html>")},
        {QStringLiteral("x & \"y\" > z"), F::SegoeUIWithEmoji, true,
         QStringLiteral("<html><head/><body><p style=\"font-family: Segoe UI,Segoe UI Emoji;\">x &amp; &quot;y&quot; &gt; z</p></body></html>")},
        {QStringLiteral("%1 %2"), F::Monospace, true,
         QStringLiteral("<html><head/><body><p style=\"font-family: Consolas,Courier New,monospace;\">%1 %2</p></body></html>")},
        {QStringLiteral("t"), static_cast<F>(9), true,
         QStringLiteral("<html><head/><body><p style=\"font-family: Segoe UI;\">t</p></body></html>")},
        {QString(), F::BrandSans, true, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FontUtils::toHtml(c.text, c.family, c.wrap), c.expected) << c.text.toStdString();
    }
}

TEST(FontUtilsHelpers, FamiliesSizesAndMonospace)
{
    SettingsFolder settings;
    auto app = makeApplication<TestIWApplication>();
    using F = FontUtils::SupportedFontFamily;
    // A point is 1/72 inch and a pixel counts as 1/96 inch, so 16 * 72 / 96 = 12.
    EXPECT_DOUBLE_EQ(FontUtils::pixelSizeToPointSize(16), 12.0);
    const WFont brand = FontUtils::getFontByPixelSize(22, F::BrandSans);
    EXPECT_EQ(brand.families(), QStringList{QStringLiteral("VarenSansTT")});
    EXPECT_EQ(brand.pixelSize(), 22);
    EXPECT_EQ(FontUtils::families(F::Ebrima), QStringList{QStringLiteral("Ebrima")});
    EXPECT_EQ(FontUtils::families(F::SegoeUIEmoji), QStringList{QStringLiteral("Segoe UI Emoji")});

    struct Case {
        WFont font;
        bool monospace;
    };
    // Has the right families in a different order and without Courier New, to show that the full
    // list need not match.
    WFont reordered;
    reordered.setFamilies({QStringLiteral("monospace"), QStringLiteral("Consolas")});
    // What counts is the first family, compared with case: "Courier New" is recognised, "courier
    // new" is not.
    const Case cases[] = {
        {FontUtils::getFontByPixelSize(12, F::Monospace), true},
        {WFont(QStringLiteral("Courier New"), 10, 400), true},
        {WFont(QStringLiteral("courier new"), 10, 400), false},
        {reordered, true}, // its first family is one of the list
        {WFont(QStringLiteral("Segoe UI"), 10, 400), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FontUtils::isMonospaceFont(c.font), c.monospace) << c.font.families().join(QLatin1Char(',')).toStdString();
    }
    // Only the order is compared, 40 pixels against 12, because exact heights depend on the fonts
    // installed on the machine.
    EXPECT_GT(FontUtils::fontMetrics(WFont::Display).height(), FontUtils::fontMetrics(WFont::BodyTertiary).height());
}

} // namespace
