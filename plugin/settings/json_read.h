#pragma once

// Type-checked reads of host and schema JSON: a member of the wrong kind reads as absent, so no
// input shape makes the JSON library throw.

#include <json/value.h>

#include <string>

namespace plugin_setting_mgmt::json_read {

// The member of an object, or null for a missing member or a value that is not an object.
inline const Json::Value* member(const Json::Value& object, const char* name)
{
    if (!object.isObject()) {
        return nullptr;
    }
    return object.find(name, name + std::char_traits<char>::length(name));
}

// An integer JSON number that fits an int.
inline bool integer(const Json::Value& value, int& out)
{
    if ((value.type() != Json::intValue && value.type() != Json::uintValue) || !value.isInt()) {
        return false;
    }
    out = value.asInt();
    return true;
}

inline std::string text_or(const Json::Value& value, const std::string& fallback)
{
    return value.isString() ? value.asString() : fallback;
}

// A host value as text: numbers in decimal, booleans "true"/"false"; arrays, objects and null have
// none.
inline std::string value_text(const Json::Value& value)
{
    if (value.isString()) {
        return value.asString();
    }
    if (value.isBool()) {
        return value.asBool() ? "true" : "false";
    }
    if (value.isNumeric()) {
        return value.asString();
    }
    return {};
}

// Null, or an array or object without members.
inline bool is_empty(const Json::Value& value)
{
    return value.isNull() || ((value.isArray() || value.isObject()) && value.empty());
}

} // namespace plugin_setting_mgmt::json_read
