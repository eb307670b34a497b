#include "Services/Network/RequestHooks.h"
#include "Services/Network/TransportErrors.h"
#include "testing/LibraryLetGo.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/TestCertificates.h"

#include <cpprest/http_client.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <future>

namespace {

using testing_support::LoopbackHttpServer;
using testing_support::ServerCertificate;
using testing_support::TestCertificateAuthority;

struct Outcome {
    int status = 0;
    int32_t code = 0;
};

// Sends one GET through the default send path and maps whatever comes back.
Outcome send(const std::string& url, web::http::client::http_client_config config = {},
             std::shared_ptr<pplx::cancellation_token_source> tokens = nullptr)
{
    const auto verification = network::recordTlsVerification(config);
    auto client = std::make_shared<web::http::client::http_client>(url, config);
    web::http::http_request request(web::http::methods::GET);
    request.set_request_uri("/probe");
    std::promise<Outcome> done;
    network::sendRawRequestHook(client, request, tokens, [&](pplx::task<web::http::http_response> response) {
        Outcome outcome;
        try {
            outcome.status = response.get().status_code();
        } catch (...) {
            outcome.code = network::transportErrorCode(std::current_exception(), verification.get());
        }
        done.set_value(outcome);
    });
    const Outcome outcome = done.get_future().get();
    EXPECT_TRUE(testing_support::libraryLetGo(request)) << url;
    return outcome;
}

TEST(TransportErrorMapping, ARefusedConnectionIsCannotConnect)
{
    const Outcome outcome = send("http://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort()));
    EXPECT_EQ(outcome.code, 12029);
}

TEST(TransportErrorMapping, AnUnresolvableNameIsNameNotResolved)
{
    // ".invalid" never resolves (RFC 6761).
    EXPECT_EQ(send("http://perivox-test.invalid:8080").code, 12007);
}

TEST(TransportErrorMapping, AServerThatNeverAnswersIsATimeOut)
{
    testing_support::SilentListener silent;
    web::http::client::http_client_config config;
    config.set_timeout(std::chrono::milliseconds(200));
    EXPECT_EQ(send(silent.url(), config).code, 12002);
}

TEST(TransportErrorMapping, ACancelledRequestIsCancelled)
{
    auto server = LoopbackHttpServer::plain();
    auto tokens = std::make_shared<pplx::cancellation_token_source>();
    tokens->cancel();
    EXPECT_EQ(send(server->url(), {}, tokens).code, 12017);
    EXPECT_TRUE(server->requests().empty());
}

TEST(TransportErrorMapping, CertificateFailuresAreTheirTlsNumbers)
{
    TestCertificateAuthority authority;
    authority.trustForThisTest();
    const std::vector<std::pair<ServerCertificate, int32_t>> cases = {
        {ServerCertificate::UnknownAuthority, 12045},
        {ServerCertificate::Expired, 12037},
        {ServerCertificate::WrongHost, 12038},
    };
    for (const auto& [kind, code] : cases) {
        auto server = LoopbackHttpServer::tls(authority, kind);
        const Outcome outcome = send(server->url());
        EXPECT_EQ(outcome.code, code) << static_cast<int>(kind);
        EXPECT_TRUE(server->requests().empty()) << "no request may pass a refused handshake";
    }
}

TEST(TransportErrorMapping, ATrustedServerAnswersOverTls)
{
    TestCertificateAuthority authority;
    authority.trustForThisTest();
    auto server = LoopbackHttpServer::tls(authority, ServerCertificate::Valid);
    const Outcome outcome = send(server->url());
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.code, 0);
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests().front().path, "/probe");
}

TEST(TransportErrorMapping, VerifyResultsWithoutALoopbackCaseMapByTheirKind)
{
    EXPECT_EQ(network::tlsErrorCode(X509_V_ERR_CERT_REVOKED), 12170);
    EXPECT_EQ(network::tlsErrorCode(X509_V_ERR_CERT_NOT_YET_VALID), 12037);
    EXPECT_EQ(network::tlsErrorCode(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT), 12045);
    EXPECT_EQ(network::tlsErrorCode(X509_V_ERR_CERT_SIGNATURE_FAILURE), 12175);
    EXPECT_EQ(network::transportErrorCode(std::make_exception_ptr(pplx::task_canceled())), 12017);
    EXPECT_EQ(network::transportErrorCode(std::make_exception_ptr(web::http::http_exception(ECONNRESET, "reset"))),
              12030);
}

} // namespace
