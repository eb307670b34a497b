// The real plug-in library, loaded the way the host loads it into a program that exports a HID
// environment over the simulated bus: the plug-in takes that bus and its hot-plug monitor in
// place of hidraw and udev, so a simulated accessory plugged here is enumerated by the library's
// own device manager and reaches the host as device messages, and its unplugging closes it.

#include "platform/host_hid_environment.h"
#include "plugin_control/plugin_exports.h"
#include "testing/Eventually.h"
#include "testing/hid/SimAccessory.h"
#include "testing/hid/SimHidHostExport.h"
#include "testing/plugin/fake_plugin_host.h"
#include "testing/plugin/fake_plugin_logger.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <memory>

namespace {

struct Library {
    Library()
    {
        handle = dlopen(PLUGIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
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
    void* handle = nullptr;
    plugin_control::CreatePluginControlFacadeFn createControl = nullptr;
    plugin_control::CreatePluginConfigFacadeFn createConfig = nullptr;
    plugin_control::StopPluginControlFacadeFn stop = nullptr;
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

    auto logger = std::make_shared<plugin_fakes::FakePluginLogger>();
    std::weak_ptr<plugin_control::IPluginLogger> weak = logger;
    auto sink = std::make_shared<plugin_fakes::FakePluginConfig>();
    auto* config = library.createConfig(&weak);
    ASSERT_NE(config, nullptr);
    config->setPluginConfig(sink);
    ASSERT_NE(library.createControl(&weak), nullptr);
    ASSERT_TRUE(testing_support::eventually([] { return sim_hid_host::runningMonitors() > 0; }));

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

} // namespace
