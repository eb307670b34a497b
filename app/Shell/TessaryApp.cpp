#include "TessaryApp.h"

#include "AccessoryQmlTypes.h"
#include "AdvanceSettingController.h"
#include "AppContext.h"
#include "AssignIfChanged.h"
#include "ApplicationConfigureEmitter.h"
#include "MakeEmitter.h"
#include "CommonMsgBoxController.h"
#include "LanguageSelection.h"
#include "MainAboutPageController.h"
#include "MainAdminHomePageController.h"
#include "MainHomePageController.h"
#include "MainSupportPageController.h"
#include "MainWindowController.h"
#include "MultiUpgradeQmlTypes.h"
#include "OnboardingWindow.h"
#include "SceneGraphRelease.h"
#include "SignInWindow.h"
#include "TrayIcon.h"

#include "FlQmlRegister.h"
#include "IWQmlViewFactory.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Skinvault.h"
#include "Utilities/ApplicationLogging.h"
#include "Utilities/CommandLineOptions.h"
#include "Utilities/FileUtils.h"
#include "Utilities/PathUtils.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/RootLogger.h"
#include "WQuickView.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"
#include "holmar/ViewModels/ViewModelFactory.h"
#include "platform/crash_handler.h"

#include <QAccessible>
#include <QDebug>
#include <QIcon>
#include <QLocale>
#include <QQmlEngine>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTranslator>

#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

namespace {

constexpr int kMinimumWidth = 812;
constexpr int kMinimumHeight = 530;
constexpr uint32_t kLogSizeUnits = 40;
const char* const kIconPath = ":/Resources/quenlologo.ico";
const char* const kMainWindowHeightKey = "MainWindowHeight";
// A plain copy of the stored "app-initial-startup" (the first-start sign-in is still due), so that
// a start can pick its first window before the stores are open. Not a secret.
const char* const kSignInDueKey = "FirstStartSignInDue";
const char* const kSharedStoreFile = "dovra_shared_store.db";

TessaryApp::SignInWindowMaker& signInWindowMaker()
{
    static TessaryApp::SignInWindowMaker maker;
    return maker;
}

std::function<bool()>& systemTrayCheck()
{
    static std::function<bool()> check = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return check;
}

std::string addressText(const void* address)
{
    std::ostringstream text;
    text << address;
    return text.str();
}

} // namespace

void TessaryApp::setSignInWindowMaker(SignInWindowMaker maker)
{
    signInWindowMaker() = std::move(maker);
}

void TessaryApp::setSystemTrayCheck(std::function<bool()> check)
{
    systemTrayCheck() = check ? std::move(check) : [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

QString TessaryApp::readRunningMode()
{
    const auto mode = RegistryUtils::readString(RegistryUtils::Root::LocalMachine, "Software\\Varen\\Varen Perivox",
                                                "RunningMode");
    return mode ? QString::fromStdString(*mode) : QString();
}

TessaryApp::TessaryApp(int& argc, char** argv) : IWApplication(argc, argv), mShellEvents(new ShellEvents(this))
{
    connect(this, &TessaryApp::mainWindowActived, mShellEvents, &ShellEvents::mainWindowActived);
    connect(this, &TessaryApp::mainWindowInactived, mShellEvents, &ShellEvents::mainWindowInactived);
    setRunningMode(readRunningMode());
    if (mRunningMode == QLatin1String("service")) {
        return;
    }
    const std::string dataFolder = PathUtils::getAppDataFolder();
    setupLogging(dataFolder);
    // The core starts on its own thread from here; what follows up to the application
    // configuration needs none of it and runs meanwhile.
    AppContext::instance();
    setWindowIcon(QIcon(QString::fromLatin1(kIconPath)));
    loadResources();
    CommandLineOptions::instance().init(argc, argv);
    setupLanguage();
    chooseFirstWindow(dataFolder);
    createMainWindow();
    connect(this, &QCoreApplication::aboutToQuit, this, &TessaryApp::onAboutToQuit, Qt::DirectConnection);
    platform::CrashHandler::install(dataFolder + "/" + LogFileNames::crashDump());
}

TessaryApp::~TessaryApp()
{
    // The windows go with the application object, and with them what their scenes drew, so that the
    // program ends with nothing of them left behind; then the resources their pages showed.
    releaseSceneGraphTextures();
    delete mMainWindow.data();
    delete mSignInWindow.data();
    delete mMainWindowController.data();
    releaseSceneGraphTextures();
    unloadResources();
    mApplicationConfigureEmitter.reset();
    mApplicationConfigureViewModel.reset();
}

void TessaryApp::registerQmlTypes(QQmlEngine*)
{
    registerAppQmlTypes();
}

void TessaryApp::setRunningMode(const QString& mode)
{
    assignIfChanged(this, mRunningMode, mode, &TessaryApp::runningModeChanged);
}

void TessaryApp::setAdminModeEnabled(bool enabled)
{
    assignIfChanged(this, mAdminModeEnabled, enabled, &TessaryApp::adminModeEnabledChanged);
}

QPointer<WQuickView> TessaryApp::mainWindow()
{
    auto* app = qobject_cast<TessaryApp*>(QCoreApplication::instance());
    return app ? app->mMainWindow : QPointer<WQuickView>();
}

QWindow* TessaryApp::shellMainWindow() const
{
    return mMainWindow.data();
}

void TessaryApp::setupLogging(const std::string& dataFolder)
{
    initApplicationLogging(dataFolder, dovra::RootLoggerLevel::Trace, kLogSizeUnits, 0, true);
}

void TessaryApp::setupApplicationConfigure()
{
    auto factory = AppContext::instance()->getViewModelFactory().lock();
    mApplicationConfigureViewModel = factory->getApplicationConfigureViewModel();
    if (!mApplicationConfigureViewModel) {
        return;
    }
    if (mRunningMode != QLatin1String("admin")) {
        mApplicationConfigureViewModel->setAdminModeEnabled(false);
        return;
    }
    setAdminModeEnabled(mApplicationConfigureViewModel->getAdminModeEnabled());
    mApplicationConfigureEmitter = makeEmitter<ApplicationConfigureEmitter>();
    mApplicationConfigureViewModel->registerCallback(mApplicationConfigureEmitter);
    connect(mApplicationConfigureEmitter.get(), &ApplicationConfigureEmitter::adminModeEnabledChanged, this,
            [this](bool enabled) {
                setAdminModeEnabled(enabled);
                if (mMainWindowController) {
                    mMainWindowController->onAdminModeEnabledChanged(enabled);
                }
            });
}

void TessaryApp::setupLanguage()
{
    const QString commandLine = QString::fromStdString(CommandLineOptions::instance().get("/Language"));
    const QString tag = LanguageSelection::choose(commandLine, QLocale().uiLanguages());
    if (LanguageSelection::isRightToLeft(tag)) {
        setLayoutDirection(Qt::RightToLeft);
    }
    setLanguage(tag);
    mTranslator = new QTranslator(this);
    if (mTranslator->load(QStringLiteral(":/languages/tessary-app-windows-client.%1").arg(tag)) &&
        installTranslator(mTranslator)) {
        DOVRA_LOG_INFO("mTranslator installed.");
    }
}

std::optional<bool> TessaryApp::signInDueBeforeTheCore(const std::string& dataFolder)
{
    // No shared store: this start makes the stores, and with them "app-initial-startup" true. It is
    // remembered at once: the program may end before the core answers, and the next start finds
    // the stores.
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::path(dataFolder) / kSharedStoreFile, error) && !error) {
        rememberSignInDue(true);
        return true;
    }
    const QVariant due = QSettings().value(kSignInDueKey);
    if (!due.isValid()) {
        return std::nullopt;
    }
    return due.toBool();
}

void TessaryApp::rememberSignInDue(bool due)
{
    QSettings().setValue(kSignInDueKey, due);
}

void TessaryApp::chooseFirstWindow(const std::string& dataFolder)
{
    const auto context = AppContext::instance();
    const std::optional<bool> due =
        context->coreStarting() ? signInDueBeforeTheCore(dataFolder) : std::optional<bool>();
    if (!due) {
        // The stores decide; the first frame waits for the core as it must.
        setupApplicationConfigure();
        mSignInPending = mApplicationConfigureViewModel && mApplicationConfigureViewModel->getAppInitialStartup();
        rememberSignInDue(mSignInPending);
        return;
    }
    // The window is shown now and checked against the stores once the core has started. Connected
    // before any window controller is made, so the configuration (administrator mode) is in place
    // when the controllers take their view models on the same signal.
    mSignInPending = *due;
    connect(context.data(), &AppContext::coreReady, this, &TessaryApp::onCoreReady);
}

void TessaryApp::onCoreReady()
{
    try {
        setupApplicationConfigure();
    } catch (const dovra::expired_reference_exception& error) {
        // Without the view models the windows stay as they were chosen.
        DOVRA_LOG_ERROR(std::string("Application configuration unavailable: ") + error.what());
        return;
    }
    if (mAdminModeEnabled && mMainWindowController) {
        mMainWindowController->onAdminModeEnabledChanged(true);
    }
    if (!mApplicationConfigureViewModel) {
        return;
    }
    if (mSignInEndedBeforeTheCore) {
        // The user closed the first-start sign-in before it could be stored.
        mApplicationConfigureViewModel->setAppInitialStartup(false);
    }
    const bool due = mApplicationConfigureViewModel->getAppInitialStartup();
    rememberSignInDue(due);
    if (due == mSignInPending || mSignInEndedBeforeTheCore) {
        return;
    }
    DOVRA_LOG_INFO(std::string("First window corrected by the stores: sign-in ") + (due ? "due" : "not due"));
    if (due) {
        // The stores were made anew (the plain copy said otherwise): the main window waits for the
        // sign-in as on any first start.
        showSignInAtFirstStart(true);
        if (mSignInPending && mMainWindow && mMainWindow->isVisible()) {
            mMainWindow->hide();
            emit mainWindowInactived();
        }
        return;
    }
    // A sign-in that is not due goes without being stored as done; the main window comes up.
    mSignInPending = false;
    if (mSignInWindow) {
        mSignInWindow->disconnect(this);
        mSignInWindow->hide();
        mSignInWindow->deleteLater();
    }
    onComponentsCompleted();
}

void TessaryApp::showSignInAtFirstStart(bool due)
{
    mSignInPending = due;
    if (!mSignInPending) {
        return;
    }
    SignInWindow* window = signInWindowMaker() ? signInWindowMaker()() : nullptr;
    if (!window) {
        // Holding the main window back for a window that does not exist would leave the user
        // with nothing on screen; the first start then shows the main window at once.
        mSignInPending = false;
        return;
    }
    mSignInWindow = window;
    window->showForOwner(mMainWindow);
    connect(window, &SignInWindow::aboutToClose, this, [this, window] {
        mSignInPending = false;
        if (mApplicationConfigureViewModel) {
            mApplicationConfigureViewModel->setAppInitialStartup(false);
        } else {
            mSignInEndedBeforeTheCore = true;
        }
        rememberSignInDue(false);
        onComponentsCompleted();
        window->deleteLater();
    });
}

void TessaryApp::createMainWindow()
{
    showSignInAtFirstStart(mSignInPending);
    if (!mSignInWindow || !mSignInPending) {
        makeMainWindow();
        return;
    }
    // The main window waits hidden behind the sign-in window; it is made once the sign-in window
    // has drawn, so that its objects and pictures are not on the way to that first frame. Whatever
    // needs it earlier (the sign-in closing, a bring-to-front request, the stores' answer) makes it
    // then.
    connect(mSignInWindow, &SignInWindow::firstFrameDrawn, this, &TessaryApp::makeMainWindow,
            static_cast<Qt::ConnectionType>(Qt::AutoConnection | Qt::SingleShotConnection));
}

void TessaryApp::makeMainWindow()
{
    if (mMainWindow || mStartFailed) {
        return;
    }
    if (!mMainWindowController) {
        mMainWindowController = new MainWindowController();
        connect(mMainWindowController, &MainWindowController::componentsCompleted, this,
                &TessaryApp::onComponentsCompleted);
        connect(mMainWindowController, &MainWindowController::startOnbarding, this, &TessaryApp::onStartOnboarding);
    }
    auto viewFactory = AppContext::instance()->getQmlViewFactory().lock();
    mMainWindow = viewFactory->createQmlWindow(QStringLiteral("MainWindowView.qml"), nullptr, mMainWindowController);
    if (!mMainWindow || !mMainWindowController) {
        DOVRA_LOG_ERROR("Error: fail to create main window, mMainWindowController=" +
                        addressText(mMainWindowController.data()) + ", mMainWindow=" + addressText(mMainWindow.data()));
        // Before the event loop has started exit() now would be lost, so main asks startFailed().
        mStartFailed = true;
        QTimer::singleShot(0, this, [] { QCoreApplication::exit(0); });
        return;
    }
    mMainWindow->setTitle(applicationName());
    ViewOptions options;
    options.showQueued = false;
    options.hideOnFocusLoss = false;
    options.deleteOnClose = false;
    options.ignoreCloseRequest = true;
    options.focusContentOnActivate = false;
    mMainWindow->setViewOptions(options);
    // A maximum width below the minimum would leave the window manager to pick one of the two; the
    // width is fixed instead. The limits are set before anything can show the window (a bring-to-
    // front request may come first): under X11 the window keeps the width it was first shown with.
    mMainWindow->setMinimumSize(QSize(kMinimumWidth, kMinimumHeight));
    mMainWindow->setMaximumWidth(kMinimumWidth);
    mMainWindow->setWidth(kMinimumWidth);
    connect(mMainWindow, &WQuickView::aboutToClose, this, &TessaryApp::OnMainWindowAboutToClose);
    // Start-up is measured up to this line (tests and benchmarks read it on standard error). The
    // render thread may swap several frames before the GUI thread runs the queued call, so the
    // connection ends at the first emission, not at the first call.
    connect(
        mMainWindow, &QQuickWindow::frameSwapped, this, [] { qInfo("Main window first frame"); },
        static_cast<Qt::ConnectionType>(Qt::AutoConnection | Qt::SingleShotConnection));
    mMainWindowController->onMainWindowCreated();
}

void TessaryApp::onComponentsCompleted()
{
    if (mSignInPending) {
        return;
    }
    if (!mMainWindow) {
        // Made behind a sign-in window that has gone before it drew: making it completes its
        // components, which comes back here to show it.
        makeMainWindow();
        return;
    }
    // Before the window shows: a window system takes the first size it is shown with.
    const int height = QSettings().value(kMainWindowHeightKey, 0).toInt();
    if (height > kMinimumHeight) {
        mMainWindow->setHeight(height);
    }
    showMainWindow();
}

void TessaryApp::onStartOnboarding()
{
    if (!mSignInWindow) {
        SignInWindow* window = signInWindowMaker() ? signInWindowMaker()() : nullptr;
        if (!window) {
            return;
        }
        mSignInWindow = window;
        connect(window, &SignInWindow::aboutToClose, window, &QObject::deleteLater);
    }
    mSignInWindow->showForOwner(mMainWindow);
}

void TessaryApp::showMainWindow()
{
    if (!mMainWindow) {
        // Asked for before the sign-in window drew. Making it shows it unless the sign-in is due.
        makeMainWindow();
        if (!mMainWindow || mMainWindow->isVisible()) {
            return;
        }
    }
    mMainWindow->show();
    mMainWindow->raise();
    mMainWindow->requestActivate();
    emit mainWindowActived();
}

bool TessaryApp::closesToTray()
{
    QObject* settings = mMainWindowController ? mMainWindowController->getController(MainWindowController::Settings)
                                              : nullptr;
    // Without a tray to come back from, hiding would leave the program unreachable.
    return settings && settings->property("trayIconEnabled").toBool() && systemTrayCheck()();
}

void TessaryApp::OnMainWindowAboutToClose()
{
    qDebug() << "mMainWindow aboutToClose";
    const auto context = AppContext::instance();
    if (mMainWindowController && !mMainWindowController->ready() && context->coreStarting()) {
        // The tray setting belongs to the settings page, which comes with the core. The window goes
        // now; the core's answer decides whether the program stays in the tray or quits.
        if (mMainWindow) {
            mMainWindow->hide();
            emit mainWindowInactived();
        }
        if (!std::exchange(mClosedBeforeTheCore, true)) {
            connect(context.data(), &AppContext::coreReady, this, &TessaryApp::onCoreAnsweredAfterClose);
        }
        return;
    }
    const bool toTray = closesToTray();
    if (toTray && mMainWindow) {
        mMainWindow->showMinimized();
        mMainWindow->hide();
        emit mainWindowInactived();
        return;
    }
    tryToExitApp();
}

void TessaryApp::onCoreAnsweredAfterClose()
{
    if (!std::exchange(mClosedBeforeTheCore, false)) {
        return;
    }
    // Brought back meanwhile (a second start): nothing is closed any more.
    if (mMainWindow && mMainWindow->isVisible()) {
        return;
    }
    if (closesToTray()) {
        DOVRA_LOG_INFO("Main window closed before the core started: kept in the tray");
        return;
    }
    tryToExitApp();
}

void TessaryApp::tryToExitApp()
{
    if (!mMainWindowController || !mMainWindowController->isUpgradeInProgress()) {
        QCoreApplication::exit(0);
        return;
    }
    // Closing again while the question is open asks nothing new: the open box comes up instead.
    if (mExitConfirmation) {
        if (const QPointer<WQuickView> box = mExitConfirmation->view()) {
            box->raise();
            box->requestActivate();
        }
        return;
    }
    mExitConfirmation = CommonMsgBoxController::showMsgBox(
        QStringLiteral("Varen Perivox"), tr("Firmware update is in progress"),
        tr("Closing the app may interrupt the update. Are you sure you want to proceed?"), tr("Proceed"),
        tr("Cancel"));
    if (!mExitConfirmation) {
        return;
    }
    connect(mExitConfirmation, &CommonMsgBoxController::primaryAccepted, this, [] { QCoreApplication::exit(0); });
    if (!mExitConfirmation->view()) {
        // Without a box nobody could answer; the controller would stay behind with no window.
        mExitConfirmation->deleteLater();
    }
}

void TessaryApp::updateAccessibility(QObject* object, const QString& text)
{
    if (!object) {
        return;
    }
    QAccessibleValueChangeEvent event(object, text);
    QAccessible::updateAccessibility(&event);
}

QString TessaryApp::getIconSource() const
{
    return QStringLiteral("qrc") + QString::fromLatin1(kIconPath);
}

void TessaryApp::onAboutToQuit()
{
    const auto context = AppContext::instance();
    const auto core = context->getCoreFramework().lock();
    if (mSignInEndedBeforeTheCore && !mApplicationConfigureViewModel) {
        // The program ends before it heard the core answer: the closed first-start sign-in is
        // stored now, or the next start would ask again.
        if (const auto configure = context->getViewModelFactory().lock()->getApplicationConfigureViewModel()) {
            configure->setAppInitialStartup(false);
        }
    }
    if (mSignInWindow) {
        // Before the core stops, so that the undo of a half sign-in still reaches the cloud.
        mSignInWindow->leaveSignIn();
    }
    core->shutdown(0, nullptr, 0);
    if (mMainWindow) {
        QSettings().setValue(kMainWindowHeightKey, mMainWindow->height());
    }
}

void registerAppQmlTypes()
{
    FlQmlRegister::registerFlQmlDataTypes();
    qmlRegisterSingletonType<TessaryApp>("Perivox", 1, 0, "App", [](QQmlEngine*, QJSEngine*) -> QObject* {
        auto* app = qobject_cast<TessaryApp*>(QCoreApplication::instance());
        // The application object belongs to main; the engine must not delete it.
        QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
        return app;
    });
    qmlRegisterType<AdvanceSettingController>("Perivox", 1, 0, "AdvanceSettingController");
    qmlRegisterType<CommonMsgBoxController>("Perivox", 1, 0, "CommonMsgBoxController");
    qmlRegisterType<UpdateMsgBoxController>("Perivox", 1, 0, "UpdateMsgBoxController");
    qmlRegisterType<MainWindowController>("Perivox", 1, 0, "MainWindowController");
    qmlRegisterType<TrayIcon>("Perivox", 1, 0, "TrayIcon");
    registerAccNavQmlTypes();
    registerHomeQmlTypes();
    registerAboutQmlTypes();
    registerOnboardingQmlTypes();
    registerSupportQmlTypes();
    registerAdminHomeQmlTypes();
    registerMultiUpgradeQmlTypes();
}
