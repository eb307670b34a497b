#pragma once

#include "Accessories/AccessoriesManager/AccessoryRecords.h"
#include "Utilities/NotificationHelper.h"
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeRecords.h"
#include "holmar/ViewModels/IViewModel.h"

#include <cstdint>
#include <string>

namespace holmar::viewModels {

// Told synchronously on the thread that caused the change (the GUI, the core's device thread or
// the timer thread), never while the view model holds its lock; each listener gets its own copy.
class IAccessoriesMultiUpgradeViewModelCallback {
public:
    virtual ~IAccessoriesMultiUpgradeViewModelCallback() = default;
    virtual void onPreAlertModelChanged(AccessoriesMultiUpgPreAlertModel model) = 0;
    virtual void onPreAlertTitleChanged(std::string title) = 0;
    virtual void onPreAlertUpgPercentageChanged(int32_t percentage) = 0;
    virtual void onPreAlertClosed() = 0;
    virtual void onAlertModelChanged(AccessoriesMultiUpgAlertModel model) = 0;
    virtual void onAlertClosed() = 0;
    virtual void onAddUpgAlertItem(AccessoriesMultiUpgAlertItem item) = 0;
    virtual void onDelUpgAlertItem(std::string serial) = 0;
    virtual void onUpdateAlertItem(AccessoriesMultiUpgAlertItem item) = 0;
    virtual void onAlertBannerChanged(AccessoriesMultiUpgBanner banner) = 0;
    virtual void onAlertSelDeselBtnChanged(AccessoriesMultiUpgButton button) = 0;
    virtual void onAlertContinueBtnChanged(AccessoriesMultiUpgButton button) = 0;
};

// Firmware offers for several accessories as one prompt and one alert window. Safe to call from
// any thread. Operations that reach the core throw dovra::expired_reference_exception once the
// core, its accessories manager or the resource loader is gone.
class IAccessoriesMultiUpgradeViewModel : public IViewModel,
                                          public NotificationHelper<IAccessoriesMultiUpgradeViewModelCallback> {
public:
    ~IAccessoriesMultiUpgradeViewModel() override = default;

    // The core's upgrade details of the device, passed through.
    virtual bool getUpgradeDetails(const std::string& deviceId, std::string& productName, std::string& model,
                                   std::string& serial, std::string& versionUpgradeTo, std::string& currentVersion,
                                   std::string& connectType) = 0;
    // While accessories are being flashed or reboot.
    virtual bool isUpgradeInProgress() = 0;
    virtual void onPreAlertMenuAction(PreAlertMenuActionType type) = 0;
    // Declines what was not started and closes both windows.
    virtual void closeUpgradeSession() = 0;
    // The prompt's primary button (and the end of the automatic countdown).
    virtual void startUpgrade() = 0;
    virtual void selectAccessory(const std::string& serial, bool checked) = 0;
    // Checks every row when none is checked, else unchecks every row.
    virtual void toggleSelectAll() = 0;
    // The alert window's continue button.
    virtual void upgradeSelectedAccessories() = 0;
    // -1 unless the accessory is being flashed.
    virtual int32_t getUpgradePercentage(const std::string& serial) = 0;
    // The core's multi-upgrade events.
    virtual void onAccessoriesMultiUpgradeEvent(events::AccessoriesMultiUpdateEvent event,
                                                const accessories_multi_upgrade& record) = 0;
};

} // namespace holmar::viewModels
