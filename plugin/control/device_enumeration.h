#pragma once

// The waits of an enumeration pass and the host reports it makes, replaceable so that tests run a
// pass without sleeping through real seconds and see what would reach the host.

#include "platform/hid_raw.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace headset_plugin {

struct enumeration_hooks {
    // After finding the adapter in DFU mode, per interface and pass.
    std::chrono::milliseconds dfu_wait{500};
    // Before the first product-27 interface of each pass ("open bt connection first time").
    std::chrono::milliseconds bt_first_open_wait{1500};
    // Of the upgrade-resume task, before it starts the upgrade again.
    std::chrono::milliseconds upgrade_resume_wait{1000};
    // Every wait above goes through here.
    std::function<void(std::chrono::milliseconds)> sleep;

    // Asks the host to check the firmware version of a device left in DFU/OTP mode.
    std::function<void(const std::string& model, const std::string& device_type, const std::string& version)>
        check_version;
    // Multi-device upgrade: asks for a firmware check of that device.
    std::function<void(const std::string& serial, const std::string& model, const std::string& connection,
                       const std::string& channel, const std::string& version)>
        check_firmware_update;
};

enumeration_hooks default_enumeration_hooks();
void set_enumeration_hooks(enumeration_hooks hooks);
enumeration_hooks current_enumeration_hooks();

// Predicates of the enumeration, plain functions of numbers.
bool is_varen_vendor(uint16_t vendor_id);
bool is_zib_dfu(uint16_t vendor_id, uint16_t product_id);
bool is_room_product(uint16_t vendor_id, uint16_t product_id);
bool is_dfu_or_otp(uint16_t vendor_id, uint16_t product_id);
// Bluetooth HID is told by the bus the interface sits on.
bool is_bt_hid_interface(platform::HidBusType bus);

} // namespace headset_plugin
