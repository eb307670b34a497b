// A later start whose main window is closed while the core's start is held at a gate: the window
// goes at once, and once the core has answered the program stays in the tray, as closing does
// after start when the tray is on. A program of its own: the composition root is made once per
// process.

#include "CoreGate.h"
#include "../QuickTestHelpers.h"

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(CloseBeforeCore, TheMainWindowClosedBeforeTheCoreAnswersStaysInTheTrayOnceTheSettingIsKnown)
{
    shell_testing::storeInitialStartup("false");
    StartFolders folders;
    shell_testing::markStartedBefore(folders, false);
    QSettings().setValue("TrayIconEnabled", true);
    QSettings().sync();
    TessaryApp::setSystemTrayCheck([] { return true; });
    const auto core = std::make_shared<shell_testing::GatedCore>();
    shell_testing::useCore(core);

    auto app = std::make_unique<TessaryApp>(testArgc(), testArgv());
    ASSERT_TRUE(core->gate.waitUntilHeld());
    const QPointer<WQuickView> window = TessaryApp::mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->isVisible());
    const QPointer<MainWindowController> controller = app->mainWindowController();
    ASSERT_TRUE(controller);
    ASSERT_FALSE(controller->ready());
    QSignalSpy hidden(app.get(), &TessaryApp::mainWindowInactived);

    // Closed inside the event loop, as a user closes it: quitting would end the loop with 0 there
    // or as the program handles the core's answer. The test's own end comes after that answer,
    // once the window has its view models.
    bool hiddenAtOnce = false;
    QTimer::singleShot(0, window, [&] {
        window->close();
        hiddenAtOnce = !window->isVisible() && hidden.count() == 1;
        core->gate.open();
    });
    QObject::connect(controller, &MainWindowController::readyChanged, controller,
                     [] { QTimer::singleShot(0, [] { QCoreApplication::exit(7); }); });
    // Only a guard against a hang.
    QTimer::singleShot(120000, [] { QCoreApplication::exit(9); });
    EXPECT_EQ(QCoreApplication::exec(), 7);

    EXPECT_TRUE(hiddenAtOnce);
    EXPECT_TRUE(controller->ready());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(hidden.count(), 1);

    TessaryApp::setSystemTrayCheck({});
    shell_testing::endStart(app);
}

} // namespace
