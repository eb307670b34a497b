// What the headset-with-base sends and what it is asked: the routing of reports 2, 5 and 0x21, the
// settings-report parser, the device-status text, the identity and headset-presence reports of the
// upgrade channel, the setting writes, restore, batch reset, reset completion and device logs.

#include "families/ob/ob_device.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "device/capabilities.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/plugin_log.h"
#include "families/common/headset_reports.h"
#include "families/common/report_bytes.h"

#include <chrono>

// The format is joined to its neighbours at compile time, so it has to be a string literal.
// __VA_OPT__ drops the comma when a call passes no values, which is what lets OB_LOG(kName,
// "enter.") compile.
#define OB_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {
namespace {

// Upper limit on a model name, whatever length the report gives for it; the friendly name uses one
// less.
constexpr std::size_t kNameLimit = 48;
// Upper limit on the version and serial texts, and so on headset_version_.
constexpr std::size_t kIdentityLimit = 60;
// Pairs of four bytes start at byte 3, so the fifteenth takes bytes 59 to 62 and a full list needs
// a report of 63 bytes.
constexpr int kNotificationPairs = 15;
constexpr int kFlagBits = 0x2 | 0x8;

constexpr const char* kRouter = "headset_plugin::ob_device::process_headset_response";
constexpr const char* kParser = "headset_plugin::ob_device::handle_v2_response";
constexpr const char* kUpgradeRouter = "headset_plugin::ob_device::handle_upgrade";

// The name the usage's log line gives it, for the usages stored as reported.
const char* stored_usage_name(int usage_id)
{
    // These ids are stored exactly as reported, with no range check. An id that gets a name here
    // is finished before the switch in handle_setting_value, so a case added there for it would
    // not run.
    switch (usage_id) {
    case 4: case 6: case 7: case 9: case 11: case 12: case 16: case 17: case 31: case 72:
        return v2_usage_name(usage_id);
    default:
        return nullptr;
    }
}

// A negative value fails each of the ranges below. An id without a range passes with any value, so
// a new ranged setting needs a case here as well as in handle_setting_value.
bool within_bounds(int usage_id, int value)
{
    switch (usage_id) {
    case 1: return value >= 0 && value <= 2;
    case 32: return value >= 0 && value <= 15;
    case 33: case 34: return value >= 0 && value <= 4;
    default: return true;
    }
}

// Sends a fixed request and does not wait: the answer comes later as a report of its own on the
// reader thread.
void write_fixed(ob_device& self, const char* name, std::initializer_list<std::uint8_t> bytes)
{
    OB_LOG(name, "[Enter]");
    const std::vector<std::uint8_t> report(bytes);
    self.write_hid(report.data(), static_cast<int>(report.size()));
    OB_LOG(name, "[Exit]");
}

} // namespace

ob_device::ob_device(std::weak_ptr<device> owner)
    : ob_family(std::move(owner))
{
    // Reported values are half-bytes, 0 to 15, so -1 cannot be mistaken for one and marks that no
    // equalizer report has come yet.
    equalizer_.fill(-1);
    add_family_flags(kFlagBits);
}

ob_device::~ob_device()
{
    // Stopped here and not left to a base destructor, because by then the members of this class
    // would be gone. The image is closed after that.
    stop_family_work();
    close_firmware_file();
}

int ob_device::product_id() const
{
    auto owner = get_device();
    // The device is held weakly and may be gone; 0 then matches no product, and get_upgrade_type
    // answers 0.
    return owner ? owner->get_product_id() : 0;
}

std::string ob_device::headset_serial_text() const
{
    return headset_serial();
}

std::string ob_device::firmware_version() const
{
    auto owner = get_device();
    return owner ? owner->get_headset_version() : std::string();
}

std::array<int, 8> ob_device::equalizer() const
{
    // The copy is made under the lock, so the eight values a caller gets come from one report and
    // not from two.
    std::lock_guard lock(equalizer_mutex_);
    return equalizer_;
}

// Queries -------------------------------------------------------------------------------------------------

void ob_device::request_headset_status()
{
    constexpr const char* kName = "headset_plugin::ob_device::request_headset_status";
    OB_LOG(kName, "enter.");
    // This method runs for a connect report and again for each serial report. The exchange raises
    // the flag and tells whether it was already up, so the repeated runs do not send the request
    // again.
    if (!exchange_mgmt_cap_requested(true)) {
        request_client_mgmt_cap();
    }
    // The capability list is requested only while nothing is shared under this serial; its entries
    // then lead to the single setting reads in handle_capabilities.
    if (!has_common_device_info(headset_serial_text())) {
        OB_LOG(kName, "no shared setting.");
        request_headset_config_cap();
    }
    query_headset();
}

void ob_device::query_headset()
{
    const std::uint8_t report[] = {0x04, 0x04, 0x00, 0x00};
    write_hid(report, sizeof report);
    OB_LOG("headset_plugin::ob_device::query_headset", "done.");
}

// The id is only logged: the same two bytes go out for every alert.
void ob_device::on_message_alert(int message_id)
{
    constexpr const char* kName = "headset_plugin::ob_device::on_message_alert";
    OB_LOG(kName, "Enter msg_id %d.", message_id);
    const std::uint8_t report[] = {0x0E, 0x01};
    write_hid(report, sizeof report);
    OB_LOG(kName, "done.");
}

void ob_device::request_firmware_version()
{
    // The second byte names what is wanted and returns as byte 1 of the answer, so handle_upgrade
    // routes this answer, 6, to handle_version_report.
    write_fixed(*this, "headset_plugin::ob_device::request_firmware_version", {0x06, 0x06, 0x00, 0x00});
}

void ob_device::request_serial_num()
{
    // Answered under id 9, which handle_upgrade passes to handle_serial_report.
    write_fixed(*this, "headset_plugin::ob_device::request_serial_num", {0x06, 0x09, 0x00, 0x00});
}

void ob_device::enable_log()
{
    log_downloader_.enable_log();
}

// Report routing ------------------------------------------------------------------------------------------

headset_report_routes ob_device::report_routes()
{
    // The table is built anew for each report. Its callbacks hold a plain this and its logs entry
    // points at a member, so it must not be kept beyond the life of this object.
    headset_report_routes routes;
    routes.router = kRouter;
    routes.parser = kParser;
    routes.log_word = "ob";
    routes.logs = &log_downloader_;
    routes.status_text = [this](const std::uint8_t* text, int length) { handle_status_response(text, length); };
    routes.setting_value = [this](const std::uint8_t* report, int length) { handle_setting_value(report, length); };
    routes.capabilities = [this](const std::uint8_t* report, int length) { handle_capabilities(report, length); };
    routes.keepalive = [this](const std::uint8_t* report, int length) {
        // When no whole word can be read at byte 3, the keepalive still counts and is passed on
        // with 0.
        on_keepalive(static_cast<int>(report_bytes(report, length).le32(3).value_or(0)));
    };
    return routes;
}

void ob_device::process_headset_response(const std::uint8_t* report, int length)
{
    route_headset_report(report, length, report_routes());
}

void ob_device::handle_v2_response(const std::uint8_t* report, int length)
{
    OB_LOG(kParser, "Enter.");
    route_settings_report(report, length, report_routes());
}

void ob_device::handle_setting_value(const std::uint8_t* report, int length)
{
    // Byte 2 is the usage id and byte 3 the value for one-byte settings. Usages with a longer
    // layout, such as 2, 22 and 23, read their own bytes and do not use the value, except that 22
    // logs it.
    const report_bytes bytes(report, length);
    const int usage_id = bytes.at(2);
    const int value = bytes.signed_at(3);
    auto owner = get_device();
    if (const char* name = stored_usage_name(usage_id)) {
        OB_LOG(kParser, "%s %d.", name, value);
        add_setting(usage_id, value);
        return;
    }
    switch (usage_id) {
    case 1: case 32: case 33: case 34: {
        const char* name = usage_id == 1 ? "EQ_MODE" : usage_id == 32 ? "volume" : usage_id == 33 ? "mic gain"
                                                                                                   : "v2 side tone";
        OB_LOG(kParser, "%s %d.", name, value);
        // A value out of range never replaces the stored one. Volume 15 is stored; volume 16 goes
        // to unreadable_setting_answer instead, so that the read is still accounted for.
        if (within_bounds(usage_id, value)) {
            add_setting(usage_id, value);
        } else {
            unreadable_setting_answer(usage_id);
        }
        return;
    }
    case 2: {
        std::array<int, 8> values{};
        for (std::size_t i = 0; i < 4; ++i) {
            // Each of bytes 3 to 6 carries two values, the high half first: 0x53 in byte 3 gives
            // EQ mode 5 and sound depth 3. Bytes 4, 5 and 6 hold bands 1, 2 and 3 in the same way.
            values[i * 2] = bytes.at(3 + i) >> 4;
            values[i * 2 + 1] = bytes.at(3 + i) & 0x0F;
        }
        {
            // The values are unpacked before the lock is taken, so it covers only the copy, and
            // the log line below reads the local array.
            std::lock_guard lock(equalizer_mutex_);
            equalizer_ = values;
        }
        OB_LOG(kParser, "eq_mod %d, sound_depth %d, band1 %d/%d, band2 %d/%d, band3 %d/%d.", values[0], values[1],
               values[2], values[3], values[4], values[5], values[6], values[7]);
        return;
    }
    // Known ids that need no action; without this case they would be logged as unknown.
    case 3: case 5: case 24: case 25: case 28: case 69: case 70: case 71:
        return;
    case 10:
        OB_LOG(kParser, "DND %d.", value);
        add_setting(usage_id, value);
        if (owner) {
            owner->handle_feature_report(32);
        }
        return;
    case 13: case 15: case 18:
        OB_LOG(kParser, "usage id %d.", usage_id);
        return;
    case 19:
        OB_LOG(kParser, "v2 upg source is %d", value);
        add_setting(usage_id, value);
        // The value is stored in either case, but without a device there is no serial or product
        // name to report the change under.
        if (owner) {
            owner->set_upg_source(value);
            const std::string headset = owner->get_headset_serial();
            report_prop_change(headset, owner->get_product_name(), headset, 19, value);
        }
        return;
    case 20:
        store_reported_locale(*this, kParser, report, length);
        return;
    case 22: {
        OB_LOG(kParser, "v2 notification tone %d.", value);
        // Each pair is an event followed by a method, both 16-bit: the first pair has its event at
        // byte 3 and its method at byte 5, the second starts at byte 7.
        for (int pair = 0; pair < kNotificationPairs; ++pair) {
            const std::size_t at = 3 + static_cast<std::size_t>(pair) * 4;
            // A pair the report does not hold whole is not a pair the headset sent.
            if (at + 4 > bytes.size()) {
                break;
            }
            const int event = bytes.le16(at);
            const int method = bytes.le16(at + 2);
            // The list ends only when both halves are 0xFFFF; a pair with just one such half is
            // still stored.
            if (event == 0xFFFF && method == 0xFFFF) {
                break;
            }
            OB_LOG(kParser, "v2 notification event %d/ method %d.", event, method);
            add_notification_setting(event, method);
        }
        return;
    }
    case 23: {
        // Byte 3 gives the length and the text starts at byte 4. A length of 200 is cut to 48, so
        // the headset's own count cannot stretch the name.
        const std::string model = bytes.text(4, std::min<std::size_t>(bytes.at(3), kNameLimit));
        OB_LOG(kParser, "v2 model name %s.", model.c_str());
        if (owner) {
            owner->set_headset_model(model);
        }
        return;
    }
    case 26:
        OB_LOG(kParser, "v2 device type 0x%02x.", bytes.at(3));
        // Types 0x10 to 0x12 give kind 1 and 0x20 to 0x23 give kind 2. Any other type leaves the
        // kind as it was.
        if (owner && bytes.at(3) >= 0x10 && bytes.at(3) <= 0x12) {
            owner->set_device_kind(1);
        } else if (owner && bytes.at(3) >= 0x20 && bytes.at(3) <= 0x23) {
            owner->set_device_kind(2);
        }
        return;
    case 27:
        store_friendly_name(report, length);
        return;
    case 30: case 56: case 57: case 58:
        OB_LOG(kParser, "NOTIF usage id %d.", usage_id);
        add_setting(usage_id, value);
        return;
    // Unlike the group above, these are logged but not stored.
    case 48: case 49: case 50: case 51: case 52: case 53: case 54:
        OB_LOG(kParser, "NOTIF usage id %d.", usage_id);
        return;
    default:
        OB_LOG(kParser, "v2 unknown usage id %d.", usage_id);
        return;
    }
}

// No length byte is used here, unlike for the model name: the limit passed to the text read is the
// only count.
void ob_device::store_friendly_name(const std::uint8_t* report, int length)
{
    // One byte of the 48 stays for the terminator.
    const std::string name = report_bytes(report, length).text(4, kNameLimit - 1);
    OB_LOG(kParser, "v2 friendly name %s.", name.c_str());
    auto owner = get_device();
    if (!owner) {
        return;
    }
    owner->set_device_name(name);
    // Over Bluetooth HID the friendly name also becomes the product name, which later
    // upgrade-source changes are reported under.
    if (owner->is_bt_hid()) {
        owner->set_product_name(name);
    }
    add_setting(27, name);
    updateFriendlyName(owner->get_headset_model(), owner->get_headset_serial(), name);
}

void ob_device::handle_capabilities(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    cap_msg msg;
    msg.count = bytes.at(3);
    // With nothing after the count byte, the parser gets a null pointer and size 0. Subtracting 4
    // from a shorter unsigned size would wrap round to a huge length.
    parse_cap_msg(msg, bytes.size() > 4 ? report + 4 : nullptr, bytes.size() > 4 ? bytes.size() - 4 : 0);
    // The loops run over the groups and bytes actually parsed, not over the count the headset
    // announced.
    for (std::size_t group = 0; group < msg.parsed; ++group) {
        const cap_entry& entry = msg.entries[group];
        for (std::size_t i = 0; i < entry.copied; ++i) {
            const int id = entry.data[i];
            if (has_setting(id) == 1) {
                OB_LOG(kParser, "usage id 0x%02x already exists.", id);
                continue;
            }
            // The -1 entry makes the id known before its value arrives, so an id listed twice, or
            // in a later list, is not requested again.
            add_setting(id, -1);
            OB_LOG(kParser, "request v2 setting for usage id 0x%02x.", id);
            // Each first read is announced as it goes out: a change the host sends meanwhile must
            // not take the read's answer, which still holds the old value, for its confirmation.
            if (id == 22) {
                OB_LOG(kParser, "support config_notification.");
                announce_setting_read(22);
                request_v2_setting(22, 0xFFFF);
                continue;
            }
            // The task holds the object weakly, so a queued read does not keep a removed headset's
            // object alive. The 100 ms pause is inside the task so that the reader thread can go
            // on parsing.
            std::weak_ptr<ob_device> weak = weak_from_this();
            ::post_device_task("request_v2_setting", [weak, id] {
                auto self = weak.lock();
                if (!self) {
                    return false;
                }
                pause_for(std::chrono::milliseconds(100));
                self->announce_setting_read(id);
                self->request_v2_setting(id);
                return true;
            });
        }
    }
}

// Device-status text ---------------------------------------------------------------------------------------

void ob_device::handle_status_response(const std::uint8_t* text, int length)
{
    // The piece is added before the device is looked up, so the collected text has no gap even
    // when there is no device to give a colour to.
    const std::vector<std::string> colours = status_text_.add(text, length);
    auto owner = get_device();
    if (!owner) {
        return;
    }
    for (const auto& colour : colours) {
        owner->set_device_color(colour);
    }
}

// Identity and headset presence on the upgrade channel --------------------------------------------------------

void ob_device::handle_upgrade(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    // Byte 1 selects the handler, so a shorter report cannot be routed.
    if (bytes.size() < 2) {
        return;
    }
    // Handlers get the whole report, so their offsets count from the report number at byte 0. A
    // new message needs only a row here and a method with the same signature.
    static constexpr report_route<ob_device> kRoutes[] = {
        {3, &ob_device::handle_data_req},       {4, &ob_device::handle_upgrade_status},
        {5, &ob_device::handle_upgrade_ready},  {6, &ob_device::handle_version_report},
        {8, &ob_device::handle_headset_state},  {9, &ob_device::handle_serial_report},
        {12, &ob_device::handle_vendor_progress},
    };
    if (!route_by_id(*this, kRoutes, bytes.at(1), report, length)) {
        OB_LOG(kUpgradeRouter, "usageId: unknown: %d ", bytes.at(1));
    }
}

void ob_device::mark_ready_when_known()
{
    auto owner = get_device();
    // Version and serial come in separate reports, in either order. Whichever arrives last finds
    // both known and announces the device; the earlier one ends here without effect.
    if (owner && !owner->get_headset_serial().empty() && !owner->get_headset_version().empty()) {
        set_register(get_registration_status());
        on_device_ready();
    }
}

void ob_device::handle_version_report(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    // Byte 2 is the length and the text starts at byte 3: a length of 5 takes bytes 3 to 7.
    const std::string version = bytes.text(3, std::min<std::size_t>(bytes.at(2), kIdentityLimit));
    {
        // The lock ends with this block, so it is not held during the calls to the device and the
        // write that follow.
        std::lock_guard lock(version_mutex_);
        headset_version_ = version;
    }
    OB_LOG(kUpgradeRouter, "Get Ombrel headset version: %s ", version.c_str());
    auto owner = get_device();
    // A repeat of the same version changes nothing, so the device is not announced as ready again.
    if (owner && (owner->get_headset_version().empty() || owner->get_headset_version() != version)) {
        owner->set_headset_version(version);
        mark_ready_when_known();
    }
    // This continues the start-up chain: a connect report asks for the version, the version asks
    // for the serial, and the serial asks for the status. It is sent even when the version is
    // unchanged.
    request_serial_num();
}

void ob_device::handle_serial_report(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    const std::string serial = bytes.text(3, std::min<std::size_t>(bytes.at(2), kIdentityLimit));
    OB_LOG(kUpgradeRouter, "Get Ombrel Serial#: %s ", serial.c_str());
    auto owner = get_device();
    if (!owner) {
        return;
    }
    if (owner->get_headset_serial().empty() || owner->get_headset_serial() != serial) {
        owner->set_headset_serial(serial);
        mark_ready_when_known();
    }
    // Covers a serial that arrives first. The version's answer will ask for the serial once more,
    // and that second pass skips this request because the version is then known.
    if (owner->get_headset_version().empty()) {
        request_firmware_version();
    }
    request_headset_status();
    if (owner->get_product_id() == 27) {
        update_audio_device();
    }
}

void ob_device::handle_headset_state(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    const int status = bytes.at(3);
    OB_LOG(kUpgradeRouter, "USB_UPG_HS_STAT_ID length %d, status %d", bytes.at(2), status);
    // Kept in an atomic because headset_status() may be called from other threads. Values other
    // than 0, 1 and 2 are stored and cause nothing else.
    headset_status_ = status;
    if (status == 1) {
        updateHeadsetState();
        request_firmware_version();
        log_downloader_.enable_log();
        // The serial may not be known yet at this point; handle_serial_report makes the same call
        // again once it is.
        request_headset_status();
    } else if (status == 0 || status == 2) {
        disconnected();
    }
}

// Setting writes ------------------------------------------------------------------------------------------

bool ob_device::read_back_after(bool written, int usage_id)
{
    // The setting is read back even after a failed write, so that the stored value follows the
    // headset and not the request. Id 10 is left out; its answer would also run the device's
    // handle_feature_report. apply_config_changes does not come through here and reads id 10 back
    // too.
    if (usage_id != 10) {
        request_v2_setting(usage_id);
    }
    return written;
}

int ob_device::set_config_setting(int id, int value)
{
    constexpr const char* kName = "headset_plugin::ob_device::set_config_setting";
    OB_LOG(kName, "enter: id[%d], value[%d]", id, value);
    // The id is tried as a config type first and used as a usage id only when no mapping exists.
    // So 4 becomes usage 6, while 20 stays 20; a caller that means usage 4 has to pass config type
    // 3.
    int usage_id = get_config_usage_id(id);
    if (usage_id == -1) {
        usage_id = id;
    }
    OB_LOG(kName, "mapping value to usage id[0x%x]", usage_id);
    return read_back_after(set_v2_config(usage_id, value), usage_id) ? 1 : 0;
}

int ob_device::apply_config_changes(const std::string& key, int usage_id, int value)
{
    constexpr const char* kName = "headset_plugin::ob_device::apply_config_changes";
    // Volume and microphone gain report success although nothing is written or read back.
    if (usage_id == 32) {
        OB_LOG(kName, "set_volume: %d, noop.", value);
        return 1;
    }
    if (usage_id == 33) {
        OB_LOG(kName, "set_gain: %d, noop.", value);
        return 1;
    }
    OB_LOG(kName, "key:%s, usage id: %d,: value %d ", key.c_str(), usage_id, value);
    const bool written = set_v2_config(usage_id, value);
    request_v2_setting(usage_id);
    return written ? 1 : 0;
}

int ob_device::set_zrp_setting(int usage_id, int type, int value)
{
    OB_LOG("headset_plugin::ob_device::set_zrp_setting", "enter: id[%d], type %d, value[%d]", usage_id, type, value);
    // A negative type means the setting has a single value. Otherwise type and value are sent as a
    // pair, each cut to 16 bits (70000 would go out as 4464), and the read-back names the type so
    // that it asks for that entry.
    if (type < 0) {
        return read_back_after(set_v2_config(usage_id, value), usage_id) ? 1 : 0;
    }
    const bool written =
        set_v2_config(usage_id, static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(value));
    request_v2_setting(usage_id, static_cast<std::uint16_t>(type));
    return written ? 1 : 0;
}

bool ob_device::set_zrp_setting(int usage_id, int, const std::string& text)
{
    // A text setting may be the administrator credential: its value never reaches the log.
    OB_LOG("headset_plugin::ob_device::set_zrp_setting", "enter: id[%d], value[%s]", usage_id,
           text.empty() ? "" : "<redacted>");
    // An empty text counts as done: nothing is written and nothing is read back.
    if (text.empty()) {
        return true;
    }
    set_v2_config(usage_id, text, static_cast<int>(text.size()));
    request_v2_setting(usage_id);
    return true;
}

// Pairs of shorts are not written to this headset: the call is logged and refused, as is the byte
// form below.
bool ob_device::set_zrp_setting_short(int usage_id, int first, int second)
{
    OB_LOG("headset_plugin::ob_device::set_zrp_setting_short", "enter: id[%d], data1[%d], data2[%d]", usage_id, first,
           second);
    return false;
}

bool ob_device::set_zrp_setting_byte(int usage_id, int first, int second)
{
    OB_LOG("headset_plugin::ob_device::set_zrp_setting_byte", "enter: id[%d], data1[%d], data2[%d]", usage_id, first,
           second);
    return false;
}

bool ob_device::get_zrp_setting(int id, std::string& value)
{
    // Both texts come from what earlier reports stored, so no request goes out. Id 27 succeeds
    // with an empty text when the device is gone; for an unhandled id the caller's string is left
    // untouched.
    if (id == 20) {
        value = get_locale();
        return true;
    }
    if (id == 27) {
        auto owner = get_device();
        value = owner ? owner->get_device_name() : std::string();
        return true;
    }
    return false;
}

std::string ob_device::get_setting_name(int usage_id)
{
    // These names are separate from the ones in the log lines: usage 33 is "MicGain" here and "mic
    // gain" in handle_setting_value.
    switch (usage_id) {
    case 1: return "EQ_MODE";
    case 4: return "NoiceCancellation";
    case 6: return "AutoMute";
    case 7: return "AutoPause";
    case 9: return "AutoAnswer";
    case 10: return "DO_NOT_DISTURB";
    case 32: return "Volume";
    case 33: return "MicGain";
    case 34: return "Sidetone";
    default: return "";
    }
}

int ob_device::get_config_type(int usage_id)
{
    // The five pairs listed here appear the other way round in get_config_usage_id, so a change to
    // one has to be made in both.
    switch (usage_id) {
    case 4: return 3;
    case 6: return 4;
    case 7: return 6;
    case 9: return 5;
    case 34: return 1;
    default: return 9;
    }
}

int ob_device::get_config_usage_id(int config_type)
{
    switch (config_type) {
    case 1: return 34;
    case 3: return 4;
    case 4: return 6;
    case 5: return 9;
    case 6: return 7;
    case 8: return 10;
    // set_config_setting takes -1 as the sign to use the id it was given unchanged.
    default: return -1;
    }
}

// Restore, batch reset, reset completion -----------------------------------------------------------------------

void ob_device::restore_setting()
{
    OB_LOG("headset_plugin::ob_device::restore_setting", "enter");
    // Usage 5 is the reset command, here without a list; batch_reset sends the same usage with
    // one. The capability list is requested again afterwards.
    set_v2_config(5, 0);
    request_headset_config_cap();
}

void ob_device::batch_reset(const std::vector<std::pair<int, int>>& items)
{
    OB_LOG("headset_plugin::ob_device::batch_reset", "enter");
    std::vector<std::uint8_t> list;
    bool notification = false;
    for (const auto& [usage_id, value] : items) {
        if (usage_id == 22) {
            // An ordinary item adds its usage id and its value is ignored, while a notification
            // item adds its value, since 22 alone would not say which one. Items {6, 1} and {22,
            // 3} give the list 6, 3.
            list.push_back(static_cast<std::uint8_t>(value));
            notification = true;
        } else {
            list.push_back(static_cast<std::uint8_t>(usage_id));
        }
    }
    // The second argument is 22 as soon as one item was a notification, and 0 otherwise, also for
    // an empty list.
    set_v2_config(5, notification ? 22 : 0, list);
}

bool ob_device::is_reset_complete(const int* groups, int count)
{
    // Starts as true, so a null array, a count of 0 or only out-of-range groups count as complete
    // and can end a reset in progress.
    bool complete = true;
    for (int i = 0; groups != nullptr && i < count; ++i) {
        if (groups[i] < 0 || groups[i] >= kResetGroupCount) {
            continue;
        }
        complete = is_reset_group_done(groups[i]);
        // Stops at the first unfinished group; otherwise a finished one after it would overwrite
        // the false result.
        if (!complete) {
            break;
        }
    }
    // The flag is cleared before completion is announced, so a later call that also finds the
    // groups done does not announce it again.
    if (complete && is_reset_in_progress()) {
        set_reset_in_progress(false);
        reset_completed();
        OB_LOG("headset_plugin::ob_device::is_reset_complete", "reset completed ");
    }
    return complete;
}

// Logs and ticks -------------------------------------------------------------------------------------------

int ob_device::request_headset_log(const std::string& target_path, int slot)
{
    plugin_log("ZadudadOzezor: %s: ob_device [Enter]\n", "headset_plugin::ob_device::request_headset_log");
    auto owner = get_device();
    // Serial and model are set anew for each request, before the transfer starts, because either
    // may have been unknown or different at the last one.
    log_downloader_.set_serial(headset_serial_text());
    log_downloader_.set_model(owner ? owner->get_headset_model() : std::string());
    // The last argument tells whether the headset is on Bluetooth HID; it is false when the device
    // is gone.
    return log_downloader_.request_headset_log(target_path, slot, owner && owner->is_bt_hid());
}

void ob_device::stop_log_fetch()
{
    plugin_log("ZadudadOzezor: %s: ob_device [Enter]\n", "headset_plugin::ob_device::stop_log_fetch");
    log_downloader_.stop_log_transfer();
}

void ob_device::tick_fired(int slot, int slots)
{
    log_downloader_.tick_fired(slot, slots);
}

int ob_device::get_upgrade_type()
{
    switch (product_id()) {
    case 26: return 1;
    case 27: return 3;
    default: return 0;
    }
}

} // namespace headset_plugin
