/*
 * Turns a colour token and a control's state into one colour, in two stages. A token or theme
 * change reads the colour sets again and then runs the second stage. A queued state change runs
 * only that second stage, which picks from the cached sets and stores the result through setColor,
 * so a colour written from outside lasts until the next evaluation.
 */
#include "FlColorData.h"

#include "MemberProperty.h"
#include "WThemeUtils.h"

FlColorData::FlColorData(QObject* parent) : WObject(parent)
{
    connect(this, &FlColorData::tokenChanged, this, &FlColorData::onColorDataChanged);
    connect(this, &FlColorData::activeTokenChanged, this, &FlColorData::onColorDataChanged);
}

void FlColorData::setToken(const QString& token)
{
    assignMember(this, mToken, token, &FlColorData::tokenChanged);
}

void FlColorData::setActiveToken(const QString& token)
{
    assignMember(this, mActiveToken, token, &FlColorData::activeTokenChanged);
}

void FlColorData::setColor(const QColor& color)
{
    assignMember(this, mColor, color, &FlColorData::colorChanged);
}

void FlColorData::setThemeType(const QString& themeType)
{
    if (themeType == mThemeType) {
        return;
    }
    mThemeType = themeType;
    onColorDataChanged();
}

void FlColorData::setEventData(FlEventData* eventData)
{
    FlEventData::rebind(mEventData, eventData, this, &FlColorData::onEventDataChanged);
}

void FlColorData::onColorDataChanged()
{
    // An empty token gives an invalid set without a message; an unknown one warns in the lookup.
    mColorSet = WThemeUtils::getColorSet(mToken.toStdString());
    if (!mActiveToken.isEmpty()) {
        mActiveColorSet = WThemeUtils::getColorSet(mActiveToken.toStdString());
    } else if (mActiveColorSet.isValid()) {
        // Without this reset a checked control would go on taking its colours from the token that
        // was just cleared.
        mActiveColorSet = WColorSet();
    }
    onEventDataChanged();
}

void FlColorData::onEventDataChanged()
{
    QColor result(QStringLiteral("transparent"));
    if (mColorSet.isValid() && mEventData) {
        const FlEventData& state = *mEventData;
        // The active set replaces the whole set, not only its checked colour: checked and hovered
        // with both sets valid gives the active set's hovered colour.
        const WColorSet& set = mActiveColorSet.isValid() && state.checked() ? mActiveColorSet : mColorSet;
        // Later tests win: disabled over pressed over hovered over checked over focused.
        result = set.normal;
        if (state.activeFocus()) {
            result = set.focused;
        }
        if (state.checked()) {
            result = set.checked;
        }
        if (state.hovered()) {
            result = set.hovered;
        }
        if (state.pressed()) {
            result = set.pressed;
        }
        if (!state.enabled()) {
            result = set.disabled;
        }
    }
    setColor(result);
}
