/*
 * Sends one HTTP request over a connection of its own and reads the answer under a size limit,
 * handing back the REST library's response as a task. The request is first built as its whole wire
 * text. A chain of asynchronous steps then resolves, connects, opens a proxy tunnel and a TLS
 * layer where needed, writes, and reads pieces into a BoundedAnswer. Before a step waits,
 * proceed() looks for an abort and restarts the deadline; an abort closes the socket, and the
 * interrupted step's handler reports it. The chain ends in fail() without an answer's head, or in
 * finish() with a response whose body may carry an error.
 */
#include "Services/Network/RestClient/BoundedExchange.h"

#include "Services/Network/RestClient/BoundedAnswer.h"
#include "Services/Network/RestClient/CappedBody.h"
#include "Services/Network/RestClient/StepDeadline.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <cpprest/asyncrt_utils.h>
#include <cpprest/containerstream.h>
#include <cpprest/http_client.h>
#include <cpprest/oauth2.h>
#include <cpprest/version.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <pplx/threadpool.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace network {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using web::http::http_exception;
using web::http::http_request;
using web::http::http_response;
using web::http::client::http_client_config;

// The most bytes one read takes. Each completed read that leaves the answer unfinished leads to a
// new step, with its own time-out and progress report.
constexpr size_t kReadPiece = 16 * 1024;

// Builds the value of a Basic authorization header: user name, colon and password, encoded in
// base64. User "a" with password "b" gives "a:b" and so "Basic YTpi".
std::string basicCredentials(const web::credentials& credentials)
{
    // The library's deleter of the plain copy frees nothing on this system: the copy is taken
    // over, wiped and freed here.
    const std::unique_ptr<std::string> password(credentials._internal_decrypt().release());
    // The password goes in last: if the vector moves to a larger block on the way, the block it
    // leaves behind holds no password, and wiping the final one is enough.
    std::vector<unsigned char> pair(credentials.username().begin(), credentials.username().end());
    pair.push_back(':');
    pair.insert(pair.end(), password->begin(), password->end());
    // A plain memset before a free may be optimized away; OPENSSL_cleanse is made not to be.
    OPENSSL_cleanse(password->data(), password->size());
    std::string header = "Basic " + utility::conversions::to_base64(pair);
    OPENSSL_cleanse(pair.data(), pair.size());
    return header;
}

// A method is one HTTP token: nothing that could end the request line or add a header.
bool isToken(const std::string& text)
{
    // These are the symbols accepted besides letters and digits. "GET" passes, while "GET /x"
    // fails at its space.
    static const std::string kSeparators = "!#$%&'*+-.^_`|~";
    // An empty method would leave a request line that starts with a space.
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && kSeparators.find(c) == std::string::npos) {
            return false;
        }
    }
    return true;
}

int defaultPort(const web::uri& uri)
{
    // Any scheme other than "https" gets 80, which also covers a proxy address with another
    // scheme.
    return uri.scheme() == "https" ? 443 : 80;
}

// The port a connection to `uri` dials: the written one, else its scheme's (a URI without a port
// reads as port 0, never as one to dial).
int portOf(const web::uri& uri)
{
    return uri.port() > 0 ? uri.port() : defaultPort(uri);
}

// The request as it goes on the wire: what the library's client writes for it, except that the
// connection is closed after the answer and no compressed answer is asked for.
std::string wireRequest(const web::uri& base, const http_client_config& config, http_request& request,
                        bool throughHttpProxy)
{
    // The method is written unescaped at the start of the request line, so it is checked before
    // any text is built. The exception leaves through start() and becomes a failed task in
    // sendBounded().
    if (!isToken(request.method())) {
        throw http_exception("The method string is invalid.");
    }
    // The caller's request is shared with the caller: the bearer token goes on copies.
    web::http::http_headers headers = request.headers();
    web::uri relative = request.relative_uri();
    if (const auto& oauth = config.oauth2()) {
        if (oauth->bearer_auth()) {
            headers.add(web::http::header_names::authorization, "Bearer " + oauth->token().access_token());
        } else {
            // Without bearer authorization the token travels in the query: "/a?x=1" with the key
            // "k" and the token "t" becomes "/a?x=1&k=t".
            relative = web::uri_builder(relative).append_query(oauth->access_token_key(), oauth->token().access_token()).to_uri();
        }
    }
    const web::uri full = web::uri_builder(base).append(relative).to_uri();
    // A forwarding proxy needs the absolute URL to know where to send the request; a server
    // reached directly or through a tunnel gets the path and query alone.
    std::string resource = throughHttpProxy ? full.to_string() : full.resource().to_string();
    if (resource.empty()) {
        resource = "/";
    }

    std::string body;
    if (request.body().is_valid()) {
        Concurrency::streams::container_buffer<std::string> read;
        // The body was set from memory: its stream ends at once.
        request.body().read_to_end(read).get();
        body = std::move(read.collection());
    }

    std::string text = request.method() + " " + resource + " HTTP/1.1\r\n";
    if (!headers.has(web::http::header_names::host)) {
        text += "Host: " + base.host();
        if (!base.is_port_default()) {
            text += ":" + std::to_string(base.port());
        }
        text += "\r\n";
    }
    if (!headers.has(web::http::header_names::user_agent)) {
        text += "User-Agent: cpprestsdk/" + std::to_string(CPPREST_VERSION_MAJOR) + "." +
                std::to_string(CPPREST_VERSION_MINOR) + "." + std::to_string(CPPREST_VERSION_REVISION) + "\r\n";
    }
    for (const auto& [name, value] : headers) {
        // These four describe the connection and the framing, which are decided here: the body
        // goes out in one piece with its own Content-Length, and a second, differing value from
        // the caller would contradict it. Names are compared without regard to case.
        if (utility::details::str_iequal(name, web::http::header_names::connection) ||
            utility::details::str_iequal(name, web::http::header_names::content_length) ||
            utility::details::str_iequal(name, web::http::header_names::transfer_encoding) ||
            utility::details::str_iequal(name, web::http::header_names::accept_encoding)) {
            continue;
        }
        // A line break would end the header early and let the rest of the text pass for another
        // header or the body; a colon in a name would move the point where name and value part.
        // The whole request is refused rather than the header dropped.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
            throw http_exception("A header of the request is invalid.");
        }
        text += name + ": " + value + "\r\n";
    }
    // Only a forwarding proxy gets its credentials here. With a tunnel they go in the CONNECT
    // request, so that the target server does not receive them.
    if (throughHttpProxy && config.proxy().credentials().is_set()) {
        text += "Proxy-Authorization: " + basicCredentials(config.proxy().credentials()) + "\r\n";
    }
    if (config.credentials().is_set()) {
        text += "Authorization: " + basicCredentials(config.credentials()) + "\r\n";
    }
    // POST and PUT state a length even when it is 0, so the server knows that no body follows; a
    // GET without a body has no such line.
    if (!body.empty() || request.method() == web::http::methods::POST || request.method() == web::http::methods::PUT) {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    if (throughHttpProxy) {
        text += "Cache-Control: no-store, no-cache\r\nPragma: no-cache\r\n";
    }
    // Each exchange uses its connection once. The empty line ends the headers, so nothing but the
    // body may be appended after it.
    text += "Connection: close\r\n\r\n";
    return text + body;
}

// One request and its answer. The handlers run on one strand over the library's thread pool, so
// the state needs no lock once start() has posted the first step. Each pending operation's handler
// holds a shared pointer to the exchange, which keeps it alive without an outside owner; it must
// therefore be made by std::make_shared.
class Exchange : public std::enable_shared_from_this<Exchange> {
public:
    // The answer reader takes its limit from the member mBody, as the parameter has been moved
    // from by then; mBody must stay declared before mAnswer. That reader is a first one: start()
    // replaces it once it knows whether the method is HEAD.
    Exchange(const web::uri& base, const http_client_config& config, std::shared_ptr<CappedBody> body,
             pplx::cancellation_token token)
        : mStrand(asio::make_strand(crossplat::threadpool::shared_instance().service())),
          mResolver(mStrand),
          mSocket(mStrand),
          mDeadline(mStrand),
          mBase(base),
          mConfig(config),
          mBody(std::move(body)),
          mToken(std::move(token)),
          mAnswer(mBody->limit(), false)
    {
    }

    pplx::task<http_response> start(http_request request)
    {
        const auto& proxy = mConfig.proxy();
        const bool secure = mBase.scheme() == "https";
        if (proxy.is_specified()) {
            // An https target needs a tunnel, since TLS must run between this client and the
            // server; a plain http request can be handed to the proxy to forward.
            mProxy = secure ? Proxy::Tunnel : Proxy::Forward;
        }
        mRequest = wireRequest(mBase, mConfig, request, mProxy == Proxy::Forward);
        mHeadOnly = request.method() == web::http::methods::HEAD;
        mAnswer = BoundedAnswer(mBody->limit(), mHeadOnly);
        mProgress = request._get_impl()->_progress_handler();
        if (mToken.is_cancelable()) {
            // The token may outlive the exchange, so its callback holds only a weak pointer. It
            // may also run on the cancelling thread, hence the post: abort() touches the socket
            // and state that belong to the strand.
            std::weak_ptr<Exchange> weak = weak_from_this();
            mRegistration = mToken.register_callback([weak] {
                if (const auto self = weak.lock()) {
                    asio::post(self->mStrand, [self] { self->abort(Abort::Cancelled); });
                }
            });
        }
        asio::post(mStrand, [self = shared_from_this()] { self->resolve(); });
        return pplx::create_task(mDone);
    }

private:
    // None dials the base itself, Tunnel dials the proxy and asks it for a CONNECT, and Forward
    // dials the proxy and sends it the request.
    enum class Proxy { None, Tunnel, Forward };
    // What stopped the exchange early. It is set once and later picks the error number in fail()
    // and failRead().
    enum class Abort { None, Cancelled, TimedOut };

    // Starts the next step's time-out; false, with the exchange ended, once a time-out or a
    // cancellation came between two steps (it closed nothing then, and no step may open more).
    bool proceed()
    {
        // The token is asked directly too, because the abort posted by its callback may still be
        // waiting its turn on the strand.
        if (mAbort == Abort::None && mToken.is_canceled()) {
            mAbort = Abort::Cancelled;
        }
        // The request's progress handler hears of the exchange between two steps, as the
        // library's client reports it; a handler that throws ends the exchange as cancelled (how
        // the request manager cancels its exchanges, ExchangeCancel.h).
        if (mAbort == Abort::None && mProgress && *mProgress) {
            try {
                (*mProgress)(mWritten ? web::http::message_direction::download : web::http::message_direction::upload,
                             mWritten ? mReceived : 0);
            } catch (...) {
                mAbort = Abort::Cancelled;
            }
        }
        if (mAbort == Abort::None) {
            arm();
            return true;
        }
        // With the head read there is an answer to deliver, so its body takes the error. Otherwise
        // the request fails; fail() replaces this text if the cause was a cancellation.
        if (mAnswer.headRead()) {
            failRead(0);
        } else {
            fail(0, "The request timed out.");
        }
        return false;
    }

    // The whole time a step may wait: the library's, measured from the step's start. A time-out
    // of a step that already ended never ends this one.
    void arm()
    {
        mDeadline.start(mConfig.timeout<std::chrono::microseconds>(),
                        [self = shared_from_this()] { self->abort(Abort::TimedOut); });
    }

    // Stops whatever is pending without completing the task itself. Closing the socket makes a
    // waiting operation finish with an error, and its handler reaches fail() or failRead(), which
    // read mAbort. If no operation is waiting, the next proceed() finds it.
    void abort(Abort why)
    {
        // The first cause stands: a cancellation arriving after a time-out does not change the
        // reported error.
        if (mFinished || mAbort != Abort::None) {
            return;
        }
        mAbort = why;
        boost::system::error_code ignored;
        mResolver.cancel();
        mSocket.close(ignored);
    }

    void resolve()
    {
        if (!proceed()) {
            return;
        }
        const web::uri& target = mProxy == Proxy::None ? mBase : mConfig.proxy().address();
        const int port = portOf(target);
        mResolver.async_resolve(target.host(), std::to_string(port),
                                [self = shared_from_this()](const boost::system::error_code& error,
                                                            const tcp::resolver::results_type& endpoints) {
                                    self->onResolved(error, endpoints);
                                });
    }

    void onResolved(const boost::system::error_code& error, const tcp::resolver::results_type& endpoints)
    {
        if (error) {
            fail(error.value(), mProxy == Proxy::None ? "Error resolving address" : "Error resolving proxy address");
            return;
        }
        if (!proceed()) {
            return;
        }
        asio::async_connect(mSocket, endpoints,
                            [self = shared_from_this()](const boost::system::error_code& failed, const tcp::endpoint&) {
                                self->onConnected(failed);
                            });
    }

    void onConnected(const boost::system::error_code& error)
    {
        // The connection may have succeeded just before an abort closed the socket, with this
        // handler already queued. proceed() then ends the exchange, and its result is known to be
        // false.
        if (!error && mAbort != Abort::None) {
            proceed();
            return;
        }
        if (error) {
            fail(error.value(), mProxy == Proxy::None ? "Failed to connect to any resolved endpoint"
                                                      : "Failed to connect to any resolved proxy endpoint");
            return;
        }
        if (mProxy == Proxy::Tunnel) {
            openTunnel();
            return;
        }
        afterConnection();
    }

    void openTunnel()
    {
        const std::string authority = mBase.host() + ":" + std::to_string(portOf(mBase));
        mTunnelRequest = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
        if (mConfig.proxy().credentials().is_set()) {
            mTunnelRequest += "Proxy-Authorization: " + basicCredentials(mConfig.proxy().credentials()) + "\r\n";
        }
        mTunnelRequest += "\r\n";
        if (!proceed()) {
            return;
        }
        // asio does not copy the bytes of a buffer, so the text is a member and lives until the
        // write completes; the same holds for mRequest.
        asio::async_write(mSocket, asio::buffer(mTunnelRequest),
                          [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                              if (error) {
                                  self->fail(error.value(), "Failed to send connect request to proxy.");
                                  return;
                              }
                              self->readTunnelAnswer();
                          });
    }

    void readTunnelAnswer()
    {
        if (!proceed()) {
            return;
        }
        mSocket.async_read_some(asio::buffer(mPiece), [self = shared_from_this()](const boost::system::error_code& error,
                                                                                 size_t count) {
            self->onTunnelAnswer(error, count);
        });
    }

    void onTunnelAnswer(const boost::system::error_code& error, size_t count)
    {
        if (!mTunnelAnswer) {
            // Made at the first piece and kept over further reads, as the proxy's head may come in
            // several. The body limit is 0 and the answer is read as head only, since after a
            // successful CONNECT the bytes belong to the tunnel.
            mTunnelAnswer.emplace(0, true);
        }
        const BoundedAnswer::Outcome outcome = error ? mTunnelAnswer->end() : mTunnelAnswer->take(mPiece.data(), count);
        if (outcome == BoundedAnswer::Outcome::More) {
            readTunnelAnswer();
            return;
        }
        if (outcome != BoundedAnswer::Outcome::Done) {
            // Without a socket error the proxy's bytes themselves were unusable, which is reported
            // as ECONNABORTED.
            fail(error ? error.value() : ECONNABORTED, "Failed to read HTTP status line from proxy");
            return;
        }
        // A proxy that wants credentials, for example, ends the exchange here with 407 in the
        // text; no second attempt is made.
        if (mTunnelAnswer->status() != 200) {
            fail(0, "Expected a 200 response from proxy, received: " + std::to_string(mTunnelAnswer->status()));
            return;
        }
        afterConnection();
    }

    // Reached from a direct or forwarded connection and from an opened tunnel. An abort may have
    // closed the socket while a successful completion was queued, so it is checked before TLS is
    // set up.
    void afterConnection()
    {
        if (mAbort != Abort::None) {
            proceed();
            return;
        }
        if (mBase.scheme() != "https") {
            writeRequest();
            return;
        }
        try {
            asio::ssl::context context(asio::ssl::context::sslv23);
            context.set_default_verify_paths();
            context.set_options(asio::ssl::context::default_workarounds);
            // The configuration's callback runs after the defaults, so it can override them.
            // Anything it throws is reported as a handshake error by the catch below.
            if (const auto& callback = mConfig.get_ssl_context_callback()) {
                callback(context);
            }
            // The context may go at the end of this block: OpenSSL's connection object holds its
            // own reference to it. Settings made on the context must come before this line.
            mTls.emplace(mSocket, context);
        } catch (...) {
            fail(EPROTO, "Error in SSL handshake");
            return;
        }
        if (mConfig.validate_certificates()) {
            mTls->set_verify_mode(asio::ssl::verify_peer);
            // The certificate is matched against the target's host, also when the socket leads to
            // a proxy.
            mTls->set_verify_callback(asio::ssl::host_name_verification(mBase.host()));
        } else {
            mTls->set_verify_mode(asio::ssl::verify_none);
        }
        if (mConfig.is_tlsext_sni_enabled()) {
            // Names the wanted host in the handshake, so that a server with several certificates
            // can choose the right one. It has to be set before the handshake starts.
            SSL_set_tlsext_host_name(mTls->native_handle(), mBase.host().c_str());
        }
        if (!proceed()) {
            return;
        }
        mTls->async_handshake(asio::ssl::stream_base::client,
                              [self = shared_from_this()](const boost::system::error_code& error) {
                                  if (error) {
                                      self->fail(error.value(), "Error in SSL handshake");
                                      return;
                                  }
                                  self->writeRequest();
                              });
    }

    void writeRequest()
    {
        if (!proceed()) {
            return;
        }
        // One handler serves both the TLS and the plain write. Once it sets mWritten, progress is
        // reported as download with the bytes received so far, where before it was upload with 0.
        auto written = [self = shared_from_this()](const boost::system::error_code& error, size_t) {
            if (error) {
                self->fail(error.value(), "Failed to write request headers");
                return;
            }
            self->mWritten = true;
            self->readAnswer();
        };
        if (mTls) {
            asio::async_write(*mTls, asio::buffer(mRequest), std::move(written));
        } else {
            asio::async_write(mSocket, asio::buffer(mRequest), std::move(written));
        }
    }

    void readAnswer()
    {
        if (!proceed()) {
            return;
        }
        auto read = [self = shared_from_this()](const boost::system::error_code& error, size_t count) {
            self->onAnswerPiece(error, count);
        };
        if (mTls) {
            mTls->async_read_some(asio::buffer(mPiece), std::move(read));
        } else {
            mSocket.async_read_some(asio::buffer(mPiece), std::move(read));
        }
    }

    void onAnswerPiece(const boost::system::error_code& error, size_t count)
    {
        using Outcome = BoundedAnswer::Outcome;
        // A peer that closes without TLS's own closing message ends the answer all the same, as
        // the library takes it.
        const bool ended = error == asio::error::eof || error == asio::ssl::error::stream_truncated;
        Outcome outcome = Outcome::More;
        if (!error) {
            mReceived += count;
            outcome = mAnswer.take(mPiece.data(), count);
        } else if (ended && mAbort == Abort::None) {
            // After an abort the close is not taken as the end of the answer, or a body that runs
            // until the close would pass as whole when cut short. The outcome then stays More, and
            // readAnswer() ends the exchange through proceed().
            outcome = mAnswer.end();
        }
        if (error && !ended) {
            failRead(error.value());
            return;
        }
        switch (outcome) {
        case Outcome::More:
            readAnswer();
            return;
        case Outcome::Done:
            finish(nullptr);
            return;
        case Outcome::TooLarge:
            // The head was read in this case, so the caller still gets status and headers; the
            // shared body is marked as refused, and reading the response's body gives the length
            // error.
            mBody->refuse();
            finish(std::make_exception_ptr(std::length_error("the answer is larger than its limit of " +
                                                             std::to_string(mBody->limit()) + " bytes")));
            return;
        case Outcome::Failed:
            if (!mAnswer.headRead()) {
                fail(ECONNABORTED, mAnswer.failure());
                return;
            }
            // The status and headers were good and only the body broke, for example in a chunk
            // line, so the response is delivered with a failing body.
            finish(std::make_exception_ptr(http_exception(ECONNABORTED, mAnswer.failure())));
            return;
        }
    }

    // A read that failed: before the head, the request fails; after it, the body does.
    void failRead(int code)
    {
        if (!mAnswer.headRead()) {
            fail(code, "Failed to read HTTP status line");
            return;
        }
        // After an abort the socket's own error only reflects the close, so the number comes from
        // the cause: ETIMEDOUT or ECANCELED.
        const int number = mAbort == Abort::TimedOut ? ETIMEDOUT : mAbort == Abort::Cancelled ? ECANCELED : code;
        finish(std::make_exception_ptr(http_exception(number, "Failed to read response body")));
    }

    void close()
    {
        // Set before anything is closed: an abort or a second ending that arrives later sees it
        // and does nothing, so the task is completed once.
        mFinished = true;
        boost::system::error_code ignored;
        mDeadline.stop();
        mResolver.cancel();
        mSocket.close(ignored);
        if (mToken.is_cancelable()) {
            mToken.deregister_callback(mRegistration);
        }
    }

    // The request failed before an answer's head: a time-out or a cancellation says so whatever
    // the interrupted step reported.
    void fail(int code, const std::string& text)
    {
        if (mFinished) {
            return;
        }
        close();
        const bool cancelled = mAbort == Abort::Cancelled || mToken.is_canceled();
        // A cancellation goes before a time-out, and it is recognized from the token even if
        // abort() has not run yet. A time-out changes the number but keeps the text of the step it
        // interrupted.
        const int number = cancelled ? ECANCELED : mAbort == Abort::TimedOut ? ETIMEDOUT : code;
        mDone.set_exception(http_exception(number, cancelled ? std::string("Request canceled by user.") : text));
    }

    // The answer's head was read; `bodyFailure` is what ended its body, if anything did.
    void finish(std::exception_ptr bodyFailure)
    {
        if (mFinished) {
            return;
        }
        close();
        // The body is handed on in one piece and only when it is whole; after a failure none of
        // the bytes read reach mBody.
        if (!bodyFailure && !mAnswer.body().empty()) {
            if (!mBody->append(mAnswer.body())) {
                mBody->refuse();
                bodyFailure = std::make_exception_ptr(std::length_error("the answer is larger than its limit"));
            }
        }
        http_response response(mAnswer.status());
        response.set_reason_phrase(mAnswer.reason());
        for (const auto& [name, value] : mAnswer.headers()) {
            response.headers().add(name, value);
        }
        // The size is taken before the reader's copy is cleared, as it would read 0 afterwards.
        const size_t size = bodyFailure ? 0 : mAnswer.body().size();
        mAnswer.body().clear();
        // The response's body is settled before the task completes, so whoever receives the
        // response finds the body's size or its error already there.
        response._get_impl()->_complete(size, bodyFailure);
        mDone.set(response);
    }

    // Declared first because the resolver, the socket and the deadline are constructed from it.
    asio::strand<asio::io_context::executor_type> mStrand;
    tcp::resolver mResolver;
    tcp::socket mSocket;
    // Set for https only; whether it holds a value decides which stream is written and read. It
    // refers to mSocket, so it must be declared after it in order to be destroyed before it.
    std::optional<asio::ssl::stream<tcp::socket&>> mTls;
    StepDeadline mDeadline;
    const web::uri mBase;
    const http_client_config mConfig;
    const std::shared_ptr<CappedBody> mBody;
    const pplx::cancellation_token mToken;
    pplx::cancellation_token_registration mRegistration;
    pplx::task_completion_event<http_response> mDone;
    Proxy mProxy = Proxy::None;
    bool mHeadOnly = false;
    std::string mRequest;
    std::string mTunnelRequest;
    std::optional<BoundedAnswer> mTunnelAnswer;
    BoundedAnswer mAnswer;
    // Shared by the tunnel's and the answer's reads. That works because one read is pending at a
    // time and its bytes are taken before the next one starts.
    std::array<char, kReadPiece> mPiece{};
    std::shared_ptr<web::http::progress_handler> mProgress;
    // Touched on the strand only.
    bool mWritten = false;
    utility::size64_t mReceived = 0; // bytes of the answer read, head and body
    Abort mAbort = Abort::None;
    bool mFinished = false;
};

} // namespace

// Errors thrown while the request is built, such as an invalid method or header, come back through
// the task, so a caller has one place to handle failures. The exchange stays alive through its own
// handlers after this returns.
pplx::task<http_response> sendBounded(const web::uri& base, const http_client_config& config, http_request request,
                                      std::shared_ptr<CappedBody> body, const pplx::cancellation_token& token)
{
    try {
        auto exchange = std::make_shared<Exchange>(base, config, std::move(body), token);
        return exchange->start(std::move(request));
    } catch (...) {
        return pplx::task_from_exception<http_response>(std::current_exception());
    }
}

} // namespace network
