// Rows of a store written: insert, update and delete, synchronous and queued, and statements run
// with bound conditions.
//
// Values never reach the SQL text or a log line: every value is bound as a parameter, and the
// log lines carry table names, statement texts with their ?N placeholders and SQLite's codes.

#include "Services/DataWarehouse/DBWrapper.h"
#include "Services/DataWarehouse/DBWrapperRows.h"

#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <sqlite3.h>

#include <algorithm>

namespace DatabaseWrapper {

namespace {

constexpr const char* kInsertBindName = "InsertIntoDatabase";
constexpr const char* kUpdateBindName = "UpdateDatabase";
constexpr const char* kDeleteBindName = "DeleteFromDatabase";
constexpr const char* kExecuteBindName = "ExecuteDatabaseQueryWithBindings";

using rows::Statement;
using rows::quotedList;


// Makes a multi-row insert all or nothing when the caller runs it without a transaction of its
// own: inside the caller's transaction it nests, outside it is a transaction of its own.
class InsertSavepoint {
public:
    InsertSavepoint(DBWrapper& wrapper, bool enabled)
        : mWrapper(wrapper)
    {
        if (enabled) {
            mWrapper.execute("SAVEPOINT insertIntoDatabase", true);
            // Set only once SAVEPOINT has run, so the destructor never rolls back to a savepoint
            // that was not opened.
            mActive = true;
        }
    }
    ~InsertSavepoint()
    {
        if (mActive) {
            // ROLLBACK TO undoes the rows but leaves the savepoint itself open; the RELEASE after
            // it removes it. Outside a caller's transaction that also ends the transaction the
            // savepoint started. Both pass false where the constructor and release() pass true,
            // because this is a destructor that may run while an exception is already on its way.
            mWrapper.execute("ROLLBACK TO insertIntoDatabase", false);
            mWrapper.execute("RELEASE insertIntoDatabase", false);
        }
    }
    InsertSavepoint(const InsertSavepoint&) = delete;
    InsertSavepoint& operator=(const InsertSavepoint&) = delete;

    void release()
    {
        if (mActive) {
            // Comes before mActive is cleared: if RELEASE throws, the destructor still sees an
            // active savepoint and rolls the rows back.
            mWrapper.execute("RELEASE insertIntoDatabase", true);
            mActive = false;
        }
    }

private:
    DBWrapper& mWrapper;
    bool mActive = false;
};

// Column, operator and parameter count of each condition: sets of one delete must agree on it,
// because one statement serves them all.
std::vector<std::tuple<std::string, DBOperatorType, int>> shapeOf(const DBConditions& conditions)
{
    std::vector<std::tuple<std::string, DBOperatorType, int>> shape;
    shape.reserve(conditions.size());
    for (const auto& condition : conditions) {
        // The values themselves are left out, only their parameter count matters. The same column
        // and operator with 2 parameters in one set and 3 in another gives different shapes, as
        // the placeholders of one statement could not fit both. Order counts too, since the
        // vectors are compared element by element.
        shape.emplace_back(std::get<0>(condition), std::get<2>(condition), boundParameterCount(std::get<1>(condition)));
    }
    return shape;
}

// Ends a write that ran through: true for a committed transaction, or none asked for. Keeps the
// outcome for lastWriteStatus() and stops the timer.
bool finishWrite(Transaction& transaction, bool active, std::atomic<int32_t>& lastWriteCode, OperationTimer& timer)
{
    // Must come before finish(), which rolls back a transaction that is not marked.
    transaction.markSuccessful();
    const bool committed = transaction.finish();
    // finish() returns false for a disabled transaction as well, so without the check of active
    // each write that asked for no transaction would be reported as failed.
    const bool written = !active || committed;
    // A failed commit reaches this point only as false, without its SQLite code, so the general
    // SQLITE_ERROR stands in for it.
    lastWriteCode = written ? SQLITE_OK : SQLITE_ERROR;
    timer.end();
    return written;
}

} // namespace

// Insert ----------------------------------------------------------------------------------------

bool DBWrapper::insertIntoDatabaseSync(const std::string& table, const std::vector<std::string>& columns,
                                       const std::vector<std::vector<DBType>>& rows, bool skipIdColumn,
                                       bool useTransaction)
{
    // Set before any check so that the early returns below leave a refusal, not the outcome of an
    // older write, for lastWriteStatus(). It also remains when the write ends in an exception that
    // is not an SQLiteException.
    mLastWriteCode = SQLITE_MISUSE;
    if (rows.empty()) {
        DOVRA_LOG_WARN("Ignoring insert operation due to empty argument for table " + table);
        return false;
    }
    // Every row, not only the first: a short row would otherwise run with values left from the
    // row before it, a long one fail after the rows before it were written.
    const bool rowsFit = std::all_of(rows.begin(), rows.end(),
                                     [&](const std::vector<DBType>& row) { return row.size() == columns.size(); });
    if (!rowsFit) {
        DOVRA_LOG_ERROR("Mismatch in columns and data: " + table);
        return false;
    }
    OperationTimer timer(OperationKind::Insert, table, static_cast<int64_t>(rows.size()));
    mStatistics.insertOperations += 1;

    std::vector<std::string> placeholders;
    // SQLite numbers its parameters from 1, so column i of the zero-based list is bound to ?i+1.
    for (size_t i = 1; i <= columns.size(); ++i) {
        placeholders.push_back("?" + std::to_string(i));
    }
    std::string statementText = std::string(sql::kInsertOrReplace) + quoteIdentifier(table);
    // For two columns this ends in VALUES(?1,?2) when skipIdColumn is set, and in VALUES (NULL,
    // ?1,?2) otherwise. The NULL takes no parameter number, so binding is the same in both forms.
    // Where _id is an INTEGER PRIMARY KEY, SQLite picks the id for a NULL.
    statementText += skipIdColumn ? " (" + quotedList(columns) + ")" + " VALUES("
                                  : " (_id," + quotedList(columns) + ")" + " VALUES (NULL, ";
    statementText += StringUtils::join(placeholders, ",") + ")";

    try {
        // The order of these three objects matters: they are destroyed in reverse, so after an
        // exception the statement goes first, then the savepoint undoes its rows, then the
        // transaction rolls back. All of that happens before a catch block below runs.
        Transaction transaction(this, std::vector<std::string>{"_insertIntoDatabase", table}, useTransaction);
        // A single row needs no savepoint, because one INSERT is atomic by itself. With
        // useTransaction the transaction already covers all rows.
        InsertSavepoint savepoint(*this, !useTransaction && rows.size() > 1);
        Statement statement;
        checkResult(mDatabase.prepare(statementText, statement.out()),
                    "Issue with preparing DB statement for InsertIntoDatabase for table ", table);
        for (const auto& row : rows) {
            // Starts again at 1 for each row, as the one prepared statement is reused. The loop
            // does not advance number itself; that is left to bindValue.
            int number = 1;
            for (const auto& value : row) {
                bindValue(statement.get(), number, value, table, kInsertBindName, false);
            }
            checkResult(sqlite3_step(statement.get()), "Issue with step within InsertIntoDatabase", table);
            // SQLite refuses new bindings on a statement that has been stepped but not reset, so
            // the next row depends on this call. Resetting does not drop the old values; clearing
            // the bindings sets them back to NULL.
            checkResult(sqlite3_reset(statement.get()), "Issue with reset statement within InsertIntoDatabase", table);
            sqlite3_clear_bindings(statement.get());
        }
        // Finalized by hand, not left to the end of the scope, so that its result is checked and
        // no statement is open when the savepoint is released and the transaction commits.
        checkResult(statement.finalize(), "Issue with finalize within InsertIntoDatabase", table);
        // Has to precede finishWrite(): a savepoint still active at the return would roll the rows
        // back after success was reported.
        savepoint.release();
        return finishWrite(transaction, useTransaction, mLastWriteCode, timer);
    } catch (const database::SQLiteException& e) {
        mLastWriteCode = e.code();
        DOVRA_LOG_WARN("SQL error happened during insert, " + e.describe());
        DOVRA_REPORT_FAILURE("SQL error happened during insert", "");
        reportSqlError("insert", e.code(), table, e.detail());
    } catch (const std::exception& e) {
        DOVRA_LOG_WARN(std::string("Could not insert image into database: ") + e.what());
    }
    return false;
}

QueryStatus DBWrapper::lastWriteStatus()
{
    // There is one code per wrapper, overwritten by each insert, update or delete. Read it before
    // another write can run, or it describes that other write.
    return queryStatusForCode(mLastWriteCode);
}

// Update ----------------------------------------------------------------------------------------

bool DBWrapper::updateDatabaseSync(const std::string& table, const std::vector<std::string>& setColumns,
                                   const std::vector<DBType>& setValues, const DBConditions& conditions,
                                   bool useTransaction)
{
    mLastWriteCode = SQLITE_MISUSE;
    // Without conditions the UPDATE would have no WHERE clause and change the whole table.
    if (setValues.empty() || conditions.empty()) {
        DOVRA_LOG_WARN("Ignoring update operation due to empty argument for table " + table);
        return false;
    }
    if (setValues.size() != setColumns.size()) {
        DOVRA_LOG_ERROR("Mismatch in columns and data: " + table);
        return false;
    }
    // Conditions continue the numbering after the SET values: with 3 values those use ?1 to ?3 and
    // the first condition starts at ?4. The WHERE text and bindConditions below must both get this
    // same number, or values land in the wrong placeholders.
    const int firstConditionNumber = static_cast<int>(setValues.size()) + 1;
    const std::string where = buildWhereClause(conditions, firstConditionNumber);
    if (where.empty()) {
        return false; // an invalid operator: never without the WHERE clause
    }
    OperationTimer timer(OperationKind::None, table, static_cast<int64_t>(setValues.size()));
    mStatistics.updateOperations += 1;

    std::vector<std::string> assignments;
    for (size_t i = 0; i < setColumns.size(); ++i) {
        assignments.push_back(quoteIdentifier(setColumns[i]) + "=?" + std::to_string(i + 1));
    }
    const std::string statementText =
        std::string(sql::kUpdate) + quoteIdentifier(table) + " SET " + StringUtils::join(assignments, ",") + where;
    // With a single value no transaction is opened even if the caller asked for one; the lone
    // UPDATE statement is atomic anyway. finishWrite() must get this flag and not useTransaction,
    // otherwise such an update would be reported as failed.
    const bool transactionActive = useTransaction && setValues.size() > 1;
    try {
        Transaction transaction(this, std::vector<std::string>{"_updateDatabase", table}, transactionActive);
        Statement statement;
        checkResult(mDatabase.prepare(statementText, statement.out()),
                    "Issue with preparing DB statement for UpdateDatabase for table ", table);
        int number = 1;
        for (const auto& value : setValues) {
            bindValue(statement.get(), number, value, table, kUpdateBindName, false);
        }
        bindConditions(statement.get(), firstConditionNumber, conditions, table, kUpdateBindName);
        checkResult(sqlite3_step(statement.get()), "Issue with step within UpdateDatabase", table);
        checkResult(sqlite3_reset(statement.get()), "Issue with reset statement within UpdateDatabase", table);
        checkResult(statement.finalize(), "Issue with finalize within UpdateDatabase", table);
        return finishWrite(transaction, transactionActive, mLastWriteCode, timer);
    } catch (const database::SQLiteException& e) {
        failWrite(e, "update", table);
    } catch (const std::exception& e) {
        DOVRA_LOG_WARN(std::string("Could not update database: ") + e.what());
    }
    return false;
}

// Delete ----------------------------------------------------------------------------------------

bool DBWrapper::deleteFromDatabaseSync(const std::string& table, const DBConditionSets& conditionSets,
                                       bool useTransaction)
{
    mLastWriteCode = SQLITE_MISUSE;
    if (conditionSets.empty()) {
        DOVRA_REPORT_FAILURE("!arguments.empty()", table);
        return false;
    }
    // An empty set would run without a WHERE clause and empty the whole table.
    const bool anyEmpty = std::any_of(conditionSets.begin(), conditionSets.end(),
                                      [](const DBConditions& set) { return set.empty(); });
    if (anyEmpty) {
        DOVRA_LOG_WARN("Ignoring delete operation due to empty argument for table " + table);
        return false;
    }
    // The first set serves as the pattern: its shape is what the others are compared with, and the
    // WHERE clause is built from it alone.
    const auto firstShape = shapeOf(conditionSets.front());
    const bool sameShape = std::all_of(conditionSets.begin(), conditionSets.end(),
                                       [&](const DBConditions& set) { return shapeOf(set) == firstShape; });
    if (!sameShape) {
        DOVRA_LOG_ERROR("Mismatch in condition sets for delete: " + table);
        return false;
    }
    const std::string where = buildWhereClause(conditionSets.front(), 1);
    if (where.empty()) {
        return false; // an invalid operator: never without the WHERE clause
    }
    // One set is one atomic DELETE and needs no transaction. Several sets without a transaction
    // are separate deletes: those that ran before a failing one stay in effect unless the caller's
    // own transaction undoes them.
    return runDelete(table, conditionSets, where, "_deleteFromDatabase", useTransaction && conditionSets.size() > 1,
                     static_cast<int64_t>(conditionSets.size()));
}

// Raw SQL entry point: `whereText` becomes part of the statement. No caller of this system uses
// it; it must never be given outside input (bind that through deleteFromDatabaseSync).
bool DBWrapper::deleteWithWhereClauseSync(const std::string& table, const std::string& whereText, int count,
                                          bool useTransaction)
{
    mLastWriteCode = SQLITE_MISUSE;
    // Blank text would leave a DELETE without a condition and empty the table.
    if (StringUtils::trim(whereText).empty()) {
        DOVRA_LOG_WARN("Ignoring delete operation due to empty argument for table " + table);
        return false;
    }
    // The text is appended directly after the table name, so it has to bring its own WHERE
    // keyword. The empty set list makes runDelete() execute it once with nothing bound, and count
    // goes only to the timer.
    return runDelete(table, {}, whereText, "deleteFromDatabase::" + table, useTransaction, count);
}

// Shared end of both delete forms. Callers must have rejected an empty whereText and set
// mLastWriteCode beforehand, since neither is done here.
bool DBWrapper::runDelete(const std::string& table, const DBConditionSets& conditionSets,
                          const std::string& whereText, const std::string& transactionName, bool useTransaction,
                          int64_t timerCount)
{
    mStatistics.deleteOperations += 1;
    OperationTimer timer(OperationKind::Delete, table, timerCount);
    const std::string statementText = std::string(sql::kDeleteFrom) + quoteIdentifier(table) + whereText;
    try {
        Transaction transaction(this, transactionName, useTransaction);
        Statement statement;
        checkResult(mDatabase.prepare(statementText, statement.out()),
                    "Issue with preparing DB statement for DeleteFromDatabase for table ", table);
        // Leaves the statement reset and without values, ready for the next set to be bound.
        const auto runOnce = [&] {
            checkResult(sqlite3_step(statement.get()), "Issue with step within deleteFromDatabase", table);
            checkResult(sqlite3_reset(statement.get()), "Issue with reset statement within deleteFromDatabase", table);
            sqlite3_clear_bindings(statement.get());
        };
        // No sets means raw text without parameters. The loop below would then do nothing, so the
        // statement is run here.
        if (conditionSets.empty()) {
            runOnce();
        }
        for (const auto& set : conditionSets) {
            // Numbering starts at 1 for each set because the same WHERE clause, built with first
            // number 1, is reused.
            bindConditions(statement.get(), 1, set, table, kDeleteBindName);
            runOnce();
        }
        checkResult(statement.finalize(), "Issue with finalize within deleteFromDatabase", table);
        return finishWrite(transaction, useTransaction, mLastWriteCode, timer);
    } catch (const database::SQLiteException& e) {
        failWrite(e, "delete", table);
    } catch (const std::exception& e) {
        DOVRA_LOG_WARN(std::string("Could not delete from database: ") + e.what());
    }
    return false;
}

// Placeholders in sqlText must start at ?1 and follow the order of conditions. With rethrow unset,
// SQLite failures end in a plain return, so the caller can't tell them from success.
// lastWriteStatus() is not updated here.
void DBWrapper::executeDatabaseQueryWithBindings(const std::string& table, const std::string& sqlText,
                                                 const DBConditions& conditions, bool rethrow)
{
    Statement statement;
    const int prepareCode = mDatabase.prepare(sqlText, statement.out());
    if (prepareCode != SQLITE_OK) {
        DOVRA_LOG_WARN("Issue with preparing DB statement for executeDatabaseQueryWithBindings: " + sqlText + ", " +
                       database::describeErrorCode(prepareCode));
        if (rethrow) {
            throw database::SQLiteException(prepareCode, "Failed to execute DB query", mDatabase.getErrorMsg());
        }
        return;
    }
    try {
        // Only SQLiteException obeys rethrow; other exception types pass to the caller either way.
        bindConditions(statement.get(), 1, conditions, table, kExecuteBindName);
    } catch (const database::SQLiteException&) {
        if (rethrow) {
            throw;
        }
        return;
    }
    const int stepCode = sqlite3_step(statement.get());
    // The statement is stepped once and a row is not expected: SQLITE_ROW counts as a failure
    // here, so this suits statements that return no rows.
    if (stepCode != SQLITE_OK && stepCode != SQLITE_DONE) {
        DOVRA_LOG_WARN("Issue with statement step for executeDatabaseQueryWithBindings: " + sqlText + ", " +
                       database::describeErrorCode(stepCode));
        if (rethrow) {
            throw database::SQLiteException(stepCode, "Failed to execute DB query", mDatabase.getErrorMsg());
        }
    }
}


// Queued forms ----------------------------------------------------------------------------------

void DBWrapper::insertIntoDatabase(const std::string& table, const std::vector<std::string>& columns,
                                   const std::vector<std::vector<DBType>>& rows, bool skipIdColumn,
                                   CompletionCallback callback, TASK_URGENCY urgency, bool useTransaction,
                                   const dovra::source::location& callSite)
{
    if (rows.empty()) {
        DOVRA_REPORT_FAILURE("!arguments.empty()", table);
        if (callback) {
            // The callback is still delivered when there is nothing to insert, so a caller waiting
            // for it is not left hanging.
            createResultTask(std::move(callback), DOVRA_SOURCE_LOCATION);
        }
        return;
    }
    // A weak pointer keeps a waiting task from prolonging the wrapper's life. If the wrapper is
    // gone when the task runs, neither the write nor the callback happens. The wrapper must be
    // owned by a shared_ptr, or the lock always fails.
    std::weak_ptr<DBWrapper> weakSelf = weak_from_this();
    const bool queued = createDatabaseTask(
        "insertIntoDatabase::" + table,
        [weakSelf, table, columns, rows, skipIdColumn, useTransaction, callback, callSite] {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            // The result is dropped: the callback follows a failed insert just as it does a
            // successful one, and carries no status.
            self->insertIntoDatabaseSync(table, columns, rows, skipIdColumn, useTransaction);
            if (callback) {
                self->createResultTask(callback, callSite);
            }
        },
        urgency, TASK_TYPE_NONE);
    // The task was not accepted, so it will not deliver the callback; it is sent from here
    // although nothing was written.
    if (!queued && callback) {
        createResultTask(std::move(callback), callSite);
    }
}

void DBWrapper::updateDatabase(const std::string& table, const std::vector<std::string>& setColumns,
                               const std::vector<DBType>& setValues, const DBConditions& conditions,
                               CompletionCallback callback, TASK_URGENCY urgency, bool useTransaction)
{
    if (setValues.empty()) {
        DOVRA_REPORT_FAILURE("!setArguments.empty()", table);
        if (callback) {
            createResultTask(std::move(callback), DOVRA_SOURCE_LOCATION);
        }
        return;
    }
    // Only reported, not stopped: the task is still queued, updateDatabaseSync() then refuses the
    // empty conditions, and the callback arrives as usual.
    if (conditions.empty()) {
        DOVRA_REPORT_FAILURE("!whereConditions.empty()", table);
    }
    std::weak_ptr<DBWrapper> weakSelf = weak_from_this();
    const bool queued = createDatabaseTask(
        "updateDatabase::" + table,
        [weakSelf, table, setColumns, setValues, conditions, useTransaction, callback] {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            self->updateDatabaseSync(table, setColumns, setValues, conditions, useTransaction);
            if (callback) {
                self->createResultTask(callback, DOVRA_SOURCE_LOCATION);
            }
        },
        urgency, TASK_TYPE_NONE);
    if (!queued && callback) {
        createResultTask(std::move(callback), DOVRA_SOURCE_LOCATION);
    }
}

void DBWrapper::deleteFromDatabase(const std::string& table, const DBConditionSets& conditionSets,
                                   CompletionCallback callback, bool useTransaction)
{
    std::weak_ptr<DBWrapper> weakSelf = weak_from_this();
    const bool queued = createDatabaseTask(
        "deleteFromDatabase::" + table,
        [weakSelf, table, conditionSets, useTransaction, callback] {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            // Empty or mismatched sets are not checked before queuing; the synchronous form
            // refuses them here and the callback still follows.
            self->deleteFromDatabaseSync(table, conditionSets, useTransaction);
            if (callback) {
                // Called directly, on the thread that runs the task, while insert and update hand
                // theirs to createResultTask. A slow callback therefore holds up this task.
                callback();
            }
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    if (!queued && callback) {
        createResultTask(std::move(callback), DOVRA_SOURCE_LOCATION);
    }
}

} // namespace DatabaseWrapper
