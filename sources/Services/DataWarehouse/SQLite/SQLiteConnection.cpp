/*
 * Wraps one SQLite connection: opens and keys it, runs or prepares statements on it, and closes
 * it. Failures in opening, executing and closing go through throwIfError, which logs them and
 * throws, whereas prepare hands the raw code back to its caller. The handle is non-null just while
 * a connection is held, and the methods test it before use. Opening, closing and the busy timeout
 * go through replaceable functions, whose defaults call SQLite or return a constant. Statements
 * have to be finalised before close, or SQLite refuses to close the connection.
 */
#include "Services/DataWarehouse/SQLite/SQLiteConnection.h"

#include "Utilities/RootLogger.h"

#include <sqlite3.h>

#include <unordered_map>

namespace database {

namespace {

constexpr int kBusyTimeoutMs = 500;
constexpr std::string_view kSourceFile = "sources/Services/DataWarehouse/SQLite/SQLiteConnection";

void logThroughHook(const std::string& message, dovra::RootLoggerLevel::Level level, const char* function)
{
    // The line number passed on is that of this helper, so the function name is what tells the
    // callers apart in the log.
    dovra::logHook(message, level, __LINE__, kSourceFile, function);
}

// Process-wide: SQLite may call it from any thread that uses any connection.
void errorLogCallback(void*, int code, const char* message)
{
    // Tested before the text is built, so a disabled level costs no string work.
    if (!dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Error)) {
        return;
    }
    logThroughHook("Error with SQLite: error code = " + std::to_string(code) + ", message = " +
                       (message ? message : ""),
                   dovra::RootLoggerLevel::Error, "errorLogCallback");
}

// Logs the statement text as written, with its parameters unexpanded: bound values are rows of
// the stores (credentials, tokens, settings) and never go to a log.
int traceCallback(unsigned mask, void*, void* statement, void*)
{
    // For a statement event SQLite passes the prepared statement as the third argument, which is
    // what makes the cast below valid.
    if (mask != SQLITE_TRACE_STMT || !statement ||
        !dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Debug)) {
        return 0;
    }
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql) {
        logThroughHook(sql, dovra::RootLoggerLevel::Debug, "traceCallback");
    }
    return 0;
}

// Pairs a code's number with its own spelling: the # operator takes the argument unexpanded, so
// SQLITE_BUSY gives {5, "SQLITE_BUSY"}.
#define PERIVOX_SQLITE_CODE(name) {name, #name}

// Holds both primary and extended codes. An extended code keeps its primary code in the low byte:
// SQLITE_BUSY_SNAPSHOT is 517, that is 5 + 2 * 256. The two are separate entries, and a lookup
// does not fall back from one to the other.
const std::unordered_map<int32_t, const char*>& codeNames()
{
    // Never destroyed: a store's worker let go by its last task may still name a code while the
    // process exits.
    static const auto* names = new std::unordered_map<int32_t, const char*>{
        PERIVOX_SQLITE_CODE(SQLITE_OK),
        PERIVOX_SQLITE_CODE(SQLITE_ERROR),
        PERIVOX_SQLITE_CODE(SQLITE_INTERNAL),
        PERIVOX_SQLITE_CODE(SQLITE_PERM),
        PERIVOX_SQLITE_CODE(SQLITE_ABORT),
        PERIVOX_SQLITE_CODE(SQLITE_BUSY),
        PERIVOX_SQLITE_CODE(SQLITE_LOCKED),
        PERIVOX_SQLITE_CODE(SQLITE_NOMEM),
        PERIVOX_SQLITE_CODE(SQLITE_READONLY),
        PERIVOX_SQLITE_CODE(SQLITE_INTERRUPT),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR),
        PERIVOX_SQLITE_CODE(SQLITE_CORRUPT),
        PERIVOX_SQLITE_CODE(SQLITE_NOTFOUND),
        PERIVOX_SQLITE_CODE(SQLITE_FULL),
        PERIVOX_SQLITE_CODE(SQLITE_CANTOPEN),
        PERIVOX_SQLITE_CODE(SQLITE_PROTOCOL),
        PERIVOX_SQLITE_CODE(SQLITE_EMPTY),
        PERIVOX_SQLITE_CODE(SQLITE_SCHEMA),
        PERIVOX_SQLITE_CODE(SQLITE_TOOBIG),
        PERIVOX_SQLITE_CODE(SQLITE_CONSTRAINT),
        PERIVOX_SQLITE_CODE(SQLITE_MISMATCH),
        PERIVOX_SQLITE_CODE(SQLITE_MISUSE),
        PERIVOX_SQLITE_CODE(SQLITE_NOLFS),
        PERIVOX_SQLITE_CODE(SQLITE_AUTH),
        PERIVOX_SQLITE_CODE(SQLITE_FORMAT),
        PERIVOX_SQLITE_CODE(SQLITE_RANGE),
        PERIVOX_SQLITE_CODE(SQLITE_NOTADB),
        PERIVOX_SQLITE_CODE(SQLITE_NOTICE),
        PERIVOX_SQLITE_CODE(SQLITE_WARNING),
        PERIVOX_SQLITE_CODE(SQLITE_ROW),
        PERIVOX_SQLITE_CODE(SQLITE_DONE),
        PERIVOX_SQLITE_CODE(SQLITE_OK_LOAD_PERMANENTLY),
        PERIVOX_SQLITE_CODE(SQLITE_BUSY_RECOVERY),
        PERIVOX_SQLITE_CODE(SQLITE_BUSY_SNAPSHOT),
        PERIVOX_SQLITE_CODE(SQLITE_LOCKED_SHAREDCACHE),
        PERIVOX_SQLITE_CODE(SQLITE_READONLY_RECOVERY),
        PERIVOX_SQLITE_CODE(SQLITE_READONLY_CANTLOCK),
        PERIVOX_SQLITE_CODE(SQLITE_READONLY_ROLLBACK),
        PERIVOX_SQLITE_CODE(SQLITE_READONLY_DBMOVED),
        PERIVOX_SQLITE_CODE(SQLITE_ABORT_ROLLBACK),
        PERIVOX_SQLITE_CODE(SQLITE_CORRUPT_VTAB),
        PERIVOX_SQLITE_CODE(SQLITE_CANTOPEN_NOTEMPDIR),
        PERIVOX_SQLITE_CODE(SQLITE_CANTOPEN_ISDIR),
        PERIVOX_SQLITE_CODE(SQLITE_CANTOPEN_FULLPATH),
        PERIVOX_SQLITE_CODE(SQLITE_CANTOPEN_CONVPATH),
        PERIVOX_SQLITE_CODE(SQLITE_CONSTRAINT_CHECK),
        PERIVOX_SQLITE_CODE(SQLITE_CONSTRAINT_COMMITHOOK),
        PERIVOX_SQLITE_CODE(SQLITE_CONSTRAINT_FOREIGNKEY),
        PERIVOX_SQLITE_CODE(SQLITE_CONSTRAINT_FUNCTION),
        PERIVOX_SQLITE_CODE(SQLITE_CONSTRAINT_NOTNULL),
        PERIVOX_SQLITE_CODE(SQLITE_CONSTRAINT_PRIMARYKEY),
        PERIVOX_SQLITE_CODE(SQLITE_CONSTRAINT_TRIGGER),
        PERIVOX_SQLITE_CODE(SQLITE_CONSTRAINT_UNIQUE),
        PERIVOX_SQLITE_CODE(SQLITE_CONSTRAINT_VTAB),
        PERIVOX_SQLITE_CODE(SQLITE_CONSTRAINT_ROWID),
        PERIVOX_SQLITE_CODE(SQLITE_NOTICE_RECOVER_WAL),
        PERIVOX_SQLITE_CODE(SQLITE_NOTICE_RECOVER_ROLLBACK),
        PERIVOX_SQLITE_CODE(SQLITE_WARNING_AUTOINDEX),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_READ),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_SHORT_READ),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_WRITE),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_FSYNC),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_DIR_FSYNC),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_TRUNCATE),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_FSTAT),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_UNLOCK),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_RDLOCK),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_DELETE),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_BLOCKED),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_NOMEM),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_ACCESS),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_CHECKRESERVEDLOCK),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_LOCK),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_CLOSE),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_DIR_CLOSE),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_SHMOPEN),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_SHMSIZE),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_SHMLOCK),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_SHMMAP),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_SEEK),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_DELETE_NOENT),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_MMAP),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_GETTEMPPATH),
        PERIVOX_SQLITE_CODE(SQLITE_IOERR_CONVPATH),
    };
    return *names;
}

#undef PERIVOX_SQLITE_CODE

int defaultOpen(const char* filename, sqlite3** handle, int flags, const char* vfs)
{
    return sqlite3_open_v2(filename, handle, flags, vfs);
}

// Unlike sqlite3_close_v2, sqlite3_close refuses with SQLITE_BUSY while statements are unfinalised
// and leaves the connection open, so the caller learns of the leftover statement.
int defaultClose(sqlite3* handle)
{
    return sqlite3_close(handle);
}

int defaultBusyTimeoutMs()
{
    return kBusyTimeoutMs;
}

} // namespace

// Only the regular open and close calls go through these; the sqlite3_close_v2 fallbacks call
// SQLite directly.
dovra::overrideable<OpenSignature> sqliteOpenFunction(&defaultOpen);
dovra::overrideable<CloseSignature> sqliteCloseFunction(&defaultClose);

// Read once for each opened connection, so a replacement affects only connections opened
// afterwards.
dovra::overrideable<BusyTimeoutSignature> busyTimeoutMs(&defaultBusyTimeoutMs);

SQLiteException::SQLiteException(int32_t code, const std::string& message, std::string detail)
    : std::logic_error(message), mCode(code), mDetail(std::move(detail))
{
}

// Leaves mDetail out. A failed open with code 14 reads "Couldn't open the persistent database,
// error_code: 14 (SQLITE_CANTOPEN)".
std::string SQLiteException::describe() const
{
    return std::string(what()) + ", " + describeErrorCode(mCode);
}

// SQLITE_ROW and SQLITE_DONE are the normal outcomes of stepping a statement, so step results can
// be checked here as well.
bool isSuccess(int32_t code)
{
    return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE;
}

// Logs before throwing, so a handler that swallows the exception still leaves a trace of the
// failure.
void throwIfError(int32_t code, const std::string& message, const std::string& detail)
{
    if (isSuccess(code)) {
        return;
    }
    DOVRA_LOG_ERROR("Error code for exception: " + std::to_string(code) + ", error string: " + resultCodeName(code) +
                    "," + message + ", " + detail);
    throw SQLiteException(code, message, detail);
}

// A code without an entry gets a fixed name; describeErrorCode prints the number beside it, so the
// code itself is not lost.
std::string resultCodeName(int32_t code)
{
    const auto& names = codeNames();
    const auto found = names.find(code);
    return found == names.end() ? "SQLITE_ERROR_UNKNOWN" : found->second;
}

std::string describeErrorCode(int32_t code)
{
    return "error_code: " + std::to_string(code) + " (" + resultCodeName(code) + ")";
}

SQLiteConnection::~SQLiteConnection()
{
    // An exception must not leave a destructor. A failed close leaves mDatabase set, which gives
    // the handler the handle it still has to release.
    try {
        close();
    } catch (const SQLiteException&) {
        // Logged by throwIfError. SQLite still holds the connection: let it go once the last
        // statement is finalised instead of leaking it.
        sqlite3_close_v2(mDatabase);
        mDatabase = nullptr;
    }
}

// Replaces any held connection, then opens and sets up the new one. On an exception from the open
// call or the set-up, the object holds no connection and can be opened again.
void SQLiteConnection::open(const std::string& path, const std::vector<uint8_t>& key, bool logErrors,
                            bool traceStatements, int flags)
{
    // If this close fails it throws, so the old connection stays in place and the new path is not
    // opened.
    if (mDatabase) {
        // The owner is expected to close first; never lose a live connection.
        close();
    }
    // Has to come before the open call, since opening a connection initialises the library.
    if (logErrors) {
        // Refused once the library is initialised; opening goes on either way.
        sqlite3_config(SQLITE_CONFIG_LOG, &errorLogCallback, nullptr);
    }
    sqlite3* opened = nullptr;
    const int openResult = sqliteOpenFunction(path.c_str(), &opened, flags, nullptr);
    if (!isSuccess(openResult)) {
        // SQLite hands out a handle even for a failed open; it must still be released.
        if (opened) {
            sqliteCloseFunction(opened);
        }
        throwIfError(openResult, "Couldn't open the persistent database");
    }
    // Stored before the set-up because setUp and getErrorMsg work on the member.
    mDatabase = opened;
    try {
        setUp(key, traceStatements);
    } catch (const SQLiteException&) {
        // A connection that failed its set-up (an unkeyed handle above all) must not stay usable
        // behind an owner that now reports the store closed.
        releaseAfterFailedOpen();
        throw;
    }
}

// Everything a fresh handle needs before its owner sends statements. The key has to be applied
// before anything reads the database, since an encrypted file cannot be read without it. An empty
// key skips that step and leaves the connection unkeyed.
void SQLiteConnection::setUp(const std::vector<uint8_t>& key, bool traceStatements)
{
    sqlite3_busy_timeout(mDatabase, busyTimeoutMs());
    if (traceStatements) {
        sqlite3_trace_v2(mDatabase, SQLITE_TRACE_STMT, &traceCallback, nullptr);
    }
    if (!key.empty()) {
        // sqlite3_key_v2 alone applies the key to the main database; a preceding keyless
        // sqlite3_key call would only add a spurious error with this SQLite build.
        const int keyResult = sqlite3_key_v2(mDatabase, nullptr, key.data(), static_cast<int>(key.size()));
        // The connection's message is fetched only on failure, because after a success it would
        // describe no error of this call.
        throwIfError(keyResult, "Couldn't apply encryption key", isSuccess(keyResult) ? "" : getErrorMsg());
    }
    // From here on results may be extended codes, such as 517 where 5 (SQLITE_BUSY) came before.
    // Code that compares with a primary code has to mask the result with 0xff first.
    sqlite3_extended_result_codes(mDatabase, 1);
}

// Runs inside open's handler, where the original exception is about to be rethrown. Close results
// are therefore not passed to throwIfError: a throw from this noexcept method would end the
// process.
void SQLiteConnection::releaseAfterFailedOpen() noexcept
{
    sqlite3* handle = mDatabase;
    mDatabase = nullptr;
    // No statement exists yet, so the close hook normally succeeds; should it refuse, SQLite still
    // lets the handle go once nothing uses it.
    if (!isSuccess(sqliteCloseFunction(handle))) {
        sqlite3_close_v2(handle);
    }
}

// Does nothing when no connection is held, so it may be called repeatedly. After a failure the
// handle is kept, and the close can be tried again once the remaining statements are finalised.
void SQLiteConnection::close()
{
    if (!mDatabase) {
        return;
    }
    const int result = sqliteCloseFunction(mDatabase);
    if (!isSuccess(result)) {
        throwIfError(result, "Failed to close sqlite database cleanly");
    }
    mDatabase = nullptr;
}

// Runs every statement in the text, in order, and discards any rows. If one fails, the rest are
// not run; earlier ones keep their effect unless the text or the caller has put them in a
// transaction.
void SQLiteConnection::execute(const std::string& sql)
{
    if (!mDatabase) {
        // SQLITE_MISUSE is not a success code, so this call throws and the null handle does not
        // reach sqlite3_exec.
        throwIfError(SQLITE_MISUSE, "Failed to execute query " + sql, "database is not open");
    }
    char* error = nullptr;
    const int result = sqlite3_exec(mDatabase, sql.c_str(), nullptr, nullptr, &error);
    if (isSuccess(result)) {
        sqlite3_free(error);
        return;
    }
    // SQLite allocated the text, so it is copied before being freed; freeing a null pointer is
    // harmless.
    std::string detail = error ? error : "";
    sqlite3_free(error);
    throwIfError(result, "Failed to execute query " + sql, detail);
}

// Compiles only the first statement of the text, as the tail is not asked for. The caller owns the
// result and must finalise it before close. On a closed connection the output pointer is left
// untouched, so check the returned code before using it.
int SQLiteConnection::prepare(const std::string& sql, sqlite3_stmt** statement)
{
    if (!mDatabase) {
        return SQLITE_MISUSE;
    }
    return sqlite3_prepare_v2(mDatabase, sql.c_str(), static_cast<int>(sql.size()), statement, nullptr);
}

// Describes the most recent failed call on this connection, so read it before making another.
// SQLite owns the buffer and may overwrite it, hence the copy.
std::string SQLiteConnection::getErrorMsg() const
{
    if (!mDatabase) {
        return "database is not open";
    }
    const char* message = sqlite3_errmsg(mDatabase);
    return message ? message : "";
}

// SQLite answers 1 for read-only, 0 for writable and -1 for an unknown database name. A closed
// connection also gives false, so false alone does not prove that writing is possible.
bool SQLiteConnection::isReadOnly() const
{
    return mDatabase && sqlite3_db_readonly(mDatabase, "main") == 1;
}

} // namespace database
