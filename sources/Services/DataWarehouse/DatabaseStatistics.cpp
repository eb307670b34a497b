/*
 * Gathers row counts, value sizes and dangling-reference figures from a store and returns them as
 * a flat list of named integers. Two free functions each run one aggregate query through the
 * wrapper and time it, and getDatabaseStatistics calls them, plus countRows, for the tables,
 * columns and checks it is given. The functions share no state; the order of the columns in each
 * select is the contract between the SQL text and the code that reads the row.
 */
#include "Services/DataWarehouse/DatabaseStatistics.h"

#include "Services/DataWarehouse/DBStatements.h"

#include "Utilities/Time.h"

namespace DatabaseWrapper {

namespace {

// A row that is too short, or empty, reads as 0, so callers can index by select position without
// checking the size first.
int64_t valueOf(const std::vector<int64_t>& row, size_t index)
{
    return index < row.size() ? row[index] : 0;
}

} // namespace

TableSizeStatistics tableSizeStatistics(IDBWrapper& wrapper, const std::string& table, const std::string& column)
{
    const int64_t start = dovra::time::getSystemTimeMs();
    // count(*) includes rows whose column is null while sum skips them, so size divided by count
    // is an average over all rows, not just the filled ones.
    const auto row = wrapper.fetchIntegerRow("select count(*) as count, sum(length(" + quoteIdentifier(column) +
                                             ")) as size from " + quoteIdentifier(table));
    TableSizeStatistics statistics;
    statistics.count = valueOf(row, 0);
    statistics.size = valueOf(row, 1);
    statistics.durationMs = dovra::time::getSystemTimeMs() - start;
    return statistics;
}

MissingParentStatistics missingParentStatistics(IDBWrapper& wrapper, const MissingParentCheck& check)
{
    const bool withDates = !check.dateColumn.empty();
    const std::string key = quoteIdentifier(check.keyColumn);
    // The optional dates go after count and size, so positions 0 and 1 mean the same with and
    // without a date column.
    const std::string dates = withDates ? ", min(" + quoteIdentifier(check.dateColumn) + "), max(" +
                                              quoteIdentifier(check.dateColumn) + ")"
                                        : std::string();
    const int64_t start = dovra::time::getSystemTimeMs();
    // The key column must have the same name in both tables. With child keys 7, 7 and 9 and a
    // parent holding only 9, count is 1 (the key 7) and size is 2 (its rows).
    const auto row = wrapper.fetchIntegerRow("select count(distinct " + key + ") as count, count(*) as size" + dates +
                                             " from " + quoteIdentifier(check.childTable) + " where " + key +
                                             " not in (select distinct " + key + " from " +
                                             quoteIdentifier(check.parentTable) + ");");
    MissingParentStatistics statistics;
    statistics.count = valueOf(row, 0);
    statistics.size = valueOf(row, 1);
    statistics.durationMs = dovra::time::getSystemTimeMs() - start;
    if (withDates) {
        statistics.minimumDate = valueOf(row, 2);
        statistics.maximumDate = valueOf(row, 3);
    }
    return statistics;
}

int64_t DBWrapper::countRows(const std::string& table)
{
    return valueOf(fetchIntegerRow("select count(*) from " + quoteIdentifier(table)), 0);
}

DatabaseStatistics DBWrapper::getDatabaseStatistics(const std::vector<std::string>& tables,
                                                    const std::vector<std::pair<std::string, std::string>>& sizeColumns,
                                                    const std::vector<MissingParentCheck>& checks)
{
    DatabaseStatistics statistics;
    // One entry per table, three per size column and five per check, matching the loops below: two
    // tables, one size column and one check give 2 + 3 + 5 = 10.
    statistics.reserve(5 * checks.size() + 3 * sizeColumns.size() + tables.size());
    for (const auto& table : tables) {
        statistics.emplace_back("count_" + table, countRows(table));
    }
    for (const auto& [table, column] : sizeColumns) {
        const auto measured = tableSizeStatistics(*this, table, column);
        // This name carries only the table, so a table that is also in `tables`, or has two size
        // columns, appears under it more than once.
        statistics.emplace_back("count_" + table, measured.count);
        statistics.emplace_back("size_" + table + "_" + column, measured.size);
        statistics.emplace_back("duration_" + table + "_" + column, measured.durationMs);
    }
    for (const auto& check : checks) {
        const auto measured = missingParentStatistics(*this, check);
        statistics.emplace_back("missingParentCount_" + check.childTable, measured.count);
        statistics.emplace_back("missingParentSize_" + check.childTable, measured.size);
        statistics.emplace_back("missingParentDuration_" + check.childTable, measured.durationMs);
        // Both date entries are added even for a check without a date column, with the value 0, so
        // each check yields the same five names.
        statistics.emplace_back("missingParentMinDate_" + check.childTable, measured.minimumDate);
        statistics.emplace_back("missingParentMaxDate_" + check.childTable, measured.maximumDate);
    }
    return statistics;
}

} // namespace DatabaseWrapper
