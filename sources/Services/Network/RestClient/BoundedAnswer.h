#pragma once

// Reads an HTTP/1.1 answer from the bytes of a connection with hard limits: its status line and
// headers together at most kAnswerHeadLimit bytes, a chunk-size line at most kChunkLineLimit, and
// a body of at most the limit it is made with, however the body is framed (Content-Length, chunks
// of any size, or until the connection closes). A body that declares more than the limit, in its
// length or in a chunk's size, is refused before any of it is kept; one that sends more is refused
// at the byte that passes the limit. Nothing is kept past the limits, so what an answer costs is
// bounded by them and not by what the peer declares or sends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace network {

inline constexpr size_t kAnswerHeadLimit = 64 * 1024;
inline constexpr size_t kChunkLineLimit = 1024;

class BoundedAnswer {
public:
    enum class Outcome {
        More,     // give it more bytes, or end()
        Done,     // the answer is whole; bytes after it are not part of it
        TooLarge, // the body declared or sent more than the limit
        Failed,   // the answer is not one HTTP/1.1 answer (failure() says how)
    };

    // `bodyLimit`: the most of a body kept. `headOnly`: the answer has no body whatever its
    // headers say (the answer to a HEAD request or to a CONNECT).
    BoundedAnswer(size_t bodyLimit, bool headOnly);

    // Takes the next bytes of the connection.
    Outcome take(const char* data, size_t size);
    // The connection ended: completes an answer whose body runs until the close.
    Outcome end();

    // Once the head has been read (past the status line and headers).
    bool headRead() const { return mState > State::Headers; }
    uint16_t status() const { return mStatus; }
    const std::string& reason() const { return mReason; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return mHeaders; }
    std::optional<uint64_t> declaredLength() const { return mDeclaredLength; }
    // The body as far as it was read.
    std::string& body() { return mBody; }
    // What failed, in the words the REST library uses for the same failures (so that its callers'
    // judgement of a broken status line still holds).
    const std::string& failure() const { return mFailure; }

private:
    enum class State { StatusLine, Headers, Length, UntilClose, ChunkLine, ChunkData, ChunkEnd, Trailers, Done };

    Outcome fail(std::string text);
    Outcome tooLarge();
    // Takes bytes into mLine up to a line feed; false while the line is not whole.
    bool takeLine(const char*& data, const char* end, size_t limit, bool& overLimit);
    Outcome onStatusLine();
    Outcome onHeaderLine();
    Outcome onHeadEnd();
    Outcome onChunkLine();

    size_t mLimit;
    bool mHeadOnly;
    State mState = State::StatusLine;
    Outcome mOutcome = Outcome::More;
    std::string mLine;
    size_t mHeadBytes = 0;
    uint16_t mStatus = 0;
    std::string mReason;
    std::vector<std::pair<std::string, std::string>> mHeaders;
    std::optional<uint64_t> mDeclaredLength;
    bool mChunked = false;
    uint64_t mRemaining = 0;
    std::string mBody;
    std::string mFailure;
};

} // namespace network
