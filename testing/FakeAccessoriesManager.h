/*
 * Stands in for the accessories manager in tests: a test stores answers through the setters, hands
 * the object to the code under test, then reads back what was asked. Setters and overrides meet in
 * members behind mMutex, so the test and the code's own threads may use it at the same time.
 * Lookups by serial go through findInto and logged operations through record; both lock mMutex
 * themselves, so neither may be called with it held. Storing an answer fires no delegate; the test
 * does that itself.
 */
#pragma once

#include "Accessories/AccessoriesManager/IAccessoriesManager.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace testing_support {

// The accessories service as the view models see it: answers are whatever the test sets, every
// operation is written to a call log ("name serial ..."), and the delegates are the real ones,
// fired by the test. The real manager fires them on device plug-in threads; fireOnThread does the
// same from a std::thread of its own.
//
// doAccessoriesFirmwareUpdate takes `cacheLock`, as the real core takes its cache lock, so a test
// can fire a delegate while holding it and see whether a subscriber calls back under its own lock.
class FakeAccessoriesManager : public accessories::IAccessoriesManager {
public:
    // One call of doAccessoriesFirmwareUpdate as data, so a test need not take the log text apart;
    // cancelled is the flag logged as "decline" when true and "start" when false.
    struct FirmwareUpdate {
        std::string serial;
        bool cancelled = false;
    };

    // Runs `action` on a new thread and waits for it.
    static void fireOnThread(const std::function<void()>& action)
    {
        // The join makes everything the action did visible to the caller on return. The caller
        // must not hold a lock the action waits for, or the join never returns, and an exception
        // that leaves the action ends the program.
        std::thread thread(action);
        thread.join();
    }

    // Answers.
    void setDeviceSettings(const std::string& serial, setting_array settings)
    {
        // Replaces the earlier entry for the serial. An empty array still counts as an answer:
        // getDeviceSetting then returns true with no settings, whereas a serial never set gives
        // false.
        std::lock_guard lock(mMutex);
        mSettings[serial] = std::move(settings);
    }
    void setDevices(device_list devices)
    {
        std::lock_guard lock(mMutex);
        mDevices = std::move(devices);
    }
    void setDeviceInfo(const std::string& serial, AccessoryInfoRecord info)
    {
        std::lock_guard lock(mMutex);
        mInfos[serial] = std::move(info);
    }
    void setUpgradeStatus(const std::string& serial, accessory_upg_status status)
    {
        std::lock_guard lock(mMutex);
        mUpgradeStatus[serial] = std::move(status);
    }
    // Kept as a plain number and cast to VersionValidationResult when selectLocalFile answers,
    // whatever the serial and path.
    void setLocalFileResult(int32_t result)
    {
        std::lock_guard lock(mMutex);
        mLocalFileResult = result;
    }
    void setBetaChannel(bool beta)
    {
        std::lock_guard lock(mMutex);
        mBeta = beta;
    }

    // What was asked.
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }
    // Starts afresh for the log and the firmware requests. The lists behind updates() and
    // groupUpdates() stay as they are, so a test that counts those must allow for earlier entries.
    void clearCalls()
    {
        std::lock_guard lock(mMutex);
        mCalls.clear();
        mFirmwareUpdates.clear();
    }
    std::vector<FirmwareUpdate> firmwareUpdates() const
    {
        std::lock_guard lock(mMutex);
        return mFirmwareUpdates;
    }
    std::vector<update_setting> updates() const
    {
        std::lock_guard lock(mMutex);
        return mUpdates;
    }
    std::vector<group_setting_update> groupUpdates() const
    {
        std::lock_guard lock(mMutex);
        return mGroupUpdates;
    }

    // Held by doAccessoriesFirmwareUpdate for its whole call.
    std::mutex cacheLock;

    void initialize() override { record("initialize"); }
    void uninitialize() override { record("uninitialize"); }
    void onUserLogin() override { record("onUserLogin"); }
    void onUserLogout() override { record("onUserLogout"); }

    std::string getActiveHeadsetStat() override { return {}; }
    void onUserLoggingOut() override { record("onUserLoggingOut"); }
    void resetSetting(const std::string& serial) override { record("resetSetting " + serial); }
    bool isBetaChannel(const std::string& serial) override
    {
        // record locks mMutex and releases it before the next line locks it again; std::mutex is
        // not recursive, so swapping these two lines would lock it twice on one thread.
        record("isBetaChannel " + serial);
        std::lock_guard lock(mMutex);
        return mBeta;
    }
    std::string getUpgradeChannelSource(const std::string& serial) override
    {
        record("getUpgradeChannelSource " + serial);
        return "cloud";
    }
    std::string getUpgradeChannel(const std::string& serial) override
    {
        record("getUpgradeChannel " + serial);
        return "Beta";
    }
    void switchUpgradeChannel(const std::string& serial, bool beta) override
    {
        record("switchUpgradeChannel " + serial + (beta ? " beta" : " stable"));
    }
    bool checkManifestForDevice(const std::string& serial) override
    {
        record("checkManifestForDevice " + serial);
        return true;
    }
    void batchResetSetting(const std::string& serial, const std::vector<std::string>& settingIds) override
    {
        // Ids are joined in the order given, each after a space: serial "A1" with zoom and pan
        // logs "batchResetSetting A1 zoom pan", and an empty list logs "batchResetSetting A1".
        std::string names;
        for (const auto& name : settingIds) {
            names += " " + name;
        }
        record("batchResetSetting " + serial + names);
    }
    bool isPrivacyEnabled(const std::string&) override { return false; }
    void getLogBundle(const std::string&, const std::string&) override {}
    void updateAccessorySetting(const std::string& serial, const update_setting& update, bool final) override
    {
        // The log line carries the serial and whether the change was final; the list below carries
        // the change itself. The two are written under separate locks, so with several callers at
        // once their orders can differ.
        record("updateAccessorySetting " + serial + (final ? " final" : " moving"));
        std::lock_guard lock(mMutex);
        mUpdates.push_back(update);
    }
    void groupSettingUpdateSetting(const std::string& serial, const group_setting_update& update, bool final) override
    {
        record("groupSettingUpdateSetting " + serial + (final ? " final" : " moving"));
        std::lock_guard lock(mMutex);
        mGroupUpdates.push_back(update);
    }
    void setLocale(const std::string& serial, const std::string& locale) override
    {
        record("setLocale " + serial + " " + locale);
    }
    VersionValidationResult selectLocalFile(const std::string& serial, const std::string& filePath) override
    {
        record("selectLocalFile " + serial + " " + filePath);
        std::lock_guard lock(mMutex);
        return static_cast<VersionValidationResult>(mLocalFileResult);
    }
    bool upgradeFromLocalFile(const std::string& serial) override
    {
        record("upgradeFromLocalFile " + serial);
        return true;
    }
    void cancelDeviceUpgrade(const std::string& serial) override { record("cancelDeviceUpgrade " + serial); }
    // Searches the same table as getDeviceSetting with the id as the key, so where id and serial
    // differ a test must call setDeviceSettings with the id as well.
    bool getDeviceSettingById(const std::string& deviceId, setting_array& settings) override
    {
        return findInto(mSettings, deviceId, settings);
    }
    bool getDeviceSetting(const std::string& serial, setting_array& settings) override
    {
        return findInto(mSettings, serial, settings);
    }
    void getDeviceList(device_list& devices) override
    {
        std::lock_guard lock(mMutex);
        devices = mDevices;
    }
    bool getDeviceUpgradeInfo(const std::string& serial, AccessoryInfoRecord& info) override
    {
        return findInto(mInfos, serial, info);
    }
    bool isUpgradeInProgress() override { return false; }
    void doAccessoriesFirmwareUpdate(const std::string&, const std::string&, const std::string&,
                                     const std::string& serial, bool cancelled) override
    {
        // Taken before record, so while a test holds cacheLock a call from another thread waits
        // here and shows up neither in the log nor in firmwareUpdates(). The order is cacheLock
        // first, then mMutex; no method takes them the other way round, which keeps the two from
        // deadlocking. A callback on the very thread that holds cacheLock would lock it twice.
        std::lock_guard held(cacheLock);
        record("doAccessoriesFirmwareUpdate " + serial + (cancelled ? " decline" : " start"));
        std::lock_guard lock(mMutex);
        mFirmwareUpdates.push_back(FirmwareUpdate{serial, cancelled});
    }
    void sendUpgAvailable() override { record("sendUpgAvailable"); }
    void userAnticipateUpgradeRequest(const std::string& serial) override
    {
        record("userAnticipateUpgradeRequest " + serial);
    }
    void accessoriesUpgradeProcessStarted() override { record("accessoriesUpgradeProcessStarted"); }
    void accessoriesUpgradeProcessFinished() override { record("accessoriesUpgradeProcessFinished"); }
    bool setDeviceDetails(const std::string&, std::string&, std::string&, std::string&, std::string&, std::string&,
                          std::string&) override
    {
        return false;
    }
    bool getMultiUpgradeInfo(const std::string& serial, accessory_upg_status& status) override
    {
        return findInto(mUpgradeStatus, serial, status);
    }
    int32_t getProductType(const std::string&) override { return 0; }
    bool hasDeviceLocale(const std::string&) override { return false; }
    void sendJsonToPlugin(const std::string&) override {}
    bool isAdminModeEnabled() const override { return false; }
    bool isRunAsService() const override { return false; }
    void collectAccLogs(const std::string&, const std::string&) override {}

private:
    void record(std::string call)
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back(std::move(call));
    }

    template <typename Value>
    bool findInto(const std::map<std::string, Value>& table, const std::string& key, Value& out)
    {
        std::lock_guard lock(mMutex);
        // Using find rather than operator[] keeps a mere question from adding an entry; on a miss,
        // out keeps the caller's value.
        const auto found = table.find(key);
        if (found == table.end()) {
            return false;
        }
        out = found->second;
        return true;
    }

    // Mutable because the const readers lock it too. fireOnThread does not take it, so a delegate
    // fired there may call back into the fake.
    mutable std::mutex mMutex;
    std::map<std::string, setting_array> mSettings;               // guarded by mMutex
    device_list mDevices;                                         // guarded by mMutex
    std::map<std::string, AccessoryInfoRecord> mInfos;            // guarded by mMutex
    std::map<std::string, accessory_upg_status> mUpgradeStatus;   // guarded by mMutex
    int32_t mLocalFileResult = 1;                                 // guarded by mMutex
    bool mBeta = false;                                           // guarded by mMutex
    std::vector<std::string> mCalls;                              // guarded by mMutex
    std::vector<FirmwareUpdate> mFirmwareUpdates;                 // guarded by mMutex
    std::vector<update_setting> mUpdates;                         // guarded by mMutex
    std::vector<group_setting_update> mGroupUpdates;              // guarded by mMutex
};

} // namespace testing_support
