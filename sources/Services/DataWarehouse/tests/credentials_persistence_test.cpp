/*
 * Checks how credentials, their metadata and the refresh tokens are kept in the roaming store,
 * cleared, deleted and read back. A test usually starts the stores, writes through store(), which
 * waits for the completion, and then compares what the persistence answers with the raw table
 * rows. Restart tests let the first set of stores go out of scope, so the second start has to load
 * from the files. Several tests clear the log in between, so that their log checks speak of the
 * second start alone.
 */
#include "LifecycleTestSupport.h"

#include "Utilities/StringUtils.h"

using namespace lifecycle_test;
using persistance::Credential;

namespace {

// Takes UTF-8 text and widens it, because a credential holds its value as encrypted wide text;
// plain() turns it back for comparison.
Credential credential(const std::string& type, const std::string& value,
                      std::map<std::string, std::string> metadata = {})
{
    return {type, dovra::encrypted_dovra_string(StringUtils::utf8ToWide(value)), std::move(metadata)};
}

// Dereferences what decrypt() gives, so it is meant for values that were set; for cleared ones the
// tests ask empty() instead.
std::string plain(const dovra::encrypted_dovra_string& value)
{
    return StringUtils::wideToUtf8(*value.decrypt());
}

std::string plain(const dovra::encrypted_std_string& value)
{
    return *value.decrypt();
}

void store(CredentialsPersistence& persistence, const std::vector<Credential>& credentials)
{
    Latch stored;
    persistence.storeCredentials(credentials, [&] { stored.countDown(); });
    // A failed ASSERT leaves this helper only. The test is marked as failed, but the caller goes
    // on with its next line.
    ASSERT_TRUE(stored.waitFor());
}

} // namespace

TEST_F(LifecycleTest, CredentialsAndRefreshTokensSurviveARestart)
{
    {
        const auto stores = startStores();
        stores->lifecycle->storeRefreshTokens(dovra::encrypted_std_string("cloud-refresh-9"),
                                              dovra::encrypted_std_string("kms-refresh-9"));
        store(*stores->credentials, {credential("CloudAccessToken", "access-9", {{"scope", "devices"}})});
    }
    log.clear();

    const auto stores = startStores();

    const auto [cloudApps, kms] = stores->lifecycle->getRefreshTokens();
    EXPECT_EQ(plain(cloudApps), "cloud-refresh-9");
    EXPECT_EQ(plain(kms), "kms-refresh-9");
    EXPECT_TRUE(stores->lifecycle->hasRefreshTokens());
    const auto access = stores->credentials->getCredential("CloudAccessToken");
    ASSERT_TRUE(access);
    EXPECT_EQ(plain(access->value), "access-9");
    EXPECT_EQ(access->metadata, (std::map<std::string, std::string>{{"scope", "devices"}}));
    // The legacy token is cleared whenever new tokens are stored.
    const auto legacy = stores->credentials->getCredential("RefreshToken");
    // Clearing leaves a credential with an empty value rather than none, so presence and emptiness
    // are checked separately.
    ASSERT_TRUE(legacy);
    EXPECT_TRUE(legacy->value.empty());
    EXPECT_TRUE(log.contains("CloudApps Refresh token is not empty", "Debug"));
    EXPECT_TRUE(log.neverMentions("cloud-refresh-9"));
    EXPECT_TRUE(log.neverMentions("access-9"));
}

TEST_F(LifecycleTest, StoringATypeAgainLeavesOneRowWithTheLaterValue)
{
    const auto stores = startStores();
    store(*stores->credentials, {credential("KmsAccessToken", "first", {{"a", "1"}})});
    store(*stores->credentials, {credential("KmsAccessToken", "second", {})});
    // An empty value is stored as a row too. With the two stores of KmsAccessToken sharing one
    // row, that makes the two rows expected below.
    store(*stores->credentials, {credential("Empty", "")});

    const auto roaming = stores->lifecycle->getRoamingDatabase();
    const auto rows = roaming->fetchFromDatabaseSync("Credentials", DatabaseWrapper::DBConditions{}, 0, "", false);
    ASSERT_EQ(rows.rowCount(), 2u);
    EXPECT_EQ(storedValue(roaming, "KmsAccessToken", "Credentials", "TYPE"), "second");
    // The empty map of the second store has to overwrite the earlier metadata as "{}"; if it were
    // skipped, the entry a=1 would come back with the new value.
    EXPECT_EQ(storedValue(roaming, "KmsAccessToken", "CredentialsMetaData"), "{}");
    // storedValue gives an empty string for a deleted row as well, as the deletion test shows, so
    // it is the row count above that proves this row exists.
    EXPECT_EQ(storedValue(roaming, "Empty", "Credentials", "TYPE"), "");
    const auto empty = stores->credentials->getCredential("Empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->value.empty());
    EXPECT_TRUE(stores->credentials->getCredential("KmsAccessToken")->metadata.empty());
}

// The completion used to run while the process-wide transaction mutex was still held, so a
// completion that started a transaction of its own never returned.
TEST_F(LifecycleTest, StoreCompletionMayStartATransaction)
{
    const auto stores = startStores();
    const auto user = stores->lifecycle->getUserDatabase();
    Latch finished;
    stores->credentials->storeCredentials({credential("CloudAccessToken", "t")}, [&] {
        // The transaction is on the user store although the credential went to the roaming store.
        // The mutex is process-wide, so a transaction on another store is enough to show whether
        // it is still held.
        DatabaseWrapper::Transaction transaction(user.get(), "afterStore", true);
        user->insertIntoDatabaseSync("KeyValue", {"KEY", "VALUE"}, {{"after-store", "done"}}, false, false);
        transaction.markSuccessful();
        finished.countDown();
    });
    ASSERT_TRUE(finished.waitFor());
    EXPECT_EQ(storedValue(user, "after-store"), "done");
    EXPECT_EQ(storedValue(stores->lifecycle->getRoamingDatabase(), "CloudAccessToken", "Credentials", "TYPE"), "t");
}

TEST_F(LifecycleTest, DeletedCredentialIsGoneAtOnceAndFromTheStoreAfterItsTask)
{
    const auto stores = startStores();
    store(*stores->credentials, {credential("CloudAccessToken", "t", {{"k", "v"}})});
    const auto roaming = stores->lifecycle->getRoamingDatabase();
    Latch holding;
    Latch release;
    // Keeps the roaming store busy, so that the task of the delete below has to wait behind this
    // one. Waiting for holding makes sure that the blocking task has really started before the
    // delete is asked for.
    roaming->createDatabaseTask(
        "hold", [&] {
            holding.countDown();
            release.waitFor();
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    ASSERT_TRUE(holding.waitFor());
    Latch deleted;

    stores->credentials->deleteCredentialAsync("CloudAccessToken", [&] { deleted.countDown(); });

    // The store is still blocked here, so this answer shows that the credential left the cache
    // before its rows were touched.
    EXPECT_FALSE(stores->credentials->getCredential("CloudAccessToken"));
    release.countDown();
    ASSERT_TRUE(deleted.waitFor());
    // The value and the metadata are in separate tables, and the delete has to empty both.
    EXPECT_EQ(storedValue(roaming, "CloudAccessToken", "Credentials", "TYPE"), "");
    EXPECT_EQ(storedValue(roaming, "CloudAccessToken", "CredentialsMetaData"), "");
}

// Credentials that older versions kept in the user store's KeyValue table move to the roaming
// store at start-up, unless the same value already stands there.
TEST_F(LifecycleTest, LegacyCredentialKeysMoveToTheRoamingStore)
{
    {
        const auto stores = startStores();
        // Four cases: a key whose value the roaming store will also hold, two keys found in the
        // user store alone, and one key that is not among those that move.
        stores->lifecycle->setValuesSync({{"GoogleECMRefreshTokenKey", "same", FeatureSettingSource::User, false},
                                          {"MSECMRefreshTokenKey", "moved-ms", FeatureSettingSource::User, false},
                                          {"qmr-session", "moved-qmr", FeatureSettingSource::User, false},
                                          {"x-ZVLOGIN-a", "stays", FeatureSettingSource::User, false}},
                                         false);
        // Puts the same value in the roaming store beforehand, which makes this the key that
        // start-up leaves alone.
        store(*stores->credentials, {credential("GoogleECMRefreshTokenKey", "same")});
    }
    log.clear();

    const auto stores = startStores();
    const auto user = stores->lifecycle->getUserDatabase();
    const auto roaming = stores->lifecycle->getRoamingDatabase();
    // The move is done by tasks of the stores, so both are drained before their rows are read,
    // starting with the store the values arrive in.
    Stores::drain(roaming);
    Stores::drain(user);

    EXPECT_EQ(plain(stores->credentials->getCredential("MSECMRefreshTokenKey")->value), "moved-ms");
    EXPECT_EQ(plain(stores->credentials->getCredential("qmr-session")->value), "moved-qmr");
    EXPECT_EQ(storedValue(roaming, "qmr-session", "Credentials", "TYPE"), "moved-qmr");
    EXPECT_EQ(storedValue(user, "MSECMRefreshTokenKey"), "");
    EXPECT_EQ(storedValue(user, "qmr-session"), "");
    // A key that did not need to move keeps its row in the user store, and no migration is logged
    // for it.
    EXPECT_EQ(storedValue(user, "GoogleECMRefreshTokenKey"), "same");
    EXPECT_EQ(storedValue(user, "x-ZVLOGIN-a"), "stays");
    EXPECT_FALSE(stores->credentials->getCredential("x-ZVLOGIN-a"));
    EXPECT_TRUE(log.contains("Migrated credential key to Roaming database key:[MSECMRefreshTokenKey]", "Debug"));
    EXPECT_FALSE(log.contains("Migrated credential key to Roaming database key:[GoogleECMRefreshTokenKey]"));
    EXPECT_TRUE(log.neverMentions("moved-ms"));
    // A moved credential must not show up among the settings loaded from the user store either.
    EXPECT_FALSE(stores->hasSetting("MSECMRefreshTokenKey"));
}

TEST_F(LifecycleTest, RemovedRefreshTokensAreStoredEmpty)
{
    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    lifecycle.storeRefreshTokens(dovra::encrypted_std_string("c"), dovra::encrypted_std_string("k"));
    // The access tokens are stored as well because removing the refresh tokens is expected to
    // empty them too.
    store(*stores->credentials, {credential("CloudAccessToken", "a"), credential("KmsAccessToken", "b")});

    lifecycle.removeRefreshTokens();
    // Removal writes through the stores' tasks, so the rows can be checked only after these have
    // run.
    stores->drainAll();

    for (const char* type :
         {"CloudAppsRefreshTokenKey", "KMSRefreshTokenKey", "RefreshToken", "CloudAccessToken", "KmsAccessToken"}) {
        const auto stored = stores->credentials->getCredential(type);
        ASSERT_TRUE(stored) << type;
        EXPECT_TRUE(stored->value.empty()) << type;
    }
    EXPECT_FALSE(lifecycle.hasRefreshTokens());
    EXPECT_TRUE(lifecycle.getLegacyRefreshToken().empty());
    const auto legacyRow = lifecycle.getUserDatabase()->fetchFromDatabaseSync(
        "KeyValue", DatabaseWrapper::DBConditions{{"KEY", "RefreshToken", DatabaseWrapper::DBOperatorType::Equal}}, 0,
        "", false);
    // The legacy token also has a row in the user store's KeyValue table. The count tells a row
    // with an empty value from a missing row, which reading the value alone would not.
    ASSERT_EQ(legacyRow.rowCount(), 1u);
    EXPECT_EQ(legacyRow.valueAt(legacyRow.columnIndex("VALUE")).asString(), "");
    EXPECT_TRUE(log.contains("Cleared Legacy Refresh token", "Debug"));
}

TEST_F(LifecycleTest, RefreshTokensWithoutStoresOrPersistence)
{
    // Built directly instead of through startStores, so the databases stay closed.
    Stores stores(dataFolder());
    auto& lifecycle = *stores.lifecycle;

    // Before the stores are open: nothing is cached and nothing can be stored.
    const auto [cloudApps, kms] = lifecycle.getRefreshTokens();
    EXPECT_TRUE(cloudApps.empty());
    EXPECT_TRUE(kms.empty());
    EXPECT_TRUE(asserted("Credentials Persistence does not exist, could not get refresh tokens"));
    int completions = 0;
    stores.credentials->storeCredentials({credential("CloudAccessToken", "t")}, [&] { ++completions; });
    EXPECT_TRUE(log.contains("RoamingDB unavailable, could not store credentials", "Warn"));
    stores.credentials->deleteCredentialAsync("CloudAccessToken", [&] { ++completions; });
    EXPECT_TRUE(log.contains("RoamingDB unavailable, could not delete credential", "Warn"));
    // Without a store neither completion is called, so a caller must not count on the completion
    // to learn of a failure.
    EXPECT_EQ(completions, 0);
    // Nothing is cached when nothing could be stored.
    EXPECT_FALSE(stores.credentials->getCredential("CloudAccessToken"));

    // Each of these calls has to return and raise its own assertion, even with nothing to write
    // to.
    lifecycle.storeRefreshTokens({}, {});
    lifecycle.removeLegacyRefreshToken();
    lifecycle.removeRefreshTokens();
    EXPECT_TRUE(asserted("Credentials Persistence does not exist, could not store refresh tokens"));
    EXPECT_TRUE(asserted("Credentials Persistence does not exist, could not remove legacy refresh tokens"));
    EXPECT_TRUE(asserted("Credentials Persistence does not exist, could not remove refresh tokens"));
}

TEST_F(LifecycleTest, DamagedMetadataLeavesTheCredentialWithoutMetadata)
{
    {
        const auto stores = startStores();
        store(*stores->credentials, {credential("CloudAccessToken", "t", {{"k", "v"}})});
        // Breaks the JSON in the table itself, beneath the persistence, and leaves the value's row
        // as it was. The next start then reads a good value with unreadable metadata.
        ASSERT_TRUE(stores->lifecycle->getRoamingDatabase()->updateDatabaseSync(
            "CredentialsMetaData", {"VALUE"}, {std::string("{not json")},
            {{"KEY", "CloudAccessToken", DatabaseWrapper::DBOperatorType::Equal}}, false));
    }
    log.clear();

    const auto stores = startStores();
    const auto loaded = stores->credentials->getCredential("CloudAccessToken");

    ASSERT_TRUE(loaded);
    EXPECT_EQ(plain(loaded->value), "t");
    // The damage costs the metadata and a warning, not the credential: a sign-in token stays
    // usable without its metadata.
    EXPECT_TRUE(loaded->metadata.empty());
    EXPECT_TRUE(log.contains("Could not read the metadata of credential CloudAccessToken", "Warn"));
}
