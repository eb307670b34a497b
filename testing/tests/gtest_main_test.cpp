// Our test main tells CTest what ran: a selection whose every test skipped ends with 77 (shown as
// skipped), one that selects nothing or holds a failure fails, and each skip's reason is kept.

#include "testing/ChildProcess.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using testing_support::ChildProcess;
using testing_support::TempDataFolder;

struct ProbeRun {
    int status = -1;
    std::string output;
};

ProbeRun runProbe(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
{
    ChildProcess probe(testing_support::testPath("GTEST_MAIN_PROBE"), environment, arguments);
    EXPECT_TRUE(probe.started());
    ProbeRun run;
    run.status = probe.wait(std::chrono::seconds(120));
    run.output = probe.readRest();
    return run;
}

TEST(TestMain, EndsWithWhatTheSelectionDid)
{
    struct Case {
        const char* filter;
        int status;
    };
    const Case cases[] = {
        {"Probe.Passes", 0},
        {"Probe.Passes:Probe.Skips", 0},
        {"Probe.Skips", 77},
        {"Probe.Skips:Probe.SkipsWithoutAReason:SkippedFixture.*", 77},
        {"Probe.Fails", 1},
        {"Probe.Fails:Probe.Skips", 1},
        {"NoSuchSuite.*", 1},
        {"Probe.NoSuchTest", 1},
    };
    for (const auto& c : cases) {
        const ProbeRun run = runProbe({std::string("--gtest_filter=") + c.filter});
        EXPECT_EQ(run.status, c.status) << c.filter << "\n" << run.output;
    }
    const ProbeRun none = runProbe({"--gtest_filter=NoSuchSuite.*"});
    EXPECT_NE(none.output.find("no test was selected"), std::string::npos) << none.output;
    // Listing the tests runs none and is no failure.
    EXPECT_EQ(runProbe({"--gtest_list_tests"}).status, 0);
}

TEST(TestMain, KeepsEverySkipsReasonOneLineEach)
{
    TempDataFolder folder{"gtest-main"};
    const auto log = folder / "skipped.log";
    const std::vector<std::string> environment{"PERIVOX_SKIPPED_LOG=" + log.string()};

    const ProbeRun run = runProbe({"--gtest_filter=Probe.*:SkippedFixture.*"}, environment);
    EXPECT_EQ(run.status, 1) << "Probe.Fails is among them";
    EXPECT_NE(run.output.find("skipped: Probe.Skips: needs what this machine lacks second line"), std::string::npos)
        << run.output;
    const std::string expected = "Probe.Skips: needs what this machine lacks second line\n"
                                 "Probe.SkipsWithoutAReason: (no reason given)\n"
                                 "SkippedFixture.BodyNeverRuns: skipped before the body\n";
    EXPECT_EQ(testing_support::readWholeFile(log), expected);

    // Programs run side by side append to one file.
    EXPECT_EQ(runProbe({"--gtest_filter=Probe.Skips"}, environment).status, 77);
    EXPECT_EQ(testing_support::readWholeFile(log), expected + "Probe.Skips: needs what this machine lacks second line\n");
}

} // namespace
