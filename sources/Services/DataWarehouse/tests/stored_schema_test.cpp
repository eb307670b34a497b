/*
 * Checks how the CREATE TABLE text kept by SQLite is turned into column names and compared with
 * the program's own definitions. Most cases wrap hand-written SQL in a one-entry map with storedAs
 * and pass it straight to the parser, the matcher or the search for new columns. The last test
 * reads the map from a real roaming store through the lifecycle object instead. Outcomes show up
 * partly as return values and partly as log lines or assertions, so the tests that look for a
 * message first clear the LogCapture singleton they share.
 */
#include "LifecycleTestSupport.h"

#include "Services/DataWarehouse/Schema/TableDefinitions.h"
#include "Services/DataWarehouse/StoredSchema.h"

using namespace lifecycle_test;
using DatabaseWrapper::ColumnSchema;
using DatabaseWrapper::Schemas;
using StoredSchema::computeNewColumns;
using StoredSchema::parseColumnNames;
using StoredSchema::tableMatchesSchema;

namespace {

using Names = std::vector<std::string>;

// Columns are passed on in the given order and without checks, so a repeated name stays repeated.
// The duplicate KEY case below depends on that.
Schemas table(const std::string& name, const std::vector<std::pair<std::string, std::string>>& columns)
{
    std::vector<ColumnSchema> entries;
    for (const auto& [column, type] : columns) {
        entries.emplace_back(column, type, false);
    }
    return Schemas(name, entries);
}

SchemaMap storedAs(const std::string& name, const std::string& sqlText)
{
    return {{name, SchemaEntry("table", name, sqlText)}};
}

const Schemas kThreeColumns = table("T", {{"_id", "INTEGER PRIMARY KEY"}, {"KEY", "TEXT"}, {"VALUE", "TEXT"}});

} // namespace

// A comma ends a column only outside inner parentheses and quotes: NUMERIC(10,2) stays with price,
// and the ',' default stays with sep. Items that start with CONSTRAINT, PRIMARY KEY, UNIQUE or
// CHECK give no name, even between two columns, and a trailing comma adds no empty one.
TEST(StoredSchemaTest, ColumnNamesSkipConstraintsAndKeepParenthesisedCommasInTheirColumn)
{
    struct Case {
        const char* sqlText;
        Names names;
    };
    const Case cases[] = {
        {"CREATE TABLE T(_id INTEGER PRIMARY KEY,KEY TEXT,VALUE TEXT)", {"_id", "KEY", "VALUE"}},
        {"CREATE TABLE T(_id INTEGER, KEY TEXT, VALUE TEXT, CONSTRAINT c UNIQUE (KEY, VALUE))", {"_id", "KEY", "VALUE"}},
        {"CREATE TABLE T(a INTEGER, PRIMARY KEY (a, b), UNIQUE(b, c), b TEXT)", {"a", "b"}},
        {"CREATE TABLE T(price NUMERIC(10,2) NOT NULL, name TEXT)", {"price", "name"}},
        {"CREATE TABLE T(x INTEGER CHECK(x IN (1,2)), y TEXT)", {"x", "y"}},
        {"CREATE TABLE T(sep TEXT DEFAULT ',', other TEXT DEFAULT '(')", {"sep", "other"}},
        {"CREATE TABLE T(a TEXT,\n\tb TEXT,\r\n  c TEXT)", {"a", "b", "c"}},
        {"CREATE TABLE T(a TEXT, CHECK(a <> 'x,y'))", {"a"}},
        {"CREATE TABLE T(a TEXT,)", {"a"}},
        {"CREATE TABLE T()", {}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(parseColumnNames(test.sqlText), test.names) << test.sqlText;
    }
}

TEST(StoredSchemaTest, TextWithoutParenthesesHasNoColumns)
{
    auto& log = testing_support::LogCapture::instance();
    log.clear();
    EXPECT_TRUE(parseColumnNames("CREATE TABLE T").empty());
    EXPECT_TRUE(log.contains("SQLite Schema definition doesn't match expectations", "Warn"));
}

// Names and their order count, types do not: KEY stored as NUMERIC(10,2) still matches the TEXT in
// kThreeColumns. Swapped columns, one too few or one too many are a mismatch.
TEST(StoredSchemaTest, TableMatchesOnlyTheSameColumnsInTheSameOrder)
{
    struct Case {
        const char* sqlText;
        bool matches;
    };
    const Case cases[] = {
        {"CREATE TABLE T(_id INTEGER PRIMARY KEY,KEY TEXT,VALUE TEXT)", true},
        {"CREATE TABLE \"T\"(_id INTEGER, KEY NUMERIC(10,2), VALUE TEXT, CONSTRAINT u UNIQUE (KEY, VALUE))", true},
        {"CREATE TABLE T(_id INTEGER, VALUE TEXT, KEY TEXT)", false},
        {"CREATE TABLE T(_id INTEGER, KEY TEXT)", false},
        {"CREATE TABLE T(_id INTEGER, KEY TEXT, VALUE TEXT, EXTRA TEXT)", false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(tableMatchesSchema(storedAs("T", test.sqlText), kThreeColumns), test.matches) << test.sqlText;
    }
    // A table absent from the stored map is a mismatch, while an empty list of definitions asks
    // for nothing and so matches an empty store.
    EXPECT_FALSE(tableMatchesSchema({}, kThreeColumns));
    EXPECT_TRUE(StoredSchema::tablesMatchSchema({}, {}));
}

TEST(StoredSchemaTest, NewColumnsAreTheAppendedOnesThatSQLiteCanAdd)
{
    testing_support::LogCapture::instance().clear();
    std::vector<std::string> assertions;
    // The hook appends to the local vector by reference, so it must not stay installed once this
    // test has ended.
    dovra::setAssertionHooks([&](std::string_view text, int32_t, std::string_view,
                                 std::string_view) { assertions.emplace_back(text); },
                             nullptr);
    const SchemaMap stored = storedAs("T", "CREATE TABLE T(_id INTEGER, KEY TEXT)");
    struct Case {
        Schemas definition;
        Names added;
        const char* warning;
    };
    // The stored columns must lead the definition in the same order, and only what follows them
    // can be added: _id, KEY against _id, KEY, A, B gives A and B. B may be NOT NULL because
    // DEFAULT 0 gives existing rows a value.
    const Case cases[] = {
        {table("T", {{"_id", "INTEGER"}, {"KEY", "TEXT"}, {"A", "TEXT"}, {"B", "INTEGER NOT NULL DEFAULT 0"}}),
         {"A", "B"},
         nullptr},
        {table("T", {{"_id", "INTEGER"}, {"KEY", "TEXT"}, {"A", "TEXT NOT NULL"}}), {},
         "Column declared NOT NULL cannot be added wihout a DEFAULT value"},
        {table("T", {{"KEY", "TEXT"}, {"_id", "INTEGER"}, {"A", "TEXT"}}), {},
         "Out of order fields - returning empty new columns"},
        {table("T", {{"_id", "INTEGER"}, {"KEY", "TEXT"}, {"KEY", "TEXT"}}), {},
         "Duplicate column name or out of order column, returning empty new columns"},
        {table("T", {{"_id", "INTEGER"}, {"KEY", "TEXT"}}), {}, "Field count hasn't changed from SQLite schema"},
        {table("T", {{"_id", "INTEGER"}}), {}, "Field count has decreased, not going to figure out new columns"},
        {table("U", {{"_id", "INTEGER"}}), {}, "Couldn't find table in SQLite schema"},
    };
    auto& log = testing_support::LogCapture::instance();
    for (const auto& test : cases) {
        log.clear();
        EXPECT_EQ(computeNewColumns(stored, test.definition), test.added) << test.definition.name;
        if (test.warning) {
            EXPECT_TRUE(log.contains(test.warning, "Warn")) << test.warning;
        }
    }
    // One assertion over all seven cases: the NOT NULL column without a default raises it, the
    // other refusals only warn.
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_NE(assertions.front().find("Found new NOT NULL column without DEFAULT value"), std::string::npos);
    dovra::setAssertionHooks(nullptr, nullptr);
}

TEST(StoredSchemaTest, SchemaDiffNamesWhatWasRemovedChangedAndAdded)
{
    auto& log = testing_support::LogCapture::instance();
    log.clear();
    // Moved has the same SQL text on both sides and differs only in its table field, so the two
    // fields have to be compared separately.
    const SchemaMap before = {
        {"Gone", SchemaEntry("table", "Gone", "CREATE TABLE Gone(a)")},
        {"Kept", SchemaEntry("table", "Kept", "CREATE TABLE Kept(a)")},
        {"Moved", SchemaEntry("index", "Old", "CREATE INDEX Moved ON Old(a)")},
    };
    const SchemaMap after = {
        {"Kept", SchemaEntry("table", "Kept", "CREATE TABLE Kept(a, b)")},
        {"Moved", SchemaEntry("index", "New", "CREATE INDEX Moved ON Old(a)")},
        {"Fresh", SchemaEntry("trigger", "Kept", "CREATE TRIGGER Fresh")},
    };

    StoredSchema::logSchemaDiff(before, after);

    EXPECT_TRUE(log.contains("DB_SCHEMA: Removed table Gone", "Debug"));
    EXPECT_TRUE(log.contains("DB_SCHEMA: Changed SQL definition of table Kept from CREATE TABLE Kept(a) to "
                             "CREATE TABLE Kept(a, b)",
                             "Debug"));
    EXPECT_TRUE(log.contains("DB_SCHEMA: Changed table of index Moved from Old to New", "Debug"));
    EXPECT_TRUE(log.contains("DB_SCHEMA: Added trigger Fresh", "Debug"));
    EXPECT_EQ(log.count("DB_SCHEMA: "), 4u);
}

// The stored schema as the lifecycle reads it from a real store, compared against definitions
// that changed after the store was made.
TEST_F(LifecycleTest, StoredSchemaIsReadAndComparedWithChangedDefinitions)
{
    const auto stores = startStores();
    auto& lifecycle = *stores->lifecycle;
    sqlite3* raw = openRaw(roamingStorePath(), storeKey(encryption::RoamingStoreKey));
    // Written on a separate connection with the store's key. The line break is deliberate:
    // readSchema must give it back as a blank, so "TEXT,\nb" becomes "TEXT, b".
    exec(raw, "CREATE TABLE Spread(a TEXT,\nb TEXT)");
    sqlite3_close(raw);

    const SchemaMap roaming = lifecycle.readSchema(RoamingStoreKind);

    ASSERT_EQ(roaming.count("Credentials"), 1u);
    EXPECT_EQ(std::get<0>(roaming.at("Credentials")), "table");
    EXPECT_EQ(std::get<2>(roaming.at("Spread")), "CREATE TABLE Spread(a TEXT, b TEXT)");
    // Spread belongs to no definition, yet the check passes: extra stored tables are tolerated.
    EXPECT_TRUE(lifecycle.checkSchema(roaming, RoamingStoreKind));
    EXPECT_TRUE(lifecycle.userTablesMatchSchema(lifecycle.readUserSchema()));

    Schemas grown = MessagingSchema::CredentialsTableSchema();
    grown.columns.emplace_back("EXPIRY", "INTEGER NOT NULL DEFAULT 0", false);
    EXPECT_FALSE(tableMatchesSchema(roaming, grown));
    EXPECT_EQ(computeNewColumns(roaming, grown), Names{"EXPIRY"});

    // Unsupported store kinds give false or an empty map, and the shared and notification queue
    // kinds raise an assertion as well.
    EXPECT_FALSE(lifecycle.checkSchema(roaming, SharedStoreKind));
    EXPECT_TRUE(asserted("Schema check not supported for shared DB"));
    EXPECT_TRUE(lifecycle.readSchema(NotificationQueueStoreKind).empty());
    EXPECT_TRUE(asserted("Notification queue DB is unsupported in DataWarehouse"));
    EXPECT_TRUE(lifecycle.readSchema(PreLoginStoreKind).empty());
}
