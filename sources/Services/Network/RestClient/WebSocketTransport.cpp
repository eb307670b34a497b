// The transport under the websocket library: what it reads is fed to it from the socket (or the TLS
// stream over it), what it writes goes out one write at a time, each taking all that waits, and the
// messages it parses reach the owner's handler.

#include "Services/Network/RestClient/WebSocketClientImpl.h"

#include <boost/asio/write.hpp>

namespace web::websockets::client {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

} // namespace

void websocket_callback_client::Impl::deliver(websocket_message_type kind, const std::string& payload)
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
void websocket_callback_client::Impl::readSome(const std::shared_ptr<Attempt>& attempt, Handler&& handler)
{
    if (attempt->tls) {
        attempt->tls->async_read_some(asio::buffer(attempt->readBuffer), std::forward<Handler>(handler));
    } else {
        attempt->socket.async_read_some(asio::buffer(attempt->readBuffer), std::forward<Handler>(handler));
    }
}

void websocket_callback_client::Impl::readWebSocket(const std::shared_ptr<Attempt>& attempt)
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

void websocket_callback_client::Impl::queueWrite(const std::shared_ptr<Attempt>& attempt, std::string bytes)
{
    attempt->writes.push_back(std::move(bytes));
    if (!attempt->writing) {
        writeNext(attempt);
    }
}

void websocket_callback_client::Impl::writeNext(const std::shared_ptr<Attempt>& attempt)
{
    if (attempt->writes.empty()) {
        attempt->writing = false;
        if (attempt->shutdownAfterWrites) {
            shutdownTransport(attempt);
        }
        return;
    }
    attempt->writing = true;
    // What was queued while the last write was under way leaves together, in one write.
    attempt->outgoing = std::move(attempt->writes.front());
    attempt->writes.pop_front();
    for (const std::string& bytes : attempt->writes) {
        attempt->outgoing += bytes;
    }
    attempt->writes.clear();
    auto done = [this, attempt](const boost::system::error_code& error, size_t) {
        if (error) {
            attempt->writes.clear();
        }
        writeNext(attempt);
    };
    if (attempt->tls) {
        asio::async_write(*attempt->tls, asio::buffer(attempt->outgoing), done);
    } else {
        asio::async_write(attempt->socket, asio::buffer(attempt->outgoing), done);
    }
}

void websocket_callback_client::Impl::shutdownTransport(const std::shared_ptr<Attempt>& attempt)
{
    boost::system::error_code ignored;
    attempt->socket.shutdown(tcp::socket::shutdown_both, ignored);
    attempt->socket.close(ignored);
    attempt->finished = true;
    finishClose();
}

} // namespace web::websockets::client
