/*
 * Follows the button flags from the event data to the colour and the icon derived from them. A
 * flag change is announced through the event loop and takes two turns to arrive, while a new
 * token, theme type or set of icon names takes effect at once. Attaching event data differs: the
 * colour waits for the next trigger, the icon is evaluated immediately. The tests therefore settle
 * the loop after changing flags, but not after changing a token. Without event data the colour
 * comes out transparent and the icon empty.
 */
#include "ButtonTestSupport.h"

#include <QSignalSpy>

#include <vector>

namespace {

// Looked up in the theme by name. The table rows SecondaryBackground and FavoriteActive hold the
// colours expected for these two, so name and row have to be changed together.
const QString kSecondaryBackground = QStringLiteral("button-secondary-background");
const QString kFavoriteActive = QStringLiteral("interactiveicon-tertiary-filled-favorite-icon-active");

// The case tables fill this by position, so the order of the members matters: {true, false, true,
// true, false} is enabled, focused and checked.
struct Flags {
    bool enabled;
    bool hovered;
    bool activeFocus;
    bool checked;
    bool pressed;
};

// Writes all five flags, so the outcome does not depend on what the event data held before.
void apply(FlEventData& events, const Flags& flags)
{
    events.setEnabled(flags.enabled);
    events.setHovered(flags.hovered);
    events.setActiveFocus(flags.activeFocus);
    events.setChecked(flags.checked);
    events.setPressed(flags.pressed);
}

// Flag notifier -> eventDataChanged -> the colour data: two queued hops.
void settle()
{
    // The first turn makes the event data announce the change; the second delivers that
    // announcement to the colour or icon. With a single turn the old value would still be seen.
    turn();
    turn();
}

TEST(ButtonStateColour, StateFlagsPickTheColourInPrecedenceOrder)
{
    ButtonTheme theme;
    struct Case {
        Flags flags;
        bool withActiveToken;
        StateColour state;
        TokenRow row;
    };
    // The rows establish the order Disabled, Pressed, Hovered, Checked, Focused, Normal. Each of
    // the first six adds a flag that wins over the earlier ones, and the seventh clears enabled
    // with all others set to show that Disabled beats them.
    const std::vector<Case> cases = {
        {{false, false, false, false, false}, false, Disabled, SecondaryBackground},
        {{true, false, false, false, false}, false, Normal, SecondaryBackground},
        {{true, false, true, false, false}, false, Focused, SecondaryBackground},
        {{true, false, true, true, false}, false, Checked, SecondaryBackground},
        {{true, true, true, true, false}, false, Hovered, SecondaryBackground},
        {{true, true, true, true, true}, false, Pressed, SecondaryBackground},
        {{false, true, true, true, true}, false, Disabled, SecondaryBackground},
        // The active token's set applies only while checked.
        {{true, false, true, false, false}, true, Focused, SecondaryBackground},
        {{true, true, false, false, false}, true, Hovered, SecondaryBackground},
        {{true, false, true, true, false}, true, Checked, FavoriteActive},
        {{true, true, false, true, false}, true, Hovered, FavoriteActive},
        {{true, true, false, true, true}, true, Pressed, FavoriteActive},
        {{false, true, false, true, true}, true, Disabled, FavoriteActive},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        FlEventData events;
        FlColorData colour(nullptr);
        colour.setToken(kSecondaryBackground);
        if (c.withActiveToken) {
            colour.setActiveToken(kFavoriteActive);
        }
        // Attaching computes nothing, so the colour checked below can only have come through the
        // queued notifications.
        colour.setEventData(&events);
        // Toggled first so that every case announces at least one change, also one that ends
        // where a fresh event data starts.
        events.setHovered(true);
        events.setHovered(false);
        apply(events, c.flags);
        settle();
        EXPECT_EQ(colour.color(), themeColour(c.state, c.row)) << "case " << i;
    }
}

TEST(ButtonStateColour, FlagChangesShowTwoTurnsLaterAndEachChangeIsEvaluated)
{
    ButtonTheme theme;
    FlEventData events;
    FlColorData colour(nullptr);
    colour.setToken(kSecondaryBackground);
    colour.setEventData(&events);
    EXPECT_EQ(colour.color(), transparentColour()) << "setting the event data computes nothing";
    events.setEnabled(true);
    turn();
    EXPECT_EQ(colour.color(), transparentColour());
    turn();
    EXPECT_EQ(colour.color(), themeColour(Normal, SecondaryBackground));

    // Two changes in one turn reach the colour data twice: a colour written over after the first
    // evaluation is put right by the second.
    QSignalSpy announced(&events, &FlEventData::eventDataChanged);
    // The flag is raised before setColor is called, so a colorChanged caused by that very call
    // does not enter the branch again.
    bool overwritten = false;
    QObject::connect(&colour, &FlColorData::colorChanged, &colour, [&] {
        if (!overwritten) {
            overwritten = true;
            colour.setColor(Qt::red);
        }
    });
    // Both flags are already set when the first evaluation runs, so it finds the pressed colour
    // and the handler paints it red. Only a second evaluation can bring the pressed colour back;
    // if the two changes were merged into one, red would remain.
    events.setHovered(true);
    events.setPressed(true);
    turn();
    EXPECT_EQ(announced.count(), 2);
    turn();
    EXPECT_TRUE(overwritten);
    EXPECT_EQ(colour.color(), themeColour(Pressed, SecondaryBackground));
}

TEST(ButtonStateColour, EmptyUnknownAndUnboundTokensAreTransparent)
{
    ButtonTheme theme;
    MessageCapture messages;
    FlEventData events;
    events.setEnabled(true);

    FlColorData unbound(nullptr);
    // A known token alone is not enough: without event data there is no state to choose a colour
    // for.
    unbound.setToken(kSecondaryBackground);
    EXPECT_EQ(unbound.color(), transparentColour()) << "no event data";

    FlColorData empty(nullptr);
    empty.setEventData(&events);
    empty.setToken(kSecondaryBackground);
    EXPECT_EQ(empty.color(), themeColour(Normal, SecondaryBackground)) << "a token change recomputes at once";
    // An empty token means no colour and is accepted silently, whereas the unknown name below also
    // ends transparent but logs a warning.
    empty.setToken(QString());
    EXPECT_EQ(empty.color(), transparentColour());
    EXPECT_TRUE(messages.warnings().empty());

    FlColorData unknown(nullptr);
    unknown.setEventData(&events);
    QSignalSpy tokenChanged(&unknown, &FlColorData::tokenChanged);
    unknown.setToken(QStringLiteral("no-such-token"));
    EXPECT_EQ(unknown.color(), transparentColour());
    EXPECT_EQ(messages.countWarnings(QStringLiteral("ColorSet name does not exist! no-such-token")), 1u);
    // The same token again is neither announced nor looked up.
    unknown.setToken(QStringLiteral("no-such-token"));
    EXPECT_EQ(tokenChanged.count(), 1);
    EXPECT_EQ(messages.countWarnings(QStringLiteral("no-such-token")), 1u);
}

TEST(ButtonStateColour, ClearingTheActiveTokenFallsBackToTheOwnSet)
{
    ButtonTheme theme;
    FlEventData events;
    events.setEnabled(true);
    events.setChecked(true);
    FlColorData colour(nullptr);
    colour.setEventData(&events);
    colour.setToken(kSecondaryBackground);
    colour.setActiveToken(kFavoriteActive);
    EXPECT_EQ(colour.color(), themeColour(Checked, FavoriteActive));
    // The button is still checked, so its own set must supply the checked colour, and does so
    // without a turn of the event loop.
    colour.setActiveToken(QString());
    EXPECT_EQ(colour.color(), themeColour(Checked, SecondaryBackground));
}

TEST(ButtonStateColour, OnlyANewThemeTypeReadsTheSetsAgain)
{
    ButtonTheme theme;
    MessageCapture messages;
    FlEventData events;
    events.setEnabled(true);
    FlColorData colour(nullptr);
    colour.setEventData(&events);
    // Set before the tokens so that passing the same value again later counts as no change.
    colour.setThemeType(QStringLiteral("buttons"));
    colour.setToken(kSecondaryBackground);
    colour.setActiveToken(kFavoriteActive);
    ASSERT_EQ(colour.color(), themeColour(Normal, SecondaryBackground));

    // Switching the application's theme does not reach the colour by itself. It keeps the values
    // it has read until its theme type changes.
    theme.app().setThemeMode(QStringLiteral("buttonslight"));
    colour.setThemeType(QStringLiteral("buttons"));
    EXPECT_EQ(colour.color(), themeColour(Normal, SecondaryBackground)) << "same theme type: nothing re-read";
    colour.setThemeType(QStringLiteral("buttonslight"));
    // The trailing true asks for the colours expected under the buttonslight theme.
    EXPECT_EQ(colour.color(), themeColour(Normal, SecondaryBackground, true));
    // Both sets were read again: the active one shows once checked.
    events.setChecked(true);
    settle();
    EXPECT_EQ(colour.color(), themeColour(Checked, FavoriteActive, true));
    EXPECT_TRUE(messages.warnings().empty());
}

TEST(ButtonStateColour, DroppedOrDestroyedEventDataLeavesTheColourUntilTheNextLookUp)
{
    ButtonTheme theme;
    // Held by pointer so that it can be destroyed in the middle of the test while the colour lives
    // on.
    auto events = std::make_unique<FlEventData>();
    events->setEnabled(true);
    FlColorData colour(nullptr);
    colour.setToken(kSecondaryBackground);
    colour.setEventData(events.get());
    settle();
    ASSERT_EQ(colour.color(), themeColour(Normal, SecondaryBackground));

    // A null event data drops the connection: later flag changes no longer arrive.
    colour.setEventData(nullptr);
    // The flag stays set in the event data although nobody is listening, which is why the colour
    // is Hovered once the object is attached again further down.
    events->setHovered(true);
    settle();
    EXPECT_EQ(colour.color(), themeColour(Normal, SecondaryBackground));
    // The value only has to be new: it forces an evaluation, which finds no event data and turns
    // the colour transparent.
    colour.setThemeType(QStringLiteral("again"));
    EXPECT_EQ(colour.color(), transparentColour());

    // Destroyed while set: the next evaluation finds none rather than a dangling object.
    colour.setEventData(events.get());
    // Attaching does not evaluate, so a different token is needed to make the colour pick up the
    // state.
    colour.setToken(QStringLiteral("button-primary-background"));
    ASSERT_EQ(colour.color(), themeColour(Hovered, PrimaryBackground));
    events.reset();
    settle();
    // Destruction alone leaves the last colour standing; this token change triggers the evaluation
    // that notices the object is gone.
    colour.setToken(kSecondaryBackground);
    EXPECT_EQ(colour.color(), transparentColour());
}

TEST(ButtonStateIcon, StateFlagsPickTheIconInPrecedenceOrder)
{
    struct Case {
        Flags flags;
        const char* icon;
    };
    // The order differs from the colours: Checked beats Disabled here, as the fifth row shows with
    // a disabled button that still gets "c". Below that come Disabled, Pressed and Hovered, and
    // focus has no icon of its own.
    const std::vector<Case> cases = {
        {{true, false, false, false, false}, "n"},
        {{true, true, false, false, false}, "h"},
        {{true, true, false, false, true}, "p"},
        {{false, true, false, false, true}, "d"},
        {{false, true, false, true, true}, "c"},
        {{true, false, true, false, false}, "n"},
    };
    // The names go in by position: normal, hovered, pressed, checked, disabled.
    const IconStateNames names{QStringLiteral("n"), QStringLiteral("h"), QStringLiteral("p"), QStringLiteral("c"),
                               QStringLiteral("d")};
    for (size_t i = 0; i < cases.size(); ++i) {
        FlEventData events;
        FlIconData icon(nullptr);
        icon.setIcons(names);
        EXPECT_EQ(icon.icon(), QString()) << "no event data";
        // The flags are set before the event data is attached, so the immediate evaluation sees
        // their final values and no turn is needed.
        apply(events, cases[i].flags);
        icon.setEventData(&events);
        EXPECT_EQ(icon.icon(), QString::fromLatin1(cases[i].icon)) << "case " << i << " evaluated at once";
    }
}

TEST(ButtonStateIcon, FollowsFlagsAndAnnouncesOnlyChanges)
{
    ButtonTheme theme; // queued calls need the application's event loop
    FlEventData events;
    events.setEnabled(true);
    FlIconData icon(nullptr);
    icon.setEventData(&events);
    const IconStateNames names{QStringLiteral("n"), QStringLiteral("h"), QStringLiteral("p"), QStringLiteral("c"),
                               QStringLiteral("d")};
    QSignalSpy changed(&icon, &FlIconData::iconChanged);
    icon.setIcons(names);
    EXPECT_EQ(changed.count(), 1);
    icon.setIcons(names);
    EXPECT_EQ(changed.count(), 1) << "the same names emit nothing";

    events.setChecked(true);
    turn();
    EXPECT_EQ(icon.icon(), QStringLiteral("n"));
    turn();
    EXPECT_EQ(icon.icon(), QStringLiteral("c"));
}

TEST(ButtonStateIcon, NullOrDestroyedEventDataEmptiesTheIcon)
{
    ButtonTheme theme;
    const IconStateNames names{QStringLiteral("n"), QStringLiteral("h"), QStringLiteral("p"), QStringLiteral("c"),
                               QStringLiteral("d")};
    auto events = std::make_unique<FlEventData>();
    events->setEnabled(true);
    FlIconData icon(nullptr);
    icon.setIcons(names);
    icon.setEventData(events.get());
    ASSERT_EQ(icon.icon(), QStringLiteral("n"));
    icon.setEventData(nullptr);
    EXPECT_EQ(icon.icon(), QString()) << "a null event data empties the icon at once";

    icon.setEventData(events.get());
    ASSERT_EQ(icon.icon(), QStringLiteral("n"));
    // This change is still queued when the event data is destroyed on the next line, so settling
    // runs the loop with its source already gone.
    events->setHovered(true);
    events.reset();
    settle();
    icon.setIcons(names);
    EXPECT_EQ(icon.icon(), QString());
}

} // namespace
