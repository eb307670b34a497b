#pragma once

#include "Utilities/Handle.h"
#include "WQmlController.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ApplicationSupportEmitter;
class IResourceLoader;
class UpdateMsgBoxController;
namespace holmar::viewModels {
class IApplicationConfigureViewModel;
class IApplicationSupportViewModel;
} // namespace holmar::viewModels

// The About tab: version, legal links and the program's own update. The support view model checks
// and downloads; this page turns its answers into the update box and finally starts the installer
// and ends the program. GUI thread only: the view model's answers arrive through queued
// connections from the page's emitter.
class MainAboutPageController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(bool autoUpgradeDisabled READ autoUpgradeDisabled WRITE setAutoUpgradeDisabled NOTIFY
                   autoUpgradeDisabledChanged)

public:
    // Starts the installer's argument vector (argv[0] is the program), elevated or not; true when
    // the process started.
    using InstallerLauncher = std::function<bool(const std::vector<std::string>& argv, bool elevated)>;
    using BoxOpener = std::function<QPointer<UpdateMsgBoxController>(const QString& title, const QString& caption,
                                                                     const QString& description,
                                                                     const QString& primaryText,
                                                                     const QString& secondaryText)>;

    struct Services {
        std::shared_ptr<holmar::viewModels::IApplicationSupportViewModel> support;
        std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel> configure;
        dovra::handle<IResourceLoader> resourceLoader;
        // True when the machine policy switches the page's update off.
        std::function<bool()> autoUpgradeDisabled;
        // The running mode the installer hands on to the next start.
        std::function<QString()> runningMode;
        InstallerLauncher launchInstaller;
        BoxOpener openBox;
        // Ends the program with the code.
        std::function<void(int)> exit;

        // The composition root's view models and loader, the machine policy, the platform's
        // launcher, the update box and QCoreApplication::exit. Throws
        // dovra::expired_reference_exception when the core or the view-model factory is gone.
        static Services fromAppContext();
    };

    explicit MainAboutPageController(QObject* parent);
    MainAboutPageController(Services services, QObject* parent);
    ~MainAboutPageController() override;

    bool autoUpgradeDisabled() const { return mAutoUpgradeDisabled; }
    void setAutoUpgradeDisabled(bool value);

    Q_INVOKABLE QString getCurrentVersion();
    Q_INVOKABLE void checkForUpdates();

    // The box the page drives now, or null.
    QPointer<UpdateMsgBoxController> updateMsgBox() const { return mUpdateMsgBox; }

public slots:
    void onUpgradeAvailableEvent(bool available, std::string newVersion);
    // The check ended without an answer: a manual check's box leaves its checking state for the
    // failure text and a Close button.
    void onUpgradeCheckFailed();
    void onInstallerDownloadResult(bool success, std::string installerPath);

signals:
    void autoUpgradeDisabledChanged();
    void focusGained();

private:
    // Calls reached from QML and queued answers must not throw: without the core the page logs an
    // Error and the call does nothing.
    template <typename Call>
    void callSupport(const char* what, Call call)
    {
        if (!mServices.support) {
            return;
        }
        try {
            call(*mServices.support);
        } catch (const dovra::expired_reference_exception& gone) {
            logUnavailable(what, gone);
        }
    }
    static void logUnavailable(const char* what, const std::exception& gone);
    std::string appVersion();
    QString text(int resourceId);
    QString textWith(int resourceId, const std::string& value);
    QPointer<UpdateMsgBoxController> openBox(const QString& caption, const QString& secondary);
    void showUpdateAvailable(const std::string& newVersion, const QString& secondaryText);
    void showUpToDate();
    void showCheckFailed();
    void showDownloadFailed();
    void closeOnPrimary();
    void onUpdateRequested();
    void showReadyToInstall(const std::string& installerPath);
    void installUpdate(const std::string& installerPath);
    bool installerMatchesDownload(const std::string& installerPath);

    bool mAutoUpgradeDisabled = false;
    Services mServices;
    std::shared_ptr<ApplicationSupportEmitter> mApplicationSupportEmitter;
    QPointer<UpdateMsgBoxController> mUpdateMsgBox;
    // True from a click on "Check for updates" until the view model answers it.
    bool mManualCheckPending = false;
};

// What QML must know of the About page's types; the program's registration calls it.
void registerAboutQmlTypes();
