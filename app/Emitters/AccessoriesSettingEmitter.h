/*
 * Turns the accessory settings view model's callbacks into signals of the same content, emitted on
 * the calling thread. Nothing is stored between calls, so a receiver connected later does not
 * learn of earlier changes.
 */
#pragma once

#include "holmar/ViewModels/AccessoriesSettingViewModel/IAccessoriesSettingViewModel.h"

#include <QObject>

#include <string>

// Must come before the class, whose Q_INTERFACES needs the id declared here.
Q_DECLARE_INTERFACE(holmar::viewModels::IAccessoriesSettingViewModelCallback,
                    "holmar::viewModels::IAccessoriesSettingViewModelCallback")

// The accessory settings view model's callbacks as Qt signals; see ApplicationConfigureEmitter for
// the ownership. The callbacks arrive on the device plug-in's threads.
class AccessoriesSettingEmitter : public QObject, public holmar::viewModels::IAccessoriesSettingViewModelCallback {
    Q_OBJECT
    Q_INTERFACES(holmar::viewModels::IAccessoriesSettingViewModelCallback)
public:
    // Registers the three alert models, so an emitter exists only after Qt knows the types it may
    // have to queue.
    explicit AccessoriesSettingEmitter(QObject* parent = nullptr);

    void onAccessoriesSettingChanged(holmar::viewModels::AccessoriesSettingAlertModel alert) override
    {
        emit accessoriesSettingChanged(alert);
    }
    void onAccessoriesAdvSettingChanged(holmar::viewModels::AccessoriesAdvSettingAlertModel settingAlert) override
    {
        emit accessoriesAdvSettingChanged(settingAlert);
    }
    void onAccessoryUpgStatusChanged(holmar::viewModels::AccessoryUpgStatusAlertModel upgStatusAlert) override
    {
        emit accessoryUpgStatusChanged(upgStatusAlert);
    }
    // Carries the serial alone; stopping the stream is left to whoever is connected.
    void onStopMediaStreamEvent(std::string serial) override { emit stopMediaStreamEvent(serial); }

signals:
    void accessoriesSettingChanged(holmar::viewModels::AccessoriesSettingAlertModel alert);
    void accessoriesAdvSettingChanged(holmar::viewModels::AccessoriesAdvSettingAlertModel settingAlert);
    void accessoryUpgStatusChanged(holmar::viewModels::AccessoryUpgStatusAlertModel upgStatusAlert);
    void stopMediaStreamEvent(std::string serial);
};
