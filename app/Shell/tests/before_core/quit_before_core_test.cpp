// A first-start sign-in closed before the core answers, in a program that then quits before its
// event loop has told the windows that the core started: the quit path stores the closing, so the
// next start does not ask again. A program of its own: the composition root is made once per
// process.

#include "CoreGate.h"

#include <gtest/gtest.h>

namespace {

TEST(QuitBeforeCore, SignInClosedBeforeTheCoreAnswersIsStoredOnTheWayOut)
{
    StartFolders folders;
    const auto core = std::make_shared<shell_testing::GatedCore>();
    QPointer<shell_testing::TestSignInWindow> signIn;
    auto app = shell_testing::startFirstTimeAtTheGate(core, signIn);
    ASSERT_NO_FATAL_FAILURE(shell_testing::expectSignInAheadOfTheMainWindow(QPointer<SignInWindow>(signIn.data())));
    signIn->finish();

    // The core's start ends, but its news waits in the event queue, which nothing runs any more.
    core->gate.open();
    AppContext::instance()->waitForCore();
    ASSERT_FALSE(app->mainWindowController()->ready());
    EXPECT_EQ(world().settings->getToggle("app-initial-startup").second, "true");
    // What the event loop's end emits.
    ASSERT_TRUE(QMetaObject::invokeMethod(app.get(), "aboutToQuit", Qt::DirectConnection));

    EXPECT_EQ(world().settings->getToggle("app-initial-startup").second, "false");
    EXPECT_EQ(core->shutdowns.load(), 1);
    shell_testing::endStart(app);
}

} // namespace
