// The device's identity: the family choice when its pages open, the setters the families call as
// the accessory's answers arrive, and the camera open. The operations the device manager calls on a
// device, which pass through to its protocol object, are in device_operations.cpp.

#include "device/device.h"

#include "device/base_device.h"
#include "device/control_link.h"
#include "device/device_detail.h"
#include "device/device_pause.h"
#include "device/plugin_log.h"
#include "device/protocol_families.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace headset_plugin {
namespace {

// Decides which protocol family serves an accessory, asks the accessory for its identity and
// stores the answers. get_device_info branches on device_type_; a branch makes its protocol object
// through make_family, which publishes it in base_device_, and then sends that family's first
// requests in a fixed order, with pauses between some of them. The texts the setters write are
// guarded by identity_mutex_, which they release before calling hooks, the control link or the
// camera code. On a camera device a new model or serial leads on to open_camera, whose progress
// uvc_state_ records under uvc_mutex_.
constexpr const char* kAdapterModel = "Varen USB HD Adapter";
constexpr std::size_t kProductTextLimit = 63;
constexpr int kPrivacyProperty = 9;
constexpr long long kGoldenFirst = 37742544;
constexpr long long kGoldenLast = 37762543;

// The cases are the same seven ids that is_room_product accepts. A new room product has to be
// added to both lists, or choose_room_device gives it an empty name.
const char* room_device_name(int product_id)
{
    switch (product_id) {
    case 2821:
        return "BriselPro";
    case 2828:
        return "BriselProXL";
    case 2830:
        return "BriselProLE";
    case 2832:
        return "BriselMini";
    case 2837:
        return "BriselHub";
    case 2839:
    case 2851:
        return "OstraBar";
    default:
        return "";
    }
}

// Cut at a character boundary, so the text stays valid UTF-8.
std::string cut_text(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit) {
        return text;
    }
    // text[end] is the first byte to be dropped. While it is a continuation byte (binary 10xxxxxx)
    // the cut would split a character, so it moves back to that character's lead byte. With a
    // three-byte character at bytes 62 to 64 and a limit of 63, end goes from 63 to 62 and the
    // whole character is left out.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) {
        --end;
    }
    return text.substr(0, end);
}

// The serial of a golden accessory: "ARH" somewhere in it, and from its fourth character a number
// in the golden range (read as atoi would, without its overflow).
bool golden_serial(const std::string& serial)
{
    // "ARH" may stand anywhere, but the number is read from index 3 regardless. "ARH37742544"
    // gives 37742544, the first golden number; in "XARH37742544" the parse starts at the "H",
    // yields 0 and fails the range test.
    if (serial.empty() || serial.find("ARH") == std::string::npos) {
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old error left here
    // would reject a good serial.
    errno = 0;
    const long long number = std::strtoll(serial.c_str() + std::min<std::size_t>(3, serial.size()), nullptr, 10);
    return errno == 0 && number >= kGoldenFirst && number <= kGoldenLast;
}

// Checked before the serial in both places that apply the golden rule, so a serial in the golden
// range changes nothing on other products.
bool golden_product(int product_id)
{
    return product_id == 73 || product_id == 74;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Family choice
// ---------------------------------------------------------------------------------------------

std::shared_ptr<base_device> device::make_family(protocol_family family)
{
    static constexpr const char* fn = "headset_plugin::device::get_device_info";
    // Without a factory, or when the factory returns null, base_device_ keeps what it held and the
    // caller gets null, which each caller that goes on to use the object has to check.
    auto factory = current_family_factory();
    std::shared_ptr<base_device> made = factory ? factory(family, weak_from_this()) : nullptr;
    if (!made) {
        DEVICE_LOG(fn, "no %s protocol object for product %d", family_name(family), product_id_);
        return nullptr;
    }
    // The control link learns of the object before base_device_ publishes it, so a thread that
    // loads it from there sees one the link already knows.
    current_control_link()->family_made(made);
    base_device_.store(made);
    return made;
}

std::string device::product_text(int page)
{
    std::string text;
    {
        // io_mutex_ keeps the string read from overlapping the page writes, which take the same
        // lock. The writer thread holds it while waiting for a response, so this call can block
        // that long.
        std::lock_guard io(io_mutex_);
        if (hid::hid_get_product_string(handle_slot(page).load(), text) < 0) {
            text.clear();
        }
    }
    text = cut_text(text, kProductTextLimit);
    DEVICE_LOG("headset_plugin::device::get_device_info", "model name %s", text.c_str());
    return text;
}

void device::get_device_info()
{
    // Type 6 has no case of its own: it reaches choose_accessories through the default, together
    // with any value not listed here.
    switch (device_type_) {
    case 1:
        return choose_qaro();
    case 2:
        return choose_px();
    case 3:
        return choose_ob();
    case 5:
        return choose_zib_dfu();
    case 7:
        return choose_room_device();
    default:
        return choose_accessories();
    }
}

// The names are set even when no protocol object could be made, so the device still shows its
// product string. That is why the callers test for null only after this returns.
std::shared_ptr<base_device> device::connect_named_headset(protocol_family family)
{
    auto protocol = make_family(family);
    if (protocol) {
        protocol->connected();
    }
    const std::string text = product_text(kPageUpgrade);
    set_headset_model(text);
    set_device_model(text);
    set_product_name(text);
    return protocol;
}

void device::choose_qaro()
{
    DEVICE_LOG("headset_plugin::device::get_device_info", "request qaro headset to send its version.");
    auto protocol = connect_named_headset(protocol_family::qaro);
    if (!protocol) {
        return;
    }
    protocol->request_headset_status();
    // The pause separates the status request from the version request that follows it.
    pause_for(std::chrono::milliseconds(200));
    // The factory returns the base type, so the family's own requests need a checked cast. If the
    // object is of another type they are skipped, while the common requests still go out.
    if (auto* qaro = dynamic_cast<qaro_family*>(protocol.get())) {
        qaro->get_firmware_version();
    }
}

void device::choose_px()
{
    DEVICE_LOG("headset_plugin::device::get_device_info", "request px headset to send its version.");
    auto protocol = connect_named_headset(protocol_family::px);
    if (!protocol) {
        return;
    }
    // Here the pause comes between connected() and the first request; choose_qaro pauses only
    // after its status request.
    pause_for(std::chrono::milliseconds(200));
    // px is a plain pointer into the object; the local shared pointer protocol keeps it alive to
    // the end of the function, even if base_device_ is replaced meanwhile.
    auto* px = dynamic_cast<px_family*>(protocol.get());
    if (px) {
        px->start_varen_hid_prot_ver_neg();
        px->request_firmware_version();
        px->request_docker_serial_number();
        px->query_headset_serial();
    }
    protocol->request_headset_status();
    if (px) {
        px->enable_log();
    }
}

void device::choose_ob()
{
    static constexpr const char* fn = "headset_plugin::device::get_device_info";
    DEVICE_LOG(fn, "request ob headset to send its version.");
    auto protocol = make_family(protocol_family::ob);
    if (protocol) {
        protocol->connected();
    }
    const std::string text = product_text(kPageUpgrade);
    // The models are fixed for this family. The product string serves only as the product name,
    // and only when the device is not connected over Bluetooth; there setting 27 is requested
    // instead.
    set_headset_model("Varen 470");
    set_device_model("Varen 470");
    if (is_bt_hid_.load()) {
        DEVICE_LOG(fn, "ombrel BT, request friendly name");
        if (protocol) {
            protocol->request_v2_setting(27);
        }
    } else {
        set_product_name(text);
    }
    if (!protocol) {
        return;
    }
    DEVICE_LOG(fn, "query OB headset info");
    protocol->request_v2_setting(20);
    if (auto* ob = dynamic_cast<ob_family*>(protocol.get())) {
        ob->request_serial_num();
        ob->enable_log();
    }
}

void device::choose_zib_dfu()
{
    DEVICE_LOG("headset_plugin::device::get_device_info", "setup ob dongle.");
    auto protocol = make_family(protocol_family::zib);
    set_headset_model(product_text(kPageTelephony));
    set_headset_model(kAdapterModel);
    set_dock_model(kAdapterModel);
    set_dock_serial(usb_serial_);
    if (protocol) {
        // Hands the new object the registration status of this moment, since set_register reaches
        // only an object that already exists.
        protocol->set_register(current_control_link()->get_registration_status());
    }
}

void device::choose_accessories()
{
    static constexpr const char* fn = "headset_plugin::device::get_device_info";
    DEVICE_LOG(fn, "request accessory to send its version.");
    std::shared_ptr<base_device> protocol;
    // Both ids are served by the zib family and describe the adapter as the dock, with the USB
    // serial as its serial. Only 29 is also asked for its pairing status.
    if (product_id_ == 28 || product_id_ == 29) {
        DEVICE_LOG(fn, "query dongle info");
        protocol = make_family(protocol_family::zib);
        set_dock_model(kAdapterModel);
        set_dock_serial(usb_serial_);
        if (protocol) {
            protocol->set_register(current_control_link()->get_registration_status());
        }
        // When make_family failed, protocol.get() is null and the cast yields null too, so this
        // needs no test of its own.
        if (auto* zib = dynamic_cast<zib_family*>(protocol.get())) {
            zib->request_dongle_version();
            zib->request_dongle_connection_status();
            if (product_id_ == 29) {
                zib->request_pairing_status();
            }
        }
    } else {
        protocol = make_family(protocol_family::accessories);
    }
    if (protocol && (product_id_ == 68 || product_id_ == 69)) {
        protocol->set_locale("en-US");
    }
    // Has to come after make_family, because the thread is started only if the object in
    // base_device_ uses the write queue, and it comes before connected() so that a writer is
    // already there for what gets queued from then on.
    spawn_device_write_thread();
    if (protocol) {
        protocol->connected();
    }

    const std::string text = product_text(kPageUpgrade);
    // For these three products the USB product string is also the model name. For the others this
    // branch sets no headset model from it.
    if (product_id_ == 35 || product_id_ == 37 || product_id_ == 65) {
        set_headset_model(text);
        set_device_model(text);
    }
    if (!is_bt_hid_.load()) {
        set_product_name(text);
    }
    if (!protocol) {
        return;
    }

    // Null for the zib family, so the accessories-only requests below are skipped for adapters
    // while the common ones still run.
    auto* accessories = dynamic_cast<accessories_family*>(protocol.get());
    const bool bluetooth_or_dongle = is_bt_hid_.load() || is_dongle();
    protocol->request_v2_setting(20);
    if (accessories) {
        accessories->request_serial_num();
    }
    if (bluetooth_or_dongle) {
        protocol->query_headset();
    } else {
        protocol->request_headset_status();
    }
    if (device_kind_.load() == 1 && !is_in_otp_) {
        protocol->set_halvo_feature();
    }
    // Three cases. With a write queue the requests are paced by the writer, so they can follow at
    // once. Without one, a Bluetooth device or dongle gets a 100 ms pause and no further
    // questions, and a directly attached accessory is asked for its names, configuration model and
    // type.
    if (protocol->use_write_queue()) {
        if (accessories) {
            accessories->request_serial_num();
            accessories->request_device_name();
            accessories->request_device_type();
        }
    } else if (bluetooth_or_dongle) {
        pause_for(std::chrono::milliseconds(100));
    } else if (accessories) {
        accessories->request_device_name();
        accessories->request_config_model();
        accessories->request_friendly_name();
        accessories->request_device_type();
    }
    if (accessories) {
        accessories->enable_log();
    }
}

void device::choose_room_device()
{
    static constexpr const char* fn = "headset_plugin::device::get_device_info";
    DEVICE_LOG(fn, "Room device.");
    // The result is not needed: the name and the announcement below do not depend on a protocol
    // object.
    make_family(protocol_family::accessories);
    set_device_name(room_device_name(product_id_));
    DEVICE_LOG(fn, "Room device, device_sn %s, headset_sn %s.", usb_serial_.c_str(), get_headset_serial().c_str());
    // The task holds a weak pointer, so a queued announcement does not keep a removed device
    // alive. If the device is gone when the task runs, it returns false and announces nothing.
    std::weak_ptr<device> weak = weak_from_this();
    current_control_link()->post_device_task("ruvoAvailable", [weak] {
        auto self = weak.lock();
        if (!self) {
            return false;
        }
        if (auto ruvo = current_device_hooks().ruvo_available) {
            ruvo(true, self->get_device_id(), self->get_device_name(), self->get_usb_serial());
        }
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// Identity setters
// ---------------------------------------------------------------------------------------------

void device::set_device_name(const std::string& name)
{
    std::lock_guard lock(identity_mutex_);
    device_name_ = name;
}

// The lock ends before the retry, because open_camera reads the model back through its getter. The
// model must be stored first: an empty one makes open_camera wait instead of opening.
void device::set_headset_model(const std::string& model)
{
    {
        std::lock_guard lock(identity_mutex_);
        headset_model_ = model;
    }
    retry_camera_open("headset_plugin::device::set_headset_model", "request open UVC again for model = [%s]", model);
}

void device::set_headset_version(const std::string& version)
{
    {
        std::lock_guard lock(identity_mutex_);
        headset_version_ = version;
    }
    DEVICE_LOG("headset_plugin::device::set_headset_version", "version = [%s]", version.c_str());
}

void device::set_headset_serial(const std::string& serial)
{
    {
        std::lock_guard lock(identity_mutex_);
        headset_serial_ = serial;
    }
    // The serial is stored before this, since set_device_color reads it back to report it with the
    // colour.
    if (golden_product(product_id_) && golden_serial(serial)) {
        set_device_color("golden");
    }
    DEVICE_LOG("headset_plugin::device::set_headset_serial", "serial = [%s]", serial.c_str());
    retry_camera_open("headset_plugin::device::set_headset_serial", "request open UVC again for serial = [%s]", serial);
}

void device::set_device_id(const std::string& id)
{
    static constexpr const char* fn = "headset_plugin::device::set_device_id";
    DEVICE_LOG(fn, "==! set_deviceId to %s", id.c_str());
    std::string previous;
    {
        std::lock_guard lock(identity_mutex_);
        previous = std::exchange(device_id_, id);
    }
    // Outside identity_mutex_: making the condition ready hands its actions to the executor, and
    // those read the device's facts.
    if (!id.empty() && id != previous) {
        DEVICE_LOG(fn, "==! signal  cv_device_id_ready_ %p", static_cast<void*>(&con_device_id_ready_));
        con_device_id_ready_.set_ready();
    }
}

void device::set_device_url(const std::string& url)
{
    // A device URL addresses the device in the maker's cloud: it never reaches a log.
    DEVICE_LOG("headset_plugin::device::set_device_url", "set_device_url to %s", url.empty() ? "" : "<redacted>");
    std::lock_guard lock(identity_mutex_);
    device_url_ = url;
}

// Lets golden win whichever answer comes first. If the serial is known, a reported "black" on
// product 73 with serial "ARH37750000" becomes "golden"; if the colour came first,
// set_headset_serial replaces it once the serial arrives.
std::string device::apply_golden_rule(const std::string& colour) const
{
    if (colour == "golden") {
        return colour;
    }
    if (golden_product(product_id_) && golden_serial(get_headset_serial())) {
        return "golden";
    }
    return colour;
}

void device::set_device_color(const std::string& color)
{
    const std::string stored = apply_golden_rule(color);
    DEVICE_LOG("headset_plugin::device::set_device_color", "set_device_url to %s", color.c_str());
    std::string serial;
    {
        // The colour is written and the serial copied under one lock, so the hook below gets
        // values that belong together and runs without the lock held.
        std::lock_guard lock(identity_mutex_);
        device_color_ = stored;
        serial = headset_serial_;
    }
    // Such a colour is stored, so get_device_color can return it, but it is not reported.
    if (stored.empty() || stored == "unknown") {
        return;
    }
    if (auto report = current_device_hooks().report_color_code) {
        report(serial, stored);
    }
}

void device::set_dock_serial(const std::string& serial)
{
    std::lock_guard lock(identity_mutex_);
    dock_serial_ = serial;
}

void device::set_dock_model(const std::string& model)
{
    std::lock_guard lock(identity_mutex_);
    dock_model_ = model;
}

void device::set_friendly_name(const std::string& name)
{
    {
        std::lock_guard lock(identity_mutex_);
        friendly_name_ = name;
    }
    current_control_link()->update_audio_device();
}

void device::set_device_kind(int kind)
{
    device_kind_.store(kind);
    DEVICE_LOG("headset_plugin::device::set_device_kind", "device kind = [%d]", kind);
}

void device::set_upg_source(int source)
{
    upg_source_.store(source);
    DEVICE_LOG("headset_plugin::device::set_upg_source", "upg source = [%d]", source);
}

// Without a protocol object the change is not kept here. The zib branches ask the control link for
// the current status when they make theirs.
void device::set_register(bool registered)
{
    if (auto protocol = base_device_.load()) {
        protocol->set_register(registered);
    }
}

std::string device::get_friendly_name() const
{
    std::lock_guard lock(identity_mutex_);
    return friendly_name_;
}

std::string device::get_dock_model() const
{
    std::lock_guard lock(identity_mutex_);
    return dock_model_;
}

std::string device::get_device_color() const
{
    // For a camera (kind 2) the colour is looked up by model through the control link, and
    // device_color_ is not consulted.
    if (device_kind_.load() != 2) {
        std::lock_guard lock(identity_mutex_);
        return device_color_;
    }
    const std::string colour = current_control_link()->uvc_model_colour(get_device_model());
    DEVICE_LOG("headset_plugin::device::get_device_color", "color = %s", colour.c_str());
    return colour;
}

// ---------------------------------------------------------------------------------------------
// Camera
// ---------------------------------------------------------------------------------------------

void device::retry_camera_open(const char* function, const char* format, const std::string& value)
{
    if (device_kind_.load() != 2) {
        return;
    }
    std::lock_guard lock(uvc_mutex_);
    const int state = uvc_state_.load();
    // Goes on only from 0, or from 1, where open_camera was waiting for a model. After a failure
    // (2) or with an open camera (3) a new model or serial does not open again.
    if (state != 0 && state != 1) {
        return;
    }
    char line[512];
    std::snprintf(line, sizeof line, format, value.c_str());
    DEVICE_LOG(function, "%s", line);
    open_camera();
}

// Unlike retry_camera_open, this ignores uvc_state_, so it tries again even after a failed open.
void device::request_prop_update()
{
    std::lock_guard lock(uvc_mutex_);
    open_camera();
}

// The caller must hold uvc_mutex_, as both callers do; taking it here again would deadlock. Leaves
// uvc_state_ at 1 when the model is still empty, 2 when the open failed and 3 when it succeeded.
void device::open_camera()
{
    static constexpr const char* fn = "headset_plugin::device::request_prop_update";
    DEVICE_LOG(fn, "request UVC property update");
    const std::string model = get_headset_model();
    if (model.empty()) {
        uvc_state_.store(1);
        DEVICE_LOG(fn, "wait for serial# or model name ready");
        return;
    }
    // The callback may be called after the device is gone, so it locks a weak pointer and does
    // nothing when that fails.
    std::weak_ptr<device> weak = weak_from_this();
    auto on_prop_update = [weak](const std::string& name, int property, int value) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        static constexpr const char* callback = "headset_plugin::device::request_prop_update";
        const std::string model_text = self->get_headset_model();
        const std::string device_name = self->get_device_name();
        DEVICE_LOG(callback, "received prop[%d]/[%d] update for %s, %s", property, value, model_text.c_str(),
                   device_name.c_str());
        // A negative value ends here, so it neither changes privacy_ nor reaches the hook.
        if (value < 0) {
            DEVICE_LOG(callback, "received invalid prop[%d] value %ld for %s, %s", property, static_cast<long>(value),
                       model_text.c_str(), device_name.c_str());
            return;
        }
        // Only the privacy shutter's property says whether the camera is private.
        if (property == kPrivacyProperty) {
            self->privacy_.store(value == 1);
        }
        if (auto report = current_device_hooks().report_prop_change) {
            report(self->get_device_id(), name, self->get_usb_serial(), property, value);
        }
    };
    // 1 is an open camera; 0 (could not open) and -1 (no camera manager) are failures alike.
    const int opened = current_control_link()->open_uvc_device(product_id_, model, usb_serial_, on_prop_update);
    if (opened <= 0) {
        DEVICE_LOG(fn, "failed to open UVC device[%s / %s]", model.c_str(), get_headset_serial().c_str());
        uvc_state_.store(2);
        return;
    }
    uvc_state_.store(3);
}

} // namespace headset_plugin
