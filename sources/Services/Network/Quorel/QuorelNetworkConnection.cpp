/*
 * Runs one websocket to the event service and turns what happens on it into calls on a weakly held
 * listener. connectToQuorel stores the client and puts the handlers on it before the connect
 * starts; the outcome comes back through onConnectResult. A frame that arrives clears
 * mWaitingForPong and restarts a one-shot silence timer, whose expiry sends a ping; if nothing
 * answers that ping, onPongTimeout can report the connection as lost. mMutex guards the client,
 * its URL and the listener, and is released before a listener is called. disconnect() swaps the
 * close handler for its own, so a close requested there does not pass through onClosed.
 */
#include "Services/Network/Quorel/QuorelNetworkConnection.h"

#include "Services/Certificates/CertificateContext.h"
#include "Services/Network/InstanceCounter.h"
#include "Services/Network/NetworkHelpers.h"
#include "Utilities/Assert.h"
#include "Utilities/ConditionWait.h"
#include "Utilities/RootLogger.h"
#include "Utilities/SourceLocation.h"
#include "Utilities/StringUtils.h"
#include "Utilities/ThreadNames.h"
#include "Utilities/Time.h"

#include <cpprest/json.h>

#include <exception>
#include <optional>
#include <stdexcept>

namespace network {

namespace {

using web::websockets::client::websocket_message_type;
using web::websockets::client::websocket_outgoing_message;

constexpr const char* kRedacted = "<redacted>";
constexpr const char* kNoClient = "mWebSocketClient";

// An exception text as it may go into a log line or a report: the URL it may quote is replaced.
std::string withoutUrl(std::string text, const std::string& url)
{
    // An empty search text matches at every position: the loop would insert the replacement again
    // and again and never end.
    if (url.empty()) {
        return text;
    }
    for (size_t at = text.find(url); at != std::string::npos; at = text.find(url, at + 1)) {
        text.replace(at, url.size(), kRedacted);
    }
    return text;
}

// The websocket library's own failures; everything else the client reports (a socket that is not
// connected, a system error) counts as a plain exception.
bool isWebSocketError(const std::error_code& error)
{
    // Compared by prefix because the library has more than one error category, such as
    // "websocketpp" and "websocketpp.processor".
    return std::string_view(error.category().name()).starts_with("websocketpp");
}

// Calls the listener so that nothing it throws reaches the caller's thread.
template <typename Call>
void callListener(const std::shared_ptr<IQuorelNetworkConnectionCallback>& listener, Call&& call)
{
    // Callers pass the result of listener() straight in, which is null once the listener has gone
    // or terminate() has emptied it.
    if (!listener) {
        return;
    }
    try {
        call(*listener);
    } catch (const std::exception& exception) {
        DOVRA_LOG_WARN(std::string("Exception thrown: ") + exception.what());
    } catch (...) {
        DOVRA_LOG_WARN("Unknown exception thrown");
    }
}

// One row of the close log: `error` picks the log level only, and `text` ends in "reason " so that
// the server's reason can be appended directly.
struct CloseCode {
    uint16_t status;
    bool error;
    const char* text;
};

// What each close status of the server is logged as; the flags are chosen in onClosed.
const CloseCode* closeCodeOf(uint16_t status)
{
    static const CloseCode codes[] = {
        {1000, false, "Websocket connection has been lost with status code 'normal/1000' and reason "},
        {1001, false, "Websocket connection has been lost with status code 'going_away/1001' and reason "},
        {1002, false, "Websocket connection has been lost with status code 'protocol_error/1002' and reason "},
        {1003, false, "Websocket connection has been lost with status code 'unsupported/1003' and reason "},
        {1006, false, "Websocket connection has been lost with status code 'abnormal_close/1006' and reason "},
        {1007, false, "Websocket connection has been lost with status code 'inconsistent_datatype/1007' and reason "},
        {1008, true, "Websocket connection has been lost with status code 'policy_violation/1008' and reason "},
        {1009, true, "Websocket connection has been lost with status code 'too_large/1009' and reason "},
        {1010, true, "Websocket connection has been lost with status code 'negotiate_error/1010' and reason "},
        {1011, false, "Websocket connection has been lost with status code 'terminate/1011' and reason "},
        {4000, false, "Websocket connection has been lost with status code 'terminate/4000' and reason "},
        {4403, false, "Websocket connection has been lost with status code 'renegotiate/4403' and reason "},
        {4404, false, "Websocket connection has been lost with status code 'renegotiate/4404' and reason "},
        {4410, false, "Websocket connection has been lost with status code 'renegotiate/4410' and reason "},
    };
    for (const auto& code : codes) {
        if (code.status == status) {
            return &code;
        }
    }
    // A status outside the table, 1005 for instance, gives null: onClosed then logs it as unknown
    // at error level but still reports the loss.
    return nullptr;
}

std::shared_ptr<QuorelNetworkConnection::Client> newClient(QuorelNetworkConnection::ClientConfig config)
{
    return std::make_shared<QuorelNetworkConnection::Client>(std::move(config));
}

} // namespace

// What one connect attempt's result needs.
struct QuorelNetworkConnection::ConnectAttempt {
    // Shared with the certificate check, which writes its findings here during the handshake;
    // onConnectResult reads them afterwards.
    std::shared_ptr<QuorelResponse> response;
    // Weak because the connect callback given to the client holds this attempt: a strong pointer
    // could let the client keep itself alive.
    std::weak_ptr<Client> client;
    std::u16string url;
    std::u16string proxyAddress;
    int64_t connectStartTime = 0;
};

QuorelNetworkConnection::QuorelNetworkConnection(const std::string& name,
                                                 const std::shared_ptr<IQuorelNetworkConnectionCallback>& callback)
    : QuorelNetworkConnection(name, callback, Options())
{
}

// The handlers and timers set up later all start from weak_from_this(), which stays empty until a
// shared_ptr owns the object. An instance that is not made shared would therefore connect without
// ever reporting the outcome.
QuorelNetworkConnection::QuorelNetworkConnection(const std::string& name,
                                                 const std::shared_ptr<IQuorelNetworkConnectionCallback>& callback,
                                                 Options options)
    : mName(name), mTimerManager(std::move(options.timerManager)),
      mIncomingPingTimeoutMs(options.incomingPingTimeoutMs), mServerPongTimeoutMs(options.serverPongTimeoutMs),
      mDisconnectWaitMs(options.disconnectWaitMs), mClientFactory(std::move(options.clientFactory)),
      mCallback(callback)
{
    if (!mTimerManager) {
        mTimerManager = std::make_shared<TimerManager>();
    }
    if (!mClientFactory) {
        mClientFactory = &newClient;
    }
}

QuorelNetworkConnection::~QuorelNetworkConnection()
{
    mDestroyed = true;
    // No silence ping is handed on any more, and none handed on earlier is left queued. A ping
    // under way holds the connection, so the end runs on its thread, which waits for no other.
    mIncomingPingTimer.reset();
    mPingHandOff->close();
    std::shared_ptr<Client> client;
    {
        // The client is only moved out under the lock and is released after it, so its teardown
        // does not run with mMutex held.
        std::lock_guard lock(mMutex);
        client = std::move(mWebSocketClient);
        mCallback.reset();
    }
    // The last reference may go inside one of the client's own handlers, whose thread cannot wait
    // for itself: the client then ends on the releasing thread, once that handler has returned.
    web::websockets::client::releaseClient(std::move(client));
    // Goes last, after the timer it created has been reset above.
    mTimerManager.reset();
}

// Turns the weak pointer into a strong one under the lock and returns it, so the listener lives
// through the call made on it. As the lock is gone by then, the listener may call back into
// terminate() or sendMessage(), which take the same non-recursive mutex.
std::shared_ptr<IQuorelNetworkConnectionCallback> QuorelNetworkConnection::listener() const
{
    std::lock_guard lock(mMutex);
    return mCallback.lock();
}

// Hands out a strong copy, so a send or close under way keeps its client even if the member
// changes meanwhile. Null until a connect has created a client.
std::shared_ptr<QuorelNetworkConnection::Client> QuorelNetworkConnection::client() const
{
    std::lock_guard lock(mMutex);
    return mWebSocketClient;
}

std::u16string QuorelNetworkConnection::clientUrl() const
{
    std::lock_guard lock(mMutex);
    return mUrl;
}

// ---- connect ----

void QuorelNetworkConnection::connectToQuorel(const std::u16string& url, const dovra::encrypted_dovra_string& bearerToken,
                                              const std::u16string& proxyAddress, const std::u16string& proxyUser,
                                              const dovra::encrypted_dovra_string& proxyPassword,
                                              const std::u16string& userAgent, bool itClientTracking,
                                              int64_t connectStartTime, bool timeoutServerPings)
{
    // Read by onPongTimeout: when false, a missing pong is logged and not reported as a loss.
    mTimeoutServerPings = timeoutServerPings;
    const auto callback = listener();
    // With nobody to tell about the outcome, no connect is attempted.
    if (!callback) {
        return;
    }
    // Builds the answer for failures found before the connect is under way. The URL is left out
    // only where it is itself the empty value.
    auto failure = [&](int32_t errorCode, const std::string& value, bool withUrl) {
        QuorelResponse response;
        response.errorCode = errorCode;
        response.value = StringUtils::utf8ToWide(value);
        if (withUrl) {
            response.quorelUrl = url;
        }
        response.connectStartTime = connectStartTime;
        return response;
    };
    if (url.empty() || bearerToken.empty()) {
        DOVRA_LOG_INFO("Ignoring Quorel connect request as the prerequisites are not met.");
        // The URL is judged first, so a request with both values empty is reported as an empty
        // URL. Both cases share the code -40 and differ in the text.
        const auto response =
            url.empty() ? failure(-40, "Quorel URL is empty.", false) : failure(-40, "Bearer token is empty.", true);
        // Runs on the caller's thread, before connectToQuorel returns; the same holds for the
        // failures sent through `report` below.
        callListener(callback, [&](auto& listener) { listener.onFailedToCreateConnection(response); });
        return;
    }
    // A flag left set by an earlier ping would make pongQuorel() hold back its pongs.
    mWaitingForPong = false;
    // The log shows only whether a proxy is set: an empty text for none, the placeholder
    // otherwise.
    web::json::value where = web::json::value::object();
    where["quorelUrl"] = web::json::value::string(kRedacted);
    where["proxyAddress"] = web::json::value::string(proxyAddress.empty() ? "" : kRedacted);
    DOVRA_LOG_INFO("Connect to Quorel. " + where.serialize());

    const std::string urlText = StringUtils::wideToUtf8(url);
    // Filled in two steps: the response must exist before the client, since the certificate check
    // captures it, while the client pointer can only follow once the client has been made.
    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->response = std::make_shared<QuorelResponse>();
    attempt->url = url;
    attempt->proxyAddress = proxyAddress;
    attempt->connectStartTime = connectStartTime;
    // The code tells where the attempt broke off: -3 or -42 while creating the client, -2 or -4
    // while starting the connect. The first of each pair is for a std::exception, the second for
    // anything else thrown.
    auto report = [&](int32_t errorCode, const std::string& value) {
        auto response = failure(errorCode, value, true);
        response.proxyUrl = proxyAddress;
        callListener(callback, [&](auto& listener) { listener.onFailedToCreateConnection(response); });
    };

    ClientConfig config;
    if (!proxyAddress.empty()) {
        config.proxy = StringUtils::wideToUtf8(proxyAddress);
        // The user counts only together with a proxy address, and the password only together with
        // a user. A password that cannot be decrypted is left unset and the attempt goes on.
        if (!proxyUser.empty()) {
            config.proxyUser = StringUtils::wideToUtf8(proxyUser);
            if (const auto password = proxyPassword.decrypt()) {
                config.proxyPassword = StringUtils::wideToUtf8(*password);
            }
        }
    }
    config.validateCertificateChain = createCertValidationFunc(attempt->response);
    // The connection owns the client and the client owns these handlers; a strong pointer in them
    // would close the circle and neither would ever be destroyed.
    const std::weak_ptr<QuorelNetworkConnection> weak = weak_from_this();
    config.pongTimeoutHandler = [weak, url, connectStartTime, callback](const std::string& payload) {
        if (const auto self = weak.lock()) {
            self->onPongTimeout(payload, url, connectStartTime, callback);
        }
    };
    config.pongTimeout = std::chrono::milliseconds(mServerPongTimeoutMs);
    addConnectionHeaders(config.headers, bearerToken, userAgent, itClientTracking);

    std::shared_ptr<Client> client;
    try {
        DOVRA_LOG_TRACE("Attempting to create Websocket client.");
        client = mClientFactory(std::move(config));
        {
            // Client and URL change under one lock, and the lock is not held while the factory
            // runs or the handlers are set.
            std::lock_guard lock(mMutex);
            mWebSocketClient = client;
            mUrl = url;
        }
        DOVRA_LOG_INFO("Websocket client has been created.");
    } catch (const std::exception& exception) {
        // The exception text may quote the address, and it goes both to the log and to the
        // listener.
        const std::string text = withoutUrl(exception.what(), urlText);
        DOVRA_LOG_WARN("Exception happened in websocketConnect when attempted to create the client: " + text +
                       ", giving up connection/re-connection.");
        report(-3, text);
        return;
    } catch (...) {
        DOVRA_LOG_WARN(
            "Exception happened in websocketConnect when attempted to create the client: giving up connection/re-connection.");
        report(-42, "Catch all exception!");
        return;
    }
    // Set before connect(), because onConnectResult treats an attempt whose client cannot be
    // locked as failed.
    attempt->client = client;
    client->set_message_handler([weak](websocket_message_type kind, const std::string& payload) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        // callListener already stops what a listener throws; this catches the rest of the frame
        // handling, such as starting the timer, before it reaches the network thread.
        try {
            self->handleIncomingQuorelEvent(kind, payload);
        } catch (const std::exception& exception) {
            DOVRA_LOG_WARN(std::string("Exception thrown: ") + exception.what());
        } catch (...) {
            DOVRA_LOG_WARN("Unknown exception thrown");
        }
    });
    // The client calls it only for a websocket that was open, so it can be in place before the
    // connect answers (and no close can slip in between).
    client->set_close_handler([weak, url, connectStartTime](uint16_t status, const std::string& reason, std::error_code) {
        if (const auto self = weak.lock()) {
            self->onClosed(status, reason, url, connectStartTime);
        }
    });
    // Covers only what connect() throws at once. A failure found later arrives as the error code
    // of the callback and is reported through onConnectResult. The client stays stored in either
    // case.
    try {
        DOVRA_LOG_INFO("Begin Connect....");
        client->connect(urlText, [weak, attempt](std::error_code error) {
            if (const auto self = weak.lock()) {
                self->onConnectResult(attempt, error);
            }
        });
    } catch (const std::exception& exception) {
        const std::string text = withoutUrl(exception.what(), urlText);
        DOVRA_LOG_WARN("Failed to invoke connect in webSocketConnect: " + text);
        report(-2, text);
    } catch (...) {
        DOVRA_LOG_WARN("Failed to invoke connect in webSocketConnect.");
        report(-4, "Catch all exception!");
    }
}

void QuorelNetworkConnection::addConnectionHeaders(Headers& headers, const dovra::encrypted_dovra_string& bearerToken,
                                                   const std::u16string& userAgent, bool itClientTracking)
{
    headers.emplace_back("User-Agent", StringUtils::wideToUtf8(userAgent));
    const std::string trackingId = generateTrackingId(itClientTracking);
    DOVRA_LOG_DEBUG("Quorel connectiontracking ID: " + trackingId);
    headers.emplace_back("TrackingID", trackingId);
    std::string authorization = "Bearer ";
    // If the token cannot be decrypted, the header goes out as "Bearer " with nothing after it,
    // and it is left to the server to answer that.
    if (const auto token = bearerToken.decrypt()) {
        authorization += StringUtils::wideToUtf8(*token);
    }
    headers.emplace_back("Authorization", std::move(authorization));
}

websocket_outgoing_message QuorelNetworkConnection::createOutgoingMessage(const std::u16string& text)
{
    // Converted by length, zero units included; a text with no UTF-8 form is refused, never altered.
    std::optional<std::string> utf8 = StringUtils::wideToUtf8Exact(text);
    if (!utf8) {
        // A lone 0xD800 unit is such a text. sendMessage() catches the exception and logs it, so
        // the message is dropped and the socket stays as it is.
        throw std::invalid_argument("the message holds an unpaired surrogate");
    }
    return websocket_outgoing_message::utf8(std::move(*utf8));
}

std::function<bool(const web::http::client::certificate_info&)>
QuorelNetworkConnection::createCertValidationFunc(const std::shared_ptr<QuorelResponse>& response)
{
    // The returned check runs during the TLS handshake and has two results: its return value lets
    // the handshake go on or stops it, and the shared response keeps the findings for the later
    // report.
    const std::weak_ptr<QuorelNetworkConnection> weak = weak_from_this();
    return [weak, response](const web::http::client::certificate_info& info) {
        const auto self = weak.lock();
        // Refused without touching the response, so certPinningFailed stays unset and the attempt
        // is reported as an ordinary connect failure.
        if (!self || info.certificate_chain.empty()) {
            return false;
        }
        const auto context =
            cert::evaluateCertificatePinning(std::make_shared<web::http::client::certificate_info>(info));
        // Recorded before the verdict, because a successful connect passes both values on in
        // QuorelConnected too.
        response->certificateError = context->errorCode();
        response->mitmCertificate = context->isUnpinned();
        if (context->isTrusted()) {
            return true;
        }
        DOVRA_LOG_ERROR("Canceling the connection because the cert pinning check for Quorel failed.");
        // Makes reportConnectFailure send this very record instead of building a new one.
        response->certPinningFailed = true;
        response->certificateDetails = StringUtils::utf8ToWide(context->toDiagnostics());
        return false;
    };
}

// Ends a connect attempt with exactly one of two outcomes: the timer start and onQuorelConnected,
// or a failure report. Success needs both a clear error code and a client that still exists.
void QuorelNetworkConnection::onConnectResult(const std::shared_ptr<ConnectAttempt>& attempt, std::error_code error)
{
    const dovra::thread::scoped_name name(DOVRA_SOURCE_LOCATION);
    DOVRA_LOG_DEBUG("Attempting to connect to websocket client.");
    const auto client = attempt->client.lock();
    const QuorelResponse& checked = *attempt->response;
    if (!error && client) {
        DOVRA_LOG_INFO("Successfully connected to Quorel backend.");
        // Started before the listener is told, so silence is measured from the connect itself and
        // not from the end of the listener's work.
        restartIncomingPingTimer();
        QuorelConnected connected;
        connected.quorelUrl = attempt->url;
        connected.certificateError = checked.certificateError;
        connected.mitmCertificate = checked.mitmCertificate;
        connected.restrictedNetwork = client->isRestrictedNetwork();
        callListener(listener(), [&](auto& listener) { listener.onQuorelConnected(connected); });
        return;
    }
    // The client has gone although the connect reported no error; without a code of its own this
    // failure would be reported with error 0.
    if (!error) {
        error = std::make_error_code(std::errc::not_connected);
    }
    // 0 stands for "no HTTP status known" when the client is no longer there to ask.
    const int32_t status = client ? client->httpStatusCode() : 0;
    const std::string text = error.message();
    DOVRA_LOG_WARN("Websocket exception during connect: " + std::to_string(error.value()) + ", reason: " + text +
                   ". HttpStatusCode: " + std::to_string(status));
    reportConnectFailure(attempt, error.value(), text, status);
}

// Chooses between two records. After a pinning refusal the listener gets the one filled by the
// certificate check, completed with code and text; otherwise it gets a fresh one with the
// attempt's addresses, HTTP status and start time, to which the certificate findings are copied.
void QuorelNetworkConnection::reportConnectFailure(const std::shared_ptr<ConnectAttempt>& attempt, int32_t errorCode,
                                                   const std::string& text, int32_t httpStatusCode)
{
    const auto callback = listener();
    if (!callback) {
        return;
    }
    QuorelResponse& checked = *attempt->response;
    if (checked.certPinningFailed) {
        // Pinning refused the server: the check's own record goes, with what it found.
        checked.errorCode = errorCode;
        checked.value = StringUtils::utf8ToWide(text);
        callListener(callback, [&](auto& listener) { listener.onFailedToCreateConnection(checked); });
        return;
    }
    QuorelResponse response;
    response.errorCode = errorCode;
    response.value = StringUtils::utf8ToWide(text);
    response.quorelUrl = attempt->url;
    response.proxyUrl = attempt->proxyAddress;
    response.httpStatusCode = httpStatusCode;
    response.connectStartTime = attempt->connectStartTime;
    response.certificateError = checked.certificateError;
    response.mitmCertificate = checked.mitmCertificate;
    callListener(callback, [&](auto& listener) { listener.onFailedToCreateConnection(response); });
}

// ---- keep-alive ----

void QuorelNetworkConnection::restartIncomingPingTimer()
{
    // The timer fires once, so each restart replaces it and moves the deadline. With the defaults,
    // a last frame at 0 ms leads to a ping at 22500 ms and, if nothing answers, to the pong
    // timeout about 5000 ms later, near 27500 ms. The start is logged only when no timer was
    // active, which keeps busy connections from logging it for every frame.
    if (mIncomingPingTimer.isActive()) {
        mIncomingPingTimer.reset();
    } else {
        DOVRA_LOG_DEBUG(std::string("Starting new incoming ping timer, will timeout pings? : ") +
                        (mTimeoutServerPings ? "true" : "false"));
    }
    const std::weak_ptr<QuorelNetworkConnection> weak = weak_from_this();
    // The timer's thread only hands the work on: the connection may end inside it, and its timer
    // manager must not wait for its own thread. The hand-off is the connection's own, so its end
    // waits for a ping still queued on the pool.
    mIncomingPingTimer = mTimerManager->createOneShotTimer(
        mIncomingPingTimeoutMs,
        [weak, handOff = mPingHandOff] {
            handOff->start(
                [weak] {
                    // Locked again here, since the connection may have gone between the timer
                    // firing and the pool running this task.
                    const auto self = weak.lock();
                    if (!self) {
                        return;
                    }
                    if (!self->mDisconnecting && !self->mDestroyed && !self->mDisconnected) {
                        DOVRA_LOG_DEBUG("No messages from remote after: " +
                                        std::to_string(self->mIncomingPingTimeoutMs) +
                                        " ms. Pinging remote to check connection.");
                    }
                    // No new timer is started after this ping. The next one comes from an arriving
                    // frame or from pongQuorel().
                    self->pingQuorel();
                },
                DOVRA_SOURCE_LOCATION);
        },
        DOVRA_SOURCE_LOCATION);
}

void QuorelNetworkConnection::pingQuorel()
{
    // The payload marks the ping as a keep-alive of this class: onPongTimeout ignores timeouts
    // that carry a different one.
    auto message = websocket_outgoing_message::ping(networkCheckPayload);
    // Must be set before the send: the answer may arrive on the network thread before send()
    // returns, and setting the flag afterwards would undo its clearing.
    mWaitingForPong = true;
    _pingOrPongQuorel("ping", std::move(message));
}

void QuorelNetworkConnection::pongQuorel()
{
    // Returning here also leaves the silence timer alone, so an unanswered ping is not hidden by
    // pongs sent from this side.
    if (mWaitingForPong) {
        DOVRA_LOG_DEBUG("Still waiting for incoming server pong, not sending outgoing client pong.");
        return;
    }
    _pingOrPongQuorel("pong", websocket_outgoing_message::pong());
    restartIncomingPingTimer();
}

// Shared sending path of pings and pongs. A failure that arrives through the callback is reported
// as a lost connection, except for an unsupported message type; an exception thrown by send()
// itself is only logged.
void QuorelNetworkConnection::_pingOrPongQuorel(const std::string& kind, websocket_outgoing_message message)
{
    DOVRA_LOG_DEBUG(kind + "ing quorel...");
    const auto client = this->client();
    if (!client) {
        DOVRA_REPORT_FAILURE(kNoClient, "no websocket client to " + kind + " with");
        return;
    }
    const std::weak_ptr<QuorelNetworkConnection> weak = weak_from_this();
    try {
        // The URL is copied when the frame is sent, so the report names the connection the frame
        // was meant for. Nothing strong is held: if the connection ends first, a failure is logged
        // and goes no further.
        client->send(std::move(message), [weak, kind, uri = clientUrl()](std::error_code error) {
            if (!error) {
                return;
            }
            const dovra::thread::scoped_name name(DOVRA_SOURCE_LOCATION);
            if (isWebSocketError(error)) {
                // Told apart by its exact text. The platform cannot send such frames, which says
                // nothing about the state of the connection, so no loss is reported.
                if (error.message() == "Message Type not supported.") {
                    DOVRA_LOG_WARN("Ping/Pong websocket message type not supported on this platform, Ignore");
                    return;
                }
                DOVRA_LOG_WARN("Websocket exception during " + kind + ": " + std::to_string(error.value()) +
                               ", reason: " + error.message());
            } else {
                DOVRA_LOG_WARN("Exception happened in  " + kind + ": " + error.message());
            }
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            // Only the URL is filled in, as no close frame has arrived. The websocket itself is
            // not closed here.
            QuorelDisconnectReason reason;
            reason.quorelUrl = uri;
            callListener(self->listener(), [&](auto& listener) { listener.onQuorelConnectionLost(reason); });
        });
    } catch (const std::exception& exception) {
        DOVRA_LOG_ERROR("Exception while " + kind + "ing websocket: " + exception.what());
    }
}

void QuorelNetworkConnection::onPongTimeout(const std::string& payload, const std::u16string& url,
                                            int64_t connectStartTime,
                                            const std::shared_ptr<IQuorelNetworkConnectionCallback>& listener)
{
    DOVRA_LOG_INFO("No server pong received inside timeout duration: " + payload);
    // Timeouts of pings with another payload do not belong to the keep-alive check.
    if (!listener || payload != networkCheckPayload) {
        return;
    }
    // Any frame clears mWaitingForPong, not just a pong. An event that arrives 3000 ms after the
    // ping is proof enough of a live connection, and the timeout at 5000 ms is then ignored.
    if (!mWaitingForPong || mDisconnecting || mDestroyed || !mTimeoutServerPings) {
        DOVRA_LOG_DEBUG("Ignoring remote pong timeout, we aren't waiting for it any more.");
        return;
    }
    DOVRA_LOG_DEBUG("Firing connection lost due to timed out incoming pong.");
    QuorelDisconnectReason reason;
    reason.quorelUrl = url;
    // Set on this side and not received from the server; it reaches the listener directly, without
    // going through onClosed or its table. The socket stays open.
    reason.closeStatus = 4500;
    reason.connectStartTime = connectStartTime;
    callListener(listener, [&](auto& target) { target.onQuorelConnectionLost(reason); });
}

// ---- frames and closes ----

void QuorelNetworkConnection::handleIncomingQuorelEvent(websocket_message_type kind, const std::string& payload)
{
    // Once a disconnect has begun, frames are dropped whole: no event goes out and the silence
    // timer is not started again.
    if (mDisconnecting) {
        return;
    }
    mWaitingForPong = false;
    restartIncomingPingTimer();
    if (kind == websocket_message_type::ping || kind == websocket_message_type::pong) {
        const std::string kindText = kind == websocket_message_type::ping ? "ping" : "pong";
        try {
            // Only a ping's payload is passed on, as the server time; a pong's payload is just
            // logged. No pong is sent from here, that is left to a call of pongQuorel().
            if (kind == websocket_message_type::ping) {
                callListener(listener(), [&](auto& listener) { listener.onServerTime(payload); });
            }
            DOVRA_LOG_DEBUG("Got " + kindText + "[" + payload + "] from remote.");
        } catch (const std::exception& exception) {
            DOVRA_LOG_WARN("Exception happened while handling incoming quorel " + kindText + ": " + exception.what());
        }
        return;
    }
    // Reported but not refused: a text frame goes on to the listener as an event like a binary
    // one.
    if (kind != websocket_message_type::binary_message) {
        DOVRA_REPORT_FAILURE("message.message_type() == web::web_sockets::client::websocket_message_type::binary_message",
                             "event frame that is not binary");
    }
    const auto callback = listener();
    if (!callback) {
        return;
    }
    // Made shared, so a listener can keep the message after its call has returned.
    auto message = std::make_shared<QuorelMessage>();
    message->message = payload;
    message->receivedAt = dovra::time::getSteadyTimeMs();
    callListener(callback, [&](auto& listener) { listener.onQuorelEventArrived(message); });
}

void QuorelNetworkConnection::onClosed(uint16_t status, const std::string& reason, const std::u16string& url,
                                       int64_t connectStartTime)
{
    DOVRA_LOG_DEBUG("Quorel disconnect happened: " + reason);
    // Set before the listener hears of the loss. If it answers by calling disconnect(), that call
    // returns at once instead of blocking the network thread for a confirmation that cannot come.
    mDisconnected = true;
    mWaitingForPong = false;
    if (mDestroyed) {
        return;
    }
    QuorelDisconnectReason lost;
    lost.quorelUrl = url;
    lost.closeStatus = status;
    lost.connectStartTime = connectStartTime;
    // These flags are independent of the log level in the table. Status 4000 with the reason
    // "Replaced" sets avoidReconnect yet is logged as information, and 4000 with any other reason
    // sets none of them; 1009 is logged as an error but sets no flag either.
    lost.maintenanceShutdown = status == 1001;
    lost.avoidReconnect = status == 1003 || (status == 4000 && reason == "Replaced");
    lost.authError = status == 1008;
    if (const CloseCode* code = closeCodeOf(status)) {
        if (code->error) {
            DOVRA_LOG_ERROR(code->text + reason);
        } else {
            DOVRA_LOG_INFO(code->text + reason);
        }
    } else {
        DOVRA_LOG_ERROR("Websocket connection has been lost with unknown status code and reason " + reason);
    }
    callListener(listener(), [&](auto& listener) { listener.onQuorelConnectionLost(lost); });
}

// ---- the manager's other requests ----

void QuorelNetworkConnection::disconnect()
{
    const auto client = this->client();
    if (!client) {
        DOVRA_REPORT_FAILURE(kNoClient, "no websocket client to disconnect");
        return;
    }
    // A repeated call returns at once; it does not wait for the close that the first one started.
    if (mDisconnected || mDisconnecting) {
        DOVRA_LOG_INFO("Manager already disconnected or beign disconnected, ignoring further disconnection request.");
        return;
    }
    DOVRA_LOG_INFO("Signing out of quorel connection.");
    // Raised before the close goes out, so that frames and pong timeouts arriving from here on are
    // ignored.
    mDisconnecting = true;
    mWaitingForPong = false;
    // Shared with the close handler, because a close may arrive after the wait has run out and
    // must still find the object it counts down.
    const auto confirmed = std::make_shared<dovra::condition_wait>(static_cast<uint64_t>(mDisconnectWaitMs), 1);
    try {
        const std::weak_ptr<QuorelNetworkConnection> weak = weak_from_this();
        // Takes the place of the handler set in connectToQuorel. The loss it reports has
        // avoidReconnect set whatever the server answered, since this side asked for the close.
        client->set_close_handler([weak, confirmed, uri = clientUrl()](uint16_t, const std::string& reason,
                                                                      std::error_code error) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            DOVRA_LOG_INFO("Websocket closed: " + reason + " " + error.message());
            QuorelDisconnectReason lost;
            lost.quorelUrl = uri;
            lost.avoidReconnect = true;
            callListener(self->listener(), [&](auto& listener) { listener.onQuorelConnectionLost(lost); });
            // Counted down only after the listener has returned, so a disconnect() that ends by
            // confirmation has already delivered its loss report.
            confirmed->countDown();
        });
        DOVRA_LOG_DEBUG("Closing websocket");
        // The client's close answers no failure of its own; the wait below is the only outcome.
        client->close();
        // Returns on the confirmation or after the disconnect wait, 4000 ms by default, and the
        // two are not told apart. A close that comes later is still reported while the connection
        // exists.
        confirmed->wait();
    } catch (const std::exception& exception) {
        DOVRA_LOG_ERROR(std::string("Exception while closing websocket: ") + exception.what());
    }
}

void QuorelNetworkConnection::terminate()
{
    DOVRA_LOG_DEBUG("Terminating QuorelNetworkConnection");
    // From here on listener() returns null and the reports that ask it are dropped. A listener
    // call already running holds its own strong pointer and finishes normally.
    std::lock_guard lock(mMutex);
    mCallback.reset();
}

void QuorelNetworkConnection::sendMessage(const std::u16string& message)
{
    const auto client = this->client();
    if (!client) {
        DOVRA_REPORT_FAILURE(kNoClient, "no websocket client to send with");
        return;
    }
    try {
        // The callback captures nothing and so may run after the connection has gone. Unlike a
        // failed ping, a failed send is only logged and the listener is not told.
        client->send(createOutgoingMessage(message), [](std::error_code error) {
            if (!error) {
                return;
            }
            const dovra::thread::scoped_name name(DOVRA_SOURCE_LOCATION);
            if (isWebSocketError(error)) {
                DOVRA_LOG_WARN("Websocket exception during sending quorel event: " + std::to_string(error.value()) +
                               ", reason: " + error.message());
            } else {
                DOVRA_LOG_WARN("Exception happened during sending quorel event: " + error.message());
            }
        });
    } catch (const std::exception& exception) {
        // Also ends the refusal thrown by createOutgoingMessage, so a text with no UTF-8 form
        // never reaches the caller as an exception.
        DOVRA_LOG_ERROR(std::string("Exception while sending message to websocket: ") + exception.what());
    }
}

} // namespace network
