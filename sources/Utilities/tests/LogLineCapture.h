#pragma once

#include "Utilities/RootLogger.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// Collects the lines the process-wide root logger writes. The root logger keeps its loggers for
// good, so one capture is registered per test program and tests look at the lines since `mark`.
class LogLineCapture : public dovra::Logger {
public:
    static LogLineCapture& instance()
    {
        static const std::shared_ptr<LogLineCapture> capture = [] {
            auto made = std::make_shared<LogLineCapture>();
            dovra::RootLogger::instance().registerLogger(made);
            return made;
        }();
        return *capture;
    }

    void write(const std::string& line, const dovra::LogRecord& record) override
    {
        std::lock_guard lock(mMutex);
        mRecords.push_back(record);
    }
    void openLogFiles() override {}
    void flushAndClose() override {}
    void flush() override {}

    size_t mark()
    {
        dovra::RootLogger::instance().drain();
        std::lock_guard lock(mMutex);
        return mRecords.size();
    }

    // The records written since `from`, once every line posted so far has been written.
    std::vector<dovra::LogRecord> since(size_t from)
    {
        dovra::RootLogger::instance().drain();
        std::lock_guard lock(mMutex);
        return std::vector<dovra::LogRecord>(mRecords.begin() + static_cast<std::ptrdiff_t>(from), mRecords.end());
    }

    // The messages of the given level written since `from`.
    std::vector<std::string> messagesSince(size_t from, const std::string& level)
    {
        std::vector<std::string> messages;
        for (const auto& record : since(from)) {
            if (record.level == level) {
                messages.push_back(record.message);
            }
        }
        return messages;
    }

private:
    std::mutex mMutex;
    std::vector<dovra::LogRecord> mRecords; // guarded by mMutex
};

} // namespace testing_support
