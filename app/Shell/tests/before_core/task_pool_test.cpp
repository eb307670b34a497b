// The REST library's shared task pool: its forty threads are made by the core's start as its last
// step, never on the GUI thread's way to the first window, and the pool is still there when exit
// releases a composition root that the program did not release. A program of its own: the
// composition root, and the pool, are made once per process.

#include "CoreGate.h"

#include <pplx/pplxtasks.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>

namespace {

// What the library's shared pool starts with.
constexpr long kPoolThreads = 40;

long threadsOfThisProcess()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

// A core that closes on the task pool as it goes, as the REST clients' last close does. Ended by
// exit here, it ends the program with code 3 when the pool has gone before it.
class CoreClosingOnThePool : public shell_testing::GatedCore {
public:
    ~CoreClosingOnThePool() override
    {
        std::promise<void> closed;
        auto done = closed.get_future();
        pplx::create_task([&closed] { closed.set_value(); });
        if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            std::fputs("The task pool went before the core\n", stderr);
            std::_Exit(3);
        }
        std::fputs("The core closed on the task pool\n", stderr);
    }
};

TEST(TaskPool, TheCoresStartMakesItLastAndExitReleasesTheContextBeforeThePoolGoes)
{
    std::weak_ptr<CoreClosingOnThePool> made;
    {
        StartFolders folders;
        auto core = std::make_shared<CoreClosingOnThePool>();
        core->setFeatureSettingsManager(world().settings);
        core->setAccessoriesManager(world().accessories);
        made = core;
        AppContext::setCoreMaker([core] { return std::static_pointer_cast<ICoreFramework>(core); });
        const long before = threadsOfThisProcess();

        // Making the composition root starts the core's start and returns: no pool yet.
        const auto context = AppContext::instance();
        EXPECT_LT(threadsOfThisProcess() - before, kPoolThreads);

        core->gate.open();
        context->waitForCore();
        EXPECT_GE(threadsOfThisProcess() - before, kPoolThreads) << "the core's start did not make the task pool";
        AppContext::setCoreMaker({});
    }
    // The composition root, and with it the core, stays for exit to release: the core's end then
    // hands its last work to the pool, which must still run it.
    ASSERT_FALSE(made.expired());
}

} // namespace
