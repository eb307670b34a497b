/*
 * Checks that content keys, each a JWK stored under a URI with an expiry, can be written to the
 * user store and come back unchanged after a restart, a replacement or a keep and restore cycle.
 * The tests write through the encryption persistence and read through two helpers that turn its
 * callback reads into blocking calls. Storing keys reports no completion and reads can overtake
 * queued writes, so a test that reads in the same session first drains the user database's queue.
 * The remaining tests cover calls made without a usable store and the assertions on empty input.
 */
#include "LifecycleTestSupport.h"

using namespace lifecycle_test;
using model::EncryptionKey;

namespace {

struct KeyAnswer {
    std::shared_ptr<EncryptionKey> key;
    dovra::Result result;
};

// Blocks until the callback has delivered the answer. A failed wait marks the test as failed but
// does not stop it, and the returned key is then null, which is why callers check it with
// ASSERT_TRUE before using it.
KeyAnswer readKey(EncryptionPersistence& persistence, const std::string& uri)
{
    Latch answered;
    KeyAnswer answer;
    persistence.getEncryptionKeyAsync(uri, [&](const std::shared_ptr<EncryptionKey>& key, const dovra::Result& result) {
        answer = {key, result};
        // Counted down last, so the answer is complete when the waiting thread wakes.
        answered.countDown();
    });
    EXPECT_TRUE(answered.waitFor());
    return answer;
}

// Same blocking pattern as readKey for the whole table. The outcome is copied out only when the
// caller passes a result pointer.
std::vector<std::shared_ptr<EncryptionKey>> readAllKeys(EncryptionPersistence& persistence, dovra::Result* result = nullptr)
{
    Latch answered;
    std::vector<std::shared_ptr<EncryptionKey>> keys;
    persistence.getEncryptionKeysAsync(
        [&](const std::vector<std::shared_ptr<EncryptionKey>>& all, const dovra::Result& outcome) {
            keys = all;
            if (result) {
                *result = outcome;
            }
            answered.countDown();
        });
    EXPECT_TRUE(answered.waitFor());
    return keys;
}

std::shared_ptr<EncryptionKey> key(const std::string& jwk, const std::string& uri, int64_t expiry)
{
    return std::make_shared<EncryptionKey>(jwk, uri, expiry);
}

} // namespace

TEST_F(LifecycleTest, ContentKeysSurviveARestart)
{
    {
        // The inner scope destroys the first set of stores, so the keys read below can only come
        // from disk. Nothing is drained here: the test also relies on the queued write being
        // finished before the stores are gone.
        const auto stores = startStores();
        stores->encryption->storeEncryptionKeysAsync({key("{\"k\":\"jwk-1\"}", "kms://keys/1", 1700),
                                                      key("{\"k\":\"jwk-2\"}", "kms://keys/2", 0)});
    }

    const auto stores = startStores();
    const auto answer = readKey(*stores->encryption, "kms://keys/1");

    ASSERT_TRUE(answer.key);
    EXPECT_TRUE(answer.result.isSuccess());
    EXPECT_EQ(answer.key->getKeyUri(), "kms://keys/1");
    EXPECT_EQ(answer.key->getJwk(), "{\"k\":\"jwk-1\"}");
    EXPECT_EQ(answer.key->getExpiry(), 1700);
    EXPECT_EQ(readAllKeys(*stores->encryption).size(), 2u);
    // The URI is in ENCRYPTION_KEY and the JWK in ENCRYPTION_KEY_URI, as stored data expects.
    const auto rows = stores->lifecycle->getUserDatabase()->fetchFromDatabaseSync(
        "EncryptionKey",
        DatabaseWrapper::DBConditions{{"ENCRYPTION_KEY", "kms://keys/2", DatabaseWrapper::DBOperatorType::Equal}}, 0,
        "", false);
    // Stops the test when the row is missing, because the next check reads a value from it.
    ASSERT_EQ(rows.rowCount(), 1u);
    EXPECT_EQ(rows.valueAt(rows.columnIndex("ENCRYPTION_KEY_URI")).asString(), "{\"k\":\"jwk-2\"}");
}

TEST_F(LifecycleTest, StoringAKnownUriReplacesItsKey)
{
    const auto stores = startStores();
    stores->encryption->storeEncryptionKeysAsync({key("jwk-old", "kms://keys/1", 1)});
    stores->encryption->storeEncryptionKeysAsync({key("jwk-new", "kms://keys/1", 2)});
    // Reads go to the head of the store's queue: wait for the writes first.
    Stores::drain(stores->lifecycle->getUserDatabase());

    const auto keys = readAllKeys(*stores->encryption);

    // One row, not two: the second write took the place of the first, and the expiry moved from 1
    // to 2 along with the JWK.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.front()->getJwk(), "jwk-new");
    EXPECT_EQ(keys.front()->getExpiry(), 2);
}

// A lookup by URI that finds nothing is an error with its own code and a null key, while listing
// an empty table is a success with no keys.
TEST_F(LifecycleTest, UnknownUriFailsAndEmptyTableSucceedsEmpty)
{
    const auto stores = startStores();

    const auto missing = readKey(*stores->encryption, "kms://keys/none");
    EXPECT_FALSE(missing.key);
    EXPECT_TRUE(missing.result.errorHappened());
    EXPECT_EQ(missing.result.errorCode(), EncryptionPersistence::kKeyNotStored);
    EXPECT_EQ(missing.result.httpStatusCode(), 0);
    EXPECT_TRUE(missing.result.errorMessage().empty());

    // Starts with code 1 and the text "unset", so the success check shows that the callback really
    // delivered an outcome.
    dovra::Result all(1, "unset", "");
    EXPECT_TRUE(readAllKeys(*stores->encryption, &all).empty());
    EXPECT_TRUE(all.isSuccess());

    // An empty batch trips the argument assertion, yet the call returns normally.
    stores->encryption->storeEncryptionKeysAsync({});
    EXPECT_TRUE(asserted("!arguments.empty()"));
}

TEST_F(LifecycleTest, ContentKeyOperationsDoNothingWhileTheUserStoreIsRemoved)
{
    const auto stores = startStores();
    stores->encryption->storeEncryptionKeysAsync({key("jwk", "kms://keys/1", 1)});
    // The write has to be finished before the store is removed, so that a key exists which the
    // later reads could have found.
    Stores::drain(stores->lifecycle->getUserDatabase());
    stores->lifecycle->removeUserDatabase();
    // The store is closed and dropped on the task runner; its queue takes no more work.
    ASSERT_TRUE(eventually([&] { return !stores->lifecycle->getUserDatabase(); }));
    int callbacks = 0;

    // The persistence object outlives its store and must accept all three calls. No latch is used
    // because no callback is expected.
    stores->encryption->storeEncryptionKeysAsync({key("jwk-2", "kms://keys/2", 1)});
    stores->encryption->getEncryptionKeyAsync("kms://keys/1",
                                              [&](const std::shared_ptr<EncryptionKey>&, const dovra::Result&) {
                                                  ++callbacks;
                                              });
    stores->encryption->getEncryptionKeysAsync(
        [&](const std::vector<std::shared_ptr<EncryptionKey>>&, const dovra::Result&) { ++callbacks; });

    EXPECT_EQ(callbacks, 0);
}

TEST_F(LifecycleTest, UnboundPersistenceHasNoStoreAndDropsItsWork)
{
    // Created without any store bound to it: the read is dropped with a warning that names the
    // method, and its callback does not run.
    auto unbound = std::make_shared<EncryptionPersistence>();
    int callbacks = 0;
    unbound->getEncryptionKeyAsync("kms://keys/1",
                                   [&](const std::shared_ptr<EncryptionKey>&, const dovra::Result&) { ++callbacks; });
    EXPECT_EQ(callbacks, 0);
    EXPECT_TRUE(log.contains("UserDB unavailable, getEncryptionKeyAsync dropped", "Warn"));
    EXPECT_EQ(unbound->getName(), "Encryption");
}

TEST_F(LifecycleTest, EncryptionKeyGivesBackItsPartsAndReportsEmptyOnes)
{
    const EncryptionKey made("{\"k\":\"secret-jwk\"}", "kms://keys/1", 5);
    EXPECT_EQ(made.getJwk(), "{\"k\":\"secret-jwk\"}");
    EXPECT_EQ(made.getKeyUri(), "kms://keys/1");
    EXPECT_EQ(made.getExpiry(), 5);
    // Has to be checked before the empty key below is built, since that one records this same
    // assertion.
    EXPECT_FALSE(asserted("!mJwk.empty()"));

    // Empty parts are reported by an assertion each, but the object is still built and usable.
    const EncryptionKey empty("", "", 0);
    EXPECT_TRUE(asserted("!mJwk.empty()"));
    EXPECT_TRUE(asserted("!mKeyUri.empty()"));
    EXPECT_GT(empty.currentTimeMs(), 0);
}

// A user store that is dropped and made again keeps its content keys: they are read before the
// drop and written into the new store, each value in the column it came from.
TEST_F(LifecycleTest, ContentKeysAreCarriedOverAUserStoreReset)
{
    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    stores->encryption->storeEncryptionKeysAsync({key("jwk-a", "kms://keys/a", 11), key("jwk-b", "kms://keys/b", 22)});
    const auto user = lifecycle.getUserDatabase();
    // Both keys must be in the table before keepEncryptionKeys reads it.
    Stores::drain(user);

    lifecycle.keepEncryptionKeys();
    // Empties the table in place of a real drop. The read that follows confirms it, so whatever
    // returns later comes from the kept entries.
    ASSERT_TRUE(user->deleteFromDatabaseSync(
        "EncryptionKey", {{{"ENCRYPTION_KEY", "", DatabaseWrapper::DBOperatorType::NotEqual}}}, false));
    EXPECT_TRUE(readAllKeys(*stores->encryption).empty());
    lifecycle.restoreEncryptionKeys();

    const auto restored = readAllKeys(*stores->encryption);
    // The indexes below rely on the keys coming back in the order they were stored, a before b.
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0]->getKeyUri(), "kms://keys/a");
    EXPECT_EQ(restored[0]->getJwk(), "jwk-a");
    EXPECT_EQ(restored[0]->getExpiry(), 11);
    EXPECT_EQ(restored[1]->getJwk(), "jwk-b");

    // The kept entries are gone once restored.
    ASSERT_TRUE(user->deleteFromDatabaseSync(
        "EncryptionKey", {{{"ENCRYPTION_KEY", "", DatabaseWrapper::DBOperatorType::NotEqual}}}, false));
    // With nothing kept any more, a second restore must leave the emptied table empty instead of
    // writing the two keys again.
    lifecycle.restoreEncryptionKeys();
    EXPECT_TRUE(readAllKeys(*stores->encryption).empty());
}

TEST_F(LifecycleTest, ContentKeysOfAnOlderTableRestoreWithoutExpiry)
{
    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    // A second connection to the same file lets the test swap the table's layout while the stores
    // stay open.
    sqlite3* raw = openRaw(userStorePath(), storeKey(encryption::UserStoreKey));
    // The older layout has no expiry column, so the keep step has to cope with a row that lacks
    // one.
    exec(raw, "DROP TABLE EncryptionKey;"
              "CREATE TABLE EncryptionKey(_id INTEGER PRIMARY KEY AUTOINCREMENT, ENCRYPTION_KEY TEXT UNIQUE NOT NULL,"
              " ENCRYPTION_KEY_URI TEXT UNIQUE NOT NULL);"
              "INSERT INTO EncryptionKey(ENCRYPTION_KEY, ENCRYPTION_KEY_URI) VALUES('kms://keys/old', 'jwk-old')");
    // Must run while the older table is in place; the next statement drops it together with its
    // row.
    lifecycle.keepEncryptionKeys();
    // The table is made again, empty and with the expiry column, so the key can only return
    // through the restore.
    exec(raw, "DROP TABLE EncryptionKey;"
              "CREATE TABLE EncryptionKey(_id INTEGER PRIMARY KEY AUTOINCREMENT, ENCRYPTION_KEY TEXT UNIQUE NOT NULL,"
              " ENCRYPTION_KEY_URI TEXT UNIQUE NOT NULL, ENCRYPTION_KEY_EXPIRY INTEGER NOT NULL DEFAULT 0)");
    sqlite3_close(raw);

    lifecycle.restoreEncryptionKeys();

    const auto answer = readKey(*stores->encryption, "kms://keys/old");
    ASSERT_TRUE(answer.key);
    EXPECT_EQ(answer.key->getJwk(), "jwk-old");
    EXPECT_EQ(answer.key->getExpiry(), 0);
}

TEST_F(LifecycleTest, KeepingContentKeysWithoutAUserStoreIsLogged)
{
    // Built directly instead of through startStores, so no user database is open. Keep and restore
    // log one error each, which makes the two counted below.
    Stores stores(dataFolder());
    stores.lifecycle->keepEncryptionKeys();
    stores.lifecycle->restoreEncryptionKeys();
    EXPECT_EQ(log.count("Cannot access mUserDB", "Error"), 2u);
}
