#pragma once

#include <cstdint>

namespace dovra::source {

// The call site that tasks, timers and queued requests carry for diagnostics. The texts are
// string literals of the call site, so a location is copied by value and never owns memory.
struct location {
    const char* file = nullptr;
    const char* function = nullptr;
    int32_t line = 0;

    constexpr location() = default;
    constexpr location(const char* file_, int32_t line_, const char* function_)
        : file(file_), function(function_), line(line_)
    {
    }
};

} // namespace dovra::source

// The location of the line that names it.
#define DOVRA_SOURCE_LOCATION ::dovra::source::location(__FILE__, __LINE__, __func__)
