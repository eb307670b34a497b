#pragma once

#include "testing/LoopbackHttpServer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// An HTTP proxy on 127.0.0.1 for tests of clients that go through one. It tunnels CONNECT to
// loopback targets and forwards absolute-form requests ("GET http://127.0.0.1:…/path") to them,
// and, when it requires credentials, answers 407 with its challenges to every request without
// the exact "Proxy-Authorization" value it expects. Targets other than 127.0.0.1 get 502, so a
// test never reaches the outside network. A forwarded connection stays bound to its first
// target. Every request head it read is recorded.
class LoopbackConnectProxy {
public:
    struct Options {
        // The "Proxy-Authorization" value a request must carry; none: every request passes.
        std::optional<std::string> requiredAuthorization;
        // "Proxy-Authenticate" values of a 407, one header each.
        std::vector<std::string> challenges{"Basic realm=\"perivox\""};

        // One scripted answer to a CONNECT request.
        struct Answer {
            int status = 407;
            std::vector<std::string> challenges; // "Proxy-Authenticate" values, one header each
            std::string connection;              // the "Connection" header; empty: none
            size_t bodyLength = 0;               // a body of this many bytes, sent in one piece
            bool silent = false;                 // reads the request and never answers
        };
        // Answers to CONNECT requests in the order they arrive, whatever connection they come on;
        // a 200 opens the tunnel unless it closes the connection. Once the script is used up, the
        // rules above hold again.
        std::vector<Answer> script;

        // Where the proxy listens: a loopback address, and a port (a free one when 0). The
        // constructor throws std::runtime_error when it cannot listen there.
        std::string address = "127.0.0.1";
        uint16_t port = 0;
    };

    struct Seen {
        std::string method;
        std::string target; // "host:port" for CONNECT, else the absolute URL
        HeaderList headers;
        size_t connection = 0; // 1 for the first connection the proxy accepted, and so on
        std::optional<std::string> header(const std::string& name) const;
    };

    explicit LoopbackConnectProxy(Options options);
    LoopbackConnectProxy() : LoopbackConnectProxy(Options{}) {}
    // Closes every connection and joins its threads.
    ~LoopbackConnectProxy();
    LoopbackConnectProxy(const LoopbackConnectProxy&) = delete;
    LoopbackConnectProxy& operator=(const LoopbackConnectProxy&) = delete;

    // "http://<address>:<port>".
    std::string url() const;
    uint16_t port() const;
    std::vector<Seen> requests() const;

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

// A loopback server that answers each connection's first request with the given bytes as they
// stand and closes it: for answers no HTTP server library would send (a broken status line).
class RawReplyServer {
public:
    explicit RawReplyServer(std::string reply);
    ~RawReplyServer();
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    std::string url() const;
    size_t connections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

} // namespace testing_support
