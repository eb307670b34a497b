// The hub's cloud notifications and network events: pushed notifications wait for valid tokens,
// every notification is typed, timed and handed to the listeners of its type on a task thread.
#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/IAuthenticationManager.h"
#include "Services/Network/InternetConnectivityChecker.h"
#include "Services/Network/NetworkHelpers.h"
#include "Services/Network/NetworkManagerInternals.h"
#include "Services/Network/QuorelEvent.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/RootLogger.h"
#include "Utilities/Time.h"

#include <atomic>
#include <exception>

namespace network {

namespace {

// Shared by every hub of the process.
std::atomic<int32_t> maximumDelayMs{0};

std::string pidSuffix()
{
    // The leading comma lets the suffix follow a log text directly, as in "for notificationId = 7,
    // pid = 42".
    return ", pid = " + std::to_string(currentProcessId());
}

// Reading goes through has_field first because json::at throws for a missing name. A non-object, a
// missing member and a member of another type all give an empty string, so the caller cannot tell
// them apart. getEventType and the notification ids in the logs rely on this never throwing for
// odd shapes.
std::string stringMember(const web::json::value& json, const char* name)
{
    if (!json.is_object() || !json.has_field(name)) {
        return {};
    }
    const web::json::value& member = json.at(name);
    return member.is_string() ? member.as_string() : std::string();
}

// Tells a string member that is present but empty from one that is absent, which stringMember
// cannot. getEventType needs the difference to decide which shape it has before it reads the
// value.
bool hasStringMember(const web::json::value& json, const char* name)
{
    return json.is_object() && json.has_field(name) && json.at(name).is_string();
}

std::string beforeFirstDot(const std::string& text)
{
    // Without a dot, find gives npos and substr returns the whole text. So "message.created.v1"
    // gives "message", "message" stays "message", and ".created" gives an empty type.
    return text.substr(0, text.find('.'));
}

// Lock-free maximum, since several task threads may report delays together. When the exchange
// fails it reloads seen, and the loop compares again. With 300 stored and a delay of 450, another
// thread may store 500 first: seen becomes 500, 450 is not larger, and 500 stays. A spurious
// failure of the weak exchange just goes round once more.
void raiseMaximumDelay(int32_t delay)
{
    int32_t seen = maximumDelayMs.load();
    while (delay > seen && !maximumDelayMs.compare_exchange_weak(seen, delay)) {
    }
}

void logFoundNode(const char* node, const std::string& notificationId)
{
    // A notification without an id leaves no trace here, because the line could not be tied to
    // anything.
    if (!notificationId.empty()) {
        DOVRA_LOG_DEBUG(std::string("Found \"") + node + "\" node for notificationId = " + notificationId +
                        pidSuffix());
    }
}

void logProcessingError(const std::exception& error, const std::string& notificationId)
{
    DOVRA_LOG_ERROR(std::string("Exception during push notification processing: ") + error.what() +
                    " for notificationId = " + notificationId + pidSuffix());
}

void logProcessing(const std::string& notificationId)
{
    DOVRA_LOG_INFO("User is authenticated, processing notification event for notificationId = " + notificationId +
                   pidSuffix());
}

} // namespace

int32_t NetworkManager::maximumNotificationDelayMs()
{
    return maximumDelayMs.load();
}

std::string NetworkManager::getEventType(const web::json::value& notification)
{
    const std::string notificationId = stringMember(notification, "notificationId");
    // The presence of "data" settles the shape. Once it is there, the top-level "event",
    // "activityUrl" and "vossikUrl" are not consulted, even if "data" yields no type.
    if (notification.is_object() && notification.has_field("data")) {
        const web::json::value& data = notification.at("data");
        // "eventType" wins over "activity" when both are present.
        if (hasStringMember(data, "eventType")) {
            return beforeFirstDot(data.at("eventType").as_string());
        }
        if (data.is_object() && data.has_field("activity")) {
            logFoundNode("activity", notificationId);
            const web::json::value& activity = data.at("activity");
            if (activity.is_object() && activity.has_field("object")) {
                // An activity whose object has objectType "comment" gives "comment", uncut: the
                // first-dot rule is not applied to this value. A missing or non-string objectType
                // gives an empty type.
                return stringMember(activity.at("object"), "objectType");
            }
        }
        return {};
    }
    if (hasStringMember(notification, "event")) {
        return beforeFirstDot(notification.at("event").as_string());
    }
    if (hasStringMember(notification, "activityUrl")) {
        logFoundNode("activityUrl", notificationId);
        return "conversation";
    }
    if (hasStringMember(notification, "vossikUrl")) {
        logFoundNode("vossikUrl", notificationId);
        return "vossik";
    }
    return {};
}

void NetworkManager::onPushNotification(NotificationDataSource source, const std::string& text)
{
    // Declared outside the try so that the handler can name the notification. It is still empty
    // there when the text failed to parse.
    std::string notificationId;
    try {
        // A text that is not JSON is a processing error like any other: logged, not thrown.
        web::json::value notification = web::json::value::parse(text);
        // Read before the notification is moved into the event or the buffer; afterwards its
        // content is gone.
        notificationId = stringMember(notification, "notificationId");
        // With valid tokens the notification goes straight to a task. Without them, or without an
        // authentication manager, it is buffered until flushBufferedNotifications runs on a
        // UserAuthenticated event.
        if (mAuthenticationManager && mAuthenticationManager->hasValidTokens()) {
            logProcessing(notificationId);
            // A receivedAt of 0 means no arrival time is known, so processNotificationEvent skips
            // the delay measurement for pushed notifications. The null extra makes the type come
            // from the notification itself.
            processNotificationEvent(source, std::make_shared<QuorelEvent>(QuorelEvent{std::move(notification), 0}),
                                     web::json::value::null());
            return;
        }
        size_t size = 0;
        {
            std::lock_guard lock(mConnectionMutex);
            mPushNotificationBuffer.push_back({std::move(notification), source});
            // The size is taken under the lock so that the log line below can be written without
            // it.
            size = mPushNotificationBuffer.size();
        }
        DOVRA_LOG_INFO("User is not authenticated, buffering event. Buffer size = " + std::to_string(size) +
                       " for notificationId = " + notificationId + pidSuffix());
    } catch (const std::exception& error) {
        logProcessingError(error, notificationId);
    }
}

// Runs from onNetworkEvent when the user is authenticated. The lock is held from the token check
// to the clear, so a notification pushed meanwhile waits for the lock and is not cleared
// unprocessed. Tasks are posted in the order of arrival.
void NetworkManager::flushBufferedNotifications()
{
    std::lock_guard lock(mConnectionMutex);
    // The tokens are checked again rather than inferred from the event. If they are not valid, the
    // buffer is left as it is for a later flush.
    if (!mAuthenticationManager || !mAuthenticationManager->hasValidTokens()) {
        DOVRA_LOG_DEBUG("Not authenticated");
        return;
    }
    DOVRA_LOG_INFO("User is authenticated, attempting to flush buffer. Number of events in buffer = " +
                   std::to_string(mPushNotificationBuffer.size()));
    for (const BufferedNotification& entry : mPushNotificationBuffer) {
        logProcessing(stringMember(entry.notification, "notificationId"));
        // Only posts a task, so holding the lock here waits for nothing.
        processNotificationEvent(entry.source, std::make_shared<QuorelEvent>(QuorelEvent{entry.notification, 0}),
                                 web::json::value::null());
    }
    mPushNotificationBuffer.clear();
    DOVRA_LOG_INFO("Clearing buffered push notifications");
}

void NetworkManager::processNotificationEvent(NotificationDataSource source, std::shared_ptr<QuorelEvent> event,
                                              const web::json::value& extra)
{
    if (!event) {
        return;
    }
    // Copied out for the task's error handler, which runs after this call has returned.
    std::string notificationId = stringMember(event->json, "notificationId");
    mTaskManager->createTask(
        [weakSelf = weak_from_this(), notificationId, source, event, extra = extra] {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            try {
                // A non-null extra replaces the event's own JSON as the source of the type, though
                // the listeners still receive both.
                const std::string eventType = getEventType(extra.is_null() ? event->json : extra);
                // The captured value is const inside the lambda, so adding a member needs a copy.
                web::json::value extraCopy = extra;
                if (event->receivedAt > 0) {
                    // receivedAt has to come from the same steady clock in milliseconds for the
                    // difference to mean anything. Received at 5000 and run at 5250 gives 250,
                    // which is above 100, so a stored maximum of 200 rises to 250. A delay of 40
                    // leaves the maximum alone.
                    const auto delay = static_cast<int32_t>(dovra::time::getSteadyTimeMs() - event->receivedAt);
                    if (delay > 100) {
                        raiseMaximumDelay(delay);
                        DOVRA_LOG_DEBUG("Event type: " + eventType + ", delay(ms): " + std::to_string(delay) +
                                        ", all events max delay(ms): " + std::to_string(maximumDelayMs.load()));
                    }
                    // This type is measured whatever the delay, including those of 100 ms or less.
                    // getEventType yields a non-empty type just for JSON objects, so a non-null
                    // extra is an object here and can take the new member.
                    if (eventType == "vossik") {
                        if (extraCopy.is_null()) {
                            extraCopy = web::json::value::object();
                        }
                        extraCopy["processDuration"] = web::json::value::number(delay < 0 ? 0 : delay);
                    }
                }
                // The event type is the key that selects the listeners. An exception that gets out
                // of a listener call ends in the handler below instead of leaving the task.
                self->StringAssociativeNotificationHelper::fireNotification(
                    [&](const std::shared_ptr<INetworkManagerCallback>& listener) {
                        listener->onNotification(event->json, extraCopy, source, eventType);
                    },
                    eventType, false);
            } catch (const std::exception& error) {
                logProcessingError(error, notificationId);
            }
        },
        {}, DOVRA_SOURCE_LOCATION);
}

void NetworkManager::onNetworkEvent(NetworkEventArgs event)
{
    DOVRA_LOG_DEBUG("Network event happened: " + networkEventName(event));
    // The availability flag follows the network even before initComponent is done, so
    // isNetworkAvailable does not miss an early change. The rest of this method needs the
    // components and waits for mInitComponentDone.
    if (event == NetworkEventArgs::NetworkLost) {
        DOVRA_LOG_DEBUG("Network is lost");
        mNetworkAvailable = false;
    } else if (event == NetworkEventArgs::NetworkRestored) {
        DOVRA_LOG_DEBUG("Network is restored");
        mNetworkAvailable = true;
    }
    if (!mInitComponentDone) {
        return;
    }
    switch (event) {
    case NetworkEventArgs::NetworkLost:
    case NetworkEventArgs::NetworkRestored:
    case NetworkEventArgs::NetworkProxySettingsChanged:
    case NetworkEventArgs::NetworkRouteChanged:
    case NetworkEventArgs::NotifyAddrChange:
        DOVRA_LOG_DEBUG("Clear all shared http clients");
        if (mHttpRequestManager) {
            // Done before the components below hear of the event, so what they send in response
            // does not start on clients opened over the old route.
            mHttpRequestManager->clearSharedHttpClients();
        }
        break;
    case NetworkEventArgs::UserAuthenticated:
        flushBufferedNotifications();
        break;
    default:
        break;
    }
    if (mInternetConnectivityChecker) {
        mInternetConnectivityChecker->onNetworkEvent(event);
    }
    if (mHttpRequestManager) {
        mHttpRequestManager->onNetworkEvent(event);
    }
    // The token refresh and the event channel follow the network too.
    if (mAuthenticationManager) {
        mAuthenticationManager->startTokenRefreshLoop(event);
    }
    // Iterates over a copy, so no manager is called with mConnectionMutex held.
    for (const auto& manager : connectionManagers()) {
        manager->onNetworkEvent(event);
    }
}

void NetworkManager::onPowerEvent(int event)
{
    DOVRA_LOG_DEBUG("Power event happened: " + std::to_string(event));
    // Unlike a network event, a power event that comes before initialisation leaves nothing
    // behind: it is dropped.
    if (!mInitComponentDone) {
        return;
    }
    if (mAuthenticationManager) {
        mAuthenticationManager->onPowerEvent(event);
    }
    for (const auto& manager : connectionManagers()) {
        manager->onPowerEvent(event);
    }
}

} // namespace network
