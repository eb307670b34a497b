#pragma once

#include <type_traits>

// The setter of a controller property: assigns and emits the notify signal only on a change. The value
// takes the member's type, so a raw pointer can set a QPointer member.
template <typename Owner, typename T, typename Signal>
void assignIfChanged(Owner* owner, T& member, const std::type_identity_t<T>& value, Signal changed)
{
    if (member == value) {
        return;
    }
    member = value;
    emit(owner->*changed)();
}
