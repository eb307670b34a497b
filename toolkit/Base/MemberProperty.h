#pragma once

#include <utility>

// The write of a plain member property: store and notify only when the value differs. Returns
// whether it changed.
template <typename Object, typename Sender, typename T, typename U>
bool assignMember(Object* object, T& member, U&& value, void (Sender::*changed)())
{
    if (member == value) {
        return false;
    }
    member = std::forward<U>(value);
    emit(object->*changed)();
    return true;
}
