#include "Services/Network/RestClient/WebSocketClient.h"

#include "Services/Network/RestClient/WebSocketClientImpl.h"
#include "Utilities/ThreadNames.h"
#include "platform/thread_start.h"

#include <boost/asio/post.hpp>
#include <cpprest/base_uri.h>
#include <websocketpp/transport/asio/base.hpp>

#include <condition_variable>
#include <deque>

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

std::error_code unoffered_extension_error()
{
    return websocketpp::error::make_error_code(websocketpp::error::extension_neg_failed);
}

std::error_code unoffered_subprotocol_error()
{
    return websocketpp::error::make_error_code(websocketpp::error::unrequested_subprotocol);
}

namespace {

namespace asio = boost::asio;
using details::Authenticator;
using details::ProxyData;
using details::Target;
using details::WsConnection;

// Every client counts from the start of its network thread until it has ended whole (Impl's
// RunningMark); a wait for the clients let go is a wait for that count (below, beside the
// releasing thread).
void clientStarted();
void clientEnded();
// Clients the calling thread is inside: its own on a network thread, the one being ended on the
// releasing thread. A wait made there leaves them out, as it cannot outlast them.
thread_local int tClientsHere = 0;

} // namespace

websocket_callback_client::Impl::Impl(websocket_client_config configuration)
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
    running.counted = true;
}

websocket_callback_client::Impl::RunningMark::~RunningMark()
{
    if (counted) {
        clientEnded();
    }
}

websocket_callback_client::Impl::~Impl()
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
}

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
            // A proxy without a port is dialled on its scheme's default one.
            proxy->proxy = targetOf(proxyUri, proxyUri.scheme() == "https");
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
    int mRunning = 0; // clients not yet ended whole; guarded by mMutex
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
