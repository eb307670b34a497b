#pragma once

#include "Services/Certificates/CertificateInfo.h"
#include "Services/Network/RestClient/ProxyAuthenticator.h"

#include <openssl/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace web::websockets::client {

// Failures of the proxy exchange, numbered like the websocket library's transport errors so that
// the event channel reads the same codes whichever layer failed.
enum class proxy_error {
    general = 1,              // "Generic asio transport policy error"
    pass_through = 3,         // "Underlying Transport Error"
    proxy_failed = 4,         // "Proxy connection failed"
    credentials_required = 7, // "Proxy credentials required for basic/digest authentication"
};
const std::error_category& proxy_error_category();
std::error_code make_error_code(proxy_error value);

// The websocket library's own transport time-out ("Timer Expired").
std::error_code timer_expired_error();

// Why connect failed an upgrade answer that named an extension, or a subprotocol, that the request
// had not offered (the websocket library's "Extension negotiation failed" and "Selected subprotocol
// was not requested by the client").
std::error_code unoffered_extension_error();
std::error_code unoffered_subprotocol_error();

enum class websocket_message_type { text_message, binary_message, close, ping, pong };

struct websocket_outgoing_message {
    websocket_message_type type = websocket_message_type::text_message;
    std::string payload;

    static websocket_outgoing_message utf8(std::string text) { return {websocket_message_type::text_message, std::move(text)}; }
    static websocket_outgoing_message ping(std::string data = {}) { return {websocket_message_type::ping, std::move(data)}; }
    static websocket_outgoing_message pong(std::string data = {}) { return {websocket_message_type::pong, std::move(data)}; }
};

struct websocket_client_config {
    // "http://host:port" of the proxy to tunnel through; empty: connect directly.
    std::string proxy;
    // Proxy credentials; a user name may be written "DOMAIN\user".
    std::string proxyUser;
    std::string proxyPassword;
    // Added to every upgrade request, the one sent again after a proxy reconnect included.
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds pongTimeout{500};
    // Gets the payload of a ping no pong answered within pongTimeout.
    std::function<void(const std::string&)> pongTimeoutHandler;
    // Called once a chain passed OpenSSL's checks; false refuses it.
    std::function<bool(const web::http::client::certificate_info&)> validateCertificateChain;
    bool sniEnabled = true;
    // Sent as the server name when not empty, else the host of the URI.
    std::string serverName;
    // How long the proxy may take to answer one CONNECT.
    std::chrono::milliseconds proxyTimeout{5000};
    // Negotiate answers on "wss"; replaceable for tests.
    websocketpp::http::proxy::SecurityContextFactory securityContexts = platform::makeNegotiateContext;
    // Called on the network thread with the live connection once the TLS handshake completed and
    // before the upgrade request is written; false ends the attempt with `connection_refused`.
    std::function<bool(SSL*)> checkTlsConnection;
    // How long resolving the peer and opening its TCP connection may take together; zero: no limit.
    // Running out ends the attempt with timer_expired_error().
    std::chrono::milliseconds openTimeout{0};
    // How long the TLS handshake and the upgrade answer may take together once the connection (or
    // the proxy's tunnel) is open; zero: no limit. Running out ends the attempt with
    // timer_expired_error().
    std::chrono::milliseconds upgradeTimeout{0};
    // Names of upgrade-answer headers to keep for upgradeAnswer(); compared without case.
    std::vector<std::string> keptAnswerHeaders;
    // Called on the network thread with connect's answer, just before its future gets it.
    std::function<void(std::error_code)> connectHandler;
};

// What the last upgrade attempt learned of the answers it got.
struct websocket_upgrade_answer {
    // The HTTP status of the upgrade answer, or of a proxy's refusing CONNECT answer; 0 when none.
    int status = 0;
    // The kept headers the upgrade answer carried, in the order of keptAnswerHeaders.
    std::vector<std::pair<std::string, std::string>> headers;
};

// A websocket client ("ws" and "wss") over its own network thread, named "WebSocket". Handlers run on that thread;
// they must not destroy the client. Destroying it stops the thread: no handler runs afterwards.
class websocket_callback_client {
public:
    using message_handler = std::function<void(websocket_message_type, const std::string&)>;
    using close_handler = std::function<void(uint16_t status, const std::string& reason, std::error_code error)>;

    explicit websocket_callback_client(websocket_client_config config = {});
    ~websocket_callback_client();
    websocket_callback_client(const websocket_callback_client&) = delete;
    websocket_callback_client& operator=(const websocket_callback_client&) = delete;

    // Throws std::invalid_argument for a URI that is not "ws"/"wss", has no host or has a fragment.
    // The future gives no error once the websocket is open, else why it could not be opened (a
    // proxy_error, timer_expired_error, a TLS or socket error, an unoffered extension or
    // subprotocol in the upgrade answer, or the websocket library's own).
    // An error code rather than an exception, so nothing reference-counted crosses the threads.
    // While an earlier connect has not answered, a new one answers operation_in_progress at once
    // and leaves the earlier one as it is.
    std::future<std::error_code> connect(const std::string& uri);
    // The same, with the answer handed to `done` on the network thread instead of a future.
    void connect(const std::string& uri, std::function<void(std::error_code)> done);
    void send(websocket_outgoing_message message);
    // The same; `done` gets, on the network thread, whether the frame could be handed to the
    // connection (not_connected when no websocket is open).
    void send(websocket_outgoing_message message, std::function<void(std::error_code)> done);
    void set_message_handler(message_handler handler);
    void set_close_handler(close_handler handler);
    // Status 1000, reason "Normal".
    std::future<void> close();
    std::future<void> close(uint16_t status, const std::string& reason);

    // Whether the last upgrade answer said "restricted-network: true".
    bool isRestrictedNetwork() const;
    // Readable once connect's future is ready.
    websocket_upgrade_answer upgradeAnswer() const;
    // Runs `work` on the network thread, after what is already queued there.
    void dispatch(std::function<void()> work);
    std::thread::id network_thread_id() const;
    // The HTTP status with which the server or the proxy refused the last upgrade; 0 when no answer
    // refused it.
    uint16_t httpStatusCode() const;
    // True on the thread that runs the handlers, which must not destroy the client.
    bool runsOnNetworkThread() const;

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

// Lets go of `client` where it can end. Called on the client's own network thread (a handler held
// the last reference elsewhere), that thread cannot join itself: the client then ends on a
// process-wide releasing thread once the handler has returned (also while the program exits).
void releaseClient(std::shared_ptr<websocket_callback_client> client);

// Waits up to `limit` until no client runs any more: those handed to releaseClient and those a
// handler on their own network thread still held when their owner let go have ended, so that none
// of their code runs once an owner's stop returns; false if one still runs then. Called on a
// client's network thread (or on the releasing thread while it ends one), that client is left out.
bool waitForReleasedClients(std::chrono::milliseconds limit);

} // namespace web::websockets::client

template <>
struct std::is_error_code_enum<web::websockets::client::proxy_error> : std::true_type {};
