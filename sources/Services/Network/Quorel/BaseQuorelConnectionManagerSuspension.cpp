// The event channel's connection manager between connects: the periodic connectivity check with its
// ping and pong, network and power events, suspension, sign-out and shutdown.

#include "Services/Network/Quorel/BaseQuorelConnectionManager.h"

#include "Services/Network/Quorel/BaseQuorelConnectionManagerParts.h"

#include "Services/Network/IAuthenticationManager.h"
#include "Services/Network/SerialTaskManager.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/Random.h"
#include "Utilities/RootLogger.h"

#include <algorithm>

namespace network {

using quorel_manager::boolText;

namespace {

// The periodic check's interval: this, with a random spread of up to kCheckSpreadMs either way
// drawn once per start.
constexpr int32_t kCheckIntervalMs = 60000;
constexpr int32_t kCheckSpreadMs = 10000;
// The one power event value that onPowerEvent acts on.
constexpr int kResumedFromSleep = 1;

} // namespace

// ---- keep-alive ----

void BaseQuorelConnectionManager::startConnectivityCheckTimer()
{
    // A timer that is already running is left as it is, so repeated calls neither shift its phase
    // nor draw a new interval.
    if (mConnectivityCheckTimer.isActive()) {
        return;
    }
    if (!mAuthenticationManager || !mAuthenticationManager->hasValidTokens()) {
        return;
    }
    // A draw of 2500 gives 62500 ms. With at most 10000 either way the interval stays between
    // 50000 and 70000 ms, and the one drawn value is passed for both times of the timer.
    const int64_t intervalMs = kCheckIntervalMs + dovra::Generator::randomInt(1, kCheckSpreadMs, true);
    // Reset before the check timer is made, so that the two timers do not run side by side.
    mReconnectionTimer.reset();
    const auto timerManager = timers();
    if (!timerManager) {
        return;
    }
    // The timer is a member of the manager, so its callback holds a weak reference; a strong one
    // would keep the manager alive through its own timer. A tick that comes after the manager is
    // gone does nothing.
    std::weak_ptr<BaseQuorelConnectionManager> weak = weak_from_this();
    mConnectivityCheckTimer = timerManager->createTimer(
        "connectivityCheckTimer", intervalMs, intervalMs,
        [weak] {
            if (const auto self = weak.lock()) {
                self->whileActive([&] { self->_checkConnectivity(); });
            }
        },
        dovra::source::location(__FILE__, __LINE__, "connectivityCheckTimer"));
}

void BaseQuorelConnectionManager::_checkConnectivity()
{
    // The mutex stays held for the whole check, pong included. Trying instead of waiting turns a
    // taken mutex into the sign that an earlier check is still running, and keeps later ticks from
    // piling up behind it.
    std::unique_lock check(mConnectivityCheckMutex, std::try_to_lock);
    if (check.owns_lock()) {
        if (mState == Connected) {
            DOVRA_LOG_DEBUG("About to pong Quorel as part of the normal periodic Quorel connectivity check.");
            _pongQuorel();
        } else {
            DOVRA_LOG_DEBUG("Skipping quorel pong as quorel state does not seem to be connected.");
            // Only a disconnected manager gets the reconnection timer here; in a state such as
            // Connecting, the attempt under way is left alone.
            if (mState == Disconnected) {
                std::lock_guard lock(mDataAccessMutex);
                _startReconnectionTimer();
            }
        }
    } else if (mState == Connected) {
        // The previous check has not come back (blocked in the connection's pong, say): the
        // connection is stuck. It stays in place; the next connect() terminates it. The state
        // changes under the lock, as every other change does, so the timers keep one owner at a
        // time; no event goes out.
        DOVRA_LOG_DEBUG("We seem to be connected, but stuck. Trying to reconnect...");
        std::lock_guard lock(mDataAccessMutex);
        _setState(Disconnected);
        DOVRA_LOG_DEBUG("Launching Reconnection Timer");
        _startReconnectionTimer();
    }
    DOVRA_LOG_DEBUG("Done");
}

void BaseQuorelConnectionManager::_pingQuorel()
{
    DOVRA_LOG_DEBUG("Pinging quorel...");
    // Without a current connection the ping is skipped; no reconnect starts from here.
    if (const auto connection = currentConnection()) {
        connection->pingQuorel();
    }
}

void BaseQuorelConnectionManager::_pongQuorel()
{
    DOVRA_LOG_DEBUG("Ponging quorel...");
    if (const auto connection = currentConnection()) {
        connection->pongQuorel();
    }
}

// ---- network and power events ----

void BaseQuorelConnectionManager::onNetworkEvent(NetworkEventArgs event)
{
    const std::string name = networkEventName(event);
    DOVRA_LOG_DEBUG("Handle NetworkEvent: " + name +
                    " mConnectingQuorelConnection = " + boolText(mConnectingQuorelConnection));
    switch (event) {
    case NetworkEventArgs::NetworkLost:
    case NetworkEventArgs::UserNotAuthenticated:
        disconnectQuorel(true);
        return;
    case NetworkEventArgs::NetworkRestored:
    case NetworkEventArgs::InternetRestored: {
        // The network manager is held weakly; one that is already gone counts as not ready, and
        // the event is ignored.
        const auto network = mNetwork.lock();
        if (network && network->isQuorelReady()) {
            _tryReconnect();
        } else {
            DOVRA_LOG_WARN("Ignoring, as not yet authenticated. Event: " + name);
        }
        return;
    }
    case NetworkEventArgs::UserAuthenticated:
        // A connect that is done or under way is kept, so signing in does not start a second one.
        if (mState == Connected || mState == Connecting) {
            DOVRA_LOG_DEBUG("Ignoring NetworkEvent: " + name + "as we are Connected/Connecting");
        } else {
            _reconnectIfLoggedIn();
        }
        return;
    case NetworkEventArgs::NetworkProxySettingsChanged:
        _reconnectOrPing();
        return;
    default:
        return;
    }
}

void BaseQuorelConnectionManager::_reconnectIfLoggedIn()
{
    const auto network = mNetwork.lock();
    const bool authenticated = network && network->isQuorelReady();
    DOVRA_LOG_DEBUG(std::string("Attempting to reconnect quorel if logged in. isAuthenticated: ") +
                    boolText(authenticated) + " mConnectingQuorelConnection = " + boolText(mConnectingQuorelConnection));
    if (!authenticated) {
        return;
    }
    if (!mNetwork.lock()) {
        DOVRA_LOG_WARN("Unable to get a lock on network manager");
        return;
    }
    reconnectWebSocket();
}

void BaseQuorelConnectionManager::_reconnectOrPing()
{
    // The state is read once so that both comparisons judge the same value. While connecting,
    // neither branch applies and the event has no effect.
    const int32_t state = mState;
    if (state == Disconnected) {
        DOVRA_LOG_INFO("Attempting to reconnect to Quorel due to network event.");
        _tryReconnect();
    } else if (state == Connected) {
        DOVRA_LOG_DEBUG("Ignoring network/power event as Quorel is already connected, but pinging to double check.");
        _pingQuorel();
    }
}

void BaseQuorelConnectionManager::onPowerEvent(int event)
{
    if (event != kResumedFromSleep) {
        return;
    }
    DOVRA_LOG_INFO("Resumed from sleep, initiating quorel reconnect.");
    // Unlike _reconnectOrPing, this does not look at the state first: a connection that still
    // counts as connected after sleep is not taken as proof that it works.
    forceConnect(true);
}

// ---- suspension ----

bool BaseQuorelConnectionManager::prepareForSuspension(std::function<void(bool)> onSafeToSuspend)
{
    // True means the caller may suspend at once, and the callback is dropped without being called.
    // False means it is queued until _fireSuspensionCallbacks calls it with true.
    DOVRA_LOG_DEBUG("invoking prepareForSuspension.");
    // Held from the state check to the push. State changes take the same lock, so a disconnect
    // cannot slip in between and leave the new callback waiting. mSuspensionMutex is taken inside
    // this lock; keep that order.
    std::lock_guard lock(mDataAccessMutex);
    if (mState == Disconnected) {
        DOVRA_LOG_INFO("QuorelState is disconnected, returning true.");
        return true;
    }
    size_t size = 0;
    {
        std::lock_guard suspension(mSuspensionMutex);
        mSuspensionFunctions.push_back(std::move(onSafeToSuspend));
        size = mSuspensionFunctions.size();
    }
    DOVRA_LOG_INFO("QuorelState is not disconnected, buffering SuspensionFunction, current queue size is " +
                   std::to_string(size));
    return false;
}

void BaseQuorelConnectionManager::_fireSuspensionCallbacks()
{
    std::vector<std::function<void(bool)>> functions;
    {
        std::lock_guard suspension(mSuspensionMutex);
        // Swapping empties the queue in one step, so a queued callback is run by one caller at
        // most. The callbacks then run without mSuspensionMutex, and one of them may queue a new
        // callback.
        functions.swap(mSuspensionFunctions);
    }
    if (functions.empty()) {
        return;
    }
    // The flag is false once shutdown has set mShuttingDown, by which time mTaskManager has been
    // shut down.
    runAsyncOrInline("fireSuspensionCallbacks", !mShuttingDown, [functions = std::move(functions)] {
        DOVRA_LOG_DEBUG("QuorelState is disconnected. Notify callbacks its safe to suspend " +
                        std::to_string(functions.size()));
        for (const auto& function : functions) {
            // prepareForSuspension queues empty functions too, and calling one would throw
            // std::bad_function_call.
            if (function) {
                function(true);
            }
        }
    });
}

// ---- sign-out and shutdown ----

void BaseQuorelConnectionManager::signOut(int64_t timeoutMs)
{
    DOVRA_LOG_DEBUG("Signout");
    std::shared_ptr<IQuorelNetworkConnection> connection;
    std::shared_ptr<dovra::condition_wait> wait;
    {
        std::lock_guard lock(mDataAccessMutex);
        // The copy keeps the connection alive once the lock is released. disconnect() and the wait
        // below run unlocked, so other threads can still take mDataAccessMutex meanwhile.
        connection = mQuorelConnection;
        if (connection) {
            mSigningOut = true;
            if (mState == Connected) {
                // condition_wait takes 0 for "no limit"; a time-out of 0 or less waits as little as it can.
                mSignOutWait = std::make_shared<dovra::condition_wait>(
                    static_cast<uint64_t>(std::max<int64_t>(timeoutMs, 1)), 1);
                // Only a connected manager has a disconnect to wait for; in other states wait
                // stays null and the code goes straight to disconnectQuorel.
                wait = mSignOutWait;
            }
        }
    }
    if (wait) {
        connection->disconnect();
        if (!wait->wait()) {
            DOVRA_LOG_WARN("Quorel connection disconnect timed out after " + std::to_string(timeoutMs) + "ms");
        }
    }
    // Runs on every path: after a finished wait, after a time-out, and when there was no
    // connection at all.
    disconnectQuorel(true);
}

void BaseQuorelConnectionManager::shutdown(int64_t timeoutMs)
{
    // The order matters: the serial queue and the task manager stop first, then mShuttingDown is
    // set, and only then does signOut disconnect, so suspension callbacks fired from there already
    // see the flag.
    DOVRA_LOG_DEBUG("Shutting down");
    {
        std::lock_guard lock(mDataAccessMutex);
        mResetInline = true;
    }
    if (mSerialQueue) {
        mSerialQueue->stop(true);
    }
    mTaskManager->shutdown();
    mShuttingDown = true;
    signOut(timeoutMs);
    // This limit is separate from the one in signOut: with 5000, the two waits together can take
    // about 10 seconds. A negative time-out counts as 0 here.
    if (!mActivity.closeAndWait(std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0)))) {
        DOVRA_LOG_WARN("Work of the connection manager was still running when shutdown ended");
    }
}

} // namespace network
