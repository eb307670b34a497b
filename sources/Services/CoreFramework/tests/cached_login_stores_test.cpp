// Signing the previous user in again at the next start, with the real stores: "PreviousUser" is
// read on the shared store's worker, so the answer arrives on another thread.

#include "CoreTestSupport.h"

#include "Services/CoreFramework/ILoginManager.h"
#include "Services/CoreFramework/LoginManager.h"
#include "Services/DataWarehouse/IDataWarehouse.h"

#include "testing/Eventually.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <atomic>

using testing_support::eventually;

namespace {

std::shared_ptr<TestCore> startOnRealStores(const testing_support::TempDataFolder& folder)
{
    auto core = std::make_shared<TestCore>();
    core->fakeWarehouse = false;
    EXPECT_TRUE(core->start(folder.str()));
    return core;
}

std::string previousUser(TestCore& core)
{
    std::mutex mutex;
    std::optional<std::string> answer;
    core.getDataWarehouse().lock()->getPreviousUserAsync([&](const std::string& value) {
        std::lock_guard lock(mutex);
        answer = value;
    });
    eventually([&] {
        std::lock_guard lock(mutex);
        return answer.has_value();
    });
    std::lock_guard lock(mutex);
    return answer.value_or("<no answer>");
}

// The answers of a cached login asked for with askCachedLogin: how many came, and the last one
// (-1 before any, else whether it signed the user in).
struct CachedLoginAnswers {
    std::atomic<int> count{0};
    std::atomic<int> last{-1};
};

void askCachedLogin(ILoginManager& login, CachedLoginAnswers& answers)
{
    login.attemptToLoginWithCachedUser(
        [&answers](bool signedIn, bool) {
            answers.last = signedIn ? 1 : 0;
            ++answers.count;
        },
        false);
}

} // namespace

// The first run signs in; the sign-in window records the sign-in as completed, or the program ends
// before it could.
void signInAndEnd(const testing_support::TempDataFolder& folder, bool completed)
{
    auto core = startOnRealStores(folder);
    const auto login = core->getLoginManager().lock();
    login->loginWithAuthorizationCode(dovra::encrypted_std_string("code"), "ana@example.com", [](int) {});
    core->getDataWarehouse().lock()->storeRefreshTokens(dovra::encrypted_std_string("cloud-apps-token"),
                                                       dovra::encrypted_std_string("kms-token"));
    core->network->completeLogin(0, 0);
    ASSERT_TRUE(login->isLoggedIn());
    if (completed) {
        core->setFeatureSetting("is-signed-in", "true", true, {});
    }
    drainStores(*core->getDataWarehouse().lock());
    ASSERT_EQ(previousUser(*core), LoginManager::userStoreName("ana@example.com"));
}

TEST(CachedLoginWithStores, TheNextStartSignsTheRememberedUserInFromTheStoredToken)
{
    ScopedDataProtection protection;
    testing_support::TempDataFolder folder("cached-login");
    signInAndEnd(folder, true);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    auto core = startOnRealStores(folder);
    const auto login = core->getLoginManager().lock();
    CachedLoginAnswers answers;
    askCachedLogin(*login, answers);

    ASSERT_TRUE(eventually([&] { return !core->network->logins().empty(); }));
    EXPECT_EQ(answers.count.load(), 1);
    EXPECT_EQ(answers.last.load(), 1);
    const auto logins = core->network->logins();
    EXPECT_EQ(logins[0].method, network::LoginMethod::RefreshToken);
    EXPECT_EQ(logins[0].credential, "");

    // The cloud is unreachable: the desktop stays signed in all the same.
    core->network->completeLogin(0, -1);
    EXPECT_TRUE(login->isLoggedIn());
}

// The program ended within a sign-in (logged in, the account not yet read): the next start finds
// the tokens without a completed sign-in, starts signed out, removes them and asks the cloud
// nothing.
TEST(CachedLoginWithStores, TokensOfASignInThatNeverCompletedAreRemovedAndNothingIsSent)
{
    ScopedDataProtection protection;
    testing_support::TempDataFolder folder("cached-login");
    signInAndEnd(folder, false);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    auto core = startOnRealStores(folder);
    CachedLoginAnswers answers;
    askCachedLogin(*core->getLoginManager().lock(), answers);
    ASSERT_TRUE(eventually([&] { return answers.count.load() == 1; }));
    EXPECT_EQ(answers.last.load(), 0);
    const auto warehouse = core->getDataWarehouse().lock();
    drainStores(*warehouse);
    EXPECT_FALSE(warehouse->hasRefreshTokens());
    EXPECT_EQ(previousUser(*core), "");
    EXPECT_TRUE(core->network->logins().empty());
    EXPECT_EQ(core->network->callCount("initComponent"), 0u);
}

TEST(CachedLoginWithStores, AFirstStartHasNoPreviousUser)
{
    ScopedDataProtection protection;
    testing_support::TempDataFolder folder("cached-login");
    auto core = startOnRealStores(folder);
    CachedLoginAnswers answers;
    askCachedLogin(*core->getLoginManager().lock(), answers);

    ASSERT_TRUE(eventually([&] { return answers.count.load() == 1; }));
    EXPECT_EQ(answers.last.load(), 0);
    EXPECT_TRUE(core->network->logins().empty());
    // The answer comes from a task of the stores, which may still be under way: drained, the core
    // is torn down here and not by that task, after the test.
    drainStores(*core->getDataWarehouse().lock());
}
