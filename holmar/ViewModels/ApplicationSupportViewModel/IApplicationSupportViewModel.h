#pragma once

#include "Utilities/NotificationHelper.h"
#include "holmar/ViewModels/IViewModel.h"

#include <string>

namespace holmar::viewModels {

// The state of an accessory's "Collect logs" button.
struct AccessoryLogButton {
    std::string buttonText;
    bool buttonEnabled = true;

    friend bool operator==(const AccessoryLogButton&, const AccessoryLogButton&) = default;
};

// Told on the thread that finished the work: a network thread for the update check and the
// download, the accessories service's thread for a log collection, the caller's otherwise.
class IApplicationSupportViewModelCallback {
public:
    virtual ~IApplicationSupportViewModelCallback() = default;
    virtual void onUpgradeAvailableEvent(bool available, std::string newVersion) = 0;
    // The update check ended without an answer: no update service is configured, the service
    // could not be reached or failed, or its answer could not be used. Every check ends with
    // exactly one of this and onUpgradeAvailableEvent.
    virtual void onUpgradeCheckFailed() = 0;
    // `installerPath` is empty when the transfer failed or nothing was fetched.
    virtual void onInstallerDownloadResult(bool success, std::string installerPath) = 0;
    virtual void onLogCollectionCompleted(std::string zippedLogPath) = 0;
    virtual void onAccessoryLogCollectionCompleted(std::string dirPath) = 0;
    virtual void onAccessoryLogButtonChanged(AccessoryLogButton button) = 0;
};

// The program itself: its version, its own update, and log collection for issue reports. Called on
// the GUI thread; answers come through the callbacks. Every operation that reaches the core throws
// dovra::expired_reference_exception once it is gone.
class IApplicationSupportViewModel : public IViewModel,
                                     public NotificationHelper<IApplicationSupportViewModelCallback> {
public:
    ~IApplicationSupportViewModel() override = default;

    virtual std::string getAppVersion() = 0;
    // Asks the update service; the query always names the "stable" channel.
    virtual void checkUpgradeAvailable(const std::string& channel) = 0;
    // Fetches the installer the last update answer named and checks its SHA-256.
    virtual void downloadInstaller() = 0;
    virtual void collectFeedbackLogs(const std::string& name) = 0;
    virtual void cleanFeedbackLogs(const std::string& name) = 0;
    virtual void collectAccessoryLogs(const std::string& serial) = 0;
    virtual AccessoryLogButton getAccessoryLogButton() = 0;
    // Back to the ready state, silently.
    virtual void resetAccessoryLogButton() = 0;
    // The checksum the last successful download matched, empty when none did. The installer lies
    // in a folder its user can write, so whoever starts it checks the file against this first.
    virtual std::string getInstallerChecksum() = 0;
};

} // namespace holmar::viewModels
