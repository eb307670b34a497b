#pragma once

#include "Utilities/RootLogger.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// Collects the lines the process-wide root logger writes. Registration with the root logger is
// for the life of the process, so there is one capture per process: call clear() at the start of
// a test and read with lines(), which first waits until every line logged so far was written.
class LogCapture : public dovra::Logger {
public:
    static LogCapture& instance()
    {
        static const std::shared_ptr<LogCapture> capture = [] {
            auto made = std::make_shared<LogCapture>();
            dovra::RootLogger::instance().registerLogger(made);
            dovra::RootLogger::instance().setLogLevel(dovra::RootLoggerLevel::Debug);
            return made;
        }();
        return *capture;
    }

    void write(const std::string& line, const dovra::LogRecord& record) override
    {
        std::lock_guard lock(mMutex);
        mLines.push_back(Line{record.level, record.message, line});
    }
    void openLogFiles() override {}
    void flushAndClose() override {}
    void flush() override {}

    struct Line {
        std::string level;
        std::string message;
        std::string formatted;
    };

    void clear()
    {
        dovra::RootLogger::instance().drain();
        std::lock_guard lock(mMutex);
        mLines.clear();
    }

    std::vector<Line> lines()
    {
        dovra::RootLogger::instance().drain();
        std::lock_guard lock(mMutex);
        return mLines;
    }

    // How many messages at `level` ("Error", "Warn", …; empty for any) contain `part`.
    size_t count(const std::string& part, const std::string& level = {})
    {
        const auto all = lines();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const Line& line) {
            return (level.empty() || line.level == level) && line.message.find(part) != std::string::npos;
        }));
    }

    bool contains(const std::string& part, const std::string& level = {}) { return count(part, level) > 0; }

    // True when no line at all (any level, any field) contains `part`.
    bool neverMentions(const std::string& part)
    {
        const auto all = lines();
        return std::none_of(all.begin(), all.end(),
                            [&](const Line& line) { return line.formatted.find(part) != std::string::npos; });
    }

private:
    std::mutex mMutex;
    std::vector<Line> mLines; // guarded by mMutex
};

} // namespace testing_support
