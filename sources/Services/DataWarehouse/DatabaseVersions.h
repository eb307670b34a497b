#pragma once

#include "Services/DataWarehouse/DatabaseAccess.h"
#include "Services/DataWarehouse/DatabaseMigrator.h"
#include "Services/DataWarehouse/Schema/Schemas.h"
#include "Services/DataWarehouse/StoredSchema.h"
#include "Services/DataWarehouse/UserStoreVersionHost.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The version marks of a user store and what the start-up does with an opened, intact user store:
// keep it and bring its tables up to date, reset it because the server asked for stores older
// than a given time to go, or drop and recreate it (with the shared store) because its version
// cannot be migrated.
namespace DatabaseVersions {

constexpr int32_t kCurrentVersion = 1160;
// Versions from this one to kCurrentVersion stay.
constexpr int32_t kOldestKeptVersion = 271;
constexpr int32_t kAlwaysDroppedVersion = 367;
constexpr uint64_t kSchemaHashSeed = 1160;

// Rows of the user store's KeyValue table.
constexpr const char* kVersionKey = "DATABASE_VERSION";
constexpr const char* kVersionNumberKey = "DATABASE_VERSION_NUMBER";
constexpr const char* kInitialVersionNumberKey = "INITIAL_INSTALL_DATABASE_VERSION";
// Feature settings the decision reads.
constexpr const char* kResetThresholdKey = "force-database-reset-threshold";
constexpr const char* kCreationTimeKey = "local-database-creation-time";
// A shared-store row; accepted when it holds "Accepted".
constexpr const char* kEulaAcceptedKey = "EulaAccepted";

// The migrations a newly created user store counts as applied.
const std::map<std::string, uint32_t>& initialAppliedMigrations();

} // namespace DatabaseVersions

// What the version marks of a user store say. Unreadable marks count as 0.
struct DatabaseVersionInfo {
    uint64_t schemaHash = 0;
    int32_t versionNumber = 0;
    int32_t initialVersionNumber = 0;
    bool eulaAccepted = false;
    int64_t reserved = 0;
    // Never set in this system.
    bool corrupted = false;
};

enum class UserStoreVersionAction {
    Keep,
    ResetByThreshold,
    DropAndRecreate,
};

// The fingerprint of the table definitions: any change of a table, a column, a type text or the
// list order changes it. Seeded with 1160; arithmetic wraps.
uint64_t computeSchemaHash(std::vector<DatabaseWrapper::Schemas> userTables,
                           std::vector<DatabaseWrapper::Schemas> searchTables);

// The version marks read from the feature settings into which the user store's rows were loaded;
// an absent or unreadable mark is logged at Error and counts as 0.
DatabaseVersionInfo readVersionMarks(IFeatureSettingsManager& featureSettings, bool eulaAccepted);

// The marks a store gets when it is opened (and, with `initial`, when it is created), written
// with source 2 and persist false.
std::vector<FeatureSettingEntry> versionMarkEntries(uint64_t schemaHash, bool initial);

// A threshold the server set resets a store made before it (or of unknown age); otherwise a
// store outside the kept versions, the always-dropped version, a corrupted store, or a current
// store whose tables lack columns is dropped and recreated.
UserStoreVersionAction decideUserStoreVersionAction(const DatabaseVersionInfo& info, bool missingColumns,
                                                    bool thresholdFound, int64_t threshold, bool creationTimeFound,
                                                    int64_t creationTime);

// The version operations of one store lifecycle, run synchronously on the thread that starts the
// stores. Made for one call; it works on the lifecycle through IUserStoreVersionHost.
class UserStoreVersions {
public:
    explicit UserStoreVersions(IUserStoreVersionHost& lifecycle);

    DatabaseVersionInfo readDatabaseVersion();
    uint64_t computeSchemaHash();
    void writeDatabaseVersion(bool initial);
    // The decision about an opened, intact user store, and its consequences.
    DatabaseInitializationInfo checkOpenedUserDatabase();
    // What a newly created user store records: its version marks and the applied migrations.
    void recordNewUserDatabase();

    // The number of migrated tables, 0 when none was, -1 when a migration failed.
    int32_t migrateTables(uint32_t databaseVersion, const SchemaMap& stored);
    // This system registers no migration.
    void registerMigrations(DatabaseMigrator& migrator);
    // Keeps the persistent settings and the content keys of a user store about to be dropped.
    void prepareUserStoreReset();
    // Puts the kept content keys into the recreated user store.
    void migrateDataFlush();

    MigrationStepResult dropAndCreateMigration(const std::vector<std::string>& names);
    MigrationStepResult noOperationMigration(const std::vector<std::string>& names);
    MigrationStepResult addColumnsMigration(const std::vector<std::string>& names, const SchemaMap& stored);
    // The definitions of the user-store list (or the search-table list) with one of the names, in
    // list order.
    std::vector<DatabaseWrapper::Schemas> selectUserTables(const std::vector<std::string>& names);
    std::vector<DatabaseWrapper::Schemas> selectSearchTables(const std::vector<std::string>& names);

private:
    DatabaseInitializationInfo resetByThreshold(const std::string& thresholdText, const std::string& creationText);
    DatabaseInitializationInfo dropAndRecreate(const DatabaseVersionInfo& info, uint64_t expected,
                                               bool missingColumns);
    DatabaseInitializationInfo keep(const DatabaseVersionInfo& info, uint64_t expected, const SchemaMap& stored);
    // Drops and recreates the shared store; `installationId` is filled from the old store when it
    // is empty.
    bool recreateSharedDatabase(std::string& installationId);
    DatabaseMigrator makeMigrator(const SchemaMap& stored);

    IUserStoreVersionHost& mLifecycle;
};
