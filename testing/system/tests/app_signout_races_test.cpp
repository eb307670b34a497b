// The shipped desktop program against the loopback maker's cloud, where a sign-out meets what comes
// right after it: a new sign-in while the cloud holds the revocation of the last one, a quit half a
// second after "Sign out" or while the device registration hangs; and a sign-in whose account
// answer holds no id. What the stores keep is read from outside with the stand-alone SQLCipher 4
// build, what the window shows as a screen reader reads it, what the program asked from the
// cloud's log.

#include "CloudWindow.h"
#include "StoreFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace system_tests;
using encryption::DatabaseEncryptionKeyType;
using testing_cloud::Fault;

constexpr const char* kSignInFailed = "We couldn't sign you in. Check your connection and try again.";
constexpr const char* kSignedOutArea = "Halvo Account";

// The tokens in the roaming store of the user the shared store names, by the names they are kept
// under; {"(no user)"} when it names nobody.
std::vector<std::string> storedTokensOfThePreviousUser(const std::filesystem::path& home)
{
    const auto stores = previousUserStores(home / "data");
    if (!stores) {
        return {"(no user)"};
    }
    const auto key = storeKeyHex(home, *stores, DatabaseEncryptionKeyType(1));
    const auto rows = queryStore(stores->roamingStore(), key,
                                 "SELECT TYPE FROM Credentials WHERE VALUE <> '' AND TYPE IN ('CloudAccessToken', "
                                 "'KmsAccessToken', 'CloudAppsRefreshTokenKey', 'KMSRefreshTokenKey', "
                                 "'RefreshToken') ORDER BY TYPE;");
    return rows.exitCode == 0 ? rows.rows : std::vector<std::string>{"the store did not open"};
}

// The tokens in every user's roaming store under the data folder (the guest's has none).
std::vector<std::string> storedTokensOfAnyUser(const std::filesystem::path& home)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(home / "data", error)) {
        if (!entry.is_directory() || !std::filesystem::exists(entry.path() / "dovra_roaming_store.db")) {
            continue;
        }
        const UserStores stores{entry.path(), entry.path().filename().string()};
        const auto key = storeKeyHex(home, stores, DatabaseEncryptionKeyType(1));
        const auto rows = queryStore(stores.roamingStore(), key,
                                     "SELECT TYPE FROM Credentials WHERE VALUE <> '' AND TYPE IN ('CloudAccessToken', "
                                     "'KmsAccessToken', 'CloudAppsRefreshTokenKey', 'KMSRefreshTokenKey', "
                                     "'RefreshToken');");
        if (rows.exitCode != 0) {
            found.push_back(stores.userIdentifier + ": the store did not open");
            continue;
        }
        for (const auto& row : rows.rows) {
            found.push_back(stores.userIdentifier + ": " + row);
        }
    }
    return found;
}

const std::vector<std::string> kEveryToken = {"CloudAccessToken", "CloudAppsRefreshTokenKey", "KMSRefreshTokenKey",
                                              "KmsAccessToken"};

void signOutFromTheMenu(WindowRun& run, MakerCloud& cloud)
{
    auto& tree = run.tree();
    const auto avatar = tree.waitFor(kButton, cloud.account().displayName, std::chrono::minutes(3));
    ASSERT_TRUE(avatar) << tree.describe();
    ASSERT_TRUE(run.click(*avatar));
    ASSERT_TRUE(run.click("menu item", "Sign out")) << tree.describe();
}

// Sign in from the main window's "Sign in", through the identity page, to the main window.
void signInFromTheMainWindow(WindowRun& run, MakerCloud& cloud)
{
    auto& tree = run.tree();
    ASSERT_TRUE(tree.waitFor(kButton, "Sign in", std::chrono::minutes(3))) << tree.describe();
    ASSERT_TRUE(run.click(kButton, "Sign in")) << tree.describe();
    const size_t formsBefore = cloud.formsAccepted();
    submitEmailThroughTheWindow(run, cloud);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    fillInTheIdentityPage(run, cloud, formsBefore);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    finishSignInThroughTheWindow(run, cloud);
}

// After the revocation the cloud held has ended, the newer sign-in is whole: its tokens stay in
// the stores, and a start after a quit signs the user in with them, the cloud taking its refresh.
void expectTheNewerSignInStands(WindowRun& run, MakerCloud& cloud, size_t revocationsBefore)
{
    auto& tree = run.tree();
    // Lifted, the held requests end (answered 503): the revocation ends as failed, and its log
    // line says so, after the sign-out stopped waiting for it.
    cloud.fail(Endpoint::Revoke, Fault::None);
    ASSERT_TRUE(system_tests::eventually(
        [&] { return countOf(cloud, Endpoint::Revoke, "POST") >= revocationsBefore + 1; }, std::chrono::minutes(3)))
        << requestsOf(cloud);
    EXPECT_TRUE(waitForLine(run.log(), {"Failed to revoke tokens on sign out.."})) << requestsOf(cloud);
    EXPECT_TRUE(system_tests::eventually([&] { return storedTokensOfThePreviousUser(run.folder()) == kEveryToken; },
                                         std::chrono::minutes(1)))
        << testing::PrintToString(storedTokensOfThePreviousUser(run.folder()));
    EXPECT_TRUE(tree.find(kButton, cloud.account().displayName)) << tree.describe();
    expectCleanQuit(run);
    EXPECT_EQ(storedTokensOfThePreviousUser(run.folder()), kEveryToken);

    // The next start is signed in with the stored tokens: its registration of the known device
    // carries the user's token, and the cloud takes it.
    const size_t registrationsBefore = countOf(cloud, Endpoint::Registration, "PUT");
    ASSERT_TRUE(run.restartProgram());
    EXPECT_TRUE(tree.waitFor(kButton, cloud.account().displayName, std::chrono::minutes(3)))
        << run.program().output() << tree.describe();
    EXPECT_TRUE(system_tests::eventually(
        [&] { return countOf(cloud, Endpoint::Registration, "PUT") > registrationsBefore; }, std::chrono::minutes(3)))
        << requestsOf(cloud);
    const auto registrations = cloud.logOf(Endpoint::Registration);
    ASSERT_FALSE(registrations.empty());
    EXPECT_EQ(registrations.back().tokenHeaders, std::vector<std::string>{"Authorization"}) << requestsOf(cloud);
    EXPECT_TRUE(system_tests::eventually([&] { return cloud.eventChannel().openConnections() == 1; },
                                         std::chrono::minutes(3)))
        << requestsOf(cloud);
    EXPECT_FALSE(waitForLine(run.log(), {"The sign-in has ended: the user must sign in again."},
                             std::chrono::seconds(1)));
    expectCleanQuit(run);
    expectTokensOnlyInHeaders(cloud);
}

// Signed out from the avatar's menu while the cloud holds every revocation, and signed in again at
// once: the late end of the revocation leaves the new sign-in whole.
class RevocationHeld : public SignedInAgainstTheCloud {};

TEST_F(RevocationHeld, ASignInRightAfterASignOutFromTheMenuStands)
{
    ASSERT_TRUE(system_tests::eventually([&] { return cloud.eventChannel().openConnections() == 1; },
                                         std::chrono::minutes(3)))
        << requestsOf(cloud);
    cloud.fail(Endpoint::Revoke, Fault::Hang);
    const size_t revocationsBefore = countOf(cloud, Endpoint::Revoke, "POST");
    signOutFromTheMenu(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(run.tree().waitFor("label", kSignedOutArea, std::chrono::minutes(3))) << run.tree().describe();
    ASSERT_TRUE(system_tests::eventually(
        [&] { return countOf(cloud, Endpoint::Revoke, "POST") > revocationsBefore; }, std::chrono::minutes(1)))
        << requestsOf(cloud);

    signInFromTheMainWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(system_tests::eventually([&] { return countOf(cloud, Endpoint::Registration, "POST") >= 2; },
                                         std::chrono::minutes(3)))
        << requestsOf(cloud);
    expectTheNewerSignInStands(run, cloud, revocationsBefore);
}

// Back on "Signing in..." while the account is read slowly undoes that login; its revocation is
// held, and the sign-in the user makes at once from the e-mail page stands after it.
TEST(RevocationHeldAfterBack, ASignInRightAfterBackOnSigningInStands)
{
    MakerCloud cloud;
    WindowRun run{true, pointedAt(cloud)};
    ASSERT_TRUE(cloud.eventChannelOnServicePort())
        << "the loopback cloud could not listen on port 443: run the system tests as root or with "
           "CAP_NET_BIND_SERVICE";
    ASSERT_EQ(run.failure(), "");
    auto& tree = run.tree();
    cloud.setSlowAnswerDelay(std::chrono::seconds(20));
    cloud.fail(Endpoint::IdentityLookup, Fault::Slow);
    cloud.fail(Endpoint::Revoke, Fault::Hang);

    submitEmailThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    fillInTheIdentityPage(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(system_tests::eventually([&] { return !cloud.logOf(Endpoint::IdentityLookup).empty(); },
                                         std::chrono::minutes(3)))
        << requestsOf(cloud);
    ASSERT_TRUE(tree.waitFor("label", "Signing in...", std::chrono::minutes(1))) << tree.describe();
    ASSERT_TRUE(run.click(kButton, "Back")) << tree.describe();
    ASSERT_TRUE(system_tests::eventually([&] { return countOf(cloud, Endpoint::Revoke, "POST") >= 1; },
                                         std::chrono::minutes(1)))
        << requestsOf(cloud);

    // At once, from the e-mail page the Back led to; the account is read at once this time.
    cloud.fail(Endpoint::IdentityLookup, Fault::None);
    const size_t formsBefore = cloud.formsAccepted();
    submitEmailThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    fillInTheIdentityPage(run, cloud, formsBefore);
    ASSERT_FALSE(HasFatalFailure());
    finishSignInThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    expectTheNewerSignInStands(run, cloud, 0);
}

// A quit meets a sign-out or a login that is not finished: the quit finishes the sign-out or undoes
// the login before the program ends, so no token stays in the stores, and the next start sends
// nothing to the cloud.
class QuitMeetingASignOut : public testing::Test {
protected:
    // The next start: signed out, and silent once its check for a remembered user has answered.
    void expectASignedOutSilentStart(const char* pageElementRole, const char* pageElementName)
    {
        const size_t received = cloud.log().size();
        ASSERT_TRUE(run.restartProgram());
        auto& tree = run.tree();
        EXPECT_TRUE(tree.waitFor(pageElementRole, pageElementName, std::chrono::minutes(3)))
            << run.program().output() << tree.describe();
        EXPECT_TRUE(waitForLine(run.log(), {"Could not find previous user in the shared database."}))
            << run.program().output();
        EXPECT_EQ(storedTokensOfAnyUser(run.folder()), std::vector<std::string>{});
        EXPECT_FALSE(tree.find(kButton, cloud.account().displayName)) << tree.describe();
        expectCleanQuit(run);
        EXPECT_EQ(cloud.log().size(), received) << requestsOf(cloud);
    }

    MakerCloud cloud;
    WindowRun run{true, pointedAt(cloud)};
};

// Half a second after "Sign out", before its step ran: the quit signs the user out.
TEST_F(QuitMeetingASignOut, AQuitHalfASecondAfterSignOut)
{
    signInAsAUserDoes(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(storedTokensOfThePreviousUser(run.folder()), kEveryToken);
    const size_t revocationsBefore = countOf(cloud, Endpoint::Revoke, "POST");
    signOutFromTheMenu(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    expectCleanQuit(run);

    EXPECT_EQ(storedTokensOfAnyUser(run.folder()), std::vector<std::string>{});
    EXPECT_GE(countOf(cloud, Endpoint::Revoke, "POST"), revocationsBefore + 1) << requestsOf(cloud);
    // A user who once completed a sign-in is offered "Sign in" in the main window at the next
    // start, rather than the first start's welcome.
    expectASignedOutSilentStart(kButton, "Sign in");
    expectTokensOnlyInHeaders(cloud);
}

// The sign-in window's login still running, its device registration held by the cloud: the quit
// undoes it.
TEST_F(QuitMeetingASignOut, AQuitWhileTheRegistrationHangs)
{
    ASSERT_TRUE(cloud.eventChannelOnServicePort())
        << "the loopback cloud could not listen on port 443: run the system tests as root or with "
           "CAP_NET_BIND_SERVICE";
    ASSERT_EQ(run.failure(), "");
    cloud.fail(Endpoint::Registration, Fault::Hang);
    submitEmailThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    fillInTheIdentityPage(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(system_tests::eventually([&] { return countOf(cloud, Endpoint::Registration, "POST") >= 1; },
                                         std::chrono::minutes(3)))
        << requestsOf(cloud);
    // The code exchange kept the tokens before the registration was asked.
    ASSERT_TRUE(system_tests::eventually([&] { return !storedTokensOfAnyUser(run.folder()).empty(); },
                                         std::chrono::minutes(1)))
        << filesUnder(run.folder() / "data");
    expectCleanQuit(run);
    cloud.fail(Endpoint::Registration, Fault::None);

    EXPECT_EQ(storedTokensOfAnyUser(run.folder()), std::vector<std::string>{});
    // No sign-in ever completed: the next start shows the first start's welcome.
    expectASignedOutSilentStart("label", "Welcome to the Varen Perivox");
    expectTokensOnlyInHeaders(cloud);
}

// The cloud answers the user's own record without its id: the account was not read. The page says
// the sign-in failed and offers Try again and Back; nothing is kept, and Back undoes the login.
TEST(AccountWithoutAnId, IsAFailedReadThatKeepsNothing)
{
    MakerCloud cloud;
    WindowRun run{true, pointedAt(cloud)};
    ASSERT_TRUE(cloud.eventChannelOnServicePort())
        << "the loopback cloud could not listen on port 443: run the system tests as root or with "
           "CAP_NET_BIND_SERVICE";
    ASSERT_EQ(run.failure(), "");
    cloud.fail(Endpoint::IdentityLookup, Fault::NoId);
    auto& tree = run.tree();
    submitEmailThroughTheWindow(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    fillInTheIdentityPage(run, cloud);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(tree.waitFor("label", kSignInFailed, std::chrono::minutes(3)))
        << tree.describe() << "\n" << requestsOf(cloud);
    EXPECT_TRUE(tree.find(kButton, "Try again")) << tree.describe();
    EXPECT_FALSE(tree.find("label", "You have successfully signed in with your Halvo account.")) << tree.describe();

    // Try again reads the account again, and meets the same answer.
    const size_t readsBefore = cloud.logOf(Endpoint::IdentityLookup).size();
    ASSERT_TRUE(run.click(kButton, "Try again")) << tree.describe();
    ASSERT_TRUE(system_tests::eventually(
        [&] { return cloud.logOf(Endpoint::IdentityLookup).size() > readsBefore; }, std::chrono::minutes(1)))
        << requestsOf(cloud);
    ASSERT_TRUE(tree.waitFor("label", kSignInFailed, std::chrono::minutes(3))) << tree.describe();

    ASSERT_TRUE(run.click(kButton, "Back")) << tree.describe();
    EXPECT_TRUE(tree.waitFor(kButton, "Next", std::chrono::minutes(1))) << tree.describe();
    EXPECT_TRUE(system_tests::eventually([&] { return storedTokensOfAnyUser(run.folder()).empty(); },
                                         std::chrono::minutes(1)))
        << testing::PrintToString(storedTokensOfAnyUser(run.folder()));
    EXPECT_TRUE(system_tests::eventually([&] { return countOf(cloud, Endpoint::Registration, "DELETE") == 1; },
                                         std::chrono::minutes(3)))
        << requestsOf(cloud);
    EXPECT_FALSE(tree.find(kButton, cloud.account().displayName)) << tree.describe();
    expectCleanQuit(run);
    EXPECT_EQ(storedTokensOfAnyUser(run.folder()), std::vector<std::string>{});
    expectTokensOnlyInHeaders(cloud);
}

} // namespace
