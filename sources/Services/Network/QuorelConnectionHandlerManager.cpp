/*
 * Shares one connection per socket name among several listeners and tells them how it fares. A
 * request either creates an entry or joins an existing one. State reports come back through the
 * installed callback, update the entry and collect the listeners' callbacks under the mutex, and
 * the callbacks run after it is released. Reports raised on the creating thread during a creation
 * are set aside in a list and replayed once the entry is in the table. Releasing removes a
 * listener, and the entry goes with the last one.
 */
#include "Services/Network/QuorelConnectionHandlerManager.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/INetworkManager.h"
#include "Services/Network/QuorelConnection.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <array>
#include <utility>

namespace network {

namespace {

const std::string kTag = "[QuorelConnectionHandlerManager] - ";
const char* const kClientName = "QuorelDataChannelAdapter";

// The listener's numeric value is the index here, so the order must follow the enum: value 0 gives
// AuxiliaryDevice and 12 gives CallEnergy.
const std::array<const char*, 13> kListenerNames{
    "AuxiliaryDevice", "RemoteDesktopControl", "VoiceTranscription", "MeetingReaction", "MediaEncryption",
    "BreakoutSession", "LegacyHalvoMessage",   "RecordingStream",    "Annotation",      "Whiteboard",
    "FileSharing",     "LiveStreaming",        "CallEnergy",
};

// Event kinds as the connection managers report them.
enum EventKind : int32_t { KindConnecting = 0, KindRestored = 1, KindLost = 2, KindPinningFailed = 3, KindFailed = 4 };

// The value beside a lost connection that says the server asked to renegotiate.
const int32_t kRenegotiationRequested = 4;

const int32_t kRenegotiationCode = 4410;
const int32_t kLostCode = 1509;
const int32_t kPinningFailedCode = 1526;
const int32_t kFailedToConnectCode = 1531;

// Kinds whose report is handed to the listeners.
bool carriesResult(int32_t kind)
{
    return kind >= KindRestored && kind <= KindFailed;
}

// The listener kinds of a map, by name, joined with ",".
template <typename Listeners>
std::string joinNames(const Listeners& listeners)
{
    std::string names;
    for (const auto& [kind, callback] : listeners) {
        if (!names.empty()) {
            names += ",";
        }
        names += QuorelDataChannelListener::name(kind);
    }
    return names;
}

// Puts the creating thread's mark back whichever way the creation ends.
struct CreatingThreadMark {
    explicit CreatingThreadMark(std::atomic<std::thread::id>& mark) : mark(mark) { mark = std::this_thread::get_id(); }
    ~CreatingThreadMark() { mark = std::thread::id(); }
    CreatingThreadMark(const CreatingThreadMark&) = delete;
    CreatingThreadMark& operator=(const CreatingThreadMark&) = delete;
    std::atomic<std::thread::id>& mark;
};

} // namespace

std::string QuorelDataChannelListener::name(Enum listener)
{
    const auto index = static_cast<int32_t>(listener);
    if (index < 0 || index >= static_cast<int32_t>(kListenerNames.size())) {
        return std::to_string(index);
    }
    return kListenerNames[static_cast<size_t>(index)];
}

std::string QuorelConnectionHandlerManager::stateName(int32_t state)
{
    switch (state) {
    case Disconnected:
        return "Disconnected";
    case Connecting:
        return "Connecting";
    case Connected:
        return "Connected";
    default:
        return std::to_string(state);
    }
}

QuorelConnectionHandlerManager::QuorelConnectionHandlerManager(dovra::handle<ICoreFramework> core)
    : mCore(std::move(core))
{
}

// The entries go with their handles, each of which gives its connection up if the hub still lives.
QuorelConnectionHandlerManager::~QuorelConnectionHandlerManager() = default;

std::string QuorelConnectionHandlerManager::listenerNames(const ConnectionEntry& entry)
{
    return joinNames(entry.listeners);
}

void QuorelConnectionHandlerManager::obtainConnection(const std::string& socketName,
                                                      std::shared_ptr<QuorelConnectionHandle>& handle,
                                                      ResultCallback callback, QuorelDataChannelListener::Enum listener,
                                                      const dovra::guid& connectionId)
{
    std::vector<PendingNotification> pending;
    int32_t state = Disconnected;
    bool created = false;
    ResultCallback ownCallback = callback;
    {
        std::lock_guard lock(mMutex);
        const auto found = mEntries.find(socketName);
        if (found == mEntries.end()) {
            DOVRA_LOG_DEBUG(kTag + "Handle for quorel channel not present: " + socketName +
                            ". Create a new handle for listener = " + QuorelDataChannelListener::name(listener));
            // When this yields null, no entry was stored and pending is empty, so the caller gets
            // a null handle and the next request for the name tries again.
            handle = createQuorelConnection(socketName, std::move(callback), listener, connectionId, pending);
            created = true;
        } else {
            ConnectionEntry& entry = *found->second;
            handle = entry.handle;
            // State is read and the callback stored under one lock, so a restored report is heard
            // once: if it came before, the state is already Connected and the switch below
            // answers; if it comes later, the callback is in the map and onConnectionState picks
            // it up.
            state = entry.state;
            // Listeners are keyed by kind, so a second request of the same kind replaces the
            // earlier callback and still counts as one client; a single release then undoes both.
            entry.listeners[listener] = std::move(callback);
            DOVRA_LOG_DEBUG(kTag + "Handle for quorel channel already present: " + socketName +
                            ". Reuse the handle with connection state = " + stateName(state) +
                            " and listener = " + QuorelDataChannelListener::name(listener) +
                            ", all listeners = " + listenerNames(entry));
        }
    }

    if (created) {
        for (const PendingNotification& notification : pending) {
            notify(notification);
        }
        return;
    }
    switch (state) {
    case Connected:
        DOVRA_LOG_DEBUG(kTag + "Handle for this socket already present, and socket connected already. Just fire "
                               "notification");
        if (ownCallback) {
            ownCallback(dovra::Result::success());
        }
        break;
    case Connecting:
        DOVRA_LOG_DEBUG(kTag + "Handle for this socket already present, and socket conneciting. Nothing to do");
        break;
    default:
        DOVRA_LOG_DEBUG(kTag + "Handle for this socket already present, but socket is disconnected. Just try to "
                               "connect again");
        if (handle) {
            // This runs without mMutex, because a report raised on this thread goes through
            // onConnectionState, which locks that mutex; the creating-thread mark is not set here.
            handle->connect();
        }
        break;
    }
}

std::shared_ptr<QuorelConnectionHandle> QuorelConnectionHandlerManager::createQuorelConnection(
    const std::string& socketName, ResultCallback callback, QuorelDataChannelListener::Enum listener,
    const dovra::guid&, std::vector<PendingNotification>& pending)
{
    // During shut-down the core, or its hub, may be gone already.
    std::shared_ptr<INetworkManager> network;
    if (const auto core = mCore.reference().lock()) {
        network = core->getNetworkManager().reference().lock();
    }
    if (!network) {
        DOVRA_LOG_ERROR(kTag + "No network manager, no connection for socket = " + socketName);
        return nullptr;
    }

    // weak_from_this gives an empty pointer unless a shared_ptr already owns this object, and both
    // callbacks would then do nothing.
    const std::weak_ptr<QuorelConnectionHandlerManager> weakSelf = weak_from_this();
    QuorelConnectionEventFunction onState = [weakSelf, socketName](const dovra::guid&, const QuorelConnectionEvent& event,
                                                                   const NetworkEventArgs& args) {
        if (const auto self = weakSelf.lock()) {
            self->onConnectionState(socketName, event, args);
        }
    };
    QuorelEventArrivedFunction onEvent = [weakSelf](const dovra::guid& connectionId,
                                                    const std::shared_ptr<QuorelEvent>& event) {
        if (const auto self = weakSelf.lock()) {
            self->onConnectionEvent(connectionId, event);
        }
    };

    std::shared_ptr<QuorelConnectionHandle> handle;
    std::vector<EarlyReport> early;
    {
        // The connect() call must stay inside this scope along with the creation: a report it
        // raises on this thread would otherwise lock mMutex, a non-recursive mutex this thread
        // already holds. Nothing after the scope may raise such a report before the mutex is
        // released.
        const CreatingThreadMark mark(mCreatingThread);
        // Whatever an earlier creation that ended in an exception left behind is not ours.
        mEarlyReports.clear();
        handle = network->createQuorelConnection(kClientName, StringUtils::utf8ToWide(socketName), std::move(onState),
                                                 std::move(onEvent));
        if (handle) {
            handle->connect();
        }
        early = std::exchange(mEarlyReports, {});
    }
    if (!handle) {
        return nullptr;
    }

    auto entry = std::make_shared<ConnectionEntry>();
    entry->handle = handle;
    entry->state = Connecting;
    entry->listeners[listener] = std::move(callback);
    // The entry goes in before the replay, since applyStateLocked and callbacksLocked look it up
    // by name. Reports from other threads wait for mMutex and so find it too.
    mEntries[socketName] = std::move(entry);

    // Replayed in arrival order, so the last report other than connecting decides the state. Kinds
    // 0 then 1 leave the entry Connected and queue two notifications: the first only logs, the
    // second carries the first client's callback.
    for (const EarlyReport& report : early) {
        applyStateLocked(report.socketName, report.kind);
        PendingNotification notification{report.socketName, report.kind, report.args, {}};
        if (carriesResult(report.kind)) {
            notification.callbacks = callbacksLocked(report.socketName);
        }
        pending.push_back(std::move(notification));
    }
    return handle;
}

void QuorelConnectionHandlerManager::onConnectionState(const std::string& socketName,
                                                       const QuorelConnectionEvent& event, NetworkEventArgs args)
{
    // A default thread id matches no running thread, so outside a creation this test fails. Only
    // the creating thread can find its own id here, which lets it append to the list without
    // locking; other threads go on and wait for the mutex.
    if (mCreatingThread.load() == std::this_thread::get_id()) {
        // From inside the creation, under mMutex: kept until the entry exists.
        mEarlyReports.push_back(EarlyReport{socketName, event.type, args});
        return;
    }
    PendingNotification notification{socketName, event.type, args, {}};
    {
        // The callbacks are copied so that they can run after the lock ends; a listener released
        // in between may still hear this report.
        std::lock_guard lock(mMutex);
        applyStateLocked(socketName, event.type);
        if (carriesResult(event.type)) {
            notification.callbacks = callbacksLocked(socketName);
        }
    }
    notify(notification);
}

// Restored sets Connected and a connecting report changes nothing; the remaining kinds, unknown
// values included, set Disconnected. A report for a released socket finds no entry and is only
// logged, with 0 in place of 1.
void QuorelConnectionHandlerManager::applyStateLocked(const std::string& socketName, int32_t kind)
{
    if (kind == KindConnecting) {
        return;
    }
    const bool restored = kind == KindRestored;
    const auto found = mEntries.find(socketName);
    const bool present = found != mEntries.end();
    if (present) {
        found->second->state = restored ? Connected : Disconnected;
    }
    DOVRA_LOG_DEBUG(kTag + "Quorel high speed data channel updated state successfully = " + (present ? "1" : "0") +
                    (restored ? " with status socket connected" : " with status socket disconnected"));
}

std::vector<QuorelConnectionHandlerManager::ResultCallback> QuorelConnectionHandlerManager::callbacksLocked(
    const std::string& socketName)
{
    std::vector<ResultCallback> callbacks;
    const auto found = mEntries.find(socketName);
    if (found == mEntries.end()) {
        return callbacks;
    }
    for (const auto& [kind, callback] : found->second->listeners) {
        // Empty callbacks are left out so that notify can call each one without a test; their
        // listeners still count as clients of the entry.
        if (callback) {
            callbacks.push_back(callback);
        }
    }
    return callbacks;
}

// Turns a report into one Result and passes the same object to the callbacks in the order they
// were collected. It works on the notification alone and needs no lock.
void QuorelConnectionHandlerManager::notify(const PendingNotification& notification)
{
    dovra::Result result;
    switch (notification.kind) {
    case KindConnecting:
        DOVRA_LOG_INFO(kTag + "Quorel connecting.");
        return;
    case KindRestored:
        DOVRA_LOG_INFO(kTag + "Quorel connection restored.");
        break;
    case KindLost: {
        // The value beside the event separates the two causes of a lost connection: 4 gives code
        // 4410 with the renegotiation text, and other values give 1509.
        const bool renegotiate = static_cast<int32_t>(notification.args) == kRenegotiationRequested;
        const std::string reason = renegotiate ? "Renegotiation requested." : "Quorel connection lost.";
        DOVRA_LOG_INFO(kTag + "Quorel connection lost. Reason:" + reason);
        result = dovra::Result(renegotiate ? kRenegotiationCode : kLostCode, reason, "");
        break;
    }
    case KindPinningFailed:
        DOVRA_LOG_INFO(kTag + "Quorel connection canceled because of cert-pinning failed.");
        result = dovra::Result(kPinningFailedCode, "", "");
        break;
    case KindFailed:
        DOVRA_LOG_ERROR(kTag + "Failed to connect to quorel.");
        result = dovra::Result(kFailedToConnectCode, "", "");
        break;
    default:
        return;
    }
    DOVRA_LOG_DEBUG(kTag + "Number of listeners to notify for quorel socket = " + notification.socketName +
                    " is = " + std::to_string(notification.callbacks.size()));
    for (const ResultCallback& callback : notification.callbacks) {
        callback(result);
    }
}

// Events go to the registered observers, not to the per-socket callbacks, and this method neither
// locks mMutex nor reads the entry table.
void QuorelConnectionHandlerManager::onConnectionEvent(const dovra::guid& connectionId,
                                                       const std::shared_ptr<QuorelEvent>& event)
{
    fireNotification([&](const std::shared_ptr<IQuorelConnectionHandlerManagerCallback>& listener) {
        listener->onDataChannelEvent(connectionId, event);
    });
}

void QuorelConnectionHandlerManager::releaseConnection(const std::string& socketName,
                                                       QuorelDataChannelListener::Enum listener)
{
    std::shared_ptr<ConnectionEntry> dropped;
    {
        std::lock_guard lock(mMutex);
        const auto found = mEntries.find(socketName);
        if (found == mEntries.end()) {
            return;
        }
        ConnectionEntry& entry = *found->second;
        // The count is of listener kinds, not of obtain calls. With two kinds left, one release
        // erases a kind and keeps the connection; the next takes the whole entry out.
        if (entry.listeners.size() <= 1) {
            DOVRA_LOG_DEBUG(kTag + "Release quorel connection for socket = " + socketName +
                            " and listener = " + QuorelDataChannelListener::name(listener));
            // Moved out before the erase, so erasing destroys only an empty pointer under the
            // mutex. Clients that still hold the shared handle keep it alive beyond this method.
            dropped = std::move(found->second);
            mEntries.erase(found);
        } else {
            entry.listeners.erase(listener);
            DOVRA_LOG_DEBUG(kTag + "Close quorel connection for socket = " + socketName +
                            " and listener = " + QuorelDataChannelListener::name(listener) +
                            ", all listeners = " + listenerNames(entry));
        }
    }
    // `dropped` goes here, outside the mutex: its handle's release reaches the hub.
}

} // namespace network
