// What a start does with a user store that carries another version, or that a server threshold
// says is too old: real stores on a temporary data folder, changed between two starts.

#include "LifecycleTestSupport.h"

#include "Services/DataWarehouse/DatabaseVersions.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"
#include "Utilities/Time.h"

#include <filesystem>
#include <functional>
#include <optional>

using namespace lifecycle_test;

namespace {

// A fixed clock makes backup names predictable: the threshold test expects files ending in
// "_backup_1700000000123".
constexpr int64_t kNowMs = 1700000000123;

// Most tests here follow one path: newCase makes a data folder, firstStart fills it, raw SQL
// alters the closed stores, and start opens them again so that the log and the surviving rows show
// what was decided.
class StoreVersionsTest : public LifecycleTest {
protected:
    void SetUp() override
    {
        LifecycleTest::SetUp();
        // The time source is shared by the whole process, so TearDown has to reset it or later
        // tests would run on this fixed time.
        dovra::time::systemTimeSource.set([] { return kNowMs; });
    }
    void TearDown() override
    {
        dovra::time::systemTimeSource.reset();
        LifecycleTest::TearDown();
    }

    // One data folder per case of a table.
    struct Case {
        // The user store and its key file sit in a folder named after the user, while the shared
        // store sits directly in the data folder.
        std::string data;
        std::string user() const { return data + "/" + kUser + "/dovra_persistent_store.db"; }
        std::string shared() const { return data + "/dovra_shared_store.db"; }
        std::string userKeyFile() const
        {
            return data + "/" + kUser + "/" + encryption::keyFileName(encryption::UserStoreKey);
        }
    };

    // Each case gets its own folder, so stores left by one row of a table cannot influence the
    // next.
    Case newCase(const std::string& name)
    {
        Case c{(folder / name).string()};
        std::filesystem::create_directories(c.data);
        return c;
    }

    // The hook runs after construction but before start, so client settings or an identifier
    // placed there are known when the stores are opened.
    std::unique_ptr<Stores> start(const Case& c, const std::function<void(Stores&)>& before = {})
    {
        auto stores = std::make_unique<Stores>(c.data);
        if (before) {
            before(*stores);
        }
        stores->start();
        return stores;
    }

    // Runs SQL on the user store (with its key) and the shared store between two starts.
    void onUserStore(const Case& c, const std::string& sqlText)
    {
        auto client = std::make_shared<testing_support::FakeStorageClient>(c.data);
        // Asks for the key through a new client on the same data folder, so the raw handle opens
        // the store with the key the program used. The store has to exist already, which is why
        // the tests call firstStart before this.
        const auto key = DefaultDatabaseEncryptionKeyManager().getEncryptionKey(client, kUser, encryption::UserStoreKey);
        sqlite3* handle = openRaw(c.user(), key);
        exec(handle, sqlText);
        sqlite3_close(handle);
    }
    // The shared store is opened without a key, unlike the user store.
    void onSharedStore(const Case& c, const std::string& sqlText)
    {
        sqlite3* handle = openRaw(c.shared());
        exec(handle, sqlText);
        sqlite3_close(handle);
    }

    // Leaves a first start's stores with a row in each, so that a later start shows whether a
    // store was kept or made anew. Answers the schema hash the program expects.
    uint64_t firstStart(const Case& c)
    {
        auto stores = start(c);
        EXPECT_TRUE(stores->userStores.success);
        // The order matters: queued writes finish first, the hash is computed while the lifecycle
        // still exists, and the stores are then released before raw handles change the files.
        stores->drainAll();
        const uint64_t expected = UserStoreVersions(*stores->lifecycle).computeSchemaHash();
        stores.reset();
        onUserStore(c, "INSERT INTO KeyValue (KEY, VALUE) VALUES ('kept-row', 'user')");
        // The rows have different values, 'user' and 'shared', so a check cannot pass by reading
        // the wrong store. The identifier is there to show what is carried over when the shared
        // store is made anew.
        onSharedStore(c, "INSERT INTO KeyValue (KEY, VALUE) VALUES ('kept-row', 'shared');"
                         "INSERT INTO KeyValue (KEY, VALUE) VALUES ('InstallationId', 'install-7')");
        return expected;
    }

    // A missing key reads as an empty string, which is how the tests recognise that a row went
    // away with its store.
    std::string userValue(Stores& stores, const std::string& key)
    {
        return storedValue(stores.lifecycle->getUserDatabase(), key);
    }
    std::string sharedValue(Stores& stores, const std::string& key)
    {
        return storedValue(stores.lifecycle->getSharedDatabase(), key);
    }
};

} // namespace

// The version number decides the fate of both stores. With 1160 as the current number, 271 is
// still kept, 270 is too old and 1161 is too new; 367 is refused by itself although it lies inside
// the accepted range.
TEST_F(StoreVersionsTest, AStoreIsKeptOrDroppedWithTheSharedStoreByItsVersionNumber)
{
    struct Fixture {
        std::string name;
        std::string change; // SQL on the user store between the starts
        bool kept;
        // A function rather than a string, because the expected hash is known only after the
        // case's first start.
        std::function<std::string(uint64_t expected)> line;
    };
    const std::vector<Fixture> fixtures{
        {"current", "", true, [](uint64_t) { return "All OK, found user specific database, continuing normally."; }},
        {"bad", "UPDATE KeyValue SET VALUE = '367' WHERE KEY = 'DATABASE_VERSION_NUMBER'", false,
         [](uint64_t) { return "Bad Database Version found, dropping and re-creating databases."; }},
        {"unmarked", "DELETE FROM KeyValue WHERE KEY LIKE '%DATABASE_VERSION%'", false,
         [](uint64_t expected) {
             // The LIKE pattern matches both DATABASE_VERSION and DATABASE_VERSION_NUMBER, so the
             // number and the ID are both reported as 0.
             return "Found Database with version number 0 and ID 0, expected " + std::to_string(expected) +
                    "; can't migrate; dropping and re-creating databases.";
         }},
        {"newer", "UPDATE KeyValue SET VALUE = '1161' WHERE KEY = 'DATABASE_VERSION_NUMBER'", false,
         [](uint64_t expected) {
             // The ID in this line equals the expected hash, since only the number was changed: a
             // matching hash does not save a store from a newer build.
             return "Found Database with version number 1161 and ID " + std::to_string(expected) + ", expected " +
                    std::to_string(expected) + "; can't migrate; dropping and re-creating databases.";
         }},
        {"oldest-kept", "UPDATE KeyValue SET VALUE = '271' WHERE KEY = 'DATABASE_VERSION_NUMBER'", true,
         [](uint64_t) { return "All OK, found user specific database, continuing normally."; }},
        {"too-old", "UPDATE KeyValue SET VALUE = '270' WHERE KEY = 'DATABASE_VERSION_NUMBER'", false,
         [](uint64_t expected) {
             return "Found Database with version number 270 and ID " + std::to_string(expected) + ", expected " +
                    std::to_string(expected) + "; can't migrate; dropping and re-creating databases.";
         }},
    };
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const Case c = newCase(fixture.name);
        const uint64_t expected = firstStart(c);
        // "current" has no SQL, so it is a plain restart and the baseline for the other rows.
        if (!fixture.change.empty()) {
            onUserStore(c, fixture.change);
        }
        // Drops the lines of the first start, which could otherwise satisfy or spoil the checks on
        // the second.
        log.clear();

        auto stores = start(c);

        EXPECT_TRUE(stores->userStores.success);
        EXPECT_TRUE(stores->sharedStore);
        EXPECT_TRUE(log.contains(fixture.line(expected), "Info"));
        EXPECT_EQ(userValue(*stores, "kept-row"), fixture.kept ? "user" : "");
        // The shared store was not altered, yet it shares the user store's fate: when the version
        // check drops one, the other goes too.
        EXPECT_EQ(sharedValue(*stores, "kept-row"), fixture.kept ? "shared" : "");
        // The installation identifier survives a recreated shared store.
        EXPECT_EQ(sharedValue(*stores, "InstallationId"), "install-7");
        // Either way the store now carries this build's marks.
        EXPECT_EQ(userValue(*stores, "DATABASE_VERSION"), std::to_string(expected));
        // For "oldest-kept" this shows the number rising from 271 to 1160 although no table was
        // migrated.
        EXPECT_EQ(userValue(*stores, "DATABASE_VERSION_NUMBER"), "1160");
        if (fixture.kept) {
            EXPECT_TRUE(log.contains("No tables migrated.", "Debug"));
            EXPECT_FALSE(log.contains("Database Schema changed"));
        } else {
            // A recreated store records the current version as its first one, as a brand-new store
            // does.
            EXPECT_EQ(userValue(*stores, "INITIAL_INSTALL_DATABASE_VERSION"), "1160");
            EXPECT_FALSE(log.contains("All OK, found user specific database"));
        }
        stores->drainAll();
    }
}

// firstStart left 'install-7' in the shared store, and the number 367 forces a drop. The host's
// identifier then takes precedence over the stored one, whereas the test above keeps 'install-7'
// when no identifier is set.
TEST_F(StoreVersionsTest, TheCoreFrameworksInstallationIdentifierIsPutBackAfterADrop)
{
    const Case c = newCase("identified");
    firstStart(c);
    onUserStore(c, "UPDATE KeyValue SET VALUE = '367' WHERE KEY = 'DATABASE_VERSION_NUMBER'");

    auto stores = start(c, [](Stores& s) { s.host->setInstallationIdentifier("from-core"); });

    EXPECT_EQ(sharedValue(*stores, "InstallationId"), "from-core");
    stores->drainAll();
}

// Without marks the store cannot be migrated and would have to be dropped, but the client setting
// forbids that. The start reports failure with status 4 and leaves the file where it was.
TEST_F(StoreVersionsTest, AStoreWithoutMarksThatCannotBeDroppedEndsTheStartWithStatusFour)
{
    const Case c = newCase("undroppable");
    firstStart(c);
    onUserStore(c, "DELETE FROM KeyValue WHERE KEY LIKE '%DATABASE_VERSION%'");

    auto stores = start(c, [](Stores& s) { s.host->client->setClientSetting("disable-drop-database", "true"); });

    EXPECT_EQ(stores->userStores, (DatabaseInitializationInfo{false, false, 4}));
    EXPECT_TRUE(log.contains("Unable to remove the user database, cannot continue.", "Error"));
    EXPECT_TRUE(std::filesystem::exists(c.user()));
}

TEST_F(StoreVersionsTest, AChangedDefinitionHashIsRewrittenWhenTheTablesStillMatch)
{
    const Case c = newCase("rehashed");
    const uint64_t expected = firstStart(c);
    // Only the hash is changed; the number stays at 1160. The start therefore goes on to compare
    // the tables themselves, finds them matching, keeps the rows and writes the right hash back.
    onUserStore(c, "UPDATE KeyValue SET VALUE = '12345' WHERE KEY = 'DATABASE_VERSION'");
    log.clear();

    auto stores = start(c);

    EXPECT_TRUE(log.contains("Database Schema changed, but no tables were migrated", "Debug"));
    EXPECT_EQ(userValue(*stores, "kept-row"), "user");
    EXPECT_EQ(userValue(*stores, "DATABASE_VERSION"), std::to_string(expected));
    stores->drainAll();
}

TEST_F(StoreVersionsTest, ACurrentStoreWhoseTableLacksAColumnIsDroppedAndRecreated)
{
    const Case c = newCase("missing-column");
    firstStart(c);
    // The new table has _id and KEY but no VALUE column. The marks live in KeyValue and stay
    // correct, so comparing the columns is what reveals the difference.
    onUserStore(c, "DROP TABLE KeyValueOrg; CREATE TABLE KeyValueOrg (_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "KEY TEXT UNIQUE NOT NULL)");
    log.clear();

    auto stores = start(c);

    EXPECT_TRUE(log.contains("Found current Database with version number 1160 but missing columns; can't migrate; "
                             "dropping and re-creating databases.",
                             "Info"));
    EXPECT_EQ(userValue(*stores, "kept-row"), "");
    // Reads the table list from the file with its key, showing that the recreated store has the
    // full set again.
    EXPECT_EQ(tablesOf(c.user(), DefaultDatabaseEncryptionKeyManager().getEncryptionKey(
                                     std::make_shared<testing_support::FakeStorageClient>(c.data), kUser,
                                     encryption::UserStoreKey)),
              kNewUserStoreTables);
    stores->drainAll();
}

// A reset needs a threshold, and a creation time that is either missing or below it. With a
// threshold of 2000, a store from 1000 is reset, while 2000 and 3000 are kept because the
// comparison is strict.
TEST_F(StoreVersionsTest, AServerThresholdResetsOlderStoresAndKeepsTheOldFilesAsBackups)
{
    struct Fixture {
        std::string name;
        // An empty optional means that the row is absent from the store, not that it holds an
        // empty value.
        std::optional<std::string> threshold;
        std::optional<std::string> created;
        bool reset;
    };
    const std::vector<Fixture> fixtures{
        {"older", "2000", "1000", true},
        {"no-threshold", std::nullopt, "1000", false},
        {"unknown-age", "2000", std::nullopt, true},
        {"same-time", "2000", "2000", false},
        {"newer", "2000", "3000", false},
    };
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const Case c = newCase(fixture.name);
        firstStart(c);
        // Removes any creation time left by the first start, so that "unknown-age" really has none
        // and the other cases have just the one inserted below.
        onUserStore(c, "DELETE FROM KeyValue WHERE KEY = 'local-database-creation-time'");
        if (fixture.created) {
            onUserStore(c, "INSERT INTO KeyValue (KEY, VALUE) VALUES ('local-database-creation-time', '" +
                               *fixture.created + "')");
        }
        if (fixture.threshold) {
            onUserStore(c, "INSERT INTO KeyValue (KEY, VALUE) VALUES ('force-database-reset-threshold', '" +
                               *fixture.threshold + "')");
        }
        const std::string suffix = "_backup_" + std::to_string(kNowMs);
        log.clear();

        auto stores = start(c);

        EXPECT_TRUE(stores->userStores.success);
        // The store is encrypted, so its backup is of use only with the key file saved beside it.
        // After a reset both names exist: the old file with the suffix and a new one at the usual
        // path.
        EXPECT_EQ(std::filesystem::exists(c.user() + suffix), fixture.reset);
        EXPECT_EQ(std::filesystem::exists(c.userKeyFile() + suffix), fixture.reset);
        EXPECT_TRUE(std::filesystem::exists(c.user()));
        EXPECT_TRUE(std::filesystem::exists(c.userKeyFile()));
        EXPECT_EQ(userValue(*stores, "kept-row"), fixture.reset ? "" : "user");
        // The line ends with the threshold and the creation time. For "unknown-age" it is searched
        // for as "2000, " with nothing after the comma; for "no-threshold" it must not appear.
        EXPECT_EQ(log.contains("Resetting local database because we are older than the server specified threshold: " +
                                   fixture.threshold.value_or("") + ", " + fixture.created.value_or(""),
                               "Info"),
                  fixture.reset);
        // The shared store is left alone by a threshold reset.
        EXPECT_EQ(sharedValue(*stores, "kept-row"), "shared");
        stores->drainAll();
    }
}

TEST_F(StoreVersionsTest, ANewUserStoreComesWithItsMarksAndTheInitialMigrationsApplied)
{
    const Case c = newCase("new");
    // No firstStart here: the folder is empty, so the start has to create the stores and write
    // their marks itself.
    auto stores = start(c);
    stores->drainAll();

    EXPECT_EQ(userValue(*stores, "DATABASE_VERSION_NUMBER"), "1160");
    EXPECT_EQ(userValue(*stores, "INITIAL_INSTALL_DATABASE_VERSION"), "1160");
    EXPECT_EQ(userValue(*stores, "DATABASE_VERSION"),
              std::to_string(UserStoreVersions(*stores->lifecycle).computeSchemaHash()));
    const auto toggles = stores->host->featureSettings->getToggles();
    for (const char* mark : {"migrate_table_EncryptionKey", "migrate_table_KeyValueOrg"}) {
        // Asserting the count first makes a missing mark fail by name, where the at() calls below
        // would throw.
        ASSERT_EQ(toggles.count(mark), 1u) << mark;
        EXPECT_EQ(toggles.at(mark).value, "1");
        EXPECT_EQ(toggles.at(mark).source, FeatureSettingSource::Shared);
    }
}

TEST_F(StoreVersionsTest, MigrationStepsWorkOnTheOpenUserStore)
{
    const Case c = newCase("steps");
    auto stores = start(c);
    stores->drainAll();
    const auto user = stores->lifecycle->getUserDatabase();
    // The raw ALTER statement needs the concrete wrapper, and the assertion ends the test before a
    // null pointer could be used.
    auto* wrapper = dynamic_cast<DatabaseWrapper::DBWrapper*>(user.get());
    ASSERT_NE(wrapper, nullptr);
    UserStoreVersions versions(*stores->lifecycle);

    // A stored table that lacks a trailing column with a default gets it appended.
    wrapper->execute("ALTER TABLE KeyValue DROP COLUMN SHOULD_PERSIST", true);
    // A snapshot taken before the column is put back. The migration compares this stored schema
    // with the definition to find what to append, so it has to show the gap.
    const SchemaMap older = stores->lifecycle->readUserSchema();
    EXPECT_FALSE(stores->lifecycle->userTablesMatchSchema(older));
    const MigrationStepResult added = versions.addColumnsMigration({"KeyValue"}, older);
    // The first member tells whether the step succeeded, the second whether it offers a data
    // function.
    EXPECT_TRUE(added.first);
    EXPECT_TRUE(added.second);
    // The schema is read again, because the snapshot in older still lacks the column.
    EXPECT_TRUE(stores->lifecycle->userTablesMatchSchema(stores->lifecycle->readUserSchema()));

    // Nothing to add, or no such table: the step fails but still offers its data function.
    const MigrationStepResult nothing = versions.addColumnsMigration({"KeyValue"}, stores->lifecycle->readUserSchema());
    EXPECT_FALSE(nothing.first);
    EXPECT_TRUE(nothing.second);
    EXPECT_FALSE(versions.addColumnsMigration({"NoSuchTable"}, older).first);

    EXPECT_TRUE(versions.noOperationMigration({"KeyValue"}).first);

    // Puts a row in the table, so that the count of 0 afterwards proves it was made anew rather
    // than left alone.
    user->insertIntoDatabaseSync("KeyValueOrg", {"KEY", "VALUE"}, {{"org", "1"}}, false, false);
    EXPECT_TRUE(versions.dropAndCreateMigration({"KeyValueOrg"}).first);
    EXPECT_EQ(user->countRows("KeyValueOrg"), 0);
    // Names without a matching table are skipped: three are asked for, "Missing" falls out and two
    // remain.
    EXPECT_EQ(versions.selectUserTables({"KeyValueOrg", "Missing", "KeyValue"}).size(), 2u);
    // The result does not follow the order of the request: KeyValue comes first although it was
    // named second.
    EXPECT_EQ(versions.selectUserTables({"KeyValueOrg", "KeyValue"})[0].name, "KeyValue");
}

namespace {

// The order of this list is part of the fingerprint, so rearranging it would change the expected
// hash.
std::vector<DatabaseWrapper::Schemas> newUserStoreTables()
{
    return {MessagingSchema::KeyValueTableSchema(), MessagingSchema::KeyValueOrgTableSchema(),
            MessagingSchema::EncryptionKeyTableSchema()};
}

// The six full-text tables, kept apart from the ordinary ones because computeSchemaHash takes them
// as its second argument. Their order counts as well.
std::vector<DatabaseWrapper::Schemas> searchTables()
{
    return {MessagingSchema::MessageSearchTableSchema(),           MessagingSchema::ConversationSearchTableSchema(),
            MessagingSchema::PublicConversationSearchTableSchema(), MessagingSchema::TeamConversationsSearchTableSchema(),
            MessagingSchema::ActorSearchTableSchema(),              MessagingSchema::SmsMessageSearchTableSchema()};
}

} // namespace

TEST_F(StoreVersionsTest, ANewUserStoreHoldsTheSearchTablesAndIsMarkedWithTheirFingerprint)
{
    const Case c = newCase("new-store");
    auto stores = start(c);

    // A successful start answers status 1, in contrast to the 4 of a store that cannot be dropped.
    EXPECT_EQ(stores->userStores, (DatabaseInitializationInfo{true, false, 1}));
    const auto key = DefaultDatabaseEncryptionKeyManager().getEncryptionKey(
        std::make_shared<testing_support::FakeStorageClient>(c.data), kUser, encryption::UserStoreKey);
    EXPECT_EQ(tablesOf(c.user(), key), kNewUserStoreTables);
    {
        sqlite3* handle = openRaw(c.user(), key);
        // Counts the tables whose stored CREATE statement uses FTS5 with prefix indexes for 3, 4
        // and 5 characters. The doubled quotes are SQL's way of writing one quote inside a
        // literal. The answer "6" means that each search table was made with that option.
        EXPECT_EQ(column(handle, "SELECT count(*) FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL TABLE % USING "
                                 "fts5(%,prefix=''3,4,5'' %'"),
                  std::vector<std::string>{"6"});
        sqlite3_close(handle);
    }
    // The build's steps name tables that have a definition but are not in the store: none is tried.
    EXPECT_FALSE(log.contains("SQL error happened while creating", "Warn"));

    // The fingerprint covers the store's tables and the search tables, in list order.
    const uint64_t fingerprint = computeSchemaHash(newUserStoreTables(), searchTables());
    // If both hashes were equal, the next check could not show that the search tables are covered
    // by the mark.
    EXPECT_NE(fingerprint, computeSchemaHash(newUserStoreTables(), {}));
    EXPECT_EQ(userValue(*stores, "DATABASE_VERSION"), std::to_string(fingerprint));
    EXPECT_EQ(userValue(*stores, "DATABASE_VERSION_NUMBER"), "1160");
    stores->drainAll();
}

// An earlier build made user stores without search tables and marked them with a fingerprint of
// their three tables alone: such a store still matches its tables and is kept as it is.
TEST_F(StoreVersionsTest, AStoreOfThePreviousDefinitionsIsKeptAndRemarked)
{
    const Case c = newCase("previous-definitions");
    const uint64_t fingerprint = firstStart(c);
    // Rebuilds the earlier layout from a current store: the six search tables go and the hash of
    // the three remaining tables is written. The version number stays at 1160, so the number check
    // passes and the hash is what differs.
    onUserStore(c, "DROP TABLE MessageSearch; DROP TABLE ConversationSearch; DROP TABLE PublicConversationSearch; "
                   "DROP TABLE TeamConversationsSearch; DROP TABLE ActorSearch; DROP TABLE SmsMessageSearch; "
                   "UPDATE KeyValue SET VALUE = '" +
                       std::to_string(computeSchemaHash(newUserStoreTables(), {})) + "' WHERE KEY = 'DATABASE_VERSION'");
    log.clear();

    auto stores = start(c);

    EXPECT_EQ(stores->userStores, (DatabaseInitializationInfo{true, false, 1}));
    EXPECT_TRUE(log.contains("All OK, found user specific database, continuing normally.", "Info"));
    EXPECT_TRUE(log.contains("Database Schema changed, but no tables were migrated", "Debug"));
    EXPECT_FALSE(log.contains("Dropping database..."));
    EXPECT_EQ(userValue(*stores, "kept-row"), "user");
    // The mark is now the full fingerprint although the search tables are absent, so a matching
    // hash does not prove that a store has them.
    EXPECT_EQ(userValue(*stores, "DATABASE_VERSION"), std::to_string(fingerprint));
    EXPECT_EQ(tablesOf(c.user(), DefaultDatabaseEncryptionKeyManager().getEncryptionKey(
                                     std::make_shared<testing_support::FakeStorageClient>(c.data), kUser,
                                     encryption::UserStoreKey)),
              (std::vector<std::string>{"EncryptionKey", "KeyValue", "KeyValueOrg"}))
        << "a kept store gets no search tables";
    stores->drainAll();
}
