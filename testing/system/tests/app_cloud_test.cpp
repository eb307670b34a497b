// The shipped desktop program's first start against the loopback maker's cloud, signed in through
// the window and the identity page (CloudWindow.h), read back from outside: its accessible tree,
// its log and the cloud's request log.

#include "CloudWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace system_tests;

TEST_F(SignedInAgainstTheCloud, FirstStartSignsInThroughTheIdentityPageRegistersAndConnectsTheEventChannel)
{
    // The registration names the event channel; the program opens it as the signed-in user.
    ASSERT_TRUE(system_tests::eventually([&] { return cloud.eventChannel().openConnections() == 1; },
                                            std::chrono::minutes(3)))
        << requestsOf(cloud) << run.program().output();
    expectCleanQuit(run);
    const auto upgrades = cloud.logOf(Endpoint::EventChannel);
    ASSERT_EQ(upgrades.size(), 1U) << requestsOf(cloud);
    EXPECT_EQ(upgrades.front().tokenHeaders, std::vector<std::string>{"Authorization"});
    EXPECT_FALSE(upgrades.front().tokenInUrl);
    EXPECT_FALSE(upgrades.front().atImpostor);

    // Each request once: no two with the same method, address and body. The signed-in token is
    // narrowed twice, for the cloud's apps and for the key service, and both narrowings ask for
    // the same scopes (the configuration factory gives every token type the same ones), so those
    // two are alike by design and counted instead.
    const auto isScopeReduction = [](const testing_support::RecordedRequest& request) {
        return request.path == "/v1/oauth2/token" &&
               formField(request.body, "grant_type") == "urn:varen:oauth:grant-type:scope-reduction";
    };
    auto received = cloud.received();
    EXPECT_EQ(std::count_if(received.begin(), received.end(), isScopeReduction), 2) << requestsOf(cloud);
    std::erase_if(received, isScopeReduction);
    for (size_t i = 0; i < received.size(); ++i) {
        for (size_t j = i + 1; j < received.size(); ++j) {
            EXPECT_FALSE(received[i].method == received[j].method && received[i].path == received[j].path &&
                         received[i].query == received[j].query && received[i].body == received[j].body)
                << received[i].method << " " << received[i].path << " twice\n"
                << requestsOf(cloud);
        }
    }
    EXPECT_EQ(countOf(cloud, Endpoint::Registration, "POST"), 1U) << requestsOf(cloud);
    EXPECT_EQ(countOf(cloud, Endpoint::Authorize, "POST"), 1U) << requestsOf(cloud);
    expectTokensOnlyInHeaders(cloud);
    // The registration is made as the signed-in user.
    const auto registrations = cloud.logOf(Endpoint::Registration);
    ASSERT_FALSE(registrations.empty());
    EXPECT_EQ(registrations.front().tokenHeaders, std::vector<std::string>{"Authorization"});
}

} // namespace
