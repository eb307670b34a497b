// The handlers of the plug-in's messages: privacy, configuration and schema reports and requests,
// setting updates from a device, secure cameras, log fetches, languages, devices added and
// removed, names, channels, colours, binding states and upgrade sources.

#include "Accessories/AccessoriesManager/AccessoriesDeviceManager.h"

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"
#include "Accessories/AccessoriesManager/AccessoriesCacheText.h"
#include "Accessories/AccessoriesManager/AccessoriesConfigManager.h"
#include "Accessories/AccessoriesManager/DeviceJsonCodec.h"
#include "Accessories/AccessoriesManager/DeviceJsonDecoders.h"
#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"
#include "Accessories/AccessoriesManager/UpgradeChannelNames.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Utilities/RootLogger.h"

#include <cpprest/json.h>

#include <algorithm>
#include <charconv>
#include <exception>

using accessories_cache::contains;
using upgrade_names::kBeta;
using upgrade_names::kStable;

namespace {

// Id of the setting that checkSecureCamera looks for and startSecureTokenTask writes.
constexpr const char* kSecureSetting = "User.Secure";

// A whole decimal number, nothing before or after it.
bool readsAsNumber(const std::string& text, int& value)
{
    // from_chars stops at the first character that does not fit and skips no leading space, so
    // "2x", " 2" and an empty text are all refused, as is a number too large for int. With "2x"
    // the value is still set to 2, so callers must test the result before using it.
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && rest == end && !text.empty();
}

// Binding state the cache keeps for the binding number a camera reports.
int32_t bindingStateFor(int bindingNumber)
{
    // Unlisted numbers give 0, the one state in which checkSecureCamera may start a token task.
    // State 1 is not produced here; startSecureTokenTask sets it.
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

} // namespace

void AccessoriesDeviceManager::onPrivacy(const std::string& json)
{
    device_json::decodeUpdatePrivacy(json, [this](const std::string& deviceId, const std::string& deviceName,
                                                  const std::string& serial, bool privacy, const std::string&) {
        // The cache is written before the event goes out, so a listener that reads it back finds
        // the new value. Without a cache the event is still sent.
        if (mCacheManager) {
            mCacheManager->setPrivacy(deviceId, deviceName, serial, privacy);
        }
        fireAccessoriesSettingEvent(events::AccessoriesSettingEvent::PrivacyChanged,
                                    deviceOnly(deviceId, deviceName, privacy), device_list{});
    });
}

void AccessoriesDeviceManager::onConfigReport(const std::string& json)
{
    // Of the decoded fields only the content and the device URL are passed on.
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
    // Either feature is enough to let the request through; it is dropped only when both are off.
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
        // The answer comes later on a network thread, when this manager may be gone, so the
        // callback holds it weakly.
        std::weak_ptr<AccessoriesDeviceManager> weakSelf = weak_from_this();
        // The strings are captured by copy because the decoder's references need not outlive this
        // call. A failed request does not reach the callback, so the plug-in then gets no answer
        // from here.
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
    // Any one of the three features lets the request through.
    if (!mFeatures.headsetSetting && !mFeatures.cameraSetting && !mFeatures.headsetRemoteSetting) {
        DOVRA_LOG_DEBUG("camera local setting or headset remote setting is off");
        return;
    }
    device_json::decodeGetZrSchemaConfig(json, [this](const std::string&, const std::string& model,
                                                      const std::string& version, const std::string& serial,
                                                      const std::string& dockSerial,
                                                      const std::string& connectionType) {
        // Admin and service mode are read from the owning manager at the time of the request, so a
        // change of mode counts from the next request on.
        const auto manager = lockManager();
        if (!manager) {
            DOVRA_LOG_WARN("accessories manager gone, schema request dropped");
            return;
        }
        getSchemaRequest(manager->isAdminModeEnabled(), manager->isRunAsService(), model, version, serial,
                         dockSerial, connectionType);
    });
}

// Answers in one of two ways: at once with a built-in configuration for one camera model in admin
// or service mode, or by starting a manifest download on the device's upgrade channel.
void AccessoriesDeviceManager::getSchemaRequest(bool adminMode, bool serviceMode, const std::string& model,
                                                const std::string& softwareVersion, const std::string& serial,
                                                const std::string& dockSerial, const std::string& connectionType)
{
    if (contains(model, "Varen Vistora 1080p") && (adminMode || serviceMode)) {
        DOVRA_LOG_DEBUG("admin mode is enabled, ignore the schema config request");
        std::string configuration;
        // Service mode is tested first, so it wins when both modes are on: the "User"
        // configuration is sent then, and "Admin" only when admin mode is on alone.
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
    // Without a cache there is no stored channel to consult, so the download uses the stable one.
    const std::string channel = mCacheManager ? mCacheManager->getUpgradeChannel(serial) : kStable;
    requestDownloadManifest(serial, model, softwareVersion, dockSerial, connectionType, channel);
}

// Stores what the device sent, reports a change in whether its upgrade is disabled, and then
// either checks a camera for the secure token or publishes the cached settings. The order matters,
// because the later steps read back from the cache what the first one stored.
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
    // Must be read before the new setting is stored; afterwards the comparison below would have
    // nothing to differ from.
    const bool unblockedBefore = mCacheManager->getUpgradeDisableReason(serial, reason);
    // Adapters go into the cache through a call of their own that takes no dock serial.
    if (!contains(model, "USB-C HD Adapter")) {
        mCacheManager->addSettingCache(serial, dockSerial, model, product, softwareVersion, setting);
    } else {
        mCacheManager->addAdapterSettingCache(serial, model, product, softwareVersion, setting);
    }
    // Only the returned flag is compared, so a change in either direction triggers the update,
    // while a different reason with the same flag does not.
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
    // When running as a service, a camera gets only the token check and no settings event. Other
    // devices carry on to the publishing below.
    if (manager && manager->isRunAsService() && contains(model, "Camera")) {
        checkSecureCamera(serial);
        return;
    }
    // An empty setting has already been handed to the cache by now; it just causes no event.
    if (setting.empty()) {
        return;
    }
    setting_array settings;
    // The event carries what the cache returns for the serial, not the text that has just arrived.
    if (mCacheManager->getDeviceSetting(serial, settings) && !settings.settings.empty()) {
        DOVRA_LOG_DEBUG("publish setting for " + serial);
        fireAccessoriesSettingEvent(events::AccessoriesSettingEvent::SettingsChanged, settings, device_list{});
    } else {
        DOVRA_LOG_DEBUG("no caching setting for " + serial);
    }
    // Over an empty list any_of is false, so a device without cached settings is not asked for its
    // languages.
    const bool hasLanguage = std::any_of(settings.settings.begin(), settings.settings.end(),
                                         [](const setting_record& record) {
                                             return contains(record.display_name, "Language");
                                         });
    if (hasLanguage) {
        device_json::encodeRequestLanguageSupport(serial, guardedAnswer());
    }
}

// Needs a cache manager, which it uses without a check; settingUpdateFromDevice has already
// returned when there is none.
void AccessoriesDeviceManager::checkSecureCamera(const std::string& serial)
{
    setting_array settings;
    // Any binding state other than 0 ends the check. Since the token task sets the state to 1,
    // later setting updates do not start it again while that state stands.
    if (!mCacheManager->getDeviceSetting(serial, settings) || settings.settings.empty() ||
        mCacheManager->getBindingState(serial) != 0) {
        return;
    }
    for (const auto& record : settings.settings) {
        if (record.id != kSecureSetting) {
            continue;
        }
        int value = 0;
        // A current value of "2" or "3" starts the token task and ends the loop. "1" is only
        // logged, and so is text that is not a whole number, such as "2 " with a trailing space.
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

// Builds a write of the secure setting and leaves the sending to the core queue.
void AccessoriesDeviceManager::startSecureTokenTask(const std::string& serial)
{
    DOVRA_LOG_DEBUG("start dply token");
    update_setting update;
    update.id = kSecureSetting;
    setting_value value;
    value.name = "value";
    update.settings.push_back(value);
    // The serial and the update are captured by copy because the task can run after this method
    // has returned.
    postToCoreQueue("no secure token", [serial, update](AccessoriesDeviceManager& self) {
        // The state is set before the update is sent, so a setting report that the update brings
        // about already finds it non-zero in checkSecureCamera.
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
    // For this product the reported serial is replaced by the one the cache maps it to, since the
    // collection state below is set under that serial.
    if (mCacheManager && contains(product, "Varen 28")) {
        serial = mCacheManager->getSerialForDongle(serial);
    }
    // The empty test comes first, so a serial that was missing or could not be mapped never
    // reaches the cache. The completion event depends on what setLogCollectionState returns.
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

// Registers the device and publishes any settings the cache already has for it. A USB-C HD adapter
// is also sent its built-in schema straight away, without a request from the plug-in, and this
// happens even when there is no cache.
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
    // The adapter is recognised by its connection type here, whereas settingUpdateFromDevice looks
    // at the model.
    if (!contains(info.connection_type, "USB-C HD Adapter")) {
        return;
    }
    const std::string configuration = HeadsetUpgradeManager::getDefaultConfiguration(info.device_model);
    // An empty text means there is no built-in schema for this model, so nothing is announced.
    if (configuration.empty()) {
        return;
    }
    DOVRA_LOG_INFO("Local schema ready for [" + info.device_model + "]");
    // The device serial also fills the dock serial's place.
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
    // Without a cache the event is skipped as well, unlike in onPrivacy.
    if (!mCacheManager) {
        return;
    }
    // The cache handles the removal before the event goes out, so listeners see the state after
    // it.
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
    // The name is scrambled for the log because users choose it and it may be personal.
    DOVRA_LOG_DEBUG("update friendly name " + AccessoriesCacheManager::scrambleForLog(friendlyName) + " for " +
                    serial);
    // An empty serial or name leaves the cached name as it was.
    if (mCacheManager && !serial.empty() && !friendlyName.empty()) {
        mCacheManager->setDeviceName(model, serial, friendlyName);
    }
}

// Stores the new channel and, if it differs from the cached one, starts a manifest download and
// announces the change.
void AccessoriesDeviceManager::onChannelChanged(const std::string& json)
{
    std::string serial;
    std::string channel;
    device_json::decodeSetChannel(json, serial, channel);
    DOVRA_LOG_DEBUG("Update channel for " + serial + ", new channel: " + channel);
    // The old channel has to be read before setUpgradeChannel replaces it, or the comparison below
    // could not detect a change. Without a cache the old channel counts as stable.
    const std::string cachedChannel = mCacheManager ? mCacheManager->getUpgradeChannel(serial) : kStable;
    if (mCacheManager) {
        mCacheManager->setUpgradeChannel(serial, channel, "cloud");
    }
    // A message that repeats the cached channel still writes it to the cache but starts no
    // download and no event.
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
    // Only a record with this flag supplies a dongle serial; otherwise serial_num keeps its
    // initial value.
    if (record.extra_flag) {
        info.serial_num = dongleOf(record).serial;
    }
    info.channel = cachedChannel == kStable ? kBeta : kStable;
    downloadManifest(info);
    setting_array settings;
    // Only the device record is filled in; the list of settings stays empty for this event.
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
    // When setDeviceColor returns false, no event follows.
    if (!mCacheManager || !mCacheManager->setDeviceColor(serial, colour)) {
        return;
    }
    setting_array settings;
    // The colour is stored by now, but a device without cached settings gets no event, as there is
    // nothing to publish with it.
    if (!mCacheManager->getDeviceSetting(serial, settings) || settings.settings.empty()) {
        DOVRA_LOG_DEBUG("on Mac: device [" + serial + "] doesn't exist.");
        return;
    }
    DOVRA_LOG_DEBUG("on Mac: send ColorUpdate event:device_id: " + serial + ", size " +
                    std::to_string(settings.settings.size()));
    // The event carries the device record in the list next to the settings, where the other events
    // in these handlers pass an empty list.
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
        // The cache receives the translated state, not the reported number: a reported 6 is stored
        // as 4, and an unlisted 7 as 0, which lets checkSecureCamera start a token task again.
        mCacheManager->setBindingState(serial, bindingStateFor(bindingNumber));
    }
}

// Stores the upgrade source and then sends the plug-in a manifest that was held back for this
// device, if the cache has one.
void AccessoriesDeviceManager::onUpgradeSource(const std::string& json)
{
    std::string serial;
    const int source = device_json::decodeUpgradeSource(json, serial);
    if (!mCacheManager) {
        return;
    }
    mCacheManager->setUpgradeSource(serial, source);
    ManifestReadinessInfo deferred;
    // No manifest is waiting for this serial, so storing the source was all there was to do.
    if (!mCacheManager->getDeferredManifest(serial, deferred)) {
        return;
    }
    DOVRA_LOG_DEBUG("Manifest is ready for " + serial + ", send it to UI");
    // The callback needs only the cache, so it holds that weakly rather than this manager, and
    // does nothing if the cache is gone.
    std::weak_ptr<AccessoriesCacheManager> weakCache = mCacheManager;
    device_json::encodeManifestReady(deferred.serial, deferred.model, deferred.versionUpgradeTo, deferred.packageUrl,
                                     deferred.sha, deferred.languageExtension,
                                     guardedAnswer([weakCache, serial] {
                                         // The held manifest is erased in the callback and not
                                         // right after the lookup, so it stays in the cache until
                                         // the callback runs.
                                         if (const auto cache = weakCache.lock()) {
                                             cache->eraseDeferredManifest(serial);
                                         }
                                     }));
}
