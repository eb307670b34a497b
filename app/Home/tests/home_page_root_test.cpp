// The page as the main window's controller makes it: from the composition root, over a fake core.

#include "AppContext.h"
#include "MainHomePageController.h"
#include "HomeTestApplication.h"

#include "testing/AssertionRecorder.h"
#include "testing/FakeAccessoriesManager.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(HomePageFromTheCompositionRoot, TakesTheLoaderAndTheViewModelFromIt)
{
    home_testing::application();
    // The composition root is process-wide and keeps its core to the end: so does the folder.
    static testing_support::TempDataFolder folder{"home"};
    testing_support::ScopedEnvironment environment;
    environment.set("HOME", folder.str());
    environment.set("XDG_CONFIG_HOME", (folder.path() / "config").string());
    environment.set("VAREN_PERIVOX_DATA_DIR", (folder.path() / "data").string());
    auto core = std::make_shared<testing_support::FakeCoreFramework>();
    core->setFeatureSettingsManager(std::make_shared<testing_support::FakeFeatureSettingsManager>());
    static const auto accessories = std::make_shared<testing_support::FakeAccessoriesManager>();
    core->setAccessoriesManager(accessories);
    AppContext::setCoreMaker([core] { return std::static_pointer_cast<ICoreFramework>(core); });

    testing_support::AssertionRecorder recorder;
    QObject mainWindowController;
    auto* page = new MainHomePageController(&mainWindowController);
    EXPECT_TRUE(recorder.reports.empty());
    EXPECT_EQ(page->parent(), &mainWindowController);
    ASSERT_NE(page->accessoriesListModel(), nullptr);
    EXPECT_EQ(page->accessoriesListModel()->parent(), page);
    EXPECT_EQ(page->accessoriesListModel()->getCount(), 0); // nothing is read up front
}

} // namespace
