// The hub's main event channel end to end, as the program wires it: the hub's default factories in
// front of the loopback registration cloud of KelvoCloudRig.h, whose registration answers name a
// loopback websocket server as "webSocketUrl"; the default in-process factory makes the real
// connection, which reaches that server over TLS through the run-time test authority. The core's
// timers are a FakeTimerManager; waits are on observed state.

#include "MainManagerRig.h"

#include "ProgramEvents.h"

#include "Services/Network/Kelvo/tests/KelvoCloudRig.h"
#include "Services/Network/InstanceCounter.h"
#include "Services/Network/LoginMethod.h"

#include "testing/LoopbackWebSocketServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using kelvo_testing::jsonReply;
using kelvo_testing::kDevicePath;
using kelvo_testing::kUserA;
using kelvo_testing::Program;
using main_connection_testing::fireReconnection;
using main_connection_testing::heard;
using main_connection_testing::reconnectionTimers;
using testing_support::eventually;
using testing_support::LogCapture;

constexpr int32_t kLost = static_cast<int32_t>(NetworkEventArgs::QuorelConnectionLost);
constexpr int32_t kRestored = static_cast<int32_t>(NetworkEventArgs::QuorelConnectionRestored);
const std::u16string kToken = u"access-7c41e2-secret";

// A hub listener of one event family.
class PersonListener : public network::INetworkManagerCallback {
public:
    void onNotification(const web::json::value& event, const web::json::value&, network::NotificationDataSource,
                        const std::string& eventType) override
    {
        std::lock_guard lock(mutex);
        types.push_back(eventType);
        events.push_back(event.serialize());
    }
    std::vector<std::string> typesNow()
    {
        std::lock_guard lock(mutex);
        return types;
    }

    std::mutex mutex;
    std::vector<std::string> types;  // guarded by mutex
    std::vector<std::string> events; // guarded by mutex
};

class MainConnectionLive : public kelvo_testing::KelvoCloud {
public:
    MainConnectionLive()
    {
        testing_support::LoopbackWebSocketServer::Options options;
        options.authority = &authority;
        events = std::make_unique<testing_support::LoopbackWebSocketServer>(options);
        const std::string record = R"({"url": ")" + server->url() + kDevicePath + R"(", "userId": ")" + kUserA +
                                   R"(", "orgId": "org-7", "webSocketUrl": ")" + events->url() + R"(v1/ws"})";
        standing("POST /kelvo/v1/devices", jsonReply(200, record, {{"ETag", "\"hash-1\""}}));
        standing(std::string("PUT ") + kDevicePath, jsonReply(200, record, {{"ETag", "\"hash-1\""}}));
        standing(std::string("GET ") + kDevicePath, jsonReply(200, record, {{"ETag", "\"hash-1\""}}));
    }
    ~MainConnectionLive() override
    {
        EXPECT_TRUE(eventually([] { return network::connectionManagerInstances.total() == 0; }));
    }

    std::unique_ptr<Program> startSignedIn()
    {
        auto program = start();
        program->auth->cloudAccessToken = dovra::encrypted_dovra_string(kToken);
        std::atomic<int> code{-1};
        program->hub->login(dovra::encrypted_dovra_string(u"authorization-code"),
                            network::LoginMethod::AuthorizationCode, [&code](int answer) { code = answer; });
        EXPECT_TRUE(eventually([&] { return code.load() == 0; }));
        return program;
    }


    std::unique_ptr<testing_support::LoopbackWebSocketServer> events;
};

TEST_F(MainConnectionLive, SignInConnectsTheEventChannelAndEventsReachTheHubsListeners)
{
    const auto program = startSignedIn();
    ASSERT_TRUE(eventually([&] { return heard(*program, kRestored, 1); }));
    // The server counts the websocket in its own open handler, which may run after the client
    // already has the upgrade's answer.
    ASSERT_TRUE(eventually([&] { return events->connectionsOpened() == 1u; }));
    const auto upgrades = events->upgradeRequests();
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(testing_support::findHeader(upgrades[0], "Authorization"), "Bearer " + StringUtils::wideToUtf8(kToken));
    EXPECT_EQ(seen("POST", "/kelvo/v1/devices").size(), 1u) << "registered before the connect";

    auto listener = std::make_shared<PersonListener>();
    program->hub->registerCallbackForEvent(listener, {"person"}, false);
    events->sendBinary(R"({"data": {"eventType": "person.changed", "id": "p-1"}})");
    ASSERT_TRUE(eventually([&] { return listener->typesNow().size() == 1; }));
    EXPECT_EQ(listener->typesNow()[0], "person");
    {
        std::lock_guard lock(listener->mutex);
        EXPECT_NE(listener->events[0].find("person.changed"), std::string::npos) << listener->events[0];
    }

    // A frame that is not JSON is logged and dropped; the channel stays up.
    events->sendBinary("not json at all");
    ASSERT_TRUE(eventually([&] {
        return LogCapture::instance().contains("Exception during parsing incoming Quorel JSON: ", "Error");
    }));
    events->sendBinary(R"({"data": {"eventType": "person.removed", "id": "p-1"}})");
    ASSERT_TRUE(eventually([&] { return listener->typesNow().size() == 2; }));
    EXPECT_EQ(events->connectionsOpened(), 1u);
    EXPECT_FALSE(heard(*program, kLost, 0));

    // The channel's address never reaches the log: its port as an address names it (":port"); the
    // bare number can turn up in any line by chance (a pointer, a count).
    for (const std::string& secret : std::vector<std::string>{":" + std::to_string(events->port()), "access-7c41e2", "v1/ws"}) {
        EXPECT_TRUE(LogCapture::instance().neverMentions(secret)) << secret;
    }
}

// A close with 4404 is a loss with flag 4 and a reconnection. The registration is renewed once an
// upgrade is answered 404 (the registration is not known there), before the next attempt.
TEST_F(MainConnectionLive, AClose4404ReconnectsAndAnUpgradeAnswered404RegistersAgain)
{
    const auto program = startSignedIn();
    ASSERT_TRUE(eventually([&] { return heard(*program, kRestored, 1); }));
    const size_t posts = seen("POST", "/kelvo/v1/devices").size();
    // The server closes only the websockets its open handler has counted, which may run after the
    // client already has the upgrade's answer.
    ASSERT_TRUE(eventually([&] { return events->connectionsOpened() == 1u; }));

    events->close(4404, "registration gone");
    ASSERT_TRUE(eventually([&] { return heard(*program, kLost, 4) && reconnectionTimers(*program) == 1; }));
    EXPECT_TRUE(LogCapture::instance().contains(
        "Websocket connection has been lost with status code 'renegotiate/4404' and reason registration gone", "Info"));

    events->setUpgradeStatus(404);
    const size_t lossesBefore = program->run.core->networkEvents().size();
    fireReconnection(*program);
    ASSERT_TRUE(eventually([&] {
        const auto all = program->run.core->networkEvents();
        return all.size() > lossesBefore && all.back() == std::make_pair(kLost, 4) &&
               reconnectionTimers(*program) == 1;
    }));
    EXPECT_EQ(events->upgradeRequests().size(), 2u);

    events->setUpgradeStatus(std::nullopt);
    time.now += 2 * kelvo_testing::kHourMs;
    queue(std::string("PUT ") + kDevicePath, jsonReply(404, R"({"message": "gone"})"));
    fireReconnection(*program);
    ASSERT_TRUE(eventually([&] { return events->connectionsOpened() == 2; }));
    EXPECT_EQ(seen("POST", "/kelvo/v1/devices").size(), posts + 1) << "registered anew before the attempt";
    EXPECT_TRUE(eventually([&] { return program->run.core->networkEvents().back() == std::make_pair(kRestored, 1); }));
}

TEST_F(MainConnectionLive, SignOutClosesTheWebSocket)
{
    const auto program = startSignedIn();
    ASSERT_TRUE(eventually([&] { return heard(*program, kRestored, 1); }));

    program->hub->onLogout();
    EXPECT_TRUE(LogCapture::instance().contains("Signout of all quorel connections succeeded.", "Debug"));
    EXPECT_FALSE(LogCapture::instance().contains("Signout of all quorel connections timed out."));
    // The server confirmed the close before the sign-out returned, and the sign-out heard of it
    // without waiting out its time.
    EXPECT_TRUE(LogCapture::instance().contains("Websocket closed: Normal", "Info"));
    EXPECT_FALSE(LogCapture::instance().contains("Quorel connection disconnect timed out"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("access-7c41e2"));
}

} // namespace
