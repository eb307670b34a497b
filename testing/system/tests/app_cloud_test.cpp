// The shipped desktop program against the loopback maker's cloud, first started with nobody signed
// in, driven as a user drives it: the sign-in window, the e-mail typed with real keys, the
// identity page in the program's own browser filled in and sent with real clicks and keys. The
// program is pointed at the cloud only by the policy file, trusts it through SSL_CERT_FILE
// (OpenSSL) and an NSS database in its home (the browser), and is read back from outside: its
// accessible tree, its log and the cloud's request log.

#include "CloudSignIn.h"
#include "SystemRun.h"
#include "WindowRun.h"

#include "testing/cloud/MakerCloud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using system_tests::pointedAt;
using system_tests::signInThroughTheWindow;
using system_tests::WindowRun;
using testing_cloud::Endpoint;
using testing_cloud::MakerCloud;

size_t countOf(const MakerCloud& cloud, Endpoint endpoint, const std::string& method)
{
    size_t count = 0;
    for (const auto& entry : cloud.logOf(endpoint)) {
        count += entry.method == method ? 1 : 0;
    }
    return count;
}

// Every request the cloud received: no token in any address, and the ones that carry a token
// carry it in the Authorization header.
void expectTokensOnlyInHeaders(const MakerCloud& cloud)
{
    for (const auto& entry : cloud.log()) {
        EXPECT_FALSE(entry.tokenInUrl) << entry.method << " " << entry.path;
        for (const auto& header : entry.tokenHeaders) {
            EXPECT_EQ(header, "Authorization") << entry.method << " " << entry.path;
        }
    }
}

// The value of a form field in a request body (no token is one of the fields asked for here).
std::string formField(const std::string& body, const std::string& name)
{
    const auto at = ("&" + body).find("&" + name + "=");
    if (at == std::string::npos) {
        return {};
    }
    const auto from = at + name.size() + 1;
    return body.substr(from, body.find('&', from) - from);
}

// The requests the cloud received, for a failing test's message: the token requests with their
// grant and scope.
std::string requestsOf(const MakerCloud& cloud)
{
    std::string text;
    for (const auto& request : cloud.received()) {
        text += request.method + " " + request.path;
        if (request.path == "/v1/oauth2/token") {
            text += " grant_type=" + formField(request.body, "grant_type") + " scope=" + formField(request.body, "scope");
        }
        text += "\n";
    }
    return text;
}

// Checks the quit that SIGTERM starts: exit status 0 and no sanitizer report.
void expectCleanQuit(WindowRun& run)
{
    const auto [status, output] = run.stopProgram();
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Quit requested by signal 15"), std::string::npos) << output;
    EXPECT_FALSE(system_tests::hasSanitizerReport(output)) << output;
}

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
