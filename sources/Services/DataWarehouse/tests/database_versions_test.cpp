/*
 * Checks how a store's version marks are read, judged and written, and how table migrations are
 * run and recorded. Marks are text toggles in a FeatureSettingsManager that sits on a fake core
 * and a fake warehouse. readVersionMarks turns them into numbers, while DatabaseMigrator looks for
 * migrate_table_ toggles, adds new ones and passes them to the warehouse in a batch. The decision,
 * hash and entry functions are called directly, without the fixture. The captured log outlives a
 * single test, so it is cleared before messages are counted or searched.
 */
#include "Services/DataWarehouse/DatabaseMigrator.h"
#include "Services/DataWarehouse/DatabaseVersions.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"
#include "Services/FeatureSettings/FeatureSettingsManager.h"
#include "Utilities/StringUtils.h"

#include "testing/FakeCoreFramework.h"
#include "testing/FakeDataWarehouse.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using testing_support::FakeCoreFramework;
using testing_support::FakeDataWarehouse;
using testing_support::LogCapture;

namespace {

class VersionMarksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::instance().clear();
        // The settings manager is given just the core, and the migrator just the settings, so the
        // writes that tests read from this warehouse arrive through the core.
        core->setDataWarehouse(warehouse);
        settings = std::make_shared<FeatureSettingsManager>(dovra::handle<ICoreFramework>(core));
    }

    // Puts the rows straight into the settings, so no stored table is needed. It clears nothing;
    // the caller does that first.
    void loadRows(const std::vector<std::pair<std::string, std::string>>& rows)
    {
        for (const auto& [key, value] : rows) {
            settings->setToggle(key, value, FeatureSettingSource::Local, {}, false, TASK_URGENCY_HIGH);
        }
    }

    std::shared_ptr<FakeCoreFramework> core = std::make_shared<FakeCoreFramework>();
    std::shared_ptr<FakeDataWarehouse> warehouse = std::make_shared<FakeDataWarehouse>();
    std::shared_ptr<FeatureSettingsManager> settings;
};

} // namespace

TEST_F(VersionMarksTest, MarksAreReadFromTheLoadedSettingsAndUnreadableOnesCountAsZero)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> rows;
        uint64_t hash;
        int32_t version;
        int32_t initial;
        std::vector<std::string> errors;
    };
    // 18446744073709551615 is the largest unsigned 64-bit value and must survive as the hash.
    // "12x" keeps its leading digits and gives 12, yet still logs a conversion error; "x1" has
    // none and gives 0. "-5" is refused for the unsigned hash, and 99999999999 exceeds the int32_t
    // limit of 2147483647, so both give 0. An absent row logs "Could not read" where an
    // unconvertible one logs "managed to read".
    const std::vector<Case> cases{
        {{{"DATABASE_VERSION", "18446744073709551615"}, {"DATABASE_VERSION_NUMBER", "1160"},
          {"INITIAL_INSTALL_DATABASE_VERSION", "367"}},
         18446744073709551615ull, 1160, 367, {}},
        {{},
         0, 0, 0,
         {"Could not read database version information from DB.",
          "Could not read database version number information from DB.",
          "Could not read initial database version number information from DB."}},
        {{{"DATABASE_VERSION", "x1"}, {"DATABASE_VERSION_NUMBER", "12x"}, {"INITIAL_INSTALL_DATABASE_VERSION", ""}},
         0, 12, 0,
         {"managed to read DB version from the database, but cannot convert it into a value.",
          "managed to read DB version number from the database, but cannot convert it into a value.",
          "managed to read initial DB version number from the database, but cannot convert it into a value."}},
        {{{"DATABASE_VERSION", "-5"}, {"DATABASE_VERSION_NUMBER", "99999999999"}},
         0, 0, 0,
         {"managed to read DB version from the database, but cannot convert it into a value.",
          "managed to read DB version number from the database, but cannot convert it into a value.",
          "Could not read initial database version number information from DB."}},
    };
    for (const Case& c : cases) {
        // The settings outlive the loop round; a toggle left by the previous case would make a
        // missing row readable.
        settings->clearToggles();
        LogCapture::instance().clear();
        loadRows(c.rows);

        const DatabaseVersionInfo info = readVersionMarks(*settings, true);

        EXPECT_EQ(info.schemaHash, c.hash);
        EXPECT_EQ(info.versionNumber, c.version);
        EXPECT_EQ(info.initialVersionNumber, c.initial);
        EXPECT_TRUE(info.eulaAccepted);
        EXPECT_FALSE(info.corrupted);
        EXPECT_EQ(LogCapture::instance().count("", "Error"), c.errors.size());
        for (const std::string& error : c.errors) {
            EXPECT_TRUE(LogCapture::instance().contains(error, "Error")) << error;
        }
    }
}

TEST(VersionDecision, StoresOutsideTheKeptVersionsAreDroppedAndAServerThresholdResetsOlderOnes)
{
    struct Case {
        int32_t version;
        bool missingColumns;
        std::optional<int64_t> threshold;
        std::optional<int64_t> created;
        UserStoreVersionAction expected;
    };
    using A = UserStoreVersionAction;
    // 271 and 1160 are kept but 367, between them, is dropped, so the kept versions do not form
    // one range. With threshold 2000, a store created at 1000 or at an unknown time is reset, and
    // one created at exactly 2000 is kept. The threshold is judged first: version 0 alone means a
    // drop, but created at 1000 it gives ResetByThreshold. Passing the threshold does not rescue
    // version 367.
    const std::vector<Case> cases{
        {1160, false, std::nullopt, std::nullopt, A::Keep},
        {271, false, std::nullopt, 1000, A::Keep},
        {367, false, std::nullopt, std::nullopt, A::DropAndRecreate},
        {0, false, std::nullopt, std::nullopt, A::DropAndRecreate},
        {270, false, std::nullopt, std::nullopt, A::DropAndRecreate},
        {1161, false, std::nullopt, std::nullopt, A::DropAndRecreate},
        {-1, false, std::nullopt, std::nullopt, A::DropAndRecreate},
        {1160, true, std::nullopt, std::nullopt, A::DropAndRecreate},
        {1160, false, 2000, 1000, A::ResetByThreshold},
        {1160, false, 2000, std::nullopt, A::ResetByThreshold},
        {1160, false, 2000, 2000, A::Keep},
        {1160, false, 2000, 3000, A::Keep},
        {0, false, 2000, 1000, A::ResetByThreshold},
        {367, false, 1000, 2000, A::DropAndRecreate},
    };
    for (const Case& c : cases) {
        DatabaseVersionInfo info;
        info.versionNumber = c.version;
        EXPECT_EQ(decideUserStoreVersionAction(info, c.missingColumns, c.threshold.has_value(),
                                               c.threshold.value_or(0), c.created.has_value(), c.created.value_or(0)),
                  c.expected)
            << "version " << c.version << " threshold " << c.threshold.value_or(-1) << " created "
            << c.created.value_or(-1);
    }
    // Version 1160 with nothing else wrong is kept in the table above, so this drop comes from the
    // corrupted flag alone.
    DatabaseVersionInfo corrupted;
    corrupted.versionNumber = 1160;
    corrupted.corrupted = true;
    EXPECT_EQ(decideUserStoreVersionAction(corrupted, false, false, 0, false, 0), A::DropAndRecreate);
}

TEST(SchemaHash, ChangesWithEveryTableColumnTypeAndOrderChange)
{
    const auto keyValue = MessagingSchema::KeyValueTableSchema();
    const auto keyValueOrg = MessagingSchema::KeyValueOrgTableSchema();
    const auto cookies = MessagingSchema::CookiesTableSchema();

    EXPECT_EQ(computeSchemaHash({}, {}), 1160u);

    const uint64_t base = computeSchemaHash({keyValue, keyValueOrg}, {cookies});
    EXPECT_EQ(base, computeSchemaHash({keyValue, keyValueOrg}, {cookies}));
    EXPECT_NE(base, computeSchemaHash({keyValueOrg, keyValue}, {cookies}));
    EXPECT_NE(base, computeSchemaHash({keyValue, keyValueOrg}, {cookies, cookies}));
    auto addedColumn = keyValue;
    addedColumn.columns.emplace_back("EXTRA", "TEXT", false);
    EXPECT_NE(base, computeSchemaHash({addedColumn, keyValueOrg}, {cookies}));
    auto changedType = keyValueOrg;
    // This needs the table's last column to have a type other than TEXT; otherwise the schema
    // stays unchanged and the hashes are equal.
    changedType.columns.back().type = "TEXT";
    EXPECT_NE(base, computeSchemaHash({keyValue, changedType}, {cookies}));

    // Seed, then h * 31 + hashCode(name), h * 31 + hashCode(definition), wrapping.
    auto copy = keyValue;
    // 1160 * 31 is 35960; the name's hash is added, the sum is multiplied by 31 and the
    // definition's hash is added. Unsigned arithmetic makes the wrapping well defined.
    const uint64_t expected = (1160ull * 31 + static_cast<uint64_t>(StringUtils::hashCode("KeyValue"))) * 31 +
                              static_cast<uint64_t>(StringUtils::hashCode(copy.getDefinition()));
    EXPECT_EQ(computeSchemaHash({keyValue}, {}), expected);
}

// The hash 42 is passed in and stored as decimal text, while 1160 is written without being passed.
// A new store gets 1160 as its initial number too. Comparing vectors makes the order of entries
// part of the check.
TEST(VersionMarkEntries, TheInitialMarkIsWrittenOnlyForANewStore)
{
    EXPECT_EQ(versionMarkEntries(42, false),
              (std::vector<FeatureSettingEntry>{{"DATABASE_VERSION", "42", 2, false},
                                                {"DATABASE_VERSION_NUMBER", "1160", 2, false}}));
    EXPECT_EQ(versionMarkEntries(42, true),
              (std::vector<FeatureSettingEntry>{{"DATABASE_VERSION", "42", 2, false},
                                                {"DATABASE_VERSION_NUMBER", "1160", 2, false},
                                                {"INITIAL_INSTALL_DATABASE_VERSION", "1160", 2, false}}));
}

namespace {

struct StepLog {
    std::vector<std::pair<int, std::vector<std::string>>> calls;
    std::vector<std::vector<std::string>> statementsRun;
};

// Builds a record without data statements; tests that need a data move set them afterwards.
// lastDatabaseVersion is inclusive: a store at 1160 still runs a record with 1160, while one at
// 1000 skips a record with 500.
MigrationRecord migration(uint32_t version, uint32_t lastDatabaseVersion, std::string name,
                          std::vector<std::string> tables, int32_t kind)
{
    MigrationRecord record;
    record.version = version;
    record.lastDatabaseVersion = lastDatabaseVersion;
    record.name = std::move(name);
    record.tables = std::move(tables);
    record.kind = kind;
    return record;
}

} // namespace

TEST_F(VersionMarksTest, MigrationsRunForOlderStoresOnceAndLeaveTheirMarksInTheSharedStore)
{
    StepLog log;
    DatabaseMigrator migrator(settings);
    // Makes a step that notes its call and returns a result whose second part runs data
    // statements. kind and success are copied because they are gone once this factory returns; log
    // is held by reference and must outlive the migrator's calls.
    auto step = [&log](int kind, bool success) {
        return [&log, kind, success](const std::vector<std::string>& tables) -> MigrationStepResult {
            log.calls.emplace_back(kind, tables);
            return {success, [&log](const std::vector<std::string>& statements) {
                        log.statementsRun.push_back(statements);
                        return true;
                    }};
        };
    };
    // The numbers match the record kinds by which the migrator picks a step, so a logged number
    // shows which step was chosen.
    migrator.setDropAndCreateStep(step(0, true));
    migrator.setNoOperationStep(step(1, true));
    migrator.setAddColumnsStep(step(2, true));
    auto withData = migration(3, 1160, "Conversation", {"Conversation", "Message"}, 2);
    withData.dataStatements = [](bool ok) { return std::vector<std::string>{ok ? "UPDATE 1" : "none"}; };
    migrator.registerMigration(withData);
    migrator.registerMigration(migration(2, 500, "TooOld", {"Old"}, 0));
    migrator.registerMigration(migration(1, 1160, "Applied", {"Done"}, 1));
    settings->setToggle("migrate_table_Applied", "1", FeatureSettingSource::Local, {}, false, TASK_URGENCY_HIGH);

    // The result is 2 although one step was called, so it is not a count of steps. Other runs here
    // give 0 when nothing migrates and -1 on failure.
    EXPECT_EQ(migrator.runMigrations(1000), 2);

    EXPECT_EQ(log.calls, (std::vector<std::pair<int, std::vector<std::string>>>{{2, {"Conversation", "Message"}}}));
    EXPECT_EQ(log.statementsRun, (std::vector<std::vector<std::string>>{{"UPDATE 1"}}));
    EXPECT_EQ(settings->getToggle("migrate_table_Conversation").second, "3");
    EXPECT_TRUE(LogCapture::instance().contains("Applying Migration Conversation", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains(
        "DBversion 1000 is newer than last DB version TooOld should be applied to.", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains("Migration version 1 for migration Applied already applied", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains("Failed to convert version: ", "Debug"));

    const auto writes = warehouse->writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_TRUE(writes.back().toShared);
    EXPECT_EQ(writes.back().entries,
              (std::vector<FeatureSettingEntry>{{"migrate_table_Conversation", "3", FeatureSettingSource::Shared, true}}));

    // A second run finds the mark and migrates nothing.
    log.calls.clear();
    EXPECT_EQ(migrator.runMigrations(1000), 0);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(VersionMarksTest, AFailedMigrationStopsAtOnceAndWritesNoMark)
{
    // Kind 0 fails inside its step and kind 7 has no step to go to; both must give -1. The two
    // rounds share the settings, which works because a failed run leaves no mark that would make
    // the second round skip First.
    for (int32_t kind : {0, 7}) {
        warehouse->clearWrites();
        DatabaseMigrator migrator(settings);
        migrator.setDropAndCreateStep([](const std::vector<std::string>&) -> MigrationStepResult {
            return {false, nullptr};
        });
        migrator.registerMigration(migration(1, 1160, "First", {"A"}, kind));
        migrator.registerMigration(migration(1, 1160, "Second", {"B"}, 1));

        EXPECT_EQ(migrator.runMigrations(1160), -1) << kind;
        EXPECT_TRUE(warehouse->writes().empty());
        EXPECT_FALSE(settings->getToggle("migrate_table_First").first);
    }
}

// The step itself reports success, so the -1 comes from the statement runner returning false.
TEST_F(VersionMarksTest, AFailingDataMoveFailsTheMigration)
{
    DatabaseMigrator migrator(settings);
    migrator.setNoOperationStep([](const std::vector<std::string>&) -> MigrationStepResult {
        return {true, [](const std::vector<std::string>&) { return false; }};
    });
    auto record = migration(1, 1160, "Moves", {"A"}, 1);
    record.dataStatements = [](bool) { return std::vector<std::string>{"INSERT"}; };
    migrator.registerMigration(record);

    EXPECT_EQ(migrator.runMigrations(1160), -1);
}

// The write at the end of a run does not depend on there being new marks to store.
TEST_F(VersionMarksTest, WithoutMigrationsTheMarksAreStillWrittenEmpty)
{
    DatabaseMigrator migrator(settings);
    EXPECT_EQ(migrator.runMigrations(1160), 0);
    const auto writes = warehouse->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(writes[0].entries.empty());
}

// No step is set and no migration runs; the marks come from the lists alone. The three entries are
// EncryptionKey from the initial list and the two registered records, each with its own version as
// text.
TEST_F(VersionMarksTest, ANewStoreMarksTheInitialAndEveryRegisteredMigrationApplied)
{
    DatabaseMigrator migrator(settings);
    migrator.registerMigration(migration(4, 1160, "KeyValueOrg", {"KeyValueOrg"}, 2));
    migrator.registerMigration(migration(2, 1160, "Reaction", {"Reaction"}, 0));

    migrator.markAllMigrationsApplied(DatabaseVersions::initialAppliedMigrations());

    EXPECT_EQ(settings->getToggle("migrate_table_EncryptionKey").second, "1");
    EXPECT_EQ(settings->getToggle("migrate_table_KeyValueOrg").second, "4");
    EXPECT_EQ(settings->getToggle("migrate_table_Reaction").second, "2");
    const auto writes = warehouse->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(writes[0].toShared);
    EXPECT_EQ(writes[0].entries.size(), 3u);
}
