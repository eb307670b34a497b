// The shipped desktop program against the loopback maker's cloud, first started with nobody signed
// in, driven as a user drives it: the sign-in window, the e-mail typed with real keys, the
// identity page in the program's own browser filled in and sent with real clicks and keys. The
// program is pointed at the cloud only by the policy file, trusts it through SSL_CERT_FILE
// (OpenSSL) and an NSS database in its home (the browser), and is read back from outside: its
// accessible tree, its log and the cloud's request log.

#include "CloudSignIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using namespace system_tests;

// The first start's sign-in done, the program's sign-in completed and the device registered.
class SignedInAgainstTheCloud : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(run.failure(), "");
        signInThroughTheWindow(run, cloud);
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_TRUE(system_tests::waitForLine(run.log(), {"Login completed successfully"}));
        EXPECT_TRUE(testing_support::eventually(
            [&] { return countOf(cloud, Endpoint::Registration, "POST") >= 1; }, std::chrono::minutes(3)))
            << requestsOf(cloud);
    }

    MakerCloud cloud;
    WindowRun run{false, pointedAt(cloud)};
};

TEST_F(SignedInAgainstTheCloud, FirstStartSignsInThroughTheIdentityPageAndRegistersTheDevice)
{
    expectCleanQuit(run);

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
