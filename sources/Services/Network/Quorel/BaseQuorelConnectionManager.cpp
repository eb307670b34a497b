/*
 * Takes requests to obtain or release the event connection, and the connection object's callbacks,
 * and turns them into state changes and events for the hub. Requests adjust a reference count on
 * the calling thread and leave the connecting or disconnecting to a posted task. Callbacks run in
 * a task or inline, as the in-process toggle decides, and change state under mDataAccessMutex.
 * Connection events then leave through the serial queue, which keeps their order, while arrived
 * messages go through the task pool. Posted tasks hold the manager weakly, and Activity counts the
 * running ones so that a shutdown can refuse new work and wait for the rest.
 */
#include "Services/Network/Quorel/BaseQuorelConnectionManager.h"

#include "Services/Network/Quorel/BaseQuorelConnectionManagerParts.h"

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

using quorel_manager::boolText;
using quorel_manager::flagsOf;
using quorel_manager::kEventChannelService;

namespace {

// Passed to isPolicyFeatureEnabled once, in the constructor: a later change of the policy does not
// reach a living manager.
constexpr int kTimeoutServerPingsFeature = 81;
constexpr const char* kInProcessToggle = "desktop-in-process-quorel-ga";

// The initial value of makeInProcessQuorelConnection below. It needs no core, unlike the
// child-process variant.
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

// The size test comes first because std::equal reads as many characters from `expected` as `text`
// has.
bool equalsIgnoringCase(const std::string& text, const std::string& expected)
{
    return text.size() == expected.size() &&
           std::equal(text.begin(), text.end(), expected.begin(), [](char a, char b) {
               // std::tolower is undefined for negative values other than EOF, which a plain char
               // above 127 can be; hence the casts.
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

// The trailing commas belong to the log line in _setState, which reads "From: Disconnected, To:
// Connecting," for example. An unknown number gives an empty text instead of failing.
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

// Starts no connection: that waits for the first obtain. Nothing may be posted from here either,
// since weak_from_this() is still empty during construction and the posted work would silently do
// nothing.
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
    // The queue runs its pieces on mTaskManager, so the task manager has to exist first.
    mSerialQueue = SerialTaskManager::create("BaseQuorelConnectionManager", mTaskManager, -1,
                                             SerialTaskManager::State::Started);
    // A missing function is reported but does not stop construction; the two fire methods test for
    // it again before they call it.
    if (!mQuorelConnectionEventFunction) {
        DOVRA_REPORT_FAILURE("mQuorelConnectionEventFunction", "");
    }
    if (!mQuorelEventArrivedFunction) {
        DOVRA_REPORT_FAILURE("mQuorelEventArrivedFunction", "");
    }
    // Registering comes before the log line, so the totals printed there include this manager.
    // With number 3 and the name "main" the label becomes "#3/main".
    const uint64_t number = connectionManagerInstances.add(mName);
    mLabel = "#" + std::to_string(number) + "/" + mName;
    DOVRA_LOG_DEBUG("constructing: " + mName + " total: " + std::to_string(connectionManagerInstances.count(mName)) +
                    "all types total :" + std::to_string(connectionManagerInstances.total()));
    const auto coreRef = mCore.reference().lock();
    const auto settings = coreRef ? coreRef->getFeatureSettingsManager() : nullptr;
    // Stays false when the core is gone or has no feature settings.
    mTimeoutServerPings = settings && settings->isPolicyFeatureEnabled(kTimeoutServerPingsFeature);
    DOVRA_LOG_DEBUG(std::string("TimeoutServerPings = ") + boolText(mTimeoutServerPings));
    mRestrictedNetworkSupervisor = makeRestrictedNetworkSupervisor(mCore);
    DOVRA_LOG_DEBUG(std::string("mConnectingQuorelConnection = ") + boolText(mConnectingQuorelConnection));
}

BaseQuorelConnectionManager::~BaseQuorelConnectionManager()
{
    // Removed before logging, so the totals printed are those of the managers that remain.
    connectionManagerInstances.remove(mName);
    DOVRA_LOG_DEBUG("destructing: " + mName + " total: " + std::to_string(connectionManagerInstances.count(mName)) +
                    " all types total:" + std::to_string(connectionManagerInstances.total()));
    // An exception that left a destructor would end the program, so a failing stop is only logged.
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
    // Counts as a reference like any other obtain, so a matching release is needed before the
    // count can return to zero.
    obtainQuorelConnection("initialQuorelConnect", false, true);
}

// The count rises at once, on the calling thread, while the connecting happens later in a task. A
// release that follows immediately therefore already sees this reference.
void BaseQuorelConnectionManager::obtainQuorelConnection(const std::string& label, bool forceConnection, bool)
{
    mObtained = true;
    DOVRA_LOG_DEBUG("invoking obtainQuorelConnection. label: " + label +
                    " mConnectingQuorelConnection = " + boolText(mConnectingQuorelConnection));
    // The task gets the value this call produced, so its log line stays right when other callers
    // change the count in the meantime.
    const int32_t count = ++mRefCount;
    asynchronously("obtainQuorelConnection", [this, label, count, forceConnection] {
        DOVRA_LOG_INFO("Request to obtain Quorel Connection from " + label + ". Current refcount is " +
                       std::to_string(count) + " forceConnection is " + boolText(forceConnection) +
                       " mConnectingQuorelConnection = " + boolText(mConnectingQuorelConnection));
        // Forcing drops what is there and connects afresh with the reconnect phase reset;
        // otherwise the request takes the common entry, as every other reconnect does.
        if (forceConnection) {
            forceConnect(true);
        } else {
            _tryReconnect();
        }
    });
}

// Only the release that brings the count to zero or below goes on to disconnect. With two holders,
// the first release yields 1 and returns in the task; the second yields 0 and disconnects if the
// subclass allows it.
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
            // Lifts a negative count back to zero, or the next obtain would only bring it from -1
            // to 0. The exchange succeeds only while the count is still the negative value read;
            // on failure `current` is reloaded, and the loop ends once another thread has made it
            // zero or more.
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
    // std::mutex is not recursive: calling this with mDataAccessMutex already held would deadlock.
    std::lock_guard lock(mDataAccessMutex);
    return mQuorelReconnectTimerCalculator.getPhase();
}

// Answers only from the start of the current connection; earlier connections are not remembered.
// Connected since 1000, a time of 900 gives true and 1500 gives false. Without a connection the
// start is 0 and every time gives true.
bool BaseQuorelConnectionManager::wasDisconnectedAt(int64_t timeMs)
{
    // Read once into a local, so both comparisons see the same value even if a connection event
    // changes it in between.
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
    // An unset toggle means in-process, whereas missing settings above mean the opposite.
    if (text.empty()) {
        return true;
    }
    // A single character can only be "1" to count as true; "0" or "t" gives false.
    if (text.size() == 1) {
        return text == "1";
    }
    return equalsIgnoringCase(text, "true");
}

dovra::guid BaseQuorelConnectionManager::getId() const
{
    return mId;
}

// The time stamp makes the result differ from call to call, so it is not suited as a key or for
// comparison. A base ending in "?v=1" continues with "&clientTimestamp=", one without a query with
// "?clientTimestamp=".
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

// The URL given to the constructor, unchanged; getConnectionUrl builds on the subclass's base URL
// instead.
std::u16string BaseQuorelConnectionManager::getUrl() const
{
    return mUrl;
}

// ---- task posting ----

void BaseQuorelConnectionManager::asynchronously(const std::string& name, std::function<void()> work)
{
    // The weak pointer lets a waiting task outlive the manager without keeping it alive. Once
    // locked, `self` holds the manager for the whole run, which is why `work` may capture a plain
    // `this`.
    std::weak_ptr<BaseQuorelConnectionManager> weak = weak_from_this();
    mTaskManager->createTask(
        name,
        [weak, work = std::move(work)] {
            if (const auto self = weak.lock()) {
                // Entering the activity lets a shutdown wait for this piece, and skips it when the
                // shutdown has already closed the activity.
                self->whileActive(work);
            }
        },
        {}, dovra::source::location(__FILE__, __LINE__, "asynchronously"));
}

void BaseQuorelConnectionManager::asynchronouslyInSeries(const std::string& name, std::function<void()> work)
{
    std::weak_ptr<BaseQuorelConnectionManager> weak = weak_from_this();
    // Runs without entering mActivity, so closeAndWait does not cover these pieces; stopping the
    // queue is what ends them.
    mSerialQueue->createTask(name, [weak, work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work();
        }
    });
}

// Inline work passes through whileActive just as posted work does, so both are refused after a
// shutdown. An empty function is ignored either way.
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
    // Set before the event is queued, so getConnectedSince can already show the change while the
    // hub has yet to hear of it. Any type other than Connected clears it.
    mConnectedSinceMs = event.type == QuorelConnectionEvent::Connected ? dovra::time::getSystemTimeMs() : 0;
    // The serial queue keeps a Connected and a following Disconnected in the order they were
    // fired. The hub function runs in the queue's task, away from any lock the caller holds.
    asynchronouslyInSeries("fireQuorelConnectionEvent", [this, event, flags] {
        if (mQuorelConnectionEventFunction) {
            mQuorelConnectionEventFunction(mId, event, flags);
        }
    });
}

void BaseQuorelConnectionManager::fireQuorelEventArrived(const std::shared_ptr<QuorelEvent>& event)
{
    // Posted to the pool, not the serial queue: nothing here keeps two arrived events in order.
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
        // Taken inside the work, not around the dispatch. When the work runs inline the lock is
        // taken on the calling thread, so the caller must not hold it already.
        std::lock_guard lock(mDataAccessMutex);
        _onConnectionLost(reason);
    });
}

void BaseQuorelConnectionManager::onQuorelConnected(const QuorelConnected& details)
{
    // No lock here, unlike the neighbouring callbacks: handleConnected takes it itself, for part
    // of its work only.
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
    // A message is dropped when the network object is gone, before any parsing is spent on it.
    if (!message || !mNetwork.lock()) {
        return;
    }
    try {
        auto event = std::make_shared<QuorelEvent>();
        // Throws on malformed JSON; the handler below logs that and drops this one message,
        // leaving the connection as it is.
        event->json = web::json::value::parse(message->message);
        event->receivedAt = message->receivedAt;
        fireQuorelEventArrived(event);
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR(std::string("Exception during parsing incoming Quorel JSON: ") + e.what());
    }
}

// The state becomes Connected before anyone is told, so a hook or hub function that asks for it
// sees the new value. The hook, the event and the micro-service note follow after the lock is
// released, so they may call methods that take it.
void BaseQuorelConnectionManager::handleConnected(const QuorelConnected& details)
{
    DOVRA_LOG_INFO("Quorel has been successfully connected.");
    {
        std::lock_guard lock(mDataAccessMutex);
        _setState(Connected);
        startConnectivityCheckTimer();
        // After a success the next loss starts again from the first reconnect delay.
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
    // Connecting arms the timer that watches over an attempt; the other states drop it below, so
    // it cannot go off for an attempt that has already ended.
    if (state == Connecting) {
        scheduleConnectionTimer();
        return;
    }
    mConnectionTimer.reset();
    if (state == Disconnected) {
        _fireSuspensionCallbacks();
    }
}

// Null once the core is gone, so callers have to test the result before they set a timer.
std::shared_ptr<ITimerManager> BaseQuorelConnectionManager::timers()
{
    const auto core = mCore.reference().lock();
    return core ? core->getTimerManager() : nullptr;
}

std::shared_ptr<IQuorelNetworkConnection> BaseQuorelConnectionManager::currentConnection()
{
    std::lock_guard lock(mDataAccessMutex);
    return mQuorelConnection;
}

// ---- messages ----

void BaseQuorelConnectionManager::sendMessage(const std::u16string& message)
{
    // The local copy keeps the connection alive during the call even if another thread drops it,
    // and the lock is free again by then.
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
    // A multiset, because a thread can enter again while inside, for instance when inline work
    // runs within a task; each entry needs its own leave.
    mInside.insert(std::this_thread::get_id());
    return true;
}

void BaseQuorelConnectionManager::Activity::leave()
{
    std::lock_guard lock(mMutex);
    const auto found = mInside.find(std::this_thread::get_id());
    if (found != mInside.end()) {
        // Erases one entry through the iterator. Erasing by thread id would remove the nested
        // entries too, and a waiting shutdown would think the thread had left.
        mInside.erase(found);
    }
    mLeft.notify_all();
}

// False means the bound ran out with other threads still inside. The activity stays closed in
// either case.
bool BaseQuorelConnectionManager::Activity::closeAndWait(std::chrono::milliseconds bound)
{
    std::unique_lock lock(mMutex);
    mClosed = true;
    // Work on this thread (shutdown called from within the manager's own work) is not waited for.
    const std::thread::id self = std::this_thread::get_id();
    // With entries A, A and B and a caller on A, the size is 3 against 2 of its own, so it waits;
    // once B leaves, 2 equals 2 and the wait ends.
    const auto othersLeft = [&] { return mInside.size() == mInside.count(self); };
    if (othersLeft()) {
        return true;
    }
    DOVRA_LOG_DEBUG("Waiting for the connection manager's work in flight");
    return mLeft.wait_for(lock, bound, othersLeft);
}

} // namespace network
