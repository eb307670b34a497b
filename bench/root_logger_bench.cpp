// Log lines per second from 4 threads through the root logger into a file logger that appends
// and flushes every line, beside spdlog's asynchronous logger (one worker, a file sink flushed
// after every line) writing the same messages in the same run. Each iteration starts a fresh
// logger, lets the 4 threads log, and ends when the last line is in the file, so both figures
// include the worker's formatting and file writes, not only the hand-off to the queue.

#include "Utilities/RootLogger.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kThreads = 4;
constexpr int kLinesPerThread = 20000;
constexpr int64_t kLinesPerIteration = int64_t{kThreads} * kLinesPerThread;

std::string gOurPath;
std::string gReferencePath;


std::string tempPath(const char* stem)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        return std::string();
    }
    ::close(fd);
    return path;
}

// Stands in for the product's file logger: one append and one flush per line.
class FlushingFileLogger : public dovra::Logger {
public:
    explicit FlushingFileLogger(const std::string& path) : mFile(std::fopen(path.c_str(), "w")) {}
    ~FlushingFileLogger() override { flushAndClose(); }

    void write(const std::string& line, const dovra::LogRecord&) override
    {
        std::fwrite(line.data(), 1, line.size(), mFile);
        std::fputc('\n', mFile);
        std::fflush(mFile);
    }
    void openLogFiles() override {}
    void flushAndClose() override
    {
        if (mFile != nullptr) {
            std::fclose(mFile);
            mFile = nullptr;
        }
    }
    void flush() override { std::fflush(mFile); }

private:
    std::FILE* mFile; // worker only
};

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
    for (auto _ : state) {
        auto logger = std::make_unique<dovra::RootLogger>();
        logger->registerLogger(std::make_shared<FlushingFileLogger>(gOurPath));
        runProducers([&](std::string text) {
            if (logger->isEnabled(dovra::RootLoggerLevel::Info)) {
                logger->log(std::move(text), dovra::RootLoggerLevel::Info, __LINE__, __FILE__, __func__);
            }
        });
        // Ends when every line has been written and flushed.
        logger.reset();
    }
    state.SetItemsProcessed(state.iterations() * kLinesPerIteration);
}

void BM_SpdlogAsyncReference(benchmark::State& state)
{
    for (auto _ : state) {
        auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(gReferencePath, true);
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
        sink.reset();
        pool.reset();
    }
    state.SetItemsProcessed(state.iterations() * kLinesPerIteration);
}

} // namespace

BENCHMARK(BM_RootLoggerToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SpdlogAsyncReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    gOurPath = tempPath("perivox-rootlogger-bench");
    gReferencePath = tempPath("perivox-spdlog-bench");
    if (gOurPath.empty() || gReferencePath.empty()) {
        std::fprintf(stderr, "cannot create the log files\n");
        return 1;
    }

    bench::RatioReporter reporter("BM_RootLogger");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::remove(gOurPath.c_str());
    std::remove(gReferencePath.c_str());

    const double oursPerIteration = reporter.ours().perIteration();
    const double referencePerIteration = reporter.reference().perIteration();
    if (oursPerIteration > 0 && referencePerIteration > 0) {
        const double ours = static_cast<double>(kLinesPerIteration) / oursPerIteration;
        const double reference = static_cast<double>(kLinesPerIteration) / referencePerIteration;
        std::printf("root logger, %d threads, flushed file: %.0f lines/s\n", kThreads, ours);
        std::printf("spdlog async, %d threads, flushed file: %.0f lines/s\n", kThreads, reference);
        std::printf("ratio (root logger / spdlog): %.3f\n", ours / reference);
    }
    return 0;
}
