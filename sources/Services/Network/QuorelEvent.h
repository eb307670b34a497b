#pragma once

#include <cpprest/json.h>

#include <cstdint>

namespace network {

// One event of the cloud event channel.
struct QuorelEvent {
    web::json::value json;
    // Steady-clock milliseconds at arrival; 0 when unknown.
    int64_t receivedAt = 0;
};

} // namespace network
