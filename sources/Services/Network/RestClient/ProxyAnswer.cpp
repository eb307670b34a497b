/*
 * Reads a proxy's reply to CONNECT in whatever pieces the network delivers it. consume() gathers
 * bytes until the blank line, hands the whole head to parseHead() for the status, the headers and
 * the body length, then counts the body down without storing it. Once the state is Complete or
 * Malformed, further calls use no bytes and return 0.
 */
#include "Services/Network/RestClient/ProxyAnswer.h"

#include <strings.h>

#include <charconv>

namespace network {

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

size_t ProxyAnswer::consume(std::string_view data)
{
    size_t used = 0;
    if (mState == State::NeedHead) {
        // Only the part that can still complete the head is looked at again.
        const size_t searchFrom = mHead.size() < 3 ? 0 : mHead.size() - 3;
        mHead.append(data);
        const size_t end = mHead.find("\r\n\r\n", searchFrom);
        // A head that ends past kMaxHead is refused here too, since the buffer is then over the
        // limit as well. Below the limit the state stays NeedHead and all of `data` counts as
        // used.
        if (end == std::string::npos || end + 4 > kMaxHead) {
            if (mHead.size() > kMaxHead) {
                mState = State::Malformed;
            }
            return data.size();
        }
        // With 10 bytes held and 30 new ones, a head of 35 leaves 5 over, so 25 bytes of `data`
        // are used.
        const size_t headLength = end + 4;
        // The head ends inside `data`: what follows it is not ours.
        used = data.size() - (mHead.size() - headLength);
        mHead.resize(headLength);
        if (!parseHead(mHead)) {
            mState = State::Malformed;
            return used;
        }
        mState = mBodyRemaining > 0 ? State::NeedBody : State::Complete;
        data.remove_prefix(used);
    }
    if (mState == State::NeedBody) {
        const size_t take = std::min(mBodyRemaining, data.size());
        mBodyRemaining -= take;
        used += take;
        if (mBodyRemaining == 0) {
            mState = State::Complete;
        }
    }
    return used;
}

bool ProxyAnswer::parseHead(std::string_view head)
{
    size_t lineEnd = head.find("\r\n");
    const std::string_view statusLine = head.substr(0, lineEnd);
    // "HTTP/1.x SSS reason"
    if (statusLine.size() < 12 || statusLine.substr(0, 5) != "HTTP/" || statusLine.find(' ') == std::string_view::npos) {
        return false;
    }
    std::string_view rest = statusLine.substr(statusLine.find(' ') + 1);
    const std::string_view code = rest.substr(0, rest.find(' '));
    // from_chars stops at the first character that is no digit, so "40x" gives 40 and the lower
    // bound of 100 refuses it.
    if (code.size() != 3 || std::from_chars(code.data(), code.data() + 3, mStatus).ec != std::errc() ||
        mStatus < 100) {
        return false;
    }
    mReason = code.size() < rest.size() ? std::string(rest.substr(4)) : std::string();
    size_t start = lineEnd + 2;
    while (start < head.size()) {
        // The head ends in a blank line, so a line end is found each time and the loop leaves
        // through the empty line.
        lineEnd = head.find("\r\n", start);
        const std::string_view line = head.substr(start, lineEnd - start);
        start = lineEnd + 2;
        if (line.empty()) {
            break;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return false;
        }
        mHeaders.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    // Repeated lengths arrive joined, as in "5, 5": the number then stops before the end of the
    // text and the head is malformed. A sign, an overflow or an empty value fails as well.
    if (const auto length = header("Content-Length")) {
        const char* first = length->data();
        const char* last = first + length->size();
        unsigned long long value = 0;
        const auto parsed = std::from_chars(first, last, value);
        if (length->empty() || parsed.ec != std::errc() || parsed.ptr != last) {
            return false;
        }
        mBodyRemaining = static_cast<size_t>(value);
    }
    return true;
}

std::optional<std::string> ProxyAnswer::header(std::string_view name) const
{
    std::optional<std::string> joined;
    for (const auto& [key, value] : mHeaders) {
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
            joined = joined ? *joined + ", " + value : value;
        }
    }
    return joined;
}

} // namespace network
