/*
 * Records what a logger is given so that a test can look at it afterwards. Each write stores the
 * formatted line and its record under one lock, and the readers copy out under the same lock. A
 * line written on another thread may still be on its way, so tests drain the root logger before
 * they read.
 */
#pragma once

#include "Utilities/RootLogger.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace dovra::testing {

// Keeps every line the root logger hands it. Written on the logger's worker, read by the test.
class CapturingLogger : public Logger {
public:
    void write(const std::string& line, const LogRecord& record) override
    {
        std::lock_guard lock(mMutex);
        // Both lists grow under one lock, so entry i of each belongs to the same write.
        mLines.push_back(line);
        mRecords.push_back(record);
    }
    void openLogFiles() override {}
    void flushAndClose() override {}
    void flush() override {}

    // Returns a copy, so the caller can walk it while the worker goes on writing.
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mMutex);
        return mLines;
    }

    std::vector<LogRecord> records() const
    {
        std::lock_guard lock(mMutex);
        return mRecords;
    }

    std::vector<std::string> messages() const
    {
        std::lock_guard lock(mMutex);
        std::vector<std::string> result;
        for (const LogRecord& record : mRecords) {
            result.push_back(record.message);
        }
        return result;
    }

    // Records whose message contains `part`.
    std::vector<LogRecord> find(const std::string& part) const
    {
        std::lock_guard lock(mMutex);
        std::vector<LogRecord> result;
        std::copy_if(mRecords.begin(), mRecords.end(), std::back_inserter(result),
                     [&](const LogRecord& record) { return record.message.find(part) != std::string::npos; });
        return result;
    }

    bool anyLineContains(const std::string& part) const
    {
        std::lock_guard lock(mMutex);
        return std::any_of(mLines.begin(), mLines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    // Emptied together to keep the two lists in step. Lines still queued in the logger arrive
    // afterwards, so drain first.
    void clear()
    {
        std::lock_guard lock(mMutex);
        mLines.clear();
        mRecords.clear();
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;    // guarded by mMutex
    std::vector<LogRecord> mRecords;    // guarded by mMutex
};

} // namespace dovra::testing
