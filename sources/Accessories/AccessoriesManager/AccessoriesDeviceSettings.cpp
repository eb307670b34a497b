// The setting requests and queries the view models make through the accessories manager, and the
// per-device upgrade channel the settings keep.

#include "Accessories/AccessoriesManager/AccessoriesDeviceManager.h"

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"
#include "Accessories/AccessoriesManager/AccessoriesCacheText.h"
#include "Accessories/AccessoriesManager/AccessoriesConfigManager.h"
#include "Accessories/AccessoriesManager/DeviceJsonCodec.h"
#include "Accessories/AccessoriesManager/DeviceJsonDecoders.h"
#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"
#include "Accessories/AccessoriesManager/UpgradeChannelNames.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/RootLogger.h"

#include <algorithm>
#include <exception>

using accessories_cache::contains;
using upgrade_names::kBeta;
using upgrade_names::kStable;
using upgrade_names::channelKey;

namespace {

// The name postToCoreQueue passes to the core to obtain the task manager its work runs on.
constexpr const char* kSecureTaskManager = "accessories";

} // namespace

// Setting requests.

void AccessoriesDeviceManager::resetSetting(const std::string& serial)
{
    DOVRA_LOG_INFO("device_id: " + serial);
    std::string settingSerial;
    // A reset is addressed to the serial the cache resolves for settings, which may differ from
    // the one given. When there is no such serial, neither the reset nor the channel switch
    // happens.
    if (!mCacheManager || !mCacheManager->getSettingSerial(serial, settingSerial)) {
        return;
    }
    // The empty id list asks for a reset that names no single setting. The upgrade channel is kept
    // on the host, so it is put back to stable separately, under the same resolved serial.
    device_json::encodeResetSetting(settingSerial, {}, guardedAnswer());
    switchUpgradeChannel(settingSerial, false);
}

// Sends a reset for the listed setting ids and leaves the upgrade channel alone. An empty list
// produces the same request as resetSetting, without its return to the stable channel.
void AccessoriesDeviceManager::batchResetSetting(const std::string& serial, const std::vector<std::string>& settingIds)
{
    DOVRA_LOG_INFO("device_id: " + serial);
    std::string settingSerial;
    if (!mCacheManager || !mCacheManager->getSettingSerial(serial, settingSerial)) {
        return;
    }
    device_json::encodeResetSetting(settingSerial, settingIds, guardedAnswer());
}

// Resolves the serial, encodes the whole group to text, then sends it with the caller's final
// flag. One value that does not convert makes the encoder throw, and then nothing of the group is
// sent.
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

// Chooses what value goes out by how the process runs: in admin mode the cached administrator key,
// as a service the management token, otherwise the caller's own values. Admin mode is tested
// first, so it wins when both hold. A missing key or token stops the request instead of falling
// back to the plain values.
void AccessoriesDeviceManager::updateAccessorySetting(const std::string& serial, const update_setting& update,
                                                      bool final)
{
    DOVRA_LOG_INFO("device_id: " + serial + ", final: " + (final ? "1" : "0"));
    // The test looks for the text within the id, so any id that contains "Language" is dropped
    // here without a log line.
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
    // The caller's update is const and must keep its own values, so the secure text is written
    // into a copy. Each entry of the copy gets the same text, whatever value it had before.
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
    // The copy held the decrypted text, so its characters are overwritten before the strings give
    // up their memory. This has to follow updateDeviceSetting, which reads the same entries.
    for (auto& entry : copy.settings) {
        std::fill(entry.value.begin(), entry.value.end(), '\0');
    }
}

// Last step of both the plain and the secure path of updateAccessorySetting. The serial goes out
// as given, without the getSettingSerial lookup that the group and reset requests make. The log
// names the setting id but not the value, which may be a credential.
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
    // The encoded text can carry the administrator key or management token, so it is overwritten
    // once the request has been made.
    std::fill(content.begin(), content.end(), '\0');
}

// Stores the code and answers what the cache then holds, so the caller sees the stored result and
// not merely its own argument.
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
        // These two flags stand where getDeviceList passes the headset and camera features; here
        // they are fixed at false and true, whatever features are enabled.
        self.mCacheManager->getAllDevices(devices, false, true);
        for (const auto& device : devices) {
            if (!device.serial.empty()) {
                self.getSchemaRequest(adminMode, false, device.device_name, device.version, device.serial, "",
                                      "Wired");
            }
        }
    });
}

// Runs work on the core's queue with a live manager as its argument. Callers should use that
// argument and capture their data by value, since the work may run after they have returned. The
// refusal text completes the log line when the core or its task manager is unavailable; the work
// is then dropped and the caller is not told.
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
    // A weak pointer keeps a queued task from prolonging the manager's life. If the manager is
    // gone when the task runs, the work is skipped; while it runs, the locked pointer keeps the
    // manager alive.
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
    // Either feature is enough to allow the query. With both off the answer is false and the
    // caller's settings stay untouched.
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

// Passes both feature flags to the cache, which fills the caller's list. Without a cache the list
// is left as the caller supplied it.
void AccessoriesDeviceManager::getDeviceList(device_list& devices)
{
    DOVRA_LOG_INFO("Request device list");
    if (mCacheManager) {
        mCacheManager->getAllDevices(devices.devices, mFeatures.headsetSetting, mFeatures.cameraSetting);
    }
}

// Despite its name this is a query: the references after deviceId are outputs filled from the
// cache's upgrade entry. False means that the id was empty, the cache is absent or the cache
// reported no entry.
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

// Copies the persisted channel into the cache. With nothing persisted, stable is chosen and also
// written back, so the next read finds a value. When the core throws, stable is used in the cache
// but not written, which leaves the stored choice as it was.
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

// Persists the channel, updates the cache, withdraws an offer made under the old channel and asks
// for the new channel's manifest. Both resetSetting and the view models' switch depend on this
// order, because later steps read the cache.
void AccessoriesDeviceManager::switchUpgradeChannel(const std::string& serial, bool beta)
{
    DOVRA_LOG_INFO("device_id: " + serial);
    const std::string channel = beta ? kBeta : kStable;
    if (!mCacheManager) {
        return;
    }
    try {
        // A failure to persist does not stop the switch: the cache still takes the new channel
        // below, so it applies for as long as the cache holds it.
        mCoreFramework.lock()->setFeatureSettingLocal(channelKey(serial), channel, true, nullptr);
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR(std::string("core gone, channel not persisted: ") + e.what());
    }
    mCacheManager->setUpgradeChannel(serial, channel, "local");
    AccessorySummary record;
    // The channel is already stored by now, so a device the cache does not know keeps the choice;
    // there is just no version or product to request a manifest with.
    if (!mCacheManager->getDeviceInfo(serial, record)) {
        return;
    }
    // While any upgrade runs, the existing entry is kept and no status is fired. Otherwise the
    // entry goes and a status with just the serial and current version tells listeners that the
    // old offer is gone.
    if (!mCacheManager->isUpgradeInProgress()) {
        mCacheManager->eraseUpgradeEntry(serial);
        accessory_upg_status status;
        status.serial = serial;
        status.version = record.version;
        fireDelegateWithArgument(status);
    }
    // The dock serial is looked up just for a record whose extra flag is set; otherwise the
    // manifest request carries an empty one.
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

// Without a cache the answer is stable, so isBetaChannel is false in that case.
std::string AccessoriesDeviceManager::getUpgradeChannel(const std::string& serial)
{
    return mCacheManager ? mCacheManager->getUpgradeChannel(serial) : kStable;
}

void AccessoriesDeviceManager::removeDownloadDirectory()
{
    if (mUpgradeManager) {
        mUpgradeManager->removeDownloadDirectory();
    }
    // The lock covers the records, not the removal of the directory. Records of picked-file copies
    // go at once; those of checked downloads stay, but verifiedDownloadFor hashes the file again
    // and answers nothing when it cannot be read.
    std::lock_guard lock(mDownloadsMutex);
    mLocalCopies.clear();
}
