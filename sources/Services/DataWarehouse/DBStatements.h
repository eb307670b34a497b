#pragma once

#include "Services/DataWarehouse/DBTypes.h"

#include <cstdint>
#include <string>

// Text pieces of the statements that the data operations build.
namespace DatabaseWrapper {

// A table or column name as an SQL identifier: in double quotes, inner double quotes doubled.
// "*" stays as it is.
std::string quoteIdentifier(const std::string& name);

// How many parameters a value binds: one per element of a list (one per bound item of a text
// list), one for any other value.
int boundParameterCount(const DBType& value);

// How far the parameter number advances past a condition: the list's count for In and NotIn,
// 1 for every other operator.
int parameterNumbersTaken(const DBCondition& condition);

// The WHERE clause of a condition list with its first parameter number: " WHERE ", then per
// column (in byte order of the names) " ( " + that column's conditions joined by " OR " + " ) ",
// the groups joined by " AND ". Each condition carries its own parameter number (?N), so the
// text order may differ from the list order. Empty for an empty list, and for a list with an
// operator outside DBOperatorType (logged at Warn).
std::string buildWhereClause(const DBConditions& conditions, int firstNumber);

// The kinds of the slow-operation log line.
enum class OperationKind { Select = 0, Insert = 1, Delete = 2, Count = 3, None = 4 };

// Logs at Warn kind + " on " + table + " (" + count + ") took " + elapsed + " ms" when the
// operation took more than 100 ms (reads) or 250 ms (everything else). Wall-clock time.
class OperationTimer {
public:
    OperationTimer(OperationKind kind, std::string table, int64_t count);
    ~OperationTimer();
    OperationTimer(const OperationTimer&) = delete;
    OperationTimer& operator=(const OperationTimer&) = delete;

    void setCount(int64_t count) { mCount = count; }
    // Logs when slow; later calls and the destructor do nothing.
    void end();

private:
    OperationKind mKind;
    std::string mTable;
    int64_t mCount;
    int64_t mStartMs;
    bool mEnded = false;
};

} // namespace DatabaseWrapper
