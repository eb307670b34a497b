/*
 * Runs SQLiteConnection against real SQLite databases: opening with and without a key, executing
 * and preparing SQL, closing, and turning failures into an SQLiteException with code, message and
 * detail. Some tests replace the open or close call through two shared hooks, which the fixture
 * resets afterwards; it also clears the shared log beforehand. Where a store is opened again, the
 * first connection lives in an inner scope, so its destructor closes the file first. The last
 * tests check result codes alone, without a store.
 */
#include "Services/DataWarehouse/SQLite/SQLiteConnection.h"

#include "testing/LogCapture.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using database::SQLiteConnection;
using database::SQLiteException;

namespace {

// The key is 32 bytes long and has a zero as its second byte, so code that handled it as a C
// string would use one byte of it.
const std::vector<uint8_t> kKey = {0x01, 0x00, 0xfe, 0x42, 0x13, 0x37, 0x00, 0x99, 0x10, 0x20, 0x30, 0x40, 0x50,
                                   0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0, 0xf0, 0xff, 0x0f, 0x1f,
                                   0x2f, 0x3f, 0x4f, 0x5f, 0x6f, 0x7f};

std::string fileHeader(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Prefilled with zeros, so a missing or shorter file yields a string that differs from the
    // plain header.
    std::string header(16, '\0');
    in.read(header.data(), 16);
    return header;
}

// The explicit length keeps the final NUL, which is part of the 16-byte header. Without it the
// string would end after 15 characters and never equal what fileHeader() returns.
const std::string kPlainHeader("SQLite format 3\0", 16);

// Runs `body` and hands back the exception it throws.
template <typename Body>
SQLiteException thrownBy(Body body)
{
    try {
        body();
    } catch (const SQLiteException& e) {
        return e;
    }
    // Marks the test as failed but still returns a placeholder, so the caller's checks on code and
    // text can run.
    ADD_FAILURE() << "no SQLiteException";
    return SQLiteException(0, "none");
}

class SQLiteConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { log.clear(); }
    void TearDown() override
    {
        // The hooks may hold references to locals of the test body, which are gone by now, so they
        // must not survive into the next test. Connections local to the body have already been
        // destroyed and still closed through the hook.
        database::sqliteOpenFunction.reset();
        database::sqliteCloseFunction.reset();
    }

    std::string storePath(const std::string& name = "store.db") const { return (folder / name).string(); }

    testing_support::TempDataFolder folder{"sqlite-connection"};
    testing_support::LogCapture& log = testing_support::LogCapture::instance();
};

} // namespace

TEST_F(SQLiteConnectionTest, KeyedStoreFileIsEncryptedAndReadsBackWithItsKey)
{
    {
        SQLiteConnection connection;
        connection.open(storePath(), kKey, false, false, database::kOpenReadWriteCreate);
        connection.execute("CREATE TABLE KeyValue(KEY TEXT, VALUE TEXT); INSERT INTO KeyValue VALUES('k','v');");
    }
    EXPECT_NE(fileHeader(folder / "store.db"), kPlainHeader);

    SQLiteConnection connection;
    connection.open(storePath(), kKey, false, false, database::kOpenReadWriteCreate);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(connection.prepare("SELECT VALUE FROM KeyValue", &statement), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // The text belongs to the statement and has to be compared before the statement is finalized.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "v");
    sqlite3_finalize(statement);
}

TEST_F(SQLiteConnectionTest, WrongKeyOpensButFailsOnTheFirstRead)
{
    {
        SQLiteConnection connection;
        connection.open(storePath(), kKey, false, false, database::kOpenReadWriteCreate);
        connection.execute("CREATE TABLE t(a);");
    }
    auto wrongKey = kKey;
    // Flips one bit, turning the first byte from 0x01 into 0x00.
    wrongKey[0] ^= 1;
    SQLiteConnection connection;
    // Opening succeeds because the key is first put to use when a page is read. A caller that
    // needs to know whether the key fits has to run a query that reads the file, as the next
    // statement does.
    connection.open(storePath(), wrongKey, false, false, database::kOpenReadWriteCreate);
    const auto error = thrownBy([&] { connection.execute("SELECT count(*) FROM sqlite_master;"); });
    EXPECT_EQ(error.code(), SQLITE_NOTADB);
    EXPECT_STREQ(error.what(), "Failed to execute query SELECT count(*) FROM sqlite_master;");
    EXPECT_FALSE(error.detail().empty());

    // Without a key the encrypted pages are taken as plain ones, so the first read fails here too.
    SQLiteConnection unkeyed;
    unkeyed.open(storePath(), {}, false, false, database::kOpenReadWriteCreate);
    EXPECT_THROW(unkeyed.execute("SELECT count(*) FROM sqlite_master;"), SQLiteException);
}

TEST_F(SQLiteConnectionTest, EmptyKeyLeavesAPlainStore)
{
    {
        SQLiteConnection connection;
        connection.open(storePath("plain.db"), {}, false, false, database::kOpenReadWriteCreate);
        connection.execute("CREATE TABLE t(a);");
    }
    EXPECT_EQ(fileHeader(folder / "plain.db"), kPlainHeader);
}

TEST_F(SQLiteConnectionTest, AKeyThatCannotBeAppliedIsReportedAndItsHandleClosed)
{
    sqlite3* opened = nullptr;
    std::vector<sqlite3*> closed;
    // Forwards to the real function and only notes the handle, so the test can tell later that
    // this same handle was closed.
    database::sqliteOpenFunction.set([&](const char* name, sqlite3** handle, int flags, const char* vfs) {
        const int code = sqlite3_open_v2(name, handle, flags, vfs);
        opened = *handle;
        return code;
    });
    database::sqliteCloseFunction.set([&](sqlite3* handle) {
        closed.push_back(handle);
        return sqlite3_close(handle);
    });
    // This SQLite refuses keys for in-memory databases: a real failure of the key call.
    SQLiteConnection connection;
    const auto error = thrownBy([&] { connection.open(":memory:", kKey, false, false, database::kOpenReadWriteCreate); });
    EXPECT_EQ(error.code(), SQLITE_ERROR);
    EXPECT_STREQ(error.what(), "Couldn't apply encryption key");
    EXPECT_NE(error.detail().find("not supported"), std::string::npos) << error.detail();
    EXPECT_EQ(log.count("Couldn't apply encryption key", "Error"), 1u);
    EXPECT_FALSE(connection.isOpen());
    // Rules out a match between two null handles in the comparison that follows.
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(closed, std::vector<sqlite3*>{opened}) << "closed once, before the exception left open()";
    // After the failed key call the connection must refuse work, or the table would be written to
    // an unencrypted database.
    EXPECT_THROW(connection.execute("CREATE TABLE plain(a);"), SQLiteException);
}

TEST_F(SQLiteConnectionTest, AHandleTheCloseHookRefusesAfterAFailedOpenIsStillReleased)
{
    // Only the ASan leak check sees the difference: the handle must not be leaked.
    database::sqliteCloseFunction.set([](sqlite3*) { return SQLITE_BUSY; });
    // The hook reports busy and closes nothing, so open() has to release the handle by some other
    // way than the hook.
    SQLiteConnection connection;
    EXPECT_THROW(connection.open(":memory:", kKey, false, false, database::kOpenReadWriteCreate), SQLiteException);
    EXPECT_FALSE(connection.isOpen());
}

TEST_F(SQLiteConnectionTest, PassesFlagsToTheOpenFunctionWithoutVfs)
{
    // A read-only open cannot create a file, so one has to exist. SQLite accepts an empty file as
    // an empty database.
    folder.writeFile("ro.db", "");
    std::vector<int> flags;
    database::sqliteOpenFunction.set([&](const char* name, sqlite3** handle, int f, const char* vfs) {
        flags.push_back(f);
        EXPECT_EQ(vfs, nullptr);
        return sqlite3_open_v2(name, handle, f, vfs);
    });
    SQLiteConnection readOnly;
    readOnly.open(storePath("ro.db"), {}, false, false, database::kOpenReadOnly);
    EXPECT_TRUE(readOnly.isReadOnly());
    SQLiteConnection readWrite;
    readWrite.open(storePath("rw.db"), {}, false, false, database::kOpenReadWriteCreate);
    EXPECT_FALSE(readWrite.isReadOnly());
    // 1 is SQLITE_OPEN_READONLY; 6 is SQLITE_OPEN_READWRITE (2) plus SQLITE_OPEN_CREATE (4).
    EXPECT_EQ(flags, (std::vector<int>{1, 6}));
}

TEST_F(SQLiteConnectionTest, FailedOpenIsLoggedOnceAndLeavesTheConnectionClosed)
{
    SQLiteConnection connection;
    // The create flag makes a missing file but no missing folders, so this path fails with
    // SQLITE_CANTOPEN.
    const auto error = thrownBy(
        [&] { connection.open(storePath("missing/folder/store.db"), {}, false, false, database::kOpenReadWriteCreate); });
    EXPECT_EQ(error.code(), SQLITE_CANTOPEN);
    EXPECT_STREQ(error.what(), "Couldn't open the persistent database");
    // A failed open carries no detail text, and describe() then goes straight from the message to
    // the code. The log line keeps the separator, which is why it ends in a comma and a space.
    EXPECT_EQ(error.detail(), "");
    EXPECT_EQ(error.describe(), "Couldn't open the persistent database, error_code: 14 (SQLITE_CANTOPEN)");
    EXPECT_FALSE(connection.isOpen());
    EXPECT_EQ(log.count("Error code for exception: 14, error string: SQLITE_CANTOPEN,Couldn't open the persistent "
                        "database, ",
                        "Error"),
              1u);
}

TEST_F(SQLiteConnectionTest, FailedCloseThrowsAndTheDestructorSwallowsIt)
{
    int closeCalls = 0;
    database::sqliteCloseFunction.set([&](sqlite3*) {
        ++closeCalls;
        return SQLITE_BUSY;
    });
    {
        SQLiteConnection connection;
        connection.open(storePath(), {}, false, false, database::kOpenReadWriteCreate);
        EXPECT_THROW(connection.close(), SQLiteException);
        // A refused close keeps the handle, so the connection still counts as open and the
        // destructor will try again.
        EXPECT_TRUE(connection.isOpen());
        // Removes the entries of the explicit close, so that the count below covers the destructor
        // alone.
        log.clear();
    }
    // One call came from close() and one from the destructor.
    EXPECT_EQ(closeCalls, 2);
    EXPECT_EQ(log.count("Failed to close sqlite database cleanly", "Error"), 1u);
}

TEST_F(SQLiteConnectionTest, ExecuteFailureCarriesSqliteText)
{
    SQLiteConnection connection;
    connection.open(storePath(), {}, false, false, database::kOpenReadWriteCreate);
    // The message names the statement that failed, while SQLite's own explanation is kept apart in
    // detail().
    const auto error = thrownBy([&] { connection.execute("SELECT * FROM NoSuchTable"); });
    EXPECT_EQ(error.code(), SQLITE_ERROR);
    EXPECT_STREQ(error.what(), "Failed to execute query SELECT * FROM NoSuchTable");
    EXPECT_EQ(error.detail(), "no such table: NoSuchTable");
    sqlite3_stmt* statement = nullptr;
    // Unlike execute(), prepare() returns the code instead of throwing. The statement stays null,
    // and the reason has to be fetched with getErrorMsg().
    EXPECT_EQ(connection.prepare("SELEC nonsense", &statement), SQLITE_ERROR);
    EXPECT_EQ(statement, nullptr);
    EXPECT_EQ(connection.getErrorMsg(), "near \"SELEC\": syntax error");
}

TEST_F(SQLiteConnectionTest, UnopenedConnectionRefusesWorkWithoutCrashing)
{
    SQLiteConnection connection;
    sqlite3_stmt* statement = nullptr;
    // Without a handle prepare() answers with a code and execute() throws, the same division as on
    // an open connection. Closing is a harmless no-op.
    EXPECT_EQ(connection.prepare("SELECT 1", &statement), SQLITE_MISUSE);
    EXPECT_THROW(connection.execute("SELECT 1"), SQLiteException);
    EXPECT_FALSE(connection.isReadOnly());
    EXPECT_NO_THROW(connection.close());
}

TEST_F(SQLiteConnectionTest, StatementTraceNeverShowsBoundValues)
{
    SQLiteConnection connection;
    // The fourth argument, true here, turns on the statement trace.
    connection.open(storePath(), kKey, false, true, database::kOpenReadWriteCreate);
    connection.execute("CREATE TABLE Credentials(TYPE TEXT, VALUE TEXT);");
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(connection.prepare("INSERT INTO Credentials VALUES(?, ?)", &statement), SQLITE_OK);
    // SQLITE_STATIC makes SQLite keep the pointer without copying, which suits literals because
    // they outlive the statement.
    sqlite3_bind_text(statement, 1, "refresh", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, "top-secret-token-value", -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);

    // The trace logs the SQL as written, with its placeholders. Sensitive values therefore have to
    // be bound: a value put into the SQL text would appear in the log just as the CREATE statement
    // does.
    EXPECT_TRUE(log.contains("INSERT INTO Credentials VALUES(?, ?)", "Debug"));
    EXPECT_TRUE(log.contains("CREATE TABLE Credentials", "Debug"));
    EXPECT_TRUE(log.neverMentions("top-secret-token-value"));
}

TEST(SQLiteResultCodes, SuccessCodesNeitherLogNorThrow)
{
    auto& log = testing_support::LogCapture::instance();
    log.clear();
    // 100 (SQLITE_ROW) and 101 (SQLITE_DONE) are ordinary results of a step, so a plain test for
    // nonzero would wrongly treat them as errors.
    for (int code : {0, 100, 101}) {
        EXPECT_NO_THROW(database::throwIfError(code, "never")) << code;
    }
    EXPECT_FALSE(log.contains("never"));
    EXPECT_THROW(database::throwIfError(SQLITE_FULL, "full"), SQLiteException);
}

TEST(SQLiteResultCodes, NamesFollowSqlitesConstants)
{
    // Extended codes hold the primary code in their low byte: 2067 is 8 * 256 + 19, a form of
    // SQLITE_CONSTRAINT. The lookup does not fall back to that primary code. 257 has low byte 1
    // but gives SQLITE_ERROR_UNKNOWN, not SQLITE_ERROR, as do the unassigned 29 and the negative
    // -1.
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {0, "SQLITE_OK"},
        {1, "SQLITE_ERROR"},
        {5, "SQLITE_BUSY"},
        {11, "SQLITE_CORRUPT"},
        {26, "SQLITE_NOTADB"},
        {27, "SQLITE_NOTICE"},
        {28, "SQLITE_WARNING"},
        {29, "SQLITE_ERROR_UNKNOWN"},
        {100, "SQLITE_ROW"},
        {101, "SQLITE_DONE"},
        {256, "SQLITE_OK_LOAD_PERMANENTLY"},
        {257, "SQLITE_ERROR_UNKNOWN"}, // SQLITE_ERROR_MISSING_COLLSEQ has no entry
        {261, "SQLITE_BUSY_RECOVERY"},
        {267, "SQLITE_CORRUPT_VTAB"},
        {513, "SQLITE_ERROR_UNKNOWN"}, // SQLITE_ERROR_RETRY
        {522, "SQLITE_IOERR_SHORT_READ"},
        {1555, "SQLITE_CONSTRAINT_PRIMARYKEY"},
        {2067, "SQLITE_CONSTRAINT_UNIQUE"},
        {2570, "SQLITE_IOERR_DELETE"},
        {5898, "SQLITE_IOERR_DELETE_NOENT"},
        {6410, "SQLITE_IOERR_GETTEMPPATH"},
        {6666, "SQLITE_IOERR_CONVPATH"},
        {7178, "SQLITE_ERROR_UNKNOWN"}, // SQLITE_IOERR_VNODE
        {-1, "SQLITE_ERROR_UNKNOWN"},
    };
    for (const auto& [code, name] : cases) {
        EXPECT_EQ(database::resultCodeName(code), name) << code;
    }
    EXPECT_EQ(database::describeErrorCode(5), "error_code: 5 (SQLITE_BUSY)");
}
