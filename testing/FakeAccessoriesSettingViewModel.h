/*
 * Plays an accessory settings view model for page tests. A test fills in accessories and upgrade
 * statuses, the page queries them and asks for writes, and the test then reads what was recorded
 * or fires an alert at the page. Writes are recorded but not applied, and an alert changes nothing
 * stored, so a test that wants the page to see a new value must set it before firing. Alerts go
 * out without mMutex held, which lets a listener query the fake from inside its callback.
 */
#pragma once

#include "Utilities/Handle.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/IAccessoriesSettingViewModel.h"

#include <atomic>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A Bluetooth accessory record as the view model hands it out.
inline holmar::viewModels::AccessoryDisplayInfo makeAccessory(const std::string& serial, const std::string& model,
                                                              const std::string& name)
{
    holmar::viewModels::AccessoryDisplayInfo info;
    info.serial = serial;
    info.model = model;
    info.deviceName = name;
    info.connectionKind = 3;
    return info;
}

// With the defaults, makeSetting("zoom", "5") gives an item whose maxValue is -1 and whose
// subValues are empty.
inline holmar::viewModels::AccessoriesSettingItem makeSetting(const std::string& name, const std::string& value,
                                                              int max = -1,
                                                              std::vector<holmar::viewModels::SettingSubValue> parts = {})
{
    holmar::viewModels::AccessoriesSettingItem item;
    item.name = name;
    item.currentValue = value;
    item.maxValue = max;
    item.subValues = std::move(parts);
    return item;
}

// An accessory settings view model whose accessories a test sets up, which records the writes a page
// asks for, and which tells its listeners from a thread of its own, as the device plug-in does.
// Queries and records share one mutex, so the page may ask while a test thread fires.
class FakeAccessoriesSettingViewModel : public holmar::viewModels::IAccessoriesSettingViewModel {
public:
    struct Accessory {
        holmar::viewModels::AccessoryDisplayInfo info;
        std::vector<holmar::viewModels::AccessoriesSettingItem> settings;
    };

    void setAccessories(std::vector<Accessory> accessories)
    {
        // Replaces the whole list. Upgrade statuses live in a map of their own, so they outlast an
        // accessory that is no longer in it.
        std::lock_guard lock(mMutex);
        mAccessories = std::move(accessories);
    }
    // From now on every query and write throws as the real one does once its core is gone.
    void loseCore() { mCoreGone = true; }

    void setUpgradeStatus(const std::string& serial, holmar::viewModels::AccessoryUpgStatusAlertModel status)
    {
        std::lock_guard lock(mMutex);
        mUpgradeStatus[serial] = std::move(status);
    }

    // Tells every listener from a new thread and returns once it is done.
    void fireFromDeviceThread(const holmar::viewModels::AccessoriesAdvSettingAlertModel& alert)
    {
        // The join keeps the call from returning while the thread still uses this object. A caller
        // holding a lock that a listener needs would wait forever, and an exception that escapes
        // the thread ends the program, such as one a query throws after loseCore if nothing
        // catches it on the way.
        std::thread([this, alert] {
            fireNotification([&alert](auto listener) { listener->onAccessoriesAdvSettingChanged(alert); });
        }).join();
    }
    // Does not store the alert: getUpgradeStatus keeps answering with what setUpgradeStatus last
    // stored for the serial.
    void fireFromDeviceThread(const holmar::viewModels::AccessoryUpgStatusAlertModel& alert)
    {
        std::thread([this, alert] {
            fireNotification([&alert](auto listener) { listener->onAccessoryUpgStatusChanged(alert); });
        }).join();
    }
    void fireStopMediaFromDeviceThread(const std::string& serial)
    {
        std::thread([this, serial] {
            fireNotification([&serial](auto listener) { listener->onStopMediaStreamEvent(serial); });
        }).join();
    }

    // Holds the writes since construction, in the order recorded; no method empties the list, so a
    // test of a later step must skip the earlier entries.
    std::vector<std::pair<std::string, holmar::viewModels::SettingChange>> settingWrites()
    {
        std::lock_guard lock(mMutex);
        return mSettingWrites;
    }
    std::vector<std::string> upgradesStarted()
    {
        std::lock_guard lock(mMutex);
        return mUpgradesStarted;
    }
    int listQueries()
    {
        std::lock_guard lock(mMutex);
        return mListQueries;
    }

    void initialize() override {}
    void resetAccessorySettings(const std::string&) override {}
    bool isBetaChannel(const std::string&) override { return false; }
    void setFirmwareChannel(const std::string&, bool) override {}
    bool isStableChannelOnly(const std::string&) override { return true; }
    std::string getUpgradeChannelSource(const std::string&) override { return "cloud"; }
    std::string getUpgradeChannel(const std::string&) override { return {}; }
    void resetAccessorySettingList(const std::string&, const std::vector<std::string>&) override {}
    void refreshAccessories() override {}
    bool hasPendingChanges() override { return false; }
    bool getAccessoryStateById(const std::string&, std::vector<holmar::viewModels::AccessoriesSettingItem>&) override
    {
        return false;
    }
    bool getAccessoryState(const std::string& serial, std::vector<holmar::viewModels::AccessoriesSettingItem>& items) override
    {
        throwIfCoreGone();
        std::lock_guard lock(mMutex);
        for (const Accessory& accessory : mAccessories) {
            if (accessory.info.serial == serial) {
                // Appends rather than replaces: a vector that already holds 2 items and an
                // accessory with 3 settings gives 5. If a serial occurs twice, the first accessory
                // in the list answers.
                items.insert(items.end(), accessory.settings.begin(), accessory.settings.end());
                return true;
            }
        }
        return false;
    }
    void setAccessorySetting(const std::string& serial, const holmar::viewModels::SettingChange& change, bool) override
    {
        throwIfCoreGone();
        std::lock_guard lock(mMutex);
        // The serial need not belong to a known accessory. The unnamed last argument is dropped,
        // so a recorded write does not tell whether it was the final one.
        mSettingWrites.emplace_back(serial, change);
    }
    void setAccessorySettings(const std::string& serial, const std::vector<holmar::viewModels::SettingChange>& changes,
                              bool final) override
    {
        // Three changes become three recorded pairs with the same serial. Each call locks mMutex
        // for itself, so it must not be held here. An empty list records nothing and, since the
        // core check sits in the single write, does not throw after loseCore either.
        for (const auto& change : changes) {
            setAccessorySetting(serial, change, final);
        }
    }
    void setAccessoryLocale(const std::string&, const std::string&) override {}
    void getAccessoryList(std::vector<holmar::viewModels::AccessoryDisplayInfo>& accessories) override
    {
        throwIfCoreGone();
        std::lock_guard lock(mMutex);
        // Counted after the core check, so a query that throws is not counted; the other queries
        // leave the number alone.
        ++mListQueries;
        for (const Accessory& accessory : mAccessories) {
            accessories.push_back(accessory.info);
        }
    }
    void getAccessoryInfo(const std::string& serial, holmar::viewModels::AccessoryDisplayInfo& info) override
    {
        throwIfCoreGone();
        std::lock_guard lock(mMutex);
        for (const Accessory& accessory : mAccessories) {
            if (accessory.info.serial == serial) {
                info = accessory.info;
                return;
            }
        }
        // With no return value to signal a miss, an unknown serial clears the record, so the
        // caller cannot go on with the fields of an earlier device.
        info = {};
    }
    holmar::viewModels::AccessorySettingTexts getSettingTexts() override { return {}; }
    std::vector<holmar::viewModels::AccessoriesPresetOptionItem> getCameraPresets(const std::string&) override
    {
        return {};
    }
    std::vector<holmar::viewModels::AccessoriesPresetOptionItem> updateCameraPresets(
        holmar::viewModels::CameraPresetAction&, const std::string&, holmar::viewModels::AccessoriesPresetOptionItem,
        std::string, std::string) override
    {
        return {};
    }
    holmar::viewModels::AccessoryUpgStatusAlertModel getUpgradeStatus(const std::string& serial) override
    {
        throwIfCoreGone();
        std::lock_guard lock(mMutex);
        const auto found = mUpgradeStatus.find(serial);
        if (found != mUpgradeStatus.end()) {
            return found->second;
        }
        // An unknown serial gets a default status that still names it, so the caller can match the
        // answer to its accessory; the map gains no entry.
        holmar::viewModels::AccessoryUpgStatusAlertModel none;
        none.serial = serial;
        return none;
    }
    void startUpgrade(const std::string& serial) override
    {
        throwIfCoreGone();
        std::lock_guard lock(mMutex);
        mUpgradesStarted.push_back(serial);
    }
    int selectLocalFile(const std::string&, const std::string&) override { return 0; }
    bool upgradeFromLocalFile(const std::string&) override { return false; }
    void cancelUpgrade(const std::string&) override {}

private:
    // Called by the overrides that work on stored data, before they lock. Those with a fixed
    // answer, such as isBetaChannel or getSettingTexts, do not call it and go on answering after
    // loseCore.
    void throwIfCoreGone() const
    {
        if (mCoreGone) {
            throw dovra::expired_reference_exception("IAccessoriesManager");
        }
    }

    // Atomic because it is read and written without mMutex. No method sets it back to false.
    std::atomic<bool> mCoreGone{false};
    std::mutex mMutex;
    std::vector<Accessory> mAccessories;                                                    // guarded by mMutex
    std::map<std::string, holmar::viewModels::AccessoryUpgStatusAlertModel> mUpgradeStatus; // guarded by mMutex
    std::vector<std::pair<std::string, holmar::viewModels::SettingChange>> mSettingWrites;  // guarded by mMutex
    std::vector<std::string> mUpgradesStarted;                                              // guarded by mMutex
    int mListQueries = 0;                                                                   // guarded by mMutex
};

} // namespace testing_support
