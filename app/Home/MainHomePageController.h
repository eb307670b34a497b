#pragma once

#include "MainHomeAccListModel.h"
#include "Utilities/Handle.h"
#include "WQmlController.h"

#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class AccessoriesSettingEmitter;
class AdvanceSettingController;
class IResourceLoader;
namespace holmar::viewModels {
class IAccessoriesSettingViewModel;
}

// The home page: one card per connected accessory, kept current by the accessory settings view
// model's events, which its emitter brings to the GUI thread. The list is never read up front;
// cards appear as accessories report their settings ready. GUI thread only.
class MainHomePageController : public WQmlController {
    Q_OBJECT
public:
    // Takes the resource loader and the view model from the composition root.
    explicit MainHomePageController(QObject* parent);
    MainHomePageController(std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel> viewModel,
                           dovra::handle<IResourceLoader> resourceLoader, QObject* parent = nullptr);
    ~MainHomePageController() override;

    Q_INVOKABLE MainHomeAccListModel* accessoriesListModel() const;
    // The controller of the advanced settings view now open, or null when it closed.
    Q_INVOKABLE void setAdvanceSettingController(WQmlController* controller);
    Q_INVOKABLE void select(const QString& serial);
    Q_INVOKABLE void startUpgradeButtonClicked(const QString& serial);
    Q_INVOKABLE void startPairButtonClicked(const QString& serial);

public slots:
    void onAccessoriesAdvSettingChanged(holmar::viewModels::AccessoriesAdvSettingAlertModel alert);
    void onAccessoryUpgStatusChanged(holmar::viewModels::AccessoryUpgStatusAlertModel alert);

signals:
    void selectedAccessoryClosed();
    void focusGained();

private:
    void handleSettingsEvent(const holmar::viewModels::AccessoriesAdvSettingAlertModel& alert);
    void refreshCard(const std::string& serial, const std::vector<holmar::viewModels::AccessoriesSettingItem>& settings);
    AccCardUpgradeState upgradeStateOf(const holmar::viewModels::AccessoryDisplayInfo& info);
    void rebuildAll();
    void connectRelays();
    void disconnectRelays();

    QPointer<MainHomeAccListModel> mAccessoriesListModel;
    QPointer<AdvanceSettingController> mAdvanceSettingController;
    std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel> mAccessoriesSettingViewModel;
    dovra::handle<IResourceLoader> mResourceLoader;
    std::shared_ptr<AccessoriesSettingEmitter> mAccessoriesSettingEmitter;
    // The connections to the advanced settings controller now held.
    std::vector<QMetaObject::Connection> mRelays;
};

// What QML must know of the home page's types; the program's registration calls it. The page
// controller itself is not registered as a QML type.
void registerHomeQmlTypes();
