#pragma once

#include "testing/LoopbackHttpServer.h"
#include "testing/TestCertificates.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A websocketpp server on 127.0.0.1 (or another loopback address) standing in for the cloud's event channel: "ws", or "wss" with
// a certificate of the run-time test authority. It echoes every text message, records each upgrade
// request and, over TLS, what each client hello offered (server name, cipher suites). Its upgrade
// answers can carry a "restricted-network" header; over TLS it can staple an OCSP answer. Its
// sockets have Nagle's algorithm off, so an echo never waits for the client's ACK.
class LoopbackWebSocketServer {
public:
    struct Options {
        // Set: "wss" with this authority's certificate of the given kind.
        const TestCertificateAuthority* authority = nullptr;
        ServerCertificate certificate = ServerCertificate::Valid;
        // DER bytes to staple when the client asks for a status; empty: staple nothing.
        std::string stapledOcsp;
        std::optional<std::string> restrictedNetwork;
        // False: pings stay unanswered.
        bool answerPings = true;
        // Set: every upgrade is refused with this HTTP status (after it was recorded).
        std::optional<uint16_t> upgradeStatus;
        // True: every upgrade answer carries the server's time in a "date" header (RFC 1123).
        bool dateHeader = false;
        // The loopback address and port to listen on (0: one the kernel chooses); the certificate
        // names the address. A port that cannot be had throws.
        std::string address = "127.0.0.1";
        uint16_t port = 0;
        // Called on the server's thread with each upgrade request (method "GET", its resource split
        // into path and query, its headers) before it is answered.
        std::function<void(const RecordedRequest&)> onUpgrade;
    };

    struct Hello {
        std::optional<std::string> serverName; // none: the hello carried no server name
        std::vector<std::string> ciphers;      // OpenSSL names of the offered suites
        bool statusRequested = false;
    };

    explicit LoopbackWebSocketServer(Options options);
    ~LoopbackWebSocketServer();
    LoopbackWebSocketServer(const LoopbackWebSocketServer&) = delete;
    LoopbackWebSocketServer& operator=(const LoopbackWebSocketServer&) = delete;

    // "ws://<address>:<port>/" or "wss://…".
    std::string url() const;
    uint16_t port() const;
    std::vector<HeaderList> upgradeRequests() const;
    std::vector<Hello> hellos() const;
    std::vector<std::string> messages() const;
    // The certificate the server presents (PEM).
    std::string certificatePem() const;

    // Upgrades from now on are refused with this HTTP status; 0 accepts them again.
    void refuseUpgradesWith(int status);
    // Added to every upgrade answer from now on ("date", for instance).
    void addUpgradeAnswerHeader(const std::string& name, const std::string& value);
    // Sends one message to every open connection.
    void sendToAll(const std::string& payload, bool binary);
    // Sends one message to every open connection as one frame per part (the first of the message's
    // type, the others continuations; only the last is final).
    void sendFragmentsToAll(const std::vector<std::string>& parts, bool binary);
    // Closes every open connection with this status and reason.
    void closeAll(uint16_t status, const std::string& reason);
    // Received messages are recorded but no longer echoed.
    void stopEchoing();
    // For each of messages(): whether it came as a binary frame.
    std::vector<bool> messagesBinary() const;
    // Scripting the open websockets; each returns once the server's thread has done it.
    size_t openConnections() const;
    // Websockets opened since the server started, closed ones included.
    size_t connectionsOpened() const;
    // Application data of every ping a client sent, in arrival order.
    std::vector<std::string> pingsReceived() const;
    void sendBinary(const std::string& payload);
    void sendText(const std::string& payload);
    void sendPing(const std::string& payload);
    // Starts the close handshake; no status sends a close frame without one (read as 1005).
    void close(std::optional<uint16_t> status, const std::string& reason = {});
    // Replaces Options::upgradeStatus for the upgrades from now on.
    void setUpgradeStatus(std::optional<uint16_t> status);
    // Holds the server's thread until thaw(): nothing is read, answered or confirmed meanwhile.
    void freeze();
    void thaw();

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

} // namespace testing_support
