#pragma once

#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"

#include <QObject>

// Turns the application configuration view model's callbacks, which arrive on whatever thread
// wrote the setting, into Qt signals; receivers on the GUI thread get them as queued calls.
class ApplicationConfigureEmitter : public QObject,
                                    public holmar::viewModels::IApplicationConfigureViewModelCallback {
    Q_OBJECT
public:
    ApplicationConfigureEmitter() = default;

    void onAccessoriesAutoUpdateEnabledChanged(bool enabled) override { emit accessoriesAutoUpdateEnabledChanged(enabled); }
    void onAdminModeEnabledChanged(bool enabled) override { emit adminModeEnabledChanged(enabled); }

signals:
    void accessoriesAutoUpdateEnabledChanged(bool enabled);
    void adminModeEnabledChanged(bool enabled);
};
