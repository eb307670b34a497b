// The host's accessories service with the real plug-in library, loaded from the build the way the
// program loads it, in an executable that exports the simulated HID bus as its HID environment:
// a simulated headset plugged on that bus is enumerated by the library, reaches the host's device
// list with its settings, takes a setting change as a HID write, upgrades from a package the
// loopback server hands out, and closes its card when unplugged.

#include "Accessories/AccessoriesManager/AccessoriesManager.h"
#include "Accessories/AccessoriesManager/AccessoriesPluginControl.h"
#include "Services/Adapters/TarskAdapter/TarskAdapter.h"
#include "Utilities/FileDigest.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/TimerManager/TimerManager.h"
#include "testing/Eventually.h"
#include "testing/FakeCloudAdapters.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"
#include "testing/FakeTimerManager.h"
#include "testing/HttpClientNetworkManager.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/SignInCloudRig.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"
#include "testing/hid/SimAccessory.h"
#include "testing/hid/SimHidHostExport.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::CannedReply;
using testing_support::LogCapture;
using testing_support::RecordedRequest;
using testing_support::eventually;

// How long a step may take before the test calls it hung. The steps cross the plug-in's process,
// its reader and writer threads, the loopback server and the task library's threads; each wait
// returns as soon as its event is seen, so the bound only limits a failing run. It is wide
// because the race-detector tree on a loaded machine has taken over 20 seconds for the upgrade.
constexpr std::chrono::minutes kHangGuard{2};

constexpr const char* kSerial = "HS-E2E-1";
// A model whose built-in schema gives the sidetone in full: its HID usage and value table.
constexpr const char* kModel = "Varen 141 MS";
constexpr uint8_t kSidetoneUsage = 34;
constexpr uint8_t kUpgradeSourceUsage = 19;
constexpr const char* kNewVersion = "1-2-3-5";
constexpr const char* kManifestPath = "/client-upgrade/api/v1/accessories/upgrade/@me";
constexpr const char* kPath = "/dev/hidraw-e2e-hs";

std::string sidetoneOf(const setting_array& settings)
{
    for (const auto& setting : settings.settings) {
        if (setting.id == "Audio.Sidetone") {
            return setting.current;
        }
    }
    return "<none>";
}

class Events {
public:
    void onSetting(events::AccessoriesSettingEvent code, const setting_array& settings, const device_list&)
    {
        std::lock_guard lock(mutex);
        settingEvents.push_back({code, settings});
    }
    void onMultiUpgrade(events::AccessoriesMultiUpdateEvent code, const accessories_multi_upgrade& record)
    {
        std::lock_guard lock(mutex);
        upgradeEvents.push_back({code, record});
    }
    std::vector<std::pair<events::AccessoriesSettingEvent, setting_array>> settings()
    {
        std::lock_guard lock(mutex);
        return settingEvents;
    }
    std::vector<std::pair<events::AccessoriesMultiUpdateEvent, accessories_multi_upgrade>> upgrades()
    {
        std::lock_guard lock(mutex);
        return upgradeEvents;
    }

    std::mutex mutex;
    std::vector<std::pair<events::AccessoriesSettingEvent, setting_array>> settingEvents;              // guarded
    std::vector<std::pair<events::AccessoriesMultiUpdateEvent, accessories_multi_upgrade>> upgradeEvents; // guarded
};

class AccessoriesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::instance().clear();
        fs::create_directories(folder.path() / "data");
        environment.set("VAREN_PERIVOX_DATA_DIR", (folder.path() / "data").string());
        server = testing_support::LoopbackHttpServer::plain([this](const RecordedRequest& request) {
            std::lock_guard lock(mutex);
            auto found = replies.find(request.path + "?" + request.query);
            if (found == replies.end()) {
                found = replies.find(request.path);
            }
            return found == replies.end() ? CannedReply{404, {}, ""} : found->second;
        });
        const auto policy = folder.path() / "policy.json";
        std::ofstream(policy)
            << R"({"HKEY_LOCAL_MACHINE":{"Software\\Varen\\Varen Perivox":{"ClientUpgradeUrl":{"type":"REG_SZ","value":")"
            << server->url() << R"("}}}})";
        RegistryUtils::policyStore.set(
            [policy] { return platform::PolicyStore(policy, platform::PolicyStore::Ownership::TrustAnyOwner); });
        std::ofstream(folder.path() / "board_serial") << "BOARD-E2E\n";
        core->setFeatureSettingsManager(settings);
        wireCloud();

        accessories::AccessoriesPluginLoader::getInstance()->setBaseFolder(testing_support::testPath("REAL_PLUGIN_BASE"));
        manager = std::make_shared<AccessoriesManager>(dovra::handle<ICoreFramework>(core));
        manager->setAdapterFactories(adapterFactories());
        manager->setBoardSerialFile(folder.path() / "board_serial");
        using Manager = accessories::IAccessoriesManager;
        manager->mSettingEvent->add(Manager::SettingDelegate::entry_from_member_function(events, &Events::onSetting));
        manager->mMultiUpgradeEvent->add(
            Manager::MultiUpgradeDelegate::entry_from_member_function(events, &Events::onMultiUpgrade));
        manager->initialize();
    }

    void TearDown() override
    {
        if (HasFailure()) {
            dump();
        }
        manager->uninitialize();
        network->shutdown();
        accessories::AccessoriesPluginLoader::getInstance()->setBaseFolder({});
        RegistryUtils::policyStore.reset();
    }

    // The cloud side: a stand-in network manager, the real timer manager and a recording reporter.
    virtual void wireCloud()
    {
        core->setNetworkManager(network);
        core->setTimerManager(timers);
    }
    virtual AccessoriesManager::AdapterFactories adapterFactories()
    {
        return {[this](dovra::handle<ICoreFramework>) { return tarsk; }, {}};
    }

    void serve(const std::string& target, const std::string& contentType, const std::string& body)
    {
        std::lock_guard lock(mutex);
        replies[target] = CannedReply{200, {{"Content-Type", contentType}}, body};
    }

    // Plugs the headset on the simulated bus; the plug-in's monitor hears it arrive.
    std::shared_ptr<testing_support::SimHidDevice> plug()
    {
        EXPECT_TRUE(eventually([] { return sim_hid_host::runningMonitors() > 0; }));
        testing_support::SimHidIdentity id;
        id.productId = 64;
        // A USB accessory gives its own serial as its USB serial, so every report names one key.
        id.serialNumber = kSerial;
        id.product = kModel;
        id.path = kPath;
        return sim_hid_host::bus()->add(id, testing_support::simAccessoryUpgradePage());
    }
    // An image the headset takes: its version sits in bytes 4 to 18.
    static std::string packageOf(const std::string& version)
    {
        std::string package(150, '\0');
        for (std::size_t i = 0; i < package.size(); ++i) {
            package[i] = static_cast<char>(i * 5 + 3);
        }
        std::fill(package.begin() + 4, package.begin() + 19, '\0');
        std::copy(version.begin(), version.end(), package.begin() + 4);
        return package;
    }
    // The stable manifest of the model, naming the package and the digest it should have.
    void serveUpgrade(const std::string& package, const std::string& sha)
    {
        serve("/pkg/fw141.bin", "application/octet-stream", package);
        serve(std::string(kManifestPath) + "?channel=stable&model=Varen%20141%20MS", "application/json",
              R"({"manifest":{"version":")" + std::string(kNewVersion) + R"(","model":")" + kModel +
                  R"(","packageLocation":")" + server->url() + R"(/pkg/fw141.bin","checksum":")" + sha + R"("}})");
    }
    // A headset that takes an image of that size, plugged and listed; empty when it was not listed.
    std::unique_ptr<testing_support::SimAccessory> plugUpgradable(std::size_t imageSize)
    {
        auto accessory = std::make_unique<testing_support::SimAccessory>(
            plug(), testing_support::SimAccessory::Identity{kSerial, kModel, "1-2-3-4", 16});
        testing_support::SimAccessory::UpgradeScript script;
        script.imageSize = imageSize;
        accessory->setUpgradeScript(script);
        sim_hid_host::arrive(kPath);
        if (!listed()) {
            return {};
        }
        // The device reports its upgrade source (cloud), which lets the host release the
        // manifest it holds for the device.
        accessory->send({0x21, 0x01, kUpgradeSourceUsage, 0x01});
        return accessory;
    }

    bool listed()
    {
        return eventually([&] {
            device_list list;
            manager->getDeviceList(list);
            return list.devices.size() == 1 && list.devices[0].serial == kSerial;
        }, kHangGuard);
    }

    // Unplugs the headset; true once its card closed. By then the plug-in has closed the device
    // and its reader and writer threads have ended, so nothing answers through a simulated
    // accessory the test is about to destroy.
    bool unplug()
    {
        sim_hid_host::bus()->remove(kPath);
        return eventually([&] {
            const auto seen = events->settings();
            return std::any_of(seen.begin(), seen.end(), [](const auto& event) {
                return event.first == events::AccessoriesSettingEvent::DeviceRemoved &&
                       event.second.device.serial == kSerial;
            });
        }, kHangGuard);
    }

    void dump()
    {
        // What both sides said, for a failure that happened somewhere between them.
        for (const auto& line : LogCapture::instance().lines()) {
            std::cerr << line.level << ": " << line.message << "\n";
        }
    }

    testing_support::TempDataFolder folder{"accessories-e2e"};
    testing_support::ScopedEnvironment environment;
    std::unique_ptr<testing_support::LoopbackHttpServer> server;
    std::mutex mutex;
    std::map<std::string, CannedReply> replies; // guarded by mutex; by path, or path and query
    std::shared_ptr<testing_support::FakeCoreFramework> core = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<testing_support::FakeFeatureSettingsManager> settings =
        std::make_shared<testing_support::FakeFeatureSettingsManager>();
    std::shared_ptr<testing_support::HttpClientNetworkManager> network =
        std::make_shared<testing_support::HttpClientNetworkManager>();
    std::shared_ptr<TimerManager> timers = std::make_shared<TimerManager>();
    std::shared_ptr<testing_support::FakeTarskAdapter> tarsk = std::make_shared<testing_support::FakeTarskAdapter>();
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<AccessoriesManager> manager;
};

TEST_F(AccessoriesEndToEnd, APluggedHeadsetIsListedTakesASettingChangeAndClosesItsCardWhenUnplugged)
{
    auto device = plug();
    testing_support::SimAccessory accessory(device, {kSerial, kModel, "1-2-3-4", 16});
    // The sidetone is left out of the capabilities the device lists: its first read would answer
    // after the change below is sent and stand in for the read-back of the written value.
    sim_hid_host::arrive(kPath);

    // Listed from the plug-in's inventory report, then given its settings once the built-in
    // schema went back to the plug-in and the plug-in answered with the device's list.
    EXPECT_TRUE(listed());
    setting_array current;
    const bool hasSettings = eventually([&] {
        return manager->getDeviceSetting(kSerial, current) && !current.settings.empty();
    }, kHangGuard);
    EXPECT_TRUE(hasSettings);
    // The connected report went on to device management.
    const auto posts = tarsk->posts();
    ASSERT_FALSE(posts.empty());
    ASSERT_FALSE(posts[0].inventories.empty());
    EXPECT_EQ(posts[0].inventories[0].at("serial"), kSerial);
    EXPECT_EQ(posts[0].inventories[0].at("connectionStatus"), "connected");

    // The change goes to the device as a v2 set of the sidetone usage, and the device's answer to
    // the read-back returns as a settings event carrying the new value.
    const auto before = device->writes().size();
    manager->updateAccessorySetting(kSerial, update_setting{"Audio.Sidetone", {{"value", "High", "string", 3}}}, true);
    const testing_support::HidBytes setHigh = {0x20, 0x00, kSidetoneUsage, 0x03};
    EXPECT_TRUE(eventually([&] {
        const auto writes = device->writes();
        return std::any_of(writes.begin() + static_cast<std::ptrdiff_t>(before), writes.end(), [&](const auto& write) {
            return write.size() >= setHigh.size() && std::equal(setHigh.begin(), setHigh.end(), write.begin());
        });
    }));
    EXPECT_EQ(accessory.value(kSidetoneUsage), testing_support::HidBytes{0x03});
    EXPECT_TRUE(eventually([&] {
        for (const auto& [code, settings] : events->settings()) {
            if (code == events::AccessoriesSettingEvent::SettingsChanged && settings.device.serial == kSerial &&
                sidetoneOf(settings) == "High") {
                return true;
            }
        }
        return false;
    }));
    ASSERT_TRUE(manager->getDeviceSetting(kSerial, current));
    EXPECT_EQ(sidetoneOf(current), "High");

    EXPECT_TRUE(unplug());
    device_list after;
    manager->getDeviceList(after);
    EXPECT_TRUE(after.devices.empty());
}

TEST_F(AccessoriesEndToEnd, AConfirmedUpgradeDownloadsTheCheckedPackageAndFlashesTheHeadset)
{
    const auto package = packageOf(kNewVersion);
    serveUpgrade(package, CryptoUtils::sha256({package}).value());
    const auto accessory = plugUpgradable(package.size());
    ASSERT_TRUE(accessory);

    const bool offered = eventually([&] {
        const auto seen = events->upgrades();
        return std::any_of(seen.begin(), seen.end(), [](const auto& event) {
            // The device reports no locale, so the offer is raised as one of another locale.
            return event.first == events::AccessoriesMultiUpdateEvent::UpgradeAvailableOtherLocale &&
                   event.second.version == kNewVersion;
        });
    }, kHangGuard);
    ASSERT_TRUE(offered);
    manager->doAccessoriesFirmwareUpdate("", "", "", kSerial, false);
    const bool done = eventually([&] {
        const auto seen = events->upgrades();
        return std::any_of(seen.begin(), seen.end(), [](const auto& event) {
            return event.first == events::AccessoriesMultiUpdateEvent::UpgradeSuccess;
        });
    }, kHangGuard);
    EXPECT_TRUE(done);
    EXPECT_EQ(accessory->receivedImage(), testing_support::HidBytes(package.begin(), package.end()));
    // Neither side wrote the package's or the service's address into the log.
    EXPECT_TRUE(LogCapture::instance().neverMentions(server->url()));
    EXPECT_TRUE(unplug());
}

TEST_F(AccessoriesEndToEnd, APackageThatDoesNotMatchItsDigestIsNeitherOfferedNorFlashed)
{
    auto package = packageOf(kNewVersion);
    const auto sha = CryptoUtils::sha256({package}).value();
    package.back() ^= 0x01; // one bit changed on the way
    serveUpgrade(package, sha);
    const auto accessory = plugUpgradable(package.size());
    ASSERT_TRUE(accessory);
    // The download completes, its digest is refused, and the host gives up on this image.
    ASSERT_TRUE(eventually([&] {
        return LogCapture::instance().count(std::string("fail to dowload image for serial:") + kSerial, "Debug") > 0;
    }, kHangGuard));
    EXPECT_EQ(LogCapture::instance().count("incorrect sha256", "Error"), 1u);
    EXPECT_EQ(LogCapture::instance().count("\"cmd\":\"imageReady\""), 0u);
    EXPECT_TRUE(events->upgrades().empty());
    EXPECT_EQ(accessory->receivedImage(), testing_support::HidBytes(package.size(), 0));
    const auto downloads = folder.path() / "data" / "Headset";
    EXPECT_TRUE(!fs::exists(downloads) || fs::is_empty(downloads));
    EXPECT_TRUE(unplug());
}

// The same road with the program's own device-management reporter over the real network hub and
// request manager, device management being a loopback HTTPS server of the run-time test authority,
// and a manual clock for the delay after sign-in.
class InventoryReportingEndToEnd : public AccessoriesEndToEnd {
protected:
    static constexpr const char* kInstallation = "3c7d2f9a-1b4e-4f6a-8d2c-5e9b0a1c7f34";
    static constexpr const char* kOrg = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";

    void wireCloud() override
    {
        core->setTimerManager(clock);
        core->setInstallationIdentifier(kInstallation);
        settings->set("orgUuid", kOrg);
        cloud = std::make_unique<signin_testing::HubRig>(core);
        cloud->catalogue->setServiceUrl(TarskAdapter::kDeviceManagementService, cloud->server->url());
        cloud->setReply([](const RecordedRequest& request) {
            if (request.path.rfind("/organization/", 0) != 0) {
                return signin_testing::jsonReply(404, "");
            }
            return signin_testing::jsonReply(200, R"({"duration":600,"peripherals":[{"serial":")" +
                                                      std::string(kSerial) + R"("}]})");
        });
    }
    AccessoriesManager::AdapterFactories adapterFactories() override { return {&TarskAdapter::create, {}}; }

    // The documents device management received, in arrival order.
    std::vector<web::json::value> statusPosts()
    {
        std::vector<web::json::value> documents;
        for (const auto& request : cloud->server->requests()) {
            EXPECT_EQ(request.rawPath, std::string("/organization/") + kOrg + "/devices/" + kInstallation + "/status/");
            documents.push_back(web::json::value::parse(request.body));
        }
        return documents;
    }
    // The connection status of the reported headset in each document the adapter sent, in order.
    static std::vector<std::string> sentStatuses()
    {
        std::vector<std::string> statuses;
        for (const auto& line : LogCapture::instance().lines()) {
            if (line.message.rfind("JSON:", 0) != 0) {
                continue;
            }
            const auto document = web::json::value::parse(line.message.substr(5));
            for (const auto& peripheral : document.at("peripherals").as_array()) {
                if (peripheral.at("serial").as_string() == kSerial) {
                    statuses.push_back(peripheral.at("connectionStatus").as_string());
                }
            }
        }
        return statuses;
    }
    static size_t queuedReports() { return LogCapture::instance().count("Not ready to post inventory", "Debug"); }
    static bool refreshReachedThePlugin()
    {
        return eventually([] {
            return LogCapture::instance().contains(std::string("require inventory refresh for device [") + kSerial +
                                                   "] after 600 seconds");
        });
    }

    std::shared_ptr<testing_support::FakeTimerManager> clock = std::make_shared<testing_support::FakeTimerManager>();
    std::unique_ptr<signin_testing::HubRig> cloud;
};

TEST_F(InventoryReportingEndToEnd, ReportsGoOut500msAfterSignInInOrderAndTheServersDurationReachesThePlugin)
{
    auto device = plug();
    testing_support::SimAccessory accessory(device, {kSerial, kModel, "1-2-3-4", 16});
    sim_hid_host::arrive(kPath);
    ASSERT_TRUE(listed());
    // Signed out: the plug-in's reports wait in the reporter.
    ASSERT_TRUE(eventually([] { return queuedReports() > 0; }));
    const size_t queued = queuedReports();
    EXPECT_TRUE(cloud->server->requests().empty());

    manager->onUserLogin();
    clock->advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(sentStatuses().empty());
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return cloud->server->requests().size() >= queued; }));
    const auto posted = statusPosts();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted[0].at("peripherals").at(0).at("serial").as_string(), kSerial);
    EXPECT_EQ(posted[0].at("product").as_string(), "Varen-Perivox");
    EXPECT_EQ(sentStatuses(), std::vector<std::string>(sentStatuses().size(), "connected"));
    EXPECT_TRUE(refreshReachedThePlugin());

    // Unplugged while signed out: the report waits for the next sign-in and goes after the others.
    manager->onUserLogout();
    const size_t sentBefore = sentStatuses().size();
    const size_t queuedBefore = queuedReports();
    EXPECT_TRUE(unplug());
    ASSERT_TRUE(eventually([&] { return queuedReports() > queuedBefore; }));
    EXPECT_EQ(sentStatuses().size(), sentBefore);
    manager->onUserLogin();
    clock->advance(std::chrono::milliseconds(500));
    const auto statuses = sentStatuses();
    ASSERT_GT(statuses.size(), sentBefore);
    EXPECT_EQ(statuses.back(), "disconnected");
    // Neither the request's address nor the installation reached the log.
    EXPECT_TRUE(LogCapture::instance().neverMentions(kInstallation));
    EXPECT_TRUE(LogCapture::instance().neverMentions(cloud->server->url() + "/organization"));
}

} // namespace
