// HTTP/1.1 answers as the bounded exchange reads them, in pieces of the sizes a read may give, with
// a head limit small enough that inputs reach it. However the bytes are cut, the answer reads the
// same, and it never keeps more of a body than its limit, whatever the answer declares.
#include "Services/Network/RestClient/BoundedAnswer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr size_t kLimit = 64;

network::BoundedAnswer::Outcome readAll(network::BoundedAnswer& answer, std::string_view bytes, size_t piece,
                                        bool closes)
{
    using Outcome = network::BoundedAnswer::Outcome;
    Outcome outcome = Outcome::More;
    for (size_t at = 0; at < bytes.size() && outcome == Outcome::More; at += piece) {
        const std::string_view chunk = bytes.substr(at, piece);
        outcome = answer.take(chunk.data(), chunk.size());
        if (answer.body().size() > kLimit) {
            std::abort();
        }
    }
    return closes ? answer.end() : outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // The first byte chooses the head limit (16 to 271 bytes); the second the piece size (1 to
    // 64), whether the connection closes after the bytes, and whether the answer has a head alone;
    // the rest is the answer.
    const size_t headLimit = static_cast<size_t>(data[0]) + 16;
    const size_t piece = static_cast<size_t>(data[1] & 0x3f) + 1;
    const bool closes = (data[1] & 0x80) != 0;
    const bool headOnly = (data[1] & 0x40) != 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    using Outcome = network::BoundedAnswer::Outcome;
    network::BoundedAnswer whole(kLimit, headOnly, headLimit);
    const auto wholeOutcome = readAll(whole, bytes, bytes.size() + 1, closes);
    network::BoundedAnswer pieces(kLimit, headOnly, headLimit);
    const auto piecesOutcome = readAll(pieces, bytes, piece, closes);
    network::BoundedAnswer bytewise(kLimit, headOnly, headLimit);
    const auto bytewiseOutcome = readAll(bytewise, bytes, 1, closes);
    for (network::BoundedAnswer* other : {&pieces, &bytewise}) {
        const auto outcome = other == &pieces ? piecesOutcome : bytewiseOutcome;
        if (wholeOutcome != outcome || whole.status() != other->status() || whole.failure() != other->failure() ||
            whole.headRead() != other->headRead()) {
            std::abort();
        }
        if (wholeOutcome == Outcome::Done && (whole.body() != other->body() || whole.headers() != other->headers())) {
            std::abort();
        }
    }
    // What a head may hold is bounded by its limit, whatever the answer is.
    size_t headBytes = 0;
    for (const auto& [name, value] : whole.headers()) {
        headBytes += name.size() + value.size();
    }
    if (headBytes > headLimit) {
        std::abort();
    }
    return 0;
}
