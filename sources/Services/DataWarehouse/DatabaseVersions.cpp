/*
 * Carries an opened user store through its version check and records the marks of a newly created
 * one. The check loads the marks and the stored schema, asks decideUserStoreVersionAction for a
 * verdict, and then either moves the store aside, drops it together with the shared store, or
 * migrates its tables and rewrites the marks. Migration runs through a DatabaseMigrator whose
 * steps call back into the migration methods here. Stores, settings and files are reached through
 * the lifecycle host, so the order of the host calls matters: old data is read before a store is
 * closed, and a store is closed before its file is renamed or dropped.
 */
#include "Services/DataWarehouse/DatabaseVersions.h"

#include "Services/DataWarehouse/Keys/EncryptionKeyStorageUtils.h"
#include "Utilities/FileUtils.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

#include <algorithm>

using namespace DatabaseVersions;

namespace {

constexpr const char* kCannotAccessUserStore = "Cannot access mUserDB";

// A name without a definition is skipped silently, so the result may be shorter than `names` or
// empty.
std::vector<DatabaseWrapper::Schemas> selectByName(const std::vector<DatabaseWrapper::Schemas>& list,
                                                   const std::vector<std::string>& names)
{
    std::vector<DatabaseWrapper::Schemas> selected;
    for (const DatabaseWrapper::Schemas& definition : list) {
        if (std::find(names.begin(), names.end(), definition.name) != names.end()) {
            selected.push_back(definition);
        }
    }
    return selected;
}

} // namespace

// Only a reference is held, so the host must outlive this object.
UserStoreVersions::UserStoreVersions(IUserStoreVersionHost& lifecycle) : mLifecycle(lifecycle) {}

DatabaseVersionInfo UserStoreVersions::readDatabaseVersion()
{
    const bool eulaAccepted = mLifecycle.readSharedValueSync(kEulaAcceptedKey) == "Accepted";
    // readVersionMarks looks only at the feature settings, so the user store's rows have to be
    // loaded into them first.
    mLifecycle.loadKeyValues(false, IUserStoreVersionHost::UserKeyValues);
    return readVersionMarks(*mLifecycle.featureSettings(), eulaAccepted);
}

uint64_t UserStoreVersions::computeSchemaHash()
{
    // The leading :: is needed because this member hides the free function of the same name.
    return ::computeSchemaHash(mLifecycle.userStoreTables(), mLifecycle.searchTables());
}

void UserStoreVersions::writeDatabaseVersion(bool initial)
{
    mLifecycle.setValuesSync(versionMarkEntries(computeSchemaHash(), initial), false);
}

DatabaseInitializationInfo UserStoreVersions::checkOpenedUserDatabase()
{
    const DatabaseVersionInfo info = readDatabaseVersion();
    const uint64_t expected = computeSchemaHash();
    const int32_t version = info.versionNumber;
    // Taken before anything is migrated: it serves the column check here, tells the add-columns
    // step which columns are new, and is the "before" side of the schema diff in keep.
    const SchemaMap stored = mLifecycle.readUserSchema();
    // Columns are compared only at the current version. An older store may lack columns that a
    // migration would add, so that is no reason to drop it.
    const bool missingColumns = version == kCurrentVersion && !mLifecycle.userTablesMatchSchema(stored);

    // Read after readDatabaseVersion, which loads the user store's rows into these settings.
    const auto featureSettings = mLifecycle.featureSettings();
    const auto [thresholdFound, thresholdText] = featureSettings->getToggle(kResetThresholdKey);
    const auto [creationFound, creationText] = featureSettings->getToggle(kCreationTimeKey);
    // Only the number matters: an empty or unreadable text counts as 0.
    int64_t threshold = 0;
    int64_t creationTime = 0;
    // A threshold that is present but empty becomes 0, which resets a store only when its creation
    // time is absent or negative.
    StringUtils::tryParseInt64(thresholdText, threshold);
    StringUtils::tryParseInt64(creationText, creationTime);

    switch (decideUserStoreVersionAction(info, missingColumns, thresholdFound, threshold, creationFound,
                                         creationTime)) {
    case UserStoreVersionAction::ResetByThreshold:
        return resetByThreshold(thresholdText, creationText);
    case UserStoreVersionAction::DropAndRecreate:
        return dropAndRecreate(info, expected, missingColumns);
    case UserStoreVersionAction::Keep:
        break;
    }
    return keep(info, expected, stored);
}

// Renames the database and its key file instead of deleting them, then creates a new user store.
// The shared store is left alone, unlike in dropAndRecreate.
DatabaseInitializationInfo UserStoreVersions::resetByThreshold(const std::string& thresholdText,
                                                               const std::string& creationText)
{
    DOVRA_LOG_INFO("Resetting local database because we are older than the server specified threshold: " +
                   thresholdText + ", " + creationText);
    mLifecycle.closeDatabase(mLifecycle.userStoreConnection());

    // One suffix serves both files, so a backed-up database can be matched with the key file
    // renamed alongside it.
    const std::string suffix = "_backup_" + std::to_string(dovra::time::getSystemTimeMs());
    const std::string userPath = mLifecycle.userDatabasePath();
    const std::string keyPath = encryption::getKeyFilePath(mLifecycle.userIdentifier(), mLifecycle.dataFolder(0),
                                                           encryption::UserStoreKey);
    const auto files = mLifecycle.files();
    // Dropping is the fallback when the rename fails; the reset is abandoned only if both fail,
    // because the path would still be occupied.
    if (!files->rename(userPath, userPath + suffix)) {
        DOVRA_LOG_ERROR("Unable to rename the user database.");
        if (!mLifecycle.dropDatabase(userPath)) {
            DOVRA_LOG_ERROR("Unable to remove the user database, cannot continue.");
            return {false, false, 0};
        }
    }
    if (!files->rename(keyPath, keyPath + suffix)) {
        // The new store gets a key of its own either way.
        DOVRA_LOG_ERROR("Unable to rename the key file.");
    }

    const DBInitializationStatus status = mLifecycle.createUserDatabase(userPath);
    if (status != DBCreated) {
        DOVRA_LOG_ERROR("Unable to create new user database, cannot continue.");
        return {false, false, status};
    }
    mLifecycle.userStoreConnection()->initThreadPool();
    mLifecycle.loadKeyValues(true, IUserStoreVersionHost::UserKeyValues);
    // The second value says whether the store has data, which a newly created one does not.
    return {true, false, DBCreated};
}

// Replaces both stores while carrying over the content keys and the installation identifier. Those
// are picked up from the old stores before each is dropped and written back once the new ones
// exist.
DatabaseInitializationInfo UserStoreVersions::dropAndRecreate(const DatabaseVersionInfo& info, uint64_t expected,
                                                              bool missingColumns)
{
    const int32_t version = info.versionNumber;
    int32_t status = 0;
    // This version lies inside the kept range, so the range branch below would not report it;
    // hence the separate test.
    if (version == kAlwaysDroppedVersion) {
        DOVRA_LOG_INFO("Bad Database Version found, dropping and re-creating databases.");
    }
    if (info.corrupted) {
        DOVRA_LOG_INFO("Database Corruption found, dropping and re-creating databases.");
    } else if (version < kOldestKeptVersion || version > kCurrentVersion) {
        DOVRA_LOG_INFO("Found Database with version number " + std::to_string(version) + " and ID " +
                       std::to_string(info.schemaHash) + ", expected " + std::to_string(expected) +
                       "; can't migrate; dropping and re-creating databases.");
        // A hash of 0 is what an absent mark reads as. The status set here reaches the caller only
        // if dropping the user store fails, since createUserDatabase overwrites it.
        if (info.schemaHash == 0) {
            status = 4;
        }
    } else if (missingColumns) {
        DOVRA_LOG_INFO("Found current Database with version number " + std::to_string(version) +
                       " but missing columns; can't migrate; dropping and re-creating databases.");
    }

    // Must come before the close and the drop, because the keys belong to the old store;
    // migrateDataFlush later puts them back.
    prepareUserStoreReset();
    mLifecycle.closeDatabase(mLifecycle.userStoreConnection());
    const std::string userPath = mLifecycle.userDatabasePath();
    if (!mLifecycle.dropDatabase(userPath)) {
        DOVRA_LOG_ERROR("Unable to remove the user database, cannot continue.");
        return {false, false, status};
    }
    status = mLifecycle.createUserDatabase(userPath);
    if (status != DBCreated) {
        DOVRA_LOG_ERROR("Unable to create new user database, cannot continue.");
        return {false, false, status};
    }
    // The core framework learns the installation identifier only after the stores have started:
    // until then the old shared store is the one that knows it.
    std::string installationId = mLifecycle.host()->getInstallationIdentifier();
    // Passed by reference: when the host does not know the identifier yet, the call fills it from
    // the old shared store before dropping that store.
    if (!recreateSharedDatabase(installationId)) {
        return {false, false, 0};
    }
    if (!installationId.empty()) {
        // Written at once: the start opens the shared store again right after this check, and a
        // queued write on the connection it replaces could be lost.
        mLifecycle.setValuesSync({FeatureSettingEntry(IUserStoreVersionHost::kInstallationIdKey, installationId,
                                                      FeatureSettingSource::Shared, false)},
                                 true);
    }
    migrateDataFlush();
    // The new store also gets the initial version mark, hence true; keep passes false.
    writeDatabaseVersion(true);
    mLifecycle.userStoreConnection()->initThreadPool();
    return {true, false, 0};
}

bool UserStoreVersions::recreateSharedDatabase(std::string& installationId)
{
    // At program start the user store is checked before the shared store has been placed. Place
    // it as the start will, so that the old shared store is the one dropped.
    if (mLifecycle.sharedDatabasePath().empty() && !mLifecycle.initComponent()) {
        DOVRA_LOG_ERROR("Unable to create shared database, cannot continue.");
        return false;
    }
    // Has to happen before the close and drop below, after which the old value is gone. An
    // identifier supplied by the host takes precedence, and the old row is then not read.
    if (installationId.empty()) {
        installationId = mLifecycle.readSharedValueSync(IUserStoreVersionHost::kInstallationIdKey);
    }
    mLifecycle.closeDatabase(mLifecycle.sharedStoreConnection());
    if (!mLifecycle.dropDatabase(mLifecycle.sharedDatabasePath())) {
        DOVRA_LOG_ERROR("Unable to remove the shared database, cannot continue.");
        return false;
    }
    if (!mLifecycle.createSharedDatabase()) {
        DOVRA_LOG_ERROR("Unable to create shared database, cannot continue.");
        return false;
    }
    return true;
}

DatabaseInitializationInfo UserStoreVersions::keep(const DatabaseVersionInfo& info, uint64_t expected,
                                                   const SchemaMap& stored)
{
    DOVRA_LOG_INFO("All OK, found user specific database, continuing normally.");
    const int32_t version = info.versionNumber;
    // Uses the number read from the store at the start of the check; the write further down
    // replaces that mark with kCurrentVersion.
    migrateTables(static_cast<uint32_t>(version), stored);
    // Only logged. At an older version a different hash is to be expected; at the current one it
    // means the definitions changed without a new version number.
    if (info.schemaHash != expected && version == kCurrentVersion) {
        DOVRA_LOG_DEBUG("Database Schema changed, but no tables were migrated");
    }
    // Read again because the migration may have altered tables; the diff compares this with the
    // snapshot taken before it.
    const SchemaMap after = mLifecycle.readUserSchema();
    writeDatabaseVersion(false);
    mLifecycle.logSchemaDiff(stored, after);
    mLifecycle.userStoreConnection()->initThreadPool();

    // Only the Actor table decides this: a store with rows in other tables but none there reports
    // no data.
    const bool hasData = mLifecycle.userStoreConnection()->countRows("Actor") > 0;
    DOVRA_LOG_DEBUG(std::string("Continuing startup process as normal hasData is ") + (hasData ? "1" : "0"));
    return {true, hasData, 0};
}

void UserStoreVersions::recordNewUserDatabase()
{
    writeDatabaseVersion(true);
    DatabaseMigrator migrator(mLifecycle.featureSettings());
    // Registration has to come first, since markAllMigrationsApplied marks the migrations
    // registered by then, along with the initial ones. No step functions are set, because nothing
    // is run on a new store.
    registerMigrations(migrator);
    migrator.markAllMigrationsApplied(initialAppliedMigrations());
}

DatabaseMigrator UserStoreVersions::makeMigrator(const SchemaMap& stored)
{
    DatabaseMigrator migrator(mLifecycle.featureSettings());
    // The steps run while this call is under way, but hold the lifecycle weakly all the same.
    std::weak_ptr<IUserStoreVersionHost> weakLifecycle = mLifecycle.weakVersionHost();
    // Wraps a step so that it locks the host and builds a fresh UserStoreVersions for each call.
    // The returned migrator therefore keeps no pointer to this object.
    auto withLifecycle = [weakLifecycle](auto step) {
        return [weakLifecycle, step](const std::vector<std::string>& names) -> MigrationStepResult {
            const auto lifecycle = weakLifecycle.lock();
            if (!lifecycle) {
                // A host that is gone counts as a failed step, with no function for running data
                // statements.
                return {false, nullptr};
            }
            UserStoreVersions versions(*lifecycle);
            return step(versions, names);
        };
    };
    migrator.setDropAndCreateStep(withLifecycle(
        [](UserStoreVersions& versions, const std::vector<std::string>& names) {
            return versions.dropAndCreateMigration(names);
        }));
    migrator.setNoOperationStep(withLifecycle(
        [](UserStoreVersions& versions, const std::vector<std::string>& names) {
            return versions.noOperationMigration(names);
        }));
    // The schema snapshot is captured by value, so the step does not depend on the caller's map
    // staying alive.
    migrator.setAddColumnsStep(withLifecycle(
        [stored](UserStoreVersions& versions, const std::vector<std::string>& names) {
            return versions.addColumnsMigration(names, stored);
        }));
    return migrator;
}

int32_t UserStoreVersions::migrateTables(uint32_t databaseVersion, const SchemaMap& stored)
{
    const auto userDB = mLifecycle.userStoreConnection();
    // A missing connection returns 0, the same result as having nothing to migrate; only the log
    // tells them apart.
    if (!userDB) {
        DOVRA_LOG_ERROR(kCannotAccessUserStore);
        return 0;
    }
    DatabaseMigrator migrator = makeMigrator(stored);
    registerMigrations(migrator);

    // Opened before the run so that all migrations share one transaction. It is marked successful
    // only for a result of 1 or more; 0 and -1 both finish it unmarked.
    DatabaseWrapper::Transaction transaction(userDB.get(), "migrateTables", true);
    const int32_t migrated = migrator.runMigrations(databaseVersion);
    if (migrated >= 1) {
        DOVRA_LOG_DEBUG("Migration succeeded, " + std::to_string(migrated) + " tables migrated.");
        transaction.markSuccessful();
    } else if (migrated < 0) {
        DOVRA_LOG_ERROR("Migration failed");
    } else {
        DOVRA_LOG_DEBUG("No tables migrated.");
    }
    transaction.finish();
    return migrated;
}

// Called both by migrateTables and by recordNewUserDatabase, so a migration registered here would
// be run on older stores and marked as applied on new ones. With none registered, migrateTables
// reports that no tables were migrated.
void UserStoreVersions::registerMigrations(DatabaseMigrator&)
{
    if (!mLifecycle.userStoreConnection()) {
        DOVRA_LOG_ERROR(kCannotAccessUserStore);
    }
}

void UserStoreVersions::prepareUserStoreReset()
{
    mLifecycle.loadKeyValues(true, IUserStoreVersionHost::UserKeyValues);
    mLifecycle.keepEncryptionKeys();
}

// The counterpart of prepareUserStoreReset, to be called once the new user store is open. Without
// a connection the restore is skipped and the caller carries on.
void UserStoreVersions::migrateDataFlush()
{
    const auto userDB = mLifecycle.userStoreConnection();
    if (!userDB) {
        DOVRA_LOG_ERROR(kCannotAccessUserStore);
        return;
    }
    DatabaseWrapper::Transaction transaction(userDB.get(), "migrateDataFlush", true);
    mLifecycle.restoreEncryptionKeys();
    transaction.markSuccessful();
    transaction.finish();
}

// Covers search tables as well as user tables, so one list of names can mix both kinds.
MigrationStepResult UserStoreVersions::dropAndCreateMigration(const std::vector<std::string>& names)
{
    if (!mLifecycle.userStoreConnection()) {
        DOVRA_LOG_ERROR(kCannotAccessUserStore);
        return {false, nullptr};
    }
    return mLifecycle.userStoreConnection()->dropAndCreateTablesSync(selectUserTables(names), selectSearchTables(names));
}

// The names are accepted only to fit the MigrationStep signature. The call still matters for its
// result, whose second part runs the migration's data statements.
MigrationStepResult UserStoreVersions::noOperationMigration(const std::vector<std::string>&)
{
    if (!mLifecycle.userStoreConnection()) {
        DOVRA_LOG_ERROR(kCannotAccessUserStore);
        return {false, nullptr};
    }
    return mLifecycle.userStoreConnection()->noOperationCreateTablesSync();
}

// Adds the columns that the current definitions have and the stored schema lacks. Only user tables
// are considered, so a list holding nothing but search-table names fails as an empty selection.
MigrationStepResult UserStoreVersions::addColumnsMigration(const std::vector<std::string>& names,
                                                           const SchemaMap& stored)
{
    if (!mLifecycle.userStoreConnection()) {
        DOVRA_LOG_ERROR(kCannotAccessUserStore);
        return {false, nullptr};
    }
    const auto& userDB = mLifecycle.userStoreConnection();
    const std::vector<DatabaseWrapper::Schemas> selection = selectUserTables(names);
    // Obtained first because it supplies the function that runs data statements, which is handed
    // back on the failure paths too.
    MigrationStepResult base = userDB->noOperationCreateTablesSync();
    if (selection.empty()) {
        return {false, base.second};
    }
    for (const DatabaseWrapper::Schemas& definition : selection) {
        const std::vector<std::string> newColumns = StoredSchema::computeNewColumns(stored, definition);
        // A table with nothing to add counts as a failure, just like a failed add. The loop stops
        // there, with columns already added to the tables before it: for A with a new column and B
        // without, A is altered and the step still returns false.
        if (newColumns.empty() || !userDB->addNewColumnsSync(definition, newColumns)) {
            return {false, base.second};
        }
    }
    return base;
}

std::vector<DatabaseWrapper::Schemas> UserStoreVersions::selectUserTables(const std::vector<std::string>& names)
{
    return selectByName(mLifecycle.userStoreTables(), names);
}

std::vector<DatabaseWrapper::Schemas> UserStoreVersions::selectSearchTables(const std::vector<std::string>& names)
{
    return selectByName(mLifecycle.searchTables(), names);
}
