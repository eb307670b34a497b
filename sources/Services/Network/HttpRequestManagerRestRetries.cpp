// Retries of a REST call on the timer manager, and its resend after a token refresh that a 401
// asked for.

#include "Services/Network/HttpRequestManagerRestSteps.h"

namespace network {

using namespace rest_steps;

bool HttpRequestManager::Steps::shouldRetry(const RestResponse& response, const HttpRequest& request)
{
    return response.retriable() && !response.isSSLError() &&
           request.canRetryClientError(response.isClientError(), response.retryAfter());
}

void HttpRequestManager::Steps::scheduleRetry(Self& self, const ExchangePtr& exchange, const RestResponse& response)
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

void HttpRequestManager::Steps::retryRequest(Self& self, HttpRequest retry, RestCompletion completion,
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

void HttpRequestManager::Steps::onRetryTimer(Self& self, const dovra::guid& id)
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

void HttpRequestManager::Steps::handle401(Self& self, const ExchangePtr& exchange, RestResponse response)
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
void HttpRequestManager::Steps::refreshTokenAndRetry(Self& self, const ExchangePtr& exchange, RestResponse unauthorized)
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

} // namespace network
