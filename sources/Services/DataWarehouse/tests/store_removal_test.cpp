/*
 * Drives a real lifecycle over a temporary data folder and checks what happens to its stores when
 * they are removed, suspended, closed, resumed or missing. Most tests begin with startStores and
 * call the lifecycle directly; those that build Stores by hand see how it answers with no store
 * open. Work that finishes later is awaited through latches or polling before its result is
 * checked. The remaining tests cover the identity values and refresh tokens, including that they
 * outlive a restart or are cleared in the right order.
 */
#include "LifecycleTestSupport.h"

using namespace lifecycle_test;

namespace {

// Turns a callback read into a blocking one. The value is assigned before the latch counts down,
// so it is complete once the wait ends. "unset" keeps an unanswered read apart from one that
// answered with an empty string.
std::string readAsync(DatabaseLifecycle& lifecycle, void (DatabaseLifecycle::*read)(IDatabaseLifecycle::ValueCallback))
{
    Latch answered;
    std::string value = "unset";
    (lifecycle.*read)([&](const std::string& text) {
        value = text;
        answered.countDown();
    });
    EXPECT_TRUE(answered.waitFor());
    return value;
}

} // namespace

TEST_F(LifecycleTest, RemovingTheUserStoreDropsItsFilesButKeepsItsKey)
{
    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    Stores::drain(lifecycle.getUserDatabase());
    const std::string path = lifecycle.userDatabasePath();

    lifecycle.removeUserDatabase();

    EXPECT_TRUE(lifecycle.isUserDatabaseRemoved());
    EXPECT_TRUE(log.contains("Manually removing user database", "Debug"));
    // The flag and the log line are there as soon as the call returns, but the store and its files
    // go later, so these two are polled.
    ASSERT_TRUE(eventually([&] { return !lifecycle.getUserDatabase(); }));
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(path); }));
    EXPECT_TRUE(std::filesystem::exists(keyFilePath(encryption::UserStoreKey)));

    // From now on nothing reads the user store again.
    stores->host->featureSettings->clearToggles();
    // With the toggles emptied first, any toggle present after this load could have come from the
    // store.
    lifecycle.loadKeyValues(false, DatabaseLifecycle::UserKeyValues);
    EXPECT_TRUE(lifecycle.checkLegacyPreferences().empty());
    EXPECT_TRUE(stores->host->featureSettings->getToggles().empty());

    // Clearing the log ties the error below to the second removal, which finds no store and leaves
    // the flag set.
    log.clear();
    lifecycle.removeUserDatabase();
    EXPECT_TRUE(log.contains("Cannot access mUserDB", "Error"));
    EXPECT_TRUE(lifecycle.isUserDatabaseRemoved());
}

TEST_F(LifecycleTest, RemovingWithoutAUserStoreStillMarksItRemoved)
{
    // Built without startStores, so there is no user store to remove.
    Stores stores(dataFolder());
    stores.lifecycle->removeUserDatabase();
    EXPECT_TRUE(stores.lifecycle->isUserDatabaseRemoved());
    EXPECT_TRUE(log.contains("Cannot access mUserDB", "Error"));
    EXPECT_FALSE(stores.lifecycle->isLifecycleFlagSet());
}

TEST_F(LifecycleTest, ResumedStoresRunTheirQueuedWorkAgain)
{
    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    const auto shared = lifecycle.getSharedDatabase();
    Stores::drain(shared);
    // An idle queue suspends at once.
    ASSERT_TRUE(shared->suspendProcessingWhenFinished([] {}));
    Latch written;
    lifecycle.setValueAsyncToSharedDb("while-suspended", "queued", [&] { written.countDown(); });
    // This wait has to run out: the write stays queued until the resume lets it through.
    EXPECT_FALSE(written.waitForShort());

    lifecycle.resumeDatabases();

    ASSERT_TRUE(written.waitFor());
    EXPECT_EQ(lifecycle.readSharedValueSync("while-suspended"), "queued");
}

TEST_F(LifecycleTest, ResumeReopensClosedStoresOnlyWhenTheClientAsks)
{
    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    const auto roaming = lifecycle.getRoamingDatabase();
    roaming->close();

    lifecycle.resumeDatabases();
    EXPECT_FALSE(roaming->isOpen());

    stores->host->client->setClientSetting("closeDatabasesOnSuspension", "true");
    // The same pointer that was closed is open again, so holders need not fetch it anew.
    lifecycle.resumeDatabases();
    EXPECT_TRUE(roaming->isOpen());
    EXPECT_EQ(storedValue(roaming, "absent"), "");
}

TEST_F(LifecycleTest, DeletingTheEncryptionKeysRemovesBothKeyFiles)
{
    const auto stores = startStores();
    // Both files must exist beforehand, or their absence later would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(keyFilePath(encryption::UserStoreKey)));
    ASSERT_TRUE(std::filesystem::exists(keyFilePath(encryption::RoamingStoreKey)));

    stores->lifecycle->deleteEncryptionKeys();

    EXPECT_FALSE(std::filesystem::exists(keyFilePath(encryption::UserStoreKey)));
    EXPECT_FALSE(std::filesystem::exists(keyFilePath(encryption::RoamingStoreKey)));
}

TEST_F(LifecycleTest, UserStorePathAndCorruptionState)
{
    Stores closed(dataFolder());
    EXPECT_FALSE(closed.lifecycle->isUserDatabaseCorrupted());

    const auto stores = startStores();
    EXPECT_EQ(stores->lifecycle->getUserDatabasePath(), userStorePath());
    EXPECT_FALSE(stores->lifecycle->isUserDatabaseCorrupted());
}

TEST_F(LifecycleTest, IdentityValuesLiveInTheSharedStoreAcrossRestarts)
{
    {
        // The block destroys the first stores, so the values checked below come from disk.
        const auto stores = startStores();
        auto& lifecycle = *stores->lifecycle;
        lifecycle.setInstallationId("install-1");
        lifecycle.setPreLoginId("pre-1");
        lifecycle.setPreviousUser();
    }

    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    EXPECT_EQ(lifecycle.getInstallationId(), "install-1");
    EXPECT_EQ(lifecycle.getPreLoginId(), "pre-1");
    EXPECT_EQ(readAsync(lifecycle, &DatabaseLifecycle::getPreviousUserAsync), kUser);

    Latch removed;
    lifecycle.removePreLoginId([&] { removed.countDown(); });
    ASSERT_TRUE(removed.waitFor());
    EXPECT_EQ(lifecycle.getPreLoginId(), "");
}

TEST_F(LifecycleTest, ClearingThePreviousUserEmptiesTheRefreshTokensFirst)
{
    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    lifecycle.storeRefreshTokens(dovra::encrypted_std_string("c"), dovra::encrypted_std_string("k"));
    lifecycle.setPreviousUser();
    Latch cleared;
    bool tokensEmptyAtCallback = false;

    lifecycle.clearPreviousUser([&] {
        // Reading the tokens inside the callback checks the order: they are already empty when the
        // caller is told.
        const auto [cloudApps, kms] = lifecycle.getRefreshTokens();
        tokensEmptyAtCallback = cloudApps.empty() && kms.empty();
        cleared.countDown();
    });

    ASSERT_TRUE(cleared.waitFor());
    EXPECT_TRUE(tokensEmptyAtCallback);
    EXPECT_EQ(readAsync(lifecycle, &DatabaseLifecycle::getPreviousUserAsync), "");
}

TEST_F(LifecycleTest, IdentityValuesWithoutASharedStore)
{
    Stores stores(dataFolder());
    // Without a shared store a read gives an empty string and a warning, while a write logs an
    // error.
    EXPECT_EQ(stores.lifecycle->getInstallationId(), "");
    EXPECT_TRUE(log.contains("Cannot access mSharedDB", "Warn"));
    stores.lifecycle->setInstallationId("lost");
    EXPECT_TRUE(log.contains("Cannot access sharedDB", "Error"));
}
