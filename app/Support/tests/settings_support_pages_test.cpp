/*
 * Checks the settings and support page controllers by calling them directly, without loading their
 * QML. Each test gets a fresh ConfigureWorld, and the tests compare the page's property, the
 * number of change signals and the value that was stored. View model announcements reach a page
 * through the event queue, so sendPostedEvents stands between a change and the check that depends
 * on it. The settings fixture also redirects QSettings before a test body makes a page.
 */
#include "AdminActivationController.h"
#include "MainSettingsPageController.h"
#include "MainSupportPageController.h"
#include "SupportTestSupport.h"

#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using support_testing::ConfigureWorld;

// Qt settings in a config folder of the test's own.
class ScopedQtSettings {
public:
    // setPath affects only QSettings objects made after it, so this has to run before a page or a
    // test makes one. The two names pick the file a plain QSettings() opens: Varen/Varen
    // Perivox.conf below the folder.
    ScopedQtSettings()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(mFolder.str()));
        QCoreApplication::setOrganizationName(QStringLiteral("Varen"));
        QCoreApplication::setApplicationName(QStringLiteral("Varen Perivox"));
    }
    const testing_support::TempDataFolder& folder() const { return mFolder; }

private:
    // Initialised before the constructor body, so the folder's path is known when setPath needs
    // it.
    testing_support::TempDataFolder mFolder{"support-settings"};
};

class SettingsPage : public ::testing::Test {
protected:
    ConfigureWorld world;
    ScopedQtSettings qtSettings;
};

TEST_F(SettingsPage, WritingTheCurrentValueChangesNothingAndEmitsNothing)
{
    world.viewModel->setAccessoriesAutoUpdateEnabled(true);
    world.viewModel->setAccessoriesUpdateToastEnabled(false);
    QSettings().setValue("TrayIconEnabled", false);
    MainSettingsPageController page;
    QCoreApplication::sendPostedEvents();
    // Must come after the seeding above, whose writes could otherwise make the final getToggles
    // check fail.
    world.rig.settings->clearToggles();

    struct Case {
        const char* name;
        std::function<void()> writeCurrent;
        const char* signal;
    };
    const Case cases[] = {
        {"tray", [&] { page.setTrayIconEnabled(false); }, SIGNAL(trayIconEnabledChanged())},
        {"auto update", [&] { page.setAccAutoUpgEnabled(true); }, SIGNAL(accAutoUpgEnabledChanged())},
        {"toast", [&] { page.setAccUpdateToastEnabled(false); }, SIGNAL(accUpdateToastEnabledChanged())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy spy(&page, c.signal);
        c.writeCurrent();
        // An announcement that is only queued would be missed if the count were read before this.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(spy.count(), 0);
    }
    EXPECT_TRUE(world.rig.settings->getToggles().empty()) << "a setting was written";
    EXPECT_FALSE(page.trayIconEnabled());
    EXPECT_TRUE(page.accAutoUpgEnabled());
    EXPECT_FALSE(page.accUpdateToastEnabled());
}

// The inner block destroys the first page before the next is made, so the page object cannot carry
// the value over.
TEST_F(SettingsPage, TrayIconPreferenceIsKeptInTheConfigFolderAndReadByTheNextPage)
{
    {
        MainSettingsPageController page;
        EXPECT_TRUE(page.trayIconEnabled()) << "default";
        QSignalSpy spy(&page, &MainSettingsPageController::trayIconEnabledChanged);
        page.setTrayIconEnabled(false);
        EXPECT_EQ(spy.count(), 1);
    }
    // QSettings writes to disk lazily. Objects for the same file in one process share their
    // pending changes, so syncing a new one puts the page's write on disk for the search below.
    QSettings().sync();
    bool found = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(qtSettings.folder().path())) {
        found = found || (entry.is_regular_file() && entry.path().filename() == "Varen Perivox.conf");
    }
    EXPECT_TRUE(found) << "the preference is not under the test's config folder";
    MainSettingsPageController next;
    EXPECT_FALSE(next.trayIconEnabled());
}

TEST_F(SettingsPage, UpdatePreferencesReachTheViewModelAndItsAnnouncementComesBackQueued)
{
    MainSettingsPageController page;
    QSignalSpy autoSpy(&page, &MainSettingsPageController::accAutoUpgEnabledChanged);
    QSignalSpy toastSpy(&page, &MainSettingsPageController::accUpdateToastEnabledChanged);

    page.setAccAutoUpgEnabled(true);
    page.setAccUpdateToastEnabled(true);
    EXPECT_EQ(world.rig.stored("accessories-auto-update-enabled"), "true");
    EXPECT_EQ(world.rig.stored("accessories-update-toast-enabled"), "true");
    // The auto update signal counts 1 from the setter itself, 2 once the queued announcement is
    // delivered and 3 after the change made through the view model below.
    EXPECT_EQ(autoSpy.count(), 1) << "the view model's announcement must wait for the event loop";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(autoSpy.count(), 2);
    EXPECT_EQ(toastSpy.count(), 1);

    // A change made elsewhere is followed too.
    world.viewModel->setAccessoriesAutoUpdateEnabled(false);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(page.accAutoUpgEnabled());
    EXPECT_EQ(autoSpy.count(), 3);
}

class SupportPage : public ::testing::Test {
protected:
    ConfigureWorld world;
};

TEST_F(SupportPage, TurningOnOpensTheActivationDialogAndTheModeFollowsOnlyAFinishedActivation)
{
    MainSupportPageController page;
    QSignalSpy spy(&page, &MainSupportPageController::adminModeEnabledChanged);
    page.trySetAdminModeEnabled(true);
    ASSERT_EQ(world.factory->dialogs.size(), 1u);
    EXPECT_EQ(world.factory->dialogs[0].file, "AdminActivation.qml");
    EXPECT_FALSE(page.adminModeEnabled());
    EXPECT_EQ(spy.count(), 0);

    auto* activation = qobject_cast<AdminActivationController*>(world.factory->dialogs[0].controller.data());
    ASSERT_NE(activation, nullptr);
    EXPECT_FALSE(activation->verificationMode());
    activation->setActivationCode("ABCD1234efgh5678");
    // The first press checks the code, the second confirms it.
    activation->primaryButtonClicked();
    activation->primaryButtonClicked();
    EXPECT_TRUE(page.adminModeEnabled());
    EXPECT_EQ(world.rig.stored("admin-mode-enabled"), "true");
    EXPECT_EQ(spy.count(), 1);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(spy.count(), 2) << "the view model's announcement follows";

    // Already on: no second dialog.
    page.trySetAdminModeEnabled(true);
    EXPECT_EQ(world.factory->dialogs.size(), 1u);

    // The window going deletes its controller.
    world.factory->windows.clear();
    // No event loop is running here, and a plain sendPostedEvents() would leave a deleteLater
    // request pending, so the event type is named.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(world.factory->dialogs[0].controller.isNull());
}

TEST_F(SupportPage, ClosingTheActivationEarlyLeavesTheModeOff)
{
    MainSupportPageController page;
    page.trySetAdminModeEnabled(true);
    world.factory->windows.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(page.adminModeEnabled());
    // Nothing was written at all, unlike turning the mode off, which stores "false".
    EXPECT_EQ(world.rig.stored("admin-mode-enabled"), std::nullopt);
}

TEST_F(SupportPage, TurningOffAsksNoCodeAndWipesTheStoredOne)
{
    world.viewModel->setAdminActivationCode("ABCD1234efgh5678");
    world.viewModel->setAdminModeEnabled(true);
    MainSupportPageController page;
    ASSERT_TRUE(page.adminModeEnabled());

    page.trySetAdminModeEnabled(false);
    EXPECT_TRUE(world.factory->dialogs.empty());
    EXPECT_FALSE(page.adminModeEnabled());
    EXPECT_EQ(world.viewModel->getAdminActivationCode(), "");
    EXPECT_EQ(world.rig.stored("admin-mode-enabled"), "false");
}

TEST_F(SupportPage, AModeChangeMadeElsewhereReachesThePage)
{
    MainSupportPageController page;
    QSignalSpy spy(&page, &MainSupportPageController::adminModeEnabledChanged);
    world.viewModel->setAdminModeEnabled(true);
    EXPECT_FALSE(page.adminModeEnabled()) << "queued";
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(page.adminModeEnabled());
    // One signal here, against two when the page makes the change itself: the queued announcement
    // is the only source.
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(SupportPage, WithoutTheSupportViewModelNoReportDialogOpens)
{
    world.factory->makeWindows = false;
    MainSupportPageController page;
    // No support view model: the report cannot be made and nothing is opened.
    SupportServices services = supportServices();
    // Only this supplier is replaced in the copy of the current services. It throws instead of
    // returning null, so reportAnIssue has to catch the exception: one that escaped would fail the
    // test.
    services.supportViewModel = []() -> std::shared_ptr<holmar::viewModels::IApplicationSupportViewModel> {
        throw dovra::expired_reference_exception("IApplicationSupportViewModel");
    };
    setSupportServices(services);
    page.reportAnIssue();
    EXPECT_TRUE(world.factory->dialogs.empty());
}

} // namespace
