#pragma once

#include "WQmlController.h"

#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"

#include <QPointer>
#include <QString>

#include <string>

class AccNavController;
class AccContentController;

// The controller of the advanced settings view, which the home page pushes on the main window's
// page stack. It joins the view's navigation pane and content pane, relays the home page's
// accessory events to the navigation pane and the pane's request to close the page back. It holds
// no accessory state. GUI thread only.
class AdvanceSettingController : public WQmlController {
    Q_OBJECT
public:
    explicit AdvanceSettingController(QObject* parent = nullptr);
    ~AdvanceSettingController() override;

    // Anything but a navigation controller is held as none; the view owns the pane.
    Q_INVOKABLE void setAccNavController(WQmlController* controller);
    // Anything but a content controller is held as none; the view owns the pane.
    Q_INVOKABLE void setAccContentController(WQmlController* controller);
    // Any object answering "selectAccessory" by name, held weakly; the panes stay unjoined.
    Q_INVOKABLE void setNavController(QObject* navController);
    // Shows the accessory in the view. Without a live navigation controller nothing happens.
    Q_INVOKABLE void selectAccessory(const QString& serial);

signals:
    void selectedAccessoryClosed();
    void accessoriesAdvSettingChanged(holmar::viewModels::AccessoriesAdvSettingAlertModel alert);
    void accessoryUpgStatusChanged(holmar::viewModels::AccessoryUpgStatusAlertModel alert);
    void stopMediaStreamEvent(std::string serial);

private:
    void connectPanes();

    QPointer<QObject> mNavController;
    QPointer<AccNavController> mAccNavController;
    QPointer<AccContentController> mAccContentController;
};
