// When the data folder says "first start" (no stores) but the stores, once open, say the sign-in is
// done (they were kept elsewhere, or made by another build), the sign-in window shown before the
// core answered goes without storing anything and the main window comes up. A program of its own:
// the composition root is made once per process.

#include "CoreGate.h"
#include "../QuickTestHelpers.h"

#include <gtest/gtest.h>

namespace {

using quick_testing::processUntil;

TEST(FirstWindowCorrected, SignInShownBeforeTheCoreGoesWhenTheStoresSayItIsDone)
{
    shell_testing::storeInitialStartup("false");
    StartFolders folders;
    const auto core = std::make_shared<shell_testing::GatedCore>();
    shell_testing::useCore(core);
    QPointer<SignInWindow> signIn;
    int closings = 0;
    TessaryApp::setSignInWindowMaker([&] {
        signIn = new SignInWindow();
        QObject::connect(signIn, &SignInWindow::aboutToClose, [&closings] { ++closings; });
        return signIn.data();
    });

    auto app = std::make_unique<TessaryApp>(testArgc(), testArgv());

    ASSERT_TRUE(core->gate.waitUntilHeld());
    ASSERT_NO_FATAL_FAILURE(shell_testing::expectSignInAheadOfTheMainWindow(signIn));
    const QPointer<WQuickView> window = TessaryApp::mainWindow();
    ASSERT_TRUE(window);

    core->gate.open();

    ASSERT_TRUE(processUntil([&] { return !signIn && window->isVisible(); }));
    EXPECT_EQ(closings, 0);
    EXPECT_EQ(shell_testing::signInDueSetting(), QVariant(false));
    EXPECT_TRUE(app->mainWindowController()->ready());

    shell_testing::endStart(app);
}

} // namespace
