// The hub's main event channel as the program wires it: the hub's default factories (catalogue,
// registration, request manager, connection manager) in front of the loopback registration cloud
// of KelvoCloudRig.h, over TLS trusted through a run-time test authority. Only the websocket itself
// is scripted: the in-process connection slot makes a ScriptedConnection, which reports from a
// thread of its own as the real connection does. The manager's tasks run on the task pool, so waits
// are on observed state.

#include "MainManagerRig.h"

#include "ProgramEvents.h"

#include "Services/Network/Kelvo/tests/KelvoCloudRig.h"
#include "Services/Network/InstanceCounter.h"
#include "Services/Network/LoginMethod.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using kelvo_testing::jsonReply;
using kelvo_testing::kDevicePath;
using kelvo_testing::Program;
using main_connection_testing::fireReconnection;
using main_connection_testing::heard;
using main_connection_testing::reconnectionTimers;
using kelvo_testing::reply;
using main_manager_testing::ScriptedConnection;
using testing_support::eventually;
using testing_support::LogCapture;

// The fixture signs programs in against the loopback cloud and hands them scripted connections, so
// a test can set what the cloud saw against the moment of a connect. The factory it installs keeps
// each connection in made_ and has it note the registration requests seen when its connect starts.
// A test signs in, waits for connected(n), speaks for the server through fromOwnThread and fires
// the reconnection timer by hand to reach the next attempt. The factory is a global, so it is set
// before a program starts and reset when the fixture ends.
const std::string kPost = "POST /kelvo/v1/devices";
const std::string kUpdate = std::string("PUT ") + kDevicePath;
const std::u16string kWebSocketUrl = u"wss://events.maker.example/v1/ws";
constexpr int32_t kLost = static_cast<int32_t>(NetworkEventArgs::QuorelConnectionLost);
constexpr int32_t kRestored = static_cast<int32_t>(NetworkEventArgs::QuorelConnectionRestored);

class MainConnectionCloud : public kelvo_testing::KelvoCloud {
public:
    MainConnectionCloud()
    {
        network::makeInProcessQuorelConnection.set(
            [this](const std::string&, const std::shared_ptr<network::IQuorelNetworkConnectionCallback>& callbacks) {
                auto made = std::make_shared<ScriptedConnection>(callbacks);
                // The sign-out test relies on this: it expects no time-out line in the log, which
                // needs a connection that answers the close.
                made->answerDisconnect = true;
                // What the server had seen when the connect started.
                std::lock_guard lock(connectionMutex);
                // The connection owns this function, so a shared pointer captured here would keep
                // the connection alive for ever. The weak one breaks that cycle.
                made->onConnect = [this, weak = std::weak_ptr<ScriptedConnection>(made)] {
                    // The counts are taken inside the connect. Read later from the test's thread,
                    // they could include requests that came after it and would no longer prove the
                    // order.
                    const size_t posts = seen("POST", "/kelvo/v1/devices").size();
                    const size_t puts = seen("PUT", kDevicePath).size();
                    if (const auto connection = weak.lock()) {
                        connection->postsAtConnect = posts;
                        connection->putsAtConnect = puts;
                    }
                };
                made_.push_back(made);
                return made;
            });
    }
    ~MainConnectionCloud() override
    {
        // The factory holds a pointer to this fixture, so it is removed before the fixture's
        // members go.
        network::makeInProcessQuorelConnection.reset();
        // The programs are gone; their managers end once their last tasks on the pool have run
        // (the pool does not run what is still queued when the process ends).
        EXPECT_TRUE(eventually([] { return network::connectionManagerInstances.total() == 0; }));
    }

    // Gives a copy, so that callers can look through the list without the lock while the factory
    // may be adding to it from another thread.
    std::vector<std::shared_ptr<ScriptedConnection>> made()
    {
        std::lock_guard lock(connectionMutex);
        return made_;
    }
    // Waits for the `count`th connection's connect and gives it.
    std::shared_ptr<ScriptedConnection> connected(size_t count)
    {
        // The count starts at one and covers the whole fixture: connected(2) waits for made_[1].
        // The size is tested first, which keeps the index in range while the connection has yet to
        // be made, and a connection that exists but has not begun to connect does not count.
        const bool arrived = eventually([&] {
            const auto all = made();
            return all.size() >= count && all[count - 1]->connects.load() >= 1;
        });
        // The failure is recorded here and null is returned, so each caller has to check the
        // pointer before using it.
        if (!arrived) {
            ADD_FAILURE() << "no connect of connection " << count << " (" << made().size() << " made)";
            return nullptr;
        }
        return made()[count - 1];
    }

    void signIn(Program& program)
    {
        // Starts at -1 because 0 is the answer for success: a login that has not answered yet must
        // not look like one that succeeded.
        std::atomic<int> code{-1};
        program.hub->login(dovra::encrypted_dovra_string(u"authorization-code"),
                           network::LoginMethod::AuthorizationCode, [&code](int answer) { code = answer; });
        // A failed assertion leaves only this helper, not the test that called it. The tests
        // notice a sign-in that led nowhere when they check the connection or the state they wait
        // for next.
        ASSERT_TRUE(eventually([&] { return code.load() == 0; }));
    }

    std::shared_ptr<network::IQuorelConnectionManager> mainManager(Program& program)
    {
        // The lookup takes the bare address of the registration, without the clientTimestamp query
        // that the manager adds when it connects.
        return program.hub->getConnectionManager(program.hub->findQuorelConnectionId(kWebSocketUrl));
    }

    // The first attempt after sign-in fails with 404: the registration is no longer valid.
    void failWith404(Program& program, ScriptedConnection& connection)
    {
        network::QuorelResponse response;
        response.httpStatusCode = 404;
        connection.fromOwnThread([&](auto& callbacks) { callbacks.onFailedToCreateConnection(response); });
        // Both conditions matter: the callers go on to fire the timer, so hearing of the loss is
        // not enough until exactly one timer is armed.
        ASSERT_TRUE(eventually([&] { return heard(program, kLost, 4) && reconnectionTimers(program) == 1; }));
    }

    std::mutex connectionMutex;
    std::vector<std::shared_ptr<ScriptedConnection>> made_; // guarded by connectionMutex
};

TEST_F(MainConnectionCloud, SignInConnectsToTheRegistrationsWebSocketUrl)
{
    const auto program = start();
    signIn(*program);
    const auto connection = connected(1);
    ASSERT_NE(connection, nullptr);
    // The expected timestamp is read after the connect. That works because this test does not move
    // the clock, so the value is still the one the URL was built with.
    EXPECT_EQ(connection->url(), kWebSocketUrl + u"?clientTimestamp=" +
                                     StringUtils::utf8ToWide(std::to_string(time.now.load())) +
                                     u"&quorelRegistrationStatus=true");
    EXPECT_EQ(connection->postsAtConnect, 1u);
    const auto manager = mainManager(*program);
    EXPECT_NE(std::dynamic_pointer_cast<network::MainQuorelConnectionManager>(manager), nullptr);

    connection->fromOwnThread([](auto& callbacks) { callbacks.onQuorelConnected({}); });
    EXPECT_TRUE(eventually([&] { return heard(*program, kRestored, 1); }));
    EXPECT_TRUE(LogCapture::instance().neverMentions("events.maker.example"));
}

TEST_F(MainConnectionCloud, ARenewalAnswered404RegistersAnewBeforeTheAttempt)
{
    const auto program = start();
    signIn(*program);
    const auto first = connected(1);
    ASSERT_NE(first, nullptr);
    failWith404(*program, *first);

    time.now += 2 * kelvo_testing::kHourMs;
    // This answer refuses the update of the existing registration. The manager then has to fall
    // back to a new POST, which gives one PUT and, with the POST of the sign-in, two POSTs by the
    // time of the second connect.
    queue(kUpdate, jsonReply(404, R"({"message": "gone"})"));
    fireReconnection(*program);
    const auto second = connected(2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->putsAtConnect, 1u);
    EXPECT_EQ(second->postsAtConnect, 2u) << "one new registration, before the attempt";
    EXPECT_EQ(seen("POST", "/kelvo/v1/devices").size(), 2u);
    EXPECT_TRUE(LogCapture::instance().contains("Registration with KELVO has succeeded", "Debug"));
}

TEST_F(MainConnectionCloud, AFailedRegistrationIsALossWithoutAConnect)
{
    struct Case {
        const char* name;
        testing_support::CannedReply answer;
    };
    const std::vector<Case> cases{
        {"answered 500", jsonReply(500, R"({"message": "down"})")},
        {"answered with text that is not JSON", reply(200, {{"Content-Type", "text/plain"}}, "registered, honestly")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a data folder of its own, so the second program does not start from what
        // the first one stored.
        testing_support::TempDataFolder folder("main-connection-case");
        const auto program = start(folder.str());
        // Connections of earlier cases stay in made_ for the life of the fixture. The first case
        // starts from 0 and waits for connection 1, the second starts from 1 and waits for
        // connection 2.
        const size_t before = made().size();
        signIn(*program);
        const auto first = connected(before + 1);
        ASSERT_NE(first, nullptr);
        failWith404(*program, *first);
        // Counts every network event so far, not just losses. The last one may already be a loss
        // with flag 4, so the wait below also asks for at least two more: from 3 events it needs
        // 5.
        const size_t lossesBefore = program->run.core->networkEvents().size();

        time.now += 2 * kelvo_testing::kHourMs;
        queue(kUpdate, c.answer);
        // Without this the second case would find the error line that the first one logged and
        // stop waiting too early.
        LogCapture::instance().clear();
        fireReconnection(*program);
        ASSERT_TRUE(eventually(
            [&] { return LogCapture::instance().contains("Registration with KELVO has failed, errorCode: ", "Error"); }));
        // The loss is reported with the registration error, and a new timer is armed.
        ASSERT_TRUE(eventually([&] {
            const auto events = program->run.core->networkEvents();
            return events.size() > lossesBefore + 1 && events.back() == std::make_pair(kLost, 4) &&
                   reconnectionTimers(*program) == 1;
        }));
        // A connect that must not happen cannot be waited for, so the requests are drained before
        // the connections are counted.
        drainRequests(*program);
        EXPECT_EQ(made().size(), before + 1) << "no connect";
    }
}

TEST_F(MainConnectionCloud, SignOutReleasesTheMainManagerAndTheNextSignInConnects)
{
    const auto program = start();
    program->hub->setLogoutWaits({10000, 10000, 1000});
    signIn(*program);
    const auto first = connected(1);
    ASSERT_NE(first, nullptr);
    first->fromOwnThread([](auto& callbacks) { callbacks.onQuorelConnected({}); });
    ASSERT_TRUE(eventually([&] { return heard(*program, kRestored, 1); }));
    // Held weakly, since a shared pointer in the test would itself keep the manager alive and the
    // expiry below would never come.
    std::weak_ptr<network::IQuorelConnectionManager> released = mainManager(*program);
    ASSERT_FALSE(released.expired());

    program->hub->onLogout();
    EXPECT_TRUE(LogCapture::instance().contains("Signout of all quorel connections succeeded.", "Debug"));
    EXPECT_FALSE(LogCapture::instance().contains("Signout of all quorel connections timed out."));
    EXPECT_EQ(first->disconnects, 1);
    EXPECT_EQ(first->terminates, 1);
    // Waited for rather than checked at once: tasks still on the pool can hold the manager a
    // little after onLogout has returned.
    EXPECT_TRUE(eventually([&] { return released.expired(); }));

    signIn(*program);
    const auto second = connected(2);
    ASSERT_NE(second, nullptr);
    const auto manager = mainManager(*program);
    ASSERT_NE(manager, nullptr);
    second->fromOwnThread([](auto& callbacks) { callbacks.onQuorelConnected({}); });
    // The first session has already raised a restored event, so hearing one would prove nothing
    // here. The new manager is asked for its own connected time instead.
    EXPECT_TRUE(eventually([&] { return manager->getConnectedSince() != 0; }));
}

// Handles of the main connection: the hub hands one per request; all name the main manager.
TEST_F(MainConnectionCloud, HandlesOfTheMainConnectionShareItsId)
{
    const auto program = start();
    signIn(*program);
    const auto connection = connected(1);
    ASSERT_NE(connection, nullptr);
    const auto manager = mainManager(*program);
    ASSERT_NE(manager, nullptr);
    auto ignoreEvent = [](const dovra::guid&, const network::QuorelConnectionEvent&, const NetworkEventArgs&) {};
    auto ignoreArrival = [](const dovra::guid&, const std::shared_ptr<network::QuorelEvent>&) {};
    const auto first = program->hub->createQuorelConnection("first", kWebSocketUrl, ignoreEvent, ignoreArrival);
    const auto second = program->hub->createQuorelConnection("second", kWebSocketUrl, ignoreEvent, ignoreArrival);
    ASSERT_TRUE(first && second);
    // The id is read through the base interface here and through the concrete type below; both
    // must name the manager.
    const std::shared_ptr<network::IQuorelConnectionHandle> asInterface = first;
    EXPECT_EQ(asInterface->getId(), manager->getId());
    EXPECT_EQ(second->getId(), manager->getId());
    EXPECT_NE(first->handleId(), second->handleId());
    EXPECT_EQ(first->getConnectionManager(), manager);

    asInterface->sendMessage(u"through the handle");
    std::lock_guard lock(connection->mutex);
    EXPECT_EQ(connection->sent, std::vector<std::u16string>{u"through the handle"});
}

// When no connection can be made (the client object and the in-process factory supply none), each
// back-off step ends in the creation failure and a new timer.
TEST_F(MainConnectionCloud, WithoutAConnectionEachStepFailsAndRetries)
{
    // Takes the place of the fixture's factory and must do so before the program starts, because
    // the sign-in already makes the first attempt. The fixture's destructor resets it like its
    // own.
    network::makeInProcessQuorelConnection.set(
        [](const std::string&, const std::shared_ptr<network::IQuorelNetworkConnectionCallback>&)
            -> std::shared_ptr<network::IQuorelNetworkConnection> { return nullptr; });
    const auto program = start();
    signIn(*program);
    ASSERT_TRUE(eventually([&] {
        // The exact count and the single timer together show that one attempt has ended and the
        // next has not begun.
        return LogCapture::instance().count("Unable to create Quorel connection.", "Error") == 1 &&
               reconnectionTimers(*program) == 1;
    }));
    fireReconnection(*program);
    EXPECT_TRUE(eventually([&] {
        return LogCapture::instance().count("Unable to create Quorel connection.", "Error") == 2 &&
               reconnectionTimers(*program) == 1;
    }));
    // The failure after sign-in leaves the phase at 0. Firing the timer moves it to 1, and the
    // second failure does not move it again.
    EXPECT_EQ(mainManager(*program)->getReconnectPhase(), 1);
}

} // namespace
