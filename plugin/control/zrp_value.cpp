/*
 * Turns a setting's text into a number, taking the two boolean words for type 2 and otherwise only
 * a complete decimal integer.
 */
#include "control/zrp_value.h"

#include <charconv>

namespace headset_plugin {

std::optional<int> parse_zrp_value(const std::string& text, int data_type)
{
    if (data_type == 2) {
        if (text == "true") {
            return 1;
        }
        if (text == "false") {
            return 0;
        }
    }
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // For "12x" from_chars stops at the x, short of end, so the text is refused.
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace headset_plugin
