/*
 * Drives an AccessoriesManager from both of its ends: the tests call it as the host would, and
 * speak as the plug-in through the extra exports of a library loaded into the test process. The
 * main fixture writes a policy file and a board serial into a temporary folder, and start() points
 * the process-wide plug-in loader at a base folder, then builds and initializes a manager whose
 * device manager merely records what it is given. Results are read from that recorder, from the
 * plug-in's own record and from the captured log. Log, loader folder and policy store are shared
 * by the whole process, so the fixture resets them around a test. A second fixture keeps the real
 * device manager and checks what is posted to a fake cloud adapter.
 */
#include "Accessories/AccessoriesManager/AccessoriesManager.h"

#include "Utilities/PolicyValues.h"
#include "platform/dynamic_library.h"
#include "testing/Eventually.h"
#include "testing/FakeCloudAdapters.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"
#include "testing/FakeTimerManager.h"
#include "Accessories/AccessoriesManager/SettingSchema.h"
#include "Services/Adapters/TovikAdapter/TovikAdapter.h"
#include "Services/Network/QuorelEvent.h"
#include "testing/LogCapture.h"
#include "testing/SignInCloudRig.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using testing_support::LogCapture;

// Lines whose whole message is `text`.
size_t exactLines(const std::string& text, const std::string& level)
{
    // LogCapture::count also matches part of a message, which is why an empty text counts a whole
    // level. A short text such as "stop plugin" could then match inside a longer line, so this
    // helper compares the complete message.
    const auto lines = LogCapture::instance().lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
        return line.level == level && line.message == text;
    }));
}

// Written into the policy file by SetUp, expected twice at the end of the management token, and
// searched for in the log to show that it was not printed.
constexpr const char* kSuffix = "k3y5uf1x";
// The message the plug-in gets at start when no feature setting is present. It is compared as a
// whole text, so key order and spelling count as much as the values.
constexpr const char* kGuiToggles =
    R"({"cmd":"syncToggleFlags","msg_type":"advanceSetting","params":{"toggleNameMultipleUpgrade":"true","toggleNoLattisk":"true","toogleNameChannelSwitch":"true","toogleNameTessaryApp":"true"}})";

// What got past the pre-filter.
class RecordingDeviceManager : public AccessoriesDeviceManager {
public:
    using AccessoriesDeviceManager::AccessoriesDeviceManager;
    // Stores the text without calling the base class, so a recorded message sets off no reply,
    // event or cloud post of its own.
    void deviceToUIChannel(const std::string& json) override
    {
        // Messages can come from several threads: the test of sends racing uninitialize calls in
        // from two threads while the main one stops the manager.
        std::lock_guard lock(mutex);
        messages.push_back(json);
    }
    std::vector<std::string> received()
    {
        // The return value is copied while the lock is held, so a caller can walk its list while
        // other threads go on adding messages.
        std::lock_guard lock(mutex);
        return messages;
    }
    dovra::encrypted_std_string setAdminActivationCode(const dovra::encrypted_std_string& code) override
    {
        std::lock_guard lock(mutex);
        // Kept as plain text so that a test can compare it with the code it put into the settings.
        // The encrypted value itself is handed back unchanged.
        codes.push_back(*code.decrypt());
        return code;
    }
    void syncSchemaConfigs(bool adminMode) override
    {
        std::lock_guard lock(mutex);
        schemaSyncs.push_back(adminMode);
    }
    // Tests read this list and schemaSyncs directly, without the mutex. That holds as long as the
    // calls filling them are made on the test's own thread, as onConfigUpdated is here.
    std::vector<std::string> codes;
    std::vector<bool> schemaSyncs;
    std::mutex mutex;
    std::vector<std::string> messages;
};

// The stand-in plug-in of one variant, seen from the test through its extra exports.
class FakePlugin {
public:
    // A shared library opened twice from the same path in one Linux process is one loaded image.
    // The functions looked up here therefore see the state of the very plug-in the manager drives,
    // and this handle keeps it loaded after the manager has let go.
    explicit FakePlugin(const std::string& variant)
        : base(std::string(testing_support::testPath("FAKE_PLUGIN_ROOT")) + "/" + variant),
          library(platform::DynamicLibrary::open(base / "accessories" / "libVarenPluginControl.so"))
    {
        std::string error;
        stops = reinterpret_cast<int (*)()>(library.symbol("fake_plugin_stop_count", error));
        receivedFn = reinterpret_cast<void (*)(std::vector<std::string>*)>(library.symbol("fake_plugin_received", error));
        sendFn = reinterpret_cast<bool (*)(const std::string*)>(library.symbol("fake_plugin_send", error));
    }
    std::vector<std::string> received() const
    {
        // The plug-in fills a vector owned by the caller, so the result stays valid whatever the
        // plug-in records or drops later.
        std::vector<std::string> out;
        receivedFn(&out);
        return out;
    }
    // Speaks to the host through the sink the plug-in was given. A true result does not mean the
    // message was accepted: after uninitialize it is still true although the manager drops the
    // message.
    bool send(const std::string& json) const { return sendFn(&json); }

    // Must stay declared before library: members are built in order of declaration, and the
    // library's path is made from this one.
    std::filesystem::path base;
    platform::DynamicLibrary library;
    int (*stops)() = nullptr;
    // C++ types cross the library boundary here, so the test and the plug-in have to be built with
    // the same standard library ABI.
    void (*receivedFn)(std::vector<std::string>*) = nullptr;
    bool (*sendFn)(const std::string*) = nullptr;
};

class AccessoriesManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The capture outlives a test, and many tests expect exact line counts, so lines left by
        // an earlier one would spoil them.
        LogCapture::instance().clear();
        core->setFeatureSettingsManager(settings);
        // In the raw string both backslashes reach the file, where JSON reads each pair as one,
        // giving the key Software\Varen\Varen Perivox. The suffix is spliced in between the two
        // literals, so it must not hold characters that JSON would need escaped.
        writePolicy(std::string(R"({"HKEY_LOCAL_MACHINE":{"Software\\Varen\\Varen Perivox":{"ManagementKeySuffix":{"type":"REG_SZ","value":")") +
                    kSuffix + R"("}}}})");
        const auto file = folder.path() / "policy.json";
        // The path is captured by value because the function may be called after SetUp has
        // returned and its local variable is gone.
        RegistryUtils::policyStore.set(
            [file] { return platform::PolicyStore(file, platform::PolicyStore::Ownership::TrustAnyOwner); });
        // Policy and serial are both in place before start(), because the token is made from the
        // two of them. A test that needs other contents overwrites them first.
        writeSerial("BOARD-1\n");
    }

    void TearDown() override
    {
        // Tests that build the manager by hand may have released it already. Tests that stopped it
        // themselves get a second uninitialize here, which has to be harmless.
        if (manager) {
            manager->uninitialize();
        }
        // The loader is a singleton, so without this the next test would inherit the plug-in
        // folder of this one.
        accessories::AccessoriesPluginLoader::getInstance()->setBaseFolder({});
        // Done here because the temporary folder is a member and is deleted after TearDown; a
        // store left behind would point at a file that no longer exists.
        RegistryUtils::policyStore.reset();
    }

    // Truncation replaces the whole file, so a test can override what SetUp wrote. The temporary
    // stream closes at the end of the statement, so the text is in the file before the manager is
    // started.
    void writePolicy(const std::string& text) { std::ofstream(folder.path() / "policy.json", std::ios::trunc) << text; }
    void writeSerial(const std::string& text) { std::ofstream(folder.path() / "board_serial", std::ios::trunc) << text; }

    // Everything the manager depends on is set before initialize(), which loads the plug-in and
    // makes the adapters. Tests pass an empty function for an adapter they do not need. Calling
    // this again replaces the manager, so the loops that do so uninitialize the old one first.
    void start(const std::filesystem::path& base, AccessoriesManager::AdapterFactories adapters = {})
    {
        accessories::AccessoriesPluginLoader::getInstance()->setBaseFolder(base);
        manager = std::make_shared<AccessoriesManager>(dovra::handle<ICoreFramework>(core));
        manager->setAdapterFactories(std::move(adapters));
        // Keeping a reference in the fixture lets a test read the recorder even after the manager
        // has been stopped.
        manager->setDeviceManagerFactory([this](dovra::handle<ICoreFramework> c, std::weak_ptr<AccessoriesManager> m) {
            devices = std::make_shared<RecordingDeviceManager>(std::move(c), std::move(m));
            return devices;
        });
        manager->setBoardSerialFile(folder.path() / "board_serial");
        manager->initialize();
    }

    // For tests that expect a token. Those that expect none ask managementToken().empty() instead
    // of decrypting.
    std::string token() { return *manager->managementToken().decrypt(); }

    testing_support::TempDataFolder folder;
    std::shared_ptr<testing_support::FakeCoreFramework> core = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<testing_support::FakeFeatureSettingsManager> settings =
        std::make_shared<testing_support::FakeFeatureSettingsManager>();
    std::shared_ptr<AccessoriesManager> manager;
    // Set inside the factory passed by start(), so it stays null in tests that build the manager
    // themselves.
    std::shared_ptr<RecordingDeviceManager> devices;
};

TEST_F(AccessoriesManagerTest, LoadsThePluginSendsTheTogglesAndStopsItOnce)
{
    FakePlugin plugin("full");
    // Stops the test here if the library is missing, since the calls below go through function
    // pointers looked up in it.
    ASSERT_TRUE(plugin.library.isLoaded()) << plugin.library.error();
    start(plugin.base);

    // This compares the plug-in's whole record, so it relies on no earlier test in the same
    // process having used this variant. Tests that cannot rely on that take the size before an
    // action and look at what was added.
    EXPECT_EQ(plugin.received(), std::vector<std::string>{kGuiToggles});
    auto& log = LogCapture::instance();
    EXPECT_EQ(log.count("fake plugin control created", "Debug"), 1u);
    EXPECT_EQ(log.count("complete registering plugin config into headset plugin: [" + plugin.base.string() +
                        "/accessories/libVarenPluginControl.so]", "Info"), 1u);
    // An empty text matches every message, so this says that nothing at all was logged as an error
    // during the start.
    EXPECT_EQ(log.count("", "Error"), 0u);

    // The plug-in reaches the host through the sink it was given.
    EXPECT_TRUE(plugin.send(R"({"cmd":"reportConfig","params":{}})"));
    EXPECT_EQ(devices->received().size(), 1u);

    // The second call must change nothing: the plug-in's stop function runs once and the two stop
    // lines appear once, not twice.
    manager->uninitialize();
    manager->uninitialize();
    EXPECT_EQ(plugin.stops(), 1);
    EXPECT_EQ(log.count("mStopPluginVector size=[1]", "Info"), 1u);
    EXPECT_EQ(exactLines("stop plugin", "Info"), 1u);
}

TEST_F(AccessoriesManagerTest, TogglesFollowTheProgramKindAndAdminSetting)
{
    struct Case {
        std::map<std::string, std::string> settings;
        std::string params;
    };
    // With both settings on, the message carries toggleRunAsService and leaves toggleAdminMode
    // out. Without the service toggle, admin mode is sent, as "true" for the text "true" and as
    // "false" for "no". The four fixed toggles are in each expected text.
    const Case cases[] = {
        {{{"toggleRunAsService", "true"}, {"admin-mode-enabled", "true"}},
         R"({"toggleNameMultipleUpgrade":"true","toggleNoLattisk":"true","toggleRunAsService":"true","toogleNameChannelSwitch":"true","toogleNameTessaryApp":"true"})"},
        {{{"admin-mode-enabled", "true"}},
         R"({"toggleAdminMode":"true","toggleNameMultipleUpgrade":"true","toggleNoLattisk":"true","toogleNameChannelSwitch":"true","toogleNameTessaryApp":"true"})"},
        {{{"admin-mode-enabled", "no"}},
         R"({"toggleAdminMode":"false","toggleNameMultipleUpgrade":"true","toggleNoLattisk":"true","toogleNameChannelSwitch":"true","toogleNameTessaryApp":"true"})"},
    };
    FakePlugin plugin("full");
    start(plugin.base);
    for (const auto& c : cases) {
        // Without this the service toggle of the first case would carry over and keep
        // toggleAdminMode out of the later ones.
        settings->clearToggles();
        for (const auto& [name, value] : c.settings) {
            settings->set(name, value);
        }
        // The start has already sent one toggle message, so the check is on growth by one and on
        // the last entry.
        const auto before = plugin.received().size();
        manager->syncFeatureToggles();
        const auto after = plugin.received();
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back(), R"({"cmd":"syncToggleFlags","msg_type":"advanceSetting","params":)" + c.params + "}");
    }
}

TEST_F(AccessoriesManagerTest, AdminModeChangeIsComparedExactly)
{
    FakePlugin plugin("full");
    start(plugin.base);
    // A later change sends just the toggle that changed, not the full list sent at start.
    const char* const kOff =
        R"({"cmd":"syncToggleFlags","msg_type":"advanceSetting","params":{"toggleAdminMode":"false"}})";
    const char* const kOn = R"({"cmd":"syncToggleFlags","msg_type":"advanceSetting","params":{"toggleAdminMode":"true"}})";

    manager->onConfigUpdated("admin-mode-enabled", "true");
    EXPECT_TRUE(manager->isAdminModeEnabled());
    EXPECT_EQ(plugin.received().back(), kOn);

    // The compare is case-sensitive: "TRUE" is not "true", so this call switches admin mode off
    // again rather than leaving it on.
    manager->onConfigUpdated("admin-mode-enabled", "TRUE");
    EXPECT_FALSE(manager->isAdminModeEnabled());
    EXPECT_EQ(plugin.received().back(), kOff);
    // One schema sync per admin-mode change, carrying the new state: true for the first call,
    // false for the second.
    EXPECT_EQ(devices->schemaSyncs, (std::vector<bool>{true, false}));

    // The activation code is read back from the settings, whatever the change carried.
    settings->set("admin-activation-code", "C0DE");
    manager->onConfigUpdated("admin-activation-code", "ignored");
    EXPECT_EQ(devices->codes, std::vector<std::string>{"C0DE"});
    EXPECT_TRUE(LogCapture::instance().neverMentions("C0DE"));

    // Neither an unknown name nor an empty one may reach the plug-in, so the record must keep its
    // length over both calls.
    const auto count = plugin.received().size();
    manager->onConfigUpdated("unrelated", "true");
    manager->onConfigUpdated("", "");
    EXPECT_EQ(plugin.received().size(), count);

    manager->onConfigUpdated("toggleRunAsService", "true");
    EXPECT_TRUE(manager->isRunAsService());
    EXPECT_EQ(plugin.received().back(),
              R"({"cmd":"syncToggleFlags","msg_type":"advanceSetting","params":{"toggleRunAsService":"true"}})");
}

TEST_F(AccessoriesManagerTest, MissingPluginLogsOneErrorAndRunsWithoutDevices)
{
    // The temporary folder has no accessories subfolder, so the load fails. The manager must still
    // come up, as the tests of the pre-filter and the token rely on.
    start(folder.path());
    auto& log = LogCapture::instance();
    EXPECT_EQ(log.count("", "Error"), 1u);
    EXPECT_EQ(log.count("failed to load headset plugin: [" + folder.path().string() +
                        "/accessories/libVarenPluginControl.so] with error: [", "Error"), 1u);
    // Once the library itself has failed to load, looking up its functions would just add further
    // errors, so no such line is expected.
    EXPECT_FALSE(log.contains("injection method"));
    // The bridge still takes messages; they reach no plug-in.
    EXPECT_TRUE(log.contains("json to plugin: ", "Debug"));

    manager->uninitialize();
    // The size is the number of plug-ins registered for stopping: 0 here, 1 after a successful
    // load.
    EXPECT_EQ(log.count("mStopPluginVector size=[0]", "Info"), 1u);
    EXPECT_EQ(exactLines("stop plugin", "Info"), 0u);
}

TEST_F(AccessoriesManagerTest, BindingsAreIndependent)
{
    auto& log = LogCapture::instance();
    {
        // With createPluginConfigFacade not found, one error is logged, yet the callback is still
        // added and the plug-in is still stopped. A failed binding must not take the others down
        // with it.
        FakePlugin plugin("no_config");
        start(plugin.base);
        EXPECT_EQ(log.count("failed to load injection method: [createPluginConfigFacade] of [", "Error"), 1u);
        EXPECT_EQ(log.count("", "Error"), 1u);
        EXPECT_TRUE(log.contains("complete adding plugin callback into accessories wrapper"));
        manager->uninitialize();
        EXPECT_EQ(plugin.stops(), 1);
    }
    // The second half counts its own lines, so the errors of the first variant have to go.
    log.clear();
    {
        // Here the function is found but gives no callback, which has its own error text. No
        // toggles arrive because there is nothing to send them through, but the stop function
        // still runs.
        FakePlugin plugin("null_config");
        start(plugin.base);
        EXPECT_EQ(log.count("failed to get IPluginConfigCallback from method: [createPluginConfigFacade] of [", "Error"), 1u);
        EXPECT_TRUE(plugin.received().empty());
        manager->uninitialize();
        EXPECT_EQ(plugin.stops(), 1);
    }
}

TEST_F(AccessoriesManagerTest, PluginMayCallTheHostWhileItLoads)
{
    // This variant sends a message during its own load. The device manager therefore has to exist
    // before the plug-in is loaded, or the message would be lost.
    FakePlugin plugin("sends_while_loading");
    start(plugin.base);
    // An assertion rather than an expectation, because the next line reads element 0.
    ASSERT_EQ(devices->received().size(), 1u);
    EXPECT_NE(devices->received()[0].find("S-LOAD"), std::string::npos);
}

TEST_F(AccessoriesManagerTest, PreFilterDropsByCommandOnly)
{
    // No plug-in is needed: the messages are passed straight to the manager's inbound entry point.
    start(folder.path());
    auto& log = LogCapture::instance();
    struct Case {
        std::string json;
        bool forwarded;
        std::string debugLine;
    };
    // The third message names sendAnalytics in a parameter, yet the expected line is the one for
    // its own command, so the text is not searched as a whole. A message that is not JSON has no
    // command to match and is passed on.
    const Case cases[] = {
        {R"({"cmd":"sendAnalytics","params":{}})", false,
         "feature toggle desktop-accessories-report-analytics-enabled is not enabled"},
        {R"({"cmd":"updateUpgradeStatus","params":{}})", false,
         "toggle desktop-accessories-upgrade-progress-enabled not enabled or multiple device upgrade  enabled"},
        {R"({"cmd":"getUpgradePageResponse","params":{"note":"sendAnalytics"}})", false,
         "toggle desktop-accessories-upgrade-progress-enabled not enabled or multiple device upgrade is enabled"},
        // A friendly name is the user's; it decides nothing.
        {R"({"cmd":"reportConfig","params":{"deviceName":"my sendAnalytics headset"}})", true, ""},
        {"not json", true, ""},
    };
    for (const auto& c : cases) {
        log.clear();
        const auto before = devices->received().size();
        manager->deviceToUIChannel(c.json);
        EXPECT_EQ(devices->received().size(), before + (c.forwarded ? 1 : 0)) << c.json;
        // An empty text would match whatever Debug line there is, so cases without an expected
        // line skip the check.
        if (!c.debugLine.empty()) {
            EXPECT_EQ(log.count(c.debugLine, "Debug"), 1u) << c.json;
        }
        // The payload line is written for dropped and forwarded messages alike.
        EXPECT_EQ(log.count("payload: ", "Info"), 1u);
    }
}

TEST_F(AccessoriesManagerTest, OutboundLogLinesHoldNoSecretOrAddress)
{
    FakePlugin plugin("full");
    start(plugin.base);
    auto& log = LogCapture::instance();
    // Removes the toggle message logged at start, so that the counts below cover the sends of this
    // test alone.
    log.clear();

    // This message sets Admin.Reset and must leave no log line at all. The next one carries the
    // same value under Audio.Eq and is logged, but with the value hidden.
    manager->sendJsonToPlugin(R"({"cmd":"updateSetting","msg_type":"advanceSetting","params":{"cmd_content":"{\"setting\":{\"Admin.Reset\":{\"v\":\"CODE123k3y5uf1x\"}}}","isFinal":true,"serial_num":"S"}})");
    EXPECT_FALSE(log.contains("json to plugin: "));
    manager->sendJsonToPlugin(R"({"cmd":"updateSetting","msg_type":"advanceSetting","params":{"cmd_content":"{\"setting\":{\"Audio.Eq\":{\"v\":\"CODE123k3y5uf1x\"}}}","isFinal":true,"serial_num":"S"}})");
    manager->sendJsonToPlugin(R"({"cmd":"manifestReady","msg_type":"advanceSetting","params":{"packageUrl":"https://cdn.example/pkg?sig=abc","serial_num":"S"}})");
    manager->deviceToUIChannel(R"({"cmd":"reportConfig","params":{"url":"https://x.example/?token=t0k"}})");

    // Three messages go out but two are logged: the Audio.Eq update and manifestReady. The inbound
    // reportConfig is not logged under this text.
    EXPECT_EQ(log.count("json to plugin: ", "Debug"), 2u);
    EXPECT_TRUE(log.contains("<redacted>"));
    for (const char* secret : {"CODE123", kSuffix, "cdn.example", "sig=abc", "token=t0k"}) {
        EXPECT_TRUE(log.neverMentions(secret)) << secret;
    }
    // The plug-in still gets the texts unchanged.
    const auto received = plugin.received();
    // The toggle message from the start plus three sends makes four, so index 1 is the Admin.Reset
    // update and index 3 is manifestReady.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_NE(received[1].find("CODE123k3y5uf1x"), std::string::npos);
    EXPECT_NE(received[3].find("https://cdn.example/pkg?sig=abc"), std::string::npos);
}

TEST_F(AccessoriesManagerTest, AfterUninitializeBothDirectionsAreDropped)
{
    FakePlugin plugin("full");
    start(plugin.base);
    manager->uninitialize();
    auto& log = LogCapture::instance();
    log.clear();
    // Taken after the stop, so a message delivered during uninitialize would not be mistaken for
    // one of the sends below.
    const auto sent = plugin.received().size();

    manager->deviceToUIChannel(R"({"cmd":"reportConfig","params":{}})");
    manager->sendJsonToPlugin(R"({"cmd":"requestLanguageSupport","msg_type":"advanceSetting","params":{}})");
    // A plug-in thread still holding the sink is turned away the same way.
    EXPECT_TRUE(plugin.send(R"({"cmd":"reportConfig","params":{}})"));

    // One line for each attempt: the direct inbound call, the outbound send and the plug-in's own
    // send. The next check shows that nothing else was logged, not even a payload line.
    EXPECT_EQ(log.count("Shuting down, ignore all messages", "Info"), 3u);
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_TRUE(devices->received().empty());
    EXPECT_EQ(plugin.received().size(), sent);
}

TEST_F(AccessoriesManagerTest, ManagementTokenComesFromBoardSerialAndPolicySuffix)
{
    const std::string twice = std::string(kSuffix) + kSuffix;
    // Slashes and the line end are taken out, so AB/CD/12 becomes ABCD12. The token is that text
    // followed by the suffix twice.
    writeSerial("AB/CD/12\n");
    start(folder.path());
    EXPECT_EQ(token(), "ABCD12" + twice);
    manager->uninitialize();
    EXPECT_EQ(LogCapture::instance().count("no device-management token", "Error"), 0u);
    EXPECT_TRUE(LogCapture::instance().neverMentions(kSuffix));
}

// A user's process cannot read the board serial (the kernel's file is root-only): it has no token
// rather than one built from a stand-in text that every such process on every machine would share.
TEST_F(AccessoriesManagerTest, WithoutAReadableBoardSerialThereIsNoToken)
{
    const auto serialFile = folder.path() / "board_serial";
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    // An empty line and a line of slashes both leave nothing once slashes and the line end are
    // removed, so they count as no serial just like a missing or unreadable file.
    const Case cases[] = {
        {"no file", [&] { std::filesystem::remove(serialFile); }},
        {"root-only file",
         [&] {
             writeSerial("SECRET-BOARD\n");
             std::filesystem::permissions(serialFile, std::filesystem::perms::none);
         }},
        {"empty serial", [&] { writeSerial("\n"); }},
        {"only slashes", [&] { writeSerial("///\n"); }},
    };
    for (const auto& c : cases) {
        if (std::string(c.what) == "root-only file" && ::geteuid() == 0) {
            continue; // root reads it anyway, as the service does
        }
        SCOPED_TRACE(c.what);
        // The case before may have left a file without permissions, which could not be opened for
        // writing. Deleting it needs rights on the folder rather than on the file, and a file that
        // is already gone is no error.
        std::filesystem::remove(serialFile);
        c.prepare();
        // One error line is expected per case, so the lines of the previous manager must not be
        // counted again.
        LogCapture::instance().clear();
        start(folder.path());
        EXPECT_TRUE(manager->managementToken().empty());
        EXPECT_EQ(LogCapture::instance().count("board serial number not readable, no device-management token", "Error"),
                  1u);
        EXPECT_TRUE(LogCapture::instance().neverMentions(kSuffix));
        manager->uninitialize();
    }
}

TEST_F(AccessoriesManagerTest, NoSuffixMeansNoToken)
{
    // Replaces the policy from SetUp before the manager starts. The board serial stays valid, so
    // the suffix is the one part that is missing.
    writePolicy(R"({"HKEY_LOCAL_MACHINE":{}})");
    start(folder.path());
    EXPECT_TRUE(manager->managementToken().empty());
    EXPECT_EQ(LogCapture::instance().count("management key suffix not configured", "Error"), 1u);
}

TEST_F(AccessoriesManagerTest, WithoutBridgeMessagesAreDroppedAndLoggedWithoutSecrets)
{
    // Without initialize() there is no bridge to a plug-in, so both sends below take the path that
    // drops the message and logs it.
    manager = std::make_shared<AccessoriesManager>(dovra::handle<ICoreFramework>(core));
    auto& log = LogCapture::instance();
    manager->sendJsonToPlugin(R"({"cmd":"updateSetting","msg_type":"advanceSetting","params":{"cmd_content":"{\"setting\":{\"User.Secure\":{\"v\":\"CODE123\"}}}","serial_num":"S"}})");
    manager->sendJsonToPlugin(R"({"cmd":"manifestReady","msg_type":"advanceSetting","params":{"packageUrl":"https://cdn.example/p","serial_num":"S"}})");
    EXPECT_EQ(log.count("unable to send json:", "Debug"), 2u);
    EXPECT_TRUE(log.neverMentions("CODE123"));
    EXPECT_TRUE(log.neverMentions("cdn.example"));
    // Just the value of packageUrl is replaced; command, type and serial number stay readable in
    // the log.
    EXPECT_EQ(log.count(R"(unable to send json:{"cmd":"manifestReady","msg_type":"advanceSetting","params":{"packageUrl":"<redacted>","serial_num":"S"}})", "Debug"), 1u);
    // Released here so that TearDown does not call uninitialize on a manager that was never
    // initialized.
    manager.reset();
}

TEST_F(AccessoriesManagerTest, PluginLogTypesChooseTheLevel)
{
    manager = std::make_shared<AccessoriesManager>(dovra::handle<ICoreFramework>(core));
    auto& log = LogCapture::instance();
    // The numbers are not in order of severity: 0 is a warning, 1 info, 2 debug and 3 an error.
    const std::pair<int, std::string> cases[] = {{0, "Warn"}, {1, "Info"}, {2, "Debug"}, {3, "Error"}};
    for (const auto& [type, level] : cases) {
        manager->log("line " + std::to_string(type), type);
        EXPECT_EQ(log.count("line " + std::to_string(type), level), 1u);
    }
    // A type outside 0 to 3 is dropped without a trace, not logged at some default level.
    manager->log("line 7", 7);
    EXPECT_FALSE(log.contains("line 7"));
    manager.reset();
}

// Plug-in threads and host threads send while the manager stops: nothing may reach the plug-in
// after its stop function ran, and nothing may touch a freed bridge (the sanitizers watch).
TEST_F(AccessoriesManagerTest, SendsRacingUninitializeNeverReachAStoppedPlugin)
{
    FakePlugin plugin("full");
    start(plugin.base);
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // The threads wait for go so that their sends overlap with the stop rather than run before it.
    // They capture by reference, so they must be joined before plugin or the fixture goes away.
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            while (!go) {
            }
            while (!done) {
                manager->sendJsonToPlugin(R"({"cmd":"requestLanguageSupport","msg_type":"advanceSetting","params":{}})");
                plugin.send(R"({"cmd":"reportConfig","params":{}})");
            }
        });
    }
    go = true;
    manager->uninitialize();
    // Set after uninitialize has returned, so the threads can go on sending to a manager that is
    // already stopped.
    done = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(plugin.stops(), 1);
    for (const auto& text : plugin.received()) {
        // The plug-in puts AFTER STOP in front of what it receives once stopped. Searching
        // backwards from position 0 matches just at the start of the text, so this asks whether
        // the text begins with that mark.
        EXPECT_EQ(text.rfind("AFTER STOP", 0), std::string::npos);
    }
}

TEST_F(AccessoriesManagerTest, RealPluginLogsAtDebugAndStopsOnce)
{
    // No FakePlugin is opened here, so there is no record to read. What was sent has to be checked
    // through the log further down.
    start(testing_support::testPath("REAL_PLUGIN_BASE"));
    auto& log = LogCapture::instance();
    EXPECT_EQ(log.count("failed to", "Error"), 0u);
    EXPECT_GT(log.count("ZadudadOzezor: ", "Debug"), 0u);
    // What the plug-in logs itself may appear at Debug level, but not at Info or Warn.
    EXPECT_EQ(log.count("ZadudadOzezor: ", "Info") + log.count("ZadudadOzezor: ", "Warn"), 0u);
    EXPECT_EQ(log.count(std::string("json to plugin: ") + kGuiToggles, "Debug"), 1u);
    manager->uninitialize();
    EXPECT_EQ(exactLines("stop plugin", "Info"), 1u);
}

TEST_F(AccessoriesManagerTest, CloudAdaptersAreMadeAndConfigurationChangesReachThePlugin)
{
    auto tarsk = std::make_shared<testing_support::FakeTarskAdapter>();
    auto tovik = std::make_shared<testing_support::FakeTovikAdapter>();
    FakePlugin plugin("full");
    // The factories return objects the test already holds, so it can inspect them and fire events
    // after the manager has taken them.
    start(plugin.base, {[&](dovra::handle<ICoreFramework>) { return tarsk; },
                        [&](dovra::handle<network::INetworkManager>) { return tovik; }});
    EXPECT_EQ(tarsk->calls(), std::vector<std::string>{"initialize"});
    EXPECT_TRUE(tovik->subscribed);

    tovik->fireConfigChanged("zr://peripheral/1");
    EXPECT_EQ(plugin.received().back(),
              R"({"cmd":"tovik.peripheral_configuration_changed","msg_type":"advanceSetting","params":{"zrDeviceUrl":"zr://peripheral/1"}})");
}

// The program's wiring: the hub delivers a cloud event to the device-control adapter the manager
// made with the program's factory, and the manager forwards the device URL to the plug-in.
TEST_F(AccessoriesManagerTest, ACloudPeripheralConfigurationEventReachesThePluginThroughTheHub)
{
    signin_testing::HubRig cloud(core);
    FakePlugin plugin("full");
    // The first adapter factory is left empty and the second is TovikAdapter::make itself, so the
    // event passes through the real adapter on its way to the plug-in.
    start(plugin.base, {{}, TovikAdapter::make});
    auto deliver = [&](const std::string& json) {
        cloud.hub->processNotificationEvent(
            network::NotificationDataSource::QuorelConnection,
            std::make_shared<network::QuorelEvent>(network::QuorelEvent{web::json::value::parse(json), 0}),
            web::json::value::null());
    };
    const std::string expected =
        R"({"cmd":"tovik.peripheral_configuration_changed","msg_type":"advanceSetting","params":{"zrDeviceUrl":"zr://peripheral/9"}})";
    deliver(R"({"data":{"eventType":"tovik.peripheral_configuration_changed","deviceUrl":"zr://peripheral/9"}})");
    // Polled rather than checked once, so the test does not depend on the hub having delivered by
    // the time processNotificationEvent returns. The count looks for the message anywhere in the
    // record, not just at its end.
    EXPECT_TRUE(testing_support::eventually([&] {
        const auto received = plugin.received();
        return std::count(received.begin(), received.end(), expected) == 1;
    }));
}

TEST_F(AccessoriesManagerTest, ReportingBecomesReady500msAfterSignInAndStopsAtSignOut)
{
    using std::chrono::milliseconds;
    // Each step: sign in ("in"), sign out ("out") or advance the clock by the number.
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::string> calls; // after the steps
        std::vector<std::string> later; // once every pending timer has fired
    };
    const std::vector<std::string> ready{"initialize", "ready"};
    // A second sign-in starts the 500 ms again: after 300 + 499 = 799 ms the adapter is still not
    // ready, because that is due at 800. Signing out reports "not ready" even if "ready" was never
    // reached, and a sign-in still waiting is given up.
    const Case cases[] = {
        {"not before 500 ms", {"in", "499"}, {"initialize"}, ready},
        {"ready at 500 ms", {"in", "500"}, ready, ready},
        {"second sign-in restarts the delay", {"in", "300", "in", "499"}, {"initialize"}, ready},
        {"second sign-in fires once", {"in", "300", "in", "500", "2000"}, ready, ready},
        {"sign-out within the delay: never ready", {"in", "200", "out"}, {"initialize", "not ready"},
         {"initialize", "not ready"}},
        {"sign-out after ready", {"in", "500", "out"}, {"initialize", "ready", "not ready"},
         {"initialize", "ready", "not ready"}},
        {"sign-in again after sign-out", {"in", "100", "out", "in", "500"}, {"initialize", "not ready", "ready"},
         {"initialize", "not ready", "ready"}},
    };
    FakePlugin plugin("full");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New timers and a new adapter for each case, set before start(), so that no pending timer
        // or recorded call leaks into the next one.
        auto timers = std::make_shared<testing_support::FakeTimerManager>();
        core->setTimerManager(timers);
        auto tarsk = std::make_shared<testing_support::FakeTarskAdapter>();
        // Null in the first round. Later, the manager of the case before has to be stopped before
        // start() replaces it.
        if (manager) {
            manager->uninitialize();
        }
        start(plugin.base, {[&](dovra::handle<ICoreFramework>) { return tarsk; }, {}});
        for (const auto& step : c.steps) {
            if (step == "in") {
                manager->onUserLogin();
            } else if (step == "out") {
                manager->onUserLogout();
            } else {
                timers->advance(milliseconds(std::stoi(step)));
            }
        }
        EXPECT_EQ(tarsk->calls(), c.calls);
        // A minute is far beyond the delay, so whatever is still pending fires now. The calls must
        // then match the final list, with no late or repeated "ready".
        timers->advance(milliseconds(60000));
        EXPECT_EQ(tarsk->calls(), c.later);
    }
}

TEST_F(AccessoriesManagerTest, SignInsRacingTheTimerThreadEndReadyAfterTheLastSignIn)
{
    // The real timer thread fires the sign-in step while the caller replaces and resets it.
    core->setTimerManager(std::make_shared<TimerManager>());
    auto tarsk = std::make_shared<testing_support::FakeTarskAdapter>();
    FakePlugin plugin("full");
    start(plugin.base, {[&](dovra::handle<ICoreFramework>) { return tarsk; }, {}});
    // With no delay the timer thread can fire a step while this thread is already in the next
    // sign-in or sign-out, which is the overlap wanted. The manager has to exist first, so this
    // follows start().
    manager->setLoginReportDelay(std::chrono::milliseconds(0));
    for (int i = 0; i < 200; ++i) {
        manager->onUserLogin();
        // Signs out in rounds 0, 3, 6 and so on up to 198, which mixes repeated sign-ins with
        // sign-ins that are ended at once.
        if (i % 3 == 0) {
            manager->onUserLogout();
        }
    }
    manager->onUserLogin();
    // How many times "ready" appears in between depends on timing, so just the last call is
    // checked. The list is not empty, since "initialize" is recorded at start.
    EXPECT_TRUE(testing_support::eventually([&] { return tarsk->calls().back() == "ready"; }));
}

// The timer thread may already have taken a sign-in step off its timer when the user signs out or
// signs in again: the step finds its sign-in gone and leaves the reporter as the later call left it.
TEST_F(AccessoriesManagerTest, ASignInStepTakenBeforeALaterSignOutOrSignInDoesNothing)
{
    auto timers = std::make_shared<testing_support::FakeTimerManager>();
    core->setTimerManager(timers);
    auto tarsk = std::make_shared<testing_support::FakeTarskAdapter>();
    FakePlugin plugin("full");
    start(plugin.base, {[&](dovra::handle<ICoreFramework>) { return tarsk; }, {}});
    // Plays the timer thread at the moment it has removed a step but not yet run it. The timer is
    // found by the function name recorded with it, and an empty function is returned if there is
    // none.
    const auto takeSignInStep = [&] {
        for (const auto& timer : timers->timers()) {
            if (timer.function.find("onUserLogin") != std::string::npos) {
                return timers->takeCallback(timer.id);
            }
        }
        return std::function<void()>();
    };

    manager->onUserLogin();
    auto beforeSignOut = takeSignInStep();
    // Calling an empty std::function throws, so the test stops here if no sign-in timer was found.
    ASSERT_TRUE(beforeSignOut);
    manager->onUserLogout();
    beforeSignOut();
    EXPECT_EQ(tarsk->calls(), (std::vector<std::string>{"initialize", "not ready"}));

    manager->onUserLogin();
    auto beforeSecondSignIn = takeSignInStep();
    ASSERT_TRUE(beforeSecondSignIn);
    manager->onUserLogin();
    // The step of the first sign-in runs while the second is still waiting. It must neither report
    // ready early nor use up the second one, which still fires at 500 ms.
    beforeSecondSignIn();
    EXPECT_EQ(tarsk->calls(), (std::vector<std::string>{"initialize", "not ready"}));
    timers->advance(std::chrono::milliseconds(500));
    EXPECT_EQ(tarsk->calls(), (std::vector<std::string>{"initialize", "not ready", "ready"}));
}

TEST_F(AccessoriesManagerTest, SignInStepDoesNothingOnceTheManagerIsGone)
{
    auto timers = std::make_shared<testing_support::FakeTimerManager>();
    core->setTimerManager(timers);
    auto tarsk = std::make_shared<testing_support::FakeTarskAdapter>();
    FakePlugin plugin("full");
    start(plugin.base, {[&](dovra::handle<ICoreFramework>) { return tarsk; }, {}});
    manager->onUserLogin();
    manager->uninitialize();
    manager.reset();
    // Runs past the 500 ms delay with the manager already destroyed, so a step still pending must
    // notice that its manager is gone. The adapter is shared with the test and can be checked
    // afterwards.
    timers->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(tarsk->calls(), std::vector<std::string>{"initialize"});
}

TEST_F(AccessoriesManagerTest, OperationsAnswerWithoutADeviceManagerOrPlugin)
{
    // Not initialised: the guarded operations answer false or nothing.
    manager = std::make_shared<AccessoriesManager>(dovra::handle<ICoreFramework>(core));
    setting_array settings;
    EXPECT_FALSE(manager->getDeviceSetting("S1", settings));
    accessory_upg_status status;
    EXPECT_FALSE(manager->getMultiUpgradeInfo("S1", status));
    EXPECT_FALSE(manager->isUpgradeInProgress());
    device_list devices;
    manager->getDeviceList(devices);
    EXPECT_TRUE(devices.devices.empty());
    manager->resetSetting("S1");
    manager->updateAccessorySetting("S1", update_setting{"Audio.Sidetone", {}}, true);
    EXPECT_FALSE(manager->isBetaChannel("S1"));
    EXPECT_FALSE(manager->getDeviceSettingById("S1", settings));
    // With no device manager to read the file, the answer is the unreadable-file result rather
    // than one that would accept the firmware.
    EXPECT_EQ(manager->selectLocalFile("S1", "/fw"), VersionValidationResult::FileUnreadable);
    EXPECT_EQ(manager->getProductType(""), device_json::getProductCode(""));
    EXPECT_EQ(manager->getProductType("Varen 470"), device_json::getProductCode("Varen 470"));

    EXPECT_EQ(manager->getActiveHeadsetStat(), "");
    EXPECT_EQ(exactLines("active headset stat is []", "Info"), 1u);

    std::vector<bool> answers;
    // The callback must run even when nothing can be done, or a waiting caller would hang. The
    // last call shows that a null callback is accepted, which is why three calls give two answers.
    manager->checkActiveDeviceUpgradable("Xqv", "2.0", "/fw", [&](bool ok) { answers.push_back(ok); });
    manager->upgradeActiveDevice("", "", "/fw", "", [&](bool ok) { answers.push_back(ok); });
    manager->upgradeActiveDevice("", "", "/fw", "", nullptr);
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    manager.reset();
}

// The host's upgrade of its active device hands the plug-in the digest the file must have, which
// the plug-in checks before anything is flashed.
TEST_F(AccessoriesManagerTest, ActiveDeviceUpgradeHandsThePluginTheDigest)
{
    FakePlugin plugin("full");
    start(plugin.base);
    // The toggle message from the start is already recorded, so the upgrade must add exactly one
    // entry.
    const auto before = plugin.received().size();
    std::vector<bool> answers;
    manager->upgradeActiveDevice("", "", "/fw/image.bin", "ab12", [&](bool ok) { answers.push_back(ok); });
    const auto received = plugin.received();
    ASSERT_EQ(received.size(), before + 1);
    // The plug-in records this call as one text with bars between its parts, which shows that path
    // and digest arrive unchanged and in this order.
    EXPECT_EQ(received.back(), "upgradeFirmware |/fw/image.bin|ab12");
    EXPECT_EQ(answers, std::vector<bool>{false}) << "the bridge answers 0 whatever the plug-in says";
}

TEST_F(AccessoriesManagerTest, SettingUpdateReachesThePluginThroughTheRealDeviceManager)
{
    FakePlugin plugin("full");
    accessories::AccessoriesPluginLoader::getInstance()->setBaseFolder(plugin.base);
    // Built by hand because start() would install the recorder, and this test needs the real
    // device manager to react to the message.
    manager = std::make_shared<AccessoriesManager>(dovra::handle<ICoreFramework>(core));
    manager->setBoardSerialFile(folder.path() / "board_serial");
    manager->initialize();
    std::vector<events::AccessoriesSettingEvent> seen;
    struct Listener {
        void onSetting(events::AccessoriesSettingEvent code, const setting_array&, const device_list&)
        {
            seen->push_back(code);
        }
        std::vector<events::AccessoriesSettingEvent>* seen;
    };
    auto listener = std::make_shared<Listener>(Listener{&seen});
    manager->mSettingEvent->add(
        accessories::IAccessoriesManager::SettingDelegate::entry_from_member_function(listener, &Listener::onSetting));

    // The setting field holds JSON as text inside JSON, hence the escaped quotes. Storing the
    // setting raises one change event and makes the host ask the plug-in for its language support.
    EXPECT_TRUE(plugin.send(
        R"({"cmd":"updateSetting","params":{"model":"Varen 470","product":"Varen 470","serial":"S1","setting":"{\"Device.Language\":{\"displayName\":\"Language\"}}"}})"));
    EXPECT_EQ(seen, std::vector<events::AccessoriesSettingEvent>{events::AccessoriesSettingEvent::SettingsChanged});
    // The fake plug-in's record outlives a test when several run in one process; only the end of
    // the last message is ours to check.
    const std::string expected =
        R"({"cmd":"requestLanguageSupport","msg_type":"advanceSetting","params":{"serial_num":"S1"}})";
    const std::string last = plugin.received().back();
    // The last message may carry a mark in front, so just its tail is compared. Taking the smaller
    // of the two lengths keeps the start position from running below zero when the message is
    // shorter than expected.
    EXPECT_EQ(last.substr(last.size() - std::min(last.size(), expected.size())), expected);
    setting_array settings;
    EXPECT_TRUE(manager->getDeviceSetting("S1", settings));
    EXPECT_EQ(settings.settings.size(), 1u);
}

TEST(AccessoriesPluginPath, DefaultsToTheFolderOfTheRunningProgram)
{
    const auto folder = accessories::executableFolder();
    ASSERT_TRUE(folder.is_absolute());
    accessories::AccessoriesLinuxLibraryLoader loader({}, {}, folder);
    EXPECT_EQ(loader.buildPluginPath("libVarenPluginControl.so"),
              (folder / "accessories" / "libVarenPluginControl.so").string());

    // Without a known folder nothing is loaded, rather than a file from the current directory.
    auto& log = LogCapture::instance();
    log.clear();
    // An empty folder stands for an unknown program location: no path is offered, and one error
    // tells why.
    accessories::AccessoriesLinuxLibraryLoader unknown({}, {}, {});
    EXPECT_TRUE(unknown.getPluginPaths().empty());
    EXPECT_EQ(log.count("", "Error"), 1u);
}

} // namespace

namespace {

// The accessories manager with the real device manager behind the stand-in plug-in, reporting
// to a fake device-management adapter.
class InventoryReporting : public AccessoriesManagerTest {
protected:
    // Does by hand what start() does, but leaves the device manager factory alone so that the real
    // one is used. The timer manager is set before the manager is built, so that its sign-in delay
    // runs on the fake clock.
    void SetUp() override
    {
        AccessoriesManagerTest::SetUp();
        core->setTimerManager(timers);
        accessories::AccessoriesPluginLoader::getInstance()->setBaseFolder(plugin.base);
        manager = std::make_shared<AccessoriesManager>(dovra::handle<ICoreFramework>(core));
        manager->setAdapterFactories({[this](dovra::handle<ICoreFramework>) { return tarsk; }, {}});
        manager->setBoardSerialFile(folder.path() / "board_serial");
        manager->initialize();
    }

    // extra is placed directly after the opening brace, so it has to be empty or end with a comma,
    // as in "deviceId":"cam-7",. The assertion inside leaves just this helper on failure, not the
    // calling test.
    void report(const std::string& serial, const std::string& status, const std::string& extra = {})
    {
        ASSERT_TRUE(plugin.send(R"({"cmd":"reportInventory","params":{"headset":{)" + extra +
                                R"("product":"Varen 4610","serial":")" + serial +
                                R"(","vendor":"Varen","softwareVersion":"1.0","connectionStatus":")" + status +
                                R"(","connectionType":"Wired"}}})"));
    }
    // The serial and status of every map of one post.
    static std::vector<std::string> posted(const testing_support::FakeTarskAdapter::Post& post)
    {
        // Gives texts such as "H1 connected", and an empty list for a post without devices. at()
        // throws if a map lacks one of the two keys, so an incomplete post cannot pass unnoticed.
        std::vector<std::string> maps;
        for (const auto& map : post.inventories) {
            maps.push_back(map.at("serial") + " " + map.at("connectionStatus"));
        }
        return maps;
    }
    // Plug-in messages received since `from`. The stand-in's record is process-wide and marks
    // everything after the first stop of any earlier test; only the messages themselves count here.
    std::vector<std::string> receivedSince(size_t from)
    {
        const auto all = plugin.received();
        // The start is limited to the size of the record, so a larger index gives an empty list
        // rather than a range that runs backwards.
        std::vector<std::string> since(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
        const std::string mark = "AFTER STOP: ";
        for (auto& text : since) {
            if (text.rfind(mark, 0) == 0) {
                text.erase(0, mark.size());
            }
        }
        return since;
    }

    // Opened when the fixture is built, before SetUp runs, because SetUp needs its base folder for
    // the loader.
    FakePlugin plugin{"full"};
    std::shared_ptr<testing_support::FakeTimerManager> timers = std::make_shared<testing_support::FakeTimerManager>();
    std::shared_ptr<testing_support::FakeTarskAdapter> tarsk = std::make_shared<testing_support::FakeTarskAdapter>();
};

TEST_F(InventoryReporting, EveryReportPostsTheInventoryListAndALoneDisconnectPostsItsOwnMap)
{
    // The first two reports fill the list, so one device is posted and then two. When H1 goes, the
    // list still holds H2 and is posted without H1. When H2 goes, the list is empty and H2's own
    // disconnected map is posted in its place.
    report("H1", "connected");
    report("H2", "connected");
    report("H1", "disconnected");
    report("H2", "disconnected");
    // Never listed, so the list is empty: the report itself is posted.
    report("H3", "disconnected");
    // A connected report that the inventory list refuses (no serial) posts the empty list.
    report("", "connected");
    std::vector<std::vector<std::string>> all;
    for (const auto& post : tarsk->posts()) {
        all.push_back(posted(post));
    }
    using V = std::vector<std::string>;
    EXPECT_EQ(all, (std::vector<V>{{"H1 connected"},
                                  {"H1 connected", "H2 connected"},
                                  {"H2 connected"},
                                  {"H2 disconnected"},
                                  {"H3 disconnected"},
                                  {}}));
}

TEST_F(InventoryReporting, UnplugWithADeviceIdLooksItUpInTheCameraCache)
{
    report("H1", "connected");
    EXPECT_EQ(LogCapture::instance().count("updateCache for headset", "Debug"), 1u);
    LogCapture::instance().clear();
    // With a device id the unplug is looked up in the cache under that id. cam-7 was never put
    // there, so a warning is logged.
    report("H1", "disconnected", R"("deviceId":"cam-7",)");
    EXPECT_EQ(exactLines("deviceID:[cam-7] not found", "Warn"), 1u);
    LogCapture::instance().clear();
    // Without a device id there is nothing to look up, so the cache is left alone and no line
    // about updating it appears.
    report("H1", "disconnected");
    EXPECT_EQ(LogCapture::instance().count("updateCache for", "Debug"), 0u);
}

TEST_F(InventoryReporting, RefreshDurationDecidesWhetherThePluginIsAsked)
{
    report("H1", "connected");
    ASSERT_EQ(tarsk->posts().size(), 1u);
    // The test keeps the answer function handed over with the post and calls it as the adapter
    // would when the server replies.
    const auto answer = tarsk->posts()[0].callback;
    struct Case {
        const char* duration;
        bool sent;
    };
    // The duration has to be a whole number above zero with nothing after it. So 30s fails on its
    // ending, and the value of twenty nines fails because it does not fit into 64 bits.
    for (const auto& c : {Case{"30", true}, Case{"0", false}, Case{"-5", false}, Case{"x", false},
                          Case{"30s", false}, Case{"", false}, Case{"99999999999999999999", false}}) {
        SCOPED_TRACE(c.duration);
        const auto before = plugin.received().size();
        answer(c.duration, "{\"next\":1}", 200);
        const auto sent = receivedSince(before);
        if (!c.sent) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        EXPECT_EQ(sent, std::vector<std::string>{
                            R"({"cmd":"tarskPostRefresh","msg_type":"backend","params":{"cmd_content":"{\"next\":1}","duration":"30","serial":"H1"}})"});
    }
    // An answer arriving after the manager has gone does nothing.
    manager->uninitialize();
    // The answer function outlives the manager that made it, so calling it now must find the
    // manager gone and send nothing.
    manager.reset();
    const auto before = plugin.received().size();
    answer("30", "{}", 200);
    EXPECT_TRUE(receivedSince(before).empty());
}

TEST_F(InventoryReporting, KeptReportsAreReplayedAtSignInAndAsDisconnectedAtSignOut)
{
    report("H1", "connected");
    report("H2", "connected");
    manager->onUserLogin();
    timers->advance(std::chrono::milliseconds(500));
    // Called before onUserLogout so that the disconnected reports are posted while the adapter is
    // still ready; after "not ready" they would come too late.
    manager->onUserLoggingOut();
    manager->onUserLogout();
    // The two reports post lists of one and two. At sign-in both are replayed, each posting the
    // full list of two, and then comes "ready". At sign-out H1 goes first and leaves H2 in the
    // list, then H2 leaves it empty and its own map is posted, which gives two posts of one before
    // "not ready".
    EXPECT_EQ(tarsk->calls(), (std::vector<std::string>{"initialize", "post 1", "post 2", "post 2", "post 2", "ready",
                                                        "post 1", "post 1", "not ready"}));
    const auto posts = tarsk->posts();
    ASSERT_EQ(posts.size(), 6u);
    EXPECT_EQ(posted(posts[4]), std::vector<std::string>{"H2 connected"});
    EXPECT_EQ(posted(posts[5]), std::vector<std::string>{"H2 disconnected"});
}

} // namespace
