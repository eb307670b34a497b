#include "NetworkHubRig.h"

#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "testing/Eventually.h"
#include "testing/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

namespace {

using hub_testing::HubRig;
using testing_support::CannedReply;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;

// The hub with its own HTTP engine (and a real proxy manager) in front of the loopback cloud.
TEST(NetworkHubLoopback, ARequestTravelsThroughTheHubToTheServerAndBack)
{
    auto server = LoopbackHttpServer::plain([](const RecordedRequest&) {
        return CannedReply{200, {{"Content-Type", "application/json"}}, R"({"ok":true})"};
    });
    HubRig rig(true);
    rig.realHttp = true;
    rig.buildAndInit();
    rig.hub->addHeaderMapEntries({{"X-Client", "desk"}});

    std::mutex mutex;
    std::optional<network::RestResponse> answer; // guarded by mutex
    int answers = 0;                             // guarded by mutex
    const dovra::guid id = rig.hub->httpRestRequest(
        network::RestRequest(network::HttpMethod::GET, server->url(), "/v1/ping", web::json::value::null(), {}, {}),
        [&](const network::RestResponse& response) {
            std::lock_guard lock(mutex);
            answer = response;
            ++answers;
        },
        DOVRA_SOURCE_LOCATION);
    EXPECT_FALSE(id.isNull());
    ASSERT_TRUE(testing_support::eventually([&] {
        std::lock_guard lock(mutex);
        return answer.has_value();
    }));

    std::lock_guard lock(mutex);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answer->httpStatusCode(), 200);
    EXPECT_TRUE(answer->json().at("ok").as_bool());
    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/ping");
    EXPECT_EQ(seen[0].header("X-Client").value_or(""), "desk");
    EXPECT_TRUE(seen[0].header("TrackingID").has_value());
}

} // namespace
