// The leak check, run with the options and suppressions of the programs that make such leaks,
// reports a QML object tree of ours (the window program's) and a leak in a continuation of a
// cancelled task of ours (the browser programs', which run with full stacks).

#include "testing/ChildProcess.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Canary {
    const char* mode;
    const char* suppressions; // the test path of the file
    const char* asanOptions;
    const char* function;     // ours, which the report must name
    // Frames of the library the leak was made with (ours calling it, or it calling ours): for each,
    // one leak's stack names both it and our function.
    std::vector<const char*> beneath;
};

// The leaks of a report, one text each from its "Direct leak of"/"Indirect leak of" line to the
// next leak or the summary.
std::vector<std::string> leaksOf(const std::string& output)
{
    std::vector<std::string> leaks;
    size_t at = output.find(" leak of ");
    while (at != std::string::npos) {
        const size_t start = output.rfind('\n', at) + 1;
        size_t next = output.find(" leak of ", at + 1);
        const size_t summary = output.find("SUMMARY:", at);
        const size_t end = std::min(next == std::string::npos ? output.size() : output.rfind('\n', next) + 1,
                                    summary == std::string::npos ? output.size() : summary);
        leaks.push_back(output.substr(start, end - start));
        at = next;
    }
    return leaks;
}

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
    const auto leaks = leaksOf(output);
    for (const char* frame : canary.beneath) {
        const bool named = std::any_of(leaks.begin(), leaks.end(), [&](const std::string& leak) {
            return leak.find(canary.function) != std::string::npos && leak.find(frame) != std::string::npos;
        });
        EXPECT_TRUE(named) << "no leak names both " << canary.function << " and " << frame << "\n" << output;
    }
    EXPECT_EQ(output.find("leak_canary: "), std::string::npos) << output;
    EXPECT_NE(status, 0) << output;
}

INSTANTIATE_TEST_SUITE_P(
    InOurCode, LeakCanary,
    // The window program's system runs have full stacks (testing/system/tests/SystemRun.h), as the
    // browser programs' runs do (perivox_browser_engine_env).
    // The QML tree's objects and the declarative record the engine gives our model: an entry naming
    // the record's own allocation would hide the record, and from LLVM 15 on the model and the
    // tree it points back at.
    testing::Values(Canary{"qml-tree", "LSAN_QUICK_SUPPRESSIONS", "detect_leaks=1:fast_unwind_on_malloc=0",
                           "canaryLeakQmlTree", {"QQmlObjectCreator::create", "QQmlData::createQQmlData"}},
                    Canary{"cancelled-task", "LSAN_WEBENGINE_SUPPRESSIONS", "detect_leaks=1:fast_unwind_on_malloc=0",
                           "canaryCancelledTaskLeak", {"_CancelAndRunContinuations"}}),
    [](const testing::TestParamInfo<Canary>& info) {
        return std::string(info.param.mode) == "qml-tree" ? std::string("QmlTree") : std::string("CancelledTask");
    });

} // namespace
