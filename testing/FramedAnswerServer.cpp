/*
 * Answers HTTP requests over loopback, in the clear or through TLS, with a body made on the fly,
 * and reads memory figures from /proc. The constructor opens the sockets and then starts a thread
 * that runs `run`, which takes a connection, lets `answerOne` read the request and write the
 * answer, and closes it before accepting the next. Bytes travel from `putBody` through `Output`,
 * which gathers them, to `Connection`, which hides whether TLS is in use. Test threads share the
 * answer with that thread under a mutex, and the counters as atomics. A byte in the wake pipe ends
 * the waits in `poll`, which lets the destructor join the thread.
 */
#include "testing/FramedAnswerServer.h"

#include <arpa/inet.h>
#include <boost/asio/ssl/context.hpp>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testing_support {

namespace {

// Both the size of a gathered write and the length of the padding block that `putBody` reuses.
constexpr size_t kPiece = 64 * 1024;

const char* reasonOf(uint16_t status)
{
    // Chosen by range alone, so 204 reads "OK", 302 and 404 both read "Bad Request" and 503 reads
    // "Server Error".
    return status < 300 ? "OK" : status < 500 ? "Bad Request" : "Server Error";
}

std::string hex(uint64_t value)
{
    // A chunk's size line takes hexadecimal without a prefix: 4096 becomes "1000".
    char text[32];
    std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(value));
    return text;
}

uint64_t statusField(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon keeps a name from matching a longer field that begins with it.
    const std::string wanted = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, wanted.size(), wanted) == 0) {
            // The number conversion skips the blanks before the digits and stops at the unit:
            // "VmRSS:    2048 kB" gives 2048 * 1024 = 2097152 bytes.
            return std::stoull(line.substr(wanted.size())) * 1024;
        }
    }
    // Zero stands for a field that was not found or a status file that could not be opened.
    return 0;
}

} // namespace

struct FramedAnswerServer::Impl {
    // Set before the thread starts; the thread reaches the request and byte counters through it.
    FramedAnswerServer* owner = nullptr;
    int listener = -1;
    uint16_t port = 0;
    // Read end first, write end second; -1 marks a descriptor not opened yet, which the destructor
    // skips.
    int wake[2] = {-1, -1};
    std::optional<boost::asio::ssl::context> context;
    SSL_CTX* tls = nullptr; // context's, when it serves TLS
    std::mutex mutex;
    Answer answer; // guarded by mutex
    std::thread thread;

    ~Impl()
    {
        // Not joinable when the constructor threw before starting the thread; then there are just
        // descriptors to close.
        if (thread.joinable()) {
            // Nobody reads this byte, so the pipe stays readable and each later `poll`, in `ready`
            // or in `run`, sees the stop as well.
            const char stop = 1;
            (void)::write(wake[1], &stop, 1);
            thread.join();
        }
        // Closed after the join, because the thread polls these descriptors until it returns.
        for (const int fd : {listener, wake[0], wake[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Waits until `fd` is ready for `events`; false once the server stops or after ten seconds.
    bool ready(int fd, short events) const
    {
        pollfd fds[2] = {{fd, events, 0}, {wake[0], POLLIN, 0}};
        // A stop wins even when `fd` is ready too. A hang-up or error counts as ready, so that the
        // read or write that follows reports it.
        return ::poll(fds, 2, 10'000) > 0 && (fds[1].revents & POLLIN) == 0 && (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
    }

    // Owns the accepted descriptor and its TLS session for one turn of the loop in `run`.
    struct Connection {
        Impl& server;
        int fd;
        SSL* ssl = nullptr;

        ~Connection()
        {
            // The session goes first, while its descriptor is still open. SSL_free does not close
            // a descriptor given by SSL_set_fd, so the close below is needed in both modes.
            if (ssl) {
                SSL_free(ssl);
            }
            ::close(fd);
        }
        bool open()
        {
            if (!server.tls) {
                return true;
            }
            // Stored before the handshake, so the destructor frees the session when SSL_accept
            // fails too.
            ssl = SSL_new(server.tls);
            SSL_set_fd(ssl, fd);
            return SSL_accept(ssl) == 1;
        }
        // Gives the bytes read, 0 when the peer closed, or a negative value on an error, a stop or
        // a timeout; callers take anything below 1 as the end.
        long read(char* buffer, size_t size)
        {
            if (!server.ready(fd, POLLIN)) {
                return -1;
            }
            return ssl ? SSL_read(ssl, buffer, static_cast<int>(size)) : ::recv(fd, buffer, size, 0);
        }
        bool write(const char* data, size_t size)
        {
            while (size > 0) {
                if (!server.ready(fd, POLLOUT)) {
                    return false;
                }
                // MSG_NOSIGNAL covers the plain socket; SSL_write has no such flag and relies on
                // the signal mask set in `run`. The cast to int fits because `Output` passes at
                // most kPiece bytes.
                const long sent = ssl ? SSL_write(ssl, data, static_cast<int>(size)) : ::send(fd, data, size, MSG_NOSIGNAL);
                if (sent <= 0) {
                    return false;
                }
                // A send may take part of the data, so the loop goes on with the rest.
                data += sent;
                size -= static_cast<size_t>(sent);
            }
            return true;
        }
    };

    // Reads a request's head and its body (by its Content-Length); false when it did not come.
    bool readRequest(Connection& connection)
    {
        std::string head;
        std::vector<char> buffer(16 * 1024);
        size_t end = std::string::npos;
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            const long count = connection.read(buffer.data(), buffer.size());
            // The size is tested before the append, so a head without an end is given up after 1
            // MiB plus at most one 16 KiB buffer.
            if (count <= 0 || head.size() > (1 << 20)) {
                return false;
            }
            head.append(buffer.data(), static_cast<size_t>(count));
        }
        size_t length = 0;
        // Lowercased because header names match in any case, and cut at the blank line so that
        // body bytes are not searched.
        std::string lowered = head.substr(0, end);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
        const size_t field = lowered.find("\r\ncontent-length:");
        if (field != std::string::npos) {
            // 17 is the length of the searched text, line break and colon included; the conversion
            // skips the blank before the number. Without the field the length stays 0 and no body
            // is awaited.
            length = std::stoul(lowered.substr(field + 17));
        }
        // Part of the body may have come with the head: with 120 bytes read and `end` at 100, 120
        // - 100 - 4 = 16 body bytes are here already. The rest is counted and dropped.
        size_t have = head.size() - end - 4;
        while (have < length) {
            const long count = connection.read(buffer.data(), buffer.size());
            if (count <= 0) {
                return false;
            }
            have += static_cast<size_t>(count);
        }
        return true;
    }

    // What goes to the connection, gathered into writes of kPiece bytes so that an answer of
    // small chunks is not written (and encrypted) a few bytes at a time.
    struct Output {
        Connection& connection;
        std::string pending;

        bool put(const char* data, size_t size)
        {
            while (size > 0) {
                // `pending` is below kPiece at this point, since a full buffer is flushed at once;
                // so `taken` is at least 1 and the loop moves on.
                const size_t taken = std::min(size, kPiece - pending.size());
                pending.append(data, taken);
                data += taken;
                size -= taken;
                if (pending.size() == kPiece && !flush()) {
                    return false;
                }
            }
            return true;
        }
        bool flush()
        {
            const bool written = connection.write(pending.data(), pending.size());
            // Emptied even after a failed write, which keeps room for a later `put`. What stays
            // below kPiece goes out with the last flush in `answerOne`.
            pending.clear();
            return written;
        }
    };

    // Puts `answer`'s body bytes from `offset` on, `count` of them, counting what was put.
    bool putBody(Output& output, const Answer& answer, uint64_t& offset, uint64_t count,
                 const std::vector<char>& padding)
    {
        const uint64_t end = offset + count;
        // With size 10, a prefix of 3 and a suffix of 2, this is 8: offsets 0 to 2 come from the
        // prefix, 3 to 7 from the padding, 8 and 9 from the suffix. The size must cover prefix and
        // suffix, as the subtraction is unsigned.
        const uint64_t suffixAt = answer.size - answer.suffix.size();
        while (offset < end) {
            const char* data = nullptr;
            size_t size = 0;
            if (offset < answer.prefix.size()) {
                data = answer.prefix.data() + offset;
                size = answer.prefix.size() - static_cast<size_t>(offset);
            } else if (offset < suffixAt) {
                data = padding.data();
                size = static_cast<size_t>(std::min<uint64_t>(padding.size(), suffixAt - offset));
            } else {
                data = answer.suffix.data() + (offset - suffixAt);
                size = static_cast<size_t>(answer.size - offset);
            }
            // A chunk may end inside any of the three parts; `offset` carries over, and the next
            // call resumes there.
            size = static_cast<size_t>(std::min<uint64_t>(size, end - offset));
            if (!output.put(data, size)) {
                return false;
            }
            offset += size;
            owner->mBodyBytes += size;
        }
        return true;
    }

    void answerOne(Connection& connection)
    {
        if (!connection.open() || !readRequest(connection)) {
            return;
        }
        // Counted after the whole request was read, so failed handshakes and broken requests do
        // not show.
        ++owner->mRequests;
        Answer answer;
        {
            // The copy lets a test call `setAnswer` during a long answer without waiting for it or
            // changing it.
            std::lock_guard lock(mutex);
            answer = this->answer;
        }
        std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonOf(answer.status) + "\r\n";
        head += "Content-Type: " + answer.contentType + "\r\nConnection: close\r\n";
        if (answer.framing == Framing::Length) {
            head += "Content-Length: " + std::to_string(answer.size) + "\r\n";
        } else if (answer.framing != Framing::UntilClose && answer.framing != Framing::Headers) {
            head += "Transfer-Encoding: chunked\r\n";
        }
        // With Headers the blank line is held back, so the filler lines below still belong to the
        // head.
        if (answer.framing != Framing::Headers) {
            head += "\r\n";
        }
        Output output{connection, {}};
        output.pending.reserve(kPiece);
        const std::vector<char> padding(kPiece, 'a');
        uint64_t offset = 0;
        bool whole = output.put(head.data(), head.size());
        if (answer.framing == Framing::Headers) {
            // Header lines of 64 bytes, without an end, until `size` bytes were put.
            std::string line = "X-Filler: " + std::string(52, 'h') + "\r\n";
            uint64_t put = 0;
            // Whole lines are put, so the total may pass `size`: 100 gives two lines, 128 bytes.
            while (whole && put < answer.size) {
                whole = output.put(line.data(), line.size());
                put += line.size();
            }
            whole = whole && output.put("\r\n", 2);
        } else if (answer.framing == Framing::OneChunk || answer.framing == Framing::ManyChunks) {
            // At least 1, because a piece of 0 would never advance `offset`. For 10000 bytes in
            // chunks of 4096 the pieces are 4096, 4096 and 1808, announced as "1000", "1000" and
            // "710".
            const uint64_t piece = answer.framing == Framing::OneChunk ? std::max<uint64_t>(answer.size, 1)
                                                                       : std::max<size_t>(answer.chunkSize, 1);
            while (whole && offset < answer.size) {
                const uint64_t count = std::min<uint64_t>(piece, answer.size - offset);
                const std::string line = hex(count) + "\r\n";
                whole = output.put(line.data(), line.size()) && putBody(output, answer, offset, count, padding) &&
                        output.put("\r\n", 2);
            }
            // The zero chunk ends the body; for a size of 0 it is all that follows the head.
            whole = whole && output.put("0\r\n\r\n", 5);
        } else {
            whole = whole && putBody(output, answer, offset, answer.size, padding);
        }
        // The TLS closing alert goes out after a complete answer, so a client can tell a finished
        // body from a broken one even without a declared length.
        if (whole && output.flush() && connection.ssl) {
            SSL_shutdown(connection.ssl);
        }
    }

    void run()
    {
        // A write to a client that has gone raises SIGPIPE on this thread: kept pending here, the
        // write fails instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        for (;;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            // Without a time limit, the wake pipe is what ends an idle wait. It is checked before
            // accepting, so a client still queued at the stop is not served.
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
                return;
            }
            const int accepted = ::accept(listener, nullptr, nullptr);
            if (accepted < 0) {
                continue;
            }
            Connection connection{*this, accepted};
            answerOne(connection);
        }
    }
};

// `mImpl` is already built when the body runs, so a throw below destroys it and closes whatever
// was opened.
FramedAnswerServer::FramedAnswerServer(std::unique_ptr<Impl> impl) : mImpl(std::move(impl))
{
    mImpl->owner = this;
    if (::pipe(mImpl->wake) != 0) {
        throw std::runtime_error("pipe");
    }
    mImpl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is left at 0, so the system picks a free one; getsockname then overwrites `address`
    // with the real port.
    if (mImpl->listener < 0 || ::bind(mImpl->listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(mImpl->listener, 16) != 0 ||
        ::getsockname(mImpl->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("loopback listen");
    }
    mImpl->port = ntohs(address.sin_port);
    // Started last: the thread reads the owner, listener, pipe and TLS context without a lock.
    mImpl->thread = std::thread([impl = mImpl.get()] { impl->run(); });
}

// Defined here, where `Impl` is complete, as its unique_ptr requires; the stop and the join happen
// in Impl's destructor.
FramedAnswerServer::~FramedAnswerServer() = default;

std::unique_ptr<FramedAnswerServer> FramedAnswerServer::plain()
{
    return std::unique_ptr<FramedAnswerServer>(new FramedAnswerServer(std::make_unique<Impl>()));
}

std::unique_ptr<FramedAnswerServer> FramedAnswerServer::tls(const TestCertificateAuthority& authority)
{
    const TestCertificateAuthority::Issued issued = authority.issue(ServerCertificate::Valid);
    auto impl = std::make_unique<Impl>();
    impl->context.emplace(boost::asio::ssl::context::tls_server);
    impl->context->use_certificate_chain(boost::asio::buffer(issued.certificatePem));
    impl->context->use_private_key(boost::asio::buffer(issued.privateKeyPem), boost::asio::ssl::context::pem);
    // A borrowed pointer: `context` keeps ownership and must stay in place as long as the thread
    // may open sessions.
    impl->tls = impl->context->native_handle();
    return std::unique_ptr<FramedAnswerServer>(new FramedAnswerServer(std::move(impl)));
}

void FramedAnswerServer::setAnswer(Answer answer)
{
    std::lock_guard lock(mImpl->mutex);
    mImpl->answer = std::move(answer);
}

std::string FramedAnswerServer::url() const
{
    // Needs no lock, since neither the scheme nor the port changes after construction.
    return std::string(mImpl->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(mImpl->port);
}

uint64_t residentBytes()
{
    return statusField("VmRSS");
}

uint64_t peakResidentBytes()
{
    return statusField("VmHWM");
}

bool resetPeakResidentBytes()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // Flushed before the check, because a refused write shows in the stream's state only once the
    // buffer reaches the kernel.
    clear.flush();
    return clear.good();
}

} // namespace testing_support
