// REST calls of the request manager: one exchange from the send to the one answer, with the
// redirects, the retries on the timer manager and the token refresh after a 401 it may take.

#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/HttpRequestManagerInternals.h"

#include "Services/Network/DNSCache.h"
#include "Services/Network/ExchangeCancel.h"
#include "Services/Network/ExchangeFailure.h"
#include "Services/Network/GuardedCall.h"
#include "Services/Network/HttpRequest.h"
#include "Services/Network/IAuthenticationManager.h"
#include "Services/Network/IMicroServices.h"
#include "Services/Network/RequestHooks.h"
#include "Services/Network/RequestUrls.h"
#include "Services/Network/RestClient/CappedBody.h"
#include "Services/Network/TransportErrors.h"
#include "Utilities/Assert.h"
#include "Utilities/LogArchive.h"
#include "Utilities/Result.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"
#include "Utilities/TimerManager/TimerManager.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/http_client.h>

#include <sstream>

namespace network {

using web::http::http_response;
using ResponsePtr = std::shared_ptr<http_response>;

namespace {

constexpr int32_t kJsonParseFailed = 1505;
constexpr int32_t kGenericFailure = 1506;
constexpr int32_t kParserTaskFailed = 1508;
constexpr int32_t kNoClientAfterRestore = 1511;
constexpr int32_t kTooManyRedirects = 1518;
// A day; a longer wait is no delay but a broken header.
constexpr uint64_t kLongestRetryAfterSeconds = 86'400;

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Calls a caller's completion; what it throws stays here.
void deliverResponse(const IHttpRequestManager::RestCompletion& completion, const RestResponse& response)
{
    if (!completion) {
        return;
    }
    guardedLogging([&] { completion(response); }, dovra::RootLoggerLevel::Warn,
                   "Exception thrown in error callback: ", "Unknown exception thrown in error callback.");
}

std::optional<std::string> findHeader(const http_response& response, const std::string& name)
{
    std::string value;
    if (response.headers().match(name, value)) {
        return value;
    }
    return std::nullopt;
}

} // namespace

// One attempt of a request: what its steps carry from the send to the answer.
struct HttpRequestManager::Exchange {
    HttpRequest request;
    RestCompletion completion;
    dovra::source::location location;
    std::shared_ptr<ClientEntry> client;
    std::shared_ptr<RequestContext> context;
    // The body of a request with an answer limit, as far as the limit lets it come.
    std::shared_ptr<CappedBody> capped;
    // How a cancellation reaches this attempt, its body included.
    std::shared_ptr<ExchangeCancel> cancel;
};

struct HttpRequestManager::PendingRetry {
    dovra::guid cancellationId;
    HttpRequest retry;
    RestCompletion completion;
    dovra::source::location location;
    TimerHandle timer;
    // Keeps the request counted as in flight while it waits.
    std::shared_ptr<RequestContext> context;
};

struct HttpRequestManager::Steps {
    using Self = HttpRequestManager;
    using ExchangePtr = std::shared_ptr<Exchange>;

    static RestResponse finished(Self& self, const Exchange& exchange, RestResponse response)
    {
        response.setRequestInfo(exchange.request);
        response.setWasDisconnected(self.wasDisconnected(exchange.request.startTime()));
        if (response.trackingId().empty()) {
            response.setTrackingId(exchange.request.trackingId());
        }
        return response;
    }

    static void sendWithClient(Self& self, HttpRequest request, std::shared_ptr<ClientEntry> client,
                               RestCompletion completion, const dovra::source::location& location)
    {
        if (self.mShutdown) {
            // The shutdown came while the client was made.
            endStopped(self, std::move(request), std::move(completion), location);
            return;
        }
        if (!client || !client->client) {
            DOVRA_REPORT_FAILURE("client", "");
            DOVRA_LOG_ERROR("Don't have an http client.");
            RestResponse response = self.mNetworkRestoredMs.load() != 0 ? RestResponse::error(kNoClientAfterRestore, false)
                                                                        : RestResponse::noHttpClient();
            if (self.mNetworkRestoredMs.load() != 0) {
                response.setErrorMessage("Don't have an http client.");
            }
            Exchange exchange{std::move(request), completion, location, nullptr, nullptr};
            deliverResponse(completion, finished(self, exchange, std::move(response)));
            return;
        }
        auto exchange = std::make_shared<Exchange>(Exchange{std::move(request), std::move(completion), location,
                                                            std::move(client), nullptr});
        auto cancel = std::make_shared<ExchangeCancel>();
        exchange->cancel = cancel;
        exchange->context =
            self.createOutstandingRequest(exchange->request.cancellationId(), [cancel] { cancel->cancel(); });
        httpWebRequest(self, exchange);
    }

    static void httpWebRequest(Self& self, const ExchangePtr& exchange)
    {
        if (self.mShutdown) {
            // A stop that came meanwhile answers the caller; after a plain shutdown nobody is told.
            failExchange(self, exchange, ExchangeCancel::cancelledError());
            return;
        }
        HttpRequest& request = exchange->request;
        const RestRequest& caller = request.request();
        web::http::http_request message(request.methodWireName());
        try {
            message.set_request_uri(request.action().empty() ? std::string("/") : request.action());
        } catch (...) {
            // A path the transport cannot send (a redirect may name one) fails this call only.
            failExchange(self, exchange, std::current_exception());
            return;
        }

        if (request.hasJsonBody()) {
            const std::string text = caller.body.serialize();
            std::vector<uint8_t> compressed;
            if (caller.compressBody && !text.empty() && ZipUtils::gzipCompress(text, compressed) &&
                !compressed.empty()) {
                std::ostringstream ratio;
                ratio << static_cast<float>(compressed.size()) / static_cast<float>(text.size());
                DOVRA_LOG_DEBUG("Send request with compressed body: compression ratio: " + ratio.str());
                message.headers().add("Content-Encoding", "gzip");
                message.set_body(std::move(compressed));
                message.headers().set_content_type("application/json");
            } else {
                if (caller.compressBody) {
                    DOVRA_LOG_ERROR("Request body gzip compression failed ! Fallback to send uncompressed request "
                                    "body. Payload size: " +
                                    std::to_string(text.size()));
                }
                message.set_body(text, "application/json");
            }
        } else if (request.hasTextBody()) {
            message.set_body(caller.textBody.first, caller.textBody.second);
        }
        addRequestHeaders(self, request, message);
        if (caller.answerLimit > 0) {
            exchange->capped = std::make_shared<CappedBody>(static_cast<size_t>(caller.answerLimit));
            message.set_response_stream(CappedBody::streamOnto(exchange->capped));
        }

        std::weak_ptr<Self> weak = self.weak_from_this();
        sendCancellable(
            message, exchange->cancel,
            [&](ResponseCompletion completion) {
                // No token: the library's own cancellation is never used (ExchangeCancel.h).
                sendRestRequestHook(exchange->client->client, message, nullptr, request, std::move(completion));
            },
            whileAlive<http_response>(weak, [exchange](Self& manager, pplx::task<http_response> outcome) {
                onExchangeDone(manager, exchange, std::move(outcome));
            }));
    }

    static void addRequestHeaders(Self& self, const HttpRequest& request, web::http::http_request& message)
    {
        self.addCommonHeaders(message, request.trackingId(), request.tokenType() != 0, request.request().headers);
    }

    static void onExchangeDone(Self& self, const ExchangePtr& exchange, pplx::task<http_response> outcome)
    {
        DOVRA_ASSERT(outcome.is_done());
        ResponsePtr response;
        try {
            response = std::make_shared<http_response>(outcome.get());
        } catch (...) {
            failExchange(self, exchange, std::current_exception());
            return;
        }
        const auto status = response->status_code();
        if (status >= 200 && status <= 299) {
            handleHttpSuccessResponse(self, exchange, response);
        } else {
            handleHttpNotSuccessResponse(self, exchange, response);
        }
    }

    static void forgetHost(Self& self, const Exchange& exchange)
    {
        if (self.mCatalogue) {
            self.mCatalogue->markUrlFailed(exchange.request.request().serviceType, exchange.request.uri());
        }
        self.removeSharedHttpClient({exchange.request.uri(), exchange.request.tokenType()});
    }

    // A call that reaches a step after a shutdown: after a stop its caller is answered with the
    // cancellation, after a plain shutdown nobody is told.
    static void endStopped(Self& self, HttpRequest request, RestCompletion completion,
                           const dovra::source::location& location)
    {
        const auto exchange =
            std::make_shared<Exchange>(Exchange{std::move(request), std::move(completion), location, nullptr, nullptr});
        failExchange(self, exchange, ExchangeCancel::cancelledError());
    }

    // Ends the exchange with what its exception answers, if anything.
    static void failExchange(Self& self, const ExchangePtr& exchange, std::exception_ptr error)
    {
        if (auto failure = failureFromException(self, *exchange, std::move(error))) {
            completeExchange(self, exchange, std::move(*failure));
        }
    }

    // What an exchange that ended in an exception answers; nothing for a cancellation during
    // shutdown.
    static std::optional<RestResponse> failureFromException(Self& self, const Exchange& exchange,
                                                            std::exception_ptr error)
    {
        using Kind = ExchangeFailure::Kind;
        const HttpRequest& request = exchange.request;
        const bool disconnected = self.wasDisconnected(request.startTime());
        const ExchangeFailure failed =
            classifyFailure(error, exchange.client ? exchange.client->verification.get() : nullptr);
        if (failed.kind == Kind::Transport) {
            return transportFailure(self, exchange, failed, disconnected);
        }
        if (failed.kind == Kind::Unknown) {
            DOVRA_LOG_DEBUG("Failed to create HTTP client");
            RestResponse response = RestResponse::retriableError(kGenericFailure, false);
            response.setErrorMessage("Unknown exception");
            return finished(self, exchange, std::move(response));
        }
        DOVRA_LOG_DEBUG(request.describe(failed.kind == Kind::System ? "Failed to create HTTP client"
                                                                     : "Failed to create HTTP request",
                                         {StructuredLog::field("wasDisconnected", disconnected)}));
        RestResponse response = failed.kind == Kind::TooManyRedirects ? RestResponse::error(kTooManyRedirects, false)
                                : failed.kind == Kind::Json           ? RestResponse::retriableError(kJsonParseFailed, false)
                                : failed.kind == Kind::System         ? RestResponse::error(failed.code, false)
                                                                      : RestResponse::retriableError(kGenericFailure, false);
        response.setErrorMessage(failed.text);
        return finished(self, exchange, std::move(response));
    }

    static std::optional<RestResponse> transportFailure(Self& self, const Exchange& exchange,
                                                        const ExchangeFailure& failed, bool disconnected)
    {
        const HttpRequest& request = exchange.request;
        const int32_t code = failed.code;
        const std::string& text = failed.text;
        if (code == winhttp::kOperationCancelled) {
            if (self.mShutdown) {
                DOVRA_LOG_ERROR("Http operation cancellation during shutdown" + request.describe("Cancelled"));
                if (!self.mAnswerCancelled) {
                    return std::nullopt;
                }
                return finished(self, exchange, RestResponse::error(code, false));
            }
            DOVRA_LOG_ERROR("Http operation cancellation" + request.describe("Cancelled"));
            return finished(self, exchange, RestResponse::error(code, false));
        }
        const bool clientError = dovra::isClientErrorCode(code);
        // A broken status line is the server's answer, not the TLS layer's, whatever number
        // the transport gave the early close.
        if (isStatusLineFailure(text)) {
            forgetHost(self, exchange);
            RestResponse response = RestResponse::error(code, clientError);
            response.setErrorMessage(text);
            return finished(self, exchange, std::move(response));
        }
        if (dovra::isSslErrorCode(code)) {
            DOVRA_LOG_ERROR("HTTP request was canceled because the request failed the ssl verification check: " +
                            text);
            RestResponse response = RestResponse::sslError(code);
            response.setErrorMessage(text);
            return finished(self, exchange, std::move(response));
        }
        DOVRA_LOG_DEBUG(request.describe("Failed to create HTTP request",
                                         {StructuredLog::field("exception", text),
                                          StructuredLog::field("wasDisconnected", disconnected),
                                          StructuredLog::field("clientError", clientError),
                                          StructuredLog::field("clientErrorCode", code)}));
        forgetHost(self, exchange);
        RestResponse response = RestResponse::retriableError(code, clientError);
        response.setErrorMessage(text);
        return finished(self, exchange, std::move(response));
    }

    // Runs `build` on the body's outcome; a parse failure answers 1505 or 1506. A cancellation
    // ends the wait for the body at once and answers as a cancelled exchange.
    template <typename Body, typename Build>
    static void withBody(Self& self, const ExchangePtr& exchange, pplx::task<Body> body, Build build)
    {
        std::weak_ptr<Self> weak = self.weak_from_this();
        exchange->cancel->race(std::move(body)).then(whileAlive<Body>(weak, [exchange, build](Self& manager,
                                                                                            pplx::task<Body> outcome) {
            std::optional<RestResponse> response;
            try {
                try {
                    response = build(outcome.get());
                } catch (...) {
                    if (exchange->cancel->cancelled()) {
                        failExchange(manager, exchange, ExchangeCancel::cancelledError());
                        return;
                    }
                    throw;
                }
            } catch (const web::json::json_exception& exception) {
                DOVRA_LOG_ERROR(std::string("JSON exception when parsing json: ") + exception.what());
                response = RestResponse::error(kJsonParseFailed, false);
                response->setErrorMessage(std::string("JsonException: ") + exception.what());
            } catch (const std::exception& exception) {
                DOVRA_LOG_ERROR(std::string("Generic exception when parsing json: ") + exception.what());
                response = RestResponse::error(kGenericFailure, false);
                response->setErrorMessage(std::string("GenericException: ") + exception.what());
            } catch (...) {
                DOVRA_LOG_ERROR("Unknown exception when parsing the json");
                response = RestResponse::error(kGenericFailure, false);
                response->setErrorMessage("GenericException");
            }
            completeExchange(manager, exchange, finished(manager, *exchange, std::move(*response)));
        }));
    }

    // The body of a request with an answer limit, once it has ended; an answer past the limit
    // fails as too large.
    static pplx::task<std::string> cappedBody(const ExchangePtr& exchange, const ResponsePtr& response)
    {
        return response->content_ready().then([exchange](pplx::task<http_response> ended) {
            std::exception_ptr failure;
            try {
                ended.get();
            } catch (...) {
                failure = std::current_exception();
            }
            if (exchange->capped->exceeded()) {
                throw std::length_error("the answer is larger than its limit of " +
                                        std::to_string(exchange->capped->limit()) + " bytes");
            }
            if (failure) {
                std::rethrow_exception(failure);
            }
            return exchange->capped->take();
        });
    }

    static pplx::task<web::json::value> jsonBody(const ExchangePtr& exchange, const ResponsePtr& response)
    {
        if (!exchange->capped) {
            return response->extract_json();
        }
        return cappedBody(exchange, response).then([](const std::string& text) {
            return text.empty() ? web::json::value::null() : web::json::value::parse(text);
        });
    }

    static void handleHttpSuccessResponse(Self& self, const ExchangePtr& exchange, const ResponsePtr& response)
    {
        const std::string contentType = response->headers().content_type();
        const uint16_t status = response->status_code();
        const std::string trackingId = exchange->request.trackingId();
        auto headers = copyHeaders(response->headers());
        try {
            if (contains(contentType, "application/json")) {
                withBody(self, exchange, jsonBody(exchange, response), [exchange, status, trackingId, headers](
                                                                           const web::json::value& json) {
                    exchange->context->mCompleted = true;
                    RestResponse answer = RestResponse::fromJson(status, trackingId, json, false);
                    answer.setHeaders(headers);
                    return answer;
                });
            } else if (contains(contentType, "*/*")) {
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
                             answer.setResponseLength(text.size());
                             answer.setHeaders(headers);
                             return answer;
                         });
            }
        } catch (const std::exception& exception) {
            DOVRA_LOG_ERROR(std::string("Generic exception when creating json parser task: ") + exception.what());
            RestResponse answer = RestResponse::error(kParserTaskFailed, false);
            answer.setErrorMessage(std::string("GenericException: ") + exception.what());
            completeExchange(self, exchange, finished(self, *exchange, std::move(answer)));
        }
    }

    // Only these kinds of body are read as text; anything else answers empty text.
    static pplx::task<std::string> extractBodyAsString(const std::string& contentType, const ExchangePtr& exchange,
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
        if (text) {
            return response->extract_utf8string(false);
        }
        if (raw) {
            return response->extract_utf8string(true);
        }
        return pplx::task_from_result(std::string());
    }

    static void handleHttpNotSuccessResponse(Self& self, const ExchangePtr& exchange, const ResponsePtr& response)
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
                RestResponse answer = RestResponse::retriableHttpError(status);
                answer.setRetryAfter(std::chrono::seconds(seconds));
                answer.setHeaders(copyHeaders(response->headers()));
                completeExchange(self, exchange, finished(self, *exchange, std::move(answer)));
                return;
            }
            DOVRA_LOG_DEBUG("Received too many requests response but no Retry-After header found.");
            handleJsonNotSuccessBody(self, exchange, response, true);
            return;
        }
        handleJsonNotSuccessBody(self, exchange, response, false);
    }

    static void handleJsonNotSuccessBody(Self& self, const ExchangePtr& exchange, const ResponsePtr& response,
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

    static void handle407(Self& self, const ExchangePtr& exchange, const ResponsePtr& response)
    {
        const HttpRequest& request = exchange->request;
        const std::string proxy = exchange->client ? exchange->client->proxy : std::string();
        const bool proxyNotConfigured = proxy.empty();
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
            DOVRA_LOG_DEBUG("Proxy: " + urls::withoutUserInfo(proxy) + " requires user authentication.");
        }
        RestResponse answer = RestResponse::httpError(407);
        answer.setHeaders(copyHeaders(response->headers()));
        completeExchange(self, exchange, finished(self, *exchange, std::move(answer)));
    }

    static void followRedirect(Self& self, const ExchangePtr& exchange, const ResponsePtr& response,
                               const std::string& location)
    {
        HttpRequest redirected = exchange->request;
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
            handleJsonNotSuccessBody(self, exchange, response, false);
            return;
        }
        // A caller's credentials were meant for the origin it named, not for wherever a server
        // sends the call next.
        if (urls::originOf(redirected.uri()) != before) {
            redirected.dropHeader("Authorization");
        }
        self.httpRestRequest(std::move(redirected), exchange->completion, exchange->location);
    }

    static void completeExchange(Self& self, const ExchangePtr& exchange, RestResponse response)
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
        if (const auto cache = self.dnsCache()) {
            cache->reportHostFailure(host);
        }
        // After a stop nothing is sent again: the caller has the failure as it stands.
        if (response.httpStatusCode() == 401 && !self.mAnswerCancelled) {
            handle401(self, exchange, std::move(response));
            return;
        }
        if (shouldRetry(response, request) && !self.mAnswerCancelled) {
            scheduleRetry(self, exchange, response);
            return;
        }
        if (response.httpStatusCode() != 0 && request.isAcceptedStatus(response.httpStatusCode())) {
            DOVRA_LOG_DEBUG("HTTP request failed but is an acceptable status code, reporting success.");
            deliverResponse(exchange->completion, RestResponse::acceptedAsSuccess(response));
            return;
        }
        DOVRA_LOG_WARN("HTTP request failed and we have no more retries or the error is non-retrieable");
        deliverResponse(exchange->completion, response);
    }

    static bool shouldRetry(const RestResponse& response, const HttpRequest& request)
    {
        return response.retriable() && !response.isSSLError() &&
               request.canRetryClientError(response.isClientError(), response.retryAfter());
    }

    static void scheduleRetry(Self& self, const ExchangePtr& exchange, const RestResponse& response)
    {
        const bool clientError = response.isClientError();
        const std::chrono::seconds retryAfter = clientError ? std::chrono::seconds(0) : response.retryAfter();
        HttpRequest retry = exchange->request.buildRetry(false, clientError, retryAfter);
        if (!clientError || exchange->request.request().delayClientErrorRetry) {
            retryRequest(self, std::move(retry), exchange->completion, exchange->location);
            return;
        }
        self.httpRestRequest(std::move(retry), exchange->completion, exchange->location);
    }

    static void retryRequest(Self& self, HttpRequest retry, RestCompletion completion,
                             const dovra::source::location& location)
    {
        DOVRA_LOG_DEBUG("Initiating automatic retry" + retry.describe("Retry"));
        const int64_t delayMs = std::chrono::duration_cast<std::chrono::milliseconds>(retry.retryDelay()).count();
        DOVRA_LOG_INFO("As part of the reconnection logic we are going to sleep now for " + std::to_string(delayMs) +
                       " milliseconds and retry after that again.");
        const dovra::guid id = retry.cancellationId();
        auto record = std::make_shared<PendingRetry>(
            PendingRetry{id, std::move(retry), std::move(completion), location, TimerHandle(), self.getRequestContext(id)});
        std::weak_ptr<Self> weak = self.weak_from_this();
        std::shared_ptr<PendingRetry> replaced;
        {
            std::lock_guard lock(self.mOutstandingMutex);
            // A stop takes the waiting retries under this lock after it has set the flag: a retry
            // that comes later is answered at once rather than left to a timer nobody waits for.
            if (!self.mAnswerCancelled) {
                DOVRA_LOG_DEBUG("Storing cancellationId: " + id.toString());
                replaced = std::exchange(self.mPendingRetries[id], record);
                record->timer = self.mTimerManager->createOneShotTimer(
                    delayMs,
                    [weak, id]() {
                        if (const auto manager = weak.lock()) {
                            onRetryTimer(*manager, id);
                        }
                    },
                    dovra::source::location(__FILE__, __LINE__, "retryRequest"));
                return;
            }
        }
        self.answerCancelledRetry(*record);
    }

    static void onRetryTimer(Self& self, const dovra::guid& id)
    {
        DOVRA_LOG_DEBUG("Woken up from sleep as part of the reconnection logic.");
        std::shared_ptr<PendingRetry> record;
        {
            std::lock_guard lock(self.mOutstandingMutex);
            const auto found = self.mPendingRetries.find(id);
            if (found == self.mPendingRetries.end()) {
                return; // cancelled while the timer was on its way
            }
            record = std::move(found->second);
            self.mPendingRetries.erase(found);
        }
        if (record->retry.uri().empty()) {
            DOVRA_LOG_DEBUG("No more endpoints to retry on, giving up! TrackingId: " + record->retry.trackingId());
            RestResponse response = RestResponse::error(kGenericFailure, false);
            response.setErrorMessage("No more endpoints to retry on");
            response.setTrackingId(record->retry.trackingId());
            deliverResponse(record->completion, response);
            return;
        }
        self.removeSharedHttpClient({record->retry.uri(), record->retry.tokenType()});
        self.httpRestRequest(record->retry, record->completion, record->location);
    }

    static void handle401(Self& self, const ExchangePtr& exchange, RestResponse response)
    {
        const HttpRequest& request = exchange->request;
        if (request.tokenRefreshRetried()) {
            DOVRA_LOG_DEBUG("Giving up, 401 resulting in a 401 after token refresh.");
            deliverResponse(exchange->completion, response);
            return;
        }
        if (request.tokenType() == kNoCredentialsTokenType || !self.mAuthenticationManager) {
            DOVRA_LOG_DEBUG("Giving up, 401 with no credentials available.");
            deliverResponse(exchange->completion, response);
            return;
        }
        refreshTokenAndRetry(self, exchange, std::move(response));
    }

    // While the call waits for the refresh, a cancellation (a stop's among them) answers it at once
    // and lets go of its request context, so the stop need not wait for the refresh; the refresh's
    // answer is then dropped.
    static void refreshTokenAndRetry(Self& self, const ExchangePtr& exchange, RestResponse unauthorized)
    {
        auto waiting = std::make_shared<std::atomic<bool>>(true);
        std::weak_ptr<Self> weakSelf = self.weak_from_this();
        std::weak_ptr<Exchange> weakExchange = exchange;
        self.createOutstandingRequest(exchange->request.cancellationId(), [weakSelf, weakExchange, waiting] {
            const auto manager = weakSelf.lock();
            const auto waited = weakExchange.lock();
            if (!manager || !waited || !waiting->exchange(false)) {
                return;
            }
            // Only the first of the refresh's answer and this cancellation touches the exchange.
            const std::shared_ptr<RequestContext> context = std::move(waited->context);
            failExchange(*manager, waited, ExchangeCancel::cancelledError());
        });
        self.refreshAccessTokenOnce([exchange, unauthorized, waiting](Self& manager, const dovra::Result& outcome) {
            if (!waiting->exchange(false)) {
                return; // cancelled while it waited
            }
            const HttpRequest& request = exchange->request;
            if (!outcome.isSuccess()) {
                DOVRA_LOG_DEBUG(std::string("Failed to refresh ") + bearerKindName(request.tokenType()) +
                                " token.");
                deliverResponse(exchange->completion,
                                finished(manager, *exchange, RestResponse::fromResult(outcome)));
                return;
            }
            if (!request.request().retryAfterTokenRefresh) {
                DOVRA_LOG_DEBUG("No automatic retry after bearer refresh");
                RestResponse response = RestResponse::httpError(unauthorized.httpStatusCode());
                response.setTrackingId(request.trackingId());
                deliverResponse(exchange->completion, finished(manager, *exchange, std::move(response)));
                return;
            }
            HttpRequest retry = request.buildRetry(true, false, std::chrono::seconds(0));
            // The pooled client carries the token it was made with; the resend needs the new one.
            manager.removeSharedHttpClient({retry.uri(), retry.tokenType()});
            manager.httpRestRequest(std::move(retry), exchange->completion, exchange->location);
        });
    }
};

dovra::guid HttpRequestManager::submitRestRequest(const RestRequest& request, RestCompletion completion,
                                                  const dovra::source::location& location)
{
    if (mShutdown) {
        return dovra::guid();
    }
    HttpRequest record(request, mCatalogue, mIntegrationClient);
    const dovra::guid id = record.cancellationId();
    httpRestRequest(std::move(record), std::move(completion), location);
    return id;
}

void HttpRequestManager::httpRestRequest(HttpRequest request, RestCompletion completion,
                                         const dovra::source::location& location)
{
    if (mShutdown) {
        // A retry, a redirect or a resend after a refresh of a call under way, or a call submitted
        // as the shutdown came.
        DOVRA_LOG_DEBUG("Already shutdown, skip request");
        Steps::endStopped(*this, std::move(request), std::move(completion), location);
        return;
    }
    DOVRA_LOG_DEBUG(request.describe("Making HTTP request"));
    const std::string hostUri = request.uri();
    const auto failEmptyHost = [&]() {
        Exchange exchange{request, completion, location, nullptr, nullptr};
        deliverResponse(completion, Steps::finished(*this, exchange, RestResponse::emptyHost()));
    };
    if (hostUri.empty()) {
        DOVRA_LOG_ERROR(request.describe("EmptyHostUri"));
        failEmptyHost();
        return;
    }
    std::string hostName;
    UrlUtils::getHost(hostUri, hostName);
    if (hostName.empty()) {
        DOVRA_REPORT_FAILURE("!hostName.empty()", "");
        DOVRA_LOG_ERROR(request.describe("EmptyHostName"));
        failEmptyHost();
        return;
    }
    const RestRequest& caller = request.request();
    if (caller.useSharedClient && caller.validateCertificates) {
        if (auto client = getSharedHttpClient({hostUri, request.tokenType()})) {
            Steps::sendWithClient(*this, std::move(request), std::move(client), std::move(completion), location);
            return;
        }
    }
    std::weak_ptr<HttpRequestManager> weak = weak_from_this();
    auto pending = std::make_shared<Exchange>(Exchange{request, std::move(completion), location, nullptr, nullptr});
    createNewSharedHttpClient(settingsFor(request), [weak, pending](std::shared_ptr<ClientEntry> client) {
        if (const auto manager = weak.lock()) {
            Steps::sendWithClient(*manager, std::move(pending->request), std::move(client),
                                  std::move(pending->completion), pending->location);
        }
    });
}

bool HttpRequestManager::cancelRequest(const dovra::guid& cancellationId)
{
    DOVRA_LOG_DEBUG("Attempting to Cancel request: " + cancellationId.toString());
    std::shared_ptr<PendingRetry> pending;
    {
        std::lock_guard lock(mOutstandingMutex);
        const auto found = mPendingRetries.find(cancellationId);
        if (found != mPendingRetries.end()) {
            pending = std::move(found->second);
            mPendingRetries.erase(found);
        }
    }
    const bool cancelledExchange = cancelOutstandingHttpRequest(cancellationId);
    if (pending) {
        answerCancelledRetry(*pending);
    }
    return pending != nullptr || cancelledExchange;
}

void HttpRequestManager::answerCancelledRetry(PendingRetry& pending)
{
    pending.timer.reset();
    RestResponse response = RestResponse::cancelled();
    response.setWasDisconnected(true);
    response.setTrackingId(pending.retry.trackingId());
    response.setRequestInfo(pending.retry);
    deliverResponse(pending.completion, response);
}

} // namespace network
