// The device itself: the hooks the core installs, construction and the device type, and the facts
// the plug-in keeps of it. Its pages and readers are in device_pages.cpp, its writer and input in
// device_io.cpp, its identity reads in device_identity.cpp.

#include "device/device.h"
#include "platform/kept.h"

#include "device/base_device.h"
#include "device/control_link.h"
#include "device/device_detail.h"
#include "device/plugin_log.h"
#include "device/telephony.h"
#include "device/plugin_threads.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>

namespace headset_plugin {

namespace {

std::mutex hooks_mutex;

// Guarded by hooks_mutex.
device_hooks& hooks_in_use()
{
    // Built from the defaults on first use, so a device finds working hooks before anyone has set
    // others.
    static platform::kept<device_hooks> hooks(default_device_hooks());
    return *hooks;
}

// Ten characters, unique for the life of the process: the host addresses a device by it.
std::string next_instance_id()
{
    // The atomic increment gives devices made at the same time on different threads different
    // numbers. It comes before the formatting, so the first id is 0x00000001.
    static std::atomic<uint32_t> counter{0};
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, ++counter);
    return text;
}

const std::map<int, std::string>& vendor_names()
{
    static const platform::kept<const std::map<int, std::string>> names(std::map<int, std::string>{
        {0x047F, "Plantronics"}, {0x1377, "Sennheiser"}, {0x1395, "Sennheiser"}, {0x0B0E, "Jabra"},
        {0x046D, "Logitech"},    {0x03F0, "HP"},         {0x041E, "Creative"},   {0x045E, "Microsoft"},
        {0x054C, "Sony"},        {0x05A7, "Bose"},       {0x0D8C, "C-Media"},
    });
    return *names;
}

} // namespace

device_hooks default_device_hooks()
{
    device_hooks hooks;
    // Each hook finds the link at the moment of the call, so these work whenever the core installs it.
    hooks.remove_headset_with_serial = [](const std::string& usb_serial, int product_id) {
        current_control_link()->remove_headset_with_serial(usb_serial, product_id);
    };
    hooks.update_headset_state = [](device&) { current_control_link()->update_headset_state(); };
    hooks.meeting_button = [](device& pressed) {
        current_control_link()->halvo_button_event(pressed.get_device_id(), pressed.get_usb_serial(),
                                                   pressed.get_product_name());
    };
    hooks.ruvo_available = [](bool available, const std::string& device_id, const std::string& name,
                              const std::string& serial) {
        current_control_link()->ruvo_available(available, device_id, name, serial);
    };
    hooks.report_color_code = [](const std::string& serial, const std::string& colour) {
        current_control_link()->report_color_code(serial, colour);
    };
    hooks.report_prop_change = [](const std::string& device_id, const std::string& camera_name,
                                  const std::string& serial, int property_id, int value) {
        current_control_link()->report_prop_change(device_id, camera_name, serial, property_id, value);
    };
    return hooks;
}

// Replaces the whole set: to change one hook, start from current_device_hooks() and pass the
// others back with it.
void set_device_hooks(device_hooks hooks)
{
    std::lock_guard lock(hooks_mutex);
    hooks_in_use() = std::move(hooks);
}

device_hooks current_device_hooks()
{
    // Returns a copy, so the caller runs a hook with hooks_mutex free and the hook may itself call
    // set_device_hooks. A copy taken earlier keeps calling the hooks it was taken with.
    std::lock_guard lock(hooks_mutex);
    return hooks_in_use();
}

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

device::device(int vendor_id, int product_id, const std::string& name, const std::string& usb_serial,
               int enum_index, uint32_t app_id)
    : enum_index_(enum_index)
    , name_(name.substr(0, 255))
    , vendor_id_(vendor_id)
    , product_id_(product_id)
    , usb_serial_(usb_serial)
    , app_id_(app_id)
    , instance_id_(next_instance_id())
{
    init_device_type();
}

device::~device()
{
    DEVICE_LOG("headset_plugin::device::~device", "enter, serial [%s]", get_headset_serial().c_str());
    // The pointer is taken out before the protocol is shut down, so whatever loads base_device_
    // meanwhile finds null, which is_bthid_upgradable and get_locale answer with fallbacks.
    if (auto protocol = base_device_.exchange(nullptr)) {
        protocol->set_device_exited();
        protocol->stop_status_thread();
    }
    // Readers hold the device alive, so none runs now (at most the one whose reference was the
    // last is returning); a page without a reader (the DFU adapter's, the zib page) still holds
    // its handle.
    join_readers();
    // Comes after join_readers, so that no handle is closed under a reader still using it. The
    // exchange empties each slot as it takes the handle, so a handle cannot be closed twice
    // through its slot.
    for (int page : {kPageTelephony, kPageUpgrade, kPageVendor, kPageZib}) {
        hid::hid_close(handle_slot(page).exchange(nullptr));
    }
    std::lock_guard lock(writer_thread_mutex_);
    if (device_write_thread_.joinable()) {
        // The writer's own strong reference may be the last one.
        join_or_let_go(device_write_thread_);
    }
    DEVICE_LOG("headset_plugin::device::~device", "exit.");
}

// Sorts the device by vendor, then product id; get_dock_model_name later branches on the type
// chosen here. The kind starts at 1 and changes only for products 35 and 37 (2), 65 (0) and room
// products (3). A vendor that is neither of the two tested keeps the type and headset type the
// members started with.
void device::init_device_type()
{
    device_kind_.store(1);
    if (vendor_id_ == kZibDfuVendorId) {
        device_type_ = 5;
        headset_type_ = "zib";
        return;
    }
    if (vendor_id_ != kVarenVendorId) {
        return;
    }
    switch (product_id_) {
    case 23:
        device_type_ = 1;
        headset_type_ = "qaro";
        return;
    case 24: case 25:
        device_type_ = 2;
        headset_type_ = "px";
        return;
    case 26: case 27:
        device_type_ = 3;
        headset_type_ = "ob";
        return;
    case 28: case 29:
        device_type_ = 6;
        headset_type_ = "zib";
        return;
    case 35: case 37:
        device_type_ = 6;
        headset_type_ = "camera";
        device_kind_.store(2);
        return;
    case 64: case 70:
        device_type_ = 6;
        headset_type_ = "zintra";
        is_zintra_ = true;
        return;
    case 65:
        // Product 65 shares type and headset type with 64 and 70 but leaves is_zintra_ alone; only
        // is_in_otp_ and kind 0 tell it apart.
        device_type_ = 6;
        headset_type_ = "zintra";
        device_kind_.store(0);
        is_in_otp_ = true;
        return;
    default:
        break;
    }
    // Asked only for ids the switch does not list, so a listed id keeps its case even if
    // is_room_product would accept it.
    if (device_detail::is_room_product(product_id_)) {
        device_type_ = 7;
        headset_type_ = "Varen Brisel Pro";
        device_kind_.store(3);
        return;
    }
    device_type_ = 6;
    headset_type_ = "accessories";
}


// ---------------------------------------------------------------------------------------------
// Facts
// ---------------------------------------------------------------------------------------------

std::string device::get_headset_version() const
{
    // The string is copied under the lock, as in the getters below, so a setter on another thread
    // cannot change it halfway. Two getters called in turn lock separately and may straddle an
    // update, for instance a new zib_path_ with an old zib_version_.
    std::lock_guard lock(identity_mutex_);
    return headset_version_;
}

std::string device::get_headset_model() const
{
    std::lock_guard lock(identity_mutex_);
    return headset_model_;
}

std::string device::get_model_name() const
{
    return get_headset_model();
}

std::string device::get_headset_serial() const
{
    std::lock_guard lock(identity_mutex_);
    return headset_serial_;
}

// The first source with a name wins: the fixed name, the stored vendor_name_, then the table.
// Vendor 0x0B0E with an empty vendor_name_ gives "Jabra"; an id missing from the table gives
// "Unknown".
std::string device::get_vendor_name() const
{
    if (is_varen_device()) {
        return "Varen";
    }
    {
        std::lock_guard lock(identity_mutex_);
        if (!vendor_name_.empty()) {
            return vendor_name_;
        }
    }
    auto found = vendor_names().find(vendor_id_);
    return found != vendor_names().end() ? found->second : "Unknown";
}

std::string device::get_product_name() const
{
    std::lock_guard lock(identity_mutex_);
    return product_name_;
}

std::string device::get_dock_serial() const
{
    std::lock_guard lock(identity_mutex_);
    return dock_serial_;
}

// Worked out from type, product id and headset model, not from a stored dock name. A type without
// a case, such as 7 for room products, gives "unknown", while a type 6 product without an adapter
// name, such as camera 35, gives "Unknown adapter".
std::string device::get_dock_model_name() const
{
    switch (device_type_) {
    case 1:
        return "";
    case 2: {
        std::string model = get_headset_model();
        DEVICE_LOG("headset_plugin::device::get_dock_model_name", "device::get_dock_model_name: %s", model.c_str());
        bool multi = model.find("MB") != std::string::npos || model.find("Davuvevud") != std::string::npos;
        bool standard = model.find("SB") != std::string::npos || model.find("Standard Base") != std::string::npos;
        // Groups as (multi || !standard), so "Standard Base" needs a standard mark and no multi
        // mark. A model with "SB" alone gives "Standard Base"; one with both "SB" and "MB", or an
        // empty model, gives "Davuvevud".
        return multi || !standard ? "Davuvevud" : "Standard Base";
    }
    case 3:
        return product_id_ == 28 || product_id_ == 29 ? "Varen USB HD Adapter" : "";
    case 5:
        return "Varen USB HD Adapter";
    case 6:
        switch (product_id_) {
        case 28:
            return "Varen USB HD Adapter";
        case 29:
            return "Varen USB-C HD Adapter";
        case 65:
            return "Varen Zintra OTP";
        default:
            return "Unknown adapter";
        }
    default:
        return "unknown";
    }
}

std::string device::get_adapter_serial() const
{
    return get_dock_serial();
}

std::string device::get_adapter_model_name() const
{
    return get_dock_model_name();
}

std::string device::get_zib_version() const
{
    std::lock_guard lock(identity_mutex_);
    return zib_version_;
}

std::string device::get_device_id() const
{
    std::lock_guard lock(identity_mutex_);
    return device_id_;
}

std::string device::get_device_url() const
{
    std::lock_guard lock(identity_mutex_);
    return device_url_;
}

bool device::is_dongle() const
{
    // Product ids are unique only within a vendor, so 28 or 29 counts only together with the
    // vendor test.
    return (is_varen_device() && (product_id_ == 28 || product_id_ == 29)) || is_zib_dfu();
}

bool device::is_bthid_upgradable() const
{
    auto protocol = base_device_.load();
    // Tested before the product ids, so without a protocol even 73 and 74 answer false; with one
    // they answer true without asking it.
    if (!protocol) {
        return false;
    }
    if (product_id_ == 73 || product_id_ == 74) {
        return true;
    }
    return protocol->supports_bthid_upgrade();
}

std::string device::get_locale() const
{
    auto protocol = base_device_.load();
    return protocol ? protocol->get_locale() : "en_US";
}

std::string device::get_device_model() const
{
    std::lock_guard lock(identity_mutex_);
    return device_model_;
}

std::string device::get_device_name() const
{
    std::lock_guard lock(identity_mutex_);
    return device_name_;
}

std::string device::get_zib_path() const
{
    std::lock_guard lock(identity_mutex_);
    return zib_path_;
}

// DFU mode is tested first and uses the USB serial less its suffix. Otherwise product 23, or a
// device with is_bt_hid_ set, uses the headset serial, and the rest use the USB serial unchanged.
std::string device::get_upg_serial() const
{
    static constexpr std::string_view suffix = "-ZIB";
    if (is_zib_dfu()) {
        if (usb_serial_.size() >= suffix.size() && usb_serial_.ends_with(suffix)) {
            DEVICE_LOG("headset_plugin::device::get_upg_serial", "dongle in DFU mode");
            // Cuts only the four suffix characters: "A12-ZIB" becomes "A12". A serial without the
            // suffix is returned whole.
            return usb_serial_.substr(0, usb_serial_.size() - suffix.size());
        }
        return usb_serial_;
    }
    if (is_bt_hid_.load() || product_id_ == 23) {
        return get_headset_serial();
    }
    return usb_serial_;
}

// ---------------------------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------------------------

void device::set_zib_path(const std::string& path)
{
    // Same mutex as get_zib_path, so a reader gets the old path or the new one, never a mix; the
    // setters below pair with their getters likewise.
    std::lock_guard lock(identity_mutex_);
    zib_path_ = path;
}

void device::set_product_name(const std::string& name)
{
    std::lock_guard lock(identity_mutex_);
    product_name_ = name;
}

void device::set_device_model(const std::string& model)
{
    std::lock_guard lock(identity_mutex_);
    device_model_ = model;
}

void device::set_zib_version(const std::string& version)
{
    std::lock_guard lock(identity_mutex_);
    zib_version_ = version;
}

} // namespace headset_plugin
