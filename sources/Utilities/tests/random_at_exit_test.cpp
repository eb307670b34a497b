// The process-wide random generator as the program's last moments see it: the task pools' threads
// are not joined before exit, so their work (a connection's reconnect jitter) can draw while exit
// runs the static destructors. A program of its own: the generator must be made by the test, after
// the test's own exit handler is registered, so that exit destroys it first if it is destroyed at all.

#include "Utilities/Random.h"

#include "testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int kDrewOutOfRange = 3;

void drawAtExit()
{
    const int32_t drawn = dovra::Generator::randomInt(10, 20);
    if (drawn < 10 || drawn > 20) {
        ::_exit(kDrewOutOfRange);
    }
}

TEST(SharedGenerator, StillDrawsForCodeThatRunsAfterExitHasDestroyedTheStatics)
{
    const int status = testing_support::runInForkedChild([] {
        // Exit handlers run in reverse order of registration: this one runs after the destructor
        // that the generator's first use would register.
        std::atexit(drawAtExit);
        EXPECT_GE(dovra::Generator::randomInt(1, 6), 1);
        std::exit(0);
        return 0;
    });
    // A use after free ends the child with the sanitizer's report (exit code 1) or a fault.
    EXPECT_EQ(status, 0);
}

} // namespace
