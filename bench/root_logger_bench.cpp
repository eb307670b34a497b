// Log lines per second from 4 threads through the root logger into the programs' file logger (the
// writer of current_log.txt, with its size check, rotation at the programs' 20,000,000-byte limit
// and a flush after every line), beside spdlog's asynchronous logger (one worker, a rotating file
// sink with the same size limit, flushed after every line) writing the same messages in the same
// run. Each iteration starts a fresh logger, lets the 4 threads log, and ends when the last line is
// in the file, so both figures include the worker's formatting and file writes, not only the
// hand-off to the queue. Both keep appending across iterations, so both rotate now and then.

#include "Utilities/FileLogger.h"
#include "Utilities/FileUtils.h"
#include "Utilities/RootLogger.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kThreads = 4;
constexpr int kLinesPerThread = 20000;
constexpr int64_t kLinesPerIteration = int64_t{kThreads} * kLinesPerThread;

// The programs' limit: 40 units of the file logger.
constexpr uint32_t kSizeLimitUnits = 40;
constexpr size_t kSizeLimitBytes = kSizeLimitUnits * dovra::BaseFileLogger::kSizeLimitUnitBytes;

std::filesystem::path gOurFolder;
std::filesystem::path gReferenceFolder;

std::filesystem::path tempFolder(const char* stem)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) {
        return {};
    }
    return path;
}

// Bytes in the log files of a folder: a logger that silently stopped writing would look fast.
uintmax_t bytesIn(const std::filesystem::path& folder)
{
    uintmax_t total = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.is_regular_file(ignored)) {
            total += entry.file_size(ignored);
        }
    }
    return total;
}

std::string message(int thread, int line)
{
    return "Device 0x" + std::to_string(thread) + " reported battery level " + std::to_string(line % 100) +
           " after sync " + std::to_string(line);
}

template <typename LogLine>
void runProducers(LogLine logLine)
{
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([t, &logLine] {
            for (int i = 0; i < kLinesPerThread; ++i) {
                logLine(message(t, i));
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
}

void BM_RootLoggerToFile(benchmark::State& state)
{
    // One file logger for the whole run, as in the programs: its file stays open and its header
    // is written at the first rotation only.
    const auto fileLogger =
        dovra::FileLogger::create(gOurFolder.string(), kSizeLimitUnits, std::make_shared<FileUtils>(), false);
    for (auto _ : state) {
        auto logger = std::make_unique<dovra::RootLogger>();
        logger->registerLogger(fileLogger);
        runProducers([&](std::string text) {
            if (logger->isEnabled(dovra::RootLoggerLevel::Info)) {
                logger->log(std::move(text), dovra::RootLoggerLevel::Info, __LINE__, __FILE__, __func__);
            }
        });
        // Ends when every line has been written and flushed.
        logger.reset();
    }
    if (bytesIn(gOurFolder) < static_cast<uintmax_t>(kLinesPerIteration)) {
        state.SkipWithError("the file logger wrote nothing");
    }
    state.SetItemsProcessed(state.iterations() * kLinesPerIteration);
}

void BM_SpdlogAsyncReference(benchmark::State& state)
{
    const auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (gReferenceFolder / "current_log.txt").string(), kSizeLimitBytes, 1);
    for (auto _ : state) {
        auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        auto logger = std::make_shared<spdlog::async_logger>("reference", sink, pool,
                                                             spdlog::async_overflow_policy::block);
        // The same shape of line as ours: UTC time with milliseconds, level, thread, file:line function.
        logger->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ <%l> [%t] %s:%# %!:%v", spdlog::pattern_time_type::utc);
        logger->flush_on(spdlog::level::trace);
        runProducers([&](std::string text) {
            logger->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info, text);
        });
        // The pool's destructor lets its worker finish the queue before it returns.
        logger.reset();
        pool.reset();
    }
    if (bytesIn(gReferenceFolder) < static_cast<uintmax_t>(kLinesPerIteration)) {
        state.SkipWithError("spdlog wrote nothing");
    }
    state.SetItemsProcessed(state.iterations() * kLinesPerIteration);
}

} // namespace

BENCHMARK(BM_RootLoggerToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SpdlogAsyncReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    gOurFolder = tempFolder("perivox-rootlogger-bench");
    gReferenceFolder = tempFolder("perivox-spdlog-bench");
    if (gOurFolder.empty() || gReferenceFolder.empty()) {
        std::fprintf(stderr, "cannot create the log folders\n");
        return 1;
    }

    bench::RatioReporter reporter("BM_RootLogger");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(gOurFolder, ignored);
    std::filesystem::remove_all(gReferenceFolder, ignored);

    const double oursPerIteration = reporter.ours().perIteration();
    const double referencePerIteration = reporter.reference().perIteration();
    if (oursPerIteration > 0 && referencePerIteration > 0) {
        const double ours = static_cast<double>(kLinesPerIteration) / oursPerIteration;
        const double reference = static_cast<double>(kLinesPerIteration) / referencePerIteration;
        std::printf("root logger, file logger, %d threads, flushed and rotated: %.0f lines/s\n", kThreads, ours);
        std::printf("spdlog async, rotating file, %d threads, flushed and rotated: %.0f lines/s\n", kThreads, reference);
        std::printf("ratio (root logger / spdlog): %.3f\n", ours / reference);
    }
    return 0;
}
