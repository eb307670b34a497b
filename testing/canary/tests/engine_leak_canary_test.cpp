// The browser programs leave only the blocks the engine's own code allocates out of the leak check:
// a leak of ours in a page's navigation-request handler, made beneath the engine's frames, is
// reported under their suppressions, so is a record of ours that only a lost block of the engine's
// still points to, and a run without one reports nothing, the engine's own leftovers included.

#include "testing/ChildProcess.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"
#include "testing/canary/EngineDeleteGate.h"
#include "testing/canary/LeakGate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct CanaryRun {
    int status;
    std::string output;
};

// The canary with the settings under test, this program's own as the build gives them to every
// program that loads the engine, in a home of its own.
CanaryRun runCanary(const std::string& mode)
{
    testing_support::TempDataFolder home("engine-leak-canary");
    std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "HOME=" + home.str(),
                                         "XDG_RUNTIME_DIR=" + home.str()};
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "LD_PRELOAD", "QTWEBENGINE_DISABLE_SANDBOX",
                             "QTWEBENGINE_CHROMIUM_FLAGS"}) {
        if (const char* value = std::getenv(name)) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    testing_support::ChildProcess child(testing_support::testPath("ENGINE_LEAK_CANARY"), environment, {mode});
    EXPECT_TRUE(child.started());
    const int status = child.wait();
    return {status, child.readRest()};
}

TEST(EngineLeakCanary, ALeakInANavigationHandlerBeneathTheEngineIsReported)
{
    const CanaryRun run = runCanary("navigation");
    // The page loaded, so the handler ran beneath the engine.
    ASSERT_NE(run.output.find("engine leak canary: loaded"), std::string::npos) << run.output;
    ASSERT_NE(run.output.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos)
        << "exit " << run.status << "\n" << run.output;
    EXPECT_NE(run.output.find("canaryLeakInNavigationRequest"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("libQt6WebEngineCore.so"), std::string::npos) << run.output;
    EXPECT_NE(run.status, 0) << run.output;
}

// Whether the leak report in `output` has a record of `direct` leaks whose block was made in
// `allocatedIn`: the allocator is frame #0, its caller frame #1.
bool anyRecord(const std::string& output, bool direct, const std::string& allocatedIn)
{
    const size_t report = output.find("ERROR: LeakSanitizer:");
    if (report == std::string::npos) {
        return false;
    }
    const auto parsed = testing_support::parseLeakReport(std::string_view(output).substr(report));
    return std::any_of(parsed.records.begin(), parsed.records.end(), [&](const testing_support::LeakRecord& record) {
        return record.direct == direct && record.frames.size() > 1 &&
               record.frames[1].find(allocatedIn) != std::string::npos;
    });
}

TEST(EngineLeakCanary, ARecordOfOursHeldOnlyByALostBlockOfTheEnginesIsReported)
{
    const CanaryRun run = runCanary("held");
    ASSERT_NE(run.output.find("engine leak canary: loaded"), std::string::npos) << run.output;
    ASSERT_NE(run.output.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos)
        << "exit " << run.status << "\n" << run.output;
    // The holder: the request's private part, lost, made by the engine's library.
    EXPECT_TRUE(anyRecord(run.output, true, "QWebEngineHttpRequest::QWebEngineHttpRequest")) << run.output;
    // Ours, reachable from the holder alone, so reported as held.
    EXPECT_TRUE(anyRecord(run.output, false, "canaryHandOursToALostEngineBlock")) << run.output;
    EXPECT_NE(run.output.find("leak gate: stopping the program"), std::string::npos) << run.output;
    EXPECT_NE(run.status, 0) << run.output;
}

TEST(EngineLeakCanary, AnEngineRunWithoutALeakOfOursReportsNothing)
{
    const CanaryRun run = runCanary("sound");
    ASSERT_NE(run.output.find("engine leak canary: loaded"), std::string::npos) << run.output;
    // The engine's own mismatched delete, which the gate lets pass, is all the sanitizer may say.
    const std::string ours = testing_support::withoutReportsLetPass(run.output);
    EXPECT_EQ(ours.find("Sanitizer"), std::string::npos) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
}

} // namespace
