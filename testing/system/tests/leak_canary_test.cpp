// The service as the system tests run it, with a library preloaded that drops one allocation on
// purpose: the leak check at its end reports it. A whole-program run that turned the leak check
// off would pass every other test here without a word.

#include "SystemRun.h"

#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PERIVOX_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PERIVOX_LEAK_CHECKED 1
#endif

namespace {

TEST(LeakCanary, ALeakInTheServiceIsReportedAtItsStop)
{
#ifndef PERIVOX_LEAK_CHECKED
    GTEST_SKIP() << "this tree runs no leak check";
#else
    system_tests::ServiceRun run("system-leak-canary", [](const testing_support::TempDataFolder&) {
        return std::vector<std::string>{"LD_PRELOAD=" + std::string(testing_support::testPath("LEAK_CANARY_PRELOAD"))};
    });
    ASSERT_EQ(run.failure(), "");
    const auto stop = run.stop();
    EXPECT_EQ(stop.stopped, "STATUS=Stopped") << stop.describe();
    EXPECT_NE(stop.status, 0) << stop.describe();
    EXPECT_NE(stop.output.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << stop.describe();
    EXPECT_NE(stop.output.find("leakCanaryAllocation"), std::string::npos) << stop.describe();
#endif
}

} // namespace
