/*
 * Exercises HalvoWinHttpWebSocket on its own against a loopback TLS service, from the upgrade
 * request to destruction. A test sets up the service's answers where it needs special ones, makes
 * or opens a socket, acts, and waits on SocketEvents for the expected report, since reports can
 * arrive from the socket's network thread. An attempt ends as an open, a failure or a close, and
 * the tests check which one it was as well as its fields. events.mutex is taken after the calls on
 * the socket, because some of those report before they return.
 */
#include "Services/Network/Win32WebSocket/tests/SocketRig.h"

#include "Services/Certificates/PinningTables.h"
#include "Utilities/Time.h"

#include "testing/LogCapture.h"
#include "testing/LoopbackSockets.h"
#include "testing/ProcessThreads.h"

#include <optional>
#include <tuple>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace win32_websocket_tests;
using testing_support::findHeader;
using testing_support::ServerCertificate;

TEST(HalvoWinHttpWebSocket, UpgradeCarriesTheChannelHeadersAndThePathWithItsQuery)
{
    struct Case {
        std::u16string url;
        std::string resource;
        std::u16string reportedPath;
    };
    // The second URL shows two rules at once. Its port 9 does not keep the socket from reaching
    // the rig's service, and its query goes out sorted by name, b=2&a=1 becoming a=1&b=2. The path
    // reported on opening leaves the query out.
    const std::vector<Case> cases = {
        {u"wss://127.0.0.1/v2/events", "/v2/events", u"/v2/events"},
        {u"wss://127.0.0.1:9/v2/events?b=2&a=1", "/v2/events?a=1&b=2", u"/v2/events"},
    };
    for (const Case& c : cases) {
        SocketRig rig;
        SocketEvents events;
        auto socket = rig.makeSocket(events);
        rig.connect(*socket, c.url);
        ASSERT_TRUE(events.waitFor([&] { return !events.opened.empty(); }));
        const auto requests = rig.server.upgradeRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(findHeader(requests[0], "User-Agent"), "Perivox/1.0");
        EXPECT_EQ(findHeader(requests[0], "Authorization"), "Bearer token-value");
        const auto tracking = findHeader(requests[0], "TrackingID");
        ASSERT_TRUE(tracking);
        EXPECT_EQ(tracking->rfind("ITCLIENT_", 0), 0u) << *tracking;
        std::lock_guard lock(events.mutex);
        EXPECT_EQ(events.opened[0].quorelUrl, c.reportedPath);
        EXPECT_TRUE(events.failures.empty());
    }
}

TEST(HalvoWinHttpWebSocket, OpenReportsTheServerDateAndTheRestrictedNetworkHeader)
{
    struct Case {
        std::optional<std::string> date;
        std::optional<std::string> restricted;
        std::u16string expectedDate;
        bool expectedRestricted;
    };
    // The date is reported as milliseconds since 1970 in text form: 10 seconds past the epoch
    // becomes 10000, and a missing header gives an empty text. The restricted flag needs the exact
    // lower-case true; TRUE counts as not restricted.
    const std::vector<Case> cases = {
        {"Thu, 01 Jan 1970 00:00:10 GMT", "true", u"10000", true},
        {std::nullopt, "TRUE", u"", false},
        {std::nullopt, std::nullopt, u"", false},
    };
    for (const Case& c : cases) {
        SocketRig rig;
        if (c.date) {
            rig.server.addUpgradeAnswerHeader("date", *c.date);
        }
        if (c.restricted) {
            rig.server.addUpgradeAnswerHeader("restricted-network", *c.restricted);
        }
        SocketEvents events;
        auto socket = rig.makeSocket(events);
        rig.connect(*socket);
        ASSERT_TRUE(events.waitFor([&] { return !events.opened.empty(); }));
        std::lock_guard lock(events.mutex);
        EXPECT_EQ(events.opened[0].date, c.expectedDate);
        EXPECT_EQ(events.opened[0].restrictedNetwork, c.expectedRestricted);
        EXPECT_EQ(events.opened[0].certificateError, 0);
    }
}

TEST(HalvoWinHttpWebSocket, RefusedUpgradeEndsInOneFailureWithTheStatus)
{
    for (const int status : {401, 403, 407}) {
        SocketRig rig;
        rig.server.refuseUpgradesWith(status);
        SocketEvents events;
        auto socket = rig.makeSocket(events);
        rig.connect(*socket, u"wss://127.0.0.1/events?x=1");
        ASSERT_TRUE(events.waitFor([&] { return !events.failures.empty(); }));
        // Closing afterwards still reports the handles closing, once.
        socket->close();
        ASSERT_TRUE(events.waitFor([&] { return !events.closes.empty(); }));
        std::lock_guard lock(events.mutex);
        // Counted after close() has been reported, so a second failure raised by closing would
        // show up here.
        ASSERT_EQ(events.failures.size(), 1u) << status;
        const network::QuorelResponse& failure = events.failures[0];
        EXPECT_EQ(failure.httpStatusCode, status);
        EXPECT_EQ(failure.value, u"Failed to read a 101 from Quorel - connection failed");
        EXPECT_EQ(failure.errorCode, 0);
        // The failure names host, path and query but drops the scheme, unlike an open, which
        // reports the path alone.
        EXPECT_EQ(failure.quorelUrl, u"127.0.0.1/events?x=1");
        EXPECT_EQ(failure.connectStartTime, 1234);
        EXPECT_FALSE(failure.certPinningFailed);
        EXPECT_TRUE(events.opened.empty());
        ASSERT_EQ(events.closes.size(), 1u);
        EXPECT_EQ(events.closes[0].code, 1006);
        EXPECT_EQ(events.closes[0].reason, u"Socket closed");
    }
}

// The socket offers no extension and no subprotocol: a 101 that names one cannot be completed and
// ends the attempt as a failed upgrade; a 101 naming neither opens.
TEST(HalvoWinHttpWebSocket, UpgradeAnswerNamingAnUnofferedExtensionOrSubprotocolFails)
{
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Sec-WebSocket-Extensions", "permessage-deflate"},
        {"Sec-WebSocket-Protocol", "quorel.v2"},
    };
    for (const auto& [name, value] : refused) {
        SCOPED_TRACE(name);
        SocketRig rig;
        rig.server.addUpgradeAnswerHeader(name, value);
        SocketEvents events;
        auto socket = rig.makeSocket(events);
        rig.connect(*socket, u"wss://127.0.0.1/events?x=1");
        ASSERT_TRUE(events.waitFor([&] { return !events.failures.empty(); }));
        // The service had already answered 101, so the socket itself has to drop the connection.
        // Waiting for the count to reach 0 shows that it did, and settles the state before the
        // send.
        EXPECT_TRUE(testing_support::eventually([&] { return rig.server.openConnections() == 0; }));
        // Sent before events.mutex is taken, because send() on a socket without a connection
        // reports a close before it returns, as SendAfterAFailureReportsNoWebSocketEachTime shows.
        socket->send(u"after", HalvoWinHttpWebSocket::Binary);
        EXPECT_TRUE(rig.server.messages().empty());
        std::lock_guard lock(events.mutex);
        ASSERT_EQ(events.failures.size(), 1u);
        const network::QuorelResponse& failure = events.failures[0];
        EXPECT_EQ(failure.value, u"Error on Websocket Complete Upgrade");
        // The 101 is not passed on as a status: httpStatusCode stays 0, so the value text tells
        // this failure from a refused upgrade.
        EXPECT_EQ(failure.httpStatusCode, 0);
        EXPECT_EQ(failure.errorCode, 0);
        EXPECT_EQ(failure.quorelUrl, u"127.0.0.1/events?x=1");
        EXPECT_FALSE(failure.certPinningFailed);
        EXPECT_TRUE(events.opened.empty());
        EXPECT_TRUE(events.messages.empty());
    }
    SocketRig rig;
    SocketEvents events;
    auto socket = rig.openSocket(events);
    std::lock_guard lock(events.mutex);
    EXPECT_TRUE(events.failures.empty());
}

TEST(HalvoWinHttpWebSocket, UntrustedPinEndsBeforeTheUpgradeWithItsDetails)
{
    SocketRig rig;
    // Has to be in place before connect and stay until the failure is in; declared ahead of the
    // socket, it is destroyed after it.
    const cert::ScopedPinningTables tables(cert::PinningTables{.blockedHosts = {"127.0.0.1"}});
    SocketEvents events;
    auto socket = rig.makeSocket(events);
    rig.connect(*socket);
    ASSERT_TRUE(events.waitFor([&] { return !events.failures.empty(); }));
    // The refusal comes before the HTTP request, so the Authorization header with the token has
    // not left yet.
    EXPECT_TRUE(rig.server.upgradeRequests().empty());
    std::lock_guard lock(events.mutex);
    const network::QuorelResponse& failure = events.failures[0];
    EXPECT_EQ(failure.errorCode, 8);
    EXPECT_TRUE(failure.certPinningFailed);
    EXPECT_FALSE(failure.certificateDetails.empty());
    // -1 is what a failure carries when no connection was tried, as in
    // MissingPrerequisitesAreReportedWithoutASocket; here a certificate was seen, so the field has
    // to hold something else.
    EXPECT_NE(failure.certificateError, -1);
    EXPECT_TRUE(events.opened.empty());
}

TEST(HalvoWinHttpWebSocket, ChainOpenSslRefusesGivesTheTlsRecord)
{
    SocketRig rig(ServerCertificate::UnknownAuthority);
    SocketEvents events;
    auto socket = rig.makeSocket(events);
    rig.connect(*socket);
    ASSERT_TRUE(events.waitFor([&] { return !events.failures.empty(); }));
    std::lock_guard lock(events.mutex);
    const network::QuorelResponse& failure = events.failures[0];
    // errorCode and certPinningFailed are the same as for an untrusted pin. The record of a
    // refused chain adds the fixed text bad cert, a certificateError of 0 and the mitmCertificate
    // flag.
    EXPECT_EQ(failure.errorCode, 8);
    EXPECT_TRUE(failure.certPinningFailed);
    EXPECT_EQ(failure.certificateDetails, u"bad cert");
    EXPECT_EQ(failure.certificateError, 0);
    EXPECT_TRUE(failure.mitmCertificate);
}

TEST(HalvoWinHttpWebSocket, DeliversTextAndBinaryMessagesAlikeAndSends)
{
    SocketRig rig;
    SocketEvents events;
    auto socket = rig.openSocket(events);
    rig.server.sendToAll("{\"text\":1}", false);
    rig.server.sendToAll("{\"binary\":2}", true);
    ASSERT_TRUE(events.waitFor([&] { return events.messages.size() == 2; }));
    socket->send(u"out-binary", HalvoWinHttpWebSocket::Binary);
    socket->send(u"out-text", HalvoWinHttpWebSocket::Text);
    // The server echoes each; the echoes arrive after both were written.
    ASSERT_TRUE(events.waitFor([&] { return events.messages.size() == 4; }));
    EXPECT_EQ(rig.server.messages(), (std::vector<std::string>{"out-binary", "out-text"}));
    std::lock_guard lock(events.mutex);
    EXPECT_EQ(events.messages[0], "{\"text\":1}");
    EXPECT_EQ(events.messages[1], "{\"binary\":2}");
}

// A ping or a message leaves as one TCP segment on a socket with Nagle's algorithm off; sent in two
// pieces, each message waited about 40 ms for the service's delayed ACK.
TEST(HalvoWinHttpWebSocket, ASmallMessageLeavesInOneSegmentOnASocketWithoutDelay)
{
    SocketRig rig;
    SocketEvents events;
    auto socket = rig.openSocket(events);
    // Both ends of the connection live in this process, and the peer port tells them apart. With
    // the socket on port 40000 and the service on 50000, the first lookup asks for a peer of
    // 50000, the second for a peer of 40000 with 50000 as its own port.
    const int socketEnd = testing_support::findTcpSocket(rig.server.port());
    ASSERT_GE(socketEnd, 0);
    const auto ports = testing_support::tcpPortsOf(socketEnd);
    ASSERT_TRUE(ports);
    const int serviceEnd = testing_support::findTcpSocket(ports->local, rig.server.port());
    ASSERT_GE(serviceEnd, 0);
    EXPECT_TRUE(testing_support::hasNoDelay(socketEnd));

    for (const int kind : {HalvoWinHttpWebSocket::Binary, HalvoWinHttpWebSocket::Text,
                           HalvoWinHttpWebSocket::BinaryWithState}) {
        SCOPED_TRACE(kind);
        size_t echoes = 0;
        // The predicate returns true at once: waitFor is used here just to read the size under the
        // lock. Counting from there makes the wait below end on this message's echo and not on an
        // earlier one.
        events.waitFor([&] {
            echoes = events.messages.size();
            return true;
        });
        // Read after the previous echo has arrived, so segments of earlier messages are already in
        // the count. The difference is unsigned and stays right if the counter wraps.
        const uint32_t before = testing_support::dataSegmentsIn(serviceEnd);
        socket->send(u"{\"id\":\"" + std::u16string(1, static_cast<char16_t>(u'0' + kind)) + u"\"}", kind);
        ASSERT_TRUE(events.waitFor([&] { return events.messages.size() > echoes; }));
        EXPECT_EQ(testing_support::dataSegmentsIn(serviceEnd) - before, 1u);
    }
}

// Outgoing texts arrive byte for byte, zero units included (the conversion used to stop at the
// first zero, so a message holding one arrived shortened), or are refused with an Error line when
// they have no UTF-8 form; the socket stays usable either way.
TEST(HalvoWinHttpWebSocket, OutgoingTextsArriveByteForByteOrAreRefused)
{
    using namespace std::string_literals;
    // The s suffix keeps zeros inside a literal, where a conversion from a plain pointer would
    // stop at the first. The pair D83D DE00 is U+1F600, that is 0x10000 + 0x3D * 0x400 + 0x200,
    // and takes four bytes in UTF-8. The unpaired case is written as two literals because the hex
    // escape would otherwise swallow the c and d that follow. A case without expected bytes is one
    // that has to be refused.
    const std::vector<std::tuple<const char*, std::u16string, std::optional<std::string>>> cases = {
        {"empty", u"", ""},
        {"a zero alone", u"\0"s, "\0"s},
        {"a zero in the middle", u"{\"a\":\"x\0y\"}"s, "{\"a\":\"x\0y\"}"s},
        {"four-byte characters", u"\xD83D\xDE00 \xD83C\xDF89", "\xF0\x9F\x98\x80 \xF0\x9F\x8E\x89"},
        {"an unpaired surrogate", u"ab\xD800" u"cd", std::nullopt},
    };
    auto& log = testing_support::LogCapture::instance();
    SocketRig rig;
    rig.server.stopEchoing();
    SocketEvents events;
    auto socket = rig.openSocket(events);
    // Index of the current case's first message in the service's list, which grows over the whole
    // test. Four delivered cases add two messages each and the refused one adds just its marker,
    // so it stands at 9 after the first kind and at 18 at the end.
    size_t arrived = 0;
    for (const int kind : {HalvoWinHttpWebSocket::Binary, HalvoWinHttpWebSocket::Text}) {
        for (const auto& [label, text, expected] : cases) {
            SCOPED_TRACE(std::string(label) + (kind == HalvoWinHttpWebSocket::Text ? " as text" : " as binary"));
            // A plain copy for the waiting lambda: capturing a structured binding is allowed only
            // from C++20 on.
            const std::optional<std::string> bytes = expected;
            log.clear();
            socket->send(text, kind);
            // A marker after each: what arrived before it is all the case sent.
            socket->send(u"marker", kind);
            ASSERT_TRUE(testing_support::eventually([&] { return rig.server.messages().size() >= arrived + (bytes ? 2 : 1); }));
            const auto messages = rig.server.messages();
            if (bytes) {
                // The wait accepts more messages than expected; the exact count catches a text
                // that arrived twice or in pieces.
                ASSERT_EQ(messages.size(), arrived + 2);
                EXPECT_EQ(messages[arrived], *bytes);
                EXPECT_EQ(rig.server.messagesBinary()[arrived], kind == HalvoWinHttpWebSocket::Binary);
            } else {
                ASSERT_EQ(messages.size(), arrived + 1);
                EXPECT_TRUE(log.contains("Error sending message: (error code)1113", "Error"));
            }
            EXPECT_EQ(messages.back(), "marker");
            arrived = messages.size();
        }
    }
    std::lock_guard lock(events.mutex);
    EXPECT_TRUE(events.closes.empty());
}

TEST(HalvoWinHttpWebSocket, FragmentsOfOneMessageAreDeliveredOnceJoined)
{
    for (const bool binary : {false, true}) {
        SocketRig rig;
        SocketEvents events;
        auto socket = rig.openSocket(events);
        // Three frames must give one entry. The whole message sent after them shows that nothing
        // else was delivered in between: one entry per fragment would put it in fourth place, not
        // second.
        rig.server.sendFragmentsToAll({"{\"par", "ts\":", "3}"}, binary);
        rig.server.sendToAll("{\"after\":1}", binary);
        ASSERT_TRUE(events.waitFor([&] { return events.messages.size() == 2; })) << binary;
        std::lock_guard lock(events.mutex);
        EXPECT_EQ(events.messages[0], "{\"parts\":3}") << binary;
        EXPECT_EQ(events.messages[1], "{\"after\":1}");
    }
}

TEST(HalvoWinHttpWebSocket, PeerCloseReportsItsStatusAndReasonOrThatNoneWasRead)
{
    // The code is passed on as received in both cases. A close frame without a reason gets the
    // fixed text in place of an empty one.
    const std::vector<std::tuple<uint16_t, std::string, std::u16string>> cases = {
        {4404, "moved", u"moved"},
        {1000, "", u"Close status not read"},
    };
    for (const auto& [status, reason, expected] : cases) {
        SocketRig rig;
        SocketEvents events;
        auto socket = rig.openSocket(events);
        rig.server.closeAll(status, reason);
        ASSERT_TRUE(events.waitFor([&] { return !events.closes.empty(); }));
        std::lock_guard lock(events.mutex);
        EXPECT_EQ(events.closes[0].code, status);
        EXPECT_EQ(events.closes[0].reason, expected);
    }
}

TEST(HalvoWinHttpWebSocket, SendAfterAFailureReportsNoWebSocketEachTime)
{
    SocketRig rig;
    rig.server.refuseUpgradesWith(403);
    SocketEvents events;
    auto socket = rig.makeSocket(events);
    rig.connect(*socket);
    ASSERT_TRUE(events.waitFor([&] { return !events.failures.empty(); }));
    socket->send(u"late", HalvoWinHttpWebSocket::Binary);
    socket->send(u"later", HalvoWinHttpWebSocket::BinaryWithState);
    std::lock_guard lock(events.mutex);
    // There is no wait here: a send without a connection calls the close handler before it
    // returns, once per call.
    ASSERT_EQ(events.closes.size(), 2u);
    for (const auto& close : events.closes) {
        EXPECT_EQ(close.code, 1006);
        EXPECT_EQ(close.reason, u"Error sending message: No WebSocket available");
    }
}

TEST(HalvoWinHttpWebSocket, OwnCloseOfAnOpenSocketReportsSocketClosed)
{
    SocketRig rig;
    SocketEvents events;
    auto socket = rig.openSocket(events);
    socket->close();
    ASSERT_TRUE(events.waitFor([&] { return !events.closes.empty(); }));
    std::lock_guard lock(events.mutex);
    // Closing from this side is reported as 1006, not as a normal 1000, so it looks the same as
    // the close after a refused upgrade or a missed deadline.
    EXPECT_EQ(events.closes[0].code, 1006);
    EXPECT_EQ(events.closes[0].reason, u"Socket closed");
}

TEST(HalvoWinHttpWebSocket, DestructionCallsNoHandlerAndLeavesNoThread)
{
    SocketRig rig;
    SocketEvents events;
    auto socket = rig.openSocket(events);
    const size_t before = events.count();
    // The network thread, and the resolver thread Asio starts from it under the same name.
    EXPECT_GE(testing_support::threadCount("WebSocket"), 1);
    socket.reset(); // joins the socket's network thread
    // Joined by the destructor; when the last reference went inside a handler that was still
    // returning on the network thread, a helper thread joins it right after.
    EXPECT_TRUE(testing_support::eventually([] { return testing_support::threadCount("WebSocket") == 0; }));
    ASSERT_TRUE(testing_support::eventually([&] { return rig.server.openConnections() == 0; }));
    // Compared after the thread and the connection are both gone, so a report made late during the
    // teardown would still be counted.
    EXPECT_EQ(events.count(), before);
}

TEST(HalvoWinHttpWebSocket, NothingSecretReachesTheLog)
{
    auto& log = testing_support::LogCapture::instance();
    log.clear();
    SocketRig rig;
    SocketEvents events;
    auto socket = rig.openSocket(events);
    socket.reset();
    // A line that must be there proves that the capture saw this connection; without it the next
    // check would pass on an empty log.
    EXPECT_TRUE(log.contains("Begin Connect...."));
    EXPECT_TRUE(log.neverMentions("token-value"));
}

} // namespace

namespace {

// A loopback port whose connections the kernel accepts and nobody ever answers.
class SilentListener {
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads it back
    // once bind has run. accept() is never called: listen alone is enough for a client to complete
    // its TCP connection, which then waits in the backlog.
    SilentListener()
    {
        mFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        EXPECT_EQ(::bind(mFd, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(mFd, 4), 0);
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(mFd); }
    uint16_t port() const { return mPort; }

private:
    int mFd = -1;
    uint16_t mPort = 0;
};

// The real deadline is 22500 ms; the test's is a millisecond, which a server that never answers
// the TLS handshake always outlasts.
TEST(HalvoWinHttpWebSocket, UnansweredUpgradeEndsAtItsDeadlineAsAClosedSocket)
{
    SilentListener silent;
    SocketEvents events;
    // Built by hand, since the rig's service would answer the handshake. The listener is declared
    // first and so keeps its port until the socket has gone.
    HalvoWinHttpWebSocket::Options options;
    options.port = silent.port();
    options.upgradeTimeout = std::chrono::milliseconds(1);
    auto socket = std::make_shared<HalvoWinHttpWebSocket>("Main/Connection", options);
    events.attach(*socket);
    socket->connect(u"wss://127.0.0.1/events", dovra::encrypted_dovra_string(u"token-value"), u"", u"",
                    dovra::encrypted_dovra_string(), u"Perivox/1.0", false, 1);
    ASSERT_TRUE(events.waitFor([&] { return !events.closes.empty(); }));
    std::lock_guard lock(events.mutex);
    // A missed deadline takes the close path, not the failure path: no HTTP or certificate result
    // exists to report.
    EXPECT_TRUE(events.failures.empty());
    EXPECT_TRUE(events.opened.empty());
    ASSERT_EQ(events.closes.size(), 1u);
    EXPECT_EQ(events.closes[0].code, 1006);
    EXPECT_EQ(events.closes[0].reason, u"Socket closed");
}

} // namespace
