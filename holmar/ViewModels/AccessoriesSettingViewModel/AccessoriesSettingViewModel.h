#pragma once

#include "Accessories/AccessoriesManager/IAccessoriesManager.h"
#include "Utilities/Handle.h"
#include "holmar/IHolmarFramework.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/IAccessoriesSettingViewModel.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ICoreFramework;
class IResourceLoader;

namespace holmar::viewModels {

// Queries and commands run on the caller's thread (the GUI thread); the three handlers run on
// whatever thread fires the core's delegates and notify the listeners there.
class AccessoriesSettingViewModel : public IAccessoriesSettingViewModel,
                                    public std::enable_shared_from_this<AccessoriesSettingViewModel> {
public:
    // The process-wide instance; empty, with an error logged, while none exists and the framework
    // given is gone.
    static std::shared_ptr<IAccessoriesSettingViewModel> getInstance(const dovra::handle<IHolmarFramework>& framework);

    // Throws dovra::expired_reference_exception when the framework or the core is gone. Use
    // getInstance outside tests.
    explicit AccessoriesSettingViewModel(const dovra::handle<IHolmarFramework>& framework);

    // Subscribes to the core's delegates on the first call only.
    void initialize() override;

    void resetAccessorySettings(const std::string& serial) override;
    bool isBetaChannel(const std::string& serial) override;
    void setFirmwareChannel(const std::string& serial, bool beta) override;
    bool isStableChannelOnly(const std::string& serial) override;
    std::string getUpgradeChannelSource(const std::string& serial) override;
    std::string getUpgradeChannel(const std::string& serial) override;
    void resetAccessorySettingList(const std::string& serial, const std::vector<std::string>& names) override;
    void refreshAccessories() override;
    bool hasPendingChanges() override;
    bool getAccessoryStateById(const std::string& deviceId, std::vector<AccessoriesSettingItem>& items) override;
    bool getAccessoryState(const std::string& serial, std::vector<AccessoriesSettingItem>& items) override;
    void setAccessorySetting(const std::string& serial, const SettingChange& change, bool final) override;
    void setAccessorySettings(const std::string& serial, const std::vector<SettingChange>& changes,
                              bool final) override;
    void setAccessoryLocale(const std::string& serial, const std::string& locale) override;
    void getAccessoryList(std::vector<AccessoryDisplayInfo>& accessories) override;
    void getAccessoryInfo(const std::string& serial, AccessoryDisplayInfo& info) override;
    AccessorySettingTexts getSettingTexts() override;
    std::vector<AccessoriesPresetOptionItem> getCameraPresets(const std::string& serial) override;
    std::vector<AccessoriesPresetOptionItem> updateCameraPresets(CameraPresetAction& action, const std::string& serial,
                                                                  AccessoriesPresetOptionItem preset, std::string name,
                                                                  std::string newName) override;
    AccessoryUpgStatusAlertModel getUpgradeStatus(const std::string& serial) override;
    void startUpgrade(const std::string& serial) override;
    int selectLocalFile(const std::string& serial, const std::string& filePath) override;
    bool upgradeFromLocalFile(const std::string& serial) override;
    void cancelUpgrade(const std::string& serial) override;

    // Targets of the core's delegates. An expired handle throws out of them; the core's side
    // catches and logs it.
    virtual void onAccessoriesSettingEvent(events::AccessoriesSettingEvent event, const setting_array& settings,
                                           const device_list& devices);
    virtual void onAccessoryUpgStatus(const accessory_upg_status& status);
    virtual void onStopMediaStream(const std::string& serial);

private:
    std::shared_ptr<accessories::IAccessoriesManager> accessories() const;
    std::shared_ptr<IResourceLoader> texts() const;
    std::string presetsKey(const std::string& serial) const;
    // Appends the converted settings when the core knew the accessory; answers `known`.
    bool appendConvertedSettings(bool known, const setting_array& settings, std::vector<AccessoriesSettingItem>& items);

    dovra::handle<IHolmarFramework> mFramework;
    dovra::handle<ICoreFramework> mCoreFramework;
    dovra::handle<IResourceLoader> mResourceLoader;
    dovra::handle<accessories::IAccessoriesManager> mAccessoriesManager;
    std::mutex mInitializeMutex;
    bool mInitialized = false; // guarded by mInitializeMutex
};

} // namespace holmar::viewModels
