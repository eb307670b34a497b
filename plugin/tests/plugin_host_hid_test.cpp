// The real plug-in library, loaded the way the host loads it into a program that exports a HID
// environment over the simulated bus: the plug-in takes that bus and its hot-plug monitor in
// place of hidraw and udev, so a simulated accessory plugged here is enumerated by the library's
// own device manager and reaches the host as device messages, and its unplugging closes it.

#include "platform/host_hid_environment.h"
#include "plugin_control/plugin_exports.h"
#include "testing/Eventually.h"
#include "testing/ProcessThreads.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"
#include "testing/hid/SimAccessory.h"
#include "testing/hid/SimHidHostExport.h"
#include "testing/hid/SimZibAdapter.h"
#include "testing/plugin/fake_plugin_host.h"
#include "testing/plugin/fake_plugin_logger.h"
#include "Utilities/FileDigest.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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
    explicit StartedPlugin(Library& library)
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
    std::shared_ptr<plugin_fakes::FakePluginConfig> sink = std::make_shared<plugin_fakes::FakePluginConfig>();
    plugin_control::IPluginConfigCallback* config = nullptr;
    bool started = false;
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

    testing_support::SimHidIdentity id;
    id.productId = 64;
    id.serialNumber = "E2E-HID-1";
    id.product = "Varen 461";
    id.path = "/dev/hidraw-e2e-1";
    auto device = sim_hid_host::bus()->add(id, testing_support::simAccessoryUpgradePage());
    testing_support::SimAccessory accessory(device, {"HS-E2E-1", "Varen 461", "1-2-3-4", 16});
    sim_hid_host::arrive(id.path);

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

    sim_hid_host::bus()->remove(id.path);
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

} // namespace
