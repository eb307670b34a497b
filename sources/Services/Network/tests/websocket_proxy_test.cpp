/*
 * Checks how a websocket client gets through a proxy: which CONNECT requests it sends, on which
 * connections, and whether the connect ends in an open websocket or an error code. The main test
 * runs from a table whose rows pair the answers a loopback proxy gives with the requests it should
 * have seen; small builders make those answers and the expected credentials. In its runs the
 * server and proxy start before the client, which takes its target and proxy setting from their
 * URLs. Separate tests cover error texts, default ports, a silent proxy and unreadable answers.
 */
#include "Services/Network/RestClient/WebSocketClient.h"
#include "Services/Network/tests/WebSocketTestSupport.h"

#include "testing/LoopbackConnectProxy.h"
#include "testing/LoopbackWebSocketServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <utility>

namespace {

using namespace std::chrono_literals;
using websocket_test_support::connectResult;
using websocket_test_support::scriptedContexts;
using testing_support::LoopbackConnectProxy;
using testing_support::LoopbackWebSocketServer;
using testing_support::TestCertificateAuthority;
using web::websockets::client::proxy_error;
using web::websockets::client::websocket_callback_client;
using web::websockets::client::websocket_client_config;
using websocketpp::http::proxy::base64Encode;
using Answer = LoopbackConnectProxy::Options::Answer;



// Leaves the status at the Answer's own default. A nonzero body length lets a case check that the
// client gets past the body before it reuses the connection.
Answer challenge(std::vector<std::string> challenges, std::string connection = {}, size_t body = 0)
{
    Answer answer;
    answer.challenges = std::move(challenges);
    answer.connection = std::move(connection);
    answer.bodyLength = body;
    return answer;
}

// A success can still announce "Close": the client is then expected to repeat its CONNECT on a new
// connection, as ClosingFirstSuccessReconnectsOnce has it.
Answer ok(std::string connection = {})
{
    Answer answer;
    answer.status = 200;
    answer.connection = std::move(connection);
    return answer;
}

// One row of the table. The script holds one answer per CONNECT, in order, and may be longer than
// the list of expected requests when the client should give up early.
struct ProxyCase {
    const char* name;
    bool secure;
    std::string user;
    std::vector<Answer> script;
    std::error_code expected; // none: the websocket opens
    // "Proxy-Authorization" of each CONNECT the proxy saw ("" for none) and its connection number.
    std::vector<std::pair<std::string, size_t>> connects;
};

// The value is "Basic YW5uOnB3". Its password has to stay the one the test configures for a row
// with a user.
const std::string kBasic = "Basic " + base64Encode("ann:pw");

// The server argument is the challenge's text after the scheme, put in as it stands and not
// decoded: step 2 with "c2VydmVy" encodes "step2:c2VydmVy", while a first step encodes "step1:".
std::string negotiate(const std::string& scheme, int step, const std::string& server = "")
{
    return scheme + " " + base64Encode("step" + std::to_string(step) + ":" + server);
}

// Connection numbers start at 1 and rise only when an answer closes the connection: a "Close"
// challenge followed by a success gives {"", 1}, then {kBasic, 2}. The first CONNECT of each row
// carries no credentials.
std::vector<ProxyCase> proxyCases()
{
    const auto credentialsRequired = make_error_code(proxy_error::credentials_required);
    const auto proxyFailed = make_error_code(proxy_error::proxy_failed);
    // Negotiate wins over Basic even when listed second, and its scheme goes back in the proxy's
    // own spelling. On ws it ends the connect with credentials_required, with no fallback to Basic
    // although a user is set. AtMostThreeAnswered expects four CONNECTs, one bare and three with
    // credentials, so its fifth answer, the success, is not reached.
    return {
        {"NegotiatePreferredOnWss", true, "ann", {challenge({"Basic realm=\"corp\"", "NeGotiate"}), ok()}, {},
         {{"", 1}, {negotiate("NeGotiate", 1), 1}}},
        {"NegotiateUnanswerableOnWs", false, "ann", {challenge({"Basic realm=\"corp\"", "NeGotiate"})}, credentialsRequired,
         {{"", 1}}},
        {"NegotiateSecondLeg", true, "", {challenge({"Negotiate"}), challenge({"Negotiate c2VydmVy"}), ok()}, {},
         {{"", 1}, {negotiate("Negotiate", 1), 1}, {negotiate("Negotiate", 2, "c2VydmVy"), 1}}},
        {"BasicWithUser", false, "ann", {challenge({"Basic realm=\"corp\""}), ok()}, {}, {{"", 1}, {kBasic, 1}}},
        {"BasicWithoutUser", true, "", {challenge({"Basic realm=\"corp\""})}, credentialsRequired, {{"", 1}}},
        {"NtlmUnanswered", true, "ann", {challenge({"NTLM"})}, credentialsRequired, {{"", 1}}},
        {"DigestUnanswered", true, "ann", {challenge({"Digest realm=\"d\", nonce=\"n\"", "Basic realm=\"b\""})},
         credentialsRequired, {{"", 1}}},
        {"BodyDrainedOnKeptAliveConnection", false, "ann", {challenge({"Basic realm=\"corp\""}, "keep-alive", 1000), ok()},
         {}, {{"", 1}, {kBasic, 1}}},
        {"ClosingFirstAnswerReconnectsOnceWithTheAnswer", true, "ann", {challenge({"Basic realm=\"corp\""}, "Close"), ok()},
         {}, {{"", 1}, {kBasic, 2}}},
        {"ClosingAnswerInLowerCase", false, "ann", {challenge({"Basic realm=\"corp\""}, "close", 1000), ok()}, {},
         {{"", 1}, {kBasic, 2}}},
        {"ClosingAnswerTwiceFailsTheProxy", false, "ann",
         {challenge({"Basic realm=\"corp\""}, "CLOSE"), challenge({"Basic realm=\"corp\""}, "Close")}, proxyFailed,
         {{"", 1}, {kBasic, 2}}},
        {"ClosingAnswerTwiceWithoutUser", false, "",
         {challenge({"Basic realm=\"corp\""}, "Close"), challenge({"Basic realm=\"corp\""}, "Close")}, credentialsRequired,
         {{"", 1}, {"Basic " + base64Encode(":"), 2}}},
        {"ClosingFirstSuccessReconnectsOnce", true, "", {ok("Close"), ok()}, {}, {{"", 1}, {"", 2}}},
        {"AtMostThreeAnswered", false, "ann",
         {challenge({"Basic"}), challenge({"Basic"}), challenge({"Basic"}), challenge({"Basic"}), ok()}, proxyFailed,
         {{"", 1}, {kBasic, 1}, {kBasic, 1}, {kBasic, 1}}},
        {"OtherRefusal", false, "ann", {[] {
             // A refusal that is no challenge ends the connect after one request, even though a
             // user is configured.
             Answer forbidden;
             forbidden.status = 403;
             return forbidden;
         }()},
         proxyFailed, {{"", 1}}},
    };
}

class ProxyExchange : public ::testing::TestWithParam<ProxyCase> {
protected:
    // Trust has to be in place before the client connects, or the wss rows would fail on the
    // certificate instead of showing the proxy's outcome.
    void SetUp() override { authority.trustForThisTest(); }
    TestCertificateAuthority authority;
};

TEST_P(ProxyExchange, AnswersTheProxyAsScripted)
{
    const ProxyCase& c = GetParam();
    LoopbackWebSocketServer::Options serverOptions;
    if (c.secure) {
        // The server gets a pointer to the fixture's member, which outlives it because the server
        // is local to the test body.
        serverOptions.authority = &authority;
    }
    LoopbackWebSocketServer server(serverOptions);
    LoopbackConnectProxy::Options proxyOptions;
    proxyOptions.script = c.script;
    LoopbackConnectProxy proxy(proxyOptions);

    websocket_client_config config;
    config.proxy = proxy.url();
    config.proxyUser = c.user;
    config.proxyPassword = c.user.empty() ? "" : "pw";
    // Makes the Negotiate tokens predictable, so that the headers can be compared with what
    // negotiate() computes.
    config.securityContexts = scriptedContexts;
    websocket_callback_client client(config);
    const std::error_code error = connectResult(client, server.url());
    EXPECT_EQ(error, c.expected) << error.message();
    if (!c.expected) {
        EXPECT_EQ(server.upgradeRequests().size(), 1u);
    }

    const auto seen = proxy.requests();
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same
    // counter.
    ASSERT_EQ(seen.size(), c.connects.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].method, "CONNECT");
        EXPECT_EQ(seen[i].target, "127.0.0.1:" + std::to_string(server.port()));
        // A missing header and an empty one both compare as "", which is how the table writes a
        // CONNECT without credentials.
        EXPECT_EQ(seen[i].header("Proxy-Authorization").value_or(""), c.connects[i].first) << "CONNECT " << i;
        EXPECT_EQ(seen[i].connection, c.connects[i].second) << "CONNECT " << i;
    }
}

// GoogleTest builds the test names from this, so row names must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Scripts, ProxyExchange, ::testing::ValuesIn(proxyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyExchangeErrors, CarryTheTransportTexts)
{
    EXPECT_EQ(make_error_code(proxy_error::credentials_required).message(),
              "Proxy credentials required for basic/digest authentication");
    EXPECT_EQ(make_error_code(proxy_error::proxy_failed).message(), "Proxy connection failed");
    EXPECT_EQ(make_error_code(proxy_error::pass_through).message(), "Underlying Transport Error");
    EXPECT_EQ(make_error_code(proxy_error::general).message(), "Generic asio transport policy error");
    EXPECT_EQ(web::websockets::client::timer_expired_error().message(), "Timer Expired");
}

// A proxy named without a port is dialled on its scheme's port: 80 after "http://", 443 after
// "https://" (the CONNECT itself is plain either way). The proxy listens on those ports of a
// loopback address of its own, which needs the right to bind a low port.
TEST(ProxyWithoutAPort, IsDialledOnItsSchemesPort)
{
    for (const auto& [scheme, port] : {std::pair<std::string, uint16_t>{"http", 80}, {"https", 443}}) {
        SCOPED_TRACE(scheme);
        LoopbackConnectProxy::Options proxyOptions;
        proxyOptions.address = "127.0.80.2";
        proxyOptions.port = port;
        // Optional, so that construction can fail inside the try block while the proxy lives on to
        // the end of the iteration.
        std::optional<LoopbackConnectProxy> proxy;
        try {
            proxy.emplace(proxyOptions);
        } catch (const std::runtime_error& error) {
            // Skipping returns from the whole test: if port 80 cannot be bound, 443 is not tried
            // either.
            GTEST_SKIP() << "no proxy can listen on port " << port << " here (" << error.what() << ")";
        }
        LoopbackWebSocketServer server({});
        websocket_client_config config;
        config.proxy = scheme + "://127.0.80.2";
        websocket_callback_client client(config);
        const std::error_code error = connectResult(client, server.url());
        EXPECT_FALSE(error) << error.message();
        const auto seen = proxy->requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "CONNECT");
        EXPECT_EQ(seen[0].target, "127.0.0.1:" + std::to_string(server.port()));
        EXPECT_EQ(server.upgradeRequests().size(), 1u);
    }
}

TEST(ProxyExchangeErrors, ASilentProxyTimesOut)
{
    LoopbackWebSocketServer server({});
    LoopbackConnectProxy::Options proxyOptions;
    Answer silent;
    silent.silent = true;
    // The proxy takes the CONNECT but does not answer, so only the client's own timeout can end
    // the wait.
    proxyOptions.script = {silent};
    LoopbackConnectProxy proxy(proxyOptions);
    websocket_client_config config;
    config.proxy = proxy.url();
    config.proxyTimeout = 100ms; // 5 s in use
    websocket_callback_client client(config);
    EXPECT_EQ(connectResult(client, server.url()), web::websockets::client::timer_expired_error());
}

TEST(ProxyExchangeErrors, AnswersThatCannotBeReadFailTheConnect)
{
    // The first reply announces 50 bytes and delivers 5, which is reported as a transport error.
    // The second does not begin with an HTTP status line and gets the general error instead.
    const std::vector<std::pair<std::string, std::error_code>> cases = {
        // The proxy closes before the announced body arrived.
        {"HTTP/1.1 407 Auth\r\nContent-Length: 50\r\n\r\nshort", make_error_code(proxy_error::pass_through)},
        {"SSH-2.0-OpenSSH_9.2\r\n\r\n", make_error_code(proxy_error::general)},
    };
    LoopbackWebSocketServer server({});
    for (const auto& [reply, expected] : cases) {
        // A new proxy for each reply, while the websocket server is shared because it only
        // supplies the target address.
        testing_support::RawReplyServer proxy(reply);
        websocket_client_config config;
        config.proxy = proxy.url();
        websocket_callback_client client(config);
        EXPECT_EQ(connectResult(client, server.url()), expected) << reply;
    }
}

} // namespace
