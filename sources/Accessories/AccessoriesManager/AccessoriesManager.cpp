#include "Accessories/AccessoriesManager/AccessoriesManager.h"

#include "Accessories/AccessoriesManager/DeviceJsonCodec.h"
#include "Accessories/AccessoriesManager/DeviceJsonDecoders.h"
#include "Accessories/AccessoriesManager/ManagementKeySuffix.h"
#include "Accessories/AccessoriesManager/SettingSchema.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/RootLogger.h"
#include "platform/board_serial.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>

namespace {

constexpr const char* kShuttingDown = "Shuting down, ignore all messages";

bool holdsSecureSetting(const std::string& json)
{
    static constexpr std::array<const char*, 3> kSecureKeys{"Admin.Secure", "Admin.Reset", "User.Secure"};
    return std::any_of(kSecureKeys.begin(), kSecureKeys.end(),
                       [&](const char* key) { return json.find(key) != std::string::npos; });
}

// Runs one host operation the plug-in called; an exception must not unwind into the plug-in.
template <typename Body>
void guarded(const char* operation, Body body)
{
    try {
        body();
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR(std::string(operation) + " failed: " + e.what());
    } catch (...) {
        DOVRA_LOG_ERROR(std::string(operation) + " failed");
    }
}

} // namespace

AccessoriesManager::AccessoriesManager(dovra::handle<ICoreFramework> core)
    : mCoreFramework(std::move(core)), mBoardSerialFile(platform::kBoardSerialFile)
{
}

AccessoriesManager::~AccessoriesManager() = default;

void AccessoriesManager::setDeviceManagerFactory(DeviceManagerFactory factory)
{
    mDeviceManagerFactory = std::move(factory);
}

void AccessoriesManager::setBoardSerialFile(std::filesystem::path file)
{
    mBoardSerialFile = std::move(file);
}

void AccessoriesManager::setAdapterFactories(AdapterFactories factories)
{
    mAdapterFactories = std::move(factories);
}

std::shared_ptr<::IAccessoriesManager> AccessoriesManager::create(const std::shared_ptr<ICoreFramework>& core,
                                                                AdapterFactories factories)
{
    auto manager = std::make_shared<AccessoriesManager>(dovra::handle<ICoreFramework>(core));
    manager->setAdapterFactories(std::move(factories));
    return manager;
}

void AccessoriesManager::initialize()
{
    DOVRA_LOG_DEBUG("Initiatializing Accessories Manager.");
    if (mDeviceManagerFactory) {
        mDeviceManager = mDeviceManagerFactory(mCoreFramework, weak_from_this());
    } else {
        mDeviceManager = std::make_shared<AccessoriesDeviceManager>(mCoreFramework, weak_from_this());
    }

    mAccessoriesControl = accessories::AccessoriesPluginControl::getInstance();
    mAccessoriesControl->createWrappers();

    buildManagementToken();
    if (mDeviceManager) {
        mDeviceManager->setManagementToken(mManagementToken);
    }

    if (mAdapterFactories.tarsk) {
        mTarskAdapter = mAdapterFactories.tarsk(dovra::handle<ICoreFramework>(mCoreFramework.reference()));
        if (mTarskAdapter) {
            mTarskAdapter->initialize();
        }
    }

    DOVRA_LOG_INFO("the accessories sub process will be always spawned even without a real headset plugged in");
    DOVRA_LOG_DEBUG("enter");

    std::shared_ptr<plugin_control::IPluginConfigCallback> bridge;
    {
        std::lock_guard lock(mBridgeMutex);
        if (!mPluginConfigCallback) {
            mPluginConfigCallback = mAccessoriesControl->getConfigWrapper();
            bridge = mPluginConfigCallback;
        }
    }
    if (bridge) {
        bridge->setPluginConfig(std::weak_ptr<plugin_control::IPluginConfig>(
            std::static_pointer_cast<plugin_control::IPluginConfig>(shared_from_this())));
        // From here on plug-in threads may call the host.
        mAccessoriesControl->loadLibraries();
    }

    if (mAdapterFactories.tovik) {
        try {
            mTovikAdapter = mAdapterFactories.tovik(mCoreFramework.lock()->getNetworkManager());
        } catch (const dovra::expired_reference_exception& e) {
            DOVRA_LOG_ERROR(std::string("core gone, no device-control adapter: ") + e.what());
        }
        if (mTovikAdapter) {
            mTovikAdapter->subscribeEvents();
            mTovikAdapter->registerCallback(std::static_pointer_cast<ITovikAdapterCallback>(shared_from_this()));
        }
    }

    syncFeatureToggles();

    try {
        mCoreFramework.lock()->registerCallback(std::static_pointer_cast<ICoreFrameworkCallback>(shared_from_this()));
    } catch (const dovra::expired_reference_exception& e) {
        DOVRA_LOG_ERROR(std::string("core gone, no configuration updates: ") + e.what());
    }
}

// Only root can read the board serial here: a user's process has no token, as a machine without
// a suffix has none, rather than one that every such process on every machine would share.
void AccessoriesManager::buildManagementToken()
{
    mManagementToken.clear();
    auto suffix = management_key::readSuffix();
    if (!suffix) {
        DOVRA_LOG_ERROR("management key suffix not configured, no device-management token");
        return;
    }
    auto serial = platform::readBoardSerial(mBoardSerialFile);
    if (serial) {
        serial->erase(std::remove(serial->begin(), serial->end(), '/'), serial->end());
    }
    if (!serial || serial->empty()) {
        DOVRA_LOG_ERROR("board serial number not readable, no device-management token");
        return;
    }
    // Built in a wiped holder with room for all of it, so no partial copy is left behind.
    auto token = dovra::make_zeroing<std::string>();
    token->reserve(serial->size() + 2 * suffix->size());
    token->append(*serial).append(*suffix).append(*suffix);
    mManagementToken = *token;
    dovra::secure_zero(serial->data(), serial->size());
}

void AccessoriesManager::uninitialize()
{
    DOVRA_LOG_DEBUG("Uninitiatializing Accessories Manager.");
    std::lock_guard lock(mMutex);
    stopPlugin();
    if (mDeviceManager) {
        mDeviceManager->removeDownloadDirectory();
    }
}

void AccessoriesManager::stopPlugin()
{
    DOVRA_LOG_DEBUG("");
    if (mShuttingDown.exchange(true)) {
        return;
    }
    accessories::AccessoriesPluginControl::destroyInstance();
    {
        std::lock_guard lock(mBridgeMutex);
        mPluginConfigCallback.reset();
    }
    mPluginControlCallback.reset();
    mAccessoriesControl.reset();
}

std::shared_ptr<plugin_control::IPluginConfigCallback> AccessoriesManager::configBridge()
{
    std::lock_guard lock(mBridgeMutex);
    return mPluginConfigCallback;
}

void AccessoriesManager::sendJsonToPlugin(const std::string& json)
{
    if (mShuttingDown) {
        DOVRA_LOG_INFO(kShuttingDown);
        return;
    }
    const auto secure = holdsSecureSetting(json);
    if (auto bridge = configBridge()) {
        if (!secure) {
            DOVRA_LOG(dovra::RootLoggerLevel::Debug, "json to plugin: " + device_json::loggableDeviceMessage(json));
        }
        bridge->uiToDeviceChannel(json);
        return;
    }
    DOVRA_LOG(dovra::RootLoggerLevel::Debug, std::string("unable to send json:") + (secure ? "<redacted>" : device_json::loggableDeviceMessage(json)));
}

void AccessoriesManager::deviceToUIChannel(const std::string& json)
{
    guarded("deviceToUIChannel", [&] {
        if (mShuttingDown) {
            DOVRA_LOG_INFO(kShuttingDown);
            return;
        }
        DOVRA_LOG(dovra::RootLoggerLevel::Info, "payload: " + device_json::loggableDeviceMessage(json));
        const auto cmd = device_json::commandOf(json);
        if (cmd == "getUpgradePageResponse") {
            if (mMultipleUpgradeEnabled) {
                DOVRA_LOG_DEBUG("toggle desktop-accessories-upgrade-progress-enabled not enabled or multiple device "
                                "upgrade is enabled");
            }
            return;
        }
        if (cmd == "updateUpgradeStatus") {
            if (mMultipleUpgradeEnabled) {
                DOVRA_LOG_DEBUG("toggle desktop-accessories-upgrade-progress-enabled not enabled or multiple device "
                                "upgrade  enabled");
            }
            return;
        }
        if (cmd == "sendAnalytics") {
            if (!mAnalyticsReportEnabled) {
                DOVRA_LOG_DEBUG("feature toggle desktop-accessories-report-analytics-enabled is not enabled");
            }
            return;
        }
        if (mDeviceManager) {
            mDeviceManager->deviceToUIChannel(json);
        }
    });
}

std::string AccessoriesManager::readSetting(const std::string& name)
{
    return mCoreFramework.lock()->getFeatureSetting(name, nullptr);
}

void AccessoriesManager::syncFeatureToggles()
{
    std::map<std::string, std::string> flags;
    try {
        mRunAsService = readSetting("toggleRunAsService") == "true";
        if (mRunAsService) {
            flags["toggleRunAsService"] = "true";
            DOVRA_LOG_INFO("Service mode enabled");
        } else {
            const auto adminMode = readSetting("admin-mode-enabled");
            mAdminModeEnabled = adminMode == "true";
            const dovra::encrypted_std_string code = readSetting("admin-activation-code");
            if (mDeviceManager && mAdminModeEnabled) {
                mDeviceManager->setAdminActivationCode(code);
            }
            if (!adminMode.empty()) {
                flags["toggleAdminMode"] = mAdminModeEnabled ? "true" : "false";
                DOVRA_LOG_INFO(mAdminModeEnabled ? "Admin mode enabled" : "Admin mode disabled");
            }
        }
    } catch (const dovra::expired_reference_exception& e) {
        DOVRA_LOG_ERROR(std::string("core gone, settings not read: ") + e.what());
    }

    auto add = [&](bool on, std::initializer_list<std::string> names, const char* line) {
        if (!on) {
            return;
        }
        for (const auto& name : names) {
            flags[name] = "true";
        }
        DOVRA_LOG_INFO(line);
    };
    add(mMultipleUpgradeEnabled, {"toggleNameMultipleUpgrade"}, "multiple upgrade");
    add(mHalvoButtonEnabled, {"toggleNameHalvoButton"}, "halvo button");
    add(mNoLattisk, {"toggleNoLattisk"}, "ignore lattisk");
    add(mChannelSwitchSupported, {"toogleNameChannelSwitch"}, "support upgrade channel switch");
    add(mTessaryAppClient, {"toogleNameTessaryApp"}, "is a Tessary App client");
    add(mIgnore610, {"toggleIgnorePid-73"}, "ignore 610");
    add(mIgnore640, {"toggleIgnorePid-68", "toggleIgnorePid-69"}, "ignore 640");

    if (!flags.empty()) {
        sendToggles(flags);
    }
}

void AccessoriesManager::sendToggles(const std::map<std::string, std::string>& flags)
{
    device_json::encodeSyncToggleFlags(flags, [this](const std::string& text) { sendJsonToPlugin(text); });
}

void AccessoriesManager::onConfigUpdated(const std::string& name, const std::string& value)
{
    if (name == "admin-mode-enabled") {
        mAdminModeEnabled = value == "true";
        DOVRA_LOG_INFO(mAdminModeEnabled ? "Admin mode enabled" : "Admin mode disabled");
        sendToggles({{"toggleAdminMode", mAdminModeEnabled ? "true" : "false"}});
        if (mDeviceManager) {
            mDeviceManager->syncSchemaConfigs(mAdminModeEnabled);
        }
    } else if (name == "admin-activation-code") {
        // The value argument is not used: the code is read back from where the settings keep it.
        try {
            const dovra::encrypted_std_string code = readSetting("admin-activation-code");
            if (mDeviceManager) {
                mDeviceManager->setAdminActivationCode(code);
            }
        } catch (const dovra::expired_reference_exception& e) {
            DOVRA_LOG_ERROR(std::string("core gone, activation code not read: ") + e.what());
        }
    } else if (name == "toggleRunAsService") {
        mRunAsService = value == "true";
        DOVRA_LOG_INFO(mRunAsService ? "Service mode enabled" : "Service mode disabled");
        sendToggles({{"toggleRunAsService", mRunAsService ? "true" : "false"}});
    }
}

int AccessoriesManager::checkVersion(const std::string&, const std::string&)
{
    DOVRA_LOG_ERROR("Noop");
    return 0;
}

int AccessoriesManager::checkVersionAll()
{
    DOVRA_LOG_ERROR("Noop");
    return 0;
}

void AccessoriesManager::reportFirmwareUpgradeResult(int result)
{
    DOVRA_LOG_DEBUG("Upgrade result is " + std::to_string(result));
}

void AccessoriesManager::reportUpgradableResult(bool upgradable)
{
    DOVRA_LOG_DEBUG(std::string("Upgrade result is ") + (upgradable ? "1" : "0"));
}

void AccessoriesManager::reportDownloadProgress(int)
{
    DOVRA_LOG_ERROR("Noop");
}

void AccessoriesManager::reportLogFecthStatus(int status)
{
    DOVRA_LOG_DEBUG("reportLogFecthStatus Result is : " + std::to_string(status));
}

namespace {

std::string inventoryValue(const std::map<std::string, std::string>& map, const std::string& key)
{
    const auto found = map.find(key);
    return found == map.end() ? std::string() : found->second;
}

// A refresh duration is a whole decimal number of seconds; anything else asks for no refresh.
bool readsAsSeconds(const std::string& text, long long& seconds)
{
    if (text.empty()) {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, seconds);
    return error == std::errc() && rest == end;
}

} // namespace

// A key the decoder did not fill reads as empty: a replayed or hand-made report must not throw
// into the plug-in's thread or the sign-in timer.
void AccessoriesManager::reportInventory(const std::map<std::string, std::string>& headset,
                                         const std::map<std::string, std::string>& dock)
{
    const std::string status = inventoryValue(headset, "connectionStatus");
    if (status != "connected") {
        const std::string deviceId = inventoryValue(headset, "deviceId");
        if (!deviceId.empty()) {
            DOVRA_LOG_DEBUG("updateCache for camera");
            mCameraCache.remove(deviceId);
        }
    } else {
        DOVRA_LOG_DEBUG("updateCache for headset");
        mHeadsetCache.update(headset, dock);
        DOVRA_LOG_DEBUG("updateCache for camera");
        mCameraCache.update(headset, dock);
    }
    const auto devices = mDeviceManager;
    if (!devices) {
        return;
    }
    const std::string serial = inventoryValue(headset, "serial");
    devices->updateInventory(serial, headset, [](bool) {});
    std::vector<std::map<std::string, std::string>> inventories;
    devices->getInventoryList(inventories);
    if (inventories.empty() && status == "disconnected") {
        inventories.push_back(headset);
    }
    if (!mTarskAdapter) {
        return;
    }
    std::weak_ptr<AccessoriesManager> weakSelf = weak_from_this();
    mTarskAdapter->postInventory(inventories, [weakSelf, serial](const std::string& duration,
                                                                 const std::string& content, int) {
        // Runs on the adapter's completion thread, which must never see an exception.
        try {
            if (const auto self = weakSelf.lock()) {
                self->onInventoryRefresh(serial, duration, content);
            }
        } catch (const std::exception& e) {
            DOVRA_LOG_ERROR(std::string("inventory refresh dropped: ") + e.what());
        } catch (...) {
            DOVRA_LOG_ERROR("inventory refresh dropped");
        }
    });
}

void AccessoriesManager::onInventoryRefresh(const std::string& serial, const std::string& duration,
                                            const std::string& content)
{
    DOVRA_LOG_DEBUG("TARSK reponse: " + duration + " seconds to update");
    long long seconds = 0;
    if (!readsAsSeconds(duration, seconds) || seconds <= 0) {
        return;
    }
    device_json::encodePostRefresh(serial, duration, content, [this](const std::string& text) {
        sendJsonToPlugin(text);
    });
}

void AccessoriesManager::onDeviceAdded(const std::string&, int, int, const std::string&, const std::string&,
                                       const std::string&)
{
    DOVRA_LOG_ERROR("Noop");
}

void AccessoriesManager::onDeviceRemoved(const std::string&, int, int, const std::string&, const std::string&,
                                         const std::string&)
{
    DOVRA_LOG_ERROR("Noop");
}

void AccessoriesManager::onTovikConfigChanged(const std::string& deviceUrl)
{
    if (!mAdvancedSettingsEnabled) {
        return;
    }
    device_json::encodePeripheralConfigurationChanged(deviceUrl,
                                                      [this](const std::string& text) { sendJsonToPlugin(text); });
}

void AccessoriesManager::log(const std::string& text, int type)
{
    accessories::writePluginLogLine(text, type);
}

// Sign-in and sign-out.

void AccessoriesManager::onUserLogin()
{
    DOVRA_LOG_DEBUG("enable tarsk");
    uint64_t generation = 0;
    {
        std::lock_guard lock(mLoginMutex);
        mLoginTimer.reset();
        generation = ++mLoginGeneration;
    }
    DOVRA_LOG_DEBUG("Postpone 500ms for getting kelvo ready");
    std::shared_ptr<ITimerManager> timers;
    try {
        timers = mCoreFramework.lock()->getTimerManager();
    } catch (const dovra::expired_reference_exception& e) {
        DOVRA_LOG_ERROR(std::string("core gone, reporting not enabled: ") + e.what());
        return;
    }
    if (!timers) {
        DOVRA_LOG_ERROR("no timer manager, reporting not enabled");
        return;
    }
    std::weak_ptr<AccessoriesManager> weakSelf = weak_from_this();
    // The delay gives the device registration with the cloud time to finish before inventories
    // are posted. A step whose sign-in was followed by a sign-out or another sign-in does nothing,
    // even when the cancel came too late to stop its timer.
    auto step = [weakSelf, generation] {
        const auto self = weakSelf.lock();
        if (!self || !self->isLoginGeneration(generation)) {
            return;
        }
        if (self->mDeviceManager) {
            self->mDeviceManager->notifyInventoryReady();
        }
        // Checked again under the lock the sign-out takes: the reporter is never ready after it.
        std::lock_guard lock(self->mLoginMutex);
        if (generation != self->mLoginGeneration) {
            return;
        }
        self->mLoginTimer.reset();
        if (self->mTarskAdapter) {
            self->mTarskAdapter->setReadyToPost(true);
        }
    };
    TimerHandle timer = timers->createOneShotTimer(mLoginReportDelay, std::move(step), DOVRA_SOURCE_LOCATION);
    std::lock_guard lock(mLoginMutex);
    if (generation == mLoginGeneration) {
        mLoginTimer = std::move(timer);
    }
}

bool AccessoriesManager::isLoginGeneration(uint64_t generation)
{
    std::lock_guard lock(mLoginMutex);
    return generation == mLoginGeneration;
}

void AccessoriesManager::onUserLoggingOut()
{
    DOVRA_LOG_DEBUG(" user logging out.");
    if (mDeviceManager) {
        mDeviceManager->notifyInventoryDisconnected();
    }
}

void AccessoriesManager::onUserLogout()
{
    DOVRA_LOG_DEBUG("disable tarsk");
    // A sign-in step still pending, or already fired on the timer thread, would make the reporter
    // ready after the user has gone: the new generation turns it away.
    {
        std::lock_guard lock(mLoginMutex);
        ++mLoginGeneration;
        mLoginTimer.reset();
        if (mTarskAdapter) {
            mTarskAdapter->setReadyToPost(false);
        }
    }
    if (mDeviceManager) {
        mDeviceManager->onUserLogout();
    }
}

// Operations the view models call; most pass straight to the device manager. Every one checks
// that the device manager exists: a call racing the initialisation must not find it missing.

namespace {

void logDeviceId(const std::string& id)
{
    DOVRA_LOG_INFO("device_id: " + id);
}

} // namespace

std::string AccessoriesManager::getActiveHeadsetStat()
{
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
    return mDeviceManager && mDeviceManager->isBetaChannel(serial);
}

std::string AccessoriesManager::getUpgradeChannelSource(const std::string& serial)
{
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
    return mDeviceManager ? mDeviceManager->selectLocalFile(serial, filePath) : VersionValidationResult::FileUnreadable;
}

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
    return mDeviceManager && mDeviceManager->getDeviceSettingById(deviceId, settings);
}

bool AccessoriesManager::getDeviceSetting(const std::string& serial, setting_array& settings)
{
    return mDeviceManager && mDeviceManager->getDeviceSetting(serial, settings);
}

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

int32_t AccessoriesManager::getProductType(const std::string& modelOrAdapterName)
{
    return device_json::getProductCode(modelOrAdapterName);
}

bool AccessoriesManager::hasDeviceLocale(const std::string& serial)
{
    return mDeviceManager && mDeviceManager->hasDeviceLocale(serial);
}

void AccessoriesManager::collectAccLogs(const std::string& logFolder, const std::string& serial)
{
    if (mDeviceManager) {
        mDeviceManager->collectAccLogs(logFolder, serial);
    }
}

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
    const bool camera = model == "Xqv" || model == "Varen Vistora 1080p";
    const bool upgradable =
        bridge->checkUpgradeVersion(camera ? mCameraCache.activeDeviceId() : mHeadsetCache.activeHeadsetId(), model, readyVersion, firmwarePath);
    if (callback) {
        callback(upgradable);
    }
}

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
