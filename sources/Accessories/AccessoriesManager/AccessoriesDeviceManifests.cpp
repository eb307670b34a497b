// Manifests: the manifest request per model and channel, its answer kept in the cache and offered
// to the plug-in, the beta channel's promotion, and the postponed "manifestReady".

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

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <regex>

using accessories_cache::contains;
using accessories_cache::flag;
using ErrorCode = FirmwareUpgradeCallbackErrorCode;
using upgrade_names::kBaseFamily;
using upgrade_names::kBeta;
using upgrade_names::kStable;
using upgrade_names::channelKey;

namespace {

// One manifest request's answer, shared with the callback so that an answer arriving after the
// waiter gave up still has somewhere to go.
struct ManifestWait {
    // The waiter tests done while holding this, so an answer given between its test and its sleep
    // still wakes it.
    std::mutex mutex;
    std::condition_variable answered;
    // Lets an answer that comes before the wait begins count: the waiter then returns at once
    // instead of waiting for a notification already sent.
    bool done = false; // guarded by mutex

    void release()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        // Notified after the lock is dropped, so a woken waiter does not run straight into a mutex
        // that is still held.
        answered.notify_all();
    }
};

// Gives string literals, so the pointer stays valid for good. Success and values outside the
// listed codes give an empty text, never null.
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
    // Tested before atInfo: unusable update information is logged as an error whichever level the
    // caller asked for.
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
    // Success logs nothing. On true the caller must stop, because the manifest that came with the
    // code is not to be stored.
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
    // The locale is applied to the manifest already in the cache, so it has to follow
    // setManifestInfo; the other way round, the new manifest would arrive after the choice of
    // language.
    cache.setManifestLocale(serial, locale);
    ManifestInfo stored;
    // Read back rather than returning info, since the locale may have changed which package the
    // url and checksum name. Callers offer this copy, not the downloaded one.
    cache.getManifestInfo(serial, stored);
    return stored;
}

// The -1 selects the text between the separators: "1.2.3-b.4" gives "1", "2", "3", "b", "4". Two
// separators in a row give an empty piece, which leadingNumber later reads as 0.
std::vector<std::string> versionPieces(const std::string& version)
{
    // Inside the brackets every character stands for itself, so "." is a plain dot and "|" is a
    // separator too, not an alternative. Being static, the expression is compiled once, and its
    // initialisation is thread-safe.
    static const std::regex separators("[-|.|+]");
    return {std::sregex_token_iterator(version.begin(), version.end(), separators, -1),
            std::sregex_token_iterator()};
}

// The piece's leading decimal digits; 0 without any. Long runs saturate instead of overflowing.
int64_t leadingNumber(const std::string& piece)
{
    // Leaves room for one more step: 10^17 * 10 + 9 is about 10^18, well under the int64_t limit
    // of about 9.2 * 10^18. Two pieces that both reach the ceiling compare as equal.
    constexpr int64_t kCeiling = 100000000000000000; // 10^17
    int64_t value = 0;
    for (char c : piece) {
        // Stops at the first character that is not a digit: "12rc3" gives 12, while "rc3" gives 0.
        if (c < '0' || c > '9') {
            break;
        }
        value = std::min(kCeiling, value * 10 + (c - '0'));
    }
    return value;
}

} // namespace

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
    // No compared piece differed, so equal versions are not a promotion; "1.2" and "1.2.0" count
    // as equal.
    return false;
}

// Runs in order: drop devices the cache does not know, send the built-in schema, request the
// manifest and wait until onRequestedManifest has finished, then, for the stable channel, ask for
// the beta manifest without waiting. It blocks, so the caller must not hold a lock that the
// manifest callback needs.
void AccessoriesDeviceManager::requestDownloadManifest(const std::string& serial, std::string model,
                                                       const std::string& softwareVersion,
                                                       const std::string& dockSerial,
                                                       const std::string& connectionType, const std::string& channel)
{
    DOVRA_LOG_INFO("request download manifest for " + serial + " on " + channel + " channel");
    const std::string configuration = HeadsetUpgradeManager::getDefaultConfiguration(model);
    std::string knownSerial;
    // Either serial is enough, the base's being tried first. Without a cache the device counts as
    // unknown and the request is dropped.
    const bool known = mCacheManager && (mCacheManager->findDeviceSerial(dockSerial, model, knownSerial) ||
                                         mCacheManager->findDeviceSerial(serial, model, knownSerial));
    if (!known) {
        DOVRA_LOG_INFO("device " + serial + " has been removed, ignored");
        return;
    }
    if (!configuration.empty()) {
        DOVRA_LOG_INFO("Local schema ready for [" + model + "]");
        // Sent before the manifest is requested, so the plug-in has a schema even if that request
        // fails or times out. The downloaded one follows from onRequestedManifest, marked "1" and
        // "cloud" instead of "0" and "local".
        device_json::encodeSchemaConfigReady(configuration, "zrSchemaConfigReady", model, softwareVersion, serial,
                                             dockSerial, connectionType, "0", "local", plainAnswer());
    }
    if (model.empty() || channel.empty()) {
        // The upgrade manager never answers such a request; there is nothing to wait for.
        DOVRA_LOG_WARN("no model or channel, no manifest requested for " + serial);
        return;
    }

    const auto wait = std::make_shared<ManifestWait>();
    // Held weakly so that a pending request does not keep this object alive; if it is gone, the
    // callback skips the processing but still releases the waiter.
    std::weak_ptr<AccessoriesDeviceManager> weakSelf = weak_from_this();
    mUpgradeManager->downloadManifest(
        model, channel,
        [weakSelf, wait, serial, model, softwareVersion, dockSerial, connectionType](
            ErrorCode code, const ManifestInfo& info, const dovra::Result&) {
            // A std::exception ends here so that the release below is still reached; otherwise the
            // waiting thread would sit out the whole bound.
            try {
                if (const auto self = weakSelf.lock()) {
                    self->onRequestedManifest(code, info, serial, model, softwareVersion, dockSerial,
                                              connectionType);
                }
            } catch (const std::exception& e) {
                DOVRA_LOG_ERROR(std::string("manifest not processed: ") + e.what());
            }
            // Released after the processing, not on arrival, so that a waiter that did not time
            // out continues with the stable manifest already in the cache.
            wait->release();
        });
    DOVRA_LOG_DEBUG("Wait till manifest is processed");
    {
        std::unique_lock lock(wait->mutex);
        const auto bound = std::chrono::milliseconds(mManifestWaitBoundMs.load());
        // The predicate covers wake-ups without an answer. A timeout gives up only the waiting:
        // the callback still processes a late answer, and the code below still runs.
        if (!wait->answered.wait_for(lock, bound, [&wait] { return wait->done; })) {
            DOVRA_LOG_ERROR("manifest request for " + serial + " timed out after " + std::to_string(bound.count()) +
                            " ms, not waiting any longer");
        }
    }
    // Promotion compares beta with stable, so it is worked out only when the stable manifest was
    // the one requested.
    if (channel != kStable) {
        return;
    }
    DOVRA_LOG_DEBUG("Request handle beta channel");
    // Placed after the wait because onBetaManifest reads the stable version from the cache.
    // Nothing waits for this answer, so the promotion flag may change after this method has
    // returned.
    mUpgradeManager->downloadManifest(model, kBeta,
                                      [weakSelf, serial, softwareVersion](ErrorCode code, const ManifestInfo& beta,
                                                                          const dovra::Result&) {
                                          if (const auto self = weakSelf.lock()) {
                                              self->onBetaManifest(code, beta, serial, softwareVersion);
                                          }
                                      });
}

// Runs inside the manifest callback, normally while requestDownloadManifest is still waiting for
// it. A failed request leaves the cached manifest as it was.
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
        // Asked for before the version test below, so a device that already runs the manifest's
        // version gets its schema too.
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

    // A plain text comparison, not an ordering: a device on "2.1" is offered "2.0" as well.
    // Nothing is offered while the device is upgrading.
    if (stored.version != softwareVersion && !mCacheManager->isUpgradingThisDevice(serial)) {
        if (contains(model, kBaseFamily)) {
            const std::string messageSerial = dockSerialFor(serial);
            DOVRA_LOG_DEBUG("MD: Postpone the manifestReady for 500ms");
            // The step outlives this call, so it owns copies of its strings and of the manifest.
            // The message goes out under the base's serial, while the locale is looked up under
            // the headset's when the timer fires.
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
    // The beta manifest itself is not stored; the cached stable one stays in place and only the
    // flag is set. Stable "1.4.2" with beta "1.5.0" gives true at the second piece.
    ManifestInfo stable;
    mCacheManager->getManifestInfo(serial, stable);
    DOVRA_LOG_DEBUG("beta version: " + beta.version + ", stable version: " + stable.version);
    const bool promoted = isBetaPromoted(stable.version, beta.version, beta.model);
    // Stored before it is told, so whoever reads the line finds the flag already in the cache.
    mCacheManager->setBetaPromoted(serial, promoted);
    DOVRA_LOG_INFO(std::string("The beta channel is promoted: ") + flag(promoted));
}

void AccessoriesDeviceManager::offerManifest(const std::string& messageSerial, const std::string& model,
                                             const ManifestInfo& manifest, const std::string& locale)
{
    std::weak_ptr<AccessoriesDeviceManager> weakSelf = weak_from_this();
    // The message is encoded first, and the callback then decides whether to send it or to keep
    // its parts.
    device_json::encodeManifestReady(
        messageSerial, model, manifest.version, manifest.url, manifest.checksum, locale,
        [weakSelf, messageSerial, model, manifest, locale](const std::string& json) {
            const auto self = weakSelf.lock();
            if (!self || !self->mCacheManager) {
                return;
            }
            // The source is looked up under the serial the message is addressed to, which for a
            // headset with a base is the base's. The deferred record is filed under that same
            // serial, with the values needed to build the message again.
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
    // Held until the new handle is stored. A timer that fires at once has to wait here, so it
    // cannot clear the handle before it has been assigned.
    std::lock_guard lock(mManifestReadyMutex);
    mManifestReadyTimer.reset();
    // Numbers the postponements: if timer 1 has fired but is waiting for the mutex while
    // postponement 2 is set up, it then finds 2 instead of its own 1 and gives up. The object has
    // one such slot, shared by its devices.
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
            // Run after the mutex is released: a step that postpones again would otherwise
            // deadlock on it, and a slow one would hold up other postponements.
            step(*self);
        },
        location);
}

void AccessoriesDeviceManager::recheckManifestAfterUpgrade(const std::string& serial,
                                                           const std::string& messageSerial,
                                                           const std::string& installedVersion)
{
    ManifestInfo manifest;
    if (!mCacheManager || !mCacheManager->getManifestInfo(serial, manifest)) {
        return;
    }
    // The device list learns the new version only once the rebooted device has been read again,
    // which can take longer than the delay: the version the result names counts as the device's.
    if (mCacheManager->getDeviceVersion(serial) == manifest.version ||
        (!installedVersion.empty() && installedVersion == manifest.version)) {
        DOVRA_LOG_ERROR("ignored, same version");
        return;
    }
    // Goes straight to the plug-in without offerManifest, so the upgrade source is not consulted
    // and nothing is deferred.
    device_json::encodeManifestReady(messageSerial, manifest.model, manifest.version, manifest.url, manifest.checksum,
                                     mCacheManager->getDeviceLocale(serial), guardedAnswer());
}

// Answers the plug-in's own manifest request. Unlike requestDownloadManifest it does not wait: it
// returns once the request is made, and the callback stores and offers the manifest.
void AccessoriesDeviceManager::downloadManifest(const device_setting_upgrading_info& info)
{
    // The headset's serial wins when both are given; it keys the cache lookups and addresses the
    // answer.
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
            // Compared after storing, so the cache gets the fresh manifest even when there is
            // nothing to offer.
            if (cache->getDeviceVersion(serial) == stored.version) {
                DOVRA_LOG_ERROR("ignored, same version");
                return;
            }
            device_json::encodeManifestReady(serial, info.device_model, stored.version, stored.url, stored.checksum,
                                             locale, self->guardedAnswer());
        });
}
