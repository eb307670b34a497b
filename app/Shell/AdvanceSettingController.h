#pragma once

#include "WQmlController.h"

#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"

#include <QPointer>
#include <QString>

#include <string>

// The controller of the advanced settings view, which the home page pushes on the main window's
// page stack. The home page relays its accessory events into the signals here; the view's
// navigation controller is attached by the view once it exists.
class AdvanceSettingController : public WQmlController {
    Q_OBJECT
public:
    explicit AdvanceSettingController(QObject* parent = nullptr);
    ~AdvanceSettingController() override;

    // The navigation controller of the view; held weakly, the view owns it.
    Q_INVOKABLE void setNavController(QObject* navController);
    // Shows the accessory in the view. Without a live navigation controller nothing happens.
    Q_INVOKABLE void selectAccessory(const QString& serial);

signals:
    void selectedAccessoryClosed();
    void accessoriesAdvSettingChanged(holmar::viewModels::AccessoriesAdvSettingAlertModel alert);
    void accessoryUpgStatusChanged(holmar::viewModels::AccessoryUpgStatusAlertModel alert);
    void stopMediaStreamEvent(std::string serial);

private:
    QPointer<QObject> mNavController;
};
