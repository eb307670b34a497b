// Binding values to statements and reading result rows back, for every row operation of DBWrapper.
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

constexpr size_t kMaximumReservedCells = 1000000;

// Holds a connection's mutex for its scope; a null mutex (a connection without one) is a no-op.
class ConnectionMutexHold {
public:
    explicit ConnectionMutexHold(sqlite3_mutex* mutex) : mMutex(mutex) { sqlite3_mutex_enter(mMutex); }
    ~ConnectionMutexHold() { sqlite3_mutex_leave(mMutex); }
    ConnectionMutexHold(const ConnectionMutexHold&) = delete;
    ConnectionMutexHold& operator=(const ConnectionMutexHold&) = delete;

private:
    sqlite3_mutex* mMutex;
};

// Appends the cell of column `c` of the current row as the value its storage class reads back as.
void appendCell(sqlite3_stmt* statement, int c, const std::vector<bool>& guidFlags, std::vector<DBType>& values)
{
    switch (const int type = sqlite3_column_type(statement, c)) {
    case SQLITE_INTEGER:
        values.emplace_back(static_cast<int64_t>(sqlite3_column_int64(statement, c)));
        return;
    case SQLITE_FLOAT:
        values.emplace_back(static_cast<float>(sqlite3_column_double(statement, c)));
        return;
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        std::string value = text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, c)))
                                 : std::string("NULL");
        const auto position = static_cast<size_t>(c);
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
        if (bytes && length > 0) {
            values.emplace_back(std::vector<uint8_t>(bytes, bytes + length));
        } else {
            DOVRA_LOG_WARN("Blob seems to be invalid when reading back from the DB.");
            values.emplace_back(std::vector<uint8_t>());
        }
        return;
    }
    case SQLITE_NULL:
        values.emplace_back(std::string());
        return;
    default:
        DOVRA_LOG_WARN("Invalid column type found: " + std::to_string(type));
        values.emplace_back(std::string());
        return;
    }
}

} // namespace

void DBWrapper::bindValue(sqlite3_stmt* statement, int& number, const DBType& value, const std::string& table,
                          const char* bindName, bool copyBlobs)
{
    const std::string name(bindName);
    switch (value.index()) {
    case DBType::StringIndex: {
        const auto& text = value.asString();
        checkResult(sqlite3_bind_text(statement, number++, text.data(), static_cast<int>(text.size()),
                                      SQLITE_TRANSIENT),
                    "Issue with string bind statement for " + name, table);
        return;
    }
    case DBType::GuidIndex: {
        const std::string text = value.asGuid().toString();
        checkResult(sqlite3_bind_text(statement, number++, text.data(), static_cast<int>(text.size()),
                                      SQLITE_TRANSIENT),
                    "Issue with guid bind statement for " + name, table);
        return;
    }
    case DBType::TextListIndex:
        for (const auto& item : value.asTextList()) {
            if (!isBoundTextItem(item)) {
                continue;
            }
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
        checkResult(sqlite3_bind_blob(statement, number++, data, static_cast<int>(bytes.size()),
                                      copyBlobs ? SQLITE_TRANSIENT : SQLITE_STATIC),
                    "Issue with blob bind statement for " + name, table);
        return;
    }
    case DBType::IntegerListIndex:
        for (const int64_t element : value.asIntegerList()) {
            checkResult(sqlite3_bind_int64(statement, number++, element),
                        "Issue with integer vector bind statement for " + name, table);
        }
        return;
    default:
        DOVRA_REPORT_FAILURE("false", "");
        return;
    }
}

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
    std::lock_guard lock(mSchemasMutex);
    const auto found = mTableSchemas.find(table);
    if (found == mTableSchemas.end()) {
        return {};
    }
    std::vector<bool> flags;
    for (size_t i = 0; i < found->second.columns.size(); ++i) {
        flags.push_back(found->second.isGuidColumn(i));
    }
    return flags;
}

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
        ConnectionMutexHold hold(connectionMutex);
        if ((code = sqlite3_step(statement)) != SQLITE_ROW) {
            break;
        }
        if (firstRow) {
            firstRow = false;
            columnCount = sqlite3_data_count(statement);
            if (expectedRows >= 0) {
                const auto wanted = static_cast<uint64_t>(expectedRows) * static_cast<uint64_t>(columnCount);
                results.values.reserve(static_cast<size_t>(std::min<uint64_t>(wanted, kMaximumReservedCells)) + 10);
            }
            for (int c = 0; c < columnCount; ++c) {
                const char* name = sqlite3_column_name(statement, c);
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
    mLastWriteCode = error.code();
    DOVRA_LOG_WARN("SQL error happened during " + operation + ", " + error.describe());
    reportSqlError(operation, error.code(), table, error.detail());
}

void DBWrapper::failRead(QueryResults& results, int code, const std::string& table, const std::string& logText)
{
    DOVRA_LOG_WARN(logText);
    reportSqlError("select", code, table, mDatabase.getErrorMsg());
    results.columnNames.clear();
    results.values.clear();
    results.status = queryStatusForCode(code);
    if (results.status == QueryStatus::Complete) {
        results.status = QueryStatus::Failed;
    }
    results.errorCode = code;
}

} // namespace DatabaseWrapper
