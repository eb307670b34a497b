// The composition root's end: the program drops it, and with it the core, before it returns from
// main, while the statics that the core's threads use still exist (exit destroys them, and the
// task pools' threads are never joined). A pool task that holds the core when the root goes takes
// it down on its own thread, and the release waits for that. A program of its own: the composition
// root is made once per process.

#include "CoreGate.h"

#include "Utilities/TaskRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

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

    // Background work holds the core as the root goes (a token renewal storing what it fetched),
    // and lets go only once it holds the last reference: the core then ends on the pool's thread,
    // and the release returns only after that.
    // Handed over, not captured: the pool's copies of the work hold no reference of their own.
    std::shared_ptr<shell_testing::CountingCore> handed = made.lock();
    std::atomic<bool> holding{false};
    dovra::task::create(
        [&handed, &holding] {
            auto core = std::move(handed);
            holding = true;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (core.use_count() > 1 && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::yield();
            }
            // The core's end takes its time there, as closing its stores does.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            core.reset();
        },
        DOVRA_SOURCE_LOCATION);
    while (!holding) {
        std::this_thread::yield();
    }

    AppContext::release();
    EXPECT_TRUE(made.expired()) << "the core outlived the composition root's release";
    EXPECT_FALSE(context) << "the composition root outlived its release";
    EXPECT_TRUE(AppContext::instance().isNull());
    AppContext::release();
}

} // namespace
