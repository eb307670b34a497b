// The main event-channel manager: the periodic check, ping and pong, network and power events,
// the suspension handshake, sign-out, shutdown and outgoing messages, and its own policy:
// registration before reconnecting, the URL from the registration, client mode, pinning
// failures, the restricted-network flag and the server time. The rig is MainManagerRig.h.

#include "MainManagerRig.h"

#include "Services/Network/NetworkManager.h"

#include "testing/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace main_manager_testing;

// Each test drives one manager through a Rig whose clock, random draws, timers, task queue,
// registration answers and connections are all under its control. obtain starts an attempt, up,
// fail and lose report its outcome as the connection would, and fire runs a named timer. Much of
// the manager's work is queued as tasks, so a test drains the queue before it checks a state, and
// checks without a drain where the work must be done on the calling thread. Results are read from
// the recorded events, the connection's counters, the pending timers and the log.
constexpr int32_t kConnecting = QuorelConnectionEvent::Connecting;
constexpr int32_t kConnected = QuorelConnectionEvent::Connected;
constexpr int32_t kDisconnected = QuorelConnectionEvent::Disconnected;

struct Case {
    const char* name;
    std::function<void(Rig&)> run;
};

// Each case gets a new Rig, so phases, timers and events do not carry over. An ASSERT that fails
// inside a case leaves only that case's function, and the remaining cases still run under their
// own names.
void runCases(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.run(rig);
    }
}

// ---- the periodic check ----

TEST(MainQuorelConnectionManager, ThePeriodicCheckRunsEveryMinuteWithinTenSecondsEitherWay)
{
    struct Draw {
        int32_t drawn;
        int64_t intervalMs;
    };
    // The draw is added to one minute: -10000 gives 50000 ms, 1 gives 60001 ms and 10000 gives
    // 70000 ms, the two ends and a value just off the middle.
    for (const Draw draw : {Draw{-10000, 50000}, Draw{1, 60001}, Draw{10000, 70000}}) {
        SCOPED_TRACE(draw.drawn);
        Rig rig;
        rig.obtain();
        // The connect time-out has drawn already; the next draw is the check's.
        rig.random.script({draw.drawn});
        rig.up();
        const auto checks = rig.timersNamed("connectivityCheckTimer");
        ASSERT_EQ(checks.size(), 1u);
        // The first delay and the repeat interval come from the same draw, so the check is not
        // drawn again at each firing. With 50000 ms, the three firings below fall at 50000, 100000
        // and 150000 ms.
        EXPECT_EQ(checks[0].delayMs, draw.intervalMs);
        EXPECT_EQ(checks[0].intervalMs, draw.intervalMs);
        const auto calls = rig.random.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), std::make_tuple(1, 10000, true));
        // It keeps firing at that interval, and each firing pongs.
        rig.timers->advance(std::chrono::milliseconds(3 * draw.intervalMs));
        rig.drain();
        EXPECT_EQ(rig.last()->pongs, 3);
        EXPECT_EQ(rig.state(), MainQuorelConnectionManager::Connected);
    }
}

TEST(MainQuorelConnectionManager, ThePeriodicCheckByState)
{
    runCases({
        {"Connected: a pong and nothing else",
         [](Rig& rig) {
             const auto connection = rig.connectUp();
             rig.fire("connectivityCheckTimer");
             EXPECT_EQ(connection->pongs, 1);
             EXPECT_EQ(connection->pings, 0);
             EXPECT_TRUE(LogCapture::instance().contains(
                 "About to pong Quorel as part of the normal periodic Quorel connectivity check."));
             EXPECT_EQ(rig.types(), (std::vector<int32_t>{kConnecting, kConnected}));
             EXPECT_TRUE(rig.timersNamed("reconnectionTimer").empty());
         }},
        {"Disconnected (a firing already taken off its timer): the reconnection timer starts",
         [](Rig& rig) {
             const auto connection = rig.connectUp();
             const auto check = rig.timersNamed("connectivityCheckTimer").at(0);
             // Taking the callback off its timer before the loss stands for a firing that has
             // already begun on another thread, which stopping the timer can no longer prevent.
             auto taken = rig.timers->takeCallback(check.id);
             QuorelDisconnectReason reason;
             // An ordinary loss would arm the reconnection timer itself. With this flag it does
             // not, so the timer found after taken() can only come from the check.
             reason.avoidReconnect = true;
             rig.lose(reason);
             ASSERT_TRUE(rig.timersNamed("reconnectionTimer").empty());
             taken();
             rig.drain();
             EXPECT_TRUE(LogCapture::instance().contains(
                 "Skipping quorel pong as quorel state does not seem to be connected."));
             EXPECT_EQ(rig.timersNamed("reconnectionTimer").size(), 1u);
             EXPECT_EQ(connection->pongs, 0);
         }},
        {"without valid tokens no check is started",
         [](Rig& rig) {
             rig.obtain();
             // Cleared between the obtain and the connect, so that the attempt itself goes ahead
             // and only the start of the check meets the missing tokens.
             rig.auth->validTokens = false;
             rig.up();
             EXPECT_TRUE(rig.timersNamed("connectivityCheckTimer").empty());
         }},
    });
}

// The check that fires while the previous one is still blocked in the connection's pong takes the
// connection to be stuck: Disconnected without an event, then a new attempt on the reconnection
// timer.
TEST(MainQuorelConnectionManager, AnOverlappingCheckWhileConnectedReconnects)
{
    Rig rig;
    const auto connection = rig.connectUp();
    connection->pongGate = std::make_shared<testing_support::Gate>();
    const auto check = rig.timersNamed("connectivityCheckTimer").at(0);
    // The first check blocks inside the pong, so it needs a thread of its own. The test's thread
    // stays free to move the clock on and fire the second check while the first is still held.
    std::thread first([&] { rig.timers->advance(std::chrono::milliseconds(check.delayMs)); });
    ASSERT_TRUE(connection->pongGate->waitUntilHeld());
    rig.timers->advance(std::chrono::milliseconds(check.intervalMs));
    rig.drain();
    EXPECT_EQ(rig.state(), MainQuorelConnectionManager::Disconnected);
    EXPECT_TRUE(LogCapture::instance().contains("We seem to be connected, but stuck. Trying to reconnect..."));
    EXPECT_TRUE(LogCapture::instance().contains("Launching Reconnection Timer"));
    // The list still ends with Connected: the state has changed, but listeners are not told of a
    // loss.
    EXPECT_EQ(rig.types(), (std::vector<int32_t>{kConnecting, kConnected}));
    EXPECT_EQ(rig.timersNamed("reconnectionTimer").size(), 1u);
    EXPECT_TRUE(rig.timersNamed("connectivityCheckTimer").empty());
    // The gate has to open before the join, because the first thread is still waiting in the pong
    // and would not end otherwise.
    connection->pongGate->open();
    first.join();
    rig.fire("reconnectionTimer");
    EXPECT_EQ(rig.types(), (std::vector<int32_t>{kConnecting, kConnected, kConnecting}));
    EXPECT_EQ(rig.connections(), 2u);
    // The stuck connection is terminated as part of the new attempt, so two connections have been
    // made but only the second is in use.
    EXPECT_EQ(connection->terminates, 1);
    EXPECT_EQ(rig.last()->connects, 1);
}

// ---- network and power events ----

// Brings the manager to Disconnected after an obtain, with no timer running.
void downAfterObtain(Rig& rig)
{
    rig.connectUp();
    // A network loss is used instead of rig.lose() because it arms no reconnection timer. The
    // callers can then be sure that a later connect comes from the event they send.
    rig.manager->onNetworkEvent(NetworkEventArgs::NetworkLost);
    rig.drain();
    ASSERT_EQ(rig.state(), MainQuorelConnectionManager::Disconnected);
}

// Connecting again after a loss: the reconnection timer has moved the phase to 1 (a connect would
// reset it).
void upInPhaseOne(Rig& rig)
{
    rig.connectUp();
    rig.lose();
    rig.fire("reconnectionTimer");
    ASSERT_EQ(rig.state(), MainQuorelConnectionManager::Connecting);
    ASSERT_EQ(rig.manager->getReconnectPhase(), 1);
}

TEST(MainQuorelConnectionManager, NetworkEvents)
{
    runCases({
        {"NetworkLost disconnects and resets the phase",
         [](Rig& rig) {
             upInPhaseOne(rig);
             rig.manager->onNetworkEvent(NetworkEventArgs::NetworkLost);
             rig.drain();
             EXPECT_EQ(rig.state(), MainQuorelConnectionManager::Disconnected);
             // The phase was 1 before the event, so a 0 here shows a real reset and not just the
             // starting value.
             EXPECT_EQ(rig.manager->getReconnectPhase(), 0);
             EXPECT_EQ(rig.types().back(), kDisconnected);
             EXPECT_EQ(rig.events().back().flags, 0);
             EXPECT_TRUE(rig.timersNamed("reconnectionTimer").empty());
             EXPECT_EQ(rig.last()->terminates, 1);
             EXPECT_EQ(rig.connections(), 2u);
         }},
        {"UserNotAuthenticated disconnects likewise",
         [](Rig& rig) {
             upInPhaseOne(rig);
             rig.manager->onNetworkEvent(NetworkEventArgs::UserNotAuthenticated);
             rig.drain();
             EXPECT_EQ(rig.state(), MainQuorelConnectionManager::Disconnected);
             EXPECT_EQ(rig.manager->getReconnectPhase(), 0);
             EXPECT_EQ(rig.types().back(), kDisconnected);
             EXPECT_TRUE(rig.timersNamed("reconnectionTimer").empty());
         }},
        {"NetworkRestored connects when the hub is ready",
         [](Rig& rig) {
             downAfterObtain(rig);
             rig.manager->onNetworkEvent(NetworkEventArgs::NetworkRestored);
             rig.drain();
             EXPECT_EQ(rig.types().back(), kConnecting);
             EXPECT_EQ(rig.connections(), 2u);
             // A restored network reconnects without registering first, unlike a user who has just
             // been authenticated.
             EXPECT_EQ(rig.quorelNetwork->registrations, 0);
         }},
        {"InternetRestored connects when the hub is ready",
         [](Rig& rig) {
             downAfterObtain(rig);
             rig.manager->onNetworkEvent(NetworkEventArgs::InternetRestored);
             rig.drain();
             EXPECT_EQ(rig.types().back(), kConnecting);
             EXPECT_EQ(rig.connections(), 2u);
         }},
        {"NetworkRestored before the hub is ready only warns",
         [](Rig& rig) {
             downAfterObtain(rig);
             // Made not ready only after the first connect, since the case is about a manager that
             // is already down and then hears of the network.
             rig.quorelNetwork->ready = false;
             const size_t before = rig.events().size();
             rig.manager->onNetworkEvent(NetworkEventArgs::NetworkRestored);
             rig.manager->onNetworkEvent(NetworkEventArgs::InternetRestored);
             rig.drain();
             EXPECT_TRUE(LogCapture::instance().contains(
                 "Ignoring, as not yet authenticated. Event: NetworkRestored", "Warn"));
             EXPECT_TRUE(LogCapture::instance().contains(
                 "Ignoring, as not yet authenticated. Event: InternetRestored", "Warn"));
             EXPECT_EQ(rig.events().size(), before);
             EXPECT_EQ(rig.connections(), 1u);
         }},
        {"UserAuthenticated while Connecting only logs",
         [](Rig& rig) {
             rig.obtain();
             ASSERT_EQ(rig.state(), MainQuorelConnectionManager::Connecting);
             rig.manager->onNetworkEvent(NetworkEventArgs::UserAuthenticated);
             rig.drain();
             EXPECT_TRUE(LogCapture::instance().contains(
                 "Ignoring NetworkEvent: UserAuthenticatedas we are Connected/Connecting"));
             EXPECT_EQ(rig.quorelNetwork->registrations, 0);
             EXPECT_EQ(rig.connections(), 1u);
         }},
        {"UserAuthenticated while Disconnected registers, then connects",
         [](Rig& rig) {
             downAfterObtain(rig);
             // The registration's answer is held back so that the moment between registering and
             // connecting can be seen: one registration, still Disconnected and no second
             // connection. Only answer(0) lets the connect follow.
             rig.quorelNetwork->hold = true;
             rig.manager->onNetworkEvent(NetworkEventArgs::UserAuthenticated);
             rig.drain();
             EXPECT_TRUE(LogCapture::instance().contains(
                 "Attempting to reconnect quorel if logged in. isAuthenticated: true"));
             EXPECT_EQ(rig.quorelNetwork->registrations, 1);
             EXPECT_EQ(rig.state(), MainQuorelConnectionManager::Disconnected);
             EXPECT_EQ(rig.connections(), 1u);
             rig.quorelNetwork->answer(0);
             rig.drain();
             EXPECT_EQ(rig.types().back(), kConnecting);
             EXPECT_EQ(rig.connections(), 2u);
             EXPECT_EQ(rig.last()->connects, 1);
         }},
        {"UserAuthenticated while Disconnected and not ready does nothing",
         [](Rig& rig) {
             downAfterObtain(rig);
             rig.quorelNetwork->ready = false;
             rig.manager->onNetworkEvent(NetworkEventArgs::UserAuthenticated);
             rig.drain();
             EXPECT_EQ(rig.quorelNetwork->registrations, 0);
             EXPECT_EQ(rig.connections(), 1u);
         }},
        {"a proxy change pings when Connected",
         [](Rig& rig) {
             const auto connection = rig.connectUp();
             rig.manager->onNetworkEvent(NetworkEventArgs::NetworkProxySettingsChanged);
             rig.drain();
             // A connected channel is only probed with a ping. It keeps its connection, and no new
             // one is made for the changed proxy settings.
             EXPECT_EQ(connection->pings, 1);
             EXPECT_EQ(rig.connections(), 1u);
             EXPECT_EQ(rig.state(), MainQuorelConnectionManager::Connected);
         }},
        {"a proxy change connects when Disconnected",
         [](Rig& rig) {
             downAfterObtain(rig);
             rig.manager->onNetworkEvent(NetworkEventArgs::NetworkProxySettingsChanged);
             rig.drain();
             EXPECT_TRUE(LogCapture::instance().contains("Attempting to reconnect to Quorel due to network event.",
                                                         "Info"));
             EXPECT_EQ(rig.types().back(), kConnecting);
             EXPECT_EQ(rig.connections(), 2u);
         }},
        {"other events change nothing",
         [](Rig& rig) {
             const auto connection = rig.connectUp();
             for (const auto event : {NetworkEventArgs::NetworkRouteChanged, NetworkEventArgs::NotifyAddrChange,
                                      NetworkEventArgs::QuorelConnectionLost}) {
                 rig.manager->onNetworkEvent(event);
             }
             rig.drain();
             EXPECT_EQ(rig.types(), (std::vector<int32_t>{kConnecting, kConnected}));
             EXPECT_EQ(connection->pings, 0);
         }},
    });
}

TEST(MainQuorelConnectionManager, ResumeFromSleepReconnectsEvenWhenConnected)
{
    Rig rig;
    const auto first = rig.connectUp();
    // The values 0 and 2 must leave the connection alone; only 1, sent below, counts as a resume.
    rig.manager->onPowerEvent(0);
    rig.manager->onPowerEvent(2);
    rig.drain();
    EXPECT_EQ(rig.connections(), 1u);
    rig.manager->onPowerEvent(1);
    rig.drain();
    EXPECT_TRUE(LogCapture::instance().contains("Resumed from sleep, initiating quorel reconnect.", "Info"));
    EXPECT_EQ(first->terminates, 1);
    // The old connection is reported as Disconnected before the new attempt is reported as
    // Connecting, even though the connection itself never announced a loss.
    EXPECT_EQ(rig.types(), (std::vector<int32_t>{kConnecting, kConnected, kDisconnected, kConnecting}));
    EXPECT_EQ(rig.connections(), 2u);
    EXPECT_EQ(rig.last()->connects, 1);
    EXPECT_EQ(rig.manager->getReconnectPhase(), 0);
}

// ---- suspension ----

TEST(MainQuorelConnectionManager, SuspensionIsAllowedAtOnceWhenDisconnected)
{
    Rig rig;
    int called = 0;
    // The manager has not obtained anything yet, so it is still Disconnected. True means that the
    // suspension may go ahead at once and that the function will not be called.
    EXPECT_TRUE(rig.manager->prepareForSuspension([&](bool) { ++called; }));
    EXPECT_TRUE(LogCapture::instance().contains("QuorelState is disconnected, returning true.", "Info"));
    // The function was not kept: a later loss does not call it.
    rig.connectUp();
    rig.lose();
    EXPECT_EQ(called, 0);
}

TEST(MainQuorelConnectionManager, SuspensionWaitsForTheNextLossAndCallsEachFunctionOnceInOrder)
{
    Rig rig;
    rig.connectUp();
    std::mutex mutex;
    std::vector<std::string> calls;
    // Builds a function that notes its name and the flag it was given. The list is guarded because
    // the calls may come from a thread other than the test's.
    auto record = [&](const std::string& name) {
        return [&, name](bool safe) {
            std::lock_guard lock(mutex);
            calls.push_back(name + (safe ? ":true" : ":false"));
        };
    };
    // False means that the caller has to wait for its function. Both are kept in the order they
    // came, and the log line gives the queue's size as 2.
    EXPECT_FALSE(rig.manager->prepareForSuspension(record("first")));
    EXPECT_FALSE(rig.manager->prepareForSuspension(record("second")));
    EXPECT_TRUE(LogCapture::instance().contains(
        "QuorelState is not disconnected, buffering SuspensionFunction, current queue size is 2", "Info"));
    rig.drain();
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(calls.empty());
    }
    rig.lose();
    // A second connection is brought up and lost to show that the functions were dropped after the
    // first loss. Had they been kept, the list would hold four entries.
    rig.fire("reconnectionTimer");
    rig.up();
    rig.lose();
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, (std::vector<std::string>{"first:true", "second:true"}));
}

// ---- sign-out ----

TEST(MainQuorelConnectionManager, SignOutEndsWithTheLossReportedFromTheConnectionsThread)
{
    Rig rig;
    // Without this the connection stays silent after the close and signOut can only end through
    // its time-out.
    rig.answerDisconnects = true;
    const auto connection = rig.connectUp();
    std::atomic<bool> returned{false};
    // signOut blocks until the loss has been handled, and the loss is handled only when this test
    // drains the queue. Calling it on the test's own thread would leave nobody to drain.
    std::thread caller([&] {
        // Ten minutes, so that a return during the test cannot come from the time-out and must
        // come from the reported loss.
        rig.manager->signOut(600000);
        returned = true;
    });
    // The loss reaches the manager as a task: only a drain runs it.
    ASSERT_TRUE(rig.scheduler->drainUntil([&] { return returned.load(); }));
    caller.join();
    rig.drain();
    EXPECT_EQ(connection->disconnects, 1);
    EXPECT_FALSE(LogCapture::instance().contains("Quorel connection disconnect timed out"));
    // The loss itself is not reported; the sign-out's own disconnect is, and no timer follows.
    EXPECT_EQ(rig.types(), (std::vector<int32_t>{kConnecting, kConnected, kDisconnected}));
    EXPECT_EQ(rig.events().back().flags, 0);
    EXPECT_EQ(rig.state(), MainQuorelConnectionManager::Disconnected);
    EXPECT_TRUE(rig.timersNamed("reconnectionTimer").empty());
    EXPECT_EQ(connection->terminates, 1);
    // Signing out is for good: a later connection's loss is neither reported nor retried.
    rig.manager->obtainQuorelConnection("again", false, false);
    rig.drain();
    rig.up();
    rig.lose();
    EXPECT_EQ(rig.types().back(), kConnected);
    EXPECT_TRUE(rig.timersNamed("reconnectionTimer").empty());
}

TEST(MainQuorelConnectionManager, SignOutCases)
{
    runCases({
        {"a connection that never answers the close: the time-out, then the disconnect",
         [](Rig& rig) {
             const auto connection = rig.connectUp();
             // Nothing answers the close here, so the call can run on the test's thread: it gives
             // up after 5 ms, and the drain below runs the disconnect it queued.
             rig.manager->signOut(5);
             EXPECT_EQ(connection->disconnects, 1);
             EXPECT_TRUE(LogCapture::instance().contains("Quorel connection disconnect timed out after 5ms", "Warn"));
             rig.drain();
             EXPECT_EQ(rig.state(), MainQuorelConnectionManager::Disconnected);
             EXPECT_EQ(rig.types().back(), kDisconnected);
         }},
        {"while Connecting: no close and no wait, only the disconnect",
         [](Rig& rig) {
             rig.obtain();
             // The long limit is part of the check: if the manager waited for a close while
             // Connecting, the test would stand still for ten minutes.
             rig.manager->signOut(600000);
             rig.drain();
             EXPECT_EQ(rig.last()->disconnects, 0);
             EXPECT_EQ(rig.types(), (std::vector<int32_t>{kConnecting, kDisconnected}));
         }},
        {"nothing ever obtained: only the ignored disconnect's log line",
         [](Rig& rig) {
             rig.manager->signOut(600000);
             rig.drain();
             EXPECT_TRUE(LogCapture::instance().contains(
                 "disconnectQuorel ignored since it has never been obtained to initiate a connect.", "Info"));
             EXPECT_TRUE(rig.events().empty());
             EXPECT_EQ(rig.connections(), 0u);
         }},
    });
}

// ---- messages and shutdown ----

TEST(MainQuorelConnectionManager, MessagesGoToTheConnectionAndNowhereWithoutOne)
{
    Rig rig;
    // A message sent without a connection is dropped, not kept for later: the list checked at the
    // end holds "hello" alone.
    rig.manager->sendMessage(u"too early");
    rig.drain();
    EXPECT_EQ(rig.connections(), 0u);
    EXPECT_TRUE(rig.events().empty());
    const auto connection = rig.connectUp();
    rig.manager->sendMessage(u"hello");
    std::lock_guard lock(connection->mutex);
    EXPECT_EQ(connection->sent, std::vector<std::u16string>{u"hello"});
}

TEST(MainQuorelConnectionManager, AfterShutdownNoCodeOfTheManagerRuns)
{
    Rig rig;
    const auto connection = rig.connectUp();
    rig.manager->shutdown(5);
    // The loss of the close would reach the manager as a task, which the stopped task manager no
    // longer runs: the sign-out waits out its time.
    EXPECT_TRUE(LogCapture::instance().contains("Quorel connection disconnect timed out after 5ms", "Warn"));
    // Checked before any drain, which shows that the termination did not go through the task
    // queue.
    EXPECT_EQ(connection->terminates, 1) << "terminated on the calling thread";
    EXPECT_EQ(rig.state(), MainQuorelConnectionManager::Disconnected);
    const size_t heard = rig.events().size();
    // Cleared so that the last check below covers only what is logged after shutdown has returned.
    LogCapture::instance().clear();

    // Everything that could wake it: timers, the old connection's callbacks, messages, events.
    rig.timers->advance(std::chrono::hours(1));
    connection->fromOwnThread([](auto& callbacks) {
        callbacks.onQuorelConnected({});
        callbacks.onQuorelConnectionLost({});
        callbacks.onQuorelEventArrived(std::make_shared<network::QuorelMessage>(network::QuorelMessage{"{}", 1}));
    });
    // Zero tasks run: the connection's callbacks, called just before, queued nothing.
    EXPECT_EQ(rig.drain(), 0);
    EXPECT_EQ(rig.events().size(), heard);
    EXPECT_EQ(rig.connections(), 1u);
    EXPECT_TRUE(rig.timers->timers().empty());
    EXPECT_FALSE(LogCapture::instance().contains("Quorel"));
}

// Settings whose next read of one name waits at a gate: a way to hold the manager's own work on
// another thread, outside its locks.
class HoldingSettings : public testing_support::FakeFeatureSettingsManager {
public:
    std::string getSettingValue(const std::string& name, SettingValueCallback callback) override
    {
        // The name is compared first, so reading another setting does not use up the hold. The
        // exchange disarms it in the same step, so one read waits and later reads of the same name
        // pass through.
        if (name == "desktop-in-process-quorel-ga" && armed.exchange(false)) {
            gate.wait();
            left = true;
        }
        return FakeFeatureSettingsManager::getSettingValue(name, std::move(callback));
    }
    // Set by the test just before the read it wants to hold; reads before that go straight
    // through.
    std::atomic<bool> armed{false};
    // Becomes true once the held read has passed the gate, which tells a shutdown that waited from
    // one that did not.
    std::atomic<bool> left{false};
    testing_support::Gate gate;
};

// Work of the manager already running on another thread (a registration answer handling its
// failure) has finished when shutdown returns.
TEST(MainQuorelConnectionManager, ShutdownWaitsForTheManagersWorkInFlight)
{
    Rig rig;
    const auto settings = std::make_shared<HoldingSettings>();
    rig.core->setFeatureSettingsManager(settings);
    downAfterObtain(rig);
    rig.quorelNetwork->hold = true;
    rig.manager->onNetworkEvent(NetworkEventArgs::UserAuthenticated);
    // Checked without a drain: the registration is requested before onNetworkEvent returns.
    ASSERT_EQ(rig.quorelNetwork->registrations, 1);
    // Armed only now, after the connect and the loss, so that the read held at the gate belongs to
    // the handling of the registration's failure.
    settings->armed = true;
    // The answer is non-zero, so the manager's failure handling runs on this thread and stops at
    // the gate. It stands for work that is under way when the shutdown begins.
    std::thread answering([&] { rig.quorelNetwork->answer(3000); });
    ASSERT_TRUE(settings->gate.waitUntilHeld());

    std::atomic<bool> returned{false};
    std::atomic<bool> leftBeforeReturn{false};
    std::thread stopping([&] {
        rig.manager->shutdown(600000);
        // Read on the stopping thread as soon as shutdown returns. The test's thread looks only
        // after the gate has opened and both threads have ended, when the value would be true in
        // either case.
        leftBeforeReturn = settings->left.load();
        returned = true;
    });
    // Either outcome ends the wait. A shutdown that returned early would be caught at once by
    // leftBeforeReturn being false, without waiting for a log line that does not come.
    EXPECT_TRUE(testing_support::eventually([&] {
        return returned || LogCapture::instance().contains("Waiting for the connection manager's work in flight");
    }));
    settings->gate.open();
    stopping.join();
    answering.join();
    EXPECT_TRUE(leftBeforeReturn);
    EXPECT_EQ(rig.drain(), 0);
    // The failure being handled would normally arm a new attempt, as the registration cases below
    // show. After a shutdown it must not.
    EXPECT_TRUE(rig.timersNamed("reconnectionTimer").empty());
}

// ---- registration ----

TEST(MainQuorelConnectionManager, RegistrationBeforeReconnecting)
{
    runCases({
        {"answered 0: the continuation runs once and the registration error is cleared",
         [](Rig& rig) {
             rig.obtain();
             // A 404 marks the registration as no longer valid. That mark, reported as flag 4,
             // makes the next attempt register although the phase is still an early one.
             rig.fail(404);
             EXPECT_EQ(rig.events().back().flags, 4);
             rig.fire("reconnectionTimer");
             EXPECT_EQ(rig.quorelNetwork->registrations, 1);
             EXPECT_TRUE(LogCapture::instance().contains("Registration with KELVO has succeeded", "Debug"));
             EXPECT_EQ(rig.connections(), 2u);
             EXPECT_EQ(rig.last()->connects, 1);
             // Cleared: the next reconnection in an early phase does not register.
             rig.fail(503);
             rig.fire("reconnectionTimer");
             EXPECT_EQ(rig.quorelNetwork->registrations, 1);
             EXPECT_EQ(rig.connections(), 3u);
         }},
        {"answered non-zero: one loss with the registration error and the URL, no connect, a timer",
         [](Rig& rig) {
             rig.obtain();
             rig.fail(404);
             rig.quorelNetwork->script({3000});
             const size_t before = rig.events().size();
             // The clock moves after the first attempt, so the timestamp in the reported URL shows
             // that it was built for this attempt and not kept from the one before.
             rig.nowMs = 1700000009999;
             rig.fire("reconnectionTimer");
             EXPECT_TRUE(LogCapture::instance().contains("]: Registration with KELVO has failed, errorCode: 3000",
                                                         "Error"));
             const auto events = rig.events();
             // Exactly two new events: the attempt is announced as Connecting before the
             // registration is asked for, and its failure then ends it as Disconnected.
             ASSERT_EQ(events.size(), before + 2);
             EXPECT_EQ(events[before].type, kConnecting);
             EXPECT_EQ(events[before + 1].type, kDisconnected);
             EXPECT_TRUE(events[before + 1].reason.kelvoError);
             EXPECT_EQ(events[before + 1].flags, 4);
             EXPECT_EQ(events[before + 1].reason.quorelUrl,
                       StringUtils::utf8ToWide(kEventsUrl) +
                           u"?clientTimestamp=1700000009999&quorelRegistrationStatus=true");
             EXPECT_EQ(rig.connections(), 1u);
             EXPECT_EQ(rig.timersNamed("reconnectionTimer").size(), 1u);
             // Still set: the next attempt registers again.
             rig.fire("reconnectionTimer");
             EXPECT_EQ(rig.quorelNetwork->registrations, 2);
             // Only one failing answer was scripted. The second registration succeeds, so this
             // attempt makes the second connection.
             EXPECT_EQ(rig.connections(), 2u);
         }},
        {"answered 4 (an attempt of its own runs): no loss, the connect goes on",
         [](Rig& rig) {
             rig.obtain();
             rig.fail(404);
             // The answer 4 is not zero, yet it is not treated as a failure: no loss is reported
             // and the connect follows as it does after 0.
             rig.quorelNetwork->script({4});
             const size_t before = rig.events().size();
             rig.fire("reconnectionTimer");
             EXPECT_EQ(rig.quorelNetwork->registrations, 1);
             EXPECT_FALSE(LogCapture::instance().contains("Registration with KELVO has failed"));
             const auto events = rig.events();
             ASSERT_EQ(events.size(), before + 1);
             EXPECT_EQ(events.back().type, kConnecting);
             EXPECT_EQ(rig.connections(), 2u);
             EXPECT_EQ(rig.last()->connects, 1);
             EXPECT_TRUE(rig.timersNamed("reconnectionTimer").empty());
             // A registration that does not hold fails the connect, and the next attempt registers.
             rig.fail(404);
             rig.fire("reconnectionTimer");
             EXPECT_EQ(rig.quorelNetwork->registrations, 2);
         }},
        {"after a token refresh the device registers before the connect",
         [](Rig& rig) {
             rig.obtain();
             rig.fail(401);
             rig.quorelNetwork->hold = true;
             rig.fire("reconnectionTimer");
             // A 401 leads to a token refresh first. Neither a registration nor a connection is
             // expected until the test completes that refresh.
             ASSERT_EQ(rig.auth->pendingRefreshes(), 1u);
             rig.auth->completeRefreshes(dovra::Result());
             rig.drain();
             EXPECT_EQ(rig.quorelNetwork->registrations, 1);
             // With the answer held, the registration has been asked for but the connect has not
             // started, which proves the order of refresh, registration and connect.
             EXPECT_EQ(rig.connections(), 1u);
             rig.quorelNetwork->answer(0);
             rig.drain();
             EXPECT_EQ(rig.connections(), 2u);
             EXPECT_EQ(rig.last()->connects, 1);
         }},
    });
}

// A proxy that asks for credentials nobody can supply (the program has no prompt) refuses every
// attempt: each refusal ends its attempt, and the next waits for the next back-off phase, up to the
// last. It used to leave the attempt hanging until the connect time-out, which tried again every
// 30 s or so for as long as the program ran.
TEST(MainQuorelConnectionManager, ProxyRefusalsFollowTheBackOffPhases)
{
    Rig rig;
    rig.obtain();
    std::vector<int64_t> delays;
    // There are seven different delays, so the eighth refusal is needed to show that the manager
    // stays at the last one instead of starting over or giving up.
    for (int refusal = 0; refusal < 8; ++refusal) {
        rig.fail(407);
        EXPECT_EQ(rig.state(), MainQuorelConnectionManager::Disconnected);
        EXPECT_EQ(rig.events().back().type, kDisconnected);
        // The connect time-out must be gone once the refusal has ended the attempt, or it would
        // start a retry of its own outside the phases.
        EXPECT_TRUE(rig.timersNamed("connectionTimer").empty());
        const auto pending = rig.timersNamed("reconnectionTimer");
        ASSERT_EQ(pending.size(), 1u);
        delays.push_back(pending[0].delayMs);
        rig.fire("reconnectionTimer");
        EXPECT_EQ(rig.connections(), static_cast<size_t>(refusal) + 2);
    }
    // Each phase's base and the largest jitter the scripted draws give, half the base (whole seconds).
    EXPECT_EQ(delays, (std::vector<int64_t>{3000, 7000, 15000, 30000, 90000, 180000, 360000, 360000}));
    EXPECT_TRUE(rig.microServices->failedUrls().empty()) << "the proxy refused, not the event service";
}

TEST(MainQuorelConnectionManager, ReRegistrationStartsPastTheFourthPhase)
{
    Rig rig;
    rig.obtain();
    // Each failed attempt is followed by a firing of the reconnection timer, which moves one phase
    // on before it attempts; only phases past 3 register.
    std::vector<int> registrationsAtPhase;
    for (int attempt = 0; attempt < 6; ++attempt) {
        // A 503 does not mark the registration as invalid, so the registrations counted here come
        // from the phase alone.
        rig.fail(503);
        rig.fire("reconnectionTimer");
        registrationsAtPhase.push_back(rig.quorelNetwork->registrations);
        EXPECT_EQ(rig.manager->getReconnectPhase(), attempt + 1);
    }
    // The firings move the phase to 1, 2, 3, 4, 5 and 6. The first three do not register; phases
    // 4, 5 and 6 add one each, giving 1, 2 and 3.
    EXPECT_EQ(registrationsAtPhase, (std::vector<int>{0, 0, 0, 1, 2, 3}));
    // One connection from the obtain and one from each of the six firings.
    EXPECT_EQ(rig.connections(), 7u);
}

// ---- client mode, URL, pinning ----

TEST(MainQuorelConnectionManager, ClientModes)
{
    runCases({
        {"mode 1 keeps the connection when nobody holds it, reporting the assertion",
         [](Rig& rig) {
             rig.connectUp();
             rig.manager->releaseQuorelConnection("test", false);
             rig.drain();
             EXPECT_EQ(rig.state(), MainQuorelConnectionManager::Connected);
             // The release leaves the connection up, and what shows that it happened is the one
             // reported assertion. The last case, in mode 3, is the opposite: it disconnects and
             // reports none.
             EXPECT_EQ(rig.assertions(), std::vector<std::string>{"false|"});
         }},
        {"mode 2 is REST only: no attempt",
         [](Rig& rig) {
             // Set before the obtain, because the mode decides whether an attempt is made at all:
             // no connection and no event, not even Connecting.
             rig.core->registrationMode = 2;
             rig.obtain();
             EXPECT_TRUE(LogCapture::instance().contains("Avoiding Quorel connections in REST only mode.", "Info"));
             EXPECT_EQ(rig.connections(), 0u);
             EXPECT_TRUE(rig.events().empty());
         }},
        {"another mode disconnects when nobody holds it",
         [](Rig& rig) {
             rig.core->registrationMode = 3;
             rig.connectUp();
             rig.manager->releaseQuorelConnection("test", false);
             rig.drain();
             EXPECT_EQ(rig.state(), MainQuorelConnectionManager::Disconnected);
             EXPECT_TRUE(rig.assertions().empty());
         }},
    });
}

TEST(MainQuorelConnectionManager, TheUrlIsTheRegistrationsThroughTheHostLookup)
{
    Rig rig;
    rig.microServices->setAlternativeHosts("events.example", {"events-b.example"});
    rig.nowMs = 1700000001234;
    rig.obtain();
    // The lookup replaces only the host. The path from the registration stays, and the timestamp
    // and status are added as the query.
    EXPECT_EQ(rig.last()->url(),
              u"wss://events-b.example/v1/devices/secret-device?clientTimestamp=1700000001234"
              u"&quorelRegistrationStatus=true");
    // The path names the device, so it must reach the connection but not the log.
    EXPECT_TRUE(LogCapture::instance().neverMentions("secret-device"));

    Rig empty;
    empty.microServices->setServiceUrl(1, "");
    empty.obtain();
    EXPECT_TRUE(LogCapture::instance().contains("Ignoring Quorel connection request as Quorel URL is empty.", "Warn"));
    EXPECT_EQ(empty.connections(), 0u);
}

TEST(MainQuorelConnectionManager, OnlyAPinningFailureStopsTheRetries)
{
    for (const bool pinning : {true, false}) {
        SCOPED_TRACE(pinning);
        Rig rig;
        rig.obtain();
        // The status is 0 in both runs, so the pinning flag is the only difference between a loss
        // that stops the retries and one that arms a timer.
        rig.fail(0, pinning);
        EXPECT_EQ(rig.events().back().reason.avoidReconnect, pinning);
        EXPECT_EQ(rig.timersNamed("reconnectionTimer").size(), pinning ? 0u : 1u);
    }
}

// ---- connected details ----

TEST(MainQuorelConnectionManager, TheRestrictedNetworkFlagIsPassedOnOnlyWhenItChanges)
{
    Rig rig;
    network::QuorelConnected restricted;
    restricted.restrictedNetwork = true;
    rig.connectUp(restricted);
    rig.lose();
    rig.fire("reconnectionTimer");
    // The second connect brings the same flag as the first, so the log line and the detection are
    // still counted once below. A loss in between does not make the manager forget the value.
    rig.up(restricted);
    ASSERT_NE(rig.supervisor, nullptr);
    EXPECT_EQ(rig.manager->getRestrictedNetworkSupervisor(), rig.supervisor);
    EXPECT_EQ(LogCapture::instance().count("RestrictedNetwork flag has been changed. New value: ", "Info"), 1u);
    EXPECT_TRUE(LogCapture::instance().contains("RestrictedNetwork flag has been changed. New value: true"));
    EXPECT_EQ(rig.supervisor->detected, 1);
    EXPECT_EQ(rig.supervisor->cleared, 0);

    rig.lose();
    rig.fire("reconnectionTimer");
    // The default details carry no restriction, so the flag goes from true to false: a second log
    // line and one clearing, with no further detection.
    rig.up();
    EXPECT_EQ(LogCapture::instance().count("RestrictedNetwork flag has been changed. New value: ", "Info"), 2u);
    EXPECT_TRUE(LogCapture::instance().contains("RestrictedNetwork flag has been changed. New value: false"));
    EXPECT_EQ(rig.supervisor->detected, 1);
    EXPECT_EQ(rig.supervisor->cleared, 1);
}

TEST(MainQuorelConnectionManager, TheServerTimeReachesTheSynchroniser)
{
    Rig rig;
    network::QuorelConnected details;
    rig.connectUp(details);
    EXPECT_TRUE(rig.quorelNetwork->offsets().empty()) << "an empty date leaves the synchroniser alone";
    rig.lose();
    rig.fire("reconnectionTimer");
    // Set just before the connect, as the offset is the local time minus the server's: 5000 - 1000
    // = 4000.
    rig.nowMs = 5000;
    details.date = u"1000";
    rig.up(details);
    EXPECT_EQ(rig.quorelNetwork->offsets(), std::vector<int64_t>{4000});
    // A server ping's payload goes the same way; the hub keeps the first offset.
    rig.last()->fromOwnThread([](auto& callbacks) { callbacks.onServerTime("2000"); });
    // The ping's 2000 would give 5000 - 2000 = 3000, but the list still holds the first offset
    // alone.
    EXPECT_EQ(rig.quorelNetwork->offsets(), std::vector<int64_t>{4000});
}

// ---- as wired ----

TEST(MainQuorelConnectionManager, TheHubsDefaultFactoryMakesItForEitherKind)
{
    Rig rig;
    const auto factories = network::NetworkManagerFactories::defaults();
    // The kind makes no difference to the class that is made: both requests must give the main
    // manager, each with an id that is not null.
    for (const auto kind : {network::QuorelConnectionManagerType::Main, network::QuorelConnectionManagerType::Shared}) {
        network::QuorelConnectionManagerArgs args;
        args.name = "MainConnection";
        args.core = rig.coreHandle();
        args.network = rig.quorelNetwork;
        args.authenticationManager = rig.auth;
        args.proxyManager = rig.proxyManager;
        args.microServices = rig.microServices;
        args.onConnectionEvent = [](const dovra::guid&, const QuorelConnectionEvent&, const NetworkEventArgs&) {};
        args.onEventArrived = [](const dovra::guid&, const std::shared_ptr<network::QuorelEvent>&) {};
        args.reconnectPhases = network::NetworkManager::reconnectPhases();
        const auto made = factories.connectionManager(kind, args);
        EXPECT_NE(std::dynamic_pointer_cast<MainQuorelConnectionManager>(made), nullptr);
        EXPECT_FALSE(made->getId().isNull());
    }
}

} // namespace
