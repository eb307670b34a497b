#pragma once

// Names and small readers the store files of this folder share; internal to the data warehouse.

#include "Services/DataWarehouse/DBWrapper.h"

#include <string>

namespace store_names {

inline constexpr const char* kUserStoreFile = "dovra_persistent_store.db";
inline constexpr const char* kKeyValueTable = "KeyValue";

// The text in a result cell, or an empty text where the cell holds anything else.
inline std::string textAt(const DatabaseWrapper::QueryResults& results, int64_t index)
{
    const DatabaseWrapper::DBType& value = results.valueAt(index);
    return value.index() == DatabaseWrapper::DBType::StringIndex ? value.asString() : std::string();
}

} // namespace store_names
