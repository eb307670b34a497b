#include "Services/Network/RestClient/WebSocketClient.h"
#include "Services/Network/tests/WebSocketTestSupport.h"
#include "Services/Network/TlsSettings.h"

#include "testing/Eventually.h"
#include "testing/Gate.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/LoopbackSockets.h"
#include "testing/LoopbackWebSocketServer.h"
#include "testing/OcspAnswers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using websocket_test_support::connectResult;
using testing_support::LoopbackWebSocketServer;
using testing_support::StapledOcsp;
using testing_support::TestCertificateAuthority;
using web::websockets::client::websocket_callback_client;
using web::websockets::client::websocket_client_config;
using web::websockets::client::websocket_message_type;
using web::websockets::client::websocket_outgoing_message;
using websocketpp::http::proxy::base64Encode;

// Collects what the client's message handler delivered.
struct Inbox {
    std::mutex mutex;
    std::vector<std::pair<websocket_message_type, std::string>> messages; // guarded by mutex

    void attach(websocket_callback_client& client)
    {
        client.set_message_handler([this](websocket_message_type kind, const std::string& payload) {
            std::lock_guard lock(mutex);
            messages.emplace_back(kind, payload);
        });
    }
    bool has(websocket_message_type kind, const std::string& payload)
    {
        std::lock_guard lock(mutex);
        return std::find(messages.begin(), messages.end(), std::make_pair(kind, payload)) != messages.end();
    }
};

TEST(WebSocketClient, RefusesUrisItCannotConnectToWithTheirTexts)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://127.0.0.1:1/", "URI scheme must be 'ws' or 'wss'"},
        {"wsx://127.0.0.1:1/", "URI scheme must be 'ws' or 'wss'"},
        {"ws:///path", "URI must contain a hostname."},
        {"wss://127.0.0.1:1/events#part", "WebSocket URI must not contain fragment identifiers"},
    };
    websocket_callback_client client;
    for (const auto& [uri, text] : cases) {
        try {
            (void)client.connect(uri);
            ADD_FAILURE() << uri << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), text) << uri;
        }
    }
}

TEST(WebSocketClient, ExchangesMessagesAndClosesWithNormal)
{
    LoopbackWebSocketServer server({});
    websocket_client_config config;
    config.headers = {{"TrackingID", "CLIENT_1"}};
    websocket_callback_client client(config);
    Inbox inbox;
    inbox.attach(client);
    std::promise<std::tuple<uint16_t, std::string, std::error_code>> closed;
    client.set_close_handler([&closed](uint16_t status, const std::string& reason, std::error_code error) {
        closed.set_value({status, reason, error});
    });
    ASSERT_EQ(connectResult(client, server.url()), std::error_code());

    client.send(websocket_outgoing_message::utf8("{\"eventType\":\"a.b\"}"));
    client.send(websocket_outgoing_message::ping("are-you-there"));
    EXPECT_TRUE(testing_support::eventually([&] {
        return inbox.has(websocket_message_type::text_message, "{\"eventType\":\"a.b\"}") &&
               inbox.has(websocket_message_type::pong, "are-you-there");
    }));
    ASSERT_EQ(server.upgradeRequests().size(), 1u);
    EXPECT_EQ(testing_support::findHeader(server.upgradeRequests()[0], "TrackingID"), "CLIENT_1");

    ASSERT_EQ(client.close().wait_for(10s), std::future_status::ready);
    auto whenClosed = closed.get_future();
    ASSERT_EQ(whenClosed.wait_for(10s), std::future_status::ready);
    const auto [status, reason, error] = whenClosed.get();
    EXPECT_EQ(status, 1000); // the server echoes the client's close
    EXPECT_EQ(reason, "Normal");
}

// A second connect while the first still waits (here on a proxy that never answers) is refused at
// once; the first keeps its own answer, which comes when that proxy goes away.
TEST(WebSocketClient, ASecondConnectWhileOneRunsIsRefusedAndTheFirstKeepsItsAnswer)
{
    auto silent = std::make_unique<testing_support::SilentListener>();
    websocket_client_config config;
    config.proxy = silent->url();
    config.proxyTimeout = std::chrono::minutes(5);
    websocket_callback_client client(config);

    auto first = client.connect("ws://127.0.0.1:1/events");
    auto second = client.connect("ws://127.0.0.1:2/events");
    ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(second.get(), std::make_error_code(std::errc::operation_in_progress));
    EXPECT_NE(first.wait_for(0s), std::future_status::ready);

    silent.reset();
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    std::error_code answer;
    EXPECT_NO_THROW(answer = first.get()) << "the first answer was not taken over";
    EXPECT_TRUE(answer);
    EXPECT_NE(answer, std::make_error_code(std::errc::operation_in_progress));
}

// A refused upgrade answers the connect (it used to leave it waiting) and keeps its HTTP status
// until the next connect; a frame sent without an open websocket is answered not_connected.
TEST(WebSocketClient, ARefusedUpgradeAnswersWithItsStatusAndSendsAnswerTheirOutcome)
{
    for (const uint16_t status : {uint16_t{401}, uint16_t{404}, uint16_t{503}}) {
        SCOPED_TRACE(status);
        LoopbackWebSocketServer::Options options;
        options.upgradeStatus = status;
        LoopbackWebSocketServer server(options);
        websocket_callback_client client;
        EXPECT_NE(connectResult(client, server.url()), std::error_code());
        EXPECT_EQ(client.httpStatusCode(), status);

        std::promise<std::error_code> sent;
        client.send(websocket_outgoing_message::ping("p"), [&sent](std::error_code error) { sent.set_value(error); });
        auto outcome = sent.get_future();
        ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(outcome.get(), std::make_error_code(std::errc::not_connected));

        server.setUpgradeStatus(std::nullopt);
        EXPECT_EQ(connectResult(client, server.url()), std::error_code());
        EXPECT_EQ(client.httpStatusCode(), 0);
        std::promise<std::error_code> delivered;
        client.send(websocket_outgoing_message::utf8("hello"),
                    [&delivered](std::error_code error) { delivered.set_value(error); });
        auto answer = delivered.get_future();
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(answer.get(), std::error_code());
    }
}

// RFC 6455 4.1: an upgrade answer that names an extension, or a subprotocol, that the request did
// not offer fails the connection (it used to open, and messages flowed); one that names what was
// offered, or neither, opens.
TEST(WebSocketClient, AnUpgradeAnswerNamingWhatWasNotOfferedFailsTheConnection)
{
    using web::websockets::client::unoffered_extension_error;
    using web::websockets::client::unoffered_subprotocol_error;
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        Headers answered;
        Headers offered;
        std::error_code expected;
    };
    const std::vector<Case> cases = {
        {"an extension", {{"Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits=15"}}, {},
         unoffered_extension_error()},
        {"a subprotocol", {{"Sec-WebSocket-Protocol", "quorel.v2"}}, {}, unoffered_subprotocol_error()},
        {"another subprotocol than the one offered",
         {{"Sec-WebSocket-Protocol", "quorel.v2"}},
         {{"Sec-WebSocket-Protocol", "quorel.v1"}},
         unoffered_subprotocol_error()},
        {"one of the subprotocols offered",
         {{"Sec-WebSocket-Protocol", "quorel.v2"}},
         {{"Sec-WebSocket-Protocol", "quorel.v1, quorel.v2"}},
         {}},
        {"neither", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackWebSocketServer server({});
        for (const auto& [name, value] : c.answered) {
            server.addUpgradeAnswerHeader(name, value);
        }
        websocket_client_config config;
        config.headers = c.offered;
        websocket_callback_client client(config);
        Inbox inbox;
        inbox.attach(client);
        EXPECT_EQ(connectResult(client, server.url()), c.expected);

        std::promise<std::error_code> sent;
        client.send(websocket_outgoing_message::utf8("after"), [&sent](std::error_code error) { sent.set_value(error); });
        auto outcome = sent.get_future();
        ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
        if (c.expected) {
            EXPECT_EQ(outcome.get(), std::make_error_code(std::errc::not_connected));
            // The service sees its websocket end, and nothing reached it.
            EXPECT_TRUE(testing_support::eventually([&] { return server.openConnections() == 0; }));
            EXPECT_TRUE(server.messages().empty());
        } else {
            EXPECT_EQ(outcome.get(), std::error_code());
            EXPECT_TRUE(testing_support::eventually(
                [&] { return inbox.has(websocket_message_type::text_message, "after"); }));
        }
    }
}

TEST(WebSocketClient, ReportsAPingThatNoPongAnswered)
{
    LoopbackWebSocketServer::Options options;
    options.answerPings = false;
    LoopbackWebSocketServer server(options);
    websocket_client_config config;
    config.pongTimeout = 50ms;
    std::promise<std::string> unanswered;
    config.pongTimeoutHandler = [&unanswered](const std::string& payload) { unanswered.set_value(payload); };
    websocket_callback_client client(config);
    ASSERT_EQ(connectResult(client, server.url()), std::error_code());
    client.send(websocket_outgoing_message::ping("ping-7"));
    auto reported = unanswered.get_future();
    ASSERT_EQ(reported.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reported.get(), "ping-7");
}

class SecureServer : public ::testing::Test {
protected:
    void SetUp() override { authority.trustForThisTest(); }

    std::unique_ptr<LoopbackWebSocketServer> serve(StapledOcsp stapled, std::optional<std::string> restricted = {})
    {
        const auto server = authority.issue(testing_support::ServerCertificate::Valid);
        const auto other = authority.issue(testing_support::ServerCertificate::WrongHost);
        LoopbackWebSocketServer::Options options;
        options.authority = &authority;
        options.restrictedNetwork = std::move(restricted);
        // The fixture issues its own certificate; the answer names the one issued here, which is
        // enough because the client matches no entry to the server's certificate.
        options.stapledOcsp = testing_support::makeOcspAnswer(stapled, server, other, authority.authorityPem());
        return std::make_unique<LoopbackWebSocketServer>(options);
    }

    TestCertificateAuthority authority;
};

TEST_F(SecureServer, AcceptsStapledAnswersUnlessOneCannotBeReadOrReportsARevocation)
{
    const std::vector<std::pair<StapledOcsp, bool>> cases = {
        {StapledOcsp::None, true},
        {StapledOcsp::Good, true},
        {StapledOcsp::GoodAndOtherRevoked, false},
        {StapledOcsp::TryLater, true},
        {StapledOcsp::Garbage, false},
    };
    for (const auto& [stapled, accepted] : cases) {
        auto server = serve(stapled);
        websocket_callback_client client;
        const std::error_code error = connectResult(client, server->url());
        EXPECT_EQ(!error, accepted) << static_cast<int>(stapled) << ": " << error.message();
        ASSERT_FALSE(server->hellos().empty());
        EXPECT_TRUE(server->hellos()[0].statusRequested);
    }
}

TEST_F(SecureServer, SendsTheServerNameAsConfigured)
{
    auto server = serve(StapledOcsp::None);
    const std::string localhostUri = "wss://localhost:" + std::to_string(server->port()) + "/";
    struct Case {
        bool enabled;
        std::string configured;
        std::optional<std::string> sent;
    };
    for (const Case& c : {Case{true, "", "localhost"}, Case{true, "events.example", "events.example"},
                          Case{false, "events.example", std::nullopt}}) {
        websocket_client_config config;
        config.sniEnabled = c.enabled;
        config.serverName = c.configured;
        const size_t before = server->hellos().size();
        {
            websocket_callback_client client(config);
            ASSERT_EQ(connectResult(client, localhostUri), std::error_code());
        }
        const auto hellos = server->hellos();
        ASSERT_GT(hellos.size(), before);
        EXPECT_EQ(hellos.back().serverName, c.sent) << c.configured;
    }
}

TEST_F(SecureServer, OffersExactlyTheFixedCipherList)
{
    auto server = serve(StapledOcsp::None);
    websocket_callback_client client;
    ASSERT_EQ(connectResult(client, server->url()), std::error_code());

    // What OpenSSL makes of the same list on a fresh connection.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* reference = SSL_new(context);
    ASSERT_EQ(SSL_set_cipher_list(reference, network::tlsCipherList), 1);
    std::vector<std::string> expected;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_get1_supported_ciphers(reference);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        expected.emplace_back(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
    }
    sk_SSL_CIPHER_free(ciphers);
    SSL_free(reference);
    SSL_CTX_free(context);

    ASSERT_FALSE(server->hellos().empty());
    std::vector<std::string> offered = server->hellos()[0].ciphers;
    // The renegotiation signal rides in the suite list without being a suite.
    offered.erase(std::remove(offered.begin(), offered.end(), "TLS_EMPTY_RENEGOTIATION_INFO_SCSV"), offered.end());
    EXPECT_EQ(offered, expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), "AES256-SHA"), 0) << "a suite the list leaves out";
}

std::string keyPin(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_pubkey_digest(certificate, EVP_sha256(), digest, &length);
    return base64Encode(std::string(reinterpret_cast<char*>(digest), length));
}

std::string leafKeyPin(const std::vector<unsigned char>& der)
{
    const unsigned char* cursor = der.data();
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    const std::string pin = certificate ? keyPin(certificate) : std::string();
    X509_free(certificate);
    return pin;
}

std::string pemKeyPin(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    const std::string pin = certificate ? keyPin(certificate) : std::string();
    X509_free(certificate);
    return pin;
}

TEST_F(SecureServer, CertificateCallbackRefusingAWrongPinFailsTheConnect)
{
    auto server = serve(StapledOcsp::None);
    const std::string serverPin = pemKeyPin(server->certificatePem());
    ASSERT_FALSE(serverPin.empty());
    const std::string wrongPin = base64Encode(std::string(32, '\x01'));
    for (const std::string& pinned : {wrongPin, serverPin}) {
        std::string seenHost;
        websocket_client_config config;
        config.validateCertificateChain = [&](const web::http::client::certificate_info& info) {
            seenHost = info.host_name;
            return !info.certificate_chain.empty() && leafKeyPin(info.certificate_chain.front()) == pinned;
        };
        websocket_callback_client client(config);
        EXPECT_EQ(!connectResult(client, server->url()), pinned == serverPin);
        EXPECT_EQ(seenHost, "127.0.0.1");
    }
}

// A small message leaves as one TCP segment holding the frame's header and payload, on a socket
// with Nagle's algorithm off: written in two pieces, the payload waited for the server's delayed ACK
// (about 40 ms a message). Both ends are this process's own sockets, read from the kernel.
TEST_F(SecureServer, ASmallMessageLeavesInOneSegmentOnASocketWithoutDelay)
{
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "wss" : "ws");
        auto server = secure ? serve(StapledOcsp::None)
                             : std::make_unique<LoopbackWebSocketServer>(LoopbackWebSocketServer::Options{});
        websocket_callback_client client;
        Inbox inbox;
        inbox.attach(client);
        ASSERT_EQ(connectResult(client, server->url()), std::error_code());
        const int clientEnd = testing_support::findTcpSocket(server->port());
        ASSERT_GE(clientEnd, 0);
        const auto ports = testing_support::tcpPortsOf(clientEnd);
        ASSERT_TRUE(ports);
        const int serverEnd = testing_support::findTcpSocket(ports->local, server->port());
        ASSERT_GE(serverEnd, 0);
        EXPECT_TRUE(testing_support::hasNoDelay(clientEnd));

        // The upgrade request has arrived whole: the server answered it.
        const uint32_t before = testing_support::dataSegmentsIn(serverEnd);
        ASSERT_GT(before, 0u);
        client.send(websocket_outgoing_message::utf8("{\"id\":1}"));
        ASSERT_TRUE(testing_support::eventually(
            [&] { return inbox.has(websocket_message_type::text_message, "{\"id\":1}"); }));
        EXPECT_EQ(testing_support::dataSegmentsIn(serverEnd) - before, 1u);
    }
}

// Whether the thread with this id sleeps (blocked in a wait) rather than runs.
bool threadSleeps(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// The client is let go while its TLS handshake is finishing: the end is asked for while the
// handshake step is held in the certificate check, and the rest of the handshake completes after
// the end's own step has run on the network thread. Nothing of the opening goes on from there:
// the connect is never answered, and no websocket is made that would outlive the client (the leak
// checker of the sanitized build finds one at exit).
TEST_F(SecureServer, AClientLetGoWhileItsHandshakeFinishesLeavesNothingOfTheOpeningBehind)
{
    auto server = serve(StapledOcsp::None);
    testing_support::Gate checking;
    testing_support::Gate ending;
    std::atomic<bool> answered{false};
    websocket_client_config config;
    config.validateCertificateChain = [&](const web::http::client::certificate_info&) {
        checking.wait();
        ending.wait();
        return true;
    };
    auto client = std::make_unique<websocket_callback_client>(config);
    client->connect(server->url(), [&answered](std::error_code) { answered = true; });
    ASSERT_TRUE(checking.waitUntilHeld());
    checking.open();

    std::atomic<pid_t> endingThread{0};
    std::thread end([&] {
        endingThread = gettid();
        client.reset();
    });
    // The end has handed its step to the network thread and waits for it.
    EXPECT_TRUE(testing_support::eventually([&] { return endingThread != 0 && threadSleeps(endingThread); }));
    ending.open();
    end.join();
    EXPECT_FALSE(answered);
}

TEST_F(SecureServer, RefusesAChainItsAuthoritiesDoNotVouchFor)
{
    LoopbackWebSocketServer::Options options;
    options.authority = &authority;
    options.certificate = testing_support::ServerCertificate::UnknownAuthority;
    LoopbackWebSocketServer server(options);
    bool asked = false;
    websocket_client_config config;
    config.validateCertificateChain = [&asked](const web::http::client::certificate_info&) { return asked = true; };
    websocket_callback_client client(config);
    EXPECT_NE(connectResult(client, server.url()), std::error_code());
    EXPECT_FALSE(asked) << "the callback only sees chains OpenSSL accepted";
}

TEST_F(SecureServer, RestrictedNetworkFlagFollowsTheLastUpgradeAnswerOnWsAndWss)
{
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"true", true}, {"True", false}, {"1", false}, {std::nullopt, false}};
    for (const bool secure : {false, true}) {
        websocket_callback_client client;
        EXPECT_FALSE(client.isRestrictedNetwork());
        for (const auto& [header, flag] : cases) {
            // One client across opens: every open replaces the flag, including with false.
            std::unique_ptr<LoopbackWebSocketServer> server;
            if (secure) {
                server = serve(StapledOcsp::None, header);
            } else {
                LoopbackWebSocketServer::Options options;
                options.restrictedNetwork = header;
                server = std::make_unique<LoopbackWebSocketServer>(options);
            }
            if (flag == false && header) {
                // Start from true so that a value that fails to clear it shows.
                LoopbackWebSocketServer::Options on;
                on.restrictedNetwork = "true";
                LoopbackWebSocketServer priming(on);
                ASSERT_EQ(connectResult(client, priming.url()), std::error_code());
                ASSERT_TRUE(client.isRestrictedNetwork());
                ASSERT_EQ(client.close().wait_for(10s), std::future_status::ready);
            }
            ASSERT_EQ(connectResult(client, server->url()), std::error_code());
            EXPECT_EQ(client.isRestrictedNetwork(), flag) << (header ? *header : "absent") << " secure " << secure;
            ASSERT_EQ(client.close().wait_for(10s), std::future_status::ready);
        }
    }
}

// Ends only when its gate opens, then says so.
struct EndsAtTheGate {
    EndsAtTheGate(testing_support::Gate& gate, std::atomic<bool>& ended) : gate(gate), ended(ended) {}
    testing_support::Gate& gate;
    std::atomic<bool>& ended;
    ~EndsAtTheGate()
    {
        gate.wait();
        ended = true;
    }
};

// Where a client keeps what its end has to wait for.
enum class HeldBy { MessageHandler, Configuration };

// A client whose last owner lets go inside its own message handler, holding an object that ends at
// a gate: the wait for released clients returns only once that object has gone.
void expectTheWaitForReleasedClientsCovers(HeldBy heldBy)
{
    testing_support::Gate gate;
    testing_support::Gate handedOver; // the test's own reference is gone
    std::atomic<bool> ended{false};
    LoopbackWebSocketServer server({});
    auto endsAtTheGate = std::make_shared<EndsAtTheGate>(gate, ended);
    websocket_client_config config;
    if (heldBy == HeldBy::Configuration) {
        config.pongTimeoutHandler = [endsAtTheGate](const std::string&) {};
    }
    auto client = std::make_shared<websocket_callback_client>(std::move(config));
    std::mutex mutex;
    std::shared_ptr<websocket_callback_client> held = client; // guarded by mutex
    auto kept = heldBy == HeldBy::MessageHandler ? endsAtTheGate : nullptr;
    client->set_message_handler([kept, &mutex, &held, &handedOver](websocket_message_type, const std::string&) {
        handedOver.wait();
        std::shared_ptr<websocket_callback_client> last;
        {
            std::lock_guard lock(mutex);
            last = std::move(held);
        }
        web::websockets::client::releaseClient(std::move(last));
    });
    kept.reset();
    endsAtTheGate.reset();
    ASSERT_EQ(connectResult(*client, server.url()), std::error_code());
    client->send(websocket_outgoing_message::utf8("{\"eventType\":\"a.b\"}"));
    client.reset();
    handedOver.open();

    ASSERT_TRUE(gate.waitUntilHeld()); // the client's end is under way on the releasing thread
    EXPECT_FALSE(web::websockets::client::waitForReleasedClients(0ms));
    gate.open();
    EXPECT_TRUE(web::websockets::client::waitForReleasedClients(10s));
    EXPECT_TRUE(ended);
}

} // namespace

// A client whose last owner lets go inside its own handler ends on the releasing thread; a stop that
// waits for released clients returns only once that end is over, so none of the client's code (here
// a handler's captured state, destroyed with it) runs after.
TEST(WebSocketClient, WaitingForReleasedClientsCoversAClientLetGoInItsOwnHandler)
{
    expectTheWaitForReleasedClientsCovers(HeldBy::MessageHandler);
}

// What the client's members hold goes after its destructor's own steps (its configuration's
// handlers here, the pending operations of its network and the TLS contexts they keep): the wait
// for released clients outlasts that too.
TEST(WebSocketClient, WaitingForReleasedClientsCoversWhatTheClientsMembersHold)
{
    expectTheWaitForReleasedClientsCovers(HeldBy::Configuration);
}

// The owner let go while one of its socket's handlers still held it: the socket ends on its network
// thread once that handler returns, and hands its client over for the releasing thread to end. A
// wait made as the owner let go covers that end too, although nothing had been handed over yet.
TEST(WebSocketClient, WaitingForReleasedClientsCoversASocketStillHeldByItsHandler)
{
    struct Socket {
        explicit Socket(std::atomic<bool>& ended) : ended(ended) {}
        ~Socket()
        {
            web::websockets::client::releaseClient(std::move(client));
            ended = true;
        }
        std::shared_ptr<websocket_callback_client> client = std::make_shared<websocket_callback_client>();
        std::atomic<bool>& ended;
    };
    testing_support::Gate gate;
    std::atomic<bool> ended{false};
    LoopbackWebSocketServer server({});
    auto socket = std::make_shared<Socket>(ended);
    socket->client->set_message_handler([weak = std::weak_ptr<Socket>(socket), &gate](websocket_message_type,
                                                                                       const std::string&) {
        if (const auto self = weak.lock()) {
            gate.wait();
        }
    });
    ASSERT_EQ(connectResult(*socket->client, server.url()), std::error_code());
    socket->client->send(websocket_outgoing_message::utf8("{\"eventType\":\"a.b\"}"));
    ASSERT_TRUE(gate.waitUntilHeld()); // the handler holds the socket
    socket.reset();

    EXPECT_FALSE(web::websockets::client::waitForReleasedClients(0ms));
    EXPECT_FALSE(ended);
    gate.open();
    EXPECT_TRUE(web::websockets::client::waitForReleasedClients(10s));
    EXPECT_TRUE(ended);
}
