/*
 * Derives exact lookup keys from one serial by adding or cutting suffixes.
 */
#include "device/upgrade_serial.h"

#include <string_view>

namespace headset_plugin {

std::vector<std::string> upgrade_serial_forms(const std::string& serial)
{
    constexpr std::string_view kTwinSuffix = "-1";
    constexpr std::string_view kZibSuffix = "-ZIB";
    std::vector<std::string> forms{serial};
    if (serial.ends_with(kTwinSuffix)) {
        forms.push_back(serial.substr(0, serial.size() - kTwinSuffix.size()));
    } else {
        forms.push_back(serial + std::string(kTwinSuffix));
    }
    // Tests the serial as given: "X-ZIB" yields "X-ZIB", "X-ZIB-1" and "X", while "X-ZIB-1" yields
    // itself and "X-ZIB".
    if (serial.ends_with(kZibSuffix)) {
        forms.push_back(serial.substr(0, serial.size() - kZibSuffix.size()));
    }
    return forms;
}

} // namespace headset_plugin
