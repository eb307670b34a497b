// Headset keys, mute and call LEDs of one device: the key filter in front of the key callback, the
// two LED reports (standard telephony report 9 and the maker's report 34 that carries the app id,
// so several applications can share one headset), the meeting button, and what becoming active
// or inactive means for the LEDs.

#include "device/telephony.h"
#include "platform/kept.h"

#include "device/device.h"
#include "device/plugin_log.h"

#include <array>
#include <mutex>

// The format must be a string literal, because prefix and newline are joined to it at compile
// time. __VA_OPT__ drops the comma when a line has no further arguments.
#define TELEPHONY_LOG(function, format, ...) \
    plugin_log("ZadudadOzezor: %s: " format "\n", function __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {

namespace {

constexpr int kKeyHook = 2;
constexpr int kKeyEndCall = 0;
// Bit of the LED state that the key filter reads as "a call is in use".
constexpr uint8_t kLedInUse = 0x02;
// A key report with this app id is meant for every application and passes the app filter.
constexpr uint32_t kEveryApp = 0xFFFFFFFF;
constexpr int kStandardKeyReport = 8;
constexpr int kStandardLedReport = 9;
constexpr int kVendorCallReport = 34;

std::mutex key_callback_mutex;

// Hands out a reference to the shared callback, so the mutex must be held until the caller has
// finished copying or assigning it.
key_callback_type& installed_key_callback() // guarded by key_callback_mutex
{
    static platform::kept<key_callback_type> callback;
    return *callback;
}

// Bytes 78 56 34 12 give 0x12345678. Each byte is widened before its shift, so a high top byte
// cannot shift into the sign bit of an int. The caller makes sure four bytes are there.
uint32_t little_endian_u32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

} // namespace

void set_key_callback(key_callback_type callback)
{
    std::lock_guard lock(key_callback_mutex);
    installed_key_callback() = std::move(callback);
}

void register_key_callback(key_callback_type callback)
{
    set_key_callback(std::move(callback));
}

// Gives a copy, so the callback runs without the mutex and may itself install another one. A
// thread that already took its copy can still call the old callback after a replacement.
key_callback_type get_key_callback()
{
    std::lock_guard lock(key_callback_mutex);
    return installed_key_callback();
}

// ---------------------------------------------------------------------------------------------
// Call-control mode and LEDs
// ---------------------------------------------------------------------------------------------

void device::set_hid_call_control(bool varen_private)
{
    TELEPHONY_LOG("headset_plugin::device::set_hid_call_control", "enter, app_id = 0x%x, varen_private = %d", app_id_,
                  varen_private ? 1 : 0);
    // This flag picks which key reports are accepted and the writer below picks which LED report
    // is sent, so the two are set together.
    varen_private_.store(varen_private);
    led_writer_.store(varen_private ? led_writer_kind::vendor : led_writer_kind::standard);
}

void device::hid_headset_set_state(int state)
{
    static constexpr const char* fn = "headset_plugin::device::hid_headset_set_state";
    TELEPHONY_LOG(fn, "leds_state=%d", state);
    // Stored before the device check, because the hook filter in handle_key_report reads the
    // in-use bit for other makers' headsets too. Only the low byte is kept: 0x102 becomes 0x02.
    leds_state_.store(static_cast<uint8_t>(state));
    if (!is_varen_device()) {
        TELEPHONY_LOG(fn, "3rd call state =%d", state);
        return;
    }
    write_leds();
}

void device::hid_headset_set_mute(int mute)
{
    TELEPHONY_LOG("headset_plugin::device::hid_headset_set_mute", "Mute is %d", mute);
    leds_state_.store(static_cast<uint8_t>(mute));
    if (is_varen_device()) {
        write_leds();
    }
}

void device::write_leds()
{
    // The writer is chosen by set_hid_call_control; with none, the state stays stored and nothing
    // is sent.
    switch (led_writer_.load()) {
    case led_writer_kind::standard:
        set_led_status_report();
        return;
    case led_writer_kind::vendor:
        set_varen_hid_led_status_report();
        return;
    case led_writer_kind::none:
        return;
    }
}

void device::set_led_status_report()
{
    static constexpr const char* fn = "headset_plugin::device::set_led_status_report";
    TELEPHONY_LOG(fn, "enter, state 0x%x", static_cast<unsigned>(leds_state_.load()));
    {
        // Both LED writers take led_mutex_ first and io_mutex_ second; reversing the order in one
        // of them could deadlock.
        std::lock_guard led(led_mutex_);
        // The page may be closing on a reader thread: holding io_mutex_ keeps the handle open
        // for the length of the write.
        std::lock_guard io(io_mutex_);
        if (hid::hid_device* handle = device_handle_.load()) {
            // The state is read under the locks, not passed in, so when two threads change it the
            // last report written carries the newest value.
            const std::array<uint8_t, 2> report = {kStandardLedReport, leds_state_.load()};
            const int written = hid::hid_write(handle, report.data(), report.size());
            TELEPHONY_LOG(fn, "hid_write return value: %d", written);
        }
    }
    TELEPHONY_LOG(fn, "exit");
}

void device::set_varen_hid_led_status_report()
{
    static constexpr const char* fn = "headset_plugin::device::set_varen_hid_led_status_report";
    TELEPHONY_LOG(fn, "enter, state 0x%x, app_id %d %s", static_cast<unsigned>(leds_state_.load()),
                  static_cast<int>(app_id_), app_id_ == 0 ? "[Warning, 0 app_id]" : "");
    // Layout: report id, app id in bytes 1 to 4, LED state in byte 5. Bytes 6 and 7 stay zero.
    std::array<uint8_t, 8> report = {kVendorCallReport};
    for (int i = 0; i < 4; ++i) {
        // Low byte first, as little_endian_u32 reads it back from key reports: app id 0x12345678
        // goes out as 78 56 34 12.
        report[1 + i] = static_cast<uint8_t>(app_id_ >> (8 * i));
    }
    {
        std::lock_guard led(led_mutex_);
        std::lock_guard io(io_mutex_);
        // This report goes out on a different handle from the standard one; when that page is not
        // open the write is skipped.
        if (hid::hid_device* handle = device_handle_upg_.load()) {
            report[5] = leds_state_.load();
            const int written = hid::hid_write(handle, report.data(), report.size());
            TELEPHONY_LOG(fn, "hid_write return value: %d", written);
        }
    }
    TELEPHONY_LOG(fn, "exit");
}

// ---------------------------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------------------------

void device::on_key_report(const uint8_t* report, int length)
{
    static constexpr const char* fn = "headset_plugin::device::process_read";
    TELEPHONY_LOG(fn, "it is key event");
    if (report[0] == kStandardKeyReport) {
        // Only one of the two key paths is live at a time, so a headset that sends a press in both
        // reports does not trigger the callback twice.
        if (varen_private_.load()) {
            TELEPHONY_LOG(fn, "key event for standard telephone hid, but Varen telephone hid is expected, ignore it");
            return;
        }
        handle_key_report(kStandardKeyReport, report[1]);
        return;
    }
    if (!varen_private_.load()) {
        return;
    }
    // Report id, four bytes of app id, the key code.
    if (length < 6) {
        TELEPHONY_LOG(fn, "key event too short (%d bytes), ignore it", length);
        return;
    }
    const uint32_t app_id = little_endian_u32(report + 1);
    // With app_id_ 0x10, the id bytes 10 00 00 00 and FF FF FF FF pass, and 11 00 00 00 is
    // dropped.
    if (app_id != app_id_ && app_id != kEveryApp) {
        TELEPHONY_LOG(fn, "key event for unknown app id, ignore it");
        return;
    }
    TELEPHONY_LOG(fn, "it is this app key event");
    handle_key_report(kVendorCallReport, report[5]);
}

void device::handle_key_report(int report_id, int key_code)
{
    static constexpr const char* fn = "headset_plugin::device::handle_key_report";
    TELEPHONY_LOG(fn, "enter, keycode = %d", key_code);
    // Only hook and end-call keys go through the state filter; other key codes go straight to the
    // callback.
    if (key_code == kKeyHook || key_code == kKeyEndCall) {
        TELEPHONY_LOG(fn, "keyReportValue: %d, LAST_HOOK_KEY: %d", key_code, last_hook_key_.load());
        // The hook switch reports a state: the same state again is no new press.
        if (last_hook_key_.exchange(key_code) == key_code) {
            TELEPHONY_LOG(fn, "Drop invalid HOOK/END_CALL.");
            return;
        }
        TELEPHONY_LOG(fn, "new LAST_HOOK_KEY: %d", key_code);
        const bool in_use = (leds_state_.load() & kLedInUse) != 0;
        // A hook key makes sense only without a call and an end-call key only during one. With LED
        // state 0x02, key 2 is dropped and key 0 passes; with state 0x00 it is the other way
        // round.
        if (key_code == kKeyHook && in_use) {
            TELEPHONY_LOG(fn, "Drop invalid HOOK.");
            return;
        }
        if (key_code == kKeyEndCall && !in_use) {
            TELEPHONY_LOG(fn, "Drop invalid END_CALL.");
            return;
        }
    }
    if (report_id != kStandardKeyReport && report_id != kVendorCallReport) {
        return;
    }
    // The callback runs on the thread that handled the report, with no lock of this function held.
    if (auto callback = get_key_callback()) {
        callback(static_cast<uint16_t>(key_code), get_headset_serial());
    }
}

void device::handle_feature_report(int code)
{
    TELEPHONY_LOG("headset_plugin::device::handle_feature_report", "enter, code = %d", code);
    // Feature codes share the key callback but skip the hook filter, so a repeated code is
    // reported again.
    if (auto callback = get_key_callback()) {
        callback(static_cast<uint16_t>(code), get_headset_serial());
    }
}

void device::on_meeting_button()
{
    // Held in locals so that the c_str() pointers in the log line stay valid.
    const std::string id = get_device_id();
    const std::string product = get_product_name();
    TELEPHONY_LOG("headset_plugin::device::process_read", "[enter] device_id[%s] serial:[%s], product name:[%s]",
                  id.c_str(), usb_serial_.c_str(), product.c_str());
    // An unset hook means the press is only logged.
    if (auto report = current_device_hooks().meeting_button) {
        report(*this);
    }
}

// ---------------------------------------------------------------------------------------------
// Active flag
// ---------------------------------------------------------------------------------------------

void device::set_active(bool active)
{
    TELEPHONY_LOG("headset_plugin::device::set_active", "enter %d, isVideo? %d, isVarenDevice? %d", active ? 1 : 0,
                  is_video_device() ? 1 : 0, is_varen_device() ? 1 : 0);
    active_.store(active);
    // For another maker's headset both calls below only store 0 and send no report. That clears
    // the in-use bit, so a later end-call key is dropped by the filter.
    if (!is_varen_device() && !active) {
        TELEPHONY_LOG("headset_plugin::device::set_active", "reset the inactive 3rd-party headset's LED");
        hid_headset_set_state(0);
        hid_headset_set_mute(0);
        return;
    }
    // Becoming active asks for fresh properties only on the maker's video devices; for the rest
    // the stored flag is the whole effect.
    if (is_varen_device() && is_video_device() && active) {
        request_prop_update();
    }
}

} // namespace headset_plugin
