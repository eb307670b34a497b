#pragma once

// How one device's upgrade is booked under several serials. Shared by the core's firmware-file
// bookkeeping and the setting manager's upgrade records, so both find a device's booking by the
// same exact keys.

#include <string>
#include <vector>

namespace headset_plugin {

// The forms under which one device's upgrade is booked, in lookup order: the serial itself, its
// twin (a serial and the same serial with "-1" appended are one device), and for the adapter in
// DFU mode ("X-ZIB") the serial without that suffix.
std::vector<std::string> upgrade_serial_forms(const std::string& serial);

} // namespace headset_plugin
