// Rows of a store read: fetch by conditions or by a where text, full-text results and integer rows,
// synchronous and queued.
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

constexpr const char* kFetchBindName = "FetchFromDatabase";

using rows::Statement;
using rows::quotedList;

// At least the row count of a rowid table, from its rowid range: two b-tree descents where
// count(*) would read, and in an encrypted store decrypt, every page of the table once more than
// the read it sizes. Exact unless rows were deleted from the middle; -1 when the table has no
// rowid (the result then grows as the rows arrive).
int64_t rowCountBound(DBWrapper& wrapper, const std::string& table)
{
    const std::string quoted = quoteIdentifier(table);
    const auto range = wrapper.fetchIntegerRow("SELECT (SELECT max(rowid) FROM " + quoted + "), (SELECT min(rowid) FROM " +
                                               quoted + ")");
    if (range.size() != 2) {
        return -1;
    }
    const uint64_t span = static_cast<uint64_t>(range[0]) - static_cast<uint64_t>(range[1]);
    return span >= static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(span) + 1;
}

} // namespace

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
    return fetchFromDatabaseSync(table, std::vector<std::string>{"*"}, conditions, limit, orderBy, descending);
}

QueryResults DBWrapper::fetchWithWhere(const std::string& table, const std::string& selectList,
                                       const std::string& where, const DBConditions* conditions, uint64_t limit,
                                       bool countFirst, const std::string& orderBy, bool descending,
                                       int64_t timerCount)
{
    int64_t expectedRows = static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX));
    if (countFirst) {
        OperationTimer countTimer(OperationKind::Count, table, 0);
        expectedRows = rowCountBound(*this, table);
        countTimer.setCount(expectedRows);
    }
    mStatistics.fetchOperations += 1;
    OperationTimer timer(OperationKind::Select, table, timerCount);

    std::string statementText = "SELECT " + selectList + " FROM " + " " + quoteIdentifier(table) + where;
    if (!orderBy.empty()) {
        statementText += " ORDER BY " + quoteIdentifier(orderBy) + (descending ? " DESC" : " ASC");
    }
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
    if (mDatabase.prepare(sqlText, statement.out()) != SQLITE_OK || sqlite3_step(statement.get()) != SQLITE_ROW) {
        return {};
    }
    std::vector<int64_t> row;
    const int count = sqlite3_data_count(statement.get());
    for (int c = 0; c < count; ++c) {
        row.push_back(sqlite3_column_int64(statement.get(), c));
    }
    return row;
}

// Queued forms ----------------------------------------------------------------------------------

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
            self->createResultTask([callback, results = std::move(results)] { callback(results); }, callSite);
        },
        TASK_URGENCY_HIGH, TASK_TYPE_NONE);
    if (!queued && callback) {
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
