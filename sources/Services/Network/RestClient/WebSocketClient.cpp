#include "Services/Network/RestClient/WebSocketClient.h"

#include "Services/Network/RestClient/ProxyAnswer.h"
#include "Services/Network/RestClient/WebSocketTls.h"
#include "Utilities/ThreadNames.h"
#include "platform/thread_start.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cpprest/base_uri.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <websocketpp/client.hpp>
#include <websocketpp/config/core_client.hpp>
#include <websocketpp/transport/asio/base.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace web::websockets::client {

namespace {

class ProxyErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "websocketpp.transport.asio"; }
    std::string message(int value) const override
    {
        if (value == static_cast<int>(proxy_error::credentials_required)) {
            return "Proxy credentials required for basic/digest authentication";
        }
        // The values below keep the transport library's own texts.
        return websocketpp::transport::asio::error::get_category().message(value);
    }
};

} // namespace

const std::error_category& proxy_error_category()
{
    static const ProxyErrorCategory category;
    return category;
}

std::error_code make_error_code(proxy_error value)
{
    return {static_cast<int>(value), proxy_error_category()};
}

std::error_code timer_expired_error()
{
    return websocketpp::transport::error::make_error_code(websocketpp::transport::error::timeout);
}

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Endpoint = websocketpp::client<websocketpp::config::core_client>;
using WsConnection = Endpoint::connection_type;
using Authenticator = websocketpp::http::proxy::proxy_authenticator;
using network::ProxyAnswer;

bool equalsIgnoringCase(const std::string& a, const char* b)
{
    return ::strcasecmp(a.c_str(), b) == 0;
}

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
    explicit Attempt(asio::io_context& io) : socket(io), resolver(io), proxyTimer(io), openTimer(io) {}

    tcp::socket socket;
    tcp::resolver resolver;
    asio::steady_timer proxyTimer;
    asio::steady_timer openTimer;
    bool proxyTimerExpired = false;
    ProxyAnswer answer;
    std::shared_ptr<ProxyData> proxy;
    std::string connectRequest;
    std::unique_ptr<asio::ssl::context> tlsContext;
    std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
    WsConnection::ptr websocket;
    std::array<char, 512> readBuffer{};
    std::deque<std::string> writes;
    bool writing = false;
    bool shutdownAfterWrites = false;
    bool finished = false;
    // The read error that ended the websocket, when the transport ended it.
    boost::system::error_code transportError;
};

// Every client counts from the start of its network thread until that thread has been joined; a
// wait for the clients let go is a wait for that count (below, beside the releasing thread).
void clientStarted();
void clientEnded();
// Clients the calling thread is inside: its own on a network thread, the one being ended on the
// releasing thread. A wait made there leaves them out, as it cannot outlast them.
thread_local int tClientsHere = 0;

} // namespace

struct websocket_callback_client::Impl {
    explicit Impl(websocket_client_config configuration)
        : config(std::move(configuration)), work(asio::make_work_guard(io)), pongTimer(io)
    {
        endpoint.clear_access_channels(websocketpp::log::alevel::all);
        endpoint.clear_error_channels(websocketpp::log::elevel::all);
        endpoint.set_secure(true);
        thread = platform::startThread([this] {
            dovra::thread::setCurrentThreadName(kThreadName);
            tClientsHere = 1;
            io.run();
        });
        clientStarted();
    }

    ~Impl()
    {
        // A websocket whose read is still pending holds itself through the handler it keeps for that
        // read, so it would outlive the client: that read is ended on the network thread first, with
        // no handler of the client's owner left to hear of it.
        std::promise<void> released;
        std::future<void> done = released.get_future();
        asio::post(io, [this, &released] {
            onMessage = nullptr;
            onClose = nullptr;
            connectDone = nullptr;
            config.connectHandler = nullptr;
            if (current && current->websocket) {
                // The handlers it runs still find it in its attempt.
                WsConnection::ptr websocket = current->websocket;
                websocket->fatal_error();
                current->websocket.reset();
            }
            // An opening still under way ends here too: a step of it already due (a handshake
            // that has just completed, say) would otherwise make a websocket after this point,
            // which then holds itself past the client's end.
            if (current) {
                fail(current, std::make_error_code(std::errc::operation_canceled));
            }
            released.set_value();
        });
        done.wait();
        work.reset();
        io.stop();
        thread.join();
        clientEnded();
    }

    websocket_client_config config;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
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
    Endpoint endpoint;
    std::string uriText;
    Target target;
    bool secure = false;
    std::shared_ptr<Attempt> current;
    std::function<void(std::error_code)> connectDone;
    std::optional<std::promise<void>> closePromise;
    message_handler onMessage;
    close_handler onClose;
    asio::steady_timer pongTimer;
    std::string pendingPing;

    void finishConnect(std::error_code error)
    {
        if (!connectDone) {
            return;
        }
        if (config.connectHandler) {
            try {
                config.connectHandler(error);
            } catch (...) {
            }
        }
        auto done = std::move(connectDone);
        connectDone = nullptr;
        try {
            done(error);
        } catch (...) {
        }
    }

    void fail(const std::shared_ptr<Attempt>& attempt, std::error_code error)
    {
        if (attempt->finished) {
            return;
        }
        attempt->finished = true;
        attempt->proxyTimer.cancel();
        attempt->openTimer.cancel();
        attempt->resolver.cancel();
        boost::system::error_code ignored;
        attempt->socket.close(ignored);
        finishConnect(error);
        finishClose();
    }

    void finishClose()
    {
        if (closePromise) {
            closePromise->set_value();
            closePromise.reset();
        }
    }

    void start(std::shared_ptr<ProxyData> proxy)
    {
        auto attempt = std::make_shared<Attempt>(io);
        attempt->proxy = std::move(proxy);
        current = attempt;
        const Target& peer = attempt->proxy ? attempt->proxy->proxy : target;
        if (config.openTimeout.count() > 0) {
            attempt->openTimer.expires_after(config.openTimeout);
            attempt->openTimer.async_wait([this, attempt](const boost::system::error_code& error) {
                if (!error && !attempt->finished) {
                    fail(attempt, timer_expired_error());
                }
            });
        }
        attempt->resolver.async_resolve(
            peer.host, peer.port,
            [this, attempt](const boost::system::error_code& error, const tcp::resolver::results_type& results) {
                if (error) {
                    fail(attempt, error);
                    return;
                }
                if (attempt->finished) {
                    return;
                }
                asio::async_connect(attempt->socket, results,
                                    [this, attempt](const boost::system::error_code& connectError, const tcp::endpoint&) {
                                        attempt->openTimer.cancel();
                                        if (attempt->finished) {
                                            return;
                                        }
                                        if (connectError) {
                                            fail(attempt, connectError);
                                        } else if (attempt->proxy) {
                                            proxyInit(attempt);
                                        } else {
                                            afterTunnel(attempt);
                                        }
                                    });
            });
    }

    // --- the CONNECT exchange ---

    void proxyInit(const std::shared_ptr<Attempt>& attempt)
    {
        ProxyData& proxy = *attempt->proxy;
        ++proxy.authenticator->attempts;
        proxy.authorization = proxy.authenticator->authorizationValue();
        proxyWrite(attempt);
    }

    void proxyWrite(const std::shared_ptr<Attempt>& attempt)
    {
        const ProxyData& proxy = *attempt->proxy;
        attempt->connectRequest = "CONNECT " + proxy.authority + " HTTP/1.1\r\nHost: " + proxy.authority + "\r\n";
        if (!proxy.authorization.empty()) {
            attempt->connectRequest += "Proxy-Authorization: " + proxy.authorization + "\r\n";
        }
        attempt->connectRequest += "\r\n";
        attempt->proxyTimerExpired = false;
        attempt->proxyTimer.expires_after(config.proxyTimeout);
        attempt->proxyTimer.async_wait([this, attempt](const boost::system::error_code& error) {
            if (error || attempt->finished) {
                return;
            }
            attempt->proxyTimerExpired = true;
            fail(attempt, timer_expired_error());
        });
        asio::async_write(attempt->socket, asio::buffer(attempt->connectRequest),
                          [this, attempt](const boost::system::error_code& error, size_t) {
                              if (attempt->finished) {
                                  return;
                              }
                              if (error) {
                                  fail(attempt, make_error_code(proxy_error::pass_through));
                                  return;
                              }
                              proxyRead(attempt);
                          });
    }

    // Reads the answer in pieces of at most 512 bytes, the head and then as much body as it announced.
    void proxyRead(const std::shared_ptr<Attempt>& attempt)
    {
        attempt->socket.async_read_some(asio::buffer(attempt->readBuffer),
                                        [this, attempt](const boost::system::error_code& error, size_t bytes) {
                                            handleProxyRead(attempt, error, bytes);
                                        });
    }

    void handleProxyRead(const std::shared_ptr<Attempt>& attempt, const boost::system::error_code& error, size_t bytes)
    {
        if (error == asio::error::operation_aborted || attempt->proxyTimerExpired || attempt->finished) {
            return; // the time-out path reports the failure
        }
        if (error) {
            attempt->proxyTimer.cancel();
            fail(attempt, make_error_code(proxy_error::pass_through));
            return;
        }
        attempt->answer.consume(std::string_view(attempt->readBuffer.data(), bytes));
        switch (attempt->answer.state()) {
        case ProxyAnswer::State::NeedHead:
        case ProxyAnswer::State::NeedBody:
            proxyRead(attempt);
            return;
        case ProxyAnswer::State::Malformed:
            attempt->proxyTimer.cancel();
            fail(attempt, make_error_code(proxy_error::general));
            return;
        case ProxyAnswer::State::Complete:
            break;
        }
        attempt->proxyTimer.cancel();
        handleProxyAnswer(attempt);
    }

    void handleProxyAnswer(const std::shared_ptr<Attempt>& attempt)
    {
        const ProxyAnswer& answer = attempt->answer;
        ProxyData& proxy = *attempt->proxy;
        Authenticator& authenticator = *proxy.authenticator;
        const bool close = equalsIgnoringCase(answer.header("Connection").value_or(""), "close");
        const int status = answer.status();
        if (status == 407) {
            const bool ok = authenticator.processChallenge(answer.header("Proxy-Authenticate").value_or(""));
            // A proxy that keeps refusing the answer is not asked without end.
            if (ok && authenticator.answered >= kMaxAnswered407) {
                fail(attempt, make_error_code(proxy_error::proxy_failed));
                return;
            }
            if (ok && !close) {
                ++authenticator.answered;
                attempt->answer = ProxyAnswer();
                proxy.authorization = authenticator.authorizationValue();
                proxyWrite(attempt);
                return;
            }
            if (close && authenticator.attempts == 1) {
                if (ok) {
                    ++authenticator.answered;
                }
                reconnect(attempt);
                return;
            }
            if (!ok) {
                setAnswerStatus(status);
                fail(attempt, make_error_code(proxy_error::credentials_required));
                return;
            }
            // A closing 407 on a later connection, although answered: reported as a proxy error.
        }
        if (status == 200 && !authenticator.tunnelEstablished) {
            authenticator.tunnelEstablished = true;
            if (close) {
                reconnect(attempt);
                return;
            }
        }
        if (status != 200) {
            setAnswerStatus(status);
            fail(attempt, make_error_code(proxy_error::proxy_failed));
            return;
        }
        // The tunnel is open: the proxy state and its security context are not needed any more.
        attempt->proxy.reset();
        afterTunnel(attempt);
    }

    // The proxy closed the connection: the same exchange goes on over a new one, which keeps the
    // authenticator, its attempts and its current answer.
    void reconnect(const std::shared_ptr<Attempt>& attempt)
    {
        attempt->finished = true;
        boost::system::error_code ignored;
        attempt->socket.close(ignored);
        start(attempt->proxy);
    }

    // --- TLS ---

    void afterTunnel(const std::shared_ptr<Attempt>& attempt)
    {
        if (config.upgradeTimeout.count() > 0) {
            attempt->openTimer.expires_after(config.upgradeTimeout);
            attempt->openTimer.async_wait([this, attempt](const boost::system::error_code& error) {
                if (!error && !attempt->finished) {
                    fail(attempt, timer_expired_error());
                }
            });
        }
        if (!secure) {
            startWebSocket(attempt);
            return;
        }
        attempt->tlsContext = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        SSL_CTX* context = attempt->tlsContext->native_handle();
        configureTlsContextFor(context);
        attempt->tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(attempt->socket, *attempt->tlsContext);
        SSL* ssl = attempt->tls->native_handle();
        details::configureTlsSocket(ssl, config.sniEnabled, config.serverName, target.host);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str()) != 1) {
            X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), 0);
        }
        attempt->tls->set_verify_callback([this](bool preverified, asio::ssl::verify_context& context) {
            return verifyCertificate(preverified, context.native_handle());
        });
        attempt->tls->async_handshake(asio::ssl::stream_base::client,
                                      [this, attempt](const boost::system::error_code& error) {
                                          if (attempt->finished) {
                                              return;
                                          }
                                          if (error) {
                                              fail(attempt, error);
                                              return;
                                          }
                                          if (config.checkTlsConnection &&
                                              !config.checkTlsConnection(attempt->tls->native_handle())) {
                                              fail(attempt, std::make_error_code(std::errc::connection_refused));
                                              return;
                                          }
                                          startWebSocket(attempt);
                                      });
    }

    void configureTlsContextFor(SSL_CTX* context) { details::configureTlsContext(context); }

    bool verifyCertificate(bool preverified, X509_STORE_CTX* store)
    {
        if (!preverified) {
            return false;
        }
        if (X509_STORE_CTX_get_error_depth(store) != 0 || !config.validateCertificateChain) {
            return true;
        }
        web::http::client::certificate_info info;
        info.host_name = target.host;
        info.certificate_error = 0;
        info.verified = true;
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
        for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
            unsigned char* der = nullptr;
            const int length = i2d_X509(sk_X509_value(chain, i), &der);
            if (length > 0) {
                info.certificate_chain.emplace_back(der, der + length);
            }
            OPENSSL_free(der);
        }
        try {
            return config.validateCertificateChain(info);
        } catch (...) {
            return false;
        }
    }

    // --- the websocket over the connection ---

    void startWebSocket(const std::shared_ptr<Attempt>& attempt)
    {
        std::error_code error;
        WsConnection::ptr connection = endpoint.get_connection(uriText, error);
        if (error) {
            fail(attempt, error);
            return;
        }
        attempt->websocket = connection;
        connection->set_secure(secure);
        for (const auto& [name, value] : config.headers) {
            connection->append_header(name, value);
        }
        std::weak_ptr<Attempt> weak = attempt;
        connection->set_write_handler([this, weak](websocketpp::connection_hdl, const char* data, size_t length) {
            if (auto live = weak.lock()) {
                queueWrite(live, std::string(data, length));
            }
            return std::error_code();
        });
        connection->set_shutdown_handler([this, weak](websocketpp::connection_hdl) {
            if (auto live = weak.lock()) {
                live->shutdownAfterWrites = true;
                if (!live->writing) {
                    shutdownTransport(live);
                }
            }
            return std::error_code();
        });
        connection->set_open_handler([this, weak](websocketpp::connection_hdl) {
            auto live = weak.lock();
            if (!live) {
                return;
            }
            // Stored before the connect completes: the event channel reads it as soon as connect returns.
            live->openTimer.cancel();
            restrictedNetwork.store(live->websocket->get_response_header("restricted-network") == "true");
            {
                std::lock_guard lock(answerMutex);
                answer.status = static_cast<int>(live->websocket->get_response_code());
                for (const std::string& name : config.keptAnswerHeaders) {
                    const std::string& value = live->websocket->get_response_header(name);
                    if (!value.empty()) {
                        answer.headers.emplace_back(name, value);
                    }
                }
            }
            finishConnect({});
        });
        connection->set_fail_handler([this, weak](websocketpp::connection_hdl) {
            if (auto live = weak.lock()) {
                setAnswerStatus(static_cast<int>(live->websocket->get_response_code()));
                std::error_code error = live->websocket->get_ec();
                if (live->transportError) {
                    error = live->transportError;
                }
                live->websocket.reset();
                error = error ? error : make_error_code(proxy_error::general);
                fail(live, error);
                // The library shuts the transport down before it reports the failure, which already
                // marked the attempt finished: the opening is answered here all the same.
                finishConnect(error);
            }
        });
        connection->set_message_handler([this](websocketpp::connection_hdl, Endpoint::message_ptr message) {
            const bool binary = message->get_opcode() == websocketpp::frame::opcode::binary;
            deliver(binary ? websocket_message_type::binary_message : websocket_message_type::text_message,
                    message->get_payload());
        });
        connection->set_ping_handler([this](websocketpp::connection_hdl, std::string payload) {
            deliver(websocket_message_type::ping, payload);
            return true;
        });
        connection->set_pong_handler([this](websocketpp::connection_hdl, std::string payload) {
            pongTimer.cancel();
            deliver(websocket_message_type::pong, payload);
        });
        connection->set_close_handler([this, weak](websocketpp::connection_hdl) {
            auto live = weak.lock();
            if (!live) {
                return;
            }
            pongTimer.cancel();
            if (onClose) {
                try {
                    onClose(live->websocket->get_remote_close_code(), live->websocket->get_remote_close_reason(),
                            live->websocket->get_ec());
                } catch (...) {
                }
            }
            finishClose();
        });
        endpoint.connect(connection);
        readWebSocket(attempt);
    }

    void deliver(websocket_message_type kind, const std::string& payload)
    {
        if (!onMessage) {
            return;
        }
        try {
            onMessage(kind, payload);
        } catch (...) {
            // A handler's failure must not take the network thread down.
        }
    }

    template <typename Handler>
    void readSome(const std::shared_ptr<Attempt>& attempt, Handler&& handler)
    {
        if (attempt->tls) {
            attempt->tls->async_read_some(asio::buffer(attempt->readBuffer), std::forward<Handler>(handler));
        } else {
            attempt->socket.async_read_some(asio::buffer(attempt->readBuffer), std::forward<Handler>(handler));
        }
    }

    void readWebSocket(const std::shared_ptr<Attempt>& attempt)
    {
        readSome(attempt, [this, attempt](const boost::system::error_code& error, size_t bytes) {
            WsConnection::ptr connection = attempt->websocket;
            if (!connection) {
                return;
            }
            if (error) {
                if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
                    connection->eof();
                } else {
                    attempt->transportError = error;
                    connection->fatal_error();
                }
                return;
            }
            if (connection->read_all(attempt->readBuffer.data(), bytes) < bytes) {
                return; // the connection stopped reading: it is closed
            }
            readWebSocket(attempt);
        });
    }

    void queueWrite(const std::shared_ptr<Attempt>& attempt, std::string bytes)
    {
        attempt->writes.push_back(std::move(bytes));
        if (!attempt->writing) {
            writeNext(attempt);
        }
    }

    void writeNext(const std::shared_ptr<Attempt>& attempt)
    {
        if (attempt->writes.empty()) {
            attempt->writing = false;
            if (attempt->shutdownAfterWrites) {
                shutdownTransport(attempt);
            }
            return;
        }
        attempt->writing = true;
        auto done = [this, attempt](const boost::system::error_code& error, size_t) {
            attempt->writes.pop_front();
            if (error) {
                attempt->writes.clear();
            }
            writeNext(attempt);
        };
        if (attempt->tls) {
            asio::async_write(*attempt->tls, asio::buffer(attempt->writes.front()), done);
        } else {
            asio::async_write(attempt->socket, asio::buffer(attempt->writes.front()), done);
        }
    }

    void shutdownTransport(const std::shared_ptr<Attempt>& attempt)
    {
        boost::system::error_code ignored;
        attempt->socket.shutdown(tcp::socket::shutdown_both, ignored);
        attempt->socket.close(ignored);
        attempt->finished = true;
        finishClose();
    }

    static constexpr uint8_t kMaxAnswered407 = 3;
    static constexpr const char* kThreadName = "WebSocket";
};

namespace {

Target targetOf(const web::uri& uri, bool secure)
{
    const int port = uri.port() > 0 ? uri.port() : (secure ? 443 : 80);
    return {uri.host(), std::to_string(port)};
}

} // namespace

websocket_callback_client::websocket_callback_client(websocket_client_config config)
    : mImpl(std::make_unique<Impl>(std::move(config)))
{
}

websocket_callback_client::~websocket_callback_client() = default;

std::future<std::error_code> websocket_callback_client::connect(const std::string& uriText)
{
    auto promise = std::make_shared<std::promise<std::error_code>>();
    std::future<std::error_code> result = promise->get_future();
    connect(uriText, [promise](std::error_code error) { promise->set_value(error); });
    return result;
}

void websocket_callback_client::connect(const std::string& uriText, std::function<void(std::error_code)> done)
{
    const web::uri uri(uriText);
    if (uri.scheme() != "ws" && uri.scheme() != "wss") {
        throw std::invalid_argument("URI scheme must be 'ws' or 'wss'");
    }
    if (uri.host().empty()) {
        throw std::invalid_argument("URI must contain a hostname.");
    }
    if (!uri.fragment().empty()) {
        throw std::invalid_argument("WebSocket URI must not contain fragment identifiers");
    }
    asio::post(mImpl->io, [impl = mImpl.get(), uriText, uri, done = std::move(done)]() mutable {
        if (impl->connectDone) {
            // One opening at a time: this call would otherwise take over the running one's answer.
            try {
                done(std::make_error_code(std::errc::operation_in_progress));
            } catch (...) {
            }
            return;
        }
        impl->uriText = uriText;
        impl->secure = uri.scheme() == "wss";
        impl->target = targetOf(uri, impl->secure);
        impl->restrictedNetwork.store(false);
        {
            std::lock_guard lock(impl->answerMutex);
            impl->answer = {};
        }
        impl->connectDone = std::move(done);
        std::shared_ptr<ProxyData> proxy;
        if (!impl->config.proxy.empty()) {
            const web::uri proxyUri(impl->config.proxy);
            proxy = std::make_shared<ProxyData>();
            proxy->proxy = targetOf(proxyUri, false);
            proxy->authority = impl->target.host + ":" + impl->target.port;
            // Plain connections answer Basic only.
            proxy->authenticator = std::make_shared<Authenticator>(
                impl->config.proxy,
                impl->secure ? impl->config.securityContexts : websocketpp::http::proxy::SecurityContextFactory());
            proxy->authenticator->setCredentials(impl->config.proxyUser, impl->config.proxyPassword);
        }
        impl->start(std::move(proxy));
    });
}

void websocket_callback_client::send(websocket_outgoing_message message)
{
    send(std::move(message), nullptr);
}

void websocket_callback_client::send(websocket_outgoing_message message, std::function<void(std::error_code)> done)
{
    asio::post(mImpl->io, [impl = mImpl.get(), message = std::move(message), done = std::move(done)] {
        std::error_code ignored;
        auto answer = [&done, &ignored] {
            if (done) {
                try {
                    done(ignored);
                } catch (...) {
                }
            }
        };
        auto attempt = impl->current;
        if (!attempt || !attempt->websocket) {
            ignored = std::make_error_code(std::errc::not_connected);
            answer();
            return;
        }
        WsConnection& connection = *attempt->websocket;
        switch (message.type) {
        case websocket_message_type::text_message:
            ignored = connection.send(message.payload, websocketpp::frame::opcode::text);
            break;
        case websocket_message_type::binary_message:
            ignored = connection.send(message.payload, websocketpp::frame::opcode::binary);
            break;
        case websocket_message_type::ping:
            connection.ping(message.payload, ignored);
            impl->pendingPing = message.payload;
            impl->pongTimer.expires_after(impl->config.pongTimeout);
            impl->pongTimer.async_wait([impl](const boost::system::error_code& error) {
                if (error || !impl->config.pongTimeoutHandler) {
                    return;
                }
                try {
                    impl->config.pongTimeoutHandler(impl->pendingPing);
                } catch (...) {
                }
            });
            break;
        case websocket_message_type::pong:
            connection.pong(message.payload, ignored);
            break;
        case websocket_message_type::close:
            connection.close(websocketpp::close::status::normal, "Normal", ignored);
            break;
        }
        answer();
    });
}

void websocket_callback_client::set_message_handler(message_handler handler)
{
    asio::post(mImpl->io, [impl = mImpl.get(), handler = std::move(handler)]() mutable { impl->onMessage = std::move(handler); });
}

void websocket_callback_client::set_close_handler(close_handler handler)
{
    asio::post(mImpl->io, [impl = mImpl.get(), handler = std::move(handler)]() mutable { impl->onClose = std::move(handler); });
}

std::future<void> websocket_callback_client::close()
{
    return close(websocketpp::close::status::normal, "Normal");
}

std::future<void> websocket_callback_client::close(uint16_t status, const std::string& reason)
{
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> result = promise->get_future();
    asio::post(mImpl->io, [impl = mImpl.get(), status, reason, promise] {
        auto attempt = impl->current;
        if (!attempt || !attempt->websocket || attempt->finished) {
            promise->set_value();
            return;
        }
        if (impl->closePromise) {
            impl->closePromise->set_value();
        }
        impl->closePromise.emplace(std::move(*promise));
        std::error_code error;
        attempt->websocket->close(status, reason, error);
        if (error) {
            impl->finishClose();
        }
    });
    return result;
}

websocket_upgrade_answer websocket_callback_client::upgradeAnswer() const
{
    std::lock_guard lock(mImpl->answerMutex);
    return mImpl->answer;
}

void websocket_callback_client::dispatch(std::function<void()> work)
{
    asio::post(mImpl->io, [work = std::move(work)] {
        try {
            work();
        } catch (...) {
        }
    });
}

std::thread::id websocket_callback_client::network_thread_id() const
{
    return mImpl->thread.get_id();
}

namespace {

// Ends the clients released on their own network thread, one after the other, on a thread made at
// the first such release. It is never destroyed: a handler may let go of its client while the
// program's static objects are being destroyed at exit, and the releaser must still take it then.
//
// It also counts the clients whose network thread runs. An owner that lets go of its socket need
// not hold the last reference: a handler on the network thread may still hold the socket, which then
// ends there, hands its client over here, and only then stops running. Waiting for the clients
// released so far would miss it; waiting until no client runs does not.
class ClientReleaser {
public:
    void release(std::shared_ptr<websocket_callback_client> client)
    {
        std::lock_guard lock(mMutex);
        mQueue.push_back(std::move(client));
        if (!mThread.joinable()) {
            mThread = platform::startThread([this] { run(); });
        }
        mChanged.notify_one();
    }

    void started()
    {
        std::lock_guard lock(mMutex);
        ++mRunning;
    }

    void ended()
    {
        std::lock_guard lock(mMutex);
        --mRunning;
        mIdle.notify_all();
    }

    bool waitIdle(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mMutex);
        return mIdle.wait_for(lock, limit, [this] { return mRunning <= tClientsHere; });
    }

private:
    void run()
    {
        // Started from a network thread, whose name it would keep otherwise.
        dovra::thread::setCurrentThreadName("ws-release");
        std::unique_lock lock(mMutex);
        for (;;) {
            mChanged.wait(lock, [this] { return !mQueue.empty(); });
            auto client = std::move(mQueue.front());
            mQueue.pop_front();
            lock.unlock();
            tClientsHere = 1;
            client.reset();
            tClientsHere = 0;
            lock.lock();
        }
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::condition_variable mIdle;
    std::deque<std::shared_ptr<websocket_callback_client>> mQueue; // guarded by mMutex
    int mRunning = 0; // clients whose network thread has not been joined; guarded by mMutex
    std::thread mThread;
};

ClientReleaser& releaser()
{
    static auto* const releaser = new ClientReleaser;
    return *releaser;
}

void clientStarted()
{
    releaser().started();
}

void clientEnded()
{
    releaser().ended();
}

} // namespace

void releaseClient(std::shared_ptr<websocket_callback_client> client)
{
    if (!client || !client->runsOnNetworkThread()) {
        return;
    }
    releaser().release(std::move(client));
}

bool waitForReleasedClients(std::chrono::milliseconds limit)
{
    return releaser().waitIdle(limit);
}

bool websocket_callback_client::runsOnNetworkThread() const
{
    return std::this_thread::get_id() == network_thread_id();
}

uint16_t websocket_callback_client::httpStatusCode() const
{
    std::lock_guard lock(mImpl->answerMutex);
    const int status = mImpl->answer.status;
    return status == 101 ? 0 : static_cast<uint16_t>(status);
}

bool websocket_callback_client::isRestrictedNetwork() const
{
    return mImpl->restrictedNetwork.load();
}

} // namespace web::websockets::client
