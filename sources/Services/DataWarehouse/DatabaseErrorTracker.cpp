/*
 * Collects a store's SQLite errors and task timings in memory, with mMutex guarding the shared
 * collections. Errors fold by operation, code and table, while timings are kept per task name and
 * in one running total. Collection works from the start, but nothing is scheduled until
 * enableMetricsReporting has been called; after that, a pending or new error starts a repeating
 * timer whose period is read from the feature settings. DatabaseMetricsTracker forwards to a
 * shared implementation, which lets the timer callback hold it weakly.
 */
#include "Services/DataWarehouse/DatabaseErrorTracker.h"

#include "Utilities/StringUtils.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr const char* kReportIntervalSetting = "nvq_sql_report_interval_minutes";
constexpr size_t kMaxTelemetryNames = 10;

bool isErrorCode(uint32_t code)
{
    // SQLite's OK, ROW and DONE results are 0, 100 and 101; they report progress, so they must not
    // create an error report.
    return code != 0 && code != 100 && code != 101;
}

void addQueued(TaskStatistics& statistics)
{
    statistics.queued += 1;
    // With 4 tasks queued and 1 completed, 3 are outstanding. Completions only lower this number,
    // so checking it when a task is queued is enough to catch the peak.
    statistics.peakOutstanding = std::max(statistics.peakOutstanding, statistics.queued - statistics.completed);
}

void addDuration(TaskStatistics& statistics, int64_t durationMs)
{
    // The first duration sets both bounds, since the zero defaults would otherwise stay the
    // minimum for good. Durations 40 and 10 give minimum 10, maximum 40, total 50 and a sum of
    // squares of 1700, from which the mean (25) and the variance (225) follow without keeping the
    // samples.
    if (statistics.completed == 0) {
        statistics.minimumMs = durationMs;
        statistics.maximumMs = durationMs;
    } else {
        statistics.minimumMs = std::min(statistics.minimumMs, durationMs);
        statistics.maximumMs = std::max(statistics.maximumMs, durationMs);
    }
    statistics.completed += 1;
    const double duration = static_cast<double>(durationMs);
    statistics.totalMs += duration;
    statistics.sumOfSquaresMs += duration * duration;
}

} // namespace

DatabaseMetricsTrackerImpl::DatabaseMetricsTrackerImpl(std::shared_ptr<ITimerManager> timerManager,
                                                       FeatureSettingsSource featureSettings)
    : mFeatureSettings(std::move(featureSettings)), mTimerManager(std::move(timerManager))
{
}

void DatabaseMetricsTrackerImpl::reportError(const std::string& operation, uint32_t code, const std::string& table,
                                             int64_t databaseSize, int64_t journalSize, const std::string& message)
{
    if (!isErrorCode(code)) {
        return;
    }
    std::lock_guard lock(mMutex);
    // The timer is started before the report is stored; both happen under the same lock, so a tick
    // cannot take the list in between.
    setupTimer();
    const auto signedCode = static_cast<int32_t>(code);
    const auto found = std::find_if(mErrorReports.begin(), mErrorReports.end(), [&](const auto& report) {
        return report->operation == operation && report->code == signedCode && report->table == table;
    });
    if (found != mErrorReports.end()) {
        if (!message.empty()) {
            (*found)->messages[message] += 1;
        }
        (*found)->count += 1;
        return;
    }
    auto report = std::make_shared<ErrorReport>();
    report->operation = operation;
    report->code = signedCode;
    report->table = table;
    report->databaseSize = databaseSize;
    report->journalSize = journalSize;
    report->messages[message] = 1;
    mErrorReports.push_back(std::move(report));
}

void DatabaseMetricsTrackerImpl::recordTaskQueued(const std::string& taskName)
{
    std::lock_guard lock(mMutex);
    // The map creates a zeroed entry for a name seen for the first time, so tasks need no
    // registration.
    addQueued(mTaskStatistics[taskName]);
    addQueued(mTotal);
}

void DatabaseMetricsTrackerImpl::recordTaskDuration(const std::string& taskName, int64_t durationMs)
{
    std::lock_guard lock(mMutex);
    addDuration(mTaskStatistics[taskName], durationMs);
    addDuration(mTotal, durationMs);
}

void DatabaseMetricsTrackerImpl::recordTaskTelemetry(const std::vector<std::string>& names)
{
    // A longer list is dropped whole, not cut: 11 names count nothing. Within an accepted list, a
    // name that occurs twice counts twice.
    if (names.size() > kMaxTelemetryNames) {
        return;
    }
    std::lock_guard lock(mMutex);
    for (const auto& name : names) {
        mNameCounts[name] += 1;
    }
}

void DatabaseMetricsTrackerImpl::reportTaskTelemetry()
{
    // Nothing consumes the telemetry yet: the snapshot is taken and let go.
    std::lock_guard lock(mMutex);
    [[maybe_unused]] const auto statistics = mTaskStatistics;
    [[maybe_unused]] const auto counts = mNameCounts;
}

void DatabaseMetricsTrackerImpl::enableMetricsReporting()
{
    // Errors collected before this call already wait in the list, so they start the timer here.
    // With an empty list, the next reportError starts it.
    mEnabled = true;
    std::lock_guard lock(mMutex);
    if (!mErrorReports.empty()) {
        setupTimer();
    }
}

DatabaseMetricsTrackerImpl::Snapshot DatabaseMetricsTrackerImpl::snapshot() const
{
    std::lock_guard lock(mMutex);
    Snapshot copy;
    for (const auto& report : mErrorReports) {
        // The reports are copied by value, so later repeats that raise a live report's count leave
        // the snapshot as it was.
        copy.errorReports.push_back(*report);
    }
    copy.taskStatistics = mTaskStatistics;
    copy.total = mTotal;
    copy.nameCounts = mNameCounts;
    copy.reportIntervalMinutes = mReportIntervalMinutes;
    copy.reportTimerActive = mReportTimer.isActive();
    return copy;
}

void DatabaseMetricsTrackerImpl::setupTimer()
{
    // An active timer is left alone, so a changed interval setting has no effect on a timer that
    // is already running.
    if (!mEnabled || mReportTimer.isActive() || !mTimerManager) {
        return;
    }
    mReportIntervalMinutes = readReportInterval();
    const std::chrono::milliseconds period(static_cast<int64_t>(mReportIntervalMinutes) * 60000);
    // The implementation owns the timer handle, so a strong pointer in the callback could keep
    // both alive in a cycle. The weak pointer requires this object to be owned by a shared_ptr, as
    // DatabaseMetricsTracker arranges.
    std::weak_ptr<DatabaseMetricsTrackerImpl> weakSelf = weak_from_this();
    mReportTimer = mTimerManager->createTimer(
        period, period,
        [weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->onReportTick();
            }
        },
        dovra::source::location("sources/Services/DataWarehouse/DatabaseErrorTracker", __LINE__, "setupTimer"));
}

uint32_t DatabaseMetricsTrackerImpl::readReportInterval() const
{
    std::string text;
    try {
        // Runs with mMutex held, so the settings source must not call back into this tracker: the
        // mutex is not recursive.
        if (const auto settings = mFeatureSettings ? mFeatureSettings() : nullptr) {
            text = settings->getSettingValue(kReportIntervalSetting);
        }
    } catch (const std::exception&) {
        // The settings are gone (the core is shutting down): report at the default pace.
    }
    uint16_t minutes = 0;
    if (!StringUtils::tryParseUInt16(text, minutes)) {
        return kDefaultIntervalMinutes;
    }
    // A parsed value below the minimum is raised: "5" gives 30 minutes, "60" stays 60. Text that
    // does not parse has already returned 180.
    return std::max<uint32_t>(minutes, kMinimumIntervalMinutes);
}

void DatabaseMetricsTrackerImpl::onReportTick()
{
    std::vector<std::shared_ptr<ErrorReport>> reports;
    {
        std::lock_guard lock(mMutex);
        // The swap leaves an empty list, so the next occurrence of a known error starts a new
        // report with a count of 1.
        reports.swap(mErrorReports);
    }
}

DatabaseMetricsTracker::DatabaseMetricsTracker(std::shared_ptr<ITimerManager> timerManager,
                                               FeatureSettingsSource featureSettings)
    : mImpl(std::make_shared<DatabaseMetricsTrackerImpl>(std::move(timerManager), std::move(featureSettings)))
{
}

void DatabaseMetricsTracker::reportError(const std::string& operation, uint32_t code, const std::string& table,
                                         int64_t databaseSize, int64_t journalSize, const std::string& message)
{
    mImpl->reportError(operation, code, table, databaseSize, journalSize, message);
}

void DatabaseMetricsTracker::recordTaskQueued(const std::string& taskName)
{
    mImpl->recordTaskQueued(taskName);
}

void DatabaseMetricsTracker::recordTaskDuration(const std::string& taskName, int64_t durationMs)
{
    mImpl->recordTaskDuration(taskName, durationMs);
}

void DatabaseMetricsTracker::recordTaskTelemetry(const std::vector<std::string>& names)
{
    mImpl->recordTaskTelemetry(names);
}

void DatabaseMetricsTracker::reportTaskTelemetry()
{
    mImpl->reportTaskTelemetry();
}

void DatabaseMetricsTracker::enableMetricsReporting()
{
    mImpl->enableMetricsReporting();
}
