/*
 * Runs a websocketpp server, plain or TLS, on a background thread and records what its clients
 * send: TLS hellos, upgrade headers, messages and pings. The constructor configures either kind
 * through one template and then starts the thread that runs the event loop, where the handlers are
 * called. Recorded data and the settings that can change meanwhile pass between threads under one
 * mutex, and the connection counts are atomics. Sending and closing are posted to the server's
 * thread and waited for, because the set of open connections belongs to it. Destruction has to
 * release a frozen loop before stopping and joining it.
 */
#include "testing/LoopbackWebSocketServer.h"

#include <openssl/ssl.h>
#include <openssl/tls1.h>
#include <websocketpp/config/asio.hpp>
#include <websocketpp/server.hpp>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace testing_support {

namespace {

using PlainServer = websocketpp::server<websocketpp::config::asio>;

std::string httpDateNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[64];
    // Time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT", 29 characters, so the buffer has room to
    // spare. The day and month names follow the process's locale and are English in the default
    // "C" one.
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

using TlsServer = websocketpp::server<websocketpp::config::asio_tls>;

} // namespace

// The handlers and OpenSSL callbacks keep a bare pointer to this object, so it must stay at one
// address until the thread has been joined.
struct LoopbackWebSocketServer::Impl {
    Options options;
    TestCertificateAuthority::Issued issued;
    mutable std::mutex mutex;
    std::vector<HeaderList> upgrades; // guarded by mutex
    std::vector<Hello> hellos;        // guarded by mutex
    std::vector<std::string> messages; // guarded by mutex
    bool echo = true;                                              // guarded by mutex
    std::vector<bool> binaryFlags;                                 // guarded by mutex
    std::vector<std::pair<std::string, std::string>> extraHeaders; // guarded by mutex
    std::vector<std::string> pings;    // guarded by mutex
    // Used on the server's thread only.
    std::set<websocketpp::connection_hdl, std::owner_less<websocketpp::connection_hdl>> open;
    // Copies of what the server's thread knows, readable from other threads without a lock.
    // `openCount` follows the size of `open`, while `openedCount` only grows: a client that
    // connects, drops and connects again leaves them at 1 and 2.
    std::atomic<size_t> openCount{0};
    std::atomic<size_t> openedCount{0};
    // Kept apart from `mutex` so that the recorded data can still be read while the server's
    // thread is parked on this one.
    std::mutex freezeMutex;
    std::condition_variable freezeChanged;
    bool frozen = false; // guarded by freezeMutex
    // The constructor fills one of these two; the rest of the code tests `tls` to tell which.
    std::unique_ptr<PlainServer> plain;
    std::unique_ptr<TlsServer> tls;
    uint16_t port = 0;
    std::thread thread;

    // Must finish before the thread starts: handlers and port are written here without a lock. A
    // failing listen throws, and at that point there is no thread to join.
    template <typename Server>
    void setUp(Server& server)
    {
        server.clear_access_channels(websocketpp::log::alevel::all);
        server.clear_error_channels(websocketpp::log::elevel::all);
        server.init_asio();
        server.set_reuse_addr(true);
        // Called for each handshake before its answer is written, so headers appended here travel
        // with the answer. The request is recorded even when it is then refused; a refused one
        // never reaches the open handler and is not counted.
        server.set_validate_handler([this, &server](websocketpp::connection_hdl handle) {
            auto connection = server.get_con_from_hdl(handle);
            HeaderList headers;
            for (const auto& [name, value] : connection->get_request().get_headers()) {
                headers.emplace_back(name, value);
            }
            if (options.onUpgrade) {
                RecordedRequest request;
                request.method = "GET";
                const std::string resource = connection->get_resource();
                const auto question = resource.find('?');
                // "/a?b=1" gives the path "/a" and the query "b=1". Without a "?" `question` is
                // npos, and substr(0, npos) takes the whole resource. `path` is the same text, not
                // decoded.
                request.rawPath = resource.substr(0, question);
                request.path = request.rawPath;
                request.query = question == std::string::npos ? std::string() : resource.substr(question + 1);
                request.headers = headers;
                // Called without `mutex` held, and before the refusal is read below, so the
                // callback may call setUpgradeStatus and affect this very handshake. It must not
                // send or close through the server: those calls wait for the thread it is running
                // on.
                options.onUpgrade(request);
            }
            {
                std::lock_guard lock(mutex);
                upgrades.push_back(std::move(headers));
                for (const auto& [name, value] : extraHeaders) {
                    connection->append_header(name, value);
                }
            }
            if (options.restrictedNetwork) {
                connection->append_header("restricted-network", *options.restrictedNetwork);
            }
            if (options.dateHeader) {
                connection->append_header("date", httpDateNow());
            }
            std::optional<uint16_t> refusal;
            {
                std::lock_guard lock(mutex);
                // Read afresh at each handshake, since a test may change it from its own thread
                // while the server runs.
                refusal = options.upgradeStatus;
            }
            if (refusal) {
                connection->set_status(static_cast<websocketpp::http::status_code::value>(*refusal));
                return false;
            }
            return true;
        });
        // Each echo leaves at once: over TLS the library writes a frame's header and payload as two
        // records, and Nagle would hold the second until the client's delayed ACK.
        server.set_tcp_post_init_handler([&server](websocketpp::connection_hdl handle) {
            std::error_code error;
            auto connection = server.get_con_from_hdl(handle, error);
            if (!error) {
                // Errors are dropped because the option affects only timing; the connection works
                // without it.
                boost::system::error_code ignored;
                connection->get_raw_socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
            }
        });
        server.set_open_handler([this](websocketpp::connection_hdl handle) {
            open.insert(handle);
            openCount = open.size();
            ++openedCount;
        });
        server.set_close_handler([this](websocketpp::connection_hdl handle) {
            open.erase(handle);
            openCount = open.size();
        });
        server.set_message_handler([this, &server](websocketpp::connection_hdl handle, typename Server::message_ptr message) {
            {
                // Text and flag are added under one lock, so equal indexes in the two lists mean
                // the same message. The echo switch is read under it too: a message recorded after
                // stopEchoing has returned is not echoed. The lock is released before the send.
                std::lock_guard lock(mutex);
                messages.push_back(message->get_payload());
                binaryFlags.push_back(message->get_opcode() == websocketpp::frame::opcode::binary);
                if (!echo) {
                    return;
                }
            }
            std::error_code ignored;
            // The opcode is passed on, so text comes back as text and binary as binary. The
            // overload with an error code is used because an exception here would leave the event
            // loop and end the thread.
            server.send(handle, message->get_payload(), message->get_opcode(), ignored);
        });
        server.set_ping_handler([this](websocketpp::connection_hdl, std::string payload) {
            std::lock_guard lock(mutex);
            pings.push_back(std::move(payload));
            // The result tells the library whether to answer with a pong; the ping is recorded
            // either way.
            return options.answerPings;
        });
        server.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4(options.address), options.port));
        server.start_accept();
        boost::system::error_code error;
        // Read back from the socket because a requested port of 0 lets the system choose a free
        // one. It does not change afterwards, so port() and url() need no lock.
        port = server.get_local_endpoint(error).port();
    }

    // OpenSSL calls this as soon as the client's hello arrives. It only records, and it always
    // reports success, so the handshake goes on as it would without it.
    static int onClientHello(SSL* ssl, int* /*alert*/, void* arg)
    {
        auto* self = static_cast<Impl*>(arg);
        Hello hello;
        const unsigned char* data = nullptr;
        size_t length = 0;
        // server_name: list length (2), type (1), name length (2), name.
        if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &data, &length) == 1 && length >= 5) {
            // For "a.io" the data is 00 07, 00, 00 04 and four letters, 9 bytes in all: the name
            // length is 4 and length - 5 is also 4. The smaller of the two is taken, so a stated
            // length beyond the extension cannot read past its end.
            const size_t nameLength = (static_cast<size_t>(data[3]) << 8) | data[4];
            hello.serverName = std::string(reinterpret_cast<const char*>(data + 5), std::min(nameLength, length - 5));
        }
        hello.statusRequested = SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_status_request, &data, &length) == 1;
        const unsigned char* suites = nullptr;
        const size_t suitesLength = SSL_client_hello_get0_ciphers(ssl, &suites);
        // The list is made of two-byte codes in the client's order of preference. Codes OpenSSL
        // does not know are left out, so `ciphers` can be shorter than what was offered.
        for (size_t i = 0; i + 1 < suitesLength; i += 2) {
            if (const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, suites + i)) {
                hello.ciphers.emplace_back(SSL_CIPHER_get_name(cipher));
            }
        }
        std::lock_guard lock(self->mutex);
        self->hellos.push_back(std::move(hello));
        return SSL_CLIENT_HELLO_SUCCESS;
    }

    static int onStatusRequest(SSL* ssl, void* arg)
    {
        auto* self = static_cast<Impl*>(arg);
        const std::string& answer = self->options.stapledOcsp;
        if (answer.empty()) {
            // Tells OpenSSL to go on without a stapled response; the handshake does not fail.
            return SSL_TLSEXT_ERR_NOACK;
        }
        // OpenSSL takes over the buffer and frees it with its own allocator, so it needs a copy
        // from OPENSSL_malloc and not a pointer into the options.
        auto* copy = static_cast<unsigned char*>(OPENSSL_malloc(answer.size()));
        std::copy(answer.begin(), answer.end(), copy);
        SSL_set_tlsext_status_ocsp_resp(ssl, copy, static_cast<long>(answer.size()));
        return SSL_TLSEXT_ERR_OK;
    }

    // Runs `work` with the server on its own thread and waits for it.
    void onServerThread(std::function<void()> work)
    {
        // The posted lambda refers to this local task, and waiting below keeps it alive until the
        // work has run, which also lets callers capture their arguments by reference. An exception
        // from `work` comes out of get(). Calling this on the server's thread would wait for
        // itself, and during a freeze it waits until the thaw.
        std::packaged_task<void()> task(std::move(work));
        auto done = task.get_future();
        if (tls) {
            tls->get_io_service().post([&task] { task(); });
        } else {
            plain->get_io_service().post([&task] { task(); });
        }
        done.get();
    }

    // `action` must accept either server type, hence the generic lambdas of the callers. Each
    // connection gets its own error code, which is then dropped, so one that fails does not stop
    // the others. On return the frames are handed to the library, not necessarily received.
    template <typename Action>
    void forEachOpen(Action action)
    {
        onServerThread([this, action] {
            for (const auto& handle : open) {
                std::error_code ignored;
                if (tls) {
                    action(*tls, handle, ignored);
                } else {
                    action(*plain, handle, ignored);
                }
            }
        });
    }

    // Called anew for each connection. A new context has its own ticket keys and session cache, so
    // a client cannot resume a session from an earlier connection and goes through a full
    // handshake.
    std::shared_ptr<boost::asio::ssl::context> makeTlsContext()
    {
        auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
        context->use_certificate_chain(boost::asio::buffer(issued.certificatePem));
        context->use_private_key(boost::asio::buffer(issued.privateKeyPem), boost::asio::ssl::context::pem);
        SSL_CTX* native = context->native_handle();
        SSL_CTX_set_client_hello_cb(native, onClientHello, this);
        SSL_CTX_set_tlsext_status_cb(native, onStatusRequest);
        SSL_CTX_set_tlsext_status_arg(native, this);
        return context;
    }
};

LoopbackWebSocketServer::LoopbackWebSocketServer(Options options) : mImpl(std::make_unique<Impl>())
{
    mImpl->options = std::move(options);
    if (mImpl->options.authority) {
        mImpl->issued = mImpl->options.authority->issue(mImpl->options.certificate, mImpl->options.address);
        mImpl->tls = std::make_unique<TlsServer>();
        // Must be set before setUp, whose start_accept already prepares the first connection and
        // asks for its context.
        mImpl->tls->set_tls_init_handler([impl = mImpl.get()](websocketpp::connection_hdl) { return impl->makeTlsContext(); });
        mImpl->setUp(*mImpl->tls);
        mImpl->thread = std::thread([impl = mImpl.get()] { impl->tls->run(); });
    } else {
        mImpl->plain = std::make_unique<PlainServer>();
        mImpl->setUp(*mImpl->plain);
        mImpl->thread = std::thread([impl = mImpl.get()] { impl->plain->run(); });
    }
}

LoopbackWebSocketServer::~LoopbackWebSocketServer()
{
    // A frozen loop could not act on stop(), and the join below would then wait forever.
    thaw();
    if (mImpl->tls) {
        mImpl->tls->stop();
    } else {
        mImpl->plain->stop();
    }
    mImpl->thread.join();
}

std::string LoopbackWebSocketServer::url() const
{
    return std::string(mImpl->tls ? "wss" : "ws") + "://" + mImpl->options.address + ":" + std::to_string(mImpl->port) +
           "/";
}

uint16_t LoopbackWebSocketServer::port() const
{
    return mImpl->port;
}

std::vector<HeaderList> LoopbackWebSocketServer::upgradeRequests() const
{
    // This getter and the similar ones return a copy made under the lock: a snapshot that does not
    // grow as more arrives.
    std::lock_guard lock(mImpl->mutex);
    return mImpl->upgrades;
}

std::vector<LoopbackWebSocketServer::Hello> LoopbackWebSocketServer::hellos() const
{
    std::lock_guard lock(mImpl->mutex);
    return mImpl->hellos;
}

std::vector<std::string> LoopbackWebSocketServer::messages() const
{
    std::lock_guard lock(mImpl->mutex);
    return mImpl->messages;
}

std::string LoopbackWebSocketServer::certificatePem() const
{
    return mImpl->issued.certificatePem;
}

void LoopbackWebSocketServer::refuseUpgradesWith(int status)
{
    // 503 refuses later upgrades with that status; 0 clears it, and they are accepted again.
    setUpgradeStatus(status == 0 ? std::nullopt : std::optional<uint16_t>(static_cast<uint16_t>(status)));
}

void LoopbackWebSocketServer::addUpgradeAnswerHeader(const std::string& name, const std::string& value)
{
    std::lock_guard lock(mImpl->mutex);
    // Goes into later answers, refusals included, since the headers are added before the status is
    // looked at.
    mImpl->extraHeaders.emplace_back(name, value);
}

void LoopbackWebSocketServer::sendToAll(const std::string& payload, bool binary)
{
    if (binary) {
        sendBinary(payload);
    } else {
        sendText(payload);
    }
}

void LoopbackWebSocketServer::sendFragmentsToAll(const std::vector<std::string>& parts, bool binary)
{
    mImpl->forEachOpen([&parts, binary](auto& server, websocketpp::connection_hdl handle, std::error_code& error) {
        auto connection = server.get_con_from_hdl(handle, error);
        if (error) {
            return;
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            // Parts "a", "b", "c" go out as a text (or binary) frame and two continuations, with
            // the final bit on "c" alone. A single part is an ordinary whole message, and an empty
            // list sends nothing. All parts are queued in one turn of the server's thread, so an
            // echo cannot fall between them.
            const auto opcode = i > 0 ? websocketpp::frame::opcode::continuation
                                      : (binary ? websocketpp::frame::opcode::binary : websocketpp::frame::opcode::text);
            auto message = connection->get_message(opcode, parts[i].size());
            message->set_payload(parts[i]);
            message->set_fin(i + 1 == parts.size());
            connection->send(message);
        }
    });
}

void LoopbackWebSocketServer::closeAll(uint16_t status, const std::string& reason)
{
    close(status, reason);
}

std::vector<bool> LoopbackWebSocketServer::messagesBinary() const
{
    std::lock_guard lock(mImpl->mutex);
    return mImpl->binaryFlags;
}

void LoopbackWebSocketServer::stopEchoing()
{
    std::lock_guard lock(mImpl->mutex);
    mImpl->echo = false;
}


size_t LoopbackWebSocketServer::openConnections() const
{
    // The open handler runs after the upgrade answer is written, so a client can believe itself
    // connected slightly before it is counted. Wait for the value instead of reading it once.
    return mImpl->openCount.load();
}

size_t LoopbackWebSocketServer::connectionsOpened() const
{
    return mImpl->openedCount.load();
}

std::vector<std::string> LoopbackWebSocketServer::pingsReceived() const
{
    std::lock_guard lock(mImpl->mutex);
    return mImpl->pings;
}

void LoopbackWebSocketServer::sendBinary(const std::string& payload)
{
    mImpl->forEachOpen([&payload](auto& server, websocketpp::connection_hdl handle, std::error_code& error) {
        server.send(handle, payload, websocketpp::frame::opcode::binary, error);
    });
}

void LoopbackWebSocketServer::sendText(const std::string& payload)
{
    mImpl->forEachOpen([&payload](auto& server, websocketpp::connection_hdl handle, std::error_code& error) {
        server.send(handle, payload, websocketpp::frame::opcode::text, error);
    });
}

void LoopbackWebSocketServer::sendPing(const std::string& payload)
{
    mImpl->forEachOpen([&payload](auto& server, websocketpp::connection_hdl handle, std::error_code& error) {
        // The protocol limits a ping's payload to 125 bytes; the library rejects a longer one, and
        // that error is dropped.
        server.ping(handle, payload, error);
    });
}

void LoopbackWebSocketServer::close(std::optional<uint16_t> status, const std::string& reason)
{
    mImpl->forEachOpen([&](auto& server, websocketpp::connection_hdl handle, std::error_code& error) {
        // no_status is not sent as a code: the close frame goes out empty. The library accepts a
        // reason only along with a code, so leave `reason` empty when there is no status.
        // Connections leave the open count later, when their close handler runs.
        server.close(handle, status.value_or(websocketpp::close::status::no_status), reason, error);
    });
}

void LoopbackWebSocketServer::setUpgradeStatus(std::optional<uint16_t> status)
{
    std::lock_guard lock(mImpl->mutex);
    mImpl->options.upgradeStatus = status;
}

void LoopbackWebSocketServer::freeze()
{
    {
        std::lock_guard lock(mImpl->freezeMutex);
        if (mImpl->frozen) {
            return;
        }
        mImpl->frozen = true;
    }
    auto* impl = mImpl.get();
    // Parks the server's only thread, so nothing is read, echoed or answered, while the system
    // still takes in connections and bytes up to its buffers. freeze() returns once this is
    // posted, and work queued earlier still runs first. If thaw() comes before it starts, the
    // condition already holds and it ends at once.
    auto hold = [impl] {
        std::unique_lock lock(impl->freezeMutex);
        impl->freezeChanged.wait(lock, [impl] { return !impl->frozen; });
    };
    if (impl->tls) {
        impl->tls->get_io_service().post(hold);
    } else {
        impl->plain->get_io_service().post(hold);
    }
}

void LoopbackWebSocketServer::thaw()
{
    {
        // Changed under the mutex the waiting thread checks it with, so the wake-up cannot be
        // missed. Without a freeze this does nothing, which lets the destructor call it
        // unconditionally.
        std::lock_guard lock(mImpl->freezeMutex);
        mImpl->frozen = false;
    }
    mImpl->freezeChanged.notify_all();
}

} // namespace testing_support
