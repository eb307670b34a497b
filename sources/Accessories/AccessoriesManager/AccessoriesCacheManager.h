#pragma once

// The host's memory of every accessory heard of during this run: the device list with its folded
// connections and adapters, the settings each device reported, upgrade offers and their disable
// reasons, firmware manifests, channels, languages, log runs, inventory reports and the
// administrator key text. Nothing is persisted; the cache starts empty with the accessories core.
//
// Threads: called on the plug-in's callback threads and on the GUI thread. Every container sits
// behind its own recursive lock, so one thread may re-enter the cache (the upgrade callbacks do).
// Locks nest only as upgrade entries -> device list -> settings -> binding states; the rest are
// leaves (CacheLockOrder.h checks this in debug builds). Callbacks run while the lock of the
// member they report on is held: they may call back into the cache on the same thread, never
// wait for another thread that does. Results are copies; nothing hands out references into a
// container.

#include "Accessories/AccessoriesManager/AccessoryRecords.h"
#include "Accessories/AccessoriesManager/CacheLockOrder.h"
#include "Accessories/AccessoriesManager/HeadsetUpgradeManager.h"
#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Utilities/Lockable.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// 0 none or unknown, 1 wired USB, 2 through the maker's USB adapter, 3 Bluetooth, 4 DECT.
using ConnectionKind = int32_t;

// The adapter ("dongle") through which a device is connected.
struct DongleInfo {
    ConnectionKind connectionKind = 0;
    std::string name;
    std::string product;
    std::string version;
    std::string serial;
};

// The read-out of one cached device. Its members, in order: id (`device_id`), product,
// displayName (`device_name`), serial, version, color, locale, secondaryDeviceId (`extra_text`),
// connectionKind, privacy, directLink (`log_collectable`), viaAdapter (`extra_flag`) and the
// dongle (`extra_number` its kind, `extra_texts` its name, product, version and serial).
using AccessorySummary = AccessoryInfoRecord;

DongleInfo dongleOf(const AccessorySummary& summary);
void setDongle(AccessorySummary& summary, const DongleInfo& dongle);

// One element of the device list.
struct AccessoriesDeviceEntry {
    std::string deviceId; // the connection's id; entries added from "addDevice" leave it empty
    std::string product;
    std::string deviceName;
    std::string headsetSerial; // the headset behind a base or adapter
    std::string serial;        // the key most operations match on
    std::string version;
    std::string connection; // "USB" or "Bluetooth"
    std::string deviceType; // "Camera", "Speaker", ...; empty until setDeviceType
    std::string color;
    std::string locale;
    bool privacy = false;
    ConnectionKind connectionKind = 0;
    std::string dongleName;
    std::string dongleProduct;
    std::string dongleVersion;
    std::string dongleSerial;
    std::string secondaryDeviceId;
    ConnectionKind secondaryKind = 0;
    std::string secondaryConnection;
    std::string secondaryDeviceName;
    bool btHidUpgradable = false;
    int32_t upgradeSource = -1; // as the plug-in reports it; -1 none
};

struct AccessoriesSettingCache {
    std::string tag; // stored for the dispatcher, never read here
    std::string product;
    std::string serial;
    std::string headsetSerial; // for an adapter entry its own serial
    std::string version;
    std::string schema;
    setting_array settings;
};

// One upgrade offer. Reasons 1 and 2 are sticky: only a forced change or a new offer moves them.
struct AccessoriesUpgradeCache {
    std::string productName;
    std::string model;
    std::string serial;
    std::string connectType;
    std::string versionUpgradeTo;
    std::string currentVersion;
    std::string unavailableReason;
    std::string color;
    std::string channel;
    std::string headsetSerial;
    // 0 may start; 1 no wired, DECT or Bluetooth HID path; 2 a "Varen 610" on the adapter;
    // 3 event 11 arrived; 4 another upgrade runs; 5 this device's upgrade was started.
    int32_t upgradeDisableReason = 0;
    bool available = false;
    bool delayed = false;
    bool btHidUpgradable = false;
    std::string locale = "en_US";
    std::string localVersion;
    std::string localPackagePath;
    int32_t localPackageStatus = 0; // a VersionValidationResult; 1 the selected file is usable

    // True when the reason changed.
    bool setUpgradeDisableReason(int32_t reason, bool force);
    // True when the flag changed.
    bool setAvailable(bool value);
};

struct AccessoriesLogBundleCache {
    std::string serial;
    std::string zipFileName;
};

// A "manifestReady" message held back until the device's upgrade source is known.
struct ManifestReadinessInfo {
    ManifestReadinessInfo() = default;
    // The 32-bit value always starts at -1, whatever the caller has in mind for it.
    ManifestReadinessInfo(std::string serial, std::string model, std::string versionUpgradeTo, std::string packageUrl,
                          std::string sha, std::string languageExtension, std::string channel, bool betaPromoted,
                          int64_t compatibilityVersion, int32_t attempt);

    std::string serial;
    std::string model;
    std::string versionUpgradeTo;
    std::string packageUrl;
    std::string sha;
    std::string languageExtension;
    std::string channel;
    bool betaPromoted = false;
    int64_t compatibilityVersion = 0;
    int32_t attempt = -1;
};

struct UpgradeChannelInfo {
    std::string channel;
    std::string source;
};

// What onUserLogout hands its callbacks for one device.
struct UpgradeChannelRecord {
    std::string serial;
    std::string channel;
    std::string source;
};

class AccessoriesCacheManager {
public:
    // The multi-device upgrade codes the cache itself follows beside those AccessoryRecords.h names.
    static constexpr auto kAllUpgradesEnded = static_cast<events::AccessoriesMultiUpdateEvent>(12);
    static constexpr auto kUpgradeRunStarted = static_cast<events::AccessoriesMultiUpdateEvent>(13);
    static constexpr auto kUpgradeStateRefresh = static_cast<events::AccessoriesMultiUpdateEvent>(14);
    static constexpr auto kUpgradeStatusRequest = static_cast<events::AccessoriesMultiUpdateEvent>(15);

    static constexpr size_t kMaxDevices = 64;

    using StatusCallback = std::function<void(const accessory_upg_status&)>;
    // (event, productName, model, version, serial, color, wired, btHidUpgradable, always 0, product code)
    using UpgradeNotification =
        std::function<void(events::AccessoriesMultiUpdateEvent, const std::string&, const std::string&,
                           const std::string&, const std::string&, const std::string&, bool, bool, int32_t, int32_t)>;
    using InventoryReport = std::map<std::string, std::string>;
    using LanguageList = std::map<std::string, std::string>; // display name -> locale code

    AccessoriesCacheManager() = default;
    AccessoriesCacheManager(const AccessoriesCacheManager&) = delete;
    AccessoriesCacheManager& operator=(const AccessoriesCacheManager&) = delete;

    // Device list.

    // True when an existing entry was matched (updated or left alone); false when one was
    // appended, the list is full, or the arguments are all empty.
    bool addOrUpdateDevice(const std::string& product, const std::string& deviceName, const std::string& serial,
                           const std::string& version, const std::string& headsetSerial, const std::string& color,
                           const std::string& connectionType, const std::string& locale);
    void addDevice(const device_info& info);
    bool getDeviceInfo(const std::string& serial, AccessorySummary& summary);
    bool getDeviceDetails(const std::string& serial, AccessorySummary& summary);
    bool getDeviceSummaryById(const std::string& deviceId, AccessorySummary& summary);
    // Devices with settings and all four names, in list order.
    void getAllDevices(std::vector<AccessorySummary>& devices, bool headsetSettingsOn, bool cameraSettingsOn);
    std::string getDeviceFieldBySerialInText(const std::string& text);
    std::string getDeviceLocale(const std::string& serial);
    void setDeviceLocale(const std::string& serial, const std::string& locale, bool btHidUpgradable);
    bool isBtHidUpgradable(const std::string& serial);
    bool isPrivacyEnabled(const std::string& deviceId);
    void setPrivacy(const std::string& deviceId, const std::string& name, const std::string& serial, bool privacy);
    bool setDeviceColor(const std::string& serial, const std::string& color);
    void setDeviceName(const std::string& model, const std::string& serial, const std::string& name);
    // Of the last entry with that serial.
    std::string getDeviceVersion(const std::string& serial);
    bool getDongleInfo(const std::string& serial, DongleInfo& dongle);
    std::string getSerialForDongle(const std::string& text);
    bool findDeviceSerial(const std::string& deviceId, const std::string& name, std::string& serial);
    int32_t getUpgradeSource(const std::string& serial);
    void setUpgradeSource(const std::string& serial, int32_t source);
    // The inventory's "type" of every entry with that serial ("Camera", "Speaker", ...).
    void setDeviceType(const std::string& serial, const std::string& type);
    // The device's second connection is a cable.
    bool isWiredSecondaryConnection(const std::string& serial);
    // The serial of the first entry that records the given serial as its own or its headset's.
    std::string getBaseSerial(const std::string& serial);
    // getDeviceInfo's record.
    bool getDeviceUpgradeInfo(const std::string& serial, AccessorySummary& summary);
    // A copy of the whole list, in order.
    std::vector<AccessoriesDeviceEntry> getDeviceEntries();
    // Tests: the list in shapes that reports reach only through long histories.
    void replaceDeviceEntries(std::vector<AccessoriesDeviceEntry> entries);

    static ConnectionKind getConnectionKind(const std::string& connectionType);
    static std::string getConnectionTypeName(ConnectionKind kind);
    static std::string connectionKindText(ConnectionKind kind);
    static bool hasDirectLink(const std::string& product, ConnectionKind kind, ConnectionKind secondaryKind);
    // Device names reach log lines only in this form.
    static std::string scrambleForLog(const std::string& text);

    // Folding and removal.

    void consolidateConnections(const std::string& serial, const std::shared_ptr<AccessoriesSettingCache>& entry);
    bool removeStandaloneAdapter(const std::string& model, const std::string& serial);
    void attachDongleInfo(const std::string& serial, ConnectionKind kind, const std::string& dongleName,
                          const std::string& dongleProduct, const std::string& dongleVersion,
                          const std::string& dongleSerial);
    void handleRemoveDeviceMessage(const std::string& model, const std::string& serial,
                                   const std::string& connectionType);
    void removeDisconnectedDevice(const std::string& serial, const std::string& connectionType, bool hasPairing);

    // Settings.

    void addSettingCache(const std::string& serial, const std::string& headsetSerial, const std::string& product,
                         const std::string& tag, const std::string& version, const std::string& schema);
    void addAdapterSettingCache(const std::string& serial, const std::string& product, const std::string& tag,
                                const std::string& version, const std::string& schema);
    // True for a listed device, with or without cached settings.
    bool getDeviceSetting(const std::string& serial, setting_array& settings);
    bool getDeviceSettingById(const std::string& deviceId, setting_array& settings);
    static void applySettingFixups(setting_array& settings, const std::string& product, const std::string& version);
    bool getSettingSerial(const std::string& id, std::string& serial);
    void setBindingState(const std::string& serial, int32_t state);
    int32_t getBindingState(const std::string& serial);

    // Upgrades.

    void addUpgradeEntry(const std::string& serial, const std::string& model, const std::string& productName,
                         const std::string& connectType, const std::string& currentVersion,
                         const std::string& versionUpgradeTo, bool available, bool btHidUpgradable,
                         const std::string& unavailableReason, const std::string& color, const std::string& channel,
                         const std::string& headsetSerial);
    void setLocalPackage(const std::string& serial, const std::string& version, const std::string& path,
                         int32_t status);
    void clearLocalPackage(const std::string& serial);
    void eraseUpgradeEntry(const std::string& serial);
    void setUpgradeDelay(const std::string& serial, bool delayed);
    bool getUpgradeDelay(const std::string& serial);
    int32_t computeDisableReason(const std::string& model, const std::string& connectType, bool btHidUpgradable);
    int32_t getReasonFromDeviceList(const std::string& serial);
    // True when the reason is 0.
    bool getUpgradeDisableReason(const std::string& serial, int32_t& reason);
    bool isUpgradingThisDevice(const std::string& serial);
    void setUpgradeInProgress(bool inProgress);
    bool isUpgradeInProgress() const;
    void updateUpgradeCache(events::AccessoriesMultiUpdateEvent event, const std::string& serial,
                            const std::string& version, const StatusCallback& callback);
    // True when `status` was filled.
    bool getUpgradeStatus(const std::string& serial, accessory_upg_status& status);
    bool getMultiUpgradeInfo(const std::string& serial, accessory_upg_status& status);
    void sendUpgradeAvailable(const UpgradeNotification& callback, bool notDelayed);
    // True when the offer was reported (or would have been, with an empty callback).
    bool sendUpgradeIndicator(const std::string& serial, const UpgradeNotification& callback, bool force);
    bool getUpgradeInfo(const std::string& serial, std::string& model, std::string& channel,
                        std::string& currentVersion, std::string& versionUpgradeTo);
    bool isLocalPackageSelected(const std::string& serial);
    bool getUpgradeEntryForDevice(const std::string& deviceId, std::string& productName, std::string& model,
                                  std::string& serial, std::string& versionUpgradeTo, std::string& currentVersion,
                                  std::string& connectType);
    std::string findUpgradeKeyBySerialPart(const std::string& text);
    static std::string getUpgradeKey(const AccessoriesUpgradeCache& entry, const std::string& serial);

    // Manifests.

    void setManifestInfo(const std::string& serial, const ManifestInfo& info);
    bool getManifestInfo(const std::string& serial, ManifestInfo& info);
    void setManifestLocale(const std::string& serial, const std::string& locale);
    std::string getManifestLocale(const std::string& serial);
    void setBetaPromoted(const std::string& serial, bool promoted);
    bool isLocaleChanged(const std::string& serial);
    void addDeferredManifest(const std::string& serial, const ManifestReadinessInfo& info);
    void eraseDeferredManifest(const std::string& serial);
    // Leaves the entry in place.
    bool getDeferredManifest(const std::string& serial, ManifestReadinessInfo& info);

    // Channels.

    std::string getUpgradeChannel(const std::string& serial);
    std::string getUpgradeChannelSource(const std::string& serial);
    void setUpgradeChannel(const std::string& serial, const std::string& channel, const std::string& source);
    // For every stored serial: resolve fills the record's channel, then notify hears the record.
    // The stored values stay; the callbacks run without the channel lock.
    void onUserLogout(const std::function<void(const UpgradeChannelRecord&)>& notify,
                      const std::function<void(const UpgradeChannelRecord&, std::string&)>& resolve);

    // Languages.

    void setLanguageList(const std::string& serial, const LanguageList& languages);
    std::string getLanguageName(const std::string& serial);
    std::string getLocaleForLanguage(const std::string& serial, const std::string& displayName);
    bool hasLocale(const std::string& serial, const std::string& locale);
    void getEnglishLocale(const std::string& serial, std::string& locale);

    // Log bundles and log collection.

    void addLogBundle(const std::string& serial, const std::string& zipFileName);
    void clearLogBundleCache();
    void startLogCollection(const std::vector<std::string>& serials);
    // True exactly once per run: for the report that finishes its last pending device.
    bool setLogCollectionState(const std::string& serial, int32_t state);

    // Inventory.

    // The callback hears true when the first device of the counted lines connects and false when
    // the last one disconnects; it runs under the inventory lock.
    void recordInventory(const std::string& serial, const InventoryReport& inventory,
                         const std::function<void(bool)>& callback);
    void getInventoryList(std::vector<InventoryReport>& inventories);
    static bool isModelFamilyCounted(const std::string& product);

    // Administrator key.

    // The code followed by the machine's management key suffix, the one the device-management
    // token uses. Without a configured suffix there is no key text (an Error line says so).
    void setSecureKeyText(const dovra::encrypted_std_string& activationCode);
    // Empty when none was set or no suffix is configured.
    dovra::encrypted_std_string getSecureKeyText();

private:
    using DeviceList = std::vector<AccessoriesDeviceEntry>;
    using UpgradeList = std::map<std::string, std::shared_ptr<AccessoriesUpgradeCache>>;
    using SettingList = std::map<std::string, std::shared_ptr<AccessoriesSettingCache>>;

    accessories_cache::RankedLock<DeviceList> lockDevices();
    accessories_cache::RankedLock<UpgradeList> lockUpgrades();
    accessories_cache::RankedLock<SettingList> lockSettings();
    size_t deviceCount();
    // Under the device-list lock.
    static AccessorySummary summaryOf(const AccessoriesDeviceEntry& entry);
    static AccessoriesDeviceEntry newEntry();
    int32_t withRunInProgress(int32_t reason) const;
    void reportStatus(const AccessoriesUpgradeCache& entry, const std::string& key, const std::string& version,
                      const StatusCallback& callback);
    void notifyOffer(events::AccessoriesMultiUpdateEvent event, const AccessoriesUpgradeCache& entry,
                     const std::string& version, const std::string& serial, bool wired,
                     const UpgradeNotification& callback);
    void fillStatus(const AccessoriesUpgradeCache& entry, const std::string& serial,
                    const std::string& settingVersion, accessory_upg_status& status);
    // The updating branch of addOrUpdateDevice for a matched entry.
    static bool updateMatchedEntry(AccessoriesDeviceEntry& entry, const std::string& product,
                                   const std::string& deviceName, const std::string& serial,
                                   const std::string& version, const std::string& headsetSerial,
                                   const std::string& color, const std::string& connectionType, ConnectionKind kind,
                                   bool& handled);
    // Folds two entries of one serial; false when a rule refused for missing data (no exit line).
    bool foldPair(DeviceList& list, size_t first, size_t second, const std::string& serial);

    // Members in their lock order; see CacheLockOrder.h.
    Lockable<UpgradeList, std::recursive_mutex> mUpgradeCacheList;
    Lockable<SettingList, std::recursive_mutex> mSettingCacheList;
    Lockable<std::map<std::string, int32_t>, std::recursive_mutex> mBindingStateList;
    Lockable<std::map<std::string, std::shared_ptr<AccessoriesLogBundleCache>>, std::recursive_mutex>
        mLogBundleCacheList;
    Lockable<std::map<std::string, ManifestInfo>, std::recursive_mutex> mManifestList;
    Lockable<std::map<std::string, std::shared_ptr<ManifestReadinessInfo>>, std::recursive_mutex>
        mDeferredManifestList;
    Lockable<std::map<std::string, LanguageList>, std::recursive_mutex> mLanguageList;
    Lockable<std::map<std::string, UpgradeChannelInfo>, std::recursive_mutex> mChannelList;
    Lockable<DeviceList, std::recursive_mutex> mDeviceList;
    std::atomic<bool> mUpgradeInprogress{false};
    Lockable<std::vector<InventoryReport>, std::recursive_mutex> mInventoryList;
    Lockable<std::map<std::string, int32_t>, std::recursive_mutex> mLogCollectionList;
    std::atomic<int32_t> mModelFamilyCount{0}; // changed under the inventory lock
    Lockable<dovra::encrypted_std_string, std::recursive_mutex> mSecureKeyText;
};
