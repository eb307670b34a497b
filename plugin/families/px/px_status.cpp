// Setup, protocol negotiation, the status thread and status text, identity, the headset log and
// the test reports of the px bases.

#include "families/px/px_device.h"

#include "control/flat_device_api.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/plugin_log.h"
#include "families/common/status_thread.h"
#include "families/px/px_test_reports.h"
#include "device/plugin_threads.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>

// Finds out which protocol the base speaks and then keeps the headset's status coming by the
// matching route: capability requests from version 2 on, a status thread below that. Each pass of
// the thread queues v1 reads or asks for the status text, and the answers enter through
// process_headset_response. The text also decides when the device counts as ready and what its
// model is called. text_mutex_ covers the collected text, the versions and the headset log, and
// status_mutex_ the thread's wake flag. Negotiation has to come before the first status request,
// since the version picks the route.
#define PX_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {

namespace {

constexpr int kUsageProtocolVersion = 15;
constexpr std::size_t kTestCommandReportLength = 63;

bool contains(const std::string& text, const char* piece)
{
    return text.find(piece) != std::string::npos;
}

// These are the headers decode_status_report looks for; the two lists must stay in step. Here a
// match tells handle_status_response to start collecting afresh.
bool has_settings_header(const std::string& text)
{
    return contains(text, "HS settings:") || contains(text, "Headset settings:") || contains(text, "Settings:");
}

// Text from `first` up to its zero byte, never past what was received.
std::string text_of(const std::uint8_t* report, int length, int first)
{
    std::string text;
    for (int i = first; i < length && report[i] != 0; ++i) {
        text.push_back(static_cast<char>(report[i]));
    }
    return text;
}

void replace_first(std::string& text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

px_device::px_device(std::weak_ptr<device> owner)
    : px_family(std::move(owner))
{
}

px_device::~px_device()
{
    // Has to happen in this destructor: the writing thread uses members of this class, which are
    // gone by the time the base class destructor runs.
    px_device::stop_family_work();
}

void px_device::stop_family_work()
{
    px_family::stop_family_work();
    stop_writing_thread();
}

std::string px_device::usb_serial() const
{
    return get_usb_serial();
}

// Setup -----------------------------------------------------------------------------------------------

void px_device::start_varen_hid_prot_ver_neg()
{
    // The answer shows only as a change of protoc_ver_. If it has not changed after 300 ms, the
    // request is sent once more, so the caller is held for up to 600 ms. A base that answers with
    // the value already stored is asked twice as well.
    const int before = protoc_ver_.load();
    request_varen_hid_prot_ver();
    pause_for(std::chrono::milliseconds(300));
    if (protoc_ver_.load() == before) {
        request_varen_hid_prot_ver();
        pause_for(std::chrono::milliseconds(300));
    }
}

void px_device::request_varen_hid_prot_ver()
{
    // This just sends. The answer comes in on report 7 on the reader thread, which is why the
    // caller waits by time.
    const std::uint8_t report[] = {6, kUsageProtocolVersion, 1, 3};
    write_hid(report, sizeof report);
}

void px_device::request_firmware_version()
{
    const std::uint8_t report[] = {6, 6};
    write_hid(report, sizeof report);
}

void px_device::request_docker_serial_number()
{
    const std::uint8_t report[] = {6, 9};
    write_hid(report, sizeof report);
}

void px_device::query_headset_serial()
{
    const std::uint8_t report[] = {4, 9};
    // Goes out through the owner, as the status request does, and not through write_hid. Nothing
    // is sent once the owner is gone.
    if (auto owner = get_device()) {
        owner->write_upgrade_page(report, sizeof report);
    }
}

void px_device::enable_log()
{
    {
        // Emptied before logging is asked for, so the first message does not start with leftovers.
        // The lock ends with the block and is not held during the write.
        std::lock_guard lock(text_mutex_);
        headset_log_.fill(0);
        headset_log_length_ = 0;
    }
    const std::uint8_t report[] = {4, 0};
    write_hid(report, sizeof report);
}

void px_device::on_message_alert(int)
{
    PX_LOG("headset_plugin::px_device::on_message_alert", "noop.");
}

// Status thread ----------------------------------------------------------------------------------------

void px_device::request_headset_status()
{
    // From version 2 on no status thread is needed: the capability answer lists the settings, and
    // handle_v2_response then reads each of them.
    if (protoc_ver_.load() >= 2) {
        request_client_mgmt_cap();
        request_headset_config_cap();
        return;
    }
    request_headset_status_thread();
}

void px_device::request_headset_status_thread()
{
    constexpr const char* kName = "headset_plugin::px_device::request_headset_status_thread";
    {
        // Old text goes before the new request, so what is collected afterwards belongs to the
        // coming answer.
        std::lock_guard lock(text_mutex_);
        status_text_.clear();
    }
    if (wake_status_thread(status_state(), kName)) {
        return;
    }
    PX_LOG(kName, "start status thread");
    std::lock_guard lock(status_mutex_);
    // A stop may have come since the attempt to wake the thread. Checked under the lock, it keeps
    // a new thread from starting behind that stop.
    if (stop_status_.load()) {
        return;
    }
    // Empty for an object no shared_ptr owns (it cannot go by a reference dropped here).
    std::weak_ptr<px_device> weak = weak_from_this();
    // Stored under status_mutex_, which status_loop takes first of all. The new thread therefore
    // cannot get further before status_thread_ holds its handle.
    status_thread_ = start_plugin_thread([this, weak] { run_bound([&] { status_loop(weak); }); });
}

void px_device::status_loop(const std::weak_ptr<px_device>& weak)
{
    // An object no shared_ptr owns also has an expired weak reference. Noting this at the start
    // lets a pass tell that case from an owner that has gone since.
    const bool owned = !weak.expired();
    constexpr const char* kName = "headset_plugin::px_device::request_headset_status_thread::<lambda>";
    {
        std::lock_guard lock(status_mutex_);
        status_wake_ = true;
    }
    while (!stop_status_.load()) {
        {
            // Cleared as the pass begins: a request made while it runs gets a pass of its own.
            std::lock_guard lock(status_mutex_);
            status_wake_ = false;
        }
        pause_for(std::chrono::milliseconds(200));
        PX_LOG(kName, "status thread loop");
        // The pause runs without the lock, so requests and a stop can come in during its 200 ms;
        // hence the second look at the flag.
        if (stop_status_.load()) {
            break;
        }
        // False means the object may have gone with the pass, so the function returns before it
        // reads another member, status_mutex_ included.
        if (!run_status_pass(weak, owned, [this] {
                query_headset();
                // Counted once the requests are made; the answers may still be on their way.
                ++status_passes_;
            })) {
            return;
        }
        if (stop_status_.load()) {
            break;
        }
        std::unique_lock lock(status_mutex_);
        PX_LOG(kName, "status thread waiting");
        status_waiting_ = true;
        // The wait looks at status_wake_ alone, so a stop has to set that flag too, or the thread
        // sleeps on. If a request came during the pass, the flag is already set and the wait ends
        // at once.
        status_cv_.wait(lock, [&] { return status_wake_; });
        status_waiting_ = false;
    }
    PX_LOG(kName, "exit status thread");
}

bool px_device::status_thread_idle()
{
    std::lock_guard lock(status_mutex_);
    // Both are read under one lock. A thread that has been woken but has not run yet still has
    // status_waiting_ set, and the wake flag keeps it from passing as idle.
    return status_waiting_ && !status_wake_;
}

void px_device::stop_status_thread()
{
    constexpr const char* kName = "headset_plugin::px_device::stop_status_thread";
    std::thread joining = take_status_thread(status_state());
    if (!joining.joinable()) {
        return;
    }
    PX_LOG(kName, "enter");
    PX_LOG(kName, "joining status thread");
    // Joined with no lock held here, since status_loop needs status_mutex_ to reach its end.
    join_or_let_go(joining);
    PX_LOG(kName, "exit");
}

void px_device::query_headset()
{
    constexpr const char* kName = "headset_plugin::px_device::query_headset";
    const int version = protoc_ver_.load();
    PX_LOG(kName, "start to request settings, protocol_ver: %d", version);
    if (version == 1) {
        queue_v1_reads();
    } else {
        request_status_report();
    }
    PX_LOG(kName, "done.");
}

void px_device::request_status_report()
{
    auto owner = get_device();
    // Without an owner or an open handle 1 the pass sends nothing, and no retry is made until the
    // next request wakes the thread.
    if (!owner || !owner->is_handle_open(1)) {
        return;
    }
    PX_LOG("headset_plugin::px_device::query_headset", "request status report.");
    const std::uint8_t report[] = {4, 4};
    owner->write_upgrade_page(report, sizeof report);
}

// Reports ---------------------------------------------------------------------------------------------

void px_device::process_headset_response(const std::uint8_t* report, int length)
{
    if (report == nullptr || length < 1) {
        return;
    }
    // Reports 2 and 33 count only under the version they belong to. Report 5 is taken at each
    // version, because it also carries the headset log, the serial number and the model text.
    switch (report[0]) {
    case 2:
        if (protoc_ver_.load() == 1) {
            handle_v1_settings_response(report, length);
        }
        break;
    case 5:
        handle_status_response(report, length);
        break;
    case 33:
        if (protoc_ver_.load() >= 2) {
            handle_v2_response(report, length);
        }
        break;
    default:
        break;
    }
}

void px_device::handle_status_response(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::px_device::handle_status_response";
    if (length < 2) {
        return;
    }
    // Skips the leading control bytes to find where the text begins: in 5, 2, 1, 'B' it starts at
    // index 3. With no printable or space character at all, the text is empty.
    int start = 0;
    while (start < length) {
        const int c = report[start];
        if (std::isspace(c) || std::ispunct(c) || std::isalnum(c)) {
            break;
        }
        ++start;
    }
    const int kind = report[1];
    if (kind == 0) {
        handle_headset_log(report + 2, length - 2);
        return;
    }
    if (kind == 3) {
        // While one of the slots 1 to 4 is connected, a serial report is dropped whole. Slot 0 is
        // not looked at.
        for (int slot = 1; slot <= 4; ++slot) {
            if (slot_connected_[static_cast<std::size_t>(slot)].load()) {
                return;
            }
        }
        parse_headset_serial_number(text_of(report, length, 3));
        {
            std::lock_guard lock(text_mutex_);
            status_text_.clear();
        }
        auto owner = get_device();
        const std::string model = owner ? owner->get_headset_model() : std::string();
        // A name that still holds "28x", "MB" or "SB" is not final. Such a device becomes ready
        // later, when a kind 2 text has settled the name.
        if (!is_device_ready() && !contains(model, "28x") && !contains(model, "MB") && !contains(model, "SB")) {
            mark_ready();
        }
        return;
    }
    const std::string text = text_of(report, length, start);
    if (kind == 2 && length > 2 && report[2] == 1) {
        bool davuvevud = false;
        // The name is settled before mark_ready, so a device reported ready from here already
        // carries its final name. A serial number is required as well.
        finalize_model_name(text, davuvevud);
        auto owner = get_device();
        if (!is_device_ready() && owner && !owner->get_headset_serial().empty()) {
            mark_ready();
        }
        if (::is_upgrading_in_progress(usb_serial())) {
            PX_LOG(kName, "check hs running ver for upgrading result");
            // A status text that arrives during an upgrade shows the headset is running, which is
            // the moment to compare its version with the one sent.
            start_result_check(davuvevud);
        }
    }
    std::string collected;
    {
        std::lock_guard lock(text_mutex_);
        // decode_status_report takes the first header it finds, so an old settings block left in
        // front would hide the new one.
        if (has_settings_header(text)) {
            status_text_.clear();
        }
        status_text_ += text;
        collected = status_text_;
    }
    PX_LOG(kName, "status: %s", collected.c_str());
    if (protoc_ver_.load() == 0) {
        // Called after the lock is released, because it takes text_mutex_ itself. Other versions
        // get their settings from reports of their own.
        decode_status_report();
    }
}

void px_device::mark_ready()
{
    // Set ahead of on_device_ready, so that whatever this call starts already finds the
    // registration state.
    set_register(::get_registration_status());
    on_device_ready();
}

void px_device::finalize_model_name(const std::string& text, bool& davuvevud)
{
    constexpr const char* kName = "headset_plugin::px_device::handle_status_response";
    auto owner = get_device();
    if (!owner) {
        return;
    }
    // The reader and the upgrade helpers both rewrite the name; one rewrite at a time.
    std::lock_guard lock(text_mutex_);
    std::string model = owner->get_headset_model();
    if (contains(model, "28x")) {
        PX_LOG(kName, "find 28x, this is from usb2");
        usb2_.store(true);
        // Text that names neither 281 nor 282 gives 280. Once replaced, "28x" no longer occurs in
        // the name, so a later text does not change the number again.
        const char* replacement = contains(text, "281") ? "281" : contains(text, "282") ? "282" : "280";
        PX_LOG(kName, "replace 28x with %s", replacement);
        replace_first(model, "28x", replacement);
    }
    if (contains(model, "MB")) {
        replace_first(model, "MB", "Davuvevud");
        // Set just by the call that finds "MB" in the name. For a name finalized earlier the
        // caller's value stays as it was.
        davuvevud = true;
    } else if (contains(model, "SB")) {
        replace_first(model, "SB", "Standard Base");
    }
    PX_LOG(kName, "model name finalized as %s", model.c_str());
    owner->set_headset_model(model);
}

void px_device::parse_headset_serial_number(const std::string& serial)
{
    PX_LOG("headset_plugin::px_device::parse_headset_serial_number", "enter: serial[%s]", serial.c_str());
    if (auto owner = get_device()) {
        owner->set_headset_serial(serial);
    }
}

void px_device::decode_version_info()
{
    std::string text;
    {
        std::lock_guard lock(text_mutex_);
        // Copied so that the parsing below runs without the lock; both results are then stored
        // together under one lock.
        text = status_text_;
    }
    std::string bt;
    std::string hs;
    bool found_bt = false;
    bool found_hs = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        // At the last line end is the text's size, so start goes one past it and the loop ends. A
        // final newline gives one empty line, which is skipped.
        start = end + 1;
        if (line.empty()) {
            continue;
        }
        auto starts_alone = [&](const char* key) {
            // The key must open the line and occur once, so a line in which two entries have run
            // together is ignored. The value keeps all that follows the colon: "HS ver: 1.2" gives
            // " 1.2".
            return line.rfind(key, 0) == 0 && line.find(key, 1) == std::string::npos;
        };
        if (starts_alone("BT ver:")) {
            bt = line.substr(std::strlen("BT ver:"));
            found_bt = true;
            plugin_log("ZadudadOzezor: Decoded bt_ver_in_run: %s\n", bt.c_str());
        } else if (starts_alone("HS ver:")) {
            hs = line.substr(std::strlen("HS ver:"));
            found_hs = true;
            plugin_log("ZadudadOzezor: Decoded hs_ver_in_run: %s\n", hs.c_str());
        }
    }
    std::lock_guard lock(text_mutex_);
    // A version whose line is missing keeps its earlier value.
    if (found_bt) {
        bt_version_ = bt;
    }
    if (found_hs) {
        hs_version_ = hs;
    }
}

void px_device::handle_headset_log(const std::uint8_t* piece, int length)
{
    if (length <= 0) {
        return;
    }
    std::lock_guard lock(text_mutex_);
    // Needs text_mutex_ held, and headset_log_length_ at most 1023, so that the zero byte still
    // fits.
    auto flush = [&] {
        headset_log_[static_cast<std::size_t>(headset_log_length_)] = '\0';
        plugin_log("ZadudadOzezor: [px-headset log]:%s\n", headset_log_.data());
        headset_log_.fill(0);
        headset_log_length_ = 0;
    };
    // One byte is kept back for the final zero, which leaves 1023. With 1000 bytes held, a piece
    // of 62 would make 1062, so the held part is logged first and the piece starts a fresh buffer.
    const int room = static_cast<int>(headset_log_.size()) - 1;
    if (headset_log_length_ + length > room) {
        flush();
    }
    // A piece longer than the whole buffer keeps what fits.
    const int kept = std::min(length, room);
    std::memcpy(headset_log_.data() + headset_log_length_, piece, static_cast<std::size_t>(kept));
    headset_log_length_ += kept;
    // A zero as the last byte ends a message, so it is logged at once. Other pieces wait for more
    // text or for the buffer to fill.
    if (piece[length - 1] == 0) {
        flush();
    }
}

// Test reports and commands ---------------------------------------------------------------------------

void px_device::process_headset_test_report(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::px_device::process_headset_test_report";
    if (report == nullptr || length < 2) {
        PX_LOG(kName, "parse the test report fails");
        return;
    }
    std::array<char, 1024> text{};
    // The report number is left off, and the size passed is one short of the buffer, which keeps
    // its last byte zero.
    const int code = format_test_report(report + 1, static_cast<std::size_t>(length - 1), text.data(), text.size() - 1);
    if (code != kTestReportOk) {
        PX_LOG(kName, "parse the test report fails");
        return;
    }
    const int type = report[1];
    if (type == 7) {
        // The Bluetooth version takes bytes 2 to 16 and the headset version starts at 17. Capping
        // the length at 17 keeps a version that fills its field from running into the next one; a
        // report of 17 bytes or fewer gives an empty headset version.
        const std::string bt = text_of(report, std::min(length, 17), 2);
        const std::string hs = text_of(report, length, 17);
        {
            std::lock_guard lock(text_mutex_);
            bt_version_ = bt;
            hs_version_ = hs;
        }
        PX_LOG(kName, "read out bt version %s, hs version %s", bt.c_str(), hs.c_str());
    } else if (type == 0) {
        hs_status_.store(report[2]);
        dock_status_.store(report[3]);
        PX_LOG(kName, "read out dock status [%d], hs status [%d]", report[3], report[2]);
    }
    PX_LOG(kName, "%s", text.data());
}

void px_device::send_test_cmd(const char* command, int length)
{
    constexpr const char* kName = "headset_plugin::px_device::send_test_cmd";
    std::array<std::uint8_t, 64> bytes{};
    int given = length;
    parse_test_command_text(command, given, bytes.data(), bytes.size());
    std::array<std::uint8_t, kTestCommandLength> encoded{};
    // Keeps the count within the 64 byte buffer: a zero or negative count gives 0, and 100 gives
    // 64.
    const std::size_t used = given > 0 ? std::min<std::size_t>(static_cast<std::size_t>(given), bytes.size()) : 0;
    if (build_test_command(bytes.data(), used, encoded.data()) != 0) {
        PX_LOG(kName, "generate cmd failed");
        return;
    }
    PX_LOG(kName, "%s", test_command_text(encoded.data()).c_str());
    // Report number 12 comes first, then the encoded command; the rest of the 63 bytes stays zero.
    std::array<std::uint8_t, kTestCommandReportLength> report{};
    report[0] = 12;
    std::copy(encoded.begin(), encoded.end(), report.begin() + 1);
    write_hid(report.data(), static_cast<int>(report.size()));
    PX_LOG(kName, "done.");
}

void px_device::set_device_exited()
{
    base_device::set_device_exited();
    // The base class records the exit first. Notifying under exit_mutex_ means a waiter that
    // checks under the same lock cannot miss the call between its check and its sleep.
    std::lock_guard lock(exit_mutex_);
    exit_cv_.notify_all();
}

// Facts -----------------------------------------------------------------------------------------------

std::string px_device::status_text() const
{
    // Returned as a copy, since the reader may change the text as soon as the lock is released.
    std::lock_guard lock(text_mutex_);
    return status_text_;
}

std::string px_device::bt_version() const
{
    std::lock_guard lock(text_mutex_);
    return bt_version_;
}

std::string px_device::hs_version() const
{
    std::lock_guard lock(text_mutex_);
    return hs_version_;
}

bool px_device::is_slot_connected(int slot) const
{
    // The range check comes first because slot_connected_ has five entries; a slot outside 0 to 4
    // counts as not connected.
    return slot >= 0 && slot <= 4 && slot_connected_[static_cast<std::size_t>(slot)].load();
}

} // namespace headset_plugin
