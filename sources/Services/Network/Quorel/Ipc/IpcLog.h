#pragma once

#include <memory>
#include <source_location>
#include <string>

namespace ipc::detail {

// The templates log through `Logger::instance()`, one sink per logger type, tagged with the call
// site of the line that logs.
template <typename Logger>
void logError(const std::string& message, std::source_location where = std::source_location::current())
{
    if (auto sink = Logger::instance()) {
        sink->error(message, where.file_name(), static_cast<int32_t>(where.line()), where.function_name());
    }
}

template <typename Logger>
void logDebug(const std::string& message, std::source_location where = std::source_location::current())
{
    if (auto sink = Logger::instance()) {
        sink->debug(message, where.file_name(), static_cast<int32_t>(where.line()), where.function_name());
    }
}

template <typename Logger>
void logInfo(const std::string& message, std::source_location where = std::source_location::current())
{
    if (auto sink = Logger::instance()) {
        sink->info(message, where.file_name(), static_cast<int32_t>(where.line()), where.function_name());
    }
}

} // namespace ipc::detail
