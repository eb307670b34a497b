#pragma once

#include "Services/DataWarehouse/DBThreadPool.h"
#include "Services/DataWarehouse/DBTypes.h"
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

struct sqlite3_stmt;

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

// Pairs of column names: (child column, parent column) for cascade deletes, (target column,
// source expression) for data migrations.
using ColumnPairs = std::vector<std::pair<std::string, std::string>>;

// Runs data statements after a table replacement, in order, stopping at the first failure. It
// refers to its wrapper without owning it: call it while the wrapper exists.
using MigrationFunction = std::function<bool(const std::vector<std::string>&)>;
// (every statement of the replacement succeeded, the migration function).
using TableReplacementResult = std::pair<bool, MigrationFunction>;

// Named measurements of getDatabaseStatistics, in request order.
using DatabaseStatistics = std::vector<std::pair<std::string, int64_t>>;

// Rows of a child table whose key has no row in the parent table (the key column has the same
// name in both). The date column may be empty.
struct MissingParentCheck {
    std::string childTable;
    std::string keyColumn;
    std::string parentTable;
    std::string dateColumn;
};

using CompletionCallback = std::function<void()>;
using ResultCallback = std::function<void(const QueryResults&)>;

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
    // From now on new tasks are refused (createDatabaseTask answers false); what is queued still runs.
    virtual void refuseTasks() = 0;
    virtual bool isOpen() = 0;
    virtual bool isReadOnly() = 0;
    virtual bool renameTable(const std::string& oldName, const std::string& newName) = 0;
    virtual void vacuum() = 0;
    virtual void setFtsRebuildRequired(int kind) = 0;
    // False when the task was refused (refuseTasks, a stopped or missing queue): it never runs, and
    // a caller that promised its own caller an answer gives the failure itself.
    virtual bool createDatabaseTask(const std::string& name, std::function<void()>&& task, TASK_URGENCY urgency,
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
    // The change is made on the store's worker, between two of its tasks (SQLite refuses it inside
    // a transaction), and the caller waits for it; called on that worker, it is made at once.
    virtual void setJournalMode(int mode) = 0;
    // Each logs and reports its failure and answers false; none throws.
    virtual bool beginTransaction() = 0;
    virtual bool commitTransaction() = 0;
    virtual bool rollbackTransaction() = 0;

    // Data operations. Failures are caught, logged without the bound values, and reported to the
    // metrics tracker; writes answer false, reads a result whose status says why it failed.
    // Table, column and order-by names are written as quoted identifiers (names, not expressions;
    // "*" stands for all columns); every value is bound.

    // INSERT OR REPLACE of every row, all or nothing: every row must have one value per column
    // (checked before any SQL). Without `skipIdColumn` the rows get a new _id.
    virtual bool insertIntoDatabaseSync(const std::string& table, const std::vector<std::string>& columns,
                                        const std::vector<std::vector<DBType>>& rows, bool skipIdColumn,
                                        bool useTransaction) = 0;
    // How the last synchronous insert, update or delete of this wrapper ended: Complete after a
    // success, else the status of SQLite's failure code (Busy when another connection held the
    // lock). Only meaningful to a caller that is the only writer at that moment, as the store
    // checks are before the worker starts.
    virtual QueryStatus lastWriteStatus() = 0;
    // Refuses an empty set list or condition list: an update never runs without a WHERE clause.
    virtual bool updateDatabaseSync(const std::string& table, const std::vector<std::string>& setColumns,
                                    const std::vector<DBType>& setValues, const DBConditions& conditions,
                                    bool useTransaction) = 0;
    // One DELETE per condition set. Refuses an empty set (it would empty the table) and sets of
    // another shape than the first.
    virtual bool deleteFromDatabaseSync(const std::string& table, const DBConditionSets& conditionSets,
                                        bool useTransaction) = 0;
    // Raw SQL: `whereText` (with its leading " WHERE ") goes into the statement as it is. Never
    // pass outside input; bind it through deleteFromDatabaseSync. An empty text is refused.
    virtual bool deleteWithWhereClauseSync(const std::string& table, const std::string& whereText, int count,
                                           bool useTransaction) = 0;
    // Raw SQL: `whereText` goes into the statement as it is (see deleteWithWhereClauseSync). It has
    // a name of its own so that no text meant as a value can reach it through an overload of
    // fetchFromDatabaseSync.
    virtual QueryResults fetchWithWhereClauseSync(const std::string& table, const std::vector<std::string>& columns,
                                                  const std::string& whereText, uint64_t limit,
                                                  const std::string& orderBy, bool descending) = 0;
    virtual QueryResults fetchFromDatabaseSync(const std::string& table, const std::vector<std::string>& columns,
                                               const DBConditions& conditions, uint64_t limit,
                                               const std::string& orderBy, bool descending) = 0;
    // All columns ("SELECT *"): guid columns are recognised by their position in the definition.
    virtual QueryResults fetchFromDatabaseSync(const std::string& table, const DBConditions& conditions,
                                               uint64_t limit, const std::string& orderBy, bool descending) = 0;
    // Raw SQL: runs a complete SELECT text of the caller. Never pass outside input.
    virtual QueryResults fetchFtsResults(const std::string& sqlText, const std::string& table, int expectedRows) = 0;
    // Raw SQL: the first row of a query as integers; empty when it cannot run or gives no row.
    virtual std::vector<int64_t> fetchIntegerRow(const std::string& sqlText) = 0;

    // Queued forms: they run the synchronous operation on the worker. Completion callbacks run
    // whatever its result (the delete's on the worker, the others on the task pool); when the
    // wrapper refuses the work they run on the task pool at once, a fetch's with a Failed result.
    virtual void insertIntoDatabase(const std::string& table, const std::vector<std::string>& columns,
                                    const std::vector<std::vector<DBType>>& rows, bool skipIdColumn,
                                    CompletionCallback callback, TASK_URGENCY urgency, bool useTransaction,
                                    const dovra::source::location& callSite) = 0;
    virtual void updateDatabase(const std::string& table, const std::vector<std::string>& setColumns,
                                const std::vector<DBType>& setValues, const DBConditions& conditions,
                                CompletionCallback callback, TASK_URGENCY urgency, bool useTransaction) = 0;
    virtual void deleteFromDatabase(const std::string& table, const DBConditionSets& conditionSets,
                                    CompletionCallback callback, bool useTransaction) = 0;
    // Posted at the head of the queue.
    virtual void fetchFromDatabase(const std::string& table, const std::vector<std::string>& columns,
                                   const DBConditions& conditions, ResultCallback callback, uint64_t limit,
                                   const std::string& orderBy, bool descending,
                                   const dovra::source::location& callSite) = 0;
    virtual void fetchFromDatabase(const std::string& table, const DBConditions& conditions, ResultCallback callback,
                                   uint64_t limit, const std::string& orderBy, bool descending,
                                   const dovra::source::location& callSite) = 0;

    // Statistics.
    virtual int64_t countRows(const std::string& table) = 0;
    virtual DatabaseStatistics getDatabaseStatistics(const std::vector<std::string>& tables,
                                                     const std::vector<std::pair<std::string, std::string>>& sizeColumns,
                                                     const std::vector<MissingParentCheck>& checks) = 0;

    // Schema operations. All synchronous; SQL failures are logged and reported, never thrown.
    // The statements are built from names and conditions of the program's own making (table
    // definitions and the fixed schema steps) and keep the texts that the stored schema holds:
    // never pass outside input to any of them.
    virtual void createTables(const std::vector<Schemas>& tables, const std::vector<Schemas>& ftsTables) = 0;
    virtual void createView(const std::string& view, const std::vector<std::string>& columns,
                            const std::string& selectText, bool temporary, bool dropExisting) = 0;
    virtual void createIndex(const std::string& table, const std::vector<std::string>& columns,
                             bool dropExisting) = 0;
    virtual void createIndexSync(const std::string& table, const std::vector<std::string>& columns,
                                 bool dropExisting) = 0;
    virtual TableReplacementResult dropAndCreateTablesSync(const std::vector<Schemas>& tables,
                                                           const std::vector<Schemas>& ftsTables) = 0;
    // Keeps each table's old rows in "_migrate_" + table; migrateTableDataSync copies them back.
    virtual TableReplacementResult backupAndCreateNewTablesSync(const std::vector<Schemas>& tables) = 0;
    virtual bool addNewColumnsSync(const Schemas& table, const std::vector<std::string>& columns) = 0;
    virtual TableReplacementResult noOperationCreateTablesSync() = 0;
    // The condition values are bound.
    virtual bool migrateTableDataSync(const std::string& table, const std::vector<std::string>& keptColumns,
                                      const ColumnPairs& columnPairs, const DBConditions& conditions) = 0;
    virtual void createCascadeDeleteTrigger(const std::string& parentTable, const std::string& childTable,
                                            const ColumnPairs& pairs, bool dropExisting) = 0;
    virtual void createCascadeDeleteTrigger(const std::string& parentTable, const std::string& parentKey,
                                            const std::string& childTable, const std::string& childKey,
                                            bool dropExisting) = 0;
    virtual void dropCascadeDeleteTrigger(const std::string& parentTable, const std::string& parentKey,
                                          const std::string& childTable, const std::string& childKey) = 0;
    virtual void createAfterInsertTrigger(const std::string& name, const std::string& table,
                                          const std::string& condition, const std::string& statement,
                                          bool dropExisting) = 0;
    virtual void createFtsDeleteTrigger(const std::string& name, const std::string& sourceTable,
                                        const std::string& ftsTable, const std::vector<std::string>& columns,
                                        const std::string& condition, bool dropExisting) = 0;
    virtual void createFtsInsertTrigger(const std::string& name, const std::string& sourceTable,
                                        const std::string& ftsTable, const std::vector<std::string>& columns,
                                        const std::string& condition, bool dropExisting) = 0;
    virtual void createFtsBeforeInsertTrigger(const std::string& name, const std::string& sourceTable,
                                              const std::string& ftsTable, const std::vector<std::string>& columns,
                                              const std::string& keyColumn, const std::string& extraCondition,
                                              bool dropExisting) = 0;
    virtual void createFtsUpdateTrigger(const std::string& name, const std::string& sourceTable,
                                        const std::string& ftsTable, const std::vector<std::string>& columns,
                                        const std::string& condition, bool dropExisting) = 0;
    virtual void populateLruTable(const std::string& lruTable, const std::string& lruKey,
                                  const std::string& monitoredTable, const std::string& monitoredKey) = 0;
    virtual void createLruTriggers(const std::string& lruTable, const std::string& lruKey,
                                   const std::string& timeColumn, const std::string& monitoredTable,
                                   const std::string& monitoredKey, uint64_t limit, uint64_t batch,
                                   bool dropExisting) = 0;
    virtual void createLruTriggersSync(const std::string& lruTable, const std::string& lruKey,
                                       const std::string& timeColumn, const std::string& monitoredTable,
                                       const std::string& monitoredKey, uint64_t limit, uint64_t batch,
                                       bool dropExisting) = 0;
    virtual void dropLruTriggers(const std::string& lruTable, const std::string& lruKey,
                                 const std::string& monitoredTable, const std::string& monitoredKey) = 0;
    virtual void dropLruLimitTrigger(const std::string& lruTable, const std::string& lruKey) = 0;
    virtual void dropLruTrigger(const std::string& part1, const std::string& part2, const std::string& part3,
                                const std::string& part4) = 0;
    virtual void rebuildFTSIndex(const std::string& ftsTable) = 0;
    // Rebuilds once per setFtsRebuildRequired(kind) (and once after construction); kinds 0 to 3.
    virtual void rebuildFTSIndexOnce(const std::string& ftsTable, int kind) = 0;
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
    bool createDatabaseTask(const std::string& name, std::function<void()>&& task, TASK_URGENCY urgency,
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

    bool insertIntoDatabaseSync(const std::string& table, const std::vector<std::string>& columns,
                                const std::vector<std::vector<DBType>>& rows, bool skipIdColumn,
                                bool useTransaction) override;
    QueryStatus lastWriteStatus() override;
    bool updateDatabaseSync(const std::string& table, const std::vector<std::string>& setColumns,
                            const std::vector<DBType>& setValues, const DBConditions& conditions,
                            bool useTransaction) override;
    bool deleteFromDatabaseSync(const std::string& table, const DBConditionSets& conditionSets,
                                bool useTransaction) override;
    bool deleteWithWhereClauseSync(const std::string& table, const std::string& whereText, int count,
                                   bool useTransaction) override;
    QueryResults fetchWithWhereClauseSync(const std::string& table, const std::vector<std::string>& columns,
                                          const std::string& whereText, uint64_t limit, const std::string& orderBy,
                                          bool descending) override;
    QueryResults fetchFromDatabaseSync(const std::string& table, const std::vector<std::string>& columns,
                                       const DBConditions& conditions, uint64_t limit, const std::string& orderBy,
                                       bool descending) override;
    QueryResults fetchFromDatabaseSync(const std::string& table, const DBConditions& conditions, uint64_t limit,
                                       const std::string& orderBy, bool descending) override;
    QueryResults fetchFtsResults(const std::string& sqlText, const std::string& table, int expectedRows) override;
    std::vector<int64_t> fetchIntegerRow(const std::string& sqlText) override;
    void insertIntoDatabase(const std::string& table, const std::vector<std::string>& columns,
                            const std::vector<std::vector<DBType>>& rows, bool skipIdColumn,
                            CompletionCallback callback, TASK_URGENCY urgency, bool useTransaction,
                            const dovra::source::location& callSite) override;
    void updateDatabase(const std::string& table, const std::vector<std::string>& setColumns,
                        const std::vector<DBType>& setValues, const DBConditions& conditions,
                        CompletionCallback callback, TASK_URGENCY urgency, bool useTransaction) override;
    void deleteFromDatabase(const std::string& table, const DBConditionSets& conditionSets,
                            CompletionCallback callback, bool useTransaction) override;
    void fetchFromDatabase(const std::string& table, const std::vector<std::string>& columns,
                           const DBConditions& conditions, ResultCallback callback, uint64_t limit,
                           const std::string& orderBy, bool descending,
                           const dovra::source::location& callSite) override;
    void fetchFromDatabase(const std::string& table, const DBConditions& conditions, ResultCallback callback,
                           uint64_t limit, const std::string& orderBy, bool descending,
                           const dovra::source::location& callSite) override;

    int64_t countRows(const std::string& table) override;
    DatabaseStatistics getDatabaseStatistics(const std::vector<std::string>& tables,
                                             const std::vector<std::pair<std::string, std::string>>& sizeColumns,
                                             const std::vector<MissingParentCheck>& checks) override;

    void createTables(const std::vector<Schemas>& tables, const std::vector<Schemas>& ftsTables) override;
    void createView(const std::string& view, const std::vector<std::string>& columns, const std::string& selectText,
                    bool temporary, bool dropExisting) override;
    void createIndex(const std::string& table, const std::vector<std::string>& columns, bool dropExisting) override;
    void createIndexSync(const std::string& table, const std::vector<std::string>& columns,
                         bool dropExisting) override;
    TableReplacementResult dropAndCreateTablesSync(const std::vector<Schemas>& tables,
                                                   const std::vector<Schemas>& ftsTables) override;
    TableReplacementResult backupAndCreateNewTablesSync(const std::vector<Schemas>& tables) override;
    bool addNewColumnsSync(const Schemas& table, const std::vector<std::string>& columns) override;
    TableReplacementResult noOperationCreateTablesSync() override;
    bool migrateTableDataSync(const std::string& table, const std::vector<std::string>& keptColumns,
                              const ColumnPairs& columnPairs, const DBConditions& conditions) override;
    void createCascadeDeleteTrigger(const std::string& parentTable, const std::string& childTable,
                                    const ColumnPairs& pairs, bool dropExisting) override;
    void createCascadeDeleteTrigger(const std::string& parentTable, const std::string& parentKey,
                                    const std::string& childTable, const std::string& childKey,
                                    bool dropExisting) override;
    void dropCascadeDeleteTrigger(const std::string& parentTable, const std::string& parentKey,
                                  const std::string& childTable, const std::string& childKey) override;
    void createAfterInsertTrigger(const std::string& name, const std::string& table, const std::string& condition,
                                  const std::string& statement, bool dropExisting) override;
    void createFtsDeleteTrigger(const std::string& name, const std::string& sourceTable, const std::string& ftsTable,
                                const std::vector<std::string>& columns, const std::string& condition,
                                bool dropExisting) override;
    void createFtsInsertTrigger(const std::string& name, const std::string& sourceTable, const std::string& ftsTable,
                                const std::vector<std::string>& columns, const std::string& condition,
                                bool dropExisting) override;
    void createFtsBeforeInsertTrigger(const std::string& name, const std::string& sourceTable,
                                      const std::string& ftsTable, const std::vector<std::string>& columns,
                                      const std::string& keyColumn, const std::string& extraCondition,
                                      bool dropExisting) override;
    void createFtsUpdateTrigger(const std::string& name, const std::string& sourceTable, const std::string& ftsTable,
                                const std::vector<std::string>& columns, const std::string& condition,
                                bool dropExisting) override;
    void populateLruTable(const std::string& lruTable, const std::string& lruKey, const std::string& monitoredTable,
                          const std::string& monitoredKey) override;
    void createLruTriggers(const std::string& lruTable, const std::string& lruKey, const std::string& timeColumn,
                           const std::string& monitoredTable, const std::string& monitoredKey, uint64_t limit,
                           uint64_t batch, bool dropExisting) override;
    void createLruTriggersSync(const std::string& lruTable, const std::string& lruKey, const std::string& timeColumn,
                               const std::string& monitoredTable, const std::string& monitoredKey, uint64_t limit,
                               uint64_t batch, bool dropExisting) override;
    void dropLruTriggers(const std::string& lruTable, const std::string& lruKey, const std::string& monitoredTable,
                         const std::string& monitoredKey) override;
    void dropLruLimitTrigger(const std::string& lruTable, const std::string& lruKey) override;
    void dropLruTrigger(const std::string& part1, const std::string& part2, const std::string& part3,
                        const std::string& part4) override;
    void rebuildFTSIndex(const std::string& ftsTable) override;
    void rebuildFTSIndexOnce(const std::string& ftsTable, int kind) override;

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
    // Prepares, binds the conditions' values from ?1 and steps once. Failures are logged (without
    // the values) and thrown when `rethrow` is set.
    void executeDatabaseQueryWithBindings(const std::string& table, const std::string& sqlText,
                                          const DBConditions& conditions, bool rethrow);

    bool isFtsRebuildRequired(int kind) const;
    std::vector<std::string> corruptTables() const;
    std::map<std::string, Schemas> tableSchemas() const;
    const std::string& name() const { return mName; }
    const std::string& path() const { return mPath; }
    database::SQLiteConnection& connection() { return mDatabase; }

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
    void applyJournalMode(const std::string& modeText);
    bool postTask(const std::string& name, std::function<void()>&& body, TASK_URGENCY urgency, TaskTypes taskType);
    std::shared_ptr<IDBThreadPool> pool() const;
    bool runTransactionStatement(const std::string& statement, const char* sqlErrorText,
                                 const char* unexpectedText);

    // Binds one value from `number` on (advancing it per parameter bound). Blobs are copied by
    // SQLite only with `copyBlobs`; otherwise the value must outlive the statement's run.
    void bindValue(sqlite3_stmt* statement, int& number, const DBType& value, const std::string& table,
                   const char* bindName, bool copyBlobs);
    // Binds each condition at the number the WHERE clause gave it.
    void bindConditions(sqlite3_stmt* statement, int firstNumber, const DBConditions& conditions,
                        const std::string& table, const char* bindName);
    // Steps through the rows into `results`; answers the final step code (SQLITE_DONE when every
    // row was read).
    int readResults(const std::string& table, sqlite3_stmt* statement, int64_t expectedRows, QueryResults& results);
    // Marks a write that threw as failed: keeps its code for lastWriteStatus(), logs and reports it
    // under `operation`.
    void failWrite(const database::SQLiteException& error, const std::string& operation, const std::string& table);
    // Marks a read as failed: logs, reports "select", and empties the result.
    void failRead(QueryResults& results, int code, const std::string& table, const std::string& logText);
    QueryResults fetchWithWhere(const std::string& table, const std::string& selectList, const std::string& where,
                                const DBConditions* conditions, uint64_t limit, bool countFirst,
                                const std::string& orderBy, bool descending, int64_t timerCount);
    bool runDelete(const std::string& table, const DBConditionSets& conditionSets, const std::string& whereText,
                   const std::string& transactionName, bool useTransaction, int64_t timerCount);
    std::vector<bool> guidColumnFlags(const std::string& table) const;
    // Runs `sqlText` with re-throw; on failure logs `message` + the description and reports.
    bool executeSchemaStatement(const std::string& sqlText, const std::string& message, const char* operation,
                                const std::string& reportTable);
    MigrationFunction migrationFunction();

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
    // SQLite's code of the last synchronous write; 0 after a success.
    std::atomic<int32_t> mLastWriteCode{0};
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
