// The real plug-in library, loaded the way the host loads it into a program that exports a HID
// environment over the simulated bus: the plug-in takes that bus and its hot-plug monitor in
// place of hidraw and udev, so a simulated accessory plugged here is enumerated by the library's
// own device manager and reaches the host as device messages, and its unplugging closes it.

#include "platform/crash_handler.h"
#include "platform/host_hid_environment.h"
#include "plugin_control/plugin_exports.h"
#include "testing/Eventually.h"
#include "testing/ProcessThreads.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"
#include "testing/hid/SimAccessory.h"
#include "testing/hid/SimHidHostExport.h"
#include "testing/hid/SimZibAdapter.h"
#include "testing/plugin/fake_plugin_host.h"
#include "testing/plugin/fake_plugin_logger.h"
#include "Utilities/FileDigest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>

namespace {

struct Library {
    Library()
    {
        handle = dlopen(testing_support::testPath("PLUGIN_LIBRARY_PATH"), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            return;
        }
        createControl = reinterpret_cast<plugin_control::CreatePluginControlFacadeFn>(
            dlsym(handle, plugin_control::kCreatePluginControlFacadeName));
        createConfig = reinterpret_cast<plugin_control::CreatePluginConfigFacadeFn>(
            dlsym(handle, plugin_control::kCreatePluginConfigFacadeName));
        stop = reinterpret_cast<plugin_control::StopPluginControlFacadeFn>(
            dlsym(handle, plugin_control::kStopPluginControlFacadeName));
    }
    ~Library()
    {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    // Unloads the library now; false when it stays loaded.
    bool unload()
    {
        const bool closed = dlclose(std::exchange(handle, nullptr)) == 0;
        return closed && dlopen(testing_support::testPath("PLUGIN_LIBRARY_PATH"), RTLD_NOW | RTLD_NOLOAD) == nullptr;
    }
    void* handle = nullptr;
    plugin_control::CreatePluginControlFacadeFn createControl = nullptr;
    plugin_control::CreatePluginConfigFacadeFn createConfig = nullptr;
    plugin_control::StopPluginControlFacadeFn stop = nullptr;
};

// The library started as the host starts it, with a logger and a host that records what it hears,
// its hot-plug monitor running over the simulated bus.
struct StartedPlugin {
    explicit StartedPlugin(Library& library,
                           std::shared_ptr<plugin_fakes::FakePluginConfig> host = std::make_shared<plugin_fakes::FakePluginConfig>())
        : sink(std::move(host))
    {
        weak = logger;
        config = library.createConfig(&weak);
        if (config == nullptr) {
            return;
        }
        config->setPluginConfig(sink);
        started = library.createControl(&weak) != nullptr &&
                  testing_support::eventually([] { return sim_hid_host::runningMonitors() > 0; });
    }
    std::shared_ptr<plugin_fakes::FakePluginLogger> logger = std::make_shared<plugin_fakes::FakePluginLogger>();
    std::weak_ptr<plugin_control::IPluginLogger> weak;
    std::shared_ptr<plugin_fakes::FakePluginConfig> sink;
    plugin_control::IPluginConfigCallback* config = nullptr;
    bool started = false;
};

// A Varen 461 accessory plugged on the simulated bus; `tag` names its serial numbers and node.
struct PluggedAccessory {
    explicit PluggedAccessory(const std::string& tag)
        : identity(identityOf(tag)),
          device(sim_hid_host::bus()->add(identity, testing_support::simAccessoryUpgradePage())),
          accessory(device, {"HS-" + tag, "Varen 461", "1-2-3-4", 16})
    {
        sim_hid_host::arrive(identity.path);
    }
    static testing_support::SimHidIdentity identityOf(const std::string& tag)
    {
        testing_support::SimHidIdentity id;
        id.productId = 64;
        id.serialNumber = tag;
        id.product = "Varen 461";
        id.path = "/dev/hidraw-" + tag;
        return id;
    }
    void unplug() { sim_hid_host::bus()->remove(identity.path); }

    const testing_support::SimHidIdentity identity;
    const std::shared_ptr<testing_support::SimHidDevice> device;
    testing_support::SimAccessory accessory;
};

bool anyContains(const std::vector<std::string>& texts, const std::string& part)
{
    return std::any_of(texts.begin(), texts.end(), [&](const auto& text) { return text.find(part) != std::string::npos; });
}

TEST(PluginHostHid, SimulatedAccessoryReachesTheHostThroughTheLibrarysOwnDeviceManager)
{
    Library library;
    ASSERT_NE(library.handle, nullptr) << dlerror();
    ASSERT_TRUE(library.createControl && library.createConfig && library.stop);
    // The entry points stay the library's only exports; the host's environment is found by the
    // library, not handed to it.
    EXPECT_EQ(dlsym(library.handle, platform::kHostHidEnvironmentSymbol), nullptr);
    StartedPlugin plugin(library);
    ASSERT_TRUE(plugin.started);
    const auto& logger = plugin.logger;
    const auto& sink = plugin.sink;

    PluggedAccessory plugged("E2E-1");

    const bool reported = testing_support::eventually(
        [&] { return anyContains(sink->messagesWithCmd("reportInventory"), "HS-E2E-1"); }, std::chrono::seconds(10));
    EXPECT_TRUE(reported);
    if (!reported) {
        for (const auto& line : sink->lines()) {
            ADD_FAILURE() << "host heard: " << line;
        }
        for (const auto& line : logger->lines()) {
            ADD_FAILURE() << "plug-in said: " << line;
        }
    }
    EXPECT_TRUE(anyContains(sink->messagesWithCmd("reportInventory"), R"("connectionStatus":"connected")"));

    plugged.unplug();
    EXPECT_TRUE(testing_support::eventually(
        [&] { return anyContains(sink->messagesWithCmd("reportInventory"), R"("connectionStatus":"disconnected")"); }));
    library.stop();
}

// An adapter in download mode is being flashed by the library's own transfer thread, which polls
// the busy adapter without end, when the host stops the plug-in and unloads it. The stop ends that
// thread: a thread left running would execute the unloaded library's code at its next poll.
TEST(PluginHostHid, AStopMidDownloadEndsTheTransferSoTheLibraryCanBeUnloaded)
{
    testing_support::TempDataFolder data("host-hid-unload");
    const char* previous = std::getenv("VAREN_PERIVOX_DATA_DIR");
    const std::string previous_value = previous != nullptr ? previous : "";
    ::setenv("VAREN_PERIVOX_DATA_DIR", data.path().c_str(), 1);
    const auto folder = data.path() / "Headset";
    std::filesystem::create_directories(folder);
    // Header "12" and the version text, then a payload whose bytes 10-13 hold its size.
    std::string image = "12zib-1-0-1-30";
    std::string payload(4000, '\x11');
    payload[10] = static_cast<char>(4000 & 0xFF);
    payload[11] = static_cast<char>(4000 >> 8);
    payload[12] = 0;
    payload[13] = 0;
    image += payload;
    const auto path = (folder / "zib.bin").string();
    std::ofstream(path, std::ios::binary) << image;

    const int threads_before = testing_support::threadCount();
    {
        Library library;
        ASSERT_NE(library.handle, nullptr) << dlerror();
        ASSERT_TRUE(library.createControl && library.createConfig && library.stop);
        StartedPlugin plugin(library);
        ASSERT_TRUE(plugin.started);
        const auto& logger = plugin.logger;
        auto* config = plugin.config;

        testing_support::SimHidIdentity id;
        id.vendorId = 0x0A12;
        id.productId = 0xFFFE;
        id.serialNumber = "AD-UNLOAD";
        id.product = "Varen USB HD Adapter";
        id.path = "/dev/hidraw-unload-dfu";
        auto device = sim_hid_host::bus()->add(id, testing_support::simZibDfuPage());
        // After its first block the adapter stays busy, asking to be polled again every 10 ms.
        testing_support::SimZibDfu::Script busy;
        busy.busyPolls = 1 << 30;
        busy.pollTimeoutMs = 10;
        testing_support::SimZibDfu adapter(device, busy);
        sim_hid_host::arrive(id.path);
        ASSERT_TRUE(testing_support::eventually([&] { return logger->contains("AD-UNLOAD"); }, std::chrono::seconds(10)));

        // No device answers to this id: the library's device manager gives the start to the
        // adapter in download mode.
        EXPECT_EQ(config->upgradeFirmware("AD-UNLOAD", path, CryptoUtils::sha256OfFile(path).value_or("")), 0);
        ASSERT_TRUE(testing_support::eventually([&] { return !adapter.blocks().empty(); }, std::chrono::seconds(20)));

        library.stop();
        EXPECT_LE(testing_support::threadCount(), threads_before) << "a thread of the stopped plug-in is still there";
        sim_hid_host::bus()->remove(id.path);
        EXPECT_TRUE(library.unload()) << "the plug-in stayed loaded, so its unloading was not tried";
    }
    if (previous != nullptr) {
        ::setenv("VAREN_PERIVOX_DATA_DIR", previous_value.c_str(), 1);
    } else {
        ::unsetenv("VAREN_PERIVOX_DATA_DIR");
    }
}

// A host that stops the plug-in from inside the first report it hears on one of the plug-in's
// threads, as a host may that quits on what a device tells it.
class StoppingSink : public plugin_fakes::FakePluginConfig {
public:
    explicit StoppingSink(plugin_control::StopPluginControlFacadeFn stop) : stop_(stop) {}
    void deviceToUIChannel(const std::string& json) override
    {
        FakePluginConfig::deviceToUIChannel(json);
        if (std::this_thread::get_id() != host_ && !stopping_.exchange(true)) {
            stop_();
            stopped_ = true;
        }
    }
    bool stopped() const { return stopped_.load(); }

private:
    const plugin_control::StopPluginControlFacadeFn stop_;
    const std::thread::id host_ = std::this_thread::get_id();
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopped_{false};
};

// The stop cannot wait for the plug-in's threads from one of them, and the host unloads the library
// as soon as the stop has returned. Whatever ended on the plug-in's threads during that stop (the
// object whose last reference the reporting thread held) runs out in the library, which stays
// mapped until the last of its threads has ended (each holds a thread-local of the library), and
// nothing is left running after.
TEST(PluginHostHid, AStopFromInsideAPluginThreadThenAnUnloadLeaveNothingRunning)
{
    std::thread([] {}).join();
    const int threads_before = testing_support::threadCount();
    {
        Library library;
        ASSERT_NE(library.handle, nullptr) << dlerror();
        ASSERT_TRUE(library.createControl && library.createConfig && library.stop);
        auto sink = std::make_shared<StoppingSink>(library.stop);
        StartedPlugin plugin(library, sink);
        ASSERT_TRUE(plugin.started);

        PluggedAccessory plugged("STOP-INSIDE-1");
        ASSERT_TRUE(testing_support::eventually([&] { return sink->stopped(); }, std::chrono::seconds(10)));
        plugged.unplug();
        // Right away, while the thread that stopped it may still be on its way out of the library:
        // the library stays mapped until the last of its threads has ended.
        library.unload();
    }
    EXPECT_TRUE(testing_support::eventually([&] { return testing_support::threadCount() <= threads_before; }))
        << "a thread of the stopped plug-in is still there";
}

// Recurses until the stack is gone; each frame keeps a little of it.
int deeper(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return deeper(depth + 1) + frame[0];
}

// A host whose configuration sink, when the plug-in calls it on one of the plug-in's own threads,
// overflows that thread's stack.
class OverflowingSink : public plugin_fakes::FakePluginConfig {
public:
    void deviceToUIChannel(const std::string& json) override
    {
        if (std::this_thread::get_id() != host_) {
            deeper(0);
        }
        FakePluginConfig::deviceToUIChannel(json);
    }

private:
    const std::thread::id host_ = std::this_thread::get_id();
};

// The host's side of the crash: its crash handler installed, the library loaded and started, an
// accessory plugged, whose first report reaches the sink on a plug-in thread.
[[noreturn]] void crashOnAPluginThread(const std::string& dumpPath)
{
    if (!platform::CrashHandler::install(dumpPath)) {
        std::_Exit(3);
    }
    Library library;
    if (library.handle == nullptr) {
        std::_Exit(4);
    }
    // The plug-in holds the host's sink weakly: the started plug-in keeps it.
    const StartedPlugin plugin(library, std::make_shared<OverflowingSink>());
    if (!plugin.started) {
        std::_Exit(5);
    }
    const PluggedAccessory plugged("CRASH-1");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(6);
}

// The host may call exit() on any thread while the plug-in runs: a library it loaded ends the
// process that way (the browser engine does, when it cannot start), and so may its own quit. The
// plug-in's threads go on while the exit handlers run, and nothing of the plug-in is destroyed
// under them: the process ends with the status given and without a sanitizer report. The child
// exits right after the plug-in's start, once its hot-plug monitor runs, and with an accessory
// plugged and reported.
enum class ExitMoment { RightAfterTheStart, MonitorRunning, AccessoryReported };

[[noreturn]] void exitOnAnotherThread(ExitMoment moment)
{
    // As the host does, nothing here is unloaded or destroyed: the process ends inside exit().
    auto* library = new Library;
    if (library->handle == nullptr) {
        std::fprintf(stderr, "no library: %s\n", dlerror());
        std::_Exit(3);
    }
    auto* logger = new std::shared_ptr<plugin_fakes::FakePluginLogger>(std::make_shared<plugin_fakes::FakePluginLogger>());
    auto* weak = new std::weak_ptr<plugin_control::IPluginLogger>(*logger);
    auto* sink = new std::shared_ptr<plugin_fakes::FakePluginConfig>(std::make_shared<plugin_fakes::FakePluginConfig>());
    auto* config = library->createConfig(weak);
    if (config == nullptr) {
        std::_Exit(4);
    }
    config->setPluginConfig(*sink);
    if (library->createControl(weak) == nullptr) {
        std::_Exit(5);
    }
    if (moment != ExitMoment::RightAfterTheStart &&
        !testing_support::eventually([] { return sim_hid_host::runningMonitors() > 0; })) {
        std::_Exit(6);
    }
    if (moment == ExitMoment::AccessoryReported) {
        new PluggedAccessory("EXIT-1");
        if (!testing_support::eventually(
                [&] { return anyContains((*sink)->messagesWithCmd("reportInventory"), "HS-EXIT-1"); })) {
            std::_Exit(8);
        }
    }
    std::thread([] { std::exit(7); }).join();
    std::abort(); // not reached: the exit ends the process while this thread waits
}

class PluginExitDeathTest : public ::testing::TestWithParam<ExitMoment> {};

TEST_P(PluginExitDeathTest, AnExitOnAnotherThreadEndsWithItsStatusAndNoSanitizerReport)
{
    // The leak check at exit stays on: it scans the stacks and thread-locals of the plug-in's
    // threads, which still run (the runtime's reading of their dynamic TLS is mended in
    // platform/linux/sanitizer_options.cpp).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitOnAnotherThread(GetParam()), ::testing::ExitedWithCode(7),
                ::testing::Not(::testing::ContainsRegex("Sanitizer|runtime error")));
}

INSTANTIATE_TEST_SUITE_P(Moments, PluginExitDeathTest,
                         ::testing::Values(ExitMoment::RightAfterTheStart, ExitMoment::MonitorRunning,
                                           ExitMoment::AccessoryReported),
                         [](const ::testing::TestParamInfo<ExitMoment>& info) {
                             switch (info.param) {
                             case ExitMoment::RightAfterTheStart:
                                 return std::string("RightAfterTheStart");
                             case ExitMoment::MonitorRunning:
                                 return std::string("MonitorRunning");
                             case ExitMoment::AccessoryReported:
                                 break;
                             }
                             return std::string("AccessoryReported");
                         });

// The plug-in counts as in use from the first step of its start: before the manager exists, the
// start has already written values the plug-in keeps (the protocol families, the host's HID
// environment), and an exit() on another thread at that moment must destroy nothing the start goes
// on to use. The start is held inside the create call by the step function this program exports;
// the exit then runs the exit handlers, the library's among them, and a handler of this program
// registered before the library was loaded (so run after the library's) lets the start go on and
// waits until the create call has returned and the plug-in has been stopped, so that no thread of
// it is left for the leak check at the end of the exit.
enum StartHold : int { NotArmed, Armed, Held, LetGoOn, Started, Stopped };
std::atomic<int> heldStart{NotArmed};
plugin_control::StopPluginControlFacadeFn stopHeldStart = nullptr;

// Waits until the start has moved on from `from`; a start that never does ends the child with
// `status` and says where it stopped (a lock of a destroyed value waits forever).
void awaitHeldStart(int from, int status, const char* what)
{
    if (!testing_support::eventually([from] { return heldStart.load() != from; })) {
        std::fprintf(stderr, "%s\n", what);
        std::_Exit(status);
    }
}

void letTheHeldStartGoOn()
{
    int held = Held;
    if (!heldStart.compare_exchange_strong(held, LetGoOn)) {
        std::_Exit(9); // the exit came from elsewhere
    }
    awaitHeldStart(LetGoOn, 10, "the start let go on after the exit handlers did not return");
    stopHeldStart();
    heldStart.store(Stopped);
}

[[noreturn]] void exitWhileTheStartIsInsideTheCreateCall()
{
    // The bus this program offers the plug-in is made now, so that its own exit handlers run after
    // the one below.
    sim_hid_host::bus();
    sim_hid_host::runningMonitors();
    if (std::atexit(letTheHeldStartGoOn) != 0) {
        std::_Exit(3);
    }
    auto* library = new Library;
    if (library->handle == nullptr) {
        std::fprintf(stderr, "no library: %s\n", dlerror());
        std::_Exit(4);
    }
    stopHeldStart = library->stop;
    auto* logger = new std::shared_ptr<plugin_fakes::FakePluginLogger>(std::make_shared<plugin_fakes::FakePluginLogger>());
    auto* weak = new std::weak_ptr<plugin_control::IPluginLogger>(*logger);
    heldStart.store(Armed);
    if (library->createConfig(weak) == nullptr) {
        std::_Exit(5);
    }
    if (heldStart.load() != LetGoOn) {
        std::_Exit(6); // the start was never held
    }
    heldStart.store(Started);
    awaitHeldStart(Started, 11, "the plug-in was not stopped");
    // The exit handlers end the process from here on.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

TEST(PluginStartExitDeathTest, AnExitWhileTheStartIsInsideTheCreateCallDestroysNothingItUses)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhileTheStartIsInsideTheCreateCall(), ::testing::ExitedWithCode(7),
                ::testing::Not(::testing::ContainsRegex("Sanitizer|runtime error")));
}

// A crash on one of the plug-in's own threads leaves a dump. The handler runs on the alternate
// stack every thread of the plug-in gets as it starts: a thread without one dies of a stack
// overflow with no dump. (The sanitizers give each thread a stack of their own; the crashing child
// runs without them, so that only the plug-in's own can carry the handler.)
TEST(PluginHostHidDeathTest, AStackOverflowOnAPluginThreadWritesTheCrashDump)
{
    // The crashing child runs this test again from its start: it learns the parent's folder from
    // the environment it inherits.
    constexpr const char* kDumpVariable = "PERIVOX_TEST_CRASH_DUMP";
    std::optional<testing_support::TempDataFolder> data;
    testing_support::ScopedEnvironment environment;
    std::string dump;
    if (const char* inherited = std::getenv(kDumpVariable)) {
        dump = inherited;
    } else {
        data.emplace("plugin-crash");
        dump = (data->path() / "crash.dmp").string();
        environment.set(kDumpVariable, dump);
        const char* options = std::getenv("ASAN_OPTIONS");
        environment.set("ASAN_OPTIONS", std::string(options != nullptr ? options : "") + ":use_sigaltstack=0");
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(crashOnAPluginThread(dump), ::testing::KilledBySignal(SIGSEGV), "");
    std::ifstream in(dump);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("signal 11\n", 0), 0u) << "dump: " << text;
    EXPECT_NE(text.find("backtrace\n0x"), std::string::npos) << "dump: " << text;
}

} // namespace

// Called by the plug-in at a step of its start inside the create call. Armed by the test above:
// it starts the exit on another thread and holds the start until that exit lets it go on.
extern "C" __attribute__((visibility("default"))) void perivoxPluginStartStep()
{
    int armed = Armed;
    if (!heldStart.compare_exchange_strong(armed, Held)) {
        return;
    }
    std::thread([] { std::exit(7); }).detach();
    awaitHeldStart(Held, 12, "the exit did not reach this program's handler");
}
