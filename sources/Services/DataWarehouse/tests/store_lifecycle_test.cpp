#include "LifecycleTestSupport.h"

#include "Services/DataWarehouse/UserStoreSchema.h"

#include <fstream>

using namespace lifecycle_test;
using encryption::RoamingStoreKey;
using encryption::UserStoreKey;

namespace {

const std::vector<std::string> kRoamingTables = {"Cookies", "Credentials", "CredentialsMetaData", "KeyValue"};

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeRow(const std::shared_ptr<DatabaseWrapper::IDBWrapper>& store, const std::string& key,
              const std::string& value)
{
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insertIntoDatabaseSync("KeyValue", {"KEY", "VALUE"}, {{key, value}}, false, false));
}

} // namespace

TEST_F(LifecycleTest, FirstStartCreatesTheThreeStoresWithTheirTables)
{
    // Cookie files an older browser left in the user's folder go.
    folder.writeFile("data/" + kUser + "/Cookies", "old");
    folder.writeFile("data/" + kUser + "/Cookies-journal", "old");

    const auto stores = startStores();

    EXPECT_EQ(stores->userStores, (DatabaseInitializationInfo{true, false, 1}));
    EXPECT_TRUE(stores->sharedStore);
    EXPECT_TRUE(stores->lifecycle->sharedDatabaseCreated());
    EXPECT_EQ(stores->userStoreCreatedCalls, 1);
    EXPECT_EQ(tablesOf(roamingStorePath(), storeKey(RoamingStoreKey)), kRoamingTables);
    EXPECT_EQ(tablesOf(userStorePath(), storeKey(UserStoreKey)),
              kNewUserStoreTables);
    EXPECT_EQ(tablesOf(sharedStorePath()), (std::vector<std::string>{"KeyValue"}));
    EXPECT_TRUE(stores->host->featureSettings->areSettingsLoaded());
    EXPECT_FALSE(std::filesystem::exists(storePath("Cookies")));
    EXPECT_FALSE(std::filesystem::exists(storePath("Cookies-journal")));
    // The user store's creation time reaches the store once its worker runs.
    Stores::drain(stores->lifecycle->getUserDatabase());
    EXPECT_FALSE(storedValue(stores->lifecycle->getUserDatabase(), "local-database-creation-time").empty());
}

// A new user store's schema build runs no statement that fails, and leaves the store with exactly the
// indexes and triggers it has always had.
TEST_F(LifecycleTest, ANewUserStoreIsBuiltWithoutAFailedStatement)
{
    const auto stores = startStores();
    ASSERT_TRUE(stores->userStores.success);
    stores->drainAll();

    EXPECT_EQ(log.count("SQL error happened", "Warn"), 0u);
    EXPECT_EQ(log.count("", "Error"), 0u);
    sqlite3* handle = openRaw(userStorePath(), storeKey(UserStoreKey));
    const auto objects = column(handle, "SELECT type || '|' || name || '|' || tbl_name || '|' || ifnull(sql, '') FROM "
                                        "sqlite_master WHERE type IN ('index', 'trigger') ORDER BY name");
    sqlite3_close(handle);
    // Only the indexes SQLite makes for the UNIQUE columns of the tables the store holds.
    EXPECT_EQ(objects, (std::vector<std::string>{"index|sqlite_autoindex_EncryptionKey_1|EncryptionKey|",
                                                 "index|sqlite_autoindex_EncryptionKey_2|EncryptionKey|",
                                                 "index|sqlite_autoindex_KeyValueOrg_1|KeyValueOrg|",
                                                 "index|sqlite_autoindex_KeyValue_1|KeyValue|"}));
}

// Preparing the shared store fills the three table lists with the data model; preparing the user
// store narrows the user list to what a new user store is made of and leaves the other two.
TEST_F(LifecycleTest, TableListsHoldTheDataModelUntilTheUserStoreNarrowsThem)
{
    const auto names = [](const std::vector<DatabaseWrapper::Schemas>& list) {
        std::vector<std::string> result;
        for (const auto& definition : list) {
            result.push_back(definition.name);
        }
        return result;
    };
    Stores stores(dataFolder());
    ASSERT_TRUE(stores.lifecycle->initComponent());
    EXPECT_EQ(stores.lifecycle->userStoreTables().size(), 106u);
    EXPECT_EQ(names(stores.lifecycle->userStoreTables()), StoreTableNames::userStore());
    const auto search = names(stores.lifecycle->searchTables());
    const auto roaming = names(stores.lifecycle->roamingStoreTables());
    EXPECT_EQ(search, StoreTableNames::searchTables());
    EXPECT_EQ(roaming, StoreTableNames::roamingStore());
    EXPECT_EQ(tablesOf(sharedStorePath()), (std::vector<std::string>{"KeyValue"}));

    log.clear();
    stores.userStores = stores.lifecycle->init({kUser, false}, nullptr, stores.credentials);
    ASSERT_TRUE(stores.userStores.success);
    EXPECT_EQ(names(stores.lifecycle->userStoreTables()),
              (std::vector<std::string>{"KeyValue", "KeyValueOrg", "EncryptionKey"}));
    EXPECT_EQ(names(stores.lifecycle->searchTables()), search);
    EXPECT_EQ(names(stores.lifecycle->roamingStoreTables()), roaming);
    EXPECT_EQ(tablesOf(userStorePath(), storeKey(UserStoreKey)), kNewUserStoreTables);

    // Every step of the build names a table the new store lacks: none is tried, and the store is
    // usable.
    EXPECT_EQ(log.count("SQL error happened while creating", "Warn"), 0u);
    writeRow(stores.lifecycle->getUserDatabase(), "after-build", "ok");
    EXPECT_EQ(storedValue(stores.lifecycle->getUserDatabase(), "after-build"), "ok");
}

// A roaming store made before its table list existed had no tables, failed its check at the next
// start and was made again, empty and with a new key: nothing in it outlived a restart.
TEST_F(LifecycleTest, EveryStoreKeepsItsRowsAndKeyAcrossRestarts)
{
    {
        const auto stores = startStores();
        writeRow(stores->lifecycle->getUserDatabase(), "user-setting", "u1");
        writeRow(stores->lifecycle->getRoamingDatabase(), "preference", "r1");
        writeRow(stores->lifecycle->getSharedDatabase(), "shared-setting", "s1");
        stores->drainAll();
    }
    const std::string roamingKeyFile = fileBytes(keyFilePath(RoamingStoreKey));
    const std::string userKeyFile = fileBytes(keyFilePath(UserStoreKey));
    log.clear();

    for (int start = 0; start < 2; ++start) {
        const auto stores = startStores();
        EXPECT_EQ(stores->userStores, (DatabaseInitializationInfo{true, false, 1}));
        EXPECT_TRUE(stores->sharedStore);
        EXPECT_FALSE(stores->lifecycle->sharedDatabaseCreated());
        EXPECT_EQ(storedValue(stores->lifecycle->getUserDatabase(), "user-setting"), "u1");
        EXPECT_EQ(storedValue(stores->lifecycle->getRoamingDatabase(), "preference"), "r1");
        EXPECT_EQ(storedValue(stores->lifecycle->getSharedDatabase(), "shared-setting"), "s1");
        EXPECT_EQ(stores->userStoreCreatedCalls, 0);
        stores->drainAll();
    }
    EXPECT_FALSE(log.contains("Dropping database..."));
    EXPECT_EQ(fileBytes(keyFilePath(RoamingStoreKey)), roamingKeyFile);
    EXPECT_EQ(fileBytes(keyFilePath(UserStoreKey)), userKeyFile);
}

// Each store file replaced by bytes that are no database: the store is dropped and made anew,
// and the start goes on with a usable store.
TEST_F(LifecycleTest, GarbageStoreFileIsDroppedAndCreatedAgain)
{
    struct Case {
        const char* name;
        std::string path;
        std::shared_ptr<DatabaseWrapper::IDBWrapper> (DatabaseLifecycle::*connection)();
        const char* errorLine;
    };
    const Case cases[] = {
        {"user", userStorePath(), &DatabaseLifecycle::getUserDatabase,
         "Failed to open user specific database as it does not seem to be intact."},
        {"roaming", roamingStorePath(), &DatabaseLifecycle::getRoamingDatabase, nullptr},
        {"shared", sharedStorePath(), &DatabaseLifecycle::getSharedDatabase,
         "Could not open shared database for reading/writing."},
    };
    startStores().reset();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string& path = test.path;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
        std::ofstream(path + "-journal", std::ios::binary | std::ios::trunc) << "stale";
        log.clear();

        const auto stores = startStores();
        EXPECT_TRUE(stores->userStores.success);
        EXPECT_TRUE(stores->sharedStore);
        EXPECT_TRUE(log.contains("Dropping database...", "Info"));
        if (test.errorLine) {
            EXPECT_TRUE(log.contains(test.errorLine, "Error"));
        }
        const auto store = ((*stores->lifecycle).*test.connection)();
        writeRow(store, "after-recreation", "ok");
        EXPECT_EQ(storedValue(store, "after-recreation"), "ok");
        stores->drainAll();
        // Work queued on the new store may hold a live journal while it runs; once the queue is
        // drained none is left, and in no case is it the stale one.
        const std::string journal = path + "-journal";
        if (std::filesystem::exists(journal)) {
            EXPECT_NE(fileBytes(journal), "stale");
        }
    }
}

// Without its key file a store cannot be read: it is dropped and made again with a new key.
TEST_F(LifecycleTest, DeletedKeyFileRecreatesTheStoreWithANewKey)
{
    {
        const auto stores = startStores();
        writeRow(stores->lifecycle->getRoamingDatabase(), "preference", "r1");
        writeRow(stores->lifecycle->getUserDatabase(), "user-setting", "u1");
        stores->drainAll();
    }
    const std::string oldUserKey = fileBytes(keyFilePath(UserStoreKey));
    std::filesystem::remove(keyFilePath(RoamingStoreKey));
    log.clear();

    const auto stores = startStores();

    EXPECT_EQ(stores->userStores, (DatabaseInitializationInfo{true, false, 1}));
    EXPECT_TRUE(log.contains("Unable to read key for database, dropping user DB entirely and creating a new one.",
                             "Warn"));
    EXPECT_TRUE(std::filesystem::exists(keyFilePath(RoamingStoreKey)));
    EXPECT_EQ(storedValue(stores->lifecycle->getRoamingDatabase(), "preference"), "");
    EXPECT_EQ(tablesOf(roamingStorePath(), storeKey(RoamingStoreKey)), kRoamingTables);
    // The other store keeps its key and its rows.
    EXPECT_EQ(fileBytes(keyFilePath(UserStoreKey)), oldUserKey);
    EXPECT_EQ(storedValue(stores->lifecycle->getUserDatabase(), "user-setting"), "u1");
    EXPECT_FALSE(asserted("!mRoamingDB"));
    stores->drainAll();
}

// The program and the service share the stores: a store that another connection holds locked is
// busy, not broken, and must keep its rows.
TEST_F(LifecycleTest, StoreLockedByAnotherConnectionIsKeptNotDropped)
{
    {
        const auto stores = startStores();
        writeRow(stores->lifecycle->getUserDatabase(), "user-setting", "u1");
        writeRow(stores->lifecycle->getSharedDatabase(), "shared-setting", "s1");
        stores->drainAll();
    }
    // The shared store is locked against readers and writers, the user store against writers only.
    sqlite3* sharedLock = openRaw(sharedStorePath());
    exec(sharedLock, "BEGIN EXCLUSIVE");
    sqlite3* userLock = openRaw(userStorePath(), storeKey(UserStoreKey));
    exec(userLock, "BEGIN IMMEDIATE; INSERT INTO KeyValue(KEY, VALUE) VALUES('held', 'x')");
    log.clear();

    auto stores = startStores();

    EXPECT_TRUE(stores->userStores.success);
    EXPECT_TRUE(stores->sharedStore);
    EXPECT_FALSE(stores->lifecycle->sharedDatabaseCreated());
    EXPECT_FALSE(log.contains("Dropping database..."));
    EXPECT_TRUE(log.contains("User database is locked by another connection, keeping it as it is.", "Warn"));
    EXPECT_TRUE(log.contains("Shared database is locked by another connection, keeping it as it is.", "Warn"));

    exec(sharedLock, "COMMIT");
    exec(userLock, "COMMIT");
    sqlite3_close(sharedLock);
    sqlite3_close(userLock);
    EXPECT_EQ(storedValue(stores->lifecycle->getUserDatabase(), "user-setting"), "u1");
    EXPECT_EQ(storedValue(stores->lifecycle->getUserDatabase(), "held"), "x");
    EXPECT_EQ(storedValue(stores->lifecycle->getSharedDatabase(), "shared-setting"), "s1");
    stores->drainAll();
}

// An older roaming store kept its credential metadata in a table named KeyValue and had no
// Cookies table: it is brought to the current layout, not thrown away.
TEST_F(LifecycleTest, OldRoamingLayoutIsRepairedAndKept)
{
    startStores().reset();
    sqlite3* old = openRaw(roamingStorePath(), storeKey(RoamingStoreKey));
    exec(old, "DROP TABLE KeyValue; DROP TABLE Cookies; ALTER TABLE CredentialsMetaData RENAME TO KeyValue;"
              "INSERT INTO KeyValue(KEY, VALUE, SHOULD_PERSIST) VALUES('CloudAppsRefreshTokenKey', '{\"a\":\"b\"}', 1);"
              "INSERT INTO Credentials(TYPE, VALUE) VALUES('CloudAppsRefreshTokenKey', 'token-1')");
    sqlite3_close(old);
    log.clear();

    const auto stores = startStores();

    EXPECT_TRUE(stores->userStores.success);
    EXPECT_FALSE(log.contains("Dropping database..."));
    EXPECT_EQ(tablesOf(roamingStorePath(), storeKey(RoamingStoreKey)), kRoamingTables);
    const auto roaming = stores->lifecycle->getRoamingDatabase();
    EXPECT_EQ(storedValue(roaming, "CloudAppsRefreshTokenKey", "CredentialsMetaData"), "{\"a\":\"b\"}");
    EXPECT_EQ(storedValue(roaming, "CloudAppsRefreshTokenKey", "Credentials", "TYPE"), "token-1");
    const auto credential = stores->credentials->getCredential("CloudAppsRefreshTokenKey");
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->metadata, (std::map<std::string, std::string>{{"a", "b"}}));
    stores->drainAll();
}

// A stored table whose columns differ from its definition makes the roaming store count as
// different: it is dropped and made again with the current tables.
TEST_F(LifecycleTest, RoamingStoreWhoseDefinitionChangedIsRecreated)
{
    startStores().reset();
    sqlite3* old = openRaw(roamingStorePath(), storeKey(RoamingStoreKey));
    exec(old, "ALTER TABLE Credentials ADD COLUMN EXTRA TEXT");
    sqlite3_close(old);
    log.clear();

    const auto stores = startStores();

    EXPECT_TRUE(log.contains("Dropping database...", "Info"));
    sqlite3* check = openRaw(roamingStorePath(), storeKey(RoamingStoreKey));
    EXPECT_EQ(column(check, "SELECT name FROM pragma_table_info('Credentials')"),
              (std::vector<std::string>{"_id", "TYPE", "VALUE"}));
    sqlite3_close(check);
    stores->drainAll();
}

// Commas inside a column's parentheses used to split the column in two, so a store with such a
// column counted as different and was dropped at every start.
TEST_F(LifecycleTest, RoamingStoreWithCommaInsideColumnParenthesesIsKept)
{
    startStores().reset();
    sqlite3* old = openRaw(roamingStorePath(), storeKey(RoamingStoreKey));
    exec(old, "DROP TABLE Credentials;"
              "CREATE TABLE Credentials(_id INTEGER PRIMARY KEY AUTOINCREMENT,"
              " TYPE TEXT UNIQUE NOT NULL CHECK(length(TYPE) NOT IN (0,1)),"
              " VALUE NUMERIC(10,2) NOT NULL);"
              "INSERT INTO Credentials(TYPE, VALUE) VALUES('CloudApps', 'kept')");
    sqlite3_close(old);
    log.clear();

    const auto stores = startStores();

    EXPECT_FALSE(log.contains("Dropping database..."));
    EXPECT_EQ(storedValue(stores->lifecycle->getRoamingDatabase(), "CloudApps", "Credentials", "TYPE"), "kept");
    stores->drainAll();
}

TEST_F(LifecycleTest, StoresThatMayNotBeDroppedEndTheStartWithFailure)
{
    startStores().reset();
    std::ofstream(userStorePath(), std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
    log.clear();

    Stores stores(dataFolder());
    stores.host->client->setClientSetting("disable-drop-database", "true");
    stores.start();

    EXPECT_EQ(stores.userStores, (DatabaseInitializationInfo{false, false, 0}));
    EXPECT_TRUE(log.contains("Database should not be dropped because disable-drop-database is true", "Info"));
    EXPECT_TRUE(log.contains("Unable to remove the user database, cannot continue.", "Error"));
    EXPECT_EQ(fileBytes(userStorePath()), std::string(4096, 'x'));
}

TEST_F(LifecycleTest, StartWithoutCredentialsPersistenceTouchesNoStore)
{
    Stores stores(dataFolder());

    const auto info = stores.lifecycle->init({kUser, false}, {}, nullptr);

    EXPECT_EQ(info, (DatabaseInitializationInfo{false, false, 2}));
    EXPECT_TRUE(asserted("Credentials Persistence does not exist, could not init DatabaseLifecycle"));
    EXPECT_FALSE(std::filesystem::exists(dataFolder() + "/" + kUser));
    EXPECT_FALSE(stores.lifecycle->getUserDatabase());
}

TEST_F(LifecycleTest, InMemoryUserStoreIsCreatedAtEveryStart)
{
    for (int start = 0; start < 2; ++start) {
        Stores stores(dataFolder());
        stores.userStores = stores.lifecycle->init({kUser, true}, {}, stores.credentials);
        EXPECT_EQ(stores.userStores, (DatabaseInitializationInfo{true, false, 1}));
        EXPECT_EQ(stores.lifecycle->userDatabasePath(), ":memory:");
        writeRow(stores.lifecycle->getUserDatabase(), "k", "v");
        stores.drainAll();
    }
    EXPECT_FALSE(std::filesystem::exists(userStorePath()));
}

// A shared store made anew in this run takes the roaming store with it at the next check.
TEST_F(LifecycleTest, RecreatedSharedStoreTakesTheRoamingStoreWithIt)
{
    startStores().reset();
    std::filesystem::remove(sharedStorePath());
    Stores stores(dataFolder());
    ASSERT_TRUE(stores.lifecycle->initComponent());
    ASSERT_TRUE(stores.lifecycle->sharedDatabaseCreated());
    log.clear();

    stores.start();

    EXPECT_TRUE(stores.userStores.success);
    EXPECT_EQ(log.count("Dropping database...", "Info"), 1u);
    stores.drainAll();
}

TEST_F(LifecycleTest, ValidationTellsBusyFromBrokenStores)
{
    const auto stores = startStores();
    const auto lifecycle = stores->lifecycle;
    EXPECT_EQ(lifecycle->examineDatabase(nullptr), DatabaseLifecycle::StoreCondition::Unusable);
    EXPECT_EQ(lifecycle->examineDatabase(lifecycle->getUserDatabase()), DatabaseLifecycle::StoreCondition::Intact);
    EXPECT_TRUE(lifecycle->validateDatabase(lifecycle->getSharedDatabase()));

    // No KeyValue table: the store cannot take the marker row.
    const auto bare = DatabaseWrapper::createDBWrapper(nullptr, [] {}, (folder / "bare.db").string(), {}, false,
                                                       "bare", false, false);
    EXPECT_EQ(lifecycle->examineDatabase(bare), DatabaseLifecycle::StoreCondition::Unusable);

    // The wrong key.
    const auto wrongKey = DatabaseWrapper::createDBWrapper(nullptr, [] {}, userStorePath(),
                                                           std::vector<uint8_t>(32, 0x11), false, "wrong", false,
                                                           false);
    EXPECT_EQ(lifecycle->examineDatabase(wrongKey), DatabaseLifecycle::StoreCondition::Unusable);
    stores->drainAll();
}

TEST_F(LifecycleTest, CorruptionIsRecordedAsAFeatureSetting)
{
    const auto stores = startStores();

    stores->lifecycle->onDatabaseCorruption();

    EXPECT_TRUE(log.contains("Database corruption found, setting key to reset database on restart.", "Warn"));
    EXPECT_EQ(stores->setting("DATABASE_CORRUPTION_DETECTED"), "1");
    EXPECT_EQ(stores->host->featureSettings->getToggles().at("DATABASE_CORRUPTION_DETECTED").source,
              FeatureSettingSource::User);
    stores->drainAll();
}

// The shared store opens after the user's stores, and the pre-login store never opens: each store
// that is open gets the journal mode the client settings ask for, the shared one once it opens, and
// the closed pre-login store is no failure.
TEST_F(LifecycleTest, EveryOpenStoreGetsItsJournalModeAndTheClosedPreLoginStoreIsNoError)
{
    struct Case {
        const char* walSetting;
        const char* mode;
    };
    for (const Case& c : {Case{"", "delete"}, Case{"true", "wal"}}) {
        SCOPED_TRACE(c.walSetting);
        std::filesystem::remove_all(dataFolder());
        std::filesystem::create_directories(dataFolder());
        log.clear();
        Stores stores(dataFolder());
        stores.host->client->setClientSetting("isWalJournalModeEnabled", c.walSetting);
        stores.start();
        ASSERT_TRUE(stores.userStores.success);
        ASSERT_TRUE(stores.sharedStore);
        stores.drainAll();

        EXPECT_FALSE(stores.lifecycle->getPreLoginDatabase());
        for (const auto& [path, key] :
             std::vector<std::pair<std::string, std::vector<uint8_t>>>{{userStorePath(), storeKey(UserStoreKey)},
                                                                       {roamingStorePath(), storeKey(RoamingStoreKey)},
                                                                       {sharedStorePath(), {}}}) {
            sqlite3* handle = openRaw(path, key);
            EXPECT_EQ(column(handle, "PRAGMA journal_mode"), std::vector<std::string>{c.mode}) << path;
            sqlite3_close(handle);
        }
        EXPECT_EQ(log.count(std::string("journal mode has been set to ") + c.mode, "Info"), 3u);
        EXPECT_EQ(log.count("journal mode", "Error"), 0u);
    }
}
