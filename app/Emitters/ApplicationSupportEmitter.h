/*
 * Forwards upgrade checks, installer downloads and log collection from the support view model as
 * Qt signals, one for each callback. The emitter neither acts on a result nor remembers it, and a
 * signal nobody is connected to is lost.
 */
#pragma once

#include "holmar/ViewModels/ApplicationSupportViewModel/IApplicationSupportViewModel.h"

#include <QObject>

#include <string>

Q_DECLARE_INTERFACE(holmar::viewModels::IApplicationSupportViewModelCallback,
                    "holmar::viewModels::IApplicationSupportViewModelCallback")

// The application support view model's callbacks as Qt signals; see ApplicationConfigureEmitter
// for the ownership.
class ApplicationSupportEmitter : public QObject, public holmar::viewModels::IApplicationSupportViewModelCallback {
    Q_OBJECT
    Q_INTERFACES(holmar::viewModels::IApplicationSupportViewModelCallback)
public:
    explicit ApplicationSupportEmitter(QObject* parent = nullptr);

    // A check that fails has its own signal without arguments, so available being false is a
    // different outcome from upgradeCheckFailed.
    void onUpgradeAvailableEvent(bool available, std::string newVersion) override
    {
        emit upgradeAvailableEvent(available, newVersion);
    }
    void onUpgradeCheckFailed() override { emit upgradeCheckFailed(); }
    // Result and path travel in one signal, so a receiver on another thread cannot see one without
    // the other.
    void onInstallerDownloadResult(bool success, std::string installerPath) override
    {
        emit installerDownloadResult(success, installerPath);
    }
    void onLogCollectionCompleted(std::string zippedLogPath) override { emit logCollectionCompleted(zippedLogPath); }
    void onAccessoryLogCollectionCompleted(std::string dirPath) override
    {
        emit accessoryLogCollectionCompleted(dirPath);
    }
    void onAccessoryLogButtonChanged(holmar::viewModels::AccessoryLogButton button) override
    {
        emit AccessoryLogButtonChanged(button);
    }

signals:
    void upgradeAvailableEvent(bool available, std::string newVersion);
    void upgradeCheckFailed();
    void installerDownloadResult(bool success, std::string installerPath);
    void logCollectionCompleted(std::string zippedLogPath);
    void accessoryLogCollectionCompleted(std::string dirPath);
    // Starts with a capital, unlike the other signals; connections must use this spelling.
    void AccessoryLogButtonChanged(holmar::viewModels::AccessoryLogButton button);
};
