#pragma once

// The stores of one user on a temporary data folder, started as the core framework starts them
// (init, then initComponent), and torn down and started again on the same folder to stand for a
// restart of the program.

#include "Services/DataWarehouse/DatabaseLifecycle.h"
#include "Services/DataWarehouse/Keys/EncryptionKeyStorageUtils.h"
#include "Services/DataWarehouse/Persistence/Credentials/CredentialsPersistence.h"
#include "Services/DataWarehouse/Persistence/Encryption/EncryptionPersistence.h"
#include "Services/DataWarehouse/SQLite/SQLiteConnection.h"
#include "testing/QuickKeyDerivation.h"
#include "Utilities/Assert.h"

#include "testing/Eventually.h"
#include "testing/FakeStorageHost.h"
#include "testing/LogCapture.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lifecycle_test {

using testing_support::eventually;

inline const std::string kUser = "4242_guest";

// What a new user store is made of: its key/value and content key tables and the six full-text
// search tables, by name.
inline const std::vector<std::string> kNewUserStoreTables = {
    "ActorSearch", "ConversationSearch", "EncryptionKey", "KeyValue", "KeyValueOrg", "MessageSearch",
    "PublicConversationSearch", "SmsMessageSearch", "TeamConversationsSearch"};

// Counts to a target with a generous limit, so a broken build fails instead of hanging.
class Latch {
public:
    void countDown()
    {
        std::lock_guard lock(mMutex);
        ++mCount;
        mChanged.notify_all();
    }
    bool waitFor(int count = 1)
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mCount >= count; });
    }
    // For what must not happen: gives up after a short while.
    bool waitForShort(int count = 1)
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(100), [&] { return mCount >= count; });
    }
    int count()
    {
        std::lock_guard lock(mMutex);
        return mCount;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mCount = 0;
};

// One start of the program's storage: the lifecycle, its persistences and the host they use.
struct Stores {
    std::shared_ptr<testing_support::FakeStorageHost> host;
    std::shared_ptr<DatabaseLifecycle> lifecycle;
    std::shared_ptr<CredentialsPersistence> credentials = std::make_shared<CredentialsPersistence>();
    std::shared_ptr<EncryptionPersistence> encryption = std::make_shared<EncryptionPersistence>();
    DatabaseInitializationInfo userStores;
    bool sharedStore = false;
    int userStoreCreatedCalls = 0;

    explicit Stores(const std::string& dataFolder)
        : host(std::make_shared<testing_support::FakeStorageHost>(dataFolder)),
          lifecycle(std::make_shared<DatabaseLifecycle>(dovra::handle<IStorageHost>(host),
                                                        &DatabaseWrapper::createDBWrapper))
    {
        credentials->setDatabaseAccessor(lifecycle);
        encryption->setDatabaseAccessor(lifecycle);
    }

    // Queued writes still running when the last reference to a store goes would commit into the
    // store's file after the test has moved on: every start ends with its queues drained.
    ~Stores() { drainAll(); }

    Stores(const Stores&) = delete;
    Stores& operator=(const Stores&) = delete;

    // As the core framework's start does it.
    void start()
    {
        userStores = lifecycle->init({kUser, false}, [this] { ++userStoreCreatedCalls; }, credentials);
        sharedStore = lifecycle->initComponent();
    }

    // Waits until every task queued so far on the store's worker has run.
    static void drain(const std::shared_ptr<DatabaseWrapper::IDBWrapper>& store)
    {
        ASSERT_TRUE(store);
        Latch done;
        // A store that refuses work is drained by whoever made it refuse (a stop drains its queue).
        if (store->createDatabaseTask("drain", [&done] { done.countDown(); }, TASK_URGENCY_NORMAL, TASK_TYPE_NONE)) {
            ASSERT_TRUE(done.waitFor());
        }
    }

    void drainAll()
    {
        for (const auto& store :
             {lifecycle->getUserDatabase(), lifecycle->getRoamingDatabase(), lifecycle->getSharedDatabase()}) {
            if (store) {
                drain(store);
            }
        }
    }

    std::string setting(const std::string& name) { return host->featureSettings->getToggle(name).second; }
    bool hasSetting(const std::string& name) { return host->featureSettings->getToggle(name).first; }
};

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dataFolder());
        const auto secret = folder / "config/data_protection.key";
        encryption::dataProtection.set([secret] { return platform::DataProtection(secret); });
        // A locked store fails after this wait instead of SQLite's half second.
        database::busyTimeoutMs.set([] { return 20; });
        store_testing::openStoresDerivingKeysQuickly();
        log.clear();
        dovra::setAssertionHooks(
            [this](std::string_view text, int32_t, std::string_view, std::string_view) {
                std::lock_guard lock(assertionsMutex);
                assertions.emplace_back(text);
            },
            nullptr);
    }

    void TearDown() override
    {
        dovra::setAssertionHooks(nullptr, nullptr);
        database::sqliteOpenFunction.reset();
        database::busyTimeoutMs.reset();
        encryption::dataProtection.reset();
    }

    std::string dataFolder() const { return (folder / "data").string(); }
    std::string storePath(const std::string& file) const { return dataFolder() + "/" + kUser + "/" + file; }
    std::string userStorePath() const { return storePath("dovra_persistent_store.db"); }
    std::string roamingStorePath() const { return storePath("dovra_roaming_store.db"); }
    std::string sharedStorePath() const { return dataFolder() + "/dovra_shared_store.db"; }
    std::string keyFilePath(encryption::DatabaseEncryptionKeyType type) const
    {
        return storePath(encryption::keyFileName(type));
    }

    std::unique_ptr<Stores> startStores()
    {
        auto stores = std::make_unique<Stores>(dataFolder());
        stores->start();
        return stores;
    }

    // The key bytes of a store, as the lifecycle reads them.
    std::vector<uint8_t> storeKey(encryption::DatabaseEncryptionKeyType type)
    {
        auto client = std::make_shared<testing_support::FakeStorageClient>(dataFolder());
        return DefaultDatabaseEncryptionKeyManager().getEncryptionKey(client, kUser, type);
    }

    static void deriveKeysQuickly(sqlite3* handle) { store_testing::deriveKeysQuickly(handle); }

    // A plain SQLite connection of the test's own, opened with the store's key when it has one.
    sqlite3* openRaw(const std::string& path, const std::vector<uint8_t>& key = {})
    {
        sqlite3* handle = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        deriveKeysQuickly(handle);
        // The stores' own workers may be writing; wait for them rather than fail.
        sqlite3_busy_timeout(handle, 5000);
        if (!key.empty()) {
            EXPECT_EQ(sqlite3_key_v2(handle, nullptr, key.data(), static_cast<int>(key.size())), SQLITE_OK);
        }
        return handle;
    }

    static void exec(sqlite3* handle, const std::string& sqlText)
    {
        char* error = nullptr;
        const int code = sqlite3_exec(handle, sqlText.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(code, SQLITE_OK) << sqlText << ": " << (error ? error : "");
        sqlite3_free(error);
    }

    // The first column of every row of a query, as text.
    static std::vector<std::string> column(sqlite3* handle, const std::string& sqlText)
    {
        std::vector<std::string> values;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(handle, sqlText.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlText;
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(statement);
        return values;
    }

    // The tables of a store, plain and full-text, by name; not the tables SQLite and FTS5 keep for
    // themselves.
    std::vector<std::string> tablesOf(const std::string& path, const std::vector<uint8_t>& key = {})
    {
        sqlite3* handle = openRaw(path, key);
        auto names = column(handle, "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type IN "
                                    "('table', 'virtual') AND name NOT LIKE 'sqlite_%' ORDER BY name");
        sqlite3_close(handle);
        return names;
    }

    // One value of a store's KeyValue table; "" when the key has no row.
    std::string storedValue(const std::shared_ptr<DatabaseWrapper::IDBWrapper>& store, const std::string& key,
                            const std::string& table = "KeyValue", const std::string& keyColumn = "KEY")
    {
        const auto results = store->fetchFromDatabaseSync(
            table, DatabaseWrapper::DBConditions{{keyColumn, key, DatabaseWrapper::DBOperatorType::Equal}}, 0, "",
            false);
        const int32_t valueColumn = results.columnIndex("VALUE");
        return results.rowCount() == 0 ? std::string() : results.valueAt(valueColumn).asString();
    }

    bool asserted(const std::string& part)
    {
        std::lock_guard lock(assertionsMutex);
        return std::any_of(assertions.begin(), assertions.end(),
                           [&](const std::string& text) { return text.find(part) != std::string::npos; });
    }

    testing_support::TempDataFolder folder{"store-lifecycle"};
    testing_support::LogCapture& log = testing_support::LogCapture::instance();
    std::mutex assertionsMutex;
    std::vector<std::string> assertions; // guarded by assertionsMutex
};

} // namespace lifecycle_test
