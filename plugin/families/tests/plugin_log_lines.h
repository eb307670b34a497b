#pragma once

// The plug-in's log lines, kept while a family test runs: tests install keepLine with
// set_plugin_log_writer and read or clear what it kept.

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace family_log_tests {

struct LogSink {
    std::mutex mutex;
    std::vector<std::string> lines; // guarded by mutex
};

inline LogSink& logSink()
{
    static LogSink sink;
    return sink;
}

inline int keepLine(const char* format, va_list args)
{
    char line[4096];
    const int written = std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard lock(logSink().mutex);
    logSink().lines.emplace_back(line);
    return written;
}

inline std::vector<std::string> takeLines()
{
    std::lock_guard lock(logSink().mutex);
    return std::exchange(logSink().lines, {});
}

} // namespace family_log_tests
