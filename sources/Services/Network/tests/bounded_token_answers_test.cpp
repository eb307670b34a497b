// Token answers of 256 MiB, framed every way a peer can frame them, against the token client as
// the program uses it: each is refused before the REST layer holds more than the limit of it, and
// the process's peak memory shows it.

#include "Services/Network/RestClient/OAuth2TokenClient.h"
#include "Services/Network/TransportErrors.h"
#include "testing/FramedAnswerServer.h"
#include "testing/LoopbackConnectProxy.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/TestCertificates.h"

#include <cpprest/http_msg.h>
#include <cpprest/oauth2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using network::oauth2::oauth2_config;
using network::oauth2::oauth2_http_exception;
using network::oauth2::oauth2_token;
using testing_support::FramedAnswerServer;
using web::http::oauth2::experimental::oauth2_exception;
using Framing = FramedAnswerServer::Framing;

constexpr uint64_t kHuge = uint64_t(256) << 20;
// What the server may have handed to the connection before the client closed it: the socket
// buffers of both ends, far below the answer.
constexpr uint64_t kSentBeforeClose = uint64_t(32) << 20;

const std::string kTokenPrefix = R"({"token_type":"Bearer","expires_in":60,"access_token":")";
const std::string kTokenSuffix = R"("})";

struct NamedFraming {
    const char* name;
    Framing framing;
};
const std::vector<NamedFraming> kFramings = {{"one chunk", Framing::OneChunk},
                                             {"many chunks", Framing::ManyChunks},
                                             {"Content-Length", Framing::Length},
                                             {"neither", Framing::UntilClose}};

FramedAnswerServer::Answer tokenAnswer(uint64_t size, Framing framing, uint16_t status = 200)
{
    FramedAnswerServer::Answer answer;
    answer.status = status;
    answer.prefix = kTokenPrefix;
    answer.suffix = kTokenSuffix;
    answer.size = size;
    answer.framing = framing;
    answer.chunkSize = 4096;
    return answer;
}

class HugeTokenAnswers : public testing::Test {
protected:
    void SetUp() override
    {
        mAuthority.trustForThisTest();
        mServer = FramedAnswerServer::tls(mAuthority);
        // Every thread, table and size of buffer a token request uses is there before anything is
        // measured: answers up to the limit and one past it, in every framing.
        for (const NamedFraming& framing : kFramings) {
            for (const uint64_t size : {uint64_t(200), uint64_t(network::oauth2::kTokenAnswerLimit),
                                        uint64_t(network::oauth2::kTokenAnswerLimit) * 2}) {
                mServer->setAnswer(tokenAnswer(size, framing.framing));
                oauth2_config warm = config();
                try {
                    network::oauth2::requestTokenWithRefresh(warm).get();
                } catch (const oauth2_exception&) {
                }
            }
        }
    }

    oauth2_config config() const
    {
        oauth2_config made("client id", "se:cret", mServer->url() + "/authorize", mServer->url() + "/token",
                           "app://done", "", "");
        made.set_revoke_endpoint(mServer->url() + "/revoke");
        made.set_token(oauth2_token("AT"));
        return made;
    }

    // Runs `request` against each framing of a 256 MiB answer with `status` and checks that the
    // process's peak grew by a few MiB at most and that the client stopped reading early.
    void eachFraming(uint16_t status, const std::function<void()>& request)
    {
        for (const NamedFraming& framing : kFramings) {
            SCOPED_TRACE(framing.name);
            mServer->setAnswer(tokenAnswer(kHuge, framing.framing, status));
            const uint64_t sentBefore = mServer->bodyBytesSent();
            ASSERT_TRUE(testing_support::resetPeakResidentBytes());
            const uint64_t resident = testing_support::residentBytes();
            request();
            const uint64_t peak = testing_support::peakResidentBytes();
            // (The REST library's own reading of a single 256 MiB chunk added 513 MiB.)
            EXPECT_LE(peak, resident + testing_support::kRefusedAnswerPeakRoom)
                << "the peak grew by " << ((peak - resident) >> 10) << " KiB";
            EXPECT_LT(mServer->bodyBytesSent() - sentBefore, kSentBeforeClose);
        }
    }

    testing_support::TestCertificateAuthority mAuthority;
    std::unique_ptr<FramedAnswerServer> mServer;
};

void expectTooLarge(const std::function<void()>& request)
{
    try {
        request();
        ADD_FAILURE() << "no exception";
    } catch (const oauth2_exception& error) {
        EXPECT_STREQ(error.what(), "the answer is larger than a token answer can be");
    }
}

TEST_F(HugeTokenAnswers, GrantsAndTheScopeReductionFailAsTooLargeWithinAFewMiB)
{
    eachFraming(200, [&] {
        oauth2_config refresh = config();
        expectTooLarge([&] { network::oauth2::requestTokenWithRefresh(refresh).get(); });
        EXPECT_EQ(refresh.token().access_token(), "AT");
        oauth2_config code = config();
        expectTooLarge([&] { network::oauth2::requestTokenWithCode(code, "c", "authorization_code").get(); });
        expectTooLarge(
            [&] { network::oauth2_token_scope_reducer(oauth2_token("AT"), config()).create_reduced_scoped_token().get(); });
    });
}

TEST_F(HugeTokenAnswers, ErrorAnswersKeepTheirStatusWithoutTheirBody)
{
    eachFraming(400, [&] {
        oauth2_config refresh = config();
        try {
            network::oauth2::requestTokenWithRefresh(refresh).get();
            ADD_FAILURE() << "no exception";
        } catch (const oauth2_http_exception& error) {
            EXPECT_EQ(error.status(), 400);
            EXPECT_STREQ(error.what(), "Unhandled http response: ");
        }
    });
}

// A revocation is told by its status alone, so a huge body does not fail it; it is not read
// either.
TEST_F(HugeTokenAnswers, ARevocationIsToldByItsStatusWithoutReadingAHugeBody)
{
    eachFraming(200, [&] {
        oauth2_config revoke = config();
        EXPECT_NO_THROW(network::oauth2::revokeToken(revoke).get());
    });
    eachFraming(503, [&] {
        oauth2_config revoke = config();
        EXPECT_THROW(network::oauth2::revokeToken(revoke).get(), oauth2_http_exception);
    });
}

TEST_F(HugeTokenAnswers, ATokenAnswerIsReadWholeInEveryFramingUpToTheLimit)
{
    for (const NamedFraming& framing : kFramings) {
        for (const uint64_t size : {uint64_t(200), uint64_t(network::oauth2::kTokenAnswerLimit)}) {
            SCOPED_TRACE(std::string(framing.name) + ", " + std::to_string(size) + " bytes");
            mServer->setAnswer(tokenAnswer(size, framing.framing));
            oauth2_config refresh = config();
            network::oauth2::requestTokenWithRefresh(refresh).get();
            EXPECT_EQ(refresh.token().access_token(), std::string(size - kTokenPrefix.size() - kTokenSuffix.size(), 'a'));
        }
        SCOPED_TRACE(framing.name);
        mServer->setAnswer(tokenAnswer(network::oauth2::kTokenAnswerLimit + 1, framing.framing));
        oauth2_config refused = config();
        expectTooLarge([&] { network::oauth2::requestTokenWithRefresh(refused).get(); });
    }
}

// Through an authenticating proxy's tunnel, the answer is bounded the same way.
TEST_F(HugeTokenAnswers, ThroughAProxyTunnelTheAnswerIsBoundedAlike)
{
    testing_support::LoopbackConnectProxy proxy(
        testing_support::LoopbackConnectProxy::Options{.requiredAuthorization = "Basic bm9ib2R5Om5vdGhpbmc="});
    web::web_proxy through{web::uri(proxy.url())};
    through.set_credentials(web::credentials("nobody", "nothing"));

    mServer->setAnswer(tokenAnswer(300, Framing::ManyChunks));
    oauth2_config refresh = config();
    refresh.set_proxy(through);
    network::oauth2::requestTokenWithRefresh(refresh).get();
    EXPECT_EQ(refresh.token().access_token().size(), 300 - kTokenPrefix.size() - kTokenSuffix.size());
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");

    const uint64_t sentBefore = mServer->bodyBytesSent();
    mServer->setAnswer(tokenAnswer(kHuge, Framing::OneChunk));
    oauth2_config refused = config();
    refused.set_proxy(through);
    expectTooLarge([&] { network::oauth2::requestTokenWithRefresh(refused).get(); });
    EXPECT_LT(mServer->bodyBytesSent() - sentBefore, kSentBeforeClose);
}

// A plain-HTTP endpoint behind a proxy is asked in the absolute form, with the proxy's
// credentials, and its answer is bounded alike.
TEST(BoundedTokenExchange, ThroughAForwardingProxyTheAnswerIsBoundedAlike)
{
    testing_support::LoopbackConnectProxy proxy(
        testing_support::LoopbackConnectProxy::Options{.requiredAuthorization = "Basic bm9ib2R5Om5vdGhpbmc="});
    web::web_proxy through{web::uri(proxy.url())};
    through.set_credentials(web::credentials("nobody", "nothing"));
    auto server = FramedAnswerServer::plain();
    oauth2_config refresh("id", "secret", server->url(), server->url() + "/token", "app://done", "", "");
    refresh.set_proxy(through);

    server->setAnswer(tokenAnswer(300, Framing::Length));
    network::oauth2::requestTokenWithRefresh(refresh).get();
    EXPECT_EQ(refresh.token().access_token().size(), 300 - kTokenPrefix.size() - kTokenSuffix.size());
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].method, "POST");
    EXPECT_EQ(proxy.requests()[0].target, server->url() + "/token");

    server->setAnswer(tokenAnswer(kHuge, Framing::OneChunk));
    expectTooLarge([&] { network::oauth2::requestTokenWithRefresh(refresh).get(); });
    EXPECT_LT(server->bodyBytesSent(), kSentBeforeClose);
}

TEST(BoundedTokenExchange, AWaitPastTheTimeOutAndACancellationEachEndTheRequest)
{
    testing_support::SilentListener silent;
    oauth2_config waiting("id", "secret", silent.url(), silent.url() + "/token", "app://done", "", "");
    waiting.set_timeout(std::chrono::milliseconds(200));
    try {
        network::oauth2::requestTokenWithRefresh(waiting).get();
        ADD_FAILURE() << "no exception";
    } catch (const web::http::http_exception& error) {
        EXPECT_EQ(error.error_code().value(), network::winhttp::kTimeout);
    }

    pplx::cancellation_token_source cancel;
    oauth2_config cancelled("id", "secret", silent.url(), silent.url() + "/token", "app://done", "", "", cancel);
    cancelled.set_timeout(std::chrono::minutes(5));
    auto request = network::oauth2::requestTokenWithRefresh(cancelled);
    cancel.cancel();
    try {
        request.get();
        ADD_FAILURE() << "no exception";
    } catch (const web::http::http_exception& error) {
        EXPECT_EQ(error.error_code().value(), network::winhttp::kOperationCancelled);
    } catch (const pplx::task_canceled&) {
        ADD_FAILURE() << "the cancellation ended as the task library's, not as the transport's 12017";
    }
}

} // namespace
