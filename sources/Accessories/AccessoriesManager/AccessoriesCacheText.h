#pragma once

// Text tests of the accessory cache. A test in which either text is empty never matches, so an
// empty field of one entry never pairs it with an empty argument.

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

// How flags appear in log lines.
inline const char* flag(bool value)
{
    return value ? "1" : "0";
}

} // namespace accessories_cache
