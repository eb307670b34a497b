#pragma once

// Flat C queries over the management manager: the host's system facts, the reporting device's
// identity, and a management request. They live inside the plug-in library and are not among its
// exported entry points.
//
// Each works on the manager that exists at the moment of the call and never makes one. A text
// result is the function's own process-wide text: empty until the first call that finds the
// manager, after that the last value read; a call without a manager answers the previous value.
// A returned text stays valid and unchanged for the rest of the process, whatever later calls on
// other threads answer, so a caller may keep the pointer. Any thread.

#include <cstdint>

extern "C" {

// 0 after the request was handed to the manager (type 1 stays 1, 2 stays 2, any other becomes 0,
// the configuration "GET"); -1 without a manager.
std::int32_t httpRequest(int type, std::uint64_t context, const char* data);

const char* get_host_os_ver();
const char* get_host_serial_num();

// Writes the reporting device's vendor and product ids; leaves both alone when there is none.
void get_headset_hid_info(std::uint32_t* vendor_id, std::int32_t* product_id);
// The reporting device's vendor id; -1 when there is none.
std::int32_t get_headset_vid();

// The reporting device's facts; an empty text when the manager exists but describes no device.
const char* get_headset_firmware_version();
const char* get_headset_hw_ver();
const char* get_headset_model_name();
const char* get_headset_serial_num();
const char* get_headset_vendor_name();
const char* get_dock_sn();
const char* get_dock_model_name();
// Empty for a USB adapter; else the device's adapter version.
const char* get_dock_version();
const char* get_zib_serial_number();
const char* get_zib_model();
const char* get_zib_version();
}
