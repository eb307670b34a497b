#pragma once

// Helpers the device's source files share; not part of the device layer's interface.

#include "device/plugin_log.h"

#define DEVICE_LOG(function, format, ...) \
    plugin_log("ZadudadOzezor: %s: " format "\n", function __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin::device_detail {

// The room devices: their vendor page carries the control channel.
inline bool is_room_product(int product_id)
{
    switch (product_id) {
    case 2821: case 2828: case 2830: case 2832: case 2837: case 2839: case 2851:
        return true;
    default:
        return false;
    }
}

} // namespace headset_plugin::device_detail
