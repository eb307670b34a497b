/*
 * Brings a store up to date by running the registered migrations in order and recording each one's
 * version as a mark in the feature settings. runMigrations compares the marks and the database
 * version with each record, runs the step for its kind and then its data statements, and writes
 * the marks at the end. markAllMigrationsApplied writes marks without running a step. Without
 * feature settings no marks can be read or written.
 */
#include "Services/DataWarehouse/DatabaseMigrator.h"

#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <algorithm>

DatabaseMigrator::DatabaseMigrator(std::shared_ptr<IFeatureSettingsManager> featureSettings)
    : mFeatureSettings(std::move(featureSettings))
{
}

// Returns -1 on failure, otherwise the number of tables in the migrations applied, not the number
// of migrations: two migrations with 2 and 1 tables give 3.
int32_t DatabaseMigrator::runMigrations(uint32_t databaseVersion)
{
    int32_t count = 0;
    std::vector<IFeatureSettingsManager::NameValue> marks;
    for (const MigrationRecord& migration : mMigrations) {
        const std::string key = markKey(migration.name);
        int applied = 0;
        const std::string appliedText = mFeatureSettings ? mFeatureSettings->getToggle(key).second : std::string();
        if (!StringUtils::tryParseInt(appliedText, applied)) {
            DOVRA_LOG_DEBUG("Failed to convert version: " +
                            (mFeatureSettings ? mFeatureSettings->getSettingValue(key) : std::string()));
        }
        // Negative marks are ruled out before the cast, since -1 would become 4294967295 and make
        // the migration look applied.
        if (applied >= 0 && static_cast<uint32_t>(applied) >= migration.version) {
            DOVRA_LOG_DEBUG("Migration version " + std::to_string(migration.version) + " for migration " +
                            migration.name + " already applied");
            continue;
        }
        // The limit is inclusive: with lastDatabaseVersion 5, a database of version 5 is migrated
        // and one of version 6 is skipped. A skipped migration gets no mark.
        if (migration.lastDatabaseVersion < databaseVersion) {
            DOVRA_LOG_DEBUG("DBversion " + std::to_string(databaseVersion) + " is newer than last DB version " +
                            migration.name + " should be applied to.");
            continue;
        }
        DOVRA_LOG_DEBUG("Applying Migration " + migration.name);
        const MigrationStepResult result = runStep(migration);
        bool ok = result.first;
        if (migration.dataStatements) {
            // The statements are requested even after a failed step, with ok telling the outcome,
            // but they are run only if the step succeeded and supplied a function for it.
            const std::vector<std::string> statements = migration.dataStatements(ok);
            if (result.second && ok) {
                ok = result.second(statements);
            }
        }
        // Leaves before writeMarks, so migrations that succeeded earlier in this run stay unmarked
        // and are considered again next time.
        if (!ok) {
            return -1;
        }
        count += static_cast<int32_t>(migration.tables.size());
        marks.emplace_back(key, std::to_string(migration.version));
    }
    writeMarks(marks);
    return count;
}

void DatabaseMigrator::markAllMigrationsApplied(const std::map<std::string, uint32_t>& initiallyApplied)
{
    std::map<std::string, uint32_t> applied = initiallyApplied;
    for (const MigrationRecord& migration : mMigrations) {
        // A name not yet in the map starts at 0, and the higher version wins: an initial 5 against
        // a record of 3 stays 5, while a missing entry becomes 3.
        uint32_t& version = applied[migration.name];
        version = std::max(version, migration.version);
    }
    std::vector<IFeatureSettingsManager::NameValue> marks;
    for (const auto& [name, version] : applied) {
        marks.emplace_back(markKey(name), std::to_string(version));
    }
    writeMarks(marks);
}

MigrationStepResult DatabaseMigrator::runStep(const MigrationRecord& migration) const
{
    const MigrationStep* step = nullptr;
    switch (migration.kind) {
    case DropAndCreate:
        step = &mDropAndCreate;
        break;
    case NoOperation:
        step = &mNoOperation;
        break;
    case AddColumns:
        step = &mAddColumns;
        break;
    default:
        return {false, nullptr};
    }
    // A step that was not set is a failure, which makes runMigrations return -1.
    if (!*step) {
        return {false, nullptr};
    }
    return (*step)(migration.tables);
}

void DatabaseMigrator::writeMarks(const std::vector<IFeatureSettingsManager::NameValue>& marks)
{
    if (!mFeatureSettings) {
        return;
    }
    // Marks go to the shared store, whose rows are read back at start only when they are kept
    // across a reset: without that flag a later start would apply every migration again.
    mFeatureSettings->setToggles(marks, FeatureSettingSource::Shared, {}, true, TASK_URGENCY_HIGH);
}
