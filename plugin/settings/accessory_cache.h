#pragma once

// A plain accessory record made from a device's answers, as the management reporter describes an
// accessory to the host.

#include "device/device_info.h"

#include <cstdint>
#include <memory>
#include <string>

namespace headset_plugin {

struct AccessoryCache {
    std::string instance_id;
    std::int32_t accessory_class = 1; // 2 for products 35 and 37
    std::int32_t vendor_id = 0;
    std::string firmware_version;
    std::string hardware_version; // no device answer carries one: always empty
    std::string model_name;
    std::string serial_number;
    std::string vendor_name;
    std::string dock_serial_number;
    std::string dock_model_name;
    std::string dongle_serial_number;
    std::string dongle_model;
    std::string dongle_version;
    std::string reserved1 = "unknown";
    std::string reserved2 = "unknown";
};

// Empty for no device.
std::shared_ptr<AccessoryCache> make_accessory_cache(const std::shared_ptr<device_info>& source);

} // namespace headset_plugin
