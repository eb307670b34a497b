#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The record an HTTP or websocket client hands to its certificate callback. The Linux build of the
// REST library has no such callback record, so the transport fills this one itself, from the
// connection's OpenSSL state, before it asks for a pinning verdict.
namespace web::http::client {

struct certificate_info {
    // One DER certificate each, the server's own first.
    std::vector<std::vector<unsigned char>> certificate_chain;
    std::string host_name;
    // The client's chain error; -1 when it has none to give.
    int32_t certificate_error = -1;
    // The platform's (or the TLS library's) own verification result.
    bool verified = false;
};

} // namespace web::http::client

namespace cert {

// A server chain taken from a live TLS connection (see WindowsWebSocketCertHelper). Read exactly
// like certificate_info.
struct CertificateInfoEx {
    std::vector<std::vector<unsigned char>> chain;
    std::string hostName;
    // Trust error bits in the layout the diagnostics report (untrusted root 0x20, partial chain
    // 0x10000, time 0x1, revoked 0x4, usage 0x10, signature 0x8, revocation unknown 0x40 and
    // offline 0x01000000).
    uint32_t errorStatus = 0;
    bool verified = false;
};

} // namespace cert
