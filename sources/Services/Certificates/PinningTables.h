#pragma once

#include <string>
#include <string_view>
#include <vector>

// The fixed data certificate pinning judges server chains against. Every table is an ordered list
// of texts, compared byte for byte and case-sensitively, first match wins:
// - certificate digests: SHA-256 of the DER certificate, 64 lower-case hex digits;
// - public-key texts: lower-case hex of the key as i2d_PublicKey writes it (PKCS #1 RSAPublicKey
//   for RSA, the encoded point for EC), not of the SubjectPublicKeyInfo;
// - host texts: fragments of host names, and host-name suffixes beginning with ".".
// The values belong to a deployment and are not part of this repository, so the tables ship empty:
// every verified chain is then accepted without a pin. They hold public keys and host names only,
// nothing secret. They are constant-initialised, exist before main and are never written.
namespace cert {

extern const std::vector<std::string> blockedCertificateDigests;
// Host fragments refused by name (substring of the host).
extern const std::vector<std::string> blockedHosts;
// Host fragments exempt from pinning (substring of the host, or the host a substring of them).
extern const std::vector<std::string> exemptHosts;
// Keys pinned for every host.
extern const std::vector<std::string> pinnedPublicKeys;
// Keys that count as pins only for hosts below one of cloudHostSuffixes.
extern const std::vector<std::string> cloudPinnedPublicKeys;
extern const std::vector<std::string> cloudHostSuffixes;
extern const std::vector<std::string> knownRootCertificateDigests;

// One set of the seven tables. The evaluation reads every table through the active set.
struct PinningTables {
    std::vector<std::string> blockedCertificateDigests{};
    std::vector<std::string> blockedHosts{};
    std::vector<std::string> exemptHosts{};
    std::vector<std::string> pinnedPublicKeys{};
    std::vector<std::string> cloudPinnedPublicKeys{};
    std::vector<std::string> cloudHostSuffixes{};
    std::vector<std::string> knownRootCertificateDigests{};
};

// The set evaluations read now: the shipped tables above unless a test installed its own.
const PinningTables& activePinningTables();

// For tests only: makes `tables` the active set until the object goes. Install one at a time and
// only while no evaluation runs; the set must stay the same for the whole of an evaluation.
class ScopedPinningTables {
public:
    explicit ScopedPinningTables(PinningTables tables);
    ~ScopedPinningTables();
    ScopedPinningTables(const ScopedPinningTables&) = delete;
    ScopedPinningTables& operator=(const ScopedPinningTables&) = delete;

private:
    PinningTables mTables;
    const PinningTables* mPrevious;
};

// Lookups in the active set. An empty candidate or an empty entry never matches: a failed digest or
// an unreadable key gives an empty text, and an empty host fragment would otherwise match every
// host.
bool isKnownRootCertificate(std::string_view sha256);
bool isBlockListedCertificate(std::string_view sha256);
bool isPinnedKey(std::string_view publicKey);
// A key of cloudPinnedPublicKeys while `host` is one or more labels followed by a cloud suffix.
bool isPinnedKeyForHost(std::string_view publicKey, std::string_view host);
bool isExemptHostName(std::string_view host);
bool isBlockListedHostName(std::string_view host);

} // namespace cert
