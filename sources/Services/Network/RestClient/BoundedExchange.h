#pragma once

// The exchange of a request whose answer must stay small (token answers and other answers with a
// limit). It is sent as the REST library's client made from the same base address and
// configuration would send it: through the configuration's proxy (a CONNECT tunnel for https, the
// absolute form for http, Basic proxy credentials), under its TLS set-up (the context callback,
// the certificate and host-name checks, SNI), with its bearer token and its time-out (the longest
// wait for any step). But it runs on a connection of its own that reads the answer through
// BoundedAnswer: the library reads a whole chunk into its own buffer before its caller sees any of
// it, whatever size the chunk declares, while here no framing lets an answer grow past its limit
// in any buffer. An answer is never asked for in a compressed form, so none can grow in its
// decompression either. The connection is closed after the one answer.
//
// Every step of an exchange runs on one strand of the REST library's I/O threads, the closing of
// its socket on a time-out or a cancellation too, so nothing closes the socket under a read.

#include <pplx/pplxtasks.h>

#include <memory>

namespace web {
class uri;
namespace http {
class http_request;
class http_response;
namespace client {
class http_client_config;
} // namespace client
} // namespace http
} // namespace web

namespace network {

class CappedBody;

// Sends `request` to `base` (relative paths of the request are taken from there, as the library's
// client does) and reads its answer into `body`, never more than body->limit() of it.
//
// The task fails as the library's request does before an answer's head is read: with an
// http_exception in the library's words and numbers (so transportErrorCode() maps it alike), with
// ECANCELED once `token` is cancelled, with ETIMEDOUT after a step waited longer than the
// configuration's time-out. Otherwise it holds the answer's status, reason and headers once its
// body ended, and its content_ready() ends as the body did: whole (in `body`), failed as the
// library's reading fails, or with a std::length_error when the body declared or sent more than
// the limit (body->exceeded() is then true; the connection was closed at that point).
pplx::task<web::http::http_response> sendBounded(const web::uri& base,
                                                 const web::http::client::http_client_config& config,
                                                 web::http::http_request request, std::shared_ptr<CappedBody> body,
                                                 const pplx::cancellation_token& token);

} // namespace network
