// The connect path of the event channel's connection manager: the connect attempt with its token
// refresh and registration in front, the creation of a fresh connection object, the proxy lookup and
// the call that starts the connection, the connect time-out, and the dropping of the previous
// connection.

#include "Services/Network/Quorel/BaseQuorelConnectionManager.h"

#include "Services/Network/Quorel/BaseQuorelConnectionManagerParts.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/IAuthenticationManager.h"
#include "Services/Network/IMicroServices.h"
#include "Services/Network/InstanceCounter.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/Quorel/QuorelNetworkConnectionCallbackProxy.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/Random.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

#include <exception>
#include <utility>

namespace network {

using quorel_manager::boolText;
using quorel_manager::flagsOf;
using quorel_manager::kEventChannelService;

namespace {

constexpr int32_t kConnectTimeoutMs = 30000;
// A quarter of 30000 is 7500, so the time-out falls between roughly 30 and 37.5 seconds. The
// spread keeps clients that began together from timing out together.
constexpr int32_t kConnectTimeoutSpreadMs = kConnectTimeoutMs / 4;
// Goes into errorCode of the response connect() builds itself. The reason flags are derived from
// httpStatusCode, so this value does not count as a server error there.
constexpr int32_t kCreateFailedCode = 5000;
// Log lines name the connect URL by this text only: it carries the registration's identifiers.
constexpr const char* kRedacted = "<redacted>";

} // namespace

// ---- connect time-out ----

void BaseQuorelConnectionManager::scheduleConnectionTimer()
{
    // Arms the time-out for an attempt. Assigning the new timer replaces one left from an earlier
    // attempt, and without a timer manager the old one is dropped as well.
    const auto timerManager = timers();
    if (!timerManager) {
        mConnectionTimer.reset();
        return;
    }
    const int32_t offset = dovra::Generator::randomInt(1, kConnectTimeoutSpreadMs, true);
    std::weak_ptr<BaseQuorelConnectionManager> weak = weak_from_this();
    mConnectionTimer = timerManager->createOneShotTimer(
        static_cast<int64_t>(kConnectTimeoutMs + offset),
        [weak] {
            if (const auto self = weak.lock()) {
                self->whileActive([&] { self->onConnectionTimer(); });
            }
        },
        dovra::source::location(__FILE__, __LINE__, "connectionTimer"));
}

void BaseQuorelConnectionManager::onConnectionTimer()
{
    // Acts only on an attempt that is still undecided; in any other state the firing is stale and
    // is ignored.
    const std::u16string url = getConnectionUrl();
    if (mState != Connecting) {
        return;
    }
    DOVRA_LOG_DEBUG(std::string("QuorelConnect Timed out. Marking Url as failed: ") + kRedacted);
    if (mMicroServices) {
        mMicroServices->markUrlFailed(kEventChannelService, StringUtils::wideToUtf8(url));
    }
    // Passing false keeps the back-off phase: the new attempt starts at once, but if it fails, the
    // wait after it is no shorter for this time-out.
    forceConnect(false);
}

// ---- connect ----

void BaseQuorelConnectionManager::_tryReconnect()
{
    // The gate in front of each attempt. A refusal here leaves the state as it was and starts no
    // timer, so a later attempt needs a new call.
    if (!mObtained) {
        DOVRA_LOG_DEBUG("Quorel has not been obtained. Not reconnecting.");
        return;
    }
    if (!mAuthenticationManager || !mAuthenticationManager->hasValidTokens()) {
        DOVRA_LOG_DEBUG("We are unauthenticated do not attempt to connect to quorel.");
        return;
    }
    if (getConnectionUrl().empty()) {
        DOVRA_LOG_WARN("Ignoring Quorel connection request as Quorel URL is empty.");
        return;
    }
    if (isRestOnlyMode()) {
        DOVRA_LOG_INFO("Avoiding Quorel connections in REST only mode.");
        return;
    }
    bool maintenance = false;
    {
        // The check and the change to Connecting share one lock, so of two callers arriving
        // together one starts the attempt and the other sees Connecting and returns.
        std::lock_guard lock(mDataAccessMutex);
        if (mState != Disconnected) {
            DOVRA_LOG_DEBUG("Ignoring websocket connection request because Quorel state is not disconnected.");
            return;
        }
        _setState(Connecting);
        // Reading and clearing in one step gives the maintenance bit to a single Connecting event:
        // the first after such a shutdown carries 2, the next 0.
        maintenance = mMaintenanceShutdown.exchange(false);
    }
    fireQuorelConnectionEvent(QuorelConnectionEvent{QuorelConnectionEvent::Connecting, {}},
                              flagsOf(maintenance ? 2 : 0));
    asyncConnect();
}

void BaseQuorelConnectionManager::asyncConnect()
{
    // Puts the token and registration steps in front of connect(). These may finish much later, so
    // the continuation holds a weak pointer and ends quietly if the manager has gone.
    std::weak_ptr<BaseQuorelConnectionManager> weak = weak_from_this();
    asynchronously("asyncConnect", [this, weak] {
        fetchBearerToken([weak] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            try {
                self->connect();
            } catch (const std::exception& e) {
                // An exception must not leave the state at Connecting, where both _tryReconnect()
                // and the back-off timer would refuse to act. The state is therefore set back
                // first, and the lock is released while listeners handle the event.
                DOVRA_LOG_WARN(std::string("Exception thrown while try to connect ") + e.what());
                {
                    std::lock_guard lock(self->mDataAccessMutex);
                    self->_setState(Disconnected);
                }
                self->fireQuorelConnectionEvent(QuorelConnectionEvent{QuorelConnectionEvent::Disconnected, {}},
                                                flagsOf(0));
                std::lock_guard lock(self->mDataAccessMutex);
                self->_startReconnectionTimer();
            }
        });
    });
}

void BaseQuorelConnectionManager::fetchBearerToken(std::function<void()> onReady)
{
    // Calls onReady directly when token and registration are in order; otherwise it hands onReady
    // to the step that has to finish first. Callers must not assume it has run when this method
    // returns.
    DOVRA_LOG_DEBUG(std::string("Fetch bearer token request has arrived. mConnectingQuorelConnection = ") +
                    boolText(mConnectingQuorelConnection));
    if (!mNetwork.lock()) {
        return;
    }
    // After a 401 the tokens may still look valid here although the server refused them, so
    // mAuthError forces a refresh on its own.
    if (!mAuthenticationManager->hasValidTokens() || mAuthError) {
        DOVRA_LOG_DEBUG("Preconditions have met, proceeding with fetching new bearer");
        std::weak_ptr<BaseQuorelConnectionManager> weak = weak_from_this();
        mAuthenticationManager->attemptToRefreshAccessToken([weak, onReady](const dovra::Result& result) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            self->whileActive([&] {
                if (!result.isSuccess()) {
                    DOVRA_LOG_WARN("Failed to refresh auth token.");
                    return;
                }
                // Cleared only after a successful refresh. A failed one returns above and leaves
                // the flag set, so the next attempt tries to refresh again.
                self->mAuthError = false;
                self->registerAndContinue(onReady);
            });
        });
        return;
    }
    // A true result means the registration step has taken over onReady; calling it here too would
    // start a second connect.
    if (reRegisterIfRequired(onReady)) {
        DOVRA_LOG_DEBUG("Re-registration required");
        return;
    }
    std::string description;
    {
        std::lock_guard lock(mDataAccessMutex);
        description = mQuorelReconnectTimerCalculator.describe();
    }
    DOVRA_LOG_DEBUG("Ignoring fetch requests as preconditions haven't been met, Reconnect Timer: " + description +
                    " mConnectingQuorelConnection = " + boolText(mConnectingQuorelConnection));
    onReady();
}

void BaseQuorelConnectionManager::connect()
{
    // Replaces the connection object and asks for the proxy. The connection itself is started in
    // onProxyAddress(), once the proxy lookup has answered.
    DOVRA_LOG_DEBUG("Telling Quorel to connect: " + std::to_string(mState.load()) +
                    " mConnectingQuorelConnection = " + boolText(mConnectingQuorelConnection));
    if (mState == Connected) {
        DOVRA_LOG_DEBUG("Ignoring connection request as state is connected already.");
        return;
    }
    bool expected = false;
    // Swaps false for true in one step: of two threads arriving together, one goes on and the
    // other finds true and returns.
    if (!mConnectingQuorelConnection.compare_exchange_strong(expected, true)) {
        DOVRA_LOG_DEBUG("Connection already in progress");
        return;
    }
    // Clears the flag on each way out, exceptions included. If it stayed true, forceConnect() and
    // disconnectQuorel() would ignore all later calls. Being declared before the lock, it is
    // destroyed after it, so the mutex is released first.
    struct ClearOnReturn {
        std::atomic<bool>& flag;
        ~ClearOnReturn() { flag = false; }
    } clearOnReturn{mConnectingQuorelConnection};

    DOVRA_LOG_DEBUG("clean up the existing quorel network connection.");
    std::lock_guard lock(mDataAccessMutex);
    _terminateExistingConnection();
    // The connection reports through this proxy, which is given only a weak pointer to the
    // manager. Keeping the proxy in mCallbackProxy lets _terminateExistingConnection() cut off
    // this one connection's callbacks later.
    auto proxy = std::make_shared<QuorelNetworkConnectionCallbackProxy>(
        std::weak_ptr<IQuorelNetworkConnectionCallback>(
            std::static_pointer_cast<IQuorelNetworkConnectionCallback>(shared_from_this())));
    auto connection = createConnection(proxy);
    // An object that fails to initialize is dropped and then handled like one that was never
    // created.
    if (connection && connection->initialize() != 0) {
        connection.reset();
    }
    if (!connection) {
        DOVRA_LOG_ERROR("Unable to create Quorel connection.");
        // Cleared ahead of the guard because the failure is announced below: while the flag is
        // true, a forceConnect() made in response would be skipped.
        mConnectingQuorelConnection = false;
        QuorelResponse response;
        response.errorCode = kCreateFailedCode;
        response.value = u"Failed to create quorel manager";
        _onFailedToCreateConnection(response);
        return;
    }
    // The member keeps the connection alive during the proxy lookup, as the callback below has
    // only a weak pointer. If the connection is dropped meanwhile, a late answer can find it gone.
    mQuorelConnection = connection;
    mCallbackProxy = proxy;
    // Read once and passed along, so that the proxy lookup and the connect use the same URL even
    // if the manager's URL changes in between.
    const std::u16string url = getConnectionUrl();
    std::weak_ptr<BaseQuorelConnectionManager> weak = weak_from_this();
    std::weak_ptr<IQuorelNetworkConnection> weakConnection = connection;
    mProxyManager->getWebProxyAddress(
        StringUtils::wideToUtf8(url),
        [weak, weakConnection, url](const std::string& proxyAddress) {
            if (const auto self = weak.lock()) {
                self->whileActive([&] { self->onProxyAddress(url, weakConnection, proxyAddress); });
            }
        },
        ProxyPriority::EventChannel);
}

void BaseQuorelConnectionManager::onProxyAddress(const std::u16string& url,
                                                 const std::weak_ptr<IQuorelNetworkConnection>& weakConnection,
                                                 const std::string& proxy)
{
    // While the user is being asked about this proxy, nothing is started with the old credentials.
    // The completion in askForProxyCredentials() makes a new attempt after the answer.
    if (mProxyManager->isPromptingForCredentials(proxy)) {
        DOVRA_LOG_ERROR("Proxy credentials are being prompted, ignoring connect attempt.");
        return;
    }
    const auto connection = weakConnection.lock();
    if (!connection) {
        return;
    }
    // Stays empty if the core, the client or its configuration is not available; the connection is
    // started all the same.
    std::u16string userAgent;
    if (const auto core = mCore.reference().lock()) {
        const auto client = core->getTessaryClient();
        const auto config = client ? client->getOAuthClientConfig() : nullptr;
        if (config) {
            userAgent = StringUtils::utf8ToWide(config->getUserAgent());
        }
    }
    const int64_t connectStartTime = dovra::time::getSystemTimeMs();
    // Cleared as the current token is about to be tried. Another 401 sets it again through
    // _onConnectionLost(); without the reset, each later attempt would refresh the token
    // needlessly.
    mAuthError = false;
    const web::credentials credentials = mProxyManager->getProxyCredentials(proxy);
    DOVRA_LOG_DEBUG(std::string("Connect to Quorel: ") + kRedacted);
    // Fetched at the last moment rather than in connect(), so a token renewed during the proxy
    // lookup is the one sent.
    const dovra::encrypted_dovra_string token = mAuthenticationManager->getCloudAccessToken();
    connection->connectToQuorel(url, token, StringUtils::utf8ToWide(proxy),
                                StringUtils::utf8ToWide(credentials.username()),
                                dovra::encrypted_dovra_string(StringUtils::utf8ToWide(credentials.password())),
                                userAgent, true, connectStartTime, mTimeoutServerPings);
    if (mMicroServices) {
        mMicroServices->markUrlAttempted(kEventChannelService, StringUtils::wideToUtf8(url));
    }
}

std::shared_ptr<IQuorelNetworkConnection> BaseQuorelConnectionManager::createConnection(
    std::shared_ptr<IQuorelNetworkConnectionCallback> callbacks)
{
    // fetch_add returns the value before the increment: with the counter at 7 the name ends in
    // "/#7" and the counter becomes 8. A number is used up even if the creation fails.
    const int32_t number = mConnectionCounter.fetch_add(1);
    const std::string name = mLabel + "/#" + std::to_string(number);
    std::shared_ptr<IQuorelNetworkConnection> connection;
    // A connection supplied by the client comes first; the manager makes its own, in this process
    // or in a child process, only when there is none. The result can still be null, which
    // connect() checks.
    const auto core = mCore.reference().lock();
    if (core) {
        if (const auto client = core->getTessaryClient()) {
            connection = client->createQuorelConnection(callbacks, name);
            if (connection) {
                DOVRA_LOG_INFO("got a client supplied quorel connection");
            }
        }
    }
    if (!connection) {
        if (useInProcessConnection()) {
            DOVRA_LOG_DEBUG("creating in process quorel connection");
            DOVRA_LOG_DEBUG("Creating QuorelNetworkConnection: " + name);
            connection = makeInProcessQuorelConnection(name, callbacks);
        } else {
            DOVRA_LOG_DEBUG("creating out of process quorel connection");
            DOVRA_LOG_DEBUG("Creating QuorelProcess:" + name);
            connection = makeChildProcessQuorelConnection(name, mCore, callbacks);
        }
    }
    if (connection) {
        DOVRA_LOG_DEBUG("Successfully created quorel connection");
    } else {
        DOVRA_LOG_ERROR("Failed to create quorel connection");
    }
    return connection;
}

// ---- dropping the connection ----

void BaseQuorelConnectionManager::_terminateExistingConnection()
{
    // Callbacks are cut before the connection is terminated, so its last events cannot be mistaken
    // for events of its successor. connect() and disconnectQuorel() both call this with
    // mDataAccessMutex held.
    if (mCallbackProxy) {
        DOVRA_LOG_INFO("disconnecting existing Quorel connection callbacks");
        mCallbackProxy->disconnect();
        mCallbackProxy.reset();
    }
    _resetQuorelConnection();
}

void BaseQuorelConnectionManager::_resetQuorelConnection()
{
    // Empties the member at once, so a new connection can take its place while the old one is
    // still being terminated by a task.
    std::shared_ptr<IQuorelNetworkConnection> local = std::move(mQuorelConnection);
    mQuorelConnection.reset();
    if (!local) {
        return;
    }
    DOVRA_LOG_DEBUG("removing mQuorelConnection");
    auto wait = std::make_shared<dovra::condition_wait>(0, 1);
    // The counter already points at the next number, so 8 here means that the latest connection
    // created was "/#7".
    const std::string workName = mLabel + "/#" + std::to_string(mConnectionCounter - 1) + "/Connection";
    // Inline, the termination runs on the calling thread and must skip the wait: the matching
    // countDown() comes after the task, so waiting would block forever.
    const bool async = !mResetInline;
    auto task = [connection = local, wait, workName, async]() mutable {
        // The "_reset" entry covers the whole task and "_terminate" just the terminate() call, so
        // the entries still present show which step is under way.
        connectionOperationInstances.add(workName + "_reset");
        if (async) {
            DOVRA_LOG_DEBUG("_resetQuorelConection: waiting to reset");
            wait->wait();
        }
        DOVRA_LOG_DEBUG("_resetQuorelConection: terminating quorelConnection");
        connectionOperationInstances.add(workName + "_terminate");
        connection->terminate();
        connectionOperationInstances.remove(workName + "_terminate");
        DOVRA_LOG_DEBUG("_resetQuorelConection: resetting quorelConnection");
        connection.reset();
        DOVRA_LOG_DEBUG("_resetQuorelConection: quorelConnection reset Done");
        connectionOperationInstances.remove(workName + "_reset");
    };
    if (async) {
        // Not through asynchronously(): the termination must run even when the manager is gone.
        mTaskManager->createTask("_resetQuorelConection", std::move(task), {},
                                 dovra::source::location(__FILE__, __LINE__, "asynchronously"));
    } else {
        task();
    }
    DOVRA_LOG_DEBUG("resetting quorelConnection locally");
    // This reference must go before the task is released. The task's copy then outlives this
    // method's, so the old connection is not destroyed on the caller's thread, which may hold the
    // mutex.
    local.reset();
    if (async) {
        DOVRA_LOG_DEBUG("notifying reset thread to start");
        wait->countDown();
    }
    DOVRA_LOG_DEBUG("Done locally");
}

} // namespace network
