#pragma once

#include "Accessories/AccessoriesManager/IAccessoriesManager.h"
#include "Utilities/Handle.h"
#include "holmar/IHolmarFramework.h"
#include "holmar/ViewModels/ApplicationSupportViewModel/IApplicationSupportViewModel.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ICoreFramework;
class IResourceLoader;
namespace network {
class INetworkManager;
}
namespace web::json {
class value;
}

namespace holmar::viewModels {

class IApplicationConfigureViewModel;

// The update service's answer as far as it is read. UTF-8 texts, empty until an answer was read.
struct AppUpgradeManifest {
    std::string model;
    std::string versionUpgradeTo;
    std::string packageLocation;
    // Lower-case hexadecimal SHA-256 of the installer.
    std::string checksum;
};

// Operations run on the GUI thread; the update and download completions on network threads; the
// end of a log collection on the accessories service's thread. The manifest, the pending names and
// the button are shared between them under one lock, never held while calling out.
class ApplicationSupportViewModel : public IApplicationSupportViewModel,
                                    public std::enable_shared_from_this<ApplicationSupportViewModel> {
public:
    static constexpr const char* kAppVersion = "4.2.0.410";
    static constexpr const char* kModel = "PerivoxWin64";
    static constexpr const char* kChannel = "stable";

    static std::shared_ptr<IApplicationSupportViewModel> getInstance(const dovra::handle<IHolmarFramework>& framework);

    // Throws dovra::expired_reference_exception when the framework or the core is gone. Use
    // getInstance outside tests.
    explicit ApplicationSupportViewModel(const dovra::handle<IHolmarFramework>& framework);
    // With the preferences given (tests).
    ApplicationSupportViewModel(const dovra::handle<IHolmarFramework>& framework,
                                std::shared_ptr<IApplicationConfigureViewModel> preferences);

    // Subscribes to the accessories service's log-collection delegate on the first call only.
    void initialize() override;
    std::string getAppVersion() override;
    void checkUpgradeAvailable(const std::string& channel) override;
    void downloadInstaller() override;
    void collectFeedbackLogs(const std::string& name) override;
    void cleanFeedbackLogs(const std::string& name) override;
    void collectAccessoryLogs(const std::string& serial) override;
    AccessoryLogButton getAccessoryLogButton() override;
    void resetAccessoryLogButton() override;
    std::string getInstallerChecksum() override;

    // The accessories service's log-collection delegate.
    virtual void onAccessoryLogsCollected();

    AppUpgradeManifest getManifest();

    // "exe" when the running program lies under the user's local data folder, else "msi".
    static std::string installerType();
    // Reads the answer into `manifest`; false (and `manifest` as it was) when it has no usable one.
    static bool parseManifest(const web::json::value& body, const std::string& installerType,
                              AppUpgradeManifest& manifest);
    // Whether `offered` is newer than `current`, position by position over numeric parts.
    static bool isNewerVersion(const std::string& current, const std::string& offered);
    // The last segment of the URL's path, without query; empty when it cannot name a file here.
    static std::string installerFileName(const std::string& packageLocation);

private:
    void onManifestAnswer(bool errorHappened, const std::string& errorText, const web::json::value* body);
    // Tells the listeners that the update check ended without an answer.
    void notifyCheckFailed();
    void onInstallerTransferred(bool success, const std::string& path, const std::string& expectedChecksum);
    std::shared_ptr<ICoreFramework> core();
    // The core's network hub; empty when the core or its hub is gone.
    std::shared_ptr<network::INetworkManager> networkManager();
    // Tells the listeners that the installer download ended without an installer.
    void notifyDownloadFailed();
    AccessoryLogButton readyButton();
    void notifyButton(const AccessoryLogButton& button);

    dovra::handle<ICoreFramework> mCoreFramework;
    dovra::handle<IResourceLoader> mResourceLoader;
    dovra::handle<accessories::IAccessoriesManager> mAccessoriesManager;
    std::shared_ptr<IApplicationConfigureViewModel> mApplicationConfigureViewModel;

    std::mutex mInitializeMutex;
    bool mInitialized = false; // guarded by mInitializeMutex

    std::mutex mMutex;
    AppUpgradeManifest manifest;           // guarded by mMutex
    std::string installerPath;             // guarded by mMutex
    std::string mVerifiedChecksum;         // guarded by mMutex
    std::string mFeedbackName;             // guarded by mMutex
    std::string mAccessoryLogSerial;       // guarded by mMutex
    AccessoryLogButton mAccessoryLogButton; // guarded by mMutex
};

} // namespace holmar::viewModels
