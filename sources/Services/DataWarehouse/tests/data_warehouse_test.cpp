// The data warehouse over real stores on a temporary data folder, with the real feature settings
// manager writing through it, started as the core framework starts storage.

#include "LifecycleTestSupport.h"

#include "Services/DataWarehouse/DataWarehouse.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"
#include "Services/DataWarehouse/StorageStart.h"
#include "Services/FeatureSettings/FeatureSettingsManager.h"
#include "Utilities/StringUtils.h"
#include "Utilities/TaskRunner.h"

#include "testing/FakeCoreFramework.h"
#include "testing/FakeDataWarehouse.h"
#include "testing/StorageRun.h"

#include <set>

using namespace lifecycle_test;
using testing_support::FakeCoreFramework;

namespace {

// One run of the program's storage: a core framework, the warehouse it made, the feature settings
// manager made on first request.
struct Program : testing_support::StorageRun {
    // beforeStart gets the warehouse before its stores open, which is when a test can still
    // replace the key manager.
    explicit Program(const std::string& dataFolder, const std::function<void(DataWarehouse&)>& beforeStart = {})
        : StorageRun(dataFolder, kUser, beforeStart)
    {
    }

    std::shared_ptr<IFeatureSettingsManager> settings() { return core->getFeatureSettingsManager(); }

    // Hides the bool version of the base, so that a drain that fails stops being a result a test
    // could overlook and becomes a test failure.
    void drain() { ASSERT_TRUE(StorageRun::drain()); }

    // Turns the asynchronous read into a plain call by waiting for the callback. After a timeout
    // the test is marked as failed and the map comes back empty; EXPECT is used because ASSERT
    // cannot leave a function that returns a value.
    IDataWarehouse::CookieMap cookies()
    {
        Latch answered;
        IDataWarehouse::CookieMap result;
        warehouse->getCookiesAsync([&](const IDataWarehouse::CookieMap& cookies) {
            result = cookies;
            answered.countDown();
        });
        EXPECT_TRUE(answered.waitFor());
        return result;
    }
};

// A key manager that cannot make or read the roaming store's key, so that the roaming store
// stays closed while the user store opens.
class NoRoamingKeys : public IDatabaseEncryptionKeyManager {
public:
    // An empty key stands for failure. Other key types go to the real manager, so the user store
    // opens as usual.
    std::vector<uint8_t> getEncryptionKey(const encryption::ClientPtr& client, const std::string& user,
                                          encryption::DatabaseEncryptionKeyType type) override
    {
        return type == encryption::RoamingStoreKey ? std::vector<uint8_t>{} : mReal.getEncryptionKey(client, user, type);
    }
    std::vector<uint8_t> getEncryptionKey(const encryption::ClientPtr&, const std::string&) override { return {}; }
    // Creating has to fail like reading; otherwise the roaming store could still be opened with a
    // newly made key.
    std::vector<uint8_t> createEncryptionKey(const encryption::ClientPtr& client, const std::string& user,
                                             encryption::DatabaseEncryptionKeyType type) override
    {
        return type == encryption::RoamingStoreKey ? std::vector<uint8_t>{}
                                                   : mReal.createEncryptionKey(client, user, type);
    }

private:
    DefaultDatabaseEncryptionKeyManager mReal;
};

// Fills the cookie from two arguments so that neighbouring fields differ and swapped columns show
// up in a comparison. With base 100 and flags true the times are 100, 101 and 102, the flags
// alternate starting with true, and the priority is 100 % 3 = 1.
std::shared_ptr<Cookie> cookie(const std::string& name, const std::string& value, int64_t base, bool flags)
{
    return std::make_shared<Cookie>("login.example", name, value, "/", base, base + 1, base + 2, flags, !flags, flags,
                                    !flags, flags, static_cast<int32_t>(base % 3));
}

// The lists hold shared pointers, which compare by address. Copying the cookies out lets a test
// compare them by content.
std::vector<Cookie> valuesOf(const IDataWarehouse::CookieList& list)
{
    std::vector<Cookie> values;
    for (const auto& entry : list) {
        values.push_back(*entry);
    }
    return values;
}

class DataWarehouseTest : public LifecycleTest {
protected:
    std::unique_ptr<Program> run(const std::function<void(DataWarehouse&)>& beforeStart = {})
    {
        return std::make_unique<Program>(dataFolder(), beforeStart);
    }

    // Reads the keys through its own SQLite handle, past the warehouse, so the result shows what
    // the file holds and not what a cache remembers. The ORDER BY makes it comparable with a fixed
    // list.
    std::vector<std::string> keysIn(const std::string& path, const std::vector<uint8_t>& key,
                                    const std::string& table = "KeyValue", const std::string& like = "src-%")
    {
        sqlite3* handle = openRaw(path, key);
        auto keys = column(handle, "SELECT KEY FROM " + table + " WHERE KEY LIKE '" + like + "' ORDER BY KEY");
        sqlite3_close(handle);
        return keys;
    }
};

} // namespace

TEST(StorageStart, OnlyAFailedSharedStoreEndsTheStartAndAFailedUserStoreIsKeptAsAFlag)
{
    struct Case {
        bool userStore;
        bool sharedStore;
        StorageStartResult expected;
    };
    // started follows the shared store and userStoreReady the user store: a failed user store with
    // a working shared one gives {true, false}, and the program goes on.
    const std::vector<Case> cases{
        {true, true, {true, true}},
        {false, true, {true, false}},
        {true, false, {false, true}},
        {false, false, {false, false}},
    };
    auto& log = testing_support::LogCapture::instance();
    for (const Case& c : cases) {
        log.clear();
        testing_support::FakeDataWarehouse warehouse;
        warehouse.initAnswer = {c.userStore, false, c.userStore ? 1 : 2};
        warehouse.sharedAnswer = c.sharedStore;

        const StorageStartResult result = startStorage(warehouse, guestDatabaseConfig());

        EXPECT_EQ(result.started, c.expected.started);
        EXPECT_EQ(result.userStoreReady, c.expected.userStoreReady);
        EXPECT_EQ(warehouse.initCalls, 1);
        // The shared store is still opened after the user store has failed, so both calls are
        // expected once in each case.
        EXPECT_EQ(warehouse.sharedCalls, 1);
        EXPECT_EQ(log.contains("Datawarehouse initialization failed. Will return", "Info"), !c.sharedStore);
    }
}

TEST(StorageStart, TheGuestUserIsNamedAfterTheHashOfTheProductTag)
{
    const DatabaseInitializationConfig config = guestDatabaseConfig();
    // The user's name is part of the user store's path, so a different name here would leave a
    // guest's existing store behind.
    EXPECT_EQ(config.userIdentifier, std::to_string(StringUtils::hashCode("[perivox]")) + "_guest");
    EXPECT_FALSE(config.inMemory);
}

TEST_F(DataWarehouseTest, EachSourceIsFoundInItsOwnStoreAfterARestart)
{
    {
        auto program = run();
        ASSERT_TRUE(program->started.started);
        ASSERT_TRUE(program->started.userStoreReady);
        const auto settings = program->settings();
        // The sources fall into four groups: 2, 5 and 6 go to the user store, 3 to the shared
        // store, 4 and 9 to the roaming store, and 1, 8 and 11 to none.
        for (int32_t source : {1, 2, 3, 4, 5, 6, 8, 9, 11}) {
            int completed = -1;
            settings->setToggle("src-" + std::to_string(source), "v" + std::to_string(source), source,
                                [&](int code) { completed = code; }, true, TASK_URGENCY_NORMAL);
            // Checked right after setToggle, so the callback must have run before it returns. As
            // completed starts at -1, a callback that was never called fails here as well.
            EXPECT_EQ(completed, 0) << source;
        }
    }

    // The first program is gone by now, so the files are read after its stores have been closed.
    EXPECT_EQ(keysIn(userStorePath(), storeKey(encryption::UserStoreKey)),
              (std::vector<std::string>{"src-2", "src-5", "src-6"}));
    // The shared store is opened with an empty key, unlike the other two, which need the key of
    // their own type.
    EXPECT_EQ(keysIn(sharedStorePath(), {}), (std::vector<std::string>{"src-3"}));
    EXPECT_EQ(keysIn(roamingStorePath(), storeKey(encryption::RoamingStoreKey)),
              (std::vector<std::string>{"src-4", "src-9"}));

    auto restarted = run();
    const auto settings = restarted->settings();
    for (int32_t source : {2, 3, 4, 5, 6, 9}) {
        EXPECT_EQ(settings->getToggle("src-" + std::to_string(source)),
                  std::make_pair(true, "v" + std::to_string(source)))
            << source;
    }
    // These sources were accepted with code 0 above but written to no store, so the new program
    // does not know them.
    for (int32_t source : {1, 8, 11}) {
        EXPECT_FALSE(settings->getToggle("src-" + std::to_string(source)).first) << source;
        EXPECT_EQ(settings->getOrgSetting("src-" + std::to_string(source)), "") << source;
    }
    EXPECT_TRUE(settings->areSettingsLoaded());
}

TEST_F(DataWarehouseTest, CookiesAreStoredPerSourceAndReadBackWhole)
{
    auto program = run();
    const IDataWarehouse::CookieList first{cookie("a", "secret-a", 100, true), cookie("b", "secret-b", 200, false)};
    const IDataWarehouse::CookieList second{cookie("c", "secret-c", 300, true)};

    program->warehouse->storeCookiesAsync("signin", first);
    program->warehouse->storeCookiesAsync("other", second);
    // Reads without a drain in between, so the test relies on the store running the read after the
    // writes queued before it.
    auto stored = program->cookies();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(valuesOf(stored["signin"]), valuesOf(first));
    EXPECT_EQ(valuesOf(stored["other"]), valuesOf(second));

    // A second store replaces the source's cookies; an empty list changes nothing.
    program->warehouse->storeCookiesAsync("signin", second);
    program->warehouse->storeCookiesAsync("other", {});
    stored = program->cookies();
    EXPECT_EQ(valuesOf(stored["signin"]), valuesOf(second));
    EXPECT_EQ(valuesOf(stored["other"]), valuesOf(second));

    program->warehouse->deleteCookiesAsync("signin");
    stored = program->cookies();
    // A source without cookies is missing from the map altogether; it does not stay as an empty
    // list.
    EXPECT_EQ(stored.count("signin"), 0u);
    EXPECT_EQ(stored.count("other"), 1u);
    EXPECT_TRUE(log.contains("Deleted Cookies from the Database", "Debug"));
    // Cookie values are secrets of the sign-in: they never reach the log.
    EXPECT_TRUE(log.neverMentions("secret-"));
}

TEST_F(DataWarehouseTest, CookiesAnOlderVersionKeptInTheUserStoreMoveToTheRoamingStore)
{
    {
        auto program = run();
        // Gives the source "both" a cookie in the roaming store, to clash with the row put in the
        // user store below.
        program->warehouse->storeCookiesAsync("both", {cookie("roaming", "r", 1, true)});
        program->drain();
    }
    {
        // With the program closed, the Cookies table is built by hand in the user store, where the
        // running warehouse no longer writes cookies.
        sqlite3* user = openRaw(userStorePath(), storeKey(encryption::UserStoreKey));
        auto definition = MessagingSchema::CookiesTableSchema();
        exec(user, "CREATE TABLE Cookies " + definition.getDefinition());
        const std::string columns = "(SOURCE, HOST_KEY, NAME, VALUE, PATH, CREATION_UTC, EXPIRES_UTC, "
                                    "LAST_ACCESS_UTC, IS_SECURE, IS_HTTP_ONLY, HAS_EXPIRES, IS_PERSISTENT, "
                                    "FIRST_PARTY_ONLY, PRIORITY)";
        // The rows cover three cases: "old" has two cookies that should move, the empty source
        // cannot be filed under a name, and "both" already has a cookie in the roaming store.
        exec(user, "INSERT INTO Cookies " + columns +
                       " VALUES ('old', 'h', 'n1', 'v1', '/', 1, 2, 3, 1, 0, 1, 0, 1, 2),"
                       " ('old', 'h', 'n2', 'v2', '/p', 4, 5, 6, 0, 1, 0, 1, 0, 1),"
                       " ('', 'h', 'orphan', 'v', '/', 0, 0, 0, 0, 0, 0, 0, 0, 0),"
                       " ('both', 'h', 'stale', 'v', '/', 0, 0, 0, 0, 0, 0, 0, 0, 0)");
        sqlite3_close(user);
    }
    log.clear();
    auto program = run();

    auto cookies = program->cookies();

    ASSERT_EQ(cookies.count("old"), 1u);
    EXPECT_EQ(valuesOf(cookies["old"]),
              (std::vector<Cookie>{Cookie("h", "n1", "v1", "/", 1, 2, 3, true, false, true, false, true, 2),
                                   Cookie("h", "n2", "v2", "/p", 4, 5, 6, false, true, false, true, false, 1)}));
    ASSERT_EQ(cookies.count("both"), 1u);
    // The roaming store wins as a whole: the stale cookie is not merged into the list of this
    // source.
    EXPECT_EQ(cookies["both"].size(), 1u);
    EXPECT_EQ(cookies["both"][0]->name, "roaming");
    EXPECT_EQ(cookies.count(""), 0u);
    // One line for the source, although two of its cookies moved.
    EXPECT_EQ(log.count("Migrated cookie to Roaming database for:[old]", "Debug"), 1u);
    EXPECT_TRUE(log.contains("Ignoring Cookies with Empty Source", "Error"));
    // The moved rows are deleted by a task of the user store, so the raw look at the file has to
    // wait for it.
    program->drain();

    // The moved rows left the user store; the others stay there.
    sqlite3* user = openRaw(userStorePath(), storeKey(encryption::UserStoreKey));
    EXPECT_EQ(column(user, "SELECT SOURCE FROM Cookies ORDER BY SOURCE"), (std::vector<std::string>{"", "both"}));
    sqlite3_close(user);

    log.clear();
    // The rows left in the user store are not taken up again: the second read answers with the
    // same two sources and migrates nothing.
    EXPECT_EQ(program->cookies().size(), 2u);
    EXPECT_FALSE(log.contains("Migrated cookie"));
}

TEST_F(DataWarehouseTest, WithoutAUserStoreCookieReadsAnswerEmptyAtOnce)
{
    auto core = std::make_shared<FakeCoreFramework>();
    // Never started, so it has no user store.
    auto warehouse = std::make_shared<DataWarehouse>(core, &DatabaseWrapper::createDBWrapper);
    bool answered = false;

    warehouse->getCookiesAsync([&](const IDataWarehouse::CookieMap& cookies) {
        answered = true;
        EXPECT_TRUE(cookies.empty());
    });

    // No waiting here: without a store the callback has to run before getCookiesAsync returns, or
    // a caller would wait for an answer that no task will bring.
    EXPECT_TRUE(answered);
    EXPECT_TRUE(log.contains("Cannot get userDB", "Error"));
    // These two have no callback, so all that is asked of them is to return normally.
    warehouse->storeCookiesAsync("s", {cookie("a", "b", 1, true)});
    warehouse->deleteCookiesAsync("s");
}

TEST_F(DataWarehouseTest, WithoutARoamingStoreCookieReadsAnswerEmptyAndWritesDoNothing)
{
    auto program = run([](DataWarehouse& warehouse) {
        warehouse.getDatabaseLifecycle()->setKeyManager(std::make_shared<NoRoamingKeys>());
    });
    // Makes sure that the roaming store alone is missing. With the user store closed as well, the
    // read would stop earlier, at "Cannot get userDB".
    ASSERT_TRUE(program->started.userStoreReady);
    ASSERT_FALSE(program->warehouse->getDatabaseLifecycle()->getRoamingDatabase());
    log.clear();

    bool answered = false;
    program->warehouse->getCookiesAsync([&](const IDataWarehouse::CookieMap& cookies) {
        answered = true;
        EXPECT_TRUE(cookies.empty());
    });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(log.contains("Cannot get roamingDB", "Error"));

    program->warehouse->storeCookiesAsync("s", {cookie("a", "b", 1, true)});
    program->warehouse->deleteCookiesAsync("s");
    program->drain();
    // The line is written for a real deletion, so its absence shows that the delete did not claim
    // to have worked.
    EXPECT_FALSE(log.contains("Deleted Cookies from the Database"));
}

TEST_F(DataWarehouseTest, ARoamingStoreThatRefusesWorkStillAnswersCookieReads)
{
    // Two ways for an open store to turn work away. In both, the wrapper still exists, so the
    // check for a missing store does not catch them.
    const std::vector<std::pair<const char*, std::function<void(DatabaseWrapper::IDBWrapper&)>>> refusals = {
        {"refuseTasks", [](DatabaseWrapper::IDBWrapper& store) { store.refuseTasks(); }},
        {"stopThreadPool", [](DatabaseWrapper::IDBWrapper& store) { store.stopThreadPool(); }},
    };
    for (const auto& [how, refuse] : refusals) {
        auto program = run();
        // With a cookie in the store, the empty answer expected below can only come from the
        // refusal and not from an empty table.
        program->warehouse->storeCookiesAsync("s", {cookie("a", "b", 1, true)});
        program->drain();
        const auto roaming = program->warehouse->getDatabaseLifecycle()->getRoamingDatabase();
        ASSERT_TRUE(roaming) << how;
        refuse(*roaming);
        log.clear();

        Latch answered;
        // Starts with an entry, so that an empty map at the end proves the callback assigned it.
        IDataWarehouse::CookieMap result{{"not answered", {}}};
        program->warehouse->getCookiesAsync([&](const IDataWarehouse::CookieMap& cookies) {
            result = cookies;
            answered.countDown();
        });
        ASSERT_TRUE(answered.waitFor()) << how << ": the caller waits for an answer";
        EXPECT_TRUE(result.empty()) << how;
        EXPECT_TRUE(log.contains("RoamingDB refused the cookie read", "Error")) << how;
    }
}

TEST_F(DataWarehouseTest, OnlyRegisteredPersistencesAreHandedOut)
{
    auto program = run();
    EXPECT_TRUE(std::dynamic_pointer_cast<ICredentialsPersistence>(
        program->warehouse->getPersistence(typeid(ICredentialsPersistence))));
    EXPECT_TRUE(std::dynamic_pointer_cast<IEncryptionPersistence>(
        program->warehouse->getPersistence(typeid(IEncryptionPersistence))));
    // Checked before the lookup that should fail, so the assertion below can be put down to that
    // lookup.
    EXPECT_FALSE(asserted("An instance of IPersistence"));

    // int stands for a type that nobody registered; the lookup answers null and raises the
    // assertion.
    EXPECT_EQ(program->warehouse->getPersistence(typeid(int)), nullptr);
    EXPECT_TRUE(asserted("An instance of IPersistence must be registered before being accessed"));
}

TEST_F(DataWarehouseTest, DatabaseStateNoticesReachTheCoreFrameworkOnTheTaskRunner)
{
    // Runs each task on the spot, so the notices have reached the core when the calls return and
    // no latch is needed. The function is process-wide, so it is reset before the test ends.
    dovra::task::creationFunction.set(
        [](const std::function<void()>& work, const dovra::source::location& site) { dovra::task::runBody(work, site); });
    auto program = run();

    program->warehouse->notifyDatabaseInitializationStateAsync(DatabaseInitializationState::StartupFetchFullyComplete);
    // 7 is passed on unchanged although it has no name for the log, where the message ends after
    // the colon.
    program->warehouse->notifyDatabaseInitializationStateAsync(static_cast<DatabaseInitializationState>(7));
    dovra::task::creationFunction.reset();

    EXPECT_EQ(program->core->databaseStates(),
              (std::vector<DatabaseInitializationState>{DatabaseInitializationState::StartupFetchFullyComplete,
                                                        static_cast<DatabaseInitializationState>(7)}));
    EXPECT_TRUE(log.contains("Notified database initialization state: StartupFetchFullyComplete", "Debug"));
    const auto lines = log.lines();
    // Compares the whole message, because a search for part of it would also find the
    // StartupFetchFullyComplete line.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
        return line.message == "Notified database initialization state: ";
    }));
}

TEST_F(DataWarehouseTest, ActorFetchAnswersTrueAndReportsContactsFetchComplete)
{
    dovra::task::creationFunction.set(
        [](const std::function<void()>& work, const dovra::source::location& site) { dovra::task::runBody(work, site); });
    auto program = run();
    std::vector<bool> answers;

    program->warehouse->fetchActorsAsync([&](bool ok) { answers.push_back(ok); });
    EXPECT_TRUE(log.contains("There is no conversation service, call getActorsSync.", "Info"));
    // Without the setting the core is still told, as the two states expected below show, but not
    // through the notice that writes this line.
    EXPECT_FALSE(log.contains("Notified database initialization state"));

    // Switches the second fetch to the asynchronous notice, which brings the log line checked
    // below.
    program->settings()->setToggle("enable-async-ContactsFetchComplete-notification", "TRUE",
                                   FeatureSettingSource::Local, {}, false, TASK_URGENCY_NORMAL);
    program->warehouse->fetchActorsAsync([&](bool ok) { answers.push_back(ok); });
    dovra::task::creationFunction.reset();

    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_EQ(program->core->databaseStates(),
              (std::vector<DatabaseInitializationState>{DatabaseInitializationState::ContactsFetchComplete,
                                                        DatabaseInitializationState::ContactsFetchComplete}));
    EXPECT_TRUE(log.contains("Notified database initialization state: ContactsFetchComplete", "Debug"));

    auto core = std::make_shared<FakeCoreFramework>();
    auto unstarted = std::make_shared<DataWarehouse>(core, &DatabaseWrapper::createDBWrapper);
    unstarted->fetchActorsAsync([&](bool ok) { answers.push_back(ok); });
    // A warehouse without a user store must answer too. The count checks that an answer came, not
    // which one.
    EXPECT_EQ(answers.size(), 3u);
    EXPECT_TRUE(log.contains("Cannot get userDB", "Error"));
}

TEST_F(DataWarehouseTest, UserStoreQueriesAnswerForAClosedStoreAndForAnIdleOne)
{
    auto core = std::make_shared<FakeCoreFramework>();
    auto unstarted = std::make_shared<DataWarehouse>(core, &DatabaseWrapper::createDBWrapper);
    // A closed store is not idle although it has no queued tasks, so a count of zero alone does
    // not mean that the store is open and at rest.
    EXPECT_FALSE(unstarted->isUserDatabaseIdle());
    EXPECT_EQ(unstarted->userDatabaseQueuedTasks(), 0u);
    EXPECT_FALSE(unstarted->isUserDatabaseCorrupted());
    unstarted->vacuum();

    auto program = run();
    program->warehouse->vacuum();
    // Waits for the vacuum, which would otherwise still count as work when the store is asked
    // whether it is idle.
    program->drain();
    EXPECT_TRUE(program->warehouse->isUserDatabaseIdle());
    EXPECT_EQ(program->warehouse->userDatabaseQueuedTasks(), 0u);
    EXPECT_FALSE(program->warehouse->isUserDatabaseCorrupted());
    EXPECT_FALSE(program->warehouse->isLifecycleFlagSet());
    EXPECT_NE(program->warehouse->getUserDatabasePath().find(kUser), std::string::npos);
}

TEST_F(DataWarehouseTest, IdentityValuesAndRefreshTokensGoThroughTheLifecycle)
{
    {
        auto program = run();
        program->warehouse->setInstallationId("install-1");
        program->warehouse->setPreLoginId("pre-1");
        program->warehouse->storeRefreshTokens(dovra::encrypted_std_string("cloud"), dovra::encrypted_std_string("kms"));
        // The setters write through the stores' tasks; draining lets these finish before the
        // program is closed.
        program->drain();
        EXPECT_EQ(program->warehouse->getInstallationId(), "install-1");
        EXPECT_EQ(program->warehouse->getPreLoginId(), "pre-1");
        EXPECT_TRUE(program->warehouse->hasRefreshTokens());
    }
    // A second program on the same folder has nothing cached, so the values below must come from
    // the files.
    auto program = run();
    const auto [cloud, kms] = program->warehouse->getRefreshTokens();
    EXPECT_EQ(*cloud.decrypt(), "cloud");
    EXPECT_EQ(*kms.decrypt(), "kms");
    EXPECT_EQ(program->warehouse->getInstallationId(), "install-1");
    EXPECT_TRUE(log.neverMentions("cloud\n"));
}
