#pragma once

#include "Utilities/NotificationHelper.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"
#include "holmar/ViewModels/IViewModel.h"

#include <string>
#include <vector>

namespace holmar::viewModels {

// Told synchronously on the thread that fired the core's event, normally a device plug-in thread;
// each listener receives its own copy.
class IAccessoriesSettingViewModelCallback {
public:
    virtual ~IAccessoriesSettingViewModelCallback() = default;
    // Nothing sends it.
    virtual void onAccessoriesSettingChanged(AccessoriesSettingAlertModel model) = 0;
    virtual void onAccessoriesAdvSettingChanged(AccessoriesAdvSettingAlertModel model) = 0;
    virtual void onAccessoryUpgStatusChanged(AccessoryUpgStatusAlertModel model) = 0;
    // The camera preview of that accessory must stop.
    virtual void onStopMediaStreamEvent(std::string serial) = 0;
};

// Everything of one accessory the pages read and change. Holds no accessory state: each query
// asks the core and converts afresh. Every operation throws dovra::expired_reference_exception
// once the core, its accessories manager or the resource loader is gone.
class IAccessoriesSettingViewModel : public IViewModel,
                                     public NotificationHelper<IAccessoriesSettingViewModelCallback> {
public:
    ~IAccessoriesSettingViewModel() override = default;

    virtual void resetAccessorySettings(const std::string& serial) = 0;
    virtual bool isBetaChannel(const std::string& serial) = 0;
    virtual void setFirmwareChannel(const std::string& serial, bool beta) = 0;
    // True when the accessory offers no beta channel.
    virtual bool isStableChannelOnly(const std::string& serial) = 0;
    // "local" or "cloud".
    virtual std::string getUpgradeChannelSource(const std::string& serial) = 0;
    virtual std::string getUpgradeChannel(const std::string& serial) = 0;
    virtual void resetAccessorySettingList(const std::string& serial, const std::vector<std::string>& names) = 0;
    // Kept for the pages that call them; they have no effect.
    virtual void refreshAccessories() = 0;
    virtual bool hasPendingChanges() = 0;
    // On true the converted settings are appended; on false `items` is untouched.
    virtual bool getAccessoryStateById(const std::string& deviceId, std::vector<AccessoriesSettingItem>& items) = 0;
    virtual bool getAccessoryState(const std::string& serial, std::vector<AccessoriesSettingItem>& items) = 0;
    virtual void setAccessorySetting(const std::string& serial, const SettingChange& change, bool final) = 0;
    // One message for all the changes.
    virtual void setAccessorySettings(const std::string& serial, const std::vector<SettingChange>& changes,
                                      bool final) = 0;
    virtual void setAccessoryLocale(const std::string& serial, const std::string& locale) = 0;
    // Appends one card per accessory, in the core's order.
    virtual void getAccessoryList(std::vector<AccessoryDisplayInfo>& accessories) = 0;
    // An unknown serial gives a card of empty texts and zero numbers.
    virtual void getAccessoryInfo(const std::string& serial, AccessoryDisplayInfo& info) = 0;
    virtual AccessorySettingTexts getSettingTexts() = 0;
    virtual std::vector<AccessoriesPresetOptionItem> getCameraPresets(const std::string& serial) = 0;
    // Returns the list as stored. At most three presets; a name or value holding "\n", ":", "|"
    // or "," is refused (logged) and the list stays as it was.
    virtual std::vector<AccessoriesPresetOptionItem> updateCameraPresets(CameraPresetAction& action,
                                                                          const std::string& serial,
                                                                          AccessoriesPresetOptionItem preset,
                                                                          std::string name, std::string newName) = 0;
    // Always a record; an unknown accessory reads as one with nothing to offer.
    virtual AccessoryUpgStatusAlertModel getUpgradeStatus(const std::string& serial) = 0;
    virtual void startUpgrade(const std::string& serial) = 0;
    // The core's validation code unchanged: 1 accepted, 2 same version, others refused.
    virtual int selectLocalFile(const std::string& serial, const std::string& filePath) = 0;
    virtual bool upgradeFromLocalFile(const std::string& serial) = 0;
    virtual void cancelUpgrade(const std::string& serial) = 0;
};

} // namespace holmar::viewModels
