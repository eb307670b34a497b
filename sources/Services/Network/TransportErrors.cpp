/*
 * Records what OpenSSL's certificate check found and turns a failed request's exception into a
 * WinHTTP number. recordTlsVerification puts a callback into the client configuration; when the
 * client sets up its TLS context, that callback attaches a hook, and verifyAndRecord then writes
 * each check's result into the shared TlsVerification. After a failure transportErrorCode reads
 * that record, because the exception does not say which certificate fault ended the handshake. The
 * recording therefore has to be set up before the client is built from the configuration.
 */
#include "Services/Network/TransportErrors.h"

#include "Services/Certificates/CertificateInfo.h"

#include <boost/asio/ssl/context.hpp>
#include <cpprest/http_client.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <string>

namespace network {

namespace {

// Immutable once built and shared by the configuration's callback and the contexts it sets up, so
// it lives as long as the longest of them. An empty approval means that OpenSSL's verdict stands
// alone.
struct VerificationHook {
    std::shared_ptr<TlsVerification> verification;
    std::string hostName;
    ChainApproval approval;
};
using VerificationHolder = std::shared_ptr<const VerificationHook>;

// OpenSSL calls this when a context is freed, and also for contexts that never stored a holder;
// the pointer is then null and the delete does nothing.
void freeHolder(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*)
{
    delete static_cast<VerificationHolder*>(pointer);
}

int holderIndex()
{
    // A function-local static registers the slot once per process, even when several threads set
    // up contexts at the same time.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeHolder);
    return index;
}

std::shared_ptr<web::http::client::certificate_info> chainRecord(X509_STORE_CTX* store, const std::string& hostName)
{
    auto info = std::make_shared<web::http::client::certificate_info>();
    info->host_name = hostName;
    info->certificate_error = X509_STORE_CTX_get_error(store);
    // Holds because the record is built after OpenSSL accepted the chain.
    info->verified = true;
    // Borrowed from the store, so it must not be freed here.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
    for (int index = 0; chain && index < sk_X509_num(chain); ++index) {
        // A null pointer makes i2d_X509 allocate the buffer, which has to be released with
        // OPENSSL_free after the copy.
        unsigned char* der = nullptr;
        const int length = i2d_X509(sk_X509_value(chain, index), &der);
        // A certificate that cannot be encoded is left out, so the record can be shorter than the
        // chain.
        if (length <= 0) {
            continue;
        }
        info->certificate_chain.emplace_back(der, der + length);
        OPENSSL_free(der);
    }
    return info;
}

// Called from inside OpenSSL's C code, which an exception must not cross. A failure while building
// the record counts as a refusal too.
bool approves(const VerificationHook& hook, X509_STORE_CTX* store)
{
    try {
        return hook.approval(chainRecord(store, hook.hostName));
    } catch (...) {
        return false;
    }
}

// Replaces OpenSSL's chain check for the context: runs the same check (which still calls the
// client's own per-certificate callback, the host-name match included), lets the approval refuse
// a chain OpenSSL accepted, and records the result.
int verifyAndRecord(X509_STORE_CTX* store, void* argument)
{
    const int verified = X509_verify_cert(store);
    auto* holder = static_cast<VerificationHolder*>(argument);
    if (!holder || !*holder) {
        return verified;
    }
    const VerificationHook& hook = **holder;
    if (verified > 0 && hook.approval && !approves(hook, store)) {
        // Set on the store as well, so that OpenSSL itself sees the refusal as the reason for the
        // failed handshake.
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        hook.verification->record(X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    if (verified > 0) {
        hook.verification->record(X509_V_OK);
        return verified;
    }
    int result = X509_STORE_CTX_get_error(store);
    // The chain itself passed; only the client's host-name callback can have refused it.
    if (result == X509_V_OK || result == X509_V_ERR_UNSPECIFIED) {
        result = X509_V_ERR_HOSTNAME_MISMATCH;
    }
    hook.verification->record(result);
    return verified;
}

// Neither -1 (no check yet) nor 0 (passed) counts, so a failure without a recorded certificate
// fault is classified by other means.
bool isVerificationFailure(const TlsVerification* verification)
{
    return verification && verification->lastResult() > X509_V_OK;
}

} // namespace

std::shared_ptr<TlsVerification> recordTlsVerification(web::http::client::http_client_config& config)
{
    return recordTlsVerification(config, {}, {});
}

std::shared_ptr<TlsVerification> recordTlsVerification(web::http::client::http_client_config& config,
                                                       std::string hostName, ChainApproval approval)
{
    auto verification = std::make_shared<TlsVerification>();
    auto hook = std::make_shared<const VerificationHook>(
        VerificationHook{verification, std::move(hostName), std::move(approval)});
    // Read before it is replaced below; otherwise the TLS set-up already in the configuration
    // would be lost.
    auto previous = config.get_ssl_context_callback();
    config.set_ssl_context_callback([hook, previous](boost::asio::ssl::context& context) {
        // The earlier set-up runs first, so that the verify callback installed below is the one
        // that remains.
        if (previous) {
            previous(context);
        }
        SSL_CTX* native = context.native_handle();
        // A heap copy of the shared pointer gives the context its own reference. Once stored, it
        // belongs to the context and freeHolder deletes it, so the raw pointer passed to the
        // verify callback stays valid as long as the context does.
        auto* holder = new VerificationHolder(hook);
        if (SSL_CTX_set_ex_data(native, holderIndex(), holder) != 1) {
            delete holder;
            return;
        }
        SSL_CTX_set_cert_verify_callback(native, &verifyAndRecord, holder);
    });
    return verification;
}

// An expired certificate gives 12037. A chain refused by the approval has no case of its own and
// gives 12175.
int32_t tlsErrorCode(int verifyResult)
{
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return winhttp::kCertDateInvalid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return winhttp::kCertCommonNameInvalid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return winhttp::kCertInvalidCa;
    case X509_V_ERR_CERT_REVOKED:
        return winhttp::kCertRevoked;
    default:
        return winhttp::kSecureFailure;
    }
}

// The order of the tests matters. The verification record keeps its last result until another
// check replaces it, so time-out, cancellation and name resolution, which the exception itself
// identifies, are decided before the record is consulted. A null error gives 12030.
int32_t transportErrorCode(const std::exception_ptr& error, const TlsVerification* verification)
{
    if (!error) {
        return winhttp::kConnectionError;
    }
    try {
        std::rethrow_exception(error);
    } catch (const pplx::task_canceled&) {
        return winhttp::kOperationCancelled;
    } catch (const web::http::http_exception& exception) {
        const int code = exception.error_code().value();
        const std::string message = exception.what();
        // The client turns its own time-out into ETIMEDOUT whatever the interrupted step reported.
        if (code == ETIMEDOUT) {
            return winhttp::kTimeout;
        }
        if (code == ECANCELED || message.find("canceled by user") != std::string::npos) {
            return winhttp::kOperationCancelled;
        }
        // Resolver failures carry netdb numbers that collide with errno values; the step says it.
        if (message.find("resolving address") != std::string::npos ||
            message.find("resolve address") != std::string::npos) {
            return winhttp::kNameNotResolved;
        }
        if (isVerificationFailure(verification)) {
            return tlsErrorCode(verification->lastResult());
        }
        // The handshake failed but no certificate fault was recorded, for example because the two
        // sides shared no protocol version.
        if (message.find("SSL handshake") != std::string::npos) {
            return winhttp::kSecureFailure;
        }
        switch (code) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN:
            return winhttp::kCannotConnect;
        default:
            return winhttp::kConnectionError;
        }
    } catch (...) {
        if (isVerificationFailure(verification)) {
            return tlsErrorCode(verification->lastResult());
        }
        return winhttp::kConnectionError;
    }
}

// A cancelled request (12017) is not a connectivity error either.
bool isConnectivityError(int32_t systemErrorCode)
{
    switch (systemErrorCode) {
    case winhttp::kTimeout:
    case winhttp::kNameNotResolved:
    case winhttp::kIncorrectHandleType:
    case winhttp::kCannotConnect:
    case winhttp::kConnectionError: return true;
    default: return false;
    }
}

} // namespace network
