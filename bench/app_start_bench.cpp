// Start-up of TessaryApp, from spawning the process to its main window's first frame, and its
// resident memory at that frame, beside the smallest Qt Quick program measured the same way.
// Each start gets fresh folders, so every run is a first start with a new data folder.

#include "testing/ChildProcess.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr double kStartGoalMs = 500;
constexpr double kRssGoalMb = 80;

struct Totals {
    double ms = 0;
    double rssMb = 0;
    int runs = 0;
};
Totals gOurs;
Totals gReference;

double residentMegabytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

void measureStart(benchmark::State& state, const char* program, Totals& totals)
{
    for (auto _ : state) {
        testing_support::TempDataFolder folder{"start-bench"};
        std::filesystem::create_directories(folder / "run");
        std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
        const auto begin = std::chrono::steady_clock::now();
        testing_support::ChildProcess child(program, {"QT_QPA_PLATFORM=offscreen", "HOME=" + folder.str(),
                                                      "XDG_CONFIG_HOME=" + (folder / "config").string(),
                                                      "XDG_RUNTIME_DIR=" + (folder / "run").string(),
                                                      "VAREN_PERIVOX_DATA_DIR=" + (folder / "data").string()});
        // A fresh folder is a first start: the sign-in window is the one that draws.
        if (!child.waitForOutput("window first frame")) {
            state.SkipWithError("no first frame");
            break;
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        const double rss = residentMegabytes(child.pid());
        state.SetIterationTime(ms / 1000.0);
        state.counters["rss_mb"] = rss;
        totals.ms += ms;
        totals.rssMb += rss;
        ++totals.runs;
    }
}

void BM_TessaryAppStart(benchmark::State& state)
{
    measureStart(state, testing_support::testPath("TESSARY_APP_PATH"), gOurs);
}
BENCHMARK(BM_TessaryAppStart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_MinimalQuickStart(benchmark::State& state)
{
    measureStart(state, testing_support::testPath("MINIMAL_QUICK_PATH"), gReference);
}
BENCHMARK(BM_MinimalQuickStart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gOurs.runs == 0 || gReference.runs == 0) {
        return 1;
    }
    const double oursMs = gOurs.ms / gOurs.runs;
    const double refMs = gReference.ms / gReference.runs;
    const double oursRss = gOurs.rssMb / gOurs.runs;
    const double refRss = gReference.rssMb / gReference.runs;
    std::printf("start to first frame: TessaryApp %.0f ms, minimal Qt Quick %.0f ms, ratio %.2f (goal < %.0f ms)\n",
                oursMs, refMs, oursMs / refMs, kStartGoalMs);
    std::printf("RSS at first frame:   TessaryApp %.1f MB, minimal Qt Quick %.1f MB, ratio %.2f (goal < %.0f MB)\n",
                oursRss, refRss, oursRss / refRss, kRssGoalMb);
    return 0;
}
