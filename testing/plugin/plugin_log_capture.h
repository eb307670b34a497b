#pragma once

// The plug-in's log lines (plugin_log) as a test sees them: install before the test, read with
// logged() or take(), uninstall after it. One capture per test program.

#include "device/plugin_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plugin_log_capture {

struct captured_lines {
    std::mutex mutex;
    std::vector<std::string> lines; // guarded by mutex
};

inline captured_lines& captured()
{
    static captured_lines lines;
    return lines;
}

inline int keep_line(const char* format, va_list args)
{
    char line[4096];
    const int written = std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard lock(captured().mutex);
    captured().lines.emplace_back(line);
    return written;
}

inline std::vector<std::string> take()
{
    std::lock_guard lock(captured().mutex);
    return std::exchange(captured().lines, {});
}

// The writer install replaced: uninstall puts it back, so the suites that run later in the same
// program log where they did before.
inline headset_plugin::plugin_log_writer& replaced_writer()
{
    static headset_plugin::plugin_log_writer writer = nullptr;
    return writer;
}

// Starts with no lines.
inline void install()
{
    const headset_plugin::plugin_log_writer previous = headset_plugin::set_plugin_log_writer(&keep_line);
    if (previous != &keep_line) {
        replaced_writer() = previous;
    }
    take();
}

inline void uninstall()
{
    headset_plugin::set_plugin_log_writer(std::exchange(replaced_writer(), nullptr));
}

inline bool logged(const std::string& part)
{
    std::lock_guard lock(captured().mutex);
    return std::any_of(captured().lines.begin(), captured().lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

} // namespace plugin_log_capture
