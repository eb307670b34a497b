// The window manager between the multi-device upgrade view model and its two windows. The view
// model notifies from a device thread, and synchronously on the GUI thread while it closes the
// session, which re-enters the manager in the middle of a close. The windows here are empty views
// of a fixed size: placement and closing do not depend on what they show (the real views are
// driven in the Qt Quick tests).

#include "AccMultiUpgListModel.h"
#include "AccMultiUpgPreViewController.h"
#include "AccMultiUpgViewController.h"
#include "AccMultiUpgViewManager.h"
#include "MultiUpgradeFakes.h"
#include "MultiUpgradeTestApplication.h"

#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"
#include "Utilities/Handle.h"
#include "testing/FakeResourceLoader.h"
#include "testing/LogCapture.h"
#include "testing/ViewModelRig.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

// Qt's entry for input from the window system, which its test library uses too (qtestmouse.h); its
// own helpers cast the application to the widgets' one, which this test does not run.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);
QT_END_NAMESPACE

namespace {

using namespace multi_upgrade_testing;

constexpr int kPromptWidth = 332;
constexpr int kPromptHeight = 180;
constexpr int kWindowWidth = 400;
constexpr int kWindowHeight = 300;

QPropertyAnimation* slideOf(QWindow* view)
{
    return view ? view->findChild<QPropertyAnimation*>() : nullptr;
}

// Runs the slide to its end, as its timer would.
void finishSlide(QWindow* view)
{
    QPropertyAnimation* slide = slideOf(view);
    ASSERT_NE(slide, nullptr) << "no slide running";
    slide->setCurrentTime(slide->duration());
}

// Goes once closed, as the toolkit's views do, and counts the mouse presses it receives. No QML:
// a QML engine runs a loader thread of its own whose hand-overs inside Qt the race detector cannot
// follow.
class ClosingWindow : public QWindow {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            deleteLater();
        }
        return QWindow::event(event);
    }
};

class WindowManagerRig {
public:
    explicit WindowManagerRig(bool adminAtStart = false, QWindow* mainWindow = nullptr)
    {
        ensureApplication();
        configure = std::make_shared<ApplicationConfigureViewModel>(rig.frameworkHandle());
        configure->initialize();
        configure->setAdminModeEnabled(adminAtStart);

        AccMultiUpgViewManager::ViewModels viewModels;
        viewModels.configure = [this] { return std::static_pointer_cast<IApplicationConfigureViewModel>(configure); };
        viewModels.multiUpgrade = [this] {
            return std::static_pointer_cast<IAccessoriesMultiUpgradeViewModel>(upgrades);
        };
        AccMultiUpgViewManager::Windows windows;
        windows.createDialog = [this](const QString& qmlFile, QObject* controller) {
            auto* view = new ClosingWindow();
            const bool prompt = qmlFile == QLatin1String("AccMultiUpgPreView.qml");
            view->resize(prompt ? kPromptWidth : kWindowWidth, prompt ? kPromptHeight : kWindowHeight);
            if (prompt) {
                ++promptsMade;
                promptController = qobject_cast<AccMultiUpgPreViewController*>(controller);
            } else {
                ++windowsMade;
                windowController = qobject_cast<AccMultiUpgViewController*>(controller);
            }
            return QPointer<QWindow>(view);
        };
        windows.texts = [] { return std::make_shared<testing_support::FakeResourceLoader>(); };
        windows.mainWindow = [mainWindow] { return mainWindow; };
                windows.slideDurationMs = 40;
        manager = std::make_unique<AccMultiUpgViewManager>(viewModels, windows, nullptr);
        manager->initialize();
        drain();
    }
    // The manager ends the windows it left open.
    ~WindowManagerRig()
    {
        manager.reset();
        drain();
    }

    void setAdminMode(bool enabled)
    {
        std::thread([this, enabled] { configure->setAdminModeEnabled(enabled); }).join();
        drain();
    }

    testing_support::ViewModelRig rig;
    std::shared_ptr<ApplicationConfigureViewModel> configure;
    std::shared_ptr<RecordingMultiUpgradeViewModel> upgrades = std::make_shared<RecordingMultiUpgradeViewModel>();
    std::unique_ptr<AccMultiUpgViewManager> manager;
    int promptsMade = 0;
    int windowsMade = 0;
    QPointer<AccMultiUpgPreViewController> promptController;
    QPointer<AccMultiUpgViewController> windowController;
};

enum class Act {
    Prompt,               // a prompt model from the device thread
    SlideEnds,            // the prompt's slide reaches its end
    Window,               // a window model with two rows from the device thread
    ProgramClosesPrompt,  // preAlertClosed from the device thread
    ProgramClosesWindow,  // alertClosed from the device thread
    UserClosesPrompt,     // the header's close button
    UserClosesWindow,
    PrimaryButton,
    AdminOn,
    AdminOff,
};

struct Step {
    Act act;
    bool promptOpen;
    bool windowOpen;
    int promptsMade;
    int windowsMade;
    std::vector<std::string> calls; // all view model calls so far
};

struct Sequence {
    const char* name;
    bool adminAtStart;
    std::vector<Step> steps;
};

void perform(WindowManagerRig& r, Act act, int step)
{
    const std::string title = "Offer " + std::to_string(step);
    switch (act) {
    case Act::Prompt:
        r.upgrades->notifyFromDeviceThread([title](auto l) { l->onPreAlertModelChanged(makePrompt(title)); });
        break;
    case Act::SlideEnds:
        finishSlide(r.manager->preAlertView());
        break;
    case Act::Window:
        r.upgrades->notifyFromDeviceThread(
            [](auto l) { l->onAlertModelChanged(makeWindow({makeRow("S1", "Varen 462"), makeRow("S2", "Varen 142")})); });
        break;
    case Act::ProgramClosesPrompt:
        r.upgrades->notifyFromDeviceThread([](auto l) { l->onPreAlertClosed(); });
        break;
    case Act::ProgramClosesWindow:
        r.upgrades->notifyFromDeviceThread([](auto l) { l->onAlertClosed(); });
        break;
    case Act::UserClosesPrompt:
        ASSERT_TRUE(r.manager->preAlertView());
        r.manager->preAlertView()->close();
        break;
    case Act::UserClosesWindow:
        ASSERT_TRUE(r.manager->alertView());
        r.manager->alertView()->close();
        break;
    case Act::PrimaryButton:
        ASSERT_TRUE(r.promptController);
        r.promptController->onPrimaryButtonClicked();
        break;
    case Act::AdminOn:
        r.setAdminMode(true);
        break;
    case Act::AdminOff:
        r.setAdminMode(false);
        break;
    }
    drain();
}

using Calls = std::vector<std::string>;

const Sequence kSequences[] = {
    {"SecondPromptModelChangesContentOnly", false,
     {{Act::Prompt, true, false, 1, 0, {}},
      {Act::SlideEnds, true, false, 1, 0, {}},
      {Act::Prompt, true, false, 1, 0, {}}}},
    {"SecondWindowModelAddsNothing", false,
     {{Act::Window, false, true, 0, 1, {}}, {Act::Window, false, true, 0, 1, {}}}},
    {"UserClosingThePromptIsADismissal", false,
     {{Act::Prompt, true, false, 1, 0, {}},
      {Act::SlideEnds, true, false, 1, 0, {}},
      {Act::UserClosesPrompt, false, false, 1, 0, {"close"}}}},
    {"UserClosingAPromptStillSlidingIsADismissal", false,
     {{Act::Prompt, true, false, 1, 0, {}}, {Act::UserClosesPrompt, false, false, 1, 0, {"close"}}}},
    {"ProgramClosingThePromptIsNoDismissal", false,
     {{Act::Prompt, true, false, 1, 0, {}},
      {Act::SlideEnds, true, false, 1, 0, {}},
      {Act::ProgramClosesPrompt, false, false, 1, 0, {}}}},
    {"ClosingAfterThePrimaryButtonIsNoDismissal", false,
     {{Act::Prompt, true, false, 1, 0, {}},
      {Act::SlideEnds, true, false, 1, 0, {}},
      {Act::PrimaryButton, true, false, 1, 0, {"start"}},
      {Act::UserClosesPrompt, false, false, 1, 0, {"start"}},
      {Act::Window, false, true, 1, 1, {"start"}}}},
    {"PromptHiddenWhileSlidingAfterAProgramCloseIsNotReported", false,
     {{Act::Prompt, true, false, 1, 0, {}},
      {Act::SlideEnds, true, false, 1, 0, {}},
      {Act::ProgramClosesPrompt, false, false, 1, 0, {}},
      {Act::Prompt, true, false, 2, 0, {}},
      {Act::UserClosesPrompt, false, false, 2, 0, {}},
      // Once a slide has ended, the user's close counts again.
      {Act::Prompt, true, false, 3, 0, {}},
      {Act::SlideEnds, true, false, 3, 0, {}},
      {Act::UserClosesPrompt, false, false, 3, 0, {"close"}}}},
    {"EveryHidingOfTheWindowIsReported", false,
     {{Act::Window, false, true, 0, 1, {}},
      {Act::UserClosesWindow, false, false, 0, 1, {"close"}},
      {Act::Window, false, true, 0, 2, {"close"}},
      // The report re-enters alertClosed from inside the close; both windows close once.
      {Act::ProgramClosesWindow, false, false, 0, 2, {"close", "close"}}}},
    {"UserClosingTheWindowClosesThePromptThroughTheViewModel", false,
     {{Act::Prompt, true, false, 1, 0, {}},
      {Act::SlideEnds, true, false, 1, 0, {}},
      {Act::Window, true, true, 1, 1, {}},
      {Act::UserClosesWindow, false, false, 1, 1, {"close"}}}},
    {"AdminModeClosesBothAndBlocksUntilItIsOff", false,
     {{Act::Prompt, true, false, 1, 0, {}},
      {Act::SlideEnds, true, false, 1, 0, {}},
      {Act::Window, true, true, 1, 1, {}},
      {Act::AdminOn, false, false, 1, 1, {"close"}},
      {Act::Prompt, false, false, 1, 1, {"close"}},
      {Act::Window, false, false, 1, 1, {"close"}},
      {Act::AdminOff, false, false, 1, 1, {"close"}},
      {Act::Prompt, true, false, 2, 1, {"close"}},
      {Act::Window, true, true, 2, 2, {"close"}}}},
    {"AdminModeOnAtStartShowsNothingUntilOff", true,
     {{Act::Prompt, false, false, 0, 0, {}},
      {Act::Window, false, false, 0, 0, {}},
      {Act::AdminOff, false, false, 0, 0, {}},
      {Act::Prompt, true, false, 1, 0, {}},
      {Act::Window, true, true, 1, 1, {}}}},
};

class WindowSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(WindowSequence, FollowsTheViewModel)
{
    const Sequence& sequence = GetParam();
    WindowManagerRig r(sequence.adminAtStart);
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
        const Step& step = sequence.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        const QPoint promptBefore = r.manager->preAlertView() ? r.manager->preAlertView()->position() : QPoint();
        const bool promptWasOpen = r.manager->preAlertView();
        perform(r, step.act, int(i));
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_EQ(bool(r.manager->preAlertView()), step.promptOpen);
        EXPECT_EQ(bool(r.manager->alertView()), step.windowOpen);
        EXPECT_EQ(r.promptsMade, step.promptsMade);
        EXPECT_EQ(r.windowsMade, step.windowsMade);
        EXPECT_EQ(r.upgrades->calls(), step.calls);
        if (step.act == Act::Prompt && promptWasOpen) {
            // Only the content follows: no move, no new slide.
            EXPECT_EQ(r.manager->preAlertView()->position(), promptBefore);
            EXPECT_EQ(slideOf(r.manager->preAlertView()), nullptr);
            ASSERT_TRUE(r.promptController);
            EXPECT_EQ(r.promptController->accToUpgTitleText().toStdString(), "Offer " + std::to_string(i));
        }
        if (step.act == Act::Window && r.windowController) {
            EXPECT_EQ(r.windowController->getModel()->rowCount(), 2) << "rows are added once";
        }
    }
    // A closed window's controller goes with its view.
    if (!r.manager->preAlertView()) {
        EXPECT_FALSE(r.promptController);
    }
    if (!r.manager->alertView()) {
        EXPECT_FALSE(r.windowController);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WindowSequence, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

TEST(WindowManagerPlacement, PromptSlidesUpIntoTheCornerAndStaysAnchoredToTheBottom)
{
    for (const bool withMainWindow : {true, false}) {
        SCOPED_TRACE(withMainWindow ? "on the main window's screen" : "on its own screen");
        ensureApplication();
        // Offscreen there is one screen, so both choices give the same geometry here; with several
        // screens the main window's wins.
        QWindow mainWindow;
        WindowManagerRig r(false, withMainWindow ? &mainWindow : nullptr);
        r.upgrades->notifyFromDeviceThread([](auto l) { l->onPreAlertModelChanged(makePrompt("Offer")); });
        // Delivered without running timers, and held still: the slide is checked where it starts.
        QCoreApplication::sendPostedEvents();
        QWindow* prompt = r.manager->preAlertView();
        ASSERT_NE(prompt, nullptr);
        QPropertyAnimation* slide = slideOf(prompt);
        ASSERT_NE(slide, nullptr);
        slide->pause();
        drain();
        const QRect g = prompt->screen()->geometry();
        EXPECT_TRUE(prompt->isVisible());
        EXPECT_TRUE(prompt->flags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(prompt->position(), QPoint(g.x() + g.width() - kPromptWidth - 60, g.y() + g.height() - 1))
            << "starts at the bottom edge";
        EXPECT_EQ(slide->propertyName(), "y");
        EXPECT_EQ(slide->duration(), 40);
        EXPECT_EQ(slide->endValue().toInt(), g.y() + g.height() - kPromptHeight - 80);

        // Growing while it slides moves nothing now, and is made good once the slide ends.
        prompt->setHeight(kPromptHeight + 30);
        drain();
        EXPECT_EQ(prompt->y(), g.y() + g.height() - 1);
        finishSlide(prompt);
        EXPECT_EQ(prompt->position(), QPoint(g.x() + g.width() - kPromptWidth - 60,
                                             g.y() + g.height() - (kPromptHeight + 30) - 80));
        drain();
        EXPECT_EQ(slideOf(prompt), nullptr) << "the slide deletes itself";

        // Once in place, every height change keeps the bottom edge where it is.
        prompt->setHeight(kPromptHeight - 50);
        drain();
        EXPECT_EQ(prompt->position(), QPoint(g.x() + g.width() - kPromptWidth - 60,
                                             g.y() + g.height() - (kPromptHeight - 50) - 80));
    }
}

TEST(WindowManagerPlacement, UpgradeWindowIsCentredAndReCentredWhenItsHeightChanges)
{
    for (const bool withMainWindow : {true, false}) {
        SCOPED_TRACE(withMainWindow ? "on the main window's screen" : "on its own screen");
        ensureApplication();
        QWindow mainWindow;
        WindowManagerRig r(false, withMainWindow ? &mainWindow : nullptr);
        r.upgrades->notifyFromDeviceThread([](auto l) { l->onAlertModelChanged(makeWindow({makeRow("S1", "A")})); });
        drain();
        QWindow* window = r.manager->alertView();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        const QPoint c = window->screen()->geometry().center();
        EXPECT_EQ(window->position(), QPoint(c.x() - kWindowWidth / 2, c.y() - kWindowHeight / 2));

        window->setHeight(kWindowHeight + 101);
        drain();
        EXPECT_EQ(window->position(), QPoint(c.x() - kWindowWidth / 2, c.y() - (kWindowHeight + 101) / 2));
    }
}

// The first start's sign-in window is application-modal; an upgrade window that opens while it is
// up shows above it and must still take the user's clicks.
TEST(WindowManagerRouting, UpgradeWindowsOpenedUnderAnApplicationModalWindowTakeClicks)
{
    ensureApplication();
    QWindow signIn;
    signIn.setModality(Qt::ApplicationModal);
    signIn.resize(200, 200);
    signIn.show();
    drain();
    ASSERT_EQ(QGuiApplication::modalWindow(), &signIn);

    WindowManagerRig r;
    r.upgrades->notifyFromDeviceThread([](auto l) { l->onPreAlertModelChanged(makePrompt("Offer")); });
    r.upgrades->notifyFromDeviceThread([](auto l) { l->onAlertModelChanged(makeWindow({makeRow("S1", "A")})); });
    drain();
    for (QWindow* view : {static_cast<QWindow*>(r.manager->preAlertView()), static_cast<QWindow*>(r.manager->alertView())}) {
        ASSERT_NE(view, nullptr);
        auto* window = static_cast<ClosingWindow*>(view);
        // Through the window system's queue, where Qt drops input to windows a modal one blocks.
        const QPointF inside(10, 10);
        qt_handleMouseEvent(window, inside, window->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                            QEvent::MouseButtonPress, Qt::NoModifier, 1);
        qt_handleMouseEvent(window, inside, window->mapToGlobal(inside), Qt::NoButton, Qt::LeftButton,
                            QEvent::MouseButtonRelease, Qt::NoModifier, 2);
        drain();
        EXPECT_EQ(window->presses, 1) << "the modal window blocked the click";
    }
}

TEST(WindowManagerRouting, UserAnswersReachTheViewModel)
{
    WindowManagerRig r;
    r.upgrades->notifyFromDeviceThread([](auto l) { l->onPreAlertModelChanged(makePrompt("Offer")); });
    r.upgrades->notifyFromDeviceThread(
        [](auto l) { l->onAlertModelChanged(makeWindow({makeRow("S1", "A"), makeRow("S2", "B")})); });
    drain();
    ASSERT_TRUE(r.promptController);
    ASSERT_TRUE(r.windowController);

    r.promptController->menuAction(QVariant::fromValue(PreAlertMenuActionType::DisableAutoUpdate));
    AccMultiUpgListModel& rows = *r.windowController->getModel();
    rows.setData(rows.index(1), false, AccMultiUpgListModel::IsChecked);
    r.windowController->onSelDeselButtonClicked();
    r.windowController->onContinueButtonClicked();
    EXPECT_EQ(r.upgrades->calls(), (Calls{"menu:2", "select:S2:0", "selectAll", "upgrade"}));

    // Progress from the device thread reaches the open windows.
    auto progressing = makeRow("S1", "A");
    progressing.upgradePercentage = 42;
    r.upgrades->notifyFromDeviceThread([progressing](auto l) {
        l->onPreAlertTitleChanged("Installing");
        l->onPreAlertUpgPercentageChanged(12);
        l->onUpdateAlertItem(progressing);
        l->onDelUpgAlertItem("S2");
        l->onAlertBannerChanged({"ok", "Done", "label-primary-text", "banner", true});
        l->onAlertContinueBtnChanged(AccessoriesMultiUpgButton("Close"));
    });
    drain();
    EXPECT_EQ(r.promptController->accToUpgTitleText(), "Installing");
    EXPECT_EQ(r.promptController->upgradePercentage(), 12);
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.data(rows.index(0), AccMultiUpgListModel::UpgradePercentage).toInt(), 42);
    EXPECT_EQ(r.windowController->bannerText(), "Done");
    EXPECT_EQ(r.windowController->continueBtnText(), "Close");
}

// The program quits with the prompt and the upgrade window up: both end with the manager, and
// their controllers with them, though no event loop runs after.
TEST(WindowManagerRouting, WindowsStillUpEndWithTheManager)
{
    WindowManagerRig r;
    r.upgrades->notifyFromDeviceThread([](auto l) { l->onPreAlertModelChanged(makePrompt("Offer")); });
    r.upgrades->notifyFromDeviceThread([](auto l) { l->onAlertModelChanged(makeWindow({makeRow("S1", "A")})); });
    drain();
    const QPointer<QWindow> views[] = {r.manager->preAlertView(), r.manager->alertView()};
    const QPointer<QObject> controllers[] = {r.promptController.data(), r.windowController.data()};
    for (const auto& view : views) {
        ASSERT_TRUE(view);
    }
    for (const auto& controller : controllers) {
        ASSERT_TRUE(controller);
    }
    const auto callsBefore = r.upgrades->calls();

    r.manager.reset();

    for (const auto& view : views) {
        EXPECT_FALSE(view);
    }
    for (const auto& controller : controllers) {
        EXPECT_FALSE(controller) << "deleted at once, not left to an event loop";
    }
    EXPECT_EQ(r.upgrades->calls(), callsBefore) << "closing for the quit is no answer of the user's";
}

TEST(WindowManagerRouting, WithoutAViewModelTheManagerStaysInert)
{
    ensureApplication();
    int made = 0;
    AccMultiUpgViewManager::Windows windows;
    windows.createDialog = [&made](const QString&, QObject*) {
        ++made;
        return QPointer<QWindow>();
    };
    AccMultiUpgViewManager manager(AccMultiUpgViewManager::ViewModels{}, windows, nullptr);
    manager.initialize();
    EXPECT_FALSE(manager.isUpgradeInProgress());
    // Notifications arriving anyway, and a view factory that makes nothing, leave no window.
    manager.preAlertModelChanged(makePrompt("Offer"));
    manager.alertModelChanged(makeWindow({}));
    drain();
    EXPECT_EQ(made, 2);
    EXPECT_FALSE(manager.preAlertView());
    EXPECT_FALSE(manager.alertView());
}

// A core that has gone answers every call with an expired reference; from a Qt slot that would end
// the program, so the manager logs it and carries on.
TEST(WindowManagerRouting, GoneServicesAreLoggedNotThrownIntoQt)
{
    auto& log = testing_support::LogCapture::instance();
    log.clear();
    class GoneCore : public RecordingMultiUpgradeViewModel {
    public:
        void startUpgrade() override { throw dovra::expired_reference_exception("ICoreFramework"); }
    };
    WindowManagerRig r;
    r.upgrades = std::make_shared<GoneCore>();
    auto createDialog = [](const QString&, QObject*) -> QPointer<QWindow> {
        throw dovra::expired_reference_exception("IWQmlViewFactory");
    };
    AccMultiUpgViewManager::ViewModels viewModels;
    viewModels.multiUpgrade = [&r] { return std::static_pointer_cast<IAccessoriesMultiUpgradeViewModel>(r.upgrades); };
    AccMultiUpgViewManager::Windows windows;
    windows.createDialog = createDialog;
    AccMultiUpgViewManager manager(viewModels, windows, nullptr);
    manager.initialize();
    manager.preAlertModelChanged(makePrompt("Offer"));
    manager.alertModelChanged(makeWindow({}));
    drain();
    EXPECT_FALSE(manager.preAlertView());
    EXPECT_FALSE(manager.alertView());
    EXPECT_EQ(log.count("IWQmlViewFactory reference has expired", "Error"), 2u);

    manager.preAlertContinue();
    EXPECT_EQ(log.count("ICoreFramework reference has expired", "Error"), 1u);
}

} // namespace
