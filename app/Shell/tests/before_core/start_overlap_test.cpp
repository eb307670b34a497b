// The core starts on a thread of its own while the GUI thread makes the window: a start after the
// first draws its main window while the core's start is held at a gate, with no page and the
// sign-in button off, and the window takes its view models once the core answers. A program of its
// own: the composition root is made once per process.

#include "CoreGate.h"
#include "../QuickTestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using quick_testing::item;
using quick_testing::processUntil;

class LanguageWaitingCore : public shell_testing::GatedCore {
public:
    bool start(const std::string& dataFolder) override
    {
        // QCoreApplication::translate may be called from any thread. A start on the GUI thread, or
        // one the GUI thread waits for before it sets the language, would see the source text
        // until the bound ran out.
        sawLanguageWhileStarting = testing_support::eventually(
            [] { return QCoreApplication::translate("QObject", "Cancel") == QStringLiteral("Abbrechen"); });
        return GatedCore::start(dataFolder);
    }
    std::atomic<bool> sawLanguageWhileStarting{false};
};

TEST(StartOverlap, MainWindowDrawsBeforeTheCoreAnswersAndTakesItsViewModelsWhenItDoes)
{
    shell_testing::storeInitialStartup("false");
    StartFolders folders;
    shell_testing::markStartedBefore(folders, false);
    const auto core = std::make_shared<LanguageWaitingCore>();
    shell_testing::useCore(core);
    static int argc = 2;
    static char name[] = "Shell_start_overlap_test";
    static char language[] = "/Language=de-DE";
    static char* argv[] = {name, language, nullptr};

    auto app = std::make_unique<TessaryApp>(argc, argv);

    ASSERT_TRUE(core->gate.waitUntilHeld());
    EXPECT_TRUE(core->sawLanguageWhileStarting.load());
    const auto context = AppContext::instance();
    EXPECT_TRUE(context->coreStarting());
    const QPointer<WQuickView> window = TessaryApp::mainWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    bool drawn = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&drawn] { drawn = true; });
    EXPECT_TRUE(processUntil([&] { return drawn; }));
    const QPointer<MainWindowController> controller = app->mainWindowController();
    ASSERT_TRUE(controller);
    QQuickItem* root = window->rootObject();
    // Nothing works before the core can act on it: no page, a busy page area, no sign-in.
    EXPECT_FALSE(controller->ready());
    EXPECT_EQ(controller->getController(MainWindowController::Settings), nullptr);
    ASSERT_TRUE(item(root, "pageSpinner"));
    EXPECT_TRUE(item(root, "pageSpinner")->isVisible());
    ASSERT_TRUE(item(root, "pageLoader"));
    EXPECT_EQ(item(root, "pageLoader")->property("item").value<QObject*>(), nullptr);
    ASSERT_TRUE(item(root, "signInButton"));
    EXPECT_FALSE(item(root, "signInButton")->isEnabled());
    // The sign-in page, had it been asked for, would wait the same way.
    OnboardingViewController signInPage(nullptr);
    EXPECT_EQ(signInPage.getOnboardingViewModel(), nullptr);
    EXPECT_TRUE(signInPage.spinnerVisible());
    EXPECT_FALSE(signInPage.controlItemsEnabled());
    EXPECT_EQ(core->calls().size(), 0u);

    core->gate.open();

    ASSERT_TRUE(processUntil([&] { return controller->ready(); }));
    EXPECT_FALSE(context->coreStarting());
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(controller->getController(MainWindowController::Settings), nullptr);
    EXPECT_FALSE(item(root, "pageSpinner")->isVisible());
    EXPECT_TRUE(processUntil([&] { return item(root, "pageLoader")->property("item").value<QObject*>() != nullptr; }));
    EXPECT_TRUE(item(root, "signInButton")->isEnabled());
    EXPECT_TRUE(signInPage.getOnboardingViewModel());
    EXPECT_TRUE(signInPage.controlItemsEnabled());
    EXPECT_EQ(shell_testing::signInDueSetting(), QVariant(false));
    const auto calls = core->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "start");
    EXPECT_EQ(calls[1].what, "accessories");
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());

    shell_testing::endStart(app);
}

} // namespace
