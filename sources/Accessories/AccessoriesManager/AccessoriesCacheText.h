#pragma once

// Text tests of the accessory cache. A test in which either text is empty never matches, so an
// empty field of one entry never pairs it with an empty argument.

#include "Utilities/RootLogger.h"

#include <string>

namespace accessories_cache {

inline bool contains(const std::string& text, const std::string& part)
{
    return !text.empty() && !part.empty() && text.find(part) != std::string::npos;
}

inline bool equals(const std::string& left, const std::string& right)
{
    return !left.empty() && !right.empty() && left == right;
}

// True, with a Warn line of `text`, when the key is empty: the operation has nothing to work on.
inline bool rejectEmpty(const std::string& key, const char* text = "invalid parameter")
{
    if (!key.empty()) {
        return false;
    }
    DOVRA_LOG_WARN(text);
    return true;
}

// The first element of `list` that passes `test`, or null.
template <typename List, typename Test>
auto firstOf(List& list, Test test) -> decltype(&*list.begin())
{
    for (auto& element : list) {
        if (test(element)) {
            return &element;
        }
    }
    return nullptr;
}

// The value under `key` in `map`, or null.
template <typename Map>
auto valueIn(Map& map, const std::string& key) -> decltype(&map.begin()->second)
{
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// How flags appear in log lines.
inline const char* flag(bool value)
{
    return value ? "1" : "0";
}

} // namespace accessories_cache
