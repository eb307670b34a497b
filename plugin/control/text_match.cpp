/*
 * Plain text helpers for matching device names and ids, each working only on its arguments.
 */
#include "control/text_match.h"

#include <cstdio>

namespace headset_plugin {

bool contains_text(std::string_view haystack, std::string_view needle)
{
    // find reports an empty needle at position 0, so without the first test it would match every
    // haystack.
    return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

char upper_char(char c)
{
    // The range test does not depend on the locale and takes negative char values, which
    // std::toupper does not.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char lower_char(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        c = upper_char(c);
    }
    return upper;
}

bool is_stripped_name_char(char c)
{
    switch (c) {
    case '(': case ')': case '.': case ':': case '{': case '}':
        return true;
    default:
        return false;
    }
}

std::string strip_name_chars(std::string_view name)
{
    std::string kept;
    kept.reserve(name.size());
    for (char c : name) {
        if (!is_stripped_name_char(c)) {
            kept += c;
        }
    }
    return kept;
}

std::string vid_pid_pair(int vendor_id, int product_id)
{
    char text[16];
    // The mask keeps each id to four digits: -1 prints as ffff, where eight digits each would
    // overrun the buffer and be cut.
    std::snprintf(text, sizeof text, "%04x%04x", static_cast<unsigned>(vendor_id) & 0xFFFFu,
                  static_cast<unsigned>(product_id) & 0xFFFFu);
    return text;
}

std::string vid_pid_path(int vendor_id, int product_id)
{
    char text[32];
    std::snprintf(text, sizeof text, "vid_%04x&pid_%04x", static_cast<unsigned>(vendor_id) & 0xFFFFu,
                  static_cast<unsigned>(product_id) & 0xFFFFu);
    return text;
}

} // namespace headset_plugin
