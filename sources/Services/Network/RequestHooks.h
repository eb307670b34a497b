#pragma once

#include "Utilities/Guid.h"
#include "Utilities/Overrideable.h"

#include <cpprest/http_client.h>
#include <cpprest/streams.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace network {

class HttpRequest;
struct DataTransferRequest;

// The request manager never calls the REST library's send and cancel operations itself: it goes
// through these process-wide slots, whose defaults do the real work. Replacing one intercepts that
// kind of request without touching the network; nothing in the program replaces them, so tests
// install theirs before requests are made.
//
// The exchanges are cancelled without the token source the send slots still take (the request
// manager passes none; see ExchangeCancel.h).
//
// The send defaults return as soon as the request is under way. The completion receives the
// response task later, on a pool thread; the default continuation observes the task after the
// completion ran, so a failure the completion ignores never ends the process.
using ResponseCompletion = std::function<void(pplx::task<web::http::http_response>)>;
using HttpClientPtr = std::shared_ptr<web::http::client::http_client>;
using TokenSourcePtr = std::shared_ptr<pplx::cancellation_token_source>;

using CancelRequestSignature = void(const dovra::guid& cancellationId, const std::function<void()>& cancelAction);
using SendRestRequestSignature = void(HttpClientPtr client, web::http::http_request& request, TokenSourcePtr tokenSource,
                                      HttpRequest& record, ResponseCompletion completion);
using SendDataTransferRequestSignature = void(HttpClientPtr client, web::http::http_request& request,
                                              TokenSourcePtr tokenSource, DataTransferRequest& record,
                                              ResponseCompletion completion);
using SendRawRequestSignature = void(HttpClientPtr client, web::http::http_request& request, TokenSourcePtr tokenSource,
                                     ResponseCompletion completion);
// One PUT of an upload (uploads make a client of their own for each).
using SendUploadRequestSignature = void(HttpClientPtr client, web::http::http_request& request,
                                        ResponseCompletion completion);
using MakeHttpClientSignature = HttpClientPtr(const std::string& url,
                                              const web::http::client::http_client_config& config);
using OpenDownloadFileSignature = pplx::task<Concurrency::streams::ostream>(const std::string& path);

// Default: runs the action at once on the calling thread.
extern dovra::overrideable<CancelRequestSignature> cancelRequestHook;
extern dovra::overrideable<SendRestRequestSignature> sendRestRequestHook;
extern dovra::overrideable<SendDataTransferRequestSignature> sendDataTransferRequestHook;
extern dovra::overrideable<SendRawRequestSignature> sendRawRequestHook;
extern dovra::overrideable<SendUploadRequestSignature> sendUploadRequestHook;
// Default: a new http_client for the URL; what it throws fails the call's client creation.
extern dovra::overrideable<MakeHttpClientSignature> makeHttpClientHook;
// Default: opens the file for writing as a stream; a download to a file writes through it.
extern dovra::overrideable<OpenDownloadFileSignature> openDownloadFileHook;

// Back-off delays of automatic retries, in seconds.
inline constexpr std::array<int32_t, 4> retryBackoffSeconds = {2, 5, 10, 20};

// The wait before a retry, in seconds: the server's delay when it gave a positive one; otherwise
// the table's entry n-1 for 1 <= n < 4 (its last entry for any other n) plus a jitter from 1 to
// half the entry, negated half of the time (dovra::Generator::randomInt).
int64_t retryDelaySeconds(int64_t retryAfterSeconds, uint32_t retryCount);

} // namespace network
