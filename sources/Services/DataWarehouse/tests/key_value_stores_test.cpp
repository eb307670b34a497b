/*
 * Drives the key/value operations of the database lifecycle and checks where each value ends up:
 * in a table row, in the host's feature settings, or nowhere. A test usually starts the stores,
 * writes through the lifecycle and reads back through the lifecycle, the settings or a direct
 * query. Synchronous writes can be read at once, while queued ones need a latch counted down by
 * their callback, or a drain of the store's queue. Tests of closed stores build Stores directly,
 * and no database is open there until initComponent runs.
 */
#include "LifecycleTestSupport.h"

using namespace lifecycle_test;

namespace {

FeatureSettingEntry entry(const std::string& name, const std::string& value, bool persist = false,
                          int32_t source = FeatureSettingSource::User)
{
    // The constructor takes the source before the persist flag, the reverse of this helper's
    // parameter order.
    return FeatureSettingEntry(name, value, source, persist);
}

// The (VALUE, SHOULD_PERSIST) of a KeyValue row, or ("", -1) when there is none.
std::pair<std::string, int64_t> row(const std::shared_ptr<DatabaseWrapper::IDBWrapper>& store,
                                    const std::string& key)
{
    const auto results = store->fetchFromDatabaseSync(
        "KeyValue", DatabaseWrapper::DBConditions{{"KEY", key, DatabaseWrapper::DBOperatorType::Equal}}, 0, "", false);
    if (results.rowCount() == 0) {
        // A flag of -1 cannot be mistaken for a stored 0 or 1, so a missing row differs from a row
        // with empty text.
        return {"", -1};
    }
    return {results.valueAt(results.columnIndex("VALUE")).asString(),
            results.valueAt(results.columnIndex("SHOULD_PERSIST")).asInt64()};
}

} // namespace

// Settings written to each store are back in the feature settings after a restart: the user
// store's rows all, the shared store's persistent rows, the user's preferences from the roaming
// store.
TEST_F(LifecycleTest, SettingsOfEveryStoreSurviveARestart)
{
    {
        const auto stores = startStores();
        auto& lifecycle = *stores->lifecycle;
        // The last argument picks the store: false writes to the user store, true to the shared
        // one.
        lifecycle.setValuesSync({entry("user-toggle", "on")}, false);
        lifecycle.setValuesSync({entry("shared-kept", "1", true), entry("shared-dropped", "2", false)}, true);
        // Shared by the two queued writes below; waitFor(2) returns once both callbacks have run,
        // so neither write is still pending when the stores are destroyed.
        Latch written;
        lifecycle.setPreferenceValues({entry("SelectedSpeakerKey", "headset", true, FeatureSettingSource::Preference)},
                                      [&] { written.countDown(); }, TASK_URGENCY_NORMAL);
        lifecycle.setValuesAsync({entry("queued-toggle", "q")}, [&] { written.countDown(); }, TASK_URGENCY_NORMAL);
        ASSERT_TRUE(written.waitFor(2));
    }

    const auto stores = startStores();

    EXPECT_EQ(stores->setting("user-toggle"), "on");
    EXPECT_EQ(stores->setting("queued-toggle"), "q");
    EXPECT_EQ(stores->setting("shared-kept"), "1");
    // user-toggle was also written with persist false and is still loaded: at start the flag
    // filters the shared store's rows, not the user store's.
    EXPECT_FALSE(stores->hasSetting("shared-dropped"));
    EXPECT_EQ(stores->setting("SelectedSpeakerKey"), "headset");
    const auto toggles = stores->host->featureSettings->getToggles();
    // Written with the source User but loaded as Local, so the original source does not survive
    // the restart.
    EXPECT_EQ(toggles.at("user-toggle").source, FeatureSettingSource::Local);
    EXPECT_TRUE(toggles.at("shared-kept").persist);
    EXPECT_TRUE(stores->host->featureSettings->areSettingsLoaded());
}

// The first write goes through the batch call with a persist flag, the second through the call
// that takes only key and value. Both must hit the same row, and the queued and the synchronous
// read must agree on the new value.
TEST_F(LifecycleTest, WritingAKeyAgainReplacesItsRow)
{
    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    lifecycle.setValuesSync({entry("InstallationId", "first", true)}, true);
    Latch written;
    lifecycle.setValueAsyncToSharedDb("InstallationId", "second", [&] { written.countDown(); });
    ASSERT_TRUE(written.waitFor());

    Latch read;
    std::string value;
    lifecycle.getValueAsyncFromSharedDb("InstallationId", [&](const std::string& text) {
        value = text;
        read.countDown();
    });
    ASSERT_TRUE(read.waitFor());

    EXPECT_EQ(value, "second");
    // Written as key and value only, the row lost its persist flag with the row it replaced.
    EXPECT_EQ(row(lifecycle.getSharedDatabase(), "InstallationId"), (std::pair<std::string, int64_t>{"second", 0}));
    EXPECT_EQ(lifecycle.readSharedValueSync("InstallationId"), "second");
}

TEST_F(LifecycleTest, ReadingAKeyWithoutRowAnswersEmptyText)
{
    const auto stores = startStores();
    Latch read;
    // Starts as "unset", so the empty text below proves that the callback ran. An open store
    // without the row still answers, unlike a closed store, which drops the callback.
    std::string value = "unset";
    stores->lifecycle->getValueAsyncFromSharedDb("absent", [&](const std::string& text) {
        value = text;
        read.countDown();
    });
    ASSERT_TRUE(read.waitFor());
    EXPECT_EQ(value, "");
    EXPECT_EQ(stores->lifecycle->readSharedValueSync("absent"), "");
}

TEST_F(LifecycleTest, RemovingASharedValueRunsTheCallbackAfterTheDelete)
{
    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    lifecycle.setValuesSync({entry("PreLoginId", "p-1")}, true);
    Latch removed;
    lifecycle.removeValueAsyncFromSharedDb("PreLoginId", [&] { removed.countDown(); });
    // The callback comes after the delete, so the synchronous read below needs no drain.
    ASSERT_TRUE(removed.waitFor());
    EXPECT_EQ(lifecycle.readSharedValueSync("PreLoginId"), "");
}

// Nothing may reach a store that is not open, and a dropped operation never runs its callback.
// The pre-login store is never opened, so its writes used to dereference an empty connection.
TEST_F(LifecycleTest, OperationsOnClosedStoresAreLoggedAndDropped)
{
    // The stores are built but not initialised, so each call below meets a closed database.
    Stores stores(dataFolder());
    auto& lifecycle = *stores.lifecycle;
    int callbacks = 0;
    const auto count = [&] { ++callbacks; };

    lifecycle.setValueAsyncToPreLoginDb("k", "v", count);
    lifecycle.removeValueAsyncFromPreLoginDb("k", count);
    lifecycle.getValueAsyncFromPreLoginDb("k", [&](const std::string&) { ++callbacks; });
    lifecycle.setValueAsyncToSharedDb("k", "v", count);
    lifecycle.removeValueAsyncFromSharedDb("k", count);
    lifecycle.getValueAsyncFromSharedDb("k", [&](const std::string&) { ++callbacks; });
    // This call's error may name the key but not its value, because the value can be a credential;
    // the last check of the test searches the log for it.
    lifecycle.setValue(entry("RefreshToken", "secret-value-1"), count, TASK_URGENCY_NORMAL);
    lifecycle.setValues({entry("a", "b")}, count, TASK_URGENCY_NORMAL, false);
    lifecycle.setPreferenceValues({entry("a", "b")}, count, TASK_URGENCY_NORMAL);
    lifecycle.setOrgValues({{"org", "value"}});

    EXPECT_EQ(callbacks, 0);
    // Set, remove and get log one error each, which makes three per store.
    EXPECT_EQ(log.count("Cannot access preLoginDB", "Error"), 3u);
    EXPECT_EQ(log.count("Cannot access sharedDB", "Error"), 3u);
    EXPECT_TRUE(log.contains(
        "Attempting to write value to DB when DB is not yet ready, data will be lost. Key: RefreshToken", "Error"));
    EXPECT_TRUE(log.contains("Cannot access mUserDB", "Error"));
    // The synchronous read answers empty text and logs a warning, where the queued operations log
    // errors.
    EXPECT_EQ(lifecycle.readSharedValueSync("k"), "");
    EXPECT_TRUE(log.contains("Cannot access mSharedDB", "Warn"));
    // That message belongs to empty batches. The batches here hold an entry, so the closed store
    // must be the reason that is reported.
    EXPECT_FALSE(log.contains("Attempt to write value to DB Failed"));
    EXPECT_TRUE(log.neverMentions("secret-value-1"));
}

TEST_F(LifecycleTest, EmptyBatchesWriteNothing)
{
    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    // Drops the messages of the start, so the check below sees only what the empty batches log.
    log.clear();
    int callbacks = 0;

    lifecycle.setPreferenceValues({}, [&] { ++callbacks; }, TASK_URGENCY_NORMAL);
    lifecycle.setValuesAsync({}, [&] { ++callbacks; }, TASK_URGENCY_NORMAL);
    lifecycle.setValuesSync({}, true);
    // Lets any work that was queued after all run before the callbacks are counted.
    stores->drainAll();

    EXPECT_TRUE(log.contains("Attempt to write value to DB Failed, args are empty", "Error"));
    // An empty batch does not run its callback either, so a caller that waits for one would not be
    // woken.
    EXPECT_EQ(callbacks, 0);
}

TEST_F(LifecycleTest, OrganisationValuesGoToTheirOwnTable)
{
    const auto stores = startStores();
    stores->lifecycle->setOrgValues({{"org-policy", "strict"}});
    // setOrgValues takes no callback, so draining the queue is the way to know the row is written.
    Stores::drain(stores->lifecycle->getUserDatabase());
    EXPECT_EQ(storedValue(stores->lifecycle->getUserDatabase(), "org-policy", "KeyValueOrg"), "strict");
    // Without a table name the helper looks in its default table, where an organisation value must
    // not appear.
    EXPECT_EQ(storedValue(stores->lifecycle->getUserDatabase(), "org-policy"), "");
}

// Rows that hold secrets (refresh tokens, credentials of older versions) never become plain
// feature settings and never reach a log line; the legacy refresh token stays readable, encrypted.
TEST_F(LifecycleTest, CredentialRowsStayOutOfTheFeatureSettingsAndTheLog)
{
    {
        const auto stores = startStores();
        stores->lifecycle->setValuesSync(
            {entry("RefreshToken", "legacy-secret-7"), entry("KMSRefreshTokenKey", "kms-secret-7"),
             entry("ordinary", "visible")},
            false);
    }
    // From here the log holds only what the second start writes, so the checks below are about
    // loading the rows.
    log.clear();

    const auto stores = startStores();

    EXPECT_FALSE(stores->hasSetting("RefreshToken"));
    EXPECT_FALSE(stores->hasSetting("KMSRefreshTokenKey"));
    EXPECT_EQ(stores->setting("ordinary"), "visible");
    EXPECT_EQ(*stores->lifecycle->getLegacyRefreshToken().decrypt(), "legacy-secret-7");
    EXPECT_TRUE(stores->lifecycle->hasRefreshTokens());
    EXPECT_TRUE(log.neverMentions("legacy-secret-7"));
    EXPECT_TRUE(log.neverMentions("kms-secret-7"));
}

TEST_F(LifecycleTest, LoadHandsOverPersistentRowsOnlyWhenAsked)
{
    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    lifecycle.setValuesSync({entry("p", "1", true), entry("n", "2", false)}, true);
    // Removes the settings already handed over, so that p can only come from the load below.
    stores->host->featureSettings->clearToggles();
    log.clear();

    // True asks for persistent rows only: p, written with persist true, is handed over, and n
    // stays out.
    lifecycle.loadKeyValues(true, DatabaseLifecycle::SharedKeyValues);

    EXPECT_EQ(stores->setting("p"), "1");
    EXPECT_TRUE(stores->host->featureSettings->getToggles().at("p").persist);
    EXPECT_FALSE(stores->hasSetting("n"));
    // Matches only the start of the message, so the test does not depend on how many rows the
    // table holds.
    EXPECT_TRUE(log.contains("KeyValues read from DB: ", "Debug"));
    EXPECT_TRUE(log.contains("KeyValues loaded from DB - next load org settings", "Debug"));
    EXPECT_TRUE(log.contains("Org Settings loaded from DB", "Debug"));
}

TEST_F(LifecycleTest, LoadOfAnEmptyTableHandsNothingOver)
{
    Stores stores(dataFolder());
    auto& lifecycle = *stores.lifecycle;
    // The first load runs before initComponent, so it finds no open store and logs an error
    // instead of a row count.
    lifecycle.loadKeyValues(false, DatabaseLifecycle::SharedKeyValues);
    EXPECT_TRUE(log.contains("Cannot access 1", "Error"));

    ASSERT_TRUE(lifecycle.initComponent());
    // Clears whatever rows are there after opening, so that the load below really reads 0 of them.
    ASSERT_TRUE(lifecycle.getSharedDatabase()->deleteFromDatabaseSync(
        "KeyValue", {{{"KEY", "", DatabaseWrapper::DBOperatorType::NotEqual}}}, false));
    stores.host->featureSettings->clearToggles();
    log.clear();

    lifecycle.loadKeyValues(false, DatabaseLifecycle::SharedKeyValues);

    EXPECT_TRUE(log.contains("KeyValues read from DB: 0", "Debug"));
    // Having no rows does not end the load early: it still goes on to the organisation settings.
    EXPECT_TRUE(log.contains("Org Settings loaded from DB", "Debug"));
    EXPECT_TRUE(stores.host->featureSettings->getToggles().empty());
}

TEST_F(LifecycleTest, LegacyPreferencesMissingFromTheRoamingStoreAreFound)
{
    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    // Four cases against the roaming store: isMuteMe has the same value in both and is not
    // reported, SelectedCameraKey differs (cam-1 here, cam-2 there) and is, reactionSkinTone is
    // absent there and is, and not-a-preference is ignored because its name is not a known
    // preference.
    lifecycle.setValuesSync({entry("isMuteMe", "true"), entry("SelectedCameraKey", "cam-1"),
                             entry("reactionSkinTone", "3"), entry("not-a-preference", "x")},
                            false);
    Latch written;
    lifecycle.setPreferenceValues({entry("isMuteMe", "true", true, FeatureSettingSource::Preference),
                                   entry("SelectedCameraKey", "cam-2", true, FeatureSettingSource::Preference)},
                                  [&] { written.countDown(); }, TASK_URGENCY_NORMAL);
    ASSERT_TRUE(written.waitFor());

    const auto missing = lifecycle.checkLegacyPreferences();

    std::vector<std::string> names;
    for (const auto& legacy : missing) {
        names.push_back(legacy.name);
        // The user store's rows were written with the source User and without the persist flag.
        // The returned entries carry Preference and persist true instead, the same form
        // setPreferenceValues is given above.
        EXPECT_EQ(legacy.source, FeatureSettingSource::Preference);
        EXPECT_TRUE(legacy.persist);
    }
    // Sorted so the result does not depend on the order in which the entries are returned.
    // Capitals sort before small letters, hence SelectedCameraKey comes first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"SelectedCameraKey", "reactionSkinTone"}));
}

TEST_F(LifecycleTest, UrgentWritesRunBeforeQueuedOnes)
{
    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    const auto user = lifecycle.getUserDatabase();
    // Hold the worker so both writes are queued before either runs.
    Latch holding;
    Latch release;
    // The task keeps the worker busy until release is counted down, so the two writes below pile
    // up in the queue.
    user->createDatabaseTask(
        "hold", [&] {
            holding.countDown();
            release.waitFor();
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    // Without this wait the hold task might not have started yet, and a write could run before
    // both are queued.
    ASSERT_TRUE(holding.waitFor());
    Latch written;
    lifecycle.setValue(entry("order", "normal"), [&] { written.countDown(); }, TASK_URGENCY_NORMAL);
    lifecycle.setValue(entry("order", "urgent"), [&] { written.countDown(); }, TASK_URGENCY_HIGH);
    release.countDown();
    ASSERT_TRUE(written.waitFor(2));

    // Both writes target one row, so the last to run wins. The urgent one was queued second but
    // ran first, and the normal one then replaced it; in queue order the row would end as
    // "urgent".
    EXPECT_EQ(row(user, "order").first, "normal");
}
