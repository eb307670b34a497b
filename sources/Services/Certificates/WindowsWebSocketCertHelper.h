#pragma once

#include "Services/Certificates/CertificateContext.h"

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace cert {

// Trust error bits as the diagnostics show them.
inline constexpr uint32_t kTrustNoError = 0;
inline constexpr uint32_t kTrustNotTimeValid = 0x1;
inline constexpr uint32_t kTrustRevoked = 0x4;
inline constexpr uint32_t kTrustSignatureInvalid = 0x8;
inline constexpr uint32_t kTrustNotValidForUsage = 0x10;
inline constexpr uint32_t kTrustUntrustedRoot = 0x20;
inline constexpr uint32_t kTrustRevocationUnknown = 0x40;
inline constexpr uint32_t kTrustInvalidBasicConstraints = 0x400;
inline constexpr uint32_t kTrustInvalidNameConstraints = 0x800;
inline constexpr uint32_t kTrustPartialChain = 0x10000;
inline constexpr uint32_t kTrustOfflineRevocation = 0x01000000;
inline constexpr uint32_t kTrustUnsupportedCriticalExtension = 0x08000000;

// The trust bit of one OpenSSL verification error (X509_V_ERR_*); 0 for X509_V_OK. A failure of
// no other kind counts as an untrusted root: trust could not be established.
uint32_t trustStatusBits(int verifyError);

// A chain counts as verified when nothing but an unknown, offline revocation state is reported.
bool isVerifiedTrustStatus(uint32_t errorStatus);

} // namespace cert

// Judges the server chain of the event channel's own TLS connection, which gets no certificate
// record from a client library: it takes the chain from the connection (the verified chain, else the
// one the peer sent), verifies it against the system's certificate authorities for a TLS server
// (serverAuth or either server-gated-cryptography purpose), and hands the chain, the trust bits and
// the host to cert::evaluateCertificatePinning. Revocation cannot be fetched here; it is reported as
// unknown and offline (0x01000040), which still counts as verified. Callable from any thread once
// the handshake completed; holds no state besides its name.
class WindowsWebSocketCertHelper {
public:
    WindowsWebSocketCertHelper();

    // Null when the connection has no server certificate yet (nothing is logged then) or the chain
    // could not be built; the caller treats null as an untrusted chain.
    std::shared_ptr<cert::CertificateContext> evaluateServerCertificate(SSL* connection,
                                                                        const std::string& hostName);

private:
    std::string mName;
};
