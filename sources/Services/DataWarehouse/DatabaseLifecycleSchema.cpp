/*
 * Reads the schema that a store really has and compares it with the tables the program expects.
 * readSchema turns the rows of SQLite's own catalogue into a map keyed by object name, and the
 * check methods pass such a map to StoredSchema together with the expected tables. The checks work
 * on the map they are given and do not open a store themselves, so a caller reads first and checks
 * afterwards. Only the user and roaming stores can be checked.
 */
#include "Services/DataWarehouse/DatabaseLifecycle.h"
#include "Services/DataWarehouse/StoreNames.h"

#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

namespace {

using DatabaseWrapper::DBType;

using store_names::textAt;

} // namespace

// An empty map can mean that the store is not connected, that its kind is not supported or that it
// holds no objects. Callers cannot tell these cases apart from the result.
SchemaMap DatabaseLifecycle::readSchema(DatabaseStoreKind kind)
{
    Connection database;
    switch (kind) {
    case UserStoreKind:
        database = getUserDatabase();
        break;
    case RoamingStoreKind:
        database = getRoamingDatabase();
        break;
    case SharedStoreKind:
        database = getSharedDatabase();
        break;
    case PreLoginStoreKind:
        database = getPreLoginDatabase();
        break;
    case NotificationQueueStoreKind:
        DOVRA_REPORT_FAILURE("false", "Notification queue DB is unsupported in DataWarehouse");
        return {};
    default:
        return {};
    }
    if (!database) {
        return {};
    }
    const auto results =
        database->fetchWithWhereClauseSync("sqlite_master", {"name", "type", "tbl_name", "sql"}, "", 0, "name", false);
    DOVRA_LOG_DEBUG("Schemas read from DB: " + std::to_string(results.rowCount()));
    SchemaMap schema;
    const size_t columns = results.columnNames.size();
    const int32_t nameColumn = results.columnIndex("name");
    const int32_t typeColumn = results.columnIndex("type");
    const int32_t tableColumn = results.columnIndex("tbl_name");
    const int32_t sqlColumn = results.columnIndex("sql");
    // A negative index means the column is absent from the result; without this check it would
    // point at a cell outside the row.
    if (nameColumn < 0 || typeColumn < 0 || tableColumn < 0 || sqlColumn < 0) {
        return schema;
    }
    for (size_t row = 0; row < results.rowCount(); ++row) {
        // With four columns per row, row 3 starts at cell 12.
        const auto base = static_cast<int64_t>(row * columns);
        // Puts the statement on one line by replacing line breaks with spaces: "a TEXT," and "b
        // TEXT" on separate lines become "a TEXT, b TEXT".
        const auto sql = StringUtils::join(StringUtils::split(textAt(results, base + sqlColumn), '\n'), " ");
        schema[textAt(results, base + nameColumn)] =
            SchemaEntry(textAt(results, base + typeColumn), textAt(results, base + tableColumn), sql);
    }
    return schema;
}

// False does not always mean that the tables differ: it is also the answer for kinds that cannot
// be checked, most of which report a failure as well.
bool DatabaseLifecycle::checkSchema(const SchemaMap& stored, DatabaseStoreKind kind)
{
    switch (kind) {
    case UserStoreKind:
        return StoredSchema::tablesMatchSchema(stored, mUserStoreTables);
    case RoamingStoreKind:
        return StoredSchema::tablesMatchSchema(stored, mRoamingStoreTables);
    case SharedStoreKind:
        DOVRA_REPORT_FAILURE("false", "Schema check not supported for shared DB");
        return false;
    case NotificationQueueStoreKind:
        DOVRA_REPORT_FAILURE("false", "Schema check not supported for notification queue DB");
        return false;
    case PreLoginStoreKind:
        DOVRA_REPORT_FAILURE("false", "Schema check not supported for pre login DB");
        return false;
    default:
        return false;
    }
}

// Gives the same answer as checkSchema with UserStoreKind.
bool DatabaseLifecycle::userTablesMatchSchema(const SchemaMap& stored)
{
    return StoredSchema::tablesMatchSchema(stored, mUserStoreTables);
}

void DatabaseLifecycle::logSchemaDiff(const SchemaMap& before, const SchemaMap& after)
{
    StoredSchema::logSchemaDiff(before, after);
}
