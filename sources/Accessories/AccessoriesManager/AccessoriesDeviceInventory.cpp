// Inventory reports of the plug-in: the cache's device list and cards, the report handed on to
// cloud device management, the kept reports replayed around sign-in and sign-out, and the
// collection of headset logs.

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"
#include "Accessories/AccessoriesManager/AccessoriesCacheText.h"
#include "Accessories/AccessoriesManager/AccessoriesDeviceManager.h"
#include "Accessories/AccessoriesManager/DeviceJsonCodec.h"
#include "Utilities/RootLogger.h"

#include <plugin_control/plugin_interfaces.h>

#include <filesystem>
#include <system_error>

using accessories_cache::contains;

namespace {

constexpr const char* kConnected = "connected";
constexpr const char* kDisconnected = "disconnected";

// The lookup uses find because operator[] would insert a missing key and does not work on a const
// map. The fallback covers a missing key only: a key that is present with an empty value comes
// back empty, so callers that need a name test for empty themselves.
std::string valueOr(const std::map<std::string, std::string>& map, const std::string& key,
                    const std::string& fallback = {})
{
    const auto found = map.find(key);
    return found == map.end() ? fallback : found->second;
}

// A log folder name stays one entry of the logs folder: no separator, not "." or "..".
bool isPlainFolderName(const std::string& name)
{
    // For example "logs_1" passes, while "a/b" and ".." fail. An empty name would resolve to the
    // logs folder itself, and an embedded zero character would cut the name short once it reaches
    // the file system as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

bool AccessoriesDeviceManager::isModelSupported(const std::string& product) const
{
    // Each flag of the pair excludes one model family. With the exclusions {true, false}, a
    // product containing "610" is refused and one containing "640" is still accepted.
    return !((contains(product, "610") && mModelExclusions.first) ||
             (contains(product, "640") && mModelExclusions.second));
}

// Takes one decoded report through the cache, cloud device management, the kept reports and the
// settings cards, then prepares the answer to the plug-in. An unsupported product returns before
// all of this, so it is neither cached nor kept for replay nor answered.
void AccessoriesDeviceManager::inventoryReport(const TextMap& headset, const TextMap& dock,
                                               const std::string& connectionStatus, const std::string& serial)
{
    const std::string connectionType = valueOr(headset, "connectionType");
    const std::string product = valueOr(headset, "product");
    if (!isModelSupported(product)) {
        DOVRA_LOG_DEBUG("Doesn't support " + product);
        return;
    }
    const std::string headsetSerial = valueOr(headset, "serial");
    std::string deviceName = valueOr(headset, "deviceName");
    const std::string softwareVersion = valueOr(headset, "softwareVersion");
    // cacheConnectedInventory uses mCacheManager without testing it, so this check has to stay in
    // front of the call.
    if (mCacheManager && connectionStatus == kConnected) {
        cacheConnectedInventory(headset, dock, serial);
    }
    if (deviceName.empty()) {
        deviceName = product;
    }
    if (connectionStatus == kConnected) {
        loadUpgradeChannel(serial);
    }
    // The locked pointer keeps the accessories manager alive during the call. If it is gone, or
    // does not implement IPluginConfig, only this step is skipped and the report is still kept
    // below for a later replay.
    if (const auto manager = lockManager()) {
        if (const auto config = std::dynamic_pointer_cast<plugin_control::IPluginConfig>(manager)) {
            config->reportInventory(headset, dock);
        }
    }
    {
        // Reports are kept under the serial found in the headset map, so a newer report for the
        // same headset replaces the older one. The lock covers just this write.
        std::lock_guard lock(mInventoriesMutex);
        mInventories[headsetSerial] = {headset, dock};
    }
    if (connectionStatus == kDisconnected && !serial.empty() && mCacheManager) {
        closeDisconnectedCard(headset, dock, serial);
    }
    const std::string item = device_json::encodeInventoryItem(connectionStatus, connectionType, product, deviceName,
                                                              headsetSerial, softwareVersion);
    device_json::encodePostRefresh(serial, "0", item, plainAnswer());
}

// The caller guarantees that mCacheManager is set. Fields missing from either map arrive here as
// empty strings and are passed to the cache that way.
void AccessoriesDeviceManager::cacheConnectedInventory(const TextMap& headset, const TextMap& dock,
                                                       const std::string& serial)
{
    const std::string product = valueOr(headset, "product");
    const std::string connectionType = valueOr(headset, "connectionType");
    const std::string headsetSerial = valueOr(headset, "serial");
    std::string deviceName = valueOr(headset, "deviceName");
    const std::string dockModel = valueOr(dock, "model");
    const std::string dockSerial = valueOr(dock, "serial");
    const std::string color = valueOr(headset, "color");
    const std::string locale = valueOr(headset, "locale");
    DOVRA_LOG_INFO("camera color is: [" + color);
    if (deviceName.empty()) {
        deviceName = product;
        DOVRA_LOG_INFO("device_name is empty, set product to it: " + product);
    }
    const ConnectionKind kind = AccessoriesCacheManager::getConnectionKind(connectionType);
    const bool merged = mCacheManager->addOrUpdateDevice(product, deviceName, headsetSerial,
                                                         valueOr(headset, "softwareVersion"), dockSerial, color,
                                                         connectionType, locale);
    // The adapter is removed only after the headset was merged and only for this connection kind.
    // The event fires only when removeStandaloneAdapter returns true, and it names the dock,
    // because it is the dock's own card that closes.
    if (merged && kind == 2 && mCacheManager->removeStandaloneAdapter(dockModel, dockSerial)) {
        DOVRA_LOG_INFO("Send setting_close event for " + serial);
        fireAccessoriesSettingEvent(events::AccessoriesSettingEvent::DeviceRemoved, deviceOnly(dockSerial, dockModel, false),
                                    device_list{});
    }
    // The list entry carries the kind of device the plug-in reported, so that log collection and
    // the headset and camera setting toggles can tell cameras apart.
    mCacheManager->setDeviceType(headsetSerial, valueOr(headset, "type") == "camera" ? "Camera" : "Speaker");
    // Only the exact text "true" turns the flag on. A missing key falls back to "false", and a
    // value such as "True" counts as off too.
    mCacheManager->setPrivacy(serial, deviceName, serial, valueOr(headset, "privacy", "false") == "true");
    mCacheManager->attachDongleInfo(serial, kind, dockModel, dockModel, valueOr(dock, "version"), dockSerial);
    mCacheManager->setDeviceLocale(serial, locale, valueOr(headset, "btHidUpgradable", "false") == "true");
}

// Closes the headset's card first and then announces whatever the cache still holds, first for the
// dock and then for the same serial. Fired the other way round, the closing event would come after
// the settings it should precede.
void AccessoriesDeviceManager::closeDisconnectedCard(const TextMap& headset, const TextMap& dock,
                                                     const std::string& serial)
{
    // The presence of the key decides, not its value.
    const bool paired = dock.count("pairing") > 0;
    const std::string dockSerial = valueOr(dock, "serial");
    // The cache is updated before any event goes out, so the getDeviceSetting lookups below see
    // the state after the removal.
    mCacheManager->removeDisconnectedDevice(serial, valueOr(headset, "connectionType"), paired);
    DOVRA_LOG_INFO("Send setting_close event for " + serial);
    fireAccessoriesSettingEvent(events::AccessoriesSettingEvent::DeviceRemoved,
                                deviceOnly(serial, valueOr(headset, "product"), false), device_list{});
    setting_array dockSettings;
    if (paired && mCacheManager->getDeviceSetting(dockSerial, dockSettings) && !dockSettings.settings.empty()) {
        DOVRA_LOG_DEBUG("promoted to dongle card " + dockSerial);
        fireAccessoriesSettingEvent(events::AccessoriesSettingEvent::SettingsChanged, dockSettings, device_list{});
    }
    // The cache can still return settings under this serial after the removal. In that case the
    // card that was just closed is announced again with those settings.
    setting_array left;
    if (mCacheManager->getDeviceSetting(serial, left) && !left.settings.empty()) {
        fireAccessoriesSettingEvent(events::AccessoriesSettingEvent::SettingsChanged, left, device_list{});
    }
}

// Sends the kept reports to cloud device management again, either as they came or marked as
// disconnected. It does not pass through inventoryReport, so the cache and the settings cards stay
// as they are.
void AccessoriesDeviceManager::replayInventories(bool asDisconnected)
{
    const auto manager = lockManager();
    const auto config = std::dynamic_pointer_cast<plugin_control::IPluginConfig>(manager);
    if (!config) {
        DOVRA_LOG_DEBUG(" is shutting down?");
        return;
    }
    std::map<std::string, std::pair<TextMap, TextMap>> kept;
    {
        std::lock_guard lock(mInventoriesMutex);
        // The map is copied so that reportInventory runs without the lock; otherwise a slow call
        // would hold up inventoryReport on other threads.
        kept = mInventories;
    }
    for (auto& [serial, reports] : kept) {
        if (asDisconnected) {
            // This changes the local copy only. The kept report retains its own status, so a later
            // notifyInventoryReady replays it as it was received.
            reports.first["connectionStatus"] = kDisconnected;
        }
        config->reportInventory(reports.first, reports.second);
    }
}

void AccessoriesDeviceManager::notifyInventoryReady()
{
    // The flag is set before the replay, so code that reads it while the reports go out already
    // sees true.
    mInventoryReady = true;
    replayInventories(false);
}

void AccessoriesDeviceManager::notifyInventoryDisconnected()
{
    replayInventories(true);
}

void AccessoriesDeviceManager::updateInventory(const std::string& serial, const TextMap& headset,
                                               const std::function<void(bool)>& callback)
{
    if (mCacheManager) {
        mCacheManager->recordInventory(serial, headset, callback);
    }
}

void AccessoriesDeviceManager::getInventoryList(std::vector<TextMap>& inventories)
{
    if (mCacheManager) {
        mCacheManager->getInventoryList(inventories);
    }
}

// Log collection.

void AccessoriesDeviceManager::setLogFolderSource(std::function<std::string()> source)
{
    std::lock_guard lock(mLogFolderMutex);
    mLogFolderSource = std::move(source);
}

// An empty serial selects each device marked as log collectable, while a given serial selects that
// device whatever its mark. With A collectable and B not, "" yields A and "B" yields B.
void AccessoriesDeviceManager::collectAccLogs(const std::string& logFolder, const std::string& serial)
{
    std::vector<std::string> selected;
    if (mCacheManager) {
        std::vector<AccessorySummary> devices;
        mCacheManager->getAllDevices(devices, true, false);
        for (const auto& device : devices) {
            if (serial.empty() ? device.log_collectable : device.serial == serial) {
                selected.push_back(device.serial);
            }
        }
    }
    // Without a cache manager the list is empty too, which is why mCacheManager can be used
    // untested below. Completion is fired here because no request goes out that could lead to it
    // later.
    if (selected.empty()) {
        DOVRA_LOG_INFO("no device");
        fireLogCollectionCompleted();
        return;
    }
    mCacheManager->startLogCollection(selected);
    device_json::encodeCollectHeadsetLogs(selected, logFolder, guardedAnswer());
}

void AccessoriesDeviceManager::getLogBundle(const std::string& serial, const std::string& folderName)
{
    AccessorySummary known;
    if (!mCacheManager || !mCacheManager->getDeviceInfo(serial, known)) {
        DOVRA_LOG_ERROR("getLogBundle, device with serial : " + serial + " is not in the cache list");
        return;
    }
    // Clearing has to come first, or it would drop the entry added on the next line.
    mCacheManager->clearLogBundleCache();
    mCacheManager->addLogBundle(serial, folderName);
    std::string root;
    {
        std::lock_guard lock(mLogFolderMutex);
        // The source runs while the lock is held, so it must not call setLogFolderSource. An empty
        // source selects the root logger's folder.
        root = mLogFolderSource ? mLogFolderSource() : dovra::RootLogger::instance().getLogFolder();
    }
    // The name comes from the caller; it may only name a folder directly inside the logs folder.
    if (root.empty() || !isPlainFolderName(folderName)) {
        DOVRA_LOG_ERROR("getLogBundle, no usable log folder for serial : " + serial);
        return;
    }
    const std::filesystem::path path = std::filesystem::path(root) / folderName;
    std::error_code error;
    // An existing folder ends the call, so a second request with the same name sends nothing to
    // the plug-in. The overloads taking an error code report failures through it instead of
    // throwing.
    if (std::filesystem::is_directory(path, error)) {
        return;
    }
    // create_directory makes one level only, so the logs folder itself must already exist.
    if (!std::filesystem::create_directory(path, error) || error) {
        DOVRA_LOG_ERROR("getLogBundle, cannot create the log folder for serial : " + serial);
        return;
    }
    device_json::encodeGetHeadsetLog(serial, path.string(), guardedAnswer());
}
