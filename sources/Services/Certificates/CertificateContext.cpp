/*
 * Judges a server's certificate chain against the block list, the exempt hosts, the pinned keys
 * and the known roots, and records the outcome as flags. evaluate() builds a context from either
 * kind of record and runs the checks in a fixed order, stopping at the first that settles the
 * case. The checks are not plain queries: they write mVerdicts, sometimes more than one flag.
 * isTrusted(), isUnpinned() and toDiagnostics() run no checks and report what was written, so they
 * are meaningful after evaluation.
 */
#include "Services/Certificates/CertificateContext.h"

#include "Services/Certificates/PinningTables.h"
#include "Utilities/Assert.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/RootLogger.h"

#include <cpprest/json.h>

#include <algorithm>
#include <cstdio>

namespace cert {

namespace {

// Both extensions must allow server use, but absence counts differently: no key usage is 0 and
// fails, while no extended usage passes. Usage 5 passes the first test; 32 (keyCertSign) shares no
// bit with 1 | 4 and fails.
bool hasServerKeyUsage(const KeyUsageInfo& usage)
{
    const bool keyUsage = (usage.keyUsage & (kDigitalSignature | kKeyEncipherment)) != 0;
    const bool extended =
        usage.noExtendedKeyUsage || (usage.extendedKeyUsage & kServerAuth) != 0 || usage.anyExtendedKeyUsage;
    return keyUsage && extended;
}

// Size matters only in FIPS mode. EC keys skip the 2048 limit because their sizes are far smaller,
// 256 bits for P-256; a key that could not be read has type 0 and 0 bits and fails.
bool hasStrongKey(const PublicKeyInfo& key)
{
    if (!SystemPolicy::isFipsModeRequired()) {
        return true;
    }
    return key.type == kEcKeyType || key.bits >= 2048;
}

web::json::value flag(bool value) { return web::json::value::string(value ? "true" : "false"); }

// A template because the two record types share no base here; overload resolution picks the
// matching context constructor. The order of the checks decides which flags are written.
template <typename Record>
std::shared_ptr<CertificateContext> evaluate(const std::shared_ptr<Record>& certificateInfo, bool reportImport)
{
    auto context = std::make_shared<CertificateContext>(certificateInfo);
    if (!context->isChainImported()) {
        // Called for its writes too: on an exempt host it sets the validity flags and the import
        // error is not logged.
        if (!context->isExemptHost()) {
            DOVRA_LOG_ERROR("Failed to import the certificate chain for the url: " + context->hostName());
        }
        return context;
    }
    if (reportImport) {
        DOVRA_LOG_INFO("Certificate chain was imported.");
    }
    // Comes before the exemption, so a match returns before the calls that set the validity flags.
    if (context->isBlockListed()) {
        DOVRA_LOG_ERROR("Certificate for the url: " + context->hostName() + ", is block listed.");
        return context;
    }
    if (context->isExemptHost()) {
        return context;
    }
    // The leaf is judged only once a pin matched.
    if (context->isPinned() && context->isLeafCertificateValid()) {
        return context;
    }
    // Reached when no pin matched or the leaf failed. The call is needed beyond the log line,
    // since isKnownRoot() itself sets the validity flags for other roots.
    if (context->isKnownRoot()) {
        DOVRA_LOG_ERROR("Cert-pinning failed for the url: " + context->hostName());
    }
    return context;
}

} // namespace

// mChain is created before the null check, so it exists even for a missing record and the other
// methods can use it unchecked.
CertificateContext::CertificateContext(const std::vector<std::vector<unsigned char>>* der,
                                       const std::string* hostName, int32_t errorCode, bool verified)
    : mChain(std::make_unique<CertificateChain>(der))
{
    if (der == nullptr) {
        DOVRA_REPORT_FAILURE("certificateInfo != nullptr", "certificateInfo is null");
        return;
    }
    // hostName has no check of its own: the delegating constructors take both pointers from one
    // record, so they are null together.
    mHostName = *hostName;
    mErrorCode = errorCode;
    mVerdicts.isCertChainVerified = verified;
}

CertificateContext::CertificateContext(const std::shared_ptr<web::http::client::certificate_info>& certificateInfo)
    : CertificateContext(certificateInfo ? &certificateInfo->certificate_chain : nullptr,
                         certificateInfo ? &certificateInfo->host_name : nullptr,
                         certificateInfo ? certificateInfo->certificate_error : -1,
                         certificateInfo && certificateInfo->verified)
{
}

CertificateContext::CertificateContext(const std::shared_ptr<CertificateInfoEx>& certificateInfo)
    : CertificateContext(certificateInfo ? &certificateInfo->chain : nullptr,
                         certificateInfo ? &certificateInfo->hostName : nullptr,
                         certificateInfo ? static_cast<int32_t>(certificateInfo->errorStatus) : -1,
                         certificateInfo && certificateInfo->verified)
{
}

// isPinned is not required, because exempt hosts and chains from other roots get their validity
// flags without a pin. The record's own verification result is needed in each case.
bool CertificateContext::isTrusted() const
{
    return mVerdicts.isCertChainVerified && mVerdicts.isCertificateValid && mVerdicts.isLeafCertificateValid;
}

bool CertificateContext::isUnpinned() const { return !mVerdicts.isPinned && !mVerdicts.isExemptHost; }

// One listed certificate anywhere in the chain is enough, and the host name can match by itself.
bool CertificateContext::isBlockListed()
{
    const auto& summaries = mChain->summaries();
    mVerdicts.isBlockListed =
        std::any_of(summaries.begin(), summaries.end(),
                    [](const CertificateSummary& summary) { return isBlockListedCertificate(summary.sha256); }) ||
        isBlockListedHostName(mHostName);
    return mVerdicts.isBlockListed;
}

// Sets flags on a match but never clears them. They replace the pin and leaf checks, not
// isCertChainVerified.
bool CertificateContext::isExemptHost()
{
    if (isExemptHostName(mHostName)) {
        mVerdicts.isCertificateValid = true;
        mVerdicts.isExemptHost = true;
        mVerdicts.isLeafCertificateValid = true;
    }
    return mVerdicts.isExemptHost;
}

// A pin may match any certificate in the chain, either for all hosts or for this host. A match
// leaves the leaf flag alone, so isLeafCertificateValid() has to follow.
bool CertificateContext::isPinned()
{
    const auto& summaries = mChain->summaries();
    const bool pinned =
        std::any_of(summaries.begin(), summaries.end(),
                    [](const CertificateSummary& summary) { return isPinnedKey(summary.publicKey.text); }) ||
        std::any_of(summaries.begin(), summaries.end(), [this](const CertificateSummary& summary) {
            return isPinnedKeyForHost(summary.publicKey.text, mHostName);
        });
    if (!pinned) {
        DOVRA_LOG_ERROR("Certificate is NOT pinned.");
        return false;
    }
    mVerdicts.isPinned = true;
    mVerdicts.isCertificateValid = true;
    return true;
}

bool CertificateContext::isLeafCertificateValid()
{
    const auto& summaries = mChain->summaries();
    if (!summaries.empty()) {
        // The first summary is the chain's first certificate only if none was dropped in parsing,
        // which evaluate() checks beforehand.
        const CertificateSummary& leaf = summaries.front();
        mVerdicts.isLeafCertificateValid = hasServerKeyUsage(leaf.keyUsage) && hasStrongKey(leaf.publicKey);
    }
    return mVerdicts.isLeafCertificateValid;
}

bool CertificateContext::isKnownRoot()
{
    const auto& summaries = mChain->summaries();
    mVerdicts.isKnownRoot =
        std::any_of(summaries.begin(), summaries.end(),
                    [](const CertificateSummary& summary) { return isKnownRootCertificate(summary.sha256); });
    if (!mVerdicts.isKnownRoot) {
        // A chain that no public root issued is not held to the pins.
        mVerdicts.isCertificateValid = true;
        mVerdicts.isLeafCertificateValid = true;
    }
    return mVerdicts.isKnownRoot;
}

// Serializes the flags as they stand, as the strings "true" and "false". The first parsed
// certificate is keyed "Certificate: 0".
std::string CertificateContext::toDiagnostics() const
{
    web::json::value chain = web::json::value::object();
    const auto& summaries = mChain->summaries();
    for (size_t i = 0; i < summaries.size(); ++i) {
        web::json::value certificate = web::json::value::object();
        certificate["issuedBy"] = web::json::value::string(summaries[i].issuer);
        certificate["issuedTo"] = web::json::value::string(summaries[i].subject);
        certificate["sha256"] = web::json::value::string(summaries[i].sha256);
        certificate["sha1"] = web::json::value::string(summaries[i].sha1);
        chain["Certificate: " + std::to_string(i)] = certificate;
    }
    // Eight hex digits and the terminator fit any 32-bit code; the cast makes -1 print as
    // "ffffffff".
    char code[9];
    std::snprintf(code, sizeof code, "%x", static_cast<uint32_t>(mErrorCode));

    web::json::value diagnostics = web::json::value::object();
    diagnostics["IsKnownRoot"] = flag(mVerdicts.isKnownRoot);
    diagnostics["IsBlackListed"] = flag(mVerdicts.isBlockListed);
    diagnostics["IsPinned"] = flag(mVerdicts.isPinned);
    diagnostics["IsCertificateValid"] = flag(mVerdicts.isCertificateValid);
    diagnostics["IsCertChainVerified"] = flag(mVerdicts.isCertChainVerified);
    diagnostics["IsLeafCertificateValid"] = flag(mVerdicts.isLeafCertificateValid);
    diagnostics["ErrorCode"] = web::json::value::string(code);
    diagnostics["Chain:"] = chain;
    return diagnostics.serialize();
}

std::shared_ptr<CertificateContext>
evaluateCertificatePinning(std::shared_ptr<web::http::client::certificate_info> certificateInfo)
{
    return evaluate(certificateInfo, false);
}

std::shared_ptr<CertificateContext> evaluateCertificatePinning(std::shared_ptr<CertificateInfoEx> certificateInfo)
{
    return evaluate(certificateInfo, true);
}

} // namespace cert
