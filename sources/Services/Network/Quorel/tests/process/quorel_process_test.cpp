// The child-process connection against a child that answers on the shared-memory channel:
// commands out, events in and in order, the heartbeat windows, the end of the child, disconnect and
// terminate, and what the connect request carries.

#include "QuorelProcessRig.h"

#include "Utilities/StringUtils.h"

#include <cpprest/json.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>
#include <cstring>
#include <thread>

namespace quorel_process_test {
namespace {

using testing_support::eventually;
using testing_support::LogCapture;
using std::chrono::milliseconds;

class QuorelProcessTest : public QuorelProcessRig {};

// A child that never sends a heartbeat is declared dead once a window passes without one: 200,000
// ms when the monitor watches it, 10,000 ms when it cannot.
TEST_F(QuorelProcessTest, NoHeartBeatInAWindowIsALoss)
{
    struct Case {
        bool monitor;
        milliseconds window;
        const char* logLine;
    };
    for (const Case& c : {Case{true, milliseconds(200000),
                                "Managed to setup process based child process monitoring, setting up heartbeat for hang "
                                "detection."},
                           Case{false, milliseconds(10000),
                                "Unable to setup process based child process monitoring, falling back to heartbeat "
                                "based one."}}) {
        SCOPED_TRACE(c.window.count());
        auto recorded = std::make_shared<RecordingCallback>();
        callback = recorded;
        auto connection = c.monitor ? make() : make("Main", withoutMonitor());
        ASSERT_EQ(connection->initialize(), 0);
        EXPECT_EQ(connection->heartBeatWindow(), c.window);
        EXPECT_TRUE(LogCapture::instance().contains(c.logLine, "Info"));

        timers->advance(c.window - milliseconds(1));
        EXPECT_TRUE(recorded->of("lost").empty());
        timers->advance(milliseconds(1));
        const auto lost = recorded->of("lost");
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_TRUE(lost[0].reason.quorelUrl.empty());
        EXPECT_FALSE(lost[0].reason.avoidReconnect);
        EXPECT_EQ(connection->childPid(), 0); // handles released; the channel stays until terminate
        EXPECT_TRUE(LogCapture::instance().contains(
            "Received no heartbeat from the Quorel process for some time, we consider it dead and restarting it."));

        timers->advance(c.window * 3);
        EXPECT_EQ(recorded->of("lost").size(), 1u); // the timer stopped with the loss
    }
}

// A heartbeat in every window keeps the connection, and each heartbeat gets one HeartBeat command.
TEST_F(QuorelProcessTest, EachHeartBeatIsAnsweredOnceAndKeepsTheConnection)
{
    auto connection = make("Main", withoutMonitor());
    ASSERT_EQ(connection->initialize(), 0);
    for (int window = 0; window < 3; ++window) {
        const size_t before = LogCapture::instance().count("HEARTBEAT DETECTED!!!");
        connection->sendMessage(u"beat 2");
        ASSERT_TRUE(eventually([&] { return LogCapture::instance().count("HEARTBEAT DETECTED!!!") == before + 2; }));
        scheduler->drain(); // the answers go out from the connection's tasks
        timers->advance(milliseconds(10000));
    }
    EXPECT_TRUE(callback->of("lost").empty());
    const auto report = web::json::value::parse(ask(*connection, "report"));
    EXPECT_EQ(report.at("heartBeats").as_integer(), 6);

    timers->advance(milliseconds(10000)); // a window without one
    EXPECT_EQ(callback->of("lost").size(), 1u);
}

// The child's end, seen by the monitor, is reported as a loss from the connection's task manager,
// and the ended child is reaped.
TEST_F(QuorelProcessTest, TheChildsEndIsALossWithAnEmptyUrl)
{
    auto connection = make();
    ASSERT_EQ(connection->initialize(), 0);
    const pid_t pid = connection->childPid();
    connection->sendMessage(u"exit");
    ASSERT_TRUE(scheduler->drainUntil([&] { return !callback->of("lost").empty(); }));
    const auto lost = callback->of("lost");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_TRUE(lost[0].reason.quorelUrl.empty());
    EXPECT_FALSE(lost[0].reason.avoidReconnect);
    EXPECT_EQ(lost[0].reason.closeStatus, 0);
    EXPECT_TRUE(LogCapture::instance().contains("Quorel process died."));
    EXPECT_TRUE(eventually([&] { return reaped(pid); }));
    timers->advance(milliseconds(400000));
    EXPECT_EQ(callback->of("lost").size(), 1u);
}

// After disconnect only Terminate goes out; the child's ConnectionLost reaches the manager at once,
// with avoidReconnect set whatever the payload said; terminate twice sends one Terminate.
TEST_F(QuorelProcessTest, AfterDisconnectOnlyTerminateGoesOut)
{
    auto connection = make();
    ASSERT_EQ(connection->initialize(), 0);
    const pid_t pid = connection->childPid();
    connection->pingQuorel();
    connection->disconnect();
    // The child answers Disconnect with ConnectionLost {"avoidReconnect": false}; no task runs it.
    ASSERT_TRUE(eventually([&] { return !callback->of("lost").empty(); }));
    EXPECT_TRUE(callback->of("lost")[0].reason.avoidReconnect);
    EXPECT_TRUE(LogCapture::instance().contains("Quorel connection lost while disconnecting which is expected."));

    connection->pingQuorel();
    connection->pongQuorel();
    connection->sendMessage(u"beat 1");
    connection->connectToQuorel(u"wss://q", dovra::encrypted_dovra_string(u"t"), u"", u"",
                                dovra::encrypted_dovra_string(u""), u"ua", true, 1, false);
    connection->disconnect();
    connection->terminate();
    connection->terminate();
    connections.clear();
    connection.reset();
    // The child takes Terminate also when the channel closes while it still sends the
    // ConnectionLost payload.
    ASSERT_TRUE(eventually([&] { return reaped(pid); }));
    EXPECT_EQ(commandsSeen(), (std::vector<int>{3, 5, 1}));
    scheduler->drain();
    EXPECT_EQ(callback->of("lost").size(), 1u);
}

// Payload members that are missing read as empty, 0 or false, and "value" goes where each event
// kind wants it.
TEST_F(QuorelProcessTest, PayloadsFillTheirRecords)
{
    auto connection = make();
    ASSERT_EQ(connection->initialize(), 0);
    connection->sendMessage(u"emit 3 {\"quorelUrl\":\"wss://a\"}");
    connection->sendMessage(u"emit 2 {\"quorelUrl\":\"wss://b\",\"value\":\"chain\",\"proxyUrl\":\"p\","
                            u"\"certificateError\":7,\"mitmCertificate\":true,\"errorCode\":9}");
    connection->sendMessage(u"emit 4 {\"value\":\"refused\",\"httpStatusCode\":503,\"connectStartTime\":"
                            u"1700000000123,\"errorCode\":\"not a number\"}");
    connection->sendMessage(u"emit 1 {\"avoidReconnect\":true,\"maintenanceShutdown\":true,\"authError\":true,"
                            u"\"kelvoError\":true,\"closeStatus\":1008,\"quorelUrl\":\"wss://c\",\"connectStartTime\":42}");
    connection->sendMessage(u"emit 3 {\"restrictedNetwork\":true,\"certificateError\":3,\"date\":\"Mon\"}");
    ASSERT_TRUE(scheduler->drainUntil([&] { return callback->entries().size() == 5; }));
    const auto entries = callback->entries();

    ASSERT_EQ(entries[0].kind, "connected");
    EXPECT_EQ(entries[0].connected.quorelUrl, u"wss://a");
    EXPECT_FALSE(entries[0].connected.restrictedNetwork);
    EXPECT_EQ(entries[0].connected.certificateError, 0);

    ASSERT_EQ(entries[1].kind, "failed");
    EXPECT_EQ(entries[1].response.certificateDetails, u"chain");
    EXPECT_TRUE(entries[1].response.value.empty());
    EXPECT_TRUE(entries[1].response.certPinningFailed);
    EXPECT_EQ(entries[1].response.certificateError, 7);
    EXPECT_TRUE(entries[1].response.mitmCertificate);
    EXPECT_EQ(entries[1].response.errorCode, 9);
    EXPECT_EQ(entries[1].response.proxyUrl, u"p");

    ASSERT_EQ(entries[2].kind, "failed");
    EXPECT_EQ(entries[2].response.value, u"refused");
    EXPECT_TRUE(entries[2].response.certificateDetails.empty());
    EXPECT_FALSE(entries[2].response.certPinningFailed);
    EXPECT_EQ(entries[2].response.httpStatusCode, 503);
    EXPECT_EQ(entries[2].response.connectStartTime, 1700000000123);
    EXPECT_EQ(entries[2].response.errorCode, 0);
    EXPECT_EQ(entries[2].response.certificateError, 0);

    ASSERT_EQ(entries[3].kind, "lost");
    EXPECT_TRUE(entries[3].reason.avoidReconnect && entries[3].reason.maintenanceShutdown &&
                entries[3].reason.authError && entries[3].reason.kelvoError);
    EXPECT_FALSE(entries[3].reason.serviceGone || entries[3].reason.serverError);
    EXPECT_EQ(entries[3].reason.closeStatus, 1008);
    EXPECT_EQ(entries[3].reason.quorelUrl, u"wss://c");
    EXPECT_EQ(entries[3].reason.connectStartTime, 42);

    ASSERT_EQ(entries[4].kind, "connected");
    EXPECT_TRUE(entries[4].connected.restrictedNetwork);
    EXPECT_EQ(entries[4].connected.certificateError, 3);
    EXPECT_EQ(entries[4].connected.date, u"Mon");
}

// Bad input from the child: a state payload that is not JSON is logged by the queue that ran it and
// calls nothing; an unknown event code is ignored; the channel goes on working after both.
TEST_F(QuorelProcessTest, BadInputFromTheChildCallsNothing)
{
    auto connection = make();
    ASSERT_EQ(connection->initialize(), 0);
    connection->sendMessage(u"emit 3 this is not json");
    connection->sendMessage(u"emit 9 {\"quorelUrl\":\"x\"}");
    connection->sendMessage(u"emit 42");
    connection->sendMessage(u"emit 6 Mon, 14 Dec 2026 23:00:00 GMT");
    connection->sendMessage(u"emit 3 {\"quorelUrl\":\"after\"}");
    ASSERT_TRUE(scheduler->drainUntil([&] { return callback->entries().size() == 2; }));
    scheduler->drain();
    const auto entries = callback->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(callback->of("time").at(0).text, "Mon, 14 Dec 2026 23:00:00 GMT");
    EXPECT_EQ(callback->of("connected").at(0).connected.quorelUrl, u"after");
    EXPECT_TRUE(LogCapture::instance().contains(" Queue: QuorelProcess Exception: ", "Error"));
}

// State events reach the manager in the order the child sent them, even back to back.
TEST_F(QuorelProcessTest, ConnectedThenLostArriveInOrder)
{
    auto connection = make();
    ASSERT_EQ(connection->initialize(), 0);
    connection->sendMessage(u"pairs 100");
    ASSERT_TRUE(scheduler->drainUntil([&] { return callback->entries().size() == 200; }));
    const auto entries = callback->entries();
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(entries[2 * i].kind, "connected");
        EXPECT_EQ(entries[2 * i].connected.quorelUrl, u"c" + StringUtils::utf8ToWide(std::to_string(i)));
        ASSERT_EQ(entries[2 * i + 1].kind, "lost");
        EXPECT_EQ(entries[2 * i + 1].reason.quorelUrl, u"l" + StringUtils::utf8ToWide(std::to_string(i)));
    }
}

// The connect request as the child reads its 28,824 bytes: every text in its field, zeros after
// it, the flags and the time; the secrets appear in no log line.
TEST_F(QuorelProcessTest, TheConnectRequestReachesTheChildByteForByte)
{
    auto connection = make();
    ASSERT_EQ(connection->initialize(), 0);
    const std::string token = "eyJ-secret-token-" + std::string(8191 - 17, 'T');
    const std::string password = "proxy-secret-" + std::string(2047 - 13, 'P');
    connection->connectToQuorel(u"wss://events.example/stream?x=1", dovra::encrypted_dovra_string(StringUtils::utf8ToWide(token)),
                                u"http://proxy:3128", u"proxy user", dovra::encrypted_dovra_string(StringUtils::utf8ToWide(password)),
                                StringUtils::utf8ToWide(std::string(127, 'U')), true, 1765753200123, true);
    ASSERT_TRUE(eventually([&] { return !callback->of("event").empty(); }));
    const auto report = web::json::value::parse(callback->of("event")[0].text);
    EXPECT_EQ(report.at("size").as_integer(), 28824);
    EXPECT_EQ(report.at("quorelUrl").as_string(), "wss://events.example/stream?x=1");
    EXPECT_EQ(report.at("bearerToken").as_string(), token);
    EXPECT_EQ(report.at("proxyAddress").as_string(), "http://proxy:3128");
    EXPECT_EQ(report.at("proxyUser").as_string(), "proxy user");
    EXPECT_EQ(report.at("proxyPassword").as_string(), password);
    EXPECT_EQ(report.at("userAgent").as_string(), std::string(127, 'U'));
    EXPECT_EQ(report.at("itClientTracking").as_integer(), 1);
    EXPECT_EQ(report.at("connectStartTime").as_number().to_int64(), 1765753200123);
    EXPECT_EQ(report.at("timeoutServerPings").as_integer(), 1);
    EXPECT_TRUE(report.at("restIsZero").as_bool());
    ASSERT_TRUE(scheduler->drainUntil([&] { return !callback->of("connected").empty(); }));
    EXPECT_EQ(callback->of("connected")[0].connected.quorelUrl, u"wss://events.example/stream?x=1");

    EXPECT_TRUE(LogCapture::instance().neverMentions("eyJ-secret-token"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("proxy-secret"));
}

std::string hexOf(const std::string& bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : bytes) {
        hex += kHex[static_cast<unsigned char>(byte) >> 4];
        hex += kHex[static_cast<unsigned char>(byte) & 0x0f];
    }
    return hex;
}

// A message reaches the child as the UTF-8 of every unit, byte for byte, or not at all: a text with
// an unpaired surrogate has no UTF-8 form, and a zero unit cannot travel in the child's string
// records (each chunk ends with a zero byte); both are refused with a line that says so, and the
// messages after them go on. Cutting at the first zero sent a different message.
TEST_F(QuorelProcessTest, MessagesReachTheChildByteForByteOrAreRefused)
{
    auto connection = make();
    ASSERT_EQ(connection->initialize(), 0);
    connection->sendMessage(u"echo");
    struct Case {
        const char* name;
        std::u16string text;
        std::optional<std::string> arrives;
    };
    const Case cases[] = {
        {"empty", u"", std::string()},
        {"a zero alone", std::u16string(1, u'\0'), std::nullopt},
        {"a zero inside", std::u16string(u"cmd\0tail", 8), std::nullopt},
        {"four-byte characters", u"\U0001F600 \U0001D11E", std::string("\xf0\x9f\x98\x80 \xf0\x9d\x84\x9e")},
        {"an unpaired surrogate", std::u16string(u"x") + char16_t(0xD800) + u"y", std::nullopt},
        {"a lone low surrogate at the end", std::u16string(u"x") + char16_t(0xDC00), std::nullopt},
        {"two- and three-byte characters", u"a\u00e9\u20ac", std::string("a\xc3\xa9\xe2\x82\xac")},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        connection->sendMessage(c.text);
        if (c.arrives) {
            expected.push_back(hexOf(*c.arrives));
        }
    }
    connection->sendMessage(u"end");
    expected.push_back(hexOf("end"));

    ASSERT_TRUE(eventually([&] { return callback->of("event").size() >= expected.size(); }))
        << callback->of("event").size();
    // Event payloads are read on the channel's own threads and may reach the program in another
    // order; what matters here is which texts arrived, and that each did so whole.
    std::vector<std::string> arrived;
    for (const auto& event : callback->of("event")) {
        arrived.push_back(web::json::value::parse(event.text).at("hex").as_string());
    }
    std::sort(arrived.begin(), arrived.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(arrived, expected);
    EXPECT_TRUE(LogCapture::instance().contains("Refusing to send a message that holds an unpaired surrogate.", "Error"));
    EXPECT_TRUE(LogCapture::instance().contains("Refusing to send a message that holds a zero character.", "Error"));
}

// A text one byte over its field's limit is not copied: the field stays empty (all zeros) and a
// Warn line names the field, never the text.
TEST_F(QuorelProcessTest, AnOverlongTextLeavesItsFieldEmpty)
{
    struct Case {
        const char* field;
        size_t limit;
    };
    for (const Case& c : {Case{"quorelUrl", 8191}, Case{"bearerToken", 8191}, Case{"proxyAddress", 8191},
                          Case{"proxyUser", 2047}, Case{"proxyPassword", 2047}, Case{"userAgent", 127}}) {
        SCOPED_TRACE(c.field);
        LogCapture::instance().clear();
        const std::string name = c.field;
        const std::string overlong = "secret-" + std::string(c.limit + 1 - 7, 'x');
        auto text = [&](const char* field) { return name == field ? overlong : std::string("ok"); };
        quorelipc::ConnectRequest request;
        std::memset(static_cast<void*>(&request), 0xAB, sizeof(request));
        network::QuorelProcess::fillConnectRequest(request, text("quorelUrl"), text("bearerToken"),
                                                   text("proxyAddress"), text("proxyUser"), text("proxyPassword"),
                                                   text("userAgent"), false, 0, false);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&request);
        size_t offset = 0;
        for (const Case& field : {Case{"quorelUrl", 8192}, Case{"bearerToken", 8192}, Case{"proxyAddress", 8192},
                                  Case{"proxyUser", 2048}, Case{"proxyPassword", 2048}, Case{"userAgent", 128}}) {
            const std::string expected = name == field.field ? "" : "ok";
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + offset)), expected) << field.field;
            for (size_t i = offset + expected.size(); i < offset + field.limit; ++i) {
                ASSERT_EQ(bytes[i], 0) << field.field << " at " << i;
            }
            offset += field.limit;
        }
        EXPECT_EQ(offset, 28800u);
        EXPECT_EQ(LogCapture::instance().count(std::string("Connect request field ") + c.field, "Warn"), 1u);
        EXPECT_TRUE(LogCapture::instance().neverMentions("secret-"));
    }
}

// A child that stopped reading with the command pipe full: terminate returns without waiting, and a
// ping that waits for a free slot is woken by the close.
TEST_F(QuorelProcessTest, TerminateNeverWaitsForAChildThatStoppedReading)
{
    auto connection = make();
    ASSERT_EQ(connection->initialize(), 0);
    const pid_t pid = connection->childPid();
    ASSERT_NE(pid, 0);
    connection->sendMessage(u"stop-reading");
    std::atomic<int> sent{0};
    std::atomic<bool> done{false};
    std::thread pinger([&] {
        for (int i = 0; i < 60; ++i) {
            connection->pingQuorel();
            ++sent;
        }
        done = true;
    });
    // 50 slots: at most 50 pings fit, so the pinger is held by a full pipe.
    ASSERT_TRUE(eventually([&] { return sent.load() >= 48; }));
    EXPECT_FALSE(done.load());
    connection->terminate();
    pinger.join();
    EXPECT_TRUE(done.load());
    ::kill(pid, SIGKILL); // the stand-in never reads again; the real child would take Terminate
    EXPECT_TRUE(eventually([&] { return reaped(pid); }));
}

} // namespace
} // namespace quorel_process_test
