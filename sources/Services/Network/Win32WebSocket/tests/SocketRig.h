#pragma once

#include "Services/Network/Win32WebSocket/HalvoWinHttpWebSocket.h"
#include "Services/Network/RestClient/WebSocketClient.h"

#include "testing/Eventually.h"
#include "testing/LoopbackWebSocketServer.h"
#include "testing/TestCertificates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace win32_websocket_tests {

// What the four handlers of one socket received, in arrival order.
struct SocketEvents {
    struct Close {
        int code = 0;
        std::u16string reason;
    };
    mutable std::mutex mutex;
    std::vector<network::QuorelConnected> opened;  // guarded by mutex
    std::vector<std::string> messages;             // guarded by mutex
    std::vector<Close> closes;                     // guarded by mutex
    std::vector<network::QuorelResponse> failures; // guarded by mutex

    SocketEvents() = default;
    // A socket let go while one of its handlers ran ends on its network thread and may still call
    // these handlers until then: the record outlasts every socket.
    ~SocketEvents() { EXPECT_TRUE(web::websockets::client::waitForReleasedClients(std::chrono::seconds(30))); }
    SocketEvents(const SocketEvents&) = delete;
    SocketEvents& operator=(const SocketEvents&) = delete;

    void attach(HalvoWinHttpWebSocket& socket)
    {
        socket.setOpenHandler([this](const network::QuorelConnected& details) {
            std::lock_guard lock(mutex);
            opened.push_back(details);
        });
        socket.setMessageHandler([this](const std::shared_ptr<network::QuorelMessage>& message) {
            std::lock_guard lock(mutex);
            messages.push_back(message->message);
        });
        socket.setCloseHandler([this](int code, const std::u16string& reason, std::error_code) {
            std::lock_guard lock(mutex);
            closes.push_back({code, reason});
        });
        socket.setFailHandler([this](const network::QuorelResponse& response) {
            std::lock_guard lock(mutex);
            failures.push_back(response);
        });
    }
    size_t count() const
    {
        std::lock_guard lock(mutex);
        return opened.size() + messages.size() + closes.size() + failures.size();
    }
    template <typename Predicate>
    bool waitFor(Predicate predicate) const
    {
        return testing_support::eventually([&] {
            std::lock_guard lock(mutex);
            return predicate();
        });
    }
};

// A secure loopback event service under the run-time test authority, and sockets aimed at it.
class SocketRig {
public:
    explicit SocketRig(testing_support::ServerCertificate certificate = testing_support::ServerCertificate::Valid)
        : server(makeOptions(certificate))
    {
        authority.trustForThisTest();
    }
    // A socket let go inside its own handler ends on the releasing thread; the test's sockets have
    // ended before the service and the authority they used go.
    ~SocketRig()
    {
        EXPECT_TRUE(web::websockets::client::waitForReleasedClients(std::chrono::seconds(30)));
    }
    SocketRig(const SocketRig&) = delete;
    SocketRig& operator=(const SocketRig&) = delete;

    std::shared_ptr<HalvoWinHttpWebSocket> makeSocket(SocketEvents& events)
    {
        HalvoWinHttpWebSocket::Options options;
        options.port = server.port();
        auto socket = std::make_shared<HalvoWinHttpWebSocket>("Main/Connection", options);
        events.attach(*socket);
        return socket;
    }

    void connect(HalvoWinHttpWebSocket& socket, const std::u16string& url = u"wss://127.0.0.1/events",
                 const std::u16string& proxy = u"")
    {
        socket.connect(url, dovra::encrypted_dovra_string(u"token-value"), proxy, u"",
                       dovra::encrypted_dovra_string(), u"Perivox/1.0", true, 1234);
    }

    // A socket whose upgrade succeeded and which the service counts as open.
    std::shared_ptr<HalvoWinHttpWebSocket> openSocket(SocketEvents& events)
    {
        auto socket = makeSocket(events);
        connect(*socket);
        EXPECT_TRUE(events.waitFor([&] { return !events.opened.empty(); }));
        EXPECT_TRUE(testing_support::eventually([&] { return server.openConnections() == 1; }));
        return socket;
    }

    testing_support::TestCertificateAuthority authority;
    testing_support::LoopbackWebSocketServer server;

private:
    testing_support::LoopbackWebSocketServer::Options makeOptions(testing_support::ServerCertificate certificate)
    {
        testing_support::LoopbackWebSocketServer::Options options;
        options.authority = &authority;
        options.certificate = certificate;
        return options;
    }
};

} // namespace win32_websocket_tests
