/*
 * Sets up what DBWrapper tests need: wrappers on files in a temporary folder, and ways to see what
 * they report. makeWrapper gives each wrapper its own RecordingTracker, but the trackers share one
 * TrackerCalls with the fixture, so reports can be read while the wrapper owns the tracker. SetUp
 * installs an assertion hook that captures the fixture, and TearDown removes it again. Reports and
 * assertion texts may come from other threads, so each list has its own mutex. Latch lets a test
 * wait for work done elsewhere.
 */
#pragma once

// A real encrypted store behind a DBWrapper, with a tracker that records what the wrapper reports
// and a capture of the assertion failures it raises.

#include "Services/DataWarehouse/DBWrapper.h"

#include "Utilities/Assert.h"

#include "testing/QuickKeyDerivation.h"

#include "testing/LogCapture.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace wrapper_test {

// Default key of makeWrapper, so two wrappers made for the same file name without an explicit key
// can open the same store.
inline const std::vector<uint8_t> kKey(32, 0x5c);

struct Report {
    std::string operation;
    uint32_t code;
    std::string table;
};

struct TrackerCalls {
    std::mutex mutex;
    std::vector<Report> reports; // guarded by mutex

    // Hands out a copy, so the caller can walk it without the lock while a worker adds further
    // reports.
    std::vector<Report> reportsCopy()
    {
        std::lock_guard lock(mutex);
        return reports;
    }
    size_t countOf(const std::string& operation)
    {
        // Takes no lock here: reportsCopy locks the mutex itself, and a std::mutex must not be
        // locked twice by one thread.
        const auto all = reportsCopy();
        return static_cast<size_t>(
            std::count_if(all.begin(), all.end(), [&](const Report& report) { return report.operation == operation; }));
    }
};

class RecordingTracker : public IDatabaseMetricsTracker {
public:
    explicit RecordingTracker(std::shared_ptr<TrackerCalls> calls) : mCalls(std::move(calls)) {}
    void reportError(const std::string& operation, uint32_t code, const std::string& table, int64_t, int64_t,
                     const std::string&) override
    {
        std::lock_guard lock(mCalls->mutex);
        // Keeps three of the arguments; the two integers and the last string are dropped, so tests
        // cannot check them.
        mCalls->reports.push_back({operation, code, table});
    }
    void recordTaskQueued(const std::string&) override {}
    void recordTaskDuration(const std::string&, int64_t) override {}
    void recordTaskTelemetry(const std::vector<std::string>&) override {}
    void reportTaskTelemetry() override {}
    void enableMetricsReporting() override {}

private:
    std::shared_ptr<TrackerCalls> mCalls;
};

// Counts to a target with a generous limit, so a broken build fails instead of hanging.
class Latch {
public:
    void countDown()
    {
        std::lock_guard lock(mMutex);
        ++mCount;
        // Notifying under the lock keeps a waiter from returning, and perhaps destroying the
        // latch, before notify_all is done.
        mChanged.notify_all();
    }
    // The predicate is tested before sleeping, so an earlier countDown is not lost. count is a
    // total since construction: after waitFor(1), the next event needs waitFor(2).
    bool waitFor(int count)
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mCount >= count; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mCount = 0;
};

class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log.clear();
        store_testing::openStoresDerivingKeysQuickly();
        dovra::setAssertionHooks(
            [this](std::string_view text, int32_t, std::string_view, std::string_view) {
                std::lock_guard lock(assertionsMutex);
                assertions.emplace_back(text);
            },
            nullptr);
    }
    void TearDown() override
    {
        // The hook holds a pointer to this fixture, so it has to go before the fixture is
        // destroyed.
        dovra::setAssertionHooks(nullptr, nullptr);
        database::sqliteOpenFunction.reset();
    }

    std::shared_ptr<DatabaseWrapper::DBWrapper> makeWrapper(const std::string& file = "store.db",
                                                            const std::vector<uint8_t>& key = kKey,
                                                            bool trace = false)
    {
        // The corruption callback also captures the fixture, so a wrapper must not outlive the
        // test that made it.
        auto wrapper = DatabaseWrapper::createDBWrapper(std::make_unique<RecordingTracker>(calls),
                                                        [this] { ++corruptionCallbacks; },
                                                        (folder / file).string(), key, false, "user-store", false,
                                                        trace);
        return std::dynamic_pointer_cast<DatabaseWrapper::DBWrapper>(wrapper);
    }

    // One text column of every row, in row order.
    static std::vector<std::string> texts(const DatabaseWrapper::QueryResults& results, const std::string& column)
    {
        std::vector<std::string> values;
        const auto index = results.columnIndex(column);
        const size_t columns = results.columnNames.size();
        // Values lie row after row in one flat list: with 3 columns, row 2 of column 1 is at 2 * 3
        // + 1 = 7. An unknown column has a negative index, which ends the loop at once and gives
        // an empty list.
        for (size_t row = 0; index >= 0 && row < results.rowCount(); ++row) {
            values.push_back(results.values[row * columns + static_cast<size_t>(index)].asString());
        }
        return values;
    }

    static int64_t scalar(DatabaseWrapper::DBWrapper& wrapper, const std::string& sqlText)
    {
        const auto row = wrapper.fetchIntegerRow(sqlText);
        // -1 stands for a query without rows, so a query that can yield -1 itself is not suited to
        // this helper.
        return row.empty() ? -1 : row.front();
    }

    // The stored SQL of a schema object; empty when there is none.
    static std::string storedSql(DatabaseWrapper::DBWrapper& wrapper, const std::string& name)
    {
        const auto results = wrapper.fetchFromDatabaseSync(
            "sqlite_master", std::vector<std::string>{"sql"},
            DatabaseWrapper::DBConditions{{"name", name, DatabaseWrapper::DBOperatorType::Equal}}, 0, "", false);
        return results.values.empty() ? std::string() : results.values.front().asString();
    }

    bool asserted(const std::string& part)
    {
        std::lock_guard lock(assertionsMutex);
        return std::any_of(assertions.begin(), assertions.end(),
                           [&](const std::string& text) { return text.find(part) != std::string::npos; });
    }

    testing_support::TempDataFolder folder{"db-wrapper"};
    testing_support::LogCapture& log = testing_support::LogCapture::instance();
    std::shared_ptr<TrackerCalls> calls = std::make_shared<TrackerCalls>();
    // Atomic because the wrapper may call back from another thread.
    std::atomic<int> corruptionCallbacks{0};
    std::mutex assertionsMutex;
    std::vector<std::string> assertions; // guarded by assertionsMutex
};

} // namespace wrapper_test
