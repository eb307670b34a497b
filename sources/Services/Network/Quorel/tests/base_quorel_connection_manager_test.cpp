// The event channel's connection manager: counting, event delivery, the choice of connection,
// connect attempts, failures, losses and the phased reconnection. Every task the manager posts
// sits on a manual scheduler that the test drains, timers sit on the manual timer manager and
// random draws are scripted, so "nothing more happens" is shown by draining, never by waiting.
// The connection is scripted and calls the manager from a thread of its own, as a real one does.

#include "Services/Network/Quorel/BaseQuorelConnectionManager.h"
#include "Services/Network/Quorel/RestrictedNetworkSupervisor.h"

#include "Services/Network/InstanceCounter.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/QuorelEvent.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/Assert.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

#include "testing/Eventually.h"
#include "testing/FakeAuthenticationManager.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"
#include "testing/FakeMicroServices.h"
#include "testing/FakeTessaryClient.h"
#include "testing/FakeTimerManager.h"
#include "testing/LogCapture.h"
#include "testing/ManualScheduler.h"
#include "testing/ScriptedRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using network::BaseQuorelConnectionManager;
using network::QuorelConnectionEvent;
using network::QuorelDisconnectReason;
using network::QuorelResponse;
using testing_support::FakeAuthenticationManager;
using testing_support::FakeCoreFramework;
using testing_support::FakeMicroServices;
using testing_support::FakeTimerManager;
using testing_support::LogCapture;
using testing_support::ManualScheduler;
using testing_support::ScriptedRandom;

// The log test searches for the host and the device part of this URL as literals, so a change here
// has to be made there too.
const std::u16string kBaseUrl = u"wss://events.example/v1/devices/secret-device";
// Has to equal the token the fake authentication manager hands out: one test compares it with what
// the connection received, another searches the logs for it.
const std::string kToken = "cloud-access-token";

// A hub that answers nothing: reRegisterKelvo drops its completion, so work waiting for it would
// never go on. TestManager therefore answers registrations in its own hooks instead of going
// through this object.
class StubQuorelNetwork : public network::IQuorelNetwork {
public:
    void reRegisterKelvo(std::function<void(int)>) override {}
    bool isRequestTimeValid(int64_t) override { return true; }
    void setTimeOffset(int64_t) override {}
    bool isQuorelReady() override { return true; }
};

// A connection that records what it is asked and reports through its callbacks from a thread of
// its own, as the websocket and child-process connections do.
class ScriptedConnection : public network::IQuorelNetworkConnection {
public:
    ScriptedConnection(std::string name, std::shared_ptr<network::IQuorelNetworkConnectionCallback> callbacks,
                       int32_t initializeStatus)
        : name(std::move(name)), callbacks(std::move(callbacks)), initializeStatus(initializeStatus)
    {
    }

    const std::string name;
    const std::shared_ptr<network::IQuorelNetworkConnectionCallback> callbacks;
    // Fixed when the object is made. Zero lets the manager go on to connectToQuorel; the naming
    // test uses 100 to have the connection refused before that call.
    const int32_t initializeStatus;
    std::atomic<int> connects{0};
    std::atomic<int> terminates{0};
    std::u16string lastUrl;   // written before the test reads it, after a drain
    std::u16string lastToken; // likewise

    int32_t initialize() override { return initializeStatus; }
    // Records the URL and the decrypted token and returns without reporting anything. The attempt
    // thus stays in Connecting until a test sends a callback or lets the connect time-out fire.
    void connectToQuorel(const std::u16string& url, const dovra::encrypted_dovra_string& token, const std::u16string&,
                         const std::u16string&, const dovra::encrypted_dovra_string&, const std::u16string&, bool,
                         int64_t, bool) override
    {
        lastUrl = url;
        lastToken = *token.decrypt();
        ++connects;
    }
    void pingQuorel() override {}
    void pongQuorel() override {}
    void disconnect() override {}
    void terminate() override { ++terminates; }
    void sendMessage(const std::u16string&) override {}

    // Runs `call` with the callbacks on a thread of the connection's own.
    void fromOwnThread(const std::function<void(network::IQuorelNetworkConnectionCallback&)>& call)
    {
        // Capturing by reference is fine because the thread is joined before this returns. With
        // the in-process connection the handling is still queued at that point, so callers drain
        // afterwards; with the child connection it has already happened.
        std::thread thread([&] { call(*callbacks); });
        thread.join();
    }
};

struct HeardEvent {
    int32_t type = 0;
    int32_t flags = 0;
    QuorelDisconnectReason reason;
};

// The main manager's hooks, scripted.
class TestManager : public BaseQuorelConnectionManager {
public:
    using BaseQuorelConnectionManager::BaseQuorelConnectionManager;
    using BaseQuorelConnectionManager::_tryReconnect;
    using BaseQuorelConnectionManager::fireQuorelConnectionEvent;

    std::atomic<bool> restOnly{false};
    std::atomic<bool> disconnectWhenUnused{false};
    std::u16string baseUrl = kBaseUrl; // set before the manager runs
    // When set, re-registration is started and the continuation kept.
    std::atomic<bool> reRegister{false};
    // Written while the manager's task runs in a drain and called by the test after that drain, so
    // it carries no lock.
    std::function<void()> heldContinuation;
    std::atomic<int> reRegistrations{0};
    std::atomic<int> registrations{0};

    // Places the calculator in a given reconnect phase without going through the losses that lead
    // there. Takes the manager's own data lock, as the calculator is part of the state that lock
    // protects.
    void setPhase(unsigned phase)
    {
        std::lock_guard lock(mDataAccessMutex);
        mQuorelReconnectTimerCalculator.setPhase(phase);
    }
    // Asks for a reconnection timer directly, with the data lock held around the call, so that a
    // second request can be made while one timer is already pending.
    void startReconnectionTimerNow()
    {
        std::lock_guard lock(mDataAccessMutex);
        _startReconnectionTimer();
    }
    bool kelvoError() const { return mKelvoError; }
    // Weak on purpose: the wired test watches this pointer expire to learn that the manager's last
    // tasks have ended, and a strong one would keep the task manager alive.
    std::weak_ptr<network::ITaskManager> taskManager() const { return mTaskManager; }

protected:
    // Registration succeeds at once on the calling thread, so an attempt needs no hub round trip.
    // The counter tells a case whether the attempt came through here.
    void registerAndContinue(std::function<void()> onRegistered) override
    {
        ++registrations;
        onRegistered();
    }
    void reconnectWebSocket() override {}
    bool isRestOnlyMode() override { return restOnly; }
    bool canDisconnectWhenUnused() override { return disconnectWhenUnused; }
    std::u16string getConnectionBaseUrl() override { return baseUrl; }
    void onConnectionLostHook(const QuorelDisconnectReason&) override {}
    // Overwrites avoidReconnect for each failure, so of all failures only a pinning failure stops
    // the reconnection; a 503 or a 404 still ends in a timer.
    void adjustFailureReason(QuorelDisconnectReason& reason, const QuorelResponse& response) override
    {
        reason.avoidReconnect = response.certPinningFailed;
    }
    void onConnectionObjectCreated(std::shared_ptr<network::IQuorelNetworkConnection>) override {}
    // False means that nothing was started and the attempt goes on by itself. True means that the
    // attempt is parked: no further connection is made until the case calls heldContinuation,
    // which stands for the hub's answer.
    bool reRegisterIfRequired(std::function<void()> onRegistered) override
    {
        if (!reRegister) {
            return false;
        }
        ++reRegistrations;
        heldContinuation = std::move(onRegistered);
        return true;
    }
    void onDisconnectFlagsHook(NetworkEventArgs&, const QuorelDisconnectReason&) override {}
    void onConnectedHook() override {}
    void onConnectedDetails(const network::QuorelConnected&) override {}
};

// A client object that supplies the connection itself.
class SupplyingClient : public testing_support::FakeTessaryClient {
public:
    std::function<std::shared_ptr<network::IQuorelNetworkConnection>(
        const std::shared_ptr<network::IQuorelNetworkConnectionCallback>&, const std::string&)>
        make;
    std::shared_ptr<network::IQuorelNetworkConnection> createQuorelConnection(
        const std::shared_ptr<network::IQuorelNetworkConnectionCallback>& listener, const std::string& name) override
    {
        // Without a `make` function the client supplies no connection and returns null.
        return make ? make(listener, name) : nullptr;
    }
};

// Everything one manager needs, fresh per case.
class Harness {
public:
    // Installs process-wide hooks (clock, assertions, connection factories) that capture this
    // harness, then builds the proxy manager and the manager on one manual scheduler. The hooks
    // have to be in place before the manager is made, and the destructor takes them out again; two
    // harnesses alive at once would overwrite each other's.
    explicit Harness(std::string name = "MainConnection")
    {
        LogCapture::instance().clear();
        // Proxy settings of the machine running the tests would otherwise lead the proxy manager
        // to a proxy no case expects. The variables stay unset after the harness is gone.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy"}) {
            unsetenv(name);
        }
        // Each clock read returns the current nowMs, so a case moves wall time by assigning to it.
        // Advancing the fake timers leaves this value alone.
        dovra::time::systemTimeSource.set([this] { return nowMs.load(); });
        // Failed assertions are collected instead of ending the run, each as expression, a bar and
        // the message, for example "false|[label]: Refcount is less than zero".
        dovra::setAssertionHooks({}, [this](std::string_view, int32_t, std::string_view, std::string_view expression,
                                            std::string_view message) {
            std::lock_guard lock(mMutex);
            mAssertions.push_back(std::string(expression) + "|" + std::string(message));
        });
        core->setTimerManager(timers);
        core->setFeatureSettingsManager(settings);
        network::makeInProcessQuorelConnection.set(
            [this](const std::string& connectionName,
                   const std::shared_ptr<network::IQuorelNetworkConnectionCallback>& callbacks) {
                return make("in-process", connectionName, callbacks);
            });
        network::makeChildProcessQuorelConnection.set(
            [this](const std::string& connectionName, dovra::handle<ICoreFramework>,
                   const std::shared_ptr<network::IQuorelNetworkConnectionCallback>& callbacks) {
                return make("child", connectionName, callbacks);
            });
        // The proxy manager's tasks share the scheduler with the manager's, so one drain runs
        // both. Requests for credentials end up in `prompts`.
        proxyManager = std::make_shared<network::ProxyManager>(
            coreHandle(),
            [this](const std::string& proxy) {
                std::lock_guard lock(mMutex);
                prompts.push_back(proxy);
            },
            std::make_shared<network::TaskManager>("ProxyManager", scheduler));
        // The id and the event are stored under one lock, so entry i of idsSeen belongs to entry i
        // of heard. The list of seven delays gives the reconnect phases 0 to 6, which is why a
        // case below uses 6 as the last phase.
        manager = std::make_shared<TestManager>(
            name, coreHandle(), quorelNetwork, auth, proxyManager, microServices,
            [this](const dovra::guid& id, const QuorelConnectionEvent& event, const NetworkEventArgs& flags) {
                std::lock_guard lock(mMutex);
                idsSeen.push_back(id);
                heard.push_back({event.type, static_cast<int32_t>(flags), event.reason});
            },
            [this](const dovra::guid&, const std::shared_ptr<network::QuorelEvent>& event) {
                std::lock_guard lock(mMutex);
                arrived.push_back(event);
            },
            u"", std::vector<int32_t>{2, 5, 10, 20, 60, 120, 240}, scheduler);
    }
    ~Harness()
    {
        // Destruction waits for a serial piece that was started; on this scheduler only a drain
        // runs it.
        scheduler->drain();
        manager.reset();
        proxyManager.reset();
        // A cancelled task's continuations pass through the task library's own pool before they
        // come back to this scheduler, so one drain can end before they arrive. Every task holds
        // its scheduler: once the harness holds the last reference, nothing can be queued any more,
        // and nothing queued is left behind unrun (it would never be freed).
        EXPECT_TRUE(scheduler->drainUntil([this] { return scheduler.use_count() == 1; }))
            << "tasks of the manager were still held after it was released";
        scheduler->drain();
        // Only now, with the manager gone and the queue empty, can nothing call the hooks any
        // more. They capture this harness, so leaving one installed would let a later test call
        // into a destroyed object.
        network::makeInProcessQuorelConnection.reset();
        network::makeChildProcessQuorelConnection.reset();
        dovra::setAssertionHooks({}, {});
        dovra::time::systemTimeSource.reset();
    }

    dovra::handle<ICoreFramework> coreHandle()
    {
        return dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core));
    }

    std::shared_ptr<ScriptedConnection> make(const std::string& kind, const std::string& connectionName,
                                             const std::shared_ptr<network::IQuorelNetworkConnectionCallback>& callbacks)
    {
        // Runs inside the manager's attempt, before the connection exists and before mMutex is
        // taken. A hook may therefore cause events, whose recording needs mMutex, without blocking
        // on this function.
        if (duringCreation) {
            duringCreation();
        }
        auto made = std::make_shared<ScriptedConnection>(connectionName, callbacks, initializeStatus);
        std::lock_guard lock(mMutex);
        // The three vectors grow together, so one index names the same creation in each. A
        // connection whose initialize() will fail is listed as well.
        kinds.push_back(kind);
        names.push_back(connectionName);
        connections.push_back(made);
        return made;
    }

    void drain() { scheduler->drain(); }
    // The newest connection, or null when none was made. After a reconnection this is the new
    // object, so a case that needs the old one has to keep its own pointer.
    std::shared_ptr<ScriptedConnection> last()
    {
        std::lock_guard lock(mMutex);
        return connections.empty() ? nullptr : connections.back();
    }
    std::vector<HeardEvent> events()
    {
        // Hands out a copy, so that a case can walk the events without holding the lock the
        // manager's callbacks need.
        std::lock_guard lock(mMutex);
        return heard;
    }
    std::vector<int32_t> types()
    {
        std::vector<int32_t> out;
        for (const auto& event : events()) {
            out.push_back(event.type);
        }
        return out;
    }
    std::vector<std::string> assertions()
    {
        std::lock_guard lock(mMutex);
        return mAssertions;
    }
    // Counts the timers the fake manager still lists under that function name; the cases use 0 to
    // show that none was started or that it was cancelled.
    size_t timersNamed(const std::string& name)
    {
        size_t found = 0;
        for (const auto& timer : timers->timers()) {
            found += timer.function == name ? 1 : 0;
        }
        return found;
    }

    // Obtains, drains, and brings the connection up from its own thread.
    std::shared_ptr<ScriptedConnection> connectUp()
    {
        // The first drain runs the attempt, which makes the connection; the second runs the
        // handling of its success report. Leaving out either one would leave the manager in an
        // earlier state.
        manager->obtainQuorelConnection("test", false, false);
        drain();
        auto connection = last();
        // Null when the attempt made no connection, so callers that go on to use the result check
        // it first.
        if (!connection) {
            return nullptr;
        }
        network::QuorelConnected details;
        details.quorelUrl = connection->lastUrl;
        connection->fromOwnThread([&](auto& callbacks) { callbacks.onQuorelConnected(details); });
        drain();
        return connection;
    }
    // Fires the pending reconnection timer, and nothing that falls due after it.
    void fireReconnection()
    {
        for (const auto& timer : timers->timers()) {
            if (timer.function == "reconnectionTimer") {
                // delayMs is the whole wait counted from the timer's start, so this lands exactly
                // on the due time as long as the fake timer clock has not moved since then. Had it
                // moved, the advance would overshoot and could fire other timers too.
                timers->advance(std::chrono::milliseconds(timer.delayMs));
                drain();
                return;
            }
        }
        // Marks the case as failed but does not stop it, so the checks after the call still run.
        ADD_FAILURE() << "no reconnection timer";
    }
    // Needs a connection to have been made: last() is used without a null check, here and in
    // fail().
    void lose(const QuorelDisconnectReason& reason)
    {
        last()->fromOwnThread([&](auto& callbacks) { callbacks.onQuorelConnectionLost(reason); });
        drain();
    }
    void fail(const QuorelResponse& response)
    {
        last()->fromOwnThread([&](auto& callbacks) { callbacks.onFailedToCreateConnection(response); });
        drain();
    }

    std::atomic<int64_t> nowMs{1700000000000};
    // Supplies the manager's random draws. The connect time-out is 30,000 ms plus a draw, so the
    // scripted -7500 and 7500 give 22,500 and 37,500 ms.
    ScriptedRandom random;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeCoreFramework> core = std::make_shared<FakeCoreFramework>();
    std::shared_ptr<FakeTimerManager> timers = std::make_shared<FakeTimerManager>();
    std::shared_ptr<testing_support::FakeFeatureSettingsManager> settings =
        std::make_shared<testing_support::FakeFeatureSettingsManager>();
    std::shared_ptr<FakeAuthenticationManager> auth = std::make_shared<FakeAuthenticationManager>();
    std::shared_ptr<FakeMicroServices> microServices = std::make_shared<FakeMicroServices>();
    std::shared_ptr<StubQuorelNetwork> quorelNetwork = std::make_shared<StubQuorelNetwork>();
    std::shared_ptr<network::ProxyManager> proxyManager;
    std::shared_ptr<TestManager> manager;
    // Copied into a connection when it is made: a change applies to later connections only.
    std::atomic<int32_t> initializeStatus{0};
    std::function<void()> duringCreation;

    std::mutex mMutex;
    std::vector<HeardEvent> heard;                                  // guarded by mMutex
    std::vector<dovra::guid> idsSeen;                               // guarded by mMutex
    std::vector<std::shared_ptr<network::QuorelEvent>> arrived;     // guarded by mMutex
    std::vector<std::string> kinds;                                 // guarded by mMutex
    std::vector<std::string> names;                                 // guarded by mMutex
    std::vector<std::shared_ptr<ScriptedConnection>> connections;   // guarded by mMutex
    std::vector<std::string> prompts;                               // guarded by mMutex
    std::vector<std::string> mAssertions;                           // guarded by mMutex
};

// ---- counting ----

TEST(BaseQuorelConnectionManager, CountsOneReferencePerObtainAndRelease)
{
    Harness h;
    // Two obtains and one release leave 2 - 1 = 1. All three calls come before the drain, so the
    // count must not depend on an attempt having run in between.
    h.manager->obtainQuorelConnection("a", false, true);
    h.manager->obtainQuorelConnection("b", false, false);
    h.manager->releaseQuorelConnection("a", true);
    h.drain();
    EXPECT_EQ(h.manager->refCount(), 1);
    EXPECT_TRUE(h.assertions().empty());
    // One attempt: the second obtain found the state Connecting.
    EXPECT_EQ(h.types(), (std::vector<int32_t>{QuorelConnectionEvent::Connecting}));
}

TEST(BaseQuorelConnectionManager, ReleaseWithoutObtainIsReportedAndCountsZero)
{
    Harness h;
    h.manager->releaseQuorelConnection("stray", false);
    h.drain();
    // The stray release takes the count to -1, which is what the log reports; it is then put back
    // to 0, so one unmatched release does not cancel out a later obtain.
    EXPECT_EQ(h.manager->refCount(), 0);
    EXPECT_TRUE(LogCapture::instance().contains("Refcount is less than zero, count was -1", "Error"));
    EXPECT_EQ(h.assertions(), (std::vector<std::string>{"false|[" + h.manager->label() + "]: Refcount is less than zero"}));
    EXPECT_TRUE(h.events().empty());
}

TEST(BaseQuorelConnectionManager, ReleaseToZeroDisconnectsOnlyWhenTheSubclassAllows)
{
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        Harness h;
        // Set before the release, because the manager asks the hook once the count reaches zero.
        // The connection is up in both rounds, so the final state depends on this flag alone.
        h.manager->disconnectWhenUnused = allowed;
        h.connectUp();
        h.manager->releaseQuorelConnection("test", false);
        h.drain();
        EXPECT_EQ(h.manager->state(), allowed ? BaseQuorelConnectionManager::Disconnected
                                              : BaseQuorelConnectionManager::Connected);
    }
}

// ---- events ----

TEST(BaseQuorelConnectionManager, ConnectionEventsReachTheHubInProductionOrderFromManyThreads)
{
    Harness h;
    std::mutex order;
    int32_t produced = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                // Held over both taking the number and firing the event. Without it one thread
                // could take 5 and another 6 and fire first, and the order of production would no
                // longer be the order of the numbers.
                std::lock_guard lock(order);
                QuorelConnectionEvent event{QuorelConnectionEvent::Disconnected, {}};
                // closeStatus merely carries the sequence number here: 4 threads with 25 events
                // each give 0 to 99, and the hub has to hear them in exactly that order.
                event.reason.closeStatus = produced++;
                h.manager->fireQuorelConnectionEvent(event, static_cast<NetworkEventArgs>(0));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    h.drain();
    const auto heard = h.events();
    ASSERT_EQ(heard.size(), 100u);
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].reason.closeStatus, static_cast<int32_t>(i));
    }
    // idsSeen is read in place and not through a copying accessor, so the lock is taken here.
    std::lock_guard lock(h.mMutex);
    for (const auto& id : h.idsSeen) {
        EXPECT_EQ(id, h.manager->getId());
    }
}

TEST(BaseQuorelConnectionManager, ConnectedSinceFollowsTheLastConnectedEvent)
{
    Harness h;
    EXPECT_EQ(h.manager->getConnectedSince(), 0);
    EXPECT_TRUE(h.manager->wasDisconnectedAt(h.nowMs));
    // Taken before the connection comes up; since nowMs moves only when a case assigns it, it
    // equals the moment the Connected event is recorded.
    const int64_t upAt = h.nowMs;
    h.connectUp();
    EXPECT_EQ(h.manager->getConnectedSince(), upAt);
    // The boundary belongs to the connected time: one millisecond before upAt counts as
    // disconnected, upAt itself does not.
    EXPECT_TRUE(h.manager->wasDisconnectedAt(upAt - 1));
    EXPECT_FALSE(h.manager->wasDisconnectedAt(upAt));
    EXPECT_FALSE(h.manager->wasDisconnectedAt(upAt + 1000));
    h.nowMs += 5000;
    h.lose({});
    EXPECT_EQ(h.manager->getConnectedSince(), 0);
    // This moment lay inside the connected period, yet the answer is now true: only the current
    // connection's start is kept, not a history of earlier ones, and a loss sets it to 0.
    EXPECT_TRUE(h.manager->wasDisconnectedAt(upAt + 1000));
}

TEST(BaseQuorelConnectionManager, IncomingMessagesAreParsedAndBadOnesDropped)
{
    Harness h;
    const auto connection = h.connectUp();
    ASSERT_NE(connection, nullptr);
    // A text that cannot be parsed comes first, then a valid one, to show that the failure costs
    // only its own message. The second arrives as an empty object with its receive time 42
    // unchanged, and the connection stays up.
    connection->fromOwnThread([](auto& callbacks) {
        callbacks.onQuorelEventArrived(std::make_shared<network::QuorelMessage>(network::QuorelMessage{"not json", 1}));
        callbacks.onQuorelEventArrived(std::make_shared<network::QuorelMessage>(network::QuorelMessage{"{}", 42}));
    });
    h.drain();
    EXPECT_TRUE(LogCapture::instance().contains("Exception during parsing incoming Quorel JSON: ", "Error"));
    std::lock_guard lock(h.mMutex);
    ASSERT_EQ(h.arrived.size(), 1u);
    EXPECT_TRUE(h.arrived[0]->json.is_object());
    EXPECT_EQ(h.arrived[0]->json.size(), 0u);
    EXPECT_EQ(h.arrived[0]->receivedAt, 42);
    EXPECT_EQ(h.manager->state(), BaseQuorelConnectionManager::Connected);
}

// ---- creating connections ----

TEST(BaseQuorelConnectionManager, ConnectionNamesCountEveryCreationIncludingFailedOnes)
{
    Harness h;
    const uint64_t before = network::connectionManagerInstances.count("MainConnection");
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // label begins with "#".
    EXPECT_EQ(h.manager->label().rfind("#", 0), 0u);
    EXPECT_NE(h.manager->label().find("/MainConnection"), std::string::npos);
    // Making the harness's manager has already counted once under this name. Other tests in the
    // process count as well, hence a lower bound and not an exact number.
    EXPECT_GE(before, 1u);
    // The first connection refuses to initialise: it is dropped as if none had been made.
    h.initializeStatus = 100;
    h.manager->obtainQuorelConnection("test", false, false);
    h.drain();
    EXPECT_TRUE(LogCapture::instance().contains("Unable to create Quorel connection.", "Error"));
    EXPECT_EQ(h.last()->connects, 0);
    h.initializeStatus = 0;
    // A refused initialisation is treated like any other failed attempt, so a reconnection timer
    // is waiting and leads to the second creation.
    h.fireReconnection();
    std::lock_guard lock(h.mMutex);
    ASSERT_EQ(h.names.size(), 2u);
    EXPECT_EQ(h.names[0], h.manager->label() + "/#0");
    // The refused connection used up #0, so the numbers count creations and not successful
    // connections.
    EXPECT_EQ(h.names[1], h.manager->label() + "/#1");
    EXPECT_EQ(h.connections[1]->connects, 1);
}

TEST(BaseQuorelConnectionManager, ToggleChoosesInProcessOrChildConnection)
{
    struct Case {
        const char* value; // nullptr: unset
        const char* kind;
    };
    // Unset means in-process. Of the values set, "1" and "true" in either case keep it, while
    // anything else, "yes" included, selects the child process.
    const std::vector<Case> cases{{nullptr, "in-process"}, {"1", "in-process"}, {"true", "in-process"},
                                  {"TRUE", "in-process"},  {"false", "child"},  {"0", "child"},
                                  {"yes", "child"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        Harness h;
        if (c.value) {
            h.settings->set("desktop-in-process-quorel-ga", c.value);
        }
        h.manager->obtainQuorelConnection("test", false, false);
        h.drain();
        std::lock_guard lock(h.mMutex);
        EXPECT_EQ(h.kinds, (std::vector<std::string>{c.kind}));
    }
}

// With the child-process connection the callbacks are handled on the connection's own thread:
// the loss is handled before the call returns, nothing posted in between.
TEST(BaseQuorelConnectionManager, ChildConnectionCallbacksRunOnTheCallingThread)
{
    Harness h;
    h.settings->set("desktop-in-process-quorel-ga", "false");
    h.connectUp();
    ASSERT_EQ(h.manager->state(), BaseQuorelConnectionManager::Connected);
    // There is no drain after this call on purpose: a drain would also run a handler that had been
    // posted, and the test could not tell the two apart.
    h.last()->fromOwnThread([](auto& callbacks) { callbacks.onQuorelConnectionLost({}); });
    EXPECT_EQ(h.manager->state(), BaseQuorelConnectionManager::Disconnected);
    EXPECT_EQ(h.timersNamed("reconnectionTimer"), 1u);
}

TEST(BaseQuorelConnectionManager, ClientSuppliedConnectionComesFirst)
{
    Harness h;
    auto client = std::make_shared<SupplyingClient>();
    std::shared_ptr<ScriptedConnection> supplied;
    // Makes the connection without going through Harness::make, so the harness lists stay empty.
    // The empty `kinds` at the end then proves that neither factory was asked.
    client->make = [&](const auto& callbacks, const std::string& name) {
        supplied = std::make_shared<ScriptedConnection>(name, callbacks, 0);
        return supplied;
    };
    h.core->setTessaryClient(client);
    h.manager->obtainQuorelConnection("test", false, false);
    h.drain();
    ASSERT_NE(supplied, nullptr);
    EXPECT_EQ(supplied->connects, 1);
    EXPECT_TRUE(LogCapture::instance().contains("got a client supplied quorel connection"));
    std::lock_guard lock(h.mMutex);
    EXPECT_TRUE(h.kinds.empty());
}

TEST(BaseQuorelConnectionManager, AttemptConnectsWithTheTokenAndMarksTheUrl)
{
    Harness h;
    // Set before the obtain because the attempt puts the current wall clock into the URL as
    // clientTimestamp.
    h.nowMs = 1700000001234;
    h.manager->obtainQuorelConnection("test", false, false);
    h.drain();
    const auto connection = h.last();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->connects, 1);
    EXPECT_EQ(connection->lastUrl, kBaseUrl + u"?clientTimestamp=1700000001234&quorelRegistrationStatus=true");
    EXPECT_EQ(connection->lastToken, StringUtils::utf8ToWide(kToken));
    const auto attempted = h.microServices->attemptedUrls();
    ASSERT_EQ(attempted.size(), 1u);
    EXPECT_EQ(attempted[0].first, 1);
    // The attempt is reported with the full URL, query included, exactly as the connection
    // received it, and not with the base URL.
    EXPECT_EQ(attempted[0].second, StringUtils::wideToUtf8(connection->lastUrl));
}

// ---- the connect path's edge cases ----

struct EdgeCase {
    // Goes into the trace of each failed check, so the output tells which case of the table it
    // came from.
    const char* name;
    std::function<void(Harness&)> run;
};

TEST(BaseQuorelConnectionManager, ConnectAndReconnectEdgeCases)
{
    const std::vector<EdgeCase> cases{
        {"an attempt before any obtain changes nothing",
         [](Harness& h) {
             // The reference count is still 0, so the attempt ends before the Connecting event and
             // before any connection is made.
             h.manager->_tryReconnect();
             h.drain();
             EXPECT_TRUE(LogCapture::instance().contains("Quorel has not been obtained. Not reconnecting."));
             EXPECT_TRUE(h.events().empty());
             EXPECT_EQ(h.last(), nullptr);
         }},
        {"a second attempt while Connecting only logs",
         [](Harness& h) {
             h.manager->obtainQuorelConnection("test", false, false);
             h.drain();
             // The scripted connection has reported nothing, so the state is still Connecting, and
             // a second attempt must neither fire an event nor connect again.
             h.manager->_tryReconnect();
             h.drain();
             EXPECT_TRUE(LogCapture::instance().contains(
                 "Ignoring websocket connection request because Quorel state is not disconnected."));
             EXPECT_EQ(h.types(), (std::vector<int32_t>{QuorelConnectionEvent::Connecting}));
             EXPECT_EQ(h.last()->connects, 1);
         }},
        {"a loss that asks not to reconnect starts no timer",
         [](Harness& h) {
             h.connectUp();
             QuorelDisconnectReason reason;
             // Comes from the connection itself here; the loss is still announced and the state
             // still changes, only the timer is left out.
             reason.avoidReconnect = true;
             h.lose(reason);
             EXPECT_EQ(h.types().back(), QuorelConnectionEvent::Disconnected);
             EXPECT_EQ(h.timersNamed("reconnectionTimer"), 0u);
             EXPECT_EQ(h.manager->state(), BaseQuorelConnectionManager::Disconnected);
         }},
        {"close status 4404 gives flags 4, with maintenance 6, and the next Connecting 2",
         [](Harness& h) {
             h.connectUp();
             QuorelDisconnectReason reason;
             // Status 4404 contributes 4 to the flags and a maintenance shutdown 2. The same
             // reason object is used for the second loss with 4404 still set, so that one carries
             // 4 + 2 = 6.
             reason.closeStatus = 4404;
             h.lose(reason);
             EXPECT_EQ(h.events().back().flags, 4);
             h.fireReconnection();
             network::QuorelConnected details;
             // The reconnection made a new connection; it has to come up before it can be lost a
             // second time.
             h.last()->fromOwnThread([&](auto& callbacks) { callbacks.onQuorelConnected(details); });
             h.drain();
             reason.maintenanceShutdown = true;
             h.lose(reason);
             EXPECT_EQ(h.events().back().flags, 6);
             h.fireReconnection();
             EXPECT_EQ(h.events().back().type, QuorelConnectionEvent::Connecting);
             // Only the maintenance part is carried into the next attempt: of 6, the 4 belongs to
             // the loss alone and 2 remains.
             EXPECT_EQ(h.events().back().flags, 2);
             // The maintenance flag was used up: a failure and the attempt after it carry 0.
             QuorelResponse response;
             response.httpStatusCode = 500;
             h.fail(response);
             h.fireReconnection();
             EXPECT_EQ(h.events().back().type, QuorelConnectionEvent::Connecting);
             EXPECT_EQ(h.events().back().flags, 0);
         }},
        {"429 in phase 1 moves to phase 4",
         [](Harness& h) {
             h.manager->obtainQuorelConnection("test", false, false);
             h.drain();
             // Set after the attempt has started and before its failure, so the phase is exactly 1
             // when the 429 arrives.
             h.manager->setPhase(1);
             QuorelResponse response;
             response.httpStatusCode = 429;
             h.fail(response);
             EXPECT_EQ(h.manager->getReconnectPhase(), 4);
         }},
        {"429 in phase 5 stays in 5",
         [](Harness& h) {
             h.manager->obtainQuorelConnection("test", false, false);
             h.drain();
             // Status 429 raises the phase to at least 4 and never lowers it: 1 becomes 4 in the
             // case above, 5 stays 5 here.
             h.manager->setPhase(5);
             QuorelResponse response;
             response.httpStatusCode = 429;
             h.fail(response);
             EXPECT_EQ(h.manager->getReconnectPhase(), 5);
         }},
        {"401 marks nothing failed and the next attempt refreshes the token first",
         [](Harness& h) {
             h.manager->obtainQuorelConnection("test", false, false);
             h.drain();
             QuorelResponse response;
             response.httpStatusCode = 401;
             response.quorelUrl = h.last()->lastUrl;
             h.fail(response);
             // The response names the URL, yet it is not marked failed: a 401 speaks against the
             // token, not against the address. The 503 case is the counterpart.
             EXPECT_TRUE(h.microServices->failedUrls().empty());
             EXPECT_TRUE(h.events().back().reason.authError);
             h.fireReconnection();
             EXPECT_EQ(h.auth->pendingRefreshes(), 1u);
             EXPECT_EQ(h.last()->connects, 1); // the old connection; no new one until the refresh answers
             // A default Result means success, so the parked attempt goes on once the drain runs
             // its continuation.
             h.auth->completeRefreshes(dovra::Result());
             h.drain();
             EXPECT_EQ(h.manager->registrations, 1);
             // By now last() is the second connection, so this counts its own first connect,
             // unlike the same check before the refresh.
             EXPECT_EQ(h.last()->connects, 1);
             std::lock_guard lock(h.mMutex);
             EXPECT_EQ(h.connections.size(), 2u);
         }},
        {"a failed refresh leaves the attempt to the connect time-out",
         [](Harness& h) {
             // Even with this set, the 401 makes the next attempt ask for a refresh.
             h.auth->validTokens = true;
             h.manager->obtainQuorelConnection("test", false, false);
             h.drain();
             QuorelResponse response;
             response.httpStatusCode = 401;
             h.fail(response);
             h.fireReconnection();
             ASSERT_EQ(h.auth->pendingRefreshes(), 1u);
             h.auth->completeRefreshes(dovra::Result(1, "refused", ""));
             h.drain();
             EXPECT_TRUE(LogCapture::instance().contains("Failed to refresh auth token.", "Warn"));
             // A failed refresh neither ends the attempt nor starts a reconnection timer. The
             // connectionTimer still running is what ends it later; were it not started before the
             // refresh, the manager would stay in Connecting.
             EXPECT_EQ(h.manager->state(), BaseQuorelConnectionManager::Connecting);
             EXPECT_EQ(h.timersNamed("connectionTimer"), 1u);
         }},
        {"404 re-registers the device before the next attempt",
         [](Harness& h) {
             h.manager->obtainQuorelConnection("test", false, false);
             h.drain();
             QuorelResponse response;
             response.httpStatusCode = 404;
             h.fail(response);
             EXPECT_TRUE(h.manager->kelvoError());
             EXPECT_EQ(h.events().back().flags, 4);
             // Switched on only after the first attempt has failed, so the attempt made by the
             // reconnection timer is the one that gets parked.
             h.manager->reRegister = true;
             h.fireReconnection();
             EXPECT_EQ(h.manager->reRegistrations, 1);
             {
                 // The block ends the lock before the next drain. That drain makes a connection,
                 // and make() takes the same non-recursive mutex, so holding on to it would
                 // deadlock.
                 std::lock_guard lock(h.mMutex);
                 EXPECT_EQ(h.connections.size(), 1u);
             }
             h.manager->heldContinuation();
             h.drain();
             std::lock_guard lock(h.mMutex);
             EXPECT_EQ(h.connections.size(), 2u);
         }},
        {"503 marks the URL failed and sets serverError",
         [](Harness& h) {
             h.manager->obtainQuorelConnection("test", false, false);
             h.drain();
             QuorelResponse response;
             response.httpStatusCode = 503;
             response.quorelUrl = h.last()->lastUrl;
             h.fail(response);
             // A server error does count against the address: the URL named in the response is
             // marked failed once, and a normal reconnection follows.
             const auto failed = h.microServices->failedUrls();
             ASSERT_EQ(failed.size(), 1u);
             EXPECT_EQ(failed[0].second, StringUtils::wideToUtf8(response.quorelUrl));
             EXPECT_TRUE(h.events().back().reason.serverError);
             EXPECT_EQ(h.timersNamed("reconnectionTimer"), 1u);
         }},
        {"the connect time-out fires at 22.5 s at the earliest and forces an attempt",
         [](Harness& h) {
             // 30,000 - 7,500 = 22,500 ms. Advancing 22,499 ms must change nothing, and one more
             // millisecond must fire the timer.
             h.random.script({-7500});
             h.manager->obtainQuorelConnection("test", false, false);
             h.drain();
             h.timers->advance(std::chrono::milliseconds(22499));
             h.drain();
             EXPECT_TRUE(h.microServices->failedUrls().empty());
             h.timers->advance(std::chrono::milliseconds(1));
             h.drain();
             EXPECT_EQ(h.microServices->failedUrls().size(), 1u);
             // The time-out goes through Disconnected and starts the next attempt at once, without
             // waiting for a reconnection timer. The stalled connection is terminated exactly once
             // and a second one takes its place.
             EXPECT_EQ(h.types(), (std::vector<int32_t>{QuorelConnectionEvent::Connecting,
                                                        QuorelConnectionEvent::Disconnected,
                                                        QuorelConnectionEvent::Connecting}));
             std::lock_guard lock(h.mMutex);
             ASSERT_EQ(h.connections.size(), 2u);
             EXPECT_EQ(h.connections[0]->terminates, 1);
         }},
        {"the connect time-out fires at 37.5 s at the latest",
         [](Harness& h) {
             // The other end of the range: 30,000 + 7,500 = 37,500 ms, checked one millisecond
             // before and at the limit.
             h.random.script({7500});
             h.manager->obtainQuorelConnection("test", false, false);
             h.drain();
             h.timers->advance(std::chrono::milliseconds(37499));
             h.drain();
             EXPECT_TRUE(h.microServices->failedUrls().empty());
             h.timers->advance(std::chrono::milliseconds(1));
             h.drain();
             EXPECT_EQ(h.microServices->failedUrls().size(), 1u);
         }},
        {"the connect time-out never fires once Connecting ended",
         [](Harness& h) {
             h.connectUp();
             EXPECT_EQ(h.timersNamed("connectionTimer"), 0u);
             // Far beyond the latest possible time-out of 37.5 s, so a timer that had survived the
             // successful connect would have fired by now.
             h.timers->advance(std::chrono::minutes(5));
             h.drain();
             EXPECT_TRUE(h.microServices->failedUrls().empty());
             EXPECT_EQ(h.manager->state(), BaseQuorelConnectionManager::Connected);
         }},
        {"a reconnection request while the timer is pending only logs",
         [](Harness& h) {
             h.connectUp();
             h.lose({});
             ASSERT_EQ(h.timersNamed("reconnectionTimer"), 1u);
             // The loss has already started a timer. A second one would lead to two attempts for a
             // single loss.
             h.manager->startReconnectionTimerNow();
             EXPECT_TRUE(LogCapture::instance().contains(
                 "Reconnection timer is active, ignoring subseqent request to create one."));
             EXPECT_EQ(h.timersNamed("reconnectionTimer"), 1u);
         }},
        {"a disconnect while connect() runs is ignored",
         [](Harness& h) {
             std::atomic<bool> asked{false};
             h.duringCreation = [&] {
                 // Asks once only: the hook runs at each creation, and a later one must not send
                 // another disconnect.
                 if (asked.exchange(true)) {
                     return;
                 }
                 // From another thread, as a caller would; the manager's own thread holds the lock.
                 std::thread caller([&] { h.manager->disconnectQuorel(true); });
                 // Joined while the attempt is still in progress, so the disconnect surely arrives
                 // during the creation. It can return only because disconnectQuorel does not wait
                 // for the lock held here; if it did, this join would hang.
                 caller.join();
             };
             h.manager->obtainQuorelConnection("test", false, false);
             h.drain();
             EXPECT_TRUE(LogCapture::instance().contains(
                 "disconnectQuorel ignored since we are currently creating a connection."));
             EXPECT_EQ(h.types(), (std::vector<int32_t>{QuorelConnectionEvent::Connecting}));
             EXPECT_EQ(h.last()->connects, 1);
         }},
        {"after the timer fires in the last phase the phase stays",
         [](Harness& h) {
             h.connectUp();
             // Index 6 is the last of the harness's seven delays. The phase must not move on to 7,
             // for which there is no delay.
             h.manager->setPhase(6);
             h.lose({});
             h.fireReconnection();
             EXPECT_EQ(h.manager->getReconnectPhase(), 6);
             EXPECT_EQ(h.types().back(), QuorelConnectionEvent::Connecting);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.run(h);
    }
}

// ---- failures without a failed attempt of the connection ----

// A proxy's refusal asks the proxy manager's prompt for credentials once and ends the attempt like
// any failure: Disconnected, a reconnection timer, the event service's URL not marked failed. While
// the prompt is open, the attempt the timer makes stops before the connection is asked.
TEST(BaseQuorelConnectionManager, ProxyRefusalAsksForCredentialsAndEndsTheAttempt)
{
    Harness h;
    // The proxy manager takes wss URLs for plain ones (http_proxy); both name the same proxy here.
    setenv("https_proxy", "http://proxy.example:8080", 1);
    setenv("http_proxy", "http://proxy.example:8080", 1);
    h.manager->obtainQuorelConnection("test", false, false);
    h.drain();
    QuorelResponse response;
    // Status 407 blames the proxy, so the credentials prompt gets the proxy's URL, while the event
    // service's address is not marked failed.
    response.httpStatusCode = 407;
    response.proxyUrl = u"http://proxy.example:8080";
    h.fail(response);
    EXPECT_EQ(h.types(), (std::vector<int32_t>{QuorelConnectionEvent::Connecting, QuorelConnectionEvent::Disconnected}));
    EXPECT_EQ(h.manager->state(), BaseQuorelConnectionManager::Disconnected);
    EXPECT_EQ(h.timersNamed("reconnectionTimer"), 1u);
    EXPECT_TRUE(h.microServices->failedUrls().empty());
    {
        std::lock_guard lock(h.mMutex);
        EXPECT_EQ(h.prompts, (std::vector<std::string>{"http://proxy.example:8080"}));
    }
    h.fireReconnection();
    EXPECT_TRUE(LogCapture::instance().contains("Proxy credentials are being prompted, ignoring connect attempt.",
                                                "Error"));
    // The credentials prompt is never answered in this test, so the second attempt makes its
    // connection object but stops before connectToQuorel.
    EXPECT_EQ(h.last()->connects, 0);
    // The environment belongs to the whole process, and the wired test further down builds no
    // Harness that would clear these variables.
    unsetenv("https_proxy");
    unsetenv("http_proxy");
}

TEST(BaseQuorelConnectionManager, NoConnectionObjectFailsWith5000AndSchedulesReconnection)
{
    Harness h;
    // Replaces the factory the harness has just installed, so it has to come after the harness is
    // made; the harness's destructor resets this one as well.
    network::makeInProcessQuorelConnection.set(
        [](const std::string&, const std::shared_ptr<network::IQuorelNetworkConnectionCallback>&) { return nullptr; });
    h.manager->obtainQuorelConnection("test", false, false);
    h.drain();
    EXPECT_TRUE(LogCapture::instance().contains("Failed to create quorel connection", "Error"));
    // No connection exists that could report a response, so the manager reports its own code,
    // 5000, through the same failure path: a Disconnected event and a timer.
    EXPECT_TRUE(LogCapture::instance().contains(
        "Failed to create Quorel connection, error code: 5000, explanation: Failed to create quorel manager", "Warn"));
    EXPECT_EQ(h.types(), (std::vector<int32_t>{QuorelConnectionEvent::Connecting, QuorelConnectionEvent::Disconnected}));
    EXPECT_EQ(h.timersNamed("reconnectionTimer"), 1u);
    EXPECT_EQ(h.manager->state(), BaseQuorelConnectionManager::Disconnected);
}

TEST(BaseQuorelConnectionManager, EmptyUrlMakesNoAttempt)
{
    Harness h;
    // Cleared before the obtain, since the manager asks for the URL during the attempt. The
    // attempt ends before the state changes, which is why not even Connecting is heard.
    h.manager->baseUrl.clear();
    h.manager->obtainQuorelConnection("test", false, false);
    h.drain();
    EXPECT_TRUE(LogCapture::instance().contains("Ignoring Quorel connection request as Quorel URL is empty.", "Warn"));
    EXPECT_TRUE(h.events().empty());
    EXPECT_EQ(h.last(), nullptr);
}

TEST(BaseQuorelConnectionManager, CertificatePinningFailureRejectsAndStopsReconnecting)
{
    Harness h;
    h.manager->obtainQuorelConnection("test", false, false);
    h.drain();
    QuorelResponse response;
    // Leads through adjustFailureReason to avoidReconnect, hence no timer at the end.
    // CertsRejected is an extra event that comes before the usual Disconnected and does not
    // replace it.
    response.certPinningFailed = true;
    h.fail(response);
    EXPECT_EQ(h.types(), (std::vector<int32_t>{QuorelConnectionEvent::Connecting, QuorelConnectionEvent::CertsRejected,
                                               QuorelConnectionEvent::Disconnected}));
    EXPECT_EQ(h.timersNamed("reconnectionTimer"), 0u);
}

TEST(BaseQuorelConnectionManager, LateCallbacksOfADroppedConnectionGoNowhere)
{
    Harness h;
    // The test's own pointer keeps the old connection and its callbacks usable after the manager
    // has dropped it.
    const auto first = h.connectUp();
    h.manager->forceConnect(true);
    h.drain();
    // Counted after the forced reconnect has fully run, so any further event could only come from
    // the late callback.
    const size_t before = h.events().size();
    // Were this loss taken for the current connection's, a working connection would be reported as
    // lost and replaced.
    first->fromOwnThread([](auto& callbacks) { callbacks.onQuorelConnectionLost({}); });
    h.drain();
    EXPECT_EQ(h.events().size(), before);
    EXPECT_EQ(first->terminates, 1);
}

TEST(BaseQuorelConnectionManager, LogsNeverShowTheUrlOrToken)
{
    Harness h;
    h.connectUp();
    QuorelResponse response;
    response.httpStatusCode = 503;
    // Takes the manager through connect, loss, reconnection, a 503 and the timers that follow, so
    // that the code on these paths has logged before the checks.
    h.lose({});
    h.fireReconnection();
    h.fail(response);
    h.timers->advance(std::chrono::minutes(5));
    h.drain();
    // Shows that the connect line was really logged and captured; otherwise the checks for absent
    // text would pass on an empty log as well.
    EXPECT_TRUE(LogCapture::instance().contains("Connect to Quorel: <redacted>"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("events.example"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("secret-device"));
    EXPECT_TRUE(LogCapture::instance().neverMentions(kToken));
}

} // namespace

namespace {

// As the program wires it: the manager's own task pool, the proxy manager's own tasks, and the
// default connection factories. The client object supplies none, so the in-process connection is
// made; the event-channel host the fake catalogue gives cannot be found, and the
// failure ends in a reconnection timer. Waits are on observed state.
TEST(BaseQuorelConnectionManager, AsWiredTheInProcessConnectionIsMadeAndItsFailureRetries)
{
    LogCapture::instance().clear();
    auto core = std::make_shared<FakeCoreFramework>();
    auto timers = std::make_shared<FakeTimerManager>();
    core->setTimerManager(timers);
    core->setFeatureSettingsManager(std::make_shared<testing_support::FakeFeatureSettingsManager>());
    const dovra::handle<ICoreFramework> handle(std::static_pointer_cast<ICoreFramework>(core));
    auto network = std::make_shared<StubQuorelNetwork>();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> types;
    // No scheduler is passed, so tasks run on real threads, and the callback shares `types` with
    // the test under the mutex.
    auto manager = std::make_shared<TestManager>(
        "WiredConnection", handle, network, std::make_shared<FakeAuthenticationManager>(),
        std::make_shared<network::ProxyManager>(handle, nullptr, nullptr), std::make_shared<FakeMicroServices>(),
        [&](const dovra::guid&, const QuorelConnectionEvent& event, const NetworkEventArgs&) {
            std::lock_guard lock(mutex);
            types.push_back(event.type);
            changed.notify_all();
        },
        [](const dovra::guid&, const std::shared_ptr<network::QuorelEvent>&) {}, u"",
        std::vector<int32_t>{2, 5, 10, 20, 60, 120, 240});
    manager->obtainQuorelConnection("test", false, false);
    {
        std::unique_lock lock(mutex);
        // The 60 seconds are only an upper limit. The predicate is checked before waiting, so
        // events that arrived earlier are not missed.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return types.size() >= 2; }));
        // Exactly two events can be expected although threads keep running: the next attempt
        // depends on the fake timer, and nothing advances it here.
        EXPECT_EQ(types, (std::vector<int32_t>{QuorelConnectionEvent::Connecting, QuorelConnectionEvent::Disconnected}));
    }
    // The event leaves while the failure is still handled under the manager's lock; this call
    // takes that lock, so the handling has ended when it returns.
    EXPECT_EQ(manager->getReconnectPhase(), 0);
    EXPECT_EQ(manager->state(), BaseQuorelConnectionManager::Disconnected);
    EXPECT_TRUE(LogCapture::instance().contains("Successfully created quorel connection", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains("Websocket exception during connect: ", "Warn"));
    EXPECT_TRUE(LogCapture::instance().contains("Failed to create Quorel connection, error code: ", "Warn"));
    size_t reconnections = 0;
    for (const auto& timer : timers->timers()) {
        reconnections += timer.function == "reconnectionTimer" ? 1 : 0;
    }
    EXPECT_EQ(reconnections, 1u);
    // The pool neither runs nor frees what is still queued when the process ends: the manager's
    // last tasks (which hold its task manager) end before the test does.
    const std::weak_ptr<network::ITaskManager> tasks = manager->taskManager();
    // The weak pointer is taken first because it cannot be asked for once the manager is released.
    // The event callback refers to this test's locals, which is one more reason to wait until the
    // last task has ended.
    manager.reset();
    EXPECT_TRUE(testing_support::eventually([&] { return tasks.expired(); }));
}

// The supervisor a manager hands out is the real one over the manager's core.
TEST(BaseQuorelConnectionManager, HandsOutARestrictedNetworkSupervisorOverItsCore)
{
    Harness h;
    const auto supervisor = h.manager->getRestrictedNetworkSupervisor();
    ASSERT_TRUE(supervisor);
    // Repeated calls return the same object, so the recorded state is shared by all who ask this
    // manager.
    EXPECT_EQ(supervisor, h.manager->getRestrictedNetworkSupervisor());
    // The toggle is unset in a fresh harness, so this notice is dropped: no state, and no core
    // event either.
    supervisor->onRestrictedNetworkDetected(false);
    EXPECT_FALSE(supervisor->isRestrictedNetwork());
    h.settings->set("airline-network-detection", "true");
    supervisor->onRestrictedNetworkDetected(false);
    EXPECT_TRUE(supervisor->isRestrictedNetwork());
    // A single entry shows both halves: the notice sent before the toggle was on left nothing
    // behind, and the one after it was announced once as 12.
    EXPECT_EQ(h.core->coreEvents(), std::vector<uint8_t>{12});
}

} // namespace
