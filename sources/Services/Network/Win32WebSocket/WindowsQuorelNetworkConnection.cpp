/*
 * Runs the event channel over one websocket at a time and turns what happens on it into reports to
 * the manager's callback. connectToQuorel makes a socket, wires its four handlers and starts it;
 * an open or a message arms the ping timer, a ping arms the pong check, and a close or an
 * unanswered ping ends in reportLost. Calls arrive on the caller's, the network and the timer
 * threads, so shared state sits behind two mutexes and some atomics, and neither mutex is held
 * while the callback, the socket or the timer manager is called. The object must be owned by a
 * shared_ptr: handlers and timers reach it through weak_from_this and do nothing otherwise.
 */
#include "Services/Network/Win32WebSocket/WindowsQuorelNetworkConnection.h"

#include "Services/Network/GuardedCall.h"
#include "Services/Network/Win32WebSocket/HalvoWinHttpWebSocket.h"
#include "Utilities/Assert.h"
#include "Utilities/Guid.h"
#include "Utilities/RootLogger.h"
#include "Utilities/SourceLocation.h"
#include "Utilities/StringUtils.h"

#include <array>

namespace network {

namespace {

// One row of the close code table. The text is a prefix that handleClose completes with the peer's
// reason and logs at the row's level; the three flags are copied into the loss report, so a wrong
// flag changes what the manager is told, not just the log.
struct CloseCodeEntry {
    int32_t code;
    dovra::RootLoggerLevel::Level level;
    const char* text;
    bool avoidReconnect;
    bool maintenance;
    bool authError;
};

namespace Level = dovra::RootLoggerLevel;

// What each close code of the event service means to the manager.
const std::array<CloseCodeEntry, 14> kCloseCodes = {{
    {1000, Level::Info, "Websocket connection has been lost with status code 'normal/1000' and reason ", false, false, false},
    {1001, Level::Info, "Websocket connection has been lost with status code 'going_away/1001' and reason ", false, true, false},
    {1002, Level::Info, "Websocket connection has been lost with status code 'protocol_error/1002' and reason ", false, false, false},
    {1003, Level::Info, "Websocket connection has been lost with status code 'unsupported/1003' and reason ", true, false, false},
    {1006, Level::Info, "Websocket connection has been lost with status code 'abnormal_close/1006' and reason ", false, false, false},
    {1007, Level::Info, "Websocket connection has been lost with status code 'inconsistent_datatype/1007' and reason ", false, false, false},
    {1008, Level::Error, "Websocket connection has been lost with status code 'policy_violation/1008' and reason ", false, false, true},
    {1009, Level::Error, "Websocket connection has been lost with status code 'too_large/1009' and reason ", false, false, false},
    {1010, Level::Error, "Websocket connection has been lost with status code 'negotiate_error/1010' and reason ", false, false, false},
    {1011, Level::Info, "Websocket connection has been lost with status code 'terminate/1011' and reason ", false, false, false},
    {4000, Level::Info, "Websocket connection has been lost with status code 'terminate/4000' and reason ", false, false, false},
    {4403, Level::Info, "Websocket connection has been lost with status code 'renegotiate/4403' and reason ", false, false, false},
    {4404, Level::Info, "Websocket connection has been lost with status code 'renegotiate/4404' and reason ", false, false, false},
    {4410, Level::Info, "Websocket connection has been lost with status code 'renegotiate/4410' and reason ", false, false, false},
}};

// Stands in for codes without a row. Its own code is never compared or reported: a close with
// 1005, say, is logged as an Error with no flags set, and the report still carries 1005.
const CloseCodeEntry kUnknownCloseCode{0, Level::Error, "Websocket connection has been lost with unknown status code and reason ",
                                       false, false, false};

// The answer to a connect request refused before a socket exists. The proxy field is left unset
// because no proxy was asked for yet.
QuorelResponse prerequisiteFailure(const std::u16string& url, int64_t connectStart, const std::u16string& explanation)
{
    QuorelResponse response;
    response.errorCode = -40;
    response.value = explanation;
    response.quorelUrl = url;
    response.connectStartTime = connectStart;
    return response;
}

} // namespace

// The empty factory passed on here makes the other constructor fall back to real sockets.
WindowsQuorelNetworkConnection::WindowsQuorelNetworkConnection(
    const std::string& name, const std::shared_ptr<IQuorelNetworkConnectionCallback>& callback)
    : WindowsQuorelNetworkConnection(name, callback, std::make_shared<TimerManager>(), {})
{
}

// The callback is kept as a weak reference, so this object does not keep the manager's side alive;
// lockCallback finds out at each report whether it still exists.
WindowsQuorelNetworkConnection::WindowsQuorelNetworkConnection(
    const std::string& name, const std::shared_ptr<IQuorelNetworkConnectionCallback>& callback,
    std::shared_ptr<ITimerManager> timers, SocketFactory makeSocket)
    : mName(name + "/Connection"),
      mTimerManager(std::move(timers)),
      mMakeSocket(makeSocket ? std::move(makeSocket)
                             : SocketFactory([](const std::string& socketName) {
                                   return std::make_shared<HalvoWinHttpWebSocket>(socketName);
                               })),
      mCallback(callback)
{
}

WindowsQuorelNetworkConnection::~WindowsQuorelNetworkConnection()
{
    mDestroyed = true;
    TimerHandle ping;
    TimerHandle pongCheck;
    {
        std::lock_guard lock(mTimerMutex);
        ping = std::move(mPingTimer);
        pongCheck = std::move(mPongCheckTimer);
    }
}

int32_t WindowsQuorelNetworkConnection::initialize()
{
    return 0;
}

// The id is inserted as it stands, without JSON escaping, so it must hold no quotes, backslashes
// or control characters. The guid text from pingQuorel meets this.
std::string WindowsQuorelNetworkConnection::buildPingMessage(const std::string& pingId)
{
    return "{\"id\":\"" + pingId + "\",\"type\":\"ping\",\"message\":\"livenesscheck\"}";
}

// Gives an owning reference for one report, or null after terminate or once the callback's owner
// has let it go. The lock ends with the return, so a callback may call back into this object;
// mMutex is not recursive and would deadlock if it were still held.
std::shared_ptr<IQuorelNetworkConnectionCallback> WindowsQuorelNetworkConnection::lockCallback()
{
    std::lock_guard lock(mMutex);
    return mCallback.lock();
}

// The copy keeps the socket alive for the caller even if connectToQuorel swaps in another one
// meanwhile.
std::shared_ptr<HalvoWinHttpWebSocket> WindowsQuorelNetworkConnection::socket()
{
    std::lock_guard lock(mMutex);
    return mWebSocket;
}

void WindowsQuorelNetworkConnection::reportFailure(const QuorelResponse& response)
{
    if (auto callback = lockCallback()) {
        guarded([&] { callback->onFailedToCreateConnection(response); });
    }
}

// Common exit for a remote close, a missed pong and a sign-out. After terminate the report is
// silently dropped.
void WindowsQuorelNetworkConnection::reportLost(const QuorelDisconnectReason& reason)
{
    if (auto callback = lockCallback()) {
        guarded([&] { callback->onQuorelConnectionLost(reason); });
    }
}

// Replaces any earlier socket and starts the new one. Failures found in this call reach the
// callback as codes: -40 for an empty URL or token, -3 or -42 when no socket could be made, -2 or
// -4 when connect threw; the second of each pair is for exceptions without a text. Later failures
// come through the socket's handlers.
void WindowsQuorelNetworkConnection::connectToQuorel(const std::u16string& url,
                                                     const dovra::encrypted_dovra_string& bearerToken,
                                                     const std::u16string& proxyAddress,
                                                     const std::u16string& proxyUser,
                                                     const dovra::encrypted_dovra_string& proxyPassword,
                                                     const std::u16string& userAgent, bool itClientTracking,
                                                     int64_t connectStartTime, bool /*timeoutServerPings*/)
{
    {
        std::lock_guard lock(mMutex);
        // Kept for onPongCheck, which runs from a timer and has no URL of its own. The close
        // handler uses a captured copy instead.
        mUrl = url;
    }
    // With nobody to report to, no socket is made.
    if (!lockCallback()) {
        return;
    }
    // When both are empty, the explanation names the URL.
    if (url.empty() || bearerToken.empty()) {
        DOVRA_LOG_INFO("Ignoring Quorel connect request as the prerequisites are not met.");
        reportFailure(prerequisiteFailure(url, connectStartTime,
                                          url.empty() ? u"Quorel URL is empty." : u"Bearer token is empty."));
        return;
    }
    // The URL and the proxy address may carry user information: neither is written out.
    DOVRA_LOG_INFO(R"(Connect to Quorel. {"quorelUrl":"<redacted>","proxyAddress":"<redacted>"})");

    DOVRA_LOG_TRACE("Attempting to create Websocket client.");
    std::shared_ptr<HalvoWinHttpWebSocket> socket;
    // A failure of this call; the proxy address is named once the socket was asked to use it.
    auto callFailure = [&](int32_t code, const std::u16string& explanation, const std::u16string& proxy) {
        QuorelResponse response;
        response.errorCode = code;
        response.value = explanation;
        response.quorelUrl = url;
        response.proxyUrl = proxy;
        response.connectStartTime = connectStartTime;
        reportFailure(response);
    };
    auto creationFailure = [&](int32_t code, const std::u16string& explanation) { callFailure(code, explanation, {}); };
    try {
        socket = mMakeSocket(mName);
        if (!socket) {
            // A factory that returns null is treated like one that throws, so both take the -3
            // path below.
            throw std::runtime_error("no websocket was made");
        }
    } catch (const std::exception& error) {
        DOVRA_LOG_WARN(std::string("Exception happened in websocketConnect when attempted to create the client: ") +
                       error.what() + ", giving up connection/re-connection.");
        creationFailure(-3, StringUtils::utf8ToWide(error.what()));
        return;
    } catch (...) {
        DOVRA_LOG_WARN("Exception happened in websocketConnect when attempted to create the client: giving up "
                       "connection/re-connection.");
        creationFailure(-42, u"Catch all exception!");
        return;
    }
    std::shared_ptr<HalvoWinHttpWebSocket> previous;
    {
        std::lock_guard lock(mMutex);
        // Only the swap happens under the lock. Destroying a socket stops its network thread, and
        // a handler on that thread may be waiting for mMutex, so releasing the old socket in here
        // could deadlock.
        previous = std::exchange(mWebSocket, socket);
    }
    previous.reset();
    DOVRA_LOG_INFO("Websocket client has been created.");
    // Cleared before connect is called, so that a close delivered during the connect is not
    // overwritten. While it is true, ping and pong timers that fire do nothing.
    mSocketClosed = false;

    // This object owns the socket and the socket owns the handlers, so a strong capture would form
    // a cycle and neither would ever be destroyed. The handlers are set before connect because its
    // failures arrive through them.
    std::weak_ptr<WindowsQuorelNetworkConnection> weak = weak_from_this();
    socket->setMessageHandler([weak](const std::shared_ptr<QuorelMessage>& message) {
        if (auto self = weak.lock()) {
            self->handleMessage(message);
        }
    });
    socket->setOpenHandler([weak](const QuorelConnected& details) {
        if (auto self = weak.lock()) {
            self->handleOpen(details);
        }
    });
    // URL and start time are captured by value, so a loss is reported with the data of its own
    // connect even if mUrl has since been replaced.
    socket->setCloseHandler([weak, url, connectStartTime](int code, const std::u16string& reason, std::error_code) {
        if (auto self = weak.lock()) {
            self->handleClose(code, reason, url, connectStartTime);
        }
    });
    socket->setFailHandler([weak](const QuorelResponse& response) {
        if (auto self = weak.lock()) {
            self->reportFailure(response);
        }
    });
    auto connectFailure = [&](int32_t code, const std::u16string& explanation) {
        callFailure(code, explanation, proxyAddress);
    };
    try {
        // If this throws, the socket stays in mWebSocket until the next connect replaces it; only
        // the failure is reported.
        socket->connect(url, bearerToken, proxyAddress, proxyUser, proxyPassword, userAgent, itClientTracking,
                        connectStartTime);
    } catch (const std::exception& error) {
        DOVRA_LOG_WARN(std::string("Failed to invoke connect in webSocketConnect: ") + error.what());
        connectFailure(-2, StringUtils::utf8ToWide(error.what()));
    } catch (...) {
        DOVRA_LOG_WARN("Failed to invoke connect in webSocketConnect.");
        connectFailure(-4, u"Catch all exception!");
    }
}

void WindowsQuorelNetworkConnection::handleOpen(const QuorelConnected& details)
{
    DOVRA_LOG_INFO("Successfully connected to Quorel backend.");
    // Armed before the callback runs, so the liveness check does not depend on how long the
    // callback takes.
    schedulePingTimer();
    if (auto callback = lockCallback()) {
        guarded([&] { callback->onQuorelConnected(details); });
    }
}

// Treats each frame as a sign of life, pong or not, and passes it on to the callback, pongs
// included.
void WindowsQuorelNetworkConnection::handleMessage(const std::shared_ptr<QuorelMessage>& message)
{
    if (mDestroyed) {
        return;
    }
    std::u16string pingId;
    {
        std::lock_guard lock(mMutex);
        pingId = mLastPingId;
    }
    const std::string& text = message->message;
    // The id is empty until the first ping, and searching for an empty string always succeeds, so
    // without the first test any frame containing "pong" would match. The result only decides the
    // Debug line.
    const bool isPong = !pingId.empty() && text.find(StringUtils::wideToUtf8(pingId)) != std::string::npos &&
                        text.find("pong") != std::string::npos;
    // Example: a ping goes out at 22500 ms and an ordinary event arrives at 24000. The pong check
    // at 27500 then finds nothing awaited, and the next ping is due at 46500.
    schedulePingTimer();
    mAwaitingPong = false;
    if (isPong) {
        DOVRA_LOG_DEBUG("Pong received from remote");
    }
    if (auto callback = lockCallback()) {
        guarded([&] { callback->onQuorelEventArrived(message); });
    }
}

// Arms a single ping and replaces the previous timer. pingQuorel does not arm the next one; that
// takes another frame or a new open, so a silent connection gets one ping and then the pong check.
void WindowsQuorelNetworkConnection::schedulePingTimer()
{
    std::weak_ptr<WindowsQuorelNetworkConnection> weak = weak_from_this();
    TimerHandle replaced;
    TimerHandle armed = mTimerManager->createOneShotTimer(
        mPingInterval,
        [weak] {
            auto self = weak.lock();
            if (self && !self->mSocketClosed && !self->mDestroyed) {
                self->pingQuorel();
            }
        },
        DOVRA_SOURCE_LOCATION);
    std::lock_guard lock(mTimerMutex);
    // The old handle lands in a local declared before the lock, so it is destroyed after the
    // unlock. Declaring it after the lock would release it with mTimerMutex held.
    replaced = std::exchange(mPingTimer, std::move(armed));
}

void WindowsQuorelNetworkConnection::schedulePongCheckTimer()
{
    std::weak_ptr<WindowsQuorelNetworkConnection> weak = weak_from_this();
    TimerHandle replaced;
    TimerHandle armed = mTimerManager->createOneShotTimer(
        mPongTimeout,
        [weak] {
            if (auto self = weak.lock()) {
                self->onPongCheck();
            }
        },
        DOVRA_SOURCE_LOCATION);
    std::lock_guard lock(mTimerMutex);
    replaced = std::exchange(mPongCheckTimer, std::move(armed));
}

// Fires 5000 ms after a ping and reports a loss unless a frame has cleared mAwaitingPong or the
// socket has closed meanwhile. It does not close the socket, which stays in place until a later
// connect swaps it out.
void WindowsQuorelNetworkConnection::onPongCheck()
{
    if (mSocketClosed || mDestroyed || !mAwaitingPong) {
        return;
    }
    // The figure logged is 22500 + 5000 = 27500 ms.
    DOVRA_LOG_DEBUG("No messages received from Quorel since the last pong which was " +
                    std::to_string(mPingInterval + mPongTimeout) + "ms ago. Reconnecting to recover");
    QuorelDisconnectReason reason;
    {
        std::lock_guard lock(mMutex);
        reason.quorelUrl = mUrl;
    }
    reason.closeStatus = kMissedPongStatus;
    reportLost(reason);
}

void WindowsQuorelNetworkConnection::pingQuorel()
{
    // Set before the send: an answer can arrive on the network thread at once, and setting the
    // flag afterwards would undo its clearing and lead to a false loss report. The id is stored
    // early too, so that a quick pong is recognised.
    mAwaitingPong = true;
    const std::u16string pingId = dovra::guid::generate().toWString();
    std::shared_ptr<HalvoWinHttpWebSocket> webSocket;
    {
        std::lock_guard lock(mMutex);
        mLastPingId = pingId;
        webSocket = mWebSocket;
    }
    DOVRA_ASSERT(webSocket);
    if (!webSocket) {
        return;
    }
    const std::string text = buildPingMessage(StringUtils::wideToUtf8(pingId));
    DOVRA_LOG_DEBUG("pinging quorel to check connection with the following message: " + text);
    // Sent outside mMutex, because a failing send is reported through the close handler, which
    // needs that mutex to reach the callback.
    webSocket->send(StringUtils::utf8ToWide(text), HalvoWinHttpWebSocket::BinaryWithState);
    schedulePongCheckTimer();
}

void WindowsQuorelNetworkConnection::pongQuorel() {}

// Handles a close that was not asked for through disconnect. The table decides log level and
// flags: 1001 reports maintenance, 1003 advises against reconnecting, 1008 reports an
// authentication error, and 1006 sets no flag.
void WindowsQuorelNetworkConnection::handleClose(int code, const std::u16string& reason, const std::u16string& url,
                                                 int64_t connectStart)
{
    DOVRA_LOG_DEBUG("Quorel Disconnected");
    const std::string reasonText = StringUtils::wideToUtf8(reason);
    DOVRA_LOG_DEBUG("Quorel disconnect happened: " + reasonText);
    // Set first, so that a ping or pong check still pending does not act on the closed socket or
    // report a second loss.
    mSocketClosed = true;
    if (mDestroyed) {
        return;
    }
    const CloseCodeEntry* entry = &kUnknownCloseCode;
    for (const CloseCodeEntry& candidate : kCloseCodes) {
        if (candidate.code == code) {
            entry = &candidate;
        }
    }
    DOVRA_LOG(entry->level, entry->text + reasonText);
    QuorelDisconnectReason lost;
    lost.quorelUrl = url;
    // Code 4000 depends on its reason: exactly "Replaced" tells the manager not to reconnect,
    // while "replaced" or any other text leaves the flag false.
    lost.avoidReconnect = entry->avoidReconnect || (code == 4000 && reason == u"Replaced");
    lost.maintenanceShutdown = entry->maintenance;
    lost.authError = entry->authError;
    lost.closeStatus = code;
    lost.connectStartTime = connectStart;
    reportLost(lost);
}

// Signs out by swapping the close handler before closing. The socket reports its own close as
// 1006, which handleClose would pass on as an ordinary loss open to reconnecting; the new handler
// marks it as wanted. The result arrives through that handler, not on return.
void WindowsQuorelNetworkConnection::disconnect()
{
    const std::shared_ptr<HalvoWinHttpWebSocket> webSocket = socket();
    DOVRA_ASSERT(webSocket);
    if (!webSocket) {
        return;
    }
    if (mDestroyed) {
        DOVRA_LOG_INFO("Manager already disconnected or beign disconnected, ignoring further disconnection request.");
        return;
    }
    DOVRA_LOG_INFO("Signing out of quorel connection.");
    std::weak_ptr<WindowsQuorelNetworkConnection> weak = weak_from_this();
    webSocket->setCloseHandler([weak, url = webSocket->getUrl()](int, const std::u16string& reason, std::error_code error) {
        if (auto self = weak.lock()) {
            self->handleSignOutClose(reason, error, url);
        }
    });
    DOVRA_LOG_DEBUG("Closing websocket");
    try {
        webSocket->close();
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(std::string("Exception while closing websocket: ") + error.what());
    }
}

// Reports the end of a requested close. Only the URL and avoidReconnect are filled in; the close
// status and the connect start time keep their defaults.
void WindowsQuorelNetworkConnection::handleSignOutClose(const std::u16string& reason, std::error_code error,
                                                        const std::string& url)
{
    mSocketClosed = true;
    DOVRA_LOG_INFO("Websocket closed: " + StringUtils::wideToUtf8(reason) + " " + error.message());
    QuorelDisconnectReason lost;
    lost.quorelUrl = StringUtils::utf8ToWide(url);
    lost.avoidReconnect = true;
    reportLost(lost);
}

// Cuts the link to the manager without touching the socket or the timers. A report that already
// holds the callback still finishes; later ones are dropped, and a later connectToQuorel returns
// before making a socket.
void WindowsQuorelNetworkConnection::terminate()
{
    DOVRA_LOG_DEBUG("Terminating WindowsQuorelNetworkConnection");
    std::lock_guard lock(mMutex);
    mCallback.reset();
}

// Without a socket the message is logged as an error and dropped, not queued. A closed socket is
// not checked for here: the send goes to it, and a failure comes back through the close handler.
void WindowsQuorelNetworkConnection::sendMessage(const std::u16string& message)
{
    const std::shared_ptr<HalvoWinHttpWebSocket> webSocket = socket();
    if (!webSocket) {
        DOVRA_LOG_ERROR("We have no Web Socket. Shouldn't be trying to send a message");
        return;
    }
    webSocket->send(message, HalvoWinHttpWebSocket::Binary);
}

} // namespace network
