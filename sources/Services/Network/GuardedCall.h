#pragma once

#include "Utilities/RootLogger.h"

#include <exception>
#include <string>

namespace network {

// Runs a caller's callback; what it throws is logged and goes no further.
template <typename Function>
void guarded(const Function& function)
{
    try {
        function();
    } catch (const std::exception& error) {
        DOVRA_LOG_WARN(std::string("Exception thrown: ") + error.what());
    } catch (...) {
        DOVRA_LOG_WARN("Unknown exception thrown");
    }
}

} // namespace network
