#pragma once

#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"

#include <QObject>

Q_DECLARE_INTERFACE(holmar::viewModels::IApplicationConfigureViewModelCallback,
                    "holmar::viewModels::IApplicationConfigureViewModelCallback")

// The application configuration view model's callbacks as Qt signals. Owned through a shared
// pointer by the controller that subscribes it; it lives on the GUI thread, the callbacks arrive on
// whatever thread wrote the setting.
class ApplicationConfigureEmitter : public QObject,
                                    public holmar::viewModels::IApplicationConfigureViewModelCallback {
    Q_OBJECT
    Q_INTERFACES(holmar::viewModels::IApplicationConfigureViewModelCallback)
public:
    explicit ApplicationConfigureEmitter(QObject* parent = nullptr) : QObject(parent) {}

    void onAccessoriesAutoUpdateEnabledChanged(bool value) override { emit accessoriesAutoUpdateEnabledChanged(value); }
    void onAdminModeEnabledChanged(bool value) override { emit adminModeEnabledChanged(value); }

signals:
    void accessoriesAutoUpdateEnabledChanged(bool value);
    void adminModeEnabledChanged(bool value);
};
