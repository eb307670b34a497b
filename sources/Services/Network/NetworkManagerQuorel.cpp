// Event-channel connections of the hub: physical connections (one connection manager each, keyed
// by its proxy id) shared by logical ones (one handle each), fan-out of their events, release on
// sign-out.
#include "Services/Network/IMicroServices.h"
#include "Services/Network/NetworkManagerInternals.h"
#include "Services/Network/QuorelEvent.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/Assert.h"
#include "Utilities/ConditionWait.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

#include <algorithm>
#include <exception>

namespace network {

namespace {

const char* const kMainConnectionName = "MainConnection";
// Given to signOut when the last handle of a connection goes. It is separate from the release wait
// that setLogoutWaits configures.
const uint64_t kHandleSignOutTimeoutMs = 500;

// The network event the core hears for a main-connection state; none for other states.
bool coreEventFor(int32_t state, NetworkEventArgs& event)
{
    // Connected, for example, becomes QuorelConnectionRestored. For a state outside these four,
    // event is left untouched, so callers must test the result before using it.
    switch (state) {
    case QuorelConnectionEvent::Connecting:
        event = NetworkEventArgs::QuorelConnecting;
        return true;
    case QuorelConnectionEvent::Connected:
        event = NetworkEventArgs::QuorelConnectionRestored;
        return true;
    case QuorelConnectionEvent::Disconnected:
        event = NetworkEventArgs::QuorelConnectionLost;
        return true;
    case QuorelConnectionEvent::CertsRejected:
        event = NetworkEventArgs::QuorelCertsRejected;
        return true;
    default:
        return false;
    }
}

} // namespace

const std::vector<int32_t>& NetworkManager::reconnectPhases()
{
    // A function-local static, built once on first use even with several threads calling, so the
    // returned reference stays valid for the rest of the process's normal run.
    static const std::vector<int32_t> phases{2, 5, 10, 20, 60, 120, 240};
    return phases;
}

// Handles ----------------------------------------------------------------------------------------

QuorelConnectionHandle::QuorelConnectionHandle(std::weak_ptr<NetworkManager> manager, dovra::guid proxyId,
                                               dovra::guid handleId)
    : mManager(std::move(manager)), mProxyId(proxyId), mHandleId(handleId)
{
}

// Dropping the handle is how a client leaves a connection, and the last one to leave a physical
// connection makes the hub sign it out. relinquishHandle takes mConnectionMutex, which is not
// recursive, so a handle's last reference must not be released while that mutex is held. The hub
// is held weakly, so a handle may outlive it and then does nothing here.
QuorelConnectionHandle::~QuorelConnectionHandle()
{
    if (const auto manager = mManager.lock()) {
        manager->relinquishHandle(mHandleId);
    }
}

// Making a handle does not connect by itself; this asks the shared manager for the connection, on
// behalf of every handle with the same proxy id. Without a hub it is a silent no-op.
void QuorelConnectionHandle::connect()
{
    if (const auto manager = mManager.lock()) {
        manager->connectToQuorel(mProxyId);
    }
}

void QuorelConnectionHandle::sendMessage(const std::u16string& message)
{
    // Both overloads meet in the UTF-8 form. The hub turns the text back to UTF-16 just before it
    // reaches the connection manager.
    sendMessage(StringUtils::wideToUtf8(message));
}

void QuorelConnectionHandle::sendMessage(const std::string& text)
{
    if (const auto manager = mManager.lock()) {
        manager->sendQuorelMessage(text, mProxyId);
    }
}

// Looked up on every call rather than stored, so the handle does not keep a released manager
// alive. The result is null when the hub is gone or the manager has left the map, and callers must
// check it.
std::shared_ptr<IQuorelConnectionManager> QuorelConnectionHandle::getConnectionManager() const
{
    const auto manager = mManager.lock();
    return manager ? manager->getConnectionManager(mProxyId) : nullptr;
}

// Creation ---------------------------------------------------------------------------------------

std::shared_ptr<QuorelConnectionHandle> NetworkManager::createQuorelConnection(
    const std::string& name, const std::u16string& url, QuorelConnectionEventFunction onConnectionEvent,
    QuorelEventArrivedFunction onEventArrived)
{
    // Clients that come through the interface get the shared kind; the main kind is requested by
    // createMainConnection.
    return createQuorelConnection(name, QuorelConnectionManagerType::Shared, url, std::move(onConnectionEvent),
                                  std::move(onEventArrived));
}

std::shared_ptr<QuorelConnectionHandle> NetworkManager::createMainConnection()
{
    // These callbacks end up in the hub's own handle records, so a strong capture of the hub would
    // form a cycle and keep it alive for good.
    QuorelConnectionEventFunction onConnectionEvent =
        [weakSelf = weak_from_this()](const dovra::guid&, const QuorelConnectionEvent& event, NetworkEventArgs args) {
            if (const auto self = weakSelf.lock()) {
                self->onMainConnectionEvent(event, args);
            }
        };
    QuorelEventArrivedFunction onEventArrived = [weakSelf = weak_from_this()](const dovra::guid&,
                                                                              std::shared_ptr<QuorelEvent> event) {
        const auto self = weakSelf.lock();
        // Events of the main connection enter the same path as pushed notifications, but keep
        // their own receivedAt, so their delay can be measured. Once the core is no longer valid
        // they are dropped.
        if (self && self->mCoreFramework.isValid()) {
            self->processNotificationEvent(NotificationDataSource::QuorelConnection, std::move(event),
                                           web::json::value::null());
        }
    };
    // The empty URL never matches an existing connection in findQuorelConnectionIdLocked, so this
    // call makes a new manager instead of joining one.
    return createQuorelConnection(kMainConnectionName, QuorelConnectionManagerType::Main, u"",
                                  std::move(onConnectionEvent), std::move(onEventArrived));
}

void NetworkManager::onMainConnectionEvent(const QuorelConnectionEvent& event, NetworkEventArgs args)
{
    // The core is locked for the length of the call, so it cannot go away between the check and
    // the notification. States without a core event stop here.
    const auto core = mCoreFramework.reference().lock();
    NetworkEventArgs coreEvent{};
    if (!core || !coreEventFor(event.type, coreEvent)) {
        return;
    }
    core->notifyNetworkEvent(static_cast<int32_t>(coreEvent), static_cast<int32_t>(args));
}

std::shared_ptr<QuorelConnectionHandle> NetworkManager::createQuorelConnection(
    const std::string& name, QuorelConnectionManagerType kind, const std::u16string& url,
    QuorelConnectionEventFunction onConnectionEvent, QuorelEventArrivedFunction onEventArrived)
{
    // A missing callback is reported, while the join path and both fan-outs test for an empty
    // function before calling it.
    if (!onConnectionEvent) {
        DOVRA_REPORT_FAILURE("quorelConnectionEventFunction", "");
    }
    if (!onEventArrived) {
        DOVRA_REPORT_FAILURE("quorelEventArrivedFunction", "");
    }
    DOVRA_LOG_DEBUG("Creating Quorel Connection for: " + name);

    dovra::guid proxyId;
    {
        std::lock_guard lock(mConnectionMutex);
        // The lock covers the lookup alone. The factory and the client's callback below are called
        // without it, as both may come back into the hub.
        proxyId = findQuorelConnectionIdLocked(url);
    }
    const bool joining = !proxyId.isNull();
    if (!joining) {
        // A URL nobody serves gets a manager of the kind asked for: a shared-kind client of an
        // unknown endpoint still wants its events.
        QuorelConnectionManagerArgs args;
        args.name = name;
        args.core = mCoreFramework;
        args.network = std::static_pointer_cast<IQuorelNetwork>(shared_from_this());
        args.authenticationManager = mAuthenticationManager;
        args.proxyManager = mProxyManager;
        args.microServices = mMicroServices;
        // The callback carries no client function. It looks up the handles by proxy id when an
        // event arrives, so clients that join this connection later are reached too. It runs
        // through a weak hub and does nothing once the hub or the core is gone.
        args.onConnectionEvent = [weakSelf = weak_from_this(), core = mCoreFramework](
                                     const dovra::guid& id, const QuorelConnectionEvent& event, NetworkEventArgs value) {
            const auto self = weakSelf.lock();
            if (self && core.isValid()) {
                self->fanOutConnectionEvent(id, event, value);
            }
        };
        args.onEventArrived = [weakSelf = weak_from_this(), core = mCoreFramework](
                                  const dovra::guid& id, std::shared_ptr<QuorelEvent> event) {
            const auto self = weakSelf.lock();
            if (self && core.isValid()) {
                self->fanOutEvent(id, event);
            }
        };
        args.url = url;
        args.reconnectPhases = reconnectPhases();
        const auto manager = mFactories.connectionManager(kind, std::move(args));
        if (!manager || manager->getId().isNull()) {
            // No handle goes under the null id: it would stand for the main connection.
            DOVRA_LOG_ERROR("Could not create a Quorel connection for: " + name);
            return nullptr;
        }
        proxyId = manager->getId();
        std::lock_guard lock(mConnectionMutex);
        // The key is the manager's own id, the same one its events carry. Fan-out, lookup and
        // release all depend on the two being equal.
        mQuorelConnectionManagers[proxyId] = manager;
    } else if (onConnectionEvent) {
        // Joining a physical connection: the client hears "connected" at once, up or not.
        onConnectionEvent(proxyId, QuorelConnectionEvent{QuorelConnectionEvent::Connected, {}},
                          static_cast<NetworkEventArgs>(0));
    }

    // The proxy id names the physical connection and the handle id one client of it. Two clients
    // of the same URL share one proxy id and hold two handle ids.
    const dovra::guid handleId = dovra::guid::generate();
    {
        std::lock_guard lock(mConnectionMutex);
        // The record must be in place before the handle exists, because the handle's destructor
        // looks for it by id. The callbacks are moved here, after the joining call above has used
        // its own.
        mQuorelConnectionHandles[proxyId].push_back(
            HandleRecord{handleId, std::move(onConnectionEvent), std::move(onEventArrived)});
    }
    return std::make_shared<QuorelConnectionHandle>(weak_from_this(), proxyId, handleId);
}

// Fan-out ----------------------------------------------------------------------------------------

std::vector<NetworkManager::HandleRecord> NetworkManager::handleRecordsOf(const dovra::guid& proxyId)
{
    // The copy lets clients create or drop handles from inside their callbacks; both take
    // mConnectionMutex and would deadlock if it were still held. In return, a handle dropped
    // during a fan-out may still have its callback called for that event.
    std::lock_guard lock(mConnectionMutex);
    const auto found = mQuorelConnectionHandles.find(proxyId);
    return found == mQuorelConnectionHandles.end() ? std::vector<HandleRecord>() : found->second;
}

void NetworkManager::fanOutConnectionEvent(const dovra::guid& proxyId, const QuorelConnectionEvent& event,
                                           NetworkEventArgs args)
{
    for (const HandleRecord& record : handleRecordsOf(proxyId)) {
        if (record.onConnectionEvent) {
            record.onConnectionEvent(proxyId, event, args);
        }
    }
}

void NetworkManager::fanOutEvent(const dovra::guid& proxyId, const std::shared_ptr<QuorelEvent>& event)
{
    // The receivers share one event object, so a change made by one would be seen by those after
    // it.
    for (const HandleRecord& record : handleRecordsOf(proxyId)) {
        if (record.onEventArrived) {
            record.onEventArrived(proxyId, event);
        }
    }
}

// Queries ----------------------------------------------------------------------------------------

dovra::guid NetworkManager::findQuorelConnectionId(const std::u16string& url)
{
    std::lock_guard lock(mConnectionMutex);
    return findQuorelConnectionIdLocked(url);
}

// Returns a null id when nothing serves the URL, which createQuorelConnection takes as the signal
// to make a new manager.
dovra::guid NetworkManager::findQuorelConnectionIdLocked(const std::u16string& url)
{
    // The main connection is created with an empty URL, so an empty search text must not be
    // allowed to match it.
    if (url.empty()) {
        return {};
    }
    // The main connection is matched through the service catalogue's URL instead of one passed at
    // creation. A client asking for that same URL therefore joins the main connection rather than
    // opening a second one.
    if (mMainQuorelConnection && url == StringUtils::utf8ToWide(microServicesLookup())) {
        return mMainQuorelConnection->getId();
    }
    for (const auto& [id, manager] : mQuorelConnectionManagers) {
        if (manager && manager->getUrl() == url) {
            return manager->getId();
        }
    }
    return {};
}

bool NetworkManager::hasQuorelConnection(const std::u16string& url)
{
    std::shared_ptr<IQuorelConnectionManager> manager;
    {
        std::lock_guard lock(mConnectionMutex);
        const dovra::guid id = findQuorelConnectionIdLocked(url);
        if (id.isNull()) {
            return false;
        }
        // The second lookup can miss: the main handle still yields its id after the managers have
        // been released, and that counts as no connection.
        const auto found = mQuorelConnectionManagers.find(id);
        if (found == mQuorelConnectionManagers.end()) {
            return false;
        }
        manager = found->second;
    }
    // Asked outside the lock, with the shared pointer keeping the manager alive if it is released
    // meanwhile. A manager that exists but is disconnected now gives false.
    return !manager->wasDisconnectedAt(dovra::time::getSystemTimeMs());
}

std::shared_ptr<IQuorelConnectionManager> NetworkManager::mainConnectionManagerLocked()
{
    if (!mMainQuorelConnection) {
        return nullptr;
    }
    // The main handle and its manager have separate lifetimes, as releasing the connections
    // empties the map without resetting the handle. Both have to be present for a result.
    const auto found = mQuorelConnectionManagers.find(mMainQuorelConnection->getId());
    return found == mQuorelConnectionManagers.end() ? nullptr : found->second;
}

bool NetworkManager::canQuorelConnect(int64_t timeMs)
{
    std::shared_ptr<IQuorelConnectionManager> manager;
    {
        std::lock_guard lock(mConnectionMutex);
        manager = mainConnectionManagerLocked();
    }
    // Answers true when the main connection was down at the given time, and also when there is no
    // main manager at all.
    return manager ? manager->wasDisconnectedAt(timeMs) : true;
}

uint64_t NetworkManager::quorelConnectionState()
{
    std::shared_ptr<IQuorelConnectionManager> manager;
    {
        std::lock_guard lock(mConnectionMutex);
        manager = mainConnectionManagerLocked();
    }
    // Returns the manager's connected-since value, or 1 when there is no main manager.
    return manager ? static_cast<uint64_t>(manager->getConnectedSince()) : 1;
}

std::vector<std::shared_ptr<IQuorelConnectionManager>> NetworkManager::connectionManagers()
{
    // The shared pointers in the copy keep the managers alive while the caller goes through them,
    // even if a handle is relinquished or the hub signs out in between.
    std::lock_guard lock(mConnectionMutex);
    std::vector<std::shared_ptr<IQuorelConnectionManager>> managers;
    for (const auto& [id, manager] : mQuorelConnectionManagers) {
        if (manager) {
            managers.push_back(manager);
        }
    }
    return managers;
}

// A null proxy id finds nothing here, since managers with a null id are refused at creation. That
// differs from sendQuorelMessage, where a null id stands for the main connection.
std::shared_ptr<IQuorelConnectionManager> NetworkManager::getConnectionManager(const dovra::guid& proxyId)
{
    std::lock_guard lock(mConnectionMutex);
    for (const auto& [id, manager] : mQuorelConnectionManagers) {
        if (manager && manager->getId() == proxyId) {
            return manager;
        }
    }
    return nullptr;
}

std::string NetworkManager::microServicesLookup()
{
    // Called with mConnectionMutex held by the URL lookup and the state dump, so it must not take
    // that mutex itself. Without a service catalogue it gives an empty string.
    return mMicroServices ? mMicroServices->getServiceUrlByType(1, "") : std::string();
}

std::string NetworkManager::dumpQuorelState()
{
    // Held for the whole text, so the managers and the handle sets show the same moment. The two
    // lists can still differ, for instance after a release that removed the managers while clients
    // keep their handles.
    std::lock_guard lock(mConnectionMutex);
    std::string text = "Quorel endpoint URL: " + microServicesLookup() + "\n";
    text += "Quorel connection managers: \n";
    if (mQuorelConnectionManagers.empty()) {
        text += "(none)";
    }
    for (const auto& [id, manager] : mQuorelConnectionManagers) {
        text += "{ proxyId " + manager->getId().toString() + ", quorelUrl " +
                StringUtils::wideToUtf8(manager->getUrl()) + " }";
    }
    text += "\nSets of RAII-controlled handles to each logical Quorel connection: \n";
    if (mQuorelConnectionHandles.empty()) {
        text += "(none)";
    }
    for (const auto& [proxyId, records] : mQuorelConnectionHandles) {
        text += "{ " + proxyId.toString() + " : [ ";
        for (const HandleRecord& record : records) {
            text += record.handleId.toString() + " ";
        }
        text += "] }";
    }
    return text;
}

// Use and release --------------------------------------------------------------------------------

void NetworkManager::connectToQuorel(const dovra::guid& proxyId)
{
    // The manager is picked under the lock and used after it, since connecting may raise events
    // that fan out and need the same mutex. A null id is not taken for the main connection here;
    // it ends in the error below.
    std::shared_ptr<IQuorelConnectionManager> manager;
    {
        std::lock_guard lock(mConnectionMutex);
        const auto found = mQuorelConnectionManagers.find(proxyId);
        if (found != mQuorelConnectionManagers.end()) {
            manager = found->second;
        }
    }
    if (!manager) {
        DOVRA_LOG_ERROR("Proxy not found: " + proxyId.toString());
        return;
    }
    manager->obtainQuorelConnection("NetworkManager::connectToQuorel", false, false);
}

void NetworkManager::sendQuorelMessage(const std::string& text, const dovra::guid& proxyId)
{
    std::shared_ptr<IQuorelConnectionManager> manager;
    {
        std::lock_guard lock(mConnectionMutex);
        // A null id addresses the main connection, so a sender need not know its proxy id. For
        // other ids the map decides, and an unknown one is logged and the message dropped.
        if (proxyId.isNull()) {
            manager = mainConnectionManagerLocked();
        } else if (const auto found = mQuorelConnectionManagers.find(proxyId);
                   found != mQuorelConnectionManagers.end()) {
            manager = found->second;
        }
    }
    if (!manager) {
        DOVRA_LOG_ERROR("Proxy not found: " + proxyId.toString());
        return;
    }
    manager->sendMessage(StringUtils::utf8ToWide(text));
}

// Takes one client off a connection and, with the last one, retires the connection. With handles A
// and B on one proxy, dropping A just shortens the list; dropping B empties it, removes the list
// and the manager from both maps and posts the sign-out.
void NetworkManager::relinquishHandle(const dovra::guid& handleId)
{
    std::lock_guard lock(mConnectionMutex);
    // A handle id does not tell its proxy, so the lists are searched for the one that contains it.
    // Handle ids are generated afresh, so the first match is the right one.
    auto vector = std::find_if(mQuorelConnectionHandles.begin(), mQuorelConnectionHandles.end(), [&](const auto& entry) {
        return std::any_of(entry.second.begin(), entry.second.end(),
                           [&](const HandleRecord& record) { return record.handleId == handleId; });
    });
    if (vector == mQuorelConnectionHandles.end()) {
        DOVRA_LOG_ERROR("Could not find proxy ID for handle ID " + handleId.toString());
        return;
    }
    // Copied because the map entry that owns the key is erased below, while the id is still needed
    // to find the manager.
    const dovra::guid proxyId = vector->first;
    auto& records = vector->second;
    const auto record = std::find_if(records.begin(), records.end(),
                                     [&](const HandleRecord& entry) { return entry.handleId == handleId; });
    if (record == records.end()) {
        DOVRA_REPORT_FAILURE("false", "");
        return;
    }
    records.erase(record);
    // Other clients still use the physical connection, so it stays up.
    if (!records.empty()) {
        return;
    }
    // From here on vector and records are dangling and must not be used.
    mQuorelConnectionHandles.erase(vector);

    const auto found = mQuorelConnectionManagers.find(proxyId);
    // Reached, for example, when a client drops its last handle after sign-out has already cleared
    // the managers; the record is gone by now, and there is nothing left to sign out.
    if (found == mQuorelConnectionManagers.end()) {
        DOVRA_LOG_ERROR("Proxy not found: " + proxyId.toString());
        return;
    }
    std::shared_ptr<IQuorelConnectionManager> manager = found->second;
    // Taken out of the map before the sign-out runs, so a new client of the same URL gets a fresh
    // manager instead of joining one that is closing. The task's own shared pointer keeps the old
    // one alive until then.
    mQuorelConnectionManagers.erase(found);
    // Only posted under the lock; the sign-out itself runs on the task.
    mTaskManager->createTask(
        [manager] {
            try {
                manager->signOut(kHandleSignOutTimeoutMs);
            } catch (const std::exception& error) {
                DOVRA_LOG_ERROR(std::string("Encountered exception during quorel proxy signout.: ") + error.what());
            }
        },
        {}, DOVRA_SOURCE_LOCATION);
}

// Sign-out's release of the physical connections: one shutdown task for each manager, then a
// bounded wait for all of them. The handle records stay, so clients may still hold handles whose
// calls then log that the proxy is not found.
void NetworkManager::releaseQuorelConnectionsOnExit()
{
    std::shared_ptr<dovra::condition_wait> latch;
    {
        std::lock_guard lock(mConnectionMutex);
        // Counted under the same lock as the loop below, so the latch expects exactly as many
        // countdowns as there are tasks.
        const auto count = static_cast<int32_t>(mQuorelConnectionManagers.size());
        latch = std::make_shared<dovra::condition_wait>(mReleaseTimeoutMs.load(), count);
        DOVRA_LOG_DEBUG("Start releaseQuorelConnections, connection size is " + std::to_string(count));
        // Half of the whole wait, so a shutdown that uses its full time can still count down
        // before the latch gives up. With the default of 1000 ms, each manager gets 500 ms.
        const uint64_t shutdownTimeout = mReleaseTimeoutMs.load() / 2;
        for (const auto& [id, manager] : mQuorelConnectionManagers) {
            // The task owns copies of the manager and the latch. It needs them because the map is
            // cleared right after the loop, and because a late task may count down after this
            // method has timed out and returned.
            mTaskManager->createTask(
                [weakSelf = weak_from_this(), manager = manager, latch, shutdownTimeout] {
                    if (!weakSelf.lock()) {
                        return;
                    }
                    manager->shutdown(shutdownTimeout);
                    latch->countDown();
                },
                {}, DOVRA_SOURCE_LOCATION);
        }
        mQuorelConnectionManagers.clear();
    }
    // Waits after the lock is released, so that events raised during a shutdown can still take
    // mConnectionMutex in fan-out instead of blocking until the timeout. A timeout is logged and
    // sign-out goes on.
    if (latch->wait()) {
        DOVRA_LOG_DEBUG("Signout of all quorel connections succeeded.");
    } else {
        DOVRA_LOG_WARN("Signout of all quorel connections timed out.");
    }
}

} // namespace network
