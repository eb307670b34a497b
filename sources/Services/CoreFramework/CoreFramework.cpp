/*
 * Builds the services of the application core, hands them to callers and passes settings, sign-in
 * and sign-out events on to them. start makes the services in order of dependency and opens the
 * guest store, then the shared one; shutdown winds down the event sources, pending sign-in undos,
 * network and accessories in that order. The feature settings, timer and task managers are made on
 * first request under mMutex, which also guards the process registry, while mTextMutex guards the
 * identifier and client texts. The core has to be owned by a shared_ptr before start, because its
 * services are given references derived from it.
 */
#include "Services/CoreFramework/CoreFramework.h"

#include "Services/CoreFramework/IAccessoriesManager.h"
#include "Services/CoreFramework/ILoginManager.h"
#include "Services/CoreFramework/LoginManager.h"
#include "Services/CoreFramework/MachineEvents.h"
#include "Services/CoreFramework/TessaryClient.h"
#include "Services/DataWarehouse/Crypto/CryptoUtils.h"
#include "Services/DataWarehouse/DataWarehouse.h"
#include "Services/DataWarehouse/Keys/EncryptionKeyStorageUtils.h"
#include "Services/DataWarehouse/StorageStart.h"
#include "Services/FeatureSettings/FeatureSettingEntry.h"
#include "Services/FeatureSettings/FeatureSettingsManager.h"
#include "Services/Network/INetworkManager.h"
#include "Services/Network/NetworkManager.h"
#include "Services/Network/NetworkHelpers.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/Assert.h"
#include "Utilities/FeedbackService.h"
#include "Utilities/FileUtils.h"
#include "Utilities/Guid.h"
#include "Utilities/PathUtils.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"
#include "Utilities/TimerManager/TimerManager.h"
#include "platform/data_protection.h"

#include <span>

namespace {

constexpr const char* kActivationCodeKey = "admin-activation-code";

// The accessories manager outlives the core: the device plug-in may still call into it while the
// process ends. Released at process exit.
std::shared_ptr<IAccessoriesManager>& processAccessoriesManager()
{
    static std::shared_ptr<IAccessoriesManager> manager;
    return manager;
}

// A view, not a copy: the text has to outlive the span.
std::span<const uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

} // namespace

CoreFramework::CoreFramework()
{
    // Installed at construction, so the hooks are already in place when start builds the services.
    dovra::installCoreAssertionHooks();
}

CoreFramework::~CoreFramework()
{
    // The sources call into the hub from their own threads.
    if (mMachineEvents) {
        // After a shutdown this is the second stop of the same object, so stop has to tolerate
        // being repeated.
        mMachineEvents->stop();
    }
}

dovra::handle<ICoreFramework> CoreFramework::self()
{
    // Made from a weak reference, so a service that keeps the handle does not by that keep the
    // core alive. Inside the constructor weak_from_this is still empty, which is why the services
    // are made in start.
    return dovra::handle<ICoreFramework>(std::weak_ptr<ICoreFramework>(weak_from_this()));
}

// Start -------------------------------------------------------------------------------------------

bool CoreFramework::start(const std::string& dataFolder)
{
    DOVRA_LOG_INFO(" ****** CoreFramework has started ******");
    DOVRA_LOG_INFO("Local timezone: " + dovra::time::getUtcOffsetText());
    // This line and the two after it are fixed texts; nothing is probed at run time.
    DOVRA_LOG_INFO("OS is 64 bit: 1");
    DOVRA_LOG_INFO("Application is 64 bit: 1");
    DOVRA_LOG_INFO("Desktop Environment: ");
    // Taken before the services are made, so one that asks getStartTime while it is being built
    // already gets this run's value.
    mStartTime = dovra::time::getSystemTimeMs();

    mTessaryClient = createTessaryClient();
    if (mTessaryClient) {
        // The folder is set before initialize runs on the client further down.
        mTessaryClient->setDataFolder(dataFolder);
    }
    mFileUtils = std::make_shared<FileUtils>();
    mDataWarehouse = createDataWarehouse();
    // A hub that is already there is kept, and initialize is then not called on the client here.
    if (!mNetworkManager) {
        mNetworkManager = createNetworkManager();
        // The pre-login services take the network hub from the core, so they follow it.
        if (mTessaryClient) {
            mTessaryClient->initialize();
        }
    }
    // Has to follow the hub: createMachineEvents answers null without one, and the sources would
    // then not run.
    if (!mMachineEvents) {
        mMachineEvents = createMachineEvents();
        if (mMachineEvents) {
            mMachineEvents->start();
        }
    }
    if (mDataWarehouse) {
        // A guest store that does not open is the warehouse's to report; the start goes on.
        startUserStorage(*mDataWarehouse, guestDatabaseConfig());
    }
    // Called for its effect, the result is not needed: it makes the manager. Until then
    // getFeatureSetting answers an empty text and writes are dropped, because both use
    // existingFeatureSettingsManager, which does not create one.
    getFeatureSettingsManager();
    mLoginManager = createLoginManager();
    if (mLoginManager) {
        // A separate step after the assignment, so that getLoginManager already answers this
        // object to whatever onCreated sets off.
        mLoginManager->onCreated();
    }
    mFeedbackService = std::make_shared<FeedbackService>(getFileUtils());

    // On false the services made above stay in place and running, but the installation identifier
    // and the required scopes have not been set; the caller decides whether to go on.
    if (!mDataWarehouse || !startSharedStorage(*mDataWarehouse)) {
        return false;
    }
    readOrCreateInstallationIdentifier();
    updateRequiredScopes();
    return true;
}

void CoreFramework::readOrCreateInstallationIdentifier()
{
    const std::string stored = mDataWarehouse->getInstallationId();
    // An identifier found in the warehouse is reused as it is. Only an empty answer leads to a new
    // one, which is written back so that a later start can take this branch.
    if (!stored.empty()) {
        DOVRA_LOG_INFO("Installation Identifier: " + stored);
        setInstallationIdentifier(stored);
        return;
    }
    const std::string created = dovra::guid::generate().toString();
    mDataWarehouse->setInstallationId(created);
    DOVRA_LOG_INFO("Creating Installation Identifier: " + created);
    setInstallationIdentifier(created);
}

void CoreFramework::updateRequiredScopes()
{
    if (!mNetworkManager) {
        return;
    }
    const std::u16string scopes = StringUtils::utf8ToWide(kRequiredScopes);
    // The first text is the basic scopes with the key management scope appended, the second the
    // basic scopes alone. They are joined as they stand, so any separator has to be part of the
    // constants.
    mNetworkManager->updateRequiredScopes(scopes + StringUtils::utf8ToWide(kKeyManagementScope), scopes, [] {});
}

void CoreFramework::shutdown(int32_t, ShutdownCallback, int64_t)
{
    // First, so that no machine event reaches the hub while it is being stopped.
    if (mMachineEvents) {
        mMachineEvents->stop();
    }
    // A sign-in left as the program quits is undone while the cloud can still be told (the device
    // deleted, the tokens revoked), so that nothing of it outlives this run.
    if (mLoginManager) {
        mLoginManager->finishUndos();
    }
    // Before the plug-in goes: a request in flight is answered (cancelled) now, so a plug-in
    // thread waiting for its answer is free to end, and no completion of it runs after the
    // program has moved on to its exit.
    if (mNetworkManager) {
        mNetworkManager->stop(mNetworkStopLimit);
    }
    // Uses the member, not getAccessoriesManager, which could run the factory and bring up a new
    // manager in the middle of the shutdown.
    if (mAccessoriesManager) {
        mAccessoriesManager->uninitialize();
    }
}

// Factories ---------------------------------------------------------------------------------------

std::shared_ptr<ITessaryClient> CoreFramework::createTessaryClient()
{
    return std::make_shared<TessaryClient>(self(), "");
}

std::shared_ptr<IDataWarehouse> CoreFramework::createDataWarehouse()
{
    // shared_from_this throws std::bad_weak_ptr when no shared_ptr owns the core. The warehouse
    // also receives the function that makes its database wrappers, rather than a finished wrapper.
    return std::make_shared<DataWarehouse>(shared_from_this(), &DatabaseWrapper::createDBWrapper);
}

std::shared_ptr<network::INetworkManager> CoreFramework::createNetworkManager()
{
    return std::make_shared<network::NetworkManager>(self(), nullptr, nullptr);
}

std::unique_ptr<MachineEvents> CoreFramework::createMachineEvents()
{
    if (!mNetworkManager) {
        return nullptr;
    }
    return std::make_unique<MachineEvents>(mNetworkManager);
}

std::shared_ptr<IFeatureSettingsManager> CoreFramework::createFeatureSettingsManager()
{
    // Runs with mMutex held by getFeatureSettingsManager. getNetworkManager may be called here
    // because it takes no lock; a getter that locks mMutex may not.
    return std::make_shared<FeatureSettingsManager>(self(), getNetworkManager());
}

std::shared_ptr<ITimerManager> CoreFramework::createTimerManager()
{
    return std::make_shared<TimerManager>();
}

std::shared_ptr<ILoginManager> CoreFramework::createLoginManager()
{
    return std::make_shared<LoginManager>(self());
}

void CoreFramework::setInstallationIdentifier(const std::string& identifier)
{
    std::lock_guard lock(mTextMutex);
    mInstallationIdentifier = identifier;
}

// Getters -----------------------------------------------------------------------------------------

dovra::handle<network::INetworkManager> CoreFramework::getNetworkManager()
{
    // Read without a lock, so the hub should be in place before other threads ask for it.
    return dovra::handle<network::INetworkManager>(mNetworkManager);
}

std::shared_ptr<IFeatureSettingsManager> CoreFramework::getFeatureSettingsManager()
{
    // The lock covers both the check and the creation, so two first callers at the same time get
    // the same manager.
    std::lock_guard lock(mMutex);
    if (!mFeatureSettingsManager) {
        mFeatureSettingsManager = createFeatureSettingsManager();
    }
    return mFeatureSettingsManager;
}

std::shared_ptr<IFeatureSettingsManager> CoreFramework::existingFeatureSettingsManager()
{
    // Never creates: a setting read or written before start finds null here, instead of bringing
    // up a manager that has no hub yet.
    std::lock_guard lock(mMutex);
    return mFeatureSettingsManager;
}

dovra::handle<IDataWarehouse> CoreFramework::getDataWarehouse()
{
    return dovra::handle<IDataWarehouse>(mDataWarehouse);
}

std::shared_ptr<ITimerManager> CoreFramework::getTimerManager()
{
    std::lock_guard lock(mMutex);
    if (!mTimerManager) {
        mTimerManager = createTimerManager();
    }
    return mTimerManager;
}

dovra::handle<IAccessoriesManager> CoreFramework::getAccessoriesManager()
{
    if (!mAccessoriesManager && mAccessoriesManagerFactory) {
        // Assigned before initialize runs, so a nested request made from there finds this manager
        // and does not run the factory again. When the factory answers null, the next call tries
        // once more.
        mAccessoriesManager = mAccessoriesManagerFactory(shared_from_this());
        if (mAccessoriesManager) {
            mAccessoriesManager->initialize();
            processAccessoriesManager() = mAccessoriesManager;
        }
    }
    return dovra::handle<IAccessoriesManager>(mAccessoriesManager);
}

void CoreFramework::setAccessoriesManagerFactory(AccessoriesManagerFactory factory)
{
    mAccessoriesManagerFactory = std::move(factory);
}

std::shared_ptr<ITessaryClient> CoreFramework::getTessaryClient()
{
    return mTessaryClient;
}

std::shared_ptr<network::ITaskManager> CoreFramework::getTaskManager(const std::string& name)
{
    std::lock_guard lock(mMutex);
    // The index operator inserts an empty pointer for a new name, and the reference lets the line
    // below fill it in place. Callers with the same name share one task manager.
    auto& manager = mTaskManagers[name];
    if (!manager) {
        manager = std::make_shared<network::TaskManager>(name);
    }
    return manager;
}

dovra::handle<ILoginManager> CoreFramework::getLoginManager()
{
    return dovra::handle<ILoginManager>(mLoginManager);
}

bool CoreFramework::isAuthenticated()
{
    return mNetworkManager && mNetworkManager->isNetworkAvailable();
}

dovra::guid CoreFramework::getDefaultGuid()
{
    return {};
}

std::shared_ptr<IFileUtils> CoreFramework::getFileUtils()
{
    // Null until start has made it.
    return mFileUtils;
}

// Texts -------------------------------------------------------------------------------------------

void CoreFramework::setClientString(const std::string& value)
{
    std::lock_guard lock(mTextMutex);
    mClientString = value;
}

std::string CoreFramework::getClientString()
{
    std::lock_guard lock(mTextMutex);
    return mClientString;
}

int64_t CoreFramework::getStartTime()
{
    return mStartTime;
}

std::string CoreFramework::getPreLoginId()
{
    std::lock_guard lock(mTextMutex);
    return mPreLoginId;
}

std::string CoreFramework::getInstallationIdentifier()
{
    std::lock_guard lock(mTextMutex);
    return mInstallationIdentifier;
}

void CoreFramework::setPreLoginId(const std::string& value)
{
    if (mDataWarehouse) {
        const std::string stored = mDataWarehouse->getPreLoginId();
        // An unchanged identifier is not written again: with "a" stored, setting "a" skips the
        // store and setting "b" writes. The warehouse is used before mTextMutex is taken, so no
        // storage access runs under that lock.
        if (stored.empty() || stored != value) {
            mDataWarehouse->setPreLoginId(value);
        }
    }
    std::lock_guard lock(mTextMutex);
    mPreLoginId = value;
}

std::string CoreFramework::getApplicationDirectory()
{
    return PathUtils::getModuleFolder();
}

// Process registry --------------------------------------------------------------------------------

void CoreFramework::registerProcessId(uint32_t processId, ProcessType type)
{
    std::lock_guard lock(mMutex);
    // One id per type: registering 200 after 100 for the same type leaves 200.
    mProcessIds[type] = processId;
}

void CoreFramework::unregisterProcessId(uint32_t, ProcessType type)
{
    std::lock_guard lock(mMutex);
    // The entry is found by its type alone and goes whatever id it holds.
    mProcessIds.erase(type);
}

uint32_t CoreFramework::getProcessId(ProcessType type)
{
    if (type == ProcessType::Main) {
        // The main process is the one running this code, so it needs no registration.
        return network::currentProcessId();
    }
    {
        // The inner block releases the lock before the failure is logged. A result of 0 means that
        // no process of the type is registered.
        std::lock_guard lock(mMutex);
        const auto found = mProcessIds.find(type);
        if (found != mProcessIds.end()) {
            return found->second;
        }
    }
    DOVRA_LOG_ERROR("PID for " + processTypeLabel(type) + " process not found");
    return 0;
}

std::vector<ProcessType> CoreFramework::getRegisteredProcessTypes()
{
    // The caller gets a copy and can walk it while processes come and go. Main is listed only if
    // it was registered, although getProcessId answers for it either way.
    std::lock_guard lock(mMutex);
    std::vector<ProcessType> types;
    for (const auto& [type, id] : mProcessIds) {
        types.push_back(type);
    }
    return types;
}

// Feature settings --------------------------------------------------------------------------------

std::string CoreFramework::getFeatureSetting(const std::string& name,
                                             IFeatureSettingsManager::SettingValueCallback callback)
{
    // Without a manager the callback is dropped too, not run with an empty value.
    const auto manager = existingFeatureSettingsManager();
    if (!manager) {
        return {};
    }
    std::string value = manager->getSettingValue(name, std::move(callback));
    // This one setting is stored as protected text and is turned back here. A code that cannot be
    // read comes out empty, just like one that was never set.
    if (name == kActivationCodeKey) {
        return unprotectActivationCode(value);
    }
    return value;
}

void CoreFramework::setFeatureSetting(const std::string& name, const std::string& value, bool persist,
                                      CompletionCallback callback)
{
    // Shared and local writes differ only in the source given to the manager; protection and
    // notification are the same.
    writeFeatureSetting(name, value, persist, std::move(callback), FeatureSettingSource::Shared);
}

void CoreFramework::setFeatureSettingLocal(const std::string& name, const std::string& value, bool persist,
                                           CompletionCallback callback)
{
    writeFeatureSetting(name, value, persist, std::move(callback), FeatureSettingSource::Local);
}

void CoreFramework::writeFeatureSetting(const std::string& name, const std::string& value, bool persist,
                                        CompletionCallback callback, int32_t source)
{
    // A write without a manager ends here: neither the completion nor the listeners hear of it.
    const auto manager = existingFeatureSettingsManager();
    if (!manager) {
        return;
    }
    std::string stored = value;
    // Two texts from here on: stored goes to the manager, told to the listeners. For an ordinary
    // setting "30" both are "30"; for the activation code stored becomes the protected form and
    // told is empty.
    std::string told = value;
    if (name == kActivationCodeKey) {
        // Listeners read the code back through getFeatureSetting; it never travels in clear.
        told.clear();
        const auto protectedCode = protectActivationCode(value);
        // A failed protection leaves the previous code in the store and the listeners untold; only
        // the completion learns of it, through the error 1.
        if (!protectedCode) {
            if (callback) {
                callback(1);
            }
            return;
        }
        stored = *protectedCode;
    }
    // Written before the listeners are told, since a listener that receives the empty text for the
    // code reads the value back.
    manager->setToggle(name, stored, source, std::move(callback), persist, TASK_URGENCY_HIGH);
    // The texts are captured by reference, which holds only as long as the listeners run inside
    // this call.
    fireNotification([&name, &told](const std::shared_ptr<ICoreFrameworkCallback>& listener) {
        listener->onConfigUpdated(name, told);
    });
}

std::optional<std::string> CoreFramework::protectActivationCode(const std::string& code)
{
    // An empty code stays empty rather than becoming a protected blob, so clearing the code works.
    // The caller can tell this from a failure, which is nullopt and not an empty text.
    if (code.empty()) {
        return std::string();
    }
    const platform::DataProtection protection = encryption::dataProtection();
    const platform::ProtectResult result = protection.protect(bytesOf(code), kActivationCodeDescription, {});
    if (result.error != platform::DataProtectionError::None) {
        DOVRA_LOG_ERROR("Cannot protect the administrator activation code, error " +
                        std::to_string(static_cast<int>(result.error)));
        return std::nullopt;
    }
    // The blob is binary and the setting is text, hence base64; unprotectActivationCode undoes the
    // two steps in reverse order.
    return CryptoUtils::base64Encode(result.blob);
}

std::string CoreFramework::unprotectActivationCode(const std::string& stored)
{
    if (stored.empty()) {
        return {};
    }
    const platform::DataProtection protection = encryption::dataProtection();
    const std::vector<uint8_t> blob = CryptoUtils::base64Decode(stored);
    platform::UnprotectResult result = protection.unprotect(blob, {});
    // A blob may open correctly and still have been made for another purpose. The description
    // written by protectActivationCode has to match, otherwise the content is refused as
    // malformed.
    if (result.error == platform::DataProtectionError::None &&
        result.description != kActivationCodeDescription) {
        result.error = platform::DataProtectionError::MalformedBlob;
    }
    if (result.error != platform::DataProtectionError::None) {
        DOVRA_LOG_ERROR("Cannot read the administrator activation code, error " +
                        std::to_string(static_cast<int>(result.error)));
        return {};
    }
    std::string code(result.data.begin(), result.data.end());
    // Wipes the decrypted buffer once it has been copied; the copy in code passes to the caller.
    dovra::secure_zero(result.data.data(), result.data.size());
    return code;
}

// Notifications and sign-out ------------------------------------------------------------------------

void CoreFramework::notifyKelvoProcessingComplete()
{
    DOVRA_LOG_INFO("Notify kelvo processing complete");
    fireNotification([](const std::shared_ptr<ICoreFrameworkCallback>& listener) {
        listener->onKelvoProcessingComplete();
    });
}

std::string CoreFramework::getAuthorizationUrl(const std::string& email, const std::string& provider, bool darkTheme,
                                               bool providerSupported, const std::string& redirectUri)
{
    // The hub works in wide text, so the arguments are converted from UTF-8 and the answer is
    // converted back. Needs the hub that start makes.
    return StringUtils::wideToUtf8(getNetworkManager().lock()->getAuthorizationUrl(
        StringUtils::utf8ToWide(email), StringUtils::utf8ToWide(provider), darkTheme, providerSupported,
        StringUtils::utf8ToWide(redirectUri)));
}

// The arguments are not used: the same cleanup runs for each kind of sign-out. Stored credentials
// go first, then the accessories are told, and the hub logs out last.
void CoreFramework::onBrowserSignOutComplete(LogoutType, const std::string&, AuthorizationUserAgentType)
{
    DOVRA_LOG_DEBUG("Sign out");
    if (mDataWarehouse) {
        // Every credential of the user who leaves goes at once; the revocation below drops the
        // tokens in memory and the access tokens as it is asked, before the cloud answers.
        mDataWarehouse->removeRefreshTokens();
        mDataWarehouse->clearPreviousUser({});
        mDataWarehouse->removePreLoginId({});
    }
    if (mAccessoriesManager) {
        mAccessoriesManager->onUserLogout();
    }
    if (mNetworkManager) {
        mNetworkManager->onLogout();
    }
}

void CoreFramework::onUserLogin()
{
    // Tells only a manager that already exists; a sign-in does not bring one up.
    if (mAccessoriesManager) {
        mAccessoriesManager->onUserLogin();
    }
}

// The state is not acted on here; start takes the outcome of the shared store from
// startSharedStorage instead.
void CoreFramework::onDatabaseInitializationState(const DatabaseInitializationState&) {}

// Feedback ----------------------------------------------------------------------------------------

std::string CoreFramework::getFeedbackFolderPath(const std::string& name)
{
    // The feedback service exists from start on; before that the path is empty, and the two
    // methods below likewise answer empty or do nothing.
    return mFeedbackService ? mFeedbackService->getFeedbackFolder(name) : std::string();
}

std::string CoreFramework::zipFeedbackLogs(const std::string& name)
{
    return mFeedbackService ? mFeedbackService->zipFeedbackLogs(name) : std::string();
}

void CoreFramework::cleanFeedbackFiles(const std::string& name)
{
    if (mFeedbackService) {
        mFeedbackService->cleanFeedbackFiles(name);
    }
}
