/*
 * Checks the path from a live TLS connection to a trust verdict, where the helper takes an SSL
 * handle and a host name and returns an evaluated context. The fixture starts a loopback server
 * with the requested kind of certificate, a client finishes the handshake without verifying, and
 * the resulting error bits, verdicts and chain are compared. The connection has to stay open while
 * the helper works on it. The TrustStatus tests need no network: they check how OpenSSL
 * verification errors map to status bits and which bits still count as verified.
 */
#include "Services/Certificates/PinningTables.h"
#include "Services/Certificates/WindowsWebSocketCertHelper.h"

#include "testing/LogCapture.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/TestCertificateChains.h"
#include "testing/TestCertificates.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

using testing_support::LoopbackHttpServer;
using testing_support::ServerCertificate;
using testing_support::sha256OfPem;
using testing_support::TestCertificateAuthority;

struct SslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// A finished TLS handshake with a loopback server. The client verifies nothing itself, as the
// event channel leaves the verdict to the helper.
class ClientConnection {
public:
    // A failure leaves mConnected false and does not throw, so callers have to check connected()
    // before they rely on the handle.
    explicit ClientConnection(uint16_t port)
        : mContext(SSL_CTX_new(TLS_client_method()))
    {
        mSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The socket is not closed here: the constructor still completes, so the destructor runs
        // and closes it.
        if (mSocket < 0 || ::connect(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        // Lets the handshake finish with an expired or unknown certificate as well. With
        // verification on, SSL_connect would fail and the helper would never get such a chain to
        // judge.
        SSL_CTX_set_verify(mContext.get(), SSL_VERIFY_NONE, nullptr);
        mSsl.reset(SSL_new(mContext.get()));
        // SSL_set_fd does not hand over ownership of the descriptor, which is why the destructor
        // closes it separately.
        SSL_set_fd(mSsl.get(), mSocket);
        // Only 1 means a completed handshake; 0 and negative results are both failures.
        mConnected = SSL_connect(mSsl.get()) == 1;
    }
    ~ClientConnection()
    {
        // The exchange and the TLS shutdown need a working session, so they come before the SSL
        // object is freed, and the descriptor is closed last.
        if (mConnected) {
            finishExchange();
            SSL_shutdown(mSsl.get());
        }
        mSsl.reset();
        if (mSocket >= 0) {
            ::close(mSocket);
        }
    }

    bool connected() const { return mConnected; }
    SSL* ssl() const { return mSsl.get(); }

private:
    // The REST library's listener leaks a connection that ends without a request, so every test
    // connection carries one whole exchange and reads the answer until the server closes.
    void finishExchange()
    {
        // Limits each receive to ten seconds, so a silent server makes SSL_read fail where it
        // would otherwise block the test forever.
        const timeval bound{10, 0};
        ::setsockopt(mSocket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        // "Connection: close" makes the server end the connection after its answer, which is what
        // ends the read loop below.
        const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (SSL_write(mSsl.get(), request.data(), static_cast<int>(request.size())) <= 0) {
            return;
        }
        char buffer[1024];
        // The answer is discarded. Zero or a negative result ends the loop, be it an orderly
        // close, an error or the timeout.
        while (SSL_read(mSsl.get(), buffer, sizeof buffer) > 0) {
        }
    }

    std::unique_ptr<SSL_CTX, SslContextFree> mContext;
    std::unique_ptr<SSL, SslFree> mSsl;
    // socket() also returns -1 on failure, so the destructor's single check covers both a failed
    // and an unused socket.
    int mSocket = -1;
    bool mConnected = false;
};

class ServerChainSource : public testing::Test {
protected:
    void SetUp() override
    {
        mAuthority.trustForThisTest();
        testing_support::LogCapture::instance().clear();
    }

    // Starts a server of the given kind and judges its chain. The context is created before the
    // local client goes out of scope, so the helper sees an open connection.
    std::shared_ptr<cert::CertificateContext> evaluate(ServerCertificate kind)
    {
        // Kept in a member so that the server outlives the client, whose destructor still sends a
        // request to it.
        mServer = LoopbackHttpServer::tls(mAuthority, kind);
        ClientConnection client(mServer->port());
        // ASSERT_TRUE would not compile here, since it returns without a value and this function
        // has a return type.
        EXPECT_TRUE(client.connected());
        return WindowsWebSocketCertHelper().evaluateServerCertificate(client.ssl(), "127.0.0.1");
    }

    // Declared before mServer, so the server built from this authority is destroyed first.
    TestCertificateAuthority mAuthority;
    std::unique_ptr<LoopbackHttpServer> mServer;
};

TEST_F(ServerChainSource, ChainUnderTheTrustedAuthorityIsVerifiedUpToItsRoot)
{
    const auto context = evaluate(ServerCertificate::Valid);

    ASSERT_NE(context, nullptr);
    // Revocation cannot be asked for: unknown and offline, which still counts as verified.
    EXPECT_EQ(context->errorCode(), 0x01000040);
    EXPECT_TRUE(context->verdicts().isCertChainVerified);
    EXPECT_TRUE(context->isTrusted());
    EXPECT_TRUE(context->isUnpinned());
    EXPECT_EQ(context->hostName(), "127.0.0.1");
    // The server sends its own certificate only; the chain reaches the authority the store found.
    const auto& summaries = context->chain().summaries();
    // Stops the test before the indexed reads below if the chain is shorter than expected.
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].subject, "/CN=127.0.0.1");
    EXPECT_EQ(summaries[1].sha256, sha256OfPem(mAuthority.authorityPem()));
    EXPECT_EQ(testing_support::LogCapture::instance().count("Certificate chain was imported.", "Info"), 1u);
}

TEST_F(ServerChainSource, AuthorityFoundByTheStoreCountsForTheKnownRootCheck)
{
    // The server sends only its leaf, so a known root can be found only if the chain completed
    // from the store is what gets judged. No key is pinned, hence the rejection.
    const cert::ScopedPinningTables tables(
        cert::PinningTables{.knownRootCertificateDigests = {sha256OfPem(mAuthority.authorityPem())}});
    const auto context = evaluate(ServerCertificate::Valid);

    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->verdicts().isKnownRoot);
    EXPECT_FALSE(context->isTrusted());
    EXPECT_TRUE(testing_support::LogCapture::instance().contains("Cert-pinning failed for the url: 127.0.0.1", "Error"));
}

TEST_F(ServerChainSource, UnknownAuthorityOrExpiredLeafIsNotVerifiedWithItsBits)
{
    struct Case {
        ServerCertificate kind;
        uint32_t bits;
        const char* errorCode;
    };
    // The third field is the same status as hexadecimal text: kTrustPartialChain is expected as
    // "10000" and kTrustNotTimeValid as "1".
    for (const Case& c : {Case{ServerCertificate::UnknownAuthority, cert::kTrustPartialChain, "10000"},
                          Case{ServerCertificate::Expired, cert::kTrustNotTimeValid, "1"}}) {
        SCOPED_TRACE(c.errorCode);
        // Ends the previous turn's server before evaluate starts the next one.
        mServer.reset();
        // Even a pinned key of the chain does not make an unverified chain trusted.
        const auto context = evaluate(c.kind);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(context->errorCode()), c.bits);
        EXPECT_FALSE(context->verdicts().isCertChainVerified);
        EXPECT_FALSE(context->isTrusted());
        // The closing quote belongs to the searched text; without it the code "1" would also be
        // found at the start of "10000".
        EXPECT_NE(context->toDiagnostics().find(std::string(R"("ErrorCode":")") + c.errorCode + "\""),
                  std::string::npos)
            << context->toDiagnostics();
    }
}

TEST_F(ServerChainSource, UnverifiedChainStaysUntrustedWhenItsKeyIsPinned)
{
    mServer = LoopbackHttpServer::tls(mAuthority, ServerCertificate::UnknownAuthority);
    // evaluate() cannot be used here, because the key has to be read from the open connection and
    // pinned before the helper runs.
    ClientConnection client(mServer->port());
    ASSERT_TRUE(client.connected());
    // A null pointer tells i2d_PublicKey to allocate the buffer, which then has to be released
    // with OPENSSL_free. The get0 calls only lend their objects, so nothing else is freed.
    unsigned char* encoded = nullptr;
    const int size = i2d_PublicKey(X509_get0_pubkey(SSL_get0_peer_certificate(client.ssl())), &encoded);
    ASSERT_GT(size, 0);
    const std::string key = testing_support::hexText(encoded, static_cast<size_t>(size));
    OPENSSL_free(encoded);
    const cert::ScopedPinningTables tables(cert::PinningTables{.pinnedPublicKeys = {key}});

    const auto context = WindowsWebSocketCertHelper().evaluateServerCertificate(client.ssl(), "127.0.0.1");

    ASSERT_NE(context, nullptr);
    // Proves that the pin did match, so the missing trust below comes from the failed
    // verification.
    EXPECT_TRUE(context->verdicts().isPinned);
    EXPECT_FALSE(context->isTrusted());
}

TEST(ServerChainSourceWithoutCertificate, ConnectionWithoutAServerCertificateGivesNoVerdictAndNoLogLine)
{
    auto& log = testing_support::LogCapture::instance();
    log.clear();
    std::unique_ptr<SSL_CTX, SslContextFree> context(SSL_CTX_new(TLS_client_method()));
    // A handle that never took part in a handshake has no peer certificate. It and the null handle
    // must both give a null context, not an untrusted one.
    std::unique_ptr<SSL, SslFree> notConnected(SSL_new(context.get()));
    WindowsWebSocketCertHelper helper;

    EXPECT_EQ(helper.evaluateServerCertificate(notConnected.get(), "h.example"), nullptr);
    EXPECT_EQ(helper.evaluateServerCertificate(nullptr, "h.example"), nullptr);
    EXPECT_TRUE(log.lines().empty());
}

TEST(TrustStatus, MapsVerificationErrorsToTheirBits)
{
    // Several errors may share a bit: an expired and a not yet valid certificate both give 0x1.
    struct Case {
        int error;
        uint32_t bits;
    };
    for (const Case& c : {
             Case{X509_V_OK, 0},
             Case{X509_V_ERR_CERT_HAS_EXPIRED, 0x1},
             Case{X509_V_ERR_CERT_NOT_YET_VALID, 0x1},
             Case{X509_V_ERR_CERT_REVOKED, 0x4},
             Case{X509_V_ERR_CERT_SIGNATURE_FAILURE, 0x8},
             Case{X509_V_ERR_INVALID_PURPOSE, 0x10},
             Case{X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 0x20},
             Case{X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, 0x20},
             Case{X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0x10000},
             Case{X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, 0x10000},
             Case{X509_V_ERR_INVALID_CA, 0x400},
             Case{X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION, 0x08000000},
             // Any other failure still withholds trust.
             Case{X509_V_ERR_OUT_OF_MEM, 0x20},
         }) {
        EXPECT_EQ(cert::trustStatusBits(c.error), c.bits) << X509_verify_cert_error_string(c.error);
    }
}

TEST(TrustStatus, OnlyAnUnknownOrOfflineRevocationStateStillCountsAsVerified)
{
    // 0x01000040 is 0x01000000 and 0x40 combined.
    for (uint32_t status : {0x0u, 0x40u, 0x01000040u}) {
        EXPECT_TRUE(cert::isVerifiedTrustStatus(status)) << std::hex << status;
    }
    // Each accepted status is spoiled by one further bit: 0x41 adds 0x1 to 0x40, and 0x01010040
    // adds 0x10000 to 0x01000040. 0x01000000 without 0x40 is refused as well.
    for (uint32_t status : {0x1u, 0x4u, 0x8u, 0x10u, 0x20u, 0x10000u, 0x01000000u, 0x41u, 0x01000060u, 0x01010040u}) {
        EXPECT_FALSE(cert::isVerifiedTrustStatus(status)) << std::hex << status;
    }
}

} // namespace
