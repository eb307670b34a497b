// What the device manager remembers while an upgrade runs, per serial: the firmware file being
// written and the version the device is being taken to. The records outlive the device object: a
// device that reboots into DFU or OTP mode leaves the registry and comes back under another
// serial form, and finds its booking again under the lookup rule of upgrade_serial_forms. The
// download progress of the families reaches the host from here, on the worker.

#include "control/device_mgr.h"

#include "control/firmware_file_gate.h"
#include "control/host_reports.h"
#include "control/plugin_log.h"
#include "control/text_match.h"
#include "device/base_device.h"
#include "device/device.h"
#include "device/firmware_image.h"

#include <optional>
#include <utility>
#include <vector>

namespace headset_plugin {
namespace {

// The first serial form that is booked, with its path; the caller holds file_path_mutex_.
std::optional<std::pair<std::string, std::string>> find_booking(const std::map<std::string, std::string>& paths,
                                                                const std::vector<std::string>& forms)
{
    for (const std::string& form : forms) {
        const auto found = paths.find(form);
        if (found != paths.end()) {
            return *found;
        }
    }
    return std::nullopt;
}

constexpr const char* kAddName = "headset_plugin::device_mgr::add_file_path";

void log_insert(bool inserted, const std::string& serial, const std::string& firmware_path)
{
    if (inserted) {
        plugin_log("ZadudadOzezor: %s: success insert firmware_path:%s for serial:%s\n", kAddName,
                   firmware_path.c_str(), serial.c_str());
    } else {
        plugin_log("ZadudadOzezor: %s: unable to insert firmware_path, file existing\n", kAddName);
    }
}

} // namespace

void device_mgr::add_file_path(const std::string& serial, const std::string& firmware_path,
                               std::shared_ptr<const firmware_image> image)
{
    if (serial.empty() || firmware_path.empty()) {
        plugin_log("ZadudadOzezor: %s: invaid serial or firmware path\n", kAddName);
        return;
    }
    bool inserted = false;
    {
        std::lock_guard lock(file_path_mutex_);
        inserted = file_paths_.emplace(serial, firmware_path).second;
        if (inserted && image) {
            booked_images_[serial] = std::move(image);
        }
    }
    log_insert(inserted, serial, firmware_path);
}

bool device_mgr::book_file_for_start(const std::string& serial, const std::string& firmware_path,
                                     const std::shared_ptr<const firmware_image>& image)
{
    if (serial.empty() || firmware_path.empty()) {
        add_file_path(serial, firmware_path, image);
        return true;
    }
    const std::vector<std::string> forms = upgrade_serial_forms(serial);
    std::optional<std::pair<std::string, std::string>> other;
    bool inserted = false;
    {
        // Checked and booked under one lock, so two starts at once cannot both pass the check.
        std::lock_guard lock(file_path_mutex_);
        const auto booking = find_booking(file_paths_, forms);
        if (booking && booking->second != firmware_path) {
            other = booking;
        } else {
            inserted = file_paths_.emplace(serial, firmware_path).second;
            if (inserted && image) {
                booked_images_[serial] = image;
            }
        }
    }
    if (other) {
        log_other_file_booked(other->first, firmware_path);
        return false;
    }
    log_insert(inserted, serial, firmware_path);
    return true;
}

bool device_mgr::other_file_booked(const std::string& serial, const std::string& firmware_path)
{
    const std::string booked = get_file_path(serial);
    if (booked.empty() || booked == firmware_path) {
        return false;
    }
    log_other_file_booked(serial, firmware_path);
    return true;
}

void device_mgr::log_other_file_booked(const std::string& serial, const std::string& firmware_path)
{
    plugin_log("ZadudadOzezor: %s: serial:%s is upgrading with another file, start with firmware_path:%s refused\n",
               "headset_plugin::device_mgr::upgrade_firmware", serial.c_str(), firmware_path.c_str());
}

std::string device_mgr::get_file_path(const std::string& serial)
{
    if (serial.empty()) {
        return {};
    }
    const std::vector<std::string> forms = upgrade_serial_forms(serial);
    std::lock_guard lock(file_path_mutex_);
    const auto booking = find_booking(file_paths_, forms);
    return booking ? booking->second : std::string();
}

std::shared_ptr<const firmware_image> device_mgr::get_resumable_image(const std::string& serial)
{
    constexpr const char* kName = "headset_plugin::device_mgr::get_resumable_image";
    if (serial.empty()) {
        return nullptr;
    }
    const std::vector<std::string> forms = upgrade_serial_forms(serial);
    std::optional<std::pair<std::string, std::string>> booking;
    std::shared_ptr<const firmware_image> image;
    {
        std::lock_guard lock(file_path_mutex_);
        booking = find_booking(file_paths_, forms);
        if (booking) {
            const auto found = booked_images_.find(booking->first);
            image = found != booked_images_.end() ? found->second : nullptr;
        }
    }
    if (!booking || image) {
        return image;
    }
    // Only bytes checked against the upgrade's digest are flashed, and this booking has none. The
    // report (which drops the booking) runs on the worker: the caller is enumeration, which holds
    // device_mutex_, and no lock is held across a call into the host.
    plugin_log("ZadudadOzezor: %s: no checked firmware for serial:%s, upgrade ends\n", kName,
               booking->first.c_str());
    const std::string booked_serial = booking->first;
    post_device_task(kName, [booked_serial] {
        reportFirmwareUpgradeResult(booked_serial, -1);
        return true;
    });
    return nullptr;
}

void device_mgr::set_firmware_folder(const std::string& folder)
{
    plugin_log("ZadudadOzezor: %s: firmware folder:%s\n", "headset_plugin::device_mgr::set_firmware_folder",
               folder.c_str());
    std::lock_guard lock(file_path_mutex_);
    firmware_folder_ = folder;
}

std::string device_mgr::get_firmware_folder()
{
    {
        std::lock_guard lock(file_path_mutex_);
        if (!firmware_folder_.empty()) {
            return firmware_folder_;
        }
    }
    return default_firmware_folder();
}

void device_mgr::add_version_upg_to(const std::string& serial, std::string version)
{
    if (serial.empty()) {
        plugin_log("ZadudadOzezor: %s: error, serial is empty.\n", "headset_plugin::device_mgr::add_version_upg_to");
        return;
    }
    std::lock_guard lock(file_path_mutex_);
    version_upg_to_[serial] = std::move(version);
}

std::string device_mgr::get_version_upg_to(const std::string& serial)
{
    std::lock_guard lock(file_path_mutex_);
    const auto found = version_upg_to_.find(serial);
    return found != version_upg_to_.end() ? found->second : std::string();
}

void device_mgr::remove_version_upg_to(const std::string& serial)
{
    std::lock_guard lock(file_path_mutex_);
    version_upg_to_.erase(serial);
}

// The families call this while they write firmware and never wait for the report; the worker
// keeps the reports of one device in the order they were posted.
void device_mgr::download_in_progress(const std::string& serial, int percent, float scale)
{
    constexpr const char* kName = "headset_plugin::device_mgr::download_in_progress";
    plugin_log("ZadudadOzezor: %s: serial:%s send reportDownloadProgress %d%%\n", kName, serial.c_str(), percent);
    post_device_task(kName, [serial, percent, scale] {
        reportDownloadProgress(serial, percent, scale);
        return true;
    });
}

void device_mgr::close_firmware_file(const std::string& usb_serial)
{
    if (usb_serial.empty()) {
        plugin_log("ZadudadOzezor: %s: serial is empty\n", "headset_plugin::device_mgr::close_firmware_file");
        return;
    }
    const std::shared_ptr<device> filed = filed_device(usb_serial);
    if (!filed) {
        return;
    }
    if (auto family = filed->get_base_device()) {
        family->close_firmware_file();
    }
}

} // namespace headset_plugin
