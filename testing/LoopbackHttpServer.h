#pragma once

#include "testing/TestCertificates.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first header of that name, ignoring letter case.
std::optional<std::string> findHeader(const HeaderList& headers, const std::string& name);

// One request as the loopback server saw it.
struct RecordedRequest {
    std::string method;
    std::string path;  // decoded as the REST library gives it
    std::string rawPath; // as it came on the request line, still encoded
    std::string query; // still encoded
    HeaderList headers;
    std::string body;

    // The first header of that name, ignoring letter case.
    std::optional<std::string> header(const std::string& name) const;
};

struct CannedReply {
    uint16_t status = 200;
    HeaderList headers;
    std::string body;
    // Sent without "Content-Length", in chunked transfer encoding.
    bool chunked = false;
    // When set, the first `holdAfter` bytes of the body go out, then `hold` runs on the listener's
    // thread (it may block) before the rest follows.
    std::function<void()> hold;
    size_t holdAfter = 0;
    // When set, the connection is dropped after the first `holdAfter` bytes of the body (and after
    // `hold`, when there is one): the client sees its answer cut short.
    bool cut = false;
    // When `padding` is above 0, that many bytes of `padByte` are put into the body at `padAt`, and
    // the body is streamed as the connection takes it: the server never holds more than about a
    // megabyte of it, however large the answer. `streamed`, when given, counts the body's bytes
    // handed to the connection. (Not with `hold` or `cut`.)
    uint64_t padding = 0;
    size_t padAt = 0;
    char padByte = 'a';
    std::shared_ptr<std::atomic<uint64_t>> streamed;
};

// A cpprest http_listener on 127.0.0.1 standing in for the maker's cloud: plain HTTP, or HTTPS
// with a certificate of the run-time test authority. It records every request and answers with
// the handler's reply (200 and no body without one). The handler runs on the listener's threads
// and may block, for instance to hold an answer back; release it before the server goes.
class LoopbackHttpServer {
public:
    using Handler = std::function<CannedReply(const RecordedRequest&)>;

    static std::unique_ptr<LoopbackHttpServer> plain(Handler handler = {});
    static std::unique_ptr<LoopbackHttpServer> tls(const TestCertificateAuthority& authority, ServerCertificate kind,
                                                   Handler handler = {});
    // HTTPS (a Valid certificate) that asks each client for a certificate issued by one of
    // `acceptedIssuerPems`, takes whatever it is sent or none, and records what it was sent.
    static std::unique_ptr<LoopbackHttpServer> tlsAskingForClientCertificate(const TestCertificateAuthority& authority,
                                                                             std::vector<std::string> acceptedIssuerPems,
                                                                             Handler handler = {});
    // Servers of this process answer with "Connection: close" unless this was called (returns
    // true, so a test program can call it in a static initializer). A browser engine in the test
    // process keeps connections of its own that the listener's close would wait for.
    static bool keepConnectionsOpen();

    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", without a trailing "/".
    std::string url() const;
    uint16_t port() const;
    std::vector<RecordedRequest> requests() const;
    // The common names of the client certificates presented so far, in order.
    std::vector<std::string> clientCertificates() const;
    void setHandler(Handler handler);
    // Waits until no handler call or reply is under way (every answer sent, or failed on a
    // connection the client closed); false when one still is after ten seconds. A test that
    // released held answers waits here before the server's end, so that the listener's close does
    // not meet a reply still being written: the REST library's close can then wait forever for
    // that connection.
    bool waitUntilAnswered();

    struct Impl;

private:
    explicit LoopbackHttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

// A loopback port with nothing listening on it: connections are refused.
uint16_t unusedLoopbackPort();

// A loopback socket that takes connections into its backlog and never reads or answers them, so a
// client waits until its own time-out.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    uint16_t port() const { return mPort; }
    std::string url() const;

private:
    int mSocket = -1;
    uint16_t mPort = 0;
};

} // namespace testing_support
