#pragma once

#include "Utilities/RootLogger.h"

#include <exception>
#include <string>

namespace network {

// Runs `function`; what it throws is logged at `level` and goes no further: `context` followed by
// the exception's text, or `unknown` for anything that is not a std::exception.
template <typename Function>
void guardedLogging(const Function& function, dovra::RootLoggerLevel::Level level, const char* context,
                    const char* unknown)
{
    try {
        function();
    } catch (const std::exception& error) {
        DOVRA_LOG(level, std::string(context) + error.what());
    } catch (...) {
        DOVRA_LOG(level, unknown);
    }
}

// Runs a caller's callback; what it throws is logged and goes no further.
template <typename Function>
void guarded(const Function& function)
{
    guardedLogging(function, dovra::RootLoggerLevel::Warn, "Exception thrown: ", "Unknown exception thrown");
}

} // namespace network
