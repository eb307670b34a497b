/*
 * Runs small TCP servers on loopback: a proxy that tunnels, forwards, refuses or plays scripted
 * answers, and a server that sends fixed bytes. Both rest on one acceptor, which gives each
 * connection a thread of its own and an eventfd that tells blocked threads to stop. In the proxy,
 * a connection's thread reads request heads in a loop, records each one, then picks an answer: the
 * script first, then the credential check, then a tunnel or a forward, which takes over the
 * connection for good. The recorded requests and the script position are shared by all connections
 * and kept under a mutex.
 */
#include "testing/LoopbackConnectProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

// Loops because send may take only part of the bytes: if 4 of 10 go out, the next call starts at
// offset 4 with 6 left. Empty input succeeds without a call.
bool sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would by default end the test program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Returns a connected socket that the caller must close, or -1.
int connectLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Accepts loopback connections and runs a handler for each on its own thread, until stopped.
// The handler gets the connection and an eventfd that becomes readable at stop.
class Acceptor {
public:
    using Handler = std::function<void(int fd, int stopFd)>;

    // Listens on `host` (a loopback address) and `port`, a free port when 0.
    explicit Acceptor(Handler handler, const std::string& host = "127.0.0.1", uint16_t port = 0)
        : mHandler(std::move(handler))
    {
        mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
            (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
            ::close(mListen);
            throw std::runtime_error("not a loopback address: " + host);
        }
        const int reuse = 1;
        if (port != 0 && mListen >= 0) {
            // A fixed port is taken again at once, past the last run's closed connections.
            ::setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
        }
        socklen_t length = sizeof(address);
        // getsockname writes the bound address back into `address`, which is how the port the
        // kernel chose for port 0 becomes known.
        if (mListen < 0 || ::bind(mListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(mListen, 16) != 0 ||
            ::getsockname(mListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // Saved first, since close may overwrite errno before the message is built.
            const int failure = errno;
            if (mListen >= 0) {
                ::close(mListen);
            }
            throw std::runtime_error("loopback listener on " + host + ":" + std::to_string(port) + ": " +
                                     std::strerror(failure));
        }
        mPort = ntohs(address.sin_port);
        // Must exist before the accept thread starts, as that thread polls it at once.
        mStop = ::eventfd(0, EFD_CLOEXEC);
        mThread = std::thread([this] { acceptLoop(); });
    }

    // Order matters here: the accept thread is joined first, so no worker can be added after the
    // list is taken, and the descriptors are closed only when no thread uses them. Blocks until
    // every handler has returned, so a handler must watch its stop descriptor.
    ~Acceptor()
    {
        // Nobody reads the eventfd, so after this one write it stays readable and wakes every
        // thread that polls it, now or later.
        const uint64_t one = 1;
        (void)!::write(mStop, &one, sizeof(one));
        mThread.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mMutex);
            workers.swap(mWorkers);
        }
        for (auto& worker : workers) {
            worker.join();
        }
        ::close(mListen);
        ::close(mStop);
    }

    uint16_t port() const { return mPort; }
    size_t accepted() const { return mAccepted.load(); }

    // Waits until `fd` is readable; false at stop or on an error.
    static bool waitReadable(int fd, int stopFd)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0) {
            return false;
        }
        // Stop wins even when `fd` has data too. A hang-up on `fd` counts as readable, and the
        // caller's next recv then reports the end.
        return (fds[1].revents & POLLIN) == 0;
    }

private:
    void acceptLoop()
    {
        while (waitReadable(mListen, mStop)) {
            const int fd = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            // Counted before the handler starts, so a connection that never sends a byte is
            // included.
            ++mAccepted;
            std::lock_guard lock(mMutex);
            // The worker owns `fd` and closes it after the handler, so handlers must not close it
            // themselves. Finished threads stay in the list until the destructor joins them.
            mWorkers.emplace_back([this, fd] {
                mHandler(fd, mStop);
                ::close(fd);
            });
        }
    }

    Handler mHandler;
    int mListen = -1;
    int mStop = -1;
    uint16_t mPort = 0;
    // Atomic because tests read it while the accept thread counts.
    std::atomic<size_t> mAccepted{0};
    std::thread mThread;
    std::mutex mMutex;
    std::vector<std::thread> mWorkers; // guarded by mMutex
};

// Reads up to the end of a request head; what came after it stays in `buffer`.
bool readHead(int fd, int stopFd, std::string& buffer, std::string& head)
{
    while (true) {
        // The buffer is searched before the socket is read, so a second request that arrived
        // together with the first is found without waiting for more bytes. The head keeps its
        // closing blank line, which the parser relies on to find the end of each line.
        const size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = buffer.substr(0, end + 4);
            buffer.erase(0, end + 4);
            return true;
        }
        if (!Acceptor::waitReadable(fd, stopFd)) {
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// Copies bytes both ways until either side closes or the proxy stops.
void pipe(int a, int b, int stopFd)
{
    char chunk[16384];
    while (true) {
        pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN)) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR lead to recv as well: it hands over bytes still waiting before
            // it reports the end, so a peer's last data is not lost.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(fds[i].fd, chunk, sizeof(chunk), 0);
                // The test of `n` must come first, as a negative count turned into a size would be
                // huge. Index 1 - i is the other side: what came from `a` goes to `b`, and the
                // reverse.
                if (n <= 0 || !sendAll(fds[1 - i].fd, std::string(chunk, static_cast<size_t>(n)))) {
                    return;
                }
            }
        }
    }
}

// "host:port" of an authority; false unless the host is 127.0.0.1.
bool loopbackPort(const std::string& authority, uint16_t& port)
{
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos || authority.substr(0, colon) != "127.0.0.1") {
        return false;
    }
    try {
        // stoi throws when there is no number or it does not fit an int; the handler below turns
        // that into false. `port` is written only on success.
        const int value = std::stoi(authority.substr(colon + 1));
        if (value <= 0 || value > 65535) {
            return false;
        }
        port = static_cast<uint16_t>(value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::optional<std::string> LoopbackConnectProxy::Seen::header(const std::string& name) const
{
    return findHeader(headers, name);
}

// State shared by the connection threads. The options are set before the acceptor exists and do
// not change afterwards, so they are read without the lock.
struct LoopbackConnectProxy::Impl {
    Options options;
    mutable std::mutex mutex;
    std::vector<Seen> seen; // guarded by mutex
    size_t scriptUsed = 0;  // guarded by mutex
    std::atomic<size_t> connections{0};
    // Declared last, so it is destroyed first and its threads are joined while the other members
    // still exist.
    std::unique_ptr<Acceptor> acceptor;

    static Seen parse(const std::string& head)
    {
        Seen request;
        size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const size_t firstSpace = requestLine.find(' ');
        const size_t secondSpace = requestLine.find(' ', firstSpace + 1);
        request.method = requestLine.substr(0, firstSpace);
        request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        size_t start = lineEnd + 2;
        while (start < head.size()) {
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd - start);
            start = lineEnd + 2;
            const size_t colon = line.find(':');
            // Skips the blank line that ends the head, and lines without a colon.
            if (line.empty() || colon == std::string::npos) {
                continue;
            }
            const size_t valueStart = line.find_first_not_of(' ', colon + 1);
            request.headers.emplace_back(line.substr(0, colon),
                                         valueStart == std::string::npos ? std::string() : line.substr(valueStart));
        }
        return request;
    }

    std::string refusal() const
    {
        std::string reply = "HTTP/1.1 407 Proxy Authentication Required\r\n";
        for (const auto& challenge : options.challenges) {
            reply += "Proxy-Authenticate: " + challenge + "\r\n";
        }
        // The zero length tells the client that the answer is complete, so it can send its next
        // attempt on the same connection.
        return reply + "Content-Length: 0\r\n\r\n";
    }

    // The next scripted answer for a CONNECT request, if the script has one left.
    std::optional<Options::Answer> nextScripted(const Seen& request)
    {
        // Taking an answer and advancing the position happen under one lock, so two connections
        // never get the same script entry. Other methods than CONNECT use up nothing.
        std::lock_guard lock(mutex);
        if (request.method != "CONNECT" || scriptUsed >= options.script.size()) {
            return std::nullopt;
        }
        return options.script[scriptUsed++];
    }

    // False when the connection ends here.
    static bool answer(int fd, int stopFd, const Options::Answer& scripted, const Seen& request, const std::string& early)
    {
        if (scripted.silent) {
            char byte = 0;
            // Swallows whatever the client sends until it closes or the proxy stops, so the client
            // sees an open connection without an answer.
            while (Acceptor::waitReadable(fd, stopFd) && ::recv(fd, &byte, 1, 0) > 0) {
            }
            return false;
        }
        std::string reply = "HTTP/1.1 " + std::to_string(scripted.status) +
                            (scripted.status == 200 ? " Connection established\r\n" : " Proxy Authentication Required\r\n");
        for (const auto& challenge : scripted.challenges) {
            reply += "Proxy-Authenticate: " + challenge + "\r\n";
        }
        if (!scripted.connection.empty()) {
            reply += "Connection: " + scripted.connection + "\r\n";
        }
        if (scripted.status != 200) {
            reply += "Content-Length: " + std::to_string(scripted.bodyLength) + "\r\n";
        }
        reply += "\r\n" + std::string(scripted.bodyLength, 'x');
        // The length check keeps a longer value such as "closed" from matching on its first five
        // letters; "Close" does match.
        const bool closes = scripted.connection.size() == 5 && ::strncasecmp(scripted.connection.c_str(), "close", 5) == 0;
        if (!sendAll(fd, reply) || closes) {
            return false;
        }
        if (scripted.status == 200) {
            // The 200 has already gone out, so the tunnel is told not to send its own reply.
            tunnel(fd, stopFd, request.target, early, false);
            return false;
        }
        return true;
    }

    // Runs on the connection's thread. A refusal or a scripted answer that keeps the connection
    // open goes back to reading the next head, with leftover bytes still in `buffer`.
    void serve(int fd, int stopFd)
    {
        const size_t connection = ++connections;
        std::string buffer;
        std::string head;
        while (readHead(fd, stopFd, buffer, head)) {
            Seen request = parse(head);
            request.connection = connection;
            {
                // Recorded before any answer is sent, so a client that has its answer can count on
                // the request being in the list.
                std::lock_guard lock(mutex);
                seen.push_back(request);
            }
            if (const auto scripted = nextScripted(request)) {
                if (!answer(fd, stopFd, *scripted, request, buffer)) {
                    return;
                }
                continue;
            }
            // Both sides are optionals: a missing header compares unequal to the required value
            // and is refused like a wrong one.
            if (options.requiredAuthorization && request.header("Proxy-Authorization") != options.requiredAuthorization) {
                if (!sendAll(fd, refusal())) {
                    return;
                }
                continue;
            }
            if (request.method == "CONNECT") {
                tunnel(fd, stopFd, request.target, buffer);
            } else {
                forward(fd, stopFd, request, head, buffer);
            }
            return;
        }
    }

    // `early` holds bytes that arrived right behind the CONNECT head. They are already off the
    // socket, so they must be sent to the target before the copying starts or they would be lost.
    static void tunnel(int fd, int stopFd, const std::string& authority, const std::string& early, bool reply = true)
    {
        uint16_t port = 0;
        // The target is connected before the client is answered, so a failure can still be
        // reported as 502. With `reply` false the connection just ends.
        const int target = loopbackPort(authority, port) ? connectLoopback(port) : -1;
        if (target < 0) {
            if (reply) {
                sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            }
            return;
        }
        if ((!reply || sendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) &&
            (early.empty() || sendAll(target, early))) {
            pipe(fd, target, stopFd);
        }
        ::close(target);
    }

    static void forward(int fd, int stopFd, const Seen& request, const std::string& head, const std::string& early)
    {
        // "http://127.0.0.1:port/path" → connect to port, send "METHOD /path HTTP/1.1".
        const std::string prefix = "http://";
        uint16_t port = 0;
        int target = -1;
        std::string path = "/";
        if (request.target.rfind(prefix, 0) == 0) {
            const size_t slash = request.target.find('/', prefix.size());
            // Without a slash the length is oversized and substr stops at the end of the text,
            // which leaves the whole authority, and the path stays "/". An authority without a
            // port is answered with 502.
            const std::string authority = request.target.substr(prefix.size(), slash - prefix.size());
            if (slash != std::string::npos) {
                path = request.target.substr(slash);
            }
            if (loopbackPort(authority, port)) {
                target = connectLoopback(port);
            }
        }
        if (target < 0) {
            sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // Starts at the line break that ends the request line, so the headers pass on unchanged
        // behind the rewritten line. `early` carries the part of a body already read.
        const std::string rest = head.substr(head.find("\r\n"));
        if (sendAll(target, request.method + " " + path + " HTTP/1.1" + rest + early)) {
            pipe(fd, target, stopFd);
        }
        ::close(target);
    }
};

LoopbackConnectProxy::LoopbackConnectProxy(Options options) : mImpl(std::make_unique<Impl>())
{
    // Must come before the acceptor is made: a connection can arrive at once, and its thread reads
    // the options.
    mImpl->options = std::move(options);
    auto* impl = mImpl.get();
    mImpl->acceptor = std::make_unique<Acceptor>([impl](int fd, int stopFd) { impl->serve(fd, stopFd); },
                                                 mImpl->options.address, mImpl->options.port);
}

LoopbackConnectProxy::~LoopbackConnectProxy()
{
    // Returns once the accept thread and each connection's thread have ended.
    mImpl->acceptor.reset();
}

std::string LoopbackConnectProxy::url() const
{
    return "http://" + mImpl->options.address + ":" + std::to_string(port());
}

uint16_t LoopbackConnectProxy::port() const
{
    // Asks the acceptor, since the port in the options may be 0.
    return mImpl->acceptor->port();
}

std::vector<LoopbackConnectProxy::Seen> LoopbackConnectProxy::requests() const
{
    std::lock_guard lock(mImpl->mutex);
    // Returns a copy, so the caller can go through it while connections add more.
    return mImpl->seen;
}

struct RawReplyServer::Impl {
    std::string reply;
    std::unique_ptr<Acceptor> acceptor;
};

RawReplyServer::RawReplyServer(std::string reply) : mImpl(std::make_unique<Impl>())
{
    // Stored before the listener starts, as a handler thread may need it immediately.
    mImpl->reply = std::move(reply);
    auto* impl = mImpl.get();
    mImpl->acceptor = std::make_unique<Acceptor>([impl](int fd, int stopFd) {
        std::string buffer;
        std::string head;
        // A client that closes before its request head is complete gets no reply, though its
        // connection is still counted.
        if (readHead(fd, stopFd, buffer, head)) {
            sendAll(fd, impl->reply);
            ::shutdown(fd, SHUT_WR);
        }
    });
}

RawReplyServer::~RawReplyServer()
{
    mImpl->acceptor.reset();
}

std::string RawReplyServer::url() const
{
    return "http://127.0.0.1:" + std::to_string(mImpl->acceptor->port());
}

size_t RawReplyServer::connections() const
{
    return mImpl->acceptor->accepted();
}

} // namespace testing_support
