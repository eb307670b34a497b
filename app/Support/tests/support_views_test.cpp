// The settings, support and administrator pages and their dialogs in the real program's QML,
// offscreen, through the real application object: keys and clicks go in as a user's would.
// Each test needs a process of its own (CTest runs them so): a page with a scroll view leaves Qt's
// animation timer holding the destroyed engine's jobs, and the next application object in the same
// process crashes on them. The program itself makes one application object.

#include "../../Shell/tests/QuickItemHelpers.h"
#include "../../Shell/tests/ShellTestSupport.h"

#include "AdminActivationController.h"
#include "MainSupportPageController.h"
#include "ReportIssueController.h"
#include "SupportServices.h"

#include "IWQmlViewFactory.h"
#include "WQuickView.h"
#include "holmar/ViewModels/ApplicationSupportViewModel/IApplicationSupportViewModel.h"
#include "testing/Eventually.h"
#include "testing/FakeAccessoriesSettingViewModel.h"
#include "testing/FakeMailProgram.h"
#include "testing/FakeViewModels.h"
#include "testing/qml/Screenshots.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// QtTest types into widgets only; a window gets one key at a time.
void typeText(QWindow* window, const char* text)
{
    for (const char* c = text; *c; ++c) {
        QTest::keyClick(window, *c);
    }
}

// The open window whose QML root has the name.
QPointer<WQuickView> dialog(const char* rootName)
{
    // A QPointer turns null when its window is destroyed, which is how the tests notice that a
    // dialog has closed.
    QPointer<WQuickView> found;
    processUntil([&] {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            auto* view = qobject_cast<WQuickView*>(window);
            // The root object is tested before its name is read, since a view whose QML has not
            // loaded has none. Visible is not enough: a window can be shown before it is exposed
            // and ready to draw.
            if (view && view->isVisible() && view->rootObject() &&
                view->rootObject()->objectName() == QLatin1String(rootName) && view->isExposed()) {
                found = view;
                return true;
            }
        }
        return false;
    });
    // Still null if no window matched, so callers assert on it before using it.
    return found;
}

// The window in both themes, once its pictures have loaded.
void screenshot(QQuickWindow* window, const char* name)
{
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(testing_support::Screenshots::saveBothThemes(window, QLatin1String(name)), QString());
}

class SupportViews : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the suppliers a test installed, and the
    // view models they hold, are dropped while the application object still exists.
    void TearDown() override { setSupportServices({}); }

    MainWindowController& controller() const { return *running.app().mainWindowController(); }
    // Switches the tab through the controller, not by a click. The result can be null, so tests
    // assert on it before looking inside the page.
    QQuickItem* openTab(MainWindowController::TabId tab, const char* pageName)
    {
        controller().selectByTabId(tab);
        return placedItem(running.root(), pageName);
    }

    RunningApp running{"admin"};
};

TEST_F(SupportViews, SettingsPageShowsItsSwitchesAndTheTraySwitchWritesThePreference)
{
    QQuickItem* page = openTab(MainWindowController::Settings, "mainSettingsPage");
    ASSERT_NE(page, nullptr);
    auto* settings = controller().getController(MainWindowController::Settings);
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->property("trayIconEnabled").toBool());
    screenshot(TessaryApp::mainWindow(), "settings_page");

    // The row is found first because "settingSwitch" is not unique to it: the support page's
    // adminSwitch row has an inner item of the same name.
    click(item(item(page, "traySwitch"), "settingSwitch"));
    EXPECT_FALSE(settings->property("trayIconEnabled").toBool());
    // The fallback is true, so a missing key would fail here; reading false proves that the click
    // stored it.
    EXPECT_FALSE(QSettings().value("TrayIconEnabled", true).toBool());

    click(placedItem(page, "lightButton"));
    EXPECT_EQ(running.app().themeMode(), "light");
    click(placedItem(page, "darkButton"));
    // The dark button selects the mode named "default"; there is no "dark" value to expect here.
    EXPECT_EQ(running.app().themeMode(), "default");
}

TEST_F(SupportViews, ActivationThroughTheKeysTurnsAdministratorModeOn)
{
    QQuickItem* page = openTab(MainWindowController::Support, "mainSupportPage");
    ASSERT_NE(page, nullptr);
    screenshot(TessaryApp::mainWindow(), "support_page");
    auto* support = qobject_cast<MainSupportPageController*>(controller().getController(MainWindowController::Support));
    ASSERT_NE(support, nullptr);
    ASSERT_FALSE(support->adminModeEnabled());

    click(item(placedItem(page, "adminSwitch"), "settingSwitch"));
    QPointer<WQuickView> view = dialog("adminActivation");
    ASSERT_FALSE(view.isNull());
    QQuickItem* root = view->rootObject();
    view->requestActivate();
    // Keys go to the item with focus, so typing before the code field has it would lose
    // characters.
    processUntil([&] { return item(root, "codeField")->hasActiveFocus(); });

    // Seventeen characters are typed. The field keeps sixteen, drops the Z, leaves the letters'
    // case alone and shows groups of four with two spaces between them.
    typeText(view.data(), "ABCD1234efgh5678Z");
    EXPECT_EQ(item(root, "codeField")->property("text").toString(), "ABCD  1234  efgh  5678");
    // Return acts as the first press of the primary button: the code is checked and the button
    // changes to "Confirm". The click further down is the second press, which turns the mode on.
    QTest::keyClick(static_cast<QWindow*>(view.data()), Qt::Key_Return);
    EXPECT_EQ(item(root, "primaryButton")->property("text").toString(), "Confirm");
    EXPECT_EQ(item(root, "hint")->property("text").toString(), "Activation code is valid.");
    screenshot(view.data(), "admin_activation");

    click(item(root, "primaryButton"));
    EXPECT_TRUE(support->adminModeEnabled());
    // The mode is already on when the click returns, but the window is destroyed only as events
    // are processed, hence the wait.
    EXPECT_TRUE(processUntil([&] { return view.isNull(); })) << "the dialog closes once the code is stored";
    EXPECT_EQ(world().settings->getToggle("admin-mode-enabled").second, "true");
}

// Collects nothing; the logs are "ready" at once with a zip the test made.
class ReadySupportViewModel : public holmar::viewModels::IApplicationSupportViewModel {
public:
    void initialize() override {}
    std::string getAppVersion() override { return "V"; }
    void checkUpgradeAvailable(const std::string&) override {}
    void downloadInstaller() override {}
    void collectFeedbackLogs(const std::string&) override
    {
        // Reports completion straight from the request, with no collecting in between, and ignores
        // the request's argument.
        fireNotification([this](auto listener) { listener->onLogCollectionCompleted(zip); });
    }
    void cleanFeedbackLogs(const std::string&) override {}
    void collectAccessoryLogs(const std::string&) override {}
    holmar::viewModels::AccessoryLogButton getAccessoryLogButton() override { return {}; }
    void resetAccessoryLogButton() override {}
    std::string getInstallerChecksum() override { return {}; }
    std::string zip;
};

TEST_F(SupportViews, AnInvalidCopyAddressDisablesSendAndAFailedHandOverClosesTheDialog)
{
    testing_support::FakeMailProgram mailProgram;
    // Makes the mail program end with exit code 1, the failed hand-over this test is about.
    mailProgram.exitWith(1);
    auto viewModel = std::make_shared<ReadySupportViewModel>();
    SupportServices services;
    // The shared pointer is captured by value, so each call hands out the same view model and the
    // supplier keeps it alive.
    services.supportViewModel = [viewModel] {
        return std::shared_ptr<holmar::viewModels::IApplicationSupportViewModel>(viewModel);
    };
    setSupportServices(services);

    QQuickItem* page = openTab(MainWindowController::Support, "mainSupportPage");
    click(placedItem(page, "reportButton"));
    QPointer<WQuickView> view = dialog("reportIssueView");
    ASSERT_FALSE(view.isNull());
    QQuickItem* root = view->rootObject();
    QQuickItem* send = placedItem(root, "sendButton");
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(send->isEnabled()) << "no subject yet";

    // The send button goes off, on, off, on: no subject, a subject with no copy address, a
    // malformed address, a valid one. The address is therefore optional, but must be valid once
    // given.
    item(root, "subjectField")->setProperty("text", "Camera froze");
    EXPECT_TRUE(send->isEnabled());
    item(root, "emailField")->setProperty("text", "not an address");
    EXPECT_FALSE(send->isEnabled());
    EXPECT_TRUE(item(root, "emailError")->isVisible());
    item(root, "emailField")->setProperty("text", "it@example.com");
    EXPECT_TRUE(send->isEnabled());

    click(send);
    EXPECT_EQ(mailProgram.runs(), 1u);
    EXPECT_TRUE(processUntil([&] { return view.isNull(); })) << "not handed over: the dialog closes";
}

TEST_F(SupportViews, AdministratorHomeListsTheCameras)
{
    auto settings = std::make_shared<testing_support::FakeAccessoriesSettingViewModel>();
    auto headset = testing_support::makeAccessory("H1", "Varen 462", "Headset");
    auto camera1 = testing_support::makeAccessory("CAM-0001", "Varen Vistora 4K", "Meeting room camera");
    auto camera2 = testing_support::makeAccessory("CAM-0002", "Varen Vistora 1080p", "Desk camera");
    // One headset and two cameras: the headset must be left out of the list, and the cameras
    // differ in their Admin.Secure value.
    settings->setAccessories({{headset, {}},
                              {camera1, {testing_support::makeSetting("Admin.Secure", "3")}},
                              {camera2, {testing_support::makeSetting("Admin.Secure", "1")}}});
    SupportServices services;
    services.settingViewModel = [settings] {
        return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(settings);
    };
    // Unlike the settings supplier above, which shares one object, this one builds a new fake at
    // each call.
    services.multiUpgradeViewModel = [] {
        return std::shared_ptr<holmar::viewModels::IAccessoriesMultiUpgradeViewModel>(
            std::make_shared<testing_support::FakeMultiUpgradeViewModel>());
    };
    setSupportServices(services);

    running.app().setAdminModeEnabled(true);
    // With administrator mode on, the first tab is the administrator home page, so the mode has to
    // be set before this selection.
    controller().selectByIndex(0);
    QQuickItem* page = placedItem(running.root(), "mainAdminHomePage");
    ASSERT_NE(page, nullptr);
    ASSERT_NE(placedItem(page, "adminDevice_CAM-0002"), nullptr);
    // Checked after a camera has appeared, so the headset is not missing merely because the list
    // is still empty.
    EXPECT_EQ(item(page, "adminDevice_H1"), nullptr);
    // The buttons follow the selected camera: this one, whose Admin.Secure is "1", can be secured
    // but not reset.
    click(item(page, "adminDevice_CAM-0002"));
    EXPECT_TRUE(item(page, "secureButton")->isEnabled());
    EXPECT_FALSE(item(page, "resetButton")->isEnabled());
    screenshot(TessaryApp::mainWindow(), "admin_home_page");
}

TEST_F(SupportViews, ActivationDialogTextsFollowTheModeAndTheLastCheck)
{
    // The stored code that verification compares against. The second case differs from it only in
    // the last character, 0 for 8, so its length is right and it fails on content alone; the
    // fourth is rejected with eight characters.
    world().settings->setToggle("admin-activation-code", "ABCD1234efgh5678", FeatureSettingSource::Local, {}, false,
                                TASK_URGENCY_NORMAL);
    struct Case {
        bool verification;
        const char* typed;
        const char* title;
        const char* hint;
        const char* button;
    };
    const Case cases[] = {
        {true, "", "Security Verification", "Enter activation code", "Confirm"},
        {true, "ABCD1234efgh5670", "Security Verification", "Invalid activation code.", "Retry"},
        {false, "", "Admin Mode Activation", "Enter activation code \nLetters and numbers only.", "Continue"},
        {false, "ABCD1234", "Admin Mode Activation", "Invalid activation code.", "Continue"},
    };
    const auto factory = AppContext::instance()->getQmlViewFactory().lock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Made without a parent, so the connection below ties its life to the window: when the
        // view is destroyed, the controller is deleted too.
        auto* activation = new AdminActivationController(nullptr);
        activation->setVerificationMode(c.verification);
        QPointer<WQuickView> view = factory->createQmlDialog("AdminActivation.qml", nullptr, activation, true);
        ASSERT_FALSE(view.isNull());
        QObject::connect(view, &QObject::destroyed, activation, &QObject::deleteLater);
        view->show();
        QQuickItem* root = view->rootObject();
        ASSERT_NE(placedItem(root, "primaryButton"), nullptr);
        // Cases with nothing typed skip the press, so they see the texts from before any check.
        if (*c.typed) {
            activation->setActivationCode(c.typed);
            click(item(root, "primaryButton"));
        }
        // titleText is a property of the root that holds the title item, so the text is read
        // through that item.
        EXPECT_EQ(root->property("titleText").value<QQuickItem*>()->property("text").toString(), c.title);
        EXPECT_EQ(item(root, "hint")->property("text").toString(), c.hint);
        EXPECT_EQ(item(root, "primaryButton")->property("text").toString(), c.button);
        view->close();
        // Waits for this window to be gone before the next case opens its own.
        EXPECT_TRUE(processUntil([&] { return view.isNull(); }));
    }
}

} // namespace
