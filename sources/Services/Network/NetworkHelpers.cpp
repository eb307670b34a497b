/*
 * Independent helpers for the network layer: a recursive JSON merge, the process id, tracking ids
 * and the shaping of server text for logs. They share no mutable state and can be called in any
 * order.
 */
#include "Services/Network/NetworkHelpers.h"

#include "Utilities/Guid.h"

#include <cpprest/json.h>

#include <algorithm>
#include <cctype>

#include <unistd.h>

namespace network {

namespace {

constexpr size_t kLongestReadableRun = 31;

bool isTokenCharacter(char c)
{
    // std::isalnum is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes.
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}

} // namespace

void mergeJsonObjects(web::json::value& target, web::json::value source)
{
    if (!source.is_object()) {
        return;
    }
    for (auto& [key, value] : source.as_object()) {
        // With {"a":{"x":1}} as target and {"a":{"y":2}} as source, both members are objects and
        // the result is {"a":{"x":1,"y":2}}. If either side's "a" were a number, the source's
        // value would replace it.
        if (target.is_object() && target.has_field(key) && target.at(key).is_object() && value.is_object()) {
            mergeJsonObjects(target.at(key), value);
            continue;
        }
        target[key] = value;
    }
}

uint32_t currentProcessId()
{
    static const uint32_t pid = static_cast<uint32_t>(::getpid());
    return pid;
}

std::string generateTrackingId(bool integrationClient)
{
    return std::string(integrationClient ? "ITCLIENT_" : "CLIENT_") + dovra::guid::generate().toString();
}

std::string loggableServerText(const std::string& text)
{
    std::string shown;
    size_t index = 0;
    // The loop may overshoot the limit by one piece, and that overshoot is how the code below
    // knows that something was cut: 256 plain bytes come back unchanged, 257 spaces become 256 and
    // "...".
    while (index < text.size() && shown.size() <= kServerTextLimit) {
        size_t end = index;
        while (end < text.size() && isTokenCharacter(text[end])) {
            ++end;
        }
        if (end - index > kLongestReadableRun) {
            shown += "<redacted>";
            index = end;
            continue;
        }
        if (end > index) {
            shown.append(text, index, end - index);
            index = end;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[index++]);
        shown += byte < 0x20 || byte == 0x7f ? ' ' : static_cast<char>(byte);
    }
    if (shown.size() <= kServerTextLimit && index >= text.size()) {
        return shown;
    }
    size_t cut = std::min(shown.size(), kServerTextLimit);
    // Back to the start of a UTF-8 character, so the cut leaves no partial one behind.
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    shown.resize(cut);
    return shown + "...";
}

} // namespace network
