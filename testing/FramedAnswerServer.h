#pragma once

#include "testing/TestCertificates.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace testing_support {

// A loopback server (plain HTTP, or HTTPS with a Valid certificate of a test authority) that
// answers every request with one answer of any size in the framing a test chooses, byte for byte
// as a peer would write it: a single chunk that declares the whole size, many small chunks, a
// Content-Length, or neither (the body runs until the close). The body is `prefix` followed by
// 'a's up to `size` bytes and `suffix`; it is written from a fixed buffer as the connection takes
// it, so the server holds about 64 KiB whatever the size, and it stops at the first write the
// client no longer takes. One connection at a time, each closed after its answer.
//
// With Framing::Headers the answer is a head alone whose header lines run for `size` bytes, and
// with the status 200 and any framing the server is a hostile proxy too: whatever a request asks,
// a CONNECT included, it is answered so.
class FramedAnswerServer {
public:
    enum class Framing { OneChunk, ManyChunks, Length, UntilClose, Headers };

    struct Answer {
        uint16_t status = 200;
        std::string contentType = "application/json";
        std::string prefix;
        std::string suffix;
        uint64_t size = 0; // of the whole body, prefix and suffix included
        Framing framing = Framing::Length;
        size_t chunkSize = 4096; // for ManyChunks
    };

    static std::unique_ptr<FramedAnswerServer> plain();
    static std::unique_ptr<FramedAnswerServer> tls(const TestCertificateAuthority& authority);
    // Stops taking connections, ends the one under way and joins the server's thread.
    ~FramedAnswerServer();
    FramedAnswerServer(const FramedAnswerServer&) = delete;
    FramedAnswerServer& operator=(const FramedAnswerServer&) = delete;

    void setAnswer(Answer answer);
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string url() const;
    // Requests read so far (whole heads and bodies).
    size_t requests() const { return mRequests.load(); }
    // Body bytes the connection took, over every answer.
    uint64_t bodyBytesSent() const { return mBodyBytes.load(); }

    struct Impl;

private:
    explicit FramedAnswerServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
    std::atomic<size_t> mRequests{0};
    std::atomic<uint64_t> mBodyBytes{0};
};

// What an answer that is refused may add to the process's peak: the reader's buffers and its
// limits, with room for the allocator and the sanitizers' own bookkeeping.
inline constexpr uint64_t kRefusedAnswerPeakRoom = uint64_t(8) << 20;

// The process's resident memory and its peak, from /proc/self/status.
uint64_t residentBytes();
uint64_t peakResidentBytes();
// Sets the peak back to the memory resident now (Linux's clear_refs "5"); false where the
// system does not allow it.
bool resetPeakResidentBytes();

} // namespace testing_support
