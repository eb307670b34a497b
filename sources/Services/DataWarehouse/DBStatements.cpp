/*
 * Builds the WHERE text for a list of conditions, quotes identifiers and logs slow operations.
 * Each condition becomes text with numbered placeholders; its value never enters the text, so the
 * values must be bound in list order from the same first number. The placeholders written and the
 * advance of the number both rest on which list items count as bound, and these two must agree.
 * OperationTimer stands apart from this and measures from its construction to end() or its
 * destruction.
 */
#include "Services/DataWarehouse/DBStatements.h"

#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

#include <map>
#include <vector>

namespace DatabaseWrapper {

namespace {

constexpr int64_t kSlowReadMs = 100;
constexpr int64_t kSlowOperationMs = 250;

bool isListOperator(DBOperatorType op)
{
    return op == DBOperatorType::In || op == DBOperatorType::NotIn;
}

// "?N, ?N+1, ..." for the values that a list binds; a value that is no list has no place here.
std::string listText(const DBType& value, int number)
{
    // With number 4, the integers 7, 8 and 9 give "?4, ?5, ?6". An empty list gives an empty text.
    std::vector<std::string> entries;
    if (value.index() == DBType::IntegerListIndex) {
        for (size_t i = 0; i < value.asIntegerList().size(); ++i) {
            entries.push_back("?" + std::to_string(number++));
        }
    } else if (value.index() == DBType::TextListIndex) {
        for (const auto& item : value.asTextList()) {
            // Must be the same test as in boundParameterCount; otherwise the conditions after this
            // one would carry numbers that belong to other values.
            if (isBoundTextItem(item)) {
                entries.push_back("?" + std::to_string(number++));
            }
        }
    }
    return StringUtils::join(entries, ", ");
}

// False for an operator value outside the enumeration.
bool conditionText(const DBCondition& condition, int number, std::string& text)
{
    const auto& [column, value, op] = condition;
    const std::string parameter = "?" + std::to_string(number);
    text = quoteIdentifier(column);
    switch (op) {
    case DBOperatorType::Equal:
        text += " = " + parameter;
        return true;
    case DBOperatorType::LessThan:
        text += " < " + parameter;
        return true;
    case DBOperatorType::GreaterThan:
        text += " > " + parameter;
        return true;
    case DBOperatorType::Match:
        text += " MATCH " + parameter;
        return true;
    case DBOperatorType::In:
    case DBOperatorType::NotIn: {
        if (op == DBOperatorType::NotIn) {
            text += " NOT ";
        }
        text += " IN(" + listText(value, number) + ")";
        return true;
    }
    // No comparison follows, so the condition holds when the result is not zero: with a parameter
    // of 2, a column value of 6 gives 2 and matches, while 4 gives 0 and does not.
    case DBOperatorType::BitwiseAnd:
        text += " & " + parameter;
        return true;
    case DBOperatorType::Like:
        text += " LIKE " + parameter;
        return true;
    case DBOperatorType::NotEqual:
        text += " <> " + parameter;
        return true;
    }
    return false;
}

const char* kindText(OperationKind kind)
{
    switch (kind) {
    case OperationKind::Select:
        return "SELECT";
    case OperationKind::Insert:
        return "INSERT";
    case OperationKind::Delete:
        return "DELETE";
    case OperationKind::Count:
        return "COUNT";
    case OperationKind::None:
        // Leaves the switch to share the last return with a value outside the enumeration.
        break;
    }
    return "NONE";
}

} // namespace

std::string quoteIdentifier(const std::string& name)
{
    // In quotes the star would name a column called "*" and no longer stand for all columns.
    if (name == "*") {
        return name;
    }
    return "\"" + StringUtils::escape(name, "\"", '"') + "\"";
}

int boundParameterCount(const DBType& value)
{
    // An empty list counts as 0, so the condition after it starts at the same number.
    switch (value.index()) {
    case DBType::IntegerListIndex:
        return static_cast<int>(value.asIntegerList().size());
    case DBType::TextListIndex: {
        int count = 0;
        for (const auto& item : value.asTextList()) {
            count += isBoundTextItem(item) ? 1 : 0;
        }
        return count;
    }
    default:
        return 1;
    }
}

int parameterNumbersTaken(const DBCondition& condition)
{
    return isListOperator(std::get<2>(condition)) ? boundParameterCount(std::get<1>(condition)) : 1;
}

std::string buildWhereClause(const DBConditions& conditions, int firstNumber)
{
    if (conditions.empty()) {
        return {};
    }
    // Conditions on one column are alternatives, and only different columns narrow each other.
    // From number 1, a = x, b < y, a = z becomes ("a" = ?1 OR "a" = ?3) AND ("b" < ?2). A "greater
    // than" and a "less than" on the same column are therefore joined by OR and do not form a
    // range.
    std::map<std::string, std::vector<std::string>> groups;
    int number = firstNumber;
    for (const auto& condition : conditions) {
        std::string text;
        if (!conditionText(condition, number, text)) {
            DOVRA_LOG_WARN("Invalid operator in fetchFromDatabase");
            return {};
        }
        // A list of three values at number 2 takes 2, 3 and 4, so the next condition starts at 5.
        const int taken = parameterNumbersTaken(condition);
        if (isListOperator(std::get<2>(condition))) {
            const int newParamIndex = number + boundParameterCount(std::get<1>(condition));
            const int lastParamNo = number + taken;
            if (newParamIndex > lastParamNo) {
                DOVRA_REPORT_FAILURE("newParamIndex <= lastParamNo", "");
            }
        }
        groups[std::get<0>(condition)].push_back(std::move(text));
        number += taken;
    }
    std::vector<std::string> groupTexts;
    for (const auto& [column, texts] : groups) {
        groupTexts.push_back(" ( " + StringUtils::join(texts, " OR ") + " ) ");
    }
    return " WHERE " + StringUtils::join(groupTexts, " AND ");
}

OperationTimer::OperationTimer(OperationKind kind, std::string table, int64_t count)
    : mKind(kind), mTable(std::move(table)), mCount(count), mStartMs(dovra::time::getSystemTimeMs())
{
}

OperationTimer::~OperationTimer()
{
    // Ending here also times an operation that is left by an early return or an exception.
    end();
}

void OperationTimer::end()
{
    if (mEnded) {
        return;
    }
    mEnded = true;
    const int64_t elapsed = dovra::time::getSystemTimeMs() - mStartMs;
    // Only Select has the shorter limit; Count falls under the longer one although it reads too.
    // The comparison is strict, so a Select of exactly 100 ms is not logged and one of 101 ms is.
    const int64_t limit = mKind == OperationKind::Select ? kSlowReadMs : kSlowOperationMs;
    if (elapsed > limit) {
        DOVRA_LOG_WARN(std::string(kindText(mKind)) + " on " + mTable + " (" + std::to_string(mCount) + ") took " +
                       std::to_string(elapsed) + " ms");
    }
}

} // namespace DatabaseWrapper
