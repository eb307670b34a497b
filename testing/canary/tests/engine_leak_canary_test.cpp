// The browser programs leave only the blocks the engine's own code allocates out of the leak check:
// a leak of ours in a page's navigation-request handler, made beneath the engine's frames, is
// reported under their suppressions, so is a record of ours that only a lost block of the engine's
// still points to, and a run without one reports nothing, the engine's own leftovers included.

#include "testing/ChildProcess.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"
#include "testing/canary/EngineDeleteGate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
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

// The report's records, each from its "Direct leak of"/"Indirect leak of" line up to the next one.
std::vector<std::string> recordsOf(const std::string& output)
{
    std::vector<std::string> records;
    size_t at = output.find(" leak of ");
    while (at != std::string::npos) {
        const size_t start = output.rfind('\n', at) + 1;
        const size_t next = output.find(" leak of ", at + 1);
        const size_t end = next == std::string::npos ? output.size() : output.rfind('\n', next) + 1;
        records.push_back(output.substr(start, end - start));
        at = next;
    }
    return records;
}

bool anyRecord(const std::vector<std::string>& records, const std::string& kind, const std::string& allocatedIn)
{
    return std::any_of(records.begin(), records.end(), [&](const std::string& record) {
        // The allocator is frame #0; its caller, frame #1, names where the block was made.
        const size_t caller = record.find("#1 ");
        const size_t after = caller == std::string::npos ? caller : record.find('\n', caller);
        return record.rfind(kind, 0) == 0 && caller != std::string::npos &&
               record.substr(caller, after - caller).find(allocatedIn) != std::string::npos;
    });
}

TEST(EngineLeakCanary, ARecordOfOursHeldOnlyByALostBlockOfTheEnginesIsReported)
{
    const CanaryRun run = runCanary("held");
    ASSERT_NE(run.output.find("engine leak canary: loaded"), std::string::npos) << run.output;
    ASSERT_NE(run.output.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos)
        << "exit " << run.status << "\n" << run.output;
    const auto records = recordsOf(run.output);
    // The holder: the request's private part, lost, made by the engine's library.
    EXPECT_TRUE(anyRecord(records, "Direct leak of", "QWebEngineHttpRequest::QWebEngineHttpRequest")) << run.output;
    // Ours, reachable from the holder alone, so reported as held.
    EXPECT_TRUE(anyRecord(records, "Indirect leak of", "canaryHandOursToALostEngineBlock")) << run.output;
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
