/*
 * Loads both themes and measures, with the WCAG contrast formula, what the user would see when one
 * colour set is drawn on another. Hand-written tables say which colour sets meet, in which states
 * and on what ground; Theme turns such an entry into opaque colours, and the tests compare their
 * ratio with a floor. The tables feed each other: the pressable backgrounds widen the states a
 * pair is checked in, and the word lists generate further pairs and names. A scan of the source
 * tree then collects the names in use, which must exist in both themes and be covered by a table.
 */
#include "BundleTables.h"

#include "WThemeUtils.h"
#include "testing/TestPaths.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

// What the shipped themes must give every view: text that reads on the background it is drawn on,
// marks and borders that stand out from theirs, states that look different, and a colour set for
// every name a view asks for. The pairs are the ones the views draw; the scan at the end reads the
// views from the source tree, so a view that names a colour set no pair or listed use covers fails.
namespace theme_readability {

// These are the names loadTheme takes; the messages further down call "default" the dark theme.
// The contrast tests loop over both, so a colour that passes in one mode still has to pass in the
// other.
const char* const kModes[] = {"default", "light"};

// WCAG 2.1 minimum contrast: text, and the marks, icons and edges a user must see.
constexpr double kTextContrast = 4.5;
constexpr double kMarkContrast = 3.0;
// The least a pressed or selected look must differ from the look beside it.
constexpr double kVisibleStep = 1.2;

// Decides the floor in expectReadable: 4.5 for Text, 3.0 for Mark. A ratio of 3.4 is therefore
// enough for an icon or an edge but fails for a label.
enum class Use { Text, Mark };
// The pair table is checked in Normal, Hovered and Pressed only, as statesOf returns them; Focused
// and Checked are reached through kStatePairs, which names its states row by row.
enum class State { Normal, Hovered, Pressed, Focused, Checked };

QColor stateOf(const WColorSet& set, State state)
{
    switch (state) {
    case State::Hovered: return set.hovered;
    case State::Pressed: return set.pressed;
    case State::Focused: return set.focused;
    case State::Checked: return set.checked;
    case State::Normal: break;
    }
    return set.normal;
}

// Blends top onto below in proportion to top's alpha and returns an opaque colour. The alpha of
// below is ignored, so below has to be a finished colour already, which is why callers build from
// the window upwards. White at alpha 51 is one fifth opaque: over black, each channel becomes 255
// * 0.2 = 51.
QColor over(const QColor& top, const QColor& below)
{
    const double a = top.alphaF();
    auto channel = [a](int t, int b) { return int(std::lround(t * a + b * (1 - a))); };
    return QColor(channel(top.red(), below.red()), channel(top.green(), below.green()),
                  channel(top.blue(), below.blue()));
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white, as the three weights add
// up to 1. Green counts most and blue least, so equal steps in different channels do not change
// the contrast equally. Alpha is not read: a translucent colour has to go through over first.
double luminance(const QColor& c)
{
    // Undoes the sRGB encoding before the weights are applied, with a straight piece near black
    // and a power curve above it. A grey of 118 out of 255 is about 0.463 and comes out at about
    // 0.181, far below half.
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The lighter colour goes on top of the fraction, so the order of the arguments does not matter
// and the ratio is at least 1. Black and white give (1 + 0.05) / (0 + 0.05) = 21. On white, a grey
// of 118 gives about 4.54 and passes the floor for text, while 119 gives about 4.48 and does not.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// One loaded theme together with the layering that turns its colour sets into what is seen. Layers
// are resolved from the bottom, first the window, then the ground, then the colour set itself, so
// that each blend has a finished colour beneath it.
class Theme {
public:
    explicit Theme(const char* mode) : mSets(WThemeUtils::loadTheme(mode)) {}

    bool has(const std::string& token) const { return mSets.count(token) == 1; }
    // Throws for a name the theme lacks, which would end the running test with an exception; has
    // is the way to ask first and give a readable message. The reference points into mSets and is
    // valid as long as the Theme is.
    const WColorSet& set(const std::string& token) const { return mSets.at(token); }

    // What the eye sees of a colour set drawn on another: translucent colours laid over what is
    // beneath, down to the window.
    QColor seen(const std::string& token, State state, const std::string& under) const
    {
        // The ground is taken in its normal state whatever state is asked for, since it is the
        // colour set on top that is hovered or pressed. A pressed "button-primary-background" on
        // "modal-primary-background" is thus laid on the resting pane, which itself lies on the
        // window.
        return over(stateOf(set(token), state), ground(under));
    }
    // Goes one layer down and no further: the token's normal colour on the window. An entry that
    // names "hv-general-list-background" as its ground gets that list straight on the window, even
    // though other rows put the list on a pane.
    QColor ground(const std::string& token) const
    {
        const QColor window = set("background-primary").normal;
        // The empty name has to be caught before the look-up, which would throw for it. The
        // window's own name needs no blend, as a colour laid on itself keeps its channels.
        return token.empty() || token == "background-primary" ? window : over(set(token).normal, window);
    }

private:
    WColorSetMap mSets;
};

// ---------------------------------------------------------------------------------------------
// The pairs the views draw: a foreground on a background, the background itself laid on `under`
// (the window when empty). A background the user presses is also checked hovered and pressed, with
// the foreground at rest and in the same state.

struct Pair {
    std::string foreground;
    std::string background;
    Use use;
    std::string under;
    // Printed with a failure and used for nothing else, so it can be any phrase that helps to find
    // the view.
    std::string where;
};

// Sound-mode options the sound-mode grid can select; it names "sound-mode-<option>-background"
// and "-text" from the option's value.
const std::vector<std::string>& soundModes()
{
    // An option added here spreads to three places: a text row in pairs, a comparison with the
    // inactive look, and the names scanNames fills in for "sound-mode-%1". As a function-local
    // static the list is built on first use, so builtFrom and pairs can draw on it while they
    // build their own tables.
    static const std::vector<std::string> modes = {"Optimal", "Podcast", "Commute", "Music", "Cinema", "Voice"};
    return modes;
}

// Families whose names a view joins from a word: the words each can take.
const std::map<std::string, std::vector<std::string>>& builtFrom()
{
    // Each key is the exact text in front of the variable part, closing dash included, because
    // scanNames looks up what stands before "%1" or before the first plus sign. A word listed here
    // needs a colour set in both themes for every ending the views combine its family with, as the
    // scan expands all the words each time.
    static const std::map<std::string, std::vector<std::string>> words = {
        {"sound-mode-", soundModes()},
        {"banner-", {"error", "issue", "success", "announcement", "transient"}},
        {"radio-", {"checked", "unchecked"}},
        {"tag-", {"static", "overlay", "primary", "cobalt", "lime", "mint", "slate", "violet", "purple", "orange",
                  "gold"}},
    };
    return words;
}

const std::vector<Pair>& pairs()
{
    // The lambda runs once, on the first call, so the fixed rows and the generated ones become one
    // constant table that later calls share. A foreground or background that a theme lacks stops
    // the contrast test, so rows and theme files have to change together.
    static const std::vector<Pair> table = [] {
        // A foreground drawn on several backgrounds has a row for each, as a pass on one says
        // nothing about the next: "text-primary" is checked on the page, the panes and the list
        // rows separately.
        std::vector<Pair> t = {
            // Pages, panes and dialogs.
            {"text-primary", "background-primary", Use::Text, "", "plain page text"},
            {"text-secondary", "background-primary", Use::Text, "", "plain page text"},
            {"text-primary", "modal-primary-background", Use::Text, "", "accessory pane, dialogs"},
            {"text-secondary", "modal-primary-background", Use::Text, "", "accessory pane, dialogs"},
            {"text-primary", "modal-secondary-background", Use::Text, "", "window body"},
            {"text-primary", "hv-general-list-background", Use::Text, "modal-primary-background", "settings rows"},
            {"text-secondary", "hv-general-list-background", Use::Text, "modal-primary-background", "settings rows"},
            {"text-primary", "background-secondary", Use::Text, "", "camera preview"},
            {"label-primary-text", "modal-primary-background", Use::Text, "", "message boxes"},
            {"label-secondary-text", "modal-primary-background", Use::Text, "", "message boxes"},
            {"label-primary-text", "modal-secondary-background", Use::Text, "", "title bar, banners"},
            {"label-primary-text", "modal-tertiary-background", Use::Text, "", "settings and support pages"},
            {"label-secondary-text", "modal-tertiary-background", Use::Text, "", "settings and support pages"},
            {"label-primary-text", "hv-general-list-background", Use::Text, "modal-primary-background",
             "accessory setting rows"},
            {"label-secondary-text", "hv-general-list-background", Use::Text, "modal-primary-background",
             "accessory setting rows"},
            {"text-primary", "onboarding-window-background", Use::Text, "", "sign-in window"},
            {"label-primary-text", "onboarding-window-background", Use::Text, "", "sign-in window"},
            {"text-primary", "text-highlight", Use::Text, "textinput-background", "selected text"},
            // Administrator mode: the title bar, its tabs (the account name among them) and the page top.
            {"label-primary-text", "admin-title-background", Use::Text, "", "administrator title"},
            {"text-primary", "admin-title-background", Use::Text, "", "administrator title"},
            {"tab-inactive-text", "admin-tab-button-background", Use::Text, "admin-title-background",
             "administrator tabs"},
            {"tab-active-text", "tab-active-background", Use::Text, "admin-title-background",
             "administrator selected tab"},
            {"label-primary-text", "admin-home-top-background", Use::Text, "", "administrator pages"},
            {"label-secondary-text", "admin-home-top-background", Use::Text, "", "administrator pages"},
            {"text-primary", "admin-home-bottom-background", Use::Text, "", "administrator pages"},
            {"admin-progress-cursor", "modal-primary-background", Use::Mark, "", "administrator device progress"},
            {"globalHeader-closeButton-text", "globalHeader-closeButton-background", Use::Mark,
             "admin-title-background", "close X in administrator mode"},
            // Main tabs: the selected tab is a pill that stands out from the header.
            {"tab-active-text", "tab-active-background", Use::Text, "modal-secondary-background", "selected tab"},
            {"tab-inactive-text", "tab-inactive-background", Use::Text, "modal-secondary-background", "tabs"},
            {"tab-active-background", "modal-secondary-background", Use::Mark, "", "selected tab marker"},
            {"tab-active-background", "admin-title-background", Use::Mark, "", "selected tab marker, administrator"},
            // The accessory side pane.
            {"text-primary", "tab-selected-background", Use::Text, "modal-primary-background", "selected accessory"},
            {"text-primary", "tab-button-background", Use::Text, "modal-primary-background", "accessories"},
            {"alertText-warning", "tab-selected-background", Use::Mark, "modal-primary-background",
             "update mark on the selected accessory"},
            {"alertText-warning", "tab-button-background", Use::Mark, "modal-primary-background",
             "update mark on an accessory"},
            // Dialog title bars: the close X.
            {"globalHeader-closeButton-text", "globalHeader-closeButton-background", Use::Mark,
             "modal-secondary-background", "close X"},
            {"label-primary-text", "globalHeader-closeButton-background", Use::Text, "modal-secondary-background",
             "title beside the close X"},
            // Banners and status lines.
            {"banner-error-text", "banner-error-background", Use::Text, "", "error banner"},
            {"banner-issue-text", "banner-issue-background", Use::Text, "", "warning banner"},
            {"banner-success-text", "banner-success-background", Use::Text, "", "success banner"},
            {"banner-announcement-text", "banner-announcement-background", Use::Text, "", "announcement banner"},
            {"banner-transient-text", "banner-transient-background", Use::Text, "", "transient banner"},
            {"badge-error-indicator", "banner-error-background", Use::Mark, "", "error banner icon"},
            {"badge-warning-indicator", "banner-issue-background", Use::Mark, "", "warning banner icon"},
            {"badge-success-indicator", "banner-success-background", Use::Mark, "", "success banner icon"},
            {"badge-background", "banner-announcement-background", Use::Mark, "", "announcement banner icon"},
            {"banner-error-text", "modal-primary-background", Use::Text, "", "error line in a pane"},
            {"banner-issue-text", "modal-primary-background", Use::Text, "", "update status in a pane"},
            {"banner-success-text", "modal-primary-background", Use::Text, "", "success line in a pane"},
            {"banner-error-text", "hv-general-list-background", Use::Text, "modal-primary-background",
             "upgrade status in a row"},
            {"banner-issue-text", "hv-general-list-background", Use::Text, "modal-primary-background",
             "upgrade status in a row"},
            {"banner-success-text", "hv-general-list-background", Use::Text, "modal-primary-background",
             "upgrade status in a row"},
            {"banner-warning-text", "background-secondary", Use::Text, "", "camera preview warning"},
            {"label-error-text", "modal-primary-background", Use::Text, "", "field errors"},
            {"label-success-text", "modal-primary-background", Use::Text, "", "shortcut accepted"},
            {"label-warning-text", "hv-general-list-background", Use::Text, "modal-primary-background",
             "accessory status on the home cards"},
            {"label-warning-text", "modal-primary-background", Use::Text, "", "accessory status"},
            {"alertText-default", "alertBackground-default", Use::Text, "", "accessory notification"},
            {"alertText-warning", "alertBackground-default", Use::Text, "", "accessory notification"},
            {"alertText-warning", "hv-general-list-background", Use::Text, "modal-primary-background",
             "preset warning"},
            {"alertText-default", "hv-general-list-background", Use::Text, "modal-primary-background", "preset note"},
            {"badge-text", "badge-background", Use::Text, "", "count badge"},
            {"label-secondary-text", "message-badge-regular-background", Use::Text, "", "subtle badge"},
            {"badge-notification-indicator", "background-primary", Use::Mark, "", "indicator"},
            {"badge-error-alert", "background-primary", Use::Mark, "", "indicator"},
            {"badge-recording-indicator", "background-primary", Use::Mark, "", "indicator"},
            {"badge-warning-icon", "background-primary", Use::Mark, "", "indicator"},
            // Buttons, at rest, hovered and pressed.
            {"button-primary-text", "button-primary-background", Use::Text, "modal-primary-background", "buttons"},
            {"button-secondary-text", "button-secondary-background", Use::Text, "modal-primary-background",
             "buttons"},
            {"button-secondary-border", "modal-primary-background", Use::Mark, "", "secondary button edge"},
            {"button-secondary-text", "teamMarker-background-default", Use::Text, "modal-primary-background",
             "menu button while open"},
            {"button-secondary-active-text", "button-secondary-active-background", Use::Text,
             "hv-general-list-background", "camera pad"},
            {"hv-rectButton-border", "hv-general-list-background", Use::Mark, "modal-primary-background",
             "camera pad edge"},
            {"buttonText-primary", "button-primary", Use::Text, "modal-primary-background", "dialog buttons"},
            {"buttonText-secondary", "modal-primary-background", Use::Mark, "", "icon buttons"},
            {"button-ghost-text", "background-primary", Use::Text, "", "badge buttons"},
            {"button-hyperlink-text", "button-hyperlink-background", Use::Text, "modal-primary-background", "links"},
            {"hyperlink-accent-text", "modal-primary-background", Use::Text, "", "links"},
            {"hyperlink-destructive-text", "modal-primary-background", Use::Text, "", "links"},
            {"hyperlink-share-text", "modal-primary-background", Use::Text, "", "links"},
            {"button-overlay-text", "button-overlay-background", Use::Text, "background-secondary", "camera buttons"},
            {"button-overlay-text", "theme-gradient-secondary-1-background", Use::Text, "background-secondary",
             "camera label"},
            {"touchbar-toggleMuteAudio-icon", "button-overlay-background", Use::Mark, "background-secondary",
             "muted microphone"},
            {"hv-titilebar-recordinglabel-background", "button-overlay-background", Use::Mark,
             "background-secondary", "recording mark"},
            {"button-dialpad-special-text-number", "button-secondary-background", Use::Text, "", "key buttons"},
            {"button-dialpad-special-text-characters", "button-secondary-background", Use::Text, "", "key buttons"},
            {"toggleButton-active-text", "toggleButton-active-background", Use::Text, "", "toggle buttons"},
            {"toggleButton-inactive-text", "toggleButton-inactive-background", Use::Text, "", "toggle buttons"},
            {"toggleButton-inactive-border", "background-primary", Use::Mark, "", "toggle button edge"},
            {"dualbutton-standard-button-text", "dualbutton-standard-button-background", Use::Text,
             "dualbutton-standard-background", "dual buttons"},
            {"dualbutton-overlay-button-text", "dualbutton-overlay-button-background", Use::Text,
             "dualbutton-overlay-background", "dual buttons over video"},
            {"button-primary-text", "coachmarkteaching-background", Use::Text, "", "coach mark"},
            {"coachmarkteaching-button-primary-text", "coachmarkteaching-button-primary-background", Use::Text,
             "coachmarkteaching-background", "coach mark buttons"},
            {"coachmarkteaching-button-secondary-text", "coachmarkteaching-button-secondary-background", Use::Text,
             "coachmarkteaching-background", "coach mark buttons"},
            {"coachmarkteaching-button-hyperlink-text", "coachmarkteaching-background", Use::Text, "",
             "coach mark link"},
            {"hv-underlineButton-text", "background-primary", Use::Text, "", "underline tabs"},
            {"hv-underlineButton-background", "background-primary", Use::Mark, "", "underline tab marker"},
            {"interactiveicon-primary-outline-icon-active", "background-primary", Use::Mark, "", "tool buttons"},
            {"interactiveicon-primary-outline-icon-inactive", "background-primary", Use::Mark, "", "tool buttons"},
            {"hv-spaceActionsButton-icon", "hv-menuList-background", Use::Mark, "", "pill tabs"},
            {"hv-default-border", "hv-menuList-background", Use::Mark, "", "pill tabs, frames"},
            {"avatar-chat-bubble-icon-normal", "background-primary", Use::Mark, "", "avatar"},
            {"avatar-chat-bubble-border", "background-primary", Use::Mark, "", "avatar"},
            {"global-focus-outline", "background-primary", Use::Mark, "", "focus ring"},
            {"global-focus-outline", "modal-primary-background", Use::Mark, "", "focus ring"},
            {"focus-border", "background-primary", Use::Mark, "", "focus ring"},
            // Selection controls, both states; the switch's knob on its track.
            {"checkbox-checked-icon", "checkbox-checked-background", Use::Mark, "", "tick"},
            {"checkbox-checked-background", "modal-primary-background", Use::Mark, "", "checked box, switch on"},
            {"checkbox-checked-background", "background-primary", Use::Mark, "", "checked box, switch on"},
            {"checkbox-unchecked-border", "checkbox-unchecked-background", Use::Mark, "modal-primary-background",
             "empty box edge, knob of a switch that is off"},
            {"checkbox-unchecked-border", "modal-primary-background", Use::Mark, "", "empty box edge"},
            {"hv-menuItemButton-text", "checkbox-checked-background", Use::Mark, "", "knob of a switch that is on"},
            {"checkbox-checked-text", "modal-primary-background", Use::Text, "", "box labels"},
            {"checkbox-unchecked-text", "modal-primary-background", Use::Text, "", "box labels"},
            {"checkbox-checked-text", "background-primary", Use::Text, "", "box labels"},
            {"radio-checked-icon", "radio-checked-background", Use::Mark, "modal-primary-background", "radio dot"},
            {"radio-checked-border", "modal-primary-background", Use::Mark, "", "radio ring"},
            {"radio-unchecked-border", "modal-primary-background", Use::Mark, "", "radio ring"},
            {"radio-checked-text", "modal-primary-background", Use::Text, "", "radio labels"},
            {"radio-unchecked-text", "modal-primary-background", Use::Text, "", "radio labels"},
            {"radio-checked-text", "modal-tertiary-background", Use::Text, "", "theme radios on settings"},
            {"radio-unchecked-text", "modal-tertiary-background", Use::Text, "", "theme radios on settings"},
            // Text fields, combo boxes and lists.
            {"textinput-text", "textinput-background", Use::Text, "modal-primary-background", "typed text"},
            {"textinput-placeholder-text", "textinput-background", Use::Text, "modal-primary-background",
             "placeholder"},
            {"textinput-border", "modal-primary-background", Use::Mark, "", "field edge"},
            {"textinput-border", "background-primary", Use::Mark, "", "field edge"},
            {"textinput-text", "textinput-error-background", Use::Text, "modal-primary-background",
             "typed text in a field in error"},
            {"textinput-error-text", "textinput-error-background", Use::Text, "modal-primary-background",
             "field error"},
            {"textinput-error-text", "modal-primary-background", Use::Text, "", "field error under the field"},
            {"textinput-error-border", "modal-primary-background", Use::Mark, "", "field edge in error"},
            {"text-secondary", "textinput-background", Use::Text, "modal-primary-background", "search icon and text"},
            {"combobox-text", "combobox-background", Use::Text, "modal-primary-background", "combo boxes, tooltips"},
            {"combobox-icon", "combobox-background", Use::Mark, "modal-primary-background", "combo box arrow"},
            {"combobox-border", "modal-primary-background", Use::Mark, "", "combo box edge"},
            {"listitem-textprimary", "listitem-background", Use::Text, "menulistbackground-primary-background",
             "menu rows"},
            {"listitem-textprimary", "listitem-background", Use::Text, "menulistbackground-secondary-background",
             "context menu rows"},
            {"listitem-tick", "listitem-background", Use::Mark, "menulistbackground-primary-background",
             "current row tick"},
            {"label-primary-text", "listitem-background", Use::Text, "background-primary", "shortcut groups"},
            {"label-primary-text", "listItem-primary", Use::Text, "background-primary", "overflow lists"},
            {"text-primary", "content-file-list-item-background", Use::Text, "", "file rows"},
            {"label-secondary-text", "content-file-list-item-background", Use::Text, "", "file rows"},
            {"attachment-file-branded-sent-previewBox-icon", "content-file-list-item-background", Use::Mark, "",
             "file icon"},
            {"menulistbackground-primary-border", "background-primary", Use::Mark, "", "menu edge"},
            {"textinput-border", "listitem-background", Use::Mark, "background-primary", "shortcut field edge"},
            // Progress, sliders and scroll bars: the fill against its track and against the pane.
            {"spinner-progress-cursor", "spinner-progress-track", Use::Mark, "modal-primary-background",
             "upgrade progress fill on its track"},
            {"spinner-progress-cursor", "modal-primary-background", Use::Mark, "", "upgrade progress fill"},
            {"hv-slider-full", "hv-slider-empty", Use::Mark, "hv-general-list-background", "slider fill on its track"},
            {"hv-slider-full", "hv-general-list-background", Use::Mark, "modal-primary-background", "slider fill"},
            {"hv-slider-handle", "hv-general-list-background", Use::Mark, "modal-primary-background", "slider handle"},
            {"button-layout-background", "hv-general-list-background", Use::Mark, "modal-primary-background",
             "toolkit slider handle"},
            {"scrollbar-thumb-background", "scrollbar-track-background", Use::Mark, "modal-primary-background",
             "scroll bar"},
            {"hv-scrollbarHandle", "hv-scrollbar-background", Use::Mark, "modal-primary-background", "scroll bar"},
            {"scrollbar-arrow-button-text", "scrollbar-arrow-button-background", Use::Mark,
             "modal-primary-background", "scroll arrows"},
        };
        // Adds six rows, one for each option: "Music" gives "sound-mode-Music-text" on
        // "sound-mode-Music-background", laid on the settings list. The option's capital letter is
        // kept, so the theme has to spell its names the same way.
        for (const std::string& mode : soundModes()) {
            t.push_back({"sound-mode-" + mode + "-text", "sound-mode-" + mode + "-background", Use::Text,
                         "hv-general-list-background", "selected sound mode " + mode});
        }
        // "inactive" is a look and not an option, so soundModes does not hold it and its row is
        // added by hand.
        t.push_back({"sound-mode-inactive-text", "sound-mode-inactive-background", Use::Text,
                     "hv-general-list-background", "other sound modes"});
        // The eleven tag words give eleven rows, such as "tag-mint-text" on "tag-mint-background".
        // The look-up throws if the "tag-" key is taken out of builtFrom, so the family cannot
        // vanish unnoticed. Tag borders get no row here; the last test counts them as covered.
        for (const std::string& word : builtFrom().at("tag-")) {
            t.push_back({"tag-" + word + "-text", "tag-" + word + "-background", Use::Text, "background-primary",
                         "tags"});
        }
        return t;
    }();
    return table;
}

// A fill and the track it runs on, where the view reads them from states of one colour set.
struct StatePair {
    const char* foreground;
    State foregroundState;
    const char* background;
    State backgroundState;
    const char* under;
    const char* where;
};

// The first row compares one colour set with itself: "meetingCardListItem-border" focused is the
// fill and hovered is the track. The track is laid on the list before the fill is blended onto it.
// These rows are not widened by statesOf, so only the two states named are compared.
const StatePair kStatePairs[] = {
    {"meetingCardListItem-border", State::Focused, "meetingCardListItem-border", State::Hovered,
     "hv-general-list-background", "toolkit slider fill on its track"},
    {"meetingCardListItem-border", State::Focused, "hv-general-list-background", State::Normal,
     "modal-primary-background", "toolkit slider fill"},
    {"textinput-border", State::Focused, "modal-primary-background", State::Normal, "", "field edge while typing"},
    {"text-primary", State::Hovered, "textinput-background", State::Checked, "modal-primary-background",
     "selected text in a field"},
};

// Names views use for something other than a foreground on a background of the pair table: the
// far end of a gradient, a border of the same colour as its fill, lines that divide without
// carrying meaning, a colour set read by state (see the state pairs).
const std::set<std::string>& otherUses()
{
    // A name here is excused from the pair table only; the scan still requires it in both themes.
    // Some names, "button-primary" for one, also appear in a pair, which does no harm because the
    // last test merges everything into one set. An entry holds for all uses of its name, so a new
    // use of a listed name as text needs its pair added by hand.
    static const std::set<std::string> names = {
        "theme-gradient-primary-0-background", "theme-gradient-secondary-0-background", // gradient ends
        "button-primary-border",             // the primary button's own fill colour
        "checkbox-checked-border",           // the checked box's own fill colour
        "toggleButton-active-border",        // the active toggle's own fill colour
        "dualbutton-standard-border", "dualbutton-overlay-border", // edges around two halves with their own text
        "coachmarkteaching-button-secondary-border", "button-hyperlink-border",
        "modal-primary-border", "menulistbackground-secondary-border", "menulistbackground-tertiary-border",
        "separator-primary", "separator-secondary", "legacy-separator-primary", "list-header-outline-secondary",
        "meetingCardListItem-border",        // read by state, see the state pairs
        "button-join-fill-background", "button-secondary-active-background", // meeting marker colours
        "button-primary",                    // also the mirror toggle's icon over the camera picture
        "button-overlay-border",             // edges a dark button against the camera picture
    };
    return names;
}

// ---------------------------------------------------------------------------------------------

// What the views press: the pressed look differs from the look at rest and from the hovered one,
// and the hovered look from the look at rest.
const char* const kPressable[][2] = {
    {"button-primary-background", "modal-primary-background"},
    {"button-primary", "modal-primary-background"},
    {"button-secondary-background", "modal-primary-background"},
    {"button-secondary-active-background", "hv-general-list-background"},
    {"button-overlay-background", "background-secondary"},
    {"toggleButton-active-background", "background-primary"},
    {"toggleButton-inactive-background", "background-primary"},
    {"dualbutton-standard-button-background", "dualbutton-standard-background"},
    {"dualbutton-overlay-button-background", "dualbutton-overlay-background"},
    {"globalHeader-closeButton-background", "modal-secondary-background"},
    {"tab-inactive-background", "modal-secondary-background"},
    {"admin-tab-button-background", "admin-title-background"},
    {"tab-active-background", "modal-secondary-background"},
    {"listitem-background", "menulistbackground-primary-background"},
    {"listItem-primary", "background-primary"},
    {"combobox-background", "modal-primary-background"},
    {"button-hyperlink-background", "modal-primary-background"},
    {"coachmarkteaching-button-primary-background", "coachmarkteaching-background"},
    {"coachmarkteaching-button-secondary-background", "coachmarkteaching-background"},
    {"scrollbar-arrow-button-background", "modal-primary-background"},
    {"checkbox-checked-background", "modal-primary-background"},
    {"checkbox-unchecked-background", "modal-primary-background"},
};

// A background the user presses is checked in all three looks; a pane or a banner only at rest.
std::vector<State> statesOf(const std::string& background)
{
    // Matches on the background's name alone and ignores the ground listed beside it.
    // "tab-active-background" is listed on "modal-secondary-background", yet its row on
    // "admin-title-background" is checked in all three states too.
    for (const auto& [token, under] : kPressable) {
        if (background == token) {
            return {State::Normal, State::Hovered, State::Pressed};
        }
    }
    return {State::Normal};
}

// Resolves the background down to the window first and then blends the foreground onto that
// result, so a translucent text colour is judged as it looks and not as it is stored. The names
// must exist in the theme, since the look-ups throw otherwise. A failed expectation does not stop
// the caller, so one run can report many pairs.
void expectReadable(const Theme& theme, const std::string& mode, const std::string& fg, State fgState,
                    const std::string& bg, State bgState, const std::string& under, Use use, const std::string& where)
{
    const double needed = use == Use::Text ? kTextContrast : kMarkContrast;
    const QColor background = theme.seen(bg, bgState, under);
    // The foreground does not go through seen, which would lay it on a ground in its normal state,
    // while the background here may be hovered or pressed.
    const QColor foreground = over(stateOf(theme.set(fg), fgState), background);
    const double ratio = contrast(foreground, background);
    // A ratio exactly at the floor passes. The message shows the blended colours, so for
    // translucent sets they differ from the values in the theme files.
    EXPECT_GE(ratio, needed) << mode << ": " << fg << " on " << bg << " (" << where << ") "
                             << foreground.name().toStdString() << " on " << background.name().toStdString();
}

TEST(ThemeReadability, EveryPairTheViewsDrawHasTheContrastItsUseNeedsAtRestHoveredAndPressed)
{
    for (const char* mode : kModes) {
        const Theme theme(mode);
        for (const Pair& pair : pairs()) {
            // Fatal, because expectReadable would throw on a missing name. It leaves the whole
            // test, so later rows, and the other mode if it is still to come, go unchecked until
            // the name is there.
            ASSERT_TRUE(theme.has(pair.foreground)) << mode << " lacks " << pair.foreground;
            ASSERT_TRUE(theme.has(pair.background)) << mode << " lacks " << pair.background;
            // A pressable background such as "button-primary-background" gets six comparisons,
            // three states with two looks of the foreground each. In the normal state the two
            // calls coincide, which leaves five different ones; a background checked only at rest
            // has one.
            for (State state : statesOf(pair.background)) {
                expectReadable(theme, mode, pair.foreground, State::Normal, pair.background, state, pair.under,
                               pair.use, pair.where);
                expectReadable(theme, mode, pair.foreground, state, pair.background, state, pair.under, pair.use,
                               pair.where);
            }
        }
        // StatePair carries no use of its own, so each row is held to the 3.0 of a mark. The names
        // are not asked for with has first, so one missing from a theme shows as an exception.
        for (const StatePair& pair : kStatePairs) {
            expectReadable(theme, mode, pair.foreground, pair.foregroundState, pair.background,
                           pair.backgroundState, pair.under, Use::Mark, pair.where);
        }
    }
}

// Two colour sets that must not be mistaken for each other, compared side by side on one shared
// ground, where Pair compares a layer with the layer beneath it.
struct Difference {
    std::string first;
    std::string second;
    std::string under;
    // A contrast ratio and not a distance between channels: 1 would accept equal colours.
    double least;
    std::string what;
};

// One look against the other, each as it stands on its ground.
const Difference kStateLooks[] = {
    {"checkbox-checked-background", "checkbox-unchecked-background", "modal-primary-background", kMarkContrast,
     "a checked box against an empty one"},
    {"radio-checked-icon", "radio-unchecked-background", "modal-primary-background", kMarkContrast,
     "a radio's dot against an empty radio"},
    {"checkbox-checked-background", "checkbox-unchecked-background", "modal-tertiary-background", kMarkContrast,
     "a switch's track on against off"},
    {"hv-menuItemButton-text", "checkbox-checked-background", "modal-primary-background", kMarkContrast,
     "a switch's knob on its track when on"},
    {"checkbox-unchecked-border", "checkbox-unchecked-background", "modal-primary-background", kMarkContrast,
     "a switch's knob on its track when off"},
    {"toggleButton-active-background", "toggleButton-inactive-background", "background-primary", kMarkContrast,
     "an active toggle button against an inactive one"},
    {"tab-active-background", "tab-inactive-background", "modal-secondary-background", kMarkContrast,
     "the selected main tab against the others"},
    {"tab-active-background", "admin-tab-button-background", "admin-title-background", kMarkContrast,
     "the selected main tab against the others, administrator"},
    {"tab-selected-background", "tab-button-background", "modal-primary-background", kVisibleStep,
     "the selected accessory against the others"},
};

TEST(ThemeReadability, CheckedSelectedAndOnLooksDifferFromTheirOpposites)
{
    // The nine fixed rows are copied so that the six sound-mode rows can be appended; fifteen
    // looks in two modes make thirty comparisons.
    std::vector<Difference> looks(std::begin(kStateLooks), std::end(kStateLooks));
    for (const std::string& mode : soundModes()) {
        looks.push_back({"sound-mode-" + mode + "-background", "sound-mode-inactive-background",
                         "hv-general-list-background", kMarkContrast, mode + " selected against the other modes"});
    }
    for (const char* mode : kModes) {
        const Theme theme(mode);
        for (const Difference& d : looks) {
            // Both are laid on the same ground separately and not on each other. For a switch's
            // knob and track, the pair table covers the knob lying on its track.
            const QColor first = theme.seen(d.first, State::Normal, d.under);
            const QColor second = theme.seen(d.second, State::Normal, d.under);
            // Contrast looks at luminance alone, so two hues of equal lightness fail here however
            // different they are as colours.
            EXPECT_GE(contrast(first, second), d.least)
                << mode << ": " << d.what << " (" << d.first << " " << first.name().toStdString() << ", "
                << d.second << " " << second.name().toStdString() << ")";
        }
    }
}

TEST(ThemeReadability, PressedAndHoveredLooksDifferFromTheLookAtRest)
{
    for (const char* mode : kModes) {
        const Theme theme(mode);
        for (const auto& [token, under] : kPressable) {
            // The three looks share the resting ground, so what differs is the colour set's own
            // states. They are compared after blending, where two translucent colours that differ
            // in the theme can round to the same result.
            const QColor rest = theme.seen(token, State::Normal, under);
            const QColor hovered = theme.seen(token, State::Hovered, under);
            const QColor pressed = theme.seen(token, State::Pressed, under);
            // For hover any difference is enough, even one step in one channel, and the same holds
            // for pressed against hovered. Only pressed against rest has to reach a contrast
            // ratio.
            EXPECT_NE(hovered, rest) << mode << ": " << token << " hovered";
            EXPECT_NE(pressed, hovered) << mode << ": " << token << " pressed against hovered";
            // The ratio has no direction, so a pressed look may be darker or lighter than the one
            // at rest. From black it needs a luminance of about 0.01, as (0.01 + 0.05) / 0.05 =
            // 1.2; from white it has to fall to about 0.825, as 1.05 / 0.875 = 1.2.
            EXPECT_GE(contrast(pressed, rest), kVisibleStep)
                << mode << ": " << token << " pressed " << pressed.name().toStdString() << " at rest "
                << rest.name().toStdString();
        }
    }
}

// Panes and pages are calm greys: no view's large area is a saturated colour.
TEST(ThemeReadability, PagesPanesAndDialogsAreNeutral)
{
    // Each name must exist in both themes, as seen looks it up without asking first. A new page or
    // pane background is not picked up by itself and has to be added here.
    const char* const areas[] = {"background-primary", "background-secondary", "modal-primary-background",
                                 "modal-secondary-background", "modal-tertiary-background",
                                 "hv-general-list-background", "onboarding-window-background",
                                 "menulistbackground-primary-background", "textinput-background",
                                 "combobox-background", "content-file-list-item-background"};
    for (const char* mode : kModes) {
        const Theme theme(mode);
        for (const char* area : areas) {
            const QColor c = theme.seen(area, State::Normal, "");
            // The spread between the strongest and the weakest channel, 0 for a pure grey. A
            // colour of 40, 44, 56 has a spread of 16 and just passes; 40, 44, 57 has 17 and
            // fails.
            const int chroma = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            EXPECT_LE(chroma, 16) << mode << ": " << area << " is " << c.name().toStdString();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The scan: every colour-set name the views and their models use, read from the source tree.

QString sourceRoot()
{
    // Has to come without a closing slash: scanNames cuts size() + 1 characters off each file
    // path, the root and one slash, to get the relative name.
    return QString::fromUtf8(testing_support::testPath("PERIVOX_SOURCE_DIR"));
}

// One occurrence of a name, with its file relative to the source root. Repeats are kept, so a name
// used in three files is reported for each of them.
struct NameUse {
    std::string name;
    std::string file;
};

// Literal names shaped like a colour set: dash-joined words ending in one of these.
bool looksLikeColourSet(const QString& name)
{
    // The part after the last dash is compared as a whole word and with its case.
    // "tab-active-text" ends in "text" and qualifies, while "hv-scrollbarHandle" ends in
    // "scrollbarHandle" and is collected only if the theme has it. For misspelt names with a new
    // kind of ending to be noticed, that ending has to be added here.
    static const QStringList endings = {"background", "text", "border", "icon", "outline", "cursor", "track",
                                        "tick", "color", "primary", "secondary", "highlight", "handle"};
    return endings.contains(name.section(QLatin1Char('-'), -1));
}

// Collects names in two passes over each file: whole string literals, with "%1" filled in from
// builtFrom, and then names joined with plus signs around a variable. The known names let through
// theme names with an unusual ending; the ending test lets through names that look right but are
// in no theme, which is how a misspelt name reaches the tests. A family without words in builtFrom
// is reported as a failure here and adds nothing to the result.
std::vector<NameUse> scanNames(const std::set<std::string>& known)
{
    // Matches a double-quoted literal made up wholly of dash-joined words, with at least one dash:
    // "tab-active-text" matches, "primary" does not. The percent sign is allowed after the first
    // dash, for names such as "sound-mode-%1-background".
    static const QRegularExpression literal(QStringLiteral(R"re("([A-Za-z][A-Za-z0-9]*(?:-[A-Za-z0-9%]+)+)")re"));
    // Matches forms such as "banner-" + kind + "-text". The part between the plus signs can hold
    // only letters, underscores and dots. The two literals cannot also match the first pattern,
    // because one ends in a dash and the other begins with one, so no use is counted twice.
    static const QRegularExpression joined(
        QStringLiteral(R"re("([A-Za-z][A-Za-z0-9-]*-)"\s*\+\s*[A-Za-z_.]+\s*\+\s*"(-[A-Za-z0-9-]+)")re"));
    std::vector<NameUse> uses;
    const QStringList folders = {"app", "toolkit", "holmar", "sources/Catalog"};
    std::set<QString> seen;
    for (const QString& folder : folders) {
        QDirIterator it(sourceRoot() + QLatin1Char('/') + folder,
                        {QStringLiteral("*.qml"), QStringLiteral("*.js"), QStringLiteral("*.cpp"),
                         QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(sourceRoot().size() + 1);
            // Test sources are left out at any depth below a folder, so names made up for a test
            // do not count as uses.
            if (relative.contains(QStringLiteral("/tests/")) || !seen.insert(relative).second) {
                continue;
            }
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                ADD_FAILURE() << "cannot read " << path.toStdString();
                continue;
            }
            const QString text = QString::fromUtf8(file.readAll());
            const std::string where = relative.toStdString();
            for (auto m = literal.globalMatch(text); m.hasNext();) {
                const QString name = m.next().captured(1);
                // A name with "%1" in it gets through by its ending, as "sound-mode-%1-background"
                // does by "background". Other dashed strings, such as "left-side", are dropped
                // here.
                if (!known.count(name.toStdString()) && !looksLikeColourSet(name)) {
                    continue;
                }
                const int mark = name.indexOf(QStringLiteral("%1"));
                if (mark < 0) {
                    uses.push_back({name.toStdString(), where});
                    continue;
                }
                // For "sound-mode-%1-background" the mark is at 11, and the first eleven
                // characters, "sound-mode-", are the key.
                const auto words = builtFrom().find(name.left(mark).toStdString());
                if (words == builtFrom().end()) {
                    ADD_FAILURE() << where << " builds " << name.toStdString() << " from words no table here lists";
                    continue;
                }
                for (const std::string& word : words->second) {
                    // Calling replace changes the string itself, so each word starts from a fresh
                    // copy that still has its "%1".
                    uses.push_back({QString(name).replace(QStringLiteral("%1"), QString::fromStdString(word))
                                        .toStdString(),
                                    where});
                }
            }
            for (auto m = joined.globalMatch(text); m.hasNext();) {
                const auto match = m.next();
                const auto words = builtFrom().find(match.captured(1).toStdString());
                if (words == builtFrom().end()) {
                    ADD_FAILURE() << where << " joins a colour-set name from \"" << match.captured(1).toStdString()
                                  << "\" and words no table here lists";
                    continue;
                }
                for (const std::string& word : words->second) {
                    // There is no ending test in this pass; a prefix found in builtFrom is enough.
                    // "banner-" with "error" and "-background" becomes "banner-error-background".
                    uses.push_back({words->first + word + match.captured(2).toStdString(), where});
                }
            }
        }
    }
    return uses;
}

std::set<std::string> tokensOf(const char* mode)
{
    std::set<std::string> names;
    for (const auto& entry : WThemeUtils::loadTheme(mode)) {
        names.insert(entry.first);
    }
    return names;
}

TEST(ThemeReadability, EveryColourSetTheViewsAndModelsNameExistsInBothThemes)
{
    const std::set<std::string> dark = tokensOf("default");
    const std::set<std::string> light = tokensOf("light");
    // The dark theme's names serve as the known ones. A name found by its ending alone is in the
    // list too, which is what lets the checks below fail for a name that neither theme has.
    const std::vector<NameUse> uses = scanNames(dark);
    // The views name well over a hundred colour sets; a scan that finds few has lost its way.
    std::set<std::string> distinct;
    for (const NameUse& use : uses) {
        distinct.insert(use.name);
    }
    // Fatal, since with few or no names the loop below would pass without having checked much.
    // Distinct names are counted, because one name repeated through many files would otherwise
    // make a poor scan look rich.
    ASSERT_GT(distinct.size(), 150u) << "source tree " << sourceRoot().toStdString();
    EXPECT_TRUE(distinct.count("sound-mode-Podcast-background")) << "the %1 names were not filled in";
    EXPECT_TRUE(distinct.count("banner-error-background")) << "joined names were not filled in";
    for (const NameUse& use : uses) {
        EXPECT_TRUE(dark.count(use.name)) << use.file << " names " << use.name << ", missing from the dark theme";
        EXPECT_TRUE(light.count(use.name)) << use.file << " names " << use.name << ", missing from the light theme";
    }
}

TEST(ThemeReadability, EveryColourSetTheViewsNameIsCheckedByAPairOrListedAsAnotherUse)
{
    // Works on a copy, so the shared table stays as it is. Covered means that the name occurs in
    // one of the tables; neither the state nor the neighbour it has in the view is compared.
    std::set<std::string> covered = otherUses();
    for (const Pair& pair : pairs()) {
        covered.insert(pair.foreground);
        covered.insert(pair.background);
        // An empty ground goes in too, without effect, as the scan's patterns cannot yield an
        // empty name.
        covered.insert(pair.under);
    }
    for (const StatePair& pair : kStatePairs) {
        covered.insert(pair.foreground);
        covered.insert(pair.background);
    }
    // Only the pressed token counts here, not its ground; a ground named nowhere else needs a pair
    // or an entry in otherUses.
    for (const auto& [token, under] : kPressable) {
        covered.insert(token);
    }
    for (const Difference& d : kStateLooks) {
        covered.insert(d.first);
        covered.insert(d.second);
    }
    for (const std::string& word : builtFrom().at("tag-")) {
        covered.insert("tag-" + word + "-border"); // a tag's edge, drawn in the tint of its fill
    }
    // One scan with the dark names is enough, because the test above demands each collected name
    // in both themes.
    for (const NameUse& use : scanNames(tokensOf("default"))) {
        EXPECT_TRUE(covered.count(use.name)) << use.file << " draws with " << use.name
                                             << ", which no pair checks and no other use lists";
    }
}

} // namespace theme_readability
