// The composition root: one per process, its services made once, the browser factory on demand.

#include "ShellTestSupport.h"

#include "EmbeddedBrowserCore/IBrowserFactory.h"
#include "EngineModule.h"
#include "IWQmlViewFactory.h"
#include "holmar/ViewModels/ViewModelFactory.h"
#include "testing/ProgramRun.h"
#include "testing/LogCapture.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class CountedBrowserFactory : public EmbeddedBrowser::Core::IBrowserFactory {
public:
    std::shared_ptr<EmbeddedBrowser::Core::IBrowser> createBrowser(const EmbeddedBrowser::Core::BrowserSettings&,
                                                                   int) override
    {
        return nullptr;
    }
    void deleteAllCookies() override {}
    void deleteCookies(const std::string&) override {}
    bool isDefaultBrowserAvailable() override { return false; }
    bool isBrowserTypeAvailable(int) override { return false; }
};

TEST(AppContext, OneInstanceStartsTheCoreOnceAndHandsOutTheSameServices)
{
    StartFolders folders;
    QObject parent;
    const auto first = AppContext::instance();
    const auto second = AppContext::instance(&parent);
    EXPECT_EQ(first.data(), second.data());
    EXPECT_EQ(first->parent(), nullptr);
    // The core starts on a thread of its own; instance does not wait for it.
    first->waitForCore();
    EXPECT_EQ(world().core->starts.load(), 1);

    EXPECT_EQ(first->getCoreFramework().lock().get(), world().core.get());
    EXPECT_TRUE(first->getResourceLoader().isValid());
    EXPECT_EQ(first->getQmlViewFactory().lock().get(), second->getQmlViewFactory().lock().get());
    const auto factory = first->getViewModelFactory().lock();
    EXPECT_EQ(factory.get(), second->getViewModelFactory().lock().get());
    EXPECT_TRUE(factory->getApplicationConfigureViewModel());
}

TEST(AppContext, CoreStartsOffTheGuiThreadThenTheAccessoriesAndTheGettersWaitForBoth)
{
    StartFolders folders;
    const auto context = AppContext::instance();
    // The first getter that needs the core returns only once its start has ended.
    const auto factory = context->getViewModelFactory().lock();
    EXPECT_FALSE(context->coreStarting());
    EXPECT_TRUE(factory);
    const auto calls = world().core->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "start");
    EXPECT_EQ(calls[1].what, "accessories");
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    // The accessories manager's first use takes no lock: it came on the same thread as the start.
    EXPECT_EQ(calls[1].thread, calls[0].thread);
}

TEST(AppContext, BrowserFactoryIsMadeOnTheFirstRequestOnly)
{
    StartFolders folders;
    int made = 0;
    std::shared_ptr<ICoreFramework> givenCore;
    AppContext::setBrowserFactoryMaker([&](const dovra::handle<ICoreFramework>& core) {
        ++made;
        givenCore = core.lock();
        return std::make_shared<CountedBrowserFactory>();
    });
    const auto context = AppContext::instance();
    const auto before = made;
    const auto one = context->getBrowserFactory().lock();
    const auto two = context->getBrowserFactory().lock();
    AppContext::setBrowserFactoryMaker({});
    EXPECT_EQ(before, 0);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(one.get(), two.get());
    EXPECT_EQ(givenCore.get(), world().core.get());
}

// The Qt WebEngine library, in this process's mappings.
bool engineMapped()
{
    return testing_support::readWholeFile("/proc/self/maps").find("libQt6WebEngineCore") != std::string::npos;
}

// As the program has it: nothing maps the browser engine until the first browser factory is asked
// for; the factory then comes from the engine module (here from the build's folder of programs
// rather than this test program's), which finds the engine and makes sign-in browsers with it.
TEST(AppContext, ProgramsBrowserFactoryLoadsTheEngineModuleOnTheFirstRequest)
{
    StartFolders folders;
    AppContext::setBrowserFactoryMaker([](const dovra::handle<ICoreFramework>& core) {
        return EmbeddedBrowser::Engine::loadBrowserFactory(core, testing_support::testPath("BROWSER_ENGINE_FOLDER"));
    });
    const auto context = AppContext::instance();
    context->waitForCore();
    EXPECT_FALSE(engineMapped());
    const auto factory = context->getBrowserFactory().lock();
    ASSERT_TRUE(factory);
    EXPECT_TRUE(engineMapped());
    EXPECT_TRUE(factory->isBrowserTypeAvailable(EmbeddedBrowser::Core::WebView2));
    EXPECT_TRUE(factory->isDefaultBrowserAvailable());
}

// A program without the module beside it makes no browsers, says why, and maps no engine.
TEST(AppContext, MissingEngineModuleGivesNoBrowserFactory)
{
    StartFolders folders;
    testing_support::LogCapture::instance().clear();
    const auto factory = EmbeddedBrowser::Engine::loadBrowserFactory(
        world().core, (folders.folder() / "no-module-here").string());
    EXPECT_FALSE(factory);
    EXPECT_FALSE(engineMapped());
    EXPECT_TRUE(testing_support::LogCapture::instance().contains("The browser engine could not be loaded: "));
}

} // namespace
