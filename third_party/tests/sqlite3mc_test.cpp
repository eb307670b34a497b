// The stores need a SQLite that encrypts with the SQLCipher v4 scheme and has FTS5.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class TempDb {
public:
    TempDb()
        : path_(std::filesystem::temp_directory_path() /
                ("sqlite3mc_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
    {
        std::filesystem::remove(path_);
    }
    ~TempDb() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

sqlite3* openWithKey(const std::string& path, const std::string& key)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    if (sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size())) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

int exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

std::string firstRowText(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        auto* text = sqlite3_column_text(stmt, 0);
        out = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(stmt);
    return out;
}

} // namespace

TEST(Sqlite3mc, KeyedStoreIsUnreadableWithoutTheRightKey)
{
    TempDb file;
    const std::string key(32, '\x5a');
    {
        sqlite3* db = openWithKey(file.path(), key);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(exec(db, "CREATE TABLE kv(k TEXT, v TEXT); INSERT INTO kv VALUES('greeting','hello');"), SQLITE_OK);
        sqlite3_close(db);
    }

    std::ifstream raw(file.path(), std::ios::binary);
    std::string header(16, '\0');
    raw.read(header.data(), 16);
    EXPECT_NE(header, std::string("SQLite format 3\0", 16)) << "the store file must not be plain SQLite";

    {
        sqlite3* db = openWithKey(file.path(), std::string(32, '\x11'));
        ASSERT_NE(db, nullptr) << "keying itself succeeds; the first read must fail";
        EXPECT_EQ(exec(db, "SELECT count(*) FROM sqlite_master;"), SQLITE_NOTADB);
        sqlite3_close(db);
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_NE(exec(db, "SELECT count(*) FROM sqlite_master;"), SQLITE_OK) << "no key, no data";
        sqlite3_close(db);
    }
    {
        sqlite3* db = openWithKey(file.path(), key);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(firstRowText(db, "SELECT v FROM kv WHERE k='greeting';"), "hello");
        sqlite3_close(db);
    }
}

TEST(Sqlite3mc, DefaultCipherIsSqlCipherAndFts5IsAvailable)
{
    TempDb file;
    sqlite3* db = openWithKey(file.path(), "passphrase");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(firstRowText(db, "SELECT sqlite3mc_config('default:cipher');"), "sqlcipher");
    EXPECT_EQ(firstRowText(db, "SELECT sqlite_compileoption_used('THREADSAFE=1');"), "1");
    ASSERT_EQ(exec(db, "CREATE VIRTUAL TABLE docs USING fts5(body);"
                       "INSERT INTO docs VALUES('headset firmware upgrade'),('camera preview');"),
              SQLITE_OK);
    EXPECT_EQ(firstRowText(db, "SELECT body FROM docs WHERE docs MATCH 'firm*';"), "headset firmware upgrade");
    sqlite3_close(db);
}

TEST(Sqlite3mc, NullKeyIsRefusedByThisBuild)
{
    // The store layer relies on this: sqlite3_key with no key answers an error here.
    TempDb file;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_key(db, nullptr, 0), SQLITE_ERROR);
    sqlite3_close(db);
}
