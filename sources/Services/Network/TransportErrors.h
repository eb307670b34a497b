#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace web::http::client {
class http_client_config;
struct certificate_info;
} // namespace web::http::client

namespace network {

// WinHTTP numbers the transport reports its failures with (see dovra::isClientErrorCode).
namespace winhttp {
inline constexpr int32_t kTimeout = 12002;
inline constexpr int32_t kNameNotResolved = 12007;
inline constexpr int32_t kOperationCancelled = 12017;
inline constexpr int32_t kIncorrectHandleType = 12018;
inline constexpr int32_t kCannotConnect = 12029;
inline constexpr int32_t kConnectionError = 12030;
inline constexpr int32_t kCertDateInvalid = 12037;
inline constexpr int32_t kCertCommonNameInvalid = 12038;
inline constexpr int32_t kCertInvalidCa = 12045;
inline constexpr int32_t kCertRevoked = 12170;
inline constexpr int32_t kSecureFailure = 12175;
} // namespace winhttp

// What the last certificate check of a client's TLS handshakes found: an OpenSSL X509_V_* number,
// 0 (X509_V_OK) for a chain that passed, -1 before any check.
class TlsVerification {
public:
    int lastResult() const { return mLastResult.load(); }
    void record(int result) { mLastResult.store(result); }

private:
    std::atomic<int> mLastResult{-1};
};

// Makes the client built from `config` record its certificate checks (the checks themselves are
// unchanged). Keeps any TLS set-up the config already had.
std::shared_ptr<TlsVerification> recordTlsVerification(web::http::client::http_client_config& config);

// Asked once per handshake, after OpenSSL accepted the server's chain (a chain OpenSSL refuses fails
// the handshake without asking): the verified chain, leaf first, with `hostName`. False refuses
// the chain and fails the handshake as an application verification failure. Runs on the client's
// I/O thread; an exception counts as a refusal.
using ChainApproval = std::function<bool(const std::shared_ptr<web::http::client::certificate_info>& chain)>;

// recordTlsVerification, and `approval` decides over every chain OpenSSL accepted.
std::shared_ptr<TlsVerification> recordTlsVerification(web::http::client::http_client_config& config,
                                                       std::string hostName, ChainApproval approval);

// The one mapping from the REST library's failures (Asio and OpenSSL underneath) to WinHTTP
// numbers: time-out 12002, name not resolved 12007, cancelled 12017, refused or unreachable 12029,
// reset or early close 12030; a failed TLS handshake by what the certificate check found (expired
// 12037, wrong host 12038, unknown authority 12045, revoked 12170), else 12175.
int32_t transportErrorCode(const std::exception_ptr& error, const TlsVerification* verification = nullptr);

// Whether a transport number means the network or the server could not be reached (time-out,
// name not resolved, incorrect handle type, cannot connect, connection broken). TLS failures are
// not connectivity errors.
bool isConnectivityError(int32_t systemErrorCode);

// The TLS number for an OpenSSL certificate-check result.
int32_t tlsErrorCode(int verifyResult);

} // namespace network
