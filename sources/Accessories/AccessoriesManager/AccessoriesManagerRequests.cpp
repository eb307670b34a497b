/*
 * Forwards the view models' requests to the object that can answer them, and settles what the
 * caller gets when that object is not there. Requests about settings, upgrades, locales and logs
 * go to the device manager; the active headset's stat comes from the plug-in control callback;
 * checking and starting a firmware upgrade on the active device go through the config bridge. The
 * active device's id is read from the headset or camera cache, which the inventory reports update.
 * Without their target, void requests are dropped, boolean ones answer false, and the bridge
 * requests report false through their callback.
 */
#include "Accessories/AccessoriesManager/AccessoriesManager.h"

#include "Accessories/AccessoriesManager/SettingSchema.h"
#include "Utilities/RootLogger.h"

// Operations the view models call; most pass straight to the device manager. Every one checks
// that the device manager exists: a call racing the initialisation must not find it missing.

namespace {

// Most callers pass a serial rather than a device id; the label is the same for both, so a search
// of the log for device_id finds either kind.
void logDeviceId(const std::string& id)
{
    DOVRA_LOG_INFO("device_id: " + id);
}

} // namespace

std::string AccessoriesManager::getActiveHeadsetStat()
{
    // Stays empty when no plug-in control callback is set. The empty text is still logged and
    // returned, so the log line then ends in "stat is []".
    std::string stat;
    if (mPluginControlCallback) {
        mPluginControlCallback->getHeadsetStat(mHeadsetCache.activeHeadsetId(), stat);
    }
    DOVRA_LOG_INFO("active headset stat is [" + stat + "]");
    return stat;
}

void AccessoriesManager::resetSetting(const std::string& serial)
{
    logDeviceId(serial);
    if (mDeviceManager) {
        mDeviceManager->resetSetting(serial);
    }
}

bool AccessoriesManager::isBetaChannel(const std::string& serial)
{
    // The short circuit makes a missing device manager read as false, so false does not prove that
    // the device is off the beta channel.
    return mDeviceManager && mDeviceManager->isBetaChannel(serial);
}

std::string AccessoriesManager::getUpgradeChannelSource(const std::string& serial)
{
    // Empty when there is no device manager; callers must be ready for an empty source.
    return mDeviceManager ? mDeviceManager->getUpgradeChannelSource(serial) : std::string();
}

std::string AccessoriesManager::getUpgradeChannel(const std::string& serial)
{
    return mDeviceManager ? mDeviceManager->getUpgradeChannel(serial) : std::string();
}

void AccessoriesManager::switchUpgradeChannel(const std::string& serial, bool beta)
{
    logDeviceId(serial);
    if (mDeviceManager) {
        mDeviceManager->switchUpgradeChannel(serial, beta);
    }
}

bool AccessoriesManager::checkManifestForDevice(const std::string& serial)
{
    logDeviceId(serial);
    return mDeviceManager && mDeviceManager->checkManifestForDevice(serial);
}

void AccessoriesManager::batchResetSetting(const std::string& serial, const std::vector<std::string>& settingIds)
{
    logDeviceId(serial);
    if (mDeviceManager) {
        mDeviceManager->batchResetSetting(serial, settingIds);
    }
}

bool AccessoriesManager::isPrivacyEnabled(const std::string& serial)
{
    DOVRA_LOG_INFO("Request device list");
    return mDeviceManager && mDeviceManager->isPrivacyEnabled(serial);
}

void AccessoriesManager::getLogBundle(const std::string& serial, const std::string& folderName)
{
    DOVRA_LOG_INFO("serial: " + serial);
    if (mDeviceManager) {
        mDeviceManager->getLogBundle(serial, folderName);
    }
}

void AccessoriesManager::updateAccessorySetting(const std::string& serial, const update_setting& update, bool final)
{
    // The parentheses matter: + binds tighter than ?:, so without them the whole concatenation
    // would become the condition. With final set, the line ends in "final: 1".
    DOVRA_LOG_INFO("device_id: " + serial + ", final: " + (final ? "1" : "0"));
    if (mDeviceManager) {
        mDeviceManager->updateAccessorySetting(serial, update, final);
    }
}

void AccessoriesManager::groupSettingUpdateSetting(const std::string& serial, const group_setting_update& update,
                                                   bool final)
{
    DOVRA_LOG_INFO("device_id: " + serial + ", final: " + (final ? "1" : "0"));
    if (mDeviceManager) {
        mDeviceManager->groupSettingUpdateSetting(serial, update, final);
    }
}

void AccessoriesManager::setLocale(const std::string& serial, const std::string& locale)
{
    if (mDeviceManager) {
        mDeviceManager->setLocale(serial, locale);
    }
}

VersionValidationResult AccessoriesManager::selectLocalFile(const std::string& serial, const std::string& filePath)
{
    // A missing device manager also answers FileUnreadable, although the file was then never
    // opened, so this result alone does not prove that the file is bad.
    return mDeviceManager ? mDeviceManager->selectLocalFile(serial, filePath) : VersionValidationResult::FileUnreadable;
}

// Takes no file path. Of the requests here, selectLocalFile is the one that gives the device
// manager a path for this serial, so the choice of file has to be made before this call.
bool AccessoriesManager::upgradeFromLocalFile(const std::string& serial)
{
    return mDeviceManager && mDeviceManager->upgradeFromLocalFile(serial);
}

void AccessoriesManager::cancelDeviceUpgrade(const std::string& serial)
{
    DOVRA_LOG_INFO("enter");
    if (mDeviceManager) {
        mDeviceManager->cancelDeviceUpgrade(serial);
    }
}

bool AccessoriesManager::getDeviceSettingById(const std::string& deviceId, setting_array& settings)
{
    logDeviceId(deviceId);
    // With no device manager the array stays exactly as the caller passed it, so the result has to
    // be checked before the settings are read.
    return mDeviceManager && mDeviceManager->getDeviceSettingById(deviceId, settings);
}

bool AccessoriesManager::getDeviceSetting(const std::string& serial, setting_array& settings)
{
    return mDeviceManager && mDeviceManager->getDeviceSetting(serial, settings);
}

// Has no result to check: without a device manager the list keeps its old content. Pass in an
// empty list if "no devices" must be told from stale entries.
void AccessoriesManager::getDeviceList(device_list& devices)
{
    if (mDeviceManager) {
        mDeviceManager->getDeviceList(devices);
    }
}

bool AccessoriesManager::getDeviceUpgradeInfo(const std::string& serial, AccessoryInfoRecord& info)
{
    return mDeviceManager && mDeviceManager->getDeviceUpgradeInfo(serial, info);
}

bool AccessoriesManager::isUpgradeInProgress()
{
    return mDeviceManager && mDeviceManager->isUpgradeInProgress();
}

// The serial comes fourth here, not first as in most requests. All four texts have the same type,
// so the compiler does not notice when two of them are swapped.
void AccessoriesManager::doAccessoriesFirmwareUpdate(const std::string& first, const std::string& second,
                                                     const std::string& third, const std::string& serial,
                                                     bool cancelled)
{
    if (mDeviceManager) {
        mDeviceManager->doAccessoriesFirmwareUpdate(first, second, third, serial, cancelled);
    }
}

void AccessoriesManager::sendUpgAvailable()
{
    DOVRA_LOG_DEBUG("enter");
    if (mDeviceManager) {
        // Always forced: the effect on the device manager is the same as that of
        // resendRequest(true).
        mDeviceManager->sendUpgAvailable(true);
    }
}

void AccessoriesManager::userAnticipateUpgradeRequest(const std::string& serial)
{
    if (mDeviceManager) {
        mDeviceManager->userAnticipateUpgradeRequest(serial);
    }
}

void AccessoriesManager::accessoriesUpgradeProcessStarted()
{
    DOVRA_LOG_DEBUG("enter");
    if (mDeviceManager) {
        mDeviceManager->accessoriesUpgradeProcessStarted();
    }
}

void AccessoriesManager::accessoriesUpgradeProcessFinished()
{
    DOVRA_LOG_DEBUG("enter");
    if (mDeviceManager) {
        mDeviceManager->accessoriesUpgradeProcessFinished();
    }
}

// The six non-const strings are passed on by reference, so what the device manager writes into
// them reaches the caller. When false comes from a missing device manager, they are unchanged.
bool AccessoriesManager::setDeviceDetails(const std::string& deviceId, std::string& productName, std::string& model,
                                          std::string& serial, std::string& versionUpgradeTo,
                                          std::string& currentVersion, std::string& connectType)
{
    return mDeviceManager && mDeviceManager->setDeviceDetails(deviceId, productName, model, serial, versionUpgradeTo,
                                                              currentVersion, connectType);
}

bool AccessoriesManager::getMultiUpgradeInfo(const std::string& serial, accessory_upg_status& status)
{
    return mDeviceManager && mDeviceManager->getMultiUpgradeInfo(serial, status);
}

// Needs no device manager, because the answer comes from the name alone; it can be called before
// initialisation.
int32_t AccessoriesManager::getProductType(const std::string& modelOrAdapterName)
{
    return device_json::getProductCode(modelOrAdapterName);
}

bool AccessoriesManager::hasDeviceLocale(const std::string& serial)
{
    return mDeviceManager && mDeviceManager->hasDeviceLocale(serial);
}

// The folder comes before the serial, the reverse of getLogBundle; both are strings, so a swap
// compiles silently.
void AccessoriesManager::collectAccLogs(const std::string& logFolder, const std::string& serial)
{
    if (mDeviceManager) {
        mDeviceManager->collectAccLogs(logFolder, serial);
    }
}

// Shared entry check of the bridge requests. With no bridge it answers the callback with false and
// returns null, so the caller must simply return: calling the callback again would give two
// answers to one request. An empty callback is skipped, since invoking an empty std::function
// throws.
std::shared_ptr<plugin_control::IPluginConfigCallback>
AccessoriesManager::bridgeOrRefuse(const std::function<void(bool)>& callback)
{
    auto bridge = configBridge();
    if (!bridge && callback) {
        callback(false);
    }
    return bridge;
}

void AccessoriesManager::checkActiveDeviceUpgradable(const std::string& model, const std::string& readyVersion,
                                                     const std::string& firmwarePath,
                                                     const std::function<void(bool)>& callback)
{
    const auto bridge = bridgeOrRefuse(callback);
    if (!bridge) {
        return;
    }
    DOVRA_LOG_DEBUG("Accessories to check active device upgradable");
    // The comparison is exact and case-sensitive. One of these two names selects the active
    // camera's id; a name that differs by even a trailing space is treated as a headset and
    // selects the active headset's id.
    const bool camera = model == "Xqv" || model == "Varen Vistora 1080p";
    const bool upgradable =
        bridge->checkUpgradeVersion(camera ? mCameraCache.activeDeviceId() : mHeadsetCache.activeHeadsetId(), model, readyVersion, firmwarePath);
    // The answer is given before this method returns, on the caller's thread, so the callback must
    // not wait for a lock that the caller holds.
    if (callback) {
        callback(upgradable);
    }
}

// The first two arguments are ignored; the firmware is described by its path and SHA-256 alone,
// and the target is the id held by the headset cache.
void AccessoriesManager::upgradeActiveDevice(const std::string&, const std::string&, const std::string& firmwarePath,
                                             const std::string& firmwareSha256,
                                             const std::function<void(bool)>& callback)
{
    const auto bridge = bridgeOrRefuse(callback);
    if (!bridge) {
        return;
    }
    DOVRA_LOG_DEBUG("Accessories to upgrade active device");
    if (callback) {
        callback(bridge->upgradeFirmware(mHeadsetCache.activeHeadsetId(), firmwarePath, firmwareSha256) != 0);
    }
}

void AccessoriesManager::resendRequest(bool force)
{
    DOVRA_LOG_DEBUG(std::string("resendRequest: ") + (force ? "1" : "0"));
    if (mDeviceManager) {
        mDeviceManager->sendUpgAvailable(force);
    }
}
