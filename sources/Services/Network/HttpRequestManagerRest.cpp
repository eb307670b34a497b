// REST calls of the request manager: one exchange from the send to the one answer, with the
// redirects, the retries on the timer manager and the token refresh after a 401 it may take.

#include "Services/Network/HttpRequestManagerRestSteps.h"

namespace network {

using namespace rest_steps;

// Carries a REST call from submission to its single answer. httpRestRequest picks a pooled or new
// client, sendWithClient registers the exchange, httpWebRequest sends it and onExchangeDone sorts
// the answer by status. The steps share one Exchange, which holds the request, completion, client
// and cancel object and keeps them alive while the transport works. Exceptions are turned into
// responses by failureFromException, where an empty result means that the caller hears nothing.
// Shutdown is tested again at the start of the sending steps, because it may come while a client
// is being made.
RestResponse HttpRequestManager::Steps::finished(Self& self, const Exchange& exchange, RestResponse response)
{
    response.setRequestInfo(exchange.request);
    response.setWasDisconnected(self.wasDisconnected(exchange.request.startTime()));
    // An id the response already has is kept; the request's own only fills the gap.
    if (response.trackingId().empty()) {
        response.setTrackingId(exchange.request.trackingId());
    }
    return response;
}

// Both the pooled and the newly made client arrive here. Without a usable client the call is
// answered at once and nothing is registered.
void HttpRequestManager::Steps::sendWithClient(Self& self, HttpRequest request, std::shared_ptr<ClientEntry> client,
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
        // The error depends on whether a network restoration has been recorded: a nonzero time
        // gives kNoClientAfterRestore with a message, zero gives the plain no-client response.
        RestResponse response = self.mNetworkRestoredMs.load() != 0 ? RestResponse::error(kNoClientAfterRestore, false)
                                                                    : RestResponse::noHttpClient();
        if (self.mNetworkRestoredMs.load() != 0) {
            response.setErrorMessage("Don't have an http client.");
        }
        // Exists only to give finished() its request. The completion is copied, not moved, because
        // it is called on the next line.
        Exchange exchange{std::move(request), completion, location, nullptr, nullptr};
        deliverResponse(completion, finished(self, exchange, std::move(response)));
        return;
    }
    auto exchange = std::make_shared<Exchange>(Exchange{std::move(request), std::move(completion), location,
                                                        std::move(client), nullptr});
    // The registry's callback captures this object and not the exchange. The exchange owns the
    // context and the context owns the callback, so capturing the exchange would close a cycle
    // that is never freed.
    auto cancel = std::make_shared<ExchangeCancel>();
    exchange->cancel = cancel;
    // Registered under the id that submitRestRequest returned, which is how cancelRequest finds
    // it. This must come before the send, or an early cancel would miss the exchange.
    exchange->context =
        self.createOutstandingRequest(exchange->request.cancellationId(), [cancel] { cancel->cancel(); });
    httpWebRequest(self, exchange);
}

// Builds the message from the stored request and starts the exchange; the outcome comes back
// through onExchangeDone. Whatever the path, the exchange ends in a response or in failExchange.
void HttpRequestManager::Steps::httpWebRequest(Self& self, const ExchangePtr& exchange)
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
        // The client holds the base URL, so only the path is set, with "/" for an empty one. Text
        // that is no valid URI makes the library throw.
        message.set_request_uri(request.action().empty() ? std::string("/") : request.action());
    } catch (...) {
        // A path the transport cannot send (a redirect may name one) fails this call only.
        failExchange(self, exchange, std::current_exception());
        return;
    }

    if (request.hasJsonBody()) {
        const std::string text = caller.body.serialize();
        std::vector<uint8_t> compressed;
        // Compression is used only when asked for, on non-empty text and with a non-empty result;
        // otherwise the plain text goes out. The sizes are not compared: 1000 bytes packed into
        // 250 log a ratio of 0.25, and a ratio above 1 would be sent as well.
        if (caller.compressBody && !text.empty() && ZipUtils::gzipCompress(text, compressed) &&
            !compressed.empty()) {
            std::ostringstream ratio;
            ratio << static_cast<float>(compressed.size()) / static_cast<float>(text.size());
            DOVRA_LOG_DEBUG("Send request with compressed body: compression ratio: " + ratio.str());
            message.headers().add("Content-Encoding", "gzip");
            message.set_body(std::move(compressed));
            // Set after the body, because the library gives a byte body the type
            // application/octet-stream.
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
        // The pair holds the text and its content type.
        message.set_body(caller.textBody.first, caller.textBody.second);
    }
    addRequestHeaders(self, request, message);
    // A limit of zero or less means no cap, and the library then buffers the answer itself. The
    // capped body is also kept in the exchange, within reach of the later steps.
    if (caller.answerLimit > 0) {
        exchange->capped = std::make_shared<CappedBody>(static_cast<size_t>(caller.answerLimit));
        message.set_response_stream(CappedBody::streamOnto(exchange->capped));
    }

    // The continuation holds the manager weakly but the exchange strongly, so client, context and
    // cancel object last until the outcome has been handled.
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

void HttpRequestManager::Steps::addRequestHeaders(Self& self, const HttpRequest& request, web::http::http_request& message)
{
    self.addCommonHeaders(message, request.trackingId(), request.tokenType() != 0, request.request().headers);
}

// Runs when the send has ended either way: get() yields the answer or rethrows the failure, which
// is turned into a response like any other exception.
void HttpRequestManager::Steps::onExchangeDone(Self& self, const ExchangePtr& exchange, pplx::task<http_response> outcome)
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
    // Both ends are included. A 204 counts as success, while a 304, a redirect or a 401 takes the
    // other branch.
    if (status >= 200 && status <= 299) {
        handleHttpSuccessResponse(self, exchange, response);
    } else {
        handleHttpNotSuccessResponse(self, exchange, response);
    }
}

// Marks the address as failed in the catalogue, if there is one, and drops the pooled client. The
// key is the same URI and token type pair that httpRestRequest looks up, so the next such request
// has to make a new client.
void HttpRequestManager::Steps::forgetHost(Self& self, const Exchange& exchange)
{
    if (self.mCatalogue) {
        self.mCatalogue->markUrlFailed(exchange.request.request().serviceType, exchange.request.uri());
    }
    self.removeSharedHttpClient({exchange.request.uri(), exchange.request.tokenType()});
}

// A call that reaches a step after a shutdown: after a stop its caller is answered with the
// cancellation, after a plain shutdown nobody is told.
void HttpRequestManager::Steps::endStopped(Self& self, HttpRequest request, RestCompletion completion,
                                           const dovra::source::location& location)
{
    // This exchange has no client or context, since it was never registered; the failure steps
    // must cope with both being null.
    const auto exchange =
        std::make_shared<Exchange>(Exchange{std::move(request), std::move(completion), location, nullptr, nullptr});
    failExchange(self, exchange, ExchangeCancel::cancelledError());
}

// Ends the exchange with what its exception answers, if anything.
void HttpRequestManager::Steps::failExchange(Self& self, const ExchangePtr& exchange, std::exception_ptr error)
{
    // An empty result ends the exchange without calling the completion.
    if (auto failure = failureFromException(self, *exchange, std::move(error))) {
        completeExchange(self, exchange, std::move(*failure));
    }
}

// What an exchange that ended in an exception answers; nothing for a cancellation during
// shutdown.
std::optional<RestResponse> HttpRequestManager::Steps::failureFromException(Self& self, const Exchange& exchange,
                                                                            std::exception_ptr error)
{
    using Kind = ExchangeFailure::Kind;
    const HttpRequest& request = exchange.request;
    const bool disconnected = self.wasDisconnected(request.startTime());
    // The client is null for a call stopped before it had one, so its verification record is read
    // only when there is a client.
    const ExchangeFailure failed =
        classifyFailure(error, exchange.client ? exchange.client->verification.get() : nullptr);
    if (failed.kind == Kind::Transport) {
        return transportFailure(self, exchange, failed, disconnected);
    }
    // Tested on its own because such an exception has no text to pass on; a fixed message takes
    // its place.
    if (failed.kind == Kind::Unknown) {
        DOVRA_LOG_DEBUG("Failed to create HTTP client");
        RestResponse response = RestResponse::retriableError(kGenericFailure, false);
        response.setErrorMessage("Unknown exception");
        return finished(self, exchange, std::move(response));
    }
    DOVRA_LOG_DEBUG(request.describe(failed.kind == Kind::System ? "Failed to create HTTP client"
                                                                 : "Failed to create HTTP request",
                                     {StructuredLog::field("wasDisconnected", disconnected)}));
    // Too many redirects and system errors are final, as a repeat would meet them again; a JSON
    // failure and the remaining kinds are marked retriable. Only a system error keeps its own
    // code, the others get fixed ones.
    RestResponse response = failed.kind == Kind::TooManyRedirects ? RestResponse::error(kTooManyRedirects, false)
                            : failed.kind == Kind::Json           ? RestResponse::retriableError(kJsonParseFailed, false)
                            : failed.kind == Kind::System         ? RestResponse::error(failed.code, false)
                                                                  : RestResponse::retriableError(kGenericFailure, false);
    response.setErrorMessage(failed.text);
    return finished(self, exchange, std::move(response));
}

// The order of the tests matters: cancellation first, then a broken status line, then TLS errors,
// then the rest. The first match decides whether the host is forgotten and whether the response is
// retriable.
std::optional<RestResponse> HttpRequestManager::Steps::transportFailure(Self& self, const Exchange& exchange,
                                                                        const ExchangeFailure& failed, bool disconnected)
{
    const HttpRequest& request = exchange.request;
    const int32_t code = failed.code;
    const std::string& text = failed.text;
    // Leaves before forgetHost, since a cancelled exchange says nothing against the host.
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
        // The host is dropped as for other connection failures, but the response is not marked
        // retriable.
        forgetHost(self, exchange);
        RestResponse response = RestResponse::error(code, clientError);
        response.setErrorMessage(text);
        return finished(self, exchange, std::move(response));
    }
    // A TLS failure leaves the catalogue and the pooled client as they are.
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
    // Dropping the client goes together with the retriable mark: a later attempt does not get the
    // same pooled client again.
    forgetHost(self, exchange);
    RestResponse response = RestResponse::retriableError(code, clientError);
    response.setErrorMessage(text);
    return finished(self, exchange, std::move(response));
}

// Returns the id for cancelRequest without waiting for the answer. After a shutdown it returns an
// empty id and the completion is never called.
dovra::guid HttpRequestManager::submitRestRequest(const RestRequest& request, RestCompletion completion,
                                                  const dovra::source::location& location)
{
    if (mShutdown) {
        return dovra::guid();
    }
    HttpRequest record(request, mCatalogue, mIntegrationClient);
    // Read before the record is moved away on the next line.
    const dovra::guid id = record.cancellationId();
    httpRestRequest(std::move(record), std::move(completion), location);
    return id;
}

// Checks the address and finds a client, from the pool if allowed.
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
    // Copies the request and the completion, so it may only be called while both are still whole,
    // before the moves further down.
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
    // A request that turns certificate checks off never takes a pooled client, even if it asks for
    // sharing.
    if (caller.useSharedClient && caller.validateCertificates) {
        // The moves happen only on a hit. On a miss the request and completion are untouched and
        // serve the creation below.
        if (auto client = getSharedHttpClient({hostUri, request.tokenType()})) {
            Steps::sendWithClient(*this, std::move(request), std::move(client), std::move(completion), location);
            return;
        }
    }
    std::weak_ptr<HttpRequestManager> weak = weak_from_this();
    // Serves as a holder until the client is ready: the callback shares it and moves the parts
    // out, so it is good for one run. The request is copied because settingsFor still reads it on
    // the next line.
    auto pending = std::make_shared<Exchange>(Exchange{request, std::move(completion), location, nullptr, nullptr});
    createNewSharedHttpClient(settingsFor(request), [weak, pending](std::shared_ptr<ClientEntry> client) {
        // If the manager is gone by now, the call ends without an answer.
        if (const auto manager = weak.lock()) {
            Steps::sendWithClient(*manager, std::move(pending->request), std::move(client),
                                  std::move(pending->completion), pending->location);
        }
    });
}

// A call can be waiting for a retry or be in flight, and both places are tried. The result is true
// if either held the id, false for an unknown or finished one.
bool HttpRequestManager::cancelRequest(const dovra::guid& cancellationId)
{
    DOVRA_LOG_DEBUG("Attempting to Cancel request: " + cancellationId.toString());
    std::shared_ptr<PendingRetry> pending;
    {
        // Held only while the entry is taken out. The completion called later is the caller's code
        // and may come back into the manager, which could deadlock if the lock were still held.
        std::lock_guard lock(mOutstandingMutex);
        const auto found = mPendingRetries.find(cancellationId);
        if (found != mPendingRetries.end()) {
            // Whoever takes the entry out of the map owes the answer, so a second cancel finds
            // nothing and cannot answer twice.
            pending = std::move(found->second);
            mPendingRetries.erase(found);
        }
    }
    // Stored first, so that it runs even when a waiting retry was found; inside the || below it
    // would be skipped.
    const bool cancelledExchange = cancelOutstandingHttpRequest(cancellationId);
    if (pending) {
        answerCancelledRetry(*pending);
    }
    return pending != nullptr || cancelledExchange;
}

// Answers a call that was between two attempts. No exchange exists then, so the response is filled
// from the stored retry and not by finished().
void HttpRequestManager::answerCancelledRetry(PendingRetry& pending)
{
    // The timer is let go before the caller is answered.
    pending.timer.reset();
    RestResponse response = RestResponse::cancelled();
    // Set without asking wasDisconnected, as there is no running exchange to judge.
    response.setWasDisconnected(true);
    response.setTrackingId(pending.retry.trackingId());
    response.setRequestInfo(pending.retry);
    deliverResponse(pending.completion, response);
}

} // namespace network
