/*
 * Checks for a newer application version, downloads its installer and gathers log files, and
 * reports the outcomes to registered listeners. A check fetches a manifest, keeps it under
 * `mMutex` and compares versions; a download then works from that kept manifest and compares the
 * file's digest with the manifest's checksum before reporting success. Accessory logs are
 * requested from the accessories service, whose completion event reaches this object only after
 * `initialize` has subscribed to it. Network completions hold weak references, so a pending
 * request does not keep the object alive. Listeners are called with `mMutex` released, so they may
 * call back into the getters.
 */
#include "holmar/ViewModels/ApplicationSupportViewModel/ApplicationSupportViewModel.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/BearerKinds.h"
#include "Services/Network/DataTransferRequest.h"
#include "Services/Network/INetworkManager.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/FileDigest.h"
#include "Utilities/PathUtils.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "holmar/ViewModels/AccessoriesHandle.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"
#include "holmar/ViewModels/ProcessWideInstance.h"

#include "platform/known_folders.h"

#include <cpprest/base_uri.h>
#include <cpprest/json.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace holmar::viewModels {

namespace {

constexpr const char* kPolicyKey = "Software\\Varen\\Varen Perivox";
// Has no built-in fall back: without this value under the policy key a check ends as failed.
constexpr const char* kClientUpgradeUrlValue = "ClientUpgradeUrl";
constexpr const char* kClientUpgradeApiPath = "/client-upgrade/api/v1";
// Written to the log in place of a package location or download URL.
constexpr const char* kRedacted = "<redacted>";
constexpr int32_t kTransferTimeoutSeconds = 30;
// Text ids for the log button: the first labels it when it is ready, the second while a collection
// runs and it is disabled.
constexpr int kCollectLogsText = 329;
constexpr int kCollectingText = 330;

// Returns at least one part, which lets callers use `back()` without a check. Empty parts are
// kept: "a..b" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t found = text.find(separator, start);
        parts.push_back(text.substr(start, found == std::string::npos ? std::string::npos : found - start));
        if (found == std::string::npos) {
            return parts;
        }
        start = found + 1;
    }
}

// A member that is present and a string; anything else leaves the field as it was.
bool readString(const web::json::value& object, const char* name, std::string& field, const char* logPrefix)
{
    // Presence and type are tested first because `at` and `as_string` throw on a missing member or
    // another type.
    if (!object.has_field(name) || !object.at(name).is_string()) {
        return false;
    }
    field = object.at(name).as_string();
    // The value goes to the log as it is, which is why the package location is not read through
    // this helper.
    DOVRA_LOG_DEBUG(std::string(logPrefix) + field);
    return true;
}

std::shared_ptr<IApplicationConfigureViewModel> preferencesFrom(IHolmarFramework& framework)
{
    return framework.getApplicationConfigureViewModel();
}

} // namespace

// The function-local static is constructed once even if several threads arrive together for the
// first time.
std::shared_ptr<IApplicationSupportViewModel> ApplicationSupportViewModel::getInstance(
    const dovra::handle<IHolmarFramework>& framework)
{
    static ProcessWideInstance<ApplicationSupportViewModel> instance;
    return instance.get(framework);
}

// Takes the preferences from the framework and leaves the rest to the other constructor, which
// also accepts preferences handed in directly. The framework has to be alive at this point, as it
// is locked to get them.
ApplicationSupportViewModel::ApplicationSupportViewModel(const dovra::handle<IHolmarFramework>& framework)
    : ApplicationSupportViewModel(framework, preferencesFrom(*framework.lock()))
{
}

ApplicationSupportViewModel::ApplicationSupportViewModel(const dovra::handle<IHolmarFramework>& framework,
                                                         std::shared_ptr<IApplicationConfigureViewModel> preferences)
    : mApplicationConfigureViewModel(std::move(preferences))
{
    // One strong reference for the whole body, so that the framework cannot disappear between the
    // lookups. Only handles to the core, the resource loader and the accessories manager are kept;
    // the preferences are held by shared pointer.
    const std::shared_ptr<IHolmarFramework> holmar = framework.lock();
    mCoreFramework = holmar->getCoreFramework();
    mResourceLoader = holmar->getResourceLoader();
    mAccessoriesManager = accessoriesHandle(*mCoreFramework.lock());
    mCoreFramework.lock()->setClientString(kAppVersion);
}

std::shared_ptr<ICoreFramework> ApplicationSupportViewModel::core()
{
    return mCoreFramework.lock();
}

// Turns an expired core or network manager into a null pointer, so that callers can tell their
// listeners about the failure instead of throwing. Other exceptions pass through.
std::shared_ptr<network::INetworkManager> ApplicationSupportViewModel::networkManager()
{
    try {
        return core()->getNetworkManager().lock();
    } catch (const dovra::expired_reference_exception& gone) {
        DOVRA_LOG_ERROR(std::string("network manager is not available: ") + gone.what());
        return nullptr;
    }
}

// Kept out of the constructor because `shared_from_this` works only once a shared pointer owns the
// object. Repeated calls return early, so the completion event is subscribed once and one
// collection is not handled twice.
void ApplicationSupportViewModel::initialize()
{
    // A mutex of its own, held during the whole setup, while `resetAccessoryLogButton` takes
    // `mMutex` inside it. Code that needs both must take them in this order.
    std::lock_guard lock(mInitializeMutex);
    if (mInitialized) {
        return;
    }
    DOVRA_LOG_DEBUG("ApplicationSupportViewModel initializing ...");
    using Manager = accessories::IAccessoriesManager;
    mAccessoriesManager.lock()->mLogCollectionCompletedEvent->add(
        Manager::LogCollectionCompletedDelegate::entry_from_member_function(
            shared_from_this(), &ApplicationSupportViewModel::onAccessoryLogsCollected));
    resetAccessoryLogButton();
    // Set last: if a line above throws, the object still counts as not initialised and a later
    // call tries again.
    mInitialized = true;
}

std::string ApplicationSupportViewModel::getAppVersion()
{
    DOVRA_LOG_INFO(std::string("AppVersion: ") + kAppVersion);
    return kAppVersion;
}

// Returns a copy made under the lock, so the caller's fields belong together even if a new answer
// arrives right afterwards.
AppUpgradeManifest ApplicationSupportViewModel::getManifest()
{
    std::lock_guard lock(mMutex);
    return manifest;
}

// Starts the check and returns nothing; the result arrives through the listeners. Each early exit
// reports a failed check, so a listener that waits for an answer gets one. The argument is unnamed
// and has no effect.
void ApplicationSupportViewModel::checkUpgradeAvailable(const std::string&)
{
    const auto network = networkManager();
    if (!network) {
        notifyCheckFailed();
        return;
    }
    // The channel is sent in lower case, so a channel spelled "Beta" would go out as "beta"; the
    // model is sent as it is.
    const std::string action = std::string(kClientUpgradeApiPath) + "/tiraz/upgrade/@me?channel=" +
                               StringUtils::toLower(kChannel) + "&model=" + kModel;
    const auto baseUrl = RegistryUtils::readString(RegistryUtils::Root::LocalMachine, kPolicyKey,
                                                   kClientUpgradeUrlValue);
    // A value that is missing and one that is present but empty are treated alike, since neither
    // gives a usable base address.
    if (!baseUrl || baseUrl->empty()) {
        DOVRA_LOG_ERROR("client upgrade service is not configured");
        notifyCheckFailed();
        return;
    }
    network::RestRequest request(network::HttpMethod::GET, *baseUrl, action, web::json::value::null(), {}, {});
    request.tokenType = network::kNoCredentialsTokenType;
    request.endpoint = "checkUpgradeAvailable";
    // The callback may run long after this call. A weak reference lets the object be destroyed
    // meanwhile, and the answer is then dropped.
    std::weak_ptr<ApplicationSupportViewModel> weakSelf = weak_from_this();
    network->httpRestRequest(
        request,
        [weakSelf](const network::RestResponse& response) {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            try {
                // The body is read only if there was no error and it is JSON; otherwise a null
                // pointer is passed on. The pointer refers into the response and is valid just for
                // this call, which uses it before returning.
                const bool failed = response.errorHappened();
                self->onManifestAnswer(failed, failed ? response.errorMessage() : std::string(),
                                       !failed && response.hasJson() ? &response.json() : nullptr);
            } catch (const std::exception& exception) {
                // A throw while the answer is handled is reported as a failed check and does not
                // travel on into the network layer.
                DOVRA_LOG_ERROR(std::string("update check completion failed: ") + exception.what());
                self->notifyCheckFailed();
            }
        },
        DOVRA_SOURCE_LOCATION);
}

// Three outcomes: a transport error or an unusable body is a failed check, a readable manifest is
// always an answer, with a flag that tells whether it is newer. "No update" is therefore not a
// failure, and the manifest is kept in that case too.
void ApplicationSupportViewModel::onManifestAnswer(bool errorHappened, const std::string& errorText,
                                                   const web::json::value* body)
{
    if (errorHappened) {
        DOVRA_LOG_WARN("Error during downloading metadata file for upgrade from microservice.");
        DOVRA_LOG_WARN("downloadManifest: " + errorText);
        notifyCheckFailed();
        return;
    }
    // Parsing starts from the kept manifest, so fields the answer leaves out keep their earlier
    // values.
    AppUpgradeManifest parsed = getManifest();
    if (!body || !parseManifest(*body, installerType(), parsed)) {
        DOVRA_LOG_WARN("Fail to extract mainfest info form response.");
        notifyCheckFailed();
        return;
    }
    {
        // Held only for the assignment. The manifest is in place before listeners are told, so one
        // that reacts by calling `getManifest` or `downloadInstaller` works with the new data.
        std::lock_guard lock(mMutex);
        manifest = parsed;
    }
    DOVRA_LOG_DEBUG("Get manifest successfully!");
    const bool newer = isNewerVersion(kAppVersion, parsed.versionUpgradeTo);
    if (newer) {
        DOVRA_LOG_DEBUG("Upgrade available, new version: " + parsed.versionUpgradeTo);
    } else {
        DOVRA_LOG_DEBUG("checkVersionUpgradable failed, no available new version.");
    }
    const std::string version = parsed.versionUpgradeTo;
    fireNotification([newer, &version](const std::shared_ptr<IApplicationSupportViewModelCallback>& listener) {
        listener->onUpgradeAvailableEvent(newer, version);
    });
}

void ApplicationSupportViewModel::notifyCheckFailed()
{
    fireNotification([](const std::shared_ptr<IApplicationSupportViewModelCallback>& listener) {
        listener->onUpgradeCheckFailed();
    });
}

// An empty path marks a download that produced no usable file; a file that arrived with the wrong
// checksum is reported as false together with its path.
void ApplicationSupportViewModel::notifyDownloadFailed()
{
    fireNotification([](const std::shared_ptr<IApplicationSupportViewModelCallback>& listener) {
        listener->onInstallerDownloadResult(false, "");
    });
}

// Chooses the installer kind from where the program runs: below the user's local application data
// folder it is "exe", anywhere else "msi". The result decides which component `parseManifest`
// picks.
std::string ApplicationSupportViewModel::installerType()
{
    const std::string program = platform::KnownFolders::executablePath();
    const std::string localData = PathUtils::getLocalAppDataFolder();
    DOVRA_LOG_DEBUG("installedPath: " + program);
    // The emptiness test is needed because searching for an empty text succeeds at position 0,
    // which would make every installation look like an "exe" one.
    return !localData.empty() && program.find(localData) != std::string::npos ? "exe" : "msi";
}

// Writes to `result` only when it returns true. A location and checksum at the top level are read
// first, and a component of the right type then replaces them.
bool ApplicationSupportViewModel::parseManifest(const web::json::value& body, const std::string& type,
                                                AppUpgradeManifest& result)
{
    if (!body.is_object() || !body.has_field("manifest") || !body.at("manifest").is_object()) {
        DOVRA_LOG_DEBUG("json string does not contain manifest information");
        return false;
    }
    // Read into a copy: a failed answer must not leave half of itself in the kept manifest.
    AppUpgradeManifest read = result;
    const web::json::value& manifestObject = body.at("manifest");
    readString(manifestObject, "model", read.model, "manifest.model: ");
    readString(manifestObject, "version", read.versionUpgradeTo, "manifest.versionUpgradeTo: ");
    // Read by hand and not through `readString`, which would put the location into the log.
    if (manifestObject.has_field("packageLocation") && manifestObject.at("packageLocation").is_string()) {
        read.packageLocation = manifestObject.at("packageLocation").as_string();
        DOVRA_LOG_DEBUG(std::string("manifest.packageLocation: ") + kRedacted);
    }
    readString(manifestObject, "checksum", read.checksum, "manifest.checksum: ");
    // An answer without a component list is still valid; the top-level location and checksum
    // stand.
    if (!manifestObject.has_field("components") || !manifestObject.at("components").is_array()) {
        result = read;
        return true;
    }
    for (const web::json::value& component : manifestObject.at("components").as_array()) {
        // A malformed component is skipped, so that it does not hide a good one further on.
        if (!component.is_object() || !component.has_field("location") || !component.at("location").is_string()) {
            continue;
        }
        const std::string location = component.at("location").as_string();
        // The type is whatever follows the last dot, compared exactly: "setup.4.3.msi" gives "msi"
        // and matches that type, while "setup.exe" is passed over.
        if (split(location, '.').back() != type) {
            continue;
        }
        read.packageLocation = location;
        DOVRA_LOG_DEBUG(std::string("Location from components, manifest.packageLocation: ") + kRedacted);
        // The first match wins. If it has no checksum of its own, the one read from the top level
        // stays in place.
        readString(component, "checksum", read.checksum, "Checksum from components, manifest.checksum: ");
        result = read;
        return true;
    }
    // A component list without the wanted type fails the parse even if a top-level location was
    // present, so an installer of the other kind is not taken instead.
    DOVRA_LOG_ERROR("Can not find correct installer type, required: " + type);
    return false;
}

// Compares part by part as numbers, and the first difference decides. For 4.3.0 against 4.10.0 the
// first parts are equal, then 3 < 10 gives true; a comparison as text would put "10" before "3".
// Equal versions give false.
bool ApplicationSupportViewModel::isNewerVersion(const std::string& current, const std::string& offered)
{
    DOVRA_LOG_DEBUG("Current app version: " + current + ", newVersion: " + offered);
    const auto currentParts = split(current, '.');
    const auto offeredParts = split(offered, '.');
    const size_t count = std::min(currentParts.size(), offeredParts.size());
    for (size_t position = 0; position < count; ++position) {
        int mine = 0;
        int theirs = 0;
        // A position where either side is no number is passed over: 4.x.2 against 4.1.3 is decided
        // by 2 < 3.
        if (!StringUtils::tryParseInt(currentParts[position], mine) ||
            !StringUtils::tryParseInt(offeredParts[position], theirs)) {
            continue;
        }
        if (mine != theirs) {
            return mine < theirs;
        }
    }
    return false;
}

// Takes the last segment of the location's path, without any query: a path of /pkg/setup.msi gives
// "setup.msi". An empty result means that the location cannot be parsed or gives no usable file
// name.
std::string ApplicationSupportViewModel::installerFileName(const std::string& packageLocation)
{
    std::string path;
    try {
        path = web::uri(packageLocation).path();
    } catch (const std::exception&) {
        return {};
    }
    const std::string name = split(path, '/').back();
    // The cast matters where char is signed: bytes from 0x80 upward would be negative there, count
    // as below 0x20 and make names with such bytes look like control characters.
    const bool control = std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    // A path that ends in a slash gives an empty name, and "." or ".." would name a folder instead
    // of a file in it.
    if (name.empty() || name == "." || name == ".." || control) {
        return {};
    }
    return name;
}

// Works from the manifest kept by an earlier check, so without one there is no location to fetch.
// The transfer runs on its own, and its result reaches the listeners through
// `onInstallerTransferred`.
void ApplicationSupportViewModel::downloadInstaller()
{
    DOVRA_LOG_INFO("Start downloading installer ...");
    // One copy for the whole download, so that the location and the checksum come from the same
    // manifest even if another check finishes meanwhile.
    const AppUpgradeManifest current = getManifest();
    if (current.packageLocation.empty()) {
        DOVRA_LOG_ERROR("packageLocation is empty, return");
        return;
    }
    {
        std::lock_guard lock(mMutex);
        // Forgets the previous result before anything is fetched, so `getInstallerChecksum` does
        // not pair an old digest with the new download.
        mVerifiedChecksum.clear();
    }
    const std::string name = installerFileName(current.packageLocation);
    if (name.empty()) {
        // The name comes from the service: one that cannot name a file in the folder fetches nothing.
        DOVRA_LOG_ERROR("installer name is not usable");
        notifyDownloadFailed();
        return;
    }
    const auto network = networkManager();
    if (!network) {
        notifyDownloadFailed();
        return;
    }
    const std::string folder = PathUtils::getInstallerFolder();
    std::error_code error;
    // The overload with an error code does not throw, and a folder that already exists is no
    // error.
    std::filesystem::create_directories(folder, error);
    const std::string path = folder + "/" + name;
    {
        std::lock_guard lock(mMutex);
        installerPath = path;
    }
    DOVRA_LOG_DEBUG("Installer path: " + path);

    network::DataTransferRequest request(current.packageLocation, path, {},
                                         std::chrono::seconds(kTransferTimeoutSeconds));
    request.tokenType = network::kNoCredentialsTokenType;
    request.useSharedClient = false;
    std::weak_ptr<ApplicationSupportViewModel> weakSelf = weak_from_this();
    // Captured by value along with the path: the file is compared with the checksum that was
    // current when its download began.
    const std::string expected = current.checksum;
    network->downloadContentToFile(
        request,
        [weakSelf, path, expected](int, network::INetworkManager::Finished finished, const std::vector<uint8_t>&,
                                   const std::string&, const dovra::Result& result) {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            try {
                // The callback can come more than once. An unsuccessful result is reported at
                // once, a successful one only when the transfer is finished; the ones in between
                // are ignored.
                if (!result.isSuccess()) {
                    self->onInstallerTransferred(false, path, expected);
                } else if (finished.get()) {
                    self->onInstallerTransferred(true, path, expected);
                }
            } catch (const std::exception& exception) {
                DOVRA_LOG_ERROR(std::string("installer download completion failed: ") + exception.what());
            }
        },
        DOVRA_SOURCE_LOCATION);
}

void ApplicationSupportViewModel::onInstallerTransferred(bool success, const std::string& path,
                                                         const std::string& expectedChecksum)
{
    if (!success) {
        DOVRA_LOG_WARN(std::string("Error during downloading software upgrade with URL: ") + kRedacted);
        notifyDownloadFailed();
        return;
    }
    DOVRA_LOG_DEBUG(std::string("Successfully downloaded software upgrade from URL: ") + kRedacted);
    // A digest that cannot be computed becomes an empty text and then counts as a mismatch.
    const std::string digest = CryptoUtils::sha256OfFile(path).value_or(std::string());
    // Without the emptiness test, a file that could not be read would match a manifest that has no
    // checksum. The comparison is exact, so upper and lower case hex digits differ.
    const bool matched = !digest.empty() && digest == expectedChecksum;
    if (!matched) {
        DOVRA_LOG_WARN("checksum: " + digest + ", manifest.checksum: " + expectedChecksum);
    } else {
        // Stored before the listeners are told, so a listener can fetch the digest from inside its
        // callback.
        std::lock_guard lock(mMutex);
        mVerifiedChecksum = digest;
    }
    fireNotification([matched, &path](const std::shared_ptr<IApplicationSupportViewModelCallback>& listener) {
        listener->onInstallerDownloadResult(matched, path);
    });
}

// Empty from the start of a download until its file has matched the manifest, so a non-empty
// answer stands for a verified installer.
std::string ApplicationSupportViewModel::getInstallerChecksum()
{
    std::lock_guard lock(mMutex);
    return mVerifiedChecksum;
}

// Runs to the end on the caller's thread: the logs are zipped and the listeners told before it
// returns. The name is kept meanwhile so that `cleanFeedbackLogs`, called from another thread or
// from a listener, can find the collection in progress.
void ApplicationSupportViewModel::collectFeedbackLogs(const std::string& name)
{
    {
        std::lock_guard lock(mMutex);
        mFeedbackName = name;
    }
    const auto coreFramework = core();
    std::error_code error;
    // Makes only the last folder of the path, so its parent has to exist. A failure lands in the
    // error code and does not throw.
    std::filesystem::create_directory(coreFramework->getFeedbackFolderPath(name), error);
    const std::string zipPath = coreFramework->zipFeedbackLogs(name);
    fireNotification([&zipPath](const std::shared_ptr<IApplicationSupportViewModelCallback>& listener) {
        listener->onLogCollectionCompleted(zipPath);
    });
    std::lock_guard lock(mMutex);
    mFeedbackName.clear();
}

// Cleans the named collection and also the one in progress. With "a" passed and "b" in progress
// both are cleaned; with "a" for both it is done once; an empty argument leaves just the one in
// progress.
void ApplicationSupportViewModel::cleanFeedbackLogs(const std::string& name)
{
    std::string pending;
    {
        // The name is copied so that the core's file work runs without the lock.
        std::lock_guard lock(mMutex);
        pending = mFeedbackName;
    }
    const auto coreFramework = core();
    if (!name.empty()) {
        coreFramework->cleanFeedbackFiles(name);
    }
    if (!pending.empty() && pending != name) {
        coreFramework->cleanFeedbackFiles(pending);
    }
}

void ApplicationSupportViewModel::collectAccessoryLogs(const std::string& serial)
{
    const std::string folder = mApplicationConfigureViewModel->getAccessoryLogPath();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const AccessoryLogButton collecting{mResourceLoader.lock()->getLocalizedString(kCollectingText), false};
    {
        std::lock_guard lock(mMutex);
        // Marks an accessory collection as running. The completion handler takes this serial and
        // ignores an event that finds none.
        mAccessoryLogSerial = serial;
        mAccessoryLogButton = collecting;
    }
    // Told before the service is asked: it may report the end inside the call, which then finds
    // the button collecting and sets it ready again.
    notifyButton(collecting);
    // Called without `mMutex`, because a completion reported inside this call takes that mutex in
    // `onAccessoryLogsCollected`.
    mAccessoriesManager.lock()->collectAccLogs(folder, serial);
}

// The event carries no arguments, so the remembered names decide what has ended. A feedback name
// comes first and leads to a zip; otherwise a serial means an accessory collection, which also
// makes the button ready again.
void ApplicationSupportViewModel::onAccessoryLogsCollected()
{
    std::string feedbackName;
    std::string serial;
    {
        std::lock_guard lock(mMutex);
        // Taking and clearing under one lock means that two events arriving together cannot both
        // report the same collection. The serial is left alone when a feedback name was found, so
        // it is still there for the next event.
        feedbackName = std::exchange(mFeedbackName, std::string());
        if (feedbackName.empty()) {
            serial = std::exchange(mAccessoryLogSerial, std::string());
        }
    }
    if (!feedbackName.empty()) {
        const std::string zipPath = core()->zipFeedbackLogs(feedbackName);
        fireNotification([&zipPath](const std::shared_ptr<IApplicationSupportViewModelCallback>& listener) {
            listener->onLogCollectionCompleted(zipPath);
        });
        return;
    }
    // Nothing was asked for through this object, so listeners are not told.
    if (serial.empty()) {
        return;
    }
    const std::string folder = mApplicationConfigureViewModel->getAccessoryLogPath();
    fireNotification([&folder](const std::shared_ptr<IApplicationSupportViewModelCallback>& listener) {
        listener->onAccessoryLogCollectionCompleted(folder);
    });
    // The text is looked up before the lock is taken, which keeps the resource loader's work
    // outside it.
    const AccessoryLogButton ready = readyButton();
    {
        std::lock_guard lock(mMutex);
        mAccessoryLogButton = ready;
    }
    // Listeners hear of the finished collection first and of the button afterwards; the stored
    // state is already updated, so `getAccessoryLogButton` agrees with what they are told.
    notifyButton(ready);
}

AccessoryLogButton ApplicationSupportViewModel::readyButton()
{
    return AccessoryLogButton{mResourceLoader.lock()->getLocalizedString(kCollectLogsText), true};
}

// Passes on the state it is given and does not read the stored one, so each caller has to store it
// first.
void ApplicationSupportViewModel::notifyButton(const AccessoryLogButton& button)
{
    fireNotification([&button](const std::shared_ptr<IApplicationSupportViewModelCallback>& listener) {
        listener->onAccessoryLogButtonChanged(button);
    });
}

AccessoryLogButton ApplicationSupportViewModel::getAccessoryLogButton()
{
    std::lock_guard lock(mMutex);
    return mAccessoryLogButton;
}

// Sets the ready state without telling listeners; `initialize` uses it to give the button its
// first label.
void ApplicationSupportViewModel::resetAccessoryLogButton()
{
    const AccessoryLogButton ready = readyButton();
    std::lock_guard lock(mMutex);
    mAccessoryLogButton = ready;
}

} // namespace holmar::viewModels
