// The stores need a SQLite that encrypts with the SQLCipher v4 scheme and has FTS5.
#include "testing/TestPaths.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Checks that the linked SQLite encrypts its stores and that stores pass both ways between it and
// a separate SQLCipher 4 program. Each test that opens a store works on its own temporary file.
// Library access goes through a keyed connection, and the peer runs as a child process whose exit
// code and standard output are compared. A wrong key shows only at the first read, so the key
// checks run a query after opening. Connections are closed before another one, or the peer, opens
// the same file.
extern char** environ;

namespace {

// The path joins the process id and the running test's name, so parallel test processes don't
// share a store. Two objects in one test would get the same path, and one can only be built while
// a test is running.
class TempDb {
public:
    TempDb()
        : path_(std::filesystem::temp_directory_path() /
                ("sqlite3mc_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
    {
        // Clears a leftover from an earlier process with the same id, whose table or key would
        // upset the test. A missing file is no error.
        std::filesystem::remove(path_);
    }
    ~TempDb() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Returns an open connection the caller must close, or null when opening or keying fails. The key
// goes in with its length, so zero bytes inside it count. Success does not prove the key fits an
// existing file.
sqlite3* openWithKey(const std::string& path, const std::string& key)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must still be closed;
        // closing null does nothing.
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

// An SQL error, no row, a NULL and an empty text all come back as "", so callers compare with a
// non-empty text.
std::string firstRowText(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        auto* text = sqlite3_column_text(stmt, 0);
        // Copied here because the text belongs to the statement and is gone once that is
        // finalized.
        out = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(stmt);
    return out;
}

struct PeerRun {
    // Stays -1 when the peer never started, and is -1 too when a signal ended it, so it matches no
    // real exit code.
    int exitCode = -1;
    std::string out;
};

// Runs the stand-alone SQLCipher 4 program (argv, no shell) and collects what it prints.
PeerRun runPeer(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string program = testing_support::testPath("SQLCIPHER4_PEER");
    argv.push_back(program.data());
    // The argument array needs writable pointers. These copies, and the program path above, must
    // stay alive and unresized until the spawn call has used them.
    std::vector<std::string> copies = args;
    for (auto& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is captured. The peer's SQLite message goes to standard error, so it
    // appears beside the test's own output and not in the compared text.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    PeerRun run;
    // The spawn call returns its error number directly; there is then no child to wait for.
    if (spawned != 0) {
        ::close(fds[0]);
        ADD_FAILURE() << "could not start " << program;
        return run;
    }
    char buffer[512];
    ssize_t got = 0;
    // Reads to the end before waiting for the child, which would otherwise block on a full pipe.
    // The end arrives only because the parent has already closed its own write end.
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        run.out.append(buffer, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Keys travel as hex because a program argument ends at its first zero byte. The loop variable is
// unsigned so that a high byte gives a valid index: 0x9f becomes 9 and 15, written "9f".
std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0xf];
    }
    return hex;
}

// Store keys are random bytes: this one holds a zero and high bytes, as real ones do.
const std::string kStoreKey = std::string("\x00\x9f\x41\xff", 4) + std::string(28, '\x5a');
// Differs from the store key only in the fourth byte, after the leading zero. Code that cut keys
// at a zero byte would see both as equal, and the wrong-key checks would fail.
const std::string kWrongKey = std::string("\x00\x9f\x41\xfe", 4) + std::string(28, '\x5a');
constexpr int kNotADatabase = 26; // SQLITE_NOTADB as the peer prints it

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
    // The plain header is 15 characters and a zero byte, hence the explicit length of 16.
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
    // The value -1 asks for the current setting without changing it.
    EXPECT_EQ(sqlite3mc_config_cipher(db, "sqlcipher", "default:legacy", -1), 4) << "SQLCipher 4's own page layout";
    EXPECT_EQ(firstRowText(db, "SELECT sqlite_compileoption_used('THREADSAFE=1');"), "1");
    ASSERT_EQ(exec(db, "CREATE VIRTUAL TABLE docs USING fts5(body);"
                       "INSERT INTO docs VALUES('headset firmware upgrade'),('camera preview');"),
              SQLITE_OK);
    // The prefix search finds "firmware" in the first row and nothing in the second.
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

TEST(SqlCipher4Compatibility, PeerIsAnIndependentSqlCipher4Build)
{
    const PeerRun run = runPeer({"version"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // Matches only at position 0, so "14.2" would not pass.
    EXPECT_EQ(run.out.rfind("4.", 0), 0u) << "cipher_version: " << run.out;
}

TEST(SqlCipher4Compatibility, OurStoreOpensInSqlCipher4OnlyWithItsKey)
{
    TempDb file;
    {
        sqlite3* db = openWithKey(file.path(), kStoreKey);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(exec(db, "CREATE TABLE kv(v TEXT); INSERT INTO kv VALUES('written by us');"), SQLITE_OK);
        sqlite3_close(db);
    }

    // SQLCipher 4 leaves only the 16-byte salt in the clear; the page-size and reserve bytes that
    // follow are encrypted with the rest of the page.
    std::ifstream raw(file.path(), std::ios::binary);
    std::string header(24, '\0');
    raw.read(header.data(), 24);
    EXPECT_NE(header.substr(16, 8), std::string("\x10\x00\x01\x01\x50\x40\x20\x20", 8))
        << "bytes 16-23 of the first page are plain";

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    };
    // The peer opens the file without complaint in all three cases. With a wrong or missing key,
    // preparing its SELECT has to read the schema and fails, which prints "error 26" and exits 1.
    const std::vector<Case> cases = {
        {"right key", {"read", file.path(), toHex(kStoreKey)}, 0, "written by us\n"},
        {"wrong key", {"read", file.path(), toHex(kWrongKey)}, 1, "error " + std::to_string(kNotADatabase) + "\n"},
        {"no key", {"read", file.path()}, 1, "error " + std::to_string(kNotADatabase) + "\n"},
    };
    for (const auto& c : cases) {
        const PeerRun run = runPeer(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
    }
}

TEST(SqlCipher4Compatibility, SqlCipher4StoreOpensHereOnlyWithItsKeyAndStaysReadableThere)
{
    TempDb file;
    // The file doesn't exist yet, so the peer finds no salt to derive from and hands SQLCipher the
    // passphrase itself.
    const PeerRun written = runPeer({"write", file.path(), toHex(kStoreKey), "written by sqlcipher"});
    ASSERT_EQ(written.exitCode, 0) << written.out;

    {
        sqlite3* db = openWithKey(file.path(), kWrongKey);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(exec(db, "SELECT count(*) FROM kv;"), SQLITE_NOTADB) << "wrong key";
        sqlite3_close(db);
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(exec(db, "SELECT count(*) FROM kv;"), SQLITE_NOTADB) << "no key";
        sqlite3_close(db);
    }
    {
        sqlite3* db = openWithKey(file.path(), kStoreKey);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(firstRowText(db, "SELECT v FROM kv;"), "written by sqlcipher");
        // A page we rewrite must stay a SQLCipher 4 page.
        EXPECT_EQ(exec(db, "INSERT INTO kv VALUES('written by us');"), SQLITE_OK);
        sqlite3_close(db);
    }

    // Now the salt exists, so the peer derives the key itself and passes it in raw form: 2 * (32 +
    // 16) hex digits and 3 framing characters, 99 in all. This read therefore also checks that
    // derivation.
    const PeerRun read = runPeer({"read", file.path(), toHex(kStoreKey)});
    EXPECT_EQ(read.exitCode, 0);
    // The peer sorts by rowid, so its own row comes before the one added here.
    EXPECT_EQ(read.out, "written by sqlcipher\nwritten by us\n");
}
