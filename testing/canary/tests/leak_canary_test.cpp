// The leak check, run with the options and suppressions of the programs that make such leaks,
// reports a QML object tree of ours (the window program's) and a leak in a continuation of a
// cancelled task of ours (the browser programs', which run with full stacks).

#include "testing/ChildProcess.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Canary {
    const char* mode;
    const char* suppressions; // the test path of the file
    const char* asanOptions;
    const char* function;     // ours, which the report must name
    const char* beneath;      // a frame of the library the leak was made under, which it must name too
};

class LeakCanary : public testing::TestWithParam<Canary> {};

TEST_P(LeakCanary, IsReportedUnderItsProgramsSuppressions)
{
    const Canary& canary = GetParam();
    testing_support::ChildProcess child(
        testing_support::testPath("LEAK_CANARY"),
        {"QT_QPA_PLATFORM=offscreen", std::string("ASAN_OPTIONS=") + canary.asanOptions,
         std::string("LSAN_OPTIONS=suppressions=") + testing_support::testPath(canary.suppressions)},
        {canary.mode});
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    const std::string& output = child.readRest();

    ASSERT_NE(output.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos)
        << "exit " << status << "\n" << output;
    EXPECT_NE(output.find(canary.function), std::string::npos) << output;
    EXPECT_NE(output.find(canary.beneath), std::string::npos) << output;
    EXPECT_EQ(output.find("leak_canary: "), std::string::npos) << output;
    EXPECT_NE(status, 0) << output;
}

INSTANTIATE_TEST_SUITE_P(
    InOurCode, LeakCanary,
    // The window program's system runs have full stacks (testing/system/tests/SystemRun.h), as the
    // browser programs' runs do (perivox_browser_engine_env).
    testing::Values(Canary{"qml-tree", "LSAN_QUICK_SUPPRESSIONS", "detect_leaks=1:fast_unwind_on_malloc=0",
                           "canaryLeakQmlTree", "QQmlObjectCreator::create"},
                    Canary{"cancelled-task", "LSAN_WEBENGINE_SUPPRESSIONS", "detect_leaks=1:fast_unwind_on_malloc=0",
                           "canaryCancelledTaskLeak", "_CancelAndRunContinuations"}),
    [](const testing::TestParamInfo<Canary>& info) {
        return std::string(info.param.mode) == "qml-tree" ? std::string("QmlTree") : std::string("CancelledTask");
    });

} // namespace
