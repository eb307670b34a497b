#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Wall time summed over the runs of one side of a comparison.
struct Measured {
    double seconds = 0;
    int64_t iterations = 0;

    double perIteration() const { return iterations == 0 ? 0 : seconds / static_cast<double>(iterations); }
};

// Prints as the console reporter does and keeps the time of our benchmark (its name starts with
// `ourPrefix`) apart from the reference's, so main can print the ratio after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::string ourPrefix) : mOurPrefix(std::move(ourPrefix)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            Measured& target = run.benchmark_name().rfind(mOurPrefix, 0) == 0 ? mOurs : mReference;
            target.seconds += run.real_accumulated_time;
            target.iterations += run.iterations;
        }
    }

    const Measured& ours() const { return mOurs; }
    const Measured& reference() const { return mReference; }

private:
    std::string mOurPrefix;
    Measured mOurs;
    Measured mReference;
};

} // namespace bench
