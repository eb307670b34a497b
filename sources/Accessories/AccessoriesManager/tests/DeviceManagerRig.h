#pragma once

// A device manager between a recording accessories manager and a listener on its delegates, for
// the tests of device messages, setting requests and queries. The accessories manager is never
// initialised: no plug-in is loaded, and what it would send to the plug-in is recorded instead.

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"
#include "Accessories/AccessoriesManager/AccessoriesDeviceManager.h"
#include "Accessories/AccessoriesManager/AccessoriesManager.h"
#include "Services/Network/TaskManager.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"
#include "testing/LogCapture.h"
#include "testing/ManualScheduler.h"
#include "testing/TempDataFolder.h"
#include "Utilities/PolicyValues.h"

#include <fstream>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace device_manager_rig {

// The core with named task managers whose work runs only when the test drains the scheduler.
class TaskCore : public testing_support::FakeCoreFramework {
public:
    std::shared_ptr<network::ITaskManager> getTaskManager(const std::string& name) override
    {
        std::lock_guard lock(mutex);
        askedFor.push_back(name);
        if (!tasks) {
            tasks = std::make_shared<network::TaskManager>(name, scheduler);
        }
        return tasks;
    }

    std::shared_ptr<testing_support::ManualScheduler> scheduler = std::make_shared<testing_support::ManualScheduler>();
    std::mutex mutex;
    std::vector<std::string> askedFor;             // guarded by mutex
    std::shared_ptr<network::ITaskManager> tasks; // guarded by mutex
};

class RecordingHost : public AccessoriesManager {
public:
    using AccessoriesManager::AccessoriesManager;
    void sendJsonToPlugin(const std::string& json) override
    {
        std::lock_guard lock(mutex);
        messages.push_back(json);
    }
    // Inventory reports handed on for device management, as "status serial dockSerial".
    void reportInventory(const std::map<std::string, std::string>& headset,
                         const std::map<std::string, std::string>& dock) override
    {
        const auto text = [](const std::map<std::string, std::string>& map, const char* key) {
            const auto found = map.find(key);
            return found == map.end() ? std::string("-") : found->second;
        };
        std::lock_guard lock(mutex);
        inventories.push_back(text(headset, "connectionStatus") + " " + text(headset, "serial") + " " +
                              text(dock, "serial"));
    }
    std::vector<std::string> forwarded()
    {
        std::lock_guard lock(mutex);
        return inventories;
    }
    bool isAdminModeEnabled() const override { return admin; }
    bool isRunAsService() const override { return service; }
    std::vector<std::string> sent()
    {
        std::lock_guard lock(mutex);
        return messages;
    }
    void clearSent()
    {
        std::lock_guard lock(mutex);
        messages.clear();
    }

    std::atomic<bool> admin{false};
    std::atomic<bool> service{false};
    std::mutex mutex;
    std::vector<std::string> messages;    // guarded by mutex
    std::vector<std::string> inventories; // guarded by mutex
};

struct SettingEvent {
    events::AccessoriesSettingEvent code{};
    setting_array settings;
    device_list devices;
};

class Listener {
public:
    void onSetting(events::AccessoriesSettingEvent code, const setting_array& settings, const device_list& devices)
    {
        std::lock_guard lock(mutex);
        settingEvents.push_back({code, settings, devices});
    }
    void onStatus(const accessory_upg_status& status)
    {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    }
    void onLogsCollected()
    {
        std::lock_guard lock(mutex);
        ++logCompletions;
    }
    std::vector<SettingEvent> settings()
    {
        std::lock_guard lock(mutex);
        return settingEvents;
    }

    std::mutex mutex;
    std::vector<SettingEvent> settingEvents;  // guarded by mutex
    std::vector<accessory_upg_status> statuses; // guarded by mutex
    int logCompletions = 0;                   // guarded by mutex
};

// Records the steps that the upgrade and inventory work fills in.
class RecordingDeviceManager : public AccessoriesDeviceManager {
public:
    using AccessoriesDeviceManager::AccessoriesDeviceManager;

    void inventoryReport(const TextMap&, const TextMap&, const std::string&, const std::string& serial) override
    {
        record("inventoryReport " + serial);
    }
    void downloadManifest(const device_setting_upgrading_info& info) override
    {
        record("downloadManifest " + info.serial_num + " " + info.headset_serial + " " + info.channel);
    }
    void downloadImage(const device_setting_upgrading_info& info) override { record("downloadImage " + info.serial_num); }
    void upgradeAvailable(const device_setting_upgrading_info& info) override
    {
        record("upgradeAvailable " + info.serial_num);
    }
    void onDownloadProgress(const device_setting_upgrading_info& info) override
    {
        record("onDownloadProgress " + info.serial_num);
    }
    void firmwareUpgradeStatus(const device_setting_upgrading_info& info) override
    {
        record("firmwareUpgradeStatus " + info.serial_num);
    }
    void onDeviceRebooting(const device_setting_upgrading_info& info) override
    {
        record("onDeviceRebooting " + info.serial_num);
    }
    void requestDownloadManifest(const std::string& serial, std::string model, const std::string&,
                                 const std::string&, const std::string& connectionType,
                                 const std::string& channel) override
    {
        record("requestDownloadManifest " + serial + " " + model + " " + connectionType + " " + channel);
    }
    std::vector<std::string> steps()
    {
        std::lock_guard lock(mutex);
        return recorded;
    }
    void clearSteps()
    {
        std::lock_guard lock(mutex);
        recorded.clear();
    }

private:
    void record(std::string step)
    {
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(step));
    }
    std::mutex mutex;
    std::vector<std::string> recorded; // guarded by mutex
};

// The machine's management key suffix, for as long as the object lives.
class ScopedManagementSuffix {
public:
    explicit ScopedManagementSuffix(const std::string& suffix)
    {
        const auto file = folder.path() / "policy.json";
        std::ofstream(file) << R"({"HKEY_LOCAL_MACHINE":{"Software\\Varen\\Varen Perivox":{"ManagementKeySuffix":)"
                            << R"({"type":"REG_SZ","value":")" << suffix << R"("}}}})";
        RegistryUtils::policyStore.set(
            [file] { return platform::PolicyStore(file, platform::PolicyStore::Ownership::TrustAnyOwner); });
    }
    ~ScopedManagementSuffix() { RegistryUtils::policyStore.reset(); }

private:
    testing_support::TempDataFolder folder;
};

// A text as it stands inside a JSON string, without the quotes.
inline std::string jsonEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// One plug-in message.
inline std::string message(const std::string& cmd, const std::string& params)
{
    return R"({"cmd":")" + cmd + R"(","params":)" + params + "}";
}

// DeviceManager is the recording stand-in, or the real device manager where a test runs its
// upgrade or inventory steps.
template <typename DeviceManager>
struct BasicRig {
    explicit BasicRig(AccessoriesDeviceManager::Features features = {})
    {
        testing_support::LogCapture::instance().clear();
        core->setFeatureSettingsManager(settings);
        using Manager = accessories::IAccessoriesManager;
        host->mSettingEvent->add(Manager::SettingDelegate::entry_from_member_function(listener, &Listener::onSetting));
        host->mUpgradeStatusEvent->add(
            Manager::UpgradeStatusDelegate::entry_from_member_function(listener, &Listener::onStatus));
        host->mLogCollectionCompletedEvent->add(
            Manager::LogCollectionCompletedDelegate::entry_from_member_function(listener, &Listener::onLogsCollected));
        devices = std::make_shared<DeviceManager>(dovra::handle<ICoreFramework>(core), host, features);
    }
    // Work a test left on the core's queue runs before the rig goes, so none outlives it.
    ~BasicRig() { core->scheduler->drain(); }
    BasicRig(const BasicRig&) = delete;
    BasicRig& operator=(const BasicRig&) = delete;

    AccessoriesCacheManager& cache() { return *devices->cache(); }
    void deliver(const std::string& json) { devices->deviceToUIChannel(json); }

    std::shared_ptr<TaskCore> core = std::make_shared<TaskCore>();
    std::shared_ptr<testing_support::FakeFeatureSettingsManager> settings =
        std::make_shared<testing_support::FakeFeatureSettingsManager>();
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>(dovra::handle<ICoreFramework>(core));
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    std::shared_ptr<DeviceManager> devices;
};

using Rig = BasicRig<RecordingDeviceManager>;

} // namespace device_manager_rig
