#pragma once

#include "Utilities/Overrideable.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace database {

// Every SQLite failure of the storage layer travels as this exception; the wrapper operations
// catch it at their boundary.
class SQLiteException : public std::logic_error {
public:
    SQLiteException(int32_t code, const std::string& message, std::string detail = {});

    int32_t code() const { return mCode; }
    // As a rule SQLite's own error text for the failure; may be empty.
    const std::string& detail() const { return mDetail; }
    // what() + ", " + describeErrorCode(code()).
    std::string describe() const;

private:
    int32_t mCode;
    std::string mDetail;
};

using OpenSignature = int(const char* filename, sqlite3** handle, int flags, const char* vfs);
using CloseSignature = int(sqlite3* handle);

// Stand between the connections and SQLite so tests can fail an open or a close.
extern dovra::overrideable<OpenSignature> sqliteOpenFunction;
extern dovra::overrideable<CloseSignature> sqliteCloseFunction;

using BusyTimeoutSignature = int();

// How long a statement waits for another connection's lock before it fails as busy (500 ms).
// Tests of locked stores shorten it instead of waiting.
extern dovra::overrideable<BusyTimeoutSignature> busyTimeoutMs;

// Open flags the wrapper passes.
constexpr int kOpenReadOnly = 1;       // SQLITE_OPEN_READONLY
constexpr int kOpenReadWriteCreate = 6; // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE

// One SQLite connection. Calls may come from several threads at once: the connection takes no
// lock and relies on SQLite's serialisation of calls on one connection (a thread-safe build).
class SQLiteConnection {
public:
    SQLiteConnection() = default;
    // Closes the connection; a failure is logged and dropped.
    ~SQLiteConnection();
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;

    // Opens and sets up the connection: error log and statement trace when asked, the busy
    // time-out (busyTimeoutMs), the key (an empty key leaves the file unencrypted), extended
    // result codes. Does not check that the key fits the file: the first statement that reads it
    // fails instead. Whatever step fails, the connection is closed again before the exception
    // leaves: a failed open never leaves a handle behind.
    void open(const std::string& path, const std::vector<uint8_t>& key, bool logErrors, bool traceStatements,
              int flags);
    // Throws "Failed to close sqlite database cleanly" when SQLite refuses; the handle then stays
    // open so the owner may try again.
    void close();
    // Throws "Failed to execute query " + sql with SQLite's error text as detail.
    void execute(const std::string& sql);
    // The caller checks the result code.
    int prepare(const std::string& sql, sqlite3_stmt** statement);
    std::string getErrorMsg() const;
    bool isReadOnly() const;
    bool isOpen() const { return mDatabase != nullptr; }

    // For the statement operations of the wrapper.
    sqlite3* handle() const { return mDatabase; }

private:
    // The steps of open() after the handle exists.
    void setUp(const std::vector<uint8_t>& key, bool traceStatements);
    void releaseAfterFailedOpen() noexcept;

    sqlite3* mDatabase = nullptr;
};

// 0 (OK), 100 (ROW) and 101 (DONE) are success.
bool isSuccess(int32_t code);

// Returns for a success code; otherwise logs at Error once and throws SQLiteException.
void throwIfError(int32_t code, const std::string& message, const std::string& detail = {});

// SQLite's constant name for the code ("SQLITE_CORRUPT_VTAB"); "SQLITE_ERROR_UNKNOWN" otherwise.
std::string resultCodeName(int32_t code);
// "error_code: 5 (SQLITE_BUSY)".
std::string describeErrorCode(int32_t code);

} // namespace database
