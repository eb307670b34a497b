// The operations the device manager calls on a device, which pass through to its protocol object:
// settings, configuration pulls, resets, upgrades and logs.

#include "device/device.h"

#include "device/base_device.h"
#include "device/control_link.h"
#include "device/device_detail.h"
#include "device/device_pause.h"
#include "device/plugin_log.h"
#include "device/protocol_families.h"

namespace headset_plugin {

// Takes a shared_ptr snapshot of base_device_, so the protocol object stays alive through the
// caller's call even if another thread swaps base_device_ meanwhile. Null comes back after the log
// line, so each caller still has to test the result.
std::shared_ptr<base_device> device::protocol_or_log(const char* operation) const
{
    auto protocol = base_device_.load();
    if (!protocol) {
        DEVICE_LOG(operation, "headset is not ready");
    }
    return protocol;
}

// With no protocol object the answer is -1, after protocol_or_log has logged the caller's name.
int device::get_config_setting(int usage_id)
{
    auto protocol = protocol_or_log("headset_plugin::device::get_config_setting");
    return protocol ? protocol->get_config_setting(usage_id) : -1;
}

bool device::set_config_setting(int usage_id, int value)
{
    auto protocol = protocol_or_log("headset_plugin::device::set_config_setting");
    // The family's int answer read as a bool, as the host's interface takes it.
    return protocol && protocol->set_config_setting(usage_id, value) != 0;
}

// Reads base_device_ directly, so a missing protocol object gives 0 without the log line the
// config getters write.
int device::has_setting(int usage_id)
{
    auto protocol = base_device_.load();
    return protocol ? protocol->has_setting(usage_id) : 0;
}

// Goes through only for device_type_ 3; other types and a missing protocol object are ignored
// without a log line. The answer of the underlying set_config_setting is dropped, so the caller
// learns nothing about the outcome.
void device::set_control_setting(int id, int value)
{
    auto protocol = base_device_.load();
    if (!protocol || device_type_ != 3) {
        return;
    }
    DEVICE_LOG("headset_plugin::device::set_control_setting", "id %d, value %d", id, value);
    protocol->set_config_setting(id, value);
}

// -1 stands both for a missing protocol object and for a device_type_ other than 3.
int device::get_control_setting(int id)
{
    auto protocol = base_device_.load();
    if (!protocol || device_type_ != 3) {
        return -1;
    }
    DEVICE_LOG("headset_plugin::device::get_control_setting", "id %d", id);
    return protocol->get_config_setting(id);
}

int device::get_zrp_setting(int usage_id)
{
    auto protocol = protocol_or_log("headset_plugin::device::get_zrp_setting");
    return protocol ? protocol->get_zrp_setting(usage_id) : -1;
}

// With no protocol object, value keeps what the caller put in it, so the caller should set it to a
// known content first.
void device::get_zrp_setting(int type, std::string& value)
{
    if (auto protocol = protocol_or_log("headset_plugin::device::get_zrp_setting")) {
        protocol->get_zrp_setting(type, value);
    }
}

int device::get_zrp_notification_setting(int id)
{
    auto protocol = protocol_or_log("headset_plugin::device::get_zrp_notification_setting");
    return protocol ? protocol->get_zrp_notification_setting(id) : -1;
}

int device::get_zrp_gesture_control(int id)
{
    auto protocol = protocol_or_log("headset_plugin::device::get_zrp_gesture_control");
    return protocol ? protocol->get_zrp_gesture_control(id) : -1;
}

// The three overloads are told apart by argument types alone. Three plain ints land here, while
// the 16-bit pair overload needs both of its last arguments typed as uint16_t. Without a protocol
// object the result is 0.
int device::set_zrp_setting(int usage_id, int type, int value)
{
    auto protocol = protocol_or_log("headset_plugin::device::set_zrp_setting");
    return protocol ? protocol->set_zrp_setting(usage_id, type, value) : 0;
}

bool device::set_zrp_setting(int usage_id, int value, const std::string& text)
{
    auto protocol = protocol_or_log("headset_plugin::device::set_zrp_setting");
    return protocol && protocol->set_zrp_setting(usage_id, value, text);
}

// The 16-bit pair is passed on to set_config_setting_short, not to a set_zrp_setting of the
// protocol object.
bool device::set_zrp_setting(int usage_id, uint16_t first, uint16_t second)
{
    auto protocol = protocol_or_log("headset_plugin::device::set_zrp_setting");
    return protocol && protocol->set_config_setting_short(usage_id, first, second);
}

// dynamic_cast of a null pointer yields null, so a missing protocol object and one of another
// family take the same path. The three outputs are then left as they were, and the caller must
// initialise them.
void device::get_zib_pair_info(int& pair_state, bool& connected, bool& connecting)
{
    auto protocol = protocol_or_log("headset_plugin::device::get_zib_pair_info");
    if (auto* zib = dynamic_cast<zib_family*>(protocol.get())) {
        zib->get_pair_info(pair_state, connected, connecting);
    }
}

// As in get_zib_pair_info, both strings stay untouched unless the protocol object is a zib_family.
void device::get_zib_connected(std::string& first, std::string& second)
{
    auto protocol = protocol_or_log("headset_plugin::device::get_zib_connected");
    if (auto* zib = dynamic_cast<zib_family*>(protocol.get())) {
        zib->get_connected(first, second);
    }
}

// An empty list can mean no history, no protocol object or a family other than zib_family.
std::vector<std::string> device::get_zib_history()
{
    auto protocol = protocol_or_log("headset_plugin::device::get_zib_history");
    auto* zib = dynamic_cast<zib_family*>(protocol.get());
    return zib ? zib->get_history() : std::vector<std::string>();
}

// False also covers a protocol object that is not a zib_family; otherwise the result is that of
// request_zib_setting.
bool device::set_zib_setting(int setting, const std::string& value)
{
    auto protocol = protocol_or_log("headset_plugin::device::set_zib_setting");
    auto* zib = dynamic_cast<zib_family*>(protocol.get());
    return zib && zib->request_zib_setting(setting, value);
}

// True means only that a protocol object was there to take the command. Nothing is reported about
// how the command went, and the same holds for set_upgsrc and reboot_headset.
bool device::send_test_cmd(const char* command, int length)
{
    auto protocol = base_device_.load();
    if (!protocol) {
        return false;
    }
    protocol->send_test_cmd(command, length);
    return true;
}

bool device::set_upgsrc(bool cloud)
{
    auto protocol = base_device_.load();
    if (!protocol) {
        return false;
    }
    protocol->set_upgsrc(cloud);
    return true;
}

bool device::reboot_headset()
{
    auto protocol = base_device_.load();
    if (!protocol) {
        return false;
    }
    protocol->reboot_headset();
    return true;
}

// The status goes to the control link on both paths: with no protocol object, -1 is reported there
// and returned, so the requester still hears of the failure.
int device::request_headset_log(const std::string& path, int kind)
{
    auto protocol = base_device_.load();
    const int result = protocol ? protocol->request_headset_log(path, kind) : -1;
    current_control_link()->report_log_fetch_status(get_headset_serial(), get_device_model(), result);
    return result;
}

// True says that the pull was handed to the protocol object, not that anything has been pulled
// yet.
bool device::set_config_pull_event(int slot, int interval, int config_id)
{
    auto protocol = base_device_.load();
    if (!protocol) {
        return false;
    }
    DEVICE_LOG("headset_plugin::device::set_config_pull_event", "for configId %d at slot %d", config_id, slot);
    protocol->set_config_pull_event(slot, interval, config_id);
    return true;
}

bool device::reset_headset()
{
    static constexpr const char* fn = "headset_plugin::device::reset_headset";
    DEVICE_LOG(fn, "enter.");
    if (auto protocol = base_device_.load()) {
        DEVICE_LOG(fn, "reset device:%s .", get_headset_serial().c_str());
        protocol->set_reset_in_progress(true);
    }
    return true;
}

// The dongle flag matters only for a zib_family object. With dongle set on another family the call
// falls through to the ordinary restore_setting, as it does with dongle cleared.
void device::restore_setting(bool dongle)
{
    static constexpr const char* fn = "headset_plugin::device::restore_setting";
    DEVICE_LOG(fn, "enter.");
    auto protocol = base_device_.load();
    if (!protocol) {
        return;
    }
    DEVICE_LOG(fn, "restore device:%s .", get_headset_serial().c_str());
    auto* zib = dynamic_cast<zib_family*>(protocol.get());
    if (dongle && zib) {
        zib->request_reset_zib();
    } else {
        protocol->restore_setting();
    }
}

// The item pairs are passed on unchecked, an empty list included, and true means only that they
// were handed over.
bool device::batch_reset(const std::vector<std::pair<int, int>>& items)
{
    static constexpr const char* fn = "headset_plugin::device::batch_reset";
    DEVICE_LOG(fn, "enter.");
    auto protocol = base_device_.load();
    if (!protocol) {
        return false;
    }
    DEVICE_LOG(fn, "batch reset device:%s .", get_headset_serial().c_str());
    protocol->batch_reset(items);
    return true;
}

// 0 is also the answer when there is no protocol object, so it can't tell that case from a family
// that itself returns 0.
int device::get_upgrade_status()
{
    DEVICE_LOG("headset_plugin::device::get_upgrade_status", "enter.");
    auto protocol = base_device_.load();
    return protocol ? protocol->get_upgrade_status() : 0;
}

// Devices for which is_varen_device is false get an empty map, even when their protocol object
// exists.
std::map<int, int> device::get_all_settings()
{
    auto protocol = base_device_.load();
    if (!protocol || !is_varen_device()) {
        return {};
    }
    return protocol->get_settings_map();
}

// length is the buffer's capacity on entry and the number of bytes written on return. No
// terminating zero is added, so the caller must use length to find the end.
void device::get_metrics_text(char* buffer, int& length)
{
    // Also keeps the later room - 1 from wrapping round, since length is at least 1 past this
    // point.
    if (buffer == nullptr || length <= 0) {
        length = 0;
        return;
    }
    // Opens a quoted Metrics value that the code at the end closes. A type 1 device with serial
    // A1, model M, version 2 and one setting named volume at 5 gives SN=A1,
    // Metrics="Model=M-usb;Version=2;Volume=5".
    std::string text = "SN=" + get_headset_serial() + ", Metrics=\"Model=" + get_headset_model() + "-";
    switch (device_type_) {
    case 1:
        text += "usb;";
        break;
    case 2:
        text += "usb;DockSN=" + get_dock_serial() + ";";
        break;
    // For type 3 the product id picks the connection word; an id outside 26 to 29 adds none, so
    // Version follows the model's dash directly.
    case 3:
        if (product_id_ == 26) {
            text += "usb;";
        } else if (product_id_ == 27) {
            text += "bluetooth;";
        } else if (product_id_ == 28 || product_id_ == 29) {
            text += "dongle;";
        }
        break;
    default:
        break;
    }
    text += "Version=" + get_headset_version();
    // The snapshot keeps the protocol object alive for the whole loop, as both the map and the
    // names come from it.
    if (auto protocol = base_device_.load()) {
        for (const auto& [usage_id, value] : protocol->get_settings_map()) {
            text += ";";
            std::string name = protocol->get_setting_name(usage_id);
            if (name.empty()) {
                continue;
            }
            // toupper is undefined for negative values, which a plain char can hold, hence the
            // cast to unsigned char. The empty check above makes name[0] valid.
            name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            text += name + "=" + std::to_string(value);
        }
    }
    const std::size_t room = static_cast<std::size_t>(length);
    // Keeps one byte for the closing quote. With room for 10 bytes, a text of 9 gets the quote
    // appended and fills the buffer; a text of 12 is cut to 10 and its last character becomes the
    // quote. Either way at most 10 bytes are copied.
    if (text.size() > room - 1) {
        text.resize(room);
        text[room - 1] = '"';
    } else {
        text += '"';
    }
    std::copy_n(text.data(), text.size(), buffer);
    length = static_cast<int>(text.size());
}

} // namespace headset_plugin
