// The shipped desktop program signed in against the loopback maker's cloud with an accessory
// plugged, signed out from its window as a user does it (the avatar's menu, real clicks): the
// user's tokens leave the stores (read back with the standard SQLCipher 4 build), the event channel
// closes, the cloud hears the refresh tokens revoked, and the home page keeps the local accessory's
// card.

#include "CloudWindow.h"
#include "StoreFiles.h"

#include "testing/hid/SimHidControlClient.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace system_tests;
using encryption::DatabaseEncryptionKeyType;
using testing_support::SimHidControl;

// A home card is the button of its accessory's half, named after the accessory and described by
// its connection.
bool isConnectedCard(const AccessibleElement& element)
{
    return element.role == kButton && element.name == "Varen 461" && element.description == "Connected";
}

// Signed in through the window (the fixture), the device registered.
class SignOutFromTheWindow : public SignedInAgainstTheCloud {};

TEST_F(SignOutFromTheWindow, ClearsTheTokensAndKeepsTheLocalAccessory)
{
    ASSERT_TRUE(waitForLine(run.log(), {"Login completed successfully"})) << requestsOf(cloud);
    ASSERT_EQ(countOf(cloud, Endpoint::Registration, "POST"), 1U) << requestsOf(cloud);
    auto& tree = run.tree();
    ASSERT_TRUE(system_tests::eventually([&] { return cloud.eventChannel().openConnections() == 1; },
                                            std::chrono::minutes(3)))
        << requestsOf(cloud);

    SimHidControl bus(run.busSocket());
    ASSERT_TRUE(bus.connected()) << "the preloaded bus never opened its control socket";
    ASSERT_TRUE(bus.waitForMonitor());
    ASSERT_EQ(bus.plug("accessory", "/dev/hidraw-signout-1", headset("HS-OUT-1")), "ok");
    ASSERT_TRUE(reportedConnected(run.log(), "HS-OUT-1"));
    ASSERT_TRUE(tree.waitWhere(isConnectedCard)) << tree.describe();

    const auto stores = previousUserStores(run.folder() / "data");
    ASSERT_TRUE(stores) << "no signed-in user in the shared store; the data folder:\n" << filesUnder(run.folder() / "data");
    const auto roamingKey = storeKeyHex(run.folder(), *stores, DatabaseEncryptionKeyType(1));
    ASSERT_EQ(roamingKey.size(), 64U);
    // The credentials that hold a token, by the names they are kept under.
    const auto tokens = [&] {
        return queryStore(stores->roamingStore(), roamingKey,
                          "SELECT TYPE FROM Credentials WHERE VALUE <> '' AND TYPE IN ('CloudAccessToken', "
                          "'KmsAccessToken', 'CloudAppsRefreshTokenKey', 'KMSRefreshTokenKey', 'RefreshToken');");
    };
    const auto before = tokens();
    ASSERT_EQ(before.exitCode, 0) << testing::PrintToString(before.rows);
    ASSERT_FALSE(before.rows.empty());
    const size_t revocationsBefore = countOf(cloud, Endpoint::Revoke, "POST");

    // The signed-in area's avatar opens the user's menu, and its Sign out item signs out.
    const auto avatar = tree.waitFor(kButton, cloud.account().displayName);
    ASSERT_TRUE(avatar) << tree.describe();
    ASSERT_TRUE(run.click(*avatar));
    ASSERT_TRUE(run.click("menu item", "Sign out")) << tree.describe();

    // The window shows the signed-out area, the event channel closes, the cloud hears the refresh
    // tokens revoked and the stores lose every token.
    EXPECT_TRUE(tree.waitFor("label", "Halvo Account", std::chrono::minutes(3))) << tree.describe();
    EXPECT_TRUE(system_tests::eventually([&] { return cloud.eventChannel().openConnections() == 0; },
                                            std::chrono::minutes(3)))
        << requestsOf(cloud);
    // Both refresh tokens (the cloud apps' and the key service's) are revoked.
    EXPECT_TRUE(system_tests::eventually(
        [&] { return countOf(cloud, Endpoint::Revoke, "POST") >= revocationsBefore + 2; }, std::chrono::minutes(3)))
        << requestsOf(cloud);
    EXPECT_TRUE(system_tests::eventually(
        [&] {
            const auto after = tokens();
            return after.exitCode == 0 && after.rows.empty();
        },
        std::chrono::minutes(3)))
        << testing::PrintToString(tokens().rows);

    // The accessory is local: its card stays.
    EXPECT_TRUE(tree.findWhere(isConnectedCard)) << tree.describe();
    expectCleanQuit(run);
    expectTokensOnlyInHeaders(cloud);
}

// Skip on the first start's welcome page, then "Sign in" in the main window: the sign-in window it
// opens straight onto the e-mail entry takes the e-mail typed with real keys, as the first start's
// does, and signs in; signed out from the avatar's menu, the same again.
TEST(SignInFromTheMainWindow, TakesTypedKeysAfterSkipAndAgainAfterASignOut)
{
    MakerCloud cloud;
    WindowRun run{true, pointedAt(cloud)};
    ASSERT_TRUE(cloud.eventChannelOnServicePort())
        << "the loopback cloud could not listen on port 443: run the system tests as root or with "
           "CAP_NET_BIND_SERVICE";
    ASSERT_EQ(run.failure(), "");
    auto& tree = run.tree();
    ASSERT_TRUE(run.click(kButton, "Skip")) << tree.describe();
    ASSERT_TRUE(tree.waitFor("label", "Halvo Account", std::chrono::minutes(3))) << tree.describe();
    for (size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE("sign-in " + std::to_string(round));
        ASSERT_TRUE(run.click(kButton, "Sign in")) << tree.describe();
        const size_t formsBefore = cloud.formsAccepted();
        submitEmailThroughTheWindow(run, cloud);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(tree.waitWhere([](const AccessibleElement& e) { return e.role == "web document"; },
                                   std::chrono::minutes(5)))
            << tree.describe() << "\n" << requestsOf(cloud);
        fillInTheIdentityPage(run, cloud, formsBefore);
        ASSERT_FALSE(HasFatalFailure());
        finishSignInThroughTheWindow(run, cloud);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(system_tests::eventually([&] { return countOf(cloud, Endpoint::Registration, "POST") >= round; },
                                             std::chrono::minutes(3)))
            << requestsOf(cloud);
        const auto avatar = tree.waitFor(kButton, cloud.account().displayName, std::chrono::minutes(3));
        ASSERT_TRUE(avatar) << tree.describe();
        ASSERT_TRUE(run.click(*avatar));
        ASSERT_TRUE(run.click("menu item", "Sign out")) << tree.describe();
        ASSERT_TRUE(tree.waitFor("label", "Halvo Account", std::chrono::minutes(3))) << tree.describe();
    }
    expectCleanQuit(run);
    expectTokensOnlyInHeaders(cloud);
}

} // namespace
