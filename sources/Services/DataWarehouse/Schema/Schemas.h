#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace DatabaseWrapper {

// One entry of a table definition: a column, an FTS5 option, or (with an empty name) a table
// constraint whose whole text is the type.
struct ColumnSchema {
    std::string name;
    // SQL type and constraints ("TEXT UNIQUE NOT NULL"); for an FTS5 column "" or " UNINDEXED".
    std::string type;
    // The column holds a GUID as 36-character text and is read back as a dovra::guid.
    bool isGuid = false;

    ColumnSchema(std::string name_, std::string type_, bool isGuid_)
        : name(std::move(name_)), type(std::move(type_)), isGuid(isGuid_)
    {
    }

    bool operator==(const ColumnSchema&) const = default;
};

// A table definition. The rendered definition is stored in SQLite's schema and hashed into the
// stores' schema fingerprint, so its exact spelling (blanks, commas) must never change.
//
// Not synchronised: getDefinition fills a cache, so one object must not be rendered from two
// threads at once; copies are independent.
struct Schemas {
    std::string name;
    std::vector<ColumnSchema> columns;
    std::string definitionText; // empty until the first getDefinition

    Schemas(std::string name_, std::vector<ColumnSchema> columns_)
        : name(std::move(name_)), columns(std::move(columns_))
    {
    }

    // "(" + each entry as name + " " + type, joined with "," + ")"; rendered once and cached.
    std::string getDefinition();

    // Entries with a name: constraint entries are not columns (FTS5 options are).
    uint64_t columnCount() const;
    // "" for an index outside the entries.
    std::string columnName(int32_t index) const;
    // The first entry with exactly this name, or -1.
    int32_t columnIndex(const std::string& name) const;
    // name + " " + type; "" for an index outside the entries.
    std::string columnDefinition(int32_t index) const;
    // "" for a name no entry has.
    std::string columnDefinition(const std::string& name) const;
    // False for an index at or beyond the entry count.
    bool isGuidColumn(uint64_t index) const;
};

} // namespace DatabaseWrapper
