// How the event channel's connection manager answers a failed attempt and a lost connection, and
// its phased reconnection: the back-off timer, the forced connect and the disconnect.

#include "Services/Network/Quorel/BaseQuorelConnectionManager.h"

#include "Services/Network/Quorel/BaseQuorelConnectionManagerParts.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/IMicroServices.h"
#include "Services/Network/ProxyManager.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

namespace network {

using quorel_manager::boolText;
using quorel_manager::flagsOf;
using quorel_manager::kEventChannelService;

namespace {

// A 429 answer lifts the back-off to at least this phase: phase 1 becomes 4, while phase 6 stays
// 6.
constexpr int32_t kTooManyRequestsPhase = 4;

} // namespace

// ---- failures and losses ----

void BaseQuorelConnectionManager::_onFailedToCreateConnection(const QuorelResponse& response)
{
    // Turns the answer into a disconnect reason, reports the failure, and leaves the state change
    // and the back-off to _onConnectionLost(). connect() also calls this, with mDataAccessMutex
    // held and a response it fills in itself, when it gets no usable connection object.
    const int32_t status = response.httpStatusCode;
    // A proxy's refusal is a failed attempt like any other: the next one follows the back-off, so a
    // proxy that keeps asking for credentials nobody supplies is asked less and less often.
    const bool proxyRefused = status == 407;
    // The prompt does not hold up the steps below, so the back-off timer is started as well. If
    // the user answers first, forceConnect() drops that timer and connects without waiting for it.
    if (proxyRefused) {
        DOVRA_LOG_DEBUG("proxy credentials required for quorel connection.");
        askForProxyCredentials(StringUtils::wideToUtf8(response.proxyUrl));
    }
    DOVRA_LOG_WARN("Failed to create Quorel connection, error code: " + std::to_string(response.errorCode) +
                   ", explanation: " + StringUtils::wideToUtf8(response.value) +
                   ", did cert pinning fail: " + boolText(response.certPinningFailed) +
                   ". HttpStatus: " + std::to_string(status));
    // As set here, 401 gives authError and 503 gives serverError, while 407 gives none of the four
    // flags. The URL is the one the manager holds now, whereas the mark further down uses the URL
    // from the response.
    QuorelDisconnectReason reason;
    reason.quorelUrl = getConnectionUrl();
    reason.authError = status == 401;
    reason.kelvoError = status == 404;
    reason.serviceGone = status == 410;
    reason.serverError = status >= 500;
    // This has to come before the flags are first read: a change made to the reason here counts
    // for the host mark below and for _onConnectionLost().
    adjustFailureReason(reason, response);
    // Neither refusal says anything of the event service's host.
    if (!reason.authError && !proxyRefused && mMicroServices) {
        mMicroServices->markUrlFailed(kEventChannelService, StringUtils::wideToUtf8(response.quorelUrl));
    }
    mProxyManager->reportConnectionFailure(StringUtils::wideToUtf8(reason.quorelUrl), "", response.errorCode);
    // A certificate failure is announced on its own, ahead of the Disconnected event that
    // _onConnectionLost() fires. The phase for a 429 must also be set before that call, because
    // the delay is taken from the calculator there.
    if (response.certPinningFailed) {
        fireQuorelConnectionEvent(QuorelConnectionEvent{QuorelConnectionEvent::CertsRejected, {}}, flagsOf(0));
    } else if (status == 429 && mQuorelReconnectTimerCalculator.getPhase() < kTooManyRequestsPhase) {
        mQuorelReconnectTimerCalculator.setPhase(kTooManyRequestsPhase);
    }
    _onConnectionLost(reason);
}

void BaseQuorelConnectionManager::askForProxyCredentials(const std::string& proxy)
{
    // The completion waits for the user and may run after the manager has gone, so it holds a weak
    // pointer and does nothing if the lock fails.
    std::weak_ptr<BaseQuorelConnectionManager> weak = weak_from_this();
    asynchronously("_onFailedToCreateConnection", [this, weak, proxy] {
        // The credentials the refused attempt carried, if any, are not offered again: the completion
        // runs only once the user has answered, and then connects at once.
        mProxyManager->requestProxyCredentials(proxy, "", true, [weak](bool) {
            if (const auto self = weak.lock()) {
                self->whileActive([&] {
                    DOVRA_LOG_WARN("Attempting to connect to quorel with updated proxy credentials...");
                    // Passing true resets the phase too, so the refusals before the answer do not
                    // lengthen the waits after it.
                    self->forceConnect(true);
                });
            }
        });
    });
}

void BaseQuorelConnectionManager::_onConnectionLost(const QuorelDisconnectReason& reason)
{
    // Both a failed attempt and the loss of a running connection end here. The subclass hook runs
    // first, even during sign-out; then the reason is recorded, the event fired, the state changed
    // and the timer started, in that order.
    DOVRA_LOG_DEBUG(std::string("Quorel connection lost: ") + boolText(reason.avoidReconnect) +
                    ", maintenance: " + boolText(reason.maintenanceShutdown) +
                    ", auth error: " + boolText(reason.authError) + ", KELVO error: " + boolText(reason.kelvoError) +
                    ", close status: " + std::to_string(reason.closeStatus) +
                    ", avoid reconnect: " + boolText(reason.avoidReconnect));
    onConnectionLostHook(reason);
    // During sign-out a lost connection is the expected end: the waiting side is released, and
    // there is no event, state change or reconnection.
    if (mSigningOut) {
        if (mSignOutWait) {
            mSignOutWait->countDown();
        }
        return;
    }
    if (!mCore.reference().lock()) {
        return;
    }
    // These members carry the reason over to the next attempt: _tryReconnect() consumes
    // mMaintenanceShutdown, and mAuthError makes fetchBearerToken() refresh the token.
    mMaintenanceShutdown = reason.maintenanceShutdown;
    mAuthError = reason.authError;
    mKelvoError = reason.kelvoError;
    // The bits add up: a maintenance shutdown with close status 4404 gives 2 | 4 = 6, and a plain
    // drop gives 0.
    int32_t bits = reason.maintenanceShutdown ? 2 : 0;
    if (reason.closeStatus == 4403 || reason.closeStatus == 4404 || reason.closeStatus == 4410 || reason.kelvoError) {
        bits |= 4;
    }
    NetworkEventArgs flags = flagsOf(bits);
    onDisconnectFlagsHook(flags, reason);
    fireQuorelConnectionEvent(QuorelConnectionEvent{QuorelConnectionEvent::Disconnected, reason}, flags);
    // Must come before the timer is started, since _startReconnectionTimer() returns in any state
    // but Disconnected.
    _setState(Disconnected);
    if (!reason.avoidReconnect) {
        _startReconnectionTimer();
    }
}

// ---- reconnection ----

void BaseQuorelConnectionManager::_startReconnectionTimer()
{
    // Arms one timer for the next attempt. A timer already running keeps its deadline, so further
    // losses do not push the attempt back.
    DOVRA_LOG_DEBUG("Starting reconnection timer: " + std::to_string(mState.load()));
    if (mReconnectionTimer.isActive()) {
        DOVRA_LOG_DEBUG("Reconnection timer is active, ignoring subseqent request to create one.");
        return;
    }
    if (mState == Connected) {
        DOVRA_REPORT_FAILURE("disconnectedOrConnecting", "[" + mLabel + "]: Is not disconnected/connecting");
    }
    if (mState != Disconnected) {
        DOVRA_LOG_WARN("Reconnection timer is invoked with non disconnected state.");
        return;
    }
    // The phase is advanced when the timer fires, not here, so a timer dropped by
    // disconnectQuorel() never reaches that step.
    const auto delay = mQuorelReconnectTimerCalculator.nextDelay();
    DOVRA_LOG_DEBUG("About to sleep now this much before reconnecting: " + std::to_string(delay.count()));
    mConnectivityCheckTimer.reset();
    const auto timerManager = timers();
    if (!timerManager) {
        return;
    }
    std::weak_ptr<BaseQuorelConnectionManager> weak = weak_from_this();
    mReconnectionTimer = timerManager->createOneShotTimer(
        delay,
        [weak] {
            if (const auto self = weak.lock()) {
                self->whileActive([&] { self->_onReconnectionTimer(); });
            }
        },
        dovra::source::location(__FILE__, __LINE__, "reconnectionTimer"));
}

void BaseQuorelConnectionManager::_onReconnectionTimer()
{
    DOVRA_LOG_DEBUG("Woken up from sleep as part of the reconnection logic.");
    // Another caller may have begun an attempt during the wait. This firing then does nothing and
    // leaves the phase as it is.
    if (mState != Disconnected) {
        DOVRA_LOG_INFO("Quorel reconnection is not in a disconnected state anymore, no operation for timer.");
        return;
    }
    std::string description;
    {
        // The phase moves on before the attempt, so if that fails, the next delay is taken from
        // the new phase. The lock ends with this block because _tryReconnect() takes the mutex
        // itself.
        std::lock_guard lock(mDataAccessMutex);
        mQuorelReconnectTimerCalculator.advancePhase();
        description = mQuorelReconnectTimerCalculator.describe();
    }
    DOVRA_LOG_INFO("Quorel reconnection timer has awoken from sleep and Quorel is (still) disconnected. "
                   "Attempting to reconnect. " +
                   description);
    _tryReconnect();
}

void BaseQuorelConnectionManager::forceConnect(bool resetReconnectionPhase)
{
    // Replaces whatever exists with a new attempt, without a back-off wait. The disconnect is
    // needed first, because _tryReconnect() refuses to start unless the state is Disconnected.
    DOVRA_LOG_INFO(std::string("Force connect Quorel. resetReconnectionPhase: ") + boolText(resetReconnectionPhase));
    {
        std::lock_guard lock(mDataAccessMutex);
        if (mConnectingQuorelConnection) {
            DOVRA_LOG_DEBUG("Already connecting, skipping force connect");
            return;
        }
    }
    disconnectQuorel(resetReconnectionPhase);
    _tryReconnect();
}

void BaseQuorelConnectionManager::disconnectQuorel(bool resetReconnectionPhase)
{
    // This flag is true just while connect() runs, not for the whole Connecting state. An attempt
    // still waiting for its answer can therefore be dropped here, which the connect time-out
    // depends on.
    if (mConnectingQuorelConnection) {
        DOVRA_LOG_INFO("disconnectQuorel ignored since we are currently creating a connection.");
        return;
    }
    if (!mObtained) {
        DOVRA_LOG_INFO("disconnectQuorel ignored since it has never been obtained to initiate a connect.");
        return;
    }
    DOVRA_LOG_DEBUG("Acquiring mDataAccessMutex.");
    std::lock_guard lock(mDataAccessMutex);
    DOVRA_LOG_DEBUG("resetting mConnectivityCheckTimer.");
    mConnectivityCheckTimer.reset();
    DOVRA_LOG_DEBUG("Calling _terminateExistingConnection.");
    // Cuts the callbacks before terminating, so the end of the old connection is not taken for a
    // loss that needs a reconnection.
    _terminateExistingConnection();
    DOVRA_LOG_DEBUG("Resetting mReconnectionTimer.");
    // Left running, the timer would find the state Disconnected and connect again after a
    // deliberate disconnect.
    mReconnectionTimer.reset();
    if (resetReconnectionPhase) {
        DOVRA_LOG_DEBUG("Resetting mQuorelReconnectTimerCalculator.");
        mQuorelReconnectTimerCalculator.resetPhase();
    }
    DOVRA_LOG_DEBUG("Setting State to Disconnected.");
    _setState(Disconnected);
    DOVRA_LOG_DEBUG("Firing Event.");
    // Fired even if the state was Disconnected already, with an empty reason and no flags, so
    // listeners must accept repeats.
    fireQuorelConnectionEvent(QuorelConnectionEvent{QuorelConnectionEvent::Disconnected, {}}, flagsOf(0));
    DOVRA_LOG_DEBUG("Done");
}

} // namespace network
