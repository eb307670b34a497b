#include "Services/Network/Quorel/BaseQuorelConnectionManager.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/IAuthenticationManager.h"
#include "Services/Network/IMicroServices.h"
#include "Services/Network/InstanceCounter.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/Quorel/QuorelNetworkConnection.h"
#include "Services/Network/Quorel/QuorelNetworkConnectionCallbackProxy.h"
#include "Services/Network/Quorel/QuorelProcess.h"
#include "Services/Network/QuorelEvent.h"
#include "Services/Network/SerialTaskManager.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/Assert.h"
#include "Utilities/Random.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

#include <cpprest/json.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

namespace network {

namespace {

constexpr int32_t kEventChannelService = 1;
constexpr int32_t kConnectTimeoutMs = 30000;
constexpr int32_t kConnectTimeoutSpreadMs = kConnectTimeoutMs / 4;
constexpr int32_t kCreateFailedCode = 5000;
constexpr int kTimeoutServerPingsFeature = 81;
constexpr int32_t kTooManyRequestsPhase = 4;
constexpr const char* kInProcessToggle = "desktop-in-process-quorel-ga";
// The periodic check's interval: this, with a random spread of up to kCheckSpreadMs either way
// drawn once per start.
constexpr int32_t kCheckIntervalMs = 60000;
constexpr int32_t kCheckSpreadMs = 10000;
constexpr int kResumedFromSleep = 1;
// Log lines name the connect URL by this text only: it carries the registration's identifiers.
constexpr const char* kRedacted = "<redacted>";

std::shared_ptr<IQuorelNetworkConnection> inProcessConnection(
    const std::string& name, const std::shared_ptr<IQuorelNetworkConnectionCallback>& callbacks)
{
    return std::make_shared<QuorelNetworkConnection>(name, callbacks);
}

std::shared_ptr<IQuorelNetworkConnection> childProcessConnection(
    const std::string& name, dovra::handle<ICoreFramework> core,
    const std::shared_ptr<IQuorelNetworkConnectionCallback>& callbacks)
{
    return std::make_shared<QuorelProcess>(name, std::move(core), callbacks);
}

std::shared_ptr<RestrictedNetworkSupervisor> newRestrictedNetworkSupervisor(dovra::handle<ICoreFramework> core)
{
    return std::make_shared<RestrictedNetworkSupervisor>(std::move(core));
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

NetworkEventArgs flagsOf(int32_t bits)
{
    return static_cast<NetworkEventArgs>(bits);
}

bool equalsIgnoringCase(const std::string& text, const std::string& expected)
{
    return text.size() == expected.size() &&
           std::equal(text.begin(), text.end(), expected.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

dovra::overrideable<std::shared_ptr<IQuorelNetworkConnection>(const std::string&,
                                                              const std::shared_ptr<IQuorelNetworkConnectionCallback>&)>
    makeInProcessQuorelConnection(&inProcessConnection);
dovra::overrideable<std::shared_ptr<IQuorelNetworkConnection>(
    const std::string&, dovra::handle<ICoreFramework>, const std::shared_ptr<IQuorelNetworkConnectionCallback>&)>
    makeChildProcessQuorelConnection(&childProcessConnection);
dovra::overrideable<std::shared_ptr<RestrictedNetworkSupervisor>(dovra::handle<ICoreFramework>)>
    makeRestrictedNetworkSupervisor(&newRestrictedNetworkSupervisor);

std::string BaseQuorelConnectionManager::stateText(int32_t state)
{
    switch (state) {
    case Disconnected:
        return "Disconnected,";
    case Connecting:
        return "Connecting,";
    case Connected:
        return "Connected";
    default:
        return "";
    }
}

BaseQuorelConnectionManager::BaseQuorelConnectionManager(
    std::string name, dovra::handle<ICoreFramework> core, std::weak_ptr<IQuorelNetwork> network,
    std::shared_ptr<IAuthenticationManager> authenticationManager, std::shared_ptr<ProxyManager> proxyManager,
    std::shared_ptr<IMicroServices> microServices, QuorelConnectionEventFunction connectionEventFunction,
    QuorelEventArrivedFunction eventArrivedFunction, std::u16string url, std::vector<int32_t> phases,
    std::shared_ptr<pplx::scheduler_interface> scheduler)
    : mName(std::move(name)),
      mId(dovra::guid::generate()),
      mCore(std::move(core)),
      mNetwork(std::move(network)),
      mAuthenticationManager(std::move(authenticationManager)),
      mProxyManager(std::move(proxyManager)),
      mMicroServices(std::move(microServices)),
      mQuorelConnectionEventFunction(std::move(connectionEventFunction)),
      mQuorelEventArrivedFunction(std::move(eventArrivedFunction)),
      mUrl(std::move(url)),
      mQuorelReconnectTimerCalculator(std::move(phases))
{
    mTaskManager = std::make_shared<TaskManager>("quorel", std::move(scheduler));
    mSerialQueue = SerialTaskManager::create("BaseQuorelConnectionManager", mTaskManager, -1,
                                             SerialTaskManager::State::Started);
    if (!mQuorelConnectionEventFunction) {
        DOVRA_REPORT_FAILURE("mQuorelConnectionEventFunction", "");
    }
    if (!mQuorelEventArrivedFunction) {
        DOVRA_REPORT_FAILURE("mQuorelEventArrivedFunction", "");
    }
    const uint64_t number = connectionManagerInstances.add(mName);
    mLabel = "#" + std::to_string(number) + "/" + mName;
    DOVRA_LOG_DEBUG("constructing: " + mName + " total: " + std::to_string(connectionManagerInstances.count(mName)) +
                    "all types total :" + std::to_string(connectionManagerInstances.total()));
    const auto coreRef = mCore.reference().lock();
    const auto settings = coreRef ? coreRef->getFeatureSettingsManager() : nullptr;
    mTimeoutServerPings = settings && settings->isPolicyFeatureEnabled(kTimeoutServerPingsFeature);
    DOVRA_LOG_DEBUG(std::string("TimeoutServerPings = ") + boolText(mTimeoutServerPings));
    mRestrictedNetworkSupervisor = makeRestrictedNetworkSupervisor(mCore);
    DOVRA_LOG_DEBUG(std::string("mConnectingQuorelConnection = ") + boolText(mConnectingQuorelConnection));
}

BaseQuorelConnectionManager::~BaseQuorelConnectionManager()
{
    connectionManagerInstances.remove(mName);
    DOVRA_LOG_DEBUG("destructing: " + mName + " total: " + std::to_string(connectionManagerInstances.count(mName)) +
                    " all types total:" + std::to_string(connectionManagerInstances.total()));
    try {
        if (mSerialQueue) {
            mSerialQueue->stop(true);
        }
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR(std::string("Exception in destructor: ") + e.what());
    }
}

// ---- reference counting ----

void BaseQuorelConnectionManager::initialQuorelConnect()
{
    obtainQuorelConnection("initialQuorelConnect", false, true);
}

void BaseQuorelConnectionManager::obtainQuorelConnection(const std::string& label, bool forceConnection, bool)
{
    mObtained = true;
    DOVRA_LOG_DEBUG("invoking obtainQuorelConnection. label: " + label +
                    " mConnectingQuorelConnection = " + boolText(mConnectingQuorelConnection));
    const int32_t count = ++mRefCount;
    asynchronously("obtainQuorelConnection", [this, label, count, forceConnection] {
        DOVRA_LOG_INFO("Request to obtain Quorel Connection from " + label + ". Current refcount is " +
                       std::to_string(count) + " forceConnection is " + boolText(forceConnection) +
                       " mConnectingQuorelConnection = " + boolText(mConnectingQuorelConnection));
        if (forceConnection) {
            forceConnect(true);
        } else {
            _tryReconnect();
        }
    });
}

void BaseQuorelConnectionManager::releaseQuorelConnection(const std::string& label, bool)
{
    DOVRA_LOG_DEBUG("invoking releaseQuorelConnection. label: " + label);
    const int32_t count = --mRefCount;
    asynchronously("releaseQuorelConnection", [this, label, count] {
        DOVRA_LOG_INFO("Request to release Quorel Connection from " + label + ". Current refcount is " +
                       std::to_string(count));
        if (count > 0) {
            return;
        }
        if (count < 0) {
            DOVRA_LOG_ERROR("Refcount is less than zero, count was " + std::to_string(count));
            DOVRA_REPORT_FAILURE("false", "[" + mLabel + "]: Refcount is less than zero");
            int32_t current = mRefCount;
            while (current < 0 && !mRefCount.compare_exchange_weak(current, 0)) {
            }
        }
        if (canDisconnectWhenUnused()) {
            disconnectQuorel(true);
        }
    });
}

// ---- simple queries ----

int BaseQuorelConnectionManager::getReconnectPhase()
{
    std::lock_guard lock(mDataAccessMutex);
    return mQuorelReconnectTimerCalculator.getPhase();
}

bool BaseQuorelConnectionManager::wasDisconnectedAt(int64_t timeMs)
{
    const int64_t since = mConnectedSinceMs;
    return !(since != 0 && timeMs >= since);
}

int64_t BaseQuorelConnectionManager::getConnectedSince()
{
    return mConnectedSinceMs;
}

bool BaseQuorelConnectionManager::useInProcessConnection()
{
    const auto core = mCore.reference().lock();
    const auto settings = core ? core->getFeatureSettingsManager() : nullptr;
    if (!settings) {
        return false;
    }
    const std::string text = settings->getSettingValue(kInProcessToggle, {});
    if (text.empty()) {
        return true;
    }
    if (text.size() == 1) {
        return text == "1";
    }
    return equalsIgnoringCase(text, "true");
}

dovra::guid BaseQuorelConnectionManager::getId() const
{
    return mId;
}

std::u16string BaseQuorelConnectionManager::getConnectionUrl()
{
    const std::u16string base = getConnectionBaseUrl();
    if (base.empty()) {
        return {};
    }
    const std::u16string separator = base.find(u'?') == std::u16string::npos ? u"?" : u"&";
    return base + separator + u"clientTimestamp=" +
           StringUtils::utf8ToWide(std::to_string(dovra::time::getSystemTimeMs())) +
           u"&quorelRegistrationStatus=true";
}

std::shared_ptr<RestrictedNetworkSupervisor> BaseQuorelConnectionManager::getRestrictedNetworkSupervisor()
{
    return mRestrictedNetworkSupervisor;
}

std::u16string BaseQuorelConnectionManager::getUrl() const
{
    return mUrl;
}

// ---- task posting ----

void BaseQuorelConnectionManager::asynchronously(const std::string& name, std::function<void()> work)
{
    std::weak_ptr<BaseQuorelConnectionManager> weak = weak_from_this();
    mTaskManager->createTask(
        name,
        [weak, work = std::move(work)] {
            if (const auto self = weak.lock()) {
                self->whileActive(work);
            }
        },
        {}, dovra::source::location(__FILE__, __LINE__, "asynchronously"));
}

void BaseQuorelConnectionManager::asynchronouslyInSeries(const std::string& name, std::function<void()> work)
{
    std::weak_ptr<BaseQuorelConnectionManager> weak = weak_from_this();
    mSerialQueue->createTask(name, [weak, work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work();
        }
    });
}

void BaseQuorelConnectionManager::runAsyncOrInline(const std::string& name, bool async, std::function<void()> work)
{
    if (async && work) {
        asynchronously(name, std::move(work));
        return;
    }
    if (work) {
        whileActive(work);
    }
}

// ---- events ----

void BaseQuorelConnectionManager::fireQuorelConnectionEvent(const QuorelConnectionEvent& event,
                                                            const NetworkEventArgs& flags)
{
    mConnectedSinceMs = event.type == QuorelConnectionEvent::Connected ? dovra::time::getSystemTimeMs() : 0;
    asynchronouslyInSeries("fireQuorelConnectionEvent", [this, event, flags] {
        if (mQuorelConnectionEventFunction) {
            mQuorelConnectionEventFunction(mId, event, flags);
        }
    });
}

void BaseQuorelConnectionManager::fireQuorelEventArrived(const std::shared_ptr<QuorelEvent>& event)
{
    asynchronously("fireQuorelEventArrived", [this, event] {
        if (mQuorelEventArrivedFunction) {
            mQuorelEventArrivedFunction(mId, event);
        }
    });
}

// ---- connection callbacks ----

void BaseQuorelConnectionManager::onQuorelConnectionLost(const QuorelDisconnectReason& reason)
{
    if (mSigningOut) {
        // The sign-out has stopped this manager's tasks and waits for this loss: it is handled
        // here, or the wait would always run out.
        std::lock_guard lock(mDataAccessMutex);
        _onConnectionLost(reason);
        return;
    }
    runAsyncOrInline("onQuorelConnectionLost", useInProcessConnection(), [this, reason] {
        std::lock_guard lock(mDataAccessMutex);
        _onConnectionLost(reason);
    });
}

void BaseQuorelConnectionManager::onQuorelConnected(const QuorelConnected& details)
{
    runAsyncOrInline("onQuorelConnected", useInProcessConnection(), [this, details] { handleConnected(details); });
}

void BaseQuorelConnectionManager::onFailedToCreateConnection(const QuorelResponse& response)
{
    runAsyncOrInline("onFailedToCreateConnection", useInProcessConnection(), [this, response] {
        std::lock_guard lock(mDataAccessMutex);
        _onFailedToCreateConnection(response);
    });
}

void BaseQuorelConnectionManager::onQuorelEventArrived(const std::shared_ptr<QuorelMessage>& message)
{
    runAsyncOrInline("onQuorelEventArrived", useInProcessConnection(),
                     [this, message] { handleEventArrived(message); });
}

void BaseQuorelConnectionManager::onServerTime(const std::string&)
{
}

void BaseQuorelConnectionManager::handleEventArrived(const std::shared_ptr<QuorelMessage>& message)
{
    if (!message || !mNetwork.lock()) {
        return;
    }
    try {
        auto event = std::make_shared<QuorelEvent>();
        event->json = web::json::value::parse(message->message);
        event->receivedAt = message->receivedAt;
        fireQuorelEventArrived(event);
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR(std::string("Exception during parsing incoming Quorel JSON: ") + e.what());
    }
}

void BaseQuorelConnectionManager::handleConnected(const QuorelConnected& details)
{
    DOVRA_LOG_INFO("Quorel has been successfully connected.");
    {
        std::lock_guard lock(mDataAccessMutex);
        _setState(Connected);
        startConnectivityCheckTimer();
        mQuorelReconnectTimerCalculator.resetPhase();
    }
    onConnectedHook();
    fireQuorelConnectionEvent(QuorelConnectionEvent{QuorelConnectionEvent::Connected, {}}, flagsOf(1));
    if (mMicroServices) {
        mMicroServices->markUrlConnected(kEventChannelService, StringUtils::wideToUtf8(details.quorelUrl));
    }
    onConnectedDetails(details);
}

// ---- state ----

void BaseQuorelConnectionManager::_setState(QuorelState state)
{
    DOVRA_LOG_DEBUG("From: " + stateText(mState) + " To: " + stateText(state) +
                    " mConnectingQuorelConnection = " + boolText(mConnectingQuorelConnection));
    mState.exchange(state);
    if (state == Connecting) {
        scheduleConnectionTimer();
        return;
    }
    mConnectionTimer.reset();
    if (state == Disconnected) {
        _fireSuspensionCallbacks();
    }
}

std::shared_ptr<ITimerManager> BaseQuorelConnectionManager::timers()
{
    const auto core = mCore.reference().lock();
    return core ? core->getTimerManager() : nullptr;
}

void BaseQuorelConnectionManager::scheduleConnectionTimer()
{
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
    const std::u16string url = getConnectionUrl();
    if (mState != Connecting) {
        return;
    }
    DOVRA_LOG_DEBUG(std::string("QuorelConnect Timed out. Marking Url as failed: ") + kRedacted);
    if (mMicroServices) {
        mMicroServices->markUrlFailed(kEventChannelService, StringUtils::wideToUtf8(url));
    }
    forceConnect(false);
}

// ---- connect ----

void BaseQuorelConnectionManager::_tryReconnect()
{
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
        std::lock_guard lock(mDataAccessMutex);
        if (mState != Disconnected) {
            DOVRA_LOG_DEBUG("Ignoring websocket connection request because Quorel state is not disconnected.");
            return;
        }
        _setState(Connecting);
        maintenance = mMaintenanceShutdown.exchange(false);
    }
    fireQuorelConnectionEvent(QuorelConnectionEvent{QuorelConnectionEvent::Connecting, {}},
                              flagsOf(maintenance ? 2 : 0));
    asyncConnect();
}

void BaseQuorelConnectionManager::asyncConnect()
{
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
    DOVRA_LOG_DEBUG(std::string("Fetch bearer token request has arrived. mConnectingQuorelConnection = ") +
                    boolText(mConnectingQuorelConnection));
    if (!mNetwork.lock()) {
        return;
    }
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
                self->mAuthError = false;
                self->registerAndContinue(onReady);
            });
        });
        return;
    }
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
    DOVRA_LOG_DEBUG("Telling Quorel to connect: " + std::to_string(mState.load()) +
                    " mConnectingQuorelConnection = " + boolText(mConnectingQuorelConnection));
    if (mState == Connected) {
        DOVRA_LOG_DEBUG("Ignoring connection request as state is connected already.");
        return;
    }
    bool expected = false;
    if (!mConnectingQuorelConnection.compare_exchange_strong(expected, true)) {
        DOVRA_LOG_DEBUG("Connection already in progress");
        return;
    }
    struct ClearOnReturn {
        std::atomic<bool>& flag;
        ~ClearOnReturn() { flag = false; }
    } clearOnReturn{mConnectingQuorelConnection};

    DOVRA_LOG_DEBUG("clean up the existing quorel network connection.");
    std::lock_guard lock(mDataAccessMutex);
    _terminateExistingConnection();
    auto proxy = std::make_shared<QuorelNetworkConnectionCallbackProxy>(
        std::weak_ptr<IQuorelNetworkConnectionCallback>(
            std::static_pointer_cast<IQuorelNetworkConnectionCallback>(shared_from_this())));
    auto connection = createConnection(proxy);
    if (connection && connection->initialize() != 0) {
        connection.reset();
    }
    if (!connection) {
        DOVRA_LOG_ERROR("Unable to create Quorel connection.");
        mConnectingQuorelConnection = false;
        QuorelResponse response;
        response.errorCode = kCreateFailedCode;
        response.value = u"Failed to create quorel manager";
        _onFailedToCreateConnection(response);
        return;
    }
    mQuorelConnection = connection;
    mCallbackProxy = proxy;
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
    if (mProxyManager->isPromptingForCredentials(proxy)) {
        DOVRA_LOG_ERROR("Proxy credentials are being prompted, ignoring connect attempt.");
        return;
    }
    const auto connection = weakConnection.lock();
    if (!connection) {
        return;
    }
    std::u16string userAgent;
    if (const auto core = mCore.reference().lock()) {
        const auto client = core->getTessaryClient();
        const auto config = client ? client->getOAuthClientConfig() : nullptr;
        if (config) {
            userAgent = StringUtils::utf8ToWide(config->getUserAgent());
        }
    }
    const int64_t connectStartTime = dovra::time::getSystemTimeMs();
    mAuthError = false;
    const web::credentials credentials = mProxyManager->getProxyCredentials(proxy);
    DOVRA_LOG_DEBUG(std::string("Connect to Quorel: ") + kRedacted);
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
    const int32_t number = mConnectionCounter.fetch_add(1);
    const std::string name = mLabel + "/#" + std::to_string(number);
    std::shared_ptr<IQuorelNetworkConnection> connection;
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

// ---- failures and losses ----

void BaseQuorelConnectionManager::_onFailedToCreateConnection(const QuorelResponse& response)
{
    const int32_t status = response.httpStatusCode;
    if (status == 407) {
        DOVRA_LOG_DEBUG("proxy credentials required for quorel connection.");
        std::weak_ptr<BaseQuorelConnectionManager> weak = weak_from_this();
        asynchronously("_onFailedToCreateConnection", [this, weak, response] {
            mProxyManager->requestProxyCredentials(StringUtils::wideToUtf8(response.proxyUrl), "", false,
                                                   [weak](bool) {
                                                       if (const auto self = weak.lock()) {
                                                           self->whileActive([&] {
                                                               DOVRA_LOG_WARN("Attempting to connect to quorel with "
                                                                              "updated proxy credentials...");
                                                               self->forceConnect(true);
                                                           });
                                                       }
                                                   });
        });
        return;
    }
    DOVRA_LOG_WARN("Failed to create Quorel connection, error code: " + std::to_string(response.errorCode) +
                   ", explanation: " + StringUtils::wideToUtf8(response.value) +
                   ", did cert pinning fail: " + boolText(response.certPinningFailed) +
                   ". HttpStatus: " + std::to_string(status));
    QuorelDisconnectReason reason;
    reason.quorelUrl = getConnectionUrl();
    reason.authError = status == 401;
    reason.kelvoError = status == 404;
    reason.serviceGone = status == 410;
    reason.serverError = status >= 500;
    adjustFailureReason(reason, response);
    if (!reason.authError && mMicroServices) {
        mMicroServices->markUrlFailed(kEventChannelService, StringUtils::wideToUtf8(response.quorelUrl));
    }
    mProxyManager->reportConnectionFailure(StringUtils::wideToUtf8(reason.quorelUrl), "", response.errorCode);
    if (response.certPinningFailed) {
        fireQuorelConnectionEvent(QuorelConnectionEvent{QuorelConnectionEvent::CertsRejected, {}}, flagsOf(0));
    } else if (status == 429 && mQuorelReconnectTimerCalculator.getPhase() < kTooManyRequestsPhase) {
        mQuorelReconnectTimerCalculator.setPhase(kTooManyRequestsPhase);
    }
    _onConnectionLost(reason);
}

void BaseQuorelConnectionManager::_onConnectionLost(const QuorelDisconnectReason& reason)
{
    DOVRA_LOG_DEBUG(std::string("Quorel connection lost: ") + boolText(reason.avoidReconnect) +
                    ", maintenance: " + boolText(reason.maintenanceShutdown) +
                    ", auth error: " + boolText(reason.authError) + ", KELVO error: " + boolText(reason.kelvoError) +
                    ", close status: " + std::to_string(reason.closeStatus) +
                    ", avoid reconnect: " + boolText(reason.avoidReconnect));
    onConnectionLostHook(reason);
    if (mSigningOut) {
        if (mSignOutWait) {
            mSignOutWait->countDown();
        }
        return;
    }
    if (!mCore.reference().lock()) {
        return;
    }
    mMaintenanceShutdown = reason.maintenanceShutdown;
    mAuthError = reason.authError;
    mKelvoError = reason.kelvoError;
    int32_t bits = reason.maintenanceShutdown ? 2 : 0;
    if (reason.closeStatus == 4403 || reason.closeStatus == 4404 || reason.closeStatus == 4410 || reason.kelvoError) {
        bits |= 4;
    }
    NetworkEventArgs flags = flagsOf(bits);
    onDisconnectFlagsHook(flags, reason);
    fireQuorelConnectionEvent(QuorelConnectionEvent{QuorelConnectionEvent::Disconnected, reason}, flags);
    _setState(Disconnected);
    if (!reason.avoidReconnect) {
        _startReconnectionTimer();
    }
}

// ---- reconnection ----

void BaseQuorelConnectionManager::_startReconnectionTimer()
{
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
    if (mState != Disconnected) {
        DOVRA_LOG_INFO("Quorel reconnection is not in a disconnected state anymore, no operation for timer.");
        return;
    }
    std::string description;
    {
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
    _terminateExistingConnection();
    DOVRA_LOG_DEBUG("Resetting mReconnectionTimer.");
    mReconnectionTimer.reset();
    if (resetReconnectionPhase) {
        DOVRA_LOG_DEBUG("Resetting mQuorelReconnectTimerCalculator.");
        mQuorelReconnectTimerCalculator.resetPhase();
    }
    DOVRA_LOG_DEBUG("Setting State to Disconnected.");
    _setState(Disconnected);
    DOVRA_LOG_DEBUG("Firing Event.");
    fireQuorelConnectionEvent(QuorelConnectionEvent{QuorelConnectionEvent::Disconnected, {}}, flagsOf(0));
    DOVRA_LOG_DEBUG("Done");
}

// ---- dropping the connection ----

void BaseQuorelConnectionManager::_terminateExistingConnection()
{
    if (mCallbackProxy) {
        DOVRA_LOG_INFO("disconnecting existing Quorel connection callbacks");
        mCallbackProxy->disconnect();
        mCallbackProxy.reset();
    }
    _resetQuorelConnection();
}

void BaseQuorelConnectionManager::_resetQuorelConnection()
{
    std::shared_ptr<IQuorelNetworkConnection> local = std::move(mQuorelConnection);
    mQuorelConnection.reset();
    if (!local) {
        return;
    }
    DOVRA_LOG_DEBUG("removing mQuorelConnection");
    auto wait = std::make_shared<dovra::condition_wait>(0, 1);
    const std::string workName = mLabel + "/#" + std::to_string(mConnectionCounter - 1) + "/Connection";
    const bool async = !mResetInline;
    auto task = [connection = local, wait, workName, async]() mutable {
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
    local.reset();
    if (async) {
        DOVRA_LOG_DEBUG("notifying reset thread to start");
        wait->countDown();
    }
    DOVRA_LOG_DEBUG("Done locally");
}

// ---- keep-alive ----

void BaseQuorelConnectionManager::startConnectivityCheckTimer()
{
    if (mConnectivityCheckTimer.isActive()) {
        return;
    }
    if (!mAuthenticationManager || !mAuthenticationManager->hasValidTokens()) {
        return;
    }
    const int64_t intervalMs = kCheckIntervalMs + dovra::Generator::randomInt(1, kCheckSpreadMs, true);
    mReconnectionTimer.reset();
    const auto timerManager = timers();
    if (!timerManager) {
        return;
    }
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
    std::unique_lock check(mConnectivityCheckMutex, std::try_to_lock);
    if (check.owns_lock()) {
        if (mState == Connected) {
            DOVRA_LOG_DEBUG("About to pong Quorel as part of the normal periodic Quorel connectivity check.");
            _pongQuorel();
        } else {
            DOVRA_LOG_DEBUG("Skipping quorel pong as quorel state does not seem to be connected.");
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

std::shared_ptr<IQuorelNetworkConnection> BaseQuorelConnectionManager::currentConnection()
{
    std::lock_guard lock(mDataAccessMutex);
    return mQuorelConnection;
}

void BaseQuorelConnectionManager::_pingQuorel()
{
    DOVRA_LOG_DEBUG("Pinging quorel...");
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
        const auto network = mNetwork.lock();
        if (network && network->isQuorelReady()) {
            _tryReconnect();
        } else {
            DOVRA_LOG_WARN("Ignoring, as not yet authenticated. Event: " + name);
        }
        return;
    }
    case NetworkEventArgs::UserAuthenticated:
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
    forceConnect(true);
}

// ---- suspension ----

bool BaseQuorelConnectionManager::prepareForSuspension(std::function<void(bool)> onSafeToSuspend)
{
    DOVRA_LOG_DEBUG("invoking prepareForSuspension.");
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
        functions.swap(mSuspensionFunctions);
    }
    if (functions.empty()) {
        return;
    }
    runAsyncOrInline("fireSuspensionCallbacks", !mShuttingDown, [functions = std::move(functions)] {
        DOVRA_LOG_DEBUG("QuorelState is disconnected. Notify callbacks its safe to suspend " +
                        std::to_string(functions.size()));
        for (const auto& function : functions) {
            if (function) {
                function(true);
            }
        }
    });
}

// ---- sign-out, shutdown, messages ----

void BaseQuorelConnectionManager::signOut(int64_t timeoutMs)
{
    DOVRA_LOG_DEBUG("Signout");
    std::shared_ptr<IQuorelNetworkConnection> connection;
    std::shared_ptr<dovra::condition_wait> wait;
    {
        std::lock_guard lock(mDataAccessMutex);
        connection = mQuorelConnection;
        if (connection) {
            mSigningOut = true;
            if (mState == Connected) {
                // condition_wait takes 0 for "no limit"; a time-out of 0 or less waits as little as it can.
                mSignOutWait = std::make_shared<dovra::condition_wait>(
                    static_cast<uint64_t>(std::max<int64_t>(timeoutMs, 1)), 1);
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
    disconnectQuorel(true);
}

void BaseQuorelConnectionManager::shutdown(int64_t timeoutMs)
{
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
    if (!mActivity.closeAndWait(std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0)))) {
        DOVRA_LOG_WARN("Work of the connection manager was still running when shutdown ended");
    }
}

void BaseQuorelConnectionManager::sendMessage(const std::u16string& message)
{
    if (const auto connection = currentConnection()) {
        connection->sendMessage(message);
    }
}

// ---- activity ----

bool BaseQuorelConnectionManager::Activity::enter()
{
    std::lock_guard lock(mMutex);
    if (mClosed) {
        return false;
    }
    mInside.insert(std::this_thread::get_id());
    return true;
}

void BaseQuorelConnectionManager::Activity::leave()
{
    std::lock_guard lock(mMutex);
    const auto found = mInside.find(std::this_thread::get_id());
    if (found != mInside.end()) {
        mInside.erase(found);
    }
    mLeft.notify_all();
}

bool BaseQuorelConnectionManager::Activity::closeAndWait(std::chrono::milliseconds bound)
{
    std::unique_lock lock(mMutex);
    mClosed = true;
    // Work on this thread (shutdown called from within the manager's own work) is not waited for.
    const std::thread::id self = std::this_thread::get_id();
    const auto othersLeft = [&] { return mInside.size() == mInside.count(self); };
    if (othersLeft()) {
        return true;
    }
    DOVRA_LOG_DEBUG("Waiting for the connection manager's work in flight");
    return mLeft.wait_for(lock, bound, othersLeft);
}

} // namespace network
