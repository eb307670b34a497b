#pragma once

#include "FirmwareFileCheck.h"
#include "MainAdminDeviceListModel.h"
#include "Utilities/Handle.h"
#include "WQmlController.h"

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeRecords.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class AccessoriesMultiUpgradeEmitter;
class AccessoriesSettingEmitter;
class IResourceLoader;
class WQuickView;
namespace holmar::viewModels {
class IAccessoriesMultiUpgradeViewModel;
class IAccessoriesSettingViewModel;
class IApplicationConfigureViewModel;
} // namespace holmar::viewModels

// The administrator home page: the connected cameras, and three actions on the checked ones —
// firmware from a local file, Secure Access on, and a factory reset once the activation code was
// entered again. Cameras are told through the accessory settings view model; the upgrade run is
// driven through the multi-device upgrade view model. GUI thread only.
class MainAdminHomePageController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(bool upgradeEnabled READ upgradeEnabled WRITE setUpgradeEnabled NOTIFY upgradeEnabledChanged)
    Q_PROPERTY(bool secureEnabled READ secureEnabled WRITE setSecureEnabled NOTIFY secureEnabledChanged)
    Q_PROPERTY(bool resetEnabled READ resetEnabled WRITE setResetEnabled NOTIFY resetEnabledChanged)
    Q_PROPERTY(bool upgradeBannerVisible READ upgradeBannerVisible WRITE setUpgradeBannerVisible NOTIFY
                   upgradeBannerVisibleChanged)
    Q_PROPERTY(QString selDeselBtnText READ selDeselBtnText WRITE setSelDeselBtnText NOTIFY selDeselBtnTextChanged)

public:
    // Throws dovra::expired_reference_exception when a view model it needs is gone.
    explicit MainAdminHomePageController(QObject* parent = nullptr);
    ~MainAdminHomePageController() override;

    bool upgradeEnabled() const { return mUpgradeEnabled; }
    void setUpgradeEnabled(bool value);
    bool secureEnabled() const { return mSecureEnabled; }
    void setSecureEnabled(bool value);
    bool resetEnabled() const { return mResetEnabled; }
    void setResetEnabled(bool value);
    bool upgradeBannerVisible() const { return mUpgradeBannerVisible; }
    void setUpgradeBannerVisible(bool value);
    QString selDeselBtnText() const { return mSelDeselBtnText; }
    void setSelDeselBtnText(const QString& value);

    Q_INVOKABLE MainAdminDeviceListModel* deviceListModel() const;
    Q_INVOKABLE void updateFirmwareButtonClicked();
    Q_INVOKABLE void secureButtonClicked();
    Q_INVOKABLE void factoryResetButtonClicked();
    Q_INVOKABLE void doNotShowSecureEnabledAgain(bool checked);
    Q_INVOKABLE void selDeselButtonClicked();

public slots:
    void onAccessoriesAdvSettingChanged(holmar::viewModels::AccessoriesAdvSettingAlertModel alert);
    void onAccessoryUpgStatusChanged(holmar::viewModels::AccessoryUpgStatusAlertModel upgStatusAlert);
    void onUpgradeModelChanged(holmar::viewModels::AccessoriesMultiUpgAlertModel upgradeModel);
    void onUpgradeItemChanged(holmar::viewModels::AccessoriesMultiUpgAlertItem upgradeItem);
    void onAddUpgAlertItem(holmar::viewModels::AccessoriesMultiUpgAlertItem alertItem);
    void onAlertContinueBtnChanged(holmar::viewModels::AccessoriesMultiUpgButton button);
    void onAllSelectedChanged(bool allSelected);
    // The firmware file the administrator chose for the checked idle cameras.
    void onFirmwareFileSelected(const QString& filePath);

signals:
    void upgradeEnabledChanged();
    void secureEnabledChanged();
    void resetEnabledChanged();
    void upgradeBannerVisibleChanged();
    void selDeselBtnTextChanged();
    void focusGained();

private:
    void addCameraRow(const holmar::viewModels::AccessoryDisplayInfo& info,
                      const std::vector<holmar::viewModels::AccessoriesSettingItem>& settings);
    void applySettingToChecked(const std::string& key, const QVariant& value, const std::string& valueType);
    void onSecureAccessEnabled(const std::string& serial);
    void disableActions();
    // The checked cameras' answers to the picked file: the refused ones are marked, the accepted
    // ones are waited for.
    void onFirmwareFileChecked(const std::vector<FirmwareFileCheck::Outcome>& outcomes, const std::string& path);
    // One camera has entered the upgrade run; the run starts after the last one expected.
    void countDownWaiting();
    void startUpgradeRun();
    std::string text(int resourceId) const;

    bool mUpgradeEnabled = false;
    bool mSecureEnabled = false;
    bool mResetEnabled = false;
    bool mUpgradeBannerVisible = false;
    QString mSelDeselBtnText;
    QPointer<MainAdminDeviceListModel> mDeviceListModel;
    std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel> mAccessoriesSettingViewModel;
    std::shared_ptr<AccessoriesSettingEmitter> mAccessoriesSettingEmitter;
    std::shared_ptr<holmar::viewModels::IAccessoriesMultiUpgradeViewModel> mAccessoriesMultiUpgradeViewModel;
    std::shared_ptr<AccessoriesMultiUpgradeEmitter> mAccessoriesMultiUpgradeEmitter;
    std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel> mApplicationConfigureViewModel;
    dovra::handle<IResourceLoader> mResourceLoader;
    QPointer<WQuickView> mSecureEnabledView;
    // Accepted cameras of the current local-file upgrade that have not yet entered the run.
    int mWaitingUpgradeCnt = 0;
    // Cameras that entered the run while the file check had not answered yet: an accepted camera
    // can be reported before the answer that counts it.
    int mEnteredBeforeAnswer = 0;
    bool mSecureRequested = false;
    // Stopped first by the destructor, so no check outlives the controller.
    FirmwareFileCheck mFirmwareCheck{this};
};

// What QML must know of the administrator home page's types; the program's registration calls it.
void registerAdminHomeQmlTypes();
