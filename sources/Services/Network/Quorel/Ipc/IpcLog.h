#pragma once

#include <memory>
#include <string>

namespace ipc::detail {

// The line that logs. std::source_location needs a compiler builtin that the clang of the fuzz
// tree lacks; these builtins exist in both compilers.
struct call_site {
    const char* file;
    int line;
    const char* function;

    static call_site current(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                             const char* function = __builtin_FUNCTION())
    {
        return {file, line, function};
    }
};

// The templates log through `Logger::instance()`, one sink per logger type, tagged with the call
// site of the line that logs.
template <typename Logger>
void logError(const std::string& message, call_site where = call_site::current())
{
    if (auto sink = Logger::instance()) {
        sink->error(message, where.file, where.line, where.function);
    }
}

template <typename Logger>
void logDebug(const std::string& message, call_site where = call_site::current())
{
    if (auto sink = Logger::instance()) {
        sink->debug(message, where.file, where.line, where.function);
    }
}

template <typename Logger>
void logInfo(const std::string& message, call_site where = call_site::current())
{
    if (auto sink = Logger::instance()) {
        sink->info(message, where.file, where.line, where.function);
    }
}

} // namespace ipc::detail
