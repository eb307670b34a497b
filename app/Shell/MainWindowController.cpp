/*
 * Drives the main window: it keeps the selected tab row and tab id in step, makes page controllers
 * on demand and mirrors the sign-in state. Two events may come in either order, the arrival of the
 * services and the creation of the window, and sign-in starts at the later one. Sign-in results
 * come back through an emitter registered with the onboarding view model and end in the user
 * properties. Page requests get null until the services have arrived, so callers have to ask again
 * after readyChanged.
 */
#include "MainWindowController.h"

#include "AppContext.h"
#include "AssignIfChanged.h"
#include "MainAboutPageController.h"
#include "MainAdminHomePageController.h"
#include "MainHomePageController.h"
#include "MainSettingsPageController.h"
#include "MainSupportPageController.h"
#include "OnboardingEmitter.h"
#include "MakeEmitter.h"

#include "Utilities/Assert.h"
#include "Utilities/FileUtils.h"
#include "Utilities/PathUtils.h"
#include "Utilities/RootLogger.h"
#include "holmar/ViewModels/ViewModelFactory.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <system_error>

namespace {

QVariantMap tabEntry(MainWindowController::TabId tabId, const QString& title, const char* icon,
                     const char* selectedIcon)
{
    return {{QStringLiteral("tabId"), static_cast<int>(tabId)},
            {QStringLiteral("title"), title},
            {QStringLiteral("icon"), QString::fromLatin1(icon)},
            {QStringLiteral("selectedIcon"), QString::fromLatin1(selectedIcon)}};
}

// The application object's property; tests run the controller under a plain application object
// that carries it as a dynamic property.
bool adminModeEnabled()
{
    // Without an application object, or with the property unset, the answer is false and row 0
    // stays the ordinary home page.
    const QCoreApplication* application = QCoreApplication::instance();
    return application && application->property("adminModeEnabled").toBool();
}

// Asked from QML, where an exception would end the program: a page whose services are gone
// stays empty.
template <typename Page>
WQmlController* pageOrNull(const char* name, QObject* parent)
{
    // Only an expired reference is turned into a null page; other exceptions still leave this
    // function.
    try {
        return new Page(parent);
    } catch (const dovra::expired_reference_exception& error) {
        DOVRA_LOG_ERROR(std::string(name) + " page unavailable: " + error.what());
        return nullptr;
    }
}

} // namespace

MainWindowController::Services MainWindowController::Services::fromAppContext()
{
    Services services;
    auto factory = AppContext::instance()->getViewModelFactory().lock();
    services.onboarding = factory->getOnboardingViewModel();
    services.upgrade = AccMultiUpgViewManager::ViewModels::fromAppContext();
    // Pages whose controllers do not exist yet have none.
    services.makePage = [](TabId tab, QObject* parent) -> WQmlController* {
        switch (tab) {
        case Home:
            // Asked from QML, where an exception would end the program: without the accessories
            // core the home tab stays empty.
            try {
                return new MainHomePageController(parent);
            } catch (const dovra::expired_reference_exception& error) {
                DOVRA_LOG_ERROR(std::string("Home page unavailable: ") + error.what());
                return nullptr;
            }
        case About:
            return pageOrNull<MainAboutPageController>("About", parent);
        case Settings:
            return pageOrNull<MainSettingsPageController>("Settings", parent);
        case Support:
            return pageOrNull<MainSupportPageController>("Support", parent);
        case AdminHome:
            return pageOrNull<MainAdminHomePageController>("Administrator home", parent);
        default:
            return nullptr;
        }
    };
    return services;
}

MainWindowController::MainWindowController(QObject* parent) : WQmlController(parent)
{
    // The emitter has to exist before takeServices, which registers it with the onboarding view
    // model.
    setUpTabsAndEmitter();
    const auto context = AppContext::instance();
    if (!context->coreStarting()) {
        takeServices(Services::fromAppContext());
        return;
    }
    // Having this object as the context ends the connection with it, so the lambda cannot run on a
    // destroyed controller.
    connect(context.data(), &AppContext::coreReady, this, [this] {
        // On the event loop, where an exception would end the program: without view models the
        // window stays as it is, with no pages.
        try {
            takeServices(Services::fromAppContext());
        } catch (const dovra::expired_reference_exception& error) {
            DOVRA_LOG_ERROR(std::string("Main window services unavailable: ") + error.what());
        }
    });
}

MainWindowController::MainWindowController(Services services, QObject* parent) : WQmlController(parent)
{
    setUpTabsAndEmitter();
    takeServices(std::move(services));
}

void MainWindowController::setUpTabsAndEmitter()
{
    // The row order is tied to the arithmetic in tabIdForIndex and selectByTabId: rows 1 to 3 must
    // hold ids 2 to 4. AdminHome has no row of its own because it shares row 0 with Home.
    mTabModel = {tabEntry(Home, tr("Accessories"), "home-bold", "home-filled"),
                 tabEntry(Settings, tr("Settings"), "settings-bold", "settings-filled"),
                 tabEntry(Support, tr("Support"), "help-circle-bold", "help-circle-active-filled"),
                 tabEntry(About, tr("About"), "application-panel-bold", "application-panel-filled")};
    mOnboardingEmitter = makeEmitter<OnboardingEmitter>();
    // The queued connection runs setUserInfo from this object's event loop, even when the
    // notification is emitted on another thread.
    connect(mOnboardingEmitter.get(), &OnboardingEmitter::userInfoNotification, this,
            &MainWindowController::setUserInfo, Qt::QueuedConnection);
}

MainWindowController::~MainWindowController() = default;

void MainWindowController::setIsSignedIn(bool value)
{
    assignIfChanged(this, mIsSignedIn, value, &MainWindowController::isSignedInChanged);
}

void MainWindowController::setUserEmail(const QString& value)
{
    assignIfChanged(this, mUserEmail, value, &MainWindowController::userEmailChanged);
}

void MainWindowController::setUserName(const QString& value)
{
    assignIfChanged(this, mUserName, value, &MainWindowController::userNameChanged);
}

void MainWindowController::setCurrentIndex(int value)
{
    assignIfChanged(this, mCurrentIndex, value, &MainWindowController::currentIndexChanged);
}

void MainWindowController::setCurrentTabId(int value)
{
    assignIfChanged(this, mCurrentTabId, value, &MainWindowController::currentTabIdChanged);
}

void MainWindowController::takeServices(Services services)
{
    // The first set of services stays for the controller's lifetime; a later call changes nothing
    // and emits nothing.
    if (mReady) {
        return;
    }
    mOnboardingViewModel = std::move(services.onboarding);
    mUpgradeViewModels = std::move(services.upgrade);
    mMakePage = std::move(services.makePage);
    DOVRA_ASSERT(mOnboardingViewModel);
    if (mOnboardingViewModel) {
        // Registered before startLogin, so that a result arriving early in the sign-in still finds
        // the emitter.
        mOnboardingViewModel->registerCallback(mOnboardingEmitter);
    }
    // Set before readyChanged is emitted, so a handler that calls getController at once gets past
    // its readiness check.
    mReady = true;
    // When the window came first, onMainWindowCreated found mReady false and skipped the sign-in,
    // so it is started here. In the other order this test fails and onMainWindowCreated starts it.
    if (mWindowCreated && mOnboardingViewModel) {
        mOnboardingViewModel->startLogin();
    }
    emit readyChanged();
}

void MainWindowController::onMainWindowCreated()
{
    mWindowCreated = true;
    if (mReady && mOnboardingViewModel) {
        mOnboardingViewModel->startLogin();
    }
    emit componentsCompleted();
}

bool MainWindowController::isUpgradeInProgress() const
{
    return mMultiUpgViewManager && mMultiUpgViewManager->isUpgradeInProgress();
}

int MainWindowController::tabIdForIndex(int index) const
{
    if (index == 0) {
        return adminModeEnabled() ? AdminHome : Home;
    }
    // AdminHome takes id 1 without having a row, so the rows below the first are one behind their
    // ids: row 1 is Settings (2) and row 3 is About (4).
    return index + 1;
}

void MainWindowController::selectByIndex(int index)
{
    setCurrentIndex(index);
    setCurrentTabId(tabIdForIndex(index));
}

void MainWindowController::selectByTabId(TabId tabId)
{
    setCurrentTabId(tabId);
    // The reverse of tabIdForIndex: Support (3) gives row 2, while Home and AdminHome both give
    // row 0.
    setCurrentIndex(tabId >= Settings ? tabId - 1 : 0);
}

void MainWindowController::onAdminModeEnabledChanged(bool)
{
    // The row stays and only its id is worked out again: on row 0 it switches between Home and
    // AdminHome, on other rows it comes out the same. The mode is read from the application
    // property, not from the argument, so the property must already hold the new value when this
    // runs.
    setCurrentTabId(tabIdForIndex(mCurrentIndex));
}

WQmlController* MainWindowController::getController(TabId tabId)
{
    // The pages' controllers take their view models as they are made.
    if (!mReady) {
        return nullptr;
    }
    // The map holds weak pointers, so the entry of a destroyed page reads as null and the page is
    // made anew.
    if (const auto known = mPageControllers.value(tabId)) {
        return known;
    }
    // The upgrade manager starts with the first request for Home, before the page is made, and
    // stays even if that page turns out null. Requests for other tabs, AdminHome included, do not
    // create it.
    if (tabId == Home && !mMultiUpgViewManager) {
        mMultiUpgViewManager = new AccMultiUpgViewManager(mUpgradeViewModels, this);
        mMultiUpgViewManager->initialize();
    }
    WQmlController* controller = mMakePage ? mMakePage(tabId, this) : nullptr;
    // A null result is not stored, so the next request for that tab tries again.
    if (controller) {
        mPageControllers.insert(tabId, controller);
    }
    return controller;
}

void MainWindowController::setUserInfo(holmar::viewModels::UserInfo userInfo)
{
    setIsSignedIn(userInfo.isSignedIn);
    // A signed-out notice changes only the flag; the name and email keep their last values.
    if (!mIsSignedIn) {
        return;
    }
    setUserName(QString::fromStdString(userInfo.userName));
    setUserEmail(QString::fromStdString(userInfo.userEmail));
}

void MainWindowController::signOut()
{
    std::error_code ignored;
    // The error code is not looked at, so a folder that cannot be removed does not stop the
    // sign-out.
    FileUtils().removeAll(PathUtils::getAppDataFolder() + "/WebView2AuthLang", ignored);
    // The flag drops at once, without waiting for the view model to report back, and also when
    // there is no view model.
    setIsSignedIn(false);
    if (mOnboardingViewModel) {
        mOnboardingViewModel->signOut();
    }
}
