/*
 * Finds the firmware package offered for a headset, fetches it into a download folder and hands
 * out its path once its SHA-256 equals the manifest's. downloadManifest asks the upgrade service
 * for metadata, which becomes a ManifestInfo; download takes such a record, reserves a file, lets
 * the network layer fill it and ends in onDownloadFinished. copyIntoDownloadFolder brings a local
 * file in by the same reservation and hashing, but returns the digest instead of comparing it.
 * Both share one folder, whose path is worked out once and then read by the clean-up methods.
 * Network answers hold the manager weakly and are dropped once it is gone.
 */
#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"

#include "Accessories/AccessoriesManager/SettingSchema.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/BearerKinds.h"
#include "Services/Network/DataTransferRequest.h"
#include "Services/Network/INetworkManager.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/Assert.h"
#include "Utilities/FileDigest.h"
#include "Utilities/FileUtils.h"
#include "Utilities/JsonUtils.h"
#include "Utilities/PathUtils.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

#include <cpprest/base_uri.h>
#include <cpprest/json.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr int32_t kClientUpgradeServiceType = 26;
constexpr int32_t kTransferTimeoutSeconds = 30;
// Names of one model and millisecond beyond this many are not expected; the download then fails.
constexpr int kMaxNameAttempts = 100;
constexpr const char* kPolicyKey = "Software\\Varen\\Varen Perivox";
constexpr const char* kClientUpgradeUrlValue = "ClientUpgradeUrl";
constexpr const char* kRedacted = "<redacted>";

using StringUtils::contains;

// Model and channel come from the device and its owner: encoded, neither can add a query member
// or change the path. Unreserved characters stay as they are, so a space still reads "%20".
std::string percentEncode(const std::string& text)
{
    return web::uri::encode_data_string(text);
}

// Gives the whole text when it has no space: "FW 1.2.3" gives "1.2.3", "1.2.3" stays as it is, and
// a trailing space gives an empty string.
std::string lastSpaceSeparatedToken(const std::string& text)
{
    const auto space = text.rfind(' ');
    return space == std::string::npos ? text : text.substr(space + 1);
}

// The metadata names package and schema locations, which can be pre-signed: every text that looks
// like a URL is hidden before the document reaches the log.
web::json::value redactUrls(const web::json::value& value)
{
    if (value.is_string()) {
        return contains(value.as_string(), "://") ? web::json::value::string(kRedacted) : value;
    }
    // Works on a copy, so the document that is parsed after logging keeps its real locations.
    // Numbers, booleans and null come back unchanged and end the recursion.
    web::json::value copy = value;
    if (copy.is_array()) {
        for (auto& element : copy.as_array()) {
            element = redactUrls(element);
        }
    } else if (copy.is_object()) {
        for (auto& member : copy.as_object()) {
            member.second = redactUrls(member.second);
        }
    }
    return copy;
}

// Sorts each component by the first name test that matches: version, English, schema, then other.
// An English package supplies the url and checksum that download uses and is kept in the map as
// well; version and schema entries stay out of the map. The argument must be an array, which
// parseMetadata checks, because as_array throws on other types.
void readComponents(const web::json::value& components, ManifestInfo& info)
{
    for (const auto& element : components.as_array()) {
        ManifestComponent component;
        JsonUtils::getString(element, "name", component.name);
        JsonUtils::getString(element, "version", component.version);
        JsonUtils::getString(element, "checksum", component.checksum);
        JsonUtils::getString(element, "location", component.location);
        component.version = lastSpaceSeparatedToken(component.version);
        if (contains(component.name, "version")) {
            // Replaces the version from the manifest's top level, which parseMetadata reads before
            // it calls here.
            info.version = component.version;
        } else if (contains(component.name, "en_US") || contains(component.name, "en-US")) {
            info.url = component.location;
            info.checksum = component.checksum;
            info.components.emplace(component.name, component);
        } else if (contains(component.name, "schema")) {
            info.schemaUrl = component.location;
        } else {
            info.components.emplace(component.name, component);
        }
    }
}

// Looks at the names readComponents kept. A name such as "version_en_US" was taken as a version
// there, is not in the map and so does not count as an English build.
bool hasEnglishComponent(const ManifestInfo& info)
{
    for (const auto& [name, component] : info.components) {
        if (contains(name, "en_US") || contains(name, "en-US")) {
            return true;
        }
    }
    return false;
}

// Reads one of two layouts: models with multi-language packages take url and checksum from the
// "components" array, the others from "packageLocation" and "checksum". Missing texts are not an
// error at this stage; validateManifestInfo judges them. On ParseFailed the record may already be
// partly filled.
FirmwareUpgradeCallbackErrorCode parseMetadata(const web::json::value& document, ManifestInfo& info)
{
    // has_object_field also fails when "manifest" has another type, so at() below finds the member
    // and gets an object.
    if (!document.is_object() || !document.has_object_field("manifest")) {
        DOVRA_LOG_DEBUG("Upgrade json does not contain manifest information");
        return FirmwareUpgradeCallbackErrorCode::ParseFailed;
    }
    DOVRA_LOG_DEBUG("Found manifest info in metadata file.");
    const auto& manifest = document.at("manifest");
    if (JsonUtils::getString(manifest, "version", info.version)) {
        info.version = lastSpaceSeparatedToken(info.version);
    }
    // Must come before the layout is chosen, since the model decides which members are read.
    JsonUtils::getString(manifest, "model", info.model);
    if (device_json::isMultiLanguagePackageSupported(info.model)) {
        if (!manifest.has_field("components")) {
            DOVRA_LOG_DEBUG("Upgrade json does not contain components information");
            return FirmwareUpgradeCallbackErrorCode::ParseFailed;
        }
        const auto& components = manifest.at("components");
        // Parsing goes on without components here, so url stays empty and, if the model matches,
        // validateManifestInfo answers InvalidUpdateInfo rather than ParseFailed.
        if (!components.is_array()) {
            DOVRA_LOG_DEBUG("Upgrade json has invalid components information");
        } else {
            readComponents(components, info);
            if (!hasEnglishComponent(info)) {
                DOVRA_LOG_DEBUG("Upgrade json does not contain default English build");
                return FirmwareUpgradeCallbackErrorCode::ParseFailed;
            }
        }
    } else {
        JsonUtils::getString(manifest, "packageLocation", info.url);
        JsonUtils::getString(manifest, "checksum", info.checksum);
    }
    JsonUtils::getBool(manifest, "urgent", info.urgent);
    // A missing, negative or fractional number leaves the field as it was: 7 is stored, while -1
    // and 2.5 are dropped.
    if (manifest.has_number_field("compatibilityVersion")) {
        const auto number = manifest.at("compatibilityVersion").as_number();
        if (number.is_uint64()) {
            info.compatibilityVersion = number.to_uint64();
        } else if (number.is_int64() && number.to_int64() >= 0) {
            info.compatibilityVersion = static_cast<uint64_t>(number.to_int64());
        }
    }
    // A schema named by the components wins. Otherwise its location is derived from the package's,
    // so this has to follow both layouts, which set the url.
    if (info.schemaUrl.empty()) {
        info.schemaUrl = HeadsetUpgradeManager::getSchemaLocation(info.model, info.url);
    }
    return FirmwareUpgradeCallbackErrorCode::Success;
}

// The first failed check decides the code: another model gives ParseFailed, a missing url, version
// or checksum gives InvalidUpdateInfo. The model must equal the normalised name exactly, the same
// form manifestEndpoint puts into the query.
FirmwareUpgradeCallbackErrorCode validateManifestInfo(const ManifestInfo& info, const std::string& normalisedModel)
{
    if (info.model != normalisedModel) {
        DOVRA_LOG_ERROR("model is not correct while parsing update response.");
        return FirmwareUpgradeCallbackErrorCode::ParseFailed;
    }
    if (info.url.empty()) {
        DOVRA_LOG_ERROR("Missing url while parsing update response.");
        return FirmwareUpgradeCallbackErrorCode::InvalidUpdateInfo;
    }
    if (info.version.empty()) {
        DOVRA_LOG_ERROR("Missing version while parsing update response.");
        return FirmwareUpgradeCallbackErrorCode::InvalidUpdateInfo;
    }
    if (info.checksum.empty()) {
        DOVRA_LOG_ERROR("Missing checksum while parsing update response.");
        return FirmwareUpgradeCallbackErrorCode::InvalidUpdateInfo;
    }
    return FirmwareUpgradeCallbackErrorCode::Success;
}

// Turns an exception on the way to the network manager into null, so callers have a single case to
// test. The shared pointer keeps the manager alive while the caller uses it.
std::shared_ptr<network::INetworkManager> networkManagerOf(const dovra::handle<ICoreFramework>& core)
{
    try {
        return core.lock()->getNetworkManager().lock();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// A null from here makes getDownloadFilePath return an empty path, which download reports as
// kFolderNotCreated.
std::shared_ptr<IFileUtils> fileUtilsOf(const dovra::handle<ICoreFramework>& core)
{
    try {
        return core.lock()->getFileUtils();
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

// The clock yields milliseconds; download puts its value into the file name.
HeadsetUpgradeManager::HeadsetUpgradeManager(dovra::handle<ICoreFramework> coreFramework,
                                             std::shared_ptr<AccessoriesConfigManager> configManager)
    : mCoreFramework(std::move(coreFramework)), mConfigManager(std::move(configManager)),
      mClock([] { return dovra::time::getSystemTimeMs(); })
{
}

HeadsetUpgradeManager::~HeadsetUpgradeManager() = default;

// Used both for the request's query and for checking the model in the answer, so a change to the
// mapping also changes which manifests validateManifestInfo accepts.
std::string HeadsetUpgradeManager::normaliseModel(const std::string& model)
{
    if (contains(model, "Varen Vistora 4K")) {
        return "Varen Halvo Vistora";
    }
    // The first name contained in the text wins, so a longer name must stand before its own
    // beginning: with "610" ahead of "610 MS", a 610 MS would be asked for as a 610.
    for (const char* plain : {"Varen 640", "Varen 610 MS", "Varen 610"}) {
        if (contains(model, plain)) {
            return plain;
        }
    }
    return model;
}

// The channel is lower-cased before it is encoded, the model keeps its case: channel "Beta One" is
// sent as "beta%20one".
std::string HeadsetUpgradeManager::manifestEndpoint(const std::string& model, const std::string& channel)
{
    return std::string("/") + ACCESSORIES_PATH + "/upgrade/@me?channel=" + percentEncode(StringUtils::toLower(channel)) +
           "&model=" + percentEncode(normaliseModel(model));
}

// Builds the schema's location beside the package by cutting the file name at its first dot:
// "a/b/pkg_1.2.zip" gives "a/b/pkg_1.schema.json", and for a model containing "Standard Base"
// "a/b/pkg_1.standard.schema.json". The result is empty when the url has no slash, ends in one, or
// its last part has no dot.
std::string HeadsetUpgradeManager::getSchemaLocation(const std::string& model, const std::string& url)
{
    const auto slash = url.rfind('/');
    if (url.empty() || slash == std::string::npos || slash + 1 == url.size()) {
        return {};
    }
    const std::string fileName = url.substr(slash + 1);
    const auto dot = fileName.find('.');
    if (dot == std::string::npos) {
        return {};
    }
    std::string schema = url.substr(0, slash + 1) + fileName.substr(0, dot);
    if (contains(model, "Davuvevud")) {
        schema += ".multi";
    } else if (contains(model, "Standard Base")) {
        schema += ".standard";
    }
    return schema + ".schema.json";
}

// Parses first, then checks completeness. The values are logged in between, so a manifest that
// validation turns down still leaves its version, model and checksum in the log.
FirmwareUpgradeCallbackErrorCode HeadsetUpgradeManager::extractManifestInfo(const web::json::value& document,
                                                                            const std::string& normalisedModel,
                                                                            ManifestInfo& info)
{
    const auto parsed = parseMetadata(document, info);
    if (parsed != FirmwareUpgradeCallbackErrorCode::Success) {
        return parsed;
    }
    DOVRA_LOG_DEBUG("Version: " + info.version + ", platform: " + info.model + ", url: " + kRedacted +
                    ", sha256: " + info.checksum);
    return validateManifestInfo(info, normalisedModel);
}

// Answers through the callback; with an empty argument or no callback it returns without an
// answer. A missing service address or network manager is answered before this method returns, so
// a caller must not hold a lock its callback also takes.
void HeadsetUpgradeManager::downloadManifest(const std::string& model, const std::string& channel,
                                             ManifestCallback callback)
{
    if (model.empty() || channel.empty() || !callback) {
        DOVRA_LOG_WARN("invalid parameter");
        return;
    }
    DOVRA_LOG_DEBUG("Channel: " + channel + " , model: " + model);
    const std::string path = manifestEndpoint(model, channel);
    DOVRA_LOG_DEBUG("end point: " + path);

    const auto baseUrl = RegistryUtils::readString(RegistryUtils::Root::LocalMachine, kPolicyKey,
                                                   kClientUpgradeUrlValue);
    if (!baseUrl || baseUrl->empty()) {
        // Without the configured service there is nobody to ask; the caller learns it at once.
        DOVRA_LOG_ERROR("client upgrade service is not configured");
        callback(FirmwareUpgradeCallbackErrorCode::RequestFailed, ManifestInfo(),
                 dovra::Result(network::RestResponse::kEmptyHost));
        return;
    }
    network::RestRequest request(network::HttpMethod::GET, kClientUpgradeServiceType,
                                 std::string(CLIENT_UPGRADE_API_PATH) + path, web::json::value::null(),
                                 "downloadManifest", {}, {});
    request.url = *baseUrl;
    request.tokenType = network::kNoCredentialsTokenType;

    const auto network = networkManagerOf(mCoreFramework);
    if (!network) {
        // Nobody will answer later: the caller, which may wait for the answer, learns it now.
        DOVRA_LOG_WARN("network manager is not available");
        callback(FirmwareUpgradeCallbackErrorCode::RequestFailed, ManifestInfo(),
                 dovra::Result(network::RestResponse::kNoHttpClient));
        return;
    }
    // Needs a manager owned by a shared_ptr; otherwise the weak pointer is empty and the answer is
    // dropped at the first test below.
    std::weak_ptr<HeadsetUpgradeManager> weakSelf = weak_from_this();
    network->httpRestRequest(
        request,
        [weakSelf, callback = std::move(callback), model, channel](const network::RestResponse& response) {
            // A test and no more: the code below touches no member, since extractManifestInfo and
            // normaliseModel are static, so the manager is not kept alive for it.
            if (!weakSelf.lock()) {
                return;
            }
            if (response.errorHappened()) {
                DOVRA_LOG_WARN("Error during downloading metadata file for upgrade from microservice.");
                callback(FirmwareUpgradeCallbackErrorCode::RequestFailed, ManifestInfo(), dovra::Result(response));
                return;
            }
            // A reply without JSON becomes null, which parseMetadata turns into ParseFailed, so
            // the caller still gets an answer.
            const web::json::value body = response.hasJson() ? response.json() : web::json::value::null();
            DOVRA_LOG_DEBUG("manifest: " + redactUrls(body).serialize());
            ManifestInfo info;
            // The channel is the one asked for, in the caller's spelling; it is not read from the
            // manifest.
            info.channel = channel;
            const auto code = extractManifestInfo(body, normaliseModel(model), info);
            if (code != FirmwareUpgradeCallbackErrorCode::Success) {
                DOVRA_LOG_WARN("Could not extract channel info from manifest file: " +
                               std::to_string(static_cast<int32_t>(code)));
                // Passes an empty record instead of the partly filled one, so nothing from a
                // refused manifest reaches the caller.
                callback(code, ManifestInfo(), dovra::Result(static_cast<int32_t>(code)));
                return;
            }
            callback(code, info, dovra::Result::success());
        },
        DOVRA_SOURCE_LOCATION);
}

// The first call settles the folder for the manager's lifetime, an empty result included.
// Concurrent first calls wait in call_once until the path is set.
std::string HeadsetUpgradeManager::downloadDirectory()
{
    std::call_once(mDownloadDirectoryOnce, [this] {
        const auto fileUtils = fileUtilsOf(mCoreFramework);
        const std::string dataFolder = PathUtils::getAppDataFolder();
        if (fileUtils && !dataFolder.empty()) {
            mDownloadDirectory = dataFolder + fileUtils->getPathSeparator() + "Headset";
        }
        // Set after the string is written. The release store pairs with the acquire load in
        // knownDownloadDirectory: a thread that reads true also sees the finished path, whereas an
        // earlier store could let it read a string still being assigned.
        mDownloadDirectoryReady.store(true, std::memory_order_release);
    });
    return mDownloadDirectory;
}

// Reads the folder without working it out. Empty means that no path was asked for yet or that none
// could be found, and the clean-up methods then do nothing.
std::string HeadsetUpgradeManager::knownDownloadDirectory() const
{
    return mDownloadDirectoryReady.load(std::memory_order_acquire) ? mDownloadDirectory : std::string();
}

// Gives the full path for a file name and makes sure the folder exists, or returns empty. The name
// "a/b" becomes "a_b". Nothing is reserved here: two calls with one name give the same path, and
// reserveDownloadFile keeps them apart.
std::string HeadsetUpgradeManager::getDownloadFilePath(std::string fileName)
{
    // These two hold no byte the loop below replaces, yet they would name the folder itself or its
    // parent.
    if (fileName == "." || fileName == "..") {
        return {};
    }
    // The name carries the device's model: no byte of it may reach another folder.
    for (char& c : fileName) {
        // Compared as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative,
        // count as below 0x20 and be replaced.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7f) {
            c = '_';
        }
    }
    const auto fileUtils = fileUtilsOf(mCoreFramework);
    const std::string folder = downloadDirectory();
    if (!fileUtils || folder.empty()) {
        return {};
    }
    // Done at each call although the path is fixed once, because the clean-up methods can remove
    // the folder in between. The isDirectory test then decides, which also catches a plain file of
    // that name.
    fileUtils->createDirectories(folder);
    if (!fileUtils->isDirectory(folder)) {
        return {};
    }
    return folder + fileUtils->getPathSeparator() + fileName;
}

// Claims a name by creating the file: first the base path, then the same with "-2", "-3" and so on
// to "-100", so a taken "fw.bin" leads to "fw.bin-2". On success the file stays open in `file`; on
// failure the path is empty and `file` null.
std::string HeadsetUpgradeManager::reserveDownloadFile(const std::string& basePath,
                                                       std::shared_ptr<const network::ReservedFile>& file)
{
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string path = attempt == 1 ? basePath : basePath + "-" + std::to_string(attempt);
        file = network::ReservedFile::create(path);
        if (file) {
            return path;
        }
        // A taken name is the one error another name can cure; the rest, such as a full disk, end
        // the search. This reads the errno left by the failed creation, so no other call may come
        // between.
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

namespace {

// The reserved file as a name that leads to it whatever became of its own name.
std::string throughDescriptor(const network::ReservedFile& file)
{
    // Opening this Linux link gives a fresh read position at the start of the same file, so
    // hashing covers the whole content although the descriptor itself stands wherever writing
    // ended. The reserved file must stay open while the path is in use.
    return "/proc/self/fd/" + std::to_string(file.fd());
}

} // namespace

// Reports the path with code 0 after the digest has matched, or an empty path with an error code.
// Failures found before the transfer starts are reported before this method returns.
void HeadsetUpgradeManager::download(const ManifestInfo& info, DownloadCallback callback)
{
    if (!callback) {
        DOVRA_LOG_WARN("invalid parameter");
        return;
    }
    if (info.checksum.empty()) {
        // Only the digest ties the bytes to the manifest; a package without one is never flashed.
        DOVRA_LOG_ERROR("Unable to upgrade firmware. The update has no sha256 to check the download against.");
        callback(false, "", kChecksumMismatch);
        return;
    }
    // For model "M1" at clock value 5000 the name is "M1 - 5000"; a second download in the same
    // millisecond gets "M1 - 5000-2".
    const std::string basePath = getDownloadFilePath(info.model + " - " + std::to_string(mClock()));
    std::shared_ptr<const network::ReservedFile> file;
    const std::string path = basePath.empty() ? std::string() : reserveDownloadFile(basePath, file);
    // Covers a folder that could not be made, a failed file creation and a run out of names; the
    // caller sees the same code for all three.
    if (path.empty()) {
        DOVRA_LOG_ERROR("Error during creating directory: " + knownDownloadDirectory());
        callback(false, "", kFolderNotCreated);
        return;
    }
    std::weak_ptr<HeadsetUpgradeManager> weakSelf = weak_from_this();
    // The callback shares ownership of the reserved file, so its descriptor is still there when
    // the digest is read. The locked pointer is held through the call because onDownloadFinished
    // uses members; if the manager is gone, the caller's callback does not run.
    downloadFirmware(info.url, path, file,
                     [weakSelf, callback, path, file, info](const DownloadFirmwareResult& outcome) {
                         if (const auto self = weakSelf.lock()) {
                             self->onDownloadFinished(outcome, path, *file, info, callback);
                         }
                     });
}

// Passes the transfer's end to the handler, as success or failure. Reports of progress in between
// do not reach it.
void HeadsetUpgradeManager::downloadFirmware(const std::string& url, const std::string& path,
                                             std::shared_ptr<const network::ReservedFile> file,
                                             std::function<void(DownloadFirmwareResult)> handler)
{
    DOVRA_LOG_DEBUG(std::string("Attempting to download upgrade with URL ") + kRedacted + " to path: " + path);
    network::DataTransferRequest request(url, path, {}, std::chrono::seconds(kTransferTimeoutSeconds));
    request.reservedFile = std::move(file);
    request.tokenType = network::kNoCredentialsTokenType;
    request.useSharedClient = false;

    const auto network = networkManagerOf(mCoreFramework);
    if (!network) {
        // As with a transport that was shut down, nobody answers; the reserved name goes.
        DOVRA_LOG_WARN("network manager is not available");
        cleanupDownload(path);
        return;
    }
    network->downloadContentToFile(
        request,
        [handler = std::move(handler)](int progress, network::INetworkManager::Finished finished,
                                       const std::vector<uint8_t>&, const std::string&, const dovra::Result& result) {
            // Tested before the finished flag, so a transfer that ended with an error counts as
            // failed even if it is marked finished.
            if (!result.isSuccess()) {
                DOVRA_LOG_ERROR(std::string("Error during downloading software upgrade with URL: ") + kRedacted);
                handler({false, progress, result});
                return;
            }
            if (finished.get()) {
                DOVRA_LOG_INFO(std::string("Successfully downloaded software upgrade from URL: ") + kRedacted);
                handler({true, progress, result});
                return;
            }
            if (result.errorCode() != 0) {
                DOVRA_REPORT_FAILURE("result.errorCode() == 0 && !isFinished", "intermediate report with an error");
            }
        },
        DOVRA_SOURCE_LOCATION);
}

// Each path ends in one callback, and after a failure the clean-up comes first, so a caller that
// starts another download from its callback does so with the old attempt already dealt with.
void HeadsetUpgradeManager::onDownloadFinished(const DownloadFirmwareResult& outcome, const std::string& path,
                                               const network::ReservedFile& file, const ManifestInfo& info,
                                               const DownloadCallback& callback)
{
    if (!outcome.success) {
        const auto& result = outcome.result;
        DOVRA_LOG_WARN("Failed to download firmware to directory: " + knownDownloadDirectory() + ", cleaning up.");
        DOVRA_LOG_WARN("progressValue: " + std::to_string(outcome.progressValue) +
                       ", errorCode: " + std::to_string(result.errorCode()) + ", cdnTrackingID: ");
        cleanupDownload(path);
        // A failure that carries only a status must not read as code 0.
        int code = result.errorCode();
        if (code == 0) {
            // With error code 0, an HTTP status of 404 is reported as 404; with neither set, the
            // caller gets kMissingErrorCode.
            code = result.httpStatusCode() != 0 ? result.httpStatusCode() : network::RestResponse::kMissingErrorCode;
        }
        callback(false, "", code);
        return;
    }
    // Read back through the reserved file: the name is the download's only until someone else
    // puts something there.
    struct stat written {};
    // Serves the log lines alone: a failed fstat shows as -1 and does not stop the digest check.
    const std::string size = std::to_string(::fstat(file.fd(), &written) == 0 ? written.st_size : -1);
    DOVRA_LOG_DEBUG("Managed to succesfully download firmware for version: " + info.version + ", size: " + size);
    const std::string digest = CryptoUtils::sha256OfFile(throughDescriptor(file)).value_or(std::string());
    // An unreadable file gives an empty digest and is refused outright. The comparison is exact,
    // letter case included, so the manifest must write its checksum in the form sha256OfFile
    // returns.
    if (digest.empty() || digest != info.checksum) {
        DOVRA_LOG_ERROR("Unable to upgrade firmware. The downloaded update file has an incorrect sha256 has: " +
                        digest + ". Expected: " + info.checksum + ". The filesize of the downloaded upgrade is: " +
                        size);
        cleanupDownload(path);
        callback(false, "", kChecksumMismatch);
        return;
    }
    callback(true, path, 0);
}

// Removes the given file if it lies directly in the download folder, then turns to the folder
// itself. An empty path skips the first step; while no folder is known, nothing happens at all.
void HeadsetUpgradeManager::cleanupDownload(std::string filePath)
{
    const std::string folder = knownDownloadDirectory();
    if (folder.empty()) {
        return;
    }
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link under this name is not a regular
    // file here and is left alone.
    if (!filePath.empty() && fs::is_regular_file(fs::symlink_status(filePath, error))) {
        // Only a file of our own folder: the path comes back from the plug-in.
        const auto parent = fs::canonical(fs::path(filePath).parent_path(), error);
        // Both sides are resolved, so links or ".." in either path do not affect the comparison.
        // This call resets `error`, but a failed first call returned an empty path, which differs
        // from the folder, so nothing is removed then either.
        const auto own = fs::canonical(folder, error);
        if (!error && parent == own) {
            fs::remove(filePath, error);
        }
    }
    const auto fileUtils = fileUtilsOf(mCoreFramework);
    if (fileUtils && fileUtils->isDirectory(folder)) {
        fileUtils->removeDirectory(folder);
    }
}

namespace {

// Closes the descriptor on every way out of the scope. A negative value is allowed and not closed,
// so the result of a failed open can be stored directly.
struct OpenedFile {
    int fd = -1;
    explicit OpenedFile(int opened) : fd(opened) {}
    ~OpenedFile()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // A copy would close the same number twice, and by then it could belong to another file.
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
};

// The picked file, when it is one that may be copied; the refusal is logged.
bool pickedFileUsable(int fd, const std::string& sourcePath)
{
    // Type and size are asked of the open descriptor, not the path, so they describe the very file
    // that is copied later even if the name has come to lead elsewhere.
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        DOVRA_LOG_ERROR("Fail to open file: " + sourcePath);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        DOVRA_LOG_ERROR("Not a regular file, refused: " + sourcePath);
        return false;
    }
    // A file of exactly the limit passes, here as in copyBounded.
    if (info.st_size > HeadsetUpgradeManager::kMaxLocalFirmwareBytes) {
        DOVRA_LOG_ERROR("File larger than " + std::to_string(HeadsetUpgradeManager::kMaxLocalFirmwareBytes) +
                        " bytes, refused: " + sourcePath);
        return false;
    }
    // Reads of the regular file block as usual from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    // F_SETFL sets the status flags as a whole, so the current ones are handed back with
    // O_NONBLOCK cleared. If either call fails, the file is refused.
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// write may take less than it was given: if 4096 of 65536 bytes are taken, the next turn offers
// the remaining 61440. An interrupted call is repeated; a result of 0 counts as failure, since the
// loop would otherwise not advance.
bool writeAll(int fd, const char* bytes, size_t count)
{
    for (size_t written = 0; written < count;) {
        const ssize_t result = ::write(fd, bytes + written, count - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            return false;
        }
        written += static_cast<size_t>(result);
    }
    return true;
}

// At most the limit: a file that grows while it is copied is not taken.
bool copyBounded(int from, int to)
{
    char buffer[64 * 1024];
    int64_t total = 0;
    while (true) {
        const ssize_t count = ::read(from, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            return true;
        }
        total += count;
        // The total is checked before writing, so no more than the limit reaches the copy. What
        // was written up to a failure stays there until the caller cleans up.
        if (total > HeadsetUpgradeManager::kMaxLocalFirmwareBytes || !writeAll(to, buffer, static_cast<size_t>(count))) {
            return false;
        }
    }
}

} // namespace

// Returns the copy's path and sets its digest, or returns empty with an empty digest. The digest
// is taken from the copy, not the source, so later changes to the picked file do not affect it.
std::string HeadsetUpgradeManager::copyIntoDownloadFolder(const std::string& sourcePath, std::string& sha256)
{
    sha256.clear();
    // O_NONBLOCK keeps the open from waiting on a named pipe without a writer, before the type can
    // be checked. O_NOFOLLOW makes it fail when the last part of the path is a symbolic link, and
    // O_CLOEXEC closes the descriptor in programs started by exec.
    const OpenedFile source(::open(sourcePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!pickedFileUsable(source.fd, sourcePath)) {
        return {};
    }
    const std::string name = fs::path(sourcePath).filename().string();
    const std::string basePath = name.empty() ? std::string() : getDownloadFilePath(name);
    std::shared_ptr<const network::ReservedFile> copy;
    const std::string path = basePath.empty() ? std::string() : reserveDownloadFile(basePath, copy);
    if (path.empty()) {
        DOVRA_LOG_ERROR("Error during creating directory: " + knownDownloadDirectory());
        return {};
    }
    const bool copied = copyBounded(source.fd, copy->fd());
    const std::string digest =
        copied ? CryptoUtils::sha256OfFile(throughDescriptor(*copy)).value_or(std::string()) : std::string();
    // A failed copy and a failed hash both arrive here as an empty digest, so the partial file is
    // removed in one place.
    if (digest.empty()) {
        DOVRA_LOG_ERROR("Fail to copy file: " + sourcePath);
        cleanupDownload(path);
        return {};
    }
    sha256 = digest;
    return path;
}

// Takes the folder with everything in it, so paths handed out earlier stop being valid. It acts
// once this manager has worked out its folder; before that it returns without touching the disk.
void HeadsetUpgradeManager::removeDownloadDirectory()
{
    const std::string folder = knownDownloadDirectory();
    const auto fileUtils = fileUtilsOf(mCoreFramework);
    if (folder.empty() || !fileUtils || !fileUtils->isDirectory(folder)) {
        return;
    }
    // A failed removal is not reported; the caller cannot tell it from success.
    std::error_code ignored;
    fileUtils->removeAll(folder, ignored);
}
