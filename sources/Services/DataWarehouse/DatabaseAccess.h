#pragma once

#include "Services/DataWarehouse/DBWrapper.h"
#include "Services/DataWarehouse/StorageHost.h"
#include "Services/FeatureSettings/FeatureSettingEntry.h"
#include "Utilities/AsyncQueue.h"
#include "Utilities/Handle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The result of creating a store.
enum DBInitializationStatus : int32_t {
    DBCreated = 1,
    DBCreateFailed = 2,    // "Failed to create DB on this."
    DBKeyCreateFailed = 3, // "Failed to create an encryption key for the DB."
};

// The result of the store checks and of the start-up of the user's stores.
struct DatabaseInitializationInfo {
    bool success = false;
    // The user store already held data.
    bool hasData = false;
    // A DBInitializationStatus or one of the codes 0, 1, 2, 4 of the start-up paths.
    int32_t status = 0;

    bool operator==(const DatabaseInitializationInfo&) const = default;
};

// Made by the core framework for its one user.
struct DatabaseInitializationConfig {
    // Names the user's folder and key files.
    std::string userIdentifier;
    // The user store lives in memory only.
    bool inMemory = false;
};

// How the persistences reach the open stores. The connections are copies: a store closed by the
// lifecycle stays alive until the last copy is released.
class IDatabaseAccessor {
public:
    virtual ~IDatabaseAccessor() = default;
    virtual std::shared_ptr<DatabaseWrapper::IDBWrapper> getUserDatabase() = 0;
    virtual std::shared_ptr<DatabaseWrapper::IDBWrapper> getRoamingDatabase() = 0;
    virtual dovra::handle<IStorageHost> getCoreFramework() = 0;
    // Set for good once the user store is being removed.
    virtual bool isUserDatabaseRemoved() = 0;
};

// The key/value operations of the stores, as the data warehouse and the feature settings use
// them. Completion callbacks take no arguments and are run by the store's worker after the
// queued statement, whatever its result; an operation on a store that is not open drops its
// callback uncalled.
class IDatabaseLifecycle : public IDatabaseAccessor {
public:
    using CompletionCallback = std::function<void()>;
    using ValueCallback = std::function<void(const std::string&)>;

    virtual std::shared_ptr<DatabaseWrapper::IDBWrapper> getSharedDatabase() = 0;
    virtual std::shared_ptr<DatabaseWrapper::IDBWrapper> getPreLoginDatabase() = 0;

    // User store, KeyValue, in one transaction; synchronous when asked.
    virtual void setValues(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                           TASK_URGENCY urgency, bool synchronous) = 0;
    virtual void setValuesAsync(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                                TASK_URGENCY urgency) = 0;
    // On the caller's thread, without a transaction; the shared store when `toShared` is set.
    virtual void setValuesSync(const std::vector<FeatureSettingEntry>& entries, bool toShared) = 0;
    virtual void setValue(const FeatureSettingEntry& entry, CompletionCallback callback, TASK_URGENCY urgency) = 0;
    // Roaming store, KeyValue: the user's preferences.
    virtual void setPreferenceValues(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                                     TASK_URGENCY urgency) = 0;
    // User store, KeyValueOrg.
    virtual void setOrgValues(const std::vector<std::pair<std::string, std::string>>& values) = 0;
    virtual void setValueAsyncToSharedDb(const std::string& key, const std::string& value,
                                         CompletionCallback callback) = 0;
    // The callback gets the stored value, or "" when the key has no row.
    virtual void getValueAsyncFromSharedDb(const std::string& key, ValueCallback callback) = 0;
    virtual void removeValueAsyncFromSharedDb(const std::string& key, CompletionCallback callback) = 0;
    virtual bool isLifecycleFlagSet() = 0;
    virtual void setValueAsyncToPreLoginDb(const std::string& key, const std::string& value,
                                           CompletionCallback callback) = 0;
    virtual void getValueAsyncFromPreLoginDb(const std::string& key, ValueCallback callback) = 0;
    virtual void removeValueAsyncFromPreLoginDb(const std::string& key, CompletionCallback callback) = 0;
};
