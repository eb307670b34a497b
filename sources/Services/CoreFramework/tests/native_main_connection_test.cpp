// The hub's main event channel over the native connection, as the program wires it: the hub's
// default factories in front of the loopback registration cloud of KelvoCloudRig.h, the client
// identity making the connection, and a loopback event service under the same run-time test
// authority. Only the service's port is aimed at the loopback service (the program always uses 443).

#include "Services/CoreFramework/TessaryClient.h"
#include "Services/Network/InstanceCounter.h"
#include "Services/Network/Kelvo/tests/KelvoCloudRig.h"
#include "Services/Network/LoginMethod.h"
#include "Services/Network/Win32WebSocket/HalvoWinHttpWebSocket.h"
#include "Services/Network/Win32WebSocket/WindowsQuorelNetworkConnection.h"

#include "testing/LoopbackWebSocketServer.h"

#include <gtest/gtest.h>

namespace {

using kelvo_testing::jsonReply;
using kelvo_testing::kDevicePath;
using kelvo_testing::kUserA;
using kelvo_testing::Program;
using testing_support::eventually;
using testing_support::LogCapture;
using testing_support::LoopbackWebSocketServer;

constexpr int32_t kRestored = static_cast<int32_t>(NetworkEventArgs::QuorelConnectionRestored);

// Receives the hub's notifications of one event type.
class Listener : public network::INetworkManagerCallback {
public:
    void onNotification(const web::json::value& event, const web::json::value&, network::NotificationDataSource,
                        const std::string&) override
    {
        std::lock_guard lock(mutex);
        events.push_back(event.serialize());
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return events.size();
    }
    std::mutex mutex;
    std::vector<std::string> events; // guarded by mutex
};

class NativeMainConnection : public kelvo_testing::KelvoCloud {
public:
    NativeMainConnection() : events(serviceOptions())
    {
        network::quorelServicePort.set([port = events.port()] { return port; });
        const std::string answer = R"({"url": ")" + server->url() + kDevicePath + R"(", "userId": ")" + kUserA +
                                   R"(", "orgId": "org-7", "webSocketUrl": "wss://127.0.0.1/v1/ws"})";
        standing("POST /kelvo/v1/devices", jsonReply(200, answer, {{"ETag", "\"hash-1\""}}));
        standing(std::string("PUT ") + kDevicePath, jsonReply(200, answer, {{"ETag", "\"hash-1\""}}));
        standing(std::string("GET ") + kDevicePath, jsonReply(200, answer, {{"ETag", "\"hash-1\""}}));
    }
    ~NativeMainConnection() override
    {
        // The program is gone; its managers end once their last tasks on the pool have run.
        EXPECT_TRUE(eventually([] { return network::connectionManagerInstances.total() == 0; }));
        network::quorelServicePort.set({});
    }

    LoopbackWebSocketServer::Options serviceOptions()
    {
        LoopbackWebSocketServer::Options options;
        options.authority = &authority;
        return options;
    }

    void signIn(Program& program)
    {
        std::atomic<int> code{-1};
        program.hub->login(dovra::encrypted_dovra_string(u"authorization-code"),
                           network::LoginMethod::AuthorizationCode, [&code](int answer) { code = answer; });
        ASSERT_TRUE(eventually([&] { return code.load() == 0; }));
    }

    bool heard(Program& program, int32_t event, int32_t flags)
    {
        for (const auto& [seenEvent, seenFlags] : program.run.core->networkEvents()) {
            if (seenEvent == event && seenFlags == flags) {
                return true;
            }
        }
        return false;
    }

    // Fires the manager's reconnection timer when one is armed; true when it did.
    bool fireReconnection(Program& program)
    {
        for (const auto& timer : program.timers->timers()) {
            if (timer.function == "reconnectionTimer") {
                program.timers->advance(std::chrono::milliseconds(timer.dueMs - program.timers->nowMs()));
                return true;
            }
        }
        return false;
    }

    LoopbackWebSocketServer events;
};

TEST_F(NativeMainConnection, ClientIdentityConnectionConnectsReceivesAnEventAndReconnectsAfter4404)
{
    const auto program = start();
    program->run.core->setTessaryClient(std::make_shared<TessaryClient>(
        dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(program->run.core)), ""));
    auto listener = std::make_shared<Listener>();
    program->hub->registerCallbackForEvent(listener, {"tovik"}, false);
    signIn(*program);

    ASSERT_TRUE(eventually([&] { return events.openConnections() == 1; }));
    ASSERT_TRUE(eventually([&] { return heard(*program, kRestored, 1); }));
    EXPECT_TRUE(LogCapture::instance().contains("got a client supplied quorel connection"));
    const auto upgrade = events.upgradeRequests().at(0);
    EXPECT_EQ(testing_support::findHeader(upgrade, "Authorization").value_or("").rfind("Bearer ", 0), 0u);

    events.sendToAll(R"({"notificationId": "n-1", "data": {"eventType": "tovik.changed"}})", true);
    ASSERT_TRUE(eventually([&] { return listener->count() == 1; }));

    events.closeAll(4404, "moved");
    ASSERT_TRUE(eventually([&] { return events.upgradeRequests().size() == 2 || fireReconnection(*program); }));
    ASSERT_TRUE(eventually([&] { return events.upgradeRequests().size() == 2; }));
    EXPECT_TRUE(eventually([&] { return events.openConnections() == 1; }));
}

} // namespace
