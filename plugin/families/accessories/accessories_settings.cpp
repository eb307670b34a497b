// What the plug-in asks of the accessory: identity and status queries, setting writes (each read
// back so the accessory's answer confirms the stored value), reads, restore and batch reset,
// reboot, the test command and the device-log hooks.
//
// The pauses between a write and its read-back block the calling thread (the device manager's
// worker, the setting manager or a host call); they go through pause_for so tests pass them.

#include "families/accessories/accessories_device.h"

#include "device/device.h"
#include "device/device_pause.h"
#include "device/plugin_log.h"
#include "families/common/device_helpers.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace headset_plugin {
namespace {

// The format is pasted between two string literals, so it has to be a literal itself. __VA_OPT__
// drops the comma when a call passes no further arguments.
#define ACC_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

constexpr int kTokenUsage = 107;
// Serves twice: as the shortest text the string form of set_zrp_setting accepts, and as the exact
// byte count it sends for kTokenUsage.
constexpr std::size_t kTokenLength = 24;
// send_test_cmd builds a 63-byte report whose first three bytes are taken, which leaves 63 - 3 =
// 60 for the command. The two sizes have to change together.
constexpr int kTestCommandLimit = 60;
// The firmware from which cameras support the best-view setting.
constexpr const char* kBestViewVersion = "2-4-0001-1";

// Both ends count: 96 and 104 are camera settings, 95 and 105 are not.
bool is_camera_usage(int usage_id)
{
    return usage_id >= 96 && usage_id <= 104;
}

void pause_ms(int milliseconds)
{
    pause_for(std::chrono::milliseconds(milliseconds));
}

// The bytes sit in the caller's temporary array, which lasts until the calling expression ends, so
// the pointer is good for the duration of this call and no longer.
bool writes_report(accessories_device& family, std::initializer_list<std::uint8_t> bytes)
{
    return family.write_hid(std::data(bytes), static_cast<int>(bytes.size()));
}

// The write's result is dropped, so a caller learns nothing from the return. For the queries that
// begin with 6, the second byte matches an id that handle_upgrade routes: 9 for the serial, 32 for
// the type, 33 for the name.
void logged_query(accessories_device& family, const char* name, std::initializer_list<std::uint8_t> bytes)
{
    ACC_LOG(name, "[Enter]");
    writes_report(family, bytes);
    ACC_LOG(name, "[Exit]");
}

} // namespace

// Queries --------------------------------------------------------------------------------------------

void accessories_device::request_headset_status()
{
    constexpr const char* kName = "headset_plugin::accessories_device::request_headset_status";
    ACC_LOG(kName, "[Enter]");
    request_client_mgmt_cap();
    std::string serial = headset_serial_text();
    // The USB serial stands in when the headset serial is empty, so the lookup of shared device
    // info still has a key.
    if (serial.empty()) {
        serial = get_usb_serial();
    }
    // The configuration request is skipped when shared info already exists under this serial; the
    // headset query below goes out either way.
    if (!has_common_device_info(serial)) {
        ACC_LOG(kName, "no shared setting.");
        request_headset_config_cap();
    }
    query_headset();
}

void accessories_device::query_headset()
{
    logged_query(*this, "headset_plugin::accessories_device::query_headset", {4, 4});
}

void accessories_device::request_serial_num()
{
    logged_query(*this, "headset_plugin::accessories_device::request_serial_num", {6, 9, 0, 0});
}

void accessories_device::request_device_name()
{
    logged_query(*this, "headset_plugin::accessories_device::request_device_name", {6, 33, 0, 0});
}

void accessories_device::request_device_type()
{
    logged_query(*this, "headset_plugin::accessories_device::request_device_type", {6, 32, 0, 0});
}

void accessories_device::request_config_model()
{
    logged_query(*this, "headset_plugin::accessories_device::request_config_model", {0x20, 1, 23, 0});
}

void accessories_device::request_friendly_name()
{
    constexpr const char* kName = "headset_plugin::accessories_device::request_friendly_name";
    ACC_LOG(kName, "[Enter]");
    request_v2_setting(27);
    ACC_LOG(kName, "[Exit]");
}

void accessories_device::request_firmware_version()
{
    writes_report(*this, {6, 6, 0, 0});
}

void accessories_device::enable_log()
{
    log_downloader_.enable_log();
}

void accessories_device::disable_log()
{
    log_downloader_.disable_log();
}

// Setting writes -------------------------------------------------------------------------------------

bool accessories_device::allowed_to_write(int usage_id) const
{
    // Without a device nothing may be written, so the setters that ask here give up before a
    // report goes out.
    auto owner = get_device();
    if (!owner) {
        return false;
    }
    // Camera settings go to cameras only, everything else to audio devices only.
    if (is_camera_usage(usage_id)) {
        return owner->has_camera();
    }
    // The kind has to be exactly 1. Usage 100 therefore depends on has_camera() alone and usage 22
    // on the kind alone.
    return owner->get_device_kind() == 1;
}

// The write is evaluated as the argument, so it has already run on entry; that gives the order
// write, 50 ms, read. The read-back is requested after a failed write too, and the result speaks
// for the write, not for the value the accessory then holds.
bool accessories_device::read_back_after(bool written, int usage_id)
{
    pause_ms(50);
    request_v2_setting(usage_id);
    return written;
}

// A result of 0 covers both a device that may not take this setting and a write that failed.
int accessories_device::set_config_setting(int usage_id, int value)
{
    ACC_LOG("headset_plugin::accessories_device::set_config_setting", "usage id %d, value %d", usage_id, value);
    if (!allowed_to_write(usage_id)) {
        return 0;
    }
    return read_back_after(set_v2_config(usage_id, value), usage_id) ? 1 : 0;
}

bool accessories_device::set_config_setting_short(int usage_id, int first, int second)
{
    ACC_LOG("headset_plugin::accessories_device::set_config_setting_short", "usage id %d, data1 %d, data2 %d", usage_id,
            first, second);
    if (!allowed_to_write(usage_id)) {
        return false;
    }
    // The casts select the 16-bit pair form of set_v2_config, so they are part of the choice of
    // overload. They also cut the values: 65537 is sent as 1.
    return read_back_after(
        set_v2_config(usage_id, static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(second)), usage_id);
}

bool accessories_device::set_config_setting_byte(int usage_id, int first, int second)
{
    ACC_LOG("headset_plugin::accessories_device::set_config_setting_byte", "usage id %d, data1 %d, data2 %d", usage_id,
            first, second);
    if (!allowed_to_write(usage_id)) {
        return false;
    }
    // Here the casts select the 8-bit pair form, and 256 would be sent as 0.
    return read_back_after(
        set_v2_config(usage_id, static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)), usage_id);
}

bool accessories_device::set_zrp_setting_short(int usage_id, int first, int second)
{
    return set_config_setting_short(usage_id, first & 0xFFFF, second & 0xFFFF);
}

bool accessories_device::set_zrp_setting_byte(int usage_id, int first, int second)
{
    // Keeps the low byte of each value, so 300 goes on as 44 in both the log and the report.
    return set_config_setting_byte(usage_id, first & 0xFF, second & 0xFF);
}

int accessories_device::set_zrp_setting(int usage_id, int type, int value)
{
    ACC_LOG("headset_plugin::accessories_device::set_zrp_setting", "usage id %d, type %d, value %d", usage_id, type,
            value);
    // A negative type means the setting has no sub-type, and the plain single-value path handles
    // it with its own read-back.
    if (type < 0) {
        return set_config_setting(usage_id, value);
    }
    const auto pair_value = static_cast<std::uint16_t>(value);
    const bool written = set_v2_config(usage_id, static_cast<std::uint16_t>(type), pair_value);
    pause_ms(50);
    request_v2_setting(usage_id, static_cast<std::uint16_t>(type));
    const int product = product_id();
    if ((product == 73 || product == 74) && type == 28) {
        // The earbuds' three touch types share one value.
        for (int sibling : {29, 30}) {
            // Each sibling waits 50 ms before its write and 50 ms before its read-back. With the
            // first pause above, the caller is blocked for 50 + 2 * 100 = 250 ms.
            pause_ms(50);
            set_v2_config(usage_id, static_cast<std::uint16_t>(sibling), pair_value);
            pause_ms(50);
            request_v2_setting(usage_id, static_cast<std::uint16_t>(sibling));
        }
    }
    // Reports the first write; the sibling writes do not change the result.
    return written ? 1 : 0;
}

bool accessories_device::set_zrp_setting(int usage_id, int type, const std::string& text)
{
    constexpr const char* kName = "headset_plugin::accessories_device::set_zrp_setting";
    // The text may be a credential: only its size reaches the log.
    ACC_LOG(kName, "usage id %d, type %d, length %d", usage_id, type, static_cast<int>(text.size()));
    // The minimum applies to every usage id, not just kTokenUsage: a text of 23 characters is
    // refused and nothing is sent.
    if (text.size() < kTokenLength) {
        ACC_LOG(kName, "token has insufficient data");
        return false;
    }
    bool written = false;
    if (usage_id == kTokenUsage) {
        std::string token = text.substr(0, kTokenLength);
        std::uint8_t bytes[kTokenLength] = {};
        // A token holding sixteen zeros in a row is not scrambled; the 24 bytes then go out as the
        // zeros they were initialised to.
        if (token.find("0000000000000000") == std::string::npos) {
            const std::string scrambled = scramble_text(token);
            // Copies a fixed 24 bytes, so scramble_text has to return at least as many as it was
            // given.
            std::memcpy(bytes, scrambled.data(), kTokenLength);
        }
        std::fill(token.begin(), token.end(), '\0');
        written = set_v2_config(usage_id, type, bytes, static_cast<int>(kTokenLength));
        // Cleared after set_v2_config has been handed the buffer; doing it earlier would send
        // zeros.
        std::memset(bytes, 0, sizeof bytes);
    } else {
        // Other usages send the whole text at its full length, and type plays no part.
        written = set_v2_config(usage_id, text, static_cast<int>(text.size()));
    }
    pause_ms(100);
    request_v2_setting(usage_id);
    return written;
}

int accessories_device::apply_config_changes(const std::string& key, int usage_id, int value)
{
    ACC_LOG("headset_plugin::accessories_device::apply_config_changes", "key %s, usage id %d, value %d", key.c_str(),
            usage_id, value);
    // This path takes camera settings alone and answers 0 for the rest. The key goes to the log
    // and does not affect what is written.
    if (!is_camera_usage(usage_id)) {
        return 0;
    }
    return read_back_after(set_v2_config(usage_id, value), usage_id) ? 1 : 0;
}

// Reads ------------------------------------------------------------------------------------------------

int accessories_device::get_config_setting(int usage_id)
{
    ACC_LOG("headset_plugin::accessories_device::get_config_setting", "usage id %d", usage_id);
    auto owner = get_device();
    // A camera setting answers -1 when there is no device or it has no camera. Other ids go
    // straight to get_setting.
    if (is_camera_usage(usage_id) && !(owner && owner->has_camera())) {
        return -1;
    }
    return get_setting(usage_id);
}

int accessories_device::has_setting(int usage_id)
{
    const int product = product_id();
    // Usage 99 on products 35 and 37 is decided by the firmware version first; whatever is not
    // settled here falls through to the base class.
    if (usage_id == 99 && (product == 35 || product == 37)) {
        auto owner = get_device();
        const std::string version = owner ? owner->get_headset_version() : std::string();
        if (version_less_than(kBestViewVersion, version)) {
            return 2;
        }
    }
    return base_device::has_setting(usage_id);
}

bool accessories_device::get_zrp_setting(int type, std::string& value)
{
    // Both types are answered from what the plug-in already holds, without a request to the
    // accessory. Type 27 returns true with an empty value when there is no device; an unknown type
    // returns false and leaves value as it was.
    if (type == 20) {
        value = get_locale();
        return true;
    }
    if (type == 27) {
        auto owner = get_device();
        value = owner ? owner->get_device_name() : std::string();
        return true;
    }
    return false;
}

// Reset, restore, reboot, test command ----------------------------------------------------------------------

void accessories_device::restore_setting()
{
    constexpr const char* kName = "headset_plugin::accessories_device::restore_setting";
    auto owner = get_device();
    if (owner && owner->has_camera()) {
        ACC_LOG(kName, "restore camera setting to factory");
        set_v2_config(103, 0);
    } else {
        ACC_LOG(kName, "restore headset setting");
        set_v2_config(5, 0);
        // The audio branch waits 150 ms between the reset and the configuration request that
        // follows; the camera branch goes on at once.
        pause_ms(150);
    }
    request_headset_config_cap();
}

void accessories_device::batch_reset(const std::vector<std::pair<int, int>>& items)
{
    std::vector<std::uint8_t> list;
    int event_type = 0;
    // Entries with id 22 contribute their value, the others their id. The pairs (22, 3) and (7, 0)
    // give the list 3, 7 with event type 22. One such entry anywhere sets the event type for the
    // whole batch, and an empty batch is still written, with event type 0.
    for (const auto& [usage_id, value] : items) {
        if (usage_id == 22) {
            list.push_back(static_cast<std::uint8_t>(value));
            event_type = 22;
        } else {
            list.push_back(static_cast<std::uint8_t>(usage_id));
        }
    }
    set_v2_config(5, event_type, list);
}

void accessories_device::reboot_headset()
{
    ACC_LOG("headset_plugin::accessories_device::reboot_headset", "reboot the headset.");
    // upgrade_firmware also sends this, right after apply_upgrade, for a Zintra device.
    writes_report(*this, {6, 10});
}

void accessories_device::send_test_cmd(const char* command, int length)
{
    constexpr const char* kName = "headset_plugin::accessories_device::send_test_cmd";
    // The length is checked before the cast to a byte and the copy below; a negative one would
    // turn into a huge size there. Zero is accepted and sends an empty command.
    if (command == nullptr || length < 0 || length > kTestCommandLimit) {
        ACC_LOG(kName, "test cmd of %d bytes does not fit the report, ignored", length);
        return;
    }
    // The precision bounds the print to length characters, since the command need not end in a
    // zero.
    ACC_LOG(kName, "[Enter], test cmd: %.*s", length, command);
    std::uint8_t report[63] = {12, 65, static_cast<std::uint8_t>(length)};
    std::memcpy(report + 3, command, static_cast<std::size_t>(length));
    // The full 63 bytes go out whatever the command's length; the unused tail is zero, and the
    // third byte tells how much is meant.
    write_hid(report, sizeof report);
}

// Device log -------------------------------------------------------------------------------------------------

int accessories_device::request_headset_log(const std::string& target_path, int slot)
{
    switch (product_id()) {
    case 26: case 27: case 66: case 67: case 71: case 72:
        break;
    default:
        return 3; // this product keeps no log to fetch
    }
    ACC_LOG("headset_plugin::accessories_device::request_headset_log", "accessories_device [Enter] ");
    auto owner = get_device();
    if (!owner) {
        return -1;
    }
    // The serial and model are handed over before the request starts, so they belong to the device
    // being asked.
    log_downloader_.set_serial(owner->get_headset_serial());
    log_downloader_.set_model(owner->get_headset_model());
    return log_downloader_.request_headset_log(target_path, slot, owner->is_bt_hid());
}

void accessories_device::stop_log_fetch()
{
    ACC_LOG("headset_plugin::accessories_device::stop_log_fetch", "accessories_device [Enter] ");
    log_downloader_.stop_log_transfer();
}

void accessories_device::tick_fired(int slot, int slots)
{
    log_downloader_.tick_fired(slot, slots);
}

} // namespace headset_plugin
