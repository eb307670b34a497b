// HTTP/1.1 answers as the bounded exchange reads them, in pieces of the sizes a read may give.
// However the bytes are cut, the answer reads the same, and it never keeps more of a body than its
// limit, whatever the answer declares.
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
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the piece size (1 to 128), whether the connection closes after the
    // bytes, and whether the answer has a head alone; the rest is the answer.
    const size_t piece = static_cast<size_t>(data[0] & 0x7f) + 1;
    const bool closes = (data[0] & 0x80) != 0;
    const bool headOnly = size > 1 && (data[1] & 1) != 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    network::BoundedAnswer whole(kLimit, headOnly);
    const auto wholeOutcome = readAll(whole, bytes, bytes.size() + 1, closes);
    network::BoundedAnswer pieces(kLimit, headOnly);
    const auto piecesOutcome = readAll(pieces, bytes, piece, closes);
    if (wholeOutcome != piecesOutcome || whole.status() != pieces.status() || whole.failure() != pieces.failure()) {
        std::abort();
    }
    if (wholeOutcome == network::BoundedAnswer::Outcome::Done &&
        (whole.body() != pieces.body() || whole.headers() != pieces.headers())) {
        std::abort();
    }
    return 0;
}
