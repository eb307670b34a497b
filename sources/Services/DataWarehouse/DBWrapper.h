#pragma once

#include "Services/DataWarehouse/DBThreadPool.h"
#include "Services/DataWarehouse/DatabaseErrorTracker.h"
#include "Services/DataWarehouse/SQLite/SQLiteConnection.h"
#include "Services/DataWarehouse/Schema/Schemas.h"
#include "Utilities/AsyncQueue.h"
#include "Utilities/SourceLocation.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace DatabaseWrapper {

// Building blocks of the statements the wrapper issues.
namespace sql {
constexpr std::string_view kSelectAllFrom = "SELECT * FROM ";
constexpr std::string_view kSelect = " SELECT ";
constexpr std::string_view kCreateTable = "CREATE TABLE IF NOT EXISTS ";
constexpr std::string_view kInsertOrReplace = "INSERT OR REPLACE INTO ";
constexpr std::string_view kDeleteFrom = "DELETE FROM ";
constexpr std::string_view kCreateVirtualTable = "CREATE VIRTUAL TABLE IF NOT EXISTS ";
constexpr std::string_view kDropTable = "DROP TABLE IF EXISTS ";
constexpr std::string_view kAlterTable = "ALTER TABLE ";
constexpr std::string_view kRenameTo = " RENAME TO ";
constexpr std::string_view kAddColumn = " ADD COLUMN ";
constexpr std::string_view kInsertInto = "INSERT INTO ";
constexpr std::string_view kCreateTrigger = "CREATE TRIGGER IF NOT EXISTS ";
constexpr std::string_view kDropTrigger = "DROP TRIGGER IF EXISTS ";
constexpr std::string_view kUpdate = "UPDATE ";
constexpr std::string_view kWhen = " WHEN ";
constexpr std::string_view kBeforeInsertOn = " BEFORE INSERT ON ";
constexpr std::string_view kAfterInsertOn = " AFTER INSERT ON ";
constexpr std::string_view kAfterUpdateOn = " AFTER UPDATE ON ";
constexpr std::string_view kAfterDeleteOn = " AFTER DELETE ON ";
constexpr std::string_view kForEachRow = " FOR EACH ROW ";
constexpr std::string_view kBegin = " BEGIN ";
constexpr std::string_view kEnd = " END;";
constexpr std::string_view kWhere = " WHERE ";
constexpr std::string_view kRowId = "ROWID";
constexpr std::string_view kNewPrefix = "new.";
constexpr std::string_view kOldPrefix = "old.";
constexpr std::string_view kFtsDeleteCommand = "'delete'";
constexpr std::string_view kIdColumn = "_id";
constexpr std::string_view kMigrateSuffix = "_migrate_";
} // namespace sql

// Operation counters of one wrapper. Copies take the counters one by one and the per-name
// counts under the lock.
struct OperationStatistics {
    std::atomic<uint64_t> tasksPosted{0};
    std::atomic<uint64_t> insertOperations{0};
    std::atomic<uint64_t> deleteOperations{0};
    std::atomic<uint64_t> fetchOperations{0};
    std::atomic<uint64_t> updateOperations{0};
    mutable std::mutex mutex;
    std::map<std::string, uint64_t> tasksByName; // guarded by mutex

    OperationStatistics() = default;
    OperationStatistics(const OperationStatistics& other);
    OperationStatistics& operator=(const OperationStatistics&) = delete;
};

// Full-text index kinds whose rebuild flag setFtsRebuildRequired sets.
constexpr int kFtsKindCount = 4;

// Journal modes of setJournalMode.
constexpr int kJournalModeDelete = 0;
constexpr int kJournalModeWal = 1;

// One store connection: opening and closing, named tasks on the store's own worker queue,
// transactions, error reporting and small maintenance operations. Synchronous operations run on
// the caller's thread; queued ones run on the worker.
class IDBWrapper {
public:
    virtual ~IDBWrapper() = default;

    // Destroys the worker queue once it has stopped; never stops it or closes the store.
    virtual void deinit() = 0;
    virtual void close() = 0;
    // Opens a closed wrapper again.
    virtual void reopen() = 0;
    // From now on new tasks are dropped; what is queued still runs.
    virtual void refuseTasks() = 0;
    virtual bool isOpen() = 0;
    virtual bool isReadOnly() = 0;
    virtual bool renameTable(const std::string& oldName, const std::string& newName) = 0;
    virtual void vacuum() = 0;
    virtual void setFtsRebuildRequired(int kind) = 0;
    virtual void createDatabaseTask(const std::string& name, std::function<void()>&& task, TASK_URGENCY urgency,
                                    TaskTypes taskType) = 0;
    // Runs the callback on the task pool; an exception it throws is logged.
    virtual void createResultTask(std::function<void()> callback, const dovra::source::location& location) = 0;
    virtual void removeDatabaseTasks(unsigned taskType) = 0;
    virtual void clearDatabaseTasks() = 0;
    virtual bool hasPendingDatabaseTasks() = 0;
    virtual uint64_t pendingDatabaseTaskCount() = 0;
    virtual bool suspendProcessingWhenFinished(std::function<void()> callback) = 0;
    virtual void resumeProcessing() = 0;
    // The store is ready: queued tasks may run.
    virtual void initThreadPool() = 0;
    virtual OperationStatistics getOperationStatistics() = 0;
    virtual void enableMetricsReporting() = 0;
    virtual void recordTaskQueued(const std::string& taskName) = 0;
    virtual void recordTaskDuration(const std::string& taskName, int64_t durationMs) = 0;
    virtual void recordTaskTelemetry(const std::vector<std::string>& names) = 0;
    virtual void reportTaskTelemetry() = 0;
    virtual bool hasCorruptTables() = 0;
    // Refuses new tasks and lets the worker drain and end.
    virtual void stopThreadPool() = 0;
    virtual void logDatabaseStatistics() = 0;
    // The first definition registered under a name stays.
    virtual void setTableSchemas(const std::vector<Schemas>& schemas) = 0;
    // Bytes of the store file and of its "-journal" file, each -1 when missing.
    virtual std::pair<int64_t, int64_t> getDatabaseFileSizes() = 0;
    virtual void setJournalMode(int mode) = 0;
    // Each logs and reports its failure and answers false; none throws.
    virtual bool beginTransaction() = 0;
    virtual bool commitTransaction() = 0;
    virtual bool rollbackTransaction() = 0;
};

// A transaction scope. At most one transaction runs at a time in the whole process (one plain
// mutex, held from begin to finish): a thread must never begin a second one while its first is
// active. Only markSuccessful makes it commit; leaving the scope otherwise rolls back.
class Transaction {
public:
    Transaction(IDBWrapper* wrapper, std::string name, bool enabled);
    // The name is the parts joined with "::" when enabled, else empty.
    Transaction(IDBWrapper* wrapper, const std::vector<std::string>& nameParts, bool enabled);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void markSuccessful() { mSuccessful = true; }
    // Ends the transaction once; true only when it committed.
    bool finish();

private:
    std::unique_lock<std::mutex> mLock;
    IDBWrapper* mWrapper;
    bool mActive;
    bool mSuccessful = false;
    std::atomic<bool> mFinished{false};
    std::string mName;
    uint64_t mStartTimeMs = 0;
};

// The process-wide transaction mutex.
std::mutex& transactionMutex();

class DBWrapper : public IDBWrapper, public std::enable_shared_from_this<DBWrapper> {
public:
    // Opens the store; a failed open leaves the wrapper constructed and closed.
    DBWrapper(std::unique_ptr<IDatabaseMetricsTracker> tracker, std::function<void()>&& corruptionCallback,
              const std::string& path, const std::vector<uint8_t>& key, bool readOnly, const std::string& name,
              bool logSqliteErrors, bool traceStatements);
    ~DBWrapper() override;

    void deinit() override;
    void close() override;
    void reopen() override;
    void refuseTasks() override;
    bool isOpen() override;
    bool isReadOnly() override;
    bool renameTable(const std::string& oldName, const std::string& newName) override;
    void vacuum() override;
    void setFtsRebuildRequired(int kind) override;
    void createDatabaseTask(const std::string& name, std::function<void()>&& task, TASK_URGENCY urgency,
                            TaskTypes taskType) override;
    void createResultTask(std::function<void()> callback, const dovra::source::location& location) override;
    void removeDatabaseTasks(unsigned taskType) override;
    void clearDatabaseTasks() override;
    bool hasPendingDatabaseTasks() override;
    uint64_t pendingDatabaseTaskCount() override;
    bool suspendProcessingWhenFinished(std::function<void()> callback) override;
    void resumeProcessing() override;
    void initThreadPool() override;
    OperationStatistics getOperationStatistics() override;
    void enableMetricsReporting() override;
    void recordTaskQueued(const std::string& taskName) override;
    void recordTaskDuration(const std::string& taskName, int64_t durationMs) override;
    void recordTaskTelemetry(const std::vector<std::string>& names) override;
    void reportTaskTelemetry() override;
    bool hasCorruptTables() override;
    void stopThreadPool() override;
    void logDatabaseStatistics() override;
    void setTableSchemas(const std::vector<Schemas>& schemas) override;
    std::pair<int64_t, int64_t> getDatabaseFileSizes() override;
    void setJournalMode(int mode) override;
    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;

    // For the data and schema operations.

    // Runs the SQL; a failure propagates when `rethrow` is set (the connection has logged it).
    void execute(const std::string& sqlText, bool rethrow);
    // Returns for 0, 100 and 101; otherwise throws (without logging) "Error within SQL
    // execution, " + message + ": " + table with the connection's error text as detail.
    void checkResult(int code, const std::string& message, const std::string& table);
    // Records corrupt tables (calling the corruption callback for the first) and reports to the
    // metrics tracker.
    void reportSqlError(const std::string& operation, int code, const std::string& table,
                        const std::string& message);
    // Stops at the first failing text; true when all ran.
    bool runMigrationQueries(const std::vector<std::string>& texts);

    bool isFtsRebuildRequired(int kind) const;
    std::vector<std::string> corruptTables() const;
    std::map<std::string, Schemas> tableSchemas() const;
    const std::string& name() const { return mName; }
    const std::string& path() const { return mPath; }
    database::SQLiteConnection& connection() { return mDatabase; }

    using ColumnPairs = std::vector<std::pair<std::string, std::string>>;
    // start + " AND " + x + " = OLD." + y for each pair.
    static std::string appendKeyConditions(std::string start, const ColumnPairs& pairs);
    // start + x + y for each pair.
    static std::string appendPairs(std::string start, const ColumnPairs& pairs);
    // " WHEN (old.c <> new.c OR ...)".
    static std::string buildChangedColumnsCondition(const std::vector<std::string>& columns);
    static std::vector<std::string> prefixColumns(const std::vector<std::string>& columns, const std::string& prefix);

private:
    void open(bool reopening);
    void logJournalMode();
    void postTask(const std::string& name, std::function<void()>&& body, TASK_URGENCY urgency, TaskTypes taskType);
    std::shared_ptr<IDBThreadPool> pool() const;
    bool runTransactionStatement(const std::string& statement, const char* sqlErrorText,
                                 const char* unexpectedText);

    mutable std::mutex mCorruptTablesMutex;
    std::vector<std::string> mCorruptTables; // guarded by mCorruptTablesMutex
    std::array<std::atomic<bool>, kFtsKindCount> mFtsRebuildRequired;
    database::SQLiteConnection mDatabase;
    mutable std::mutex mSchemasMutex;
    std::map<std::string, Schemas> mTableSchemas; // guarded by mSchemasMutex
    std::unique_ptr<IDatabaseMetricsTracker> mErrorTracker;
    // Shared so that a caller still holds the queue it is posting to while deinit drops it.
    mutable std::mutex mPoolMutex;
    std::shared_ptr<IDBThreadPool> mThreadPool; // guarded by mPoolMutex
    const std::string mPath;
    std::vector<uint8_t> mKey;
    const std::function<void()> mCorruptionCallback;
    OperationStatistics mStatistics;
    const std::string mName;
    const bool mReadOnly;
    const bool mLogSqliteErrors;
    const bool mTraceStatements;
    std::atomic<bool> mIsOpen{false};
    std::atomic<bool> mTasksRefused{false};
};

using DBWrapperFactory = std::function<std::shared_ptr<IDBWrapper>(
    std::unique_ptr<IDatabaseMetricsTracker> tracker, std::function<void()>&& corruptionCallback,
    const std::string& path, const std::vector<uint8_t>& key, bool readOnly, const std::string& name,
    bool logSqliteErrors, bool traceStatements)>;

// The default factory: initialises SQLite and makes a DBWrapper.
std::shared_ptr<IDBWrapper> createDBWrapper(std::unique_ptr<IDatabaseMetricsTracker> tracker,
                                            std::function<void()>&& corruptionCallback, const std::string& path,
                                            const std::vector<uint8_t>& key, bool readOnly, const std::string& name,
                                            bool logSqliteErrors, bool traceStatements);

} // namespace DatabaseWrapper
