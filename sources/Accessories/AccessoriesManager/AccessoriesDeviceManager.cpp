#include "Accessories/AccessoriesManager/AccessoriesDeviceManager.h"

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"
#include "Accessories/AccessoriesManager/AccessoriesCacheText.h"
#include "Accessories/AccessoriesManager/AccessoriesConfigManager.h"
#include "Accessories/AccessoriesManager/DeviceJsonCodec.h"
#include "Accessories/AccessoriesManager/DeviceJsonDecoders.h"
#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/RootLogger.h"

#include <cpprest/json.h>

#include <algorithm>
#include <charconv>
#include <exception>

using accessories_cache::contains;

namespace {

constexpr const char* kStable = "Stable";
constexpr const char* kBeta = "Beta";
constexpr const char* kSecureSetting = "User.Secure";
constexpr const char* kSecureTaskManager = "accessories";

// The commands in the order the dispatcher knows them, with the feature that gates each.
enum class Gate { Always, Advanced, Firmware };
struct Command {
    const char* name;
    Gate gate;
};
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

const Command* findCommand(const std::string& name)
{
    for (const auto& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

// A whole decimal number, nothing before or after it.
bool readsAsNumber(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && rest == end && !text.empty();
}

// Binding state the cache keeps for the binding number a camera reports.
int32_t bindingStateFor(int bindingNumber)
{
    switch (bindingNumber) {
    case 0:
        return 2;
    case 1:
        return 3;
    case 6:
        return 4;
    case 15:
        return 5;
    default:
        return 0;
    }
}

std::string channelKey(const std::string& serial)
{
    return serial + ":channel";
}

} // namespace

setting_array AccessoriesDeviceManager::deviceOnly(const std::string& deviceId, const std::string& name, bool privacy)
{
    setting_array settings;
    settings.device.device_id = deviceId;
    settings.device.serial = deviceId;
    settings.device.device_name = name;
    settings.device.privacy = privacy;
    return settings;
}

AccessoriesDeviceManager::AccessoriesDeviceManager(dovra::handle<ICoreFramework> core,
                                                   std::weak_ptr<accessories::IAccessoriesManager> manager)
    : AccessoriesDeviceManager(std::move(core), std::move(manager), Features{})
{
}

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

std::shared_ptr<accessories::IAccessoriesManager> AccessoriesDeviceManager::lockManager()
{
    return mAccessoriesManager.lock();
}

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

AccessoriesDeviceManager::JsonCallback AccessoriesDeviceManager::guardedAnswer(std::function<void()> followUp)
{
    return [weakSelf = weak_from_this(), followUp = std::move(followUp)](const std::string& json) {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        self->plainAnswer()(json);
        if (followUp) {
            followUp();
        }
    };
}

// Routing.

bool AccessoriesDeviceManager::commandEnabled(const std::string& command) const
{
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
        if (!commandEnabled(command)) {
            DOVRA_LOG_DEBUG("Unknown json_payload " + device_json::loggableDeviceMessage(json));
            return;
        }
        dispatch(command, json);
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR(std::string("device message dropped: ") + e.what());
    } catch (...) {
        DOVRA_LOG_ERROR("device message dropped");
    }
}

template <typename Decode, typename Handle>
void AccessoriesDeviceManager::onUpgradeMessage(const std::string& json, const char* enterLine,
                                                const char* failureLine, Decode decode, Handle handle)
{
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

void AccessoriesDeviceManager::dispatch(const std::string& command, const std::string& json)
{
    using M = AccessoriesDeviceManager;
    if (command == "reportInventory") {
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

// Handlers.

void AccessoriesDeviceManager::onPrivacy(const std::string& json)
{
    device_json::decodeUpdatePrivacy(json, [this](const std::string& deviceId, const std::string& deviceName,
                                                  const std::string& serial, bool privacy, const std::string&) {
        if (mCacheManager) {
            mCacheManager->setPrivacy(deviceId, deviceName, serial, privacy);
        }
        fireAccessoriesSettingEvent(events::AccessoriesSettingEvent::PrivacyChanged,
                                    deviceOnly(deviceId, deviceName, privacy), device_list{});
    });
}

void AccessoriesDeviceManager::onConfigReport(const std::string& json)
{
    device_json::decodeReportConfig(json, [this](const std::string& content, const std::string&, const std::string&,
                                                 const std::string& deviceUrl, const std::string&,
                                                 const std::string&) {
        if (mConfigManager) {
            mConfigManager->onConfigReport(content, deviceUrl);
        }
    });
}

void AccessoriesDeviceManager::onConfigRequest(const std::string& json)
{
    if (!mFeatures.headsetRemoteSetting && !mFeatures.firmwareUpgrade) {
        DOVRA_LOG_DEBUG("Accessories remote config is off");
        return;
    }
    device_json::decodeGetZrConfig(json, [this](const std::string&, const std::string& product,
                                                const std::string& version, const std::string& deviceUrl,
                                                const std::string& serial, const std::string& connectionType) {
        if (!mConfigManager) {
            DOVRA_LOG_WARN("dropping zr config request for device sn[" + serial + "] - cannot process");
            return;
        }
        std::weak_ptr<AccessoriesDeviceManager> weakSelf = weak_from_this();
        mConfigManager->getConfig(deviceUrl, [weakSelf, product, version, serial,
                                              connectionType](int32_t, const web::json::value& body) {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            // The status is not looked at: the plug-in drops a text without a configuration.
            device_json::encodeSchemaConfigReady(body.serialize(), "zrConfigReady", product, version, serial, serial,
                                                 connectionType, "1", "cloud", self->plainAnswer());
        });
    });
}

void AccessoriesDeviceManager::onSchemaRequest(const std::string& json)
{
    DOVRA_LOG_INFO("deviceToUi: cmd getZrSchemaConfig");
    if (!mFeatures.headsetSetting && !mFeatures.cameraSetting && !mFeatures.headsetRemoteSetting) {
        DOVRA_LOG_DEBUG("camera local setting or headset remote setting is off");
        return;
    }
    device_json::decodeGetZrSchemaConfig(json, [this](const std::string&, const std::string& model,
                                                      const std::string& version, const std::string& serial,
                                                      const std::string& dockSerial,
                                                      const std::string& connectionType) {
        const auto manager = lockManager();
        if (!manager) {
            DOVRA_LOG_WARN("accessories manager gone, schema request dropped");
            return;
        }
        getSchemaRequest(manager->isAdminModeEnabled(), manager->isRunAsService(), model, version, serial,
                         dockSerial, connectionType);
    });
}

void AccessoriesDeviceManager::getSchemaRequest(bool adminMode, bool serviceMode, const std::string& model,
                                                const std::string& softwareVersion, const std::string& serial,
                                                const std::string& dockSerial, const std::string& connectionType)
{
    if (contains(model, "Varen Vistora 1080p") && (adminMode || serviceMode)) {
        DOVRA_LOG_DEBUG("admin mode is enabled, ignore the schema config request");
        std::string configuration;
        if (serviceMode) {
            DOVRA_LOG_DEBUG("admin mode is enabled, ignore the schema config request");
            configuration = HeadsetUpgradeManager::getDefaultConfiguration("Varen Vistora User");
        } else {
            configuration = HeadsetUpgradeManager::getDefaultConfiguration("Varen Vistora Admin");
        }
        device_json::encodeSchemaConfigReady(configuration, "zrSchemaConfigReady", model, softwareVersion, serial,
                                             dockSerial, connectionType, "2", "local", plainAnswer());
        return;
    }
    const std::string channel = mCacheManager ? mCacheManager->getUpgradeChannel(serial) : kStable;
    requestDownloadManifest(serial, model, softwareVersion, dockSerial, connectionType, channel);
}

void AccessoriesDeviceManager::settingUpdateFromDevice(const std::string& setting, const std::string& product,
                                                       const std::string& model, const std::string& softwareVersion,
                                                       const std::string& serial, const std::string& dockSerial,
                                                       const std::string& connectionType)
{
    (void)connectionType;
    DOVRA_LOG_DEBUG("Update setting cache for serial: " + serial);
    if (!mCacheManager) {
        return;
    }
    int32_t reason = 0;
    const bool unblockedBefore = mCacheManager->getUpgradeDisableReason(serial, reason);
    if (!contains(model, "USB-C HD Adapter")) {
        mCacheManager->addSettingCache(serial, dockSerial, model, product, softwareVersion, setting);
    } else {
        mCacheManager->addAdapterSettingCache(serial, model, product, softwareVersion, setting);
    }
    if (mCacheManager->getUpgradeDisableReason(serial, reason) != unblockedBefore) {
        std::weak_ptr<AccessoriesDeviceManager> weakSelf = weak_from_this();
        mCacheManager->updateUpgradeCache(events::AccessoriesMultiUpdateEvent::None, serial, softwareVersion,
                                          [weakSelf](const accessory_upg_status& status) {
                                              if (const auto self = weakSelf.lock()) {
                                                  self->fireDelegateWithArgument(status);
                                              }
                                          });
    }

    const auto manager = lockManager();
    if (manager && manager->isRunAsService() && contains(model, "Camera")) {
        checkSecureCamera(serial);
        return;
    }
    if (setting.empty()) {
        return;
    }
    setting_array settings;
    if (mCacheManager->getDeviceSetting(serial, settings) && !settings.settings.empty()) {
        DOVRA_LOG_DEBUG("publish setting for " + serial);
        fireAccessoriesSettingEvent(events::AccessoriesSettingEvent::SettingsChanged, settings, device_list{});
    } else {
        DOVRA_LOG_DEBUG("no caching setting for " + serial);
    }
    const bool hasLanguage = std::any_of(settings.settings.begin(), settings.settings.end(),
                                         [](const setting_record& record) {
                                             return contains(record.display_name, "Language");
                                         });
    if (hasLanguage) {
        device_json::encodeRequestLanguageSupport(serial, guardedAnswer());
    }
}

void AccessoriesDeviceManager::checkSecureCamera(const std::string& serial)
{
    setting_array settings;
    if (!mCacheManager->getDeviceSetting(serial, settings) || settings.settings.empty() ||
        mCacheManager->getBindingState(serial) != 0) {
        return;
    }
    for (const auto& record : settings.settings) {
        if (record.id != kSecureSetting) {
            continue;
        }
        int value = 0;
        const bool number = readsAsNumber(record.current, value);
        if (number && (value == 2 || value == 3)) {
            startSecureTokenTask(serial);
            return;
        }
        if (number && value == 1) {
            DOVRA_LOG_DEBUG("Management token has not been initiated");
        } else {
            DOVRA_LOG_DEBUG("The camera doesn't have the secure capability");
        }
    }
}

void AccessoriesDeviceManager::startSecureTokenTask(const std::string& serial)
{
    DOVRA_LOG_DEBUG("start dply token");
    update_setting update;
    update.id = kSecureSetting;
    setting_value value;
    value.name = "value";
    update.settings.push_back(value);
    postToCoreQueue("no secure token", [serial, update](AccessoriesDeviceManager& self) {
        self.mCacheManager->setBindingState(serial, 1);
        self.updateAccessorySetting(serial, update, true);
    });
}

void AccessoriesDeviceManager::onLogFetchStatus(const std::string& json)
{
    std::string serial;
    std::string product;
    int status = -1;
    device_json::decodeLogFetchStatus(json, serial, product, status);
    if (mCacheManager && contains(product, "Varen 28")) {
        serial = mCacheManager->getSerialForDongle(serial);
    }
    if (!serial.empty() && mCacheManager && mCacheManager->setLogCollectionState(serial, status)) {
        DOVRA_LOG_DEBUG("headset log collection is completed.");
        fireLogCollectionCompleted();
        return;
    }
    DOVRA_LOG_DEBUG("headset log collection isn't completed." + serial);
}

void AccessoriesDeviceManager::onLanguageList(const std::string& json)
{
    std::string serial;
    TextMap languages;
    device_json::decodeLanguageList(json, serial, languages);
    if (mCacheManager) {
        mCacheManager->setLanguageList(serial, languages);
    }
}

void AccessoriesDeviceManager::deviceAdded(const device_info& info)
{
    DOVRA_LOG_DEBUG("Device added for " + info.serial);
    if (mCacheManager) {
        loadUpgradeChannel(info.serial);
        mCacheManager->addDevice(info);
        setting_array settings;
        if (mCacheManager->getDeviceSetting(info.serial, settings) && !settings.settings.empty()) {
            DOVRA_LOG_DEBUG("publish setting for " + info.serial);
            fireAccessoriesSettingEvent(events::AccessoriesSettingEvent::SettingsChanged, settings, device_list{});
        }
    }
    if (!contains(info.connection_type, "USB-C HD Adapter")) {
        return;
    }
    const std::string configuration = HeadsetUpgradeManager::getDefaultConfiguration(info.device_model);
    if (configuration.empty()) {
        return;
    }
    DOVRA_LOG_INFO("Local schema ready for [" + info.device_model + "]");
    device_json::encodeSchemaConfigReady(configuration, "zrSchemaConfigReady", info.device_model,
                                         info.software_version, info.serial, info.serial, info.connection_type, "0",
                                         "local", plainAnswer());
}

void AccessoriesDeviceManager::onDeviceRemoved(const std::string& json)
{
    std::string model;
    std::string connectionType;
    std::string serial;
    device_json::decodeRemoveDevice(json, model, connectionType, serial);
    DOVRA_LOG_DEBUG("Device removed for " + serial);
    if (!mCacheManager) {
        return;
    }
    mCacheManager->handleRemoveDeviceMessage(model, serial, connectionType);
    fireAccessoriesSettingEvent(events::AccessoriesSettingEvent::DeviceRemoved, deviceOnly(serial, model, false),
                                device_list{});
}

void AccessoriesDeviceManager::onFriendlyName(const std::string& json)
{
    std::string model;
    std::string serial;
    std::string friendlyName;
    device_json::decodeFriendlyName(json, model, serial, friendlyName);
    DOVRA_LOG_DEBUG("update friendly name " + AccessoriesCacheManager::scrambleForLog(friendlyName) + " for " +
                    serial);
    if (mCacheManager && !serial.empty() && !friendlyName.empty()) {
        mCacheManager->setDeviceName(model, serial, friendlyName);
    }
}

void AccessoriesDeviceManager::onChannelChanged(const std::string& json)
{
    std::string serial;
    std::string channel;
    device_json::decodeSetChannel(json, serial, channel);
    DOVRA_LOG_DEBUG("Update channel for " + serial + ", new channel: " + channel);
    const std::string cachedChannel = mCacheManager ? mCacheManager->getUpgradeChannel(serial) : kStable;
    if (mCacheManager) {
        mCacheManager->setUpgradeChannel(serial, channel, "cloud");
    }
    if (!lockManager() || channel == cachedChannel) {
        return;
    }
    AccessoryInfoRecord record;
    if (!getDeviceUpgradeInfo(serial, record)) {
        DOVRA_LOG_WARN("Device no exist: " + serial);
        return;
    }
    device_setting_upgrading_info info;
    info.headset_serial = record.serial;
    info.device_model = record.product;
    info.current_version = record.version;
    if (record.extra_flag) {
        info.serial_num = dongleOf(record).serial;
    }
    info.channel = cachedChannel == kStable ? kBeta : kStable;
    downloadManifest(info);
    setting_array settings;
    settings.device = record;
    fireAccessoriesSettingEvent(events::AccessoriesSettingEvent::ChannelChanged, settings, device_list{});
}

void AccessoriesDeviceManager::onColorCode(const std::string& json)
{
    std::string serial;
    std::string colour;
    device_json::decodeColorCode(json, serial, colour);
    if (serial.empty() || colour.empty()) {
        DOVRA_LOG_WARN("color coder report missies serial or code");
    }
    if (!mCacheManager || !mCacheManager->setDeviceColor(serial, colour)) {
        return;
    }
    setting_array settings;
    if (!mCacheManager->getDeviceSetting(serial, settings) || settings.settings.empty()) {
        DOVRA_LOG_DEBUG("on Mac: device [" + serial + "] doesn't exist.");
        return;
    }
    DOVRA_LOG_DEBUG("on Mac: send ColorUpdate event:device_id: " + serial + ", size " +
                    std::to_string(settings.settings.size()));
    device_list devices;
    AccessoryInfoRecord record;
    mCacheManager->getDeviceUpgradeInfo(serial, record);
    devices.devices.push_back(record);
    fireAccessoriesSettingEvent(events::AccessoriesSettingEvent::ColorChanged, settings, devices);
}

void AccessoriesDeviceManager::onBindingState(const std::string& json)
{
    std::string serial;
    int bindingNumber = 0;
    int secureState = 0;
    device_json::decodePropChange(json, serial, bindingNumber, secureState);
    DOVRA_LOG_DEBUG(" bindingState " + std::to_string(bindingNumber));
    if (mCacheManager) {
        mCacheManager->setBindingState(serial, bindingStateFor(bindingNumber));
    }
}

void AccessoriesDeviceManager::onUpgradeSource(const std::string& json)
{
    std::string serial;
    const int source = device_json::decodeUpgradeSource(json, serial);
    if (!mCacheManager) {
        return;
    }
    mCacheManager->setUpgradeSource(serial, source);
    ManifestReadinessInfo deferred;
    if (!mCacheManager->getDeferredManifest(serial, deferred)) {
        return;
    }
    DOVRA_LOG_DEBUG("Manifest is ready for " + serial + ", send it to UI");
    std::weak_ptr<AccessoriesCacheManager> weakCache = mCacheManager;
    device_json::encodeManifestReady(deferred.serial, deferred.model, deferred.versionUpgradeTo, deferred.packageUrl,
                                     deferred.sha, deferred.languageExtension,
                                     guardedAnswer([weakCache, serial] {
                                         if (const auto cache = weakCache.lock()) {
                                             cache->eraseDeferredManifest(serial);
                                         }
                                     }));
}

// Setting requests.

void AccessoriesDeviceManager::resetSetting(const std::string& serial)
{
    DOVRA_LOG_INFO("device_id: " + serial);
    std::string settingSerial;
    if (!mCacheManager || !mCacheManager->getSettingSerial(serial, settingSerial)) {
        return;
    }
    device_json::encodeResetSetting(settingSerial, {}, guardedAnswer());
    switchUpgradeChannel(settingSerial, false);
}

void AccessoriesDeviceManager::batchResetSetting(const std::string& serial, const std::vector<std::string>& settingIds)
{
    DOVRA_LOG_INFO("device_id: " + serial);
    std::string settingSerial;
    if (!mCacheManager || !mCacheManager->getSettingSerial(serial, settingSerial)) {
        return;
    }
    device_json::encodeResetSetting(settingSerial, settingIds, guardedAnswer());
}

void AccessoriesDeviceManager::groupSettingUpdateSetting(const std::string& serial,
                                                         const group_setting_update& update, bool final)
{
    std::string settingSerial;
    if (!mCacheManager || !mCacheManager->getSettingSerial(serial, settingSerial)) {
        return;
    }
    std::string content;
    try {
        content = device_json::encodeGroupSettingContent(update);
    } catch (const std::exception& e) {
        DOVRA_LOG_WARN(std::string("group setting not sent, a value does not convert: ") + e.what());
        return;
    }
    device_json::encodeUpdateSetting(settingSerial, content, final, guardedAnswer());
}

void AccessoriesDeviceManager::updateAccessorySetting(const std::string& serial, const update_setting& update,
                                                      bool final)
{
    DOVRA_LOG_INFO("device_id: " + serial + ", final: " + (final ? "1" : "0"));
    if (contains(update.id, "Language")) {
        return;
    }
    const auto manager = lockManager();
    if (!manager) {
        DOVRA_LOG_WARN("accessories manager gone, setting not sent");
        return;
    }
    dovra::encrypted_std_string secure;
    if (manager->isAdminModeEnabled()) {
        secure = mCacheManager ? mCacheManager->getSecureKeyText() : dovra::encrypted_std_string();
        if (secure.empty()) {
            DOVRA_LOG_WARN("no administrator credential, setting not sent");
            return;
        }
    } else if (manager->isRunAsService()) {
        secure = managementToken();
        if (secure.empty()) {
            DOVRA_LOG_WARN("no management token, setting not sent");
            return;
        }
    } else {
        updateDeviceSetting(serial, update, final);
        return;
    }
    update_setting copy = update;
    const auto plain = secure.decrypt();
    for (auto& entry : copy.settings) {
        entry.value = *plain;
        // The code decides the encoding when the text is not one the encoder knows; both must
        // say string, or a boolean entry would carry "false" instead of the secure value.
        entry.type = "string";
        entry.type_code = 3;
    }
    updateDeviceSetting(serial, copy, final);
    for (auto& entry : copy.settings) {
        std::fill(entry.value.begin(), entry.value.end(), '\0');
    }
}

void AccessoriesDeviceManager::updateDeviceSetting(const std::string& serial, const update_setting& update,
                                                   bool final)
{
    DOVRA_LOG_INFO("update_settings:" + update.id);
    if (!mCacheManager) {
        return;
    }
    std::string content;
    try {
        content = device_json::encodeSettingContent(update);
    } catch (const std::exception& e) {
        DOVRA_LOG_WARN(std::string("setting not sent, a value does not convert: ") + e.what());
        return;
    }
    device_json::encodeUpdateSetting(serial, content, final, guardedAnswer());
    std::fill(content.begin(), content.end(), '\0');
}

dovra::encrypted_std_string AccessoriesDeviceManager::setAdminActivationCode(const dovra::encrypted_std_string& code)
{
    mCacheManager->setSecureKeyText(code);
    return mCacheManager->getSecureKeyText();
}

// The caller writes the admin-mode setting, on the GUI thread: each device's manifest request may
// wait up to its bound, so the requests run on the core's queue.
void AccessoriesDeviceManager::syncSchemaConfigs(bool adminMode)
{
    if (!mCacheManager) {
        return;
    }
    postToCoreQueue("schema configurations not synchronised", [adminMode](AccessoriesDeviceManager& self) {
        std::vector<AccessorySummary> devices;
        self.mCacheManager->getAllDevices(devices, false, true);
        for (const auto& device : devices) {
            if (!device.serial.empty()) {
                self.getSchemaRequest(adminMode, false, device.device_name, device.version, device.serial, "",
                                      "Wired");
            }
        }
    });
}

void AccessoriesDeviceManager::postToCoreQueue(const std::string& refusal,
                                               std::function<void(AccessoriesDeviceManager&)> work)
{
    std::shared_ptr<network::ITaskManager> tasks;
    try {
        tasks = mCoreFramework.lock()->getTaskManager(kSecureTaskManager);
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR("core gone, " + refusal + ": " + e.what());
        return;
    }
    if (!tasks) {
        DOVRA_LOG_WARN("no task manager, " + refusal);
        return;
    }
    std::weak_ptr<AccessoriesDeviceManager> weakSelf = weak_from_this();
    tasks->createTask(
        [weakSelf, work = std::move(work)] {
            if (const auto self = weakSelf.lock()) {
                work(*self);
            }
        },
        {}, DOVRA_SOURCE_LOCATION);
}

// Queries.

bool AccessoriesDeviceManager::getDeviceSetting(const std::string& serial, setting_array& settings)
{
    if (!mCacheManager || (!mFeatures.headsetSetting && !mFeatures.cameraSetting)) {
        return false;
    }
    const bool found = mCacheManager->getDeviceSetting(serial, settings);
    DOVRA_LOG_DEBUG("serial: " + serial + ", size: " + std::to_string(settings.settings.size()));
    return found;
}

bool AccessoriesDeviceManager::getDeviceSettingById(const std::string& deviceId, setting_array& settings)
{
    DOVRA_LOG_INFO("device_id: " + deviceId);
    if (!mCacheManager || (!mFeatures.headsetSetting && !mFeatures.cameraSetting)) {
        return false;
    }
    const bool found = mCacheManager->getDeviceSettingById(deviceId, settings);
    DOVRA_LOG_DEBUG("device_id: " + deviceId + ", size: " + std::to_string(settings.settings.size()));
    return found;
}

void AccessoriesDeviceManager::getDeviceList(device_list& devices)
{
    DOVRA_LOG_INFO("Request device list");
    if (mCacheManager) {
        mCacheManager->getAllDevices(devices.devices, mFeatures.headsetSetting, mFeatures.cameraSetting);
    }
}

bool AccessoriesDeviceManager::setDeviceDetails(const std::string& deviceId, std::string& productName,
                                                std::string& model, std::string& serial,
                                                std::string& versionUpgradeTo, std::string& currentVersion,
                                                std::string& connectType)
{
    if (deviceId.empty()) {
        DOVRA_LOG_WARN("device id is empty");
        return false;
    }
    DOVRA_LOG_DEBUG("device id:" + deviceId);
    return mCacheManager && mCacheManager->getUpgradeEntryForDevice(deviceId, productName, model, serial,
                                                                    versionUpgradeTo, currentVersion, connectType);
}

bool AccessoriesDeviceManager::isPrivacyEnabled(const std::string& serial)
{
    return mCacheManager && mCacheManager->isPrivacyEnabled(serial);
}

bool AccessoriesDeviceManager::hasDeviceLocale(const std::string& serial)
{
    return mCacheManager && mCacheManager->isLocaleChanged(serial);
}

bool AccessoriesDeviceManager::getMultiUpgradeInfo(const std::string& serial, accessory_upg_status& status)
{
    if (!mFeatures.firmwareUpgrade) {
        DOVRA_LOG_DEBUG("multiple devices upgrade is not enabled");
        return false;
    }
    return mCacheManager && mCacheManager->getMultiUpgradeInfo(serial, status);
}

bool AccessoriesDeviceManager::isUpgradeInProgress()
{
    DOVRA_LOG_INFO("enter");
    return mCacheManager && mCacheManager->isUpgradeInProgress();
}

bool AccessoriesDeviceManager::getDeviceUpgradeInfo(const std::string& serial, AccessoryInfoRecord& info)
{
    DOVRA_LOG_INFO("enter");
    return mCacheManager && mCacheManager->getDeviceUpgradeInfo(serial, info);
}

void AccessoriesDeviceManager::loadUpgradeChannel(const std::string& serial)
{
    std::string channel;
    try {
        const auto core = mCoreFramework.lock();
        channel = core->getFeatureSetting(channelKey(serial), nullptr);
        if (channel.empty()) {
            channel = kStable;
            core->setFeatureSettingLocal(channelKey(serial), channel, true, nullptr);
        }
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR(std::string("core gone, channel not read: ") + e.what());
        channel = kStable;
    }
    if (mCacheManager) {
        mCacheManager->setUpgradeChannel(serial, channel, "local");
    }
}

void AccessoriesDeviceManager::switchUpgradeChannel(const std::string& serial, bool beta)
{
    DOVRA_LOG_INFO("device_id: " + serial);
    const std::string channel = beta ? kBeta : kStable;
    if (!mCacheManager) {
        return;
    }
    try {
        mCoreFramework.lock()->setFeatureSettingLocal(channelKey(serial), channel, true, nullptr);
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR(std::string("core gone, channel not persisted: ") + e.what());
    }
    mCacheManager->setUpgradeChannel(serial, channel, "local");
    AccessorySummary record;
    if (!mCacheManager->getDeviceInfo(serial, record)) {
        return;
    }
    if (!mCacheManager->isUpgradeInProgress()) {
        mCacheManager->eraseUpgradeEntry(serial);
        accessory_upg_status status;
        status.serial = serial;
        status.version = record.version;
        fireDelegateWithArgument(status);
    }
    const std::string dockSerial = record.extra_flag ? dongleOf(record).serial : std::string();
    const std::string connection = AccessoriesCacheManager::getConnectionTypeName(record.connection_kind);
    // Called from the view models on the GUI thread: the request may wait up to its bound.
    postToCoreQueue("manifest not requested", [serial, record, dockSerial, connection, channel](
                                                   AccessoriesDeviceManager& self) {
        self.requestDownloadManifest(serial, record.product, record.version, dockSerial, connection, channel);
    });
}

bool AccessoriesDeviceManager::isBetaChannel(const std::string& serial)
{
    return getUpgradeChannel(serial) == kBeta;
}

std::string AccessoriesDeviceManager::getUpgradeChannelSource(const std::string& serial)
{
    return mCacheManager ? mCacheManager->getUpgradeChannelSource(serial) : "local";
}

std::string AccessoriesDeviceManager::getUpgradeChannel(const std::string& serial)
{
    return mCacheManager ? mCacheManager->getUpgradeChannel(serial) : kStable;
}

void AccessoriesDeviceManager::removeDownloadDirectory()
{
    if (mUpgradeManager) {
        mUpgradeManager->removeDownloadDirectory();
    }
    std::lock_guard lock(mDownloadsMutex);
    mLocalCopies.clear();
}

// Delegates.

void AccessoriesDeviceManager::fireAccessoriesSettingEvent(events::AccessoriesSettingEvent event,
                                                           const setting_array& settings, const device_list& devices)
{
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

void AccessoriesDeviceManager::fireDelegateWithArgument(const accessory_upg_status& status)
{
    if (const auto manager = lockManager()) {
        if (const auto delegate = manager->mUpgradeStatusEvent) {
            delegate->fire(status);
        }
    }
}

void AccessoriesDeviceManager::fireDelegateWithArgument(const std::string& stopMediaStreamSerial)
{
    if (const auto manager = lockManager()) {
        if (const auto delegate = manager->mStopMediaStreamEvent) {
            delegate->fire(stopMediaStreamSerial);
        }
    }
}

void AccessoriesDeviceManager::fireLogCollectionCompleted()
{
    if (const auto manager = lockManager()) {
        if (const auto delegate = manager->mLogCollectionCompletedEvent) {
            delegate->fire();
        }
    }
}
