// The shipped desktop program quit and started again on the same folders after the first start's
// sign-in against the loopback maker's cloud: the second start keeps the user signed in from what
// the first one stored, without the identity page, and the stores it keeps the user in are
// standard SQLCipher 4 files that Zetetic's own build opens with their keys.

#include "CloudWindow.h"
#include "StoreFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace system_tests;
using encryption::DatabaseEncryptionKeyType;

constexpr const char* kWelcome = "Welcome to the Varen Perivox";
constexpr int kNotADatabase = 26; // SQLITE_NOTADB, as the SQLCipher 4 program prints it

// The first start signed in through the window (the fixture), the device registered.
class RestartAgainstTheCloud : public SignedInAgainstTheCloud {};

TEST_F(RestartAgainstTheCloud, KeepsTheSignedInUserWithoutTheBrowserInStandardSqlCipherStores)
{
    ASSERT_TRUE(waitForLine(run.log(), {"Login completed successfully"})) << requestsOf(cloud);
    ASSERT_EQ(countOf(cloud, Endpoint::Registration, "POST"), 1U) << requestsOf(cloud);
    expectCleanQuit(run);
    const size_t pagesBefore = countOf(cloud, Endpoint::Authorize, "GET");
    const size_t requestsBefore = cloud.received().size();

    // The stores the first start left: both encrypted stores open with their own keys in the
    // standard build, and not without them. The signed-in user's credentials are in the roaming
    // store.
    const auto stores = previousUserStores(run.folder() / "data");
    ASSERT_TRUE(stores) << "no signed-in user in the shared store; the data folder:\n" << filesUnder(run.folder() / "data");
    const auto userKey = storeKeyHex(run.folder(), *stores, DatabaseEncryptionKeyType(0));
    const auto roamingKey = storeKeyHex(run.folder(), *stores, DatabaseEncryptionKeyType(1));
    ASSERT_EQ(userKey.size(), 64U);
    ASSERT_EQ(roamingKey.size(), 64U);
    EXPECT_NE(userKey, roamingKey);
    const auto credentials = queryStore(stores->roamingStore(), roamingKey, "SELECT TYPE FROM Credentials;");
    EXPECT_EQ(credentials.exitCode, 0) << testing::PrintToString(credentials.rows);
    EXPECT_FALSE(credentials.rows.empty());
    const auto userTables =
        queryStore(stores->userStore(), userKey, "SELECT name FROM sqlite_master WHERE type = 'table';");
    EXPECT_EQ(userTables.exitCode, 0) << testing::PrintToString(userTables.rows);
    EXPECT_NE(std::find(userTables.rows.begin(), userTables.rows.end(), "KeyValue"), userTables.rows.end())
        << testing::PrintToString(userTables.rows);
    for (const auto& [store, wrongKey] : {std::pair{stores->roamingStore(), userKey},
                                          std::pair{stores->userStore(), roamingKey}}) {
        const auto refused = queryStore(store, wrongKey, "SELECT count(*) FROM sqlite_master;");
        // The build's own diagnostics come first on the output the program shares with them.
        EXPECT_NE(refused.exitCode, 0) << store << " opened with the other store's key";
        EXPECT_EQ(refused.rows.empty() ? "" : refused.rows.back(), "error " + std::to_string(kNotADatabase))
            << testing::PrintToString(refused.rows);
    }

    // The second start: the main window with the user signed in, and no sign-in page anywhere.
    ASSERT_TRUE(run.restartProgram());
    auto& tree = run.tree();
    ASSERT_TRUE(tree.waitFor(kButton, "Accessories", std::chrono::minutes(3)))
        << run.program().output() << tree.describe();
    EXPECT_TRUE(waitForLine(run.log(), {"cachedUserFound\":true"})) << requestsOf(cloud);
    // The tab column's avatar is named after the signed-in user.
    EXPECT_TRUE(tree.waitFor(kButton, cloud.account().displayName, std::chrono::minutes(3))) << tree.describe();
    EXPECT_FALSE(tree.find("label", kWelcome)) << tree.describe();
    expectCleanQuit(run);
    EXPECT_EQ(countOf(cloud, Endpoint::Authorize, "GET"), pagesBefore) << requestsOf(cloud);
    EXPECT_EQ(countOf(cloud, Endpoint::Authorize, "POST"), 1U) << requestsOf(cloud);
    EXPECT_GE(cloud.received().size(), requestsBefore);
    expectTokensOnlyInHeaders(cloud);
}

} // namespace
