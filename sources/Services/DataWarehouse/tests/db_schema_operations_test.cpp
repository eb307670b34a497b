/*
 * Runs schema calls of a database wrapper against a real SQLite store and checks what the store
 * then holds: tables, fts5 tables, indexes, views, triggers and the rows those triggers move. The
 * fixture opens a wrapper before each test; a test makes a schema call, then reads back the stored
 * definition or counts rows, so generated names and SQL text are pinned word for word. Failures
 * are looked for in two places, the warning log and the recorded error reports. Steps within a
 * test build on each other: triggers, time stamps and backup tables left by one step decide the
 * result of the next.
 */
#include "Services/DataWarehouse/tests/WrapperTestSupport.h"

using namespace DatabaseWrapper;

namespace {

using Op = DBOperatorType;

// A bare braced list has no type of its own, so this fixes it as a vector of TextItem before it
// goes into the value of an In condition.
std::vector<TextItem> items(std::initializer_list<TextItem> list)
{
    return list;
}

ColumnSchema column(const std::string& name, const std::string& type, bool isGuid = false)
{
    return ColumnSchema(name, type, isGuid);
}

// The assertion in SetUp is fatal, and GoogleTest skips the test body after a fatal failure there,
// so the tests can use db without checking it again.
class SchemaOperationsTest : public wrapper_test::WrapperTest {
protected:
    void SetUp() override
    {
        WrapperTest::SetUp();
        db = makeWrapper();
        ASSERT_TRUE(db->isOpen());
    }

    // An empty definition text counts as absence. That lets one helper answer for tables, indexes,
    // views and triggers alike.
    bool exists(const std::string& name) { return !storedSql(*db, name).empty(); }
    int64_t count(const std::string& table) { return scalar(*db, "SELECT count(*) FROM " + table); }
    // With the table's own name on the left of MATCH, fts5 searches the indexed columns together.
    // The term is pasted between single quotes, so it must not contain one.
    int64_t matches(const std::string& fts, const std::string& term)
    {
        return scalar(*db, "SELECT count(*) FROM " + fts + " WHERE " + fts + " MATCH '" + term + "'");
    }

    // KEY is unique, which gives INSERT OR REPLACE something to collide with, and VISIBLE defaults
    // to 1, so a row inserted without it counts as visible in the trigger conditions.
    static Schemas notes()
    {
        return Schemas("Notes", {column("_id", "INTEGER PRIMARY KEY AUTOINCREMENT"), column("KEY", "TEXT UNIQUE NOT NULL"),
                                 column("TITLE", "TEXT"), column("BODY", "TEXT"), column("VISIBLE", "INTEGER DEFAULT 1")});
    }
    static Schemas notesSearch()
    {
        // The fts5 options travel as columns, because the definition joins each name and type with
        // one blank: "content=" and "Notes" become "content= Notes". With content= set, fts5 keeps
        // just the index and reads column values from Notes, matching its rowid to _id. KEY is
        // stored as unindexed and cannot be searched.
        return Schemas("NotesSearch", {column("KEY", " UNINDEXED"), column("TITLE", ""), column("BODY", ""),
                                       column("content=", "Notes"), column("content_rowid=", "_id"),
                                       column("prefix='3,4,5'", "")});
    }

    std::shared_ptr<DBWrapper> db;
};

TEST_F(SchemaOperationsTest, TablesAndFullTextTablesAreCreatedFromTheirDefinitions)
{
    // The parenthesis is left open, so SQLite rejects the statement as a syntax error.
    auto broken = Schemas("Broken", {column("A", "TEXT CHECK (")});
    // The broken definition comes first. Finding Notes afterwards shows that one failure does not
    // end the loop over the remaining definitions.
    db->createTables({broken, notes()}, {notesSearch()});
    // SQLite stores the text without IF NOT EXISTS and without the final semicolon, so this
    // comparison holds whether or not the executed statement had them.
    EXPECT_EQ(storedSql(*db, "Notes"), "CREATE TABLE Notes" + notes().getDefinition());
    EXPECT_EQ(storedSql(*db, "NotesSearch"),
              "CREATE VIRTUAL TABLE NotesSearch USING fts5(KEY  UNINDEXED,TITLE ,BODY ,content= Notes,"
              "content_rowid= _id,prefix='3,4,5' )");
    EXPECT_FALSE(exists("Broken"));
    EXPECT_TRUE(log.contains("SQL error happened while creating tables: ", "Warn"));
    auto reports = calls->reportsCopy();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].operation, "create");
    EXPECT_EQ(reports[0].table, "Broken");

    // fts5 has no tokenizer called none, so creating this table fails, which adds the second
    // report.
    db->createTables({}, {Schemas("BadSearch", {column("content=", "Nowhere"), column("tokenize=", "'none'")})});
    EXPECT_TRUE(log.contains("SQL error happened while creating virtual tables: ", "Warn"));

    // Again: nothing changes and nothing is reported.
    db->createTables({notes()}, {notesSearch()});
    // Still two: one for Broken and one for BadSearch. The repeated definitions met existing
    // tables and added no report.
    EXPECT_EQ(calls->reportsCopy().size(), 2u);
}

TEST_F(SchemaOperationsTest, IndexesAndViewsCarryTheirFixedNames)
{
    db->execute("CREATE TABLE Message(CONVERSATION_ID TEXT, MESSAGE_PUBLISHED_TIME INTEGER);", true);
    db->createIndex("Message", {"CONVERSATION_ID", "MESSAGE_PUBLISHED_TIME DESC"}, false);
    // The name is the table, then the columns with blanks removed, then "_index":
    // "MESSAGE_PUBLISHED_TIME DESC" contributes "MESSAGE_PUBLISHED_TIMEDESC". Sort order is
    // therefore part of the name, while the indexed expression keeps its blank.
    const std::string index = "MessageCONVERSATION_IDMESSAGE_PUBLISHED_TIMEDESC_index";
    EXPECT_EQ(storedSql(*db, index),
              "CREATE INDEX " + index + " ON Message(CONVERSATION_ID,MESSAGE_PUBLISHED_TIME DESC)");
    // The same columns give the same name, so both of these calls meet the index made above. It
    // must still be there afterwards, and the single report counted below belongs to the MISSING
    // column, not to these repeats.
    db->createIndex("Message", {"CONVERSATION_ID", "MESSAGE_PUBLISHED_TIME DESC"}, false);
    db->createIndexSync("Message", {"CONVERSATION_ID", "MESSAGE_PUBLISHED_TIME DESC"}, true);
    EXPECT_TRUE(exists(index));
    db->createIndex("Message", {"MISSING"}, false);
    EXPECT_TRUE(log.contains("SQL error happened while creating index, ", "Warn"));
    ASSERT_EQ(calls->reportsCopy().size(), 1u);
    EXPECT_EQ(calls->reportsCopy()[0].table, "Message");

    db->execute("INSERT INTO Message VALUES('c1', 5), ('c2', 7);", true);
    // The column list renames the query's columns, so the view is read through CONVERSATION. Of
    // the two rows, the one with time 5 fails the > 6 filter and c2 with 7 stays.
    db->createView("Recent", {"CONVERSATION", "TIME"}, "SELECT CONVERSATION_ID, MESSAGE_PUBLISHED_TIME FROM Message "
                                                        "WHERE MESSAGE_PUBLISHED_TIME > 6",
                   false, false);
    EXPECT_EQ(texts(db->fetchFromDatabaseSync("Recent", DBConditions{}, 0, "", false), "CONVERSATION"),
              (std::vector<std::string>{"c2"}));
    // With the last argument true the view of the same name is replaced. The count tells them
    // apart: the old filtered view would give 1, the new one gives 2.
    db->createView("Recent", {}, "SELECT CONVERSATION_ID FROM Message", false, true);
    EXPECT_EQ(count("Recent"), 2);
    db->createView("Scratch", {}, "SELECT 1", true, false);
    // SQLite lists temporary objects in sqlite_temp_master and not in the main schema table, so
    // the lookup has to go there.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sqlite_temp_master WHERE name = 'Scratch'"), 1);
    // The query is a syntax error, which SQLite notices on creation. A view over a missing table
    // would be accepted and fail later, when it is read.
    db->createView("Bad", {}, "SELECT FROM", false, false);
    EXPECT_TRUE(log.contains("SQL error happened while creating view, ", "Warn"));
}

TEST_F(SchemaOperationsTest, TablesAreReplacedDuringMigrations)
{
    db->createTables({notes()}, {notesSearch()});
    ASSERT_TRUE(db->insertIntoDatabaseSync("Notes", {"KEY", "TITLE", "BODY"},
                                           {{"k1", "one", "first body"}, {"k2", "two", "second body"}, {"k3", "three", "x"}},
                                           false, false));

    // Dropped and created anew: rows are gone; a failing definition does not stop the next one.
    auto [dropped, migrate] = db->dropAndCreateTablesSync(
        {Schemas("Other", {column("A", "TEXT CHECK (")}), Schemas("Fresh", {column("A", "TEXT")})}, {notesSearch()});
    EXPECT_FALSE(dropped);
    EXPECT_TRUE(exists("Fresh"));
    EXPECT_TRUE(log.contains("SQL error happened while dropping/creating tables: ", "Warn"));
    EXPECT_TRUE(migrate({"INSERT INTO Fresh VALUES('a');", "INSERT INTO Fresh VALUES('b');"}));
    EXPECT_EQ(count("Fresh"), 2);
    // The texts are not one transaction: the insert of 'c' stays, taking Fresh from 2 rows to 3,
    // the second text fails, and the DELETE is not reached. The number in the warning counts from
    // 1.
    EXPECT_FALSE(migrate({"INSERT INTO Fresh VALUES('c');", "INSERT INTO Nowhere VALUES(1);", "DELETE FROM Fresh;"}));
    EXPECT_EQ(count("Fresh"), 3) << "stops at the first failing text";
    EXPECT_TRUE(log.contains("SQL error happened while executing SQL query #2: ", "Warn"));

    // Backed up, then copied back with kept columns, a computed column and a bound condition.
    auto widened = Schemas("Notes", {column("_id", "INTEGER PRIMARY KEY AUTOINCREMENT"),
                                     column("KEY", "TEXT UNIQUE NOT NULL"), column("TITLE", "TEXT"),
                                     column("BODY", "TEXT"), column("VISIBLE", "INTEGER DEFAULT 1"),
                                     column("LENGTH", "INTEGER DEFAULT 0")});
    auto [backedUp, unused] = db->backupAndCreateNewTablesSync({widened});
    EXPECT_TRUE(backedUp);
    // The three old rows now sit under the "_migrate_" name, and Notes is a new, empty table with
    // the LENGTH column.
    EXPECT_EQ(count("_migrate_Notes"), 3);
    EXPECT_EQ(count("Notes"), 0);
    // LENGTH is computed from the backup's row, so BODY can be used although it is not among the
    // kept columns. For k1, "first body" has 10 characters. The In condition leaves out k2, which
    // is lost for good once the backup is dropped.
    EXPECT_TRUE(db->migrateTableDataSync("Notes", {"KEY", "TITLE"}, {{"LENGTH", "length(BODY)"}},
                                         {{"KEY", items({{"k1", 0}, {"k3", 1}}), Op::In}}));
    const auto copied = db->fetchFromDatabaseSync("Notes", std::vector<std::string>{"KEY", "LENGTH"}, DBConditions{}, 0,
                                                  "KEY", false);
    EXPECT_EQ(texts(copied, "KEY"), (std::vector<std::string>{"k1", "k3"}));
    // Column 1 of the first row; the rows are ordered by KEY, so this is k1.
    EXPECT_EQ(copied.int64At(1), 10);
    // A successful copy removes the backup. This frees the name for the next backup of the same
    // table.
    EXPECT_FALSE(exists("_migrate_Notes"));

    // Without kept columns or pairs every column is copied.
    ASSERT_TRUE(db->backupAndCreateNewTablesSync({widened}).first);
    EXPECT_TRUE(db->migrateTableDataSync("Notes", {}, {}, {}));
    EXPECT_EQ(count("Notes"), 2);
    EXPECT_FALSE(exists("_migrate_Notes"));
    // The backup has just been used up, so there is no table to copy from and the call fails.
    EXPECT_FALSE(db->migrateTableDataSync("Notes", {}, {}, {}));
    EXPECT_TRUE(log.contains("SQL error happened while migrating data for table: ", "Warn"));

    // With no names to add there is nothing to alter, and that counts as success.
    EXPECT_TRUE(db->addNewColumnsSync(widened, {}));
    auto more = widened;
    more.columns.push_back(column("EXTRA", "TEXT DEFAULT 'x'"));
    more.columns.push_back(column("OTHER", "INTEGER"));
    // The list says which columns to add and the schema supplies their types. SQLite gives
    // existing rows the declared default, so the two rows read 'x' in EXTRA and NULL in OTHER,
    // which has none.
    EXPECT_TRUE(db->addNewColumnsSync(more, {"EXTRA", "OTHER"}));
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM Notes WHERE EXTRA = 'x' AND OTHER IS NULL"), 2);
    // EXTRA already exists, and SQLite refuses a duplicate column name.
    EXPECT_FALSE(db->addNewColumnsSync(more, {"EXTRA"}));
    EXPECT_TRUE(log.contains("SQL error happened while adding new Columns: ", "Warn"));

    auto [nothing, runs] = db->noOperationCreateTablesSync();
    EXPECT_TRUE(nothing);
    EXPECT_TRUE(runs({}));
}

TEST_F(SchemaOperationsTest, CascadeDeleteTriggersRemoveChildRowsFirst)
{
    db->execute("CREATE TABLE Parent(ID TEXT, KIND TEXT); CREATE TABLE Child(PARENT_ID TEXT, KIND TEXT);"
                "INSERT INTO Parent VALUES('p1', 'a'), ('p2', 'b');"
                "INSERT INTO Child VALUES('p1', 'a'), ('p1', 'b'), ('p2', 'b');",
                true);
    // The trigger name is the four arguments joined without a separator: Parent, ID, Child,
    // PARENT_ID. Dropping rebuilds it from the same four values, so they must match exactly.
    db->createCascadeDeleteTrigger("Parent", "ID", "Child", "PARENT_ID", false);
    EXPECT_EQ(storedSql(*db, "ParentIDChildPARENT_ID"),
              "CREATE TRIGGER ParentIDChildPARENT_ID\nBEFORE DELETE ON Parent\nFOR EACH ROW BEGIN\n"
              "  DELETE FROM Child WHERE PARENT_ID = OLD.ID;\nEND");
    // Two of the three child rows carry p1 and go with it, which leaves the p2 row.
    ASSERT_TRUE(db->deleteFromDatabaseSync("Parent", {{{"ID", "p1", Op::Equal}}}, false));
    EXPECT_EQ(count("Child"), 1);

    // This must come before the two-column trigger below. The one-column trigger would delete
    // child rows on PARENT_ID alone, and the ('p2', 'a') row that is expected to survive would go
    // too.
    db->dropCascadeDeleteTrigger("Parent", "ID", "Child", "PARENT_ID");
    EXPECT_FALSE(exists("ParentIDChildPARENT_ID"));

    log.clear();
    // Without column pairs nothing ties a child row to its parent. The call must do nothing
    // quietly, hence the log cleared just before.
    db->createCascadeDeleteTrigger("Parent", "Child", {}, false);
    EXPECT_TRUE(log.lines().empty());
    db->createCascadeDeleteTrigger("Parent", "Child", {{"PARENT_ID", "ID"}, {"KIND", "KIND"}}, false);
    EXPECT_EQ(storedSql(*db, "ParentChildPARENT_IDIDKINDKIND"),
              "CREATE TRIGGER ParentChildPARENT_IDIDKINDKIND\nBEFORE DELETE ON Parent\nFOR EACH ROW BEGIN\n"
              "  DELETE FROM Child WHERE PARENT_ID = OLD.ID AND KIND = OLD.KIND;\nEND");
    // Child now holds p2 with kinds b and a. The parent p2 has kind b, so both conditions match
    // one child row and the one of kind a remains.
    db->execute("INSERT INTO Child VALUES('p2', 'a');", true);
    ASSERT_TRUE(db->deleteFromDatabaseSync("Parent", {{{"ID", "p2", Op::Equal}}}, false));
    EXPECT_EQ(texts(db->fetchFromDatabaseSync("Child", DBConditions{}, 0, "", false), "KIND"),
              (std::vector<std::string>{"a"}));

    db->createCascadeDeleteTrigger("Nowhere", "ID", "Child", "PARENT_ID", false);
    EXPECT_TRUE(log.contains("SQL error happened while creating trigger: ", "Warn"));
    db->createAfterInsertTrigger("COPY", "Parent", "NEW.KIND = 'copy'",
                                 "INSERT INTO Child VALUES(NEW.ID, NEW.KIND)", false);
    EXPECT_TRUE(exists("Parent_COPY_AfterInsert"));
    // The condition is tested for each inserted row: p3 has kind copy and reaches Child, p4 does
    // not.
    db->execute("INSERT INTO Parent VALUES('p3', 'copy'), ('p4', 'other');", true);
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM Child WHERE PARENT_ID IN ('p3', 'p4')"), 1);
}

TEST_F(SchemaOperationsTest, FullTextTriggersKeepTheIndexInStepWithItsSource)
{
    db->createTables({notes()}, {notesSearch()});
    const std::vector<std::string> columns = {"TITLE", "BODY"};
    // An external-content index does not follow its source table by itself; these triggers feed
    // it. The conditions name the row they look at: old for deletes, new for inserts and updates.
    db->createFtsDeleteTrigger("ftsDelete", "Notes", "NotesSearch", columns, "old.VISIBLE==1", false);
    db->createFtsInsertTrigger("ftsInsert", "Notes", "NotesSearch", columns, "new.VISIBLE==1", false);
    // SQLite fires no delete triggers for rows removed by INSERT OR REPLACE unless recursive
    // triggers are on, so a before-insert trigger has to find the stored row by KEY and take its
    // entry out. Its condition reads that stored row, hence "Notes." and not new or old. The
    // "_before" suffix keeps its name apart from the after-insert trigger with the same label.
    db->createFtsBeforeInsertTrigger("ftsInsert", "Notes", "NotesSearch", columns, "KEY", "Notes.VISIBLE==1", false);
    db->createFtsUpdateTrigger("ftsUpdate", "Notes", "NotesSearch", columns, "new.VISIBLE==1", false);
    for (const char* trigger : {"Notes_ftsDelete_NotesSearch", "Notes_ftsInsert_NotesSearch",
                                "Notes_ftsInsert_NotesSearch_before", "Notes_ftsUpdate_NotesSearch"}) {
        EXPECT_TRUE(exists(trigger)) << trigger;
    }
    EXPECT_TRUE(calls->reportsCopy().empty());

    ASSERT_TRUE(db->insertIntoDatabaseSync("Notes", {"KEY", "TITLE", "BODY"},
                                           {{"k1", "alpha", "harbour lights"}, {"k2", "beta", "mountain pass"}}, false,
                                           false));
    ASSERT_TRUE(db->insertIntoDatabaseSync("Notes", {"KEY", "TITLE", "BODY", "VISIBLE"},
                                           {{"k3", "gamma", "hidden harbour", 0}}, false, false));
    EXPECT_EQ(matches("NotesSearch", "harbour"), 1) << "only visible rows are indexed";

    // The table name stands in for a column, which searches the whole index, and the star makes it
    // a prefix query: "mount*" finds "mountain" in k2. TITLE is then read from Notes.
    const auto found = db->fetchFromDatabaseSync("NotesSearch", std::vector<std::string>{"KEY", "TITLE"},
                                                 DBConditions{{"NotesSearch", "mount*", Op::Match}}, 0, "", false);
    EXPECT_EQ(texts(found, "TITLE"), (std::vector<std::string>{"beta"}));

    // Both sides count: "mountain" must leave the index and "valley" must enter it.
    ASSERT_TRUE(db->updateDatabaseSync("Notes", {"BODY"}, {"valley pass"}, {{"KEY", "k2", Op::Equal}}, false));
    EXPECT_EQ(matches("NotesSearch", "mountain"), 0);
    EXPECT_EQ(matches("NotesSearch", "valley"), 1);

    // INSERT OR REPLACE of an existing key: the old entry goes before the new row comes.
    ASSERT_TRUE(db->insertIntoDatabaseSync("Notes", {"KEY", "TITLE", "BODY"}, {{"k1", "alpha", "river lights"}}, false,
                                           false));
    EXPECT_EQ(matches("NotesSearch", "harbour"), 0);
    // "lights" occurs in both the old and the new text of k1, so a count of 2 would mean the old
    // entry had stayed behind.
    EXPECT_EQ(matches("NotesSearch", "lights"), 1);

    ASSERT_TRUE(db->deleteFromDatabaseSync("Notes", {{{"KEY", "k1", Op::Equal}}}, false));
    EXPECT_EQ(matches("NotesSearch", "lights"), 0);
    // The remaining hit is k2, whose body is now "valley pass".
    EXPECT_EQ(matches("NotesSearch", "pass"), 1);

    db->createFtsDeleteTrigger("ftsDelete", "Notes", "NotesSearch", {"TITLE"}, "", false);
    EXPECT_TRUE(exists("Notes_ftsDelete_NotesSearchTITLE")) << "one column is part of the name";
    db->createFtsInsertTrigger("ftsInsert", "Nowhere", "NotesSearch", columns, "", false);
    EXPECT_TRUE(log.contains("SQL error happened while creating after insert trigger: ", "Warn"));
    // The report names the trigger and not the table it was meant for.
    EXPECT_EQ(calls->reportsCopy().back().table, "Nowhere_ftsInsert_NotesSearch");
}

TEST_F(SchemaOperationsTest, FullTextIndexIsRebuiltOncePerRequest)
{
    db->execute("CREATE VIRTUAL TABLE Words USING fts5(TEXT);", true);
    log.clear();
    // A rebuild runs when the flag for the given kind is set, and clears it. The first call uses
    // up the flag, the second finds it clear, and setting it again allows one more.
    db->rebuildFTSIndexOnce("Words", 2);
    db->rebuildFTSIndexOnce("Words", 2);
    EXPECT_EQ(log.count("start rebuild: Words", "Info"), 1u);
    EXPECT_EQ(log.count("finish rebuild: Words", "Info"), 1u);
    db->setFtsRebuildRequired(2);
    db->rebuildFTSIndexOnce("Words", 2);
    EXPECT_EQ(log.count("start rebuild: Words", "Info"), 2u);
    // Kinds outside the flag range have no flag, so both calls leave the count of rebuilds at 2.
    db->rebuildFTSIndexOnce("Words", 4);
    db->rebuildFTSIndexOnce("Words", -1);
    EXPECT_EQ(log.count("start rebuild: Words", "Info"), 2u);

    // The direct form looks at no flag. On failure it warns and reports, and the finish line is
    // not logged.
    db->rebuildFTSIndex("Nowhere");
    EXPECT_TRUE(log.contains("SQL error happened while executing rebuildFTSIndex: ", "Warn"));
    EXPECT_FALSE(log.contains("finish rebuild: Nowhere"));
    const auto reports = calls->reportsCopy();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].operation, "rebuild");
    EXPECT_EQ(reports[0].table, "rebuildFTSIndex_Nowhere");
}

TEST_F(SchemaOperationsTest, LruTriggersStampEntriesCapTheTableAndEvictCachedRows)
{
    db->execute("CREATE TABLE Cache(KEY TEXT UNIQUE, VALUE TEXT);"
                "CREATE TABLE CacheLRU(KEY TEXT UNIQUE NOT NULL, LAST_PREVIEWED INTEGER NOT NULL DEFAULT 0);"
                "INSERT INTO Cache VALUES('k1', 'a'), ('k2', 'b'), ('k3', 'c');",
                true);
    db->populateLruTable("CacheLRU", "KEY", "Cache", "KEY");
    EXPECT_EQ(count("CacheLRU"), 3);
    EXPECT_TRUE(log.contains("populated lru trigger table CacheLRU for monitored table Cache", "Info"));
    // Distinct stamps, k1 the oldest, so eviction is deterministic.
    db->execute("UPDATE CacheLRU SET LAST_PREVIEWED = CAST(substr(KEY, 2) AS INTEGER);", true);

    // The last numbers are a limit of 3 and a batch of 0. A batch of 0 gives the form checked
    // below, which removes everything beyond the newest three in one go.
    db->createLruTriggers("CacheLRU", "KEY", "LAST_PREVIEWED", "Cache", "KEY", 3, 0, false);
    for (const char* trigger : {"CacheLRUKEYCacheKEYupdate", "CacheLRUKEYCacheKEYinsert", "CacheLRUKEYCacheKEYdelete",
                                "CacheLRUKEYLRU"}) {
        EXPECT_TRUE(exists(trigger)) << trigger;
    }
    EXPECT_EQ(storedSql(*db, "CacheLRUKEYLRU"),
              "CREATE TRIGGER CacheLRUKEYLRU\nAFTER INSERT ON CacheLRU WHEN (SELECT count(*) FROM CacheLRU) > 3\n"
              "BEGIN\n  DELETE FROM CacheLRU WHERE CacheLRU.KEY NOT IN(SELECT KEY FROM CacheLRU ORDER BY "
              "CacheLRU.LAST_PREVIEWED DESC LIMIT 3);\nEND");

    // One insert sets off a chain: the insert trigger adds k4 to CacheLRU with a fresh stamp, four
    // entries exceed the limit of 3, the limit trigger deletes k1 with stamp 1, and that deletion
    // removes k1 from Cache as well.
    ASSERT_TRUE(db->insertIntoDatabaseSync("Cache", {"KEY", "VALUE"}, {{"k4", "d"}}, true, false));
    EXPECT_EQ(count("CacheLRU"), 3);
    EXPECT_EQ(texts(db->fetchFromDatabaseSync("Cache", std::vector<std::string>{"KEY"}, DBConditions{}, 0, "KEY", false),
                    "KEY"),
              (std::vector<std::string>{"k2", "k3", "k4"}));

    // Touching k2 makes k3 the oldest.
    ASSERT_TRUE(db->updateDatabaseSync("Cache", {"VALUE"}, {"b2"}, {{"KEY", "k2", Op::Equal}}, false));
    ASSERT_TRUE(db->insertIntoDatabaseSync("Cache", {"KEY", "VALUE"}, {{"k5", "e"}}, true, false));
    EXPECT_EQ(texts(db->fetchFromDatabaseSync("Cache", std::vector<std::string>{"KEY"}, DBConditions{}, 0, "KEY", false),
                    "KEY"),
              (std::vector<std::string>{"k2", "k4", "k5"}));

    db->dropLruTriggers("CacheLRU", "KEY", "Cache", "KEY");
    for (const char* trigger : {"CacheLRUKEYCacheKEYupdate", "CacheLRUKEYCacheKEYinsert", "CacheLRUKEYCacheKEYdelete",
                                "CacheLRUKEYLRU"}) {
        EXPECT_FALSE(exists(trigger)) << trigger;
    }

    // The batch form removes at most `batch` entries past the newest `limit`.
    db->createLruTriggersSync("CacheLRU", "KEY", "LAST_PREVIEWED", "Cache", "KEY", 1, 1, false);
    db->execute("UPDATE CacheLRU SET LAST_PREVIEWED = 100 WHERE KEY = 'k5';", true);
    db->execute("INSERT INTO CacheLRU VALUES('k6', 50);", true);
    EXPECT_EQ(count("CacheLRU"), 3) << "one of the two entries beyond the newest is removed";
    db->dropLruLimitTrigger("CacheLRU", "KEY");
    EXPECT_FALSE(exists("CacheLRUKEYLRU"));
    // Trigger names are joined without separators, so passing "KEYupdate" as the column completes
    // the name of the update trigger and leaves the other two alone.
    db->dropLruTrigger("CacheLRU", "KEY", "Cache", "KEYupdate");
    EXPECT_FALSE(exists("CacheLRUKEYCacheKEYupdate"));
    EXPECT_TRUE(calls->reportsCopy().empty());

    db->createLruTriggers("NoLRU", "KEY", "LAST_PREVIEWED", "Nowhere", "KEY", 3, 0, false);
    EXPECT_EQ(log.count("SQL error happened while creating LRU trigger: ", "Warn"), 1u) << "later statements skipped";
    // The copy runs through the insert path, which explains the transaction name in the log. The
    // missing table makes it fail and roll back.
    db->populateLruTable("NoLRU", "KEY", "Cache", "KEY");
    EXPECT_TRUE(log.contains("SQL error happened while prepopulating lruTable NoLRU lruColName: KEY", "Warn"));
    EXPECT_TRUE(log.contains("Transaction: _insertIntoDatabase::NoLRU was rolled back", "Warn"));
}

} // namespace
