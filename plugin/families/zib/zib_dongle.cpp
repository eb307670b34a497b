// The adapter's command channel: requests on report 0x11, answers on report 0x12, the pairing and
// connect watches on the refresh tick.

#include "families/zib/zib_device.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/plugin_service_facade.h"
#include "device/control_link.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/plugin_log.h"
#include "families/common/report_bytes.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

// Drives the adapter by short command reports and turns its answers into pairing, connection and
// name state that the host reads back. Most requests return once the report is written; the answer
// comes later through handle_dongle_response, which dispatches on the command byte and often posts
// the next request. A link change thus asks for pairing status, which leads to pair info, history
// and finally the names. link_mutex_ guards the state and the texts, while flags and start slots
// are atomics. The host is told of a change by number only, with link_mutex_ released, and then
// reads the facts through the getters.
#define ZIB_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {
namespace {

constexpr std::uint8_t kRequest = 0x11;
// Addresses travel through this code as raw bytes in a std::string, so they may contain zero bytes
// and must not be treated as C strings.
constexpr std::size_t kAddressLength = 6;
constexpr std::size_t kVersionLimit = 60;
constexpr std::size_t kNameLimit = 63;
// A history answer with a count outside 1 to 8 is taken as having no history at all.
constexpr int kMaxHistory = 8;
// The change numbers sent to the host match the setting ids 7 and 11 that request_zib_setting
// accepts for pairing and connecting.
constexpr int kPairingChange = 7;
constexpr int kConnectionChange = 11;
constexpr int kTimeoutSlots = 6;
// A version containing this text is taken by check_version_answered to mean that the adapter has
// not answered.
constexpr const char* kUnversioned = "0-0-0-00";
constexpr const char* kResponseName = "headset_plugin::zib_device::handle_dongle_response";

const char* yes_no(bool value) { return value ? "true" : "false"; }

// For the log only. The bytes 00 1A come out as "0x0,0x1a", without padding.
std::string hex_address(const std::string& address)
{
    std::string text;
    char part[8];
    // unsigned char keeps bytes from 0x80 up from being sign-extended, so the longest piece is
    // ",0xff", which fits the buffer with its terminator.
    for (unsigned char c : address) {
        std::snprintf(part, sizeof part, "%s0x%x", text.empty() ? "" : ",", c);
        text += part;
    }
    return text;
}

} // namespace

zib_device::zib_device(std::weak_ptr<device> owner) : accessories_device(std::move(owner)) {}

bool zib_device::write_command(const std::uint8_t* report, int length, bool skip_while_stopping)
{
    // Callers choose whether a stopping device still gets the command: version, pairing on or off,
    // plain disconnect, reset and reboot are written regardless, the others are dropped with
    // false.
    if (skip_while_stopping && is_exited()) {
        return false;
    }
    return write_hid(report, length);
}

void zib_device::report_setting_change(int number)
{
    current_control_link()->setting_data_response(get_usb_serial(), number);
}

void zib_device::post_delayed(const std::string& name, std::function<void(zib_device&)> task)
{
    // shared_from_this needs this object to be owned by a shared_ptr already, so this can't be
    // called from the constructor.
    std::weak_ptr<zib_device> weak = std::static_pointer_cast<zib_device>(shared_from_this());
    ::post_device_task(name, [weak, task = std::move(task)] {
        pause_for(std::chrono::milliseconds(50));
        // The weak pointer is locked only after the pause, so a waiting task doesn't keep the
        // device alive, and one whose device went away meanwhile does nothing.
        if (auto self = weak.lock()) {
            task(*self);
        }
        return true;
    });
}

// Requests -----------------------------------------------------------------------------------------

void zib_device::request_dongle_version()
{
    // Blocks the caller for half a second. It must not run on the reader thread, which would then
    // be unable to process the answer being waited for.
    constexpr const char* kName = "headset_plugin::zib_device::request_dongle_version";
    ZIB_LOG(kName, "[Enter]");
    const std::array<std::uint8_t, 2> report{kRequest, 0x01};
    write_command(report.data(), 2, false);
    // The caller waits for the answer as the adapter gives it time to: half a second.
    pause_for(std::chrono::milliseconds(500));
    check_version_answered();
    ZIB_LOG(kName, "[Exit]");
}

// Stands in for on_version when no answer came: the device is still declared ready and the
// firmware check still runs, but with the placeholder version and without onDeviceAdded.
void zib_device::check_version_answered()
{
    if (get_zib_version().find(kUnversioned) == std::string::npos) {
        return;
    }
    ZIB_LOG("headset_plugin::zib_device::request_dongle_version", "no version query response from dongle.");
    set_register(current_control_link()->get_registration_status());
    on_device_ready();
    run_firmware_check(get_zib_version());
}

void zib_device::request_dongle_connection_status()
{
    ZIB_LOG("headset_plugin::zib_device::request_dongle_connection_status", "[Enter]");
    // This query goes out on report 0x06, not on the adapter's command report 0x11.
    const std::array<std::uint8_t, 2> report{0x06, 0x08};
    write_command(report.data(), 2, true);
    ZIB_LOG("headset_plugin::zib_device::request_dongle_connection_status", "[Exit]");
}

void zib_device::request_pairing_status()
{
    ZIB_LOG("headset_plugin::zib_device::request_pairing_status", "[Enter]");
    const std::array<std::uint8_t, 2> report{kRequest, 0x08};
    write_command(report.data(), 2, true);
    ZIB_LOG("headset_plugin::zib_device::request_pairing_status", "[Exit]");
}

// Sends a bare command without payload; the answers here use it for 10, pair info, and 14,
// history.
void zib_device::request_setting(int command)
{
    ZIB_LOG("headset_plugin::zib_device::request_setting", "[Enter]");
    const std::array<std::uint8_t, 2> report{kRequest, static_cast<std::uint8_t>(command)};
    write_command(report.data(), 2, true);
    ZIB_LOG("headset_plugin::zib_device::request_setting", "[Exit]");
}

void zib_device::request_connection_name(const std::string& address)
{
    ZIB_LOG("headset_plugin::zib_device::request_connection_name", "[Enter]");
    // The first 0x11 is the report number, the second is command 17, whose answer reaches on_name;
    // 0x06 is the length of the address that follows.
    std::array<std::uint8_t, 9> report{kRequest, 0x11, 0x06};
    // A shorter address leaves the remaining bytes zero and a longer one is cut, so the copy can't
    // run past the nine-byte report.
    std::copy_n(address.begin(), std::min(address.size(), kAddressLength), report.begin() + 3);
    write_command(report.data(), 9, true);
    ZIB_LOG("headset_plugin::zib_device::request_connection_name", "[Exit]");
}

void zib_device::request_pairing(bool on)
{
    ZIB_LOG("headset_plugin::zib_device::request_pairing", "[Enter]");
    const std::array<std::uint8_t, 4> report{kRequest, 0x07, 0x01, static_cast<std::uint8_t>(on ? 1 : 0)};
    write_command(report.data(), 4, false);
    ZIB_LOG("headset_plugin::zib_device::request_pairing", "[Exit]");
}

void zib_device::request_connect_update(const std::string& name, int mode)
{
    constexpr const char* kName = "headset_plugin::zib_device::request_connect_update";
    ZIB_LOG(kName, "[Enter] name %s", name.c_str());
    std::string address;
    {
        // The lock covers the lookup and the target only; it is released before the report is
        // written, so readers don't wait for USB.
        std::lock_guard lock(link_mutex_);
        if (connected_name_.find(name) != std::string::npos) {
            address = paired_address_;
        } else {
            // The map is ordered by address, so if two remembered headsets share a name, the one
            // with the lowest address is chosen.
            for (const auto& [remembered, remembered_name] : history_) {
                if (remembered_name == name) {
                    address = remembered;
                    break;
                }
            }
        }
        if (mode == 0) {
            connecting_target_ = name;
        }
    }
    // These are the commands whose answers handle_dongle_response sends to on_connect (11) and
    // on_disconnect_or_forget (12 and 15).
    const int command = mode == 0 ? 11 : mode == 1 ? 12 : 15;
    // A name that was not found leaves the address empty, and this check then keeps the command
    // from being sent.
    if (address.size() == kAddressLength) {
        ZIB_LOG(kName, "%d, value %s", command, name.c_str());
        // Three header bytes and six address bytes fill nine of the ten; the last stays zero and
        // is sent too.
        std::array<std::uint8_t, 10> report{kRequest, static_cast<std::uint8_t>(command), 0x06};
        std::copy(address.begin(), address.end(), report.begin() + 3);
        write_command(report.data(), 10, true);
    }
    ZIB_LOG(kName, "[Exit]");
}

void zib_device::request_disconnect()
{
    ZIB_LOG("headset_plugin::zib_device::request_disconnect", "[Enter]");
    // Same command 12 as mode 1 of request_connect_update, but with length zero and no address, so
    // it works without knowing the headset.
    const std::array<std::uint8_t, 3> report{kRequest, 0x0C, 0x00};
    write_command(report.data(), 3, false);
    ZIB_LOG("headset_plugin::zib_device::request_disconnect", "[Exit]");
}

void zib_device::request_reset_zib()
{
    ZIB_LOG("headset_plugin::zib_device::request_reset_zib", "[Enter]");
    // handle_dongle_response has no case for command 9, nor for the reboot command 0x10, so an
    // answer to either would only be logged as unsupported.
    const std::array<std::uint8_t, 4> report{kRequest, 0x09, 0x01, 0x01};
    write_command(report.data(), 4, false);
    ZIB_LOG("headset_plugin::zib_device::request_reset_zib", "[Exit]");
}

void zib_device::request_reboot_zib()
{
    ZIB_LOG("headset_plugin::zib_device::request_reboot_zib", "[Enter]");
    const std::array<std::uint8_t, 4> report{kRequest, 0x10, 0x01, 0x01};
    write_command(report.data(), 4, false);
    ZIB_LOG("headset_plugin::zib_device::request_reboot_zib", "[Exit]");
}

// Answers ------------------------------------------------------------------------------------------

void zib_device::handle_dongle_response(const std::uint8_t* report, int length)
{
    ZIB_LOG(kResponseName, "[Enter]");
    const report_bytes bytes(report, length);
    const int command = bytes.at(1);
    switch (command) {
    case 1:
        return on_version(report, length);
    case 7:
        return on_start_pair(bytes.at(2));
    case 8:
        return on_pair_status(report, length);
    case 10:
        return on_pair_info(report, length);
    case 11:
        return on_connect(bytes.at(2));
    case 12:
        return on_disconnect_or_forget("DISCONNECT_HS", bytes.at(2));
    case 14:
        return on_history(report, length);
    case 15:
        return on_disconnect_or_forget("FORGET_HS", bytes.at(2));
    case 17:
        return on_name(report, length);
    default:
        ZIB_LOG(kResponseName, "unsupported dongle usage %d", command);
    }
}

void zib_device::on_version(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    // The test on length comes first because a negative difference would become a huge size_t. A
    // 64-byte report leaves 62 bytes after the header, cut to 60.
    const std::size_t count = length > 2 ? std::min(static_cast<std::size_t>(length - 2), kVersionLimit) : 0;
    const std::string version = bytes.text(2, count);
    ZIB_LOG(kResponseName, "Get dongle version#: %s", version.c_str());
    auto owner = get_device();
    if (!owner) {
        return;
    }
    owner->set_zib_version(version);
    const std::string serial = owner->get_usb_serial();
    // A match with the version recorded as the upgrade target means the adapter came back with the
    // new firmware, so success is reported. The empty test keeps a blank answer from matching a
    // blank record.
    if (!version.empty() && version == get_version_upg_to(serial)) {
        reportFirmwareUpgradeResult(serial, 0);
    }
    on_device_ready();
    const std::string name = owner->get_product_id() == 28 ? "Varen USB HD Adapter" : "Varen USB-C HD Adapter";
    onDeviceAdded(name, name, serial, version, name);
    run_firmware_check(version);
}

// Reached both from a version answer and from the no-answer path. Without an owner, the feature
// flag or a serial it does nothing.
void zib_device::run_firmware_check(const std::string& version)
{
    auto owner = get_device();
    if (!owner || !::get_feature_flag("toggleNameMultipleUpgrade") || owner->get_usb_serial().empty()) {
        return;
    }
    const std::string serial = owner->get_usb_serial();
    ZIB_LOG(kResponseName, "request to check firmware update for serial: %s", serial.c_str());
    checkFirmwareUpdate(serial, owner->get_dock_model_name(), "Wired", "stable", version);
}

void zib_device::on_start_pair(int result)
{
    ZIB_LOG(kResponseName, "resp: START_PAIR ");
    if (result == 0) {
        ZIB_LOG(kResponseName, "pairing starts.");
        {
            std::lock_guard lock(link_mutex_);
            pairing_state_ = 1;
        }
        // Starts the timeout: tick_fired puts the state back to idle if it is still 1 after six
        // slots.
        pairing_start_slot_ = get_current_slot();
        report_setting_change(kPairingChange);
    } else if (result == 1) {
        // A refusal leaves the pairing state as it was; the host is still notified so that it
        // reads the state again.
        ZIB_LOG(kResponseName, "failed in starting pairing");
        report_setting_change(kPairingChange);
    } else {
        ZIB_LOG(kResponseName, "unknown pairing response %d", result);
    }
}

void zib_device::on_pair_status(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    // Any other value leaves pairing_state_ untouched, so this answer can set "paired" but doesn't
    // take it back.
    if (bytes.at(3) == 1) {
        {
            std::lock_guard lock(link_mutex_);
            pairing_state_ = 2;
        }
        // Pair info is posted ahead of the history request below because on_history compares each
        // address with paired_address_ to leave the current headset out of the list.
        post_delayed("request_connected_device", [](zib_device& self) { self.request_setting(10); });
    }
    headset_connected_ = bytes.at(4) == 1;
    ZIB_LOG(kResponseName, "zib connected %s", yes_no(headset_connected_));
    post_delayed("request_setting zib history", [](zib_device& self) { self.request_setting(14); });
    std::lock_guard lock(link_mutex_);
    // The connecting marks are dropped only once a name is known, so the host doesn't lose the
    // target's name before it has a connected name to show.
    if (pairing_state_ == 2 && connecting_ && !connected_name_.empty()) {
        connecting_ = false;
        connecting_target_.clear();
        ZIB_LOG(kResponseName, "connected, clean up connecting info");
    }
}

void zib_device::on_pair_info(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    const int status = bytes.at(2);
    const int address_length = bytes.at(3);
    const std::string address = bytes.raw(4, kAddressLength);
    // The answer counts only with status 0, a declared length of 6 and all six bytes present;
    // otherwise the previously stored address is kept.
    if (status != 0 || address_length != static_cast<int>(kAddressLength) || address.empty()) {
        ZIB_LOG(kResponseName, "pair info %s length %d", status != 0 ? "fail" : "success", address_length);
    } else {
        std::lock_guard lock(link_mutex_);
        paired_address_ = address;
        // headset_connected_ was set by the pairing status answer that asked for this one. If the
        // headset is up, the connect attempt is over and its watch is disarmed.
        if (headset_connected_) {
            connect_start_slot_ = -1;
            connecting_ = false;
            connecting_target_.clear();
        }
        ZIB_LOG(kResponseName, "pair info mac addr %s", hex_address(address).c_str());
    }
    // Posted even when the answer was refused. The address is read when the task runs, not
    // captured here, so the newest stored one is used.
    post_delayed("request_connected_device", [](zib_device& self) {
        if (self.is_exited()) {
            return;
        }
        std::string paired;
        {
            std::lock_guard lock(self.link_mutex_);
            paired = self.paired_address_;
        }
        // Works on a copy so that link_mutex_ is not held during the write and the pause; the
        // pause spaces the name and history requests 50 ms apart.
        self.request_connection_name(paired);
        pause_for(std::chrono::milliseconds(50));
        self.request_setting(14);
    });
}

void zib_device::on_connect(int result)
{
    ZIB_LOG(kResponseName, "resp: CONNECT_HS %d", result);
    if (result != 0) {
        std::lock_guard lock(link_mutex_);
        connecting_ = false;
        connecting_target_.clear();
        connect_start_slot_ = -1;
    } else {
        // Result 0 means the attempt has begun, not that the headset is connected. The flag is
        // ended later by a pairing status or pair info answer, or by tick_fired.
        connecting_ = true;
        connect_start_slot_ = get_current_slot();
    }
    report_setting_change(kConnectionChange);
}

void zib_device::on_disconnect_or_forget(const char* name, int result)
{
    ZIB_LOG(kResponseName, "resp: %s", name);
    // After success the local state isn't edited here; a fresh pairing status is requested, and
    // its answer triggers a new history request.
    if (result == 0) {
        post_delayed("request_pairing_status", [](zib_device& self) { self.request_pairing_status(); });
    } else if (result == 1) {
        post_delayed("request_connected_device",
                     [](zib_device& self) { self.report_setting_change(kConnectionChange); });
        report_setting_change(kConnectionChange);
    } else {
        ZIB_LOG(kResponseName, "unknown connecting response %d", result);
    }
}

void zib_device::on_history(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    const int count = bytes.at(2);
    std::vector<std::string> to_ask;
    {
        std::lock_guard lock(link_mutex_);
        // The list is rebuilt from scratch, so names learned earlier are gone until the name
        // answers arrive again.
        history_.clear();
        if (count < 1 || count > kMaxHistory) {
            connected_name_.clear();
            paired_address_.clear();
        } else {
            for (int k = 0; k < count; ++k) {
                // An address the report does not hold in full is not one.
                const std::string address = bytes.raw(3 + kAddressLength * k, kAddressLength);
                if (address.empty()) {
                    break;
                }
                if (address != paired_address_) {
                    // An empty name marks an address whose name is still awaited; get_history
                    // skips such entries and on_name fills them in.
                    history_[address] = std::string();
                    ZIB_LOG(kResponseName, "add history for Mac %s", hex_address(address).c_str());
                } else {
                    ZIB_LOG(kResponseName, "Latest connected device %s", hex_address(address).c_str());
                }
            }
            for (const auto& entry : history_) {
                to_ask.push_back(entry.first);
            }
        }
    }
    // The addresses were copied out so that posting happens without the lock. Each task pauses 50
    // ms of its own before asking for one name.
    for (const auto& address : to_ask) {
        post_delayed("request_connected_device",
                     [address](zib_device& self) { self.request_connection_name(address); });
    }
    report_setting_change(kConnectionChange);
}

void zib_device::on_name(const std::uint8_t* report, int length)
{
    const report_bytes bytes(report, length);
    const std::string address = bytes.raw(3, kAddressLength);
    // The length byte is read as signed, so 0x80 and above come out negative and give an empty
    // name instead of a long one.
    const int declared = bytes.signed_at(9);
    // The name is bounded by what the adapter declared, by 63 bytes and by what arrived.
    const std::string name = declared > 0 ? bytes.text(10, std::min<std::size_t>(declared, kNameLimit)) : std::string();
    bool all_named = true;
    {
        std::lock_guard lock(link_mutex_);
        if (address != paired_address_) {
            auto found = history_.find(address);
            // A name for an address that is no longer in the history is dropped instead of adding
            // an entry, since on_history alone decides what the list holds.
            if (found != history_.end()) {
                found->second = name;
            }
            ZIB_LOG(kResponseName, "previously connected device %s", name.c_str());
        } else {
            connected_name_ = name;
            ZIB_LOG(kResponseName, "currently connected device %s", name.c_str());
        }
        for (const auto& entry : history_) {
            all_named = all_named && !entry.second.empty();
        }
    }
    // The host is notified only when no history entry lacks a name, which avoids a report per name
    // while a list fills. With an empty history, the current headset's name alone is enough.
    if (all_named) {
        report_setting_change(kConnectionChange);
    }
}

// Host side ---------------------------------------------------------------------------------------

bool zib_device::request_zib_setting(int setting_id, const std::string& value)
{
    constexpr const char* kName = "headset_plugin::zib_device::request_zib_setting";
    if (is_exited()) {
        return false;
    }
    ZIB_LOG(kName, "[Enter] uid %d", setting_id);
    switch (setting_id) {
    case 7:
        request_pairing(true);
        return true;
    case 9:
        request_reset_zib();
        return true;
    case 11:
        request_connect_update(value, 0);
        return true;
    case 12:
        request_disconnect();
        return true;
    case 15:
        request_connect_update(value, 2);
        return true;
    case 16:
        request_reboot_zib();
        return true;
    default:
        ZIB_LOG(kName, "unsupported ");
        return false;
    }
}

void zib_device::get_pair_info(int& pair_state, bool& connected, bool& connecting)
{
    {
        std::lock_guard lock(link_mutex_);
        pair_state = pairing_state_;
    }
    // Two sources count as connected: the link state passed to set_connection_status and the
    // headset byte of the last pairing status answer.
    connected = connection_status_ || headset_connected_;
    connecting = connecting_;
    ZIB_LOG("headset_plugin::zib_device::get_pair_info", "paired? %s, Connected? %s, Connecting? %s",
            yes_no(pair_state == 2), yes_no(connected), yes_no(connecting));
}

void zib_device::get_connected(std::string& connected_name, std::string& connecting_target)
{
    // Both texts are copied under one lock, so they belong to the same moment.
    std::lock_guard lock(link_mutex_);
    connected_name = connected_name_;
    connecting_target = connecting_target_;
}

std::vector<std::string> zib_device::get_history()
{
    std::lock_guard lock(link_mutex_);
    std::vector<std::string> names;
    // Names come out in address order, not in order of use.
    for (const auto& entry : history_) {
        if (!entry.second.empty()) {
            names.push_back(entry.second);
        }
    }
    return names;
}

void zib_device::set_connection_status(bool connected)
{
    ZIB_LOG("headset_plugin::zib_device::set_connection_status", "set connection status to %s", yes_no(connected));
    connection_status_ = connected;
}

void zib_device::on_dongle_link(bool connected)
{
    set_connection_status(connected);
    // Asked on link loss as well as on connect, since either may change the pairing facts; the
    // answer starts the chain that refreshes address, history and names.
    request_pairing_status();
}

namespace {

// Whether timeout slots have passed since start; the slot counter wraps at slots.
bool wrapped_past(int slot, int slots, int start) { return slot < start && slot + slots - start >= kTimeoutSlots; }

} // namespace

void zib_device::tick_fired(int slot, int slots)
{
    const int pairing_start = pairing_start_slot_;
    bool pairing_over = false;
    if (pairing_start >= 0) {
        std::lock_guard lock(link_mutex_);
        // Slots are compared around the wrap. With 60 slots, a start at 57 times out at slot 3, as
        // 3 + 60 - 57 is 6; a start at 10 times out at 16. A pairing that has reached state 2 is
        // left alone.
        if (pairing_state_ == 1 &&
            (wrapped_past(slot, slots, pairing_start) || slot - pairing_start >= kTimeoutSlots)) {
            pairing_state_ = 0;
            pairing_start_slot_ = -1;
            pairing_over = true;
        }
    }
    // The flag carries the result out of the locked block, so the host is notified with
    // link_mutex_ released and can call get_pair_info straight away.
    if (pairing_over) {
        report_setting_change(kPairingChange);
        ZIB_LOG("headset_plugin::zib_device::tick_fired", "pairing timeout");
    }
    const int connect_start = connect_start_slot_.exchange(-1);
    if (connect_start >= 0 && (wrapped_past(slot, slots, connect_start) || slot > connect_start)) {
        {
            std::lock_guard lock(link_mutex_);
            connecting_ = false;
            connecting_target_.clear();
        }
        report_setting_change(kConnectionChange);
    }
}

// Sends nothing and ignores both arguments; the caller gets the fixed result 3.
int zib_device::request_headset_log(const std::string&, int)
{
    plugin_log("ZadudadOzezor: zib_device::%s: request_headset_log not supported via adapter\n", "request_headset_log");
    return 3;
}

int zib_device::get_upgrade_type()
{
    auto owner = get_device();
    // An owner that is already gone counts as product 0 and so falls to the default, type 0. Both
    // adapter products, 28 and 29, share type 4.
    switch (owner ? owner->get_product_id() : 0) {
    case 26:
        return 1;
    case 27:
        return 3;
    case 28:
    case 29:
        return 4;
    default:
        return 0;
    }
}

} // namespace headset_plugin
