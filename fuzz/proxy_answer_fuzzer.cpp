// A proxy's answers to CONNECT as the websocket client reads them, in pieces of the sizes a read
// may give. However the bytes are cut, the answer reads the same, and it never takes more bytes
// than it was given.
#include "Services/Network/RestClient/ProxyAnswer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the piece size (1 to 256), the rest is the answer.
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    network::ProxyAnswer whole;
    const size_t usedWhole = whole.consume(bytes);
    network::ProxyAnswer pieces;
    size_t usedPieces = 0;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const std::string_view chunk = bytes.substr(at, piece);
        const size_t used = pieces.consume(chunk);
        if (used > chunk.size()) {
            std::abort();
        }
        usedPieces += used;
        if (pieces.state() == network::ProxyAnswer::State::Complete ||
            pieces.state() == network::ProxyAnswer::State::Malformed) {
            break;
        }
    }
    if (usedWhole > bytes.size() || whole.state() != pieces.state()) {
        std::abort();
    }
    if (whole.state() == network::ProxyAnswer::State::Complete &&
        (usedWhole != usedPieces || whole.status() != pieces.status() || whole.bodyRemaining() != 0 ||
         whole.header("Proxy-Authenticate") != pieces.header("Proxy-Authenticate"))) {
        std::abort();
    }
    return 0;
}
