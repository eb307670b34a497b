// Start-up of TessaryApp, from spawning the process to its first window's first frame, its resident
// memory at that frame, its CPU time once it idles and the time a second start takes to hand over,
// beside two programs measured the same way in the same run: a Qt Quick Controls window with a
// 50-row list and SVG icons (the goal's reference) and the smallest Qt Quick window.
//
// Cold: every start gets new folders, so it is a first start (keys created, stores created, the
// sign-in window draws). Warm: the folders of a start that has already run once and quit (keys
// and stores opened, files in the page cache).
//
// The window system is offscreen unless START_BENCH_PLATFORM=xcb names X (run the bench under
// xvfb-run then; DISPLAY and XAUTHORITY are passed on). START_BENCH_PROGRAM names another build of
// TessaryApp to measure instead of this tree's.

#include "testing/ChildProcess.h"
#include "testing/ProgramRun.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kStartRatioGoal = 1.5;
constexpr double kRssAboveReferenceGoalMb = 30;
constexpr double kSecondStartGoalMs = 300;
constexpr auto kIdleFrom = std::chrono::seconds(2);
constexpr auto kIdleSpan = std::chrono::seconds(3);

double medianOf(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The figures of one program's starts of one kind. The goals are judged on medians: one start that
// meets a burst of other work on the machine moves a mean by a fifth of its delay.
struct Totals {
    std::vector<double> ms;
    std::vector<double> rssMb;

    int runs() const { return static_cast<int>(ms.size()); }
    double medianMs() const { return medianOf(ms); }
    double medianRss() const { return medianOf(rssMb); }
    double meanMs() const { return ms.empty() ? 0 : std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size(); }
};

enum Program { kOurs, kControls, kMinimal, kPrograms };
enum Start { kCold, kWarm, kStarts };
Totals gTotals[kPrograms][kStarts];
double gSecondStartMs = 0;
int gSecondStarts = 0;
int gSecondStartFailures = 0;
double gIdleCpuMs[kPrograms] = {};
int gIdleRuns[kPrograms] = {};
// This tree's TessaryApp says on standard error when the core's start has ended and the GUI
// thread heard of it: the first frame does not wait for it.
constexpr auto kCoreLineLimit = std::chrono::seconds(60);
double gCoreMs[kStarts] = {};
int gCoreRuns[kStarts] = {};
int gFrameBeforeCore[kStarts] = {};
// Warm starts whose core answered only after the idle measurement had begun: the rest of their start
// (the pages made, the settings written) falls into it.
int gCoreAfterIdleFrom = 0;

const char* path(Program program)
{
    switch (program) {
    case kOurs:
        // Another build of the program (an earlier commit, say) is measured in its place this way.
        if (const char* other = std::getenv("START_BENCH_PROGRAM")) {
            return other;
        }
        return testing_support::testPath("TESSARY_APP_PATH");
    case kControls:
        return testing_support::testPath("CONTROLS_REFERENCE_PATH");
    default:
        return testing_support::testPath("MINIMAL_QUICK_PATH");
    }
}

bool onX()
{
    const char* platform = std::getenv("START_BENCH_PLATFORM");
    return platform && std::string(platform) == "xcb";
}

std::vector<std::string> environmentIn(const testing_support::TempDataFolder& folder)
{
    std::vector<std::string> environment{
        "HOME=" + folder.str(),
        "XDG_CONFIG_HOME=" + (folder / "config").string(),
        "XDG_RUNTIME_DIR=" + (folder / "run").string(),
        "VAREN_PERIVOX_DATA_DIR=" + (folder / "data").string(),
        "TMPDIR=" + folder.str(),
    };
    if (!onX()) {
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        return environment;
    }
    environment.push_back("QT_QPA_PLATFORM=xcb");
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
        if (const char* value = std::getenv(name)) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    return environment;
}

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

// User and system time of a process so far, in milliseconds.
double cpuMilliseconds(pid_t pid)
{
    const std::string stat = testing_support::readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) {
            user = std::stoull(field);
        } else if (index == 15) {
            system = std::stoull(field);
        }
    }
    return static_cast<double>(user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A start in `folder` up to its first frame; the process keeps running until the object goes.
struct RunningStart {
    testing_support::ChildProcess child;
    std::chrono::steady_clock::time_point begin;
    double ms = 0;
    double rssMb = 0;
    bool drew = false;

    RunningStart(Program program, const testing_support::TempDataFolder& folder)
        : child(path(program), environmentIn(folder)), begin(std::chrono::steady_clock::now())
    {
        // The sign-in window draws on a first start, the main window later; the references say it
        // the same way.
        drew = child.waitForOutput("window first frame");
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        rssMb = drew ? residentMegabytes(child.pid()) : 0;
    }

    // Ends the run through the program's own quit path (a session's end), so its files are whole.
    void quit()
    {
        child.signal(SIGTERM);
        child.wait();
    }
};

void prepareFolder(const testing_support::TempDataFolder& folder)
{
    testing_support::makePrivateRunFolder(folder);
}

// One measured start of `program`, cold or warm; false when it drew no frame.
bool measureOne(Program program, Start start)
{
    testing_support::TempDataFolder folder{"start-bench"};
    prepareFolder(folder);
    if (start == kWarm) {
        RunningStart first(program, folder);
        first.quit();
    }
    RunningStart run(program, folder);
    if (!run.drew) {
        return false;
    }
    if (program == kOurs && !std::getenv("START_BENCH_PROGRAM")) {
        // Another build need not print the line; this one does.
        const bool before = run.child.output().find("Core started") == std::string::npos;
        if (run.child.waitForOutput("Core started", kCoreLineLimit)) {
            const auto coreAt = std::chrono::steady_clock::now() - run.begin;
            gCoreMs[start] += std::chrono::duration<double, std::milli>(coreAt).count();
            ++gCoreRuns[start];
            gFrameBeforeCore[start] += before ? 1 : 0;
            gCoreAfterIdleFrom += start == kWarm && coreAt > kIdleFrom ? 1 : 0;
        }
    }
    Totals& totals = gTotals[program][start];
    totals.ms.push_back(run.ms);
    totals.rssMb.push_back(run.rssMb);
    if (start == kWarm) {
        // CPU time once the window is up: from 2 s after the spawn, over a few seconds.
        std::this_thread::sleep_until(run.begin + kIdleFrom);
        const double before = cpuMilliseconds(run.child.pid());
        std::this_thread::sleep_for(kIdleSpan);
        gIdleCpuMs[program] += cpuMilliseconds(run.child.pid()) - before;
        ++gIdleRuns[program];
    }
    run.quit();
    return true;
}

// The three programs' starts in turn, each iteration beginning with the next of them, so that a
// change of the machine's load over the run (other work, the page cache filling, the CPU's clock)
// falls on all three alike. Before them, one unmeasured start of each: the first spawn of a run
// would otherwise read the libraries they share from disk for whichever program comes first. The
// iteration's time is ours.
void measureStarts(benchmark::State& state, Start start)
{
    for (int program = kOurs; program < kPrograms; ++program) {
        testing_support::TempDataFolder folder{"start-bench"};
        prepareFolder(folder);
        RunningStart(static_cast<Program>(program), folder).quit();
    }
    int iteration = 0;
    for (auto _ : state) {
        bool drew = true;
        for (int step = 0; step < kPrograms && drew; ++step) {
            drew = measureOne(static_cast<Program>((iteration + step) % kPrograms), start);
        }
        if (!drew) {
            state.SkipWithError("no first frame");
            break;
        }
        state.SetIterationTime(gTotals[kOurs][start].ms.back() / 1000.0);
        state.counters["rss_mb"] = gTotals[kOurs][start].rssMb.back();
        ++iteration;
    }
}

void BM_ColdStarts(benchmark::State& state) { measureStarts(state, kCold); }
void BM_WarmStarts(benchmark::State& state) { measureStarts(state, kWarm); }

// A start while another copy runs: from the spawn until it has handed over and ended.
void BM_TessaryAppSecondStart(benchmark::State& state)
{
    testing_support::TempDataFolder folder{"start-bench"};
    prepareFolder(folder);
    RunningStart first(kOurs, folder);
    if (!first.drew) {
        state.SkipWithError("no first frame");
        return;
    }
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        testing_support::ChildProcess second(path(kOurs), environmentIn(folder));
        const int code = second.wait();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(ms / 1000.0);
        if (code != 0) {
            ++gSecondStartFailures;
        }
        gSecondStartMs += ms;
        ++gSecondStarts;
    }
    first.quit();
}

#define START_BENCHMARK(name) BENCHMARK(name)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond)
START_BENCHMARK(BM_ColdStarts);
START_BENCHMARK(BM_WarmStarts);
BENCHMARK(BM_TessaryAppSecondStart)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

const char* verdict(bool met)
{
    return met ? "met" : "NOT met";
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& program : gTotals) {
        for (const auto& start : program) {
            if (start.runs() == 0) {
                return 1;
            }
        }
    }
    std::printf("window system: %s\n", onX() ? "X (xcb)" : "offscreen");
    for (int start = kCold; start < kStarts; ++start) {
        const char* name = start == kCold ? "cold" : "warm";
        const Totals& ours = gTotals[kOurs][start];
        const Totals& controls = gTotals[kControls][start];
        const Totals& minimal = gTotals[kMinimal][start];
        const double ratio = ours.medianMs() / controls.medianMs();
        std::printf("%s first frame (median of %d): TessaryApp %.0f ms, Controls reference %.0f ms, minimal Qt Quick "
                    "%.0f ms; ratio to Controls %.2f (goal <= %.1f: %s), to minimal %.2f; means %.0f, %.0f and %.0f ms\n",
                    name, ours.runs(), ours.medianMs(), controls.medianMs(), minimal.medianMs(), ratio,
                    kStartRatioGoal, verdict(ratio <= kStartRatioGoal), ours.medianMs() / minimal.medianMs(),
                    ours.meanMs(), controls.meanMs(), minimal.meanMs());
        const double above = ours.medianRss() - controls.medianRss();
        if (gCoreRuns[start] > 0) {
            std::printf("%s core started (told on the GUI thread): TessaryApp %.0f ms after the spawn; the first "
                        "frame came before it in %d of %d starts\n",
                        name, gCoreMs[start] / gCoreRuns[start], gFrameBeforeCore[start], gCoreRuns[start]);
        }
        std::printf("%s RSS at first frame (median): TessaryApp %.1f MB, Controls reference %.1f MB, minimal Qt Quick %.1f MB; "
                    "above Controls %+.1f MB (goal <= +%.0f: %s), ratio to minimal %.2f\n",
                    name, ours.medianRss(), controls.medianRss(), minimal.medianRss(), above, kRssAboveReferenceGoalMb,
                    verdict(above <= kRssAboveReferenceGoalMb), ours.medianRss() / minimal.medianRss());
    }
    for (int program = kOurs; program < kPrograms; ++program) {
        static const char* const names[] = {"TessaryApp", "Controls reference", "minimal Qt Quick"};
        const double idle = gIdleRuns[program] ? gIdleCpuMs[program] / gIdleRuns[program] : 0;
        std::printf("CPU while idle (%lld s from 2 s after the spawn): %s %.0f ms%s\n",
                    static_cast<long long>(kIdleSpan.count()), names[program], idle,
                    program == kOurs ? (idle == 0 ? " (goal 0: met)" : " (goal 0: NOT met)") : "");
    }
    if (gCoreRuns[kWarm] > 0) {
        std::printf("warm starts whose core started after the idle measurement began: %d of %d\n", gCoreAfterIdleFrom,
                    gCoreRuns[kWarm]);
    }
    if (gSecondStarts > 0) {
        const double secondMs = gSecondStartMs / gSecondStarts;
        std::printf("second start, spawn to exit: %.0f ms, %d of %d ended with an error (goal <= %.0f ms, exit 0: "
                    "%s)\n",
                    secondMs, gSecondStartFailures, gSecondStarts, kSecondStartGoalMs,
                    verdict(secondMs <= kSecondStartGoalMs && gSecondStartFailures == 0));
    }
    return 0;
}
