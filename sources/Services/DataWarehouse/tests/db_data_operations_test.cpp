/*
 * Runs the database wrapper's insert, update, delete and fetch operations against a SQLite store
 * with a People table, in their direct and their queued forms. Condition lists become a WHERE text
 * with numbered parameters, and the values are bound to those numbers. Results come back as a
 * status and one flat list of values, row after row. The fixture makes a wrapper and table for
 * each test, while its base supplies the captured log, assertions and call counts. Queued
 * operations wait until initThreadPool starts the worker, so a test can line up several before one
 * runs.
 */
#include "Services/DataWarehouse/DBStatements.h"
#include "Services/DataWarehouse/tests/WrapperTestSupport.h"

#include "Utilities/Time.h"

#include <future>
#include <thread>

using namespace DatabaseWrapper;
using wrapper_test::Latch;

namespace {

using Op = DBOperatorType;

// Text as the third argument of a bound fetch: with the raw form behind the same name, such a call
// compiled and ran the text as SQL.
template <typename Wrapper, typename Third>
concept BoundFetchTakes = requires(Wrapper& wrapper, const Third& third) {
    wrapper.fetchFromDatabaseSync(std::string(), std::vector<std::string>{}, third, uint64_t{0}, std::string(),
                                  false);
};
// This positive check keeps the negative ones meaningful: if the other arguments stopped matching,
// the concept would be false for DBConditions as well, and the refusals below would hold for the
// wrong reason.
static_assert(BoundFetchTakes<IDBWrapper, DBConditions>);
static_assert(!BoundFetchTakes<IDBWrapper, std::string>);
static_assert(!BoundFetchTakes<IDBWrapper, const char*>);
static_assert(!BoundFetchTakes<DBWrapper, std::string>);
static_assert(!BoundFetchTakes<DBWrapper, const char*>);

class DataOperationsTest : public wrapper_test::WrapperTest {
protected:
    void SetUp() override
    {
        WrapperTest::SetUp();
        db = makeWrapper();
        ASSERT_TRUE(db->isOpen());
        // The CHECK lets SQLite itself refuse a row: tests insert a negative AGE to get a failure
        // after rows that were accepted.
        db->execute("CREATE TABLE People(_id INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, AGE INTEGER, "
                    "FLAGS INTEGER, CHECK (AGE >= 0));",
                    true);
    }
    void TearDown() override
    {
        // The clock source is shared beyond one test, and the slow-operation test points it at its
        // own local variables. Resetting it here also covers a test that ended early on a failed
        // ASSERT.
        dovra::time::systemTimeSource.reset();
        WrapperTest::TearDown();
    }

    void addPeople()
    {
        // The last row holds a value equal to a column name: a condition that writes values into the
        // SQL in double quotes compares that column instead of the value.
        ASSERT_TRUE(db->insertIntoDatabaseSync(
            "People", {"NAME", "AGE", "FLAGS"},
            {{"alice", 30, 1}, {"bob", 25, 2}, {"carol", 35, 3}, {"NAME", 40, 4}}, false, true));
    }

    // Sorted by NAME in SQLite's default byte order, so the row called NAME comes before the
    // lower-case names.
    std::vector<std::string> namesWhere(const DBConditions& conditions)
    {
        return texts(db->fetchFromDatabaseSync("People", std::vector<std::string>{"NAME"}, conditions, 0, "NAME", false),
                     "NAME");
    }

    std::shared_ptr<DBWrapper> db;
};

std::vector<TextItem> items(std::initializer_list<TextItem> list)
{
    return list;
}

TEST_F(DataOperationsTest, ConditionListsGroupByColumnAndBindByNumber)
{
    addPeople();
    struct Case {
        const char* what;
        DBConditions conditions;
        std::string clause;
        std::vector<std::string> names;
    };
    // Groups come out in column name order, but numbers follow the list. In the first case alice
    // is ?1, AGE ?2 and carol ?3, though AGE is written first; alice passes at 30 and carol fails
    // at 35. An IN list takes one number per element: 25, 30 and 35 use ?2 to ?4, so FLAGS gets
    // ?5. The item of kind 7 is left out and uses no number, so AGE follows as ?3. FLAGS & ?2
    // stands alone as a truth value: 1 & 1 and 3 & 1 are non-zero, 2 & 1 is 0.
    const std::vector<Case> cases = {
        {"one column's conditions are alternatives, columns must all hold; numbers follow the list",
         {{"NAME", "alice", Op::Equal}, {"AGE", 32, Op::LessThan}, {"NAME", "carol", Op::Equal}},
         R"( WHERE  ( "AGE" < ?2 )  AND  ( "NAME" = ?1 OR "NAME" = ?3 ) )",
         {"alice"}},
        {"an integer IN list takes one number per element; the next condition continues after it",
         {{"NAME", "bob", Op::NotEqual}, {"AGE", std::vector<int64_t>{25, 30, 35}, Op::In}, {"FLAGS", 3, Op::LessThan}},
         R"( WHERE  ( "AGE" IN(?2, ?3, ?4) )  AND  ( "FLAGS" < ?5 )  AND  ( "NAME" <> ?1 ) )",
         {"alice"}},
        {"NOT IN numbers the same way",
         {{"AGE", std::vector<int64_t>{25, 30}, Op::NotIn}},
         R"( WHERE  ( "AGE" NOT  IN(?1, ?2) ) )",
         {"NAME", "carol"}},
        {"kind-1 text items are bound like kind 0: the value NAME is a value, not the column",
         {{"NAME", items({{"alice", 0}, {"NAME", 1}, {"skipped", 7}}), Op::In}, {"AGE", 100, Op::LessThan}},
         R"( WHERE  ( "AGE" < ?3 )  AND  ( "NAME" IN(?1, ?2) ) )",
         {"NAME", "alice"}},
        {"a kind-1 item with a double quote stays a value",
         {{"NAME", items({{"bo\"b", 1}, {"bob", 0}}), Op::In}},
         R"( WHERE  ( "NAME" IN(?1, ?2) ) )",
         {"bob"}},
        {"an empty IN list matches nothing and takes no number",
         {{"AGE", std::vector<int64_t>{}, Op::In}, {"NAME", "alice", Op::Equal}},
         R"( WHERE  ( "AGE" IN() )  AND  ( "NAME" = ?1 ) )",
         {}},
        {"LIKE, bitwise AND and greater-than",
         {{"NAME", "%l%", Op::Like}, {"FLAGS", 1, Op::BitwiseAnd}, {"AGE", 29, Op::GreaterThan}},
         R"( WHERE  ( "AGE" > ?3 )  AND  ( "FLAGS" & ?2 )  AND  ( "NAME" LIKE ?1 ) )",
         {"alice", "carol"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(buildWhereClause(c.conditions, 1), c.clause);
        const auto results = db->fetchFromDatabaseSync("People", std::vector<std::string>{"NAME"}, c.conditions, 0,
                                                       "NAME", false);
        EXPECT_TRUE(results.ok());
        EXPECT_EQ(texts(results, "NAME"), c.names);
    }
}

TEST_F(DataOperationsTest, UpdateNumbersItsConditionsAfterTheSetValues)
{
    addPeople();
    // Two SET values take ?1 and ?2, so the first condition of the update below starts at ?3.
    EXPECT_EQ(buildWhereClause({{"NAME", "bob", Op::Equal}}, 3), R"( WHERE  ( "NAME" = ?3 ) )");
    ASSERT_TRUE(db->updateDatabaseSync("People", {"AGE", "FLAGS"}, {26, 20},
                                       {{"NAME", items({{"bob", 0}, {"carol", 1}}), Op::In}}, true));
    const auto results = db->fetchFromDatabaseSync("People", std::vector<std::string>{"NAME", "AGE", "FLAGS"},
                                                   DBConditions{{"FLAGS", 20, Op::Equal}}, 0, "NAME", false);
    EXPECT_EQ(texts(results, "NAME"), (std::vector<std::string>{"bob", "carol"}));
    EXPECT_EQ(results.int64At(1), 26);
}

TEST_F(DataOperationsTest, WritesRefusedBeforeAnySqlWhenTheyWouldHitTheWrongRows)
{
    addPeople();
    const auto people = [&] { return scalar(*db, "SELECT count(*) FROM People"); };

    // One empty condition set would mean a DELETE with no WHERE, which clears the table. The next
    // call shows that an empty set beside a good one refuses the whole call, so bob stays as well.
    EXPECT_FALSE(db->deleteFromDatabaseSync("People", {{}}, false));
    EXPECT_FALSE(db->deleteFromDatabaseSync("People", {{{"NAME", "bob", Op::Equal}}, {}}, true));
    EXPECT_FALSE(db->deleteWithWhereClauseSync("People", "  ", 0, false));
    EXPECT_EQ(log.count("Ignoring delete operation due to empty argument for table People", "Warn"), 3u);

    // Every set runs through the first set's statement: another shape would bind to other columns.
    EXPECT_FALSE(db->deleteFromDatabaseSync(
        "People", {{{"NAME", "bob", Op::Equal}}, {{"AGE", 30, Op::Equal}}}, false));
    // Same column and operator, but one IN element against two: the first set's statement has ?1
    // alone and no place for a second value.
    EXPECT_FALSE(db->deleteFromDatabaseSync(
        "People", {{{"AGE", std::vector<int64_t>{25}, Op::In}}, {{"AGE", std::vector<int64_t>{30, 35}, Op::In}}},
        false));
    EXPECT_EQ(log.count("Mismatch in condition sets for delete: People", "Error"), 2u);

    EXPECT_FALSE(db->deleteFromDatabaseSync("People", {}, false));
    EXPECT_TRUE(asserted("Assertion failed: !arguments.empty() with message: People"));

    EXPECT_FALSE(db->updateDatabaseSync("People", {"AGE"}, {1}, {}, false));
    EXPECT_FALSE(db->updateDatabaseSync("People", {"AGE", "FLAGS"}, {1}, {{"NAME", "bob", Op::Equal}}, false));
    EXPECT_FALSE(db->updateDatabaseSync("People", {"AGE"}, {1}, {{"NAME", "bob", static_cast<Op>(42)}}, false));
    EXPECT_TRUE(log.contains("Invalid operator in fetchFromDatabase", "Warn"));
    const auto invalid =
        db->fetchFromDatabaseSync("People", DBConditions{{"NAME", "bob", static_cast<Op>(42)}}, 0, "", false);
    EXPECT_EQ(invalid.status, QueryStatus::Failed);
    EXPECT_TRUE(invalid.values.empty());

    EXPECT_EQ(people(), 4);
    // The refused updates would have set AGE to 1, which no row has at the start, so one count
    // shows whether any got through.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM People WHERE AGE = 1"), 0);

    // Two sets of the same shape do run, and bob and carol go. The text form further down brings
    // its own WHERE keyword and removes the row aged 40, leaving alice.
    ASSERT_TRUE(db->deleteFromDatabaseSync("People", {{{"NAME", "bob", Op::Equal}}, {{"NAME", "carol", Op::Equal}}},
                                           true));
    EXPECT_EQ(namesWhere({}), (std::vector<std::string>{"NAME", "alice"}));
    EXPECT_TRUE(db->deleteWithWhereClauseSync("People", " WHERE AGE > 35", 1, false));
    EXPECT_EQ(namesWhere({}), (std::vector<std::string>{"alice"}));
}

TEST_F(DataOperationsTest, MultiRowInsertIsAllOrNothing)
{
    const auto people = [&] { return scalar(*db, "SELECT count(*) FROM People"); };

    // A short or long row after a good one: refused before anything is written.
    EXPECT_FALSE(db->insertIntoDatabaseSync("People", {"NAME", "AGE"}, {{"alice", 30}, {"bob"}}, false, false));
    EXPECT_FALSE(db->insertIntoDatabaseSync("People", {"NAME", "AGE"}, {{"alice", 30}, {"bob", 25, 9}}, false, true));
    EXPECT_EQ(log.count("Mismatch in columns and data: People", "Error"), 2u);
    EXPECT_EQ(people(), 0);

    // A row that SQLite refuses after rows it accepted: none stays, with or without a transaction.
    for (const bool useTransaction : {false, true}) {
        SCOPED_TRACE(useTransaction);
        // alice is accepted, bob breaks AGE >= 0 and carol comes after the failure, so the zero
        // count shows that alice was undone.
        EXPECT_FALSE(db->insertIntoDatabaseSync("People", {"NAME", "AGE"}, {{"alice", 30}, {"bob", -1}, {"carol", 35}},
                                                false, useTransaction));
        EXPECT_EQ(people(), 0);
    }
    EXPECT_TRUE(log.contains("SQL error happened during insert, ", "Warn"));
    EXPECT_TRUE(asserted("Assertion failed: SQL error happened during insert"));
    // Four inserts have been tried; 2 matches the ones that reached SQLite, not the two refused
    // for their column count.
    EXPECT_EQ(calls->countOf("insert"), 2u);

    // Inside a caller's transaction the failed insert undoes only its own rows.
    {
        // Both inserts are told not to open a transaction of their own. Undoing "dropped" must not
        // end the outer transaction, because "kept" is committed with it afterwards.
        Transaction outer(db.get(), "outer", true);
        ASSERT_TRUE(db->insertIntoDatabaseSync("People", {"NAME", "AGE"}, {{"kept", 1}}, true, false));
        EXPECT_FALSE(db->insertIntoDatabaseSync("People", {"NAME", "AGE"}, {{"dropped", 2}, {"bad", -2}}, true, false));
        outer.markSuccessful();
        EXPECT_TRUE(outer.finish());
    }
    EXPECT_EQ(namesWhere({}), (std::vector<std::string>{"kept"}));

    // Every row gets its own values.
    ASSERT_TRUE(db->insertIntoDatabaseSync("People", {"NAME", "AGE", "FLAGS"}, {{"x", 1, 7}, {"y", 2, 8}}, true, false));
    const auto rows = db->fetchFromDatabaseSync("People", std::vector<std::string>{"NAME", "FLAGS"},
                                                DBConditions{{"AGE", 0, Op::GreaterThan}}, 0, "NAME", false);
    EXPECT_EQ(texts(rows, "NAME"), (std::vector<std::string>{"kept", "x", "y"}));
    // Two columns per row: kept fills indexes 0 and 1, x 2 and 3, y 4 and 5, so these lines read
    // the FLAGS of x and y.
    EXPECT_EQ(rows.int64At(3), 7);
    EXPECT_EQ(rows.int64At(5), 8);
}

TEST_F(DataOperationsTest, AReadThatCannotFinishIsAnErrorThatSaysWhy)
{
    addPeople();
    // Another connection holds the write lock: a read must say "busy", not "no rows".
    auto writer = makeWrapper();
    // With no busy timeout the read returns at once instead of waiting for a lock that this same
    // test releases later.
    sqlite3_busy_timeout(db->connection().handle(), 0);
    // EXCLUSIVE also blocks reads by other connections when the store is not in WAL mode; a plain
    // BEGIN takes no lock until one is needed. dave stays uncommitted until the COMMIT further
    // down and then makes the fifth row.
    writer->execute("BEGIN EXCLUSIVE; INSERT INTO People(NAME, AGE) VALUES('dave', 50);", true);

    const auto busy = db->fetchFromDatabaseSync("People", DBConditions{{"AGE", 0, Op::GreaterThan}}, 0, "", false);
    EXPECT_EQ(busy.status, QueryStatus::Busy);
    // Extended result codes keep the primary code in the low byte, so the mask accepts the
    // variants of SQLITE_BUSY as well.
    EXPECT_EQ(busy.errorCode & 0xff, SQLITE_BUSY);
    EXPECT_TRUE(busy.values.empty());
    EXPECT_TRUE(log.contains("SQLITE_BUSY", "Warn"));
    EXPECT_EQ(calls->countOf("select"), 1u);

    bool called = false;
    std::promise<QueryResults> queued;
    // The fetch is queued before the pool starts. called is set before the promise, so waiting on
    // the future makes it visible to this thread, and both captured locals are still alive when
    // the callback uses them.
    db->fetchFromDatabase("People", {}, [&](const QueryResults& r) { called = true; queued.set_value(r); }, 0, "", false,
                          DOVRA_SOURCE_LOCATION);
    db->initThreadPool();
    const auto queuedResult = queued.get_future().get();
    EXPECT_TRUE(called);
    EXPECT_EQ(queuedResult.status, QueryStatus::Busy);

    writer->execute("COMMIT;", true);
    const auto after = db->fetchFromDatabaseSync("People", DBConditions{}, 0, "", false);
    EXPECT_TRUE(after.ok());
    EXPECT_EQ(after.rowCount(), 5u);

    // A store that cannot be read at all is broken, not busy.
    auto wrongKey = wrapper_test::kKey;
    // Inverting one byte of the key is enough: the content then no longer reads as a database,
    // which SQLite reports as SQLITE_NOTADB.
    wrongKey[0] ^= 0xff;
    auto unreadable = makeWrapper("store.db", wrongKey);
    const auto broken = unreadable->fetchFromDatabaseSync("People", DBConditions{}, 0, "", false);
    EXPECT_EQ(broken.status, QueryStatus::Broken);
    EXPECT_EQ(broken.errorCode, SQLITE_NOTADB);
    // SQLITE_IOERR_READ and SQLITE_CORRUPT_VTAB are extended codes, so a plain comparison with the
    // primary codes would miss them. SQLITE_LOCKED is a lock conflict like SQLITE_BUSY and gets
    // the same status.
    EXPECT_EQ(queryStatusForCode(SQLITE_IOERR_READ), QueryStatus::Broken);
    EXPECT_EQ(queryStatusForCode(SQLITE_CORRUPT_VTAB), QueryStatus::Broken);
    EXPECT_EQ(queryStatusForCode(SQLITE_LOCKED), QueryStatus::Busy);
}

TEST_F(DataOperationsTest, ValuesReadBackByColumnType)
{
    db->execute("CREATE TABLE Things(ID TEXT, VALUE TEXT, SCORE REAL, DATA BLOB, COUNT INTEGER);", true);
    const dovra::guid id(std::string("0123abcd-4567-89ef-0123-456789abcdef"));
    ASSERT_TRUE(db->insertIntoDatabaseSync("Things", {"ID", "VALUE", "SCORE", "DATA", "COUNT"},
                                           {{id, "text", 0.1f, std::vector<uint8_t>{1, 2, 3}, int64_t{1} << 40}}, true,
                                           false));
    // Writes the same id as plain text and leaves the other columns NULL. The later fetch by guid
    // finds two rows, which shows that a bound guid is stored in this same text form.
    db->execute("INSERT INTO Things(ID) VALUES('0123abcd-4567-89ef-0123-456789abcdef');", true);

    auto results = db->fetchFromDatabaseSync("Things", DBConditions{}, 0, "", false);
    ASSERT_EQ(results.rowCount(), 2u);
    EXPECT_EQ(results.columnNames, (std::vector<std::string>{"ID", "VALUE", "SCORE", "DATA", "COUNT"}));
    EXPECT_EQ(results.values[0].index(), DBType::StringIndex) << "no definition: text stays text";
    EXPECT_EQ(results.values[2].asFloat(), 0.1f);
    EXPECT_EQ(results.values[3].asBlob(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(results.int64At(4), int64_t{1} << 40);
    EXPECT_EQ(results.values[6], DBType(std::string())) << "NULL reads as empty text";

    // Once the table has a definition with ID marked true, the stored text comes back as a guid;
    // before that, the first check saw a string.
    db->setTableSchemas({Schemas("Things", {ColumnSchema("ID", "TEXT", true), ColumnSchema("VALUE", "TEXT", false)})});
    results = db->fetchFromDatabaseSync("Things", DBConditions{{"ID", id, Op::Equal}}, 0, "", false);
    ASSERT_EQ(results.rowCount(), 2u);
    EXPECT_EQ(results.values[0].asGuid(), id);
    EXPECT_EQ(results.valueAt(-1), DBType());
    EXPECT_EQ(results.columnIndex("missing"), -1);
    EXPECT_TRUE(asserted("Assertion failed: results.columnNames.empty() || result >= 0"));
    EXPECT_EQ(results.values[1].asInt64(), 0) << "another alternative gives the default";
    EXPECT_TRUE(asserted("Assertion failed: false"));

    ASSERT_TRUE(db->insertIntoDatabaseSync("Things", {"DATA"}, {{std::vector<uint8_t>{}}}, true, false));
    EXPECT_TRUE(log.contains("Empty buffer in bind statement for InsertIntoDatabase, Things", "Warn"));
    // An empty vector may have a null data pointer, and sqlite3_bind_blob turns a null pointer
    // into NULL; typeof tells an empty blob from that.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM Things WHERE typeof(DATA) = 'blob' AND length(DATA) = 0"), 1);
    const auto empty = db->fetchWithWhereClauseSync("Things", {"DATA"}, " WHERE ID IS NULL", 0, "", false);
    ASSERT_EQ(empty.rowCount(), 1u);
    EXPECT_EQ(empty.values[0], DBType(std::vector<uint8_t>{}));
    EXPECT_TRUE(log.contains("Blob seems to be invalid when reading back from the DB.", "Warn"));
}

TEST_F(DataOperationsTest, OrderLimitAndColumnsOfAFetch)
{
    addPeople();
    const auto top = db->fetchFromDatabaseSync("People", std::vector<std::string>{"NAME", "AGE"}, DBConditions{}, 2,
                                               "AGE", true);
    EXPECT_EQ(texts(top, "NAME"), (std::vector<std::string>{"NAME", "carol"}));
    EXPECT_TRUE(db->fetchFromDatabaseSync("People", std::vector<std::string>{}, DBConditions{}, 0, "", false)
                    .values.empty());
    const auto byText = db->fetchWithWhereClauseSync("People", {"NAME"}, " WHERE AGE < 30", 0, "", false);
    EXPECT_EQ(texts(byText, "NAME"), (std::vector<std::string>{"bob"}));
    const auto missing = db->fetchFromDatabaseSync("Nowhere", DBConditions{}, 0, "", false);
    EXPECT_EQ(missing.status, QueryStatus::Failed);
    EXPECT_TRUE(log.contains("Issue with preparing DB statement for fetchFromDatabase: ", "Warn"));
    EXPECT_EQ(db->fetchIntegerRow("SELECT AGE, FLAGS FROM People WHERE NAME = 'bob'"),
              (std::vector<int64_t>{25, 2}));
    EXPECT_TRUE(db->fetchIntegerRow("SELECT AGE FROM People WHERE 0").empty());
    // Six fetch calls came before this and three are counted, so some of the ways of reading used
    // above do not add to fetchOperations.
    const auto statistics = db->getOperationStatistics();
    EXPECT_EQ(statistics.insertOperations.load(), 1u);
    EXPECT_EQ(statistics.fetchOperations.load(), 3u);
}

// Whole-table reads size their result from the rowid range, a bound that is loose after deletes
// and missing for tables without rowids; the rows read back must not depend on it.
TEST_F(DataOperationsTest, WholeTableReadsGiveEveryRowWhateverTheRowids)
{
    struct Case {
        const char* what;
        const char* tableOptions;
        std::vector<int64_t> ids;
    };
    std::vector<int64_t> dense(700);
    for (size_t i = 0; i < dense.size(); ++i) {
        dense[i] = static_cast<int64_t>(i) + 1;
    }
    const std::vector<Case> cases = {
        {"dense rowids", "", dense},
        {"sparse and extreme rowids", "", {-9000000000000000000, -5, 0, 3, 9000000000000000000}},
        {"one row", "", {42}},
        {"empty table", "", {}},
        {"no rowid: the result grows row by row", " WITHOUT ROWID", dense},
        {"no rowid, empty", " WITHOUT ROWID", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db->execute("DROP TABLE IF EXISTS Mixed;", true);
        db->execute(std::string("CREATE TABLE Mixed(ID INTEGER PRIMARY KEY, NAME TEXT, SCORE REAL, DATA BLOB, NOTE TEXT)") +
                        c.tableOptions + ";",
                    true);
        std::vector<std::vector<DBType>> rows;
        std::vector<DBType> expected;
        for (const int64_t id : c.ids) {
            const std::string name = "row " + std::to_string(id) + std::string(id % 2 == 0 ? 20 : 1, 'x');
            // The zero in the middle would cut the data short if it were handled as a C string.
            // The score below ends in .5, which a float holds exactly at this size, so the values
            // can be compared for equality.
            const std::vector<uint8_t> data{static_cast<uint8_t>(id), 0, 0xff};
            const float score = static_cast<float>(id % 1000) + 0.5f;
            rows.push_back({id, name, score, data});
            // NOTE is never written: NULL reads back as the empty text.
            expected.insert(expected.end(), {DBType(id), DBType(name), DBType(score), DBType(data), DBType()});
        }
        if (!rows.empty()) {
            ASSERT_TRUE(db->insertIntoDatabaseSync("Mixed", {"ID", "NAME", "SCORE", "DATA"}, rows, true, true));
        }

        // No order is asked for. SQLite scans both kinds of table by primary key, so this matches
        // as long as the id lists above stay ascending.
        const auto all = db->fetchFromDatabaseSync("Mixed", DBConditions{}, 0, "", false);
        ASSERT_TRUE(all.ok());
        EXPECT_EQ(all.rowCount(), c.ids.size());
        EXPECT_EQ(all.values, expected);
        const auto named = db->fetchWithWhereClauseSync("Mixed", std::vector<std::string>{"*"}, std::string(), 0, "", false);
        EXPECT_EQ(named.values, expected);
        const auto limited = db->fetchFromDatabaseSync("Mixed", DBConditions{}, 2, "ID", false);
        // Two rows of five columns make ten values; a table with one row gives 5 and an empty one
        // 0.
        EXPECT_EQ(limited.values,
                  std::vector<DBType>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(
                                                                          std::min<size_t>(expected.size(), 10))));
    }
}

TEST_F(DataOperationsTest, SlowOperationsAreLoggedWithKindTableAndCount)
{
    addPeople();
    // Only this thread's readings advance the clock: the logger reads it too.
    const auto testThread = std::this_thread::get_id();
    std::atomic<int64_t> now{1000};
    std::atomic<int64_t> step{150};
    // fetch_add returns the old value, so two successive readings on this thread differ by one
    // step: 1000 and then 1150 give the 150 ms expected below.
    dovra::time::systemTimeSource.set([&] {
        return std::this_thread::get_id() == testThread ? now.fetch_add(step.load()) : now.load();
    });
    (void)db->fetchFromDatabaseSync("People", DBConditions{{"AGE", 1, Op::GreaterThan}}, 0, "", false);
    // All four people match the condition, so the 1 in brackets is not the number of rows read.
    // For the insert below, two rows give 2.
    EXPECT_TRUE(log.contains("SELECT on People (1) took 150 ms", "Warn"));
    ASSERT_TRUE(db->deleteFromDatabaseSync("People", {{{"NAME", "bob", Op::Equal}}}, false));
    EXPECT_FALSE(log.contains("DELETE on People")) << "150 ms is within the write limit";
    // A step of 300 ms is over the write limit that 150 ms stayed within; the read was already
    // reported at 150 ms, so reads have the lower limit.
    step.store(300);
    ASSERT_TRUE(db->insertIntoDatabaseSync("People", {"NAME", "AGE"}, {{"eve", 1}, {"fay", 2}}, false, false));
    EXPECT_TRUE(log.contains("INSERT on People (2) took 300 ms", "Warn"));
}

TEST_F(DataOperationsTest, QueuedOperationsRunOnTheWorkerAndAlwaysComplete)
{
    // Two inserts and two updates count this latch down. Those refused for missing rows or
    // conditions must still call back, or a caller waiting for completion would hang.
    Latch done;
    db->insertIntoDatabase("People", {"NAME", "AGE"}, {{"alice", 30}, {"bob", 25}}, false, [&] { done.countDown(); },
                           TASK_URGENCY_NORMAL, true, DOVRA_SOURCE_LOCATION);
    db->insertIntoDatabase("People", {"NAME"}, {}, false, [&] { done.countDown(); }, TASK_URGENCY_NORMAL, true,
                           DOVRA_SOURCE_LOCATION);
    EXPECT_TRUE(asserted("Assertion failed: !arguments.empty() with message: People"));
    db->updateDatabase("People", {"AGE"}, {31}, {{"NAME", "alice", Op::Equal}}, [&] { done.countDown(); },
                       TASK_URGENCY_NORMAL, false);
    db->updateDatabase("People", {"AGE"}, {99}, {}, [&] { done.countDown(); }, TASK_URGENCY_NORMAL, false);
    EXPECT_TRUE(asserted("Assertion failed: !whereConditions.empty() with message: People"));
    std::promise<std::thread::id> deleteThread;
    db->deleteFromDatabase("People", {{{"NAME", "bob", Op::Equal}}},
                           [&] { deleteThread.set_value(std::this_thread::get_id()); }, false);
    std::promise<QueryResults> fetched;
    db->fetchFromDatabase("People", std::vector<std::string>{"NAME", "AGE"}, {},
                          [&](const QueryResults& results) { fetched.set_value(results); }, 0, "NAME", false,
                          DOVRA_SOURCE_LOCATION);
    EXPECT_TRUE(done.waitFor(1)) << "an insert without rows completes at once";

    db->initThreadPool();
    ASSERT_TRUE(done.waitFor(4));
    const auto workerThread = deleteThread.get_future().get();
    EXPECT_NE(workerThread, std::this_thread::get_id());

    // The fetch was posted at the head of the queue: it ran before the writes.
    EXPECT_TRUE(fetched.get_future().get().values.empty());
    // alice at 31 and no bob fit the order in which the writes were posted: insert, update,
    // delete. The refused update would have left 99.
    const auto now = db->fetchFromDatabaseSync("People", std::vector<std::string>{"NAME", "AGE"}, DBConditions{}, 0,
                                               "NAME", false);
    EXPECT_EQ(texts(now, "NAME"), (std::vector<std::string>{"alice"}));
    EXPECT_EQ(now.int64At(1), 31);
    // The callbacks signal from inside their tasks, so having waited for them does not mean that
    // the tasks have ended; the pool is stopped before the statistics are read.
    db->stopThreadPool();
    const auto statistics = db->getOperationStatistics();
    EXPECT_EQ(statistics.tasksByName.count("insertIntoDatabase::People"), 1u);
    EXPECT_EQ(statistics.tasksByName.count("fetchFromDatabase::People"), 1u);
}

TEST_F(DataOperationsTest, BoundValuesNeverReachTheLog)
{
    const std::string token = "eyJ-secret-refresh-token-0451";
    auto traced = makeWrapper("store.db", wrapper_test::kKey, true);
    log.clear();
    ASSERT_TRUE(traced->insertIntoDatabaseSync("People", {"NAME", "AGE"}, {{token, 1}}, false, false));
    // The second row breaks the CHECK, so the failure path runs with the token among its values.
    // The first row is undone too, which the row count of 1 below relies on.
    EXPECT_FALSE(traced->insertIntoDatabaseSync("People", {"NAME", "AGE"}, {{token, 2}, {token, -5}}, false, false));
    ASSERT_TRUE(traced->updateDatabaseSync("People", {"NAME"}, {token + "2"}, {{"NAME", token, Op::Equal}}, false));
    EXPECT_EQ(traced->fetchFromDatabaseSync("People", DBConditions{{"NAME", items({{token, 1}}), Op::NotIn}}, 0, "",
                                            false)
                  .rowCount(),
              1u);
    (void)traced->fetchFromDatabaseSync("Nowhere", DBConditions{{"NAME", token, Op::Equal}}, 0, "", false);
    EXPECT_TRUE(traced->deleteFromDatabaseSync("People", {{{"NAME", token + "2", Op::Equal}}}, false));
    // Without this check the last one could pass simply because no statements were traced.
    EXPECT_TRUE(log.contains("INSERT OR REPLACE INTO", "Debug")) << "the statement trace is on";
    EXPECT_TRUE(log.neverMentions("secret-refresh"));
}

} // namespace
