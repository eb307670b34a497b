// A first start (no stores yet) shows the sign-in window while the core's start is held at a gate,
// the main window held back behind it. Closing it before the core answers brings the main window
// up at once, and the closing is stored once the core can take it, even when the core's start
// reports a failure (the window then runs on with what the core offers, as before). A program of
// its own: the composition root is made once per process.

#include "CoreGate.h"
#include "../QuickTestHelpers.h"

#include <gtest/gtest.h>

namespace {

using quick_testing::processUntil;

std::string stored(const std::string& key)
{
    return world().settings->getToggle(key).second;
}

TEST(FirstStartBeforeCore, SignInShowsAtOnceAndItsClosingIsStoredWhenAFailedCoreStartAnswers)
{
    StartFolders folders;
    const auto core = std::make_shared<shell_testing::GatedCore>(false);
    QPointer<shell_testing::TestSignInWindow> signIn;
    auto app = shell_testing::startFirstTimeAtTheGate(core, signIn);
    ASSERT_NO_FATAL_FAILURE(shell_testing::expectSignInAheadOfTheMainWindow(QPointer<SignInWindow>(signIn.data())));
    const QPointer<WQuickView> window = TessaryApp::mainWindow();
    ASSERT_TRUE(window);
    const QPointer<MainWindowController> controller = app->mainWindowController();
    ASSERT_TRUE(controller);
    EXPECT_FALSE(controller->ready());

    signIn->finish();
    EXPECT_TRUE(window->isVisible());
    // The stores are not open yet: nothing could be written.
    EXPECT_EQ(stored("app-initial-startup"), "true");
    EXPECT_EQ(shell_testing::signInDueSetting(), QVariant(false));

    core->gate.open();

    ASSERT_TRUE(processUntil([&] { return controller->ready(); }));
    EXPECT_EQ(stored("app-initial-startup"), "false");
    EXPECT_TRUE(window->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(signIn);
    EXPECT_NE(controller->getController(MainWindowController::About), nullptr);

    shell_testing::endStart(app);
}

} // namespace
