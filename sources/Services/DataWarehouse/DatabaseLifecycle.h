#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Services/DataWarehouse/DatabaseAccess.h"
#include "Services/DataWarehouse/Keys/DatabaseEncryptionKeyManager.h"
#include "Services/DataWarehouse/StoredSchema.h"
#include "Services/DataWarehouse/UserStoreVersionHost.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class ICredentialsPersistence;

// Owns the stores of one user: the encrypted user and roaming stores and the plain shared store
// (a pre-login store is named but never opened). For each store it decides where the file lives,
// opens it with its key, proves that it can be written and read back, creates it when it is
// missing or unusable, and hands the open connections to the rest of the storage subsystem.
//
// The data warehouse drives it at start: init (roaming and user store) and then initComponent
// (shared store), both on the core framework's start thread. They write the members without the
// connection lock; the interface getters copy a connection under that lock from any thread.
// Every callback handed to a wrapper or the task runner holds the lifecycle weakly.
//
// A store that is only busy (another connection holds its lock) is kept as it is: only a store
// that cannot be read or written, or whose key is gone, is dropped and created anew.
class DatabaseLifecycle : public IDatabaseLifecycle,
                          public IUserStoreVersionHost,
                          public std::enable_shared_from_this<DatabaseLifecycle> {
public:
    // What the write-and-read-back test found.
    enum class StoreCondition {
        Intact,   // the marker row was written and read back
        Busy,     // another connection holds the store's lock: keep it
        Unusable, // no connection, not open, not a database, wrong key, or no KeyValue table
    };

    // The identity keys (kInstallationIdKey, kPreLoginIdKey, kPreviousUserKey) and the KeyValueStore
    // names come from IUserStoreVersionHost.

    DatabaseLifecycle(dovra::handle<IStorageHost> coreFramework, DatabaseWrapper::DBWrapperFactory factory);
    ~DatabaseLifecycle() override;

    // Opens, checks and when needed creates the roaming and the user store of the configured user.
    DatabaseInitializationInfo init(const DatabaseInitializationConfig& config, std::function<void()> userStoreCreated,
                                    const std::shared_ptr<ICredentialsPersistence>& credentialsPersistence);
    // Opens or creates the shared store; false when the start cannot go on.
    bool initComponent() override;

    // IDatabaseAccessor / IDatabaseLifecycle.
    std::shared_ptr<DatabaseWrapper::IDBWrapper> getUserDatabase() override;
    std::shared_ptr<DatabaseWrapper::IDBWrapper> getRoamingDatabase() override;
    dovra::handle<IStorageHost> getCoreFramework() override;
    bool isUserDatabaseRemoved() override;
    std::shared_ptr<DatabaseWrapper::IDBWrapper> getSharedDatabase() override;
    std::shared_ptr<DatabaseWrapper::IDBWrapper> getPreLoginDatabase() override;
    void setValues(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback, TASK_URGENCY urgency,
                   bool synchronous) override;
    void setValuesAsync(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                        TASK_URGENCY urgency) override;
    void setValuesSync(const std::vector<FeatureSettingEntry>& entries, bool toShared) override;
    // The value is never logged.
    void setValue(const FeatureSettingEntry& entry, CompletionCallback callback, TASK_URGENCY urgency) override;
    void setPreferenceValues(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                             TASK_URGENCY urgency) override;
    void setOrgValues(const std::vector<std::pair<std::string, std::string>>& values) override;
    // The shared and pre-login writes, reads and removals check the store first: a store that is
    // not open is logged and the operation dropped, callback included.
    void setValueAsyncToSharedDb(const std::string& key, const std::string& value,
                                 CompletionCallback callback) override;
    void getValueAsyncFromSharedDb(const std::string& key, ValueCallback callback) override;
    void removeValueAsyncFromSharedDb(const std::string& key, CompletionCallback callback) override;
    bool isLifecycleFlagSet() override;
    void setValueAsyncToPreLoginDb(const std::string& key, const std::string& value,
                                   CompletionCallback callback) override;
    void getValueAsyncFromPreLoginDb(const std::string& key, ValueCallback callback) override;
    void removeValueAsyncFromPreLoginDb(const std::string& key, CompletionCallback callback) override;

    // Key/value rows --------------------------------------------------------------------------

    // Hands one store's KeyValue rows to the feature settings (memory only, source 1). Rows that
    // hold credentials never become plain settings: they are kept here, encrypted.
    void loadKeyValues(bool persistentOnly, int32_t store) override;
    // The shared store's value of the key, or "".
    std::string readSharedValueSync(const std::string& key) override;
    // The legacy preferences of the user store that the roaming store lacks. Nothing is written.
    std::vector<FeatureSettingEntry> checkLegacyPreferences();

    // Stored schema --------------------------------------------------------------------------

    SchemaMap readSchema(DatabaseStoreKind kind);
    SchemaMap readUserSchema() override { return readSchema(UserStoreKind); }
    bool checkSchema(const SchemaMap& stored, DatabaseStoreKind kind);
    bool userTablesMatchSchema(const SchemaMap& stored) override;
    void logSchemaDiff(const SchemaMap& before, const SchemaMap& after) override;

    // Removal, resume and identity values -----------------------------------------------------

    // Returns at once; the user store is closed and its files dropped on the task runner. The
    // key file stays (deleteEncryptionKeys).
    void removeUserDatabase();
    void resumeDatabases();
    void deleteEncryptionKeys();
    bool isUserDatabaseCorrupted();
    std::string getUserDatabasePath();
    std::string getInstallationId();
    void setInstallationId(const std::string& value);
    std::string getPreLoginId();
    void setPreLoginId(const std::string& value);
    void removePreLoginId(CompletionCallback callback);
    void setPreviousUser();
    void clearPreviousUser(CompletionCallback callback);
    void getPreviousUserAsync(ValueCallback callback);

    // Refresh tokens, through the credentials persistence -------------------------------------

    void storeRefreshTokens(const dovra::encrypted_std_string& cloudAppsToken,
                            const dovra::encrypted_std_string& kmsToken);
    // (CloudApps token, KMS token); empty ones when unknown.
    std::pair<dovra::encrypted_std_string, dovra::encrypted_std_string> getRefreshTokens();
    bool hasRefreshTokens();
    void removeRefreshTokens();
    // The refresh token an older version kept in the user store's KeyValue table.
    dovra::encrypted_std_string getLegacyRefreshToken();
    void removeLegacyRefreshToken();

    // Content encryption keys across a user-store reset ---------------------------------------

    void keepEncryptionKeys() override;
    void restoreEncryptionKeys() override;

    // Store checks and creation (used by the start-up and by the version checks) ---------------

    DatabaseInitializationInfo checkRoamingDatabase();
    DatabaseInitializationInfo checkUserDatabase();
    DBInitializationStatus createUserDatabase(const std::string& path) override;
    DBInitializationStatus createRoamingDatabase(const std::string& path);
    bool createSharedDatabase() override;
    StoreCondition examineDatabase(const std::shared_ptr<DatabaseWrapper::IDBWrapper>& connection);
    // The store took the marker write and gave it back (a read-only store passes unwritten).
    bool validateDatabase(const std::shared_ptr<DatabaseWrapper::IDBWrapper>& connection);
    void closeDatabase(std::shared_ptr<DatabaseWrapper::IDBWrapper>& connection) override;
    // Removes the file with its "-journal" and "-wal" files; false when one of them stays.
    bool dropDatabase(const std::string& path) override;
    // Sets the journal mode of each store that is open.
    void updateJournalMode();
    void onDatabaseCorruption();

    // The table lists as they are now.
    const std::vector<DatabaseWrapper::Schemas>& userStoreTables() const override { return mUserStoreTables; }
    const std::vector<DatabaseWrapper::Schemas>& searchTables() const override { return mSearchTables; }
    const std::vector<DatabaseWrapper::Schemas>& roamingStoreTables() const { return mRoamingStoreTables; }

    bool sharedDatabaseCreated() const { return mSharedDatabaseCreated; }
    const std::string& userDatabasePath() const override { return mUserPath; }
    const std::string& roamingDatabasePath() const { return mRoamingPath; }
    const std::string& sharedDatabasePath() const override { return mSharedPath; }

    // For tests: the key manager every store key comes from.
    void setKeyManager(std::shared_ptr<IDatabaseEncryptionKeyManager> keyManager);

private:
    // IUserStoreVersionHost: what the user store's version decisions work on.
    Connection& userStoreConnection() override { return mUserDB; }
    Connection& sharedStoreConnection() override { return mSharedDB; }
    const std::string& userIdentifier() const override { return mUserIdentifier; }
    std::weak_ptr<IUserStoreVersionHost> weakVersionHost() override { return weak_from_this(); }

    using TableCreation = void (DatabaseLifecycle::*)();

    // Services of the core framework, fetched afresh at every use. Each throws
    // dovra::expired_reference_exception once the core framework is gone.
    std::shared_ptr<IStorageHost> host() const override;
    std::shared_ptr<IStorageClient> client() const;
    std::shared_ptr<IFileUtils> files() const override;
    std::shared_ptr<IFeatureSettingsManager> featureSettings() const override;
    std::string dataFolder(int32_t kind) const override;
    bool clientSetting(const std::string& key) const;
    bool isReadOnlyDatabase() const;
    bool isDatabaseErrorLoggingEnabled() const;
    bool isDatabaseStatementLoggingEnabled() const;

    // The lists must exist before any store is checked or created: a roaming store checked against
    // an empty list would be created without tables, and dropped and created again at every start.
    void buildTableLists();
    void ensureTableLists();
    // initComponent up to the journal mode: opens, checks or creates the shared store.
    bool openSharedDatabase();
    void setJournalModeOf(const Connection& store, bool wal);
    void selectUserStoreTables();
    void createUserStoreSchema();
    void ensureUserFolder(int32_t folderKind);
    void removeLegacyCookieFiles(const std::string& userFolder);
    void openStore(Connection& member, const std::string& path, const std::vector<uint8_t>& key,
                   const std::string& name, bool encrypted);
    DBInitializationStatus createDatabase(Connection& member, const std::string& path,
                                          encryption::DatabaseEncryptionKeyType keyType, const std::string& name,
                                          TableCreation onCreated);
    DBInitializationStatus finishCreation(Connection& member, TableCreation onCreated);
    void onRoamingDatabaseCreated();
    void onUserDatabaseCreated();
    DatabaseInitializationInfo recreateRoamingDatabase(const char* dropFailure);
    DatabaseInitializationInfo recreateUserDatabase(const char* dropFailure, int32_t createdStatus);
    DatabaseInitializationInfo keepBusyUserDatabase();
    void repairRoamingLayout(const SchemaMap& stored);
    void readyUserDatabase();

    // The decision about an opened, intact user store: its version and migrations. Until store
    // versions exist it keeps the store as it is.
    DatabaseInitializationInfo checkOpenedUserDatabase();
    // Records the version marks of a user store that was just created.
    void recordNewUserDatabaseVersion();

    // Key/value helpers.
    Connection keyValueTarget(bool toShared) const;
    void writeKeyValues(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                        TASK_URGENCY urgency, bool synchronous, bool useTransaction, bool toShared);
    void writeValueTo(const Connection& store, const char* storeName, const std::string& key,
                      const std::string& value, CompletionCallback callback);
    void readValueFrom(const Connection& store, const char* storeName, const std::string& key,
                       ValueCallback callback);
    void removeValueFrom(const Connection& store, const char* storeName, const std::string& key,
                         CompletionCallback callback);
    Connection keyValueStore(int32_t store) const;
    void keepCredentialRow(const std::string& key, const std::string& value);

    std::shared_ptr<ICredentialsPersistence> credentialsPersistence(const char* missingMessage);

    const dovra::handle<IStorageHost> mCoreFramework;
    const DatabaseWrapper::DBWrapperFactory mFactory;
    std::weak_ptr<ICredentialsPersistence> mCredentialsPersistence;

    Connection mUserDB;
    Connection mRoamingDB;
    Connection mSharedDB;
    Connection mPreLoginDB;

    std::string mUserPath;
    std::string mSharedPath;
    std::string mRoamingPath;

    std::vector<DatabaseWrapper::Schemas> mUserStoreTables;
    std::vector<DatabaseWrapper::Schemas> mSearchTables;
    std::vector<DatabaseWrapper::Schemas> mRoamingStoreTables;
    bool mTableListsBuilt = false;

    std::shared_ptr<IDatabaseEncryptionKeyManager> mKeyManager;
    bool mSharedDatabaseCreated = false;
    std::atomic<bool> mUserDatabaseRemoved{false};
    std::atomic<bool> mLifecycleFlag{false};
    std::string mUserIdentifier;
    bool mInMemory = false;
    std::function<void()> mUserStoreCreated;

    // (URI, JWK, expiry) of the user store's content keys while the store is reset.
    std::vector<std::tuple<std::string, dovra::encrypted_std_string, int64_t>> mKeptEncryptionKeys;

    // Credential rows of the user store's KeyValue table, kept out of the feature settings.
    std::mutex mCredentialRowsMutex;
    std::map<std::string, dovra::encrypted_std_string> mCredentialRows; // guarded by mCredentialRowsMutex

    // Held by the interface getters while they copy a connection.
    mutable std::mutex mConnectionMutex;
};
