/*
 * Checks how the socket reaches a wss service through a proxy. Each test starts a SocketRig
 * service and a LoopbackConnectProxy, connects a socket, waits for an open or a failure, then
 * reads back the CONNECT requests the proxy recorded. Where a script is given, its answers go to
 * successive requests, so script and expected request count belong together. Rig, proxy and events
 * are declared before the socket and so outlive it.
 */
#include "Services/Network/Win32WebSocket/tests/SocketRig.h"
#include "Services/Network/tests/WebSocketTestSupport.h"

#include "Utilities/StringUtils.h"

#include "testing/LogCapture.h"
#include "testing/LoopbackConnectProxy.h"
#include "testing/ScopedEnvironment.h"

namespace {

using namespace win32_websocket_tests;
using testing_support::LoopbackConnectProxy;
using websocket_test_support::scriptedContexts;
using websocketpp::http::proxy::base64Encode;
using Answer = LoopbackConnectProxy::Options::Answer;


Answer negotiateChallenge()
{
    Answer answer;
    answer.status = 407;
    answer.challenges = {"Negotiate"};
    return answer;
}

Answer tunnel()
{
    Answer answer;
    answer.status = 200;
    return answer;
}

// The wss URLs written out in these tests name no port, so the service's port has to come in
// through the options. Handlers are attached before the socket is returned, so no report can come
// before events listens.
std::shared_ptr<HalvoWinHttpWebSocket> makeSocket(SocketRig& rig, SocketEvents& events)
{
    HalvoWinHttpWebSocket::Options options;
    options.port = rig.server.port();
    options.securityContexts = scriptedContexts;
    auto socket = std::make_shared<HalvoWinHttpWebSocket>("Main/Connection", options);
    events.attach(*socket);
    return socket;
}

TEST(HalvoWinHttpWebSocketProxy, NamedProxyWithAUserAnswersNegotiateAndOpens)
{
    auto& log = testing_support::LogCapture::instance();
    log.clear();
    SocketRig rig;
    LoopbackConnectProxy::Options proxyOptions;
    proxyOptions.script = {negotiateChallenge(), tunnel()};
    LoopbackConnectProxy proxy(proxyOptions);
    SocketEvents events;
    auto socket = makeSocket(rig, events);
    socket->connect(u"wss://127.0.0.1/events", dovra::encrypted_dovra_string(u"token-value"),
                    StringUtils::utf8ToWide(proxy.url()), u"ann", dovra::encrypted_dovra_string(u"secret-pw"),
                    u"Perivox/1.0", false, 1);
    ASSERT_TRUE(events.waitFor([&] { return !events.opened.empty(); }));
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "127.0.0.1:" + std::to_string(rig.server.port()));
    // Credentials are not volunteered: the first CONNECT goes out bare, and the second answers the
    // 407 with the scripted context's token. In base64, step1: is c3RlcDE6, so the header reads
    // Negotiate c3RlcDE6.
    EXPECT_EQ(seen[0].header("Proxy-Authorization"), std::nullopt);
    EXPECT_EQ(seen[1].header("Proxy-Authorization"), "Negotiate " + base64Encode("step1:"));
    // Ending the socket first puts whatever it logs on the way down within reach of the two
    // checks.
    socket.reset();
    EXPECT_TRUE(log.neverMentions("token-value"));
    EXPECT_TRUE(log.neverMentions("secret-pw"));
}

TEST(HalvoWinHttpWebSocketProxy, ChallengeWithoutAProxyUserEndsWith407)
{
    const std::vector<std::vector<std::string>> challenges = {{"Negotiate"}, {"Basic realm=\"corp\""}};
    for (const auto& offered : challenges) {
        SocketRig rig;
        Answer refusal;
        // Only the challenge is set, so the 407 expected below comes from the status an Answer has
        // by default.
        refusal.challenges = offered;
        LoopbackConnectProxy::Options proxyOptions;
        proxyOptions.script = {refusal};
        LoopbackConnectProxy proxy(proxyOptions);
        SocketEvents events;
        auto socket = makeSocket(rig, events);
        const std::u16string proxyAddress = StringUtils::utf8ToWide(proxy.url());
        socket->connect(u"wss://127.0.0.1/events", dovra::encrypted_dovra_string(u"token-value"), proxyAddress,
                        u"", dovra::encrypted_dovra_string(), u"Perivox/1.0", false, 1);
        ASSERT_TRUE(events.waitFor([&] { return !events.failures.empty(); }));
        std::lock_guard lock(events.mutex);
        EXPECT_EQ(events.failures[0].httpStatusCode, 407) << offered[0];
        EXPECT_EQ(events.failures[0].proxyUrl, proxyAddress);
        // One request means the socket gave up at the challenge; a retry without a user would make
        // it two.
        EXPECT_EQ(proxy.requests().size(), 1u);
    }
}

TEST(HalvoWinHttpWebSocketProxy, AutomaticProxyComesFromTheEnvironmentUnlessNoProxyNamesTheHost)
{
    struct Case {
        const char* noProxy;
        size_t connects;
    };
    for (const Case c : {Case{"", 1}, Case{"127.0.0.1", 0}}) {
        SocketRig rig;
        LoopbackConnectProxy proxy;
        testing_support::ScopedEnvironment environment;
        environment.set("https_proxy", proxy.url());
        environment.set("no_proxy", c.noProxy);
        SocketEvents events;
        auto socket = makeSocket(rig, events);
        rig.connect(*socket);
        // Both passes must open: without this, a count of 0 could also mean that the socket had
        // not tried to connect.
        ASSERT_TRUE(events.waitFor([&] { return !events.opened.empty(); }));
        EXPECT_EQ(proxy.requests().size(), c.connects) << c.noProxy;
    }
}

} // namespace
