// The application object through the real QML and the real view models over a fake core.

#include "QuickTestHelpers.h"
#include "ShellTestSupport.h"

#include "CommonMsgBoxController.h"

#include "BringToFrontListener.h"
#include "MainWindowController.h"
#include "ProgramEntry.h"
#include "SignInWindow.h"

#include "WQuickView.h"
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/IAccessoriesMultiUpgradeViewModel.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"
#include "holmar/ViewModels/ViewModelFactory.h"
#include "platform/single_instance.h"
#include "Utilities/CommandLineOptions.h"
#include "testing/Eventually.h"

#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QCloseEvent>
#include <QQuickView>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Gives the second part of what getToggle returns, the value as text, so the tests compare with
// "true" and "false" as strings.
std::string stored(const std::string& key)
{
    return world().settings->getToggle(key).second;
}

// Writes to the settings of the shared test world rather than to QSettings. The tests call it
// before the application object is made, because what the start does depends on the stored values,
// and each test sets the keys it relies on itself.
void store(const std::string& key, const std::string& value)
{
    world().settings->setToggle(key, value, FeatureSettingSource::Local, {}, false, TASK_URGENCY_NORMAL);
}

// Runs the calling thread's event loop once before each check of the predicate, so that queued
// calls, timers and drawing can go on while a test waits. The wait is bounded: callers check the
// result, and false means that the condition did not come true in time.
template <typename Predicate>
bool processUntil(Predicate predicate)
{
    return testing_support::eventually([&] {
        QCoreApplication::processEvents();
        return predicate();
    });
}

// A start of the application object with the given running mode; not the first start unless a
// test says so.
class TessaryAppTest : public ::testing::Test {
protected:
    // The order matters. Qt takes the graphics API only before the first Quick window is made, and
    // the folders and the core must be ready before the application object starts on them. Tests
    // that need something in QSettings or on the command line don't call this but repeat its
    // steps, with their own step in between.
    void start(const std::string& runningMode = {})
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        folders = std::make_unique<StartFolders>(runningMode);
        coreAnswered();
        app = makeTessaryApp(testArgc(), testArgv());
    }
    // Runs after each test, also after one that failed early. A test that never made the
    // application object skips the window clean-up. The windows are reached through the
    // application object, so they are deleted while it still exists; deleting a pointer that is
    // already null does nothing.
    ~TessaryAppTest() override
    {
        // Nobody deletes these in the program, which ends with its event loop; tests make many.
        if (app) {
            delete TessaryApp::mainWindow().data();
            delete app->mainWindowController().data();
            delete app->signInWindow().data();
            // The direction is process-wide in Qt, not the application object's.
            QGuiApplication::setLayoutDirection(Qt::LeftToRight);
            // The application's end deletes the scene graph; the textures of the windows' images
            // go first.
            testing_support::releaseSceneGraphTextures();
        }
        app.reset();
        // The maker is static and outlives the test, while the one set by FirstStartTest captures
        // that fixture. Without this reset a later first start would call into a fixture that is
        // gone, and FirstStartWithoutASignInWindowShowsTheMainWindow would not find the maker
        // empty.
        TessaryApp::setSignInWindowMaker({});
    }

    // Valid only after a start that has made the main window, since the pointer is used unchecked.
    // On a first start with a sign-in window that is not yet so when start() returns.
    QQuickItem* root() const { return TessaryApp::mainWindow()->rootObject(); }

    // Declared before the application object so that the folders are removed after it: members are
    // destroyed in reverse order.
    std::unique_ptr<StartFolders> folders;
    std::unique_ptr<TessaryApp> app;
};

// One row of the running mode table: what the policy and the stored setting say before the start,
// and what the application object and the stored setting must say after it. The start may rewrite
// the setting, which is why the value is checked again afterwards.
struct ModeCase {
    const char* name;
    std::string policyMode;
    std::string storedAdmin;
    bool expectedAdmin;
    std::string storedAfter;
};

class RunningModeTest : public TessaryAppTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RunningModeTest, OnlyThePolicysAdminModeFollowsTheStoredSetting)
{
    // Both settings go in before the start, which reads them. For OtherModeWritesOff the policy
    // says "user" and the setting "true": runningMode() still reports "user", admin mode is off,
    // and the stored "true" has become "false". Only with exactly "admin" does the stored value
    // survive and decide.
    store("admin-mode-enabled", GetParam().storedAdmin);
    store("app-initial-startup", "false");
    start(GetParam().policyMode);
    EXPECT_EQ(app->runningMode().toStdString(), GetParam().policyMode);
    EXPECT_EQ(app->adminModeEnabled(), GetParam().expectedAdmin);
    EXPECT_EQ(stored("admin-mode-enabled"), GetParam().storedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunningModeTest,
    ::testing::Values(ModeCase{"AdminFollowsStoredOn", "admin", "true", true, "true"},
                      ModeCase{"AdminFollowsStoredOff", "admin", "false", false, "false"},
                      ModeCase{"NoPolicyWritesOff", "", "true", false, "false"},
                      ModeCase{"OtherModeWritesOff", "user", "true", false, "false"},
                      ModeCase{"ModeIsCaseSensitive", "Admin", "true", false, "false"}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST_F(TessaryAppTest, PerUserRunningModeIsIgnored)
{
    store("admin-mode-enabled", "true");
    store("app-initial-startup", "false");
    // The folders are made first and the per-user value written next, so that it is in place when
    // the application object starts. start() would do both in one go and leave no room for the
    // write. No policy mode is given, so an "admin" that showed up could only have come from
    // QSettings.
    folders = std::make_unique<StartFolders>();
    QSettings().setValue("RunningMode", "admin");
    QSettings().sync();
    coreAnswered();
    app = makeTessaryApp(testArgc(), testArgv());
    EXPECT_EQ(app->runningMode(), QString());
    EXPECT_FALSE(app->adminModeEnabled());
    EXPECT_EQ(stored("admin-mode-enabled"), "false");
}

TEST_F(TessaryAppTest, AdminModeFollowsLaterChangesOfTheSetting)
{
    store("admin-mode-enabled", "true");
    store("app-initial-startup", "false");
    start("admin");
    int changes = 0;
    QObject::connect(app.get(), &TessaryApp::adminModeEnabledChanged, [&] { ++changes; });
    const auto viewModel = AppContext::instance()->getViewModelFactory().lock()->getApplicationConfigureViewModel();
    viewModel->setAdminModeEnabled(false);
    ASSERT_TRUE(processUntil([&] { return !app->adminModeEnabled(); }));
    // The same value a second time must not be announced again. Sending the posted events first
    // delivers a notification that is still queued, so a surplus one would raise the count to 2.
    viewModel->setAdminModeEnabled(false);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(changes, 1);
}

TEST_F(TessaryAppTest, AdminModeWrittenOnAnotherThreadChangesOnceOnTheGuiThread)
{
    store("admin-mode-enabled", "true");
    store("app-initial-startup", "false");
    start("admin");
    // The connection has no receiver object, so the lambda runs directly on whichever thread emits
    // the signal. The recorded thread is therefore the emitting one, and the size of the list is
    // the number of emissions.
    std::vector<QThread*> changedOn;
    QObject::connect(app.get(), &TessaryApp::adminModeEnabledChanged,
                     [&changedOn] { changedOn.push_back(QThread::currentThread()); });
    const auto viewModel = AppContext::instance()->getViewModelFactory().lock()->getApplicationConfigureViewModel();
    // The join makes sure the write is complete before the next check. This thread has run no
    // events in the meantime, so the property must still hold its old value until the posted
    // events are sent.
    std::thread([viewModel] { viewModel->setAdminModeEnabled(false); }).join();
    EXPECT_TRUE(app->adminModeEnabled()); // posted to the GUI thread, not yet run
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(app->adminModeEnabled());
    ASSERT_EQ(changedOn.size(), 1u);
    EXPECT_EQ(changedOn[0], app->thread());
}

TEST_F(TessaryAppTest, StartLogsToTheDataFolderAndShowsTheWindowWithItsTitleAndFixedWidth)
{
    store("app-initial-startup", "false");
    start();
    const auto window = TessaryApp::mainWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), QStringLiteral("Varen Perivox"));
    // Equal minimum and maximum widths are what keep the user from changing the width; the height
    // has only a lower bound here.
    EXPECT_EQ(window->minimumWidth(), 812);
    EXPECT_EQ(window->maximumWidth(), 812);
    EXPECT_EQ(window->minimumHeight(), 530);
    auto* title = root()->findChild<QQuickItem*>("mainWindowTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("Varen Perivox"));
    EXPECT_EQ(app->getIconSource(), QStringLiteral("qrc:/Resources/quenlologo.ico"));
    const auto log = folders->data() / LogFileNames::currentLog();
    EXPECT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(log); })) << log;
}

// One row of the language table. A start with the given option must bring about three separate
// things: the reported language, the process-wide layout direction and the installed translation.
struct LanguageCase {
    const char* name;
    const char* argument; // the program's own "/Language=" option, or nothing
    QString language;
    Qt::LayoutDirection direction;
    QString cancel; // "Cancel" through the installed catalogue
};

class LanguageStartTest : public TessaryAppTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageStartTest, CommandLineLanguageIsInstalledAndHebrewMirrors)
{
    store("app-initial-startup", "false");
    folders = std::make_unique<StartFolders>();
    // Qt keeps using argc and argv for as long as the application object lives, and the fixture
    // deletes that object only after the test body has returned. Locals would be gone by then, so
    // these are static.
    static int argc = 2;
    static char name[] = "Shell_tests";
    static std::string argument;
    argument = GetParam().argument;
    static char* argv[] = {name, nullptr, nullptr};
    // Set anew for each row, after the string has been assigned, because the assignment may move
    // the string's buffer. The third element stays null and ends the list.
    argv[1] = argument.data();
    coreAnswered();
    app = makeTessaryApp(argc, argv);
    EXPECT_EQ(app->language(), GetParam().language);
    EXPECT_EQ(QGuiApplication::layoutDirection(), GetParam().direction);
    EXPECT_EQ(QCoreApplication::translate("QObject", "Cancel"), GetParam().cancel);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LanguageStartTest,
    ::testing::Values(LanguageCase{"German", "/Language=de-DE", "de-DE", Qt::LeftToRight, "Abbrechen"},
                      LanguageCase{"Hebrew", "/Language=he-IL", "he-IL", Qt::RightToLeft,
                                   QString::fromUtf8("\u05d1\u05d9\u05d8\u05d5\u05dc")},
                      LanguageCase{"Arabic", "/Language=ar-SA", "ar-SA", Qt::RightToLeft,
                                   QString::fromUtf8("\u0625\u0644\u063a\u0627\u0621")},
                      LanguageCase{"English", "/Language=en-US", "en-US", Qt::LeftToRight, "Cancel"}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return info.param.name; });

// One row of the height table: the height saved by an earlier run, and the height the window must
// have after the start.
struct HeightCase {
    const char* name;
    int stored; // 0: absent
    int expected;
};

class HeightTest : public TessaryAppTest, public ::testing::WithParamInterface<HeightCase> {};

TEST_P(HeightTest, SavedHeightIsRestoredOnlyAboveTheMinimum)
{
    store("app-initial-startup", "false");
    folders = std::make_unique<StartFolders>();
    // Written between making the folders and making the application object, which reads the height
    // as it starts. For 0 the key is not written at all, which is how the row for an absent value
    // is made.
    if (GetParam().stored != 0) {
        QSettings().setValue("MainWindowHeight", GetParam().stored);
        QSettings().sync();
    }
    coreAnswered();
    app = makeTessaryApp(testArgc(), testArgv());
    EXPECT_EQ(TessaryApp::mainWindow()->height(), GetParam().expected);
}

// The limit is strict: a saved 530, the minimum height itself, counts as not usable and gives the
// default of 680, while 531 is restored as it is. 680 therefore stands for both an absent and a
// rejected value.
INSTANTIATE_TEST_SUITE_P(Table, HeightTest,
                         ::testing::Values(HeightCase{"Absent", 0, 680}, HeightCase{"AtMinimum", 530, 680},
                                           HeightCase{"Below", 300, 680}, HeightCase{"Above", 700, 700},
                                           HeightCase{"JustAbove", 531, 531}),
                         [](const ::testing::TestParamInfo<HeightCase>& info) { return info.param.name; });

TEST_F(TessaryAppTest, ClosingWithoutATrayEndsTheLoopShutsTheCoreDownAndSavesTheHeight)
{
    store("app-initial-startup", "false");
    start();
    const auto window = TessaryApp::mainWindow();
    // Differs from the default of 680, so that finding 640 in the settings later shows that this
    // height was saved.
    window->setHeight(640);
    // The core is shared by the tests and its counter goes on counting, so only the difference is
    // checked.
    const int shutdownsBefore = world().core->shutdowns.load();
    // The close has to happen inside the running event loop, since it is expected to end it. The
    // zero timer fires once exec() below has begun.
    QTimer::singleShot(0, window.data(), [window] { window->close(); });
    // Only a guard against a hang: the close above ends the loop at once.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(7); });
    // The exit code tells the two ways out apart: 0 is the quit that follows the close, 7 is the
    // guard timer's, which makes a hang show up as a failed comparison.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(world().core->shutdowns.load(), shutdownsBefore + 1);
    EXPECT_EQ(QSettings().value("MainWindowHeight").toInt(), 640);
    // The close was consumed: the window still exists.
    EXPECT_TRUE(TessaryApp::mainWindow());
}

// The plain message box that is open with `caption`, or null.
CommonMsgBoxController* openBox(const QString& caption)
{
    // Goes through the top-level windows of the process and passes over those that are no Quick
    // view, are hidden or have no root item yet. The last check is also what allows the root
    // object to be used below.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* view = qobject_cast<QQuickView*>(window);
        if (!view || !view->isVisible() || !view->rootObject()) {
            continue;
        }
        // A box is recognised by the "controller" property of its QML root. The cast gives null
        // when the property is missing or holds another type, so the main window and other views
        // simply don't match.
        auto* box = qobject_cast<CommonMsgBoxController*>(view->rootObject()->property("controller").value<QObject*>());
        if (box && box->contentCaptionText() == caption) {
            return box;
        }
    }
    return nullptr;
}

// A multi-device upgrade of one wired accessory, started through the real view model as the
// alert window's "Update" starts it; finished by the destructor, since the view model is
// process-wide.
class RunningUpgrade {
public:
    // The order makes the state. The preferences are set first so that the offer is prompted and
    // not installed by itself, then the offer arrives, and only then can it be started and its
    // accessories upgraded. Tests wait for running() afterwards instead of expecting it at once.
    RunningUpgrade() : mViewModel(AppContext::instance()->getViewModelFactory().lock()->getAccessoriesMultiUpgradeViewModel())
    {
        // Offers are prompted, and the user starts the upgrade.
        const auto preferences = AppContext::instance()->getViewModelFactory().lock()->getApplicationConfigureViewModel();
        preferences->setAccessoriesUpdateToastEnabled(true);
        preferences->setAccessoriesAutoUpdateEnabled(false);
        fire(events::AccessoriesMultiUpdateEvent::UpgradeAvailable);
        mViewModel->startUpgrade();
        mViewModel->upgradeSelectedAccessories();
    }
    ~RunningUpgrade() { fire(events::AccessoriesMultiUpdateEvent::UpgradeSuccess); }
    bool running() const { return mViewModel->isUpgradeInProgress(); }

private:
    // Both events carry the same record, so the success sent by the destructor belongs to the
    // accessory that was offered in the constructor. The function passed on refers to the local
    // record and event, and relies on having run before fireOnThread returns.
    void fire(events::AccessoriesMultiUpdateEvent event)
    {
        accessories_multi_upgrade record;
        record.serial = "UPG1";
        record.model = "Varen 461";
        record.version = "2.0";
        record.is_connected_by_wire = true;
        testing_support::FakeAccessoriesManager::fireOnThread(
            [&] { world().accessories->mMultiUpgradeEvent->fire(event, record); });
    }
    std::shared_ptr<holmar::viewModels::IAccessoriesMultiUpgradeViewModel> mViewModel;
};

TEST_F(TessaryAppTest, ClosingDuringAnUpgradeAsksCancelKeepsTheProgramAndProceedQuits)
{
    store("app-initial-startup", "false");
    start();
    const auto window = TessaryApp::mainWindow();
    // The home page's upgrade manager is what reports the upgrade.
    ASSERT_NE(app->mainWindowController()->getController(MainWindowController::Home), nullptr);
    // Being a local of the test, it is destroyed before the fixture deletes the application
    // object, so the closing success event arrives while windows and view models still exist.
    RunningUpgrade upgrade;
    ASSERT_TRUE(processUntil([&] { return upgrade.running(); }));
    const QString caption = QStringLiteral("Firmware update is in progress");
    const int shutdownsBefore = world().core->shutdowns.load();

    // The window manager's close, as the title bar's close button sends it.
    QCloseEvent close;
    QCoreApplication::sendEvent(window.data(), &close);
    ASSERT_TRUE(processUntil([&] { return openBox(caption) != nullptr; }));
    CommonMsgBoxController* box = openBox(caption);
    EXPECT_EQ(box->titleText(), QStringLiteral("Varen Perivox"));
    EXPECT_EQ(box->contentDescriptionText(),
              QStringLiteral("Closing the app may interrupt the update. Are you sure you want to proceed?"));
    // Asked again while the box is open: still one box.
    app->tryToExitApp();
    // Lets a second box, if the repeated request had opened one, come up before the boxes are
    // counted.
    quick_testing::drain();
    int boxes = 0;
    for (QWindow* top : QGuiApplication::topLevelWindows()) {
        // Adds 1 for each visible Quick view, other than the main window, whose content holds an
        // item named "plainBody". The caption is not looked at, so a further plain box with
        // another text would be counted as well. The order of the conditions keeps the later ones
        // from using a null view.
        boxes += top->isVisible() && qobject_cast<QQuickView*>(top) && top != window.data() &&
                 qobject_cast<QQuickView*>(top)->rootObject()->findChild<QQuickItem*>("plainBody");
    }
    EXPECT_EQ(boxes, 1);

    // The tracking pointer becomes null when the controller is deleted. Waiting for that shows
    // that the box has really gone, not merely been hidden, before the test asks again.
    QPointer<CommonMsgBoxController> cancelled = box;
    quick_testing::click(quick_testing::placedItem(box->view()->rootObject(), "secondaryButton"));
    ASSERT_TRUE(processUntil([&] { return !cancelled; }));
    quick_testing::drain();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(world().core->shutdowns.load(), shutdownsBefore);

    // The tray's "Exit" asks the same; this time the answer is Proceed, which ends the loop with 0.
    QTimer::singleShot(0, app.get(), [this] { app->tryToExitApp(); });
    // Queued after the request above and run inside exec(). It goes on processing events itself
    // until the box is there, then presses its button. If no box comes, the assertion leaves only
    // this lambda, and the guard timer below ends the loop with 7.
    QTimer::singleShot(0, app.get(), [&] {
        processUntil([&] { return openBox(caption) != nullptr; });
        CommonMsgBoxController* again = openBox(caption);
        ASSERT_NE(again, nullptr);
        quick_testing::click(quick_testing::placedItem(again->view()->rootObject(), "primaryButton"));
    });
    // Only a guard against a hang: Proceed ends the loop at once.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(world().core->shutdowns.load(), shutdownsBefore + 1);
    // Closes a box that is still open after the loop has ended, so that it does not stay behind
    // for the tests that follow.
    if (CommonMsgBoxController* left = openBox(caption)) {
        left->closeView();
    }
    quick_testing::drain();
}

// Lets a test end the sign-in without going through its pages: it emits the signal that the
// application object reacts to and does not close or hide the window itself.
class TestSignInWindow : public SignInWindow {
public:
    void finish() { emit aboutToClose(); }
};

// A first start that shows a test sign-in window, which it returns.
class FirstStartTest : public TessaryAppTest {
protected:
    // The maker must be set before the start that calls it. The result is null if the start never
    // asked for a sign-in window, which the tests check first. No events are run here, so on
    // return the sign-in window has not drawn and the main window does not exist yet. The tracking
    // pointer later shows when the window is deleted.
    QPointer<TestSignInWindow> startFirstTime()
    {
        store("app-initial-startup", "true");
        TessaryApp::setSignInWindowMaker([this] {
            mSignIn = new TestSignInWindow();
            return mSignIn.data();
        });
        start();
        return mSignIn;
    }

private:
    QPointer<TestSignInWindow> mSignIn;
};

TEST_F(FirstStartTest, HoldsTheMainWindowBackUntilSignInCloses)
{
    const QPointer<TestSignInWindow> signIn = startFirstTime();
    ASSERT_TRUE(signIn);
    EXPECT_TRUE(signIn->isVisible());
    // Made only once the sign-in window has drawn, and hidden behind it.
    EXPECT_FALSE(TessaryApp::mainWindow());
    // The first frame is drawn only when events are processed, so the main window appears during
    // this wait and not before it.
    ASSERT_TRUE(processUntil([] { return TessaryApp::mainWindow() != nullptr; }));
    const auto window = TessaryApp::mainWindow();
    EXPECT_FALSE(window->isVisible());

    // The signal is handled directly: the main window is visible and the setting is written by the
    // time the call returns, without any events being run.
    signIn->finish();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(stored("app-initial-startup"), "false");
    // The sign-in window is deleted later rather than within its own signal. Sending the deferred
    // deletions by their type carries this out here, since no event loop is running that would do
    // it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(signIn);
}

// What needs the main window before the sign-in window has drawn makes it then: closing the
// sign-in shows it, a bring-to-front request shows it over the sign-in; either way once.
class EarlyMainWindowTest : public FirstStartTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EarlyMainWindowTest, MainWindowNeededBeforeTheSignInWindowDrewIsMadeThenAndOnce)
{
    const bool closeSignIn = GetParam();
    const QPointer<TestSignInWindow> signIn = startFirstTime();
    ASSERT_TRUE(signIn);
    // The precondition of both cases: had the sign-in window already drawn, the main window would
    // exist and the test would no longer cover the early path.
    ASSERT_FALSE(TessaryApp::mainWindow());
    bool drawn = false;
    // Both connections are made before the step under test, so that neither an early first frame
    // nor an activation is missed.
    QObject::connect(signIn, &SignInWindow::firstFrameDrawn, [&drawn] { drawn = true; });
    int activations = 0;
    QObject::connect(app.get(), &TessaryApp::mainWindowActived, [&activations] { ++activations; });
    if (closeSignIn) {
        signIn->finish();
    } else {
        app->showMainWindow();
    }
    const auto window = TessaryApp::mainWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(activations, 1);
    if (closeSignIn) {
        quick_testing::drain();
        EXPECT_FALSE(signIn);
    } else {
        // The sign-in window's first frame, when it comes, makes nothing more.
        ASSERT_TRUE(processUntil([&] { return drawn; }));
    }
    // Compared with the pointer kept from before. Had the first window been deleted and another
    // one made, the kept pointer would be null and the comparison would fail.
    EXPECT_EQ(TessaryApp::mainWindow(), window);
    EXPECT_EQ(activations, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, EarlyMainWindowTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "SignInClosed" : "BroughtToFront");
});

TEST_F(TessaryAppTest, FirstStartWithoutASignInWindowShowsTheMainWindow)
{
    // The setting asks for a first start but no maker is set, so there is no window to wait for.
    // The main window must be there and visible as soon as start() returns, before any events are
    // run.
    store("app-initial-startup", "true");
    start();
    EXPECT_TRUE(TessaryApp::mainWindow()->isVisible());
}

TEST_F(TessaryAppTest, AppSingletonIsTheApplicationObject)
{
    store("app-initial-startup", "false");
    start();
    // The component is created in the main window's own engine, so the test sees the same App
    // object as the program's QML.
    QQmlEngine* engine = qmlEngine(root());
    ASSERT_NE(engine, nullptr);
    QQmlComponent component(engine);
    component.setData("import QtQuick\nimport Perivox 1.0\nQtObject { property var app: App; "
                      "property string name: App.applicationName; property var controller: MainWindowController {} }",
                      QUrl());
    // A created component belongs to the caller, hence the owning pointer. When the QML text does
    // not load, the pointer is null and the component's error text is reported.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("app").value<QObject*>(), app.get());
    EXPECT_EQ(object->property("name").toString(), QStringLiteral("Varen Perivox"));
    EXPECT_NE(object->property("controller").value<QObject*>(), nullptr);
}

// Every colour-set name the program's own QML writes as a literal exists in both themes.
TEST_F(TessaryAppTest, EveryColourSetLiteralOfTheProgramsQmlExistsInBothThemes)
{
    store("app-initial-startup", "false");
    start();
    QStringList names;
    // Without the flag for subfolders, only files directly in the folder are listed.
    QDirIterator files(QStringLiteral(":/Qml"), {QStringLiteral("*.qml")}, QDir::Files);
    // Captures the rest of the line after a property whose name ends in ColorSetName, or after a
    // call of getColorSet. Each quoted text in that rest is then taken, so a line such as
    // `ColorSetName: on ? "a" : "b"` gives both a and b. The literal has to stand on the same line
    // as the name.
    const QRegularExpression line(QStringLiteral(R"((ColorSetName\s*:|getColorSet\s*\()(.*))"));
    const QRegularExpression literal(QStringLiteral(R"re("([^"]+)")re"));
    int fileCount = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.fileName().startsWith(QStringLiteral(":/Qml/Main")) || !file.open(QIODevice::ReadOnly)) {
            continue;
        }
        ++fileCount;
        for (const QString& text : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            const auto match = line.match(text);
            if (!match.hasMatch()) {
                continue;
            }
            auto literals = literal.globalMatch(match.captured(2));
            while (literals.hasNext()) {
                names << literals.next().captured(1);
            }
        }
    }
    // Without these two checks the test would pass with nothing examined if the files were moved
    // or the patterns no longer matched.
    EXPECT_GE(fileCount, 2);
    ASSERT_FALSE(names.isEmpty());
    // The colour sets are read again for each name after the theme is switched, so a name that is
    // missing in one theme only is reported together with that theme.
    for (const QString& mode : {QStringLiteral("default"), QStringLiteral("light")}) {
        app->setThemeMode(mode);
        for (const QString& name : names) {
            EXPECT_TRUE(IWApplication::lookUpColorSet(app->getColorSets(), name).isValid())
                << name.toStdString() << " in " << mode.toStdString();
        }
    }
}

TEST(BringToFront, PendingRequestsBringTheWindowUpOnceOnTheGuiThread)
{
    testing_support::TempDataFolder folder{"bring-to-front"};
    int argc = 1;
    char name[] = "Shell_tests";
    char* argv[] = {name, nullptr};
    // The listener's callback is expected on the GUI thread, which needs an application object
    // whose events can be processed; no window is needed for this.
    QCoreApplication loop(argc, argv);
    platform::SingleInstance first("App", folder.str());
    ASSERT_EQ(first.acquire(), platform::SingleInstance::Role::First);
    int raised = 0;
    QThread* raisedOn = nullptr;
    BringToFrontListener listener(first, [&] {
        ++raised;
        raisedOn = QThread::currentThread();
    });

    // A second instance object with the same name and folder plays the later start. It does not
    // acquire the role but only sends requests.
    platform::SingleInstance later("App", folder.str());
    ASSERT_TRUE(later.requestBringToFront());
    ASSERT_TRUE(later.requestBringToFront());
    ASSERT_TRUE(processUntil([&] { return raised > 0; }));
    // One more round of events after the first raise gives a second, surplus one the chance to
    // arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(raisedOn, loop.thread());

    // A request made after the earlier ones were handled must raise the window again, so joining
    // requests applies only to those still pending together.
    ASSERT_TRUE(later.requestBringToFront());
    ASSERT_TRUE(processUntil([&] { return raised > 1; }));
    EXPECT_EQ(raised, 2);
}

TEST(ProgramEntry, ServiceModeEndsAtOnceWithoutLogCoreOrWindow)
{
    StartFolders folders("service");
    const int startsBefore = world().core->starts.load();
    QString debugLines;
    // Qt takes a plain function as message handler, so the lambda can capture nothing and reaches
    // the local string through this static pointer.
    static QString* capture = nullptr;
    capture = &debugLines;
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        *capture += text + QLatin1Char('\n');
    });
    int argc = 1;
    char name[] = "TessaryApp";
    char* argv[] = {name, nullptr};
    const int code = runTessaryApp(argc, argv);
    // The earlier handler is put back before the local string goes out of scope, since later
    // messages would otherwise be written through a dangling pointer.
    qInstallMessageHandler(previous);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(debugLines.contains(QStringLiteral("Run as service, return."))) << debugLines.toStdString();
    EXPECT_EQ(world().core->starts.load(), startsBefore);
    // The data folder may be missing or present but empty; either shows that no log was written.
    EXPECT_FALSE(std::filesystem::exists(folders.data()) && !std::filesystem::is_empty(folders.data()));
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

} // namespace
