// One store connection: opening and closing, journal mode, statements and their errors, metrics and
// table schemas. The worker queue is in DBWrapperQueue.cpp, transactions in DBWrapperTransactions.cpp,
// the row operations in DBWrapperBinding/Writes/Reads.cpp and schema changes in
// DBWrapperSchemaOperations.cpp.

#include "Services/DataWarehouse/DBWrapper.h"

#include "Utilities/DurationTimer.h"
#include "Utilities/FileUtils.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include "Services/DataWarehouse/Crypto/EncryptedString.h"

#include <sqlite3.h>

#include <chrono>
#include <future>
#include <sstream>

namespace DatabaseWrapper {

namespace {

std::string addressOf(const void* object)
{
    std::ostringstream text;
    text << object;
    return text.str();
}

// How long a journal mode change waits for the store's worker to come to it (a suspended worker
// makes it later, not lost).
constexpr std::chrono::seconds kJournalModeWait{10};

// Runs a statement that yields one text row, as the journal-mode pragmas do. Empty when it
// cannot be prepared or yields no row; the code of a failed prepare goes to `prepareCode`.
std::string firstTextOf(database::SQLiteConnection& connection, const std::string& sqlText, int* prepareCode,
                        bool* hadRow)
{
    // Stays null when the prepare fails, and sqlite3_finalize accepts null, so the one call at the
    // end covers both outcomes.
    sqlite3_stmt* statement = nullptr;
    const int code = connection.prepare(sqlText, &statement);
    if (prepareCode) {
        *prepareCode = code;
    }
    std::string text;
    if (code == SQLITE_OK && statement && sqlite3_step(statement) == SQLITE_ROW) {
        const auto* value = sqlite3_column_text(statement, 0);
        // The text belongs to the statement, so it is copied before the finalize. A NULL column
        // gives a null pointer, which std::string must not be built from.
        text = value ? reinterpret_cast<const char*>(value) : "";
        if (hadRow) {
            *hadRow = true;
        }
    }
    sqlite3_finalize(statement);
    return text;
}

} // namespace

// Atomics cannot be copied, so each counter is loaded by itself; tasks that run meanwhile can make
// the counters disagree slightly. The mutex is not copied: the new object has its own.
OperationStatistics::OperationStatistics(const OperationStatistics& other)
    : tasksPosted(other.tasksPosted.load()),
      insertOperations(other.insertOperations.load()),
      deleteOperations(other.deleteOperations.load()),
      fetchOperations(other.fetchOperations.load()),
      updateOperations(other.updateOperations.load())
{
    // The map is assigned here and not in the initialiser list, because the source's lock has to
    // be held while it is read.
    std::lock_guard lock(other.mutex);
    tasksByName = other.tasksByName;
}

DBWrapper::DBWrapper(std::unique_ptr<IDatabaseMetricsTracker> tracker, std::function<void()>&& corruptionCallback,
                     const std::string& path, const std::vector<uint8_t>& key, bool readOnly, const std::string& name,
                     bool logSqliteErrors, bool traceStatements)
    : mErrorTracker(std::move(tracker)),
      mThreadPool(dbThreadPoolFactory(name)),
      mPath(path),
      mKey(key),
      mCorruptionCallback(std::move(corruptionCallback)),
      mName(name),
      mReadOnly(readOnly),
      mLogSqliteErrors(logSqliteErrors),
      mTraceStatements(traceStatements)
{
    // Each kind starts as due, so the first rebuildFTSIndexOnce for it after construction does the
    // work.
    for (auto& flag : mFtsRebuildRequired) {
        flag = true;
    }
    // open() catches the SQLite exception, so a store that cannot be opened still gives a complete
    // object; isOpen() tells the two cases apart.
    open(false);
}

DBWrapper::~DBWrapper()
{
    // The worker goes first (it may still run a task that uses the members below); the
    // connection closes with its member.
    std::shared_ptr<IDBThreadPool> pool;
    {
        // The pointer is taken out under the lock but released after it, so a task that asks for
        // the queue in the meantime finds none instead of blocking on mPoolMutex while the worker
        // is being ended.
        std::lock_guard lock(mPoolMutex);
        pool.swap(mThreadPool);
    }
    pool.reset();
    // The key is kept for the whole life of the wrapper because reopen() needs it again. It is
    // wiped here since freeing a vector does not clear its memory.
    dovra::secure_zero(mKey.data(), mKey.size());
}

// Shared by the constructor and reopen(); `reopening` changes only the operation name in the error
// report. A failure is logged and reported, never passed on to the caller.
void DBWrapper::open(bool reopening)
{
    const std::string operation = reopening ? "reopen" : "open";
    const int flags = mReadOnly ? database::kOpenReadOnly : database::kOpenReadWriteCreate;
    try {
        mDatabase.open(mPath, mKey, mLogSqliteErrors, mTraceStatements, flags);
        // Reached only when the connection opened. A throw skips it, and the flag keeps its
        // earlier value: false during construction and after close().
        mIsOpen = true;
        DOVRA_LOG_DEBUG("opened db - " + mName);
        logJournalMode();
    } catch (const database::SQLiteException& e) {
        DOVRA_LOG_ERROR("Failed to open database: " + mPath);
        DOVRA_LOG_ERROR(e.describe());
        if (mErrorTracker) {
            const auto [databaseSize, journalSize] = getDatabaseFileSizes();
            mErrorTracker->reportError(operation, static_cast<uint32_t>(e.code()), "n/a", databaseSize, journalSize,
                                       e.describe());
        }
    }
}

void DBWrapper::logJournalMode()
{
    bool hadRow = false;
    const std::string mode = firstTextOf(mDatabase, "PRAGMA journal_mode", nullptr, &hadRow);
    if (hadRow) {
        DOVRA_LOG_INFO("journal mode = " + mode);
    }
}

// Needs the queue to have been stopped first. While the worker is still finishing, the call only
// logs and keeps the queue, so it can be repeated until isStopped() holds. The lock is held
// throughout, so the queue cannot be swapped out between the checks and the reset.
void DBWrapper::deinit()
{
    DOVRA_LOG_DEBUG("Deiniting DBWrapper: " + addressOf(this));
    std::lock_guard lock(mPoolMutex);
    if (!mThreadPool) {
        DOVRA_LOG_ERROR("Deinit called while threadpool is nullptr");
        return;
    }
    const std::string inProgress = mThreadPool->getName();
    if (!inProgress.empty()) {
        DOVRA_LOG_DEBUG("Database task " + inProgress + " is currently in progress");
    }
    if (mThreadPool->isStopped()) {
        // Drops only this wrapper's share; a caller that fetched the pointer earlier keeps the
        // queue alive until it lets go.
        mThreadPool.reset();
        return;
    }
    DOVRA_LOG_DEBUG("Database " + mName + " has not finished exiting");
}

void DBWrapper::close()
{
    // Cleared before the attempt, so isOpen() answers false even when closing throws. The worker
    // queue is not touched here.
    mIsOpen = false;
    try {
        mDatabase.close();
        DOVRA_LOG_DEBUG("closed db - " + mName);
    } catch (const database::SQLiteException& e) {
        DOVRA_LOG_ERROR("Failed to close database: " + mPath);
        DOVRA_LOG_ERROR(e.describe());
    }
}

// Does not close first, and gives no result: ask isOpen() afterwards.
void DBWrapper::reopen()
{
    DOVRA_LOG_DEBUG("reopening " + mName);
    open(true);
}

void DBWrapper::refuseTasks()
{
    mTasksRefused = true;
}

bool DBWrapper::isOpen()
{
    return mIsOpen;
}

bool DBWrapper::isReadOnly()
{
    // Asks the connection itself, not the mReadOnly flag that was requested at construction.
    return mDatabase.isReadOnly();
}

bool DBWrapper::renameTable(const std::string& oldName, const std::string& newName)
{
    try {
        // The names go into the text unquoted: "a" and "b" give ALTER TABLE a RENAME TO b; so they
        // must be plain names of the program's own. The rethrow is needed for the handler below to
        // see a failure.
        execute(std::string(sql::kAlterTable) + oldName + std::string(sql::kRenameTo) + newName + ";", true);
        return true;
    } catch (const database::SQLiteException& e) {
        DOVRA_LOG_WARN("SQL error happened while backing up/creating tables: " + e.describe());
        reportSqlError("create", e.code(), oldName, e.detail());
        return false;
    }
}

void DBWrapper::vacuum()
{
    // A failure stays invisible to the caller. SQLite refuses VACUUM inside a transaction, so none
    // may be open on this connection.
    execute("VACUUM", false);
}

void DBWrapper::setFtsRebuildRequired(int kind)
{
    // A kind outside 0 to 3 is ignored here and reads as not required below, so neither method
    // indexes past the array.
    if (kind >= 0 && kind < kFtsKindCount) {
        mFtsRebuildRequired[static_cast<size_t>(kind)] = true;
    }
}

bool DBWrapper::isFtsRebuildRequired(int kind) const
{
    return kind >= 0 && kind < kFtsKindCount && mFtsRebuildRequired[static_cast<size_t>(kind)];
}

OperationStatistics DBWrapper::getOperationStatistics()
{
    // Returned through the copy constructor, which takes the statistics mutex: do not call this
    // while holding it.
    return mStatistics;
}

void DBWrapper::enableMetricsReporting()
{
    if (mErrorTracker) {
        mErrorTracker->enableMetricsReporting();
    }
}

void DBWrapper::recordTaskQueued(const std::string& taskName)
{
    if (!mErrorTracker) {
        DOVRA_LOG_WARN("Cannot reccord task telemetry: mErrorTracker is nullptr");
        return;
    }
    mErrorTracker->recordTaskQueued(taskName);
}

void DBWrapper::recordTaskDuration(const std::string& taskName, int64_t durationMs)
{
    if (!mErrorTracker) {
        DOVRA_LOG_WARN("Cannot reccord task telemetry: mErrorTracker is nullptr");
        return;
    }
    mErrorTracker->recordTaskDuration(taskName, durationMs);
}

void DBWrapper::recordTaskTelemetry(const std::vector<std::string>& names)
{
    if (!mErrorTracker) {
        DOVRA_LOG_WARN("Cannot reccord task telemetry: mErrorTracker is nullptr");
        return;
    }
    mErrorTracker->recordTaskTelemetry(names);
}

void DBWrapper::reportTaskTelemetry()
{
    if (!mErrorTracker) {
        DOVRA_LOG_WARN("Cannot report task telemetry: mErrorTracker is nullptr");
        return;
    }
    mErrorTracker->reportTaskTelemetry();
}

bool DBWrapper::hasCorruptTables()
{
    std::lock_guard lock(mCorruptTablesMutex);
    return !mCorruptTables.empty();
}

std::vector<std::string> DBWrapper::corruptTables() const
{
    std::lock_guard lock(mCorruptTablesMutex);
    return mCorruptTables;
}

void DBWrapper::logDatabaseStatistics()
{
    std::map<std::string, uint64_t> counts;
    {
        // Only the copy is made under the lock; the formatting and logging below would otherwise
        // hold up every thread that counts a task.
        std::lock_guard lock(mStatistics.mutex);
        counts = mStatistics.tasksByName;
    }
    if (!dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Info)) {
        return;
    }
    std::vector<std::string> entries;
    for (const auto& [name, count] : counts) {
        // Counts of 2 for "a" and 1 for "b" become "a:2" and "b:1", in name order because the map
        // is sorted.
        entries.push_back(name + ":" + std::to_string(count));
    }
    DOVRA_LOG_INFO("Database operations: [" + StringUtils::join(entries, ",") + "]");
    // The queue may already be gone after deinit(), and then only the counts are logged.
    if (const auto queue = pool()) {
        DOVRA_LOG_INFO("Number of currently queued tasks: " + std::to_string(queue->pendingTaskCount()));
    }
}

void DBWrapper::setTableSchemas(const std::vector<Schemas>& schemas)
{
    std::lock_guard lock(mSchemasMutex);
    for (const auto& schema : schemas) {
        // emplace leaves an existing entry alone, so registering a changed definition under a
        // known name has no effect.
        mTableSchemas.emplace(schema.name, schema);
    }
}

std::map<std::string, Schemas> DBWrapper::tableSchemas() const
{
    std::lock_guard lock(mSchemasMutex);
    return mTableSchemas;
}

std::pair<int64_t, int64_t> DBWrapper::getDatabaseFileSizes()
{
    FileUtils files;
    const auto sizeOf = [&](const std::string& path) -> int64_t { return files.exists(path) ? files.getFileSize(path) : -1; };
    // For a store "x.db" the second file is "x.db-journal", the rollback journal. In WAL mode
    // SQLite keeps its log in "x.db-wal", which is not measured.
    return {sizeOf(mPath), sizeOf(mPath + "-journal")};
}

// Gives no result: an unknown mode, a refused task, a timeout and a refusal by SQLite are only
// logged. The caller can block for as long as kJournalModeWait, so it should hold no lock that a
// queued task needs.
void DBWrapper::setJournalMode(int mode)
{
    std::string modeText;
    switch (mode) {
    case kJournalModeDelete:
        modeText = "delete";
        break;
    case kJournalModeWal:
        modeText = "wal";
        break;
    default:
        DOVRA_LOG_ERROR("unknown journal mode");
        return;
    }
    // SQLite refuses the change while the connection is inside a transaction, and the worker's
    // tasks run theirs on this same connection: the change is made on the worker, between two of
    // its tasks. The caller waits for it, since its own statements on the connection must not meet
    // the change halfway either.
    const auto queue = pool();
    // On the worker itself a queued task could not start until this one returns, so waiting for it
    // would only run into the timeout.
    if (!queue || queue->isOnQueueThread()) {
        applyJournalMode(modeText);
        return;
    }
    // Shared with the task because the caller may give up waiting and return while the task is
    // still queued; a promise on this stack would be gone by then.
    auto done = std::make_shared<std::promise<void>>();
    auto changed = done->get_future();
    // Weak, so a waiting task does not keep the wrapper alive. This works only for a wrapper owned
    // by a shared_ptr, as createDBWrapper makes it; otherwise the lock in the task fails and the
    // mode is not changed.
    std::weak_ptr<DBWrapper> weakSelf = weak_from_this();
    const auto apply = [weakSelf, modeText, done] {
        if (const auto self = weakSelf.lock()) {
            self->applyJournalMode(modeText);
        }
        // Set even when the wrapper is gone, so that a waiting caller is released.
        done->set_value();
    };
    // Before the store is ready its worker runs only initialiser tasks, and the mode goes first.
    const bool initialiser = queue->getState() == AsyncQueue::Initialising;
    // A refused task never runs and never fulfils the promise, so the wait is skipped.
    if (!queue->tryEnqueue("setJournalMode", apply, TASK_URGENCY_HIGH, TASK_TYPE_NONE, initialiser)) {
        DOVRA_LOG_WARN("journal mode not set to " + modeText + ", the store is closing: " + mName);
        return;
    }
    // A timeout does not cancel the task: the mode can still change after this method has
    // returned.
    if (changed.wait_for(kJournalModeWait) != std::future_status::ready) {
        DOVRA_LOG_WARN("journal mode change to " + modeText + " still waits for the store's worker: " + mName);
    }
}

void DBWrapper::applyJournalMode(const std::string& modeText)
{
    const std::string statement = "PRAGMA journal_mode=" + modeText;
    int prepareCode = SQLITE_OK;
    bool hadRow = false;
    const std::string now = firstTextOf(mDatabase, statement, &prepareCode, &hadRow);
    if (prepareCode != SQLITE_OK) {
        DOVRA_LOG_ERROR("Issue with statement step to set journal mode: " + statement + ", " +
                        database::describeErrorCode(prepareCode));
        return;
    }
    // The prepare succeeded, so its code says nothing; the reason for the failed step comes from
    // the connection.
    if (!hadRow) {
        DOVRA_LOG_ERROR("Issue with statement step to set journal mode: " + statement + ", " +
                        mDatabase.getErrorMsg());
        return;
    }
    // SQLite answers with the mode in force, which is the old one when it could not change it.
    if (now != modeText) {
        DOVRA_LOG_ERROR("journal mode stays " + now + ", not " + modeText + ": " + mName);
        return;
    }
    DOVRA_LOG_INFO("journal mode has been set to " + now);
}

void DBWrapper::execute(const std::string& sqlText, bool rethrow)
{
    try {
        mDatabase.execute(sqlText);
    } catch (const database::SQLiteException&) {
        if (rethrow) {
            // A bare throw passes on the original exception with its code and detail, which the
            // callers report.
            throw;
        }
    }
}

void DBWrapper::checkResult(int code, const std::string& message, const std::string& table)
{
    if (database::isSuccess(code)) {
        return;
    }
    // The detail is the connection's latest error text, so call this directly after the SQLite
    // call that failed, before another one replaces it.
    throw database::SQLiteException(code, "Error within SQL execution, " + message + ": " + table,
                                    mDatabase.getErrorMsg());
}

// Each failure goes to the tracker, but only the two corruption codes touch the table list. A
// table that fails twice is listed twice.
void DBWrapper::reportSqlError(const std::string& operation, int code, const std::string& table,
                               const std::string& message)
{
    if (code == SQLITE_CORRUPT || code == SQLITE_CORRUPT_VTAB) {
        bool first = false;
        std::string listed;
        size_t count = 0;
        {
            std::lock_guard lock(mCorruptTablesMutex);
            // Read under the same lock as the insertion, so of two threads that report at once
            // only one sees an empty list and runs the callback.
            first = mCorruptTables.empty();
            mCorruptTables.push_back(table);
            count = mCorruptTables.size();
            for (const auto& entry : mCorruptTables) {
                listed += entry + ", ";
            }
        }
        DOVRA_LOG_ERROR("Corrupt tables: (" + std::to_string(count) + ") -> [" + listed + "]");
        // Called after the lock is released, so the callback may itself ask hasCorruptTables() or
        // corruptTables() without deadlock.
        if (first && mCorruptionCallback) {
            mCorruptionCallback();
        }
    }
    if (mErrorTracker) {
        const auto [databaseSize, journalSize] = getDatabaseFileSizes();
        mErrorTracker->reportError(operation, static_cast<uint32_t>(code), table, databaseSize, journalSize, message);
    }
}

// Does not undo anything: when the third text fails, the first two stay applied unless the caller
// wrapped the run in a transaction. An empty list counts as success.
bool DBWrapper::runMigrationQueries(const std::vector<std::string>& texts)
{
    for (size_t i = 0; i < texts.size(); ++i) {
        try {
            execute(texts[i], true);
        } catch (const database::SQLiteException& e) {
            // Numbered from 1, so a failure of texts[0] is logged as query #1.
            DOVRA_LOG_WARN("SQL error happened while executing SQL query #" + std::to_string(i + 1) + ": " +
                           e.describe());
            reportSqlError("update", e.code(), "migrate_data", e.detail());
            return false;
        }
    }
    return true;
}

std::string DBWrapper::appendKeyConditions(std::string start, const ColumnPairs& pairs)
{
    for (const auto& [x, y] : pairs) {
        // The pair (parent_id, _id) adds " AND parent_id = OLD._id". Each pair brings its own AND,
        // so `start` must already end in a condition.
        start += " AND " + x + " = OLD." + y;
    }
    return start;
}

std::string DBWrapper::appendPairs(std::string start, const ColumnPairs& pairs)
{
    for (const auto& [x, y] : pairs) {
        // Nothing is put between the parts or between the pairs, so the strings must carry their
        // own separators: ("a", " = b") adds "a = b".
        start += x + y;
    }
    return start;
}

// Columns a and b give " WHEN (old.a <> new.a OR old.b <> new.b)". At least one column is needed,
// since an empty list would leave empty parentheses, which are not valid SQL.
std::string DBWrapper::buildChangedColumnsCondition(const std::vector<std::string>& columns)
{
    std::vector<std::string> changes;
    for (const auto& column : columns) {
        changes.push_back(std::string(sql::kOldPrefix) + column + " <> " + std::string(sql::kNewPrefix) + column);
    }
    return " WHEN (" + StringUtils::join(changes, " OR ") + ")";
}

std::vector<std::string> DBWrapper::prefixColumns(const std::vector<std::string>& columns, const std::string& prefix)
{
    std::vector<std::string> prefixed;
    prefixed.reserve(columns.size());
    for (const auto& column : columns) {
        // With the prefix "new.", columns a and b become new.a and new.b; order and count stay, so
        // the result still lines up with the original list.
        prefixed.push_back(prefix + column);
    }
    return prefixed;
}

std::shared_ptr<IDBWrapper> createDBWrapper(std::unique_ptr<IDatabaseMetricsTracker> tracker,
                                            std::function<void()>&& corruptionCallback, const std::string& path,
                                            const std::vector<uint8_t>& key, bool readOnly, const std::string& name,
                                            bool logSqliteErrors, bool traceStatements)
{
    sqlite3_initialize();
    // A shared_ptr from the start, which weak_from_this() in setJournalMode relies on. The wrapper
    // is returned even when the store could not be opened, so check isOpen() before using it.
    return std::make_shared<DBWrapper>(std::move(tracker), std::move(corruptionCallback), path, key, readOnly, name,
                                       logSqliteErrors, traceStatements);
}

} // namespace DatabaseWrapper
