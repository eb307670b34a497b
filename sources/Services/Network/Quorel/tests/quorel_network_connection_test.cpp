// The in-process event-channel connection against the loopback websocket server over TLS, trusted
// through a run-time test authority; pinning tables are installed per test where they matter. The
// silence timer runs on a FakeTimerManager; the websocket layer's pong time-out and the disconnect
// wait are set short where a test needs them to pass. Waits are on observed state.

#include "Services/Network/Quorel/QuorelNetworkConnection.h"

#include "Services/Certificates/PinningTables.h"
#include "Services/Network/InstanceCounter.h"
#include "Utilities/StringUtils.h"

#include "testing/AssertionRecorder.h"
#include "testing/Eventually.h"
#include "testing/FakeTimerManager.h"
#include "testing/Gate.h"
#include "testing/HeldPoolTasks.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackWebSocketServer.h"
#include "testing/TestCertificateChains.h"
#include "testing/TestCertificates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using network::QuorelNetworkConnection;
using testing_support::eventually;
using testing_support::LogCapture;
using testing_support::LoopbackWebSocketServer;
using testing_support::ServerCertificate;
using testing_support::sha256OfPem;

const std::u16string kToken = u"token-4f1d2c9a-secret";
const std::u16string kUserAgent = u"Perivox/7.1 (Linux)";
constexpr int64_t kStart = 1797000000456;

size_t reported(const testing_support::AssertionRecorder& assertions, const std::string& expression)
{
    size_t count = 0;
    for (const auto& report : assertions.reports) {
        count += report.rfind("Assertion failed: " + expression + " with message: ", 0) == 0 ? 1 : 0;
    }
    return count;
}

std::optional<std::string> header(const testing_support::HeaderList& headers, const std::string& name)
{
    return testing_support::findHeader(headers, name);
}

// Everything the connection reported, in arrival order. A listener may be told to hold the
// network thread inside its first event.
class Recorder : public network::IQuorelNetworkConnectionCallback {
public:
    void onQuorelConnectionLost(const network::QuorelDisconnectReason& reason) override
    {
        std::lock_guard lock(mutex);
        losses.push_back(reason);
    }
    void onQuorelConnected(const network::QuorelConnected& details) override
    {
        std::lock_guard lock(mutex);
        connects.push_back(details);
    }
    void onFailedToCreateConnection(const network::QuorelResponse& response) override
    {
        std::lock_guard lock(mutex);
        failures.push_back(response);
    }
    void onQuorelEventArrived(const std::shared_ptr<network::QuorelMessage>& message) override
    {
        {
            std::lock_guard lock(mutex);
            events.push_back(message->message);
        }
        if (holdFirstEvent && !held.exchange(true)) {
            inside = true;
            release.wait();
        }
    }
    void onServerTime(const std::string& serverTime) override
    {
        std::lock_guard lock(mutex);
        serverTimes.push_back(serverTime);
    }

    template <typename T>
    std::vector<T> copy(const std::vector<T>& field)
    {
        std::lock_guard lock(mutex);
        return field;
    }

    std::mutex mutex;
    std::vector<network::QuorelDisconnectReason> losses;   // guarded by mutex
    std::vector<network::QuorelConnected> connects;        // guarded by mutex
    std::vector<network::QuorelResponse> failures;         // guarded by mutex
    std::vector<std::string> events;                       // guarded by mutex
    std::vector<std::string> serverTimes;                  // guarded by mutex
    bool holdFirstEvent = false;
    std::atomic<bool> held{false};
    std::atomic<bool> inside{false};
    testing_support::Gate release;
};

class InProcessConnection : public testing::Test {
protected:
    InProcessConnection()
    {
        authority.trustForThisTest();
        LogCapture::instance().clear();
    }

    LoopbackWebSocketServer& serve(LoopbackWebSocketServer::Options options = {})
    {
        if (!options.authority) {
            options.authority = &authority;
        }
        server = std::make_unique<LoopbackWebSocketServer>(std::move(options));
        return *server;
    }

    std::shared_ptr<QuorelNetworkConnection> make(QuorelNetworkConnection::Options options = {})
    {
        if (!options.timerManager) {
            options.timerManager = timers;
        }
        return std::make_shared<QuorelNetworkConnection>("MainConnection/#0", listener, std::move(options));
    }

    void connect(QuorelNetworkConnection& connection, const std::u16string& url, bool timeoutServerPings = false,
                 const std::u16string& token = kToken, const std::u16string& proxy = u"",
                 const std::u16string& proxyUser = u"", const std::u16string& proxyPassword = u"")
    {
        connection.connectToQuorel(url, dovra::encrypted_dovra_string(token), proxy, proxyUser,
                                   dovra::encrypted_dovra_string(proxyPassword), kUserAgent, true, kStart,
                                   timeoutServerPings);
    }

    std::u16string serverUrl() const { return StringUtils::utf8ToWide(server->url()); }

    // Connects to the server and waits for the connection to come up.
    std::shared_ptr<QuorelNetworkConnection> connected(QuorelNetworkConnection::Options options = {},
                                                       bool timeoutServerPings = false)
    {
        auto connection = make(std::move(options));
        const size_t before = listener->copy(listener->connects).size();
        const size_t opened = server->connectionsOpened();
        connect(*connection, serverUrl(), timeoutServerPings);
        EXPECT_TRUE(eventually([&] { return listener->copy(listener->connects).size() == before + 1; }))
            << "no connect; failures: " << listener->copy(listener->failures).size();
        // The server knows it too, so what it is told next reaches this websocket.
        EXPECT_TRUE(eventually([&] { return server->connectionsOpened() == opened + 1; }));
        return connection;
    }

    network::QuorelResponse failure()
    {
        EXPECT_TRUE(eventually([&] { return !listener->copy(listener->failures).empty(); }));
        const auto all = listener->copy(listener->failures);
        return all.empty() ? network::QuorelResponse{} : all.back();
    }

    size_t silenceTimers()
    {
        size_t count = 0;
        for (const auto& timer : timers->timers()) {
            count += timer.function == "restartIncomingPingTimer" ? 1 : 0;
        }
        return count;
    }
    void fireSilenceTimer()
    {
        ASSERT_EQ(silenceTimers(), 1u);
        ASSERT_EQ(timers->timers().front().delayMs, 22500);
        timers->advance(std::chrono::milliseconds(22500));
    }

    // Lets everything the connection's network thread has to do by now run: a server ping is
    // handled there after it.
    void drainOpenConnection()
    {
        const std::string mark = "drain-" + std::to_string(++drains);
        server->sendPing(mark);
        ASSERT_TRUE(eventually([&] { return LogCapture::instance().contains("Got ping[" + mark + "] from remote."); }));
    }

    // The same once the websocket is closed: a send answers there, after whatever came before it,
    // with a Warn line.
    void drainNetworkThread(QuorelNetworkConnection& connection)
    {
        const size_t before = LogCapture::instance().count("during sending quorel event: ", "Warn");
        connection.sendMessage(u"drain");
        ASSERT_TRUE(eventually(
            [&] { return LogCapture::instance().count("during sending quorel event: ", "Warn") > before; }));
    }

    testing_support::TestCertificateAuthority authority;
    std::shared_ptr<testing_support::FakeTimerManager> timers = std::make_shared<testing_support::FakeTimerManager>();
    std::shared_ptr<Recorder> listener = std::make_shared<Recorder>();
    std::unique_ptr<LoopbackWebSocketServer> server;
    int drains = 0;
};

// ---- connecting ----

TEST_F(InProcessConnection, ConnectFailuresReachTheListenerWithTheirCodes)
{
    uint16_t closedPort = 0;
    {
        LoopbackWebSocketServer gone({});
        closedPort = gone.port();
    }
    struct Case {
        const char* name;
        std::optional<uint16_t> upgradeStatus; // set: the server refuses the upgrade with it
        std::u16string url;                    // empty with no status: the server's own
        std::u16string token;
        int32_t errorCode;                     // 0: any non-zero code
        std::u16string value;                  // empty: not checked
        int32_t httpStatusCode;
        bool withUrl;
    };
    const std::u16string closed = u"wss://127.0.0.1:" + StringUtils::utf8ToWide(std::to_string(closedPort)) + u"/";
    const std::vector<Case> cases{
        {"empty URL", std::nullopt, u"-", kToken, -40, u"Quorel URL is empty.", 0, false},
        {"empty token", std::nullopt, u"wss://127.0.0.1:1/", u"", -40, u"Bearer token is empty.", 0, true},
        {"http scheme", std::nullopt, u"http://127.0.0.1:1/", kToken, -2, u"URI scheme must be 'ws' or 'wss'", 0, true},
        {"closed port", std::nullopt, closed, kToken, ECONNREFUSED, u"", 0, true},
        {"upgrade answered 401", 401, u"", kToken, 0, u"", 401, true},
        {"upgrade answered 404", 404, u"", kToken, 0, u"", 404, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listener = std::make_shared<Recorder>();
        std::u16string url = c.url == u"-" ? u"" : c.url;
        if (c.upgradeStatus) {
            LoopbackWebSocketServer::Options options;
            options.upgradeStatus = c.upgradeStatus;
            serve(options);
            url = serverUrl();
        }
        auto connection = make();
        connect(*connection, url, false, c.token, u"", u"", u"");
        const auto response = failure();
        if (c.errorCode != 0) {
            EXPECT_EQ(response.errorCode, c.errorCode);
        } else {
            EXPECT_NE(response.errorCode, 0);
        }
        if (!c.value.empty()) {
            EXPECT_EQ(response.value, c.value);
        }
        EXPECT_EQ(response.httpStatusCode, c.httpStatusCode);
        EXPECT_EQ(response.quorelUrl, c.withUrl ? url : u"");
        EXPECT_EQ(response.connectStartTime, kStart);
        EXPECT_EQ(response.certificateError, c.upgradeStatus ? response.certificateError : -1);
        EXPECT_FALSE(response.certPinningFailed);
        if (c.upgradeStatus) {
            EXPECT_EQ(server->upgradeRequests().size(), 1u);
        }
        EXPECT_TRUE(listener->copy(listener->connects).empty());
        EXPECT_TRUE(LogCapture::instance().neverMentions("token-4f1d2c9a"));
    }
    // The argument checks leave no client behind.
    testing_support::AssertionRecorder assertions;
    auto unused = make();
    connect(*unused, u"");
    unused->sendMessage(u"nowhere");
    EXPECT_EQ(reported(assertions, "mWebSocketClient"), 1u);
    EXPECT_TRUE(LogCapture::instance().contains("Ignoring Quorel connect request as the prerequisites are not met.", "Info"));
}

TEST_F(InProcessConnection, AnEmptyUrlLeavesTheAwaitedPongAlone)
{
    testing_support::AssertionRecorder assertions;
    auto connection = make();
    connection->pingQuorel(); // no client yet: reported, but the ping counts as sent
    ASSERT_TRUE(connection->isWaitingForPong());
    connect(*connection, u"");
    EXPECT_TRUE(connection->isWaitingForPong());
    EXPECT_EQ(reported(assertions, "mWebSocketClient"), 1u);
}

TEST_F(InProcessConnection, PinningRefusesTheServerBeforeItsUpgrade)
{
    serve();
    const cert::ScopedPinningTables tables(
        cert::PinningTables{.knownRootCertificateDigests = {sha256OfPem(authority.authorityPem())}});
    auto connection = make();
    connect(*connection, serverUrl());
    const auto response = failure();
    EXPECT_TRUE(response.certPinningFailed);
    EXPECT_NE(response.errorCode, 0);
    EXPECT_FALSE(response.value.empty());
    EXPECT_NE(response.certificateDetails.find(u"IsPinned"), std::u16string::npos);
    // The check's own record: no URL, proxy, status or start time.
    EXPECT_TRUE(response.quorelUrl.empty());
    EXPECT_EQ(response.connectStartTime, 0);
    EXPECT_EQ(response.httpStatusCode, 0);
    EXPECT_NE(response.certificateError, -1);
    EXPECT_TRUE(LogCapture::instance().contains(
        "Canceling the connection because the cert pinning check for Quorel failed.", "Error"));
    EXPECT_TRUE(server->upgradeRequests().empty());
}

TEST_F(InProcessConnection, AnUnknownAuthorityIsRefusedWithoutAPinCheck)
{
    LoopbackWebSocketServer::Options options;
    options.certificate = ServerCertificate::UnknownAuthority;
    serve(options);
    auto connection = make();
    connect(*connection, serverUrl());
    const auto response = failure();
    EXPECT_FALSE(response.certPinningFailed);
    EXPECT_NE(response.errorCode, 0);
    EXPECT_EQ(response.certificateError, -1);
    EXPECT_EQ(response.quorelUrl, serverUrl());
    EXPECT_FALSE(LogCapture::instance().contains("cert pinning check for Quorel failed"));
    EXPECT_TRUE(server->upgradeRequests().empty());
}

TEST_F(InProcessConnection, TheUpgradeCarriesTheThreeHeadersAndTheRestrictedNetworkFlag)
{
    LoopbackWebSocketServer::Options options;
    options.restrictedNetwork = "true";
    serve(options);
    auto connection = connected();
    const auto upgrades = server->upgradeRequests();
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(header(upgrades[0], "User-Agent"), StringUtils::wideToUtf8(kUserAgent));
    EXPECT_EQ(header(upgrades[0], "Authorization"), "Bearer " + StringUtils::wideToUtf8(kToken));
    const auto tracking = header(upgrades[0], "TrackingID").value_or("");
    EXPECT_EQ(tracking.rfind("ITCLIENT_", 0), 0u) << tracking;
    EXPECT_TRUE(LogCapture::instance().contains("Quorel connectiontracking ID: " + tracking, "Debug"));

    const auto connects = listener->copy(listener->connects);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_TRUE(connects[0].restrictedNetwork);
    EXPECT_EQ(connects[0].quorelUrl, serverUrl());
    EXPECT_TRUE(connects[0].date.empty());
    // The shipped tables pin nothing: the verified chain is accepted as an unpinned one.
    EXPECT_TRUE(connects[0].mitmCertificate);
    EXPECT_NE(connects[0].certificateError, -1);
    EXPECT_TRUE(LogCapture::instance().contains(R"(Connect to Quorel. {"proxyAddress":"","quorelUrl":"<redacted>"})", "Info"));
    EXPECT_TRUE(LogCapture::instance().neverMentions(":" + std::to_string(server->port())));
    EXPECT_TRUE(LogCapture::instance().neverMentions("token-4f1d2c9a"));
}

TEST_F(InProcessConnection, AProxyAndItsCredentialsNeverReachALogLine)
{
    uint16_t closedPort = 0;
    {
        LoopbackWebSocketServer gone({});
        closedPort = gone.port();
    }
    const std::u16string proxy = u"http://alice:hunter2@127.0.0.1:" + StringUtils::utf8ToWide(std::to_string(closedPort));
    auto connection = make();
    connect(*connection, u"wss://events.maker.example/v1/ws", false, kToken, proxy, u"alice", u"pw-9d8e7f");
    const auto response = failure();
    EXPECT_EQ(response.proxyUrl, proxy);
    EXPECT_TRUE(LogCapture::instance().contains(R"(Connect to Quorel. {"proxyAddress":"<redacted>","quorelUrl":"<redacted>"})"));
    for (const char* secret : {"hunter2", "pw-9d8e7f", "token-4f1d2c9a", "events.maker.example"}) {
        EXPECT_TRUE(LogCapture::instance().neverMentions(secret)) << secret;
    }
}

// ---- the server's closes ----

TEST_F(InProcessConnection, EachCloseCodeIsLoggedAndFlaggedAsItsRowSays)
{
    serve();
    struct Case {
        std::optional<uint16_t> status;
        const char* reason;
        int32_t closeStatus;
        const char* level;
        const char* text;
        bool maintenance;
        bool avoid;
        bool auth;
    };
    const std::vector<Case> cases{
        {1000, "bye", 1000, "Info", "status code 'normal/1000' and reason bye", false, false, false},
        {1001, "maintenance", 1001, "Info", "status code 'going_away/1001' and reason maintenance", true, false, false},
        {1003, "no", 1003, "Info", "status code 'unsupported/1003' and reason no", false, true, false},
        {1008, "token", 1008, "Error", "status code 'policy_violation/1008' and reason token", false, false, true},
        {4000, "Replaced", 4000, "Info", "status code 'terminate/4000' and reason Replaced", false, true, false},
        {4000, "replaced", 4000, "Info", "status code 'terminate/4000' and reason replaced", false, false, false},
        {4403, "again", 4403, "Info", "status code 'renegotiate/4403' and reason again", false, false, false},
        {4404, "again", 4404, "Info", "status code 'renegotiate/4404' and reason again", false, false, false},
        {4410, "again", 4410, "Info", "status code 'renegotiate/4410' and reason again", false, false, false},
        {std::nullopt, "", 1005, "Error", "Websocket connection has been lost with unknown status code and reason ", false,
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closeStatus);
        SCOPED_TRACE(c.reason);
        listener = std::make_shared<Recorder>();
        LogCapture::instance().clear();
        auto connection = connected();
        server->close(c.status, c.reason);
        ASSERT_TRUE(eventually([&] { return listener->copy(listener->losses).size() == 1; }));
        const auto lost = listener->copy(listener->losses)[0];
        EXPECT_EQ(lost.closeStatus, c.closeStatus);
        EXPECT_EQ(lost.maintenanceShutdown, c.maintenance);
        EXPECT_EQ(lost.avoidReconnect, c.avoid);
        EXPECT_EQ(lost.authError, c.auth);
        EXPECT_FALSE(lost.kelvoError || lost.serviceGone || lost.serverError);
        EXPECT_EQ(lost.quorelUrl, serverUrl());
        EXPECT_EQ(lost.connectStartTime, kStart);
        EXPECT_EQ(LogCapture::instance().count(c.text, c.level), 1u);
        EXPECT_TRUE(LogCapture::instance().contains(std::string("Quorel disconnect happened: ") + c.reason, "Debug"));
        // A websocket that ended is not disconnected again.
        connection->disconnect();
        EXPECT_TRUE(LogCapture::instance().contains("Manager already disconnected or beign disconnected", "Info"));
    }
}

// ---- keep-alive ----

TEST_F(InProcessConnection, SilencePingsAndAnyFrameEndsTheWaitForThePong)
{
    LoopbackWebSocketServer::Options options;
    options.answerPings = false;
    serve(options);
    QuorelNetworkConnection::Options slow;
    slow.serverPongTimeoutMs = 3600000;
    auto connection = connected(slow);
    EXPECT_TRUE(LogCapture::instance().contains("Starting new incoming ping timer, will timeout pings? : false", "Debug"));

    fireSilenceTimer();
    ASSERT_TRUE(eventually([&] { return server->pingsReceived() == std::vector<std::string>{"network_check"}; }));
    EXPECT_TRUE(connection->isWaitingForPong());
    EXPECT_TRUE(LogCapture::instance().contains(
        "No messages from remote after: 22500 ms. Pinging remote to check connection.", "Debug"));
    EXPECT_EQ(silenceTimers(), 0u) << "a ping does not re-arm the silence timer";

    connection->pongQuorel();
    EXPECT_TRUE(LogCapture::instance().contains(
        "Still waiting for incoming server pong, not sending outgoing client pong.", "Debug"));
    EXPECT_EQ(silenceTimers(), 0u);

    server->sendBinary(R"({"data": {"eventType": "any.thing"}})");
    ASSERT_TRUE(eventually([&] { return listener->copy(listener->events).size() == 1; }));
    EXPECT_FALSE(connection->isWaitingForPong());
    EXPECT_EQ(silenceTimers(), 1u) << "each frame re-arms the silence timer";

    connection->pongQuorel();
    EXPECT_TRUE(LogCapture::instance().contains("ponging quorel...", "Debug"));
    EXPECT_EQ(silenceTimers(), 1u);
    EXPECT_TRUE(listener->copy(listener->losses).empty());
}

TEST_F(InProcessConnection, AMissedPongEndsTheConnectionOnlyWhenPongsTimeOut)
{
    struct Case {
        bool timeoutServerPings;
        bool lost;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.timeoutServerPings);
        listener = std::make_shared<Recorder>();
        LogCapture::instance().clear();
        LoopbackWebSocketServer::Options options;
        options.answerPings = false;
        serve(options);
        QuorelNetworkConnection::Options quick;
        quick.serverPongTimeoutMs = 1;
        auto connection = connected(quick, c.timeoutServerPings);
        fireSilenceTimer();
        ASSERT_TRUE(eventually([&] {
            return LogCapture::instance().contains("No server pong received inside timeout duration: network_check", "Info");
        }));
        if (c.lost) {
            ASSERT_TRUE(eventually([&] { return listener->copy(listener->losses).size() == 1; }));
            const auto lost = listener->copy(listener->losses)[0];
            EXPECT_EQ(lost.closeStatus, 4500);
            EXPECT_EQ(lost.connectStartTime, kStart);
            EXPECT_EQ(lost.quorelUrl, serverUrl());
            EXPECT_FALSE(lost.avoidReconnect || lost.maintenanceShutdown || lost.authError);
            EXPECT_TRUE(LogCapture::instance().contains("Firing connection lost due to timed out incoming pong.", "Debug"));
        } else {
            // The handler's last line: nothing follows it.
            ASSERT_TRUE(eventually([&] {
                return LogCapture::instance().contains(
                    "Ignoring remote pong timeout, we aren't waiting for it any more.", "Debug");
            }));
            drainOpenConnection();
            EXPECT_TRUE(listener->copy(listener->losses).empty());
        }
    }
}

// The websocket layer times out only pings this connection sent, all "network_check"; another
// payload is handed to the installed handler directly.
TEST_F(InProcessConnection, APongTimeOutOfAnotherPingIsOnlyLogged)
{
    serve();
    std::function<void(const std::string&)> pongTimedOut;
    QuorelNetworkConnection::Options options;
    options.clientFactory = [&](QuorelNetworkConnection::ClientConfig config) {
        pongTimedOut = config.pongTimeoutHandler;
        return std::make_shared<QuorelNetworkConnection::Client>(std::move(config));
    };
    auto connection = connected(options, true);
    connection->pingQuorel();
    ASSERT_TRUE(connection->isWaitingForPong());
    ASSERT_TRUE(pongTimedOut);
    pongTimedOut("something-else");
    EXPECT_TRUE(LogCapture::instance().contains("No server pong received inside timeout duration: something-else", "Info"));
    EXPECT_FALSE(LogCapture::instance().contains("Ignoring remote pong timeout"));
    EXPECT_FALSE(LogCapture::instance().contains("Firing connection lost"));
    EXPECT_TRUE(listener->copy(listener->losses).empty());
}

// A ping or pong that cannot be sent is a loss without flags; the failed send of a text is only
// logged.
TEST_F(InProcessConnection, APingThatCannotBeSentIsALossAndAFailedTextSendOnlyALine)
{
    LoopbackWebSocketServer::Options options;
    options.upgradeStatus = 503;
    serve(options);
    auto connection = make();
    connect(*connection, serverUrl());
    ASSERT_EQ(failure().httpStatusCode, 503);

    connection->pingQuorel();
    ASSERT_TRUE(eventually([&] { return listener->copy(listener->losses).size() == 1; }));
    const auto lost = listener->copy(listener->losses)[0];
    EXPECT_EQ(lost.quorelUrl, serverUrl());
    EXPECT_EQ(lost.closeStatus, 0);
    EXPECT_EQ(lost.connectStartTime, 0);
    EXPECT_FALSE(lost.avoidReconnect || lost.maintenanceShutdown || lost.authError);
    EXPECT_TRUE(LogCapture::instance().contains("Exception happened in  ping: ", "Warn"));

    drainNetworkThread(*connection);
    EXPECT_TRUE(LogCapture::instance().contains("Exception happened during sending quorel event: ", "Warn"));
    EXPECT_EQ(listener->copy(listener->losses).size(), 1u);
}

// ---- frames ----

TEST_F(InProcessConnection, ServerPingsGiveTheServerTimeAndBinaryFramesAreEvents)
{
    serve();
    auto connection = connected();
    server->sendPing("1797000000123");
    ASSERT_TRUE(eventually([&] { return listener->copy(listener->serverTimes).size() == 1; }));
    EXPECT_EQ(listener->copy(listener->serverTimes)[0], "1797000000123");
    // The line follows the listener's call.
    EXPECT_TRUE(eventually(
        [&] { return LogCapture::instance().contains("Got ping[1797000000123] from remote.", "Debug"); }));

    const std::string event = R"({"data": {"eventType": "person.changed", "note": "caf\u00e9"}})";
    server->sendBinary(event);
    ASSERT_TRUE(eventually([&] { return listener->copy(listener->events).size() == 1; }));
    EXPECT_EQ(listener->copy(listener->events)[0], event);
}

TEST_F(InProcessConnection, ATextFrameIsReportedAndStillHandedOn)
{
    serve();
    testing_support::AssertionRecorder assertions;
    auto connection = connected();
    // The server echoes what it gets as a text frame.
    connection->sendMessage(u"h\u00e9llo");
    ASSERT_TRUE(eventually([&] { return listener->copy(listener->events).size() == 1; }));
    EXPECT_EQ(server->messages(), std::vector<std::string>{"h\xc3\xa9llo"});
    EXPECT_EQ(listener->copy(listener->events)[0], "h\xc3\xa9llo");
    EXPECT_EQ(reported(assertions,
                       "message.message_type() == web::web_sockets::client::websocket_message_type::binary_message"),
              1u);
    EXPECT_EQ(assertions.reports.size(), 1u);
}

// A message goes out whole, zero units included (the conversion used to stop at the first zero);
// one with no UTF-8 form is refused with an Error line and nothing is sent.
TEST_F(InProcessConnection, AMessageGoesOutWholeOrIsRefused)
{
    using namespace std::string_literals;
    serve();
    server->stopEchoing();
    auto connection = connected();
    connection->sendMessage(u"{\"a\":\"x\0y\"}"s);
    connection->sendMessage(u"ab\xD800" u"cd");
    connection->sendMessage(u"\xD83D\xDE00");
    ASSERT_TRUE(eventually([&] { return server->messages().size() == 2; }));
    EXPECT_EQ(server->messages(), (std::vector<std::string>{"{\"a\":\"x\0y\"}"s, "\xF0\x9F\x98\x80"}));
    EXPECT_TRUE(LogCapture::instance().contains("Exception while sending message to websocket: ", "Error"));
}

// ---- disconnect and terminate ----

TEST_F(InProcessConnection, DisconnectClosesNormallyAndASecondOneIsIgnored)
{
    serve();
    auto connection = connected();
    connection->disconnect();
    const auto losses = listener->copy(listener->losses);
    ASSERT_EQ(losses.size(), 1u) << "the confirmed close released the wait";
    EXPECT_TRUE(losses[0].avoidReconnect);
    EXPECT_EQ(losses[0].closeStatus, 0);
    EXPECT_EQ(losses[0].connectStartTime, 0);
    EXPECT_EQ(losses[0].quorelUrl, serverUrl());
    EXPECT_TRUE(LogCapture::instance().contains("Signing out of quorel connection.", "Info"));
    EXPECT_TRUE(LogCapture::instance().contains("Websocket closed: Normal", "Info"));

    connection->disconnect();
    EXPECT_EQ(LogCapture::instance().count(
                  "Manager already disconnected or beign disconnected, ignoring further disconnection request.", "Info"),
              1u);
    EXPECT_EQ(listener->copy(listener->losses).size(), 1u);
}

TEST_F(InProcessConnection, DisconnectReturnsAfterItsWaitWhenTheServerNeverConfirms)
{
    serve();
    QuorelNetworkConnection::Options options;
    options.disconnectWaitMs = 20;
    auto connection = connected(options);
    server->freeze();
    connection->disconnect();
    EXPECT_TRUE(listener->copy(listener->losses).empty()) << "no loss before the close is confirmed";
    server->thaw();
    ASSERT_TRUE(eventually([&] { return listener->copy(listener->losses).size() == 1; }));
    EXPECT_TRUE(listener->copy(listener->losses)[0].avoidReconnect);
}

TEST_F(InProcessConnection, AFrameAfterDisconnectStartedIsDroppedSilently)
{
    serve();
    QuorelNetworkConnection::Options options;
    options.disconnectWaitMs = 20;
    listener->holdFirstEvent = true;
    auto connection = connected(options);
    server->sendBinary("first");
    ASSERT_TRUE(eventually([&] { return listener->inside.load(); }));
    server->sendBinary("second");
    // The network thread is held inside the first event, so the wait runs out.
    connection->disconnect();
    LogCapture::instance().clear();
    listener->release.open();
    ASSERT_TRUE(eventually([&] { return listener->copy(listener->losses).size() == 1; }));
    EXPECT_EQ(listener->copy(listener->events), std::vector<std::string>{"first"});
    EXPECT_EQ(silenceTimers(), 1u) << "the dropped frame did not re-arm the timer";
    EXPECT_FALSE(LogCapture::instance().contains("from remote"));
}

TEST_F(InProcessConnection, AfterTerminateAServerCloseReachesNobody)
{
    serve();
    auto connection = connected();
    connection->terminate();
    EXPECT_TRUE(LogCapture::instance().contains("Terminating QuorelNetworkConnection", "Debug"));
    server->close(1000, "bye");
    ASSERT_TRUE(eventually([&] {
        return LogCapture::instance().contains("status code 'normal/1000' and reason bye", "Info");
    }));
    drainNetworkThread(*connection);
    EXPECT_TRUE(listener->copy(listener->losses).empty());
}

// The last reference may go on the client's own thread, inside one of its handlers.
TEST_F(InProcessConnection, TheConnectionMayEndInsideItsOwnHandler)
{
    serve();
    auto connection = connected();
    std::weak_ptr<QuorelNetworkConnection> weak = connection;
    struct Dropper : Recorder {
        std::mutex keptMutex;
        std::shared_ptr<QuorelNetworkConnection> kept; // guarded by keptMutex
        void onServerTime(const std::string&) override
        {
            std::shared_ptr<QuorelNetworkConnection> last;
            {
                std::lock_guard lock(keptMutex);
                last = std::move(kept);
            }
        }
    };
    auto dropper = std::make_shared<Dropper>();
    auto second = std::make_shared<QuorelNetworkConnection>("MainConnection/#1", dropper,
                                                            QuorelNetworkConnection::Options{.timerManager = timers});
    connect(*second, serverUrl());
    ASSERT_TRUE(eventually([&] { return server->connectionsOpened() == 2; }));
    std::weak_ptr<QuorelNetworkConnection> secondWeak = second;
    {
        std::lock_guard lock(dropper->keptMutex);
        dropper->kept = std::move(second);
    }
    server->sendPing("1");
    EXPECT_TRUE(eventually([&] { return secondWeak.expired(); }));
    EXPECT_FALSE(weak.expired());
}

// The silence timer hands its ping to the pool; the connection's end waits for that hand-off
// instead of leaving it queued, and the ping then finds the connection gone.
TEST_F(InProcessConnection, TheEndWaitsForASilencePingStillQueuedOnThePoolWhichThenSendsNothing)
{
    serve();
    auto connection = connected();
    testing_support::HeldPoolTasks pool;
    fireSilenceTimer();
    ASSERT_EQ(pool.queued(), 1u) << "the ping was not handed to the pool";

    // The connect's handler holds the connection until it has returned, on the client's thread:
    // the end must come from the owner's reset, or `ended` says nothing of it.
    ASSERT_TRUE(eventually([&] { return connection.use_count() == 1; }));
    std::weak_ptr<QuorelNetworkConnection> weak = connection;
    std::atomic<bool> ended{false};
    std::thread owner([&ended, last = std::move(connection)]() mutable {
        last.reset();
        ended = true;
    });
    // The end has begun once the last reference is gone.
    while (!weak.expired()) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(ended.load()) << "the end did not wait for the queued ping";
    pool.runQueued();
    owner.join();
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(LogCapture::instance().contains("pinging quorel...", "Debug"));
}

} // namespace
