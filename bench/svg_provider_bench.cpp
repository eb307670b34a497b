// Icons per second through the "svg" image provider beside QSvgRenderer drawing the same files
// into a pixmap of the same size, in one run. Three patterns: one icon in one colour again and
// again, one icon in two colours by turns (a hover), and two icons by turns (a list of rows).
// The provider keeps the last icon it read and, on the recolouring path, the renderer of the last
// colour; the reference reads and parses the file for every icon.

#include "SvgImageProvider.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

const QSize kSize(24, 24);

struct Request {
    QString colour;
    QString icon;
};

const std::map<std::string, std::vector<Request>> kPatterns = {
    {"Repeated", {{QStringLiteral("#ff0000"), QStringLiteral("gear")}}},
    {"Recoloured", {{QStringLiteral("#ff0000"), QStringLiteral("gear")}, {QStringLiteral("#0000ff"), QStringLiteral("gear")}}},
    {"Alternating", {{QStringLiteral("#ff0000"), QStringLiteral("gear")}, {QStringLiteral("#ff0000"), QStringLiteral("flag")}}},
};

void BM_Provider(benchmark::State& state, const std::string& pattern)
{
    SvgImageProvider provider;
    const std::vector<Request>& requests = kPatterns.at(pattern);
    std::vector<QString> ids;
    for (const Request& request : requests) {
        ids.push_back(request.colour + QLatin1Char('/') + request.icon);
    }
    size_t next = 0;
    for (auto _ : state) {
        QPixmap pixmap = provider.requestPixmap(ids[next], nullptr, kSize);
        benchmark::DoNotOptimize(pixmap);
        if (pixmap.isNull()) {
            state.SkipWithError("provider gave no pixmap");
            return;
        }
        next = (next + 1) % ids.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_QSvgRenderer(benchmark::State& state, const std::string& pattern)
{
    const std::vector<Request>& requests = kPatterns.at(pattern);
    size_t next = 0;
    for (auto _ : state) {
        QFile file(QStringLiteral(":/Resources/") + requests[next].icon + QStringLiteral(".svg"));
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("icon missing");
            return;
        }
        QSvgRenderer renderer(file.readAll());
        QPixmap pixmap(kSize);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(kSize)));
        painter.end();
        benchmark::DoNotOptimize(pixmap);
        next = (next + 1) % requests.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// Keeps each benchmark's time per icon by name, so main can print one ratio per pattern.
class PairReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                auto& [seconds, iterations] = mTotals[run.benchmark_name()];
                seconds += run.real_accumulated_time;
                iterations += run.iterations;
            }
        }
    }
    double perIcon(const std::string& name) const
    {
        const auto found = mTotals.find(name);
        return found == mTotals.end() || found->second.second == 0
                   ? 0
                   : found->second.first / static_cast<double>(found->second.second);
    }

private:
    std::map<std::string, std::pair<double, int64_t>> mTotals;
};

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    QGuiApplication app(argc, argv);
    Q_INIT_RESOURCE(svg_icons);
    benchmark::Initialize(&argc, argv);
    for (const auto& [pattern, requests] : kPatterns) {
        // Interleaved, so drift on a shared machine touches both sides alike.
        benchmark::RegisterBenchmark(("BM_Provider/" + pattern).c_str(), BM_Provider, pattern);
        benchmark::RegisterBenchmark(("BM_QSvgRenderer/" + pattern).c_str(), BM_QSvgRenderer, pattern);
    }
    PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const auto& [pattern, requests] : kPatterns) {
        const double ours = reporter.perIcon("BM_Provider/" + pattern);
        const double reference = reporter.perIcon("BM_QSvgRenderer/" + pattern);
        if (ours > 0 && reference > 0) {
            std::printf("%-12s provider %8.0f icons/s, QSvgRenderer %8.0f icons/s, ratio (provider time / QSvgRenderer time) %.3f\n",
                        pattern.c_str(), 1.0 / ours, 1.0 / reference, ours / reference);
        }
    }
    return 0;
}
