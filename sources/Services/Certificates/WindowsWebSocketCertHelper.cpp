/*
 * Turns the server certificate of an OpenSSL connection into a pinning verdict. The certificate
 * and its companions are taken from the connection and verified anew, while a callback gathers
 * each failure as a trust bit. The resulting chain is copied to DER and passed on with the bits,
 * the host and a verified flag derived from the bits. Store and verification context are made per
 * call, so calls share no verification state.
 */
#include "Services/Certificates/WindowsWebSocketCertHelper.h"

#include "Utilities/RootLogger.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <optional>
#include <vector>

namespace cert {

// Several OpenSSL codes fold into one bit, so the original code cannot be recovered from the
// result: not yet valid and expired both give 0x1.
uint32_t trustStatusBits(int verifyError)
{
    switch (verifyError) {
    case X509_V_OK:
        return kTrustNoError;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return kTrustNotTimeValid;
    case X509_V_ERR_CERT_REVOKED:
        return kTrustRevoked;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return kTrustSignatureInvalid;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_CERT_REJECTED:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        return kTrustNotValidForUsage;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return kTrustUntrustedRoot;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return kTrustPartialChain;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return kTrustInvalidBasicConstraints;
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
    case X509_V_ERR_SUBTREE_MINMAX:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
    case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
        return kTrustInvalidNameConstraints;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        return kTrustUnsupportedCriticalExtension;
    default:
        // An unlisted code must not map to zero, because zero reads as no error to the callers.
        return kTrustUntrustedRoot;
    }
}

bool isVerifiedTrustStatus(uint32_t errorStatus)
{
    // Compares whole values instead of masking bits. 0x40 and 0x01000040 pass, but 0x41 fails
    // because of the time bit, and the offline bit without the unknown bit fails too.
    return errorStatus == kTrustNoError || errorStatus == kTrustRevocationUnknown ||
           errorStatus == (kTrustRevocationUnknown | kTrustOfflineRevocation);
}

} // namespace cert

namespace {

struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

using DerChain = std::vector<std::vector<unsigned char>>;

// Holds its own DER copies, so it stays valid after the OpenSSL context and store are freed.
struct ChainVerification {
    DerChain chain;
    uint32_t errorStatus = 0;
};

// Records every failure's bit and goes on, so that one verification reports all of them, as the
// trust bits are meant to.
int collectTrustErrors(int ok, X509_STORE_CTX* context)
{
    // OpenSSL also calls this for certificates that pass, with ok set to 1. Failures are OR-ed
    // together: an expired leaf below an untrusted self-signed root ends as 0x1 | 0x20 = 0x21.
    if (!ok) {
        auto* status = static_cast<uint32_t*>(X509_STORE_CTX_get_app_data(context));
        *status |= cert::trustStatusBits(X509_STORE_CTX_get_error(context));
    }
    // Returning 1 overrides the failure, so X509_verify_cert can succeed although bits were set.
    // The status bits, not its return value, tell the outcome.
    return 1;
}

DerChain derOf(STACK_OF(X509)* certificates)
{
    DerChain chain;
    for (int i = 0; certificates != nullptr && i < sk_X509_num(certificates); ++i) {
        // Starting from null makes i2d_X509 allocate the buffer, which is why each round frees it
        // after copying. A null stack skips the loop and gives an empty chain.
        unsigned char* encoded = nullptr;
        const int size = i2d_X509(sk_X509_value(certificates, i), &encoded);
        if (size > 0 && encoded != nullptr) {
            chain.emplace_back(encoded, encoded + size);
        }
        OPENSSL_free(encoded);
    }
    return chain;
}

// Builds and verifies the chain of `server` against the system's certificate authorities, with
// `presented` as the intermediates the server offered. Empty when no verification could be made.
std::optional<ChainVerification> verifyServerChain(X509* server, STACK_OF(X509)* presented)
{
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    // Declared after the store and therefore destroyed first, while the store it points to still
    // exists.
    std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
    if (!store || !context || X509_STORE_set_default_paths(store.get()) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), server, presented) != 1) {
        // The OpenSSL error queue belongs to the thread; entries left in it could be taken for
        // errors of a later TLS call there.
        ERR_clear_error();
        return std::nullopt;
    }
    ChainVerification result;
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    // The callback writes through this address, so result must stay in place until the
    // verification has returned.
    X509_STORE_CTX_set_app_data(context.get(), &result.errorStatus);
    X509_STORE_CTX_set_verify_cb(context.get(), collectTrustErrors);
    // Covers a verification that failed without the callback recording a bit. The context's own
    // error code is used then, and if that maps to zero too, the untrusted root bit is set, so a
    // failure does not end up with an empty status.
    if (X509_verify_cert(context.get()) != 1 && result.errorStatus == cert::kTrustNoError) {
        result.errorStatus = cert::trustStatusBits(X509_STORE_CTX_get_error(context.get()));
        if (result.errorStatus == cert::kTrustNoError) {
            result.errorStatus = cert::kTrustUntrustedRoot;
        }
    }
    ERR_clear_error();
    // The chain the verification built reaches up to the root it found, as the known-root check
    // needs; without one, what the server presented.
    result.chain = derOf(X509_STORE_CTX_get0_chain(context.get()));
    if (result.chain.empty()) {
        result.chain = derOf(presented);
    }
    // Revocation cannot be asked for here: a chain without other faults reports it as unknown and
    // offline.
    if (result.errorStatus == cert::kTrustNoError) {
        // A fault-free chain gets 0x40 | 0x01000000 = 0x01000040; one with faults keeps just its
        // fault bits.
        result.errorStatus = cert::kTrustRevocationUnknown | cert::kTrustOfflineRevocation;
    }
    return result;
}

} // namespace

WindowsWebSocketCertHelper::WindowsWebSocketCertHelper()
    : mName("WindowsWebSocketCertHelper")
{
}

std::shared_ptr<cert::CertificateContext>
WindowsWebSocketCertHelper::evaluateServerCertificate(SSL* connection, const std::string& hostName)
{
    // Borrowed from the connection, like both chains below: nothing here is freed, and the
    // connection must outlive this call.
    X509* server = connection ? SSL_get0_peer_certificate(connection) : nullptr;
    if (server == nullptr) {
        return nullptr;
    }
    STACK_OF(X509)* presented = SSL_get0_verified_chain(connection);
    if (presented == nullptr || sk_X509_num(presented) == 0) {
        presented = SSL_get_peer_cert_chain(connection);
    }
    std::optional<ChainVerification> verification = verifyServerChain(server, presented);
    if (!verification) {
        DOVRA_LOG_ERROR(" [" + mName + "]: " + "Error getting cert chain from System");
        return nullptr;
    }
    auto info = std::make_shared<cert::CertificateInfoEx>();
    info->chain = std::move(verification->chain);
    info->hostName = hostName;
    info->errorStatus = verification->errorStatus;
    // A chain with faults is still evaluated, with verified false, so the caller receives a
    // context it can report on instead of null.
    info->verified = cert::isVerifiedTrustStatus(verification->errorStatus);
    return cert::evaluateCertificatePinning(info);
}
