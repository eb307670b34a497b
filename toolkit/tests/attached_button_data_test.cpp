/*
 * Drives the attached data objects of the pill, round and icon buttons through QML fixture
 * components. A test writes a property by name on the component's root, then reads what the
 * attached object derived from it: colour tokens, sizes, padding, radius, border and icon. Timing
 * is part of what is checked: pill data and the icon button's tokens are ready right after the
 * write, round button data is ready one event loop turn later, and colours are read after two
 * turns. An object attached to an unsupported component keeps the values written to it but derives
 * nothing from them.
 */
#include "ButtonTestSupport.h"

#include "WFont.h"
#include "WQmlEngine.h"

#include <QQmlComponent>
#include <QSignalSpy>
#include <QUrl>

#include <vector>

namespace {

// A button made from one of the fixture components, with the data attached to its root.
template <typename Data>
class Button {
public:
    // The types are registered before the component is loaded, since its imports could not be
    // resolved otherwise. A failed load is only recorded here, so each test asserts on data() or
    // root() before going on.
    Button(ButtonTheme& theme, const char* component)
    {
        registerButtonTypes();
        QQmlComponent factory(theme.app().getQmlEngine(), QUrl(QStringLiteral("qrc:/ButtonFixtures/%1.qml").arg(QLatin1String(component))));
        mRoot.reset(factory.create());
        EXPECT_TRUE(mRoot) << factory.errorString().toStdString();
    }
    QObject* root() const { return mRoot.get(); }
    // Passing false means the attached object is looked up and never created, so a null result
    // shows that the QML component did not attach it. The pointer belongs to the root object and
    // dies with it.
    Data* data() const { return qobject_cast<Data*>(qmlAttachedPropertiesObject<Data>(mRoot.get(), false)); }
    // A name the fixture does not declare would become a dynamic property without any error, so
    // the names used in the tests must match the QML exactly.
    void set(const char* property, const QVariant& value) { mRoot->setProperty(property, value); }
    QColor colour(const char* property) const { return mRoot->property(property).value<QColor>(); }

private:
    std::unique_ptr<QObject> mRoot;
};

struct Tokens {
    QString background;
    QString text;
    QString border;
};

// Takes a snapshot of the three token names as strings, so later changes to the button do not
// alter it.
template <typename Data>
Tokens tokensOf(const Data& data)
{
    return {data.backgroundColorData()->token(), data.textColorData()->token(), data.borderColorData()->token()};
}

// The last argument only labels failures, so that a mismatch in a loop names the style it belongs
// to.
void expectTokens(const Tokens& actual, const char* background, const char* text, const char* border, int row)
{
    EXPECT_EQ(actual.background, QString::fromLatin1(background)) << "style " << row;
    EXPECT_EQ(actual.text, QString::fromLatin1(text)) << "style " << row;
    EXPECT_EQ(actual.border, QString::fromLatin1(border)) << "style " << row;
}

TEST(AttachedPillButton, EveryStyleSetsItsThreeTokensAndBorder)
{
    ButtonTheme theme;
    Button<FlPillButtonData> button(theme, "FlPillButton");
    ASSERT_TRUE(button.data());
    struct Row {
        // A plain integer and not the enum, so that the table can also hold 13, a value beyond the
        // known styles.
        int style;
        const char* background;
        const char* text;
        const char* border;
    };
    const std::vector<Row> rows = {
        {1, "button-primary-background", "button-primary-text", ""},
        {2, "button-secondary-background", "button-secondary-text", "button-secondary-border"},
        {3, "button-ghost-background", "button-ghost-text", ""},
        {4, "button-cancel-ghost-background", "button-cancel-ghost-text", ""},
        {5, "button-message-ghost-background", "button-message-ghost-text", ""},
        {6, "button-join-fill-background", "button-join-fill-text", ""},
        {7, "button-join-outline-background", "button-join-outline-text", "button-join-outline-border"},
        {8, "button-cancel-fill-background", "button-cancel-fill-text", ""},
        {9, "button-cancel-outline-background", "button-cancel-outline-text", "button-cancel-outline-border"},
        {10, "button-message-fill-background", "button-message-fill-text", ""},
        {11, "coachmarkteaching-button-primary-background", "coachmarkteaching-button-primary-text", ""},
        {12, "coachmarkteaching-button-secondary-background", "coachmarkteaching-button-secondary-text",
         "coachmarkteaching-button-secondary-border"},
        {13, "", "", ""},
    };
    // One button passes through all the styles, so each step must also clear what the last one
    // left. Going from 2 to 3, for example, has to empty the border token again.
    for (const Row& row : rows) {
        button.set("buttonStyle", row.style);
        expectTokens(tokensOf(*button.data()), row.background, row.text, row.border, row.style);
        // The border width follows from the token: style 2 names a border colour and gets 1, style
        // 3 names none and gets 0.
        EXPECT_EQ(button.data()->border(), row.border[0] != '\0' ? 1 : 0) << "style " << row.style;
    }
    EXPECT_EQ(button.colour("backgroundColor"), transparentColour()) << "an unknown style has no colours";
}

TEST(AttachedPillButton, StyleNoneKeepsThePreviousTokensAndColoursFollowState)
{
    ButtonTheme theme;
    Button<FlPillButtonData> button(theme, "FlPillButton");
    ASSERT_TRUE(button.data());
    button.set("buttonStyle", int(FlButtonStyle::Secondary));
    // The tokens are set at once, but the colours reach the QML properties later, so the loop is
    // turned twice before they are read.
    turn();
    turn();
    EXPECT_EQ(button.colour("backgroundColor"), themeColour(Normal, SecondaryBackground));
    EXPECT_EQ(button.colour("borderColor"), themeColour(Normal, SecondaryBorder));

    button.set("hovered", true);
    turn();
    turn();
    EXPECT_EQ(button.colour("textColor"), themeColour(Hovered, SecondaryText));

    // Made after the style and hover changes so that it counts only the switch to None. That
    // switch refreshes once although the tokens stay as they were, and repeating it does nothing.
    QSignalSpy refreshed(button.data(), &IFlButtonData::buttonDataChanged);
    button.set("buttonStyle", int(FlButtonStyle::None));
    expectTokens(tokensOf(*button.data()), "button-secondary-background", "button-secondary-text",
                 "button-secondary-border", 0);
    EXPECT_EQ(button.data()->border(), 1);
    button.set("buttonStyle", int(FlButtonStyle::None));
    EXPECT_EQ(refreshed.count(), 1) << "the same style again refreshes nothing";

    // A new theme type re-reads the sets of the theme the application switched to; the same one
    // again neither signals nor re-reads.
    QSignalSpy themeTypeChanged(button.data(), SIGNAL(onThemeTypeChanged()));
    // The application has to switch first: on a new theme type the button reads the sets of
    // whatever mode the application is in at that moment.
    theme.app().setThemeMode(QStringLiteral("buttonslight"));
    button.set("themeType", QStringLiteral("buttonslight"));
    EXPECT_EQ(button.colour("textColor"), themeColour(Hovered, SecondaryText, true));
    theme.app().setThemeMode(QStringLiteral("buttons"));
    // The application is back in its first mode while the button is given the type it already has.
    // If the button read the sets again, the text colour would change here; it keeps the light
    // value, and the signal count stays at 1.
    button.data()->setThemeType(QStringLiteral("buttonslight"));
    EXPECT_EQ(button.colour("textColor"), themeColour(Hovered, SecondaryText, true));
    EXPECT_EQ(themeTypeChanged.count(), 1);
}

// The radius is always half the height, so size 1 with height 40 gets 20 and size 4 with height 28
// gets 14. Sizes 2 and 3 share one set of measures, as do 5, 6 and 7.
TEST(AttachedPillButton, SizesSetFontHeightPaddingsSpacingIconAndRadius)
{
    ButtonTheme theme;
    struct Row {
        int size;
        WFont::Token font;
        int height;
        int padding;
        int spacing;
        int icon;
    };
    const std::vector<Row> rows = {
        {1, WFont::SubheaderPrimary, 40, 16, 6, 20},  {2, WFont::SubheaderPrimary, 32, 12, 6, 16},
        {3, WFont::SubheaderPrimary, 32, 12, 6, 16},  {4, WFont::SubheaderSecondary, 28, 10, 4, 16},
        {5, WFont::BodyTertiary, 24, 8, 4, 16},       {6, WFont::BodyTertiary, 24, 8, 4, 16},
        {7, WFont::BodyTertiary, 24, 8, 4, 16},
    };
    Button<FlPillButtonData> button(theme, "FlPillButton");
    ASSERT_TRUE(button.data());
    // Secondary has a border, so the width of 1 checked in each row shows that a change of size
    // leaves the border alone.
    button.set("buttonStyle", int(FlButtonStyle::Secondary));
    for (const Row& row : rows) {
        button.set("buttonSize", row.size);
        const FlPillButtonData& data = *button.data();
        EXPECT_EQ(data.height(), row.height) << "size " << row.size;
        EXPECT_EQ(data.leftPadding(), row.padding) << "size " << row.size;
        EXPECT_EQ(data.rightPadding(), row.padding) << "size " << row.size;
        EXPECT_EQ(data.spacing(), row.spacing) << "size " << row.size;
        EXPECT_EQ(data.iconSize(), QSize(row.icon, row.icon)) << "size " << row.size;
        EXPECT_EQ(data.radius(), row.height / 2) << "size " << row.size;
        EXPECT_EQ(data.font(), QFont(WFont(row.font, false))) << "size " << row.size;
        EXPECT_EQ(data.border(), 1) << "size " << row.size;
        // Read without turning the loop, so the QML binding must follow the height signal
        // directly.
        EXPECT_EQ(button.root()->property("implicitHeight").toInt(), row.height);
    }
}

TEST(AttachedPillButton, UnknownSizeRecomputesOnlyTheRadiusAndNoneNothing)
{
    ButtonTheme theme;
    Button<FlPillButtonData> button(theme, "FlPillButton");
    ASSERT_TRUE(button.data());
    FlPillButtonData& data = *button.data();
    button.set("buttonSize", int(FlButtonSize::XL));
    // Overrides the height so that a recomputed radius can be told from an old one. The unknown
    // size 8 then gives 30 / 2 = 15, while the padding of 16 and the icon of 20 remain from XL.
    data.setHeight(30);
    button.set("buttonSize", 8);
    EXPECT_EQ(data.radius(), 15);
    EXPECT_EQ(data.height(), 30);
    EXPECT_EQ(data.leftPadding(), 16);
    EXPECT_EQ(data.iconSize(), QSize(20, 20));

    // With the height at 50 a recomputed radius would be 25. It stays 15, so None returns before
    // even that step.
    data.setHeight(50);
    button.set("buttonSize", int(FlButtonSize::None));
    EXPECT_EQ(data.radius(), 15) << "size None leaves even the radius";
}

// Unlike the pill data, a round button only queues its refresh when a property is written. Nothing
// may be read before a turn of the loop, which is why the height is still 0 straight after the two
// writes.
TEST(AttachedRoundButton, RefreshesOneTurnLaterAndAlwaysEndsWithABorder)
{
    ButtonTheme theme;
    Button<FlRoundButtonData> button(theme, "FlRoundButton");
    ASSERT_TRUE(button.data());
    const FlRoundButtonData& data = *button.data();
    button.set("buttonStyle", int(FlButtonStyle::Primary));
    button.set("buttonSize", int(FlButtonSize::XXS));
    EXPECT_EQ(data.height(), 0) << "queued";
    EXPECT_EQ(data.backgroundColorData()->token(), QString());
    turn();
    EXPECT_EQ(data.backgroundColorData()->token(), QStringLiteral("button-primary-background"));
    EXPECT_EQ(data.height(), 24);
    EXPECT_EQ(data.width(), 24);
    EXPECT_EQ(data.iconSize(), QSize(13, 13));
    EXPECT_EQ(data.radius(), 12);
    EXPECT_EQ(data.border(), 1) << "although Primary has no border token";
    // Placed after the first refresh, so that an extra turn would expose a second one still
    // waiting in the queue.
    QSignalSpy radiusChanged(&data, &IFlButtonData::radiusChanged);
    turn();
    EXPECT_EQ(radiusChanged.count(), 0) << "one refresh per change, none left over";

    struct Row {
        int size;
        int side;
        int icon;
    };
    for (const Row& row : std::vector<Row>{{1, 64, 32}, {2, 52, 28}, {3, 40, 20}, {4, 32, 16}, {5, 28, 16}, {7, 16, 8}}) {
        button.set("buttonSize", row.size);
        turn();
        EXPECT_EQ(data.height(), row.side) << "size " << row.size;
        EXPECT_EQ(data.width(), row.side) << "size " << row.size;
        EXPECT_EQ(data.iconSize(), QSize(row.icon, row.icon)) << "size " << row.size;
    }
    // None resets the icon to 0 by 0 but keeps the side from the last row, 16, and from it comes
    // the radius of 8. The pill data, by contrast, leaves everything untouched for this size.
    button.set("buttonSize", int(FlButtonSize::None));
    turn();
    EXPECT_EQ(data.iconSize(), QSize(0, 0));
    EXPECT_EQ(data.height(), 16) << "the side stays";
    EXPECT_EQ(data.radius(), 8);
    EXPECT_EQ(data.border(), 1);
}

TEST(AttachedIconButton, StartsAtItsDefaultSizesAndTypesChooseTokensAndIcons)
{
    ButtonTheme theme;
    Button<FlIconButtonData> button(theme, "FlIconButton");
    ASSERT_TRUE(button.data());
    const FlIconButtonData& data = *button.data();
    // These values hold before any property has been written, so they come from the attached
    // object's own start-up. The radius is half of the 24 pixel side.
    EXPECT_EQ(data.iconSize(), QSize(16, 16));
    EXPECT_EQ(data.buttonSize(), QSize(24, 24));
    EXPECT_EQ(data.radius(), 12);
    EXPECT_EQ(button.root()->property("implicitWidth").toInt(), 24);

    button.set("buttonType", int(FlButtonType::Favorite));
    turn();
    turn();
    EXPECT_EQ(button.root()->property("icon").toString(), QStringLiteral("favorite-bold"));
    EXPECT_EQ(button.colour("iconColor"), themeColour(Normal, TertiaryInactive));
    // The width is 1 although no border token is set, so here the border does not follow from the
    // token as it does for the pill button.
    EXPECT_EQ(data.border(), 1);
    EXPECT_EQ(data.borderColorData()->token(), QString());

    // Checking the button changes two things at once: the filled icon replaces the bold one, and
    // the colour is taken from the active token in place of the inactive one.
    button.set("checked", true);
    turn();
    turn();
    EXPECT_EQ(button.root()->property("icon").toString(), QStringLiteral("favorite-filled"));
    EXPECT_EQ(button.colour("iconColor"), themeColour(Checked, FavoriteActive));
    // Checked stays on, so this shows the order of precedence: hover picks the state within the
    // set, while the set is still that of the active token.
    button.set("hovered", true);
    turn();
    turn();
    EXPECT_EQ(button.colour("iconColor"), themeColour(Hovered, FavoriteActive));

    struct Row {
        int type;
        const char* text;
        const char* active;
        const char* checkedIcon;
    };
    const std::vector<Row> rows = {
        {1, "interactiveicon-primary-filled-icon-inactive", "interactiveicon-primary-filled-icon-active", "settings-filled"},
        {3, "interactiveicon-primary-outline-icon-inactive", "interactiveicon-primary-outline-icon-active", "attachment-bold"},
        {4, "interactiveicon-primary-filled-icon-inactive", "interactiveicon-primary-filled-icon-active", "emoji-happy-bold"},
        {5, "interactiveicon-primary-filled-icon-inactive", "interactiveicon-primary-filled-icon-active", "link-bold"},
        {6, "interactiveicon-primary-filled-icon-inactive", "interactiveicon-primary-filled-icon-active", "pen-bold"},
    };
    // The button is still checked from above, so the icon read in each row is the checked variant.
    // Tokens and icon are compared without a turn, as only colours need one.
    for (const Row& row : rows) {
        button.set("buttonType", row.type);
        EXPECT_EQ(data.backgroundColorData()->token(), QStringLiteral("interactiveicon-container-background"));
        EXPECT_EQ(data.textColorData()->token(), QString::fromLatin1(row.text)) << "type " << row.type;
        EXPECT_EQ(data.textColorData()->activeToken(), QString::fromLatin1(row.active)) << "type " << row.type;
        EXPECT_EQ(button.root()->property("icon").toString(), QString::fromLatin1(row.checkedIcon)) << "type " << row.type;
    }

    // None clears the icon, the tokens and the border, whereas the None style of a pill button
    // keeps what was there.
    button.set("buttonType", int(FlButtonType::None));
    EXPECT_EQ(button.root()->property("icon").toString(), QString());
    EXPECT_EQ(data.backgroundColorData()->token(), QString());
    EXPECT_EQ(data.textColorData()->activeToken(), QString());
    EXPECT_EQ(data.border(), 0);
}

TEST(AttachedButtonData, OutsideItsComponentWarnsAndNeverRefreshes)
{
    ButtonTheme theme;
    // The capture has to exist before the button, because the warnings are logged while the
    // component is being created.
    MessageCapture messages;
    Button<FlPillButtonData> plain(theme, "PlainButton");
    ASSERT_TRUE(plain.root());
    for (const char* name : {"FlPillButton", "FlRoundButton", "FlIconButton"}) {
        EXPECT_EQ(messages.countWarnings(
                      QStringLiteral("This property can't be used outside it's supported component (%1).").arg(QLatin1String(name))),
                  1u)
            << name;
    }
    // Gives a queued refresh the chance to run. Without this turn the zeros below could merely
    // mean that the round button's refresh was still waiting.
    turn();
    const auto* pill = qobject_cast<FlPillButtonData*>(qmlAttachedPropertiesObject<FlPillButtonData>(plain.root(), false));
    const auto* round = qobject_cast<FlRoundButtonData*>(qmlAttachedPropertiesObject<FlRoundButtonData>(plain.root(), false));
    const auto* icon = qobject_cast<FlIconButtonData*>(qmlAttachedPropertiesObject<FlIconButtonData>(plain.root(), false));
    ASSERT_TRUE(pill && round && icon);
    EXPECT_EQ(pill->style(), FlButtonStyle::Secondary) << "the value is held";
    EXPECT_EQ(pill->height(), 0);
    EXPECT_EQ(pill->backgroundColorData()->token(), QString());
    EXPECT_EQ(round->width(), 0);
    EXPECT_EQ(round->border(), 0);
    EXPECT_EQ(icon->type(), FlButtonType::Favorite);
    // A default QSize is invalid, which is not the same as 0 by 0: the icon size was never set at
    // all, not even to the usual 16 by 16.
    EXPECT_FALSE(icon->iconSize().isValid());
    EXPECT_EQ(icon->radius(), 0);
    EXPECT_EQ(icon->iconData()->icon(), QString());

    // Later writes are held without a refresh too.
    plain.set("buttonStyle", int(FlButtonStyle::Primary));
    // No turn is needed first, since inside its own component a pill button would have set this
    // token during the write.
    EXPECT_EQ(pill->backgroundColorData()->token(), QString());
}

} // namespace
