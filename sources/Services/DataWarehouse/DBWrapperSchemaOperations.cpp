// The shape of a store: tables, full-text tables, views, indexes, triggers, table replacement
// during migrations, and full-text index rebuilds.
//
// The statement texts are kept exactly as they are stored in sqlite_master (the stored schema is
// compared and fingerprinted), so the names in them are not quoted: every caller passes names
// and conditions of the program's own making (the table definitions and the fixed steps of the
// user-store build and the migrations), never outside input.

#include "Services/DataWarehouse/DBStatements.h"
#include "Services/DataWarehouse/DBWrapper.h"

#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <algorithm>

namespace DatabaseWrapper {

namespace {

// Milliseconds since the Unix epoch, computed by SQLite when the statement runs: 2440587.5 is the
// Julian day of 1970-01-01 00:00 UTC, so a julianday of 2440588.5 gives 1 * 86400000 = 86400000.
// The text becomes part of the stored LRU triggers, so even a change of spacing changes the stored
// schema.
const std::string kLruTimestamp = "CAST((julianday('now') - 2440587.5) *86400000.0 AS INTEGER)";

// Puts fixed entries ahead of the column names: {"x"} and {"a", "b"} give "x,a,b". The FTS
// triggers build both the column list and the value list this way, and the two must match position
// by position.
std::string joined(std::initializer_list<std::string> head, const std::vector<std::string>& tail)
{
    std::vector<std::string> all(head);
    all.insert(all.end(), tail.begin(), tail.end());
    return StringUtils::join(all, ",");
}

// Gives empty text when nothing is to be dropped, so callers can put it in front of their CREATE
// text unconditionally. Otherwise the drop and the create travel as one script, and the separator
// has to end the drop statement.
std::string dropTriggerPrefix(bool dropExisting, const std::string& trigger, const char* separator)
{
    return dropExisting ? std::string(sql::kDropTrigger) + trigger + separator : std::string();
}

// Derives the index name from the table and its columns. Table "Msg" with {"A", "B DESC"} is
// joined to "MsgA,B DESC", loses its comma and space and becomes "MsgABDESC_index". Unquoted names
// cannot hold those characters. The erase starts behind the table name, which stays as given.
std::string indexName(const std::string& table, const std::vector<std::string>& columns)
{
    std::string name = table + StringUtils::join(columns, ",");
    name.erase(std::remove_if(name.begin() + static_cast<std::ptrdiff_t>(table.size()), name.end(),
                              [](char c) { return c == ',' || c == ' '; }),
               name.end());
    return name + "_index";
}

} // namespace

// Turns a SQLiteException into a log line, an error report and a false result; other exception
// types pass through to the caller. The text may hold several statements separated by semicolons.
// The operation and report table only label the report and have no part in what is executed. Void
// methods such as createIndexSync drop the result, so there a failure shows only in the log and
// the report.
bool DBWrapper::executeSchemaStatement(const std::string& sqlText, const std::string& message, const char* operation,
                                       const std::string& reportTable)
{
    try {
        execute(sqlText, true);
        return true;
    } catch (const database::SQLiteException& e) {
        DOVRA_LOG_WARN(message + e.describe());
        reportSqlError(operation, e.code(), reportTable, e.detail());
        return false;
    }
}

MigrationFunction DBWrapper::migrationFunction()
{
    // Captures the bare this pointer, so the returned function, which also travels inside each
    // TableReplacementResult, must not be called after the wrapper is destroyed.
    return [this](const std::vector<std::string>& texts) { return runMigrationQueries(texts); };
}

void DBWrapper::createTables(const std::vector<Schemas>& tables, const std::vector<Schemas>& ftsTables)
{
    // Results are not collected: a table that fails is logged and reported, and the remaining
    // tables are still attempted.
    for (Schemas table : tables) {
        executeSchemaStatement(std::string(sql::kCreateTable) + table.name + table.getDefinition(),
                               "SQL error happened while creating tables: ", "create", table.name);
    }
    for (Schemas table : ftsTables) {
        executeSchemaStatement(std::string(sql::kCreateVirtualTable) + table.name + " USING fts5" +
                                   table.getDefinition(),
                               "SQL error happened while creating virtual tables: ", "create", table.name);
    }
}

// Raw SQL entry point: `selectText` becomes part of the view. No caller of this system uses it;
// never give it outside input.
void DBWrapper::createView(const std::string& view, const std::vector<std::string>& columns,
                           const std::string& selectText, bool temporary, bool dropExisting)
{
    // Without the drop, IF NOT EXISTS leaves a view of the same name as it is, even if its SELECT
    // text differs; a changed definition takes effect only with dropExisting. An empty column list
    // leaves the view with the column names of the SELECT.
    std::string statement = dropExisting ? "DROP VIEW IF EXISTS " + view + ";\n" : std::string();
    statement += std::string("CREATE ") + (temporary ? "TEMP " : "") + "VIEW IF NOT EXISTS " + view;
    if (!columns.empty()) {
        statement += "(" + StringUtils::join(columns, ",") + ")";
    }
    statement += " AS " + selectText + ";";
    executeSchemaStatement(statement, "SQL error happened while creating view, ", "create", view);
}

void DBWrapper::createIndex(const std::string& table, const std::vector<std::string>& columns, bool dropExisting)
{
    // Runs at once on the calling thread, not through the task queue, just like createLruTriggers
    // below.
    createIndexSync(table, columns, dropExisting);
}

void DBWrapper::createIndexSync(const std::string& table, const std::vector<std::string>& columns, bool dropExisting)
{
    const std::string name = indexName(table, columns);
    // IF NOT EXISTS compares only the name, so an index already stored under it is kept. The name
    // carries no more than table and columns; anything else about the index that changes needs
    // dropExisting to reach the store.
    std::string statement = dropExisting ? "DROP INDEX IF EXISTS " + name + ";\n" : std::string();
    statement += "CREATE INDEX IF NOT EXISTS " + name + " ON " + table + "(" + StringUtils::join(columns, ",") + ");";
    executeSchemaStatement(statement, "SQL error happened while creating index, ", "create", table);
}

TableReplacementResult DBWrapper::dropAndCreateTablesSync(const std::vector<Schemas>& tables,
                                                          const std::vector<Schemas>& ftsTables)
{
    bool allSucceeded = true;
    for (Schemas table : tables) {
        // The rows are discarded here, not set aside. SQLite also removes a table's indexes and
        // triggers when it is dropped, so they have to be created again afterwards.
        const std::string statement = std::string(sql::kDropTable) + table.name + ";" + std::string(sql::kCreateTable) +
                                      table.name + table.getDefinition() + ";";
        // The &= on a bool does not short-circuit: each table is attempted even after an earlier
        // one failed, and the result is true only if none did. Rewriting it as allSucceeded &&
        // call() would skip the tables after a failure.
        allSucceeded &= executeSchemaStatement(statement, "SQL error happened while dropping/creating tables: ",
                                               "create", table.name);
    }
    for (Schemas table : ftsTables) {
        const std::string statement = std::string(sql::kDropTable) + table.name + ";" +
                                      std::string(sql::kCreateVirtualTable) + table.name + " USING fts5" +
                                      table.getDefinition();
        allSucceeded &= executeSchemaStatement(statement, "SQL error happened while dropping/creating tables: ",
                                               "create", table.name);
    }
    return {allSucceeded, migrationFunction()};
}

TableReplacementResult DBWrapper::backupAndCreateNewTablesSync(const std::vector<Schemas>& tables)
{
    bool allSucceeded = true;
    for (Schemas table : tables) {
        // Despite its name, the constant goes in front of the table name. migrateTableDataSync
        // builds the same backup name, so both have to change together.
        const std::string backup = std::string(sql::kMigrateSuffix) + table.name;
        // The order matters: a backup left by an earlier run must go first, because a rename onto
        // an existing name fails, and the rename must free the table's name before the create. In
        // SQLite, indexes and triggers follow the renamed table. The new table therefore starts
        // without them, and their names stay taken until the backup is dropped; a createIndexSync
        // for the same columns before that, without dropExisting, would create nothing.
        const std::string statement = std::string(sql::kDropTable) + backup + ";" + std::string(sql::kAlterTable) +
                                      table.name + std::string(sql::kRenameTo) + backup + ";" +
                                      std::string(sql::kCreateTable) + table.name + table.getDefinition() + ";";
        allSucceeded &= executeSchemaStatement(statement, "SQL error happened while backing up/creating tables: ",
                                               "create", table.name);
    }
    return {allSucceeded, migrationFunction()};
}

bool DBWrapper::addNewColumnsSync(const Schemas& table, const std::vector<std::string>& columns)
{
    std::string script;
    script.reserve(100 * columns.size());
    for (const auto& column : columns) {
        // One ALTER TABLE for each column, since SQLite adds a single column per statement. The
        // reserve above is only a size estimate.
        script += std::string(sql::kAlterTable) + table.name + std::string(sql::kAddColumn) +
                  table.columnDefinition(column) + ";\n";
    }
    // No columns to add counts as success, without touching the store.
    if (script.empty()) {
        return true;
    }
    return executeSchemaStatement(script, "SQL error happened while adding new Columns: ", "create", table.name);
}

TableReplacementResult DBWrapper::noOperationCreateTablesSync()
{
    // Reports success without doing anything, in the same result shape as the table replacements,
    // so a migration step that needs no table change can still pass the query function on.
    return {true, migrationFunction()};
}

// Second half of a replacement begun by backupAndCreateNewTablesSync: copies rows from the backup
// into the new table, then drops the backup. Each pair is (target, source), and kept columns map
// to themselves. Kept {"id"} with the pair {"title", "name"} inserts into (id, title) and selects
// id, name. Target columns not listed get their defaults. Rows that the conditions leave out
// disappear with the backup.
bool DBWrapper::migrateTableDataSync(const std::string& table, const std::vector<std::string>& keptColumns,
                                     const ColumnPairs& columnPairs, const DBConditions& conditions)
{
    ColumnPairs pairs;
    for (const auto& column : keptColumns) {
        pairs.emplace_back(column, column);
    }
    pairs.insert(pairs.end(), columnPairs.begin(), columnPairs.end());

    const std::string backup = std::string(sql::kMigrateSuffix) + table;
    const std::string where = buildWhereClause(conditions, 1);
    if (!conditions.empty() && where.empty()) {
        return false; // an invalid operator: never copy rows the conditions meant to leave out
    }
    std::string copy;
    if (pairs.empty()) {
        // With no columns named at all, SELECT * matches by position, so backup and new table need
        // the same number of columns in the same order.
        copy = std::string(sql::kInsertInto) + table + " SELECT * " + " FROM " + backup + where + ";";
    } else {
        std::vector<std::string> targets;
        std::vector<std::string> sources;
        for (const auto& [target, source] : pairs) {
            targets.push_back(target);
            sources.push_back(source);
        }
        copy = std::string(sql::kInsertInto) + table + " (" + StringUtils::join(targets, ", ") + ") " + "SELECT " +
               StringUtils::join(sources, ", ") + " FROM " + backup + where + ";";
    }
    const std::string drop = std::string(sql::kDropTable) + backup + ";";
    try {
        // With conditions, the copy carries placeholders numbered from 1 and runs on its own with
        // the values bound; the drop follows separately. If the bound copy throws, the drop is
        // never reached and the backup keeps its rows.
        if (conditions.empty()) {
            execute(copy + drop, true);
        } else {
            executeDatabaseQueryWithBindings(table, copy, conditions, true);
            execute(drop, true);
        }
        return true;
    } catch (const database::SQLiteException& e) {
        DOVRA_LOG_WARN("SQL error happened while migrating data for table: " + e.describe());
        reportSqlError("insert", e.code(), table, e.detail());
        return false;
    }
}

void DBWrapper::createCascadeDeleteTrigger(const std::string& parentTable, const std::string& childTable,
                                           const ColumnPairs& pairs, bool dropExisting)
{
    // The code below takes the first pair and the range after it, so it needs at least one pair.
    // With none there is also no key to limit the child delete.
    if (pairs.empty()) {
        return;
    }
    // In each pair the first name is the child's column and the second the parent's. The pair
    // {"chatId", "id"} gives WHERE chatId = OLD.id, and the remaining pairs are appended to that
    // condition.
    const std::string condition = appendKeyConditions(
        "WHERE " + pairs.front().first + " = OLD." + pairs.front().second, ColumnPairs(pairs.begin() + 1, pairs.end()));
    const std::string name = appendPairs(parentTable + childTable, pairs);
    const std::string statement = dropTriggerPrefix(dropExisting, name, ";\n") + std::string(sql::kCreateTrigger) +
                                  name + "\nBEFORE DELETE ON " + parentTable + "\nFOR EACH ROW BEGIN" +
                                  "\n  DELETE FROM " + childTable + " " + condition + ";" + "\nEND;";
    executeSchemaStatement(statement, "SQL error happened while creating trigger: ", "create", parentTable);
}

void DBWrapper::createCascadeDeleteTrigger(const std::string& parentTable, const std::string& parentKey,
                                           const std::string& childTable, const std::string& childKey,
                                           bool dropExisting)
{
    // Parts are joined without separators: "Chats", "id", "Messages", "chatId" give
    // "ChatsidMessageschatId". dropCascadeDeleteTrigger must join them in the same order to find
    // the trigger. Note that the parent key comes before the child table here, whereas the
    // overload above starts with both table names.
    const std::string name = parentTable + parentKey + childTable + childKey;
    const std::string statement = dropTriggerPrefix(dropExisting, name, ";\n") + std::string(sql::kCreateTrigger) +
                                  name + "\nBEFORE DELETE ON " + parentTable + "\nFOR EACH ROW BEGIN" +
                                  "\n  DELETE FROM " + childTable + " WHERE " + childKey + " = OLD." + parentKey + ";" +
                                  "\nEND;";
    executeSchemaStatement(statement, "SQL error happened while creating trigger: ", "create", parentTable);
}

void DBWrapper::dropCascadeDeleteTrigger(const std::string& parentTable, const std::string& parentKey,
                                         const std::string& childTable, const std::string& childKey)
{
    executeSchemaStatement(std::string(sql::kDropTrigger) + parentTable + parentKey + childTable + childKey + ";",
                           "SQL error happened while dropping trigger: ", "drop", parentTable);
}

// Raw SQL entry point: `condition` and `statement` become part of the trigger. Its one caller is
// the user-store build (the Message root trigger), with fixed texts.
void DBWrapper::createAfterInsertTrigger(const std::string& name, const std::string& table,
                                         const std::string& condition, const std::string& statement,
                                         bool dropExisting)
{
    const std::string trigger = table + "_" + name + "_AfterInsert";
    // The WHEN part is written unconditionally, so the condition must not be empty, unlike in the
    // FTS delete and insert triggers. The statement is passed without a closing semicolon, which
    // is added here.
    const std::string text = dropTriggerPrefix(dropExisting, trigger, ";\n") + std::string(sql::kCreateTrigger) +
                             trigger + std::string(sql::kAfterInsertOn) + table + std::string(sql::kWhen) + condition +
                             std::string(sql::kBegin) + statement + ";" + std::string(sql::kEnd);
    executeSchemaStatement(text, "SQL error happened while creating after insert trigger: ", "create", trigger);
}

// The four FTS triggers take their conditions as SQL text. Their one caller is the user-store
// build, with fixed texts.
void DBWrapper::createFtsDeleteTrigger(const std::string& name, const std::string& sourceTable,
                                       const std::string& ftsTable, const std::vector<std::string>& columns,
                                       const std::string& condition, bool dropExisting)
{
    // A single column becomes part of the name, so one-column triggers for {"body"} and {"title"}
    // can share the other name parts. With more columns nothing is added, and `name` has to keep
    // the triggers apart.
    const std::string trigger =
        sourceTable + "_" + name + "_" + ftsTable + (columns.size() == 1 ? columns.front() : std::string());
    const std::string when = condition.empty() ? std::string() : std::string(sql::kWhen) + condition;
    // FTS5 takes commands through a column that bears the table's own name, which is why ftsTable
    // also heads the column list. Its delete command needs the rowid and the very values that were
    // indexed; with other values the index keeps stale terms. That is why the OLD values are
    // passed, and why `columns` must name the same columns as the insert trigger.
    const std::string text =
        dropTriggerPrefix(dropExisting, trigger, ";") + std::string(sql::kCreateTrigger) + trigger +
        std::string(sql::kAfterDeleteOn) + sourceTable + when + std::string(sql::kBegin) + std::string(sql::kInsertInto) +
        ftsTable + "(" + joined({ftsTable, std::string(sql::kRowId)}, columns) + ") values (" +
        joined({std::string(sql::kFtsDeleteCommand), std::string(sql::kOldPrefix) + std::string(sql::kRowId)},
               prefixColumns(columns, std::string(sql::kOldPrefix))) +
        ");" + std::string(sql::kEnd);
    executeSchemaStatement(text, "SQL error happened while creating trigger: ", "create", sourceTable);
}

void DBWrapper::createFtsInsertTrigger(const std::string& name, const std::string& sourceTable,
                                       const std::string& ftsTable, const std::vector<std::string>& columns,
                                       const std::string& condition, bool dropExisting)
{
    // Built in the same shape as the update trigger's name, so for the same two tables `name` must
    // differ between the insert and the update trigger.
    const std::string trigger = sourceTable + "_" + name + "_" + ftsTable;
    const std::string when = condition.empty() ? std::string() : std::string(sql::kWhen) + condition;
    // Files the entry under the NEW value of the id column, while the delete and update triggers
    // address it by rowid. They meet at the same entry only if the id column is the source table's
    // rowid alias, that is, its INTEGER PRIMARY KEY.
    const std::string text =
        dropTriggerPrefix(dropExisting, trigger, ";") + std::string(sql::kCreateTrigger) + trigger +
        std::string(sql::kAfterInsertOn) + sourceTable + when + std::string(sql::kBegin) + std::string(sql::kInsertInto) +
        ftsTable + "(" + joined({std::string(sql::kRowId)}, columns) + ")" + " values " + "(" +
        joined({std::string(sql::kNewPrefix) + std::string(sql::kIdColumn)},
               prefixColumns(columns, std::string(sql::kNewPrefix))) +
        ")" + ";" + std::string(sql::kEnd);
    executeSchemaStatement(text, "SQL error happened while creating after insert trigger: ", "create", trigger);
}

// Covers inserts that replace a row with the same key. SQLite fires no delete trigger for a row
// removed by REPLACE unless recursive triggers are on, so its old terms would stay in the index.
// The trigger therefore reads the old row from the source table by key and issues the FTS delete
// command for it. It must run before the insert, while that row can still be read. With no
// matching row the SELECT is empty and nothing is written.
void DBWrapper::createFtsBeforeInsertTrigger(const std::string& name, const std::string& sourceTable,
                                             const std::string& ftsTable, const std::vector<std::string>& columns,
                                             const std::string& keyColumn, const std::string& extraCondition,
                                             bool dropExisting)
{
    const std::string trigger = sourceTable + "_" + name + "_" + ftsTable + "_before";
    const std::string extra = extraCondition.empty() ? std::string() : " AND " + extraCondition;
    const std::string text =
        dropTriggerPrefix(dropExisting, trigger, ";") + std::string(sql::kCreateTrigger) + trigger +
        std::string(sql::kBeforeInsertOn) + sourceTable + std::string(sql::kBegin) + std::string(sql::kInsertInto) +
        ftsTable + "(" + joined({ftsTable, std::string(sql::kRowId), keyColumn}, columns) + ")" +
        std::string(sql::kSelect) +
        joined({std::string(sql::kFtsDeleteCommand), std::string(sql::kIdColumn), keyColumn}, columns) + " FROM " +
        sourceTable + std::string(sql::kWhere) + keyColumn + "=" + std::string(sql::kNewPrefix) + keyColumn + extra +
        ";" + std::string(sql::kEnd);
    executeSchemaStatement(text, "SQL error happened while creating after insert trigger: ", "create", trigger);
}

void DBWrapper::createFtsUpdateTrigger(const std::string& name, const std::string& sourceTable,
                                       const std::string& ftsTable, const std::vector<std::string>& columns,
                                       const std::string& condition, bool dropExisting)
{
    const std::string trigger = sourceTable + "_" + name + "_" + ftsTable;
    // The parentheses keep a condition containing OR together: "a OR b" becomes AND ( a OR b ), so
    // it narrows the changed-columns test as a whole. No WHEN is added here; the text from
    // buildChangedColumnsCondition has to open the condition.
    const std::string extra = condition.empty() ? std::string() : " AND ( " + condition + " )";
    const std::string oldRowId = std::string(sql::kOldPrefix) + std::string(sql::kRowId);
    const std::string newRowId = std::string(sql::kNewPrefix) + std::string(sql::kRowId);
    // An FTS update is two inserts in a fixed order: first the delete command with the OLD rowid
    // and values, then a plain insert with the NEW ones. In reverse order, the delete command
    // would run against an index that already holds the new text.
    const std::string text =
        dropTriggerPrefix(dropExisting, trigger, ";") + std::string(sql::kCreateTrigger) + trigger +
        std::string(sql::kAfterUpdateOn) + sourceTable + buildChangedColumnsCondition(columns) + extra +
        std::string(sql::kBegin) + std::string(sql::kInsertInto) + ftsTable + "(" +
        joined({ftsTable, std::string(sql::kRowId)}, columns) + ") values (" +
        joined({std::string(sql::kFtsDeleteCommand), oldRowId}, prefixColumns(columns, std::string(sql::kOldPrefix))) +
        ");" + std::string(sql::kInsertInto) + ftsTable + "(" + joined({std::string(sql::kRowId)}, columns) +
        ") values (" + joined({newRowId}, prefixColumns(columns, std::string(sql::kNewPrefix))) + ");" +
        std::string(sql::kEnd);
    executeSchemaStatement(text, "SQL error happened while creating after insert trigger: ", "create", trigger);
}

void DBWrapper::populateLruTable(const std::string& lruTable, const std::string& lruKey,
                                 const std::string& monitoredTable, const std::string& monitoredKey)
{
    // Gives rows that existed before the triggers a starting entry. OR IGNORE skips keys already
    // present, provided the LRU key is unique, so a repeated run leaves their times alone. SQLite
    // holds 'now' constant within one step, so all rows added by one run get the same time. The
    // LRU table must have a LAST_PREVIEWED column.
    const std::string statement = "INSERT OR IGNORE INTO " + lruTable + "(" + lruKey + ", LAST_PREVIEWED) " +
                                  "\n SELECT " + monitoredKey + ", " + kLruTimestamp + " as LAST_PREVIEWED FROM " +
                                  monitoredTable + ";";
    int64_t monitoredRows = 0;
    {
        OperationTimer countTimer(OperationKind::Count, monitoredTable, 0);
        // The count serves only the insert timer below; the copy itself does not depend on it.
        monitoredRows = countRows(monitoredTable);
        countTimer.setCount(monitoredRows);
    }
    OperationTimer insertTimer(OperationKind::Insert, lruTable, monitoredRows);
    mStatistics.insertOperations += 1;
    try {
        Transaction transaction(this, std::vector<std::string>{"_insertIntoDatabase", lruTable}, true);
        execute(statement, true);
        DOVRA_LOG_INFO("populated lru trigger table " + lruTable + " for monitored table " + monitoredTable);
        // Reached only if the insert did not throw. On an exception the transaction object is
        // destroyed unmarked before the handler logs and reports.
        transaction.markSuccessful();
    } catch (const database::SQLiteException& e) {
        DOVRA_LOG_WARN("SQL error happened while prepopulating lruTable " + lruTable + " lruColName: " + lruKey +
                       e.describe());
        reportSqlError("insert", e.code(), lruTable, e.detail());
    }
}

void DBWrapper::createLruTriggers(const std::string& lruTable, const std::string& lruKey,
                                  const std::string& timeColumn, const std::string& monitoredTable,
                                  const std::string& monitoredKey, uint64_t limit, uint64_t batch, bool dropExisting)
{
    createLruTriggersSync(lruTable, lruKey, timeColumn, monitoredTable, monitoredKey, limit, batch, dropExisting);
}

// Builds four triggers that work as a chain. An insert or update on the monitored table writes the
// row's key and time to the LRU table; an insert there fires the limit trigger once the count
// exceeds the limit; its deletes fire the delete trigger, which removes the monitored rows.
// Evicting an LRU entry thus deletes the real row.
void DBWrapper::createLruTriggersSync(const std::string& lruTable, const std::string& lruKey,
                                      const std::string& timeColumn, const std::string& monitoredTable,
                                      const std::string& monitoredKey, uint64_t limit, uint64_t batch,
                                      bool dropExisting)
{
    const std::string base = lruTable + lruKey + monitoredTable + monitoredKey;
    // The suffix becomes part of the trigger name, and dropLruTriggers repeats the same words.
    // Changing one here without the other would leave triggers behind.
    const auto touchTrigger = [&](const std::string& suffix, const char* event) {
        const std::string name = base + suffix;
        return dropTriggerPrefix(dropExisting, name, ";\n") + std::string(sql::kCreateTrigger) + name + event +
               monitoredTable + "\nFOR EACH ROW BEGIN" + "\n  " + std::string(sql::kInsertOrReplace) + lruTable + "(" +
               lruKey + "," + timeColumn + ") values(NEW." + monitoredKey + ", " + kLruTimestamp + ");" + "\nEND;";
    };
    const std::string deleteName = base + "delete";
    const std::string cascade = dropTriggerPrefix(dropExisting, deleteName, ";\n") + std::string(sql::kCreateTrigger) +
                                deleteName + "\nAFTER DELETE ON " + lruTable + "\nFOR EACH ROW BEGIN" + "\n  " +
                                std::string(sql::kDeleteFrom) + monitoredTable + " WHERE " + monitoredTable + "." +
                                monitoredKey + " = OLD." + lruKey + ";" + "\nEND;";
    // Carries no monitored table, so an LRU table and key share one limit trigger, and
    // dropLruLimitTrigger can find it from these two names alone.
    const std::string limitName = lruTable + lruKey + "LRU";
    std::string limitTrigger = dropTriggerPrefix(dropExisting, limitName, ";\n") + std::string(sql::kCreateTrigger) +
                               limitName + "\nAFTER INSERT ON " + lruTable + " WHEN (SELECT count(*) FROM " + lruTable +
                               ") > " + std::to_string(limit);
    // With limit 100, the trigger fires when the 101st row arrives. Batch 0 keeps the newest 100
    // and deletes everything else at once. Batch 10 skips the newest 100 and deletes at most the
    // next 10, so a table of 150 rows loses ranks 101 to 110 and shrinks over several inserts,
    // which spreads the cost of the deletes.
    if (batch == 0) {
        limitTrigger += "\nBEGIN" + std::string("\n  ") + std::string(sql::kDeleteFrom) + lruTable + " WHERE " +
                        lruTable + "." + lruKey + " NOT IN(SELECT " + lruKey + " FROM " + lruTable + " ORDER BY " +
                        lruTable + "." + timeColumn + " DESC LIMIT " + std::to_string(limit) + ");" + "\nEND;";
    } else {
        limitTrigger += "\nBEGIN " + std::string("\n  ") + std::string(sql::kDeleteFrom) + lruTable + " WHERE " +
                        lruTable + "." + lruKey + " IN( SELECT " + lruKey + " FROM " + lruTable + " ORDER BY " +
                        lruTable + ".LAST_PREVIEWED DESC LIMIT " + std::to_string(batch) + " OFFSET " +
                        std::to_string(limit) + ");" + "\nEND;";
    }
    for (const std::string& statement :
         {touchTrigger("update", "\nAFTER UPDATE ON "), touchTrigger("insert", "\nAFTER INSERT ON "), cascade,
          limitTrigger}) {
        // Stops at the first failure; triggers created before it stay in place.
        if (!executeSchemaStatement(statement, "SQL error happened while creating LRU trigger: ", "create",
                                    lruTable)) {
            return;
        }
    }
}

void DBWrapper::dropLruTriggers(const std::string& lruTable, const std::string& lruKey,
                                const std::string& monitoredTable, const std::string& monitoredKey)
{
    const std::string base = lruTable + lruKey + monitoredTable + monitoredKey;
    // The names must match those built in createLruTriggersSync. The limit trigger goes first, so
    // once it is dropped eviction has stopped even if a later drop fails and ends the loop.
    for (const std::string& trigger : {lruTable + lruKey + "LRU", base + "update", base + "insert", base + "delete"}) {
        if (!executeSchemaStatement(std::string(sql::kDropTrigger) + trigger,
                                    "SQL error happened while dropping LRU trigger: ", "create", lruTable)) {
            return;
        }
    }
}

void DBWrapper::dropLruLimitTrigger(const std::string& lruTable, const std::string& lruKey)
{
    executeSchemaStatement(std::string(sql::kDropTrigger) + lruTable + lruKey + "LRU",
                           "SQL error happened while dropping LRU Delete trigger: ", "create", lruTable);
}

void DBWrapper::dropLruTrigger(const std::string& part1, const std::string& part2, const std::string& part3,
                               const std::string& part4)
{
    // Joins the four parts as they are and adds no suffix, so together they must spell the full
    // trigger name, including an ending such as "update". The first part also labels the error
    // report.
    executeSchemaStatement(std::string(sql::kDropTrigger) + part1 + part2 + part3 + part4,
                           "SQL error happened while dropping LRU trigger: ", "create", part1);
}

void DBWrapper::rebuildFTSIndex(const std::string& ftsTable)
{
    DOVRA_LOG_INFO("start rebuild: " + ftsTable);
    // The FTS5 rebuild command discards the index and builds it anew from the table's content. It
    // is passed through the column named like the table, as in the delete triggers.
    if (executeSchemaStatement(std::string(sql::kInsertInto) + ftsTable + "(" + ftsTable + ") VALUES('rebuild');",
                               "SQL error happened while executing rebuildFTSIndex: ", "rebuild",
                               "rebuildFTSIndex_" + ftsTable)) {
        DOVRA_LOG_INFO("finish rebuild: " + ftsTable);
    }
}

void DBWrapper::rebuildFTSIndexOnce(const std::string& ftsTable, int kind)
{
    // Checked before the cast: a negative kind would turn into a huge index into the flag array.
    if (kind < 0 || kind >= kFtsKindCount) {
        return;
    }
    auto& flag = mFtsRebuildRequired[static_cast<size_t>(kind)];
    if (!flag.load()) {
        return;
    }
    rebuildFTSIndex(ftsTable);
    // Cleared only after the rebuild has returned, so later calls for this kind leave early until
    // the flag is raised again.
    flag.store(false);
}

} // namespace DatabaseWrapper
