// The device factory: one enumeration pass of the device manager. It keeps the maker's interfaces
// and the USB HD adapter in DFU mode, groups the interfaces of one accessory under its USB serial
// (a Bluetooth HID accessory under its product id), makes one device per new accessory and hands
// each interface to its device as the page its usage page names.

#include "control/device_enumeration.h"
#include "platform/kept.h"

#include "control/device_mgr.h"
#include "control/host_reports.h"
#include "control/plugin_log.h"
#include "control/plugin_services.h"
#include "device/base_device.h"
#include "device/device.h"
#include "device/firmware_image.h"
#include "device/hid_access.h"

#include <algorithm>
#include <mutex>
#include <thread>

// The format is joined to its neighbours at compile time, so it must be a string literal, and the
// newline is already added. __VA_OPT__ drops the comma when there are no further arguments.
#define ENUM_LOG(format, ...)                                                                           \
    plugin_log("ZadudadOzezor: %s: " format "\n", "headset_plugin::device_mgr::enumerate_hid_device" \
               __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {

namespace {

constexpr uint16_t kVarenVendor = 0x05A6;
constexpr uint16_t kZibDfuVendor = 0x0A12;
constexpr uint16_t kZibDfuProduct = 0xFFFE;
constexpr uint16_t kZintraOtpProduct = 0x41;
// Gives an adapter in DFU mode its own key in varen_devices_: serial A1 is filed as A1-ZIB, apart
// from a device filed as plain A1.
constexpr const char* kZibSuffix = "-ZIB";

constexpr uint16_t kUsagePageTelephony = 0x000B;
constexpr uint16_t kUsagePageConsumer = 0x000C;
constexpr uint16_t kUsagePageZib = 0xFFA0;
constexpr uint16_t kUsagePageVendor = 0xFF01;

// The host's HID stack gave the serial and product strings through a 64-byte buffer: at most 63
// bytes, cut where a character ends.
std::string narrow63(const std::string& text)
{
    if (text.size() <= 63) {
        return text;
    }
    // Index 63 is the first byte to be dropped. If it is a UTF-8 continuation byte, the cut moves
    // back to the lead byte: a two-byte character at 62 and 63 moves it to 62, and 62 bytes
    // remain.
    size_t cut = 63;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut);
}

int handle_value(const hid::hid_device* handle)
{
    // Keeps only the low bits of the pointer where int is narrower, so the number is fit for log
    // lines but not for telling handles apart.
    return static_cast<int>(reinterpret_cast<uintptr_t>(handle));
}

std::mutex hooks_mutex;

// Guarded by hooks_mutex.
enumeration_hooks& hooks_in_use()
{
    // Built from the defaults on first use, so a pass that runs before set_enumeration_hooks still
    // has hooks to work with.
    static platform::kept<enumeration_hooks> hooks(default_enumeration_hooks());
    return *hooks;
}

} // namespace

enumeration_hooks default_enumeration_hooks()
{
    enumeration_hooks hooks;
    hooks.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    hooks.check_version = [](const std::string& model, const std::string& device_type, const std::string& version) {
        check_version(model.c_str(), device_type.c_str(), version.c_str());
    };
    hooks.check_firmware_update = checkFirmwareUpdate;
    return hooks;
}

void set_enumeration_hooks(enumeration_hooks hooks)
{
    std::lock_guard lock(hooks_mutex);
    hooks_in_use() = std::move(hooks);
}

// Returns a copy, so a running pass keeps the hooks it started with and calls them without holding
// hooks_mutex.
enumeration_hooks current_enumeration_hooks()
{
    std::lock_guard lock(hooks_mutex);
    return hooks_in_use();
}

bool is_varen_vendor(uint16_t vendor_id)
{
    return vendor_id == kVarenVendor;
}

bool is_zib_dfu(uint16_t vendor_id, uint16_t product_id)
{
    return vendor_id == kZibDfuVendor && product_id == kZibDfuProduct;
}

// For these products enumerate_hid_device keeps only the vendor page; their other interfaces are
// skipped before a device is made or a handle opened.
bool is_room_product(uint16_t vendor_id, uint16_t product_id)
{
    if (vendor_id != kVarenVendor) {
        return false;
    }
    switch (product_id) {
    case 0x0B05: case 0x0B0B: case 0x0B0C: case 0x0B0E: case 0x0B0F:
    case 0x0B10: case 0x0B15: case 0x0B16: case 0x0B17: case 0x0B23:
        return true;
    default:
        return false;
    }
}

bool is_dfu_or_otp(uint16_t vendor_id, uint16_t product_id)
{
    return is_zib_dfu(vendor_id, product_id) || (vendor_id == kVarenVendor && product_id == kZintraOtpProduct);
}

bool is_bt_hid_interface(platform::HidBusType bus)
{
    return bus == platform::HidBusType::Bluetooth;
}

// Compares the object and not just the serial: another device filed under the same serial counts
// as not filed. enumerate_hid_device calls this with device_mutex_ already held, so that mutex has
// to be recursive.
bool device_mgr::is_filed(const std::shared_ptr<device>& made) const
{
    std::lock_guard lock(device_mutex_);
    const auto filed = varen_devices_.find(made->get_usb_serial());
    return filed != varen_devices_.end() && filed->second == made;
}

// Only builds the device; the caller files it with add_device. The enumeration index is used up
// even if the device is then refused.
std::shared_ptr<device> device_mgr::make_device(uint16_t vendor_id, uint16_t product_id, const std::string& serial)
{
    return std::make_shared<device>(vendor_id, product_id, std::string(), serial, next_enum_index_++, app_id_.load());
}

// Lists the interfaces, then takes each through the same steps: filter by ids and strings, find or
// make its device, name it, open the page, and finally deal with DFU or OTP mode. One accessory
// can appear as several interfaces, so a device made for one of them is found again by the next.
void device_mgr::enumerate_hid_device()
{
    const enumeration_hooks hooks = current_enumeration_hooks();
    auto sleep = [&](std::chrono::milliseconds wait) {
        // Calling an empty std::function throws, so an unset sleep hook means no waiting.
        if (hooks.sleep) {
            hooks.sleep(wait);
        }
    };
    std::chrono::milliseconds bt_delay = hooks.bt_first_open_wait;
    // Done before device_mutex_ is taken, so other users of the device map are not held up by the
    // listing.
    std::vector<hid::hid_device_info> interfaces = hid::hid_enumerate(0, 0);

    auto mgmt = plugin_control::current_plugin_services().mgmt;
    if (mgmt && mgmt->is_mgmt_shuting_down()) {
        return;
    }

    // Held for the rest of the pass, including the waits, the opens and the version and update
    // hooks. Long work belongs in a posted task, as resume_or_report_dfu does with the upgrade.
    std::lock_guard lock(device_mutex_);
    for (const auto& info : interfaces) {
        std::string serial = "unknown";
        std::string product_name = "unknown";
        std::shared_ptr<device> found;
        const uint16_t vid = info.vendorId;
        const uint16_t pid = info.productId;
        ENUM_LOG("vendor id: 0x%04x, product_id: 0x%04x", vid, pid);

        if (is_pid_ignored(pid)) {
            ENUM_LOG("ignore pid 0x%2x", pid);
            continue;
        }
        if (!is_varen_vendor(vid) && !is_zib_dfu(vid, pid)) {
            continue;
        }
        // Both strings are dereferenced just below, and the serial becomes the device's key in the
        // map.
        if (!info.serialNumber || !info.product) {
            ENUM_LOG("no valid serial info skip it");
            continue;
        }
        serial = narrow63(*info.serialNumber);
        product_name = narrow63(*info.product);
        ENUM_LOG("Found varen headset with HID path: %s, usage_page: %d", info.path.c_str(), info.usagePage);

        if (is_room_product(vid, pid) && info.usagePage != kUsagePageVendor) {
            ENUM_LOG("not a BriselPro vendor page, ignore");
            continue;
        }
        // Has to look at the serial before the suffix is added below: pid 28 with serial A1
        // removes the device filed as A1-ZIB. No iterator into varen_devices_ is held at this
        // point, so the removal cannot invalidate one.
        if ((pid == 28 || pid == 29) && varen_devices_.count(serial + kZibSuffix) != 0) {
            ENUM_LOG("remove zib DFU, which is for other app");
            remove_device_with_serial(serial + kZibSuffix, pid);
        }
        const bool dfu = is_zib_dfu(vid, pid);
        if (dfu) {
            // Must precede the map lookup, the making of the device and resume_or_report_dfu,
            // which all use the suffixed serial. The wait applies to each DFU interface, even when
            // its device is already filed.
            serial += kZibSuffix;
            ENUM_LOG("zib in DFU, sn = %s", serial.c_str());
            sleep(hooks.dfu_wait);
        }

        if (is_bt_hid_interface(info.busType)) {
            ENUM_LOG("it's a BT HID");
            // Matches on product id alone among all filed devices, so a Bluetooth interface joins
            // a device with its pid whatever serial it reports.
            auto same_product = std::find_if(varen_devices_.begin(), varen_devices_.end(),
                                             [&](const auto& entry) { return entry.second->get_product_id() == pid; });
            if (same_product == varen_devices_.end()) {
                ENUM_LOG("new Varen device found, sn = %s, app_id = 0x%x", serial.c_str(), app_id_.load());
                found = make_device(vid, pid, serial);
                found->set_bt_hid(true);
                add_device(found);
                // Refused (its serial is filed for another product): opening its pages would start
                // readers on an object that no removal and no stop can reach.
                if (!is_filed(found)) {
                    ENUM_LOG("device sn = %s was not added, skip its interface", serial.c_str());
                    continue;
                }
            } else {
                found = same_product->second;
                ENUM_LOG("found existing device, sn = %s", serial.c_str());
            }
        } else {
            auto known = varen_devices_.find(serial);
            if (known == varen_devices_.end()) {
                ENUM_LOG("new Varen Headset found, sn = %s, app_id = 0x%x", serial.c_str(), app_id_.load());
                found = make_device(vid, pid, serial);
                add_device(found);
            } else {
                ENUM_LOG("found existing Varen Headset, sn = %s ", serial.c_str());
                found = known->second;
                if (dfu) {
                    ENUM_LOG("Ignore the enumeration as Dongle DFU has the single usage page");
                    // Leaves before the handle is opened again and before resume_or_report_dfu, so
                    // an adapter that is already filed does not have its upgrade posted a second
                    // time.
                    continue;
                }
            }
        }
        ENUM_LOG("now connected headset count: %d. ", device_count_);

        if (pid == 23) {
            ENUM_LOG("it is varen QARO headset. ");
            found->set_device_name(product_name);
        } else if (pid == 24 || pid == 25) {
            ENUM_LOG("it is varen PX headset. ");
            found->set_device_name(product_name);
        } else if (pid == 26 || pid == 27 || pid == 28) {
            ENUM_LOG("it is varen Ombrel headset. ");
            found->set_device_name(product_name);
            // The wait is spent once per pass and comes before the page is opened: with two pid 27
            // interfaces, the first waits bt_first_open_wait and the second not at all. A hook
            // value of zero turns it off.
            if (pid == 27 && bt_delay.count() > 0) {
                ENUM_LOG("open bt connection first time, delay %d ms", static_cast<int>(bt_delay.count()));
                sleep(bt_delay);
                bt_delay = std::chrono::milliseconds(0);
            }
        } else if (dfu) {
            ENUM_LOG("Dongle opened in DFU for upgrading. ");
            found->set_device_name("Varen USB HD Adapter");
            // The handle goes in as the telephony page whatever usage page the interface reports.
            // If that page is telephony, the is_handle_open test in the switch below keeps it from
            // being opened twice.
            if (hid::hid_device* handle = hid::hid_open_interface(info)) {
                found->set_device_handle(handle, kPageTelephony);
            }
        }

        // The telephony, consumer and vendor cases first ask whether the page is open, so repeated
        // passes keep the handles they have. Interfaces with other usage pages add no handle here.
        switch (info.usagePage) {
        case kUsagePageTelephony:
            if (found->is_handle_open(kPageTelephony)) {
                ENUM_LOG("handle_led already open, skip");
            } else {
                ENUM_LOG("open led handle");
                hid::hid_device* handle = hid::hid_open_interface(info);
                found->set_device_handle(handle, kPageTelephony);
                ENUM_LOG("led handle opened: [%d]", handle_value(handle));
            }
            break;
        case kUsagePageConsumer:
            if (found->is_handle_open(kPageUpgrade)) {
                ENUM_LOG("handle_upg already open, skip");
            } else {
                ENUM_LOG("Open upgrade handle ");
                hid::hid_device* handle = hid::hid_open_interface(info);
                found->set_device_handle(handle, kPageUpgrade);
                ENUM_LOG("upg handle opened: [%d]", handle_value(handle));
            }
            break;
        case kUsagePageZib:
            ENUM_LOG("Open Zib handle ");
            // Stored before the open, so the device knows the path even when the open fails.
            found->set_zib_path(info.path);
            if (hid::hid_device* handle = hid::hid_open_interface(info)) {
                found->set_device_handle(handle, kPageZib);
            }
            break;
        case kUsagePageVendor:
            if (found->is_handle_open(kPageVendor)) {
                ENUM_LOG("vendor handle already opened");
            } else {
                // Name, model and serial are set before the handle is handed over, so they are in
                // place once the page is in use. If the open fails, the page stays closed and the
                // next pass tries again.
                found->set_device_name(product_name);
                found->set_headset_model(product_name);
                found->set_headset_serial(serial);
                if (hid::hid_device* handle = hid::hid_open_interface(info)) {
                    found->set_device_handle(handle, kPageVendor);
                    ENUM_LOG("vendor handle opened for vendor page: [%d]", handle_value(handle));
                }
            }
            break;
        default:
            break;
        }

        // Comes after the switch, so the device already has the handle from this interface when an
        // upgrade is resumed.
        if (is_dfu_or_otp(vid, pid)) {
            resume_or_report_dfu(found, vid, pid, serial, hooks);
        }
    }
    if (device_count_ == 0) {
        plugin_log("ZadudadOzezor: %s, not find any varen headsets \n", "headset_plugin::device_mgr::enumerate_hid_device");
    }
}

// Either posts a task that continues a running upgrade or reports the device so that an update can
// be looked up. Runs under the device_mutex_ held by enumerate_hid_device.
void device_mgr::resume_or_report_dfu(const std::shared_ptr<device>& found, uint16_t vid, uint16_t pid,
                                      const std::string& serial, const enumeration_hooks& hooks)
{
    const std::shared_ptr<const firmware_image> image = get_resumable_image(serial);
    // Both are needed: a device marked as upgrading but without an image takes the reporting path
    // below.
    if (is_device_upgrading(serial) && image) {
        ENUM_LOG("%s is opened in DFU/OTP mode, -->%p", found->get_headset_type().c_str(), static_cast<void*>(found.get()));
        auto protocol = found->get_base_device();
        // Without a protocol object the upgrade is neither resumed nor reported in this pass.
        if (!protocol) {
            return;
        }
        ENUM_LOG("%s is opened in DFU/OTP mode, start upgrade", found->get_headset_type().c_str());
        // Local copies for the task to capture by value: hooks refers to a local of
        // enumerate_hid_device and may be gone by the time the task runs.
        auto wait = hooks.upgrade_resume_wait;
        auto sleep = hooks.sleep;
        // The task holds the image: the family reads the bytes checked when the upgrade started.
        post_device_task("headset_plugin::device_mgr::enumerate_hid_device", [protocol, image, wait, sleep] {
            if (sleep) {
                sleep(wait);
            }
            protocol->upgrade_firmware(image->name(), image->name());
            return true;
        });
        return;
    }

    ENUM_LOG("%s in DFU/OTP mode because of previous upg failure, -->%p", found->get_headset_type().c_str(),
             static_cast<void*>(found.get()));
    const std::string model_name = found->get_adapter_model_name();
    found->set_device_id(model_name);
    // The caller lets through only the DFU adapter and the Zintra OTP product, so a vendor id
    // other than kZibDfuVendor means the latter.
    const std::string device_type = vid == kZibDfuVendor ? "Varen USB HD Adapter" : "Varen Zintra OTP";
    // Independent of the feature flag below, so the version report goes out even when the update
    // check is switched off. It carries a fixed version string, whereas the update check gets
    // get_zib_version().
    if (get_mgmt_mgr() && hooks.check_version) {
        hooks.check_version(model_name, device_type, "0-0-0-00");
    }
    if (!getFeatureFlag("toggleNameMultipleUpgrade") || !hooks.check_firmware_update) {
        return;
    }
    // The OTP product is looked up by its USB serial and get_model_name(); the adapter, below, by
    // get_upg_serial() and the adapter model name. Each branch makes a single update check.
    if (pid == kZintraOtpProduct) {
        std::string model = found->get_model_name();
        ENUM_LOG("device serial:%s, model:%s", found->get_usb_serial().c_str(), model.c_str());
        hooks.check_firmware_update(found->get_usb_serial(), model, "Wired", "stable", found->get_zib_version());
        return;
    }
    std::string upg_serial = found->get_upg_serial();
    ENUM_LOG("device serial:%s, zib serial:%s model:%s", found->get_usb_serial().c_str(), upg_serial.c_str(),
             model_name.c_str());
    hooks.check_firmware_update(upg_serial, model_name, "Wired", "stable", found->get_zib_version());
}

} // namespace headset_plugin
