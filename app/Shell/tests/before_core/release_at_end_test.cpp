// The composition root's end: the program drops it, and with it the core, before it returns from
// main, while the statics that the core's threads use still exist (exit destroys them, and the
// task pools' threads are never joined). A program of its own: the composition root is made once
// per process.

#include "CoreGate.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ReleaseAtTheEnd, DropsTheContextWithItsCoreAndLeavesNothingToMakeAgain)
{
    StartFolders folders;
    // Nothing was made yet: nothing is released, and nothing is made to be released.
    AppContext::release();

    std::weak_ptr<shell_testing::CountingCore> made;
    AppContext::setCoreMaker([&made] {
        auto core = std::make_shared<shell_testing::CountingCore>();
        core->setFeatureSettingsManager(world().settings);
        core->setAccessoriesManager(world().accessories);
        made = core;
        return std::static_pointer_cast<ICoreFramework>(core);
    });
    QPointer<AppContext> context = AppContext::instance().data();
    ASSERT_TRUE(context);
    AppContext::instance()->waitForCore();
    ASSERT_FALSE(made.expired());

    AppContext::release();
    EXPECT_TRUE(made.expired()) << "the core outlived the composition root's release";
    EXPECT_FALSE(context) << "the composition root outlived its release";
    EXPECT_TRUE(AppContext::instance().isNull());
    AppContext::release();
}

} // namespace
