/*
 * Lets a test play the plug-in and the upgrade server around a device manager. Messages go in
 * through deliver; HTTP requests end in answer, which replies from tables filled by serveManifest
 * and servePackage. Results are read back from the messages recorded by host and the events kept
 * by UpgradeListener. Both can change on other threads, so they are guarded by mutexes, and tests
 * wait for them with eventually or drainTimers. SetUp puts the environment, policy and core
 * services in place before the device manager is built, and TearDown releases held requests before
 * it stops the network.
 */
#pragma once

// The real device manager, with its real cache and upgrade manager, between a recording
// accessories manager (the plug-in's side of the channel) and listeners on every delegate. The
// client-upgrade service and the package host are the loopback server reached through the test
// network manager; postponed steps run on a real timer manager whose delays the test shortens.

#include "DeviceManagerRig.h"

#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"
#include "Utilities/FileDigest.h"
#include "Utilities/TimerManager/TimerManager.h"
#include "testing/Eventually.h"
#include "testing/Gate.h"
#include "testing/HttpClientNetworkManager.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace upgrade_road_rig {

namespace fs = std::filesystem;
using device_manager_rig::message;
using testing_support::CannedReply;
using testing_support::LogCapture;
using testing_support::RecordedRequest;
using testing_support::eventually;
using UpgradeEvent = events::AccessoriesMultiUpdateEvent;

// The one path that answer looks up by query; every other path is looked up in packages.
constexpr const char* kManifestPath = "/client-upgrade/api/v1/accessories/upgrade/@me";

struct MultiUpgrade {
    UpgradeEvent event{};
    accessories_multi_upgrade record;
};

// Each callback appends under the mutex, and the list methods return copies under the same mutex,
// so a test can poll while events still arrive. Tests should use those methods instead of the
// public vectors, which need the lock.
class UpgradeListener {
public:
    void onMultiUpgrade(UpgradeEvent event, const accessories_multi_upgrade& record)
    {
        std::lock_guard lock(mutex);
        events.push_back({event, record});
    }
    void onStatus(const accessory_upg_status& status)
    {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    }
    void onStopMedia(const std::string& serial)
    {
        std::lock_guard lock(mutex);
        stopped.push_back(serial);
    }
    void onSetting(events::AccessoriesSettingEvent code, const setting_array& settings, const device_list&)
    {
        std::lock_guard lock(mutex);
        // Only the event code and the device serial are kept; the settings themselves and the
        // device list are dropped.
        settingEvents.emplace_back(code, settings.device.serial);
    }
    std::vector<MultiUpgrade> multi()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<accessory_upg_status> statusList()
    {
        std::lock_guard lock(mutex);
        return statuses;
    }
    std::vector<std::string> stoppedList()
    {
        std::lock_guard lock(mutex);
        return stopped;
    }
    std::vector<std::pair<events::AccessoriesSettingEvent, std::string>> settingList()
    {
        std::lock_guard lock(mutex);
        return settingEvents;
    }
    // Empties the four lists under one lock, so later checks see only new events. A callback still
    // waiting for the lock adds its event afterwards.
    void clear()
    {
        std::lock_guard lock(mutex);
        events.clear();
        statuses.clear();
        stopped.clear();
        settingEvents.clear();
    }

    std::mutex mutex;
    std::vector<MultiUpgrade> events;          // guarded by mutex
    std::vector<accessory_upg_status> statuses; // guarded by mutex
    std::vector<std::string> stopped;          // guarded by mutex
    std::vector<std::pair<events::AccessoriesSettingEvent, std::string>> settingEvents; // guarded by mutex
};

inline Json::Value parse(const std::string& text)
{
    Json::Value root;
    std::istringstream stream(text);
    Json::CharReaderBuilder builder;
    std::string errors;
    // A parse error fails the test and prints the text, but does not stop it: EXPECT_TRUE carries
    // on and root is still returned.
    EXPECT_TRUE(Json::parseFromStream(builder, stream, &root, &errors)) << text;
    return root;
}

inline std::string sha256Of(const std::string& bytes)
{
    return CryptoUtils::sha256({bytes}).value();
}

inline std::string readFile(const fs::path& path)
{
    return testing_support::readWholeFile(path);
}

inline void writeFile(const fs::path& path, const std::string& bytes)
{
    // Binary mode keeps the bytes exactly as given on platforms that translate line ends, which
    // matters when a digest is compared. The temporary stream closes at the end of the statement,
    // so the file is complete on return.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A multi-language manifest of the "Varen 470": English and German packages.
inline std::string multiLanguageManifest(const std::string& version, const std::string& url,
                                         const std::string& sha)
{
    // The German package differs on purpose from the English one: its checksum is the fixed text
    // "de-sha" and its address is url plus ".de", so a test can tell which package was picked.
    // Arguments are pasted in unescaped and must hold no quotes or backslashes.
    return R"({"manifest":{"version":")" + version + R"(","model":"Varen 470","components":[)" +
           R"({"name":"fw_version","version":")" + version + R"("},)" +
           R"({"name":"firmware_en_US","version":")" + version + R"(","checksum":")" + sha + R"(","location":")" +
           url + R"("},)" + R"({"name":"firmware_de_DE","version":")" + version +
           R"(","checksum":"de-sha","location":")" + url + R"(.de"}]}})";
}

// The form without components: one package, with its address and checksum directly in the manifest
// object. The arguments are pasted in unescaped here too.
inline std::string plainManifest(const std::string& model, const std::string& version, const std::string& url,
                                 const std::string& sha)
{
    return R"({"manifest":{"version":")" + version + R"(","model":")" + model + R"(","packageLocation":")" + url +
           R"(","checksum":")" + sha + R"("}})";
}

class UpgradeRoad : public ::testing::Test {
protected:
    // Stands in for the manager's manifestReadyDelay. A drainTimers call meant to cover that step
    // needs a longer time than this.
    static constexpr std::chrono::milliseconds kDelay{60};

    void SetUp() override
    {
        // The log capture is shared by all tests in the process, so lines from an earlier test
        // would otherwise reach expectNoAddressLogged.
        LogCapture::instance().clear();
        fs::create_directories(dataFolder());
        environment.set("VAREN_PERIVOX_DATA_DIR", dataFolder().string());
        // The server starts before the policy file is written because its address goes into that
        // file.
        server = testing_support::LoopbackHttpServer::plain(
            [this](const RecordedRequest& request) { return answer(request); });
        const auto policy = folder.path() / "policy.json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a policy store opens it.
        std::ofstream(policy)
            << R"({"HKEY_LOCAL_MACHINE":{"Software\\Varen\\Varen Perivox":{"ClientUpgradeUrl":{"type":"REG_SZ","value":")"
            << server->url() << R"("}}}})";
        // The path is captured by value because the local variable is gone once SetUp returns,
        // while the factory stays registered until TearDown resets it.
        RegistryUtils::policyStore.set(
            [policy] { return platform::PolicyStore(policy, platform::PolicyStore::Ownership::TrustAnyOwner); });
        core->setNetworkManager(network);
        core->setTimerManager(timers);
        core->setFeatureSettingsManager(settings);
        using Manager = accessories::IAccessoriesManager;
        // The listeners are attached before makeDevices, so events raised while the device manager
        // is being built are recorded too.
        host->mMultiUpgradeEvent->add(
            Manager::MultiUpgradeDelegate::entry_from_member_function(listener, &UpgradeListener::onMultiUpgrade));
        host->mUpgradeStatusEvent->add(
            Manager::UpgradeStatusDelegate::entry_from_member_function(listener, &UpgradeListener::onStatus));
        host->mStopMediaStreamEvent->add(
            Manager::StopMediaStreamDelegate::entry_from_member_function(listener, &UpgradeListener::onStopMedia));
        host->mSettingEvent->add(
            Manager::SettingDelegate::entry_from_member_function(listener, &UpgradeListener::onSetting));
        makeDevices({});
    }

    void TearDown() override
    {
        // Opened first: a request waiting at the gate would stay unanswered, and the shutdown
        // below could then wait for it. The policy store is reset last, when no network completion
        // can need it any more.
        holdManifests.open();
        network->shutdown(); // drains the completion thread: nothing more arrives from the network
        RegistryUtils::policyStore.reset();
    }

    // SetUp calls this with default features; a test may call it again for others. The new manager
    // is built on the same core and host before the old one is released, and events already
    // recorded stay in the listener.
    void makeDevices(AccessoriesDeviceManager::Features features)
    {
        devices = std::make_shared<AccessoriesDeviceManager>(dovra::handle<ICoreFramework>(core), host, features);
        AccessoriesDeviceManager::UpgradeTimings timings;
        timings.manifestReadyDelay = kDelay;
        // Set right after construction, before a test can deliver a message, so no postponed step
        // is scheduled with the default delay.
        devices->setUpgradeTimings(timings);
    }

    // SetUp creates this folder and names it in the environment; the Headset folder below it is
    // not created there.
    fs::path dataFolder() const { return folder.path() / "data"; }
    fs::path downloadFolder() const { return dataFolder() / "Headset"; }
    // The reference belongs to the current device manager, so fetch it again after another
    // makeDevices call.
    AccessoriesCacheManager& cache() { return *devices->cache(); }
    void deliver(const std::string& json) { devices->deviceToUIChannel(json); }

    CannedReply answer(const RecordedRequest& request)
    {
        // Whatever the test has not registered is answered with 404, which is also how a test
        // plays a missing manifest or package.
        CannedReply reply{404, {}, ""};
        bool hold = false;
        {
            std::lock_guard lock(mutex);
            const auto& table = request.path == kManifestPath ? manifests : packages;
            // Manifests are matched by the whole query text, including the order of its
            // parameters. For packages the query plays no part.
            const auto found = table.find(request.path == kManifestPath ? request.query : request.path);
            if (found != table.end()) {
                reply = found->second;
            }
            // The reply and the hold flag are read under one lock. A held request therefore
            // answers with the manifest registered when it arrived, even if the test replaces it
            // during the wait.
            hold = request.path == kManifestPath && holding;
        }
        if (hold) {
            // The wait happens outside the lock. Holding the mutex here would block serveManifest,
            // servePackage and every other request until the gate opens.
            holdManifests.wait();
        }
        return reply;
    }
    void serveManifest(const std::string& query, const std::string& body)
    {
        std::lock_guard lock(mutex);
        // Registering the same query again replaces the earlier body, so a test can publish a
        // newer manifest halfway through.
        manifests[query] = CannedReply{200, {{"Content-Type", "application/json"}}, body};
    }
    // Returns the package's address.
    std::string servePackage(const std::string& path, const std::string& bytes)
    {
        std::lock_guard lock(mutex);
        // The path is both the key compared with the request's path and the tail of the returned
        // address, so it must begin with a slash, as in "/fw/en.bin".
        packages[path] = CannedReply{200, {{"Content-Type", "application/octet-stream"}}, bytes};
        return server->url() + path;
    }
    // Queries are ignored, so with kManifestPath this counts manifest requests for all devices
    // together.
    size_t requestsTo(const std::string& path)
    {
        size_t count = 0;
        for (const auto& request : server->requests()) {
            count += request.path == path ? 1 : 0;
        }
        return count;
    }

    void addDevice(const std::string& serial, const std::string& model, const std::string& version)
    {
        // The model serves as device name and device model alike, and the connection is fixed to
        // "Wired". Values are pasted in unescaped.
        deliver(message("addDevice", R"({"deviceName":")" + model + R"(","device_model":")" + model +
                                         R"(","serial":")" + serial + R"(","softwareVersion":")" + version +
                                         R"(","connectionType":"Wired"})"));
    }
    void reportUpgradeSource(const std::string& serial, int source)
    {
        // The number travels as decimal text in quotes: source 3 is sent as "3".
        deliver(message("reportUpgradeSource", R"({"serial_num":")" + serial + R"(","upgradeSource":")" +
                                                   std::to_string(source) + R"("})"));
    }
    void requestSchema(const std::string& serial, const std::string& model, const std::string& version)
    {
        deliver(message("getZrSchemaConfig", R"({"model":")" + model + R"(","softwareVersion":")" + version +
                                                 R"(","serial":")" + serial + R"(","connectionType":"Wired"})"));
    }
    void offerUpgrade(const std::string& serial, const std::string& model, const std::string& from,
                      const std::string& to)
    {
        // The availability flag is the text "true", not a JSON boolean, and the channel is fixed
        // to "Stable".
        deliver(message("upgradeAvailable", R"({"serial_num":")" + serial + R"(","device_model":")" + model +
                                                R"(","device_name":")" + model +
                                                R"(","deviceUpgradeAvailable":"true","versionUpgradeTo":")" + to +
                                                R"(","currentVersion":")" + from +
                                                R"(","connectionType":"Wired","channel":"Stable"})"));
    }
    void reportStatus(const std::string& serial, const std::string& status, const std::string& filePath = "",
                      const std::string& upgradedTo = "1-0-0-2")
    {
        // Model and current version are fixed, so this suits only tests with a "Varen 470" at
        // 1-0-0-1. The file path alone is escaped, since a Windows path holds backslashes: C:\a
        // must be written as C:\\a inside the JSON text.
        deliver(message("notifyUpgradeStatus", R"({"serial_num":")" + serial +
                                                   R"(","device_model":"Varen 470","versionUpgradeTo":")" + upgradedTo +
                                                   R"(","currentVersion":"1-0-0-1","upgradeStatus":")" + status +
                                                   R"(","filePath":")" + device_manager_rig::jsonEscaped(filePath) +
                                                   R"("})"));
    }

    // The messages the plug-in received with that command, in order.
    std::vector<Json::Value> sent(const std::string& command)
    {
        // Returns only the params of matching messages. The host keeps its messages until
        // clearSent, so a second call returns the earlier ones again.
        std::vector<Json::Value> found;
        for (const auto& text : host->sent()) {
            const auto root = parse(text);
            if (root["cmd"].asString() == command) {
                found.push_back(root["params"]);
            }
        }
        return found;
    }
    // The codes come in order of arrival without their records, which makes a whole sequence easy
    // to compare.
    std::vector<UpgradeEvent> eventCodes()
    {
        std::vector<UpgradeEvent> codes;
        for (const auto& event : listener->multi()) {
            codes.push_back(event.event);
        }
        return codes;
    }
    // Every timer due before now has started its callback once a later one has run.
    void drainTimers(std::chrono::milliseconds after)
    {
        // The flag is shared with the callback because the timer may still fire after eventually
        // has given up and this function has returned.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        // The marker covers only timers due before it. A step postponed by 60 ms before this call
        // is covered by 100 ms, but not by 20 ms.
        auto marker = timers->createOneShotTimer(after, [ran] { *ran = true; }, DOVRA_SOURCE_LOCATION);
        EXPECT_TRUE(eventually([&] { return ran->load(); }));
    }
    // Manifest and package addresses contain the loopback address, so finding it in a log line
    // means that an address was logged. Covers the lines captured since SetUp.
    void expectNoAddressLogged()
    {
        for (const auto& line : LogCapture::instance().lines()) {
            EXPECT_EQ(line.message.find("127.0.0.1"), std::string::npos) << line.message;
        }
    }

    // Declared first and so destroyed last: the data folder and the policy file outlive the
    // members that may use them.
    testing_support::TempDataFolder folder{"upgrade-road"};
    testing_support::ScopedEnvironment environment;
    std::unique_ptr<testing_support::LoopbackHttpServer> server;
    // Work given to this core's task manager does not run by itself; a test has to drain
    // core->scheduler.
    std::shared_ptr<device_manager_rig::TaskCore> core = std::make_shared<device_manager_rig::TaskCore>();
    std::shared_ptr<testing_support::FakeFeatureSettingsManager> settings =
        std::make_shared<testing_support::FakeFeatureSettingsManager>();
    std::shared_ptr<testing_support::HttpClientNetworkManager> network =
        std::make_shared<testing_support::HttpClientNetworkManager>();
    std::shared_ptr<TimerManager> timers = std::make_shared<TimerManager>();
    // Built from core, so it has to be declared after it: members are initialised in order of
    // declaration.
    std::shared_ptr<device_manager_rig::RecordingHost> host =
        std::make_shared<device_manager_rig::RecordingHost>(dovra::handle<ICoreFramework>(core));
    std::shared_ptr<UpgradeListener> listener = std::make_shared<UpgradeListener>();
    // Declared after core, network, timers and host, so the fixture lets go of it before them.
    std::shared_ptr<AccessoriesDeviceManager> devices;
    testing_support::Gate holdManifests;
    std::mutex mutex;
    // While true, manifest requests wait at holdManifests after their reply is chosen; package
    // requests are not held.
    bool holding = false;                         // guarded by mutex
    std::map<std::string, CannedReply> manifests; // guarded by mutex; by query
    std::map<std::string, CannedReply> packages;  // guarded by mutex; by path
};

} // namespace upgrade_road_rig
