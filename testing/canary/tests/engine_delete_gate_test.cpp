// The programs that load the browser engine run with the sanitizer going on after a report and the
// engine delete gate preloaded (EngineDeleteGate.h). This program runs with those same settings: a
// mismatched delete or a double free of ours still stops the program, a leak of ours ends it with a
// failure, and only the engine's own mismatched delete is let pass.

#include "testing/ChildProcess.h"
#include "testing/TestPaths.h"
#include "testing/canary/EngineDeleteGate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The frames of reports as the sanitizer writes them, trimmed to the lines the gate reads.
constexpr const char* kEngineMismatch = R"(=================================================================
==4242==ERROR: AddressSanitizer: new-delete-type-mismatch on 0x60b000123450 in thread T0:
  object passed to delete has wrong type:
  size of the allocated type:   104 bytes;
  size of the deallocated type: 96 bytes.
    #0 0x4e6b82 in operator delete(void*, unsigned long) (/build/asan/tests/Onboarding_tests+0x4e6b82)
    #1 0x7f10a3c1d2e0  (/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6+0x2c1d2e0) (BuildId: 1c2d)
    #2 0x7f10a3c1e140  (/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6+0x2c1e140) (BuildId: 1c2d)
    #3 0x5a1234 in OnboardingWindow::~OnboardingWindow() /src/app/Onboarding/OnboardingWindow.cpp:80:1

0x60b000123450 is located 0 bytes inside of 104-byte region [0x60b000123450,0x60b0001234b8)
allocated by thread T0 here:
    #0 0x4e5f1d in operator new(unsigned long) (/build/asan/tests/Onboarding_tests+0x4e5f1d)
    #1 0x7f10a3c1c000  (/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6+0x2c1c000) (BuildId: 1c2d)

SUMMARY: AddressSanitizer: new-delete-type-mismatch (/build/asan/tests/Onboarding_tests+0x4e6b82) in operator delete(void*, unsigned long)
)";

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

struct Report {
    const char* what;
    std::string text;
    bool letPass;
};

TEST(EngineDeleteGate, LetsOnlyTheEnginesOwnMismatchedDeletePass)
{
    const std::string ourCaller =
        "    #1 0x5a2000 in SignInPage::drop() /src/app/Onboarding/SignInPage.cpp:41:5";
    const std::string engineCaller =
        "    #1 0x7f10a3c1d2e0  (/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6+0x2c1d2e0) (BuildId: 1c2d)";
    const std::vector<Report> reports{
        {"the engine's own", kEngineMismatch, true},
        {"called from our code, the engine deeper", replaced(kEngineMismatch, engineCaller, ourCaller), false},
        {"called from Qt Core", replaced(kEngineMismatch, "libQt6WebEngineCore.so.6+0x2c1d2e0", "libQt6Core.so.6+0x2c1d2e0"),
         false},
        {"another report kind from the engine",
         replaced(kEngineMismatch, "new-delete-type-mismatch on", "attempting double-free on"), false},
        {"a heap overflow", replaced(kEngineMismatch, "new-delete-type-mismatch on", "heap-buffer-overflow on"), false},
        {"not from the sanitizer's delete", replaced(kEngineMismatch, "in operator delete(void*, unsigned long)", "in free"),
         false},
        {"two reports in one", std::string(kEngineMismatch) + replaced(kEngineMismatch, engineCaller, ourCaller), false},
        {"no stack", "==1==ERROR: AddressSanitizer: new-delete-type-mismatch on 0x1 in thread T0:\n", false},
        {"empty", "", false},
    };
    for (const auto& report : reports) {
        EXPECT_EQ(testing_support::isBrowserEnginesOwnMismatch(report.text), report.letPass) << report.what;
    }
}

// The system tests read a program's output for reports of ours with the passed ones taken out.
TEST(EngineDeleteGate, OutputKeepsEveryReportButThoseLetPass)
{
    const std::string passed = std::string(kEngineMismatch) + testing_support::kEngineMismatchLetPass + "\n";
    const std::string ours = replaced(kEngineMismatch, "new-delete-type-mismatch on", "heap-use-after-free on");
    const std::string log = "2026-12-17T07:00:00.000Z Info quitting\n";

    const auto quiet = testing_support::withoutReportsLetPass(log + passed + log + passed);
    EXPECT_EQ(quiet.find("Sanitizer"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("Info quitting"), std::string::npos) << quiet;

    for (const auto& output : {passed + ours, ours + passed, passed + log + ours + "engine delete gate: stopping\n"}) {
        const auto left = testing_support::withoutReportsLetPass(output);
        EXPECT_NE(left.find("ERROR: AddressSanitizer: heap-use-after-free"), std::string::npos) << left;
        EXPECT_EQ(left.find("new-delete-type-mismatch on"), std::string::npos) << left;
    }
    // A mismatch the gate did not pass stays.
    EXPECT_EQ(testing_support::withoutReportsLetPass(kEngineMismatch), kEngineMismatch);
}

std::vector<std::string> gateEnvironment()
{
    std::vector<std::string> environment;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "LD_PRELOAD"}) {
        if (const char* value = std::getenv(name)) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    return environment;
}

struct Run {
    const char* mode;
    const char* report;   // the sanitizer's error line for it, empty for a sound run
    const char* function; // the canary's function the report must name
    bool gateStops;       // the gate's word that it stops the program (a leak ends it at exit)
};

class EngineDeleteCanary : public testing::TestWithParam<Run> {};

// The settings under test are this program's own, as the build gives them to every program that
// loads the engine.
TEST_P(EngineDeleteCanary, OurFaultsStopTheProgram)
{
    const std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    const std::string preload = std::getenv("LD_PRELOAD") ? std::getenv("LD_PRELOAD") : "";
    ASSERT_NE(options.find("halt_on_error=0"), std::string::npos) << options;
    ASSERT_NE(preload.find("engine_delete_gate"), std::string::npos) << preload;
    // A preload the loader cannot find is skipped with a warning, and every report would then pass.
    ASSERT_TRUE(std::filesystem::is_regular_file(preload)) << preload;

    testing_support::ChildProcess canary(testing_support::testPath("ENGINE_DELETE_CANARY"), gateEnvironment(),
                                         {GetParam().mode});
    ASSERT_TRUE(canary.started());
    const int status = canary.wait();
    const std::string& output = canary.readRest();

    if (std::string(GetParam().report).empty()) {
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("ran to its end"), std::string::npos) << output;
        EXPECT_EQ(output.find("ERROR: AddressSanitizer"), std::string::npos) << output;
        return;
    }
    EXPECT_NE(output.find(std::string("ERROR: ") + GetParam().report), std::string::npos) << output;
    EXPECT_NE(output.find(GetParam().function), std::string::npos) << output;
    EXPECT_EQ(output.find("engine delete gate: stopping the program") != std::string::npos, GetParam().gateStops)
        << output;
    EXPECT_EQ(output.find("ran to its end") != std::string::npos, !GetParam().gateStops) << output;
    EXPECT_NE(status, 0) << output;
}

INSTANTIATE_TEST_SUITE_P(WithTheEnginesSettings, EngineDeleteCanary,
                         testing::Values(Run{"mismatched-delete", "AddressSanitizer: new-delete-type-mismatch",
                                             "canaryMismatchedDelete", true},
                                         Run{"double-free", "AddressSanitizer: attempting double-free", "canaryDoubleFree",
                                             true},
                                         Run{"leak", "LeakSanitizer: detected memory leaks", "canaryLeak", false},
                                         Run{"sound", "", "", false}),
                         [](const testing::TestParamInfo<Run>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.mode)) {
                                 if (c != '-') {
                                     name += c;
                                 }
                             }
                             return name;
                         });

} // namespace
