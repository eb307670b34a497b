#pragma once

#include "Services/DataWarehouse/Schema/Schemas.h"

#include <string>
#include <vector>

// The GUID flag of a definition entry, spelled out where the definitions list their entries, and
// the layout every cache table shares.

namespace MessagingSchema {

// The column holds a GUID as 36-character text; rows read back deliver it as a dovra::guid.
inline constexpr bool kGuid = true;
inline constexpr bool kNotGuid = false;

// The two entries of a least-recently-used cache table, which has no _id: the key of the cached
// rows and the time, in milliseconds since 1970, at which that key was last written.
inline std::vector<DatabaseWrapper::ColumnSchema> cacheTableEntries(const std::string& key, bool keyFlag)
{
    return {{key, "TEXT UNIQUE NOT NULL", keyFlag}, {"LAST_PREVIEWED", "INTEGER NOT NULL DEFAULT 0", kNotGuid}};
}

} // namespace MessagingSchema
