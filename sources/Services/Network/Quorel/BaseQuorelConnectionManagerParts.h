#pragma once

// What the files of BaseQuorelConnectionManager share beside its header: the catalogue's number of
// the event service and the small helpers of their log lines and events. Included by those files
// only.

#include "Services/Network/NetworkEventArgs.h"

#include <cstdint>

namespace network::quorel_manager {

// The service catalogue's type of the event service.
inline constexpr int32_t kEventChannelService = 1;

inline const char* boolText(bool value)
{
    return value ? "true" : "false";
}

inline NetworkEventArgs flagsOf(int32_t bits)
{
    return static_cast<NetworkEventArgs>(bits);
}

} // namespace network::quorel_manager
