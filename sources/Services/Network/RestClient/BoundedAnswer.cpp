#include "Services/Network/RestClient/BoundedAnswer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace network {

namespace {

bool equalsIgnoringCase(const std::string& left, const char* right)
{
    const size_t length = std::strlen(right);
    if (left.size() != length) {
        return false;
    }
    for (size_t index = 0; index < length; ++index) {
        const auto a = static_cast<unsigned char>(left[index]);
        const auto b = static_cast<unsigned char>(right[index]);
        if (std::tolower(a) != std::tolower(b)) {
            return false;
        }
    }
    return true;
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A decimal length (digits alone), held at the largest number where it names more; nothing for
// any other text.
std::optional<uint64_t> decimalLength(const std::string& text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<uint64_t>(c - '0');
        value = value > (kLargest - digit) / 10 ? kLargest : value * 10 + digit;
    }
    return value;
}

} // namespace

BoundedAnswer::BoundedAnswer(size_t bodyLimit, bool headOnly) : mLimit(bodyLimit), mHeadOnly(headOnly) {}

BoundedAnswer::Outcome BoundedAnswer::fail(std::string text)
{
    mFailure = std::move(text);
    mOutcome = Outcome::Failed;
    return mOutcome;
}

BoundedAnswer::Outcome BoundedAnswer::tooLarge()
{
    mOutcome = Outcome::TooLarge;
    return mOutcome;
}

bool BoundedAnswer::takeLine(const char*& data, const char* end, size_t limit, bool& overLimit)
{
    const char* feed = static_cast<const char*>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
    const char* stop = feed ? feed : end;
    if (mLine.size() + static_cast<size_t>(stop - data) > limit) {
        overLimit = true;
        return false;
    }
    mLine.append(data, stop);
    data = feed ? feed + 1 : end;
    if (!feed) {
        return false;
    }
    if (!mLine.empty() && mLine.back() == '\r') {
        mLine.pop_back();
    }
    return true;
}

BoundedAnswer::Outcome BoundedAnswer::take(const char* data, size_t size)
{
    const char* end = data + size;
    while (mOutcome == Outcome::More && data < end) {
        switch (mState) {
        case State::StatusLine:
        case State::Headers:
        case State::Trailers: {
            const size_t room = kAnswerHeadLimit - mHeadBytes;
            const char* start = data;
            bool overLimit = false;
            const bool whole = takeLine(data, end, room, overLimit);
            if (overLimit) {
                return fail(mState == State::StatusLine ? "Invalid HTTP status line"
                                                        : "The answer's headers are larger than their limit");
            }
            mHeadBytes += static_cast<size_t>(data - start);
            if (!whole) {
                break;
            }
            if (mState == State::StatusLine) {
                onStatusLine();
            } else if (mState == State::Headers) {
                onHeaderLine();
            } else if (mLine.empty()) {
                mState = State::Done;
                mOutcome = Outcome::Done;
            }
            mLine.clear();
            break;
        }
        case State::ChunkLine:
        case State::ChunkEnd: {
            bool overLimit = false;
            if (!takeLine(data, end, kChunkLineLimit, overLimit)) {
                if (overLimit) {
                    return fail("Invalid chunked response header");
                }
                break;
            }
            if (mState == State::ChunkEnd) {
                if (!mLine.empty()) {
                    return fail("Failed to read chunked response part");
                }
                mState = State::ChunkLine;
            } else {
                onChunkLine();
            }
            mLine.clear();
            break;
        }
        case State::Length:
        case State::ChunkData: {
            const size_t count = static_cast<size_t>(std::min<uint64_t>(mRemaining, static_cast<uint64_t>(end - data)));
            // The declared sizes were held against the limit already: what is taken here fits.
            mBody.append(data, count);
            data += count;
            mRemaining -= count;
            if (mRemaining == 0) {
                if (mState == State::Length) {
                    mState = State::Done;
                    mOutcome = Outcome::Done;
                } else {
                    mState = State::ChunkEnd;
                }
            }
            break;
        }
        case State::UntilClose: {
            const size_t count = static_cast<size_t>(end - data);
            if (count > mLimit - mBody.size()) {
                return tooLarge();
            }
            mBody.append(data, count);
            data = end;
            break;
        }
        case State::Done:
            return mOutcome;
        }
    }
    return mOutcome;
}

BoundedAnswer::Outcome BoundedAnswer::end()
{
    if (mOutcome != Outcome::More) {
        return mOutcome;
    }
    switch (mState) {
    case State::UntilClose:
        mState = State::Done;
        mOutcome = Outcome::Done;
        return mOutcome;
    case State::StatusLine:
        return fail("Failed to read HTTP status line");
    case State::Headers:
        return fail("Failed to read HTTP headers");
    default:
        return fail(mChunked ? "Failed to read chunked response part" : "Failed to read response body");
    }
}

BoundedAnswer::Outcome BoundedAnswer::onStatusLine()
{
    // "HTTP/1.1 200 OK": the version, a space, three digits, and an optional reason.
    const std::string& line = mLine;
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[8] != ' ' ||
        !std::all_of(line.begin() + 9, line.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }) ||
        (line.size() > 12 && line[12] != ' ')) {
        return fail("Invalid HTTP status line");
    }
    mStatus = static_cast<uint16_t>(std::stoi(line.substr(9, 3)));
    mReason = line.size() > 13 ? line.substr(13) : std::string();
    mHeaders.clear();
    mState = State::Headers;
    return mOutcome;
}

BoundedAnswer::Outcome BoundedAnswer::onHeaderLine()
{
    if (mLine.empty()) {
        return onHeadEnd();
    }
    const size_t colon = mLine.find(':');
    if (colon == std::string::npos || colon == 0) {
        return fail("Invalid HTTP header line");
    }
    std::string name = trimmed(mLine.substr(0, colon));
    std::string value = trimmed(mLine.substr(colon + 1));
    if (equalsIgnoringCase(name, "Content-Length")) {
        const std::optional<uint64_t> length = decimalLength(value);
        // Two different lengths leave the body's end to whoever reads it: no answer at all.
        if (!length || (mDeclaredLength && *mDeclaredLength != *length)) {
            return fail("Invalid Content-Length");
        }
        mDeclaredLength = length;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
        mChunked = lowered(value).find("chunked") != std::string::npos;
    }
    mHeaders.emplace_back(std::move(name), std::move(value));
    return mOutcome;
}

BoundedAnswer::Outcome BoundedAnswer::onHeadEnd()
{
    // An interim answer (100 Continue and the like) is followed by the real one.
    if (mStatus >= 100 && mStatus < 200 && mStatus != 101) {
        mState = State::StatusLine;
        mDeclaredLength.reset();
        mChunked = false;
        return mOutcome;
    }
    if (mHeadOnly || mStatus < 200 || mStatus == 204 || mStatus == 304) {
        mState = State::Done;
        mOutcome = Outcome::Done;
        return mOutcome;
    }
    if (mChunked) {
        mState = State::ChunkLine;
        return mOutcome;
    }
    if (mDeclaredLength) {
        if (*mDeclaredLength > mLimit) {
            mState = State::Length;
            return tooLarge();
        }
        mRemaining = *mDeclaredLength;
        mState = mRemaining == 0 ? State::Done : State::Length;
        if (mRemaining == 0) {
            mOutcome = Outcome::Done;
        }
        return mOutcome;
    }
    mState = State::UntilClose;
    return mOutcome;
}

BoundedAnswer::Outcome BoundedAnswer::onChunkLine()
{
    // "1a2b" or "1a2b;name=value": hexadecimal digits, then extensions that are not read.
    std::string size = trimmed(mLine.substr(0, mLine.find(';')));
    if (size.empty() || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return fail("Invalid chunked response header");
    }
    size.erase(0, std::min(size.find_first_not_of('0'), size.size() - 1));
    // Fifteen digits already pass any limit a body can have here.
    if (size.size() > 15) {
        return tooLarge();
    }
    uint64_t octets = 0;
    for (const char c : size) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10;
        octets = octets * 16 + static_cast<uint64_t>(digit);
    }
    if (octets == 0) {
        mState = State::Trailers;
        return mOutcome;
    }
    if (octets > mLimit - mBody.size()) {
        return tooLarge();
    }
    mRemaining = octets;
    mState = State::ChunkData;
    return mOutcome;
}

} // namespace network
