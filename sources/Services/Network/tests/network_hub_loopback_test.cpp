#include "NetworkHubRig.h"

#include "Services/Network/DataTransferRequest.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/PolicyValues.h"
#include "platform/policy_store.h"
#include "testing/Eventually.h"
#include "testing/FakeCoreFramework.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/RestAnswers.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"
#include "testing/TestCertificates.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using hub_testing::HubRig;
using testing_support::CannedReply;
using testing_support::LogCapture;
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

// The hub exactly as the core framework makes it for the program: its default factories, so the
// service catalogue (with no discovery host configured on this machine), a real request manager
// and a real proxy manager. Only the core around it is a stand-in, for its timers, settings and the
// client's OAuth values.
class ShippedHub : public testing::Test {
protected:
    ShippedHub()
    {
        const auto policy = mPolicyFolder.writeFile("policy.json", "{}");
        RegistryUtils::policyStore.set(
            [policy] { return platform::PolicyStore(policy, platform::PolicyStore::Ownership::TrustAnyOwner); });
        mCore->fakeClient()->setOAuthClientConfig(std::make_shared<network::OAuthClientConfig>(
            "Perivox/2.0", dovra::encrypted_std_string("shipped-secret"), dovra::encrypted_std_string("shipped-id"),
            dovra::encrypted_std_string("app://done")));
        mEnvironment.unset("https_proxy");
        mEnvironment.unset("http_proxy");
        mEnvironment.unset("no_proxy");
        mAuthority.trustForThisTest();
        mServer = LoopbackHttpServer::tls(mAuthority, testing_support::ServerCertificate::Valid,
                                          [](const RecordedRequest& request) {
                                              if (request.path == "/firmware/fw.bin") {
                                                  return CannedReply{200, {}, "firmware-bytes"};
                                              }
                                              return CannedReply{200, {{"Content-Type", "application/json"}},
                                                                 R"({"version":"4.2"})"};
                                          });
        mHub = std::make_shared<network::NetworkManager>(
            dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(mCore)), nullptr, nullptr);
        mCore->setNetworkManager(mHub);
        mHub->initComponent();
        LogCapture::instance().clear();
    }
    ~ShippedHub() override
    {
        mCore->setNetworkManager(nullptr);
        RegistryUtils::policyStore.reset();
    }

    testing_support::TempDataFolder mPolicyFolder{"shipped-policy"};
    testing_support::ScopedEnvironment mEnvironment;
    testing_support::TestCertificateAuthority mAuthority;
    std::unique_ptr<LoopbackHttpServer> mServer;
    std::shared_ptr<testing_support::FakeCoreFramework> mCore = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<network::NetworkManager> mHub;
};

TEST_F(ShippedHub, ARestCallToAnExplicitUrlReachesTheServer)
{
    testing_support::RestAnswers answers;
    mHub->httpRestRequest(network::RestRequest(network::HttpMethod::GET, mServer->url() + "/updates",
                                               "manifest.json?sig=SIGNED-Q-5521", web::json::value::null(), {}, {}),
                          answers.completion(), DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(answers.waitFor(1));

    const auto got = answers.all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].errorHappened()) << got[0].errorCode();
    EXPECT_EQ(got[0].json().at("version").as_string(), "4.2");
    const auto seen = mServer->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/updates/manifest.json");
    EXPECT_TRUE(LogCapture::instance().neverMentions("SIGNED-Q-5521"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("/updates/manifest.json"));
}

TEST_F(ShippedHub, DiscoveryWithoutAConfiguredHostAnswersAFailureOnce)
{
    std::mutex mutex;
    std::vector<std::pair<std::string, dovra::Result>> answers; // guarded by mutex
    std::vector<std::string> urls;                              // guarded by mutex
    const auto record = [&](const char* name) {
        return [&answers, &mutex, name](const web::json::value& body, const dovra::Result& result) {
            EXPECT_TRUE(body.is_null()) << name;
            std::lock_guard lock(mutex);
            answers.emplace_back(name, result);
        };
    };
    mHub->refreshServiceCatalog("ana@example.com", record("refresh"));
    mHub->fetchServiceCatalog("ana@example.com", record("fetch"));
    mHub->getServiceUrl("first", "second", [&](const std::string& url) {
        std::lock_guard lock(mutex);
        urls.push_back(url);
    });
    ASSERT_TRUE(testing_support::eventually([&] {
        std::lock_guard lock(mutex);
        return answers.size() == 2 && urls.size() == 1;
    }));

    std::lock_guard lock(mutex);
    for (const auto& [name, result] : answers) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(result.isSuccess());
        EXPECT_EQ(result.errorCode(), 1510);
    }
    EXPECT_EQ(urls, std::vector<std::string>{""});
    EXPECT_TRUE(mServer->requests().empty());
    EXPECT_TRUE(LogCapture::instance().neverMentions("ana@example.com"));
}

TEST_F(ShippedHub, ADownloadReachesItsUrl)
{
    std::mutex mutex;
    std::string received;                 // guarded by mutex
    std::optional<dovra::Result> outcome; // guarded by mutex
    network::DataTransferRequest request(mServer->url() + "/firmware/fw.bin?token=CDN-SIG-884", network::HeaderMap{},
                                         std::chrono::seconds(30));
    request.tokenType = 6;
    mHub->downloadContent(
        request,
        [&](int, network::INetworkManager::Finished finished, const std::vector<uint8_t>& data, const std::string&,
            const dovra::Result& result) {
            std::lock_guard lock(mutex);
            received.append(data.begin(), data.end());
            if (finished.get() || !result.isSuccess()) {
                outcome = result;
            }
        },
        DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(testing_support::eventually([&] {
        std::lock_guard lock(mutex);
        return outcome.has_value();
    }));

    std::lock_guard lock(mutex);
    EXPECT_TRUE(outcome->isSuccess()) << outcome->errorCode();
    EXPECT_EQ(received, "firmware-bytes");
    ASSERT_EQ(mServer->requests().size(), 1u);
    EXPECT_EQ(mServer->requests()[0].path, "/firmware/fw.bin");
    EXPECT_TRUE(LogCapture::instance().neverMentions("CDN-SIG-884"));
}

} // namespace
