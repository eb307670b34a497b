#pragma once

#include "Services/DataWarehouse/Schema/Schemas.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

// Comparing what a store file really holds (SQLite's sqlite_master) with the table definitions
// the program expects. Nothing here writes to a store.

// Chooses a store.
enum DatabaseStoreKind : int32_t {
    UserStoreKind = 0,
    RoamingStoreKind = 1,
    SharedStoreKind = 2,
    NotificationQueueStoreKind = 3, // a store this system does not have
    PreLoginStoreKind = 4,
};

// (type, table it belongs to, SQL text with every line break replaced by one blank).
using SchemaEntry = std::tuple<std::string, std::string, std::string>;
// Every stored object (table, index, trigger, view) by name.
using SchemaMap = std::map<std::string, SchemaEntry>;

namespace StoredSchema {

// "CONSTRAINT", "UNIQUE", "PRIMARY", "CHECK" or "FOREIGN", whole word, case as written.
bool isTableConstraintKeyword(const std::string& word);

// The column names of a stored CREATE TABLE text, in order; table constraints are skipped.
// Commas inside parentheses (a column's "NUMERIC(10,2)" or "CHECK(x IN (1,2))", a constraint's
// column list) never end an entry.
std::vector<std::string> parseColumnNames(const std::string& sqlText);

// The stored table has exactly the definition's columns, in order.
bool tableMatchesSchema(const SchemaMap& stored, const DatabaseWrapper::Schemas& definition);
// Every definition matches; true for an empty list.
bool tablesMatchSchema(const SchemaMap& stored, const std::vector<DatabaseWrapper::Schemas>& definitions);

// The definition's columns after the stored ones, in definition order, when they can be appended
// to the stored table; empty when nothing can be added (no table, no stored columns, same or
// fewer columns, columns out of order, or a new NOT NULL column without a DEFAULT).
std::vector<std::string> computeNewColumns(const SchemaMap& stored, const DatabaseWrapper::Schemas& definition);

// Logs at Debug what was removed, changed and added between two readings of a store.
void logSchemaDiff(const SchemaMap& before, const SchemaMap& after);

} // namespace StoredSchema
