// What report 7 says of the accessory besides its upgrade: its version, serial, device type and
// name, and for a base or dongle whether its headset is in range. The identity becoming complete
// makes the device ready, and a device back from an upgrade with the version it was taken to ends
// the upgrade.
//
// Every read of a received report is bounded by its length: a field past the end reads as zero.

#include "families/accessories/accessories_device.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/plugin_service_facade.h"
#include "control/plugin_services.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/plugin_log.h"
#include "families/common/device_helpers.h"

#include <algorithm>
#include <cstring>

// The format is pasted between two string literals, so it must itself be a literal. __VA_OPT__
// drops the comma when a message has no arguments.
#define UPG_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {
namespace {

constexpr const char* kHandlerName = "headset_plugin::accessories_device::handle_upgrade";
// A declared length above 60 is cut to 60 even when the report carries more text.
constexpr std::size_t kTextLimit = 60;
// The family's status once an upgrade has ended.
constexpr int kFinished = 6;

// These products settle a finished upgrade through the delayed check in on_identity_changed
// instead of at once.
bool is_camera_product(int product)
{
    switch (product) {
    case 35: case 37: case 66: case 67: case 68: case 71: case 72: case 73: case 74:
        return true;
    default:
        return false;
    }
}

// Only the upper bound is tested, so the index must not be negative. With a length of zero the
// answer is 0 and the pointer is not read.
std::uint8_t byte_at(const std::uint8_t* report, int length, int index)
{
    return index < length ? report[index] : 0;
}

// The text of a length-prefixed report field: byte 2 the length (capped), the text from byte 3.
std::string text_field(const std::uint8_t* report, int length)
{
    // The copy takes the smaller of the capped length byte and what arrived after the three header
    // bytes. In a 10-byte report whose byte 2 says 20, wanted is 20, available is 7, and 7 bytes
    // are copied.
    const std::size_t wanted = std::min<std::size_t>(byte_at(report, length, 2), kTextLimit);
    const std::size_t available = length > 3 ? static_cast<std::size_t>(length - 3) : 0;
    std::string text(reinterpret_cast<const char*>(report + 3), std::min(wanted, available));
    // Cuts the text at its first zero byte, so padding inside the declared length does not make a
    // version or serial differ from the stored one.
    text.resize(std::strlen(text.c_str()));
    return text;
}

} // namespace

// Identity and headset link ---------------------------------------------------------------------------

void accessories_device::on_identity_changed(bool from_serial, const std::string& reported_serial)
{
    // Callers store the new version or serial in the device first, because both are read back from
    // there. Whichever of the two arrives second completes the pair. reported_serial matters only
    // when from_serial is true.
    constexpr const char* kName = "headset_plugin::accessories_device::handle_upgrade";
    auto owner = get_device();
    if (!owner) {
        return;
    }
    const std::string serial = owner->get_headset_serial();
    const std::string version = owner->get_headset_version();
    if (serial.empty() || version.empty()) {
        return;
    }
    const int product = owner->get_product_id();
    // The recorded target is consumed here once the device is back. While is_in_otp holds, this
    // branch leaves it alone, so a later report can still be compared with it.
    if (is_upgrading_in_progress(serial) && is_zintra_device() && !owner->is_in_otp()) {
        const std::string target = get_version_upg_to(serial);
        remove_version_upg_to(serial);
        UPG_LOG(kName, "upgrading in progress, current_ver=%s, ver_upgrade_to=%s", version.c_str(), target.c_str());
        // version was found non-empty above, so an empty target cannot match. On a mismatch the
        // record is already gone and no result is reported from here.
        if (target == version) {
            reportFirmwareUpgradeResult(serial, 0);
            if (!from_serial) {
                set_upgrade_status(kFinished);
            }
            set_upgsrc(true);
        }
    } else if (is_upgrading_in_progress(serial) && is_camera_product(product)) {
        const std::string target = get_version_upg_to(serial);
        remove_version_upg_to(serial);
        UPG_LOG(kName, "upgrading in progress, current_ver=%s, ver_upgrade_to=%s", version.c_str(), target.c_str());
        if (!target.empty() && target == version) {
            std::weak_ptr<accessories_device> weak = weak_from_this();
            // The serial is copied for the thread because the device's own one can change during
            // the wait: handle_link_report empties it when the headset goes out of range.
            const std::string checked = from_serial ? reported_serial : serial;
            start_family_thread([this, weak, checked, from_serial] {
                // A pause that returns false ends the thread with nothing reported. After a full
                // pause the weak pointer is locked, which keeps the object alive for the rest of
                // the task.
                if (!family_pause(std::chrono::seconds(10))) {
                    return;
                }
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                // Asked again after the ten seconds, since the upgrade may have been settled
                // elsewhere meanwhile. Success is reported from here only if it is still marked as
                // in progress.
                if (is_upgrading_in_progress(checked)) {
                    UPG_LOG(kName, "wait additional 10 second, camera  %s", checked.c_str());
                    reportFirmwareUpgradeResult(checked, 0);
                    self->set_upgrade_status(kFinished);
                    if (!from_serial) {
                        self->set_upgsrc(true);
                    }
                } else {
                    UPG_LOG(kName, "already get UPG success %s", checked.c_str());
                }
            });
            // When the serial completed the identity, the upgrade source is set at once. When the
            // version did, the thread sets it after the wait.
            if (from_serial) {
                set_upgsrc(true);
            }
        }
    }
    set_register(get_registration_status());
    // The model may still be unknown at this point. In that case handle_name_report, or
    // store_model_name in the settings parser, announces the device once the name arrives.
    if (!owner->get_headset_model().empty()) {
        on_device_ready();
    }
    // Products 35 and 37 are checked after a version or a serial report, the other camera products
    // only after a serial report.
    if (product == 35 || product == 37 || (from_serial && is_camera_product(product))) {
        check_pending_video_upgrade();
    }
}

void accessories_device::handle_version_report(const std::uint8_t* report, int length)
{
    auto owner = get_device();
    if (!owner) {
        return;
    }
    const std::string version = text_field(report, length);
    UPG_LOG(kHandlerName, "Get Accessory headset version: %s", version.c_str());
    // A repeated version stops here, so the upgrade and ready steps do not run again for it. After
    // a link loss the stored version is empty, and the same version counts as new.
    if (version.empty() || version == owner->get_headset_version()) {
        return;
    }
    owner->set_headset_version(version);
    on_identity_changed(false, {});
}

void accessories_device::handle_serial_report(const std::uint8_t* report, int length)
{
    auto owner = get_device();
    if (!owner) {
        return;
    }
    const std::string serial = text_field(report, length);
    const std::string existing = owner->get_headset_serial();
    UPG_LOG(kHandlerName, "Get Accessories Serial#: %s existing serial:%s", serial.c_str(), existing.c_str());
    if (!serial.empty() && serial != existing) {
        owner->set_headset_serial(serial);
        on_identity_changed(true, serial);
    }
    // This and the steps below also run for a serial that is already known, so a repeated serial
    // report can still fetch a missing version.
    if (owner->get_headset_version().empty()) {
        request_firmware_version();
    }
    update_audio_device();
    if (owner->is_bt_hid()) {
        // The requests are spaced out by pauses adding up to 350 ms, so they go into a posted task
        // instead of holding up this handler.
        post_device_task_weak("request_headset_status", [](accessories_device& self) {
            pause_for(std::chrono::milliseconds(50));
            self.request_config_model();
            pause_for(std::chrono::milliseconds(50));
            self.request_friendly_name();
            pause_for(std::chrono::milliseconds(50));
            self.request_device_type();
            pause_for(std::chrono::milliseconds(150));
            self.request_client_mgmt_cap();
            pause_for(std::chrono::milliseconds(50));
            self.request_headset_config_cap();
        });
    }
}

void accessories_device::handle_link_report(const std::uint8_t* report, int length)
{
    auto owner = get_device();
    if (!owner) {
        return;
    }
    const int status = byte_at(report, length, 3);
    UPG_LOG(kHandlerName, "usageId: USB_UPG_HS_STAT_ID length %d, status %d", byte_at(report, length, 2), status);
    // Stored before the status is sorted, so values other than 0, 1 and 2 are remembered too,
    // though they change nothing else.
    headset_link_status_ = status;
    if (status == 1) {
        owner->set_link_state(2);
        updateHeadsetState();
        // A link loss empties the stored identity, so serial, version and model are asked for
        // again, after two seconds and with gaps between the requests.
        post_device_task_weak("RANGE_IN", [](accessories_device& self) {
            pause_for(std::chrono::milliseconds(2000));
            self.request_v2_setting(20);
            pause_for(std::chrono::milliseconds(50));
            self.request_serial_num();
            pause_for(std::chrono::milliseconds(50));
            self.request_firmware_version();
            pause_for(std::chrono::milliseconds(100));
            self.request_config_model();
            self.disable_log();
            pause_for(std::chrono::milliseconds(50));
            self.request_headset_status();
        });
        return;
    }
    if (status != 0 && status != 2) {
        return;
    }
    owner->set_link_state(1);
    disconnected();
    // The serial is the key to the upgrade data and has to be read before the identity is emptied
    // below.
    const std::string serial = owner->get_headset_serial();
    if (!serial.empty() && is_upgrade_available(serial)) {
        const std::string type = get_connect_type(serial);
        // Only a known connection type other than "Wired" gives up the upgrade, with result -3. An
        // empty type or a wired one keeps its upgrade data.
        if (!type.empty() && type != "Wired") {
            UPG_LOG(kHandlerName, "try to report device remove to UI serial[%s]", serial.c_str());
            reportFirmwareUpgradeResult(serial, -3);
            remove_upgrade_data(serial);
        }
    }
    // Emptying these fields is what lets the next version and serial reports pass their comparison
    // with the stored value, even when the same headset returns.
    owner->set_headset_model("");
    owner->set_friendly_name("");
    owner->set_headset_serial("");
    owner->set_headset_version("");
}

void accessories_device::handle_type_report(const std::uint8_t* report, int length)
{
    auto owner = get_device();
    const int type = byte_at(report, length, 2);
    UPG_LOG(kHandlerName, "usageId: USB_UPG_DEVICE_TYPE_ID %d", type);
    // Type 17 gives kind 1 and type 33 gives kind 2, while a type outside both ranges, such as 20,
    // leaves the kind as it was. Usage 26 in the settings parser applies the same ranges to byte
    // 3, so the two should change together.
    if (owner && type >= 16 && type <= 18) {
        owner->set_device_kind(1);
    } else if (owner && type >= 32 && type <= 35) {
        owner->set_device_kind(2);
    }
}

void accessories_device::handle_name_report(const std::uint8_t* report, int length)
{
    auto owner = get_device();
    if (!owner) {
        return;
    }
    const std::string model = text_field(report, length);
    UPG_LOG(kHandlerName, "Get Accessory headset model name: %s", model.c_str());
    // The model is stored without a comparison, even when empty, so every name report that finds
    // the identity complete announces the device again. It does not go through
    // on_identity_changed, and the upgrade check is not repeated.
    owner->set_headset_model(model);
    const std::string version = owner->get_headset_version();
    const std::string serial = owner->get_headset_serial();
    UPG_LOG(kHandlerName, "model[%s], version[%s], sn[%s]", model.c_str(), version.c_str(), serial.c_str());
    if (!version.empty() && !serial.empty() && !model.empty()) {
        UPG_LOG(kHandlerName, "device ready for model: %s", model.c_str());
        set_register(get_registration_status());
        on_device_ready();
    }
}

} // namespace headset_plugin
