#pragma once

// Understands the device plug-in's messages and answers them: routes each message by its "cmd",
// decodes it, keeps the accessory cache current, answers the plug-in with host messages and fires
// the accessories manager's delegates. It also carries the setting requests and device queries
// the view models make through the accessories manager.
//
// Threads: the dispatcher runs synchronously on the plug-in thread that called the host, and
// two plug-in threads may be inside it at once; it takes no lock of its own (the cache serialises
// its lists). Queries and setting requests run on the caller's thread. Must be made with
// std::make_shared: answers that outlive a message hold it weakly.

#include "Accessories/AccessoriesManager/AccessoryRecords.h"
#include "Accessories/AccessoriesManager/IAccessoriesManager.h"
#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Utilities/Handle.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class AccessoriesCacheManager;
class AccessoriesConfigManager;
class HeadsetUpgradeManager;
class ICoreFramework;
struct ManifestInfo;
enum class FirmwareUpgradeCallbackErrorCode : int32_t;

class AccessoriesDeviceManager : public std::enable_shared_from_this<AccessoriesDeviceManager> {
public:
    // Which message families are handled and which settings are shown. Fixed for the life of the
    // object; tests choose other combinations.
    struct Features {
        bool advancedSetting = true;       // A: remote and advanced setting messages
        bool firmwareUpgrade = true;       // F: firmware upgrade messages and multi-device upgrades
        bool headsetRemoteSetting = false; // R: remote configuration of headsets
        bool headsetSetting = true;        // H: settings of headsets are shown
        bool cameraSetting = true;         // C: settings of cameras are shown
    };
    using TextMap = std::map<std::string, std::string>;
    // How long the upgrade steps wait. Tests shorten them; set before the first message arrives.
    struct UpgradeTimings {
        // From a manifest (or a finished upgrade) to the "manifestReady" that follows it.
        std::chrono::milliseconds manifestReadyDelay{500};
        // The longest a schema request holds its plug-in thread for the manifest answer.
        std::chrono::milliseconds manifestWaitBound{30000};
    };

    AccessoriesDeviceManager(dovra::handle<ICoreFramework> core,
                             std::weak_ptr<accessories::IAccessoriesManager> manager);
    AccessoriesDeviceManager(dovra::handle<ICoreFramework> core,
                             std::weak_ptr<accessories::IAccessoriesManager> manager, Features features);
    virtual ~AccessoriesDeviceManager();

    // Every message past the accessories manager's pre-filter. Never throws.
    virtual void deviceToUIChannel(const std::string& json);
    virtual void removeDownloadDirectory();
    // Stores the administrator credential (the code and the management key suffix) and answers it.
    virtual dovra::encrypted_std_string setAdminActivationCode(const dovra::encrypted_std_string& code);
    virtual void syncSchemaConfigs(bool adminMode);
    // The value setting updates carry when the core runs as a service; set once at start.
    void setManagementToken(const dovra::encrypted_std_string& token);
    void setUpgradeTimings(const UpgradeTimings& timings);

    // Handlers of the dispatch.
    void deviceAdded(const device_info& info);
    void settingUpdateFromDevice(const std::string& setting, const std::string& product, const std::string& model,
                                 const std::string& softwareVersion, const std::string& serial,
                                 const std::string& dockSerial, const std::string& connectionType);
    void getSchemaRequest(bool adminMode, bool serviceMode, const std::string& model,
                          const std::string& softwareVersion, const std::string& serial,
                          const std::string& dockSerial, const std::string& connectionType);

    // Setting requests.
    void resetSetting(const std::string& serial);
    void batchResetSetting(const std::string& serial, const std::vector<std::string>& settingIds);
    void groupSettingUpdateSetting(const std::string& serial, const group_setting_update& update, bool final);
    // Puts the secure value into every entry in admin and in service mode.
    void updateAccessorySetting(const std::string& serial, const update_setting& update, bool final);
    void updateDeviceSetting(const std::string& serial, const update_setting& update, bool final);

    // Queries, answered from the cache.
    bool getDeviceSetting(const std::string& serial, setting_array& settings);
    bool getDeviceSettingById(const std::string& deviceId, setting_array& settings);
    void getDeviceList(device_list& devices);
    bool setDeviceDetails(const std::string& deviceId, std::string& productName, std::string& model,
                          std::string& serial, std::string& versionUpgradeTo, std::string& currentVersion,
                          std::string& connectType);
    bool isPrivacyEnabled(const std::string& serial);
    bool hasDeviceLocale(const std::string& serial);
    bool getMultiUpgradeInfo(const std::string& serial, accessory_upg_status& status);
    bool isUpgradeInProgress();
    bool getDeviceUpgradeInfo(const std::string& serial, AccessoryInfoRecord& info);
    // Reads the device's persisted channel ("Stable" when none, then persisted) into the cache.
    void loadUpgradeChannel(const std::string& serial);

    // The firmware upgrade, inventory and log-collection steps, reached from the dispatch and the
    // accessories manager.
    //
    // Every inventory report is kept by headset serial; notifyInventoryReady (sign-in) and
    // notifyInventoryDisconnected (sign-out) hand each kept report to the accessories manager
    // again, the second one marked disconnected. Replays walk a copy, so a report arriving on a
    // plug-in thread meanwhile is neither lost nor able to invalidate the walk.
    //
    // requestDownloadManifest holds its calling thread until the manifest request has answered,
    // at most manifestWaitBound. The postponed "manifestReady" and the check after a successful
    // upgrade run on the core's timer manager; a newer postponement replaces an older one.
    virtual void inventoryReport(const TextMap& headset, const TextMap& dock, const std::string& connectionStatus,
                                 const std::string& serial);
    virtual void downloadManifest(const device_setting_upgrading_info& info);
    virtual void downloadImage(const device_setting_upgrading_info& info);
    virtual void upgradeAvailable(const device_setting_upgrading_info& info);
    virtual void onDownloadProgress(const device_setting_upgrading_info& info);
    virtual void firmwareUpgradeStatus(const device_setting_upgrading_info& info);
    virtual void onDeviceRebooting(const device_setting_upgrading_info& info);
    virtual void requestDownloadManifest(const std::string& serial, std::string model,
                                         const std::string& softwareVersion, const std::string& dockSerial,
                                         const std::string& connectionType, const std::string& channel);
    virtual void switchUpgradeChannel(const std::string& serial, bool beta);
    virtual bool isBetaChannel(const std::string& serial);
    virtual std::string getUpgradeChannelSource(const std::string& serial);
    virtual std::string getUpgradeChannel(const std::string& serial);
    virtual bool checkManifestForDevice(const std::string& serial);
    virtual void setLocale(const std::string& serial, const std::string& locale);
    virtual VersionValidationResult selectLocalFile(const std::string& serial, const std::string& filePath);
    virtual bool upgradeFromLocalFile(const std::string& serial);
    virtual void cancelDeviceUpgrade(const std::string& serial);
    virtual void doAccessoriesFirmwareUpdate(const std::string& first, const std::string& second,
                                             const std::string& third, const std::string& serial, bool cancelled);
    virtual void sendUpgAvailable(bool force);
    virtual void userAnticipateUpgradeRequest(const std::string& serial);
    virtual void accessoriesUpgradeProcessStarted();
    virtual void accessoriesUpgradeProcessFinished();
    virtual void onUserLogout();
    virtual void getLogBundle(const std::string& serial, const std::string& folderName);
    virtual void collectAccLogs(const std::string& logFolder, const std::string& serial);
    virtual void notifyInventoryReady();
    virtual void notifyInventoryDisconnected();
    // Hands the headset report to the cache's inventory list (the callback hears whether the
    // counted model lines connect), and reads that list.
    void updateInventory(const std::string& serial, const TextMap& headset, const std::function<void(bool)>& callback);
    void getInventoryList(std::vector<TextMap>& inventories);
    // Where log bundles go: a folder below this one. Defaults to the root logger's folder.
    void setLogFolderSource(std::function<std::string()> source);

    // Delegate firing; nothing happens once the accessories manager is gone.
    void fireAccessoriesSettingEvent(events::AccessoriesSettingEvent event, const setting_array& settings,
                                     const device_list& devices);
    void fireMultiUpgradeEvent(events::AccessoriesMultiUpdateEvent event, const accessories_multi_upgrade& info);
    void fireDelegateWithArgument(const accessory_upg_status& status);
    void fireDelegateWithArgument(const std::string& stopMediaStreamSerial);
    void fireLogCollectionCompleted();

    const Features& features() const { return mFeatures; }
    // Tests and the upgrade work reach the cache and the configuration manager through these.
    const std::shared_ptr<AccessoriesCacheManager>& cache() const { return mCacheManager; }
    const std::shared_ptr<AccessoriesConfigManager>& configManager() const { return mConfigManager; }

    // Whether a beta version is newer than the stable one: the versions are compared piece by
    // piece (pieces split at "-", ".", "+" or "|", each read as its leading decimal digits, a
    // missing piece as 0) and the first unequal piece decides. A beta piece "b" is not compared,
    // nor the third piece for the 1080p camera.
    static bool isBetaPromoted(const std::string& stableVersion, const std::string& betaVersion,
                               const std::string& betaModel);

    // The 21 commands in the order the dispatcher knows them.
    static const std::vector<std::string>& commandNames();

protected:
    using JsonCallback = std::function<void(const std::string&)>;
    // Sends through the accessories manager while it lives.
    JsonCallback plainAnswer();
    // As plainAnswer, only while this object lives too; then runs `followUp`.
    JsonCallback guardedAnswer(std::function<void()> followUp = {});
    std::shared_ptr<accessories::IAccessoriesManager> lockManager();
    // The settings record of a card that names only its device (closing and privacy events).
    static setting_array deviceOnly(const std::string& deviceId, const std::string& name, bool privacy);

private:
    void dispatch(const std::string& command, const std::string& json);
    bool commandEnabled(const std::string& command) const;
    void onPrivacy(const std::string& json);
    void onConfigReport(const std::string& json);
    void onConfigRequest(const std::string& json);
    void onSchemaRequest(const std::string& json);
    template <typename Decode, typename Handle>
    void onUpgradeMessage(const std::string& json, const char* enterLine, const char* failureLine, Decode decode,
                          Handle handle);
    void onLogFetchStatus(const std::string& json);
    void onLanguageList(const std::string& json);
    void onDeviceRemoved(const std::string& json);
    void onFriendlyName(const std::string& json);
    void onChannelChanged(const std::string& json);
    void onColorCode(const std::string& json);
    void onBindingState(const std::string& json);
    void onUpgradeSource(const std::string& json);
    bool isModelSupported(const std::string& product) const;
    void cacheConnectedInventory(const TextMap& headset, const TextMap& dock, const std::string& serial);
    void closeDisconnectedCard(const TextMap& headset, const TextMap& dock, const std::string& serial);
    // Hands every kept report to the accessories manager again; the copy is walked unlocked.
    void replayInventories(bool asDisconnected);
    void publishSettings(const std::string& serial);
    void checkSecureCamera(const std::string& serial);
    void startSecureTokenTask(const std::string& serial);
    // Runs work on the core's task queue, never on the caller's thread (which may be the GUI's);
    // without the queue nothing runs and the refusal is logged.
    void postToCoreQueue(const std::string& refusal, std::function<void(AccessoriesDeviceManager&)> work);
    dovra::encrypted_std_string managementToken() const;

    // Upgrade steps.
    // The last download of a device whose SHA-256 matched its manifest.
    struct CheckedDownload {
        std::string path;
        std::string sha256;
    };
    // A copy the host made in the download folder of a file the user picked; the user's own file
    // is never recorded here.
    struct LocalCopy {
        std::string serial;        // the device it was picked for
        std::string messageSerial; // the serial the plug-in was offered it under
        std::string path;
        bool flashing = false; // an upgrade was confirmed since it was offered; cleared only by the result
    };
    using UpgradeRecordCallback = std::function<void(events::AccessoriesMultiUpdateEvent, const std::string&,
                                                     const std::string&, const std::string&, const std::string&,
                                                     const std::string&, bool, bool, int32_t, int32_t)>;
    std::function<void(const accessory_upg_status&)> statusCallback();
    void sendMultiUpgradeEvent(events::AccessoriesMultiUpdateEvent event, const accessories_multi_upgrade& record);
    void refreshUpgradeCache(events::AccessoriesMultiUpdateEvent event, const std::string& serial);
    accessories_multi_upgrade upgradeRecord(const std::string& languageSerial, const std::string& deviceName,
                                            const std::string& model, const std::string& version,
                                            const std::string& serial, const std::string& color, bool wired,
                                            bool btHidUpgradable, int32_t percentage, int32_t productCode);
    // The serial of a headset-with-base family member's base, as the cache records it.
    std::string dockSerialFor(const std::string& serial);
    // The serial of the base behind a headset-with-base family member, else the serial itself.
    std::string upgradeSerialFor(const device_setting_upgrading_info& info);
    void onRequestedManifest(FirmwareUpgradeCallbackErrorCode code, const ManifestInfo& info,
                             const std::string& serial, const std::string& model,
                             const std::string& softwareVersion, const std::string& dockSerial,
                             const std::string& connectionType);
    void onBetaManifest(FirmwareUpgradeCallbackErrorCode code, const ManifestInfo& beta, const std::string& serial,
                        const std::string& softwareVersion);
    // Sends "manifestReady", or keeps it for the device's upgrade source report while the device
    // has none.
    void offerManifest(const std::string& messageSerial, const std::string& model, const ManifestInfo& manifest,
                       const std::string& locale);
    void postponeManifestStep(std::function<void(AccessoriesDeviceManager&)> step,
                              const dovra::source::location& location);
    // After a successful upgrade: offers the stored manifest again only when it names a version
    // other than the one the device runs or has just taken.
    void recheckManifestAfterUpgrade(const std::string& serial, const std::string& messageSerial,
                                     const std::string& installedVersion);
    void rememberCheckedDownload(const std::string& serial, CheckedDownload download);
    // The device's last checked download while its bytes still have the recorded SHA-256.
    std::string verifiedDownloadFor(const std::string& serial);
    void forgetDownloadsAt(const std::string& path);
    // Deletes a file that lies inside the download folder; anything else stays.
    void removeUpgradeFile(const std::string& filePath);
    // Records the copy made for a file the user picked for `serial` and deletes that device's
    // earlier copies that no running upgrade reads.
    void replaceLocalCopy(const std::string& serial, const std::string& messageSerial, const std::string& path);
    // From here on the plug-in may flash the device's copies: they stay while the upgrade runs,
    // until its result.
    void markLocalCopiesFlashing(const std::string& serial);
    // The cache shows the device's own upgrade as running: the plug-in may still read its copy.
    bool upgradeRunsOn(const std::string& serial);
    // Deletes the copies made for the devices named by `serials` (picked-for or message serials);
    // with `keepFlashing`, those a started upgrade reads stay.
    void releaseLocalCopies(const std::vector<std::string>& serials, bool keepFlashing);
    UpgradeRecordCallback indicatorCallback(const std::string& serial, bool localFile);

    const Features mFeatures;
    std::weak_ptr<accessories::IAccessoriesManager> mAccessoriesManager;
    std::shared_ptr<AccessoriesCacheManager> mCacheManager;
    std::shared_ptr<AccessoriesConfigManager> mConfigManager;
    std::shared_ptr<HeadsetUpgradeManager> mUpgradeManager;
    dovra::handle<ICoreFramework> mCoreFramework;
    // The last report of every headset serial; never emptied.
    std::mutex mInventoriesMutex;
    std::map<std::string, std::pair<TextMap, TextMap>> mInventories; // guarded by mInventoriesMutex
    std::mutex mLogFolderMutex;
    std::function<std::string()> mLogFolderSource; // guarded by mLogFolderMutex
    std::mutex mManifestReadyMutex;
    TimerHandle mManifestReadyTimer;         // guarded by mManifestReadyMutex
    uint64_t mManifestReadyGeneration = 0;   // guarded by mManifestReadyMutex; names the live postponement
    std::atomic<int64_t> mManifestReadyDelayMs{500};
    std::atomic<int64_t> mManifestWaitBoundMs{30000};
    std::mutex mDownloadsMutex;
    std::map<std::string, CheckedDownload> mCheckedDownloads; // by serial; guarded by mDownloadsMutex
    std::vector<LocalCopy> mLocalCopies;                       // guarded by mDownloadsMutex
    std::atomic<bool> mInventoryReady{false};
    const std::pair<bool, bool> mModelExclusions{false, false};
    // Written once at start, before the plug-in can call; read on plug-in threads afterwards.
    dovra::encrypted_std_string mManagementToken;
};
