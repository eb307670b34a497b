/*
 * Stands in for the warehouse in tests by turning the four setters for setting entries into one
 * ordered in-memory log, which a test copies out through writes() and empties through
 * clearWrites(). Each of those setters builds a Write and passes it to record(), the single place
 * that appends. The refresh-token pair and its store counter share the same mutex as the log,
 * while the init answers and call counters are plain public fields for the test to set beforehand
 * and read afterwards. The other overrides do nothing or return fixed values, and completions are
 * dropped, except that fetchActorsAsync answers its callback at once.
 */
#pragma once

#include "Services/DataWarehouse/IDataWarehouse.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// A data warehouse without stores: it records the key/value writes it is given, answers empty
// for every read and runs no callback.
class FakeDataWarehouse : public IDataWarehouse {
public:
    // One logged call. The operation name tells apart calls whose other fields can be equal:
    // setValue with one entry and setValuesAsync with a list of one differ here only in that name.
    struct Write {
        std::string operation; // "setValuesSync", "setPreferenceValues", "setValuesAsync", "setValue"
        std::vector<FeatureSettingEntry> entries;
        bool toShared = false;
        TASK_URGENCY urgency = TASK_URGENCY_NORMAL;
    };

    std::vector<Write> writes()
    {
        std::lock_guard lock(mMutex);
        // The copy is made before the lock is released, so the test can walk the result while
        // other threads go on writing.
        return mWrites;
    }
    void clearWrites()
    {
        std::lock_guard lock(mMutex);
        // Empties the log only; the refresh-token pair and the counters keep their values.
        mWrites.clear();
    }

    // What init and initSharedDatabase answer.
    DatabaseInitializationInfo initAnswer{true, false, 1};
    bool sharedAnswer = true;
    // Plain ints without the mutex, so read them once the thread that calls init or
    // initSharedDatabase is done.
    int initCalls = 0;
    int sharedCalls = 0;

    DatabaseInitializationInfo init(const DatabaseInitializationConfig&) override
    {
        ++initCalls;
        return initAnswer;
    }
    bool initSharedDatabase() override
    {
        ++sharedCalls;
        return sharedAnswer;
    }
    void storeEncryptionKeysAsync(const std::vector<std::shared_ptr<model::EncryptionKey>>&) override {}
    void getEncryptionKeyAsync(const std::string&, const EncryptionKeyCallback&) override {}
    void getEncryptionKeysAsync(const EncryptionKeysCallback&) override {}
    // The completion is neither run nor kept, here and in the other setters, so code that waits
    // for it does not go on.
    void setValue(const FeatureSettingEntry& entry, CompletionCallback, TASK_URGENCY urgency) override
    {
        // The single entry is wrapped in a list of one, so that a test reads every logged write in
        // the same shape.
        record({"setValue", {entry}, false, urgency});
    }
    void setValuesAsync(const std::vector<FeatureSettingEntry>& entries, CompletionCallback,
                        TASK_URGENCY urgency) override
    {
        record({"setValuesAsync", entries, false, urgency});
    }
    void setPreferenceValues(const std::vector<FeatureSettingEntry>& entries, CompletionCallback,
                             TASK_URGENCY urgency) override
    {
        record({"setPreferenceValues", entries, false, urgency});
    }
    void setValuesSync(const std::vector<FeatureSettingEntry>& entries, bool toShared) override
    {
        // The synchronous call carries no urgency, so the normal one fills the field; this is also
        // the one setter whose toShared value comes from the caller.
        record({"setValuesSync", entries, toShared, TASK_URGENCY_NORMAL});
    }
    void storeCredentials(const std::vector<persistance::Credential>&, CompletionCallback) override {}
    std::optional<persistance::Credential> getCredential(const std::string&) override { return std::nullopt; }
    void releaseCallback(CompletionCallback) override {}
    void getValueAsyncFromSharedDb(const std::string&, ValueCallback) override {}
    // Leaves no trace in writes(), unlike a setValuesSync call with toShared set.
    void setValueAsyncToSharedDb(const std::string&, const std::string&, CompletionCallback) override {}
    void setValueAsyncToPreLoginDb(const std::string&, const std::string&, CompletionCallback) override {}
    void storeCookiesAsync(const std::string&, const CookieList&) override {}
    void deleteCookiesAsync(const std::string&) override {}
    void getCookiesAsync(CookiesCallback) override {}
    // The refresh-token pair is kept, so a test sees what a later start would read.
    void storeRefreshTokens(const dovra::encrypted_std_string& cloudApps, const dovra::encrypted_std_string& kms) override
    {
        std::lock_guard lock(mMutex);
        // A second store replaces both tokens, while the counter goes on: two stores leave the
        // second pair and a count of 2.
        mRefreshTokens = {cloudApps, kms};
        ++mRefreshTokenStores;
    }
    std::pair<dovra::encrypted_std_string, dovra::encrypted_std_string> getRefreshTokens() override
    {
        std::lock_guard lock(mMutex);
        return mRefreshTokens;
    }
    int refreshTokenStores()
    {
        std::lock_guard lock(mMutex);
        return mRefreshTokenStores;
    }
    bool hasRefreshTokens() override { return false; }
    void removeRefreshTokens() override {}
    dovra::encrypted_std_string getLegacyRefreshToken() override { return {}; }
    void removeLegacyRefreshToken() override {}
    void setLegacyRefreshToken(const dovra::encrypted_std_string&) override {}
    // Callers get no lifecycle object and must cope with null.
    DatabaseLifecycle* getDatabaseLifecycle() override { return nullptr; }
    std::string getPreLoginId() override { return {}; }
    void setPreLoginId(const std::string&) override {}
    void removePreLoginId(CompletionCallback) override {}
    std::string getInstallationId() override { return {}; }
    void setInstallationId(const std::string&) override {}
    std::string getUserDatabasePath() override { return {}; }
    bool isUserDatabaseIdle() override { return false; }
    uint64_t userDatabaseQueuedTasks() override { return 0; }
    void removeUserDatabase() override {}
    bool isUserDatabaseCorrupted() override { return false; }
    void deleteEncryptionKeys() override {}
    void resumeDatabases() override {}
    void vacuum() override {}
    void getPreviousUserAsync(ValueCallback) override {}
    void setPreviousUser() override {}
    void clearPreviousUser(CompletionCallback) override {}
    // Counted; `onUserChangedHook` (set before the code under test runs) sees each call as it
    // happens.
    void onUserChanged() override
    {
        // Counted before the hook runs, so a hook that reads userChanges during the first call
        // sees 1. No lock is held here, which lets the hook call writes() or other locking
        // methods.
        ++userChanges;
        if (onUserChangedHook) {
            onUserChangedHook();
        }
    }
    // Atomic, so a test may poll it from another thread; the hook beside it is a plain
    // std::function and must not be replaced while calls can arrive.
    std::atomic<int> userChanges{0};
    std::function<void()> onUserChangedHook;
    void fetchActorsAsync(std::function<void(bool)> callback) override
    {
        // Runs on the calling thread before fetchActorsAsync returns, so the caller must not hold
        // a lock that its callback needs.
        if (callback) {
            callback(true);
        }
    }
    bool isLifecycleFlagSet() override { return false; }
    std::shared_ptr<IPersistence> getPersistence(std::type_index) override { return nullptr; }

private:
    void record(Write write)
    {
        // The mutex is not recursive, so no method may call record while it holds mMutex.
        std::lock_guard lock(mMutex);
        mWrites.push_back(std::move(write));
    }

    std::mutex mMutex;
    std::vector<Write> mWrites; // guarded by mMutex
    std::pair<dovra::encrypted_std_string, dovra::encrypted_std_string> mRefreshTokens; // guarded by mMutex
    int mRefreshTokenStores = 0;                                                         // guarded by mMutex
};

} // namespace testing_support
