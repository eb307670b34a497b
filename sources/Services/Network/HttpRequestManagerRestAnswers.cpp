// The answers of a REST call: its body as far as its limit lets it come, success and failure,
// a proxy's challenge, redirects, and the end of the exchange.

#include "Services/Network/HttpRequestManagerRestSteps.h"

namespace network {

using namespace rest_steps;

// The body of a request with an answer limit, once it has ended; an answer past the limit
// fails as too large.
pplx::task<std::string> HttpRequestManager::Steps::cappedBody(const ExchangePtr& exchange, const ResponsePtr& response)
{
    // The continuation takes the task itself, not its value, so it runs even when the read failed.
    // It uses only the exchange: the bytes are gathered in `exchange->capped` while they arrive,
    // and the response just signals the end.
    return response->content_ready().then([exchange](pplx::task<http_response> ended) {
        std::exception_ptr failure;
        try {
            ended.get();
        } catch (...) {
            failure = std::current_exception();
        }
        // The limit is tested before the stored failure. A read that went past the limit may also
        // have ended in an exception, and callers must then see `std::length_error`, the type
        // `handleJsonNotSuccessBody` catches.
        if (exchange->capped->exceeded()) {
            throw std::length_error("the answer is larger than its limit of " +
                                    std::to_string(exchange->capped->limit()) + " bytes");
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        // Reached only when the read ended without a failure and stayed within the limit, so this
        // is the whole body and not a cut one.
        return exchange->capped->take();
    });
}

// Without a limit the library reads and parses in one step. With one, the text is collected first
// and parsed here, and an empty body answers JSON null without being parsed. The limited path does
// not look at the content type, so the caller has to have matched JSON already.
pplx::task<web::json::value> HttpRequestManager::Steps::jsonBody(const ExchangePtr& exchange, const ResponsePtr& response)
{
    if (!exchange->capped) {
        return response->extract_json();
    }
    return cappedBody(exchange, response).then([](const std::string& text) {
        return text.empty() ? web::json::value::null() : web::json::value::parse(text);
    });
}

// The content type picks a reader, and `withBody` runs the matching builder once the body is
// there, then passes the answer to `completeExchange`. Status, tracking id and headers are copied
// out first because the builders run later and hold no response. Types are matched as substrings,
// so a charset after "application/json" does no harm.
void HttpRequestManager::Steps::handleHttpSuccessResponse(Self& self, const ExchangePtr& exchange, const ResponsePtr& response)
{
    const std::string contentType = response->headers().content_type();
    const uint16_t status = response->status_code();
    const std::string trackingId = exchange->request.trackingId();
    auto headers = copyHeaders(response->headers());
    try {
        if (contains(contentType, "application/json")) {
            withBody(self, exchange, jsonBody(exchange, response), [exchange, status, trackingId, headers](
                                                                       const web::json::value& json) {
                // `withBody` calls this builder only after the body was read and parsed, so a body
                // that fails to parse does not set the flag here.
                exchange->context->mCompleted = true;
                RestResponse answer = RestResponse::fromJson(status, trackingId, json, false);
                answer.setHeaders(headers);
                return answer;
            });
        } else if (contains(contentType, "*/*")) {
            // Both arms must give a task of the same type, so the limited body, which comes as a
            // string, is turned into the byte vector that `extract_vector` gives. The test above
            // looks for literal asterisks and is no wildcard: image/png goes on to the text
            // branch.
            withBody(self, exchange,
                     exchange->capped ? cappedBody(exchange, response).then([](const std::string& text) {
                         return std::vector<unsigned char>(text.begin(), text.end());
                     })
                                      : response->extract_vector(),
                     [status, trackingId, headers](const std::vector<unsigned char>& bytes) {
                         RestResponse answer = RestResponse::fromBytes(status, trackingId);
                         answer.setRawBody(std::vector<uint8_t>(bytes.begin(), bytes.end()));
                         answer.setHeaders(headers);
                         return answer;
                     });
        } else {
            withBody(self, exchange, extractBodyAsString(contentType, exchange, response),
                     [status, trackingId, headers](const std::string& text) {
                         RestResponse answer = RestResponse::fromText(status, trackingId, text);
                         // Counts the text that was kept, so a kind of body that
                         // `extractBodyAsString` does not read reports a length of 0.
                         answer.setResponseLength(text.size());
                         answer.setHeaders(headers);
                         return answer;
                     });
        }
    } catch (const std::exception& exception) {
        // Catches only what is thrown while the tasks are being set up. A failure while the body
        // is read or parsed surfaces later, inside `withBody`, and answers 1505 or 1506 there
        // instead of 1508.
        DOVRA_LOG_ERROR(std::string("Generic exception when creating json parser task: ") + exception.what());
        RestResponse answer = RestResponse::error(kParserTaskFailed, false);
        answer.setErrorMessage(std::string("GenericException: ") + exception.what());
        completeExchange(self, exchange, finished(self, *exchange, std::move(answer)));
    }
}

// Only these kinds of body are read as text; anything else answers empty text.
pplx::task<std::string> HttpRequestManager::Steps::extractBodyAsString(const std::string& contentType, const ExchangePtr& exchange,
                                                                       const ResponsePtr& response)
{
    const bool text = contains(contentType, "text/");
    const bool raw = contains(contentType, "/xml") || contains(contentType, "application/pem-certificate-chain") ||
                     contains(contentType, "application/octet-stream");
    if (exchange->capped) {
        // Read either way, so that its end is always seen.
        return cappedBody(exchange, response).then([keep = text || raw](std::string body) {
            return keep ? body : std::string();
        });
    }
    // Text is tested before raw, so text/xml is read here, where the library follows the charset
    // named in the content type.
    if (text) {
        return response->extract_utf8string(false);
    }
    if (raw) {
        // `true` tells the library to ignore the content type and take the bytes as UTF-8. Without
        // it, a type it does not hold to be text, such as application/octet-stream, would make the
        // extraction throw.
        return response->extract_utf8string(true);
    }
    return pplx::task_from_result(std::string());
}

// Sorts a failed answer by status. Each branch returns, so the last call gets what is left, such
// as 400, 401, 303 or 505, and marks it as not retriable. Whether a retriable answer is really
// sent again is decided later, in `completeExchange`.
void HttpRequestManager::Steps::handleHttpNotSuccessResponse(Self& self, const ExchangePtr& exchange, const ResponsePtr& response)
{
    const uint16_t status = response->status_code();
    DOVRA_LOG_DEBUG("Status code: " + std::to_string(status) + " " + response->reason_phrase() + " " +
                    exchange->request.trackingId() +
                    " startTime: " + std::to_string(exchange->request.startTime()));
    if (status >= 500 && status <= 504) {
        DOVRA_LOG_ERROR("Received HTTP 50X" + exchange->request.describe("ServerError"));
        // The host is marked before the answer can reach the caller, so a caller retrying at
        // once is already sent elsewhere.
        const bool retryAfterGiven = findHeader(*response, "Retry-After").has_value();
        // A 503 with Retry-After comes from a host that asks for time, so it stays unmarked, while
        // a 503 without the header is marked like 502 and 504. A 500 or 501 never marks the host,
        // though it is still retriable.
        if ((status == 502 || status == 504 || (status == 503 && !retryAfterGiven)) && self.mCatalogue) {
            self.mCatalogue->markUrlFailed(exchange->request.request().serviceType, exchange->request.uri());
        }
        handleJsonNotSuccessBody(self, exchange, response, true);
        return;
    }
    if (status == 407) {
        handle407(self, exchange, response);
        return;
    }
    if (status == 301 || status == 302 || status == 307 || status == 308) {
        const auto location = findHeader(*response, "Location");
        if (location) {
            // The response goes along because a refused redirect is answered from its status and
            // headers.
            followRedirect(self, exchange, response, *location);
            return;
        }
        DOVRA_LOG_WARN("Received temporary redirect, but found no location in header. " + std::to_string(status));
        handleJsonNotSuccessBody(self, exchange, response, true);
        return;
    }
    if (status == 429) {
        uint64_t seconds = 0;
        const auto retryAfter = findHeader(*response, "Retry-After");
        if (retryAfter && !retryAfter->empty() && StringUtils::tryParseUInt64(*retryAfter, seconds) &&
            seconds <= kLongestRetryAfterSeconds) {
            // The delay is taken as a count of seconds: "120" waits two minutes and 86400 is still
            // accepted, but 86401 falls through to the plain retriable answer below. The body is
            // not read on this path.
            RestResponse answer = RestResponse::retriableHttpError(status);
            answer.setRetryAfter(std::chrono::seconds(seconds));
            answer.setHeaders(copyHeaders(response->headers()));
            completeExchange(self, exchange, finished(self, *exchange, std::move(answer)));
            return;
        }
        // Also reached when the header is present but empty, not a plain number, or longer than a
        // day. The answer stays retriable, only without a delay set here.
        DOVRA_LOG_DEBUG("Received too many requests response but no Retry-After header found.");
        handleJsonNotSuccessBody(self, exchange, response, true);
        return;
    }
    handleJsonNotSuccessBody(self, exchange, response, false);
}

// Takes any failed answer, JSON or not. A body of another type, such as an HTML error page, is
// left unread and the status and headers alone make the answer. `retriable` is only carried into
// the answer, for `completeExchange` to weigh.
void HttpRequestManager::Steps::handleJsonNotSuccessBody(Self& self, const ExchangePtr& exchange, const ResponsePtr& response,
                                                         bool retriable)
{
    const uint16_t status = response->status_code();
    DOVRA_LOG_WARN("Reporting telemetry for error: " + std::to_string(status));
    auto headers = copyHeaders(response->headers());
    const std::string contentType = response->headers().content_type();
    if (!contains(contentType, "application/json")) {
        DOVRA_LOG_WARN(exchange->request.describe("Status Code Received",
                                                  {StructuredLog::field("statusCode", int32_t(status))}));
        RestResponse answer = retriable ? RestResponse::retriableHttpError(status) : RestResponse::httpError(status);
        answer.setHeaders(std::move(headers));
        completeExchange(self, exchange, finished(self, *exchange, std::move(answer)));
        return;
    }
    const std::string trackingId = exchange->request.trackingId();
    // A failure's body only adds its message and code: past the limit the status alone answers.
    auto body = !exchange->capped ? response->extract_json()
                                  : cappedBody(exchange, response).then([](pplx::task<std::string> read) {
                                        std::string text;
                                        try {
                                            text = read.get();
                                        } catch (const std::length_error&) {
                                            // Only the length error is absorbed here. A broken
                                            // read or malformed JSON still throws into `withBody`,
                                            // which then answers 1506 or 1505 in place of the HTTP
                                            // status.
                                            return web::json::value::null();
                                        }
                                        return text.empty() ? web::json::value::null() : web::json::value::parse(text);
                                    });
    withBody(self, exchange, std::move(body),
             [status, trackingId, retriable, headers](const web::json::value& json) {
                 RestResponse answer = RestResponse::fromJson(status, trackingId, json, retriable);
                 answer.setHeaders(headers);
                 return answer;
             });
}

// Both branches end in the same 407 answer; they differ in the log and in whether the shared
// clients are cleared.
void HttpRequestManager::Steps::handle407(Self& self, const ExchangePtr& exchange, const ResponsePtr& response)
{
    const HttpRequest& request = exchange->request;
    // An exchange without a client counts as having no proxy configured.
    const std::string proxy = exchange->client ? exchange->client->proxy : std::string();
    const bool proxyNotConfigured = proxy.empty();
    // Measured from the start time of the request: with a timeout of 30 seconds, 30000 ms elapsed
    // is still in time and 30001 ms is not.
    const bool hasTimedOut = dovra::time::getSystemTimeMs() - request.startTime() >
                             std::chrono::duration_cast<std::chrono::milliseconds>(request.request().timeout).count();
    const bool isEligible = request.request().proxyPromptEligible;
    if (proxyNotConfigured || hasTimedOut || !isEligible) {
        DOVRA_LOG_WARN("Received 407 but not prompting. proxyNotConfigured:" + StringUtils::boolToString(proxyNotConfigured) +
                       ", hasTimedOut:" + StringUtils::boolToString(hasTimedOut) +
                       ", isEligible:" + StringUtils::boolToString(isEligible));
    } else {
        // Nobody here can ask the user for proxy credentials, so the request ends with the
        // proxy's refusal rather than waiting for an answer that never comes.
        self.clearSharedHttpClients();
        // A proxy address can carry a user name and password, so it is logged through
        // `withoutUserInfo`.
        DOVRA_LOG_DEBUG("Proxy: " + urls::withoutUserInfo(proxy) + " requires user authentication.");
    }
    RestResponse answer = RestResponse::httpError(407);
    answer.setHeaders(copyHeaders(response->headers()));
    completeExchange(self, exchange, finished(self, *exchange, std::move(answer)));
}

void HttpRequestManager::Steps::followRedirect(Self& self, const ExchangePtr& exchange, const ResponsePtr& response,
                                               const std::string& location)
{
    // The redirect is applied to a copy. `exchange->request` keeps the address that was really
    // called, which the failure paths below still log and report.
    HttpRequest redirected = exchange->request;
    // Must be read before `followRedirect` changes the address, since both checks below compare
    // the old origin with the new one.
    const std::string before = urls::originOf(redirected.uri());
    try {
        redirected.followRedirect(location);
    } catch (...) {
        failExchange(self, exchange, std::current_exception());
        return;
    }
    // What was sent under TLS (a password, a one-time PIN, a token) is never sent again in
    // the clear: the call ends with the redirect's status.
    if (before.rfind("https:", 0) == 0 && urls::originOf(redirected.uri()).rfind("http:", 0) == 0) {
        DOVRA_LOG_WARN("Refusing a redirect from https to http");
        // Answers from the redirect response itself, not retriable, so the same refused redirect
        // is not fetched again.
        handleJsonNotSuccessBody(self, exchange, response, false);
        return;
    }
    // A caller's credentials were meant for the origin it named, not for wherever a server
    // sends the call next.
    if (urls::originOf(redirected.uri()) != before) {
        redirected.dropHeader("Authorization");
    }
    // The completion moves on to a new exchange and this one is left uncompleted, so the caller
    // hears only the outcome of the redirected call.
    self.httpRestRequest(std::move(redirected), exchange->completion, exchange->location);
}

// Decides what becomes of a finished answer, and the order of the checks matters. A 401 goes to
// the token refresh first, then retries are tried, and only then is the status compared with those
// the caller accepts. An accepted status that is also retriable is therefore reported as success
// only once no retry is left.
void HttpRequestManager::Steps::completeExchange(Self& self, const ExchangePtr& exchange, RestResponse response)
{
    const HttpRequest& request = exchange->request;
    if (!response.errorHappened()) {
        DOVRA_LOG_DEBUG(request.describe("HTTP request succeeded.",
                                         {StructuredLog::field("responseLen", response.responseLength())}));
        deliverResponse(exchange->completion, response);
        return;
    }
    DOVRA_LOG_WARN(request.describe("HTTP request failed",
                                    {StructuredLog::field("httpStatus", int32_t(response.httpStatusCode())),
                                     StructuredLog::field("errorCode", response.statusOrErrorCode()),
                                     StructuredLog::field("sslError", response.isSSLError())}));
    std::string host;
    UrlUtils::getHost(request.uri(), host);
    // Runs for every failed answer, a 404 as much as a 503, and before any retry or accepted
    // status is considered.
    if (const auto cache = self.dnsCache()) {
        cache->reportHostFailure(host);
    }
    // After a stop nothing is sent again: the caller has the failure as it stands.
    if (response.httpStatusCode() == 401 && !self.mAnswerCancelled) {
        // `handle401` takes over the completion: it either delivers this failure or refreshes the
        // token, which it does not do again for a request already resent after a refresh.
        handle401(self, exchange, std::move(response));
        return;
    }
    if (shouldRetry(response, request) && !self.mAnswerCancelled) {
        // Nothing is delivered here, as the completion travels with the retry. A client error is
        // resent at once unless the request asks for a delay; other failures wait on the timer.
        scheduleRetry(self, exchange, response);
        return;
    }
    if (response.httpStatusCode() != 0 && request.isAcceptedStatus(response.httpStatusCode())) {
        DOVRA_LOG_DEBUG("HTTP request failed but is an acceptable status code, reporting success.");
        // Status 0 means that no HTTP answer stands behind the failure, so it can never count as
        // accepted.
        deliverResponse(exchange->completion, RestResponse::acceptedAsSuccess(response));
        return;
    }
    DOVRA_LOG_WARN("HTTP request failed and we have no more retries or the error is non-retrieable");
    deliverResponse(exchange->completion, response);
}

} // namespace network
