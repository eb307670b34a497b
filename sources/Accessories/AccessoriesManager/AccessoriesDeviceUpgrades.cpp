// The host side of a firmware upgrade: upgrade offers and their events, the user's decisions,
// checked packages handed to the plug-in, progress and results, upgrades from a file the user
// picked, and the per-device channel. The manifests are in AccessoriesDeviceManifests.cpp, the
// files an upgrade reads in AccessoriesDevicePackages.cpp.

#include "Accessories/AccessoriesManager/AccessoriesDeviceManager.h"

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"
#include "Accessories/AccessoriesManager/AccessoriesCacheText.h"
#include "Accessories/AccessoriesManager/AccessoriesConfigManager.h"
#include "Accessories/AccessoriesManager/DeviceJsonCodec.h"
#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"
#include "Accessories/AccessoriesManager/SettingSchema.h"
#include "Accessories/AccessoriesManager/UpgradeChannelNames.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Utilities/RootLogger.h"

#include <exception>

using accessories_cache::contains;
using accessories_cache::flag;
using Event = events::AccessoriesMultiUpdateEvent;
using upgrade_names::kBaseFamily;
using upgrade_names::kBeta;
using upgrade_names::kStable;
using upgrade_names::channelKey;

namespace {

// Written to the log in place of a package location.
constexpr const char* kRedacted = "<redacted>";
// Stands where a package URL would go in the manifest message for a picked file. downloadImage
// recognises it and fetches nothing.
constexpr const char* kLocalUpgrade = "localUpgrade";

} // namespace

// Shared pieces.

std::function<void(const accessory_upg_status&)> AccessoriesDeviceManager::statusCallback()
{
    // The cache is handed this callback, so it holds the manager weakly: the callback neither
    // keeps the manager alive nor touches it once it is gone.
    return [weakSelf = weak_from_this()](const accessory_upg_status& status) {
        if (const auto self = weakSelf.lock()) {
            self->fireDelegateWithArgument(status);
        }
    };
}

// Updates the cache before firing the event, so a listener that queries the cache in response
// finds the new state. Without a cache the event is still fired.
void AccessoriesDeviceManager::sendMultiUpgradeEvent(Event event, const accessories_multi_upgrade& record)
{
    DOVRA_LOG_INFO(std::string("btHidUpg: ") + flag(record.bt_hid_upgradable));
    if (mCacheManager) {
        mCacheManager->updateUpgradeCache(event, record.serial, record.version, statusCallback());
    }
    fireMultiUpgradeEvent(event, record);
}

// The counterpart of sendMultiUpgradeEvent for changes that need no event of their own: the cache
// is updated with an empty version, and listeners hear of it through the status callback.
void AccessoriesDeviceManager::refreshUpgradeCache(Event event, const std::string& serial)
{
    if (mCacheManager) {
        mCacheManager->updateUpgradeCache(event, serial, "", statusCallback());
    }
}

// Builds the record carried by the upgrade events. languageSerial is used just to look up the
// language name and may differ from serial: for the base family, upgradeAvailable looks up the
// language by the message's serial but reports the headset's.
accessories_multi_upgrade AccessoriesDeviceManager::upgradeRecord(const std::string& languageSerial,
                                                                  const std::string& deviceName,
                                                                  const std::string& model,
                                                                  const std::string& version,
                                                                  const std::string& serial, const std::string& color,
                                                                  bool wired, bool btHidUpgradable,
                                                                  int32_t percentage, int32_t productCode)
{
    accessories_multi_upgrade record;
    record.device_name = deviceName;
    record.model = model;
    record.version = version;
    record.serial = serial;
    record.color = color;
    record.language_name = mCacheManager ? mCacheManager->getLanguageName(languageSerial) : std::string();
    record.is_connected_by_wire = wired;
    record.bt_hid_upgradable = btHidUpgradable;
    record.percentage = percentage;
    record.product_code = productCode;
    return record;
}

// Finds the serial to which messages about a base-family device are addressed. Empty when there is
// no cache, so callers ask for it only after checking the cache.
std::string AccessoriesDeviceManager::dockSerialFor(const std::string& serial)
{
    return mCacheManager ? mCacheManager->getDeviceFieldBySerialInText(serial) : std::string();
}

// Maps the serial in a plug-in message to the one the upgrade events are reported under. Only
// base-family models are looked up; when the lookup finds nothing, the message's own serial is
// used, so a failed lookup never yields an empty result by itself.
std::string AccessoriesDeviceManager::upgradeSerialFor(const device_setting_upgrading_info& info)
{
    if (!mCacheManager || !contains(info.device_model, kBaseFamily)) {
        return info.serial_num;
    }
    const std::string base = mCacheManager->getBaseSerial(info.serial_num);
    return base.empty() ? info.serial_num : base;
}

// Offers, packages, progress and results.

void AccessoriesDeviceManager::upgradeAvailable(const device_setting_upgrading_info& info)
{
    if (!mCacheManager) {
        DOVRA_LOG_DEBUG("cache manager is not initialized ");
        return;
    }
    // A base-family offer arrives under the base's serial but concerns the headset, so the events
    // and the locale checks use the headset serial. The cache entry below keeps both.
    const std::string serial = contains(info.device_model, kBaseFamily) ? info.headset_serial : info.serial_num;
    // The entry is stored before the connection is examined, so an offer that is not announced
    // below can still be taken up later through the cache.
    mCacheManager->addUpgradeEntry(info.serial_num, info.device_model, info.device_name, info.connection_type,
                                   info.current_version, info.version_upgrade_to, info.upgrade_available,
                                   info.bt_hid_upgradable, info.unavailable_reason, info.color, info.channel,
                                   info.headset_serial);
    // On a wired secondary connection the offer is not announced: just the status is refreshed.
    // indicatorCallback handles this connection when the user asks for the upgrade, and passes the
    // image on then.
    if (mCacheManager->isWiredSecondaryConnection(serial)) {
        refreshUpgradeCache(AccessoriesCacheManager::kUpgradeStatusRequest, serial);
        return;
    }
    const auto record = upgradeRecord(info.serial_num, info.device_name, info.device_model, info.version_upgrade_to,
                                      serial, info.color, device_json::isWiredOrDectConnection(info.connection_type),
                                      info.bt_hid_upgradable, 0, device_json::getProductCode(info.device_model));
    // A device with no known locale is treated like one whose locale was changed: both get the
    // event for another locale.
    const bool otherLocale = mCacheManager->isLocaleChanged(serial) || mCacheManager->getDeviceLocale(serial).empty();
    sendMultiUpgradeEvent(otherLocale ? Event::UpgradeAvailableOtherLocale : Event::UpgradeAvailable, record);
}

// Downloads an offered package, records where it landed with its expected digest, and tells the
// plug-in that the image is ready. A failed download sends nothing and leaves an earlier recorded
// package in place.
void AccessoriesDeviceManager::downloadImage(const device_setting_upgrading_info& info)
{
    // selectLocalFile put this marker into the manifest message and hands over the image itself,
    // so there is nothing to download.
    if (info.package_url == kLocalUpgrade) {
        DOVRA_LOG_DEBUG("ignored for local upgrade");
        return;
    }
    ManifestInfo package;
    package.url = info.package_url;
    package.version = info.version_upgrade_to;
    package.checksum = info.sha;
    package.model = info.device_model;
    std::weak_ptr<AccessoriesDeviceManager> weakSelf = weak_from_this();
    // The download may finish after this call has returned, so the callback owns a copy of info
    // and holds the manager weakly.
    mUpgradeManager->download(package, [weakSelf, info](bool success, std::string path, int) {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (!success) {
            // The package location may be pre-signed: it never reaches the log.
            DOVRA_LOG_DEBUG("fail to dowload image for serial:" + info.serial_num + " channel:" + info.channel +
                            " packageUrl:" + kRedacted);
            return;
        }
        // Recorded before the plug-in is told, so the download is already known when later steps
        // ask for it. The digest is kept because verifiedDownloadFor hashes the file again before
        // offering it; a record with an empty digest is never offered.
        self->rememberCheckedDownload(info.serial_num, CheckedDownload{path, info.sha});
        device_json::encodeImageReady(info.serial_num, info.device_model, path, self->guardedAnswer());
    });
}

// Reports progress under the mapped serial, so a base-family message updates the entry the user
// sees. The record states a wired connection without consulting the message, and leaves version
// and colour empty.
void AccessoriesDeviceManager::onDownloadProgress(const device_setting_upgrading_info& info)
{
    DOVRA_LOG_DEBUG("upgrade percentage: " + std::to_string(info.percentage));
    const std::string serial = upgradeSerialFor(info);
    const bool btHid = mCacheManager && mCacheManager->isBtHidUpgradable(serial);
    sendMultiUpgradeEvent(Event::DownloadProgress, upgradeRecord(serial, info.device_name, info.device_model, "",
                                                                 serial, "", true, btHid, info.percentage, 0));
}

// Unlike download progress and results, this uses the message's serial without the base-family
// mapping, and takes the wired flag from the reported connection type.
void AccessoriesDeviceManager::onDeviceRebooting(const device_setting_upgrading_info& info)
{
    DOVRA_LOG_DEBUG("device rebooting event, percentage " + std::to_string(info.percentage));
    const std::string& serial = info.serial_num;
    const bool btHid = mCacheManager && mCacheManager->isBtHidUpgradable(serial);
    sendMultiUpgradeEvent(Event::Rebooting,
                          upgradeRecord(serial, info.device_name, info.device_model, "", serial, "",
                                        device_json::isWiredOrDectConnection(info.connection_type), btHid,
                                        info.percentage, 0));
}

// Turns a result from the plug-in into an event, then clears up. The cleanup at the end runs for
// every status, including one that matches no branch and so sends no event.
void AccessoriesDeviceManager::firmwareUpgradeStatus(const device_setting_upgrading_info& info)
{
    const std::string serial = upgradeSerialFor(info);
    const bool btHid = mCacheManager && mCacheManager->isBtHidUpgradable(serial);
    // The branches differ just in version and percentage, so the other fields are fixed here.
    // Success reports the new version at 100, the failures report the current version at 0.
    const auto record = [&](const std::string& version, int32_t percentage) {
        return upgradeRecord(serial, info.device_name, info.device_model, version, serial, "", true, btHid,
                             percentage, 0);
    };
    const std::string& status = info.upgrade_status;
    std::string errorType;
    int32_t errorNumber = 0;
    bool reportMetrics = true;
    if (status == "upgradeSuccess") {
        sendMultiUpgradeEvent(Event::UpgradeSuccess, record(info.version_upgrade_to, 100));
        DOVRA_LOG_DEBUG("check if new fm available");
        ManifestInfo manifest;
        // The follow-up check is scheduled only when the cache still has a manifest for the
        // device, since otherwise there is nothing to compare the installed version with.
        if (mCacheManager && mCacheManager->getManifestInfo(serial, manifest)) {
            DOVRA_LOG_DEBUG("Postpone the manifestReady for 500ms");
            // The step runs after this call has returned, so it owns copies of both serials and
            // the installed version instead of referring to info.
            postponeManifestStep(
                [serial, messageSerial = info.serial_num,
                 installed = info.version_upgrade_to](AccessoriesDeviceManager& self) {
                    self.recheckManifestAfterUpgrade(serial, messageSerial, installed);
                },
                DOVRA_SOURCE_LOCATION);
        }
    } else if (status == "deviceRemoved") {
        // With the delay flag set, the removal sends no event. doAccessoriesFirmwareUpdate clears
        // that flag when the user confirms an upgrade.
        if (mCacheManager && !mCacheManager->getUpgradeDelay(serial)) {
            sendMultiUpgradeEvent(Event::DeviceRemoved, record("", 0));
            DOVRA_LOG_DEBUG("device is removed before upgrading start");
            reportMetrics = false;
        }
    } else if (status == "upgradeInterrupted" || status == "upgradeError" || status == "deviceUpgrading") {
        // The three statuses share one path and differ in event and error number. For example,
        // "upgradeError" sends UpgradeError with the current version at 0 percent and gives -2,
        // while "upgradeInterrupted" gives -1 and "deviceUpgrading" -3.
        const Event event = status == "upgradeInterrupted" ? Event::UpgradeInterrupted
                            : status == "upgradeError"     ? Event::UpgradeError
                                                           : Event::DeviceUpgrading;
        sendMultiUpgradeEvent(event, record(info.current_version, 0));
        errorType = status;
        errorNumber = event == Event::UpgradeInterrupted ? -1 : event == Event::UpgradeError ? -2 : -3;
    }
    if (reportMetrics) {
        DOVRA_LOG_DEBUG("TODO: report upgrade metrics for serial:" + info.serial_num +
                        " success:" + flag(status == "upgradeSuccess") + " errorType:" + errorType +
                        " errorCode:" + std::to_string(errorNumber));
    }
    if (mCacheManager) {
        // The entry is erased under the message's serial, the one upgradeAvailable stored it
        // under, and not under the mapped serial.
        mCacheManager->eraseUpgradeEntry(info.serial_num);
    }
    // An empty path is ignored, and so is one outside the download folder, so a result that names
    // the user's own file does not delete it. The release below takes both serials because a copy
    // may be known by either, and passes false so that copies marked as flashing go too.
    removeUpgradeFile(info.file_path);
    // The result ends what the plug-in reads, and the entry that named a picked file is gone.
    releaseLocalCopies({info.serial_num, serial}, false);
}

// User decisions.

void AccessoriesDeviceManager::doAccessoriesFirmwareUpdate(const std::string&, const std::string&,
                                                           const std::string&, const std::string& serial,
                                                           bool cancelled)
{
    std::string model;
    std::string channel;
    std::string currentVersion;
    std::string versionUpgradeTo;
    // Without upgrade details for the serial nothing is sent, not even a cancellation. Of the
    // values read here, the model decides below which serial the message is addressed to.
    if (!mCacheManager || !mCacheManager->getUpgradeInfo(serial, model, channel, currentVersion, versionUpgradeTo)) {
        return;
    }
    if (!cancelled) {
        // A camera's preview must stop before its upgrade starts.
        fireDelegateWithArgument(serial);
        // Marked before the confirm goes out: the plug-in may answer with the result at once.
        markLocalCopiesFlashing(serial);
    }
    // The plug-in is addressed by the dock's serial for the base family, while the cache calls
    // below keep using the device's own.
    const std::string messageSerial = contains(model, kBaseFamily) ? dockSerialFor(serial) : serial;
    device_json::encodeUpgradeConfirm(messageSerial, model, cancelled, guardedAnswer());
    // A cancelled offer just refreshes the cached state. The delay flag and the copies of picked
    // files are left as they are.
    if (cancelled) {
        refreshUpgradeCache(AccessoriesCacheManager::kUpgradeStateRefresh, serial);
        return;
    }
    DOVRA_LOG_DEBUG("set delay to false for serial:" + serial);
    // From here on the upgrade counts as wanted: with the delay flag clear, a "deviceRemoved"
    // status is reported as an event instead of being passed over.
    mCacheManager->setUpgradeDelay(serial, false);
    refreshUpgradeCache(AccessoriesCacheManager::kUpgradeRunStarted, serial);
}

// Makes the callback through which the cache announces an upgrade the user asked for. The serial
// captured here is used for lookups and plug-in messages; the one the cache passes in goes into
// the event's record.
AccessoriesDeviceManager::UpgradeRecordCallback AccessoriesDeviceManager::indicatorCallback(const std::string& serial,
                                                                                            bool localFile)
{
    return [weakSelf = weak_from_this(), serial, localFile](
               Event event, const std::string& deviceName, const std::string& model, const std::string& version,
               const std::string& recordSerial, const std::string& color, bool wired, bool btHid, int32_t percentage,
               int32_t productCode) {
        const auto self = weakSelf.lock();
        if (!self || !self->mCacheManager) {
            return;
        }
        // The connection decides what happens. A picked file on another connection stops here; on
        // a wired secondary connection it goes straight to the event, as selectLocalFile has
        // already handed over the image. An offered package is announced on either, but its image
        // is sent first only on the wired secondary one.
        const bool cabled = self->mCacheManager->isWiredSecondaryConnection(serial);
        if (localFile && !cabled) {
            return;
        }
        const auto record =
            self->upgradeRecord(serial, deviceName, model, version, recordSerial, color, wired, btHid, percentage,
                                productCode);
        if (!localFile && cabled) {
            // The file is hashed again at this point, so a package removed or changed since its
            // download yields an empty path. Then no image message goes out, but the event below
            // still does.
            const std::string image = self->verifiedDownloadFor(serial);
            if (!image.empty()) {
                DOVRA_LOG_DEBUG("Update image to Plugin");
                device_json::encodeImageReady(serial, model, image, self->guardedAnswer());
            } else {
                DOVRA_LOG_ERROR("Need to update image to Plugin, but the image doesn't exist.");
            }
        }
        DOVRA_LOG_DEBUG("send upgrade indicator");
        self->sendMultiUpgradeEvent(event, record);
    };
}

// Starts from an offered package: the false flags select that path both in the callback and in the
// cache. A refusal by the cache is just logged.
void AccessoriesDeviceManager::userAnticipateUpgradeRequest(const std::string& serial)
{
    if (mCacheManager && !mCacheManager->sendUpgradeIndicator(serial, indicatorCallback(serial, false), false)) {
        DOVRA_LOG_DEBUG("Fail to send upgrade indicator");
    }
}

// As userAnticipateUpgradeRequest, but for a picked file, and the caller learns the outcome. The
// result is the cache's answer alone: the callback returns nothing, so its early exits do not show
// in it.
bool AccessoriesDeviceManager::upgradeFromLocalFile(const std::string& serial)
{
    if (!mCacheManager) {
        return false;
    }
    const bool sent = mCacheManager->sendUpgradeIndicator(serial, indicatorCallback(serial, true), true);
    if (!sent) {
        DOVRA_LOG_DEBUG("Fail to send upgrade indicator");
    }
    return sent;
}

void AccessoriesDeviceManager::cancelDeviceUpgrade(const std::string& serial)
{
    if (!mCacheManager) {
        return;
    }
    // Read first, because clearing the package and sending the cancelled event both change the
    // cache that upgradeRunsOn consults.
    const bool running = upgradeRunsOn(serial);
    mCacheManager->clearLocalPackage(serial);
    // While the upgrade runs, copies marked as flashing are kept, as the plug-in may still read
    // them; firmwareUpgradeStatus releases them with the result. If it is not running, the
    // device's copies go now.
    releaseLocalCopies({serial}, running);
    // The serial is the one field filled in: a cancellation needs no more than the device it
    // concerns.
    accessories_multi_upgrade record;
    record.serial = serial;
    sendMultiUpgradeEvent(Event::UpgradeCancelled, record);
}

void AccessoriesDeviceManager::sendUpgAvailable(bool force)
{
    if (!mCacheManager) {
        return;
    }
    // The cache decides which offers are due, with force passed through unchanged, and calls back
    // with the data of an offer. Unlike indicatorCallback, this sends the event without handing
    // over an image.
    mCacheManager->sendUpgradeAvailable(
        [weakSelf = weak_from_this()](Event event, const std::string& deviceName, const std::string& model,
                                      const std::string& version, const std::string& serial,
                                      const std::string& color, bool wired, bool btHid, int32_t percentage,
                                      int32_t productCode) {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            DOVRA_LOG_DEBUG("send delay upgrade available");
            self->sendMultiUpgradeEvent(event, self->upgradeRecord(serial, deviceName, model, version, serial, color,
                                                                   wired, btHid, percentage, productCode));
        },
        force);
}

void AccessoriesDeviceManager::accessoriesUpgradeProcessStarted()
{
    if (!mFeatures.firmwareUpgrade) {
        DOVRA_LOG_DEBUG("multiple devices upgrade is not enabled");
        return;
    }
    // The empty serial means that the start is not tied to one device; doAccessoriesFirmwareUpdate
    // reports the same change for a particular serial.
    refreshUpgradeCache(AccessoriesCacheManager::kUpgradeRunStarted, "");
}

// Closes what accessoriesUpgradeProcessStarted opened, again with an empty serial. Both do nothing
// to the cache when the firmware upgrade feature is off.
void AccessoriesDeviceManager::accessoriesUpgradeProcessFinished()
{
    if (!mFeatures.firmwareUpgrade) {
        DOVRA_LOG_DEBUG("multiple devices upgrade is not enabled");
        return;
    }
    refreshUpgradeCache(AccessoriesCacheManager::kAllUpgradesEnded, "");
}

// Local files, languages and channels.

VersionValidationResult AccessoriesDeviceManager::selectLocalFile(const std::string& serial,
                                                                  const std::string& filePath)
{
    // This starting value is what the caller gets without a cache, and also what is recorded for a
    // device the cache does not know, since the file is not examined then.
    auto result = VersionValidationResult::InvalidCharacters;
    if (!mCacheManager) {
        return result;
    }
    AccessorySummary device;
    const bool known = mCacheManager->getDeviceInfo(serial, device);
    std::string version;
    std::string locale;
    // The plug-in flashes only files of the download folder, and only bytes matching "sha". The
    // picked file is read once, into a copy there (a FIFO, a folder, a link or an oversized file is
    // refused before that), and the copy is what is checked, hashed and offered: later changes to
    // the user's file cannot reach the device.
    std::string packagePath = filePath;
    std::string sha;
    if (known) {
        // Copying also yields the digest, so the hash sent to the plug-in belongs to the bytes of
        // the copy. An empty path means that the file was refused or could not be copied.
        const std::string copy = mUpgradeManager->copyIntoDownloadFolder(filePath, sha);
        result = copy.empty() ? VersionValidationResult::FileUnreadable
                              : mUpgradeManager->validateLocalFirmwareFile(copy, device.product, version, locale);
        // The language is the picked file's own name's, not the copy's.
        locale = HeadsetUpgradeManager::getLocaleFromFileName(filePath);
        // A language the device does not offer is replaced by its English locale before the
        // comparison below, so that the comparison uses the locale that would really be sent.
        if (!mCacheManager->hasLocale(serial, locale)) {
            mCacheManager->getEnglishLocale(serial, locale);
        }
        // Only a known device has a version to compare: an unknown one stays "not known".
        if (version == device.version && (device.locale == locale || device.locale.empty())) {
            // Equal versions alone are not enough to refuse the file. With version 1.2 and locale
            // "fr" on the device, a 1.2 file for "en" keeps its result, so the language can be
            // changed; a 1.2 file for "fr" is refused, as it is when the device reports no locale.
            DOVRA_LOG_WARN("The version of selected file is the same as current version, return");
            result = VersionValidationResult::SameVersion;
        }
        // Only a valid file is offered by the path of its copy. A refused copy is deleted at once,
        // and the cache then records the path the user picked.
        if (result == VersionValidationResult::Valid) {
            packagePath = copy;
        } else if (!copy.empty()) {
            removeUpgradeFile(copy);
        }
    }
    // Recorded for refusals as well, and before the refresh below, so that the status sent out can
    // reflect why the file was turned down.
    mCacheManager->setLocalPackage(serial, version, packagePath, static_cast<int32_t>(result));
    if (result != VersionValidationResult::Valid) {
        refreshUpgradeCache(AccessoriesCacheManager::kUpgradeStatusRequest, serial);
        return result;
    }
    // The family name may appear in either the product or the device name, so both are searched
    // before the message is addressed to the dock.
    const bool baseFamily = contains(device.product, kBaseFamily) || contains(device.device_name, kBaseFamily);
    const std::string messageSerial = baseFamily ? dockSerialFor(serial) : serial;
    DOVRA_LOG_DEBUG("Send manifestReady");
    // The manifest goes first because it carries the version, digest and locale for the image
    // announced after it. The local marker in place of a URL makes downloadImage skip the fetch if
    // the plug-in asks for one.
    device_json::encodeManifestReady(messageSerial, device.product, version, kLocalUpgrade, sha, locale,
                                     guardedAnswer());
    DOVRA_LOG_DEBUG("Update firmearePath to Plugin");
    device_json::encodeImageReady(messageSerial, device.product, packagePath, guardedAnswer());
    // The plug-in now holds the new copy; an earlier one goes unless a started upgrade reads it.
    replaceLocalCopy(serial, messageSerial, packagePath);
    return result;
}

// Offers the cached manifest again in the chosen language: the language is translated to the
// device's locale text, stored with the manifest, and sent along with the unchanged version, URL
// and checksum.
void AccessoriesDeviceManager::setLocale(const std::string& serial, const std::string& locale)
{
    DOVRA_LOG_DEBUG(" enter");
    if (!mCacheManager) {
        return;
    }
    const std::string extension = mCacheManager->getLocaleForLanguage(serial, locale);
    // Stored before the manifest is read back, so the cache and the message to the plug-in agree
    // on the locale.
    mCacheManager->setManifestLocale(serial, extension);
    ManifestInfo manifest;
    mCacheManager->getManifestInfo(serial, manifest);
    device_json::encodeManifestReady(serial, manifest.model, manifest.version, manifest.url, manifest.checksum,
                                     extension, guardedAnswer());
}

bool AccessoriesDeviceManager::checkManifestForDevice(const std::string& serial)
{
    DOVRA_LOG_INFO("device_id: " + serial);
    ManifestInfo manifest;
    // With no manifest known there is nothing to object to, so the answer is true.
    if (!mCacheManager || !mCacheManager->getManifestInfo(serial, manifest)) {
        return true;
    }
    // True for an empty channel, for stable that is not promoted from beta, and for the two
    // adapter models on any channel. Another model on beta gives false, and so does one on stable
    // with betaPromoted set.
    return (manifest.channel == kStable && !manifest.betaPromoted) || manifest.channel.empty() ||
           manifest.model == "Varen USB HD Adapter" || manifest.model == "Varen USB-C HD Adapter";
}

void AccessoriesDeviceManager::onUserLogout()
{
    DOVRA_LOG_DEBUG("user logout");
    if (!mCacheManager) {
        return;
    }
    std::weak_ptr<AccessoriesDeviceManager> weakSelf = weak_from_this();
    // The cache gets two callbacks. The first tells listeners about a device whose channel
    // changed; the second supplies the channel stored for a serial. Both hold the manager weakly.
    mCacheManager->onUserLogout(
        [weakSelf](const UpgradeChannelRecord& record) {
            const auto self = weakSelf.lock();
            AccessoryInfoRecord device;
            // A record whose device the cache cannot describe is skipped, as the event would have
            // no device to show.
            if (!self || !self->mCacheManager->getDeviceUpgradeInfo(record.serial, device)) {
                return;
            }
            DOVRA_LOG_DEBUG("update UI for local channel management for " + record.serial);
            setting_array settings;
            settings.device = device;
            // The event carries just the device's upgrade information: its settings are otherwise
            // left at their defaults and the device list is empty.
            self->fireAccessoriesSettingEvent(events::AccessoriesSettingEvent::ChannelChanged, settings,
                                              device_list{});
        },
        [weakSelf](const UpgradeChannelRecord& record, std::string& channel) {
            DOVRA_LOG_DEBUG("getting local channel for " + record.serial);
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            try {
                const auto core = self->mCoreFramework.lock();
                channel = core->getFeatureSetting(channelKey(record.serial), nullptr);
                // The same rule as in loadUpgradeChannel: a missing value becomes stable and is
                // written back, while a failure of the core gives stable for this call without
                // storing it.
                if (channel.empty()) {
                    channel = kStable;
                    core->setFeatureSettingLocal(channelKey(record.serial), channel, true, nullptr);
                }
            } catch (const std::exception& e) {
                DOVRA_LOG_ERROR(std::string("core gone, channel not read: ") + e.what());
                channel = kStable;
            }
        });
}
