// Connection set-up of the websocket client: resolving and opening the TCP connection (directly or
// to the proxy), the proxy's CONNECT exchange with its challenges, the TLS handshake with the
// certificate checks, and the upgrade of the websocket over the connection with its handlers.

#include "Services/Network/RestClient/WebSocketClientImpl.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <openssl/x509v3.h>
#include <strings.h>

#include <algorithm>
#include <vector>

namespace web::websockets::client {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using network::ProxyAnswer;
using details::Authenticator;
using details::Endpoint;

bool equalsIgnoringCase(const std::string& a, const char* b)
{
    return ::strcasecmp(a.c_str(), b) == 0;
}

// Trims blanks and tabs at both ends and keeps those inside: " a b " gives "a b". Text of nothing
// but blanks must leave early, because substr with npos as its start would throw.
std::string withoutBlanks(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The names a Sec-WebSocket-Extensions or Sec-WebSocket-Protocol header lists: its comma-separated
// entries, each up to its first ';' (where an extension's parameters begin).
std::vector<std::string> listedNames(const std::string& header)
{
    std::vector<std::string> names;
    size_t start = 0;
    // The bound is <= so that the text after a trailing comma counts as an entry too. For "a; x=1,
    // b" the loop cuts "a; x=1" and " b" and keeps "a" and "b"; an empty header gives one empty
    // entry, which is dropped.
    while (start <= header.size()) {
        const size_t comma = std::min(header.find(',', start), header.size());
        const std::string entry = header.substr(start, comma - start);
        const std::string name = withoutBlanks(entry.substr(0, entry.find(';')));
        if (!name.empty()) {
            names.push_back(name);
        }
        // For the last entry comma equals header.size(), so start becomes one more than the size
        // and the loop ends.
        start = comma + 1;
    }
    return names;
}

// Compares exactly, letter case included.
bool listed(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// RFC 6455 4.1: an answer that names an extension, or a subprotocol, that the request did not offer
// fails the connection. The library itself lets both through.
std::error_code refusalOf(const details::WsConnection& websocket)
{
    // What was offered is read back from the request itself, so names added through the configured
    // headers count as offered.
    const std::vector<std::string> offeredExtensions =
        listedNames(websocket.get_request_header("Sec-WebSocket-Extensions"));
    for (const std::string& name : listedNames(websocket.get_response_header("Sec-WebSocket-Extensions"))) {
        if (!listed(offeredExtensions, name)) {
            return unoffered_extension_error();
        }
    }
    // The answer may choose one subprotocol only, so its header is compared as a single name: "a,
    // b" is refused even when both a and b were offered.
    const std::string chosen = withoutBlanks(websocket.get_response_header("Sec-WebSocket-Protocol"));
    if (!chosen.empty() && !listed(listedNames(websocket.get_request_header("Sec-WebSocket-Protocol")), chosen)) {
        return unoffered_subprotocol_error();
    }
    return {};
}

} // namespace

// Answers the pending connect at most once. Several paths may report the same attempt (the fail
// handler calls this both through fail and directly); the first one wins and the others find
// connectDone empty.
void websocket_callback_client::Impl::finishConnect(std::error_code error)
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
    // The callback is taken out before it runs, so that a connect begun from inside it can store
    // its own without having it wiped here. The explicit nullptr is needed because a moved-from
    // std::function may still hold something.
    auto done = std::move(connectDone);
    connectDone = nullptr;
    // An exception from the callback must not leave through the asio handler this runs in: it
    // would unwind the network thread's event loop and skip the steps the caller still has to do.
    try {
        done(error);
    } catch (...) {
    }
}

// The common end of an attempt that failed, whichever step it was in. The finished flag goes up
// first: cancelling and closing make the pending operations complete later with an error, and
// their handlers then see the flag and do nothing more.
void websocket_callback_client::Impl::fail(const std::shared_ptr<Attempt>& attempt, std::error_code error)
{
    if (attempt->finished) {
        return;
    }
    attempt->finished = true;
    attempt->proxyTimer.stop();
    attempt->openTimer.stop();
    attempt->resolver.cancel();
    boost::system::error_code ignored;
    attempt->socket.close(ignored);
    finishConnect(error);
    // A close() that is waiting while the attempt fails gets its future completed here, since no
    // close handler may come for it.
    finishClose();
}

void websocket_callback_client::Impl::finishClose()
{
    if (closePromise) {
        closePromise->set_value();
        // Emptied after use: setting the value of the same promise twice would throw.
        closePromise.reset();
    }
}

// Opens one TCP connection of a chain, to the proxy when there is proxy state and else to the
// target. Each call makes a fresh Attempt, so the socket, the timers and the parsed answer start
// clean, while ProxyData is carried over. The handlers hold the attempt by shared_ptr, which keeps
// its socket and buffers alive until they have run.
void websocket_callback_client::Impl::start(std::shared_ptr<ProxyData> proxy)
{
    auto attempt = std::make_shared<Attempt>(io);
    attempt->proxy = std::move(proxy);
    current = attempt;
    const Target& peer = attempt->proxy ? attempt->proxy->proxy : target;
    if (config.openTimeout.count() > 0) {
        // One deadline spans both the resolving and the connecting. A reconnect to the proxy comes
        // through here again and gets the full time anew.
        attempt->openTimer.start(config.openTimeout, [this, attempt] {
            if (!attempt->finished) {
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
            // The resolver may have succeeded just before the attempt was ended. Going on would
            // let async_connect open the closed socket again.
            if (attempt->finished) {
                return;
            }
            asio::async_connect(attempt->socket, results,
                                [this, attempt](const boost::system::error_code& connectError, const tcp::endpoint&) {
                                    // Stopped as soon as the connection is there, because
                                    // afterTunnel starts the same timer again for the upgrade; the
                                    // CONNECT exchange in between has its own proxyTimer.
                                    attempt->openTimer.stop();
                                    if (attempt->finished) {
                                        return;
                                    }
                                    if (connectError) {
                                        fail(attempt, connectError);
                                        return;
                                    }
                                    // Event-channel messages are small and answered one by one:
                                    // Nagle would hold each until the peer's delayed ACK.
                                    boost::system::error_code ignored;
                                    attempt->socket.set_option(tcp::no_delay(true), ignored);
                                    if (attempt->proxy) {
                                        proxyInit(attempt);
                                    } else {
                                        afterTunnel(attempt);
                                    }
                                });
        });
}

// --- the CONNECT exchange ---

void websocket_callback_client::Impl::proxyInit(const std::shared_ptr<Attempt>& attempt)
{
    ProxyData& proxy = *attempt->proxy;
    // Counts the connections made to the proxy, not the requests: proxyWrite can send several
    // requests on one connection. handleProxyAnswer uses the count to allow a reconnect after a
    // closing 407 on the first connection only.
    ++proxy.authenticator->attempts;
    proxy.authorization = proxy.authenticator->authorizationValue();
    proxyWrite(attempt);
}

// Sends one CONNECT, either the first on a connection or a repeat after a 407. For the authority
// "host:443" the request line is "CONNECT host:443 HTTP/1.1", and the Proxy-Authorization line is
// left out while there is nothing to answer with.
void websocket_callback_client::Impl::proxyWrite(const std::shared_ptr<Attempt>& attempt)
{
    const ProxyData& proxy = *attempt->proxy;
    attempt->connectRequest = "CONNECT " + proxy.authority + " HTTP/1.1\r\nHost: " + proxy.authority + "\r\n";
    if (!proxy.authorization.empty()) {
        attempt->connectRequest += "Proxy-Authorization: " + proxy.authorization + "\r\n";
    }
    attempt->connectRequest += "\r\n";
    attempt->proxyTimerExpired = false;
    // Started anew for each CONNECT, so a challenge that takes three requests may take up to three
    // times proxyTimeout in all.
    attempt->proxyTimer.start(config.proxyTimeout, [this, attempt] {
        if (attempt->finished) {
            return;
        }
        attempt->proxyTimerExpired = true;
        fail(attempt, timer_expired_error());
    });
    // async_write only refers to the bytes, so the request lives in the attempt, which the handler
    // keeps alive, rather than in a local string.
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
void websocket_callback_client::Impl::proxyRead(const std::shared_ptr<Attempt>& attempt)
{
    attempt->socket.async_read_some(asio::buffer(attempt->readBuffer),
                                    [this, attempt](const boost::system::error_code& error, size_t bytes) {
                                        handleProxyRead(attempt, error, bytes);
                                    });
}

// Feeds each piece to the parser and reads again until the answer is complete or malformed. A
// connection that ends before the answer is complete arrives as an error and gives pass_through,
// while an answer that cannot be parsed gives general.
void websocket_callback_client::Impl::handleProxyRead(const std::shared_ptr<Attempt>& attempt, const boost::system::error_code& error, size_t bytes)
{
    if (error == asio::error::operation_aborted || attempt->proxyTimerExpired || attempt->finished) {
        return; // the time-out path reports the failure
    }
    if (error) {
        attempt->proxyTimer.stop();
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
        attempt->proxyTimer.stop();
        fail(attempt, make_error_code(proxy_error::general));
        return;
    case ProxyAnswer::State::Complete:
        break;
    }
    // The deadline covers a single answer and must not run on into the TLS handshake or a
    // reconnect.
    attempt->proxyTimer.stop();
    handleProxyAnswer(attempt);
}

// Decides how the exchange goes on. A 407 leads to another CONNECT on the same connection if the
// proxy keeps it open, to a new connection if the proxy closes the first one, and otherwise to a
// failure. A 200 opens the tunnel, after one reconnect if the proxy said it would close. Every
// other status fails the attempt.
void websocket_callback_client::Impl::handleProxyAnswer(const std::shared_ptr<Attempt>& attempt)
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
            // With the limit at 3, a further challenge that arrives once answered stands at 3 ends
            // here, even if it could be answered.
            fail(attempt, make_error_code(proxy_error::proxy_failed));
            return;
        }
        if (ok && !close) {
            ++authenticator.answered;
            // The parser still holds the finished 407 and must be replaced before the next answer
            // on this connection is read. The authorization is computed again because
            // processChallenge has just taken in the new challenge.
            attempt->answer = ProxyAnswer();
            proxy.authorization = authenticator.authorizationValue();
            proxyWrite(attempt);
            return;
        }
        // This holds on the first connection only: proxyInit raises attempts to 2 on the next one.
        // The reconnect happens even if the challenge could not be used, but only a usable one
        // counts as answered.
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
        // Marked before the reconnect, so that the 200 on the new connection is taken as the open
        // tunnel even if it says "close" again, instead of reconnecting without end.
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
    // The reset may have destroyed what the local references proxy and authenticator point to, so
    // nothing from here on may use them.
    afterTunnel(attempt);
}

// The proxy closed the connection: the same exchange goes on over a new one, which keeps the
// authenticator, its attempts and its current answer.
void websocket_callback_client::Impl::reconnect(const std::shared_ptr<Attempt>& attempt)
{
    // Marked finished by hand instead of through fail, which would answer the caller's connect:
    // that one stays pending and is answered by the new attempt. Late handlers of the old
    // connection see the flag and return.
    attempt->finished = true;
    boost::system::error_code ignored;
    attempt->socket.close(ignored);
    start(attempt->proxy);
}

// --- TLS ---

void websocket_callback_client::Impl::afterTunnel(const std::shared_ptr<Attempt>& attempt)
{
    // The TLS handshake and the upgrade share this one deadline, which runs until the open handler
    // stops it or the attempt fails. With 5000 ms, a handshake of 3000 ms leaves 2000 ms for the
    // upgrade answer.
    if (config.upgradeTimeout.count() > 0) {
        attempt->openTimer.start(config.upgradeTimeout, [this, attempt] {
            if (!attempt->finished) {
                fail(attempt, timer_expired_error());
            }
        });
    }
    if (!secure) {
        startWebSocket(attempt);
        return;
    }
    // The stream refers to both the socket and the context, so both live in the attempt beside it;
    // tls is declared after them there and is therefore destroyed first.
    attempt->tlsContext = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* context = attempt->tlsContext->native_handle();
    configureTlsContextFor(context);
    attempt->tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(attempt->socket, *attempt->tlsContext);
    SSL* ssl = attempt->tls->native_handle();
    details::configureTlsSocket(ssl, config.sniEnabled, config.serverName, target.host);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // Tried as an IP address first, which succeeds only if the host is written as one; any other
    // host is then required as a name. The check uses the host of the URI, so a configured
    // serverName changes what is sent but not whom the certificate must name.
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

// OpenSSL calls this for each certificate, from the root's end down to the server's own at depth
// 0. With three certificates, the calls at depths 2 and 1 just pass, and the configured check runs
// at depth 0, when the whole chain is known. A refusal by OpenSSL itself is never overturned.
bool websocket_callback_client::Impl::verifyCertificate(bool preverified, X509_STORE_CTX* store)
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
    // Borrowed from the store, so it must not be freed here. The server's own certificate comes
    // first.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
        unsigned char* der = nullptr;
        // With der null, i2d_X509 allocates the buffer, which is then ours to free. On failure the
        // length is not positive and the certificate is left out of the list.
        const int length = i2d_X509(sk_X509_value(chain, i), &der);
        if (length > 0) {
            info.certificate_chain.emplace_back(der, der + length);
        }
        OPENSSL_free(der);
    }
    // An exception must not unwind through OpenSSL's C code, which is what calls this; it counts
    // as a refusal.
    try {
        return config.validateCertificateChain(info);
    } catch (...) {
        return false;
    }
}

// --- the websocket over the connection ---

void websocket_callback_client::Impl::startWebSocket(const std::shared_ptr<Attempt>& attempt)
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
    // The attempt owns the connection and the connection owns these handlers: a shared_ptr
    // captured here would close the circle and neither would ever be freed.
    std::weak_ptr<Attempt> weak = attempt;
    // The bytes are copied because they are written later, after the library's call has returned.
    // The empty error code only says that they were queued.
    connection->set_write_handler([this, weak](websocketpp::connection_hdl, const char* data, size_t length) {
        if (auto live = weak.lock()) {
            queueWrite(live, std::string(data, length));
        }
        return std::error_code();
    });
    // The library hands a frame over as its header and its payload: they are queued as one piece,
    // so that a frame leaves in one write, and a small one in one segment.
    connection->set_vector_write_handler(
        [this, weak](websocketpp::connection_hdl, const std::vector<websocketpp::transport::buffer>& buffers) {
            if (auto live = weak.lock()) {
                std::string bytes;
                for (const auto& buffer : buffers) {
                    bytes.append(buffer.buf, buffer.len);
                }
                queueWrite(live, std::move(bytes));
            }
            return std::error_code();
        });
    // Frames still in the queue, such as a closing one, go out first: the flag leaves the shutdown
    // to the write side, and only an idle connection is shut down at once.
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
        live->openTimer.stop();
        // Checked before anything is published, so a refused answer never shows up as an opened
        // websocket.
        if (const std::error_code refusal = refusalOf(*live->websocket)) {
            refuseAnswer(live, refusal);
            return;
        }
        // Stored before the connect completes: the event channel reads it as soon as connect returns.
        restrictedNetwork.store(live->websocket->get_response_header("restricted-network") == "true");
        {
            std::lock_guard lock(answerMutex);
            answer.status = static_cast<int>(live->websocket->get_response_code());
            for (const std::string& name : config.keptAnswerHeaders) {
                const std::string& value = live->websocket->get_response_header(name);
                // The library gives an empty string for a header that is absent, so a kept header
                // that is missing and one that is empty are both left out.
                if (!value.empty()) {
                    answer.headers.emplace_back(name, value);
                }
            }
        }
        // Called once the lock is released: callbacks run inside, and one that reads the answer
        // would otherwise lock the same mutex a second time on this thread.
        finishConnect({});
    });
    connection->set_fail_handler([this, weak](websocketpp::connection_hdl) {
        if (auto live = weak.lock()) {
            setAnswerStatus(static_cast<int>(live->websocket->get_response_code()));
            // The library's own code is only the fallback: the read error that ended the transport
            // says more about the cause.
            std::error_code error = live->websocket->get_ec();
            if (live->transportError) {
                error = live->transportError;
            }
            live->websocket.reset();
            // An empty error code would tell the caller that the websocket is open, so a failure
            // without a code becomes general.
            error = error ? error : make_error_code(proxy_error::general);
            fail(live, error);
            // The library shuts the transport down before it reports the failure, which already
            // marked the attempt finished: the opening is answered here all the same.
            finishConnect(error);
        }
    });
    // A websocket whose answer was refused is no longer in its attempt: frames that came with the
    // answer reach nobody.
    const auto stillOpen = [weak] {
        const auto live = weak.lock();
        return live && live->websocket;
    };
    connection->set_message_handler([this, stillOpen](websocketpp::connection_hdl, Endpoint::message_ptr message) {
        if (!stillOpen()) {
            return;
        }
        const bool binary = message->get_opcode() == websocketpp::frame::opcode::binary;
        deliver(binary ? websocket_message_type::binary_message : websocket_message_type::text_message,
                message->get_payload());
    });
    // The return value tells the library whether to send the pong: true has it answer by itself,
    // false leaves the ping unanswered.
    connection->set_ping_handler([this, stillOpen](websocketpp::connection_hdl, std::string payload) {
        if (!stillOpen()) {
            return false;
        }
        deliver(websocket_message_type::ping, payload);
        return true;
    });
    connection->set_pong_handler([this, stillOpen](websocketpp::connection_hdl, std::string payload) {
        if (!stillOpen()) {
            return;
        }
        // The wait ends before the handler runs, so that time spent in the handler does not count
        // against it.
        pongTimer.cancel();
        deliver(websocket_message_type::pong, payload);
    });
    connection->set_close_handler([this, weak](websocketpp::connection_hdl) {
        auto live = weak.lock();
        // A websocket that refuseAnswer took out of its attempt also ends up here when it is torn
        // down; its connect has already failed, so no close is reported.
        if (!live || !live->websocket) {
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
        // Reached even if onClose threw, so that whoever waits on the future of close() is
        // released.
        finishClose();
    });
    // Comes after all handlers are set, because the library writes the upgrade request through
    // them. Reading starts afterwards, when the library is ready to take the answer.
    endpoint.connect(connection);
    readWebSocket(attempt);
}

// Order matters: the status is read while the attempt still has its websocket, then the websocket
// is moved out so that the message, ping, pong and close handlers ignore it, and only then does
// fail answer the connect.
void websocket_callback_client::Impl::refuseAnswer(const std::shared_ptr<Attempt>& attempt, std::error_code refusal)
{
    setAnswerStatus(static_cast<int>(attempt->websocket->get_response_code()));
    // The library goes on with the websocket it has just opened once the open handler returns, and
    // asks for more to read: that read is ended afterwards (the library holds its read lock now),
    // so that the websocket does not hold itself past the attempt.
    WsConnection::ptr websocket = std::move(attempt->websocket);
    fail(attempt, refusal);
    // The lambda holds the last reference this class keeps, so the connection lives until the
    // posted call has run.
    asio::post(io, [websocket] { websocket->fatal_error(); });
}

} // namespace web::websockets::client
