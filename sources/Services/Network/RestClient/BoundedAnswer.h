#pragma once

// Reads an HTTP/1.1 answer from the bytes of a connection with hard limits, through Boost.Beast's
// HTTP parser: its status line and headers together at most the head limit (kAnswerHeadLimit
// unless told otherwise), a chunk line or the trailers at most as much, and a body of at most the
// limit it is made with, however the body is framed (Content-Length, chunks of any size, or until
// the connection closes). A body that declares more than the limit, in its length or in a chunk's
// size, is refused before any of it is kept; one that sends more is refused at the byte that
// passes the limit. Nothing is kept past the limits, so what an answer costs is bounded by them and
// not by what the peer declares or sends.
//
// The same bytes give the same outcome however the reads cut them: until the head is whole it is
// read again from its first byte each time it may have ended, so no count depends on where a read
// stopped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace network {

inline constexpr size_t kAnswerHeadLimit = 64 * 1024;

class BoundedAnswer {
public:
    enum class Outcome {
        More,     // give it more bytes, or end()
        Done,     // the answer is whole; bytes after it are not part of it
        TooLarge, // the body declared or sent more than the limit
        Failed,   // the answer is not one HTTP/1.1 answer (failure() says how)
    };

    // `bodyLimit`: the most of a body kept. `headOnly`: the answer has no body whatever its
    // headers say (the answer to a HEAD request or to a CONNECT). `headLimit`: the most bytes of
    // status line and headers (interim answers included), and of a chunk line or the trailers.
    BoundedAnswer(size_t bodyLimit, bool headOnly, size_t headLimit = kAnswerHeadLimit);
    ~BoundedAnswer();
    BoundedAnswer(BoundedAnswer&&) noexcept;
    BoundedAnswer& operator=(BoundedAnswer&&) noexcept;

    // Takes the next bytes of the connection.
    Outcome take(const char* data, size_t size);
    // The connection ended: completes an answer whose body runs until the close.
    Outcome end();

    // Once the head has been read (past the status line and headers).
    bool headRead() const;
    uint16_t status() const;
    const std::string& reason() const;
    const std::vector<std::pair<std::string, std::string>>& headers() const;
    std::optional<uint64_t> declaredLength() const;
    // The body as far as it was read.
    std::string& body();
    // What failed, in the words the REST library uses for the same failures (so that its callers'
    // judgement of a broken status line still holds).
    const std::string& failure() const;

private:
    struct Reader;
    std::unique_ptr<Reader> mReader;
};

} // namespace network
