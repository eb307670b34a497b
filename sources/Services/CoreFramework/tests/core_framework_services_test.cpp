// What the core does once started: setting writes and their listeners, the process registry,
// the accessories manager on first use, sign-out, and the administrator activation code.

#include "CoreTestSupport.h"

#include "Services/DataWarehouse/Crypto/CryptoUtils.h"
#include "Services/DataWarehouse/IDataWarehouse.h"
#include "Services/FeatureSettings/FeatureSettingEntry.h"
#include "platform/data_protection.h"

#include "testing/LogCapture.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

using testing_support::LogCapture;
using testing_support::TempDataFolder;

namespace {

// Keeps what the core tells its listeners. The members can take calls from other threads, but the
// tests read updates without the lock, because the setting writes they make call the listener on
// the test's own thread before returning.
class RecordingListener : public CoreFrameworkCallbackDefault {
public:
    void onConfigUpdated(const std::string& name, const std::string& value) override
    {
        std::lock_guard lock(mutex);
        updates.emplace_back(name, value);
    }
    void onKelvoProcessingComplete() override { ++kelvo; }

    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> updates; // guarded by mutex
    std::atomic<int> kelvo{0};
};

std::shared_ptr<TestCore> startedCore()
{
    auto core = std::make_shared<TestCore>();
    // A fatal ASSERT can only be used in a function that returns void, so a failed start is
    // recorded here and the test goes on.
    EXPECT_TRUE(core->start("/data/folder"));
    return core;
}

std::string fileBytes(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes as they are on disk, so that a search for the code sees exactly
    // what was stored.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Setting writes ------------------------------------------------------------------------------------

TEST(CoreFrameworkSettings, AWriteReachesEveryListenerBeforeItReturns)
{
    auto core = startedCore();
    auto first = std::make_shared<RecordingListener>();
    auto second = std::make_shared<RecordingListener>();
    core->registerCallback(first);
    core->registerCallback(second);
    // Starts at a value other than 0, the code for success, so that a completion that is never
    // called does not look like one.
    int completion = -1;

    core->setFeatureSetting("admin-mode-enabled", "true", true, [&](int code) { completion = code; });

    // No waiting: the listeners were called on this thread, inside the write.
    EXPECT_EQ(first->updates, (std::vector<std::pair<std::string, std::string>>{{"admin-mode-enabled", "true"}}));
    EXPECT_EQ(second->updates, first->updates);
    EXPECT_EQ(completion, 0);
    EXPECT_EQ(core->getFeatureSetting("admin-mode-enabled", {}), "true");
    // Written to the shared store.
    const auto writes = core->warehouse->writes();
    // Fatal, because back() below must not be called on an empty list. The last write is the one
    // looked at, since the start may have made others before it.
    ASSERT_FALSE(writes.empty());
    EXPECT_TRUE(writes.back().toShared);
    EXPECT_EQ(writes.back().entries.at(0).name, "admin-mode-enabled");
}

TEST(CoreFrameworkSettings, ALocalWriteStaysInMemoryAndIsStillTold)
{
    auto core = startedCore();
    auto listener = std::make_shared<RecordingListener>();
    core->registerCallback(listener);
    // Drops the writes made during the start, so that the empty list below speaks for the local
    // write alone.
    core->warehouse->clearWrites();

    core->setFeatureSettingLocal("toggleRunAsService", "true", false, {});

    EXPECT_EQ(core->getFeatureSetting("toggleRunAsService", {}), "true");
    EXPECT_TRUE(core->warehouse->writes().empty());
    EXPECT_EQ(listener->updates.size(), 1u);
}

// Before start() there is no feature settings manager, and a write must not make one: it is
// dropped, the listeners hear nothing and the completion is not called, not even with an error. A
// caller must therefore not wait for the completion of a write made this early.
TEST(CoreFrameworkSettings, BeforeTheFeatureSettingsExistAWriteTellsNobody)
{
    auto core = std::make_shared<TestCore>();
    auto listener = std::make_shared<RecordingListener>();
    core->registerCallback(listener);
    bool completed = false;

    core->setFeatureSetting("admin-mode-enabled", "true", true, [&](int) { completed = true; });
    core->setFeatureSettingLocal("toggleRunAsService", "true", true, [&](int) { completed = true; });

    EXPECT_TRUE(listener->updates.empty());
    EXPECT_FALSE(completed);
    EXPECT_EQ(core->getFeatureSetting("admin-mode-enabled", {}), "");
    EXPECT_EQ(core->journal->count("createFeatureSettingsManager"), 0u);
}

TEST(CoreFrameworkSettings, KelvoCompletionReachesTheListeners)
{
    auto core = startedCore();
    auto listener = std::make_shared<RecordingListener>();
    core->registerCallback(listener);
    core->notifyKelvoProcessingComplete();
    EXPECT_EQ(listener->kelvo.load(), 1);
}

// Process registry ----------------------------------------------------------------------------------

TEST(CoreFrameworkProcesses, KeepsOneIdPerTypeAndAnswersTheRunningProcessForMain)
{
    // The registry needs no started core. The main process is answered from the running process
    // itself, without having been registered.
    auto core = std::make_shared<CoreFramework>();
    EXPECT_EQ(core->getProcessId(ProcessType::Main), static_cast<uint32_t>(::getpid()));

    core->registerProcessId(41, ProcessType::SystemAll);
    core->registerProcessId(7, ProcessType::Quorel);
    // A second id for the same type replaces the first, so 8 is answered and 7 is forgotten. The
    // list of types below names Quorel once, does not name Main, and does not follow the order of
    // registration.
    core->registerProcessId(8, ProcessType::Quorel);
    EXPECT_EQ(core->getProcessId(ProcessType::Quorel), 8u);
    EXPECT_EQ(core->getRegisteredProcessTypes(), (std::vector<ProcessType>{ProcessType::Quorel, ProcessType::SystemAll}));

    // The entry is found by its type alone: 12345 is not the registered id 8, yet the entry goes.
    // The next lookup then answers 0, which stands for no process, and logs an error.
    core->unregisterProcessId(12345, ProcessType::Quorel);
    LogCapture::instance().clear();
    EXPECT_EQ(core->getProcessId(ProcessType::Quorel), 0u);
    EXPECT_EQ(LogCapture::instance().count("PID for quorel process not found", "Error"), 1u);
}

// Names are compared exactly, so "accessories" and "Accessories" are two managers, while asking
// twice for the same name gives the same one.
TEST(CoreFramework, MakesOneTaskManagerPerName)
{
    auto core = std::make_shared<CoreFramework>();
    const auto accessories = core->getTaskManager("accessories");
    ASSERT_NE(accessories, nullptr);
    EXPECT_EQ(core->getTaskManager("accessories"), accessories);
    EXPECT_NE(core->getTaskManager("Accessories"), accessories);
}

// Accessories, sign-in and sign-out ---------------------------------------------------------------------

TEST(CoreFrameworkAccessories, TheManagerIsMadeAndInitialisedOnceOnFirstUse)
{
    auto core = startedCore();
    core->shutdown(0, {}, 500); // nothing to shut down yet
    int made = 0;
    // Setting the factory makes nothing yet; it runs at the first getAccessoriesManager, and the
    // counter shows that the second call does not run it again.
    core->setAccessoriesManagerFactory([&](const std::shared_ptr<ICoreFramework>&) {
        ++made;
        return std::make_shared<JournalingAccessories>(core->journal);
    });
    core->journal->clear();

    const auto first = core->getAccessoriesManager();
    const auto second = core->getAccessoriesManager();

    EXPECT_EQ(made, 1);
    EXPECT_EQ(first.lock(), second.lock());
    EXPECT_EQ(core->journal->entries(), std::vector<std::string>{"accessories initialize"});

    // Sign-in and shut-down are passed on to the manager made above. Its single uninitialize comes
    // from this second shut-down, as the first one came before the manager existed.
    core->onUserLogin();
    core->shutdown(0, {}, 500);
    EXPECT_EQ(core->journal->count("accessories onUserLogin"), 1u);
    EXPECT_EQ(core->journal->count("accessories uninitialize"), 1u);
    // After shut-down the same manager is answered.
    EXPECT_EQ(core->getAccessoriesManager().lock(), first.lock());
}

TEST(CoreFrameworkSignOut, ClearsTheStoredUserAndTellsAccessoriesAndNetwork)
{
    auto core = startedCore();
    core->setAccessoriesManagerFactory(
        [&](const std::shared_ptr<ICoreFramework>&) { return std::make_shared<JournalingAccessories>(core->journal); });
    // Called only for its effect: the manager is made on first use, and a sign-out tells
    // accessories only when one exists. The journal is cleared afterwards, so that its making is
    // not counted among the sign-out steps.
    core->getAccessoriesManager();
    core->journal->clear();

    core->onBrowserSignOutComplete(LogoutType::SingleSignOn, "https://ignored.example/", AuthorizationUserAgentType{});

    // Every credential goes first, before the network's own sign-out, which a quit may cut short.
    const std::vector<std::string> expected = {"removeRefreshTokens", "clearPreviousUser", "removePreLoginId",
                                               "accessories onUserLogout", "network onLogout"};
    // The whole journal is compared, so an extra step fails the test as much as a missing or
    // misplaced one. The address passed in plays no part in the steps.
    EXPECT_EQ(core->journal->entries(), expected);
}

TEST(CoreFrameworkSignOut, WithoutAccessoriesOrNetworkOnlyTheStoresAreCleared)
{
    auto core = std::make_shared<TestCore>();
    // With realNetwork also false, the core's factory for the hub answers null. The start must
    // still succeed, and the sign-out must skip the hub.
    core->fakeNetwork = false;
    ASSERT_TRUE(core->start("/data/folder"));
    core->journal->clear();

    core->onBrowserSignOutComplete(LogoutType::SingleSignOn, "", AuthorizationUserAgentType{});

    // No accessories entry appears either: signing out does not make the manager just to tell it.
    EXPECT_EQ(core->journal->entries(),
              (std::vector<std::string>{"removeRefreshTokens", "clearPreviousUser", "removePreLoginId"}));
}

TEST(CoreFramework, AuthorizationUrlGoesThroughTheNetworkHubAsWideText)
{
    auto core = startedCore();
    // The fake hub spells its arguments out in the address, so one that is lost or changed on the
    // way through the core alters the text.
    EXPECT_EQ(core->getAuthorizationUrl("ana@example.com", "sso", true, false, "app://done"),
              "https://login.example/authorize?email=ana@example.com&provider=sso&dark&redirect=app://done");
}

TEST(CoreFramework, TheApplicationDirectoryIsTheRunningExecutablesFolder)
{
    auto core = std::make_shared<CoreFramework>();
    // On Linux /proc/self/exe links to the running program's file, so the expected folder does not
    // depend on the working directory.
    EXPECT_EQ(core->getApplicationDirectory(), std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
}

TEST(CoreFramework, IsAuthenticatedFollowsTheNetworkHub)
{
    auto core = startedCore();
    // The core asks the hub on each call and keeps no answer of its own: the result changes as
    // soon as the hub's does, without any sign-in.
    EXPECT_FALSE(core->isAuthenticated());
    core->network->setNetworkAvailable(true);
    EXPECT_TRUE(core->isAuthenticated());
}

// The administrator activation code ----------------------------------------------------------------

class ActivationCodeTest : public ::testing::Test {
protected:
    // Unusual enough that finding it in a file or in the log cannot be chance.
    static constexpr const char* kCode = "A7c-Perivox-918273";

    // The log capture is one object for the whole process, so entries left by earlier tests would
    // spoil the counts.
    void SetUp() override { LogCapture::instance().clear(); }

    // Uses the real warehouse on the fixture's folder. A second call within one test opens the
    // same files again, which stands for the next run of the program.
    std::shared_ptr<TestCore> startOnRealStores()
    {
        auto core = std::make_shared<TestCore>();
        core->fakeWarehouse = false;
        EXPECT_TRUE(core->start((folder / "data").string()));
        return core;
    }

    // What the shared store holds under the key, read back through the warehouse.
    std::string storedValue(TestCore& core)
    {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<std::string> value;
        core.getDataWarehouse().lock()->getValueAsyncFromSharedDb("admin-activation-code",
                                                                   [&](const std::string& stored) {
                                                                       std::lock_guard lock(mutex);
                                                                       value = stored;
                                                                       // Notified while the mutex is still held: the
                                                                       // waiting function cannot wake, return and destroy
                                                                       // the condition variable before this call is done
                                                                       // with it.
                                                                       answered.notify_all();
                                                                   });
        std::unique_lock lock(mutex);
        // The condition is checked before the first wait, so an answer that came earlier is not
        // missed. Without one in 20 seconds the text "<no answer>" is returned, which makes the
        // caller's comparisons fail instead of hanging the test.
        answered.wait_for(lock, std::chrono::seconds(20), [&] { return value.has_value(); });
        return value.value_or("<no answer>");
    }

    // Both belong to the fixture so that they outlive the cores, which are local to the test
    // bodies.
    ScopedDataProtection protection;
    TempDataFolder folder{"activation-code"};
};

TEST_F(ActivationCodeTest, IsReadBackInClearButStoredAndToldOnlyProtected)
{
    std::filesystem::create_directories(folder / "data");
    {
        // This core lives only within the block, so that it is gone before the files are searched
        // and before a second core opens the same folder.
        auto core = startOnRealStores();
        auto listener = std::make_shared<RecordingListener>();
        core->registerCallback(listener);

        core->setFeatureSetting("admin-activation-code", kCode, true, {});

        EXPECT_EQ(core->getFeatureSetting("admin-activation-code", {}), kCode);
        // Listeners learn that the key changed but get an empty value in place of the code; one
        // that needs it must read it through the core.
        EXPECT_EQ(listener->updates,
                  (std::vector<std::pair<std::string, std::string>>{{"admin-activation-code", ""}}));

        const std::string stored = storedValue(*core);
        EXPECT_NE(stored, kCode);
        EXPECT_EQ(stored.find(kCode), std::string::npos);
        // Opening the stored text by hand shows that it really is the protected code, and not
        // merely some other text: it is base64 around a protected block, whose description is the
        // setting's key.
        const auto opened = encryption::dataProtection().unprotect(CryptoUtils::base64Decode(stored), {});
        EXPECT_EQ(opened.description, "admin-activation-code");
        EXPECT_EQ(std::string(opened.data.begin(), opened.data.end()), kCode);
        // The real stores write on their own threads; draining them puts the value on disk before
        // the files are read below.
        drainStores(*core->getDataWarehouse().lock());
    }
    // No file of the data folder holds the code, and the next run reads it back.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "data")) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(fileBytes(entry.path()).find(kCode), std::string::npos) << entry.path();
        }
    }
    auto again = startOnRealStores();
    // The second core starts with nothing in memory, so the code can only come from the files.
    EXPECT_EQ(again->getFeatureSetting("admin-activation-code", {}), kCode);
    EXPECT_TRUE(LogCapture::instance().neverMentions(kCode));
}

TEST_F(ActivationCodeTest, AValueThatDoesNotUnprotectReadsEmptyWithAnError)
{
    auto core = std::make_shared<TestCore>();
    ASSERT_TRUE(core->start("/data/folder"));
    // A value written before the code was protected, or one protected under another user's key.
    core->getFeatureSettingsManager()->setToggle("admin-activation-code", "123456", FeatureSettingSource::Shared, {},
                                                 true, TASK_URGENCY_HIGH);

    // The raw "123456" must not be handed out as if it were the code: a value that fails to open
    // reads as empty. The error names the problem but not the value, which the log check below
    // confirms.
    EXPECT_EQ(core->getFeatureSetting("admin-activation-code", {}), "");
    EXPECT_EQ(LogCapture::instance().count("Cannot read the administrator activation code", "Error"), 1u);
    EXPECT_TRUE(LogCapture::instance().neverMentions("123456"));
}

TEST_F(ActivationCodeTest, AnEmptyCodeStaysEmpty)
{
    auto core = std::make_shared<TestCore>();
    ASSERT_TRUE(core->start("/data/folder"));

    core->setFeatureSetting("admin-activation-code", "", true, {});

    EXPECT_EQ(core->getFeatureSetting("admin-activation-code", {}), "");
    // An empty code is a normal state and not a failed read, so no error is logged for it.
    EXPECT_EQ(LogCapture::instance().count("", "Error"), 0u);
}

TEST_F(ActivationCodeTest, ACodeThatCannotBeProtectedIsNotStoredAndReportsFailure)
{
    // A relative secret path is refused by the protection layer.
    encryption::dataProtection.set([] { return platform::DataProtection("relative/data_protection.key"); });
    auto core = std::make_shared<TestCore>();
    ASSERT_TRUE(core->start("/data/folder"));
    auto listener = std::make_shared<RecordingListener>();
    core->registerCallback(listener);
    core->warehouse->clearWrites();
    int completion = -1;

    core->setFeatureSetting("admin-activation-code", kCode, true, [&](int code) { completion = code; });

    EXPECT_NE(completion, 0);
    EXPECT_TRUE(listener->updates.empty());
    // Protecting comes before storing and telling, so a failure there leaves nothing behind: the
    // warehouse gets no write and the listeners get no call. The writes of the start were cleared
    // above so that this list can be empty.
    EXPECT_TRUE(core->warehouse->writes().empty());
    EXPECT_EQ(LogCapture::instance().count("Cannot protect the administrator activation code", "Error"), 1u);
    EXPECT_TRUE(LogCapture::instance().neverMentions(kCode));
}
