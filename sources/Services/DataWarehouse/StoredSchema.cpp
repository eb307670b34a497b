/*
 * Decides whether a stored table still fits its definition and which columns could be appended to
 * it. The stored CREATE TABLE text is cut into column names, and these are compared by position
 * with the names the definition yields. tableMatchesSchema answers yes or no; computeNewColumns
 * accepts a definition that begins with the stored columns and returns the rest. Both read a
 * SchemaMap taken earlier, so their answers are as fresh as that reading.
 */
#include "Services/DataWarehouse/StoredSchema.h"

#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <algorithm>

namespace StoredSchema {

namespace {

// The position of the first comma that is outside every parenthesis and quoted text, or npos.
// The comma inside "NUMERIC(10,2)" or "CHECK(x IN (1,2))" belongs to its entry.
size_t entryEnd(const std::string& body)
{
    // While quote is set, only the same character ends the quoted text, so commas and parentheses
    // inside a literal are passed over. A doubled quote, as in 'it''s', closes and reopens at once
    // and leaves the result unchanged.
    int depth = 0;
    char quote = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
            continue;
        }
        switch (c) {
        case '\'':
        case '"':
        case '`':
            quote = c;
            break;
        case '(':
            ++depth;
            break;
        case ')':
            // Held at 0 because a negative depth after an unmatched ')' would make later top-level
            // commas fail the depth == 0 test.
            depth = std::max(0, depth - 1);
            break;
        case ',':
            if (depth == 0) {
                return i;
            }
            break;
        default:
            break;
        }
    }
    return std::string::npos;
}

// Null when the name is absent. The pointer refers into the map and is good only while that entry
// exists.
const SchemaEntry* findEntry(const SchemaMap& stored, const std::string& name)
{
    const auto found = stored.find(name);
    return found == stored.end() ? nullptr : &found->second;
}

const std::string& sqlOf(const SchemaEntry& entry)
{
    return std::get<2>(entry);
}

} // namespace

bool isTableConstraintKeyword(const std::string& word)
{
    return word == "CONSTRAINT" || word == "UNIQUE" || word == "PRIMARY" || word == "CHECK" || word == "FOREIGN";
}

std::vector<std::string> parseColumnNames(const std::string& sqlText)
{
    // The first '(' and the last ')' enclose the column list, so table options after it are
    // dropped, and entryEnd can start counting at depth 0.
    const size_t open = sqlText.find('(');
    const size_t close = sqlText.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        DOVRA_LOG_WARN("SQLite Schema definition doesn't match expectations");
        return {};
    }
    std::string body = sqlText.substr(open + 1, close - open - 1);
    std::vector<std::string> names;
    while (!body.empty()) {
        body = StringUtils::trimLeft(body);
        // A blank or '(' ends the word, so "UNIQUE (A,B)" and "UNIQUE(A,B)" both give UNIQUE. From
        // "_id INTEGER, PRICE NUMERIC(10,2), UNIQUE(A,B)" the loop collects _id and PRICE.
        const std::string word = body.substr(0, body.find_first_of("\t\n\r ("));
        if (!word.empty() && !isTableConstraintKeyword(word)) {
            names.push_back(word);
        }
        const size_t end = entryEnd(body);
        body = end == std::string::npos ? std::string() : body.substr(end + 1);
    }
    return names;
}

bool tableMatchesSchema(const SchemaMap& stored, const DatabaseWrapper::Schemas& definition)
{
    const SchemaEntry* entry = findEntry(stored, definition.name);
    if (!entry) {
        DOVRA_LOG_WARN("Couldn't find table in SQLite schema");
        return false;
    }
    const auto storedNames = parseColumnNames(sqlOf(*entry));
    if (definition.columnCount() != storedNames.size()) {
        return false;
    }
    // The first empty name ends the definition's columns. The equal counts checked above are what
    // keeps storedNames[j] in range.
    for (int32_t j = 0;; ++j) {
        const std::string name = definition.columnName(j);
        if (name.empty()) {
            return true;
        }
        if (storedNames[static_cast<size_t>(j)] != name) {
            return false;
        }
    }
}

bool tablesMatchSchema(const SchemaMap& stored, const std::vector<DatabaseWrapper::Schemas>& definitions)
{
    return std::all_of(definitions.begin(), definitions.end(),
                       [&](const DatabaseWrapper::Schemas& definition) { return tableMatchesSchema(stored, definition); });
}

// An empty result does not mean the table matches: equal counts with different names give one too.
// tableMatchesSchema tells these cases apart.
std::vector<std::string> computeNewColumns(const SchemaMap& stored, const DatabaseWrapper::Schemas& definition)
{
    const SchemaEntry* entry = findEntry(stored, definition.name);
    if (!entry) {
        DOVRA_LOG_WARN("Couldn't find table in SQLite schema");
        return {};
    }
    const auto storedNames = parseColumnNames(sqlOf(*entry));
    if (storedNames.empty()) {
        DOVRA_LOG_WARN("No columns found in existing SQLite schema");
        return {};
    }
    if (definition.columnCount() == storedNames.size()) {
        DOVRA_LOG_WARN("Field count hasn't changed from SQLite schema");
        return {};
    }
    if (definition.columnCount() < storedNames.size()) {
        DOVRA_LOG_WARN("Field count has decreased, not going to figure out new columns");
        return {};
    }
    std::vector<std::string> added;
    // i walks the stored names. With _id, A stored and _id, A, B defined, it reaches 2 after A,
    // and B is then taken as new. One unsuitable column discards the whole list, so a caller gets
    // all the additions or none.
    size_t i = 0;
    for (int32_t j = 0;; ++j) {
        const std::string name = definition.columnName(j);
        if (name.empty()) {
            break;
        }
        if (i < storedNames.size()) {
            if (storedNames[i] != name) {
                DOVRA_LOG_WARN("Out of order fields - returning empty new columns");
                return {};
            }
            ++i;
            continue;
        }
        if (std::find(storedNames.begin(), storedNames.end(), name) != storedNames.end()) {
            DOVRA_LOG_WARN("Duplicate column name or out of order column, returning empty new columns");
            return {};
        }
        // SQLite can append a NOT NULL column only when it has a default for the existing rows.
        const std::string columnText = definition.columnDefinition(name);
        const size_t notNull = columnText.find("NOT NULL");
        // The 8 skips "NOT NULL" itself. In "INTEGER NOT NULL DEFAULT 0" the words start at 8, the
        // search at 16, and DEFAULT is found at 17. A DEFAULT placed before NOT NULL does not
        // count.
        if (notNull != std::string::npos && columnText.find("DEFAULT", notNull + 8) == std::string::npos) {
            DOVRA_REPORT_FAILURE("found2 != std::string::npos", "Found new NOT NULL column without DEFAULT value");
            DOVRA_LOG_WARN("Column declared NOT NULL cannot be added wihout a DEFAULT value");
            return {};
        }
        added.push_back(name);
    }
    return added;
}

void logSchemaDiff(const SchemaMap& before, const SchemaMap& after)
{
    // Leaves before any message text is put together, since the comparison serves only the log.
    if (!dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Debug)) {
        return;
    }
    for (const auto& [name, entry] : before) {
        const auto& [type, table, sql] = entry;
        const SchemaEntry* later = findEntry(after, name);
        if (!later) {
            DOVRA_LOG_DEBUG("DB_SCHEMA: Removed " + type + " " + name);
            continue;
        }
        const auto& [laterType, laterTable, laterSql] = *later;
        if (laterType != type) {
            DOVRA_LOG_DEBUG("DB_SCHEMA: Changed type of " + type + " " + name + " to " + laterType);
        }
        if (laterTable != table) {
            DOVRA_LOG_DEBUG("DB_SCHEMA: Changed table of " + type + " " + name + " from " + table + " to " +
                            laterTable);
        }
        if (laterSql != sql) {
            DOVRA_LOG_DEBUG("DB_SCHEMA: Changed SQL definition of " + type + " " + name + " from " + sql + " to " +
                            laterSql);
        }
    }
    // The first pass covered removed and changed objects, so this one looks only for names that
    // are new.
    for (const auto& [name, entry] : after) {
        if (!findEntry(before, name)) {
            DOVRA_LOG_DEBUG("DB_SCHEMA: Added " + std::get<0>(entry) + " " + name);
        }
    }
}

} // namespace StoredSchema
