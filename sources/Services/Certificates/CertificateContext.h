#pragma once

#include "Services/Certificates/CertificateChain.h"
#include "Services/Certificates/CertificateInfo.h"

#include <cstdint>
#include <memory>
#include <string>

namespace cert {

// Every verdict of one pinning evaluation of one server chain. Made per evaluation; once
// cert::evaluateCertificatePinning returned it, it only answers.
class CertificateContext {
public:
    // A null record is reported as a failed check and leaves an empty, untrusted context.
    explicit CertificateContext(const std::shared_ptr<web::http::client::certificate_info>& certificateInfo);
    explicit CertificateContext(const std::shared_ptr<CertificateInfoEx>& certificateInfo);

    // The caller accepts the connection only on true. An unverified chain is never trusted.
    bool isTrusted() const;
    // Accepted (or judged) without a pin and not for an exempt host.
    bool isUnpinned() const;
    int32_t errorCode() const { return mErrorCode; }
    const std::string& hostName() const { return mHostName; }
    const CertificateChain& chain() const { return *mChain; }
    // Compact UTF-8 JSON for failure reports; booleans written as "true"/"false" texts.
    std::string toDiagnostics() const;

    struct Verdicts {
        bool isPinned = false;
        bool isExemptHost = false;
        bool isKnownRoot = false;
        bool isBlockListed = false;
        bool isCertificateValid = false;
        bool isCertChainVerified = false;
        bool isLeafCertificateValid = false;
    };
    const Verdicts& verdicts() const { return mVerdicts; }

    // The checks, in the order the evaluation runs them; each sets its verdicts as it goes.
    bool isChainImported() const { return mChain->imported(); }
    bool isBlockListed();
    bool isExemptHost();
    bool isPinned();
    bool isLeafCertificateValid();
    bool isKnownRoot();

private:
    CertificateContext(const std::vector<std::vector<unsigned char>>* der, const std::string* hostName,
                       int32_t errorCode, bool verified);

    std::unique_ptr<CertificateChain> mChain; // never null
    Verdicts mVerdicts;
    std::string mHostName;
    int32_t mErrorCode = -1;
};

// Judges a server chain against the block list, the exempt hosts, the pins, the leaf's usage and
// the known roots, in that order. Never returns null; runs on the caller's thread without locks.
std::shared_ptr<CertificateContext>
evaluateCertificatePinning(std::shared_ptr<web::http::client::certificate_info> certificateInfo);
std::shared_ptr<CertificateContext> evaluateCertificatePinning(std::shared_ptr<CertificateInfoEx> certificateInfo);

} // namespace cert
