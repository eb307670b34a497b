#pragma once

#include "Services/DataWarehouse/Cookie.h"
#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Services/DataWarehouse/DatabaseAccess.h"
#include "Services/DataWarehouse/DatabaseInitialization.h"
#include "Services/DataWarehouse/Persistence/Credentials/CredentialsPersistence.h"
#include "Services/FeatureSettings/FeatureSettingEntry.h"
#include "Utilities/AsyncQueue.h"
#include "Utilities/Result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

class DatabaseLifecycle;
namespace model {
class EncryptionKey;
}

// The one facade through which the program reaches its local stores: initialisation, key/value
// settings, cookies of the sign-in browser, credentials and content keys (through the registered
// persistences), refresh tokens, identity values and maintenance.
//
// Operations run on the caller's thread unless they say "async"; an operation on a store that is
// not open does nothing (or answers empty), as each one states.
class IDataWarehouse {
public:
    using CompletionCallback = std::function<void()>;
    using ValueCallback = std::function<void(const std::string&)>;
    using CookieList = std::vector<std::shared_ptr<Cookie>>;
    // Cookies by the source they were stored for, each list in row order.
    using CookieMap = std::map<std::string, CookieList>;
    using CookiesCallback = std::function<void(const CookieMap&)>;
    using EncryptionKeyCallback =
        std::function<void(const std::shared_ptr<model::EncryptionKey>&, const dovra::Result&)>;
    using EncryptionKeysCallback =
        std::function<void(const std::vector<std::shared_ptr<model::EncryptionKey>>&, const dovra::Result&)>;

    // Opens the roaming and the user store of the configured user; `success` of the answer says
    // whether the user store can be used.
    virtual DatabaseInitializationInfo init(const DatabaseInitializationConfig& config) = 0;
    // Opens or creates the shared store; false when the program cannot go on with storage.
    virtual bool initSharedDatabase() = 0;

    virtual void storeEncryptionKeysAsync(const std::vector<std::shared_ptr<model::EncryptionKey>>& keys) = 0;
    virtual void getEncryptionKeyAsync(const std::string& keyUri, const EncryptionKeyCallback& callback) = 0;
    virtual void getEncryptionKeysAsync(const EncryptionKeysCallback& callback) = 0;

    // Key/value rows of the user store (KeyValue); queued.
    virtual void setValue(const FeatureSettingEntry& entry, CompletionCallback callback, TASK_URGENCY urgency) = 0;
    virtual void setValuesAsync(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                                TASK_URGENCY urgency) = 0;
    // The roaming store's KeyValue; queued.
    virtual void setPreferenceValues(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                                     TASK_URGENCY urgency) = 0;
    // On the caller's thread, into the shared store's KeyValue when `toShared` is set, else the
    // user store's.
    virtual void setValuesSync(const std::vector<FeatureSettingEntry>& entries, bool toShared) = 0;

    // Through the credentials persistence: the roaming store's Credentials tables.
    virtual void storeCredentials(const std::vector<persistance::Credential>& credentials,
                                  CompletionCallback completion) = 0;
    virtual std::optional<persistance::Credential> getCredential(const std::string& type) = 0;

    // Drops the callback without running it.
    virtual void releaseCallback(CompletionCallback callback) = 0;
    // The callback gets "" for an absent key; it is never run while the shared store is closed.
    virtual void getValueAsyncFromSharedDb(const std::string& key, ValueCallback callback) = 0;
    virtual void setValueAsyncToSharedDb(const std::string& key, const std::string& value,
                                         CompletionCallback callback) = 0;
    virtual void setValueAsyncToPreLoginDb(const std::string& key, const std::string& value,
                                           CompletionCallback callback) = 0;

    // Replaces every stored cookie of `source`; an empty list stores (and deletes) nothing.
    virtual void storeCookiesAsync(const std::string& source, const CookieList& cookies) = 0;
    virtual void deleteCookiesAsync(const std::string& source) = 0;
    // Answers on a task of the task runner, or at once with an empty map when a store is closed or
    // the roaming store refuses work (it is stopping).
    virtual void getCookiesAsync(CookiesCallback callback) = 0;

    // CloudApps token first, KMS token second.
    virtual void storeRefreshTokens(const dovra::encrypted_std_string& cloudAppsToken,
                                    const dovra::encrypted_std_string& kmsToken) = 0;
    virtual std::pair<dovra::encrypted_std_string, dovra::encrypted_std_string> getRefreshTokens() = 0;
    // A legacy refresh token is stored, or both current ones are not empty.
    virtual bool hasRefreshTokens() = 0;
    virtual void removeRefreshTokens() = 0;
    virtual dovra::encrypted_std_string getLegacyRefreshToken() = 0;
    virtual void removeLegacyRefreshToken() = 0;
    // The former storage's token is only read and removed here; writing it does nothing.
    virtual void setLegacyRefreshToken(const dovra::encrypted_std_string& token) = 0;

    // Owned by the warehouse; valid while it lives.
    virtual DatabaseLifecycle* getDatabaseLifecycle() = 0;
    virtual std::string getPreLoginId() = 0;
    virtual void setPreLoginId(const std::string& value) = 0;
    virtual void removePreLoginId(CompletionCallback callback) = 0;
    virtual std::string getInstallationId() = 0;
    virtual void setInstallationId(const std::string& value) = 0;
    virtual std::string getUserDatabasePath() = 0;
    // False while the user store is not open.
    virtual bool isUserDatabaseIdle() = 0;
    virtual uint64_t userDatabaseQueuedTasks() = 0;

    virtual ~IDataWarehouse() = default;

    virtual void removeUserDatabase() = 0;
    virtual bool isUserDatabaseCorrupted() = 0;
    // Deletes the key files of the current user's user and roaming stores.
    virtual void deleteEncryptionKeys() = 0;
    virtual void resumeDatabases() = 0;
    virtual void vacuum() = 0;
    virtual void getPreviousUserAsync(ValueCallback callback) = 0;
    virtual void setPreviousUser() = 0;
    // Stores empty refresh tokens, then an empty previous user; the callback runs after that write.
    virtual void clearPreviousUser(CompletionCallback callback) = 0;
    // The cloud named another signed-in user than the one known before. Logs it; the stores stay
    // as they are.
    virtual void onUserChanged() = 0;
    // Runs the callback with true on the caller's thread.
    virtual void fetchActorsAsync(std::function<void(bool)> callback) = 0;
    virtual bool isLifecycleFlagSet() = 0;
    // Empty (after an assertion report) for a type that was never registered.
    virtual std::shared_ptr<IPersistence> getPersistence(std::type_index type) = 0;
};
