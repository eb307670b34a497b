#pragma once

#include "WQmlController.h"

#include <memory>

class ApplicationConfigureEmitter;
namespace holmar::viewModels {
class IApplicationConfigureViewModel;
}

// The settings tab: the tray icon, which the application object consults when the main window is
// closed, and the two firmware update preferences. GUI thread only.
class MainSettingsPageController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(bool trayIconEnabled READ trayIconEnabled WRITE setTrayIconEnabled NOTIFY trayIconEnabledChanged)
    Q_PROPERTY(bool accAutoUpgEnabled READ accAutoUpgEnabled WRITE setAccAutoUpgEnabled NOTIFY accAutoUpgEnabledChanged)
    Q_PROPERTY(bool accUpdateToastEnabled READ accUpdateToastEnabled WRITE setAccUpdateToastEnabled NOTIFY
                   accUpdateToastEnabledChanged)

public:
    // Throws dovra::expired_reference_exception when the configuration view model is gone.
    explicit MainSettingsPageController(QObject* parent = nullptr);
    ~MainSettingsPageController() override;

    bool trayIconEnabled() const { return mTrayIconEnabled; }
    void setTrayIconEnabled(bool enabled);
    bool accAutoUpgEnabled() const { return mAccAutoUpgEnabled; }
    void setAccAutoUpgEnabled(bool enabled);
    bool accUpdateToastEnabled() const { return mAccUpdateToastEnabled; }
    void setAccUpdateToastEnabled(bool enabled);

signals:
    void trayIconEnabledChanged();
    void accAutoUpgEnabledChanged();
    void accUpdateToastEnabledChanged();
    void focusGained();

private:
    bool mTrayIconEnabled = true;
    bool mAccAutoUpgEnabled = false;
    bool mAccUpdateToastEnabled = false;
    std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel> mApplicationConfigureViewModel;
    std::shared_ptr<ApplicationConfigureEmitter> mApplicationConfigureEmitter;
};
