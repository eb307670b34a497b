// The files an upgrade reads: packages whose SHA-256 matched their manifest, the copies made of
// files the user picked, and their removal, which never reaches outside the download folder.

#include "Accessories/AccessoriesManager/AccessoriesDeviceManager.h"

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"
#include "Accessories/AccessoriesManager/AccessoriesConfigManager.h"
#include "Utilities/FileDigest.h"
#include "Utilities/RootLogger.h"

#include <algorithm>
#include <exception>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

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

bool AccessoriesDeviceManager::upgradeRunsOn(const std::string& serial)
{
    // Reason 5: this device's upgrade was started and has not ended.
    constexpr int32_t kThisDeviceUpgrading = 5;
    int32_t reason = 0;
    return mCacheManager && !mCacheManager->getUpgradeDisableReason(serial, reason) && reason == kThisDeviceUpgrading;
}

void AccessoriesDeviceManager::replaceLocalCopy(const std::string& serial, const std::string& messageSerial,
                                                const std::string& path)
{
    // A confirmed upgrade that is no longer running (the plug-in dropped it, or offered the
    // upgrade anew) reads its copy no more: the copy goes with the others.
    const bool running = upgradeRunsOn(serial);
    std::vector<std::string> earlier;
    {
        std::lock_guard lock(mDownloadsMutex);
        earlier = takeCopies(mLocalCopies, [&serial, running](const LocalCopy& copy) {
            return copy.serial == serial && !(copy.flashing && running);
        });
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
