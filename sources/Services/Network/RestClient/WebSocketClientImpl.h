#pragma once

// The working parts of websocket_callback_client, shared by the three files that make it:
// WebSocketClient.cpp (the public face, the network thread and the client's end),
// WebSocketOpening.cpp (resolving, the proxy's CONNECT exchange, TLS and the upgrade) and
// WebSocketTransport.cpp (the write queue and the read side under the websocket library).
// Only those files include it: it brings Boost.Asio, OpenSSL and websocketpp with it.

#include "Services/Network/RestClient/ProxyAnswer.h"
#include "Services/Network/RestClient/StepDeadline.h"
#include "Services/Network/RestClient/WebSocketClient.h"
#include "Services/Network/RestClient/WebSocketTls.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/core_client.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace web::websockets::client::details {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Endpoint = websocketpp::client<websocketpp::config::core_client>;
using WsConnection = Endpoint::connection_type;
using Authenticator = websocketpp::http::proxy::proxy_authenticator;

struct Target {
    std::string host;
    std::string port;
};

// The CONNECT state one proxied connection chain shares with its reconnect copies.
struct ProxyData {
    Target proxy;
    std::string authority; // host:port of the websocket URI
    std::string authorization;
    std::shared_ptr<Authenticator> authenticator;
};

// One TCP connection of a chain.
struct Attempt {
    explicit Attempt(asio::io_context& io)
        : socket(io), resolver(io), proxyTimer(io.get_executor()), openTimer(io.get_executor())
    {
    }

    tcp::socket socket;
    tcp::resolver resolver;
    // The time-outs of the CONNECT exchange, and of the opening (resolve and connect) then the
    // upgrade: a late time-out of a step that ended ends nothing.
    network::StepDeadline proxyTimer;
    network::StepDeadline openTimer;
    bool proxyTimerExpired = false;
    network::ProxyAnswer answer;
    std::shared_ptr<ProxyData> proxy;
    std::string connectRequest;
    std::unique_ptr<asio::ssl::context> tlsContext;
    std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
    WsConnection::ptr websocket;
    std::array<char, 512> readBuffer{};
    // The bytes of the write under way, and what waits for the next one.
    std::string outgoing;
    std::deque<std::string> writes;
    bool writing = false;
    bool shutdownAfterWrites = false;
    bool finished = false;
    // The read error that ended the websocket, when the transport ended it.
    boost::system::error_code transportError;
};

} // namespace web::websockets::client::details

namespace web::websockets::client {

struct websocket_callback_client::Impl {
    using Attempt = details::Attempt;
    using ProxyData = details::ProxyData;
    using Target = details::Target;
    using WsConnection = details::WsConnection;

    explicit Impl(websocket_client_config configuration);
    ~Impl();

    // The client counts as running from its network thread's start until every other member has
    // gone (first declared, it goes last): the io context's pending operations, the TLS contexts
    // they hold and the handlers of the configuration end before a wait for the released clients
    // returns.
    struct RunningMark {
        bool counted = false;
        ~RunningMark();
    } running;
    websocket_client_config config;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread thread;
    std::atomic<bool> restrictedNetwork{false};
    mutable std::mutex answerMutex;
    websocket_upgrade_answer answer; // guarded by answerMutex

    void setAnswerStatus(int status)
    {
        std::lock_guard lock(answerMutex);
        answer.status = status;
    }

    // Everything below is used on the network thread only.
    details::Endpoint endpoint;
    std::string uriText;
    Target target;
    bool secure = false;
    std::shared_ptr<Attempt> current;
    std::function<void(std::error_code)> connectDone;
    std::optional<std::promise<void>> closePromise;
    message_handler onMessage;
    close_handler onClose;
    boost::asio::steady_timer pongTimer;
    std::string pendingPing;

    // The outcome of an attempt (WebSocketOpening.cpp).
    void finishConnect(std::error_code error);
    void fail(const std::shared_ptr<Attempt>& attempt, std::error_code error);
    void finishClose();

    // Connection set-up (WebSocketOpening.cpp): resolving and opening the TCP connection, the
    // proxy's CONNECT exchange, TLS, and the upgrade of the websocket over the connection.
    void start(std::shared_ptr<ProxyData> proxy);
    void proxyInit(const std::shared_ptr<Attempt>& attempt);
    void proxyWrite(const std::shared_ptr<Attempt>& attempt);
    void proxyRead(const std::shared_ptr<Attempt>& attempt);
    void handleProxyRead(const std::shared_ptr<Attempt>& attempt, const boost::system::error_code& error,
                         size_t bytes);
    void handleProxyAnswer(const std::shared_ptr<Attempt>& attempt);
    void reconnect(const std::shared_ptr<Attempt>& attempt);
    void afterTunnel(const std::shared_ptr<Attempt>& attempt);
    void configureTlsContextFor(SSL_CTX* context) { details::configureTlsContext(context); }
    bool verifyCertificate(bool preverified, X509_STORE_CTX* store);
    void startWebSocket(const std::shared_ptr<Attempt>& attempt);
    // Fails an attempt whose upgrade answer the library accepted but this client does not.
    void refuseAnswer(const std::shared_ptr<Attempt>& attempt, std::error_code refusal);

    // The transport under the websocket library (WebSocketTransport.cpp): delivery of what it read,
    // the read side and the write queue.
    void deliver(websocket_message_type kind, const std::string& payload);
    template <typename Handler>
    void readSome(const std::shared_ptr<Attempt>& attempt, Handler&& handler);
    void readWebSocket(const std::shared_ptr<Attempt>& attempt);
    void queueWrite(const std::shared_ptr<Attempt>& attempt, std::string bytes);
    void writeNext(const std::shared_ptr<Attempt>& attempt);
    void shutdownTransport(const std::shared_ptr<Attempt>& attempt);

    static constexpr uint8_t kMaxAnswered407 = 3;
    static constexpr const char* kThreadName = "WebSocket";
};

} // namespace web::websockets::client
