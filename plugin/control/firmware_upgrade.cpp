// Whether a device can take an offered firmware version, and the start of its upgrade. The
// family object does the upgrade itself and reports progress and the result; this side finds the
// device, books the firmware file under the device's upgrade serial and reports a start that
// failed.

#include "control/device_mgr.h"

#include "control/feature_flags.h"
#include "control/firmware_file_gate.h"
#include "control/host_reports.h"
#include "control/plugin_log.h"
#include "control/plugin_service_facade.h"
#include "device/base_device.h"
#include "device/device.h"
#include "device/firmware_image.h"

#include <algorithm>
#include <string_view>
#include <thread>

namespace headset_plugin {
namespace {

constexpr const char* kCheckName = "headset_plugin::device_mgr::check_upgrade_version";
constexpr const char* kUpgradeName = "headset_plugin::device_mgr::upgrade_firmware";

constexpr int kConfirmedUpgrade = 1; // UPGRADE_CONTROL::CONFIRMED_UPGRADE
constexpr int kBtAdapterProduct = 28;
// upgrade_firmware starts this product through upgrade_firmware_as_accessory instead of the usual
// family call.
constexpr int kAdapterAsAccessoryProduct = 29;

// Building a std::string from a null pointer is undefined, so the host's C strings pass through
// here first. Afterwards null and empty look the same; code that must tell them apart tests the
// raw pointer.
std::string or_empty(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// For "%s" arguments, which must not be null.
const char* shown(const char* text)
{
    return text != nullptr ? text : "";
}

// Exact, case-sensitive match on the model the host sends. It decides whether
// check_upgrade_version may fall back to an adapter in DFU mode.
bool names_adapter(const std::string& model)
{
    return model == "zib-dongle" || model == "Varen USB HD Adapter";
}

bool is_adapter_connection(const std::string& connection_type)
{
    return connection_type == "Varen USB HD Adapter" || connection_type == "Varen USB-C HD Adapter";
}

// The services are fetched anew for each call; without a ui service the call does nothing.
void set_device_to_upg(const std::string& serial)
{
    if (auto ui = plugin_control::current_plugin_services().ui) {
        ui->set_device_to_upg(serial);
    }
}

// Empty when the channel knows no family for the product name.
std::string device_type_to_model(const std::string& product_name)
{
    std::string model;
    if (auto channel = plugin_control::current_plugin_services().data_channel) {
        channel->deviceTypeToModel(product_name, model);
    }
    return model;
}

// An empty field fails as well, so a version with two dashes in a row, such as "1--b-2", is not
// accepted as numeric.
bool all_digits(std::string_view field)
{
    return !field.empty() && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digit strings of any length, compared by value: -1, 0 or 1.
int compare_decimal(std::string_view left, std::string_view right)
{
    // Leading zeros are dropped so that length decides first: "007" against "12" becomes "7"
    // against "12" and gives -1. With equal lengths, text order is numeric order. Zero in any
    // spelling becomes an empty view, so "0" and "000" are equal. Nothing is converted to an
    // integer, so long build numbers cannot overflow.
    const auto strip = [](std::string_view digits) {
        const auto first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : digits.substr(first);
    };
    left = strip(left);
    right = strip(right);
    if (left.size() != right.size()) {
        return left.size() < right.size() ? -1 : 1;
    }
    const int order = left.compare(right);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

// ---- release channels ----------------------------------------------------------------------------

std::string device_mgr::get_version_channel(const std::string& version)
{
    // "2-15-b-7" is beta and "2-15-m-7" is master. Text with neither marker counts as stable, even
    // when it is empty or malformed, so callers check for emptiness first.
    if (version.find("-b-") != std::string::npos) {
        return "beta";
    }
    if (version.find("-m-") != std::string::npos) {
        return "master";
    }
    return "stable";
}

bool device_mgr::crossChannelUpgradeable(const std::string& ready_version, const std::string& headset_version)
{
    // The views point into the caller's strings, and the two start offsets move through both
    // versions in step, one field per pass.
    std::string_view ready(ready_version);
    std::string_view headset(headset_version);
    std::size_t ready_start = 0;
    std::size_t headset_start = 0;
    // Expects four fields separated by dashes, the third being the channel. Ready "2-15-b-7"
    // against headset "2-9-m-30": the first pass finds 2 equal to 2, the second finds 15 above 9
    // and returns true, so the last fields 7 and 30 are never looked at. The loop has no end
    // condition because each pass either returns or moves on by one field.
    for (int pass = 1;; ++pass) {
        const std::size_t headset_dash = headset.find('-', headset_start);
        const std::size_t ready_dash = ready.find('-', ready_start);
        // Too few fields in either version ends here with false. So do two versions whose three
        // numbers are all equal: after the third pass the starts stand on the last field, which
        // has no dash left.
        if (headset_dash == std::string_view::npos || ready_dash == std::string_view::npos) {
            return false;
        }
        // The third pass takes the fourth field to the end, so the channel field is never compared.
        const std::string_view ready_field =
            pass == 3 ? ready.substr(ready_dash + 1) : ready.substr(ready_start, ready_dash - ready_start);
        const std::string_view headset_field = pass == 3 ? headset.substr(headset_dash + 1)
                                                         : headset.substr(headset_start, headset_dash - headset_start);
        // The third pass takes everything after the channel field, so a fifth field, as in
        // "2-15-b-7-1", brings a dash into the text and is denied here.
        if (!all_digits(ready_field) || !all_digits(headset_field)) {
            plugin_log("ZadudadOzezor: %s: invalid version, deny to upgrade\n",
                       "headset_plugin::device_mgr::crossChannelUpgradeable");
            return false;
        }
        const int order = compare_decimal(ready_field, headset_field);
        // The first differing field settles the answer; later fields count only while the earlier
        // ones are equal.
        if (order != 0) {
            return order > 0;
        }
        ready_start = ready_dash + 1;
        headset_start = headset_dash + 1;
    }
}

bool device_mgr::upgrade_cross_channel_check(const std::string& ready_version, const std::string& headset_version)
{
    constexpr const char* kName = "headset_plugin::device_mgr::upgrade_cross_channel_check";
    // An empty version would otherwise be classed as stable and could pass as the same channel as
    // a stable one.
    if (ready_version.empty() || headset_version.empty()) {
        plugin_log("ZadudadOzezor: %s: version is empty\n", kName);
        return false;
    }
    // True here says nothing about which version is newer. check_upgrade_version still asks the
    // device's family object before it answers the host.
    if (get_version_channel(ready_version) == get_version_channel(headset_version)) {
        plugin_log("ZadudadOzezor: %s: same upgrade channel, follow upgrade source\n", kName);
        return true;
    }
    return crossChannelUpgradeable(ready_version, headset_version);
}

// ---- lookups -------------------------------------------------------------------------------------

bool device_mgr::is_multiple_upgrade()
{
    // Reads the flag on each call, taking flags_mutex_ for the lookup, so a change from the host
    // affects the next call rather than the next session.
    return getFeatureFlag(kToggleMultipleUpgrade);
}

// A null result has two causes: no entry for the serial, or an entry that holds no device. The
// optional entry_found tells them apart, and upgrade_firmware searches differently in the second
// case.
std::shared_ptr<device> device_mgr::filed_device(const std::string& usb_serial, bool* entry_found) const
{
    std::lock_guard lock(device_mutex_);
    const auto found = varen_devices_.find(usb_serial);
    if (entry_found != nullptr) {
        *entry_found = found != varen_devices_.end();
    }
    return found != varen_devices_.end() ? found->second : nullptr;
}

// Returns copies of the shared pointers, so callers can make slow family calls without
// device_mutex_ and the devices stay alive even if they leave the map meanwhile. Entries without a
// device are skipped. The key is kept because check_upgrade_version uses it as the report serial.
std::vector<std::pair<std::string, std::shared_ptr<device>>> device_mgr::zib_dfu_devices() const
{
    std::vector<std::pair<std::string, std::shared_ptr<device>>> adapters;
    std::lock_guard lock(device_mutex_);
    for (const auto& [key, candidate] : varen_devices_) {
        if (candidate && candidate->get_vendor_id() == kZibDfuVendorId) {
            adapters.emplace_back(key, candidate);
        }
    }
    return adapters;
}

void device_mgr::set_upgradable_report_delay(std::chrono::milliseconds delay)
{
    upgradable_report_delay_.store(delay);
}

// The report goes out after the check has answered; the task holds only the serial, so a device
// that leaves meanwhile still gets its report.
void device_mgr::post_upgradable_report(const std::string& serial, bool upgradable)
{
    // Read when the report is posted, so a later change of the delay does not affect tasks already
    // queued.
    const std::chrono::milliseconds delay = upgradable_report_delay_.load();
    post_device_task(kCheckName, [serial, upgradable, delay] {
        std::this_thread::sleep_for(delay);
        reportUpgradableResult(serial, upgradable);
        return true;
    });
}

// ---- check_upgrade_version -------------------------------------------------------------------------

// Finds the device the host means and the serial its upgradable report names. refused: the
// multi-device rules already answered false.
std::shared_ptr<device> device_mgr::find_check_target(const char* device_id, const char* model,
                                                      const char* ready_version, std::string& report_serial,
                                                      bool& refused)
{
    // A null id becomes empty text. The single-device lookups go on with it, while the
    // multi-device branch tests the raw pointer and refuses.
    const std::string id = or_empty(device_id);
    std::shared_ptr<device> found;
    if (!is_multiple_upgrade()) {
        plugin_log("ZadudadOzezor: %s: singe device upgrading, get device by device Id\n", kCheckName);
        // The two lookups name different serials for the report: a match by id reports the
        // device's USB serial, a match by serial reports the text the host sent. If neither
        // matches, report_serial stays empty and the caller fills it in when it falls back to an
        // adapter.
        found = find_device_by_id(id);
        if (found) {
            plugin_log("ZadudadOzezor: %s: get device from id:%s\n", kCheckName, id.c_str());
            report_serial = found->get_usb_serial();
            return found;
        }
        found = find_device_by_any_serial(id);
        if (found) {
            plugin_log("ZadudadOzezor: %s: successfully get device from serial:%s\n", kCheckName, id.c_str());
            report_serial = id;
        }
        return found;
    }

    // Refused, unlike a device that is merely not found, stops the caller from trying an adapter
    // in DFU mode.
    if (device_id == nullptr) {
        plugin_log("ZadudadOzezor: %s: id is null\n", kCheckName);
        refused = true;
        return nullptr;
    }
    if (model != nullptr && ready_version != nullptr) {
        plugin_log("ZadudadOzezor: %s: id:%s, model:%s, ready_version:%s\n", kCheckName, device_id, model,
                   ready_version);
    }
    // The filed entry is the direct way. Only when it gives no device does the connection type
    // choose between the Bluetooth and the USB search; an empty or unknown type goes to USB.
    found = filed_device(id);
    if (found) {
        plugin_log("ZadudadOzezor: %s: get the device, with headset model name:%s, id:%s\n", kCheckName,
                   found->get_model_name().c_str(), device_id);
    } else {
        plugin_log("ZadudadOzezor: %s: multiple device upgrading\n", kCheckName);
        const std::string connection_type = get_connect_type(id);
        plugin_log("ZadudadOzezor: %s: connect Type:%s\n", kCheckName, connection_type.c_str());
        if (!connection_type.empty() && connection_type == "Bluetooth") {
            plugin_log("ZadudadOzezor: %s: try to get BT device\n", kCheckName);
            found = get_device_by_serial(id, 1);
        } else {
            plugin_log("ZadudadOzezor: %s: try to get USB device\n", kCheckName);
            found = get_device_by_serial(id, 0);
            // Only adds a log line; the device found is used whether or not this matches.
            if (found && is_adapter_connection(connection_type) && found->get_headset_serial() == id) {
                plugin_log("ZadudadOzezor: %s: device %s is connected by Zib\n", kCheckName, device_id);
            }
        }
    }
    // Set before the not-found return, and always to the host's id, because in multi-device mode
    // the host tells reports apart by it.
    report_serial = id;
    if (!found) {
        return nullptr;
    }
    plugin_log("ZadudadOzezor: %s: successfully get device from serial:%s\n", kCheckName, device_id);
    const std::string headset_version = found->get_headset_version();
    if (!headset_version.empty() && ready_version != nullptr) {
        plugin_log("ZadudadOzezor: %s: ready version:%s, headset version:%s\n", kCheckName, ready_version,
                   headset_version.c_str());
    }
    const bool channel_switch = getFeatureFlag(kToggleChannelSwitch);
    // With the channel-switch flag off, an empty headset version or a null ready_version fails
    // this check too, so the upgrade is refused. With the flag on, the comparison is skipped
    // entirely.
    if (!channel_switch && !upgrade_cross_channel_check(or_empty(ready_version), headset_version)) {
        plugin_log("ZadudadOzezor: %s: cross channel check fail\n", kCheckName);
        refused = true;
        return nullptr;
    }
    return found;
}

bool device_mgr::check_upgrade_version(const char* device_id, const char* model, const char* ready_version,
                                       const char* firmware_path, const char* language_extension)
{
    plugin_log("ZadudadOzezor: %s: enter, device_id %s\n", kCheckName, shown(device_id));
    const std::string path = or_empty(firmware_path);
    // Only asking whether an upgrade is possible comes without a file.
    if (!path.empty() && !firmware_file_acceptable(path)) {
        return false;
    }

    std::string report_serial;
    bool refused = false;
    // Three outcomes follow: refused ends with false, a null device leads to the search for an
    // adapter in DFU mode, and a device goes on to the model and family checks.
    std::shared_ptr<device> found = find_check_target(device_id, model, ready_version, report_serial, refused);
    if (refused) {
        return false;
    }
    const std::string model_text = or_empty(model);

    // The model must name an adapter before the DFU list is consulted. For any other model an
    // empty vector of the same type is built, and the check ends with false and without a report.
    if (!found) {
        // An adapter in DFU mode runs no firmware to compare with: any package for it is an upgrade.
        const auto adapters = names_adapter(model_text) ? zib_dfu_devices() : decltype(zib_dfu_devices())();
        if (adapters.empty()) {
            plugin_log("ZadudadOzezor: %s: no active headset\n", kCheckName);
            return false;
        }
        // In multi-device mode the report carries the id the host asked about. Otherwise the first
        // adapter in the list is taken, and the ui service is told its serial before the report is
        // posted.
        if (is_multiple_upgrade()) {
            report_serial = or_empty(device_id);
        } else {
            report_serial = adapters.front().first;
            set_device_to_upg(report_serial);
        }
        plugin_log("ZadudadOzezor: %s: for Zib, send reportUpgradableResult in async thread, serial:%s\n", kCheckName,
                   report_serial.c_str());
        post_upgradable_report(report_serial, true);
        return true;
    }

    // Only single-device mode compares models. The device's own name is translated by the data
    // channel into the name the host uses; if the name is empty or the channel knows no
    // translation, the comparison is skipped and the family object decides alone.
    if (!is_multiple_upgrade()) {
        const std::string model_name = found->is_dongle() ? found->get_adapter_model_name() : found->get_device_model();
        plugin_log("ZadudadOzezor: %s: device model name:%s, model:%s\n", kCheckName, model_name.c_str(),
                   model_text.c_str());
        const std::string internal_name = model_name.empty() ? std::string() : device_type_to_model(model_name);
        if (!internal_name.empty() && internal_name != model_text) {
            plugin_log("ZadudadOzezor: %s: internalName:%s, model:%s\n", kCheckName, internal_name.c_str(),
                       model_text.c_str());
            return false;
        }
    }

    // The shared pointer keeps the family object alive for the call below even if the device lets
    // go of it meanwhile.
    auto family = found->get_base_device();
    if (!family) {
        plugin_log("ZadudadOzezor: %s: lose base device\n", kCheckName);
        plugin_log("ZadudadOzezor: %s: no active headset\n", kCheckName);
        return false;
    }
    // Any non-zero answer counts as upgradable. The path may be empty here, since a mere question
    // comes without a file; a path that is present has already passed the file gate.
    const bool upgradable = family->check_firmware_upgradable(model_text, or_empty(ready_version), path,
                                                              or_empty(language_extension)) != 0;
    const int vendor_id = found->get_vendor_id();
    const int product_id = found->get_product_id();
    plugin_log("ZadudadOzezor: %s: res:%d, vid:%d, pid:%d\n", kCheckName, upgradable ? 1 : 0, vendor_id, product_id);

    // The adapter families leave the upgradable report to the device manager; the others report
    // it themselves.
    const bool adapter = product_id == kBtAdapterProduct ||
                         (vendor_id == kZibDfuVendorId && product_id == kZibDfuProductId);
    // All three conditions are needed. A family that reports for itself would otherwise have its
    // positive result sent twice.
    if (upgradable && base_device::get_upgrade_control() == kConfirmedUpgrade && adapter) {
        plugin_log(
            "ZadudadOzezor: %s: for QARO/Zib bt device, send reportUpgradableResult in async thread, serial:%s\n",
            kCheckName, report_serial.c_str());
        if (!is_multiple_upgrade()) {
            set_device_to_upg(found->get_usb_serial());
        }
        post_upgradable_report(report_serial, true);
    }
    // The negative report goes out for every family, adapter or not. It cannot follow the positive
    // one above, which requires upgradable to be true, so this function posts at most one report
    // per call.
    if (!upgradable) {
        plugin_log("ZadudadOzezor: %s: version might be same, report no upgrade\n", kCheckName);
        post_upgradable_report(report_serial, false);
    }
    return upgradable;
}

// ---- upgrade_firmware ------------------------------------------------------------------------------

bool device_mgr::firmware_file_acceptable(const std::string& firmware_path)
{
    // The folder is asked for on each call, so the check follows the folder in force at that time.
    // An empty path is refused here; check_upgrade_version therefore skips this call when no file
    // was sent.
    const firmware_file_check check = check_firmware_file(get_firmware_folder(), firmware_path);
    if (!check.accepted) {
        plugin_log("ZadudadOzezor: %s: firmware path refused, %s: %s\n",
                   "headset_plugin::device_mgr::firmware_file_acceptable", check.reason.c_str(), firmware_path.c_str());
    }
    return check.accepted;
}

// Two gates in a fixed order: the location of the file first, then its content against the SHA-256
// the host gave. A file in the wrong place is thus never opened for verification. Null means
// refused, with the reason already logged; reporting to the host is left to the caller, which
// knows the serial.
std::shared_ptr<const firmware_image> device_mgr::checked_image(const std::string& firmware_path,
                                                                const std::string& firmware_sha256)
{
    if (!firmware_file_acceptable(firmware_path)) {
        return nullptr;
    }
    firmware_image::outcome checked = firmware_image::verify(firmware_path, firmware_sha256);
    if (!checked.image) {
        plugin_log("ZadudadOzezor: %s: firmware file refused, %s: %s\n", kUpgradeName, checked.refusal.c_str(),
                   firmware_path.c_str());
    }
    return std::move(checked.image);
}

void device_mgr::report_refused_start(const std::string& upgrade_serial)
{
    // A file path booked under the serial means an upgrade is running, and a failure report would
    // be taken as the result of that upgrade. An empty serial has no booking to protect, so it is
    // always reported.
    if (!upgrade_serial.empty() && !get_file_path(upgrade_serial).empty()) {
        plugin_log("ZadudadOzezor: %s: serial:%s is upgrading, refused start not reported\n", kUpgradeName,
                   upgrade_serial.c_str());
        return;
    }
    reportFirmwareUpgradeResult(upgrade_serial, -1);
}

// No device answers to the id: the upgrade goes to the adapter in DFU mode, if one with a family
// object is filed. Its file is booked only once the start succeeded.
int device_mgr::upgrade_zib_in_dfu(const std::string& firmware_path, const std::string& firmware_sha256)
{
    std::string upgrade_serial;
    // Runs on a snapshot, so device_mutex_ is not held during verification and the family's start.
    // The first adapter with a family object settles the call: each path after that point returns,
    // and no second adapter is tried.
    for (const auto& [key, adapter] : zib_dfu_devices()) {
        upgrade_serial = is_multiple_upgrade() ? adapter->get_upg_serial() : adapter->get_usb_serial();
        auto family = adapter->get_base_device();
        if (!family) {
            continue;
        }
        // Verified only once an adapter is known, so that a refusal can be reported under that
        // adapter's serial.
        const auto image = checked_image(firmware_path, firmware_sha256);
        if (!image) {
            report_refused_start(upgrade_serial);
            return -1;
        }
        // Not reported: a result report would drop the booking of the upgrade that runs.
        if (other_file_booked(upgrade_serial, firmware_path)) {
            return -1;
        }
        // Both arguments are the name of the verified image, not the path the host sent.
        const int result = family->upgrade_firmware(image->name(), image->name());
        if (result < 0) {
            plugin_log("ZadudadOzezor: %s: type ZIB in DFU, result %d\n", kUpgradeName, result);
            reportFirmwareUpgradeResult(upgrade_serial, result);
            return result;
        }
        // The booking receives the image along with the path, so the checked copy is handed over
        // together with the entry that describes it.
        add_file_path(upgrade_serial, firmware_path, image);
        if (is_multiple_upgrade()) {
            set_tick_to_end(upgrade_serial, get_current_slot());
        }
        return result;
    }
    // Reached when the list is empty or no adapter in it has a family object. The serial is then
    // empty or that of the last adapter looked at.
    reportFirmwareUpgradeResult(upgrade_serial, -1);
    return -1;
}

int device_mgr::upgrade_firmware(const char* id, const char* firmware_path, const char* firmware_sha256)
{
    plugin_log("ZadudadOzezor: %s: enter, id %s\n", kUpgradeName, shown(id));
    const std::string id_text = or_empty(id);
    const std::string path = or_empty(firmware_path);
    const std::string sha256 = or_empty(firmware_sha256);

    std::shared_ptr<device> found;
    // The lookups run from the most specific to the widest, and each is tried only while no device
    // is found: the filed entry, the id, any serial, and last an adapter in DFU mode.
    // Single-device mode, or a null id, starts at the id lookup.
    if (is_multiple_upgrade() && id != nullptr) {
        bool entry_found = false;
        found = filed_device(id_text, &entry_found);
        if (found) {
            plugin_log("ZadudadOzezor: %s: get the device, with model name:%s, id:%s, isBtDevice:%d， device[%p]\n",
                       kUpgradeName, found->get_model_name().c_str(), id, found->is_bt_hid() ? 1 : 0,
                       static_cast<void*>(found.get()));
        } else if (entry_found) {
            found = get_device_by_serial(id_text, 0);
        }
    }
    if (!found) {
        found = find_device_by_id(id_text);
    }
    if (!found) {
        found = find_device_by_any_serial(id_text);
    }
    if (!found) {
        return upgrade_zib_in_dfu(path, sha256);
    }

    // The serial under which the file is booked and every result is reported. The same value must
    // be used for both, or a result would not find its booking.
    const std::string upgrade_serial = is_multiple_upgrade() ? found->get_upg_serial() : found->get_usb_serial();
    auto family = found->get_base_device();
    if (!family) {
        return -1;
    }
    // The family is handed the checked copy, never the path: the file may change once read here.
    const auto image = checked_image(path, sha256);
    if (!image) {
        report_refused_start(upgrade_serial);
        return -1;
    }
    // Booked before the family starts: its first progress and a quick reboot find the booking.
    // A refusal is not reported: a result report would drop the booking of the upgrade that runs.
    if (!book_file_for_start(upgrade_serial, path, image)) {
        return -1;
    }
    // The accessory product has a start call of its own that takes the image name once; for all
    // others the name is passed twice.
    const int result = found->get_product_id() == kAdapterAsAccessoryProduct
                           ? family->upgrade_firmware_as_accessory(image->name())
                           : family->upgrade_firmware(image->name(), image->name());
    // A negative result means the family did not start. The report also drops the booking made
    // above, so the next attempt for this serial is not blocked by it. Zero and positive results
    // are passed on as success, and progress then comes from the family.
    if (result < 0) {
        plugin_log("ZadudadOzezor: %s: type %d, result %d\n", kUpgradeName, found->get_device_type(), result);
        reportFirmwareUpgradeResult(upgrade_serial, result);
        return result;
    }
    // Done only after a successful start, and only when several devices are upgraded together.
    if (is_multiple_upgrade()) {
        set_tick_to_end(upgrade_serial, get_current_slot());
    }
    return result;
}

} // namespace headset_plugin
