#pragma once

// What the row operations of DBWrapper share, inside the storage subsystem only: the statement
// holder and the pieces of statement text the reads and the writes both build.

#include "Services/DataWarehouse/DBStatements.h"

#include "Utilities/StringUtils.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace DatabaseWrapper::rows {

// Owns a prepared statement; the destructor finalizes one that a failure left behind.
class Statement {
public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(mHandle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt** out() { return &mHandle; }
    sqlite3_stmt* get() const { return mHandle; }
    // The finalize result; the statement is gone afterwards.
    int finalize()
    {
        const int code = sqlite3_finalize(mHandle);
        mHandle = nullptr;
        return code;
    }

private:
    sqlite3_stmt* mHandle = nullptr;
};

inline std::string quotedList(const std::vector<std::string>& names)
{
    std::vector<std::string> quoted;
    quoted.reserve(names.size());
    for (const auto& name : names) {
        quoted.push_back(quoteIdentifier(name));
    }
    return StringUtils::join(quoted, ",");
}

} // namespace DatabaseWrapper::rows
