/*
 * Picks one of five icon names from the control's state, again on each new set of names, new event
 * data or queued state change.
 */
#include "FlIconData.h"

#include "MemberProperty.h"

FlIconData::FlIconData(QObject* parent) : WObject(parent) {}

void FlIconData::setIcon(const QString& icon)
{
    assignMember(this, mIcon, icon, &FlIconData::iconChanged);
}

void FlIconData::setIcons(const IconStateNames& names)
{
    mNames = names;
    onEventDataChanged();
}

void FlIconData::setEventData(FlEventData* eventData)
{
    FlEventData::rebind(mEventData, eventData, this, &FlIconData::onEventDataChanged);
    // rebind only listens for later changes, so the present flags are read here; null event data
    // empties the icon.
    onEventDataChanged();
}

void FlIconData::onEventDataChanged()
{
    QString result;
    if (mEventData) {
        const FlEventData& state = *mEventData;
        // Later tests win: a checked control keeps its checked icon even while disabled.
        result = mNames.normal;
        if (state.hovered()) {
            result = mNames.hovered;
        }
        if (state.pressed()) {
            result = mNames.pressed;
        }
        if (!state.enabled()) {
            result = mNames.disabled;
        }
        // Ranked above disabled, unlike in FlColorData.
        if (state.checked()) {
            result = mNames.checked;
        }
    }
    setIcon(result);
}
