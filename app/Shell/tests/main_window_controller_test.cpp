// The main window's controller, the upgrade-window manager and the advanced settings controller
// over view-model fakes (and the real configuration view model over a fake core).

#include "AccMultiUpgViewManager.h"
#include "AdvanceSettingController.h"
#include "MainWindowController.h"

#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"
#include "testing/AssertionRecorder.h"
#include "testing/FakeViewModels.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"
#include "testing/ViewModelRig.h"

#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using testing_support::FakeMultiUpgradeViewModel;
using testing_support::FakeOnboardingViewModel;

// Stands in for the event loop, which no test here runs: first the queued calls are delivered,
// then the deleteLater deletions are carried out. The deletions are asked for by type, as a plain
// sendPostedEvents may leave them queued while no loop is running.
void drain()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A plain application object carries adminModeEnabled as a dynamic property, as the program's
// carries it as a Qt property.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest()
    {
        // Qt allows one application object per process, so one that is already there is shared.
        // Only an application made here is owned, and ended, by the fixture.
        if (!QCoreApplication::instance()) {
            mApplication = std::make_unique<QGuiApplication>(mArgc, mArgv);
        }
        // A shared application object keeps its properties from test to test, so the mode is set
        // before any controller can read it.
        setAdminMode(false);
    }
    ~ControllerTest() override
    {
        // The controller goes first, while the application object still exists, and the drain then
        // handles what its end has posted. Left to the members' own destruction, the controller
        // would go only after the drain and after the property was cleared.
        controller.reset();
        drain();
        // An invalid QVariant removes a dynamic property altogether, so a shared application
        // object is left without it rather than with false.
        QCoreApplication::instance()->setProperty("adminModeEnabled", QVariant());
    }

    static void setAdminMode(bool enabled) { QCoreApplication::instance()->setProperty("adminModeEnabled", enabled); }

    // Pages for Home and Settings only; counts how often a page was made.
    MainWindowController::Services services()
    {
        MainWindowController::Services made;
        made.onboarding = onboarding;
        // Both functions capture the fixture and read its members when called, so a controller
        // must not outlive the fixture.
        made.upgrade.multiUpgrade = [this] { return upgrades; };
        made.makePage = [this](MainWindowController::TabId tabId, QObject* parent) -> WQmlController* {
            // Other tabs answer null before the counter is touched, so pagesMade counts real pages
            // only.
            if (tabId != MainWindowController::Home && tabId != MainWindowController::Settings) {
                return nullptr;
            }
            ++pagesMade;
            // The page belongs to the parent the controller passes in; nothing in the fixture
            // deletes it.
            return new WQmlController(parent);
        };
        return made;
    }

    // Kept out of the constructor so that a test can first set the administrator mode or the
    // environment. Tests that need other services build the controller themselves.
    void make() { controller = std::make_unique<MainWindowController>(services(), nullptr); }

    std::shared_ptr<FakeOnboardingViewModel> onboarding = std::make_shared<FakeOnboardingViewModel>();
    std::shared_ptr<FakeMultiUpgradeViewModel> upgrades = std::make_shared<FakeMultiUpgradeViewModel>();
    std::unique_ptr<MainWindowController> controller;
    int pagesMade = 0;

private:
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives. These
    // members are declared before mApplication, so they are destroyed after it; keep that order.
    int mArgc = 1;
    char mName[16] = "Shell_tests";
    char* mArgv[2] = {mName, nullptr};
    std::unique_ptr<QGuiApplication> mApplication;
};

// Rows and tab ids are different numbers. Home (0) and AdminHome (1) share row 0, so from row 1 on
// the id is the row plus one: row 2 is Support, id 3.
struct SelectionCase {
    const char* name;
    bool adminMode;
    bool byIndex; // else by tab id
    // A row when byIndex is set, otherwise a tab id.
    int argument;
    int expectedIndex;
    int expectedTabId;
};

class SelectionTest : public ControllerTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionTest, KeepsRowAndTabConsistentAndSignalsOnlyChanges)
{
    const SelectionCase& c = GetParam();
    setAdminMode(c.adminMode);
    make();
    // The spies are attached after construction, so they count only what the one selection below
    // changes.
    QSignalSpy indexChanged(controller.get(), &MainWindowController::currentIndexChanged);
    QSignalSpy tabChanged(controller.get(), &MainWindowController::currentTabIdChanged);
    if (c.byIndex) {
        controller->selectByIndex(c.argument);
    } else {
        controller->selectByTabId(static_cast<MainWindowController::TabId>(c.argument));
    }
    EXPECT_EQ(controller->currentIndex(), c.expectedIndex);
    EXPECT_EQ(controller->currentTabId(), c.expectedTabId);
    // The selection starts at row 0 with the home page.
    EXPECT_EQ(indexChanged.count(), c.expectedIndex != 0 ? 1 : 0);
    // The controller starts on Home even in administrator mode. Selecting row 0 in that mode
    // therefore moves the tab from 0 to 1 and signals it once, while the row stays 0 and is
    // silent.
    EXPECT_EQ(tabChanged.count(), c.expectedTabId != MainWindowController::Home ? 1 : 0);
}

// Selecting by row depends on the administrator mode, selecting by id does not: AdminHomeIsRowZero
// asks for id 1 with the mode off and still gets the admin home page.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectionTest,
    ::testing::Values(SelectionCase{"RowZeroIsHome", false, true, 0, 0, 0},
                      SelectionCase{"RowZeroIsAdminHomeInAdminMode", true, true, 0, 0, 1},
                      SelectionCase{"RowOneIsSettings", false, true, 1, 1, 2},
                      SelectionCase{"RowTwoIsSupport", false, true, 2, 2, 3},
                      SelectionCase{"RowTwoIsSupportInAdminMode", true, true, 2, 2, 3},
                      SelectionCase{"RowThreeIsAbout", true, true, 3, 3, 4},
                      SelectionCase{"HomeIsRowZero", false, false, 0, 0, 0},
                      SelectionCase{"AdminHomeIsRowZero", false, false, 1, 0, 1},
                      SelectionCase{"AdminHomeIsRowZeroInAdminMode", true, false, 1, 0, 1},
                      SelectionCase{"SettingsIsRowOne", true, false, 2, 1, 2},
                      SelectionCase{"AboutIsRowThree", false, false, 4, 3, 4},
                      SelectionCase{"AboutIsRowThreeInAdminMode", true, false, 4, 3, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, AdminModeSwitchesRowZeroBetweenTheHomePagesWithoutMovingTheRow)
{
    make();
    QSignalSpy indexChanged(controller.get(), &MainWindowController::currentIndexChanged);
    QSignalSpy tabChanged(controller.get(), &MainWindowController::currentTabIdChanged);
    // The property is changed before the slot is called, as it would be when a change signal
    // arrives, so code that reads either one sees the same mode.
    setAdminMode(true);
    controller->onAdminModeEnabledChanged(true);
    EXPECT_EQ(controller->currentTabId(), MainWindowController::AdminHome);
    setAdminMode(false);
    controller->onAdminModeEnabledChanged(false);
    EXPECT_EQ(controller->currentTabId(), MainWindowController::Home);
    EXPECT_EQ(tabChanged.count(), 2);

    // Another row stays where it is.
    controller->selectByIndex(2);
    // Choosing row 2 has itself signalled a tab change; clearing leaves only what the mode switch
    // causes.
    tabChanged.clear();
    setAdminMode(true);
    controller->onAdminModeEnabledChanged(true);
    EXPECT_EQ(controller->currentTabId(), MainWindowController::Support);
    EXPECT_EQ(tabChanged.count(), 0);
    EXPECT_EQ(controller->currentIndex(), 2);
}

TEST_F(ControllerTest, TabModelListsFourRowsWithoutTheAdminHome)
{
    make();
    const QVariantList tabs = controller->tabModel();
    // Asserted, not expected: the loop below indexes four rows.
    ASSERT_EQ(tabs.size(), 4);
    // Id 1 is left out because the admin home page has no row of its own; it takes over row 0.
    const int ids[] = {0, 2, 3, 4};
    const char* icons[] = {"home-bold", "settings-bold", "help-circle-bold", "application-panel-bold"};
    const char* titles[] = {"Accessories", "Settings", "Support", "About"};
    for (int row = 0; row < 4; ++row) {
        const QVariantMap tab = tabs[row].toMap();
        EXPECT_EQ(tab.value("tabId").toInt(), ids[row]);
        EXPECT_EQ(tab.value("icon").toString(), QString::fromLatin1(icons[row]));
        EXPECT_EQ(tab.value("title").toString(), QString::fromLatin1(titles[row]));
        EXPECT_FALSE(tab.value("selectedIcon").toString().isEmpty());
    }
}

TEST_F(ControllerTest, PagesAreMadeOnceAndTheUpgradeManagerOnlyWithTheHomePage)
{
    make();
    EXPECT_FALSE(controller->isUpgradeInProgress());
    // Set before a manager exists, so the false answer below shows that no manager was asked, not
    // that the view model was idle.
    upgrades->inProgress = true;
    // The upgrade manager belongs to the home page: before it, no upgrade can be reported.
    EXPECT_NE(controller->getController(MainWindowController::Settings), nullptr);
    EXPECT_FALSE(controller->isUpgradeInProgress());
    EXPECT_TRUE(controller->findChildren<AccMultiUpgViewManager*>().isEmpty());

    WQmlController* home = controller->getController(MainWindowController::Home);
    ASSERT_NE(home, nullptr);
    // The second request returns the same object and makes nothing, which the count of two below,
    // Settings and Home, confirms.
    EXPECT_EQ(controller->getController(MainWindowController::Home), home);
    EXPECT_EQ(home->parent(), controller.get());
    EXPECT_EQ(pagesMade, 2);
    EXPECT_EQ(controller->findChildren<AccMultiUpgViewManager*>().size(), 1);
    EXPECT_TRUE(controller->isUpgradeInProgress());
    // Only the fake's field changes and no listener is told, so the controller must ask the view
    // model at each call rather than keep an answer.
    upgrades->inProgress = false;
    EXPECT_FALSE(controller->isUpgradeInProgress());

    // A page that went away is made again; the manager stays the one there is.
    delete home;
    // The page was deleted behind the controller's back. The controller must notice that its
    // pointer is gone; handing out the old one would give the caller a dead object.
    WQmlController* again = controller->getController(MainWindowController::Home);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(pagesMade, 3);
    EXPECT_EQ(controller->findChildren<AccMultiUpgViewManager*>().size(), 1);

    // Tabs without a page answer null, again and again.
    EXPECT_EQ(controller->getController(MainWindowController::About), nullptr);
    EXPECT_EQ(controller->getController(MainWindowController::About), nullptr);
}

TEST_F(ControllerTest, HomeWithoutAPageStillMakesOneUpgradeManager)
{
    MainWindowController::Services noPages = services();
    // An empty makePage differs from one that answers null: the controller has to check it before
    // calling.
    noPages.makePage = nullptr;
    controller = std::make_unique<MainWindowController>(noPages, nullptr);
    upgrades->inProgress = true;
    EXPECT_EQ(controller->getController(MainWindowController::Home), nullptr);
    EXPECT_EQ(controller->getController(MainWindowController::Home), nullptr);
    // Home was asked for twice, as there was no page to keep, yet the manager is made on the first
    // request and found again on the second.
    EXPECT_EQ(controller->findChildren<AccMultiUpgViewManager*>().size(), 1);
    EXPECT_TRUE(controller->isUpgradeInProgress());
}

TEST_F(ControllerTest, HomeWithoutTheAccessoriesCoreGivesAnIdleUpgradeManager)
{
    MainWindowController::Services noCore = services();
    // The view model getter throws instead of answering null. The exception must end inside the
    // controller or its manager: the page is still made, and the upgrade state reads as idle.
    noCore.upgrade.multiUpgrade = []() -> std::shared_ptr<holmar::viewModels::IAccessoriesMultiUpgradeViewModel> {
        throw dovra::expired_reference_exception("IAccessoriesManager");
    };
    controller = std::make_unique<MainWindowController>(noCore, nullptr);
    EXPECT_NE(controller->getController(MainWindowController::Home), nullptr);
    EXPECT_FALSE(controller->isUpgradeInProgress());
}

TEST_F(ControllerTest, WindowCreationStartsTheCachedSignInThenCompletes)
{
    make();
    // Starts at -1 so that a signal that never came can be told from one that came too early. The
    // slot copies the login count at the moment of completion: 1 means the sign-in started first,
    // 0 would mean the reverse order.
    int loginsAtCompletion = -1;
    QObject::connect(controller.get(), &MainWindowController::componentsCompleted,
                     [&] { loginsAtCompletion = onboarding->startLogins; });
    controller->onMainWindowCreated();
    EXPECT_EQ(loginsAtCompletion, 1);
}

TEST_F(ControllerTest, UserInfoFromAnotherThreadArrivesOnTheGuiThreadAndRepeatsAreSilent)
{
    make();
    QSignalSpy signedIn(controller.get(), &MainWindowController::isSignedInChanged);
    QSignalSpy name(controller.get(), &MainWindowController::userNameChanged);
    QSignalSpy email(controller.get(), &MainWindowController::userEmailChanged);
    const holmar::viewModels::UserInfo user{"Ada Example", "ada@example.com", true};
    // Joined before the check, so the notification has surely been sent by then. A false
    // isSignedIn afterwards means that the change is waiting in the queue, not that the thread is
    // still on its way.
    std::thread([&] { onboarding->tellUserInfo(user); }).join();
    // Queued: nothing has changed before the GUI thread runs the delivery.
    EXPECT_FALSE(controller->isSignedIn());
    drain();
    EXPECT_TRUE(controller->isSignedIn());
    EXPECT_EQ(controller->userName(), QStringLiteral("Ada Example"));
    EXPECT_EQ(controller->userEmail(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_EQ(name.count(), 1);
    EXPECT_EQ(email.count(), 1);

    // The same user once more: the delivery runs, but no property changes, so each count stays at
    // 1.
    std::thread([&] { onboarding->tellUserInfo(user); }).join();
    drain();
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_EQ(name.count(), 1);
    EXPECT_EQ(email.count(), 1);

    // Signed out: the view hides name and e-mail, which stay as they were.
    controller->setUserInfo({"Other", "other@example.com", false});
    EXPECT_FALSE(controller->isSignedIn());
    EXPECT_EQ(controller->userName(), QStringLiteral("Ada Example"));
    EXPECT_EQ(signedIn.count(), 2);
    EXPECT_EQ(name.count(), 1);
}

struct SignOutCase {
    const char* name;
    bool signedIn;
    bool folderExists;
};

class SignOutTest : public ControllerTest, public ::testing::WithParamInterface<SignOutCase> {};

TEST_P(SignOutTest, RemovesTheBrowserFolderAndSignalsOnlyAnEndedSignIn)
{
    testing_support::TempDataFolder data("signout");
    testing_support::ScopedEnvironment environment;
    // Signing out deletes from the data folder, so the variable must name the temporary folder
    // before the controller is used; otherwise the test would work on the user's own data.
    environment.set("VAREN_PERIVOX_DATA_DIR", data.str());
    if (GetParam().folderExists) {
        data.writeFile("WebView2AuthLang/EBWebView/Default/Cookies", "cookie");
    }
    // Shares its first letters with the folder to be removed, so a removal that matched by prefix
    // would be caught here.
    data.writeFile("WebView2AuthLangKeep/file", "kept");
    data.writeFile("app.log", "kept");
    make();
    if (GetParam().signedIn) {
        controller->setUserInfo({"Ada", "ada@example.com", true});
    }
    // Attached after the sign-in above, so that only a change made by signOut is counted.
    QSignalSpy signedIn(controller.get(), &MainWindowController::isSignedInChanged);
    controller->signOut();
    EXPECT_FALSE(std::filesystem::exists(data / "WebView2AuthLang"));
    EXPECT_TRUE(std::filesystem::exists(data / "WebView2AuthLangKeep/file"));
    EXPECT_TRUE(std::filesystem::exists(data / "app.log"));
    EXPECT_FALSE(controller->isSignedIn());
    EXPECT_EQ(signedIn.count(), GetParam().signedIn ? 1 : 0);
    // The view model is told to sign out in every case, even when nobody was signed in and no
    // signal is due.
    EXPECT_EQ(onboarding->signOuts, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, SignOutTest,
                         ::testing::Values(SignOutCase{"SignedInWithFolder", true, true},
                                           SignOutCase{"SignedOutWithFolder", false, true},
                                           SignOutCase{"SignedInWithoutFolder", true, false},
                                           SignOutCase{"SignedOutWithoutFolder", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, MissingOnboardingViewModelIsReportedAndLeavesAWorkingController)
{
    // Signing out removes the sign-in browser's folder from the data folder: the test's own.
    testing_support::TempDataFolder data("no-onboarding");
    testing_support::ScopedEnvironment environment;
    environment.set("VAREN_PERIVOX_DATA_DIR", data.str());
    // Must exist before the controller is made, as the missing view model is reported during
    // construction.
    testing_support::AssertionRecorder assertions;
    MainWindowController::Services none = services();
    none.onboarding.reset();
    controller = std::make_unique<MainWindowController>(none, nullptr);
    EXPECT_EQ(assertions.reports.size(), 1u);
    // Window creation and sign-out would both use the view model, so each must manage without it.
    // The user info set between them gives signOut a sign-in to end, which the controller does by
    // itself.
    controller->onMainWindowCreated();
    controller->setUserInfo({"Ada", "ada@example.com", true});
    controller->signOut();
    EXPECT_FALSE(controller->isSignedIn());
}

// The upgrade windows follow the multi-device upgrade view model only outside administrator mode.
class UpgradeManagerTest : public ControllerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UpgradeManagerTest, SubscribesOnlyOutsideAdminModeAndFollowsItsChanges)
{
    testing_support::ViewModelRig rig;
    auto configure = std::make_shared<holmar::viewModels::ApplicationConfigureViewModel>(rig.frameworkHandle());
    configure->initialize();
    const bool adminAtStart = GetParam();
    // Set before the manager exists, so its initialize meets the starting mode as a state, not as
    // a change.
    configure->setAdminModeEnabled(adminAtStart);
    AccMultiUpgViewManager::ViewModels viewModels;
    viewModels.configure = [configure] {
        return std::static_pointer_cast<holmar::viewModels::IApplicationConfigureViewModel>(configure);
    };
    viewModels.multiUpgrade = [this] { return upgrades; };
    AccMultiUpgViewManager manager(viewModels, nullptr);
    manager.initialize();
    drain();
    EXPECT_EQ(upgrades->listenerCount(), adminAtStart ? 0u : 1u);

    // The change is written on another thread, as the settings page's view model may.
    std::thread([&] { configure->setAdminModeEnabled(!adminAtStart); }).join();
    EXPECT_EQ(upgrades->listenerCount(), adminAtStart ? 0u : 1u) << "changed before the GUI thread ran";
    drain();
    EXPECT_EQ(upgrades->listenerCount(), adminAtStart ? 1u : 0u);

    // Back to the starting mode, this time from the GUI thread. With both parameters, subscribing
    // and unsubscribing are each tested from either starting point.
    configure->setAdminModeEnabled(adminAtStart);
    drain();
    EXPECT_EQ(upgrades->listenerCount(), adminAtStart ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(AdminAtStart, UpgradeManagerTest, ::testing::Bool());

// A navigation controller as the advanced settings view has one.
class RecordingNav : public QObject {
    Q_OBJECT
public:
    // The controller knows nothing of this type, so the call can only go through Qt's meta-object.
    // Without Q_INVOKABLE it would not be found.
    Q_INVOKABLE void selectAccessory(const QString& serial) { selected << serial; }
    QStringList selected;
};

TEST_F(ControllerTest, AccessorySelectionReachesOnlyALiveNavigationController)
{
    AdvanceSettingController advanced;
    // No navigation controller is set yet, so this selection is dropped. The list below holds SN-1
    // alone, which also shows that SN-0 was not kept and sent later.
    advanced.selectAccessory(QStringLiteral("SN-0"));
    auto* nav = new RecordingNav();
    advanced.setNavController(nav);
    advanced.selectAccessory(QStringLiteral("SN-1"));
    EXPECT_EQ(nav->selected, QStringList{QStringLiteral("SN-1")});
    delete nav;
    // The navigation controller is gone without the settings controller being told. The check is
    // that this call returns without touching the deleted object.
    advanced.selectAccessory(QStringLiteral("SN-2"));
}

} // namespace

#include "main_window_controller_test.moc"
