#include "testing/LoopbackHttpServer.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/verify_context.hpp>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <cpprest/http_listener.h>
#include <cpprest/producerconsumerstream.h>
#include <pplx/threadpool.h>
#include <boost/asio/post.hpp>

#include "Utilities/TaskRunner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>
#include <memory>
#include <mutex>

namespace testing_support {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A listening loopback socket on a port the kernel chose.
int bindLoopback(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("loopback socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("loopback bind");
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

namespace {
std::atomic<bool> connectionsKeptOpen{false};
bool keepsConnectionsOpen() { return connectionsKeptOpen.load(); }
} // namespace

bool LoopbackHttpServer::keepConnectionsOpen()
{
    connectionsKeptOpen = true;
    return true;
}

std::optional<std::string> findHeader(const HeaderList& headers, const std::string& name)
{
    const std::string wanted = lower(name);
    for (const auto& [headerName, value] : headers) {
        if (lower(headerName) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const
{
    return findHeader(headers, name);
}

// The client certificates a server was shown; the TLS handshakes record them on the listener's threads.
struct PresentedCertificates {
    std::mutex mutex;
    std::vector<std::string> commonNames; // guarded by mutex
};

// The handler calls under way and the replies whose sending has not ended: the server's end waits
// for both, so none of its code runs, and no continuation of its replies is queued, once it is gone.
struct Busy {
    std::mutex mutex;
    std::condition_variable idle;
    int count = 0; // guarded by mutex

    void enter()
    {
        std::lock_guard lock(mutex);
        ++count;
    }
    void leave()
    {
        std::lock_guard lock(mutex);
        if (--count == 0) {
            idle.notify_all();
        }
    }
    // A handler still blocked here is a test's fault; it is named rather than waited for forever.
    bool waitIdle()
    {
        std::unique_lock lock(mutex);
        if (!idle.wait_for(lock, std::chrono::seconds(10), [this] { return count == 0; })) {
            std::fprintf(stderr, "loopback server ended with %d handler calls or replies under way\n", count);
            return false;
        }
        return true;
    }
};

// Counts a call from the listener's own threads (a handler, a TLS context being made) as under way
// for its whole length.
struct BusyScope {
    explicit BusyScope(Busy& busy) : busy(busy) { busy.enter(); }
    ~BusyScope() { busy.leave(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    Busy& busy;
};

struct LoopbackHttpServer::Impl {
    std::shared_ptr<Busy> busy = std::make_shared<Busy>();
    std::shared_ptr<PresentedCertificates> presented = std::make_shared<PresentedCertificates>();
    std::unique_ptr<web::http::experimental::listener::http_listener> listener;
    std::string url;
    uint16_t port = 0;
    mutable std::mutex mutex;
    Handler handler;                        // guarded by mutex
    std::vector<RecordedRequest> requests;  // guarded by mutex

    void serve(web::http::http_request request)
    {
        const BusyScope underWay(*busy);
        RecordedRequest recorded;
        recorded.method = request.method();
        recorded.path = web::uri::decode(request.relative_uri().path());
        recorded.rawPath = request.relative_uri().path();
        recorded.query = request.relative_uri().query();
        for (const auto& [name, value] : request.headers()) {
            recorded.headers.emplace_back(name, value);
        }
        try {
            const auto bytes = request.extract_vector().get();
            recorded.body.assign(bytes.begin(), bytes.end());
        } catch (const std::exception&) {
        }
        Handler current;
        {
            std::lock_guard lock(mutex);
            requests.push_back(recorded);
            current = handler;
        }
        const CannedReply reply = current ? current(recorded) : CannedReply{};
        web::http::http_response response(reply.status);
        for (const auto& [name, value] : reply.headers) {
            response.headers().add(name, value);
        }
        // Each connection ends with its answer (unless the program asked otherwise): the listener's
        // close hands an idle kept-alive connection an error answer whose sending runs on the pool
        // after the connection was freed.
        if (!keepsConnectionsOpen() && !findHeader(reply.headers, "Connection")) {
            response.headers().add("Connection", "close");
        }
        if (reply.padding > 0) {
            sendPadded(request, response, reply);
            return;
        }
        if (!reply.chunked && !reply.hold && !reply.cut) {
            response.set_body(reply.body);
            send(request, response);
            return;
        }
        Concurrency::streams::producer_consumer_buffer<uint8_t> buffer;
        if (reply.chunked) {
            response.set_body(buffer.create_istream());
        } else {
            response.set_body(buffer.create_istream(), reply.body.size());
        }
        send(request, response);
        const auto* bytes = reinterpret_cast<const uint8_t*>(reply.body.data());
        const bool split = reply.hold || reply.cut;
        const size_t first = split ? std::min(reply.holdAfter, reply.body.size()) : reply.body.size();
        try {
            buffer.putn_nocopy(bytes, first).wait();
            if (reply.hold) {
                buffer.sync().wait();
                reply.hold();
            }
            if (reply.cut) {
                buffer.sync().wait();
                // A failed body stream makes the listener drop the connection mid-answer.
                buffer.close(std::ios_base::out, std::make_exception_ptr(std::runtime_error("cut"))).wait();
                return;
            }
            if (reply.hold) {
                buffer.putn_nocopy(bytes + first, reply.body.size() - first).wait();
            }
            buffer.close(std::ios_base::out).wait();
        } catch (...) {
            // The client may be gone already; nothing to tell.
        }
    }

    // The padded body in pieces, each once the connection has taken most of what came before, until
    // it is all out or the reply ended (the client went away).
    void sendPadded(web::http::http_request& request, web::http::http_response& response, const CannedReply& reply)
    {
        constexpr size_t kPiece = 64 * 1024;
        constexpr size_t kAhead = 1024 * 1024;
        Concurrency::streams::producer_consumer_buffer<uint8_t> buffer;
        const uint64_t total = reply.body.size() + reply.padding;
        if (reply.chunked) {
            response.set_body(buffer.create_istream());
        } else {
            response.set_body(buffer.create_istream(), total);
        }
        auto ended = std::make_shared<std::atomic<bool>>(false);
        send(request, response, ended);
        const size_t at = std::min(reply.padAt, reply.body.size());
        const std::string fill(kPiece, reply.padByte);
        uint64_t written = 0;
        const auto put = [&](const char* bytes, size_t count) {
            while (!ended->load() && buffer.in_avail() > kAhead) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (ended->load()) {
                return false;
            }
            buffer.putn_nocopy(reinterpret_cast<const uint8_t*>(bytes), count).wait();
            written += count;
            if (reply.streamed) {
                reply.streamed->store(written - std::min<uint64_t>(written, buffer.in_avail()));
            }
            return true;
        };
        try {
            bool open = put(reply.body.data(), at);
            for (uint64_t left = reply.padding; open && left > 0;) {
                const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
                open = put(fill.data(), piece);
                left -= piece;
            }
            if (open && put(reply.body.data() + at, reply.body.size() - at)) {
                buffer.close(std::ios_base::out).wait();
            } else {
                buffer.close(std::ios_base::out, std::make_exception_ptr(std::runtime_error("client gone"))).wait();
            }
        } catch (...) {
            // The client may be gone already; nothing to tell.
        }
        if (reply.streamed) {
            reply.streamed->store(written - std::min<uint64_t>(written, buffer.in_avail()));
        }
    }

    void send(web::http::http_request& request, web::http::http_response& response,
              std::shared_ptr<std::atomic<bool>> ended = nullptr)
    {
        busy->enter();
        pplx::task<void> sending;
        try {
            sending = request.reply(response);
        } catch (...) {
            busy->leave();
            throw;
        }
        // Runs when the reply went out, failed, or was dropped with its connection when the
        // listener closed; the last of these happens inside the server's end.
        sending.then([busy = busy, ended](pplx::task<void> sent) {
            try {
                sent.get();
            } catch (...) {
                // The client may be gone already; nothing to tell.
            }
            if (ended) {
                ended->store(true);
            }
            busy->leave();
        });
    }
};

namespace {

std::unique_ptr<LoopbackHttpServer::Impl> open(const std::string& scheme,
                                               web::http::experimental::listener::http_listener_config config,
                                               LoopbackHttpServer::Handler handler,
                                               std::shared_ptr<Busy> busy = std::make_shared<Busy>())
{
    // The port is learnt from a socket bound and closed just before; another process could take it
    // in between, so a few attempts are made.
    // The listener's replies end in continuations on the task pool, which the exit must wait for.
    dovra::task::countPoolWork();
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto impl = std::make_unique<LoopbackHttpServer::Impl>();
        impl->busy = busy;
        impl->handler = handler;
        const int probe = bindLoopback(impl->port);
        ::close(probe);
        impl->url = scheme + "://127.0.0.1:" + std::to_string(impl->port);
        impl->listener = std::make_unique<web::http::experimental::listener::http_listener>(impl->url, config);
        auto* raw = impl.get();
        impl->listener->support([raw](web::http::http_request request) { raw->serve(std::move(request)); });
        try {
            impl->listener->open().wait();
            return impl;
        } catch (const std::exception&) {
        }
    }
    throw std::runtime_error("no loopback port for the test server");
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

namespace {

// The listener's close aborts the accept it had armed for the next connection, and only that
// aborted accept's completion frees the socket made for it. The completion is queued on the REST
// library's I/O pool, which drops whatever is still queued when it ends at the process's exit. A
// marker posted behind it has run once the completion has at least been taken off the queue, and
// the pool's end joins a completion already running.
void waitUntilQueuedIoHasStarted()
{
    auto reached = std::make_shared<std::promise<void>>();
    auto marker = reached->get_future();
    boost::asio::post(crossplat::threadpool::shared_instance().service(), [reached] { reached->set_value(); });
    marker.wait_for(std::chrono::seconds(10));
}

// The library's accept handler reads the listener's settings (its TLS set-up) through a reference
// it took when the listener opened, and for a connection accepted just before the close it still
// runs after close has returned: the library does not wait for it. A closed listener is therefore
// kept for the life of the test program instead of being freed under that handler, which the race
// detector reported as
//   heap-use-after-free: Read of size 8 by thread T40:
//     #1 std::function<void (boost::asio::ssl::context&)>::operator bool() const
//     #2 asio_server_connection::start_connection(bool, std::function<...> const&) http_server_asio.cpp:385
//     #3 hostport_listener::on_accept(...)
//   Previous write of size 8 by main thread:
//     #3 web::http::experimental::listener::http_listener::~http_listener() http_listener.h:261
//     #6 testing_support::LoopbackHttpServer::Impl::~Impl()
// Its TLS set-up holds what it reads by value, so a late call finds all of it.
void keepClosedListener(std::unique_ptr<web::http::experimental::listener::http_listener> listener)
{
    static std::mutex mutex;
    static auto* kept = new std::vector<std::unique_ptr<web::http::experimental::listener::http_listener>>;
    std::lock_guard lock(mutex);
    kept->push_back(std::move(listener));
}

} // namespace

LoopbackHttpServer::~LoopbackHttpServer()
{
    try {
        mImpl->listener->close().wait();
    } catch (const std::exception&) {
    }
    waitUntilQueuedIoHasStarted();
    mImpl->busy->waitIdle();
    keepClosedListener(std::move(mImpl->listener));
}

std::unique_ptr<LoopbackHttpServer> LoopbackHttpServer::plain(Handler handler)
{
    return std::unique_ptr<LoopbackHttpServer>(new LoopbackHttpServer(open("http", {}, std::move(handler))));
}

std::unique_ptr<LoopbackHttpServer> LoopbackHttpServer::tls(const TestCertificateAuthority& authority,
                                                           ServerCertificate kind, Handler handler)
{
    const TestCertificateAuthority::Issued issued = authority.issue(kind);
    // The listener makes each connection's TLS context on its own thread, reading the certificate
    // held here; counting that as under way orders it before the server's end frees the text.
    auto busy = std::make_shared<Busy>();
    web::http::experimental::listener::http_listener_config config;
    config.set_ssl_context_callback([issued, busy](boost::asio::ssl::context& context) {
        const BusyScope underWay(*busy);
        context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                            boost::asio::ssl::context::no_sslv3);
        context.use_certificate_chain(boost::asio::buffer(issued.certificatePem));
        context.use_private_key(boost::asio::buffer(issued.privateKeyPem), boost::asio::ssl::context::pem);
    });
    return std::unique_ptr<LoopbackHttpServer>(
        new LoopbackHttpServer(open("https", config, std::move(handler), std::move(busy))));
}

std::unique_ptr<LoopbackHttpServer> LoopbackHttpServer::tlsAskingForClientCertificate(
    const TestCertificateAuthority& authority, std::vector<std::string> acceptedIssuerPems, Handler handler)
{
    const TestCertificateAuthority::Issued issued = authority.issue(ServerCertificate::Valid);
    auto presented = std::make_shared<PresentedCertificates>();
    auto busy = std::make_shared<Busy>();
    web::http::experimental::listener::http_listener_config config;
    config.set_ssl_context_callback([issued, acceptedIssuerPems, presented, busy](boost::asio::ssl::context& context) {
        const BusyScope underWay(*busy);
        context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                            boost::asio::ssl::context::no_sslv3);
        context.use_certificate_chain(boost::asio::buffer(issued.certificatePem));
        context.use_private_key(boost::asio::buffer(issued.privateKeyPem), boost::asio::ssl::context::pem);
        for (const std::string& pem : acceptedIssuerPems) {
            BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
            X509* issuer = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
            if (issuer != nullptr) {
                SSL_CTX_add_client_CA(context.native_handle(), issuer);
                X509_free(issuer);
            }
        }
        context.set_verify_mode(boost::asio::ssl::verify_peer);
        context.set_verify_callback([presented](bool, boost::asio::ssl::verify_context& verify) {
            X509_STORE_CTX* store = verify.native_handle();
            if (X509_STORE_CTX_get_error_depth(store) == 0) {
                char name[256] = {};
                X509_NAME_get_text_by_NID(X509_get_subject_name(X509_STORE_CTX_get_current_cert(store)),
                                          NID_commonName, name, sizeof(name));
                std::lock_guard lock(presented->mutex);
                presented->commonNames.emplace_back(name);
            }
            return true; // taken, whoever issued it: the test reads what was sent
        });
    });
    auto impl = open("https", config, std::move(handler), std::move(busy));
    impl->presented = presented;
    return std::unique_ptr<LoopbackHttpServer>(new LoopbackHttpServer(std::move(impl)));
}

std::vector<std::string> LoopbackHttpServer::clientCertificates() const
{
    std::lock_guard lock(mImpl->presented->mutex);
    return mImpl->presented->commonNames;
}

std::string LoopbackHttpServer::url() const
{
    return mImpl->url;
}

uint16_t LoopbackHttpServer::port() const
{
    return mImpl->port;
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const
{
    std::lock_guard lock(mImpl->mutex);
    return mImpl->requests;
}

void LoopbackHttpServer::setHandler(Handler handler)
{
    std::lock_guard lock(mImpl->mutex);
    mImpl->handler = std::move(handler);
}

bool LoopbackHttpServer::waitUntilAnswered()
{
    return mImpl->busy->waitIdle();
}

uint16_t unusedLoopbackPort()
{
    uint16_t port = 0;
    ::close(bindLoopback(port));
    return port;
}

SilentListener::SilentListener()
{
    mSocket = bindLoopback(mPort);
    if (::listen(mSocket, 16) != 0) {
        ::close(mSocket);
        throw std::runtime_error("loopback listen");
    }
}

SilentListener::~SilentListener()
{
    ::close(mSocket);
}

std::string SilentListener::url() const
{
    return "http://127.0.0.1:" + std::to_string(mPort);
}

} // namespace testing_support
