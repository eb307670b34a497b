// Rows of a store: insert, update, delete and fetch, synchronous and queued.
//
// Values never reach the SQL text or a log line: every value is bound as a parameter, and the
// log lines carry table names, statement texts with their ?N placeholders and SQLite's codes.

#include "Services/DataWarehouse/DBStatements.h"
#include "Services/DataWarehouse/DBWrapper.h"

#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <sqlite3.h>

#include <algorithm>

namespace DatabaseWrapper {

namespace {

// Limits what readResults reserves up front, counted in cells (rows times columns) and not in
// bytes. It bounds the reservation alone: a larger result is still read whole, and the vector
// grows as its rows are appended.
constexpr size_t kMaximumReservedCells = 1000000;
// These names go into the messages about a failed or doubtful bind, to tell which operation it
// belonged to. No SQL is built from them.
constexpr const char* kInsertBindName = "InsertIntoDatabase";
constexpr const char* kUpdateBindName = "UpdateDatabase";
constexpr const char* kDeleteBindName = "DeleteFromDatabase";
constexpr const char* kFetchBindName = "FetchFromDatabase";
constexpr const char* kExecuteBindName = "ExecuteDatabaseQueryWithBindings";

// Owns a prepared statement; the destructor finalizes one that a failure left behind.
class Statement {
public:
    Statement() = default;
    // Also runs after finalize() has set the handle to null, and for a statement whose prepare
    // failed. sqlite3_finalize does nothing for null, so neither case needs a check.
    ~Statement() { sqlite3_finalize(mHandle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Gives prepare the place to write the handle to. Use it while nothing is held: a second
    // prepare through it would overwrite a live handle, which could then no longer be finalized.
    sqlite3_stmt** out() { return &mHandle; }
    sqlite3_stmt* get() const { return mHandle; }
    // The finalize result; the statement is gone afterwards.
    int finalize()
    {
        // sqlite3_finalize returns the error of the statement's latest run, if that run failed.
        // The write paths call this method to check that code, which the destructor has no way to
        // hand out.
        const int code = sqlite3_finalize(mHandle);
        // Without this the destructor would finalize the same handle a second time.
        mHandle = nullptr;
        return code;
    }

private:
    sqlite3_stmt* mHandle = nullptr;
};

// Makes a multi-row insert all or nothing when the caller runs it without a transaction of its
// own: inside the caller's transaction it nests, outside it is a transaction of its own.
class InsertSavepoint {
public:
    // `enabled` false makes the whole object inert, so the caller can declare it unconditionally
    // and let the flag decide.
    InsertSavepoint(DBWrapper& wrapper, bool enabled)
        : mWrapper(wrapper)
    {
        if (enabled) {
            mWrapper.execute("SAVEPOINT insertIntoDatabase", true);
            mActive = true;
        }
    }
    ~InsertSavepoint()
    {
        // Still active here means release() did not run through, so the rows are undone. ROLLBACK
        // TO takes back the changes but leaves the savepoint on SQLite's stack; RELEASE then
        // removes it and, where it was the outermost one, ends the transaction it had opened. Both
        // are needed, in this order: RELEASE first would keep the rows.
        if (mActive) {
            mWrapper.execute("ROLLBACK TO insertIntoDatabase", false);
            mWrapper.execute("RELEASE insertIntoDatabase", false);
        }
    }
    InsertSavepoint(const InsertSavepoint&) = delete;
    InsertSavepoint& operator=(const InsertSavepoint&) = delete;

    void release()
    {
        // Keeps the rows. The flag is cleared after the RELEASE, so if that call leaves by an
        // exception the destructor still rolls back. Inside an outer transaction the rows become
        // permanent when that one commits.
        if (mActive) {
            mWrapper.execute("RELEASE insertIntoDatabase", true);
            mActive = false;
        }
    }

private:
    DBWrapper& mWrapper;
    bool mActive = false;
};

// At least the row count of a rowid table, from its rowid range: two b-tree descents where
// count(*) would read, and in an encrypted store decrypt, every page of the table once more than
// the read it sizes. Exact unless rows were deleted from the middle; -1 when the table has no
// rowid (the result then grows as the rows arrive).
int64_t rowCountBound(DBWrapper& wrapper, const std::string& table)
{
    const std::string quoted = quoteIdentifier(table);
    // Two subqueries, because SQLite takes the shortcut to one end of the b-tree for a query with
    // a single min or max, not for one asking for both. An empty table gives two NULLs, which
    // fetchIntegerRow reads as 0 and 0, so the bound comes out as 1.
    const auto range = wrapper.fetchIntegerRow("SELECT (SELECT max(rowid) FROM " + quoted + "), (SELECT min(rowid) FROM " +
                                               quoted + ")");
    // fetchIntegerRow returns an empty row when the statement cannot be prepared, as for a table
    // without a rowid. The -1 makes readResults skip its reservation.
    if (range.size() != 2) {
        return -1;
    }
    // Subtracted as unsigned, since rowids may be negative and the distance between the extremes
    // does not fit a signed 64-bit value.
    const uint64_t span = static_cast<uint64_t>(range[0]) - static_cast<uint64_t>(range[1]);
    // Rowids 5 to 14 give a span of 9 and a bound of 10. A span of INT64_MAX or more is clamped,
    // because adding 1 to it would overflow.
    return span >= static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(span) + 1;
}

// Holds a connection's mutex for its scope; a null mutex (a connection without one) is a no-op.
class ConnectionMutexHold {
public:
    // Blocks until the mutex is free. The destructor must run on the thread that entered it, which
    // holds for a local variable.
    explicit ConnectionMutexHold(sqlite3_mutex* mutex) : mMutex(mutex) { sqlite3_mutex_enter(mMutex); }
    ~ConnectionMutexHold() { sqlite3_mutex_leave(mMutex); }
    // A copy would leave the mutex twice for one enter.
    ConnectionMutexHold(const ConnectionMutexHold&) = delete;
    ConnectionMutexHold& operator=(const ConnectionMutexHold&) = delete;

private:
    sqlite3_mutex* mMutex;
};

// Appends the cell of column `c` of the current row as the value its storage class reads back as.
void appendCell(sqlite3_stmt* statement, int c, const std::vector<bool>& guidFlags, std::vector<DBType>& values)
{
    // The type is asked for before the value is read: a column read may convert the cell, and
    // after a conversion sqlite3_column_type is no longer defined for it.
    switch (const int type = sqlite3_column_type(statement, c)) {
    case SQLITE_INTEGER:
        values.emplace_back(static_cast<int64_t>(sqlite3_column_int64(statement, c)));
        return;
    case SQLITE_FLOAT:
        // SQLite keeps a double, and the value is narrowed to float here, so digits beyond float
        // precision are lost on the way back.
        values.emplace_back(static_cast<float>(sqlite3_column_double(statement, c)));
        return;
    case SQLITE_TEXT: {
        // The text is fetched before its length: sqlite3_column_text may convert the cell, and
        // sqlite3_column_bytes then gives the size of that converted form. Taking the length from
        // SQLite also keeps text with embedded zero characters whole. The copy is needed because
        // the pointer ends with the next step.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        std::string value = text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, c)))
                                 : std::string("NULL");
        const auto position = static_cast<size_t>(c);
        // A position beyond the flags counts as no guid column. With a table that has no stored
        // schema the flags are empty, and each text cell stays a string.
        if (position < guidFlags.size() && guidFlags[position]) {
            values.emplace_back(dovra::guid(value));
        } else {
            values.emplace_back(std::move(value));
        }
        return;
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, c));
        const int length = sqlite3_column_bytes(statement, c);
        // SQLite returns a null pointer for a zero-length blob, so an empty blob that was stored
        // on purpose also comes this way. It reads back as an empty vector, with a warning in the
        // log.
        if (bytes && length > 0) {
            values.emplace_back(std::vector<uint8_t>(bytes, bytes + length));
        } else {
            DOVRA_LOG_WARN("Blob seems to be invalid when reading back from the DB.");
            values.emplace_back(std::vector<uint8_t>());
        }
        return;
    }
    case SQLITE_NULL:
        // NULL becomes an empty string, so a reader of the results cannot tell it from stored
        // empty text. The cell must still be appended: values is one flat list, and a missing cell
        // would shift all that follow.
        values.emplace_back(std::string());
        return;
    default:
        DOVRA_LOG_WARN("Invalid column type found: " + std::to_string(type));
        values.emplace_back(std::string());
        return;
    }
}

// Keeps the order of the names. Inserts rely on that, since the n-th name belongs to placeholder
// ?n.
std::string quotedList(const std::vector<std::string>& names)
{
    std::vector<std::string> quoted;
    quoted.reserve(names.size());
    for (const auto& name : names) {
        quoted.push_back(quoteIdentifier(name));
    }
    return StringUtils::join(quoted, ",");
}

// Column, operator and parameter count of each condition: sets of one delete must agree on it,
// because one statement serves them all.
std::vector<std::tuple<std::string, DBOperatorType, int>> shapeOf(const DBConditions& conditions)
{
    // Compared element by element, so the order of the conditions counts too: two sets with the
    // same conditions in different order have different shapes, and the delete is refused.
    std::vector<std::tuple<std::string, DBOperatorType, int>> shape;
    shape.reserve(conditions.size());
    for (const auto& condition : conditions) {
        shape.emplace_back(std::get<0>(condition), std::get<2>(condition), boundParameterCount(std::get<1>(condition)));
    }
    return shape;
}

// Ends a write that ran through: true for a committed transaction, or none asked for. Keeps the
// outcome for lastWriteStatus() and stops the timer.
bool finishWrite(Transaction& transaction, bool active, std::atomic<int32_t>& lastWriteCode, OperationTimer& timer)
{
    // Marking comes before finish(), whose result tells whether the transaction was committed. The
    // callers reach this point after their last checked statement, so a failure before it leaves
    // the transaction unmarked.
    transaction.markSuccessful();
    const bool committed = transaction.finish();
    // Without an active transaction the result of finish() does not matter, because the statements
    // have already run on their own or within the caller's transaction. With one, a commit that
    // did not happen turns the write into a failure, kept as SQLITE_ERROR.
    const bool written = !active || committed;
    lastWriteCode = written ? SQLITE_OK : SQLITE_ERROR;
    timer.end();
    return written;
}

} // namespace

// Binds one value and moves `number` on by each parameter it used, so a caller can bind a row by
// calling it in a loop. Scalars use one number, a list uses one per bound element. With copyBlobs
// false the blob's memory stays with the caller and must live, unchanged, until the statement has
// run and its bindings are cleared or it is finalized.
void DBWrapper::bindValue(sqlite3_stmt* statement, int& number, const DBType& value, const std::string& table,
                          const char* bindName, bool copyBlobs)
{
    const std::string name(bindName);
    switch (value.index()) {
    case DBType::StringIndex: {
        // Pointer and length are passed together, so zero characters inside the text are kept.
        // SQLITE_TRANSIENT makes SQLite take its own copy during the call.
        const auto& text = value.asString();
        checkResult(sqlite3_bind_text(statement, number++, text.data(), static_cast<int>(text.size()),
                                      SQLITE_TRANSIENT),
                    "Issue with string bind statement for " + name, table);
        return;
    }
    case DBType::GuidIndex: {
        // The text is a local that dies at the end of this case, long before the step, so SQLite
        // has to copy it.
        const std::string text = value.asGuid().toString();
        checkResult(sqlite3_bind_text(statement, number++, text.data(), static_cast<int>(text.size()),
                                      SQLITE_TRANSIENT),
                    "Issue with guid bind statement for " + name, table);
        return;
    }
    case DBType::TextListIndex:
        for (const auto& item : value.asTextList()) {
            // A skipped item uses no number. The numbering of the clause has to leave out the same
            // items, or the values after it would land in the wrong placeholders.
            if (!isBoundTextItem(item)) {
                continue;
            }
            // The length -1 makes SQLite read up to the first zero character, unlike the single
            // string above, which is bound with its full length.
            checkResult(sqlite3_bind_text(statement, number++, item.text.c_str(), -1, SQLITE_TRANSIENT),
                        "Issue with string vector bind statement for " + name, table);
        }
        return;
    case DBType::IntegerIndex:
        checkResult(sqlite3_bind_int64(statement, number++, value.asInt64()),
                    "Issue with integer bind statement for " + name, table);
        return;
    case DBType::FloatIndex:
        checkResult(sqlite3_bind_double(statement, number++, static_cast<double>(value.asFloat())),
                    "Issue with float bind statement for " + name, table);
        return;
    case DBType::BlobIndex: {
        const auto& bytes = value.asBlob();
        // SQLite binds NULL for a null pointer; an empty buffer must stay a zero-length blob.
        static const uint8_t kNoBytes = 0;
        const uint8_t* data = bytes.empty() ? &kNoBytes : bytes.data();
        if (bytes.empty()) {
            DOVRA_LOG_WARN("Empty buffer in bind statement for " + name + ", " + table);
        }
        // SQLITE_STATIC spares a copy of what may be a large buffer. Insert and update can use it
        // because their values are the caller's arguments and outlive the statement; conditions
        // are bound with copies.
        checkResult(sqlite3_bind_blob(statement, number++, data, static_cast<int>(bytes.size()),
                                      copyBlobs ? SQLITE_TRANSIENT : SQLITE_STATIC),
                    "Issue with blob bind statement for " + name, table);
        return;
    }
    case DBType::IntegerListIndex:
        // An empty list binds nothing and leaves `number` where it was.
        for (const int64_t element : value.asIntegerList()) {
            checkResult(sqlite3_bind_int64(statement, number++, element),
                        "Issue with integer vector bind statement for " + name, table);
        }
        return;
    default:
        // An index without a case binds nothing and takes no number. SQLite reads a parameter that
        // was never bound as NULL.
        DOVRA_REPORT_FAILURE("false", "");
        return;
    }
}

// Gives the conditions the numbers that buildWhereClause put into the text, so firstNumber must be
// the one the clause was built with. parameterNumbersTaken decides how far each condition moves
// the count, whatever bindValue really bound.
void DBWrapper::bindConditions(sqlite3_stmt* statement, int firstNumber, const DBConditions& conditions,
                               const std::string& table, const char* bindName)
{
    int conditionNumber = firstNumber;
    for (const auto& condition : conditions) {
        // A list under a scalar operator binds more values than the clause numbered for it:
        // restarting at each condition's own number keeps every later value in its place.
        int number = conditionNumber;
        bindValue(statement, number, std::get<1>(condition), table, bindName, true);
        conditionNumber += parameterNumbersTaken(condition);
    }
}

std::vector<bool> DBWrapper::guidColumnFlags(const std::string& table) const
{
    // Other threads may change the schemas, so the flags are copied out under the lock. The lock
    // is released on return and is not held while rows are read.
    std::lock_guard lock(mSchemasMutex);
    const auto found = mTableSchemas.find(table);
    if (found == mTableSchemas.end()) {
        // An unknown table is no error here: empty flags mean that no text is turned into a guid.
        return {};
    }
    std::vector<bool> flags;
    for (size_t i = 0; i < found->second.columns.size(); ++i) {
        flags.push_back(found->second.isGuidColumn(i));
    }
    return flags;
}

// Steps the statement to its end and appends the cells row after row to one flat list, so cell c
// of row r is at r * columnCount + c. Returns the code that ended the loop: SQLITE_DONE for a
// complete read, anything else for one cut short, with the rows read so far still in results. The
// callers handle that case through failRead.
int DBWrapper::readResults(const std::string& table, sqlite3_stmt* statement, int64_t expectedRows,
                           QueryResults& results)
{
    const std::vector<bool> guidFlags = guidColumnFlags(table);
    // Every sqlite3_column_* call takes the connection's mutex. Holding it across one row makes
    // those nested takes cheap (it is recursive) and still lets other threads use the connection
    // between rows, as they could between steps before.
    sqlite3_mutex* const connectionMutex = sqlite3_db_mutex(sqlite3_db_handle(statement));
    int columnCount = 0;
    bool firstRow = true;
    int code = SQLITE_OK;
    for (;;) {
        // Declared inside the loop so that it is released after each row, and also on the break.
        // Moved outside, it would keep other threads off the connection for the whole read.
        ConnectionMutexHold hold(connectionMutex);
        if ((code = sqlite3_step(statement)) != SQLITE_ROW) {
            break;
        }
        // Names and column count are taken with the first row. A result without rows therefore has
        // no column names either.
        if (firstRow) {
            firstRow = false;
            columnCount = sqlite3_data_count(statement);
            if (expectedRows >= 0) {
                const auto wanted = static_cast<uint64_t>(expectedRows) * static_cast<uint64_t>(columnCount);
                // 500 expected rows of 4 columns reserve 2010 cells. A huge bound is cut to the
                // maximum, and even a product that wraps around can only give a poor reservation,
                // never a wrong result, because appending grows the vector as needed.
                results.values.reserve(static_cast<size_t>(std::min<uint64_t>(wanted, kMaximumReservedCells)) + 10);
            }
            for (int c = 0; c < columnCount; ++c) {
                const char* name = sqlite3_column_name(statement, c);
                // SQLite may return null for a name when memory runs out, and a string must not be
                // built from null. The empty entry keeps names and columns aligned.
                results.columnNames.emplace_back(name ? name : "");
            }
        }
        for (int c = 0; c < columnCount; ++c) {
            appendCell(statement, c, guidFlags, results.values);
        }
    }
    return code;
}

void DBWrapper::failWrite(const database::SQLiteException& error, const std::string& operation,
                          const std::string& table)
{
    // Replaces the SQLITE_MISUSE set at the start of the write, so that lastWriteStatus() reflects
    // what SQLite answered.
    mLastWriteCode = error.code();
    DOVRA_LOG_WARN("SQL error happened during " + operation + ", " + error.describe());
    reportSqlError(operation, error.code(), table, error.detail());
}

// Turns a read into a failed one. Call it before another statement runs on the connection, since
// the message it reports is the connection's latest error.
void DBWrapper::failRead(QueryResults& results, int code, const std::string& table, const std::string& logText)
{
    DOVRA_LOG_WARN(logText);
    reportSqlError("select", code, table, mDatabase.getErrorMsg());
    // Rows read before the failure are dropped, so a caller that looks at the values alone does
    // not take part of a table for all of it.
    results.columnNames.clear();
    results.values.clear();
    results.status = queryStatusForCode(code);
    // A failed read must not carry Complete, whatever the code maps to.
    if (results.status == QueryStatus::Complete) {
        results.status = QueryStatus::Failed;
    }
    results.errorCode = code;
}

// Insert ----------------------------------------------------------------------------------------

bool DBWrapper::insertIntoDatabaseSync(const std::string& table, const std::vector<std::string>& columns,
                                       const std::vector<std::vector<DBType>>& rows, bool skipIdColumn,
                                       bool useTransaction)
{
    // The value for a write that never reaches SQLite. Refusals below return with it in place, and
    // so does a failure that is no SQLiteException; finishWrite or the SQLite handler overwrites
    // it otherwise.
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
    for (size_t i = 1; i <= columns.size(); ++i) {
        // Placeholders are numbered from 1, as SQLite does, and match the order of both the
        // columns and the values of each row.
        placeholders.push_back("?" + std::to_string(i));
    }
    std::string statementText = std::string(sql::kInsertOrReplace) + quoteIdentifier(table);
    // For columns a and b this gives (a,b) VALUES(?1,?2) with skipIdColumn, and (_id,a,b) VALUES
    // (NULL, ?1,?2) without. In the second form SQLite assigns the id itself where _id is the
    // INTEGER PRIMARY KEY. The flag does not filter the columns: an _id passed in the list is used
    // as given.
    statementText += skipIdColumn ? " (" + quotedList(columns) + ")" + " VALUES("
                                  : " (_id," + quotedList(columns) + ")" + " VALUES (NULL, ";
    statementText += StringUtils::join(placeholders, ",") + ")";

    try {
        Transaction transaction(this, std::vector<std::string>{"_insertIntoDatabase", table}, useTransaction);
        // A single row needs no savepoint, since one statement is atomic by itself. The order of
        // the three objects matters: they are destroyed in reverse, so after a failure the
        // statement is finalized first, then the savepoint is rolled back, and the transaction
        // object goes last.
        InsertSavepoint savepoint(*this, !useTransaction && rows.size() > 1);
        Statement statement;
        checkResult(mDatabase.prepare(statementText, statement.out()),
                    "Issue with preparing DB statement for InsertIntoDatabase for table ", table);
        for (const auto& row : rows) {
            // Each row starts again at ?1, because the same prepared statement serves them all.
            int number = 1;
            for (const auto& value : row) {
                bindValue(statement.get(), number, value, table, kInsertBindName, false);
            }
            checkResult(sqlite3_step(statement.get()), "Issue with step within InsertIntoDatabase", table);
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the next row depends on this.
            checkResult(sqlite3_reset(statement.get()), "Issue with reset statement within InsertIntoDatabase", table);
            // Drops the pointers to this row's blobs, which were bound without a copy.
            sqlite3_clear_bindings(statement.get());
        }
        // Finalize, release, commit: no statement is left open when the savepoint is released, and
        // the savepoint is gone before the transaction around it ends.
        checkResult(statement.finalize(), "Issue with finalize within InsertIntoDatabase", table);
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

// There is one code for the whole wrapper, and each write overwrites it. Ask right after the write
// in question; once another write has started, the answer belongs to that one.
QueryStatus DBWrapper::lastWriteStatus()
{
    return queryStatusForCode(mLastWriteCode);
}

// Update ----------------------------------------------------------------------------------------

bool DBWrapper::updateDatabaseSync(const std::string& table, const std::vector<std::string>& setColumns,
                                   const std::vector<DBType>& setValues, const DBConditions& conditions,
                                   bool useTransaction)
{
    // Stands for a refused write until SQLite has given an answer, as in the insert.
    mLastWriteCode = SQLITE_MISUSE;
    if (setValues.empty() || conditions.empty()) {
        DOVRA_LOG_WARN("Ignoring update operation due to empty argument for table " + table);
        return false;
    }
    if (setValues.size() != setColumns.size()) {
        DOVRA_LOG_ERROR("Mismatch in columns and data: " + table);
        return false;
    }
    // The set values take ?1 to ?n and the conditions follow. With two set values the first
    // condition starts at ?3.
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
    // A single set value runs without a transaction even when one was asked for. finishWrite gets
    // this same flag, so it does not wait for a commit that was never begun.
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
        // Starts at the number the clause was built with, not at the one the loop above reached.
        bindConditions(statement.get(), firstConditionNumber, conditions, table, kUpdateBindName);
        // An update whose conditions match no row also ends normally, so true means the statement
        // ran, not that a row changed.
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
    // The refusals below return with this code in place.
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
    // The WHERE text is built from the first set alone, and the others are bound into it. Sets
    // such as id = 5 and id = 9 fit one statement; id = 5 and name = 'x' do not, and the whole
    // delete is refused before anything runs.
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
    // One set is one statement and needs no transaction. With several sets and no transaction,
    // here or around the call, each delete stands by itself: a failure at the third leaves the
    // first two done.
    return runDelete(table, conditionSets, where, "_deleteFromDatabase", useTransaction && conditionSets.size() > 1,
                     static_cast<int64_t>(conditionSets.size()));
}

// Raw SQL entry point: `whereText` becomes part of the statement. No caller of this system uses
// it; it must never be given outside input (bind that through deleteFromDatabaseSync).
bool DBWrapper::deleteWithWhereClauseSync(const std::string& table, const std::string& whereText, int count,
                                          bool useTransaction)
{
    mLastWriteCode = SQLITE_MISUSE;
    // Blank text would leave a DELETE without a condition, which removes each row of the table.
    if (StringUtils::trim(whereText).empty()) {
        DOVRA_LOG_WARN("Ignoring delete operation due to empty argument for table " + table);
        return false;
    }
    // The text is appended directly to the table name, so it has to bring its own WHERE keyword.
    // The empty list of sets tells runDelete to run the statement once without binding.
    return runDelete(table, {}, whereText, "deleteFromDatabase::" + table, useTransaction, count);
}

// Shared end of both deletes. An empty conditionSets means "run the text once as it is", so a
// caller that works with sets has to refuse an empty list itself, as deleteFromDatabaseSync does.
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
        // Reset and cleared after each run, so that the next set can be bound and no value of the
        // previous one remains.
        const auto runOnce = [&] {
            checkResult(sqlite3_step(statement.get()), "Issue with step within deleteFromDatabase", table);
            checkResult(sqlite3_reset(statement.get()), "Issue with reset statement within deleteFromDatabase", table);
            sqlite3_clear_bindings(statement.get());
        };
        if (conditionSets.empty()) {
            runOnce();
        }
        for (const auto& set : conditionSets) {
            // Each set is bound from ?1 again, the number its clause was built with.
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

// Fetch -----------------------------------------------------------------------------------------

// Raw SQL entry point: `whereText` becomes part of the statement. Its one caller is the stored
// schema reading, with an empty text; never give it outside input.
QueryResults DBWrapper::fetchWithWhereClauseSync(const std::string& table, const std::vector<std::string>& columns,
                                                 const std::string& whereText, uint64_t limit,
                                                 const std::string& orderBy, bool descending)
{
    if (columns.empty()) {
        return {};
    }
    // The null conditions mean that nothing is bound, so a placeholder in whereText would read as
    // NULL. The rows are counted first just for a read of the whole table; for any other the rowid
    // range would say little about the result.
    return fetchWithWhere(table, quotedList(columns), whereText, nullptr, limit, limit == 0 && whereText.empty(),
                          orderBy, descending, static_cast<int64_t>(whereText.size()));
}

QueryResults DBWrapper::fetchFromDatabaseSync(const std::string& table, const std::vector<std::string>& columns,
                                              const DBConditions& conditions, uint64_t limit,
                                              const std::string& orderBy, bool descending)
{
    if (columns.empty()) {
        return {};
    }
    const std::string where = buildWhereClause(conditions, 1);
    // No conditions is a valid request for the whole table. Conditions that give no clause contain
    // an invalid operator, and going on would return the whole table instead of the rows asked
    // for.
    if (!conditions.empty() && where.empty()) {
        QueryResults refused;
        refused.status = QueryStatus::Failed;
        return refused;
    }
    return fetchWithWhere(table, quotedList(columns), where, &conditions, limit, limit == 0 && conditions.empty(),
                          orderBy, descending, static_cast<int64_t>(conditions.size()));
}

QueryResults DBWrapper::fetchFromDatabaseSync(const std::string& table, const DBConditions& conditions,
                                              uint64_t limit, const std::string& orderBy, bool descending)
{
    // The star passes through quotedList like a column name, so this form depends on
    // quoteIdentifier leaving it usable as a star.
    return fetchFromDatabaseSync(table, std::vector<std::string>{"*"}, conditions, limit, orderBy, descending);
}

// Common path of the fetches: size the result, build the text, prepare, bind, read. `where` is
// empty or a complete clause with its keyword, and `conditions` must be the list it was numbered
// from, or null when there is nothing to bind. Failures come back in the status and error code of
// the result.
QueryResults DBWrapper::fetchWithWhere(const std::string& table, const std::string& selectList,
                                       const std::string& where, const DBConditions* conditions, uint64_t limit,
                                       bool countFirst, const std::string& orderBy, bool descending,
                                       int64_t timerCount)
{
    // A limit serves as the expected row count, cut so that it does not turn negative in the
    // signed type. Limit 0 with conditions gives 0, for which readResults reserves its 10 spare
    // cells.
    int64_t expectedRows = static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX));
    if (countFirst) {
        // The block ends this timer before the one for the select starts, so the sizing query is
        // timed apart from the read.
        OperationTimer countTimer(OperationKind::Count, table, 0);
        expectedRows = rowCountBound(*this, table);
        countTimer.setCount(expectedRows);
    }
    mStatistics.fetchOperations += 1;
    OperationTimer timer(OperationKind::Select, table, timerCount);

    std::string statementText = "SELECT " + selectList + " FROM " + " " + quoteIdentifier(table) + where;
    if (!orderBy.empty()) {
        // orderBy is quoted as one identifier: it can name one column, not a list or an
        // expression.
        statementText += " ORDER BY " + quoteIdentifier(orderBy) + (descending ? " DESC" : " ASC");
    }
    // 0 stands for no limit. Written into the text, LIMIT 0 would return no rows at all.
    if (limit != 0) {
        statementText += " LIMIT " + std::to_string(limit);
    }

    QueryResults results;
    Statement statement;
    const int prepareCode = mDatabase.prepare(statementText, statement.out());
    if (prepareCode != SQLITE_OK) {
        failRead(results, prepareCode, table,
                 "Issue with preparing DB statement for fetchFromDatabase: " + statementText + ", " +
                     database::describeErrorCode(prepareCode));
        return results;
    }
    try {
        if (conditions) {
            bindConditions(statement.get(), 1, *conditions, table, kFetchBindName);
        }
    } catch (const database::SQLiteException& e) {
        DOVRA_LOG_WARN(std::string("Issue with bind statement for ") + kFetchBindName + " on " + table + ": " +
                       e.describe());
        reportSqlError("select", e.code(), table, e.detail());
        // No failRead here, because no row has been read and there is nothing to clear. The status
        // is set to Failed directly, with the code from the exception.
        results.status = QueryStatus::Failed;
        results.errorCode = e.code();
        return results;
    } catch (const std::exception& e) {
        DOVRA_LOG_WARN(std::string("Bind Error: ") + e.what());
        reportSqlError("select", SQLITE_ERROR, table, "");
        results.status = QueryStatus::Failed;
        results.errorCode = SQLITE_ERROR;
        return results;
    }
    const int stepCode = readResults(table, statement.get(), expectedRows, results);
    if (stepCode != SQLITE_DONE) {
        // A read cut short is no complete answer: a busy store must not look empty.
        failRead(results, stepCode, table,
                 "Issue with step within fetchFromDatabase for table " + table + ", " +
                     database::describeErrorCode(stepCode));
    }
    // Comes after failRead, which still needs the connection's error message from the failed step.
    // The result is ignored because the step code has already settled the outcome.
    statement.finalize();
    timer.end();
    return results;
}

// Raw SQL entry point: runs the caller's complete SELECT text. No caller of this system uses it;
// it must never be given outside input (search terms go through a Match condition instead).
QueryResults DBWrapper::fetchFtsResults(const std::string& sqlText, const std::string& table, int expectedRows)
{
    OperationTimer timer(OperationKind::Select, table, 0);
    QueryResults results;
    Statement statement;
    const int prepareCode = mDatabase.prepare(sqlText, statement.out());
    if (prepareCode != SQLITE_OK) {
        failRead(results, prepareCode, table,
                 "Issue with preparing DB statement for fetchFtsResults, " + database::describeErrorCode(prepareCode) +
                     ", mDatabase.getErrorMsg(): " + mDatabase.getErrorMsg());
        return results;
    }
    // `table` does not affect the query; it selects the guid flags and names the table in reports.
    // A negative expectedRows skips the reservation.
    const int stepCode = readResults(table, statement.get(), expectedRows, results);
    if (stepCode != SQLITE_DONE) {
        failRead(results, stepCode, table,
                 "Issue with step within fetchFtsResults for table " + table + ", " +
                     database::describeErrorCode(stepCode));
    }
    return results;
}

// Raw SQL entry point: its callers are the statistics (countRows and the size and missing-parent
// measurements) and the rowid-range sizing of whole-table reads, which build the text from the
// store's own table and column names, quoted.
std::vector<int64_t> DBWrapper::fetchIntegerRow(const std::string& sqlText)
{
    Statement statement;
    // The step is tried only after a successful prepare. A failed prepare, a failed step and a
    // query without rows all give the same empty vector, so callers check the size before using an
    // element.
    if (mDatabase.prepare(sqlText, statement.out()) != SQLITE_OK || sqlite3_step(statement.get()) != SQLITE_ROW) {
        return {};
    }
    std::vector<int64_t> row;
    const int count = sqlite3_data_count(statement.get());
    for (int c = 0; c < count; ++c) {
        // SQLite returns 0 for NULL, so an aggregate over no rows cannot be told from a real 0.
        // Rows after the first are not read.
        row.push_back(sqlite3_column_int64(statement.get(), c));
    }
    return row;
}

// Runs one statement for its effect. The conditions supply values alone, no clause is built from
// them, so the ?N in sqlText must start at 1 and follow the numbers bindConditions assigns. With
// `rethrow` false a SQLite failure does not reach the caller, and lastWriteStatus() does not cover
// this call either.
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
        // Exceptions of other types pass through whatever `rethrow` says, since just the SQLite
        // one is caught.
        bindConditions(statement.get(), 1, conditions, table, kExecuteBindName);
    } catch (const database::SQLiteException&) {
        if (rethrow) {
            throw;
        }
        return;
    }
    const int stepCode = sqlite3_step(statement.get());
    // A statement that returns a row counts as failed here, because SQLITE_ROW is not among the
    // accepted codes. Use the fetch methods for a SELECT.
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
        // The callback is still posted, so a caller waiting for it is not left hanging by a
        // refused insert.
        if (callback) {
            createResultTask(std::move(callback), DOVRA_SOURCE_LOCATION);
        }
        return;
    }
    // A queued task must not keep the wrapper alive. If the wrapper is gone when the task runs,
    // nothing is written and the callback is not called. weak_from_this gives a usable pointer
    // only when the wrapper is owned by a shared_ptr.
    std::weak_ptr<DBWrapper> weakSelf = weak_from_this();
    const bool queued = createDatabaseTask(
        "insertIntoDatabase::" + table,
        [weakSelf, table, columns, rows, skipIdColumn, useTransaction, callback, callSite] {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            // The result is dropped and the callback takes no argument, so being called back means
            // the attempt is over, not that it succeeded.
            self->insertIntoDatabaseSync(table, columns, rows, skipIdColumn, useTransaction);
            if (callback) {
                self->createResultTask(callback, callSite);
            }
        },
        urgency, TASK_TYPE_NONE);
    // The task holds its own copy of the callback, so the original can still be moved from here. A
    // task that was refused will not run, and this posts the callback in its place.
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
    // Reported here but still queued: updateDatabaseSync refuses the empty conditions, so nothing
    // is changed, and the callback follows in the usual way.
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
            self->deleteFromDatabaseSync(table, conditionSets, useTransaction);
            if (callback) {
                // Called directly within the database task, where insert and update post a result
                // task. A slow callback therefore holds up that task.
                callback();
            }
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    if (!queued && callback) {
        createResultTask(std::move(callback), DOVRA_SOURCE_LOCATION);
    }
}

void DBWrapper::fetchFromDatabase(const std::string& table, const std::vector<std::string>& columns,
                                  const DBConditions& conditions, ResultCallback callback, uint64_t limit,
                                  const std::string& orderBy, bool descending, const dovra::source::location& callSite)
{
    std::weak_ptr<DBWrapper> weakSelf = weak_from_this();
    const bool queued = createDatabaseTask(
        "fetchFromDatabase::" + table,
        [weakSelf, table, columns, conditions, callback, limit, orderBy, descending, callSite] {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            auto results = self->fetchFromDatabaseSync(table, columns, conditions, limit, orderBy, descending);
            if (!callback) {
                return;
            }
            // The results are moved into the result task, which spares a copy of all the rows, and
            // the callback sees them as const.
            self->createResultTask([callback, results = std::move(results)] { callback(results); }, callSite);
        },
        TASK_URGENCY_HIGH, TASK_TYPE_NONE);
    if (!queued && callback) {
        // Answers with Failed, so that a read that was never queued is not mistaken for an empty
        // table.
        createResultTask(
            [callback = std::move(callback)] {
                QueryResults refused;
                refused.status = QueryStatus::Failed;
                callback(refused);
            },
            callSite);
    }
}

void DBWrapper::fetchFromDatabase(const std::string& table, const DBConditions& conditions, ResultCallback callback,
                                  uint64_t limit, const std::string& orderBy, bool descending,
                                  const dovra::source::location& callSite)
{
    fetchFromDatabase(table, std::vector<std::string>{"*"}, conditions, std::move(callback), limit, orderBy,
                      descending, callSite);
}

} // namespace DatabaseWrapper
