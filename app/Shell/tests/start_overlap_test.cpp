// The core starts on a thread of its own while the GUI thread prepares the window. A program of its
// own: the composition root is made once per process, here over a core whose start holds until the
// GUI thread has installed the language, which it can only do when it does not wait for the core.

#include "ShellTestSupport.h"

#include "testing/Eventually.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class LanguageWaitingCore : public shell_testing::CountingCore {
public:
    bool start(const std::string& dataFolder) override
    {
        // QCoreApplication::translate may be called from any thread. A start on the GUI thread, or
        // one the GUI thread waits for before it sets the language, would see the source text
        // until the bound ran out.
        sawLanguageWhileStarting = testing_support::eventually(
            [] { return QCoreApplication::translate("QObject", "Cancel") == QStringLiteral("Abbrechen"); });
        return CountingCore::start(dataFolder);
    }
    std::atomic<bool> sawLanguageWhileStarting{false};
};

TEST(StartOverlap, GuiThreadSetsTheLanguageWhileTheCoreStartsAndTheWindowWaitsForTheCore)
{
    world().settings->setToggle("app-initial-startup", "false", FeatureSettingSource::Local, {}, false,
                                TASK_URGENCY_NORMAL);
    StartFolders folders;
    const auto core = std::make_shared<LanguageWaitingCore>();
    core->setFeatureSettingsManager(world().settings);
    core->setAccessoriesManager(world().accessories);
    AppContext::setCoreMaker([core] { return std::static_pointer_cast<ICoreFramework>(core); });
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static int argc = 2;
    static char name[] = "Shell_start_overlap_test";
    static char language[] = "/Language=de-DE";
    static char* argv[] = {name, language, nullptr};

    auto app = std::make_unique<TessaryApp>(argc, argv);

    EXPECT_TRUE(core->sawLanguageWhileStarting.load());
    const auto calls = core->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "start");
    EXPECT_EQ(calls[1].what, "accessories");
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    // The window is made once the core has answered: the stored settings decide which one shows.
    EXPECT_FALSE(AppContext::instance()->coreStarting());
    ASSERT_TRUE(TessaryApp::mainWindow());
    EXPECT_TRUE(TessaryApp::mainWindow()->isVisible());

    delete TessaryApp::mainWindow().data();
    delete app->mainWindowController().data();
    app.reset();
}

} // namespace
