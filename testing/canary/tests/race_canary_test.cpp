// The race detector, run with the options and suppressions every test of this tree gets, reports a
// race of ours in a REST completion, on a request's headers while the REST client starts the
// request, and in the receiver of a queued signal.

#include "testing/ChildProcess.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::string> detectorEnvironment()
{
    std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen"};
    if (const char* options = std::getenv("TSAN_OPTIONS")) {
        environment.push_back(std::string("TSAN_OPTIONS=") + options);
    }
    return environment;
}

struct Canary {
    const char* mode;
    // Each names one of the two racing accesses; the report must name at least one.
    std::vector<std::string> functions;
};

class RaceCanary : public testing::TestWithParam<Canary> {};

TEST_P(RaceCanary, IsReportedUnderTheTreesSuppressions)
{
    const std::string options = std::getenv("TSAN_OPTIONS") ? std::getenv("TSAN_OPTIONS") : "";
    ASSERT_NE(options.find("suppressions="), std::string::npos) << "the tree's suppressions are not in use";

    testing_support::ChildProcess canary(testing_support::testPath("RACE_CANARY"), detectorEnvironment(),
                                         {GetParam().mode});
    ASSERT_TRUE(canary.started());
    const int status = canary.wait();
    const std::string& output = canary.readRest();

    ASSERT_NE(output.find("WARNING: ThreadSanitizer: data race"), std::string::npos)
        << "exit " << status << "\n" << output;
    bool named = false;
    for (const auto& function : GetParam().functions) {
        named = named || output.find(function) != std::string::npos;
    }
    EXPECT_TRUE(named) << output;
    EXPECT_NE(status, 0) << output;
}

INSTANTIATE_TEST_SUITE_P(
    InOurCode, RaceCanary,
    testing::Values(Canary{"rest-completion", {"canaryRestCompletionWrite", "canaryMainThreadWrite"}},
                    // The other access is the REST library's own read as it starts the request.
                    Canary{"request-headers", {"canaryRequestHeaderWrite"}},
                    Canary{"queued-signal", {"canaryQueuedReceiverRead", "canarySenderWriteAfterEmit"}},
                    Canary{"queued-argument", {"canaryArgumentCopyRead", "canaryReceiverThreadWrite"}},
                    // Our destructor runs beneath libstdc++'s release of the exception_ptr.
                    Canary{"exception-destructor", {"canaryErrorDestructorWrite", "canaryWriteBesideTheException"}}),
    [](const testing::TestParamInfo<Canary>& info) {
        std::string name;
        bool upper = true;
        for (const char c : std::string(info.param.mode)) {
            if (c == '-') {
                upper = true;
                continue;
            }
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
        return name;
    });

// libstdc++ (not built with the detector) orders an exception's last release after every other
// holder's use of it: the tree's programs show the detector that order (testing/tsan/), so a
// failure handed between threads is no race, while a race of ours in the destructor still is (above).
TEST(RaceCanaryExceptions, TheLastReleaseOnAnotherThreadIsOrderedAfterTheReadersUse)
{
    testing_support::ChildProcess canary(testing_support::testPath("RACE_CANARY"), detectorEnvironment(),
                                         {"exception-hand-over"});
    ASSERT_TRUE(canary.started());
    const int status = canary.wait();
    const std::string& output = canary.readRest();
    EXPECT_EQ(output.find("ThreadSanitizer"), std::string::npos) << output;
    EXPECT_EQ(status, 0) << output;
}

// The browser engine's pool threads, never joined, pass as the window programs run it (the
// detector's options those tests add, the engine's settings for this machine); a thread of ours
// that a page's handler starts beneath the engine and never joins is reported.
struct EngineThreadRun {
    int status = -1;
    std::string output;
};

EngineThreadRun runEngineThreadCanary(const char* mode)
{
    std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "QTWEBENGINE_DISABLE_SANDBOX=1",
                                         "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu"};
    const std::string options = std::getenv("TSAN_OPTIONS") ? std::getenv("TSAN_OPTIONS") : "";
    environment.push_back("TSAN_OPTIONS=" + options + ":ignore_noninstrumented_modules=1");
    testing_support::ChildProcess canary(testing_support::testPath("ENGINE_THREAD_CANARY"), environment, {mode});
    EngineThreadRun run;
    if (!canary.started()) {
        return run;
    }
    run.status = canary.wait();
    run.output = canary.readRest();
    return run;
}

TEST(RaceCanaryExceptions, ThreadOfOursStartedBeneathTheEngineAndNeverJoinedIsReported)
{
    const EngineThreadRun run = runEngineThreadCanary("handler-thread");
    ASSERT_NE(run.output.find("engine thread canary: loaded"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("WARNING: ThreadSanitizer: thread leak"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("canaryThreadStartedInNavigationRequest"), std::string::npos) << run.output;
    EXPECT_NE(run.status, 0) << run.output;
}

TEST(RaceCanaryExceptions, EnginesOwnUnjoinedThreadsPass)
{
    const EngineThreadRun run = runEngineThreadCanary("sound");
    ASSERT_NE(run.output.find("engine thread canary: loaded"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("ThreadSanitizer"), std::string::npos) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
}

bool instrumented(const std::string& library)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(library, error);
    if (error) {
        return false;
    }
    std::ifstream in(library, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    return bytes.find("__tsan_func_entry") != std::string::npos;
}

// The path after "libcpprest.so" up to the end of its line in `text`, from the first space before it.
std::string restLibraryIn(const std::string& text, const std::string& before)
{
    const auto at = text.find("libcpprest.so");
    if (at == std::string::npos) {
        return {};
    }
    const auto start = text.find(before, at);
    if (start == std::string::npos) {
        return {};
    }
    const auto from = start + before.size();
    return text.substr(from, text.find_first_of(" \n", from) - from);
}

// The tree's tests and the service its system tests start load the REST library built with the
// race detector, not Debian's: without it the detector cannot see how that library hands our
// completions their data.
TEST(RaceDetectorTree, TestsAndProgramsLoadTheInstrumentedRestLibrary)
{
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    const auto at = text.find("libcpprest.so");
    ASSERT_NE(at, std::string::npos);
    const auto start = text.rfind(' ', at) + 1;
    const std::string ours = text.substr(start, text.find('\n', at) - start);
    EXPECT_TRUE(instrumented(ours)) << ours;

    // The loader lists what the program would load, without running it.
    testing_support::ChildProcess listing(testing_support::testPath("SERVICE_PROGRAM_PATH"),
                                          {"LD_TRACE_LOADED_OBJECTS=1"});
    ASSERT_TRUE(listing.started());
    listing.wait();
    const std::string loaded = restLibraryIn(listing.readRest(), "=> ");
    EXPECT_TRUE(instrumented(loaded)) << "the service loads " << loaded << "\n" << listing.output();
}

} // namespace
