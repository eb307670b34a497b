/*
 * Runs the host side of the accessory plug-in's lifetime and passes JSON between it and the device
 * manager. Initialization builds the device manager and its management token before the plug-in
 * libraries load, then sends the starting toggles and subscribes to setting changes. Outgoing
 * text, toggles included, goes through sendJsonToPlugin, which borrows the shared bridge. Incoming
 * text goes through deviceToUIChannel, which drops some commands and forwards the rest to the
 * device manager. Both directions test one shutdown flag that stopPlugin raises before it takes
 * anything down.
 */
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

// Searches the raw text without parsing it, so a key counts wherever it appears, in a name or a
// value, and longer names match too: "Admin.SecurePin" contains "Admin.Secure" and is treated as
// secret. The match is case sensitive. The result affects only what is logged, not whether the
// message is sent.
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
        // Reached by exceptions not derived from std::exception, which carry no text to log.
        DOVRA_LOG_ERROR(std::string(operation) + " failed");
    }
}

} // namespace

// Does no start-up work, because weak_from_this and shared_from_this are usable only once a
// shared_ptr owns the object. The board serial path starts at the platform default and stays so
// unless setBoardSerialFile replaces it.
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

// The object must already be owned by a shared_ptr, as create arranges; otherwise shared_from_this
// throws std::bad_weak_ptr. The order of the steps matters, since each one uses what earlier ones
// set up.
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

    // The token has to exist before it is handed to the device manager. If it could not be built,
    // the device manager is given an empty one.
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

    // Set only by the call that first obtains the wrapper, so a repeated initialize finds the
    // member filled and does not load the libraries again. The local copy also lets the calls
    // below run without holding mBridgeMutex.
    std::shared_ptr<plugin_control::IPluginConfigCallback> bridge;
    {
        std::lock_guard lock(mBridgeMutex);
        if (!mPluginConfigCallback) {
            mPluginConfigCallback = mAccessoriesControl->getConfigWrapper();
            bridge = mPluginConfigCallback;
        }
    }
    if (bridge) {
        // The host is registered before the libraries load, so it is in place when plug-in code
        // starts. Only a weak reference is handed over, so this registration does not keep the
        // manager alive.
        bridge->setPluginConfig(std::weak_ptr<plugin_control::IPluginConfig>(
            std::static_pointer_cast<plugin_control::IPluginConfig>(shared_from_this())));
        // From here on plug-in threads may call the host.
        mAccessoriesControl->loadLibraries();
    }

    if (mAdapterFactories.tovik) {
        // With the core gone, the adapter stays null and initialization carries on without it.
        try {
            mTovikAdapter = mAdapterFactories.tovik(mCoreFramework.lock()->getNetworkManager());
        } catch (const dovra::expired_reference_exception& e) {
            DOVRA_LOG_ERROR(std::string("core gone, no device-control adapter: ") + e.what());
        }
        if (mTovikAdapter) {
            mTovikAdapter->initialize();
            mTovikAdapter->registerCallback(std::static_pointer_cast<ITovikAdapterCallback>(shared_from_this()));
        }
    }

    // Needs the bridge stored above: without it sendJsonToPlugin would only log the toggles and
    // drop them. It also comes before the callback registration, so the starting values are read
    // before this object subscribes to updates.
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
    // Clearing first means a failed rebuild leaves an empty token, not the previous one.
    mManagementToken.clear();
    auto suffix = management_key::readSuffix();
    if (!suffix) {
        DOVRA_LOG_ERROR("management key suffix not configured, no device-management token");
        return;
    }
    auto serial = platform::readBoardSerial(mBoardSerialFile);
    if (serial) {
        // Slashes are removed before the emptiness test, so a serial of "//" is refused just like
        // an unreadable one.
        serial->erase(std::remove(serial->begin(), serial->end(), '/'), serial->end());
    }
    if (!serial || serial->empty()) {
        DOVRA_LOG_ERROR("board serial number not readable, no device-management token");
        return;
    }
    // Built in a wiped holder with room for all of it, so no partial copy is left behind.
    auto token = dovra::make_zeroing<std::string>();
    // The result is the serial followed by the suffix twice. A serial "AB/12" with suffix "xy"
    // becomes "AB12xyxy": 4 + 2 * 2 = 8 characters, exactly what is reserved, so the appends do
    // not reallocate.
    token->reserve(serial->size() + 2 * suffix->size());
    token->append(*serial).append(*suffix).append(*suffix);
    mManagementToken = *token;
    dovra::secure_zero(serial->data(), serial->size());
}

void AccessoriesManager::uninitialize()
{
    DOVRA_LOG_DEBUG("Uninitiatializing Accessories Manager.");
    // stopPlugin takes mBridgeMutex while this lock is held, so the order is mMutex first, then
    // mBridgeMutex. Code holding mBridgeMutex must not call uninitialize.
    std::lock_guard lock(mMutex);
    stopPlugin();
    // Runs even when stopPlugin had already been called and returned early.
    if (mDeviceManager) {
        mDeviceManager->removeDownloadDirectory();
    }
}

void AccessoriesManager::stopPlugin()
{
    DOVRA_LOG_DEBUG("");
    // The exchange lets exactly one caller do the teardown, even when several threads arrive
    // together. Raising the flag first turns new messages away in both directions before the
    // plug-in control is destroyed.
    if (mShuttingDown.exchange(true)) {
        return;
    }
    accessories::AccessoriesPluginControl::destroyInstance();
    {
        // A sender that copied the bridge earlier still holds its own reference, so this reset
        // does not free the object in the middle of its call.
        std::lock_guard lock(mBridgeMutex);
        mPluginConfigCallback.reset();
    }
    mPluginControlCallback.reset();
    mAccessoriesControl.reset();
}

// Returns a copy, so callers use the bridge after the lock is released. The mutex is not
// recursive: calling through the bridge under it would deadlock if the plug-in answered on the
// same thread with something that sends again.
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
    // A stop can come between the flag test and this copy. The copy is then null and the message
    // is dropped with a log line.
    if (auto bridge = configBridge()) {
        if (!secure) {
            DOVRA_LOG(dovra::RootLoggerLevel::Debug, "json to plugin: " + device_json::loggableDeviceMessage(json));
        }
        // Secret messages are sent like others; they just leave no debug line here.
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
        // This command and the next two end here whatever their toggles say; the toggles decide
        // only whether a line is logged.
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

// Throws expired_reference_exception when the core is gone, so callers have to catch it.
std::string AccessoriesManager::readSetting(const std::string& name)
{
    return mCoreFramework.lock()->getFeatureSetting(name, nullptr);
}

void AccessoriesManager::syncFeatureToggles()
{
    std::map<std::string, std::string> flags;
    try {
        // Only the exact text "true" switches a setting on; "True", "1" and an empty value all
        // count as off.
        mRunAsService = readSetting("toggleRunAsService") == "true";
        if (mRunAsService) {
            flags["toggleRunAsService"] = "true";
            DOVRA_LOG_INFO("Service mode enabled");
        } else {
            // Read only outside service mode. In service mode the admin flag keeps its value, and
            // neither an activation code nor toggleAdminMode is passed on.
            const auto adminMode = readSetting("admin-mode-enabled");
            mAdminModeEnabled = adminMode == "true";
            const dovra::encrypted_std_string code = readSetting("admin-activation-code");
            if (mDeviceManager && mAdminModeEnabled) {
                mDeviceManager->setAdminActivationCode(code);
            }
            // An unset admin mode is left out of the message, while an explicit "false" is sent,
            // so the plug-in can be told that it is off.
            if (!adminMode.empty()) {
                flags["toggleAdminMode"] = mAdminModeEnabled ? "true" : "false";
                DOVRA_LOG_INFO(mAdminModeEnabled ? "Admin mode enabled" : "Admin mode disabled");
            }
        }
    } catch (const dovra::expired_reference_exception& e) {
        // The flags below do not depend on the core, so they are still sent after this failure.
        DOVRA_LOG_ERROR(std::string("core gone, settings not read: ") + e.what());
    }

    // Adds entries only for switches that are on; one that is off is omitted, not sent as "false".
    // One switch may set several names, as the 640 one does.
    auto add = [&](bool on, std::initializer_list<std::string> names, const char* line) {
        if (!on) {
            return;
        }
        for (const auto& name : names) {
            flags[name] = "true";
        }
        DOVRA_LOG_INFO(line);
    };
    // With the constants in the header, four of these seven switches are on. An admin mode of
    // "false" outside service mode therefore gives five entries, and an unset one gives four.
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
    // The encoded text goes through sendJsonToPlugin, so toggles meet the same shutdown test and
    // bridge handling as other messages.
    device_json::encodeSyncToggleFlags(flags, [this](const std::string& text) { sendJsonToPlugin(text); });
}

// Handles changes after start-up; names not listed here are ignored. Unlike syncFeatureToggles, it
// sends just the changed flag, and sends it as "false" when switched off so the plug-in drops the
// earlier value.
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
                // Passed on whatever the admin mode is, whereas syncFeatureToggles does so only
                // with admin mode on.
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

// Ignores both arguments and returns 0 without checking anything, as does checkVersionAll.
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

// This report and the ones below are only logged; no state changes and nothing is forwarded.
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
