// The device manager itself: its construction and answers, the routing of the plug-in's messages by
// their "cmd", and the delegates of the accessories manager it fires. The handlers, the setting
// requests and the upgrade steps are in the other AccessoriesDevice*.cpp files.

#include "Accessories/AccessoriesManager/AccessoriesDeviceManager.h"

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"
#include "Accessories/AccessoriesManager/AccessoriesCacheText.h"
#include "Accessories/AccessoriesManager/AccessoriesConfigManager.h"
#include "Accessories/AccessoriesManager/DeviceJsonCodec.h"
#include "Accessories/AccessoriesManager/DeviceJsonDecoders.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Utilities/RootLogger.h"

#include <algorithm>
#include <exception>

namespace {

// The commands in the order the dispatcher knows them, with the feature that gates each.
enum class Gate { Always, Advanced, Firmware };
// One row of the command table: the exact "cmd" text and the feature switch that must be on for
// it.
struct Command {
    const char* name;
    Gate gate;
};
// Both findCommand and commandNames read this table. A new command needs a row here and a branch
// in dispatch: without the row deviceToUIChannel drops the message as unknown, and without the
// branch dispatch ends without doing anything. The names must match the plug-in's spelling letter
// for letter, "reportLogFecthStatus" included.
constexpr Command kCommands[] = {
    {"reportInventory", Gate::Always},       {"updatePrivacy", Gate::Always},
    {"reportConfig", Gate::Advanced},        {"getZrConfig", Gate::Advanced},
    {"getZrSchemaConfig", Gate::Advanced},   {"downloadManifest", Gate::Firmware},
    {"downloadImage", Gate::Firmware},       {"upgradeAvailable", Gate::Firmware},
    {"notifyDownloadStatus", Gate::Firmware}, {"notifyUpgradeStatus", Gate::Firmware},
    {"notifyDeviceRebooting", Gate::Firmware}, {"updateSetting", Gate::Advanced},
    {"reportLogFecthStatus", Gate::Always},  {"reportLanguageList", Gate::Always},
    {"addDevice", Gate::Always},             {"removeDevice", Gate::Always},
    {"updateFriendlyName", Gate::Always},    {"setChannel", Gate::Always},
    {"reportColorCode", Gate::Always},       {"reportPropChange", Gate::Always},
    {"reportUpgradeSource", Gate::Always},
};

// Compares whole names, case included. The returned pointer refers to the constant table and stays
// valid for the life of the program; an unknown name gives nullptr, which callers must test.
const Command* findCommand(const std::string& name)
{
    for (const auto& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

} // namespace

// Builds a settings object that identifies a device but has no settings filled in, which is enough
// for the DeviceRemoved events. The same value serves as device id and as serial.
setting_array AccessoriesDeviceManager::deviceOnly(const std::string& deviceId, const std::string& name, bool privacy)
{
    setting_array settings;
    settings.device.device_id = deviceId;
    settings.device.serial = deviceId;
    settings.device.device_name = name;
    settings.device.privacy = privacy;
    return settings;
}

// Forwards to the full constructor with value-initialised Features, so there is one place where
// the members are set up.
AccessoriesDeviceManager::AccessoriesDeviceManager(dovra::handle<ICoreFramework> core,
                                                   std::weak_ptr<accessories::IAccessoriesManager> manager)
    : AccessoriesDeviceManager(std::move(core), std::move(manager), Features{})
{
}

// Members are initialised in the order the class declares them, not in the order of this list.
// mConfigManager must be declared before mUpgradeManager, which receives it, and mCoreFramework
// after both, because it moves from core and would leave them an emptied handle.
AccessoriesDeviceManager::AccessoriesDeviceManager(dovra::handle<ICoreFramework> core,
                                                   std::weak_ptr<accessories::IAccessoriesManager> manager,
                                                   Features features)
    : mFeatures(features), mAccessoriesManager(std::move(manager)),
      mCacheManager(std::make_shared<AccessoriesCacheManager>()),
      mConfigManager(std::make_shared<AccessoriesConfigManager>(core)),
      mUpgradeManager(std::make_shared<HeadsetUpgradeManager>(core, mConfigManager)),
      mCoreFramework(std::move(core))
{
}

AccessoriesDeviceManager::~AccessoriesDeviceManager() = default;

// Lists the commands in table order, including those whose feature is switched off, so a name in
// this list can still be refused by commandEnabled. The list is built once, on the first call, and
// the returned reference stays valid afterwards.
const std::vector<std::string>& AccessoriesDeviceManager::commandNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const auto& command : kCommands) {
            all.emplace_back(command.name);
        }
        return all;
    }();
    return names;
}

void AccessoriesDeviceManager::setManagementToken(const dovra::encrypted_std_string& token)
{
    mManagementToken = token;
}

void AccessoriesDeviceManager::setUpgradeTimings(const UpgradeTimings& timings)
{
    mManifestReadyDelayMs = timings.manifestReadyDelay.count();
    mManifestWaitBoundMs = timings.manifestWaitBound.count();
}

dovra::encrypted_std_string AccessoriesDeviceManager::managementToken() const
{
    return mManagementToken;
}

// Returns null once the accessories manager is gone. Callers keep the returned pointer in a local
// variable while they use it, so the manager cannot be destroyed in the middle of a call.
std::shared_ptr<accessories::IAccessoriesManager> AccessoriesDeviceManager::lockManager()
{
    return mAccessoriesManager.lock();
}

// The callback captures a copy of the weak pointer and not this object. It can therefore run after
// the device manager is destroyed, and holding on to it does not keep the accessories manager
// alive.
AccessoriesDeviceManager::JsonCallback AccessoriesDeviceManager::plainAnswer()
{
    return [manager = mAccessoriesManager](const std::string& json) {
        if (auto locked = manager.lock()) {
            locked->sendJsonToPlugin(json);
            return;
        }
        DOVRA_LOG_WARN("accessories manager gone, answer dropped");
    };
}

// Unlike plainAnswer, this callback does nothing once the device manager itself is gone. It relies
// on weak_from_this, so the object must be owned by a shared_ptr; otherwise the weak pointer is
// empty and each answer is dropped.
AccessoriesDeviceManager::JsonCallback AccessoriesDeviceManager::guardedAnswer(std::function<void()> followUp)
{
    return [weakSelf = weak_from_this(), followUp = std::move(followUp)](const std::string& json) {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        // self is held until the lambda returns, so a followUp that uses this object finds it
        // alive. followUp also runs when plainAnswer dropped the text because the accessories
        // manager was gone.
        self->plainAnswer()(json);
        // Calling an empty std::function would throw, and callers such as getLogBundle pass no
        // follow-up.
        if (followUp) {
            followUp();
        }
    };
}

// Routing.

bool AccessoriesDeviceManager::commandEnabled(const std::string& command) const
{
    // With advancedSetting off and firmwareUpgrade on, "reportConfig" is refused while
    // "downloadImage" and "reportInventory" are let through. A name missing from the table is
    // refused whatever the features are.
    const auto* found = findCommand(command);
    if (!found) {
        return false;
    }
    switch (found->gate) {
    case Gate::Advanced:
        return mFeatures.advancedSetting;
    case Gate::Firmware:
        return mFeatures.firmwareUpgrade;
    case Gate::Always:
        break;
    }
    return true;
}

void AccessoriesDeviceManager::deviceToUIChannel(const std::string& json)
{
    // A device message must never unwind into the plug-in: whatever a decoder or handler raises
    // ends this message only.
    try {
        // Routing goes by the message's own "cmd": a command name may also appear inside a value
        // (a friendly name, a Bluetooth name) and must not decide where the message goes.
        const std::string command = device_json::commandOf(json);
        // A known command whose feature is off ends here in the same way as an unknown one: it is
        // logged and no handler sees it.
        if (!commandEnabled(command)) {
            DOVRA_LOG_DEBUG("Unknown json_payload " + device_json::loggableDeviceMessage(json));
            return;
        }
        dispatch(command, json);
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR(std::string("device message dropped: ") + e.what());
    } catch (...) {
        // Catches what does not derive from std::exception, so there is no text to log.
        DOVRA_LOG_ERROR("device message dropped");
    }
}

// Shared path of the six firmware commands: log, decode into a fresh info, then call the given
// member function. A message that fails to decode never reaches its handler. The template is
// defined in this source file, so it is instantiated from dispatch here and not from other source
// files.
template <typename Decode, typename Handle>
void AccessoriesDeviceManager::onUpgradeMessage(const std::string& json, const char* enterLine,
                                                const char* failureLine, Decode decode, Handle handle)
{
    // A null enterLine means that no entry line is logged, as for downloadManifest and
    // downloadImage.
    if (enterLine) {
        DOVRA_LOG_DEBUG(enterLine);
    }
    device_setting_upgrading_info info;
    if (!decode(json, info)) {
        DOVRA_LOG_DEBUG(failureLine + device_json::loggableDeviceMessage(json));
        return;
    }
    (this->*handle)(info);
}

// Does no gating of its own, so it must be reached through deviceToUIChannel, which checks the
// command and catches what the decoders and handlers throw. The names repeat those in kCommands
// and have to be kept in step with them.
void AccessoriesDeviceManager::dispatch(const std::string& command, const std::string& json)
{
    using M = AccessoriesDeviceManager;
    if (command == "reportInventory") {
        // The status and the serial arrive as separate arguments beside the two maps, and
        // inventoryReport bases its connected and disconnected steps on these arguments.
        device_json::decodeReportInventory(json, [this](const TextMap& headset, const TextMap& dock,
                                                        const std::string& status, const std::string& serial) {
            inventoryReport(headset, dock, status, serial);
        });
    } else if (command == "updatePrivacy") {
        onPrivacy(json);
    } else if (command == "reportConfig") {
        onConfigReport(json);
    } else if (command == "getZrConfig") {
        onConfigRequest(json);
    } else if (command == "getZrSchemaConfig") {
        onSchemaRequest(json);
    } else if (command == "downloadManifest") {
        DOVRA_LOG_INFO("deviceToUi: cmd " + command);
        // The decoder and the handler must belong to the same command. All six pairs have fitting
        // types, so the compiler would not notice a mix-up.
        onUpgradeMessage(json, nullptr, "fail to decode download manifest ", device_json::decodeDownloadManifest,
                         &M::downloadManifest);
    } else if (command == "downloadImage") {
        onUpgradeMessage(json, nullptr, "fail to decode json ", device_json::decodeDownloadImage, &M::downloadImage);
    } else if (command == "upgradeAvailable") {
        onUpgradeMessage(json, "upgrade available ", "fail to decode upgradeAvailable ",
                         device_json::decodeUpgradeAvailable, &M::upgradeAvailable);
    } else if (command == "notifyDownloadStatus") {
        onUpgradeMessage(json, "download status", "fail to decode download progress ",
                         device_json::decodeDownloadStatus, &M::onDownloadProgress);
    } else if (command == "notifyUpgradeStatus") {
        onUpgradeMessage(json, "upgrade status", "fail to decode upgrade status ", device_json::decodeUpgradeStatus,
                         &M::firmwareUpgradeStatus);
    } else if (command == "notifyDeviceRebooting") {
        onUpgradeMessage(json, "rebooting", "fail to decode device rebooting ", device_json::decodeDeviceRebooting,
                         &M::onDeviceRebooting);
    } else if (command == "updateSetting") {
        // All seven arguments are strings, so a changed order would still compile and put values
        // in the wrong fields.
        device_json::decodeUpdateSetting(json, [this](const std::string& setting, const std::string& product,
                                                      const std::string& model, const std::string& version,
                                                      const std::string& serial, const std::string& dockSerial,
                                                      const std::string& connectionType) {
            settingUpdateFromDevice(setting, product, model, version, serial, dockSerial, connectionType);
        });
    } else if (command == "reportLogFecthStatus") {
        onLogFetchStatus(json);
    } else if (command == "reportLanguageList") {
        onLanguageList(json);
    } else if (command == "addDevice") {
        // info is declared outside the try block so that the fields filled before an exception
        // survive it and reach deviceAdded. An exception from deviceAdded itself is not caught
        // here and ends the message in deviceToUIChannel.
        device_info info;
        try {
            device_json::decodeAddDevice(json, info);
        } catch (const std::exception& e) {
            // The device is added with what could be read.
            DOVRA_LOG_WARN(std::string("addDevice partly decoded: ") + e.what());
        }
        deviceAdded(info);
    } else if (command == "removeDevice") {
        onDeviceRemoved(json);
    } else if (command == "updateFriendlyName") {
        onFriendlyName(json);
    } else if (command == "setChannel") {
        onChannelChanged(json);
    } else if (command == "reportColorCode") {
        onColorCode(json);
    } else if (command == "reportPropChange") {
        onBindingState(json);
    } else if (command == "reportUpgradeSource") {
        onUpgradeSource(json);
    }
}

// Delegates.

void AccessoriesDeviceManager::fireAccessoriesSettingEvent(events::AccessoriesSettingEvent event,
                                                           const setting_array& settings, const device_list& devices)
{
    // The event is dropped silently when the accessories manager is gone or has no delegate set.
    // The other fire methods below follow the same pattern, and the locked manager stays alive
    // until fire returns.
    if (const auto manager = lockManager()) {
        if (const auto delegate = manager->mSettingEvent) {
            delegate->fire(event, settings, devices);
        }
    }
}

void AccessoriesDeviceManager::fireMultiUpgradeEvent(events::AccessoriesMultiUpdateEvent event,
                                                     const accessories_multi_upgrade& info)
{
    if (const auto manager = lockManager()) {
        if (const auto delegate = manager->mMultiUpgradeEvent) {
            delegate->fire(event, info);
        }
    }
}

// The argument type selects the delegate: an upgrade status goes to mUpgradeStatusEvent, while the
// overload taking a string goes to mStopMediaStreamEvent.
void AccessoriesDeviceManager::fireDelegateWithArgument(const accessory_upg_status& status)
{
    if (const auto manager = lockManager()) {
        if (const auto delegate = manager->mUpgradeStatusEvent) {
            delegate->fire(status);
        }
    }
}

// Any plain string passed to this name ends up here and is delivered as the serial whose media
// stream is to stop, so other text must not be sent through it.
void AccessoriesDeviceManager::fireDelegateWithArgument(const std::string& stopMediaStreamSerial)
{
    if (const auto manager = lockManager()) {
        if (const auto delegate = manager->mStopMediaStreamEvent) {
            delegate->fire(stopMediaStreamSerial);
        }
    }
}

// Carries no data, so listeners learn only that collection has ended, not for which devices.
// collectAccLogs also fires it when no device was selected.
void AccessoriesDeviceManager::fireLogCollectionCompleted()
{
    if (const auto manager = lockManager()) {
        if (const auto delegate = manager->mLogCollectionCompletedEvent) {
            delegate->fire();
        }
    }
}
