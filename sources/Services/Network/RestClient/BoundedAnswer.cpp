#include "Services/Network/RestClient/BoundedAnswer.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace network {

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using beast::error_code;
using beast::string_view;

// What one answer's head says.
struct Head {
    bool statusRead = false;
    bool headerRead = false;
    uint16_t status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<uint64_t> declaredLength;
};

// Beast's parser of one answer, keeping the head and the body where the reader says.
class AnswerParser final : public http::basic_parser<false> {
public:
    AnswerParser(Head& head, std::string& body, uint64_t bodyLimit) : mHead(head), mBody(body), mLimit(bodyLimit) {}

private:
    void on_request_impl(http::verb, string_view, string_view, int, error_code&) override {}

    void on_response_impl(int code, string_view reason, int, error_code&) override
    {
        mHead.statusRead = true;
        mHead.status = static_cast<uint16_t>(code);
        mHead.reason.assign(reason.data(), reason.size());
    }

    void on_field_impl(http::field field, string_view name, string_view value, error_code&) override
    {
        if (field == http::field::content_length) {
            // The parser took the value as one number already.
            uint64_t length = 0;
            if (std::from_chars(value.data(), value.data() + value.size(), length).ec == std::errc()) {
                mHead.declaredLength = length;
            }
        }
        mHead.headers.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }

    void on_header_impl(error_code&) override { mHead.headerRead = true; }

    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}

    size_t on_body_impl(string_view bytes, error_code& ec) override { return keep(bytes, ec); }

    // Each chunk's size is counted once, when its line is read, against what the whole body may
    // hold: many small chunks pass the limit as surely as one large one.
    void on_chunk_header_impl(std::uint64_t size, string_view, error_code& ec) override
    {
        if (size > mLimit || mChunked + size > mLimit) {
            ec = http::error::body_limit;
            return;
        }
        mChunked += size;
    }

    size_t on_chunk_body_impl(std::uint64_t, string_view bytes, error_code& ec) override { return keep(bytes, ec); }

    void on_finish_impl(error_code&) override {}

    size_t keep(string_view bytes, error_code& ec)
    {
        if (mBody.size() + bytes.size() > mLimit) {
            ec = http::error::body_limit;
            return 0;
        }
        mBody.append(bytes.data(), bytes.size());
        return bytes.size();
    }

    Head& mHead;
    std::string& mBody;
    const uint64_t mLimit;
    uint64_t mChunked = 0;
};

constexpr size_t kShortestChunkEnd = 5;

// Whether the buffer starts with a whole line of the last chunk ("0", "00" or "0;ext").
bool isLastChunkLine(const beast::flat_buffer& buffer)
{
    const auto* bytes = static_cast<const char*>(buffer.data().data());
    const size_t size = buffer.size();
    return size > 0 && bytes[0] == '0' && std::memchr(bytes, '\n', size) != nullptr;
}

// Whether a line feed at `at` may end a head: it follows an empty line ("\n\n" or "\n\r\n").
bool mayEndHead(const std::string& bytes, size_t at)
{
    if (bytes[at] != '\n' || at == 0) {
        return false;
    }
    return bytes[at - 1] == '\n' || (at >= 2 && bytes[at - 1] == '\r' && bytes[at - 2] == '\n');
}

} // namespace

struct BoundedAnswer::Reader {
    Reader(size_t bodyLimitIn, bool headOnlyIn, size_t headLimitIn)
        : bodyLimit(bodyLimitIn), headLimit(headLimitIn), headOnly(headOnlyIn), buffer(headLimitIn)
    {
    }

    // The most head bytes still allowed: interim answers spend from the same limit.
    size_t headRoom() const { return headLimit - interimBytes; }

    Outcome fail(std::string text)
    {
        failure = std::move(text);
        outcome = Outcome::Failed;
        release();
        return outcome;
    }

    Outcome tooLarge()
    {
        outcome = Outcome::TooLarge;
        release();
        return outcome;
    }

    Outcome done()
    {
        outcome = Outcome::Done;
        release();
        return outcome;
    }

    // Nothing more is read once the outcome is known: what was held for reading goes.
    void release()
    {
        std::string().swap(headBytes);
        buffer = beast::flat_buffer(0);
    }

    Outcome failHead(const error_code& error)
    {
        if (error == http::error::body_limit) {
            // Only the end of the head weighs a declared length: the head is whole.
            headEnded = true;
            return tooLarge();
        }
        if (!head.statusRead) {
            return fail("Invalid HTTP status line");
        }
        if (error == http::error::header_limit) {
            return fail("The answer's headers are larger than their limit");
        }
        if (error == http::error::bad_content_length) {
            return fail("Invalid Content-Length");
        }
        return fail("Invalid HTTP header line");
    }

    Outcome failBody(const error_code& error)
    {
        if (error == http::error::body_limit) {
            return tooLarge();
        }
        if (error == http::error::bad_chunk || error == http::error::bad_chunk_extension ||
            error == http::error::header_limit) {
            return fail("Invalid chunked response header");
        }
        return fail(parser->chunked() ? "Failed to read chunked response part" : "Failed to read response body");
    }

    // Reads the first `length` bytes of the head from its first byte with a fresh parser. It is
    // asked only where the head may end (after an empty line), at its limit and at the close,
    // places the bytes alone decide: what it says does not depend on how they came.
    Outcome readHead(size_t length, bool ended)
    {
        head = Head{};
        body.clear();
        auto fresh = std::make_unique<AnswerParser>(head, body, bodyLimit);
        fresh->header_limit(static_cast<std::uint32_t>(std::min<size_t>(headRoom(), std::numeric_limits<std::uint32_t>::max())));
        fresh->body_limit(static_cast<std::uint64_t>(bodyLimit));
        fresh->eager(false);
        if (headOnly) {
            fresh->skip(true);
        }
        error_code error;
        const size_t used = length == 0 ? 0 : fresh->put(boost::asio::buffer(headBytes.data(), length), error);
        if (length == 0 || error == http::error::need_more) {
            if (ended) {
                return fail(head.statusRead ? "Failed to read HTTP headers" : "Failed to read HTTP status line");
            }
            if (length >= headRoom()) {
                return failHead(http::error::header_limit);
            }
            return Outcome::More;
        }
        if (error) {
            return failHead(error);
        }
        if (head.status / 100 == 1 && head.status != 101) {
            // An interim answer (100 Continue and the like) is followed by the real one.
            interimBytes += used;
            headBytes.erase(0, used);
            scanned = 0;
            return Outcome::More;
        }
        headEnded = true;
        parser = std::move(fresh);
        parser->eager(true);
        if (parser->is_done()) {
            return done();
        }
        std::string rest = headBytes.substr(used);
        std::string().swap(headBytes);
        const Outcome outcome = takeBody(rest.data(), rest.size());
        return outcome == Outcome::More && ended ? endBody() : outcome;
    }

    // Reads the head at each place it may end among the bytes not yet looked at, then at its
    // limit or at the close.
    Outcome scanHead(bool ended)
    {
        for (size_t at = std::max<size_t>(scanned, 1); at < headBytes.size(); ++at) {
            if (!mayEndHead(headBytes, at)) {
                continue;
            }
            scanned = at + 1;
            const Outcome outcome = readHead(at + 1, false);
            if (headEnded || outcome != Outcome::More) {
                return outcome;
            }
            // Still more to read, or an interim answer was read: on from where it stopped.
            at = std::max<size_t>(scanned, 1) - 1;
        }
        scanned = headBytes.size();
        if (ended || headBytes.size() >= headRoom()) {
            return readHead(headBytes.size(), ended);
        }
        return Outcome::More;
    }

    Outcome takeHead(const char*& data, const char* end)
    {
        const size_t count = std::min<size_t>(static_cast<size_t>(end - data), headRoom() - headBytes.size());
        headBytes.append(data, count);
        data += count;
        return scanHead(false);
    }

    // Hands the body's bytes to the parser through a buffer no larger than the head limit: only
    // a chunk line or the trailers stay in it, and neither may grow past it.
    Outcome takeBody(const char* data, size_t size)
    {
        while (outcome == Outcome::More) {
            if (size > 0) {
                const size_t room = buffer.max_size() - buffer.size();
                if (room == 0) {
                    return failBody(http::error::header_limit);
                }
                const size_t count = std::min(size, room);
                std::memcpy(buffer.prepare(count).data(), data, count);
                buffer.commit(count);
                data += count;
                size -= count;
            }
            if (buffer.size() == 0 || buffer.size() < waitingFor) {
                if (size == 0) {
                    return outcome;
                }
                continue;
            }
            error_code error;
            const size_t used = parser->put(buffer.data(), error);
            buffer.consume(used);
            if (error == http::error::need_more) {
                // The parser is asked again once it has more than it saw; after the line of the
                // last chunk, not before the shortest end of chunks ("0\r\n\r\n") may be there:
                // it counts on that, and whatever it still waits for is at least that long.
                waitingFor = buffer.size() + 1;
                if (waitingFor < kShortestChunkEnd && isLastChunkLine(buffer)) {
                    waitingFor = kShortestChunkEnd;
                }
                continue;
            }
            waitingFor = 0;
            if (error) {
                return failBody(error);
            }
            if (parser->is_done()) {
                return done();
            }
            if (used == 0 && size == 0) {
                return outcome;
            }
        }
        return outcome;
    }

    Outcome endBody()
    {
        error_code error;
        parser->put_eof(error);
        if (error) {
            return fail(parser->chunked() ? "Failed to read chunked response part" : "Failed to read response body");
        }
        return done();
    }

    const size_t bodyLimit;
    const size_t headLimit;
    const bool headOnly;
    Outcome outcome = Outcome::More;
    // The head's bytes until it is whole.
    std::string headBytes;
    // How far the head's bytes were looked at for a place it may end.
    size_t scanned = 0;
    size_t interimBytes = 0;
    bool headEnded = false;
    Head head;
    std::string body;
    std::string failure;
    std::unique_ptr<AnswerParser> parser;
    beast::flat_buffer buffer;
    // Bytes the buffer holds before the parser is asked again.
    size_t waitingFor = 0;
};

BoundedAnswer::BoundedAnswer(size_t bodyLimit, bool headOnly, size_t headLimit)
    : mReader(std::make_unique<Reader>(bodyLimit, headOnly, headLimit))
{
}

BoundedAnswer::~BoundedAnswer() = default;
BoundedAnswer::BoundedAnswer(BoundedAnswer&&) noexcept = default;
BoundedAnswer& BoundedAnswer::operator=(BoundedAnswer&&) noexcept = default;

BoundedAnswer::Outcome BoundedAnswer::take(const char* data, size_t size)
{
    Reader& reader = *mReader;
    const char* const end = data + size;
    while (reader.outcome == Outcome::More && data < end) {
        if (reader.headEnded) {
            return reader.takeBody(data, static_cast<size_t>(end - data));
        }
        const Outcome outcome = reader.takeHead(data, end);
        if (outcome != Outcome::More) {
            return outcome;
        }
    }
    return reader.outcome;
}

BoundedAnswer::Outcome BoundedAnswer::end()
{
    Reader& reader = *mReader;
    if (reader.outcome != Outcome::More) {
        return reader.outcome;
    }
    return reader.headEnded ? reader.endBody() : reader.scanHead(true);
}

bool BoundedAnswer::headRead() const { return mReader->headEnded; }
uint16_t BoundedAnswer::status() const { return mReader->head.status; }
const std::string& BoundedAnswer::reason() const { return mReader->head.reason; }
const std::vector<std::pair<std::string, std::string>>& BoundedAnswer::headers() const { return mReader->head.headers; }
std::optional<uint64_t> BoundedAnswer::declaredLength() const { return mReader->head.declaredLength; }
std::string& BoundedAnswer::body() { return mReader->body; }
const std::string& BoundedAnswer::failure() const { return mReader->failure; }

} // namespace network
