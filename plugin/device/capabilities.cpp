// Capability and keep-alive exchanges of the protocol-family base, the meeting button and the
// accessory's upgrade source.

#include "device/capabilities.h"

#include "device/base_device.h"
#include "device/control_link.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/plugin_log.h"
#include "device/v2_settings.h"

#include <algorithm>

namespace headset_plugin {

// Decodes the accessory's capability answer and acts on it, and builds several of the reports sent
// back. handle_common_hid_response checks the report header, gives the bytes from index 4 to
// parse_cap_msg and passes the kept codes one by one to report_cap_code. That method sets flags or
// changes the owning device, and for the meeting button it compares the control link's state with
// the cached one. The supported flag has to be set before the meeting state is sent, because
// set_halvo_meeting_state writes nothing without it. The upgrade source takes its own path: a
// setting write, a short pause and a read of the same setting.
void parse_cap_msg(cap_msg& msg, const std::uint8_t* bytes, std::size_t available)
{
    plugin_log("ZadudadOzezor: %s: Enter.\n", "headset_plugin::parse_cap_msg");
    // The caller puts the declared count in msg beforehand, so it is saved across the reset that
    // clears old entries.
    const std::uint8_t count = msg.count;
    msg = cap_msg{};
    msg.count = count;
    if (bytes == nullptr) {
        return;
    }
    const std::size_t entries = std::min<std::size_t>(count, kCapMaxEntries);
    std::size_t at = 0;
    for (std::size_t index = 0; index < entries; ++index) {
        // Each read below is bounded, so at never passes available and this unsigned subtraction
        // cannot wrap.
        if (available - at < 2) {
            return; // the report ends before this entry's type and length
        }
        cap_entry& entry = msg.entries[index];
        entry.type = bytes[at++];
        entry.length = bytes[at++];
        // Counted before the codes are read, so an entry cut short by a 0 or by the end of the
        // bytes still shows its earlier codes to the caller.
        ++msg.parsed;
        // Codes past what an entry holds are read (a 0 among them still ends the answer) but not
        // kept, so the next entry starts where the accessory put it.
        for (std::size_t i = 0; i < entry.length; ++i) {
            // The bytes 01 02 01 04 give one entry of type 1 and length 2 with codes 1 and 4. If
            // the last byte were absent, the entry would keep code 1 alone.
            if (at >= available) {
                return;
            }
            const std::uint8_t code = bytes[at++];
            if (code == 0) {
                return;
            }
            if (i < kCapMaxData) {
                entry.data[entry.copied++] = code;
            }
        }
    }
}

bool base_device::handle_common_hid_response(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::base_device::handle_common_hid_response";
    if (report == nullptr || length <= 1) {
        plugin_log("ZadudadOzezor: %s: Invalid response.\n", kName);
        return false;
    }
    // The length test comes first because report[2] exists only from three bytes on. Other reports
    // are turned down here without a log line.
    if (length < 3 || report[1] != v2::kCapabilityRequest || report[2] != 0x04) {
        return false;
    }
    plugin_log("ZadudadOzezor: %s: USB_CLIENT_MGMT_CAPS.\n", kName);
    cap_msg msg;
    // A three-byte report has no count byte, so it counts as zero entries and the method returns
    // false.
    msg.count = length > 3 ? report[3] : 0;
    // The header takes four bytes: a report of length 10 leaves 6 for the entries.
    const std::size_t available = length > 4 ? static_cast<std::size_t>(length - 4) : 0;
    parse_cap_msg(msg, length > 4 ? report + 4 : nullptr, available);

    bool handled = false;
    for (std::size_t index = 0; index < msg.parsed; ++index) {
        const cap_entry& entry = msg.entries[index];
        for (std::size_t i = 0; i < entry.copied; ++i) {
            report_cap_code(entry.data[i], handled);
        }
    }
    return handled;
}

// Sets handled to true for a known code and leaves it alone for an unknown one, so one known code
// is enough for the whole report to count as handled.
void base_device::report_cap_code(int code, bool& handled)
{
    constexpr const char* kName = "headset_plugin::base_device::handle_common_hid_response";
    auto owner = get_device();
    switch (code) {
    case kCapKeepAlive:
        plugin_log("ZadudadOzezor: %s: client mgmt cap: keep-alive.\n", kName);
        break;
    case kCapMultiApp:
        plugin_log("ZadudadOzezor: %s: client mgmt cap: multi-app.\n", kName);
        if (owner) {
            owner->set_hid_call_control(true);
        }
        break;
    case kCapMultiClientUpgrade:
        multi_client_upg_supported_.store(true);
        plugin_log("ZadudadOzezor: %s: support multi client upgrade.\n", kName);
        break;
    case kCapMeetingButton: {
        // Must come before bring_button_in_line, which may call set_halvo_meeting_state and would
        // otherwise be turned away there.
        halvo_button_supported_.store(true);
        plugin_log("ZadudadOzezor: %s: client mgmt cap: HALVO BUTTON supported.\n", kName);
        const int button_state = current_control_link()->get_halvo_button_state();
        plugin_log("ZadudadOzezor: %s: halvo_button_state [%d], halvo_meeting_state [%d]\n", kName, button_state,
                   cached_meeting_state_.load());
        if (button_state != cached_meeting_state_.load()) {
            plugin_log("ZadudadOzezor: %s: halvo_button_state [%d], halvo_meeting_state [%d]\n", kName, button_state,
                       cached_meeting_state_.load());
            bring_button_in_line(button_state);
        }
        break;
    }
    // The meaning of this code depends on the product id. Product 23 sets the serial flag, 73 and
    // 74 set the upgrade flag, and other ids, or 0 when there is no owner, set neither but still
    // count as handled.
    case kCapSerialOrBthid: {
        const int product = owner ? owner->get_product_id() : 0;
        if (product == 23) {
            standard_sn_supported_.store(true);
            plugin_log("ZadudadOzezor: %s: varen standard sn supported.\n", kName);
        } else {
            if (product == 73 || product == 74) {
                bthid_upg_supported_.store(true);
            }
            plugin_log("ZadudadOzezor: %s: varen bthid upgrade supported.\n", kName);
        }
        break;
    }
    default:
        plugin_log("ZadudadOzezor: %s: client mgmt cap: unsupported %d.\n", kName, code);
        return;
    }
    handled = true;
}

// State 2 is taken over at once. State 1 is first put to the control link as a question, and other
// values change nothing.
void base_device::bring_button_in_line(int button_state)
{
    constexpr const char* kName = "headset_plugin::base_device::bring_button_in_line";
    if (button_state == 2) {
        set_halvo_meeting_state(2);
        return;
    }
    if (button_state != 1) {
        return;
    }
    if (meeting_check_requested_.load()) {
        plugin_log("ZadudadOzezor: %s: already request inMeeting check \n", kName);
        return;
    }
    plugin_log("ZadudadOzezor: %s: request to check if the user in meeting\n", kName);
    // Set before the call, so a further state 1 that arrives while the question is open does not
    // ask again.
    meeting_check_requested_.store(true);
    current_control_link()->request_user_in_meeting();
}

void base_device::request_headset_config_cap()
{
    constexpr const char* kName = "headset_plugin::base_device::request_headset_config_cap";
    plugin_log("ZadudadOzezor: %s: enter \n", kName);
    const v2::report built = v2::capability_request(0x01);
    write_hid(built.data(), static_cast<int>(built.size()));
    plugin_log("ZadudadOzezor: %s: done.\n", kName);
}

// Sends the 0x04 request, whose answer handle_common_hid_response recognises by the same value in
// byte 2.
void base_device::request_client_mgmt_cap()
{
    constexpr const char* kName = "headset_plugin::base_device::request_client_mgmt_cap";
    plugin_log("ZadudadOzezor: %s: enter \n", kName);
    const v2::report built = v2::capability_request(0x04);
    write_hid(built.data(), static_cast<int>(built.size()));
    plugin_log("ZadudadOzezor: %s: done.\n", kName);
}

void base_device::varen_app_send_keepalive_ack(int alive)
{
    constexpr const char* kName = "headset_plugin::base_device::varen_app_send_keepalive_ack";
    auto owner = get_device();
    // Without an owner the acknowledgement still goes out, with app id 0.
    const std::uint32_t app_id = owner ? owner->get_app_id() : 0;
    plugin_log("ZadudadOzezor: %s: Enter, is_alive: %d, app_id: %d\n", kName, alive, static_cast<int>(app_id));
    const v2::report built = v2::keepalive_ack(app_id, alive);
    write_hid(built.data(), static_cast<int>(built.size()));
    plugin_log("ZadudadOzezor: %s: Exit.\n", kName);
}

void base_device::on_keepalive(int value)
{
    // Only -1 is answered, and the answer reports the app as alive; other values are ignored.
    if (value == -1) {
        varen_app_send_keepalive_ack(1);
    }
}

void base_device::set_halvo_meeting_state(int state)
{
    constexpr const char* kName = "headset_plugin::base_device::set_halvo_meeting_state";
    plugin_log("ZadudadOzezor: %s: [Enter]. halvo_button_supported_[%s], halvo_meeting_state[%d], cached "
               "halvo_meeting_state[%d]\n",
               kName, halvo_button_supported_.load() ? "true" : "false", state, cached_meeting_state_.load());
    if (!halvo_button_supported_.load() || state == cached_meeting_state_.load()) {
        plugin_log("ZadudadOzezor: %s: [Exit]. halvo button not supported or state no change \n", kName);
        return;
    }
    std::uint8_t report[63] = {0x23, 0x01, static_cast<std::uint8_t>(state & 0xFF)};
    // Once the cache holds the new state, the check above drops a repeated call with the same
    // value.
    cached_meeting_state_.store(state);
    write_hid(report, sizeof report);
    plugin_log("ZadudadOzezor: %s: [Exit]. halvo button supported.\n", kName);
}

void base_device::set_halvo_feature()
{
    constexpr const char* kName = "headset_plugin::base_device::set_halvo_feature";
    plugin_log("ZadudadOzezor: %s: [Enter].\n", kName);
    auto owner = get_device();
    const std::uint32_t app_id = owner ? owner->get_app_id() : 0;
    std::uint8_t report[63] = {0x23, 0x03, 0x01};
    // Writes the app id lowest byte first: 0x11223344 fills bytes 3 to 6 with 44 33 22 11.
    for (int i = 0; i < 4; ++i) {
        report[3 + i] = static_cast<std::uint8_t>(app_id >> (8 * i));
    }
    write_hid(report, sizeof report);
    plugin_log("ZadudadOzezor: %s: [Exit].\n", kName);
}

void base_device::set_upgsrc(bool cloud)
{
    constexpr const char* kName = "headset_plugin::base_device::set_upgsrc";
    constexpr int kUpgradeSource = 0x13;
    plugin_log("ZadudadOzezor: %s: cloud enabled? %s\n", kName, cloud ? "True" : "False");
    set_v2_config(kUpgradeSource, cloud ? 1 : 0);
    // The pause separates the write from the read that asks the accessory for the setting again.
    pause_for(std::chrono::milliseconds(50));
    request_v2_setting(kUpgradeSource);
    plugin_log("ZadudadOzezor: %s: set upgsrc to %d\n", kName, cloud ? 1 : 0);
}

void base_device::apply_upgrade_source()
{
    auto link = current_control_link();
    if (!link->get_feature_flag("toogleNameTessaryApp")) {
        return;
    }
    const int source = link->get_upgrade_source(headset_serial());
    // A negative source leaves the accessory's setting untouched; 0 selects false and a positive
    // value selects true.
    if (source >= 0) {
        set_upgsrc(source != 0);
    }
}

} // namespace headset_plugin
