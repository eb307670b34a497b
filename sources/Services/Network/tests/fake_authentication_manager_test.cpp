/*
 * Drives the fake directly, with no request manager around it. Refresh callbacks are parked until
 * the test completes them with a chosen result, whereas a sign-in is answered from preset fields
 * before login returns. The first case follows refreshes from parked to answered, the second reads
 * back what a sign-in leaves behind.
 */
#include "testing/FakeAuthenticationManager.h"

#include <gtest/gtest.h>

namespace {

using testing_support::FakeAuthenticationManager;

// The fake stands in for the authentication manager in the request manager's and the login
// manager's tests; these cases hold the promises those tests rely on.
TEST(FakeAuthenticationManager, HoldsRefreshesUntilCompletedAndCanAnswerTwice)
{
    FakeAuthenticationManager manager;
    std::vector<int32_t> codes;
    manager.attemptToRefreshAccessToken([&](const dovra::Result& result) { codes.push_back(result.errorCode()); });
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(manager.pendingRefreshes(), 1u);

    manager.completeRefreshes(dovra::Result(1515, "rate limited", "CLIENT_1"));
    EXPECT_EQ(codes, std::vector<int32_t>({1515}));
    EXPECT_EQ(manager.pendingRefreshes(), 0u);

    // Set before the second request is completed, the flag makes one completion call the same
    // callback twice, so codes grows from {1515} to {1515, 1502, 1502}.
    manager.answerTwice = true;
    manager.attemptToRefreshAccessToken([&](const dovra::Result& result) { codes.push_back(result.errorCode()); });
    manager.completeRefreshes(dovra::Result(1502, "failed", "CLIENT_2"));
    EXPECT_EQ(codes, std::vector<int32_t>({1515, 1502, 1502}));
}

TEST(FakeAuthenticationManager, AnswersSignInsWithTheScriptedCodeAndRecordsThem)
{
    FakeAuthenticationManager manager;
    manager.loginCode = network::login_result::kProxyAuthenticationRequired;
    manager.loginText = "proxy";
    std::vector<std::pair<int, std::string>> answers;
    manager.login(dovra::encrypted_dovra_string(u"code"), network::LoginMethod::AuthorizationCode,
                  [&](int code, const std::string& text) { answers.emplace_back(code, text); });

    // Checked without waiting, since the answer must be there when login returns.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(407, std::string("proxy")));
    ASSERT_EQ(manager.logins().size(), 1u);
    EXPECT_EQ(manager.logins()[0].credential, u"code");
    EXPECT_EQ(manager.logins()[0].method, network::LoginMethod::AuthorizationCode);
    EXPECT_EQ(manager.getTokenRecord().access_token(), "cloud-access-token");
}

} // namespace
