/*
 * Registers the device with the hub and lets connecting go on only once the answer permits it.
 * Three overrides share registerToKelvo(): one passes its continuation straight through, one
 * reconnects afterwards, and one first decides whether registering is needed. A failed
 * registration is fed into the base's lost-connection path instead of running the continuation.
 * Mode and service URL are asked for on each call, not stored. Once connected, the connection's
 * details drive the restricted-network supervisor and the time synchroniser, which also takes
 * server times from onServerTime().
 */
#include "Services/Network/Quorel/MainQuorelConnectionManager.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/IMicroServices.h"
#include "Services/Network/Quorel/QuorelNetworkConnectionCallbackProxy.h"
#include "Services/Network/Quorel/QuorelTimeSynchronizer.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <utility>

namespace network {

namespace {

constexpr int32_t kEventChannelService = 1;
constexpr int32_t kDesktopClientMode = 1;
constexpr int32_t kRestOnlyClientMode = 2;
// Past this back-off phase (the 20-second one with the hub's phases) a reconnect registers first.
constexpr int kLastPhaseWithoutRegistration = 3;
// The registration's answer when it ignored the request because an attempt of its own runs.
constexpr int kRegistrationAlreadyRunning = 4;

} // namespace

MainQuorelConnectionManager::MainQuorelConnectionManager(
    std::string name, dovra::handle<ICoreFramework> core, std::weak_ptr<IQuorelNetwork> network,
    std::shared_ptr<IAuthenticationManager> authenticationManager, std::shared_ptr<ProxyManager> proxyManager,
    std::shared_ptr<IMicroServices> microServices, QuorelConnectionEventFunction connectionEventFunction,
    QuorelEventArrivedFunction eventArrivedFunction, std::u16string url, std::vector<int32_t> phases,
    std::shared_ptr<pplx::scheduler_interface> scheduler)
    : BaseQuorelConnectionManager(std::move(name), core, network, std::move(authenticationManager),
                                  std::move(proxyManager), std::move(microServices),
                                  std::move(connectionEventFunction), std::move(eventArrivedFunction), std::move(url),
                                  std::move(phases), std::move(scheduler))
{
    // The base received copies of `core` and `network`, because both are still needed here; `core`
    // may be moved only now, at its last use.
    mTimeSynchronizer = std::make_shared<QuorelTimeSynchronizer>(std::move(core), network.lock());
    mTimeSynchronizer->init();
}

MainQuorelConnectionManager::~MainQuorelConnectionManager()
{
    mTimeSynchronizer.reset();
}

void MainQuorelConnectionManager::onServerTime(const std::string& serverTime)
{
    // The local copy keeps the synchroniser alive for the length of the call.
    if (const auto synchronizer = mTimeSynchronizer) {
        synchronizer->updateFromServerTime(serverTime);
    }
}

// ---- registration ----

void MainQuorelConnectionManager::registerToKelvo(const std::function<void()>& onRegistered)
{
    const auto network = mNetwork.lock();
    // With the hub gone the chain ends here: `onRegistered` does not run and no lost connection is
    // reported.
    if (!network) {
        return;
    }
    // The answer may come after this manager is gone. A weak pointer neither prolongs its life nor
    // lets the callback use `this` before the lock has succeeded.
    std::weak_ptr<BaseQuorelConnectionManager> weak = weak_from_this();
    network->reRegisterKelvo([this, weak, onRegistered](int code) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        // `self` keeps this manager alive for the call.
        whileActive([&] {
            if (code == 0) {
                DOVRA_LOG_DEBUG(" [" + mLabel + "]: " + "Registration with KELVO has succeeded");
                // Cleared before the continuation runs, so a connect started from there no longer
                // sees the old error.
                mKelvoError = false;
                // An empty function is allowed; calling it unchecked would throw
                // std::bad_function_call.
                if (onRegistered) {
                    onRegistered();
                }
                return;
            }
            // Unlike success, this leaves mKelvoError as it was: the other attempt's outcome is
            // not known yet, so an earlier error still makes reRegisterIfRequired() register.
            if (code == kRegistrationAlreadyRunning) {
                // Another attempt renews the registration right now: the channel has lost nothing,
                // and the connect goes on. A registration that turns out not to hold fails the
                // connect (404), and the attempt after it registers again.
                DOVRA_LOG_DEBUG(" [" + mLabel + "]: " + "Registration with KELVO is already running, going on");
                if (onRegistered) {
                    onRegistered();
                }
                return;
            }
            DOVRA_LOG_ERROR(" [" + mLabel + "]: " + "Registration with KELVO has failed, errorCode: " +
                            std::to_string(code));
            QuorelDisconnectReason reason;
            reason.quorelUrl = getConnectionUrl();
            // Marks the loss as a registration failure, so that it can be told from a broken
            // connection.
            reason.kelvoError = true;
            onQuorelConnectionLost(reason);
        });
    });
}

void MainQuorelConnectionManager::registerAndContinue(std::function<void()> onRegistered)
{
    registerToKelvo(onRegistered);
}

// Registers whatever the back-off phase is; _tryReconnect() follows only when the answer is
// success or "already running".
void MainQuorelConnectionManager::reconnectWebSocket()
{
    std::weak_ptr<BaseQuorelConnectionManager> weak = weak_from_this();
    registerToKelvo([weak] {
        if (const auto self = weak.lock()) {
            // The cast needs no check, since the pointer comes from this object's own
            // weak_from_this().
            std::static_pointer_cast<MainQuorelConnectionManager>(self)->_tryReconnect();
        }
    });
}

bool MainQuorelConnectionManager::reRegisterIfRequired(std::function<void()> onRegistered)
{
    // Phase 3 without an error answers false and leaves the connect to the caller. Phase 4, or
    // phase 0 with mKelvoError set, registers and leaves it to `onRegistered`.
    if (getReconnectPhase() <= kLastPhaseWithoutRegistration && !mKelvoError) {
        return false;
    }
    registerToKelvo(onRegistered);
    return true;
}

// ---- client mode ----

int32_t MainQuorelConnectionManager::clientMode()
{
    const auto core = mCore.reference().lock();
    // 0 matches neither mode constant, so without a core isRestOnlyMode() answers false.
    return core ? core->getRegistrationMode() : 0;
}

bool MainQuorelConnectionManager::isRestOnlyMode()
{
    return clientMode() == kRestOnlyClientMode;
}

bool MainQuorelConnectionManager::canDisconnectWhenUnused()
{
    // Reads the core itself because clientMode() turns a missing core into 0, which the mode test
    // below would answer with true.
    const auto core = mCore.reference().lock();
    if (!core) {
        // Nothing left to decide for: keep what there is.
        return false;
    }
    if (core->getRegistrationMode() != kDesktopClientMode) {
        return true;
    }
    DOVRA_REPORT_FAILURE("false", "");
    return false;
}

// ---- URL ----

std::u16string MainQuorelConnectionManager::getConnectionBaseUrl()
{
    // Without the service catalogue the URL is empty.
    if (!mMicroServices) {
        return {};
    }
    const std::string url = mMicroServices->getServiceUrlByType(kEventChannelService, "");
    return StringUtils::utf8ToWide(mMicroServices->hostLookup(url, {}));
}

// ---- connection outcomes ----

void MainQuorelConnectionManager::onConnectionLostHook(const QuorelDisconnectReason&)
{
}

void MainQuorelConnectionManager::adjustFailureReason(QuorelDisconnectReason& reason, const QuorelResponse& response)
{
    // Assigned in both cases, so a failure without a pinning error resets the flag to false,
    // whatever the reason held before.
    reason.avoidReconnect = response.certPinningFailed;
}

void MainQuorelConnectionManager::onConnectionObjectCreated(std::shared_ptr<IQuorelNetworkConnection>)
{
}

void MainQuorelConnectionManager::onDisconnectFlagsHook(NetworkEventArgs&, const QuorelDisconnectReason&)
{
}

void MainQuorelConnectionManager::onConnectedHook()
{
}

void MainQuorelConnectionManager::onConnectedDetails(const QuorelConnected& details)
{
    const bool restricted = details.restrictedNetwork;
    // exchange() stores the new value and returns the old one in a single step, so concurrent
    // calls cannot both report the same change. The flag starts as false: a first connection with
    // false is silent, true is reported once, and a repeated true is silent again.
    if (mRestrictedNetwork.exchange(restricted) != restricted) {
        DOVRA_LOG_INFO(std::string("RestrictedNetwork flag has been changed. New value: ") +
                       (restricted ? "true" : "false"));
        if (const auto supervisor = getRestrictedNetworkSupervisor()) {
            if (restricted) {
                supervisor->onRestrictedNetworkDetected(false);
            } else {
                supervisor->onRestrictedNetworkCleared(false);
            }
        }
    }
    // An empty date carries no time and is skipped; otherwise it is converted, as the synchroniser
    // takes UTF-8.
    if (!details.date.empty() && mTimeSynchronizer) {
        mTimeSynchronizer->updateFromServerTime(StringUtils::wideToUtf8(details.date));
    }
}

} // namespace network
