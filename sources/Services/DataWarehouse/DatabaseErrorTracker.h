#pragma once

#include "Services/FeatureSettings/IFeatureSettingsManager.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Collects the SQLite errors and task telemetry of one store.
class IDatabaseMetricsTracker {
public:
    virtual ~IDatabaseMetricsTracker() = default;
    virtual void reportError(const std::string& operation, uint32_t code, const std::string& table,
                             int64_t databaseSize, int64_t journalSize, const std::string& message) = 0;
    virtual void recordTaskQueued(const std::string& taskName) = 0;
    virtual void recordTaskDuration(const std::string& taskName, int64_t durationMs) = 0;
    // Counts each name of a list of at most ten names.
    virtual void recordTaskTelemetry(const std::vector<std::string>& names) = 0;
    virtual void reportTaskTelemetry() = 0;
    // Starts the periodic report once there is something to report.
    virtual void enableMetricsReporting() = 0;
};

// Repeated errors of one (operation, code, table) fold into one report.
struct ErrorReport {
    std::string operation;
    int32_t code = 0;
    int32_t count = 1;
    std::string table;
    int64_t databaseSize = -1; // of the first occurrence
    int64_t journalSize = -1;
    std::map<std::string, int32_t> messages;
};

struct TaskStatistics {
    int64_t minimumMs = 0;
    int64_t maximumMs = 0;
    double totalMs = 0;
    double sumOfSquaresMs = 0;
    int64_t completed = 0;
    int64_t queued = 0;
    // The largest queued - completed seen right after a task was queued.
    int64_t peakOutstanding = 0;
};

// Where the tracker finds the feature settings ("nvq_sql_report_interval_minutes"); may answer
// null while no manager exists.
using FeatureSettingsSource = std::function<std::shared_ptr<IFeatureSettingsManager>()>;

class DatabaseMetricsTrackerImpl : public std::enable_shared_from_this<DatabaseMetricsTrackerImpl> {
public:
    static constexpr uint32_t kDefaultIntervalMinutes = 180;
    static constexpr uint32_t kMinimumIntervalMinutes = 30;

    DatabaseMetricsTrackerImpl(std::shared_ptr<ITimerManager> timerManager, FeatureSettingsSource featureSettings);

    void reportError(const std::string& operation, uint32_t code, const std::string& table, int64_t databaseSize,
                     int64_t journalSize, const std::string& message);
    void recordTaskQueued(const std::string& taskName);
    void recordTaskDuration(const std::string& taskName, int64_t durationMs);
    void recordTaskTelemetry(const std::vector<std::string>& names);
    void reportTaskTelemetry();
    void enableMetricsReporting();

    // What has been collected, copied under the lock.
    struct Snapshot {
        std::vector<ErrorReport> errorReports;
        std::map<std::string, TaskStatistics> taskStatistics;
        TaskStatistics total;
        std::map<std::string, int64_t> nameCounts;
        uint32_t reportIntervalMinutes = 0;
        bool reportTimerActive = false;
    };
    Snapshot snapshot() const;

private:
    // Call with mMutex held.
    void setupTimer();
    uint32_t readReportInterval() const;
    void onReportTick();

    std::atomic<bool> mEnabled{false};
    const FeatureSettingsSource mFeatureSettings;
    const std::shared_ptr<ITimerManager> mTimerManager;

    mutable std::mutex mMutex;
    TimerHandle mReportTimer;                                   // guarded by mMutex
    std::vector<std::shared_ptr<ErrorReport>> mErrorReports;    // guarded by mMutex
    std::map<std::string, TaskStatistics> mTaskStatistics;      // guarded by mMutex
    TaskStatistics mTotal;                                      // guarded by mMutex
    std::map<std::string, int64_t> mNameCounts;                 // guarded by mMutex
    uint32_t mReportIntervalMinutes = 0;                        // guarded by mMutex
};

// The metrics tracker each database wrapper owns; forwards to its implementation, which the
// report timer reaches only weakly.
class DatabaseMetricsTracker : public IDatabaseMetricsTracker {
public:
    DatabaseMetricsTracker(std::shared_ptr<ITimerManager> timerManager, FeatureSettingsSource featureSettings);

    void reportError(const std::string& operation, uint32_t code, const std::string& table, int64_t databaseSize,
                     int64_t journalSize, const std::string& message) override;
    void recordTaskQueued(const std::string& taskName) override;
    void recordTaskDuration(const std::string& taskName, int64_t durationMs) override;
    void recordTaskTelemetry(const std::vector<std::string>& names) override;
    void reportTaskTelemetry() override;
    void enableMetricsReporting() override;

    DatabaseMetricsTrackerImpl::Snapshot snapshot() const { return mImpl->snapshot(); }

private:
    std::shared_ptr<DatabaseMetricsTrackerImpl> mImpl;
};
