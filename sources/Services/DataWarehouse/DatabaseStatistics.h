#pragma once

#include "Services/DataWarehouse/DBWrapper.h"

#include <cstdint>
#include <string>

// Read-only measurements of a store. Each is one full-table query on the caller's thread; the
// durations say what the measurement cost. A query that cannot run gives zeros.
namespace DatabaseWrapper {

struct TableSizeStatistics {
    int64_t count = 0;
    int64_t size = 0; // total length of the column's values
    int64_t durationMs = 0;
};

struct MissingParentStatistics {
    int64_t count = 0; // distinct key values without a parent row
    int64_t size = 0;  // rows without a parent row
    int64_t durationMs = 0;
    int64_t minimumDate = 0; // 0 without a date column
    int64_t maximumDate = 0;
};

TableSizeStatistics tableSizeStatistics(IDBWrapper& wrapper, const std::string& table, const std::string& column);
MissingParentStatistics missingParentStatistics(IDBWrapper& wrapper, const MissingParentCheck& check);

} // namespace DatabaseWrapper
