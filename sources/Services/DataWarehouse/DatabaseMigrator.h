#pragma once

#include "Services/DataWarehouse/DBWrapper.h"
#include "Services/FeatureSettings/IFeatureSettingsManager.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// (every statement of the step succeeded, the function that runs the data statements).
using MigrationStepResult = DatabaseWrapper::TableReplacementResult;
// One migration step over the named tables.
using MigrationStep = std::function<MigrationStepResult(const std::vector<std::string>& tables)>;

// One versioned table migration.
struct MigrationRecord {
    // The version this migration brings its tables to.
    uint32_t version = 0;
    // The newest database version number the migration is applied to.
    uint32_t lastDatabaseVersion = 0;
    // Also names its mark: "migrate_table_" + name.
    std::string name;
    std::vector<std::string> tables;
    // Asked after the step with the step's success; returns the statements that move the data.
    // May be empty.
    std::function<std::vector<std::string>(bool stepSucceeded)> dataStatements;
    // 0 drop and recreate the tables, 1 no table change, 2 add new columns; any other kind fails.
    int32_t kind = 0;
};

// Runs the registered table migrations that a store of a given version still needs, and keeps
// what was applied as feature settings named "migrate_table_" + migration name, valued with the
// migration's version, written to the shared store. Lives for one migration run.
class DatabaseMigrator {
public:
    static constexpr const char* kMarkPrefix = "migrate_table_";
    enum Kind : int32_t { DropAndCreate = 0, NoOperation = 1, AddColumns = 2 };

    explicit DatabaseMigrator(std::shared_ptr<IFeatureSettingsManager> featureSettings);

    void setDropAndCreateStep(MigrationStep step) { mDropAndCreate = std::move(step); }
    void setNoOperationStep(MigrationStep step) { mNoOperation = std::move(step); }
    void setAddColumnsStep(MigrationStep step) { mAddColumns = std::move(step); }
    void registerMigration(MigrationRecord record) { mMigrations.push_back(std::move(record)); }
    const std::vector<MigrationRecord>& migrations() const { return mMigrations; }

    // The number of tables migrated, 0 when nothing was, -1 as soon as one migration fails (no
    // mark is written then).
    int32_t runMigrations(uint32_t databaseVersion);
    // Marks every registered migration (and the given initial ones) as applied.
    void markAllMigrationsApplied(const std::map<std::string, uint32_t>& initiallyApplied);

    static std::string markKey(const std::string& migrationName) { return kMarkPrefix + migrationName; }

private:
    MigrationStepResult runStep(const MigrationRecord& migration) const;
    void writeMarks(const std::vector<IFeatureSettingsManager::NameValue>& marks);

    const std::shared_ptr<IFeatureSettingsManager> mFeatureSettings;
    MigrationStep mDropAndCreate;
    MigrationStep mNoOperation;
    MigrationStep mAddColumns;
    std::vector<MigrationRecord> mMigrations;
};
