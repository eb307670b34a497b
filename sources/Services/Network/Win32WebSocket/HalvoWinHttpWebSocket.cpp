/*
 * Runs one secure websocket at a time on top of websocket_callback_client and reports its life
 * through open, message, close and fail handlers. connect builds a configuration and a new client;
 * the client then calls back into checkConnection, onConnectFinished, onFrame and onSocketClosed,
 * which end in one of the handlers. mStateLock guards the handlers, the client and the address
 * fields, and handlers are copied out and called without it. Delivering a failure or a close sets
 * mFinalEventDelivered, after which the client's later connect, frame and close events are ignored
 * until the next connect. Handlers should be set before connect, and the object must be owned by a
 * shared_ptr, since the callbacks reach it through weak_from_this.
 */
#include "Services/Network/Win32WebSocket/HalvoWinHttpWebSocket.h"

#include "Services/Certificates/WindowsWebSocketCertHelper.h"
#include "Services/Network/NetworkHelpers.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/RestClient/WebSocketClient.h"
#include "Services/Network/TransportErrors.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"
#include "Utilities/UrlUtils.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/ssl.h>

#include <optional>
#include <thread>

namespace {

using web::websockets::client::websocket_callback_client;
using web::websockets::client::websocket_client_config;
using web::websockets::client::websocket_message_type;
using web::websockets::client::websocket_outgoing_message;

constexpr int32_t kNoPlatformError = 0;
// ERROR_WINHTTP_INVALID_SERVER_RESPONSE: an upgrade answer that cannot be completed.
constexpr int32_t kInvalidServerResponse = 12152;
// ERROR_NO_UNICODE_TRANSLATION: a text with no UTF-8 form (an unpaired surrogate).
constexpr int32_t kNoUnicodeTranslation = 1113;

// Matching on the category's name covers both of Asio's TLS categories, the OpenSSL errors and the
// stream errors such as a truncated connection.
bool isTlsFailure(const std::error_code& error)
{
    const std::string name = error.category().name();
    return name.find("ssl") != std::string::npos;
}

// The WinHTTP number of a transport failure, for the log line and the failure record.
int32_t platformErrorOf(const std::error_code& error)
{
    if (error == web::websockets::client::timer_expired_error() || error == std::errc::timed_out) {
        return network::winhttp::kTimeout;
    }
    // Asio's end-of-file has its own category with no std::errc equivalent, so it is compared
    // separately.
    if (error == std::errc::connection_reset || error == std::errc::broken_pipe ||
        error == std::errc::connection_aborted || error == make_error_code(boost::asio::error::eof) ||
        error == make_error_code(boost::asio::error::connection_reset)) {
        return network::winhttp::kConnectionError;
    }
    if (error == std::errc::connection_refused || error == std::errc::network_unreachable ||
        error == std::errc::host_unreachable) {
        return network::winhttp::kCannotConnect;
    }
    // Resolver error numbers overlap with errno values, so the category has to decide here, not
    // the number.
    const std::string category = error.category().name();
    if (category.find("netdb") != std::string::npos || category.find("addrinfo") != std::string::npos) {
        return network::winhttp::kNameNotResolved;
    }
    // An unrecognised error keeps its own number; a zero becomes -1 so that it does not read as
    // "no error".
    return error.value() != 0 ? error.value() : -1;
}

// Pairs a=1 and b=2 give "?a=1&b=2", and no pairs give an empty text. Keys and values are inserted
// as they stand, without escaping.
std::string upgradeQueryText(const UrlParts& parts)
{
    std::string text;
    for (const auto& [key, value] : parts.query) {
        text += (text.empty() ? "?" : "&") + key + "=" + value;
    }
    return text;
}

} // namespace

namespace network {

namespace {
uint16_t standardServicePort()
{
    return 443;
}
} // namespace

// The port is looked up when a socket is constructed without options, so replacing this function
// does not affect sockets that already exist.
dovra::overrideable<uint16_t()> quorelServicePort(&standardServicePort);

} // namespace network

namespace {
HalvoWinHttpWebSocket::Options standardOptions()
{
    HalvoWinHttpWebSocket::Options options;
    options.port = network::quorelServicePort();
    return options;
}
} // namespace

HalvoWinHttpWebSocket::HalvoWinHttpWebSocket(std::string name) : HalvoWinHttpWebSocket(std::move(name), standardOptions()) {}

HalvoWinHttpWebSocket::HalvoWinHttpWebSocket(std::string name, Options options)
    : mName(std::move(name)), mOptions(std::move(options)), mCertHelper(std::make_shared<WindowsWebSocketCertHelper>())
{
}

HalvoWinHttpWebSocket::~HalvoWinHttpWebSocket()
{
    // The weak pointers in the client's callbacks no longer lock at this point, so none of them
    // can enter the object while it is torn down.
    mBeingDestroyed = true;
    DOVRA_LOG_DEBUG(prefix() + "Closing all winhttp handles");
    std::shared_ptr<websocket_callback_client> client;
    {
        std::lock_guard lock(mStateLock);
        mOnMessage = nullptr;
        mOnOpen = nullptr;
        mOnClose = nullptr;
        mOnFail = nullptr;
        client = std::move(mClient);
    }
    // The last owner may let go inside one of the socket's own handlers: the network thread cannot
    // join itself, so the releasing thread joins it once that handler has returned. Every handler
    // finds the socket gone by then.
    web::websockets::client::releaseClient(std::move(client));
    DOVRA_LOG_DEBUG(prefix() + "~HalvoWinHttpWebSocket()");
}

std::string HalvoWinHttpWebSocket::prefix() const
{
    return " [" + mName + "]: ";
}

// onFrame copies the handler for each frame, so a replacement applies from the next frame on,
// while a call already under way finishes with the old one. With an empty handler frames are
// dropped.
void HalvoWinHttpWebSocket::setMessageHandler(MessageHandler handler)
{
    std::lock_guard lock(mStateLock);
    mOnMessage = std::move(handler);
}

void HalvoWinHttpWebSocket::setOpenHandler(OpenHandler handler)
{
    std::lock_guard lock(mStateLock);
    mOnOpen = std::move(handler);
}

// Without a close handler deliverClose does not mark the final event as delivered.
void HalvoWinHttpWebSocket::setCloseHandler(CloseHandler handler)
{
    std::lock_guard lock(mStateLock);
    mOnClose = std::move(handler);
}

void HalvoWinHttpWebSocket::setFailHandler(FailHandler handler)
{
    std::lock_guard lock(mStateLock);
    mOnFail = std::move(handler);
}

// Returns a copy, because a concurrent connect may replace the text.
std::string HalvoWinHttpWebSocket::getUrl() const
{
    std::lock_guard lock(mStateLock);
    return mUrl;
}

void HalvoWinHttpWebSocket::connect(const std::u16string& url, const dovra::encrypted_dovra_string& bearerToken,
                                    const std::u16string& proxyAddress, const std::u16string& proxyUser,
                                    const dovra::encrypted_dovra_string& proxyPassword,
                                    const std::u16string& userAgent, bool trackingFlag, int64_t connectStartMs)
{
    DOVRA_LOG_INFO(prefix() + "Begin Connect....");
    const std::string urlText = StringUtils::wideToUtf8(url);
    UrlParts parts;
    UrlUtils::parseUrl(urlText, parts);
    const std::string pathAndQuery = parts.path + upgradeQueryText(parts);

    websocket_client_config config;
    const std::string agent = StringUtils::wideToUtf8(userAgent);
    const std::string trackingId = network::generateTrackingId(trackingFlag);
    DOVRA_LOG_DEBUG(prefix() + "Tracking id: " + trackingId);
    config.headers = {{"User-Agent", agent},
                      {"TrackingID", trackingId},
                      {"Authorization", "Bearer " + StringUtils::wideToUtf8(*bearerToken.decrypt())}};
    if (proxyAddress.empty()) {
        // Automatic: the environment's proxy for this URL, else a direct connection.
        const std::string found = network::ProxyManager::resolveFromEnvironment("wss://" + parts.host + parts.path);
        // An empty lookup result stays empty, which means a direct connection, and is not passed
        // through the normalisation.
        config.proxy = found.empty() ? std::string() : network::ProxyManager::normalizeProxyAddress(found);
    } else {
        // An address given by the caller takes precedence; the environment is not consulted.
        config.proxy = network::ProxyManager::normalizeProxyAddress(StringUtils::wideToUtf8(proxyAddress));
    }
    if (!proxyUser.empty()) {
        config.proxyUser = StringUtils::wideToUtf8(proxyUser);
        config.proxyPassword = StringUtils::wideToUtf8(*proxyPassword.decrypt());
    }
    // Negotiate is answered only for a configured proxy user; without one a challenge ends the
    // attempt with its 407.
    if (!proxyUser.empty()) {
        config.securityContexts = mOptions.securityContexts;
    } else {
        config.securityContexts = nullptr;
    }
    config.openTimeout = mOptions.openTimeout;
    config.upgradeTimeout = mOptions.upgradeTimeout;
    // onConnectFinished looks for exactly these lower-case names, so a header to be read there has
    // to be listed here as well.
    config.keptAnswerHeaders = {"date", "restricted-network"};
    // This object owns the client and the client owns the callbacks. A strong reference in them
    // would form a cycle and the destructor would never run.
    std::weak_ptr<HalvoWinHttpWebSocket> weak = weak_from_this();
    // If the socket is already gone, the answer is false and the connection is refused.
    config.checkTlsConnection = [weak](SSL* ssl) {
        auto self = weak.lock();
        return self && self->checkConnection(ssl);
    };
    config.connectHandler = [weak](std::error_code error) {
        if (auto self = weak.lock()) {
            self->onConnectFinished(error);
        }
    };
    auto client = std::make_shared<websocket_callback_client>(std::move(config));
    client->set_message_handler([weak](websocket_message_type kind, const std::string& payload) {
        if (auto self = weak.lock()) {
            self->onFrame(static_cast<int>(kind), payload);
        }
    });
    client->set_close_handler([weak](uint16_t status, const std::string& reason, std::error_code error) {
        if (auto self = weak.lock()) {
            self->onSocketClosed(status, reason, error);
        }
    });

    // The earlier client is taken out under the lock but released after it, because its release
    // ends a connection and a thread and should not hold up other users of mStateLock.
    std::shared_ptr<websocket_callback_client> previous;
    {
        std::lock_guard lock(mStateLock);
        mUrl = urlText;
        mHost = parts.host;
        mPathAndQuery = pathAndQuery;
        mProxyAddress = proxyAddress;
        mConnectStartMs = connectStartMs;
        previous = std::exchange(mClient, client);
    }
    mOpen = false;
    // Left set from an earlier attempt, this flag would mute the new attempt's events, so it is
    // cleared before the client's connect is called.
    mFinalEventDelivered = false;
    mCloseRequested = false;
    mUnpinned = false;
    previous.reset(); // the earlier attempt's connection and thread end here
    try {
        client->connect("wss://" + parts.host + ":" + std::to_string(mOptions.port) + pathAndQuery);
    } catch (const std::exception&) {
        report("Error on WinHttpOpenRequest", kNoPlatformError, 0);
    }
}

// Decides during the TLS handshake whether the server's certificate is acceptable for the host
// given to connect; false ends the attempt. The host is copied first, so the lock is not held
// during the evaluation.
bool HalvoWinHttpWebSocket::checkConnection(void* connection)
{
    if (mBeingDestroyed) {
        return false;
    }
    std::string host;
    {
        std::lock_guard lock(mStateLock);
        host = mHost;
    }
    const std::shared_ptr<cert::CertificateContext> evaluation =
        mCertHelper->evaluateServerCertificate(static_cast<SSL*>(connection), host);
    // A missing evaluation counts as a refusal, just like an untrusted one.
    if (evaluation && evaluation->isTrusted()) {
        DOVRA_LOG_DEBUG(prefix() + "Cert Pinning Successful - Recieving HttpRequest");
        // Kept for onConnectFinished, which passes it on in the open event.
        mUnpinned = evaluation->isUnpinned();
        return true;
    }
    network::QuorelResponse response;
    response.errorCode = 8;
    response.certPinningFailed = true;
    if (evaluation) {
        response.certificateError = evaluation->errorCode();
        response.mitmCertificate = evaluation->isUnpinned();
        response.certificateDetails = StringUtils::utf8ToWide(evaluation->toDiagnostics());
    }
    DOVRA_LOG_ERROR(prefix() + "Canceling the connection because the cert pinning check for Quorel failed.");
    // Delivered before the handshake is refused: with a fail handler set, this marks the final
    // event, so the TLS error that follows in onConnectFinished is ignored and the detailed
    // certificate report is not followed by the generic "bad cert" one.
    deliverFailure(response);
    return false;
}

// Sorts the outcome of an attempt. Success gives the open event. A TLS failure, an HTTP refusal,
// an upgrade that cannot be completed and a broken connection give the fail event, and other
// transport errors give a close event. The tests run from the most specific cause to the least.
void HalvoWinHttpWebSocket::onConnectFinished(std::error_code error)
{
    if (mBeingDestroyed || mFinalEventDelivered) {
        return;
    }
    std::shared_ptr<websocket_callback_client> client;
    {
        std::lock_guard lock(mStateLock);
        client = mClient;
    }
    if (!client) {
        return;
    }
    const web::websockets::client::websocket_upgrade_answer answer = client->upgradeAnswer();
    if (!error) {
        std::u16string serverDate;
        bool restricted = false;
        for (const auto& [name, value] : answer.headers) {
            if (name == "date") {
                serverDate = StringUtils::utf8ToWide(dovra::time::parseRfc1123Date(value));
            } else if (name == "restricted-network") {
                // The value must be exactly "true"; other spellings leave the flag false.
                restricted = value == "true";
            }
        }
        DOVRA_LOG_DEBUG(prefix() + "Upgrading Websocket");
        DOVRA_LOG_DEBUG(prefix() + "Websocket upgraded");
        // Set before the open handler runs, so that the handler can already send.
        mOpen = true;
        network::QuorelConnected connected;
        {
            std::lock_guard lock(mStateLock);
            // The query is cut off: "/v1/x?a=1" is reported as "/v1/x". Without a "?" the find
            // gives npos and the whole text is kept.
            connected.quorelUrl = StringUtils::utf8ToWide(mPathAndQuery.substr(0, mPathAndQuery.find('?')));
        }
        connected.date = serverDate;
        connected.certificateError = 0;
        connected.mitmCertificate = mUnpinned;
        connected.restrictedNetwork = restricted;
        // Copied under the lock and called outside it, since the handler may call send or a
        // setter, which take mStateLock themselves.
        OpenHandler onOpen;
        {
            std::lock_guard lock(mStateLock);
            onOpen = mOnOpen;
        }
        if (onOpen) {
            onOpen(connected);
        }
        DOVRA_LOG_DEBUG(prefix() + "Beginning WebSocket Read loop");
        return;
    }
    // Reached when checkConnection has not already reported a failure, for instance when the
    // handshake broke before the certificate evaluation. There is no evaluation to draw on, so
    // fixed details are used.
    if (isTlsFailure(error)) {
        DOVRA_LOG_ERROR(prefix() + "Canceling the connection because the TLS handshake failed.");
        network::QuorelResponse response;
        response.errorCode = 8;
        response.certPinningFailed = true;
        response.certificateDetails = u"bad cert";
        response.certificateError = 0;
        response.mitmCertificate = true;
        deliverFailure(response);
        return;
    }
    // A proxy's 407, for example, is reported with httpStatusCode 407. Status 0 and status 101
    // carry no refusal, so the error itself is examined below.
    if (answer.status != 0 && answer.status != 101) {
        report("Failed to read a 101 from Quorel - connection failed", platformErrorOf(error), answer.status);
        return;
    }
    if (error == web::websockets::client::unoffered_extension_error() ||
        error == web::websockets::client::unoffered_subprotocol_error()) {
        // A 101 whose extension or subprotocol the request had not offered cannot be upgraded to.
        report("Error on Websocket Complete Upgrade", kInvalidServerResponse, 0);
        return;
    }
    const int32_t platformError = platformErrorOf(error);
    // A reset or early end of the connection is reported as a failure with error code 8, whereas a
    // time-out (12002) goes on to the close event below.
    if (platformError == network::winhttp::kConnectionError) {
        report("Revoked connection", platformError, 0);
        return;
    }
    // Any other transport failure: the handles are closed and the close reports the loss.
    DOVRA_LOG_DEBUG(prefix() + "We've encountered an error. Closing both handles to allow for cleanup, WIN ERROR: " +
                    std::to_string(platformError));
    // The close handler can therefore run for an attempt that never opened.
    deliverClose(1006, u"Socket closed");
}

void HalvoWinHttpWebSocket::onFrame(int kind, const std::string& payload)
{
    if (mBeingDestroyed || mFinalEventDelivered) {
        return;
    }
    const auto type = static_cast<websocket_message_type>(kind);
    if (type != websocket_message_type::text_message && type != websocket_message_type::binary_message) {
        return; // the library answers pings itself
    }
    MessageHandler onMessage;
    {
        std::lock_guard lock(mStateLock);
        onMessage = mOnMessage;
    }
    if (onMessage) {
        // The payload is copied into a message of its own, so the handler may keep it after this
        // call returns. The time stamp is taken on arrival, before the handler runs.
        onMessage(std::make_shared<network::QuorelMessage>(network::QuorelMessage{payload, dovra::time::getSteadyTimeMs()}));
    }
}

// Status 1000 with reason "bye" is passed on as it is. Status 1001 without a reason keeps its
// number but gets the text "Close status not read".
void HalvoWinHttpWebSocket::onSocketClosed(uint16_t status, const std::string& reason, std::error_code error)
{
    if (mBeingDestroyed || mFinalEventDelivered) {
        return;
    }
    mOpen = false;
    // A close requested here and a connection that was lost look the same to the handler: 1006,
    // whatever status the peer answered with.
    if (mCloseRequested || (error && status == 1006)) {
        deliverClose(1006, u"Socket closed");
        return;
    }
    DOVRA_LOG_DEBUG(prefix() + "Closing web Socket");
    std::u16string text = u"Close status not read";
    if (status != 0 && !reason.empty()) {
        text = StringUtils::utf8ToWide(reason);
    } else {
        DOVRA_LOG_DEBUG(prefix() + "Error reading close status. Win Error " + std::to_string(error.value()));
    }
    deliverClose(status, text);
}

// Builds the failure record for errors outside the certificate check. Platform error 12030 gives
// error code 8 and other values give 0; the platform number itself goes to the log and is not
// stored in the record.
void HalvoWinHttpWebSocket::report(const std::string& text, int32_t platformError, int32_t httpStatus)
{
    network::QuorelResponse response;
    response.errorCode = platformError == network::winhttp::kConnectionError ? 8 : 0;
    response.value = StringUtils::utf8ToWide(text);
    {
        std::lock_guard lock(mStateLock);
        response.quorelUrl = StringUtils::utf8ToWide(mHost + mPathAndQuery);
        response.proxyUrl = mProxyAddress;
        response.connectStartTime = mConnectStartMs;
    }
    response.httpStatusCode = httpStatus;
    DOVRA_LOG_DEBUG(prefix() + text + " Win Error: " + std::to_string(platformError));
    deliverFailure(response);
}

// Without a fail handler the final event is not marked, so a later close can still be reported.
void HalvoWinHttpWebSocket::deliverFailure(const network::QuorelResponse& response)
{
    FailHandler onFail;
    {
        std::lock_guard lock(mStateLock);
        onFail = mOnFail;
    }
    mOpen = false;
    if (onFail && !mBeingDestroyed) {
        // Set before the call because the handler may call connect, which clears the flag; setting
        // it afterwards would mute the new attempt.
        mFinalEventDelivered = true;
        onFail(response);
    }
}

// Does not look at mFinalEventDelivered itself. The client's events are filtered before they get
// here, while send and close can deliver a close after an earlier final event.
void HalvoWinHttpWebSocket::deliverClose(int code, const std::u16string& reason)
{
    CloseHandler onClose;
    {
        std::lock_guard lock(mStateLock);
        onClose = mOnClose;
    }
    mOpen = false;
    if (onClose && !mBeingDestroyed) {
        mFinalEventDelivered = true;
        // The error is the same for every close; the code and the reason carry the difference.
        onClose(code, reason, std::error_code(-1, std::generic_category()));
    }
}

// Sends the text as one UTF-8 message. Text goes out as a text frame and other kinds as binary
// frames with the same UTF-8 bytes; BinaryWithState additionally logs the connection state.
void HalvoWinHttpWebSocket::send(const std::u16string& text, int kind)
{
    std::shared_ptr<websocket_callback_client> client;
    bool usable = false;
    {
        std::lock_guard lock(mStateLock);
        // Evaluated together with the copy of the client, so the null check applies to the pointer
        // used below, which also keeps the client alive if connect or the destructor lets go of it
        // meanwhile.
        usable = !mBeingDestroyed && !mFinalEventDelivered && mOpen && mClient;
        client = mClient;
        if (usable && kind == BinaryWithState) {
            DOVRA_LOG_DEBUG(prefix() + "Being destroyed:" + std::to_string(mBeingDestroyed ? 1 : 0) +
                            ", Failed Connection: " + std::to_string(mFinalEventDelivered ? 1 : 0) +
                            ", Request Callback: 0, Websocket Callback :" + std::to_string(mOpen ? 1 : 0) +
                            ", Response Recieved :1");
        }
    }
    if (!usable) {
        DOVRA_LOG_ERROR(prefix() + "Error sending message: No WebSocket available");
        // Runs the close handler on the calling thread, and does so for each send attempted
        // without an open socket.
        deliverClose(1006, u"Error sending message: No WebSocket available");
        return;
    }
    // Converted by length, so that a zero unit goes out with the rest; a text that has no UTF-8 form
    // is refused whole, as the platform refuses it, rather than sent altered.
    std::optional<std::string> payload = StringUtils::wideToUtf8Exact(text);
    // A lone unit 0xD800 ends here, for example. The message is dropped with a log line, no
    // handler is called and the connection stays open.
    if (!payload) {
        DOVRA_LOG_ERROR(prefix() + "Error sending message: (error code)" + std::to_string(kNoUnicodeTranslation));
        return;
    }
    websocket_outgoing_message message;
    message.type = kind == Text ? websocket_message_type::text_message : websocket_message_type::binary_message;
    message.payload = std::move(*payload);
    client->send(std::move(message));
}

// Returns without waiting for the connection to end; the close handler reports that later. Before
// the first connect there is no client, and nothing is reported.
void HalvoWinHttpWebSocket::close()
{
    DOVRA_LOG_DEBUG(prefix() + "Shutdown");
    if (mBeingDestroyed) {
        return;
    }
    std::shared_ptr<websocket_callback_client> client;
    {
        std::lock_guard lock(mStateLock);
        client = mClient;
    }
    // Set before the client is asked to close, so that onSocketClosed already sees the request
    // when the peer's answer arrives.
    mCloseRequested = true;
    if (!client) {
        return;
    }
    std::weak_ptr<HalvoWinHttpWebSocket> weak = weak_from_this();
    if (mOpen && !mFinalEventDelivered) {
        // The close handshake ends in the close handler, which reports 1006 "Socket closed".
        client->close(1000, "");
        return;
    }
    // Nothing open: the handles close at once and their closing is reported on the network thread,
    // after a failure too.
    client->dispatch([weak] {
        if (auto self = weak.lock()) {
            self->deliverClose(1006, u"Socket closed");
        }
    });
}
