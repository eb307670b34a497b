/*
 * Fills placeholders in text templates and escapes values for XML. A substitution copies the
 * template piece by piece into a new string and sends the value through xmlEscape() where the
 * placeholder asks for it; the integer overload goes through the string one.
 */
#include "Utilities/StringTemplate.h"

namespace StringTemplate {

std::string substitute(const std::string& templateText, const std::string& key, const std::string& value)
{
    const std::string plain = "{{" + key + "}}";
    const std::string encoded = "{{" + key + ":encode}}";
    std::string result;
    size_t position = 0;
    while (true) {
        // With key n and value 5, "a{{n}}b" appends "a" and "5", moves position to 6 and leaves
        // "b" for the tail.
        const size_t plainAt = templateText.find(plain, position);
        const size_t encodedAt = templateText.find(encoded, position);
        if (plainAt == std::string::npos && encodedAt == std::string::npos) {
            break;
        }
        // The two forms differ right after the key, so they never start at the same place.
        const bool isPlain = plainAt < encodedAt;
        // A form that was not found holds npos, the largest size_t, and so loses the comparison
        // above.
        const size_t at = isPlain ? plainAt : encodedAt;
        result.append(templateText, position, at - position);
        result += isPlain ? value : xmlEscape(value);
        position = at + (isPlain ? plain.size() : encoded.size());
    }
    // A match moves position past at least four braces, so 0 means that nothing matched.
    if (position == 0) {
        return templateText;
    }
    result.append(templateText, position, std::string::npos);
    return result;
}

std::string substitute(const std::string& templateText, const std::string& key, int32_t value)
{
    return substitute(templateText, key, std::to_string(value));
}

std::string xmlEscape(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '&':
            // The bound is tested first, so an "&" that ends the text is escaped.
            escaped += (i + 1 < text.size() && text[i + 1] == '#') ? "&" : "&amp;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped.push_back(text[i]);
        }
    }
    return escaped;
}

} // namespace StringTemplate
