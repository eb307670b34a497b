// Alone in its executable: SQLite accepts its process-wide error log only before the library is
// initialised, that is before the first connection of the process.
#include "Services/DataWarehouse/SQLite/SQLiteConnection.h"

#include "testing/LogCapture.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

TEST(SQLiteErrorLog, SqlitesOwnErrorsReachTheLog)
{
    auto& log = testing_support::LogCapture::instance();
    log.clear();
    testing_support::TempDataFolder folder{"sqlite-error-log"};
    database::SQLiteConnection connection;
    connection.open((folder / "store.db").string(), {}, true, false, database::kOpenReadWriteCreate);
    sqlite3_stmt* statement = nullptr;
    EXPECT_NE(connection.prepare("SELECT * FROM MissingTable", &statement), SQLITE_OK);
    EXPECT_TRUE(log.contains("Error with SQLite: error code = 1, message = no such table: MissingTable", "Error"));
}
