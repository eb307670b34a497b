// The host side of a firmware upgrade: manifests per model and channel offered to the plug-in,
// upgrade offers and their events, the user's decisions, checked packages handed to the plug-in,
// progress and results, upgrades from a file the user picked, and the per-device channel.

#include "Accessories/AccessoriesManager/AccessoriesDeviceManager.h"

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"
#include "Accessories/AccessoriesManager/AccessoriesCacheText.h"
#include "Accessories/AccessoriesManager/AccessoriesConfigManager.h"
#include "Accessories/AccessoriesManager/DeviceJsonCodec.h"
#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"
#include "Accessories/AccessoriesManager/SettingSchema.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Utilities/FileDigest.h"
#include "Utilities/RootLogger.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;
using accessories_cache::contains;
using accessories_cache::flag;
using Event = events::AccessoriesMultiUpdateEvent;
using ErrorCode = FirmwareUpgradeCallbackErrorCode;

namespace {

constexpr const char* kStable = "Stable";
constexpr const char* kBeta = "Beta";
constexpr const char* kRedacted = "<redacted>";
constexpr const char* kLocalUpgrade = "localUpgrade";
// The headset-with-base family: its messages name the base, its offers the headset.
constexpr const char* kBaseFamily = "Varen 28";

std::string channelKey(const std::string& serial)
{
    return serial + ":channel";
}

// One manifest request's answer, shared with the callback so that an answer arriving after the
// waiter gave up still has somewhere to go.
struct ManifestWait {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false; // guarded by mutex

    void release()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        answered.notify_all();
    }
};

const char* manifestErrorText(ErrorCode code)
{
    switch (code) {
    case ErrorCode::DownloadFailed:
        return "failed to download metadata from client upgrade service";
    case ErrorCode::ParseFailed:
        return "Exception when parsing metaData.";
    case ErrorCode::RequestFailed:
        return "failed to get metadata from client upgrade service";
    case ErrorCode::InvalidUpdateInfo:
        return "Invalid update information";
    case ErrorCode::Success:
        break;
    }
    return "";
}

// An unusable manifest is an Error line; the other failures at the level of the step.
void logManifestError(ErrorCode code, bool atInfo)
{
    const char* text = manifestErrorText(code);
    if (code == ErrorCode::InvalidUpdateInfo) {
        DOVRA_LOG_ERROR(text);
    } else if (atInfo) {
        DOVRA_LOG_INFO(text);
    } else {
        DOVRA_LOG_DEBUG(text);
    }
}

// True, with the failure's log lines, when the manifest request did not deliver a manifest.
bool manifestFailed(ErrorCode code, bool atInfo, const std::string& serial, const std::string& channel,
                    const std::string& version)
{
    if (code == ErrorCode::Success) {
        return false;
    }
    logManifestError(code, atInfo);
    DOVRA_LOG_DEBUG("fail to download manifest serial:" + serial + " channel:" + channel + " version:" + version);
    return true;
}

// Stores the manifest and the device's locale into it (which picks that language's package) and
// answers what the cache now holds.
ManifestInfo storeManifest(AccessoriesCacheManager& cache, const std::string& serial, const ManifestInfo& info,
                           const std::string& locale)
{
    cache.setManifestInfo(serial, info);
    cache.setManifestLocale(serial, locale);
    ManifestInfo stored;
    cache.getManifestInfo(serial, stored);
    return stored;
}

std::vector<std::string> versionPieces(const std::string& version)
{
    static const std::regex separators("[-|.|+]");
    return {std::sregex_token_iterator(version.begin(), version.end(), separators, -1),
            std::sregex_token_iterator()};
}

// The piece's leading decimal digits; 0 without any. Long runs saturate instead of overflowing.
int64_t leadingNumber(const std::string& piece)
{
    constexpr int64_t kCeiling = 100000000000000000; // 10^17
    int64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') {
            break;
        }
        value = std::min(kCeiling, value * 10 + (c - '0'));
    }
    return value;
}

// True when `path` names something below `folder`, compared component by component on the
// paths as they resolve now (links followed, "." and ".." gone), so "Headset2" is not inside
// "Headset" and "Headset/../x" is not inside either.
bool liesInside(const std::string& path, const std::string& folder)
{
    std::error_code error;
    const fs::path resolvedFolder = fs::weakly_canonical(fs::path(folder), error);
    if (error || resolvedFolder.empty()) {
        return false;
    }
    const fs::path resolved = fs::weakly_canonical(fs::path(path), error);
    if (error) {
        return false;
    }
    auto inner = resolved.begin();
    for (auto outer = resolvedFolder.begin(); outer != resolvedFolder.end(); ++outer, ++inner) {
        if (outer->empty()) {
            continue; // the empty last element of a folder written with a trailing separator
        }
        if (inner == resolved.end() || *inner != *outer) {
            return false;
        }
    }
    while (inner != resolved.end() && inner->empty()) {
        ++inner;
    }
    return inner != resolved.end();
}

// Takes out of `copies` the records `chosen` picks and answers their paths.
template <typename Copies, typename Chosen>
std::vector<std::string> takeCopies(Copies& copies, Chosen chosen)
{
    std::vector<std::string> paths;
    for (auto it = copies.begin(); it != copies.end();) {
        if (!chosen(*it)) {
            ++it;
            continue;
        }
        paths.push_back(it->path);
        it = copies.erase(it);
    }
    return paths;
}

} // namespace

// Shared pieces.

std::function<void(const accessory_upg_status&)> AccessoriesDeviceManager::statusCallback()
{
    return [weakSelf = weak_from_this()](const accessory_upg_status& status) {
        if (const auto self = weakSelf.lock()) {
            self->fireDelegateWithArgument(status);
        }
    };
}

void AccessoriesDeviceManager::sendMultiUpgradeEvent(Event event, const accessories_multi_upgrade& record)
{
    DOVRA_LOG_INFO(std::string("btHidUpg: ") + flag(record.bt_hid_upgradable));
    if (mCacheManager) {
        mCacheManager->updateUpgradeCache(event, record.serial, record.version, statusCallback());
    }
    fireMultiUpgradeEvent(event, record);
}

void AccessoriesDeviceManager::refreshUpgradeCache(Event event, const std::string& serial)
{
    if (mCacheManager) {
        mCacheManager->updateUpgradeCache(event, serial, "", statusCallback());
    }
}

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

std::string AccessoriesDeviceManager::dockSerialFor(const std::string& serial)
{
    return mCacheManager ? mCacheManager->getDeviceFieldBySerialInText(serial) : std::string();
}

std::string AccessoriesDeviceManager::upgradeSerialFor(const device_setting_upgrading_info& info)
{
    if (!mCacheManager || !contains(info.device_model, kBaseFamily)) {
        return info.serial_num;
    }
    const std::string base = mCacheManager->getBaseSerial(info.serial_num);
    return base.empty() ? info.serial_num : base;
}

// Manifests.

bool AccessoriesDeviceManager::isBetaPromoted(const std::string& stableVersion, const std::string& betaVersion,
                                              const std::string& betaModel)
{
    const auto stable = versionPieces(stableVersion);
    const auto beta = versionPieces(betaVersion);
    const size_t count = std::max(stable.size(), beta.size());
    for (size_t position = 0; position < count; ++position) {
        const std::string stablePiece = position < stable.size() ? stable[position] : std::string();
        const std::string betaPiece = position < beta.size() ? beta[position] : std::string();
        if (position == 2 && betaModel == "Varen Vistora 1080p") {
            DOVRA_LOG_DEBUG("skip 3rd number comparison for 1080p camera");
            continue;
        }
        if (betaPiece == "b") {
            continue;
        }
        const int64_t stableNumber = leadingNumber(stablePiece);
        const int64_t betaNumber = leadingNumber(betaPiece);
        if (stableNumber != betaNumber) {
            return stableNumber < betaNumber;
        }
    }
    return false;
}

void AccessoriesDeviceManager::requestDownloadManifest(const std::string& serial, std::string model,
                                                       const std::string& softwareVersion,
                                                       const std::string& dockSerial,
                                                       const std::string& connectionType, const std::string& channel)
{
    DOVRA_LOG_INFO("request download manifest for " + serial + " on " + channel + " channel");
    const std::string configuration = HeadsetUpgradeManager::getDefaultConfiguration(model);
    std::string knownSerial;
    const bool known = mCacheManager && (mCacheManager->findDeviceSerial(dockSerial, model, knownSerial) ||
                                         mCacheManager->findDeviceSerial(serial, model, knownSerial));
    if (!known) {
        DOVRA_LOG_INFO("device " + serial + " has been removed, ignored");
        return;
    }
    if (!configuration.empty()) {
        DOVRA_LOG_INFO("Local schema ready for [" + model + "]");
        device_json::encodeSchemaConfigReady(configuration, "zrSchemaConfigReady", model, softwareVersion, serial,
                                             dockSerial, connectionType, "0", "local", plainAnswer());
    }
    if (model.empty() || channel.empty()) {
        // The upgrade manager never answers such a request; there is nothing to wait for.
        DOVRA_LOG_WARN("no model or channel, no manifest requested for " + serial);
        return;
    }

    const auto wait = std::make_shared<ManifestWait>();
    std::weak_ptr<AccessoriesDeviceManager> weakSelf = weak_from_this();
    mUpgradeManager->downloadManifest(
        model, channel,
        [weakSelf, wait, serial, model, softwareVersion, dockSerial, connectionType](
            ErrorCode code, const ManifestInfo& info, const dovra::Result&) {
            try {
                if (const auto self = weakSelf.lock()) {
                    self->onRequestedManifest(code, info, serial, model, softwareVersion, dockSerial,
                                              connectionType);
                }
            } catch (const std::exception& e) {
                DOVRA_LOG_ERROR(std::string("manifest not processed: ") + e.what());
            }
            wait->release();
        });
    DOVRA_LOG_DEBUG("Wait till manifest is processed");
    {
        std::unique_lock lock(wait->mutex);
        const auto bound = std::chrono::milliseconds(mManifestWaitBoundMs.load());
        if (!wait->answered.wait_for(lock, bound, [&wait] { return wait->done; })) {
            DOVRA_LOG_ERROR("manifest request for " + serial + " timed out after " + std::to_string(bound.count()) +
                            " ms, not waiting any longer");
        }
    }
    if (channel != kStable) {
        return;
    }
    DOVRA_LOG_DEBUG("Request handle beta channel");
    mUpgradeManager->downloadManifest(model, kBeta,
                                      [weakSelf, serial, softwareVersion](ErrorCode code, const ManifestInfo& beta,
                                                                          const dovra::Result&) {
                                          if (const auto self = weakSelf.lock()) {
                                              self->onBetaManifest(code, beta, serial, softwareVersion);
                                          }
                                      });
}

void AccessoriesDeviceManager::onRequestedManifest(ErrorCode code, const ManifestInfo& info,
                                                   const std::string& serial, const std::string& model,
                                                   const std::string& softwareVersion, const std::string& dockSerial,
                                                   const std::string& connectionType)
{
    if (manifestFailed(code, false, serial, kStable, softwareVersion) || !mCacheManager) {
        return;
    }
    const ManifestInfo stored = storeManifest(*mCacheManager, serial, info, mCacheManager->getDeviceLocale(serial));

    std::weak_ptr<AccessoriesDeviceManager> weakSelf = weak_from_this();
    if (mConfigManager) {
        mConfigManager->getSchemaFromUrl(
            model, stored.schemaUrl,
            [weakSelf, model, softwareVersion, serial, dockSerial, connectionType](int32_t, const std::string& schema) {
                if (const auto self = weakSelf.lock()) {
                    device_json::encodeSchemaConfigReady(schema, "zrSchemaConfigReady", model, softwareVersion,
                                                         serial, dockSerial, connectionType, "1", "cloud",
                                                         self->plainAnswer());
                }
            });
    }

    if (stored.version != softwareVersion && !mCacheManager->isUpgradingThisDevice(serial)) {
        if (contains(model, kBaseFamily)) {
            const std::string messageSerial = dockSerialFor(serial);
            DOVRA_LOG_DEBUG("MD: Postpone the manifestReady for 500ms");
            postponeManifestStep(
                [messageSerial, serial, model, stored](AccessoriesDeviceManager& self) {
                    DOVRA_LOG_DEBUG("MD: Postponed the manifestReady");
                    self.offerManifest(messageSerial, model, stored, self.mCacheManager->getDeviceLocale(serial));
                },
                DOVRA_SOURCE_LOCATION);
        } else {
            offerManifest(serial, model, stored, mCacheManager->getDeviceLocale(serial));
        }
    }
    DOVRA_LOG_DEBUG("Manifest is processed");
}

void AccessoriesDeviceManager::onBetaManifest(ErrorCode code, const ManifestInfo& beta, const std::string& serial,
                                              const std::string& softwareVersion)
{
    if (manifestFailed(code, false, serial, kStable, softwareVersion) || !mCacheManager) {
        return;
    }
    ManifestInfo stable;
    mCacheManager->getManifestInfo(serial, stable);
    DOVRA_LOG_DEBUG("beta version: " + beta.version + ", stable version: " + stable.version);
    const bool promoted = isBetaPromoted(stable.version, beta.version, beta.model);
    DOVRA_LOG_INFO(std::string("The beta channel is promoted: ") + flag(promoted));
    mCacheManager->setBetaPromoted(serial, promoted);
}

void AccessoriesDeviceManager::offerManifest(const std::string& messageSerial, const std::string& model,
                                             const ManifestInfo& manifest, const std::string& locale)
{
    std::weak_ptr<AccessoriesDeviceManager> weakSelf = weak_from_this();
    device_json::encodeManifestReady(
        messageSerial, model, manifest.version, manifest.url, manifest.checksum, locale,
        [weakSelf, messageSerial, model, manifest, locale](const std::string& json) {
            const auto self = weakSelf.lock();
            if (!self || !self->mCacheManager) {
                return;
            }
            if (self->mCacheManager->getUpgradeSource(messageSerial) == -1) {
                DOVRA_LOG_DEBUG("MD: Upgrade source is none, defer manifestReady");
                self->mCacheManager->addDeferredManifest(
                    messageSerial, ManifestReadinessInfo(messageSerial, model, manifest.version, manifest.url,
                                                         manifest.checksum, locale, "", false, 0, -1));
                return;
            }
            self->plainAnswer()(json);
        });
}

void AccessoriesDeviceManager::postponeManifestStep(std::function<void(AccessoriesDeviceManager&)> step,
                                                    const dovra::source::location& location)
{
    std::shared_ptr<ITimerManager> timers;
    try {
        timers = mCoreFramework.lock()->getTimerManager();
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR(std::string("core gone, manifestReady not postponed: ") + e.what());
        return;
    }
    if (!timers) {
        DOVRA_LOG_WARN("no timer manager, manifestReady not postponed");
        return;
    }
    std::weak_ptr<AccessoriesDeviceManager> weakSelf = weak_from_this();
    std::lock_guard lock(mManifestReadyMutex);
    mManifestReadyTimer.reset();
    const uint64_t generation = ++mManifestReadyGeneration;
    mManifestReadyTimer = timers->createOneShotTimer(
        std::chrono::milliseconds(mManifestReadyDelayMs.load()),
        [weakSelf, generation, step = std::move(step)] {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            {
                std::lock_guard lock(self->mManifestReadyMutex);
                // A newer postponement replaced this one, even when the cancel came too late to
                // stop the timer.
                if (generation != self->mManifestReadyGeneration) {
                    return;
                }
                self->mManifestReadyTimer.reset();
            }
            step(*self);
        },
        location);
}

void AccessoriesDeviceManager::recheckManifestAfterUpgrade(const std::string& serial,
                                                           const std::string& messageSerial)
{
    ManifestInfo manifest;
    if (!mCacheManager || !mCacheManager->getManifestInfo(serial, manifest)) {
        return;
    }
    if (mCacheManager->getDeviceVersion(serial) == manifest.version) {
        DOVRA_LOG_ERROR("ignored, same version");
        return;
    }
    device_json::encodeManifestReady(messageSerial, manifest.model, manifest.version, manifest.url, manifest.checksum,
                                     mCacheManager->getDeviceLocale(serial), guardedAnswer());
}

void AccessoriesDeviceManager::downloadManifest(const device_setting_upgrading_info& info)
{
    const std::string serial = info.headset_serial.empty() ? info.serial_num : info.headset_serial;
    if (serial.empty()) {
        DOVRA_LOG_DEBUG("Serial is empty.");
        return;
    }
    if (!mCacheManager) {
        return;
    }
    std::weak_ptr<AccessoriesDeviceManager> weakSelf = weak_from_this();
    mUpgradeManager->downloadManifest(
        info.device_model, info.channel,
        [weakSelf, info, serial](ErrorCode code, const ManifestInfo& manifest, const dovra::Result&) {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            if (manifestFailed(code, true, info.serial_num, info.channel, info.current_version)) {
                return;
            }
            DOVRA_LOG_ERROR("Manifest downloaded");
            const auto& cache = self->mCacheManager;
            const std::string locale = cache->getDeviceLocale(serial);
            const ManifestInfo stored = storeManifest(*cache, serial, manifest, locale);
            if (cache->getDeviceVersion(serial) == stored.version) {
                DOVRA_LOG_ERROR("ignored, same version");
                return;
            }
            device_json::encodeManifestReady(serial, info.device_model, stored.version, stored.url, stored.checksum,
                                             locale, self->guardedAnswer());
        });
}

// Offers, packages, progress and results.

void AccessoriesDeviceManager::upgradeAvailable(const device_setting_upgrading_info& info)
{
    if (!mCacheManager) {
        DOVRA_LOG_DEBUG("cache manager is not initialized ");
        return;
    }
    const std::string serial = contains(info.device_model, kBaseFamily) ? info.headset_serial : info.serial_num;
    mCacheManager->addUpgradeEntry(info.serial_num, info.device_model, info.device_name, info.connection_type,
                                   info.current_version, info.version_upgrade_to, info.upgrade_available,
                                   info.bt_hid_upgradable, info.unavailable_reason, info.color, info.channel,
                                   info.headset_serial);
    if (mCacheManager->isWiredSecondaryConnection(serial)) {
        refreshUpgradeCache(AccessoriesCacheManager::kUpgradeStatusRequest, serial);
        return;
    }
    const auto record = upgradeRecord(info.serial_num, info.device_name, info.device_model, info.version_upgrade_to,
                                      serial, info.color, device_json::isWiredOrDectConnection(info.connection_type),
                                      info.bt_hid_upgradable, 0, device_json::getProductCode(info.device_model));
    const bool otherLocale = mCacheManager->isLocaleChanged(serial) || mCacheManager->getDeviceLocale(serial).empty();
    sendMultiUpgradeEvent(otherLocale ? Event::UpgradeAvailableOtherLocale : Event::UpgradeAvailable, record);
}

void AccessoriesDeviceManager::downloadImage(const device_setting_upgrading_info& info)
{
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
        self->rememberCheckedDownload(info.serial_num, CheckedDownload{path, info.sha});
        device_json::encodeImageReady(info.serial_num, info.device_model, path, self->guardedAnswer());
    });
}

void AccessoriesDeviceManager::onDownloadProgress(const device_setting_upgrading_info& info)
{
    DOVRA_LOG_DEBUG("upgrade percentage: " + std::to_string(info.percentage));
    const std::string serial = upgradeSerialFor(info);
    const bool btHid = mCacheManager && mCacheManager->isBtHidUpgradable(serial);
    sendMultiUpgradeEvent(Event::DownloadProgress, upgradeRecord(serial, info.device_name, info.device_model, "",
                                                                 serial, "", true, btHid, info.percentage, 0));
}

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

void AccessoriesDeviceManager::firmwareUpgradeStatus(const device_setting_upgrading_info& info)
{
    const std::string serial = upgradeSerialFor(info);
    const bool btHid = mCacheManager && mCacheManager->isBtHidUpgradable(serial);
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
        if (mCacheManager && mCacheManager->getManifestInfo(serial, manifest)) {
            DOVRA_LOG_DEBUG("Postpone the manifestReady for 500ms");
            postponeManifestStep(
                [serial, messageSerial = info.serial_num](AccessoriesDeviceManager& self) {
                    self.recheckManifestAfterUpgrade(serial, messageSerial);
                },
                DOVRA_SOURCE_LOCATION);
        }
    } else if (status == "deviceRemoved") {
        if (mCacheManager && !mCacheManager->getUpgradeDelay(serial)) {
            sendMultiUpgradeEvent(Event::DeviceRemoved, record("", 0));
            DOVRA_LOG_DEBUG("device is removed before upgrading start");
            reportMetrics = false;
        }
    } else if (status == "upgradeInterrupted" || status == "upgradeError" || status == "deviceUpgrading") {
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
        mCacheManager->eraseUpgradeEntry(info.serial_num);
    }
    removeUpgradeFile(info.file_path);
    // The result ends what the plug-in reads, and the entry that named a picked file is gone.
    releaseLocalCopies({info.serial_num, serial}, false);
}

void AccessoriesDeviceManager::removeUpgradeFile(const std::string& filePath)
{
    if (filePath.empty()) {
        return;
    }
    // The folder followed by its separator; asking also fixes where the folder is.
    const std::string folder = mUpgradeManager->getDownloadFilePath("");
    if (folder.empty() || !liesInside(filePath, folder)) {
        DOVRA_LOG_DEBUG("Might be local upgrade file path, so Not remove the filePath:" + filePath);
        return;
    }
    // The upgrade manager removes only a regular file, never a link, whose own folder is the
    // download folder.
    mUpgradeManager->cleanupDownload(filePath);
    forgetDownloadsAt(filePath);
}

// A newer package for the serial replaces the earlier one, whose file goes unless another serial's
// offer still names it. The plug-in flashes a sealed copy of the bytes it checked at the start, so
// an upgrade already running never reads the file again.
void AccessoriesDeviceManager::rememberCheckedDownload(const std::string& serial, CheckedDownload download)
{
    std::string replaced;
    {
        std::lock_guard lock(mDownloadsMutex);
        CheckedDownload& held = mCheckedDownloads[serial];
        if (!held.path.empty() && held.path != download.path) {
            replaced = held.path;
        }
        held = std::move(download);
        const bool namedElsewhere =
            std::any_of(mCheckedDownloads.begin(), mCheckedDownloads.end(),
                        [&replaced](const auto& entry) { return entry.second.path == replaced; });
        if (namedElsewhere) {
            replaced.clear();
        }
    }
    if (!replaced.empty()) {
        removeUpgradeFile(replaced);
    }
}

std::string AccessoriesDeviceManager::verifiedDownloadFor(const std::string& serial)
{
    CheckedDownload download;
    {
        std::lock_guard lock(mDownloadsMutex);
        const auto found = mCheckedDownloads.find(serial);
        if (found == mCheckedDownloads.end()) {
            return {};
        }
        download = found->second;
    }
    // The file may have changed since it was checked; the plug-in flashes what it finds.
    const auto digest = CryptoUtils::sha256OfFile(download.path);
    if (!digest || download.sha256.empty() || *digest != download.sha256) {
        return {};
    }
    return download.path;
}

void AccessoriesDeviceManager::forgetDownloadsAt(const std::string& path)
{
    std::error_code error;
    const auto same = [&path, &error](const std::string& recorded) {
        return recorded == path || fs::equivalent(recorded, path, error);
    };
    std::lock_guard lock(mDownloadsMutex);
    for (auto it = mCheckedDownloads.begin(); it != mCheckedDownloads.end();) {
        it = same(it->second.path) ? mCheckedDownloads.erase(it) : std::next(it);
    }
    // A name that is free again may be given to another device's copy.
    takeCopies(mLocalCopies, [&same](const LocalCopy& copy) { return same(copy.path); });
}

void AccessoriesDeviceManager::replaceLocalCopy(const std::string& serial, const std::string& messageSerial,
                                                const std::string& path)
{
    std::vector<std::string> earlier;
    {
        std::lock_guard lock(mDownloadsMutex);
        earlier = takeCopies(mLocalCopies,
                             [&serial](const LocalCopy& copy) { return copy.serial == serial && !copy.flashing; });
        mLocalCopies.push_back(LocalCopy{serial, messageSerial, path, false});
    }
    for (const auto& copy : earlier) {
        removeUpgradeFile(copy);
    }
}

void AccessoriesDeviceManager::markLocalCopiesFlashing(const std::string& serial)
{
    std::lock_guard lock(mDownloadsMutex);
    for (auto& copy : mLocalCopies) {
        if (copy.serial == serial || copy.messageSerial == serial) {
            copy.flashing = true;
        }
    }
}

void AccessoriesDeviceManager::releaseLocalCopies(const std::vector<std::string>& serials, bool keepFlashing)
{
    const auto named = [&serials](const LocalCopy& copy) {
        return std::any_of(serials.begin(), serials.end(), [&copy](const std::string& serial) {
            return !serial.empty() && (copy.serial == serial || copy.messageSerial == serial);
        });
    };
    std::vector<std::string> released;
    std::vector<std::string> kept;
    {
        std::lock_guard lock(mDownloadsMutex);
        released = takeCopies(mLocalCopies, [&](const LocalCopy& copy) {
            if (named(copy) && keepFlashing && copy.flashing) {
                kept.push_back(copy.path);
                return false;
            }
            return named(copy);
        });
    }
    for (const auto& copy : kept) {
        DOVRA_LOG_DEBUG("upgrade may still read " + copy + ", kept until its result");
    }
    for (const auto& copy : released) {
        removeUpgradeFile(copy);
    }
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
    if (!mCacheManager || !mCacheManager->getUpgradeInfo(serial, model, channel, currentVersion, versionUpgradeTo)) {
        return;
    }
    if (!cancelled) {
        // A camera's preview must stop before its upgrade starts.
        fireDelegateWithArgument(serial);
        // Marked before the confirm goes out: the plug-in may answer with the result at once.
        markLocalCopiesFlashing(serial);
    }
    const std::string messageSerial = contains(model, kBaseFamily) ? dockSerialFor(serial) : serial;
    device_json::encodeUpgradeConfirm(messageSerial, model, cancelled, guardedAnswer());
    if (cancelled) {
        refreshUpgradeCache(AccessoriesCacheManager::kUpgradeStateRefresh, serial);
        return;
    }
    DOVRA_LOG_DEBUG("set delay to false for serial:" + serial);
    mCacheManager->setUpgradeDelay(serial, false);
    refreshUpgradeCache(AccessoriesCacheManager::kUpgradeRunStarted, serial);
}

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
        const bool cabled = self->mCacheManager->isWiredSecondaryConnection(serial);
        if (localFile && !cabled) {
            return;
        }
        const auto record =
            self->upgradeRecord(serial, deviceName, model, version, recordSerial, color, wired, btHid, percentage,
                                productCode);
        if (!localFile && cabled) {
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

void AccessoriesDeviceManager::userAnticipateUpgradeRequest(const std::string& serial)
{
    if (mCacheManager && !mCacheManager->sendUpgradeIndicator(serial, indicatorCallback(serial, false), false)) {
        DOVRA_LOG_DEBUG("Fail to send upgrade indicator");
    }
}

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
    mCacheManager->clearLocalPackage(serial);
    releaseLocalCopies({serial}, true);
    accessories_multi_upgrade record;
    record.serial = serial;
    sendMultiUpgradeEvent(Event::UpgradeCancelled, record);
}

void AccessoriesDeviceManager::sendUpgAvailable(bool force)
{
    if (!mCacheManager) {
        return;
    }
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
    refreshUpgradeCache(AccessoriesCacheManager::kUpgradeRunStarted, "");
}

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
        const std::string copy = mUpgradeManager->copyIntoDownloadFolder(filePath, sha);
        result = copy.empty() ? VersionValidationResult::FileUnreadable
                              : mUpgradeManager->validateLocalFirmwareFile(copy, device.product, version, locale);
        // The language is the picked file's own name's, not the copy's.
        locale = HeadsetUpgradeManager::getLocaleFromFileName(filePath);
        if (!mCacheManager->hasLocale(serial, locale)) {
            mCacheManager->getEnglishLocale(serial, locale);
        }
        // Only a known device has a version to compare: an unknown one stays "not known".
        if (version == device.version && (device.locale == locale || device.locale.empty())) {
            DOVRA_LOG_WARN("The version of selected file is the same as current version, return");
            result = VersionValidationResult::SameVersion;
        }
        if (result == VersionValidationResult::Valid) {
            packagePath = copy;
        } else if (!copy.empty()) {
            removeUpgradeFile(copy);
        }
    }
    mCacheManager->setLocalPackage(serial, version, packagePath, static_cast<int32_t>(result));
    if (result != VersionValidationResult::Valid) {
        refreshUpgradeCache(AccessoriesCacheManager::kUpgradeStatusRequest, serial);
        return result;
    }
    const bool baseFamily = contains(device.product, kBaseFamily) || contains(device.device_name, kBaseFamily);
    const std::string messageSerial = baseFamily ? dockSerialFor(serial) : serial;
    DOVRA_LOG_DEBUG("Send manifestReady");
    device_json::encodeManifestReady(messageSerial, device.product, version, kLocalUpgrade, sha, locale,
                                     guardedAnswer());
    DOVRA_LOG_DEBUG("Update firmearePath to Plugin");
    device_json::encodeImageReady(messageSerial, device.product, packagePath, guardedAnswer());
    // The plug-in now holds the new copy; an earlier one goes unless a started upgrade reads it.
    replaceLocalCopy(serial, messageSerial, packagePath);
    return result;
}

void AccessoriesDeviceManager::setLocale(const std::string& serial, const std::string& locale)
{
    DOVRA_LOG_DEBUG(" enter");
    if (!mCacheManager) {
        return;
    }
    const std::string extension = mCacheManager->getLocaleForLanguage(serial, locale);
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
    if (!mCacheManager || !mCacheManager->getManifestInfo(serial, manifest)) {
        return true;
    }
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
    mCacheManager->onUserLogout(
        [weakSelf](const UpgradeChannelRecord& record) {
            const auto self = weakSelf.lock();
            AccessoryInfoRecord device;
            if (!self || !self->mCacheManager->getDeviceUpgradeInfo(record.serial, device)) {
                return;
            }
            DOVRA_LOG_DEBUG("update UI for local channel management for " + record.serial);
            setting_array settings;
            settings.device = device;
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
