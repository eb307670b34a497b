#include "NetworkHubRig.h"

#include "Services/Network/InstanceCounter.h"
#include "Services/Network/QuorelEvent.h"
#include "testing/AssertionRecorder.h"
#include "testing/Eventually.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using hub_testing::HubRig;
using network::QuorelConnectionEvent;
using testing_support::AssertionRecorder;
using testing_support::LogCapture;

const std::u16string kEventsUrl = u"wss://events.example/v1";

// One client of the event channel, writing what it hears to a shared list.
struct Client {
    Client(std::string name, std::shared_ptr<std::vector<std::string>> heard) : name(std::move(name)), heard(heard) {}

    network::QuorelConnectionEventFunction onConnection()
    {
        return [name = name, heard = heard](const dovra::guid&, const QuorelConnectionEvent& event, NetworkEventArgs) {
            heard->push_back(name + ":state" + std::to_string(event.type));
        };
    }
    network::QuorelEventArrivedFunction onEvent()
    {
        return [name = name, heard = heard](const dovra::guid&, std::shared_ptr<network::QuorelEvent>) {
            heard->push_back(name + ":event");
        };
    }

    std::string name;
    std::shared_ptr<std::vector<std::string>> heard;
};

class NetworkHubConnections : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::instance().clear();
        rig.catalogue->setServiceUrl(1, "wss://events.example/v1");
    }

    std::shared_ptr<network::QuorelConnectionHandle> connect(const std::string& name, const std::u16string& url)
    {
        Client client(name, heard);
        return rig.hub->createQuorelConnection(name, url, client.onConnection(), client.onEvent());
    }

    HubRig rig;
    std::shared_ptr<std::vector<std::string>> heard = std::make_shared<std::vector<std::string>>();
};

TEST_F(NetworkHubConnections, AClientOfTheEventChannelUrlJoinsTheMainConnection)
{
    rig.buildAndInit();
    auto handle = connect("first", kEventsUrl);
    ASSERT_TRUE(handle);
    EXPECT_EQ(rig.connections->made().size(), 1u);
    EXPECT_EQ(handle->getId(), rig.manager()->getId());
    EXPECT_EQ(handle->getConnectionManager(), rig.manager());
    // Told at once, whether the connection is up or not.
    EXPECT_EQ(*heard, std::vector<std::string>{"first:state1"});

    // Both the main handle and the client hear the connection's events.
    rig.manager()->fireConnectionEvent(QuorelConnectionEvent::Disconnected, NetworkEventArgs::NetworkLost);
    rig.manager()->fireEvent(std::make_shared<network::QuorelEvent>());
    EXPECT_EQ(*heard, (std::vector<std::string>{"first:state1", "first:state2", "first:event"}));
    EXPECT_EQ(rig.core->networkEvents(),
              (std::vector<std::pair<int32_t, int32_t>>{{static_cast<int32_t>(NetworkEventArgs::QuorelConnectionLost),
                                                         static_cast<int32_t>(NetworkEventArgs::NetworkLost)}}));
    EXPECT_GE(rig.drain(), 1); // the main handle's event went to processing
}

TEST_F(NetworkHubConnections, EventsFanOutInCreationOrder)
{
    rig.buildAndInit();
    auto a = connect("a", u"wss://other.example");
    auto b = connect("b", u"wss://other.example");
    auto c = connect("c", u"wss://other.example");
    ASSERT_EQ(rig.connections->made().size(), 2u);
    const auto shared = rig.manager(1);
    EXPECT_EQ(shared->kind, network::QuorelConnectionManagerType::Shared);
    heard->clear();
    shared->fireEvent(std::make_shared<network::QuorelEvent>());
    shared->fireConnectionEvent(QuorelConnectionEvent::Connected);
    EXPECT_EQ(*heard, (std::vector<std::string>{"a:event", "b:event", "c:event", "a:state1", "b:state1", "c:state1"}));
}

TEST_F(NetworkHubConnections, TheMainConnectionsStatesReachTheCore)
{
    rig.buildAndInit();
    for (int32_t state = 0; state <= 4; ++state) {
        rig.manager()->fireConnectionEvent(state, NetworkEventArgs::InternetRestored);
    }
    const int32_t passed = static_cast<int32_t>(NetworkEventArgs::InternetRestored);
    EXPECT_EQ(rig.core->networkEvents(), (std::vector<std::pair<int32_t, int32_t>>{
                                             {9, passed}, {8, passed}, {6, passed}, {7, passed}}));
}

TEST_F(NetworkHubConnections, TheLastHandleToGoSignsTheConnectionOut)
{
    rig.buildAndInit();
    auto first = connect("first", u"wss://other.example");
    auto second = connect("second", u"wss://other.example");
    const auto shared = rig.manager(1);
    first.reset();
    rig.drain();
    EXPECT_TRUE(shared->calls().empty());
    EXPECT_NE(rig.hub->dumpQuorelState().find(shared->getId().toString()), std::string::npos);

    second.reset();
    rig.drain();
    EXPECT_EQ(shared->calls(), std::vector<std::string>{"signOut:500"});
    EXPECT_EQ(rig.hub->dumpQuorelState().find(shared->getId().toString()), std::string::npos);
    EXPECT_FALSE(rig.hub->getConnectionManager(shared->getId()));
}

TEST_F(NetworkHubConnections, DumpsItsStateInTheAgreedShape)
{
    rig.build();
    EXPECT_EQ(rig.hub->dumpQuorelState(), "Quorel endpoint URL: wss://events.example/v1\n"
                                          "Quorel connection managers: \n(none)\n"
                                          "Sets of RAII-controlled handles to each logical Quorel connection: \n"
                                          "(none)");
    rig.hub->initComponent();
    auto joined = connect("joined", kEventsUrl);
    const std::string proxy = rig.manager()->getId().toString();
    const std::string dump = rig.hub->dumpQuorelState();
    const std::string prefix = "Quorel endpoint URL: wss://events.example/v1\n"
                               "Quorel connection managers: \n{ proxyId " +
                               proxy +
                               ", quorelUrl  }\n"
                               "Sets of RAII-controlled handles to each logical Quorel connection: \n{ " +
                               proxy + " : [ ";
    ASSERT_EQ(dump.rfind(prefix, 0), 0u) << dump;
    EXPECT_EQ(dump.substr(prefix.size() + 36), " " + joined->handleId().toString() + " ] }");
}

TEST_F(NetworkHubConnections, TheNullIdSendsOnTheMainConnection)
{
    rig.buildAndInit();
    rig.hub->sendQuorelMessage("hello", {});
    auto other = connect("other", u"wss://other.example");
    other->sendMessage("to-other");
    other->connect();
    EXPECT_EQ(rig.manager()->calls(), std::vector<std::string>{"send:hello"});
    EXPECT_EQ(rig.manager(1)->calls(),
              (std::vector<std::string>{"send:to-other", "obtainQuorelConnection:NetworkManager::connectToQuorel"}));
}

TEST_F(NetworkHubConnections, QueriesWithoutAMainConnectionAnswerTheirDefaults)
{
    rig.build();
    EXPECT_EQ(rig.hub->quorelConnectionState(), 1u);
    EXPECT_TRUE(rig.hub->canQuorelConnect(0));
    EXPECT_TRUE(rig.hub->findQuorelConnectionId(u"").isNull());
    EXPECT_FALSE(rig.hub->hasQuorelConnection(u"wss://unknown.example"));

    rig.hub->initComponent();
    rig.manager()->connectedSince = 1000;
    EXPECT_EQ(rig.hub->quorelConnectionState(), 1000u);
    EXPECT_FALSE(rig.hub->canQuorelConnect(1000));
    EXPECT_TRUE(rig.hub->canQuorelConnect(999));
    EXPECT_TRUE(rig.hub->hasQuorelConnection(kEventsUrl));
    EXPECT_TRUE(rig.hub->findQuorelConnectionId(u"").isNull());
}

TEST_F(NetworkHubConnections, AnUnservedUrlWithoutAManagerGetsNoHandle)
{
    rig.buildAndInit();
    rig.hub.reset();
    HubRig refusing;
    refusing.catalogue = rig.catalogue;
    auto factories = refusing.factories();
    factories.connectionManager = [](network::QuorelConnectionManagerType, network::QuorelConnectionManagerArgs) {
        return std::shared_ptr<network::IQuorelConnectionManager>();
    };
    auto hub = std::make_shared<network::NetworkManager>(refusing.core, nullptr, refusing.tasks, factories);
    hub->initComponent();
    Client client("c", heard);
    EXPECT_FALSE(hub->createQuorelConnection("c", u"wss://other.example", client.onConnection(), client.onEvent()));
    EXPECT_TRUE(heard->empty());
    EXPECT_NE(hub->dumpQuorelState().find("handles to each logical Quorel connection: \n(none)"), std::string::npos);
    // With no main connection, sending on it has nowhere to go.
    hub->sendQuorelMessage("lost", {});
    EXPECT_TRUE(LogCapture::instance().contains("Proxy not found: 00000000-0000-0000-0000-000000000000", "Error"));
}

TEST_F(NetworkHubConnections, EmptyCallbacksAreReportedAndCreationGoesOn)
{
    rig.buildAndInit();
    AssertionRecorder assertions;
    auto handle = rig.hub->createQuorelConnection("bare", u"wss://other.example", {}, {});
    EXPECT_TRUE(handle);
    EXPECT_EQ(assertions.reports, (std::vector<std::string>{"Assertion failed: quorelConnectionEventFunction",
                                                            "Assertion failed: quorelEventArrivedFunction"}));
    rig.manager(1)->fireEvent(std::make_shared<network::QuorelEvent>());
}

TEST_F(NetworkHubConnections, SignOutReleasesEveryConnectionAndSignInStartsTheMainOneAgain)
{
    rig.buildAndInit();
    auto client = connect("client", u"wss://other.example");
    const auto main = rig.manager();
    const auto shared = rig.manager(1);
    rig.hub->setLogoutWaits({20, 20, 20});
    rig.hub->onLogout();
    // The shutdown tasks are still queued, so the wait ran out.
    EXPECT_TRUE(LogCapture::instance().contains("Signout of all quorel connections timed out.", "Warn"));
    rig.drain();
    EXPECT_EQ(main->calls(), std::vector<std::string>{"shutdown:10"});
    EXPECT_EQ(shared->calls(), std::vector<std::string>{"shutdown:10"});
    EXPECT_EQ(rig.hub->quorelConnectionState(), 1u);

    LogCapture::instance().clear();
    client.reset();
    EXPECT_EQ(LogCapture::instance().count("Proxy not found: ", "Error"), 1u);

    LogCapture::instance().clear();
    rig.hub->login(dovra::encrypted_dovra_string(u"code"), network::LoginMethod::AuthorizationCode, [](int) {});
    ASSERT_EQ(rig.connections->made().size(), 3u);
    EXPECT_EQ(rig.manager(2)->kind, network::QuorelConnectionManagerType::Main);
    EXPECT_EQ(rig.manager(2)->calls(), std::vector<std::string>{"initialQuorelConnect"});
    EXPECT_EQ(main->calls(), std::vector<std::string>{"shutdown:10"});
    rig.hub->sendQuorelMessage("again", {});
    EXPECT_EQ(rig.manager(2)->calls(), (std::vector<std::string>{"initialQuorelConnect", "send:again"}));
}

TEST_F(NetworkHubConnections, HandlesDoNothingOnceTheHubIsGone)
{
    rig.buildAndInit();
    auto handle = connect("late", u"wss://other.example");
    rig.hub.reset();
    handle->connect();
    handle->sendMessage("x");
    EXPECT_FALSE(handle->getConnectionManager());
    handle.reset();
    EXPECT_EQ(LogCapture::instance().count("Proxy not found: "), 0u);
}

// The hub's end shuts every connection manager down, so that work of theirs still under way on
// the task pools (which holds them) is waited for and none starts after.
TEST_F(NetworkHubConnections, TheHubsEndShutsEveryConnectionManagerDown)
{
    rig.buildAndInit();
    auto client = connect("client", u"wss://other.example");
    const auto main = rig.manager();
    const auto shared = rig.manager(1);
    rig.hub->setLogoutWaits({20, 20, 20});
    rig.hub.reset();
    // Each with half the release's time, as sign-out gives it.
    EXPECT_EQ(main->calls(), std::vector<std::string>{"shutdown:10"});
    EXPECT_EQ(shared->calls(), std::vector<std::string>{"shutdown:10"});
}

// Sign-out against the real task pool: the release waits for the shutdowns it posted.
TEST(NetworkHubRelease, SignOutWaitsForEveryShutdownOnThePool)
{
    LogCapture::instance().clear();
    HubRig rig(true);
    rig.catalogue->setServiceUrl(1, "wss://events.example/v1");
    // Only the release is under test: the rest of sign-out answers at once, so no wait runs out.
    rig.auth->revokeAnswer = dovra::Result();
    rig.buildAndInit();
    rig.hub->setLogoutWaits({60000, 60000, 60000});
    std::vector<std::shared_ptr<network::QuorelConnectionHandle>> handles;
    for (const char16_t* url : {u"wss://a.example", u"wss://b.example", u"wss://c.example"}) {
        handles.push_back(rig.hub->createQuorelConnection("c", url, [](auto&&...) {}, [](auto&&...) {}));
    }
    rig.hub->onLogout();
    EXPECT_TRUE(LogCapture::instance().contains("Start releaseQuorelConnections, connection size is 4"));
    EXPECT_TRUE(LogCapture::instance().contains("Signout of all quorel connections succeeded.", "Debug"));
    EXPECT_FALSE(LogCapture::instance().contains("timed out"));
    for (const auto& manager : rig.connections->made()) {
        EXPECT_EQ(manager->calls(), std::vector<std::string>{"shutdown:30000"});
    }
    handles.clear();
    EXPECT_EQ(LogCapture::instance().count("Proxy not found: "), 3u);
}

// Counters ---------------------------------------------------------------------------------------

TEST(InstanceCounters, SerialsKeepGrowingAndCountsFollowTheNames)
{
    network::InstanceCounter counter;
    EXPECT_EQ(counter.add("Main"), 1u);
    EXPECT_EQ(counter.add("Main"), 2u);
    EXPECT_EQ(counter.add("Shared"), 3u);
    counter.remove("Main");
    EXPECT_EQ(counter.add("Main"), 4u);
    EXPECT_EQ(counter.count("Main"), 2u);
    EXPECT_EQ(counter.count("Shared"), 1u);
    EXPECT_EQ(counter.count("Other"), 0u);
    EXPECT_EQ(counter.total(), 3u);
    EXPECT_EQ(network::networkCheckPayload, "network_check");
}

TEST(InstanceCounters, RemovingWhatIsNotThereIsReportedAndChangesNothing)
{
    network::InstanceCounter counter;
    counter.add("Main");
    counter.remove("Main");
    AssertionRecorder assertions;
    counter.remove("Main");
    counter.remove("Never");
    EXPECT_EQ(assertions.reports,
              (std::vector<std::string>{
                  "Assertion failed: false with message: attempt to remove instance when already zero instances: Main",
                  "Assertion failed: false with message: attempt to remove instance for type that was never added: "
                  "Never"}));
    EXPECT_EQ(counter.count("Main"), 0u);
    EXPECT_EQ(counter.total(), 0u);
    EXPECT_EQ(counter.add("Never"), 2u);
}

TEST(InstanceCounters, TheProcessWideCountersStartEmpty)
{
    EXPECT_EQ(network::connectionManagerInstances.total(), 0u);
    EXPECT_EQ(network::connectionOperationInstances.total(), 0u);
}

} // namespace
