/*
 * Tests WindowsQuorelNetworkConnection from its caller's side: what it asks of its sockets and
 * timers and what it reports to its callback. ConnectionRig joins a loopback service, a Recorder
 * as the callback and a FakeTimerManager, and hands the connection a factory that builds real
 * sockets aimed at that service. Network traffic runs in real time, while pings and pong checks
 * run when a test advances the fake clock. Tests therefore wait for the frame or report they
 * depend on before they move the clock.
 */
#include "Services/Network/Win32WebSocket/WindowsQuorelNetworkConnection.h"
#include "Services/Network/Win32WebSocket/tests/SocketRig.h"

#include "Utilities/StringUtils.h"

#include "testing/FakeTimerManager.h"
#include "testing/LogCapture.h"
#include "testing/ProcessThreads.h"

#include <algorithm>
#include <regex>

namespace {

using namespace std::chrono_literals;
using namespace win32_websocket_tests;
using network::QuorelConnected;
using network::QuorelDisconnectReason;
using network::QuorelMessage;
using network::QuorelResponse;
using network::WindowsQuorelNetworkConnection;
using testing_support::FakeTimerManager;

// The manager's side: records every report.
class Recorder : public network::IQuorelNetworkConnectionCallback {
public:
    void onQuorelConnectionLost(const QuorelDisconnectReason& reason) override
    {
        std::lock_guard lock(mutex);
        lost.push_back(reason);
    }
    void onQuorelConnected(const QuorelConnected& details) override
    {
        std::lock_guard lock(mutex);
        connected.push_back(details);
    }
    void onFailedToCreateConnection(const QuorelResponse& response) override
    {
        std::lock_guard lock(mutex);
        failures.push_back(response);
    }
    void onQuorelEventArrived(const std::shared_ptr<QuorelMessage>& message) override
    {
        std::lock_guard lock(mutex);
        events.push_back(message->message);
    }
    // Server time reports are dropped and so are not part of reports().
    void onServerTime(const std::string&) override {}

    // The predicate runs with mutex held, so it reads the lists directly and must not lock again
    // or call reports(); std::mutex is not recursive.
    template <typename Predicate>
    bool waitFor(Predicate predicate)
    {
        return testing_support::eventually([&] {
            std::lock_guard lock(mutex);
            return predicate();
        });
    }
    // One total over the four lists. The lists only grow, so two equal readings show that nothing
    // the Recorder keeps was reported in between.
    size_t reports()
    {
        std::lock_guard lock(mutex);
        return lost.size() + connected.size() + failures.size() + events.size();
    }

    std::mutex mutex;
    std::vector<QuorelDisconnectReason> lost;  // guarded by mutex
    std::vector<QuorelConnected> connected;    // guarded by mutex
    std::vector<QuorelResponse> failures;      // guarded by mutex
    std::vector<std::string> events;           // guarded by mutex
};

// A native connection on a test-driven timer manager, its sockets aimed at the loopback service.
struct ConnectionRig {
    // make() hands over recorder and timers, so those members have to be built already. That holds
    // because connection is declared last and members are built in the order of their declaration.
    ConnectionRig() : connection(make()) {}
    // The connection lets its sockets go where it likes (a handler, the task pool): every socket it
    // made has ended before the test does, so none of their code runs on into the process's exit.
    ~ConnectionRig()
    {
        connection.reset();
        EXPECT_TRUE(testing_support::eventually([&] {
            std::lock_guard lock(madeMutex);
            return std::all_of(made.begin(), made.end(), [](const auto& socket) { return socket.expired(); });
        }));
    }

    // The factory lambda runs when the connection wants a socket. It captures this, so the rig
    // must outlive the connection; the destructor sees to that by dropping the connection first.
    // What goes into made is a weak_ptr, so the rig itself does not keep a socket alive.
    std::shared_ptr<WindowsQuorelNetworkConnection> make()
    {
        return std::make_shared<WindowsQuorelNetworkConnection>(
            "Main", recorder, timers, [this](const std::string& name) {
                ++socketsMade;
                HalvoWinHttpWebSocket::Options options;
                options.port = sockets.server.port();
                auto socket = std::make_shared<HalvoWinHttpWebSocket>(name, options);
                std::lock_guard lock(madeMutex);
                made.push_back(socket);
                return socket;
            });
    }

    // 777 is the start time that later checks look for: a report either carries it on or has 0 in
    // its place.
    void connect(const std::u16string& url = u"wss://127.0.0.1/v2/events", const std::u16string& token = u"token-value")
    {
        connection->connectToQuorel(url, dovra::encrypted_dovra_string(token), u"", u"",
                                    dovra::encrypted_dovra_string(), u"Perivox/1.0", true, 777, false);
    }

    // Waits for both ends, since the report on this side says nothing about the service's own
    // count. It returns void because the ASSERT macros leave the function with a plain return.
    void connectAndOpen()
    {
        connect();
        ASSERT_TRUE(recorder->waitFor([&] { return !recorder->connected.empty(); }));
        ASSERT_TRUE(testing_support::eventually([&] { return sockets.server.openConnections() == 1; }));
    }

    // Sends one frame from the service and waits until the manager got it.
    void serverSends(const std::string& text, bool binary = false)
    {
        // The lambda drops the lock before the wait below, which takes the same mutex.
        const size_t before = [&] {
            std::lock_guard lock(recorder->mutex);
            return recorder->events.size();
        }();
        sockets.server.sendToAll(text, binary);
        ASSERT_TRUE(recorder->waitFor([&] { return recorder->events.size() == before + 1; }));
    }

    SocketRig sockets;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<FakeTimerManager> timers = std::make_shared<FakeTimerManager>();
    std::atomic<int> socketsMade{0};
    std::mutex madeMutex;
    std::vector<std::weak_ptr<HalvoWinHttpWebSocket>> made; // guarded by madeMutex
    std::shared_ptr<WindowsQuorelNetworkConnection> connection;
};

TEST(WindowsQuorelNetworkConnection, MissingPrerequisitesAreReportedWithoutASocket)
{
    struct Case {
        std::u16string url;
        std::u16string token;
        std::u16string explanation;
    };
    for (const Case& c : {Case{u"", u"token", u"Quorel URL is empty."},
                          Case{u"wss://127.0.0.1/v2/events", u"", u"Bearer token is empty."}}) {
        ConnectionRig rig;
        rig.connect(c.url, c.token);
        std::lock_guard lock(rig.recorder->mutex);
        // No wait is needed: the check runs inside connectToQuorel and reports before it returns.
        ASSERT_EQ(rig.recorder->failures.size(), 1u);
        const QuorelResponse& failure = rig.recorder->failures[0];
        EXPECT_EQ(failure.errorCode, -40);
        EXPECT_EQ(failure.value, c.explanation);
        EXPECT_EQ(failure.quorelUrl, c.url);
        EXPECT_EQ(failure.connectStartTime, 777);
        EXPECT_EQ(failure.certificateError, -1);
        EXPECT_EQ(rig.socketsMade, 0);
    }
}

TEST(WindowsQuorelNetworkConnection, GoneCallbackMakesNoSocketAndReportsNothing)
{
    ConnectionRig rig;
    std::weak_ptr<Recorder> watch = rig.recorder;
    // Moving the pointer out and resetting it drops the last owner. That watch has then expired
    // proves the connection holds its callback weakly, so it has to find the callback gone when it
    // is asked to connect.
    auto recorder = std::move(rig.recorder);
    rig.recorder = std::make_shared<Recorder>(); // the connection still points at the old one
    recorder.reset();
    ASSERT_TRUE(watch.expired());
    rig.connect();
    EXPECT_EQ(rig.socketsMade, 0);
}

TEST(WindowsQuorelNetworkConnection, OpenReportsOnceAndArmsThePing)
{
    ConnectionRig rig;
    rig.connectAndOpen();
    std::lock_guard lock(rig.recorder->mutex);
    ASSERT_EQ(rig.recorder->connected.size(), 1u);
    EXPECT_EQ(rig.recorder->connected[0].quorelUrl, u"/v2/events");
    const auto armed = rig.timers->timers();
    ASSERT_EQ(armed.size(), 1u);
    EXPECT_EQ(armed[0].delayMs, 22500);
}

TEST(WindowsQuorelNetworkConnection, PingGoesAsABinaryFrameWithItsExactText)
{
    ConnectionRig rig;
    // An echoed ping would come back as a frame and clear the wait for a pong, so the service has
    // to stay quiet for the check on the timers below.
    rig.sockets.server.stopEchoing();
    rig.connectAndOpen();
    rig.timers->advance(22500ms);
    ASSERT_TRUE(testing_support::eventually([&] { return rig.sockets.server.messages().size() == 1; }));
    EXPECT_EQ(rig.sockets.server.messagesBinary(), std::vector<bool>{true});
    const std::string ping = rig.sockets.server.messages()[0];
    // The id is a UUID-shaped text in lower case. Keys, their order and the lack of spaces are
    // fixed too, because the whole frame has to match.
    const std::regex form(R"(\{"id":"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}","type":"ping","message":"livenesscheck"\})");
    EXPECT_TRUE(std::regex_match(ping, form)) << ping;
    // The pong check is armed beside the ping.
    const auto armed = rig.timers->timers();
    // The single entry is the pong check, due in 5000 ms; the next ping is not armed until a frame
    // comes in.
    ASSERT_EQ(armed.size(), 1u);
    EXPECT_EQ(armed[0].delayMs, 5000);
}

TEST(WindowsQuorelNetworkConnection, AnyFrameAfterAPingClearsItButOnlyIdAndPongTogetherAreThePong)
{
    struct Case {
        const char* name;
        bool withId;
        bool withPong;
        bool loggedAsPong;
    };
    for (const Case c : {Case{"id only", true, false, false}, Case{"pong only", false, true, false},
                         Case{"both", true, true, true}}) {
        auto& log = testing_support::LogCapture::instance();
        ConnectionRig rig;
        rig.sockets.server.stopEchoing();
        rig.connectAndOpen();
        rig.timers->advance(22500ms);
        ASSERT_TRUE(testing_support::eventually([&] { return rig.sockets.server.messages().size() == 1; }));
        const std::string ping = rig.sockets.server.messages()[0];
        // The ping begins with {"id":" which is 7 characters, and the id takes 36: 32 hex digits
        // and 4 hyphens.
        const std::string id = ping.substr(7, 36);
        log.clear();
        // With both flags the frame holds the ping's id and type pong; with the id alone its type
        // is other. serverSends returns once the event is delivered, so the log check that follows
        // relies on the pong line being written before that delivery.
        rig.serverSends(std::string("{") + (c.withId ? "\"id\":\"" + id + "\"," : "") + "\"type\":\"" +
                        (c.withPong ? "pong" : "other") + "\"}");
        EXPECT_EQ(log.contains("Pong received from remote"), c.loggedAsPong) << c.name;
        // The frame re-armed the ping and cleared the wait: the pong check finds nothing to report.
        rig.timers->advance(5000ms);
        EXPECT_TRUE(rig.recorder->lost.empty()) << c.name;
        // 5000 + 17500 = 22500 ms since the frame, which is when the re-armed ping falls due; a
        // second ping at this point shows that the interval started over with the frame.
        rig.timers->advance(17500ms);
        ASSERT_TRUE(testing_support::eventually([&] { return rig.sockets.server.messages().size() == 2; })) << c.name;
    }
}

TEST(WindowsQuorelNetworkConnection, MissedPongIsOneLossWithStatus4500)
{
    auto& log = testing_support::LogCapture::instance();
    log.clear();
    ConnectionRig rig;
    rig.sockets.server.stopEchoing();
    rig.connectAndOpen();
    rig.timers->advance(22500ms);
    ASSERT_TRUE(testing_support::eventually([&] { return rig.sockets.server.messages().size() == 1; }));
    // The ping left at 22500 ms, so this step brings the clock to 27500, the age the log line
    // gives: with no frame received, it is counted from the opening.
    rig.timers->advance(5000ms);
    // Goes well past another ping and check: the first loss has to have ended both timers, or a
    // second one could follow.
    rig.timers->advance(60000ms);
    std::lock_guard lock(rig.recorder->mutex);
    ASSERT_EQ(rig.recorder->lost.size(), 1u);
    const QuorelDisconnectReason& lost = rig.recorder->lost[0];
    EXPECT_EQ(lost.closeStatus, 4500);
    EXPECT_EQ(lost.quorelUrl, u"wss://127.0.0.1/v2/events");
    // A loss the connection decides on itself does not carry the start time on, while a close from
    // the service does, with 777.
    EXPECT_EQ(lost.connectStartTime, 0);
    EXPECT_FALSE(lost.avoidReconnect || lost.maintenanceShutdown || lost.authError || lost.kelvoError);
    EXPECT_EQ(log.count("No messages received from Quorel since the last pong which was 27500ms ago. Reconnecting "
                        "to recover"),
              1u);
    EXPECT_TRUE(rig.timers->timers().empty());
}

TEST(WindowsQuorelNetworkConnection, CloseCodesBecomeLossesWithTheirLevelTextAndFlags)
{
    struct Case {
        uint16_t code;
        std::string reason;
        std::string level;
        std::string text;
        bool avoidReconnect;
        bool maintenance;
        bool authError;
    };
    const std::string lostWith = "Websocket connection has been lost with status code '";
    // Codes fall into named groups and the name goes into the log: 1011 and 4000 are terminate;
    // 4403, 4404 and 4410 are renegotiate. Of the flags, 1003 sets avoidReconnect, 1001
    // maintenanceShutdown and 1008 authError. For 4000 the reason decides, case included: Replaced
    // sets avoidReconnect, replaced does not. 4999 is a code without a name, whose line leaves the
    // number out and is logged as Error.
    const std::vector<Case> cases = {
        {1000, "bye", "Info", lostWith + "normal/1000' and reason bye", false, false, false},
        {1001, "bye", "Info", lostWith + "going_away/1001' and reason bye", false, true, false},
        {1002, "bye", "Info", lostWith + "protocol_error/1002' and reason bye", false, false, false},
        {1003, "bye", "Info", lostWith + "unsupported/1003' and reason bye", true, false, false},
        {1007, "bye", "Info", lostWith + "inconsistent_datatype/1007' and reason bye", false, false, false},
        {1008, "bye", "Error", lostWith + "policy_violation/1008' and reason bye", false, false, true},
        {1009, "bye", "Error", lostWith + "too_large/1009' and reason bye", false, false, false},
        {1010, "bye", "Error", lostWith + "negotiate_error/1010' and reason bye", false, false, false},
        {1011, "bye", "Info", lostWith + "terminate/1011' and reason bye", false, false, false},
        {4000, "Replaced", "Info", lostWith + "terminate/4000' and reason Replaced", true, false, false},
        {4000, "replaced", "Info", lostWith + "terminate/4000' and reason replaced", false, false, false},
        {4403, "bye", "Info", lostWith + "renegotiate/4403' and reason bye", false, false, false},
        {4404, "bye", "Info", lostWith + "renegotiate/4404' and reason bye", false, false, false},
        {4410, "bye", "Info", lostWith + "renegotiate/4410' and reason bye", false, false, false},
        {4999, "bye", "Error", "Websocket connection has been lost with unknown status code and reason bye", false,
         false, false},
    };
    auto& log = testing_support::LogCapture::instance();
    for (const Case& c : cases) {
        log.clear();
        ConnectionRig rig;
        rig.connectAndOpen();
        rig.sockets.server.closeAll(c.code, c.reason);
        ASSERT_TRUE(rig.recorder->waitFor([&] { return !rig.recorder->lost.empty(); })) << c.code;
        EXPECT_EQ(log.count(c.text, c.level), 1u) << c.code << " " << c.reason;
        {
            // The inner block releases the mutex before reports() below takes it again. The 2
            // expected there is the open plus this one loss.
            std::lock_guard lock(rig.recorder->mutex);
            const QuorelDisconnectReason& lost = rig.recorder->lost[0];
            EXPECT_EQ(lost.closeStatus, c.code);
            EXPECT_EQ(lost.avoidReconnect, c.avoidReconnect) << c.code << " " << c.reason;
            EXPECT_EQ(lost.maintenanceShutdown, c.maintenance) << c.code;
            EXPECT_EQ(lost.authError, c.authError) << c.code;
            EXPECT_FALSE(lost.kelvoError);
            EXPECT_EQ(lost.quorelUrl, u"wss://127.0.0.1/v2/events");
            EXPECT_EQ(lost.connectStartTime, 777);
        }
        // After the close neither timer acts: the armed ping sends nothing and nothing more is reported.
        rig.timers->advance(60000ms);
        EXPECT_EQ(rig.recorder->reports(), 2u) << c.code;
        EXPECT_TRUE(rig.sockets.server.messages().empty());
    }
}

TEST(WindowsQuorelNetworkConnection, DisconnectSignsOutWithAvoidReconnectAndStatus0)
{
    ConnectionRig rig;
    rig.connectAndOpen();
    rig.connection->disconnect();
    ASSERT_TRUE(rig.recorder->waitFor([&] { return !rig.recorder->lost.empty(); }));
    std::lock_guard lock(rig.recorder->mutex);
    ASSERT_EQ(rig.recorder->lost.size(), 1u);
    EXPECT_TRUE(rig.recorder->lost[0].avoidReconnect);
    // The loss from disconnect() carries neither the 1006 that the socket gives for its own close
    // nor the start time: both fields are 0.
    EXPECT_EQ(rig.recorder->lost[0].closeStatus, 0);
    EXPECT_EQ(rig.recorder->lost[0].connectStartTime, 0);
    EXPECT_EQ(rig.recorder->lost[0].quorelUrl, u"wss://127.0.0.1/v2/events");
}

TEST(WindowsQuorelNetworkConnection, TerminatedConnectionReportsNothingMore)
{
    ConnectionRig rig;
    rig.connectAndOpen();
    rig.connection->terminate();
    // Taken after terminate(), so the comparison covers what follows it: the service's close,
    // which on a live connection would be a loss with 4404.
    const size_t before = rig.recorder->reports();
    rig.sockets.server.closeAll(4404, "moved");
    ASSERT_TRUE(testing_support::eventually([&] { return rig.sockets.server.openConnections() == 0; }));
    rig.connection.reset(); // joins the socket's thread: whatever it was to report has run
    EXPECT_EQ(rig.recorder->reports(), before);
}

TEST(WindowsQuorelNetworkConnection, SendAfterAFailureReportsALoss1006)
{
    auto& log = testing_support::LogCapture::instance();
    log.clear();
    ConnectionRig rig;
    rig.sockets.server.refuseUpgradesWith(403);
    rig.connect();
    ASSERT_TRUE(rig.recorder->waitFor([&] { return !rig.recorder->failures.empty(); }));
    rig.connection->sendMessage(u"{\"late\":1}");
    // Locked only after sendMessage: the loss is reported on this thread before the call returns,
    // and the Recorder needs the same mutex to store it.
    std::lock_guard lock(rig.recorder->mutex);
    EXPECT_EQ(rig.recorder->failures[0].httpStatusCode, 403);
    ASSERT_EQ(rig.recorder->lost.size(), 1u);
    EXPECT_EQ(rig.recorder->lost[0].closeStatus, 1006);
    EXPECT_EQ(log.count("'abnormal_close/1006' and reason Error sending message: No WebSocket available"), 1u);
}

TEST(WindowsQuorelNetworkConnection, MessagesReachTheManagerAndSendsReachTheService)
{
    ConnectionRig rig;
    rig.connectAndOpen();
    rig.serverSends("{\"event\":1}", true);
    // The accented letter is one UTF-16 unit and becomes the two bytes c3 a9 in UTF-8. sendMessage
    // picks a binary frame even though the content is text.
    rig.connection->sendMessage(u"{\"hello\":\"\u00e9\"}");
    ASSERT_TRUE(testing_support::eventually([&] { return rig.sockets.server.messages().size() == 1; }));
    EXPECT_EQ(rig.sockets.server.messages()[0], "{\"hello\":\"\xc3\xa9\"}");
    EXPECT_EQ(rig.sockets.server.messagesBinary(), std::vector<bool>{true});
    std::lock_guard lock(rig.recorder->mutex);
    // Checked by index and not by count, because the service echoes the sent message and that echo
    // may have been added already.
    EXPECT_EQ(rig.recorder->events[0], "{\"event\":1}");
}

TEST(WindowsQuorelNetworkConnection, DestructionCallsNoHandlerAndClosesTheSocket)
{
    ConnectionRig rig;
    rig.connectAndOpen();
    const size_t before = rig.recorder->reports();
    // The network thread, and the resolver thread Asio starts from it under the same name.
    EXPECT_GE(testing_support::threadCount("WebSocket"), 1);
    rig.connection.reset();
    // Joined by the destructor; when the last reference went inside a handler that was still
    // returning on the network thread, a helper thread joins it right after.
    EXPECT_TRUE(testing_support::eventually([] { return testing_support::threadCount("WebSocket") == 0; }));
    ASSERT_TRUE(testing_support::eventually([&] { return rig.sockets.server.openConnections() == 0; }));
    // Past both the 22500 ms ping and the 5000 ms check, so a timer that outlived the connection
    // would have fired by now.
    rig.timers->advance(60000ms);
    EXPECT_EQ(rig.recorder->reports(), before);
    EXPECT_TRUE(rig.timers->timers().empty());
}

TEST(WindowsQuorelNetworkConnection, ConnectLogLineHidesTheUrlAndProxyAndNoSecretIsLogged)
{
    auto& log = testing_support::LogCapture::instance();
    log.clear();
    ConnectionRig rig;
    rig.connection->connectToQuorel(u"wss://127.0.0.1/v2/events?epid=private", dovra::encrypted_dovra_string(u"token-value"),
                                    u"", u"", dovra::encrypted_dovra_string(u"proxy-secret"), u"Perivox/1.0", true, 1, false);
    ASSERT_TRUE(rig.recorder->waitFor([&] { return !rig.recorder->connected.empty(); }));
    rig.connection.reset();
    // The whole URL is replaced, not just its query, and the proxy is shown as redacted even when
    // none is given. The count of 1 also proves that the log was captured, which the three checks
    // below need to mean anything.
    EXPECT_EQ(log.count(R"(Connect to Quorel. {"quorelUrl":"<redacted>","proxyAddress":"<redacted>"})", "Info"), 1u);
    EXPECT_TRUE(log.neverMentions("epid=private"));
    EXPECT_TRUE(log.neverMentions("token-value"));
    EXPECT_TRUE(log.neverMentions("proxy-secret"));
}

} // namespace
