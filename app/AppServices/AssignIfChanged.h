#pragma once

// The setter of a controller property: assigns and emits the notify signal only on a change.
template <typename Owner, typename T, typename Signal>
void assignIfChanged(Owner* owner, T& member, const T& value, Signal changed)
{
    if (member == value) {
        return;
    }
    member = value;
    emit(owner->*changed)();
}
