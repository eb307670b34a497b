#pragma once

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/DataWarehouse/DBWrapper.h"
#include "Services/DataWarehouse/IDataWarehouse.h"

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

class DatabaseLifecycle;
class ICredentialsPersistence;
class IEncryptionPersistence;

// The one object through which the program reaches its local stores. It owns the store lifecycle
// and the persistences (content keys, credentials); most operations forward to them. Its own
// logic: the start-up of the stores and persistences, the sign-in browser's cookies (table
// Cookies of the roaming store) and the database-initialisation notices.
//
// No lock of its own: the lifecycle pointer and the persistence registry do not change after
// construction. Queued tasks hold the warehouse weakly and do nothing once it is gone. Cookie
// writes, deletes and reads run on the roaming store's worker, in the order they were asked for.
class DataWarehouse : public IDataWarehouse,
                      public CoreFrameworkCallbackDefault,
                      public std::enable_shared_from_this<DataWarehouse> {
public:
    // The columns of a stored cookie, from SOURCE to PRIORITY.
    static const std::vector<std::string>& cookieColumns();

    DataWarehouse(const std::shared_ptr<ICoreFramework>& coreFramework, DatabaseWrapper::DBWrapperFactory factory);
    ~DataWarehouse() override;

    DatabaseInitializationInfo init(const DatabaseInitializationConfig& config) override;
    bool initSharedDatabase() override;

    void storeEncryptionKeysAsync(const std::vector<std::shared_ptr<model::EncryptionKey>>& keys) override;
    void getEncryptionKeyAsync(const std::string& keyUri, const EncryptionKeyCallback& callback) override;
    void getEncryptionKeysAsync(const EncryptionKeysCallback& callback) override;

    void setValue(const FeatureSettingEntry& entry, CompletionCallback callback, TASK_URGENCY urgency) override;
    void setValuesAsync(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                        TASK_URGENCY urgency) override;
    void setPreferenceValues(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                             TASK_URGENCY urgency) override;
    void setValuesSync(const std::vector<FeatureSettingEntry>& entries, bool toShared) override;

    void storeCredentials(const std::vector<persistance::Credential>& credentials,
                          CompletionCallback completion) override;
    std::optional<persistance::Credential> getCredential(const std::string& type) override;

    void releaseCallback(CompletionCallback callback) override;
    void getValueAsyncFromSharedDb(const std::string& key, ValueCallback callback) override;
    void setValueAsyncToSharedDb(const std::string& key, const std::string& value,
                                 CompletionCallback callback) override;
    void setValueAsyncToPreLoginDb(const std::string& key, const std::string& value,
                                   CompletionCallback callback) override;

    // Nothing happens without a roaming store.
    void storeCookiesAsync(const std::string& source, const CookieList& cookies) override;
    // Needs the user and the roaming store; the rows go on the roaming store's worker.
    void deleteCookiesAsync(const std::string& source) override;
    // Every stored cookie by source. Cookies an older version kept in the user store are moved to
    // the roaming store on the way. Without a user or roaming store the callback gets an empty
    // map at once, on the caller's thread; otherwise it runs on the task runner.
    void getCookiesAsync(CookiesCallback callback) override;

    void storeRefreshTokens(const dovra::encrypted_std_string& cloudAppsToken,
                            const dovra::encrypted_std_string& kmsToken) override;
    std::pair<dovra::encrypted_std_string, dovra::encrypted_std_string> getRefreshTokens() override;
    bool hasRefreshTokens() override;
    void removeRefreshTokens() override;
    dovra::encrypted_std_string getLegacyRefreshToken() override;
    void removeLegacyRefreshToken() override;
    void setLegacyRefreshToken(const dovra::encrypted_std_string&) override {}

    DatabaseLifecycle* getDatabaseLifecycle() override;
    std::string getPreLoginId() override;
    void setPreLoginId(const std::string& value) override;
    void removePreLoginId(CompletionCallback callback) override;
    std::string getInstallationId() override;
    void setInstallationId(const std::string& value) override;
    std::string getUserDatabasePath() override;
    bool isUserDatabaseIdle() override;
    uint64_t userDatabaseQueuedTasks() override;

    void removeUserDatabase() override;
    bool isUserDatabaseCorrupted() override;
    void deleteEncryptionKeys() override;
    void resumeDatabases() override;
    void vacuum() override;
    void getPreviousUserAsync(ValueCallback callback) override;
    void setPreviousUser() override;
    void onUserChanged() override;
    void clearPreviousUser(CompletionCallback callback) override;
    void fetchActorsAsync(std::function<void(bool)> callback) override;
    bool isLifecycleFlagSet() override;
    std::shared_ptr<IPersistence> getPersistence(std::type_index type) override;

    // Tells the core framework on the task runner.
    void notifyDatabaseInitializationStateAsync(const DatabaseInitializationState& state);

private:
    std::shared_ptr<ICredentialsPersistence> credentialsPersistence();
    std::shared_ptr<IEncryptionPersistence> encryptionPersistence();
    std::shared_ptr<DatabaseWrapper::IDBWrapper> userDatabase() const;
    std::shared_ptr<DatabaseWrapper::IDBWrapper> roamingDatabase() const;

    // On the roaming store's worker. Replaces the stored cookies of `source`; false when the
    // rows could not be written (the old ones then stay).
    bool storeCookies(const std::string& source, const CookieList& cookies);
    void deleteCookies(const std::string& source);
    CookieMap readCookies();
    CookieMap readCookiesOf(DatabaseWrapper::IDBWrapper& store);

    const std::shared_ptr<DatabaseLifecycle> mLifecycle;
    const std::weak_ptr<ICoreFramework> mCoreFramework;
    std::map<std::type_index, std::shared_ptr<IPersistence>> mPersistences; // filled by the constructor
};
