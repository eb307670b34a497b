// The leak check as the window's system runs have it: a virtual X server with the accessibility
// bridge on, full stacks, the window's suppressions and the leak gate preloaded. Qt loses the first
// declarative record of every checkable control there (testing/canary/LeakGate.h); that record
// alone passes, while a tree of ours it points at, with a switch and a model of ours, is reported.

#include "testing/ChildProcess.h"
#include "testing/Sanitizers.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"
#include "testing/system/VirtualDesktop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CanaryRun {
    int status = -1;
    std::string output;
};

CanaryRun runUnderTheWindowsConditions(const char* mode)
{
    CanaryRun run;
    testing_support::TempDataFolder folder{"leak-gate"};
    system_tests::VirtualDesktop desktop(folder.path());
    if (!desktop.started()) {
        ADD_FAILURE() << desktop.failure();
        return run;
    }
    std::vector<std::string> environment;
    for (const auto& entry : desktop.environment()) {
        environment.push_back(entry.rfind("LD_PRELOAD=", 0) == 0
                                  ? entry + " " + testing_support::testPath("LEAK_GATE_PRELOAD")
                                  : entry);
    }
    environment.push_back("ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:leak_check_at_exit=0");
    environment.push_back(std::string("LSAN_OPTIONS=suppressions=") +
                          testing_support::testPath("LSAN_QUICK_SUPPRESSIONS") + ":report_objects=1");
    environment.push_back("HOME=" + folder.path().string());
    environment.push_back("XDG_RUNTIME_DIR=" + folder.path().string());
    testing_support::ChildProcess canary(testing_support::testPath("LEAK_CANARY"), environment, {mode});
    if (!canary.started()) {
        ADD_FAILURE() << "the canary did not start";
        return run;
    }
    run.status = canary.wait();
    run.output = canary.readRest();
    return run;
}

TEST(WindowLeakCheck, ATreeOfOursHeldByQtsLostRecordIsReported)
{
#ifndef PERIVOX_ADDRESS_SANITIZER
    GTEST_SKIP() << "this tree runs no leak check";
#else
    const CanaryRun run = runUnderTheWindowsConditions("checkable-tree");
    EXPECT_NE(run.output.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("canaryLeakCheckableTree"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("leak gate: stopping the program"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("leak_canary: "), std::string::npos) << run.output;
    EXPECT_NE(run.status, 0) << run.output;
#endif
}

TEST(WindowLeakCheck, QtsLostRecordAlonePasses)
{
#ifndef PERIVOX_ADDRESS_SANITIZER
    GTEST_SKIP() << "this tree runs no leak check";
#else
    const CanaryRun run = runUnderTheWindowsConditions("checkable-sound");
    // The record is lost under these conditions; the gate names it as it lets it pass.
    EXPECT_NE(run.output.find("leak gate: let pass Qt's lost accessibility record of a checkable control"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("ERROR: LeakSanitizer"), std::string::npos) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
#endif
}

} // namespace
