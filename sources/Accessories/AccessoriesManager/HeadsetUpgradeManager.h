#pragma once

// Accessory firmware from the client-upgrade service: the manifest of a model and channel, the
// package it names (downloaded into <data>/Headset and accepted only when its SHA-256 matches),
// the check of a firmware file the user picks, and the built-in settings schemas of known models.

#include "Accessories/AccessoriesManager/AccessoryRecords.h"
#include "Utilities/Handle.h"
#include "Utilities/Result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class AccessoriesConfigManager;
class ICoreFramework;
namespace network {
class ReservedFile;
}

namespace web::json {
class value;
}

// Result codes of a manifest request; the values cross into the accessories manager.
enum class FirmwareUpgradeCallbackErrorCode : int32_t {
    Success = 0,
    DownloadFailed = 1, // kept for the caller's log text; this class never answers it
    ParseFailed = 2,
    RequestFailed = 3,
    InvalidUpdateInfo = 4,
};

// One language package of a multi-language firmware.
struct ManifestComponent {
    std::string name;
    std::string checksum;
    std::string location;
    std::string version;
};

// The firmware manifest of one model and channel.
struct ManifestInfo {
    std::string url;
    std::string schemaUrl;
    std::string version;
    std::string reserved1;
    std::map<std::string, ManifestComponent> components; // by name; the first of a name stays
    std::string checksum;                                // lower-case hexadecimal SHA-256 expected
    std::string model;
    std::string reserved2;
    std::string channel; // as the caller asked for it
    std::string locale = "en_US";
    bool betaPromoted = true;
    bool urgent = false;
    uint64_t compatibilityVersion = 0;
};

// What a finished transfer hands to the check of the downloaded file.
struct DownloadFirmwareResult {
    bool success = false;
    int32_t progressValue = 0;
    dovra::Result result;
};

// Owned by the accessories device manager; must be made with std::make_shared, because answers
// hold it weakly and are dropped once it is gone. Manifest and package answers, and the callbacks
// they lead to, run on the network manager's completion threads.
class HeadsetUpgradeManager : public std::enable_shared_from_this<HeadsetUpgradeManager> {
public:
    using ManifestCallback =
        std::function<void(FirmwareUpgradeCallbackErrorCode, const ManifestInfo&, const dovra::Result&)>;
    // (success, path of the checked file, code): 0 on success, -2 no download folder, -3 the
    // digest is missing or differs, else the transfer's error code.
    using DownloadCallback = std::function<void(bool, std::string, int)>;

    static constexpr const char* CLIENT_UPGRADE_API_PATH = "/client-upgrade/api/v1";
    static constexpr const char* ACCESSORIES_PATH = "accessories";
    static constexpr int kFolderNotCreated = -2;
    static constexpr int kChecksumMismatch = -3;

    HeadsetUpgradeManager(dovra::handle<ICoreFramework> coreFramework,
                          std::shared_ptr<AccessoriesConfigManager> configManager);
    virtual ~HeadsetUpgradeManager();

    // Asks the service for the model's manifest on the channel; the callback runs once on the
    // network thread, except for empty arguments, a transport that was shut down, or a manager
    // gone before the answer.
    void downloadManifest(const std::string& model, const std::string& channel, ManifestCallback callback);

    // Downloads `info.url` into the download folder and hands back the file only when its SHA-256
    // equals `info.checksum`. A manifest without checksum is refused at once with -3: only the
    // digest ties the bytes to the manifest.
    void download(const ManifestInfo& info, DownloadCallback callback);
    // The path of `fileName` in the download folder (made if missing): "/" and control bytes in
    // the name become "_", and "." or ".." give the empty text, so a path never leaves the folder.
    // An empty name gives the folder followed by the separator. Empty when the folder cannot be made.
    std::string getDownloadFilePath(std::string fileName);
    // Removes the file when it is a regular file inside the download folder, then the folder when
    // it is empty.
    void cleanupDownload(std::string filePath);
    // The largest file a user may pick as firmware; a larger one is refused before it is read.
    static constexpr std::int64_t kMaxLocalFirmwareBytes = 512LL * 1024 * 1024;
    // Copies a file the user picked into the download folder under its own name (mapped as
    // getDownloadFilePath maps it; "-2", "-3", ... on a clash), because the plug-in flashes only
    // files of that folder. Only a regular file of at most kMaxLocalFirmwareBytes is taken: the
    // name is opened without following a link and without waiting (a FIFO never holds the caller),
    // and the copy is made from the descriptor that was checked. Answers the copy's path with the
    // SHA-256 of the copy's bytes, or the empty text when no complete copy could be made (the
    // reason is logged).
    std::string copyIntoDownloadFolder(const std::string& sourcePath, std::string& sha256);
    void removeDownloadDirectory();

    // Reads the firmware version of a file the user picked (its copy in the download folder), the
    // way the model's family stores it, and checks its shape; `locale` always receives the
    // language the file's name gives. Reads only the head of the file; a line of more than
    // kMaxFirmwareLine bytes makes the file unreadable.
    static constexpr std::size_t kMaxFirmwareLine = 4096;
    VersionValidationResult validateLocalFirmwareFile(const std::string& filePath, const std::string& model,
                                                      std::string& version, std::string& locale);
    // The language in the file's own name ("xx_YY" or "xx-YY"), never in the names of its folders;
    // "en_US" when it names none.
    static std::string getLocaleFromFileName(const std::string& path);
    static VersionValidationResult validateVersionFormat(const std::string& version, const std::string& model);

    // The built-in settings schema of the model, or the empty text.
    static std::string getDefaultConfiguration(const std::string& model);

    // Parses the service's metadata document for the normalised model into `info`.
    static FirmwareUpgradeCallbackErrorCode extractManifestInfo(const web::json::value& document,
                                                                const std::string& normalisedModel,
                                                                ManifestInfo& info);
    // Co-branded and prefixed names of some models ask for the plain model's firmware.
    static std::string normaliseModel(const std::string& model);
    static std::string getSchemaLocation(const std::string& model, const std::string& url);
    // The manifest query path below the service's API path, model and channel percent-encoded.
    static std::string manifestEndpoint(const std::string& model, const std::string& channel);

    // Tests: the clock that names downloads (milliseconds since 1970).
    void setClock(std::function<int64_t()> clock) { mClock = std::move(clock); }

private:
    void downloadFirmware(const std::string& url, const std::string& path,
                          std::shared_ptr<const network::ReservedFile> file,
                          std::function<void(DownloadFirmwareResult)> handler);
    void onDownloadFinished(const DownloadFirmwareResult& outcome, const std::string& path,
                            const network::ReservedFile& file, const ManifestInfo& info,
                            const DownloadCallback& callback);
    // Creates the file exclusively so two downloads never share one; "-2", "-3", ... on a clash.
    // Empty, with no file, when none could be made. The file is written and read back through
    // `file`, never by its name again.
    static std::string reserveDownloadFile(const std::string& basePath,
                                           std::shared_ptr<const network::ReservedFile>& file);
    // Computed once, on the first call.
    std::string downloadDirectory();
    // Empty until downloadDirectory first ran.
    std::string knownDownloadDirectory() const;

    dovra::handle<ICoreFramework> mCoreFramework;
    std::once_flag mDownloadDirectoryOnce;
    std::string mDownloadDirectory; // written once under mDownloadDirectoryOnce, then read only
    std::atomic<bool> mDownloadDirectoryReady{false};
    std::shared_ptr<AccessoriesConfigManager> mConfigManager;
    std::function<int64_t()> mClock;
};
