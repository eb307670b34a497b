/*
 * Takes the program's update from the first check to the start of the installer through one
 * message box, whose texts and primary-button handler are swapped at each stage. The constructor
 * connects the support view model's answers to slots and, unless the policy forbids it, asks for a
 * silent check; checkForUpdates asks for a visible one. A newer version leads to the download, the
 * download to the ready state, and "Restart now" to installUpdate, which verifies, launches and
 * exits. The shared state is a QPointer to the box: it turns null once the box is deleted, which
 * tells the slots that the user closed it.
 */
#include "MainAboutPageController.h"

#include "AppContext.h"
#include "ApplicationSupportEmitter.h"
#include "MakeEmitter.h"
#include "AssignIfChanged.h"
#include "CommonMsgBoxController.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/Assert.h"
#include "Utilities/FileDigest.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringTemplate.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"
#include "holmar/ViewModels/ApplicationSupportViewModel/IApplicationSupportViewModel.h"
#include "holmar/ViewModels/ViewModelFactory.h"
#include "platform/process_launcher.h"

#include <QCoreApplication>
#include <QQmlEngine>

namespace {

constexpr const char* kChannel = "stable";

// Keys into the localized resources, so the numbers must agree with them. kNewVersion and
// kLatestVersion are templates and must go through textWith; the others are plain texts for
// text().
enum TextId {
    kCancel = 420,
    kClose = 421,
    kUpdate = 425,
    kChecking = 435,
    kUpdateAvailable = 436,
    kNewVersion = 437,
    kRemindLater = 439,
    kUpToDate = 440,
    kLatestVersion = 441,
    kGettingReady = 442,
    kReadyToInstall = 443,
    kRestartToInstall = 444,
    kRestartNow = 445,
    kDoItLater = 446,
};

// The result covers the start alone: a non-null handle means the process exists, while its exit
// code and the outcome of the installation are not seen here.
bool startWithPlatformLauncher(const std::vector<std::string>& argv, bool elevated)
{
    platform::ProcessLauncher launcher([](platform::ProcessLauncher::Level level, const std::string& line) {
        if (level == platform::ProcessLauncher::Level::Error) {
            DOVRA_LOG_ERROR(line);
        } else {
            DOVRA_LOG_INFO(line);
        }
    });
    // The installer runs on after we end; its handle is not needed.
    return launcher.launch(argv, platform::ProcessKind::SystemAll, elevated) != nullptr;
}

} // namespace

MainAboutPageController::Services MainAboutPageController::Services::fromAppContext()
{
    Services services;
    auto context = AppContext::instance();
    // Kept as a handle and locked at each use, so the page does not keep the loader alive.
    services.resourceLoader = context->getResourceLoader();
    // Locked for its failure only: without the core the page cannot work.
    context->getCoreFramework().lock();
    services.support = context->getViewModelFactory().lock()->getApplicationSupportViewModel();
    services.configure = context->getViewModelFactory().lock()->getApplicationConfigureViewModel();
    // Wrapped in a function, so the policy is read when the page asks and not when the services
    // are gathered.
    services.autoUpgradeDisabled = [] { return SystemPolicy::isAutoUpgradeDisabled(); };
    // Read at the moment of installation. Without an application object, or with the property
    // unset, the mode is an empty string.
    services.runningMode = [] {
        const QCoreApplication* application = QCoreApplication::instance();
        return application ? application->property("runningMode").toString() : QString();
    };
    services.launchInstaller = startWithPlatformLauncher;
    services.openBox = [](const QString& title, const QString& caption, const QString& description,
                          const QString& primaryText, const QString& secondaryText) {
        return UpdateMsgBoxController::showMsgBox(title, caption, description, primaryText, secondaryText);
    };
    services.exit = [](int code) { QCoreApplication::exit(code); };
    return services;
}

MainAboutPageController::MainAboutPageController(QObject* parent)
    : MainAboutPageController(Services::fromAppContext(), parent)
{
}

MainAboutPageController::MainAboutPageController(Services services, QObject* parent)
    : WQmlController(parent), mServices(std::move(services))
{
    DOVRA_ASSERT(mServices.resourceLoader.isValid());
    DOVRA_ASSERT(mServices.support);
    mApplicationSupportEmitter = makeEmitter<ApplicationSupportEmitter>();
    // A null view model leaves the page usable: callSupport skips its calls, and checkForUpdates
    // returns before it opens a box.
    if (mServices.support) {
        mServices.support->registerCallback(mApplicationSupportEmitter);
    }
    // The answers are fired on another thread; the queued connections carry them over to the
    // page's own. With the page as receiver, Qt drops answers still waiting in the queue when the
    // page is destroyed.
    connect(mApplicationSupportEmitter.get(), &ApplicationSupportEmitter::upgradeAvailableEvent, this,
            &MainAboutPageController::onUpgradeAvailableEvent, Qt::QueuedConnection);
    connect(mApplicationSupportEmitter.get(), &ApplicationSupportEmitter::upgradeCheckFailed, this,
            &MainAboutPageController::onUpgradeCheckFailed, Qt::QueuedConnection);
    connect(mApplicationSupportEmitter.get(), &ApplicationSupportEmitter::installerDownloadResult, this,
            &MainAboutPageController::onInstallerDownloadResult, Qt::QueuedConnection);

    // An empty function counts as "not disabled".
    const bool disabled = mServices.autoUpgradeDisabled && mServices.autoUpgradeDisabled();
    DOVRA_LOG_DEBUG(std::string("auto upgrade disabled: ") + (disabled ? "1" : "0"));
    setAutoUpgradeDisabled(disabled);
    if (!mAutoUpgradeDisabled) {
        // Asked last, once the callback and the three connections are in place, so the answer
        // cannot arrive unheard. No box is opened and mManualCheckPending stays false, which keeps
        // a failure or an "up to date" answer silent.
        callSupport("Update check", [](auto& support) { support.checkUpgradeAvailable(kChannel); });
    }
}

MainAboutPageController::~MainAboutPageController() = default;

// Changes the flag alone: clearing it later starts no check, since the automatic one belongs to
// the constructor.
void MainAboutPageController::setAutoUpgradeDisabled(bool value)
{
    assignIfChanged(this, mAutoUpgradeDisabled, value, &MainAboutPageController::autoUpgradeDisabledChanged);
}

QString MainAboutPageController::getCurrentVersion()
{
    return QString::fromStdString(appVersion());
}

void MainAboutPageController::logUnavailable(const char* what, const std::exception& gone)
{
    DOVRA_LOG_ERROR(std::string(what) + " unavailable: " + gone.what());
}

// Returns an empty string when the view model is null or the core is gone, because callSupport
// then leaves the local untouched.
std::string MainAboutPageController::appVersion()
{
    std::string version;
    callSupport("Version", [&](auto& support) { version = support.getAppVersion(); });
    return version;
}

QString MainAboutPageController::text(int resourceId)
{
    return QString::fromStdString(mServices.resourceLoader.lock()->getLocalizedString(resourceId));
}

// The value replaces the placeholder named "0" in the localized template, so word order stays with
// the translation.
QString MainAboutPageController::textWith(int resourceId, const std::string& value)
{
    const std::string templateText = mServices.resourceLoader.lock()->getLocalizedStringTemplate(resourceId);
    return QString::fromStdString(StringTemplate::substitute(templateText, "0", value));
}

// The description and the primary text start empty, so a new box has no named primary action until
// one of the show methods fills it in. The result is null when no opener was supplied, and callers
// must expect that.
QPointer<UpdateMsgBoxController> MainAboutPageController::openBox(const QString& caption, const QString& secondary)
{
    if (!mServices.openBox) {
        return nullptr;
    }
    return mServices.openBox(tr("Application update"), caption, QString(), QString(), secondary);
}

void MainAboutPageController::checkForUpdates()
{
    // The button is hidden while the policy disables updates; a call from anywhere else is refused too.
    if (mAutoUpgradeDisabled || !mServices.support) {
        return;
    }
    mUpdateMsgBox = openBox(text(kChecking), text(kCancel));
    // Set before the call: when the check cannot be asked, onUpgradeCheckFailed runs directly
    // below and would return at once if this were still false.
    mManualCheckPending = true;
    // callSupport swallows the exception of a missing core, so this flag is the way to learn that
    // the request did not go out and that no answer will end the checking state.
    bool asked = false;
    callSupport("Update check", [&asked](auto& support) {
        support.checkUpgradeAvailable(kChannel);
        asked = true;
    });
    if (!asked) {
        onUpgradeCheckFailed();
    }
}

void MainAboutPageController::onUpgradeAvailableEvent(bool available, std::string newVersion)
{
    // Any answer settles the manual check, so a failure that arrives after it is ignored.
    mManualCheckPending = false;
    if (!available) {
        // Without a box the check was automatic or the user cancelled it; in both cases "nothing
        // newer" is not worth a new window.
        if (mUpdateMsgBox) {
            showUpToDate();
        }
        return;
    }
    // A box that is already open belongs to a manual check and offers Cancel. A box opened here
    // was not asked for, so it offers "remind later" instead.
    QString secondary = text(kCancel);
    if (!mUpdateMsgBox) {
        mUpdateMsgBox = openBox(QString(), QString());
        secondary = text(kRemindLater);
    }
    // openBox may have returned null; showUpdateAvailable tests for that itself.
    showUpdateAvailable(newVersion, secondary);
}

void MainAboutPageController::onUpgradeCheckFailed()
{
    // The automatic check fails silently, as it succeeds silently when nothing is newer; a box
    // that already shows an answer keeps it.
    if (!mManualCheckPending) {
        return;
    }
    mManualCheckPending = false;
    if (mUpdateMsgBox) {
        showCheckFailed();
    }
}

// Needs an open box, as do showUpToDate and showDownloadFailed: the pointer is used untested, and
// the callers check it first.
void MainAboutPageController::showCheckFailed()
{
    DOVRA_LOG_WARN("Update check failed");
    mUpdateMsgBox->setContentCaptionText(tr("Unable to check for updates"));
    mUpdateMsgBox->setContentDescriptionText(tr("Check your connection and try again later."));
    mUpdateMsgBox->setPrimaryBtnText(text(kClose));
    mUpdateMsgBox->setSecondaryBtnText(QString());
    mUpdateMsgBox->setShowInprogress(false);
    closeOnPrimary();
}

// Reached for a fresh box and for one that already shows a state, so it sets each text and the
// progress flag anew.
void MainAboutPageController::showUpdateAvailable(const std::string& newVersion, const QString& secondaryText)
{
    if (!mUpdateMsgBox) {
        return;
    }
    mUpdateMsgBox->setContentCaptionText(text(kUpdateAvailable));
    mUpdateMsgBox->setContentDescriptionText(textWith(kNewVersion, newVersion));
    mUpdateMsgBox->setPrimaryBtnText(text(kUpdate));
    mUpdateMsgBox->setSecondaryBtnText(secondaryText);
    mUpdateMsgBox->setShowInprogress(false);
    // One action per state: an answer shown twice on one box must not download twice.
    disconnect(mUpdateMsgBox, &CommonMsgBoxController::primaryAccepted, nullptr, nullptr);
    connect(mUpdateMsgBox, &CommonMsgBoxController::primaryAccepted, this, &MainAboutPageController::onUpdateRequested,
            Qt::DirectConnection);
}

void MainAboutPageController::showUpToDate()
{
    mUpdateMsgBox->setContentCaptionText(text(kUpToDate));
    mUpdateMsgBox->setContentDescriptionText(
        textWith(kLatestVersion, appVersion()));
    mUpdateMsgBox->setPrimaryBtnText(text(kClose));
    mUpdateMsgBox->setSecondaryBtnText(QString());
    mUpdateMsgBox->setShowInprogress(false);
    closeOnPrimary();
}

void MainAboutPageController::closeOnPrimary()
{
    // A null receiver and slot disconnect the signal from everything, so an earlier stage's action
    // cannot run along with the close.
    disconnect(mUpdateMsgBox, &CommonMsgBoxController::primaryAccepted, nullptr, nullptr);
    // The handler holds this particular box, not the member, which may point to a newer box by the
    // time the button is pressed. As a QPointer copy it turns null if the box is deleted first.
    QPointer<UpdateMsgBoxController> box = mUpdateMsgBox;
    connect(
        mUpdateMsgBox, &CommonMsgBoxController::primaryAccepted, this,
        [box] {
            if (box) {
                box->closeView();
            }
        },
        Qt::DirectConnection);
}

void MainAboutPageController::onUpdateRequested()
{
    if (!mUpdateMsgBox) {
        return;
    }
    // Disconnected before the request, so a second press while the download runs cannot start
    // another one.
    disconnect(mUpdateMsgBox, &CommonMsgBoxController::primaryAccepted, nullptr, nullptr);
    callSupport("Installer download", [](auto& support) { support.downloadInstaller(); });
    mUpdateMsgBox->setShowInprogress(true);
    mUpdateMsgBox->setContentCaptionText(text(kGettingReady));
    mUpdateMsgBox->setContentDescriptionText(QString());
    mUpdateMsgBox->setPrimaryBtnText(QString());
    // Closing the box does not cancel the download; a successful result opens a new box in
    // showReadyToInstall.
    mUpdateMsgBox->setSecondaryBtnText(text(kClose));
}

void MainAboutPageController::onInstallerDownloadResult(bool success, std::string installerPath)
{
    DOVRA_LOG_DEBUG("enter");
    if (!success) {
        DOVRA_LOG_ERROR("Download installer failed, return");
        // A box closed meanwhile stays closed: the user has moved on.
        if (mUpdateMsgBox) {
            showDownloadFailed();
        }
        return;
    }
    showReadyToInstall(installerPath);
}

void MainAboutPageController::showDownloadFailed()
{
    mUpdateMsgBox->setContentCaptionText(tr("Unable to download the update"));
    mUpdateMsgBox->setContentDescriptionText(tr("Check your connection and try again later."));
    mUpdateMsgBox->setPrimaryBtnText(text(kClose));
    mUpdateMsgBox->setSecondaryBtnText(QString());
    mUpdateMsgBox->setShowInprogress(false);
    closeOnPrimary();
}

// Unlike a failure, a finished download is worth a new box when the old one is gone.
void MainAboutPageController::showReadyToInstall(const std::string& installerPath)
{
    if (installerPath.empty()) {
        DOVRA_LOG_ERROR("installerPath is empty, return.");
        return;
    }
    if (!mUpdateMsgBox) {
        // The user closed the box while the download ran; the finished download gets a box again.
        mUpdateMsgBox = openBox(QString(), QString());
        if (!mUpdateMsgBox) {
            return;
        }
    }
    mUpdateMsgBox->setShowInprogress(false);
    mUpdateMsgBox->setContentCaptionText(text(kReadyToInstall));
    mUpdateMsgBox->setContentDescriptionText(text(kRestartToInstall));
    mUpdateMsgBox->setPrimaryBtnText(text(kRestartNow));
    mUpdateMsgBox->setSecondaryBtnText(text(kDoItLater));
    disconnect(mUpdateMsgBox, &CommonMsgBoxController::primaryAccepted, nullptr, nullptr);
    // The path is captured by value, as the parameter is gone when the button is pressed. The
    // connection stays after a press, so an installation that did not start can be tried again
    // from the same box.
    connect(
        mUpdateMsgBox, &CommonMsgBoxController::primaryAccepted, this,
        [this, installerPath] { installUpdate(installerPath); }, Qt::DirectConnection);
}

// Accepts the file only if its SHA-256 equals the checksum reported by the view model. No
// checksum, an unreadable file and a different digest each refuse it, with a separate log line
// naming the path.
bool MainAboutPageController::installerMatchesDownload(const std::string& installerPath)
{
    std::string expected;
    callSupport("Installer check", [&](auto& support) { expected = support.getInstallerChecksum(); });
    if (expected.empty()) {
        DOVRA_LOG_ERROR("No verified download for the installer, not started: " + installerPath);
        return false;
    }
    const auto actual = CryptoUtils::sha256OfFile(installerPath);
    if (!actual) {
        DOVRA_LOG_ERROR("Installer cannot be read, not started: " + installerPath);
        return false;
    }
    // Hex digits may come in either case: "AB12" and "ab12" are the same digest.
    if (QString::fromStdString(*actual).compare(QString::fromStdString(expected), Qt::CaseInsensitive) != 0) {
        DOVRA_LOG_ERROR("Installer changed since its download, not started: " + installerPath);
        return false;
    }
    return true;
}

void MainAboutPageController::installUpdate(const std::string& installerPath)
{
    // The type is what follows the last dot, compared case-sensitively. "setup.msi" gives "msi",
    // "setup.MSI" gives "MSI" and is refused, and "v2.0/setup" gives "0/setup" and is refused too.
    // A path with no dot is taken whole and matches neither type.
    const auto dot = installerPath.rfind('.');
    const std::string type = dot == std::string::npos ? installerPath : installerPath.substr(dot + 1);
    std::vector<std::string> argv;
    bool elevated = false;
    if (type == "msi") {
        // No shell and no quoting: each value is one argument, whatever it holds.
        argv = {"msiexec", "/i", installerPath, "/qn"};
        elevated = true;
    } else if (type == "exe") {
        const QString mode = mServices.runningMode ? mServices.runningMode() : QString();
        argv = {installerPath, "/S", "/RunningMode=" + mode.toStdString()};
    } else {
        DOVRA_LOG_ERROR("Incorrect installer type: " + type);
        return;
    }
    // The file lies in a folder the user can write: it must still be the file that was verified.
    if (!installerMatchesDownload(installerPath)) {
        return;
    }
    // A missing launcher counts as a failed start.
    if (!mServices.launchInstaller || !mServices.launchInstaller(argv, elevated)) {
        // The program keeps running and the box keeps its "Restart now" button.
        DOVRA_LOG_WARN("Fail to install: " + installerPath);
        return;
    }
    // Reached only after the installer has started, so a refused or failed start leaves the
    // program running.
    if (mServices.exit) {
        mServices.exit(0);
    }
}

void registerAboutQmlTypes()
{
    // QML can use the type's properties and methods but cannot create one; the last argument is
    // the error text it gets if it tries.
    qmlRegisterUncreatableType<MainAboutPageController>("Perivox", 1, 0, "MainAboutPageController",
                                                        QStringLiteral("Made by the main window"));
}
