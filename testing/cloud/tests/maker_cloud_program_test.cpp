// The cloud started by hand (the program behind testing/cloud/run): what it prints is enough to
// point the program at it, the policy file it writes is one the program takes, and it stops on
// SIGTERM with the list of what it received.

#include "testing/cloud/MakerCloud.h"

#include "Utilities/PolicyValues.h"
#include "platform/policy_store.h"

#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/LibraryLetGo.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"

#include <cpprest/http_client.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// As the product's clients: the library's redirect follower copies a request's headers after its
// pool may already be writing them for the answer.
web::http::client::http_client_config withoutRedirects()
{
    web::http::client::http_client_config config;
    config.set_max_redirects(0);
    return config;
}

// The value of "export <name>=<value>" in the printed text.
std::optional<std::string> exported(const std::string& text, const std::string& name)
{
    const std::string marker = "export " + name + "=";
    const auto at = text.find(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const auto start = at + marker.size();
    return text.substr(start, text.find('\n', start) - start);
}

TEST(MakerCloudByHand, PrintsWhatTheProgramNeedsAndListsWhatItReceivedWhenStopped)
{
    testing_support::TempDataFolder temporary("cloud-by-hand");
    testing_support::ChildProcess cloud(testing_support::testPath("MAKER_CLOUD_PROGRAM"),
                                        {"TMPDIR=" + temporary.str()}, {"--fail", "token=500"});
    ASSERT_TRUE(cloud.started());
    ASSERT_TRUE(cloud.waitForOutput("Stop the cloud with Ctrl-C.")) << cloud.output();
    const std::string printed = cloud.output();
    const auto policy = exported(printed, platform::PolicyStore::kPolicyFileVariable);
    const auto authority = exported(printed, "SSL_CERT_FILE");
    ASSERT_TRUE(policy && authority) << printed;
    EXPECT_EQ(std::filesystem::path(*policy).parent_path().parent_path(), temporary.path());

    struct stat status {};
    ASSERT_EQ(::stat(policy->c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The program's own reader takes the file the variable names.
    testing_support::ScopedEnvironment environment;
    environment.set(platform::PolicyStore::kPolicyFileVariable, *policy);
    environment.set("SSL_CERT_FILE", *authority);
    RegistryUtils::policyStore.reset();
    const auto discovery =
        RegistryUtils::readString(RegistryUtils::Root::LocalMachine, R"(Software\Varen\Varen Perivox)", "OrvelUrl");
    ASSERT_TRUE(discovery);
    EXPECT_EQ(discovery->rfind("https://127.0.0.1:", 0), 0u);

    // Trusted through the printed authority alone; the token endpoint fails as it was told.
    web::http::client::http_client client(*discovery, withoutRedirects());
    EXPECT_EQ(client.request(web::http::methods::GET, "/orvel/api/v1/catalog?format=hostmap").get().status_code(), 200);
    EXPECT_EQ(client.request(web::http::methods::POST, "/v1/oauth2/token").get().status_code(), 500);

    cloud.signal(SIGTERM);
    EXPECT_EQ(cloud.wait(), 0);
    const std::string all = cloud.readRest();
    EXPECT_NE(all.find("GET /orvel/api/v1/catalog [catalogue]"), std::string::npos) << all;
    EXPECT_NE(all.find("POST /v1/oauth2/token [token]"), std::string::npos) << all;
    EXPECT_FALSE(std::filesystem::exists(*policy)) << "the folder goes with the cloud";
}

// A hang holds its request until the cloud stops; stopping ends it first, so stop() returns and
// the client hears back.
TEST(MakerCloudFaults, StoppingTheCloudEndsAHang)
{
    testing_support::TestCertificateAuthority authority;
    authority.trustForThisTest();
    testing_cloud::MakerCloud cloud(&authority);
    cloud.fail(testing_cloud::Endpoint::Region, testing_cloud::Fault::Hang);
    web::http::client::http_client client(cloud.url(), withoutRedirects());
    web::http::http_request hang(web::http::methods::GET);
    hang.set_request_uri("/v1/region");
    auto answer = client.request(hang);
    ASSERT_TRUE(testing_support::eventually([&] { return cloud.logOf(testing_cloud::Endpoint::Region).size() == 1; }));
    EXPECT_FALSE(answer.is_done());
    cloud.stop();
    try {
        const auto response = answer.get();
        EXPECT_NE(response.status_code(), 200);
        response.content_ready().wait();
    } catch (const web::http::http_exception&) {
        // The connection closed with the cloud: heard back all the same.
    }
    EXPECT_EQ(cloud.log().size(), 1u);
    // The answer's end closes its body on the task pool, after a failure as well; that has run before
    // the test ends, so it is not left queued behind the exit's own wait for the pool.
    EXPECT_TRUE(testing_support::libraryLetGo(hang));
}

// A held answer waits for its release while the endpoint's later requests are answered at once;
// released, it is answered as usual; a hold still held when the cloud stops is answered 503.
TEST(MakerCloudFaults, AHeldAnswerWaitsForItsReleaseAndNothingElseDoes)
{
    for (const bool releasedBeforeStop : {true, false}) {
        SCOPED_TRACE(releasedBeforeStop ? "released" : "stopped while held");
        testing_support::TestCertificateAuthority authority;
        authority.trustForThisTest();
        testing_cloud::MakerCloud cloud(&authority);
        const uint64_t hold = cloud.holdNext(testing_cloud::Endpoint::Region);
        EXPECT_FALSE(cloud.holding(hold));
        web::http::client::http_client client(cloud.url(), withoutRedirects());
        web::http::http_request first(web::http::methods::GET);
        first.set_request_uri("/v1/region");
        auto held = client.request(first);
        ASSERT_TRUE(testing_support::eventually([&] { return cloud.holding(hold); }));

        web::http::http_request second(web::http::methods::GET);
        second.set_request_uri("/v1/region");
        const auto answered = client.request(second).get();
        EXPECT_EQ(answered.status_code(), 200);
        answered.content_ready().wait();
        EXPECT_FALSE(held.is_done());
        EXPECT_TRUE(cloud.holding(hold));

        if (releasedBeforeStop) {
            cloud.release(hold);
            const auto response = held.get();
            EXPECT_EQ(response.status_code(), 200);
            response.content_ready().wait();
            EXPECT_FALSE(cloud.holding(hold));
        } else {
            cloud.stop();
            try {
                const auto response = held.get();
                EXPECT_EQ(response.status_code(), 503);
                response.content_ready().wait();
            } catch (const web::http::http_exception&) {
                // The connection closed with the cloud: heard back all the same.
            }
        }
        EXPECT_EQ(cloud.logOf(testing_cloud::Endpoint::Region).size(), 2u);
        EXPECT_TRUE(testing_support::libraryLetGo(first));
        EXPECT_TRUE(testing_support::libraryLetGo(second));
    }
}

} // namespace
