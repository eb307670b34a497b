#pragma once

#include <cstdint>
#include <string>

// Fills the named placeholders of translated texts: "{{" + key + "}}" takes the value as it is,
// "{{" + key + ":encode}}" takes it XML-escaped.
namespace StringTemplate {

// Replaces every placeholder of `key` in one pass from left to right. Inserted values are never
// searched again, so a value that itself holds a placeholder or the key text stays as it is and
// every placeholder of the template is still filled. Without a placeholder the template comes
// back unchanged.
std::string substitute(const std::string& templateText, const std::string& key, const std::string& value);
// The value written in decimal.
std::string substitute(const std::string& templateText, const std::string& key, int32_t value);

// "&" (unless it starts a numeric character reference "&#"), "'", double quote, "<" and ">"
// become their XML entities. An existing "&amp;" is escaped again.
std::string xmlEscape(const std::string& text);

} // namespace StringTemplate
