#pragma once

#include "WQmlController.h"

#include <memory>

class ApplicationConfigureEmitter;
namespace holmar::viewModels {
class IApplicationConfigureViewModel;
}

// The support tab: the issue report dialog and the administrator mode switch with its activation
// dialog. GUI thread only.
class MainSupportPageController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(bool adminModeEnabled READ adminModeEnabled WRITE trySetAdminModeEnabled NOTIFY adminModeEnabledChanged)

public:
    // Throws dovra::expired_reference_exception when the configuration view model is gone.
    explicit MainSupportPageController(QObject* parent = nullptr);
    ~MainSupportPageController() override;

    bool adminModeEnabled() const { return mAdminModeEnabled; }

    // Both throw dovra::expired_reference_exception when a service they need is gone.
    Q_INVOKABLE void reportAnIssue();
    // On: opens the activation dialog, the mode follows once a code was set. Off: asks no code and
    // wipes the stored one, since setting a new code needs no old one either.
    Q_INVOKABLE void trySetAdminModeEnabled(bool enabled);

signals:
    void reportIssueViewClosed();
    void adminModeEnabledChanged();
    void focusGained();

private:
    void turnOn();

    bool mAdminModeEnabled = false;
    std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel> mApplicationConfigureViewModel;
    std::shared_ptr<ApplicationConfigureEmitter> mApplicationConfigureEmitter;
};

// What QML must know of the settings, support and activation types; the program's registration
// calls it.
void registerSupportQmlTypes();
