// The firmware paths booked per serial while an upgrade runs: a device counts as being upgraded
// exactly while a path is booked for one of its serial forms.

#include "control/device_mgr.h"
#include "control/plugin_log.h"
#include "control/text_match.h"
#include "device/firmware_image.h"

namespace headset_plugin {

// Relies on upgrade_serial_forms giving at least two forms, since the first two are read without a
// size check; the third is there only for some serials. A booking under any form counts, so a path
// stored under one form is found when asked for by another.
bool device_mgr::is_device_upgrading(const std::string& serial)
{
    constexpr const char* kName = "headset_plugin::device_mgr::is_device_upgrading";
    plugin_log("ZadudadOzezor: %s: serial: %s\n", kName, serial.c_str());
    const std::vector<std::string> forms = upgrade_serial_forms(serial);
    bool exact_or_twin = false;
    bool without_suffix = false;
    {
        // One lock covers all the lookups, so they describe the same moment; the logging waits
        // until it is released.
        std::lock_guard lock(file_path_mutex_);
        exact_or_twin = file_paths_.count(forms[0]) != 0 || file_paths_.count(forms[1]) != 0;
        without_suffix = forms.size() > 2 && file_paths_.count(forms[2]) != 0;
    }
    if (!exact_or_twin && forms.size() > 2) {
        plugin_log("ZadudadOzezor: %s: dongle in DFU mode\n", kName);
    }
    const bool upgrading = exact_or_twin || without_suffix;
    plugin_log("ZadudadOzezor: %s: is_upgrading: %d\n", kName, upgrading ? 1 : 0);
    return upgrading;
}

void device_mgr::remove_file_path(const std::string& serial)
{
    constexpr const char* kName = "headset_plugin::device_mgr::remove_file_path";
    plugin_log("ZadudadOzezor: %s: entering\n", kName);
    std::string erased;
    {
        std::lock_guard lock(file_path_mutex_);
        // The forms are tried in order and the first one booked ends the loop, so a call removes
        // at most one booking.
        for (const std::string& form : upgrade_serial_forms(serial)) {
            if (file_paths_.erase(form) != 0) {
                // The image is keyed by the same form as the path and goes under the same lock, so
                // neither is seen without the other being dropped too.
                booked_images_.erase(form);
                erased = form;
                break;
            }
        }
    }
    if (!erased.empty()) {
        plugin_log("ZadudadOzezor: %s: erase firware path for serial:%s\n", kName, erased.c_str());
    }
}

} // namespace headset_plugin
