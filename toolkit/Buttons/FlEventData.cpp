/*
 * Keeps five interaction flags and passes on a change to any of them as one common queued signal.
 */
#include "FlEventData.h"

#include "MemberProperty.h"

FlEventData::FlEventData(QObject* parent) : WObject(parent)
{
    // Queued, so that a listener reads all flags of one turn together, once per change.
    for (auto changed : {&FlEventData::enabledChanged, &FlEventData::hoveredChanged,
                         &FlEventData::activeFocusChanged, &FlEventData::checkedChanged,
                         &FlEventData::pressedChanged}) {
        // Hovered and pressed changing in one turn queue two deliveries, and both run with both
        // new flags in place. Listeners bound through rebind are queued once more, so their slot
        // runs a further delivery later.
        connect(this, changed, this, &FlEventData::eventDataChanged, Qt::QueuedConnection);
    }
}

void FlEventData::setEnabled(bool value)
{
    assignMember(this, mEnabled, value, &FlEventData::enabledChanged);
}

void FlEventData::setHovered(bool value)
{
    assignMember(this, mHovered, value, &FlEventData::hoveredChanged);
}

void FlEventData::setActiveFocus(bool value)
{
    assignMember(this, mActiveFocus, value, &FlEventData::activeFocusChanged);
}

void FlEventData::setChecked(bool value)
{
    assignMember(this, mChecked, value, &FlEventData::checkedChanged);
}

void FlEventData::setPressed(bool value)
{
    assignMember(this, mPressed, value, &FlEventData::pressedChanged);
}
