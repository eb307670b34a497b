/*
 * Checks how a tracker gathers database errors and task timings, and how a repeating timer empties
 * the error reports. Errors with the same operation, code and table fold into one report. The
 * timer starts once reporting is enabled and a report is pending, whichever comes first, with an
 * interval read from the feature settings. Time is moved by hand through a fake timer manager, and
 * results are read from snapshots. Task statistics are kept separately, per name and in total, and
 * are not reset by reporting.
 */
#include "Services/DataWarehouse/DatabaseErrorTracker.h"

#include "testing/FakeFeatureSettingsManager.h"
#include "testing/FakeTimerManager.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

class DatabaseMetricsTest : public ::testing::Test {
protected:
    std::unique_ptr<DatabaseMetricsTracker> makeTracker()
    {
        // Copies the settings pointer as it is now, so replacing the fixture's settings later
        // affects only trackers made afterwards.
        return std::make_unique<DatabaseMetricsTracker>(timers, [settings = settings] { return settings; });
    }

    std::shared_ptr<testing_support::FakeTimerManager> timers = std::make_shared<testing_support::FakeTimerManager>();
    std::shared_ptr<testing_support::FakeFeatureSettingsManager> settings =
        std::make_shared<testing_support::FakeFeatureSettingsManager>();
    // Declared last because its initializer uses both members above; it is also destroyed first,
    // while the timer manager still exists.
    std::unique_ptr<DatabaseMetricsTracker> tracker = makeTracker();
};

} // namespace

TEST_F(DatabaseMetricsTest, SuccessCodesAreNotErrors)
{
    // Enabled first, so the missing timer below can only mean that nothing was pending.
    tracker->enableMetricsReporting();
    for (uint32_t code : {0u, 100u, 101u}) {
        tracker->reportError("insert", code, "KeyValue", 10, -1, "not an error");
    }
    const auto metrics = tracker->snapshot();
    EXPECT_TRUE(metrics.errorReports.empty());
    EXPECT_FALSE(metrics.reportTimerActive);
}

TEST_F(DatabaseMetricsTest, RepeatedErrorsFoldIntoOneReportPerOperationCodeAndTable)
{
    // The first three calls share one key. Each of the last three differs from it in just one part
    // (table, operation or code), so six calls make four reports.
    tracker->reportError("insert", 19, "KeyValue", 4096, 512, "UNIQUE constraint failed");
    tracker->reportError("insert", 19, "KeyValue", 8192, 0, "NOT NULL constraint failed");
    tracker->reportError("insert", 19, "KeyValue", 8192, 0, "");
    tracker->reportError("insert", 19, "Credentials", 8192, 0, "");
    tracker->reportError("select", 19, "KeyValue", 8192, 0, "x");
    tracker->reportError("insert", 11, "KeyValue", 8192, 0, "x");

    const auto reports = tracker->snapshot().errorReports;
    ASSERT_EQ(reports.size(), 4u);
    // Reports keep the order in which their keys first appeared.
    const auto& first = reports[0];
    EXPECT_EQ(first.operation, "insert");
    EXPECT_EQ(first.code, 19);
    EXPECT_EQ(first.table, "KeyValue");
    EXPECT_EQ(first.count, 3);
    EXPECT_EQ(first.databaseSize, 4096) << "sizes of the first occurrence are kept";
    EXPECT_EQ(first.journalSize, 512);
    // The third call's empty message raises the count to 3 but is not listed, so the message
    // counts add up to only 2.
    EXPECT_EQ(first.messages, (std::map<std::string, int32_t>{{"UNIQUE constraint failed", 1},
                                                              {"NOT NULL constraint failed", 1}}));
    EXPECT_EQ(reports[1].table, "Credentials");
    EXPECT_EQ(reports[1].messages, (std::map<std::string, int32_t>{{"", 1}})) << "a new report keeps its empty message";
}

// The interval is taken from the setting in minutes: a number that is too small is raised to 30,
// while missing, unreadable, negative or far too large values fall back to 180. So "10" gives 30,
// but "-1" gives 180.
TEST_F(DatabaseMetricsTest, ReportIntervalComesFromTheSetting)
{
    struct Case {
        std::optional<std::string> setting;
        uint32_t minutes;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 180}, {"10", 30}, {"30", 30}, {"60", 60}, {"70000", 180}, {"letters", 180}, {"", 180},
        {"-1", 180},
    };
    for (const auto& c : cases) {
        // A fresh manager for each case, so that the missing setting is really missing and no
        // earlier value lingers.
        settings = std::make_shared<testing_support::FakeFeatureSettingsManager>();
        if (c.setting) {
            settings->set("nvq_sql_report_interval_minutes", *c.setting);
        }
        auto subject = makeTracker();
        subject->enableMetricsReporting();
        // Enabling alone starts no timer; this error does.
        subject->reportError("open", 14, "n/a", -1, -1, "cannot open");

        const auto metrics = subject->snapshot();
        EXPECT_EQ(metrics.reportIntervalMinutes, c.minutes) << c.setting.value_or("<missing>");
        const auto scheduled = timers->timers();
        // All cases share one timer manager. The count stays at 1 because each subject is
        // destroyed at the end of its pass and cancels its timer.
        ASSERT_EQ(scheduled.size(), 1u);
        // The first tick comes after a full interval, not at once: 30 minutes give 1800000 ms for
        // both delay and interval.
        EXPECT_EQ(scheduled[0].delayMs, int64_t(c.minutes) * 60000);
        EXPECT_EQ(scheduled[0].intervalMs, int64_t(c.minutes) * 60000);
        // The timer is registered under these names, so renaming the function or moving the file
        // shows up here.
        EXPECT_EQ(scheduled[0].function, "setupTimer");
        EXPECT_EQ(scheduled[0].file, "sources/Services/DataWarehouse/DatabaseErrorTracker");
    }
}

TEST_F(DatabaseMetricsTest, WithoutFeatureSettingsTheDefaultIntervalApplies)
{
    // A provider may return null or throw, and error reporting has to go on with the default in
    // both cases.
    DatabaseMetricsTracker orphan(timers, [] { return std::shared_ptr<IFeatureSettingsManager>(); });
    orphan.enableMetricsReporting();
    orphan.reportError("open", 14, "n/a", -1, -1, "");
    EXPECT_EQ(orphan.snapshot().reportIntervalMinutes, 180u);

    // The return type must be written out: a body that only throws would otherwise be deduced as
    // void.
    DatabaseMetricsTracker throwing(timers, []() -> std::shared_ptr<IFeatureSettingsManager> {
        throw std::runtime_error("core is gone");
    });
    throwing.enableMetricsReporting();
    // The failure must not reach the caller, who is already dealing with a database error.
    EXPECT_NO_THROW(throwing.reportError("open", 14, "n/a", -1, -1, ""));
    EXPECT_EQ(throwing.snapshot().reportIntervalMinutes, 180u);
}

TEST_F(DatabaseMetricsTest, TimerStartsOnlyOnceEnabledAndSomethingIsPending)
{
    tracker->reportError("insert", 1, "KeyValue", 0, 0, "a");
    EXPECT_TRUE(timers->timers().empty()) << "no timer before reporting is enabled";

    tracker->enableMetricsReporting();
    EXPECT_EQ(timers->timers().size(), 1u) << "a pending report starts it at once";

    // A second tracker on the same timer manager, so the counts below include the first tracker's
    // timer.
    auto quiet = makeTracker();
    quiet->enableMetricsReporting();
    EXPECT_EQ(timers->timers().size(), 1u) << "nothing pending, no timer";
    quiet->reportError("delete", 1, "KeyValue", 0, 0, "b");
    EXPECT_EQ(timers->timers().size(), 2u) << "the next error starts it";
}

TEST_F(DatabaseMetricsTest, EachTickEmptiesTheReportsAndTheTimerKeepsRunning)
{
    settings->set("nvq_sql_report_interval_minutes", "45");
    tracker->enableMetricsReporting();
    tracker->reportError("insert", 1, "KeyValue", 0, 0, "a");
    tracker->reportError("update", 1, "KeyValue", 0, 0, "b");
    // Remembered to show later that no second timer replaced this one.
    const uint64_t timerId = timers->timers().at(0).id;

    // One minute short of the interval nothing may happen yet; the next minute completes the 45.
    timers->advance(44min);
    EXPECT_EQ(tracker->snapshot().errorReports.size(), 2u);
    timers->advance(1min);
    EXPECT_TRUE(tracker->snapshot().errorReports.empty());

    tracker->reportError("insert", 1, "KeyValue", 0, 0, "c");
    ASSERT_EQ(timers->timers().size(), 1u);
    EXPECT_EQ(timers->timers()[0].id, timerId) << "the running timer is kept";
    EXPECT_EQ(tracker->snapshot().errorReports.size(), 1u);
    // Counted from the first tick, this reaches minute 90, so the timer has fired exactly twice.
    timers->advance(45min);
    EXPECT_TRUE(tracker->snapshot().errorReports.empty());
    EXPECT_EQ(timers->firedCount(), 2u);
}

// A timer left behind could call into a tracker that no longer exists.
TEST_F(DatabaseMetricsTest, DestroyingTheTrackerCancelsItsTimer)
{
    tracker->enableMetricsReporting();
    tracker->reportError("insert", 1, "KeyValue", 0, 0, "a");
    ASSERT_EQ(timers->timers().size(), 1u);
    tracker.reset();
    EXPECT_TRUE(timers->timers().empty());
}

TEST_F(DatabaseMetricsTest, TaskStatisticsPerNameAndInTotal)
{
    // The order matters for the peaks. Outstanding tasks in total go 1, 2, 1, 2, 1, 0, so the
    // total peaks at 2 although three tasks were queued.
    tracker->recordTaskQueued("insert::KeyValue");
    tracker->recordTaskQueued("insert::KeyValue");
    tracker->recordTaskDuration("insert::KeyValue", 7);
    tracker->recordTaskQueued("select::Credentials");
    tracker->recordTaskDuration("select::Credentials", 3);
    tracker->recordTaskDuration("insert::KeyValue", 11);

    const auto metrics = tracker->snapshot();
    const auto& insert = metrics.taskStatistics.at("insert::KeyValue");
    EXPECT_EQ(insert.queued, 2);
    EXPECT_EQ(insert.completed, 2);
    EXPECT_EQ(insert.peakOutstanding, 2);
    EXPECT_EQ(insert.minimumMs, 7);
    EXPECT_EQ(insert.maximumMs, 11);
    EXPECT_DOUBLE_EQ(insert.totalMs, 18);
    // Together with count and total this is enough for the spread: 170 / 2 minus the squared mean
    // 81 gives a variance of 4.
    EXPECT_DOUBLE_EQ(insert.sumOfSquaresMs, 49 + 121);

    EXPECT_EQ(metrics.total.queued, 3);
    EXPECT_EQ(metrics.total.completed, 3);
    EXPECT_EQ(metrics.total.peakOutstanding, 2) << "one insert had completed when the select was queued";
    // Comes from the select, whose 3 ms undercuts both inserts.
    EXPECT_EQ(metrics.total.minimumMs, 3);
    EXPECT_EQ(metrics.total.maximumMs, 11);

    tracker->reportTaskTelemetry();
    EXPECT_EQ(tracker->snapshot().taskStatistics.at("insert::KeyValue").completed, 2) << "reporting resets nothing";
}

// The limit applies to the length of the list, duplicates included. Ten entries are counted one by
// one; eleven are dropped as a whole and leave no entry.
TEST_F(DatabaseMetricsTest, NameCountsSkipListsOfMoreThanTenNames)
{
    tracker->recordTaskTelemetry({"a", "b", "a"});
    tracker->recordTaskTelemetry(std::vector<std::string>(10, "ten"));
    tracker->recordTaskTelemetry(std::vector<std::string>(11, "eleven"));
    EXPECT_EQ(tracker->snapshot().nameCounts,
              (std::map<std::string, int64_t>{{"a", 2}, {"b", 1}, {"ten", 10}}));
}

// Four threads with 250 rounds each must give exactly 1000 everywhere. Peak outstanding is not
// checked, as it depends on scheduling and may be anything from 1 to 4.
TEST_F(DatabaseMetricsTest, ConcurrentCallsLoseNothing)
{
    tracker->enableMetricsReporting();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                tracker->recordTaskQueued("task");
                tracker->reportError("insert", 5, "KeyValue", 0, 0, "busy");
                tracker->recordTaskDuration("task", 1);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto metrics = tracker->snapshot();
    EXPECT_EQ(metrics.taskStatistics.at("task").queued, 1000);
    EXPECT_EQ(metrics.taskStatistics.at("task").completed, 1000);
    ASSERT_EQ(metrics.errorReports.size(), 1u);
    EXPECT_EQ(metrics.errorReports[0].count, 1000);
    // Whichever thread reports first starts the timer; the others must not start a second one.
    EXPECT_EQ(timers->timers().size(), 1u);
}
