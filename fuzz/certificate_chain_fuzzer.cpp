// Server certificate chains as a TLS peer may send them: any bytes as DER certificates, judged by
// the pinning evaluation against tables that name parts of the same chain, so every check is
// reached. Input: a flag byte, a host-name length byte and the host name, then certificates, each
// a two-byte big-endian length and its bytes (the last one may be cut short).
#include "Services/Certificates/CertificateContext.h"
#include "Services/Certificates/PinningTables.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

enum Flags : uint8_t {
    kVerified = 1,
    kKnownFirst = 2,
    kKnownLast = 4,
    kBlockLast = 8,
    kPinFirst = 16,
    kPinLastForCloud = 32,
    kExemptHost = 64,
    kBlockHost = 128,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const uint8_t flags = data[0];
    const size_t hostSize = std::min<size_t>(data[1], size - 2);
    const std::string host(reinterpret_cast<const char*>(data + 2), hostSize);
    size_t at = 2 + hostSize;

    auto info = std::make_shared<web::http::client::certificate_info>();
    while (at < size) {
        size_t length = data[at];
        length = at + 1 < size ? (length << 8) | data[at + 1] : length;
        at += 2;
        const size_t take = at < size ? std::min(length, size - at) : 0;
        info->certificate_chain.emplace_back(data + at, data + at + take);
        at += take;
    }
    info->host_name = host;
    info->verified = (flags & kVerified) != 0;
    info->certificate_error = static_cast<int32_t>(size);

    std::vector<cert::CertificateSummary> summaries;
    for (const auto& der : info->certificate_chain) {
        cert::CertificateSummary summary;
        std::string error;
        if (cert::summarizeCertificate(der, summary, error)) {
            summaries.push_back(summary);
        }
    }
    cert::PinningTables tables;
    if (!summaries.empty()) {
        if (flags & kKnownFirst) {
            tables.knownRootCertificateDigests.push_back(summaries.front().sha256);
        }
        if (flags & kKnownLast) {
            tables.knownRootCertificateDigests.push_back(summaries.back().sha256);
        }
        if (flags & kBlockLast) {
            tables.blockedCertificateDigests.push_back(summaries.back().sha256);
        }
        if (flags & kPinFirst) {
            tables.pinnedPublicKeys.push_back(summaries.front().publicKey.text);
        }
        if (flags & kPinLastForCloud) {
            tables.cloudPinnedPublicKeys.push_back(summaries.back().publicKey.text);
            tables.cloudHostSuffixes.push_back(host.size() > 4 ? host.substr(host.size() - 4) : ".example");
        }
    }
    if (flags & kExemptHost) {
        tables.exemptHosts.push_back(host.substr(host.size() / 2));
    }
    if (flags & kBlockHost) {
        tables.blockedHosts.push_back(host.substr(0, host.size() / 2));
    }
    const cert::ScopedPinningTables installed(std::move(tables));

    const auto context = cert::evaluateCertificatePinning(info);
    if (!context) {
        std::abort();
    }
    // An unverified chain is never trusted, whatever the tables say.
    if (context->isTrusted() && !info->verified) {
        std::abort();
    }
    // A chain that did not parse whole is trusted only for an exempt host.
    if (context->isTrusted() && !context->isChainImported() && !context->verdicts().isExemptHost) {
        std::abort();
    }
    if (context->verdicts().isBlockListed && context->isTrusted()) {
        std::abort();
    }
    (void)context->toDiagnostics();
    return 0;
}
