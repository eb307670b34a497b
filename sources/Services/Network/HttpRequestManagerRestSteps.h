#pragma once

// The steps of a REST call of the request manager, shared by the files that hold them: the send
// and its failures (HttpRequestManagerRest.cpp), the answers (HttpRequestManagerRestAnswers.cpp),
// the retries and the token refresh after a 401 (HttpRequestManagerRestRetries.cpp).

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

namespace rest_steps {

inline constexpr int32_t kJsonParseFailed = 1505;
inline constexpr int32_t kGenericFailure = 1506;
inline constexpr int32_t kParserTaskFailed = 1508;
inline constexpr int32_t kNoClientAfterRestore = 1511;
inline constexpr int32_t kTooManyRedirects = 1518;
// A day; a longer wait is no delay but a broken header.
inline constexpr uint64_t kLongestRetryAfterSeconds = 86'400;

inline bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Calls a caller's completion; what it throws stays here.
inline void deliverResponse(const IHttpRequestManager::RestCompletion& completion, const RestResponse& response)
{
    if (!completion) {
        return;
    }
    guardedLogging([&] { completion(response); }, dovra::RootLoggerLevel::Warn,
                   "Exception thrown in error callback: ", "Unknown exception thrown in error callback.");
}

inline std::optional<std::string> findHeader(const http_response& response, const std::string& name)
{
    std::string value;
    if (response.headers().match(name, value)) {
        return value;
    }
    return std::nullopt;
}


} // namespace rest_steps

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

    static RestResponse finished(Self& self, const Exchange& exchange, RestResponse response);

    static void sendWithClient(Self& self, HttpRequest request, std::shared_ptr<ClientEntry> client,
                               RestCompletion completion, const dovra::source::location& location);

    static void httpWebRequest(Self& self, const ExchangePtr& exchange);

    static void addRequestHeaders(Self& self, const HttpRequest& request, web::http::http_request& message);

    static void onExchangeDone(Self& self, const ExchangePtr& exchange, pplx::task<http_response> outcome);

    static void forgetHost(Self& self, const Exchange& exchange);

    // A call that reaches a step after a shutdown: after a stop its caller is answered with the
    // cancellation, after a plain shutdown nobody is told.
    static void endStopped(Self& self, HttpRequest request, RestCompletion completion,
                           const dovra::source::location& location);

    // Ends the exchange with what its exception answers, if anything.
    static void failExchange(Self& self, const ExchangePtr& exchange, std::exception_ptr error);

    // What an exchange that ended in an exception answers; nothing for a cancellation during
    // shutdown.
    static std::optional<RestResponse> failureFromException(Self& self, const Exchange& exchange,
                                                            std::exception_ptr error);

    static std::optional<RestResponse> transportFailure(Self& self, const Exchange& exchange,
                                                        const ExchangeFailure& failed, bool disconnected);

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
                response = RestResponse::error(rest_steps::kJsonParseFailed, false);
                response->setErrorMessage(std::string("JsonException: ") + exception.what());
            } catch (const std::exception& exception) {
                DOVRA_LOG_ERROR(std::string("Generic exception when parsing json: ") + exception.what());
                response = RestResponse::error(rest_steps::kGenericFailure, false);
                response->setErrorMessage(std::string("GenericException: ") + exception.what());
            } catch (...) {
                DOVRA_LOG_ERROR("Unknown exception when parsing the json");
                response = RestResponse::error(rest_steps::kGenericFailure, false);
                response->setErrorMessage("GenericException");
            }
            completeExchange(manager, exchange, finished(manager, *exchange, std::move(*response)));
        }));
    }

    // The body of a request with an answer limit, once it has ended; an answer past the limit
    // fails as too large.
    static pplx::task<std::string> cappedBody(const ExchangePtr& exchange, const ResponsePtr& response);

    static pplx::task<web::json::value> jsonBody(const ExchangePtr& exchange, const ResponsePtr& response);

    static void handleHttpSuccessResponse(Self& self, const ExchangePtr& exchange, const ResponsePtr& response);

    // Only these kinds of body are read as text; anything else answers empty text.
    static pplx::task<std::string> extractBodyAsString(const std::string& contentType, const ExchangePtr& exchange,
                                                       const ResponsePtr& response);

    static void handleHttpNotSuccessResponse(Self& self, const ExchangePtr& exchange, const ResponsePtr& response);

    static void handleJsonNotSuccessBody(Self& self, const ExchangePtr& exchange, const ResponsePtr& response,
                                         bool retriable);

    static void handle407(Self& self, const ExchangePtr& exchange, const ResponsePtr& response);

    static void followRedirect(Self& self, const ExchangePtr& exchange, const ResponsePtr& response,
                               const std::string& location);

    static void completeExchange(Self& self, const ExchangePtr& exchange, RestResponse response);

    static bool shouldRetry(const RestResponse& response, const HttpRequest& request);

    static void scheduleRetry(Self& self, const ExchangePtr& exchange, const RestResponse& response);

    static void retryRequest(Self& self, HttpRequest retry, RestCompletion completion,
                             const dovra::source::location& location);

    static void onRetryTimer(Self& self, const dovra::guid& id);

    static void handle401(Self& self, const ExchangePtr& exchange, RestResponse response);

    // While the call waits for the refresh, a cancellation (a stop's among them) answers it at once
    // and lets go of its request context, so the stop need not wait for the refresh; the refresh's
    // answer is then dropped.
    static void refreshTokenAndRetry(Self& self, const ExchangePtr& exchange, RestResponse unauthorized);
};

} // namespace network
