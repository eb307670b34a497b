#pragma once

#include "Services/DataWarehouse/DatabaseAccess.h"
#include "Services/DataWarehouse/Schema/Schemas.h"
#include "Services/DataWarehouse/StoredSchema.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IFeatureSettingsManager;
class IFileUtils;
class IStorageHost;

// What the user store's version decisions (UserStoreVersions) need of the lifecycle that owns the
// stores: the connections and paths, the store checks and creation, the key/value rows. The
// lifecycle implements it, so the version code depends on this seam and the lifecycle on the
// version code, not both on each other. Used on the thread that starts the stores.
class IUserStoreVersionHost {
public:
    using Connection = std::shared_ptr<DatabaseWrapper::IDBWrapper>;

    // The stores whose KeyValue rows loadKeyValues hands to the feature settings.
    enum KeyValueStore : int32_t { UserKeyValues = 0, SharedKeyValues = 1, RoamingKeyValues = 2 };

    // Keys of the shared store's KeyValue rows that hold identity values.
    static constexpr const char* kInstallationIdKey = "InstallationId";
    static constexpr const char* kPreLoginIdKey = "PreLoginId";
    static constexpr const char* kPreviousUserKey = "PreviousUser";

    virtual ~IUserStoreVersionHost() = default;

    // The members themselves: closing or recreating a store replaces the connection in place.
    virtual Connection& userStoreConnection() = 0;
    virtual Connection& sharedStoreConnection() = 0;
    virtual const std::string& userDatabasePath() const = 0;
    virtual const std::string& sharedDatabasePath() const = 0;
    virtual const std::string& userIdentifier() const = 0;
    virtual const std::vector<DatabaseWrapper::Schemas>& userStoreTables() const = 0;
    virtual const std::vector<DatabaseWrapper::Schemas>& searchTables() const = 0;
    // Held weakly by the migration steps.
    virtual std::weak_ptr<IUserStoreVersionHost> weakVersionHost() = 0;

    // Services of the core framework; each throws dovra::expired_reference_exception once it is gone.
    virtual std::shared_ptr<IStorageHost> host() const = 0;
    virtual std::shared_ptr<IFileUtils> files() const = 0;
    virtual std::shared_ptr<IFeatureSettingsManager> featureSettings() const = 0;
    virtual std::string dataFolder(int32_t kind) const = 0;

    virtual void loadKeyValues(bool persistentOnly, int32_t store) = 0;
    virtual std::string readSharedValueSync(const std::string& key) = 0;
    virtual void setValuesSync(const std::vector<FeatureSettingEntry>& entries, bool toShared) = 0;
    virtual SchemaMap readUserSchema() = 0;
    virtual bool userTablesMatchSchema(const SchemaMap& stored) = 0;
    virtual void logSchemaDiff(const SchemaMap& before, const SchemaMap& after) = 0;
    virtual bool initComponent() = 0;
    virtual DBInitializationStatus createUserDatabase(const std::string& path) = 0;
    virtual bool createSharedDatabase() = 0;
    virtual void closeDatabase(Connection& connection) = 0;
    virtual bool dropDatabase(const std::string& path) = 0;
    virtual void keepEncryptionKeys() = 0;
    virtual void restoreEncryptionKeys() = 0;
};
