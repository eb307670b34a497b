// The device's output and input: the writer thread with its paced write queue, the reports read
// from every page, and the protocol object's writes to one page or all.

#include "device/device.h"

#include "device/base_device.h"
#include "device/control_link.h"
#include "device/device_detail.h"
#include "device/telephony.h"
#include "device/plugin_threads.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace headset_plugin {

namespace {

// Moves reports between the device and the plug-in. Outgoing reports either go straight to a page
// or through write_queue_, which one writer thread empties, pausing after a report or waiting for
// its answer as the request asks. Incoming reports first pass on_read_report, which releases a
// writer waiting for that answer, and then process_read, which routes them by report id and device
// type. io_mutex_ serialises access to the pages and write_queue_mutex_ guards the queue and the
// response state; where both are needed, io_mutex_ is taken first.
std::atomic<int64_t> default_response_wait_ms{500};

// Big-endian code of the report's first bytes, as wide as the expected code.
bool answers(int expected, const uint8_t* report, int length)
{
    // The width follows from the size of the code: 0x0512 compares two bytes and matches a report
    // starting 05 12, while 0x051203 compares three. Two is the minimum, so 0x05 matches 00 05,
    // not a report starting with 05.
    int width = expected >= 0x1000000 ? 4 : expected >= 0x10000 ? 3 : 2;
    if (length < width) {
        return false;
    }
    uint32_t code = 0;
    for (int i = 0; i < width; ++i) {
        code = (code << 8) | report[i];
    }
    return code == static_cast<uint32_t>(expected);
}

} // namespace

// Applies to waits that start afterwards, and only to requests that expect a response without
// giving their own wait_ms.
void set_default_response_wait(std::chrono::milliseconds wait)
{
    default_response_wait_ms.store(wait.count());
}

// ---------------------------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------------------------

int device::queue_hid_write(const uint8_t* report, int length, int wait_ms, int expected_response)
{
    write_request request;
    if (report != nullptr && length > 0) {
        // Data beyond the size of the request's buffer is cut off. The caller's bytes are copied,
        // so its buffer may go away once this returns.
        std::copy_n(report, std::min<size_t>(static_cast<size_t>(length), request.report.size()), request.report.begin());
    }
    request.wait_ms = wait_ms;
    request.expected_response = expected_response;
    {
        std::lock_guard lock(write_queue_mutex_);
        write_queue_.push_back(request);
    }
    write_queue_cv_.notify_one();
    // 0 means queued, not sent: the result of the write shows up only in the log.
    return 0;
}

void device::spawn_device_write_thread()
{
    auto protocol = base_device_.load();
    if (!protocol || !protocol->use_write_queue()) {
        return;
    }
    std::lock_guard lock(writer_thread_mutex_);
    // A joinable thread means the writer was already started, so repeated calls leave one thread.
    // writer_thread_mutex_ keeps two callers from both passing this test.
    if (device_write_thread_.joinable() || !running_.load()) {
        return;
    }
    DEVICE_LOG("headset_plugin::device::spawn_device_write_thread", "new a thread to write varen headset device");
    std::weak_ptr<device> weak = weak_from_this();
    device_write_thread_ = start_plugin_thread([weak] {
        // The lock turns into a strong reference held for as long as run_writer runs, so the
        // device cannot be destroyed under it. The loop therefore ends through running_ or the
        // upgrade handle, not by releasing the device elsewhere.
        auto self = weak.lock();
        if (self) {
            self->run_writer();
        }
    });
}

bool device::hid_writes_pending()
{
    std::lock_guard lock(write_queue_mutex_);
    // writing_ covers the request that has left the queue but is still being sent or waited on.
    return writing_ || !write_queue_.empty();
}

void device::wake_writer()
{
    // Taking the queue lock orders the change before a waiter's next look at its condition.
    { std::lock_guard lock(write_queue_mutex_); }
    // Both conditions are notified because the writer may sleep on either: on write_queue_cv_ when
    // idle or pausing, on response_cv_ when it awaits an answer.
    write_queue_cv_.notify_all();
    response_cv_.notify_all();
}

void device::run_writer()
{
    for (;;) {
        write_request request;
        {
            std::unique_lock lock(write_queue_mutex_);
            write_queue_cv_.wait(lock, [&] {
                return !write_queue_.empty() || !running_.load() || device_handle_upg_.load() == nullptr;
            });
            // Stopping comes before remaining work: requests still queued are dropped below, not
            // sent.
            if (!running_.load() || device_handle_upg_.load() == nullptr) {
                break;
            }
            request = write_queue_.front();
            write_queue_.pop_front();
            // Set under the same lock as the pop, so hid_writes_pending has no moment in which the
            // request counts as neither queued nor being written.
            writing_ = true;
        }
        write_one(request);
        std::lock_guard lock(write_queue_mutex_);
        writing_ = false;
    }
    {
        std::lock_guard lock(write_queue_mutex_);
        write_queue_.clear();
        writing_ = false;
    }
    DEVICE_LOG("headset_plugin::device::run_writer", "device write thread is exit.");
}

void device::write_one(const write_request& request)
{
    static constexpr const char* fn = "headset_plugin::device::run_writer";
    // Held through the wait below as well, so no direct page write gets between a request and its
    // answer. Those writes block until the answer, the timeout or the end of the pause.
    std::lock_guard io(io_mutex_);
    if (request.expected_response != 0) {
        // Armed before the write: an answer that comes back before the writer would otherwise
        // start listening is not lost.
        std::lock_guard lock(write_queue_mutex_);
        expected_response_ = request.expected_response;
        response_arrived_ = false;
    }
    DEVICE_LOG(fn, "begin hid_write: for report_id %d, usage_id %d.", request.report[0], request.report[1]);
    int written = -1;
    if (hid::hid_device* handle = device_handle_upg_.load()) {
        // 63 bytes go out whatever length the caller queued, since the request does not keep that
        // length.
        written = hid::hid_write(handle, request.report.data(), 63);
        if (written < 0) {
            DEVICE_LOG(fn, "hid_write: return error %s.", hid::hid_error(handle).value_or("").c_str());
        }
    }
    DEVICE_LOG(fn, "hid_write: return %d.", written);

    std::unique_lock lock(write_queue_mutex_);
    if (request.expected_response != 0) {
        // With the initial default, wait_ms 0 waits up to 500 ms and wait_ms 2000 waits up to 2000
        // ms.
        auto wait = request.wait_ms > 0 ? std::chrono::milliseconds(request.wait_ms)
                                        : std::chrono::milliseconds(default_response_wait_ms.load());
        // The wait releases write_queue_mutex_, which on_read_report needs to record the answer.
        // If the answer came before this point, the predicate is already true and there is no
        // wait.
        bool answered = response_cv_.wait_for(lock, wait, [&] { return response_arrived_ || !running_.load(); });
        if (!answered) {
            DEVICE_LOG(fn, "Error!! Timeout for response to report_id %d, usage_id %d, expect hid 0x%X",
                       request.report[0], request.report[1], static_cast<unsigned>(request.expected_response));
        }
        // Disarmed after a timeout too, so a late answer is not counted for the next request.
        expected_response_ = 0;
        response_arrived_ = false;
    } else if (request.wait_ms > 0) {
        // A plain pause between reports. A newly queued request also notifies this condition, but
        // the predicate tests only running_, so the pause is not cut short by it.
        write_queue_cv_.wait_for(lock, std::chrono::milliseconds(request.wait_ms), [&] { return !running_.load(); });
    }
}

// ---------------------------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------------------------

void device::on_read_report(const uint8_t* report, int length)
{
    {
        // Takes only the queue lock. write_one holds io_mutex_ while it waits, so taking that here
        // would hold back the answer until the timeout.
        std::lock_guard lock(write_queue_mutex_);
        if (expected_response_ != 0 && answers(expected_response_, report, length)) {
            response_arrived_ = true;
            response_cv_.notify_one();
        }
    }
    // A report that answered the writer is still processed: the match only ends the wait and does
    // not consume the report.
    if (is_varen_device()) {
        process_read(report, length);
    }
}

void device::process_read(const uint8_t* report, int length)
{
    static constexpr const char* fn = "headset_plugin::device::process_read";
    if (report == nullptr || length < 2) {
        DEVICE_LOG(fn, "Warning[read strange data]");
        return;
    }
    const int id = report[0];
    const int value = report[1];
    const device_hooks hooks = current_device_hooks();
    auto to_family = [&](family_report handler) {
        if (hooks.family_report) {
            hooks.family_report(*this, handler, report, length);
        }
    };

    // Keys from a device that is not active are dropped unless the mode switch lets them through.
    if (id == 8 || id == 34) {
        if (active_.load() || mode_switches::keys_from_inactive_devices() != 0) {
            on_key_report(report, length);
        }
        return;
    }
    if (id == 15) {
        DEVICE_LOG(fn, "it is a feature event");
        if (get_key_callback() && value == 2) {
            DEVICE_LOG(fn, "handle the join event");
            handle_feature_report(kFeatureCodeJoin);
        }
        return;
    }
    if (id == 2 || id == 5 || id == 33) {
        if (auto protocol = base_device_.load()) {
            // The common handler gets the first look; the family's own handler sees only what that
            // one did not take.
            if (!protocol->handle_common_hid_response(report, length)) {
                protocol->process_headset_response(report, length);
            }
        }
        return;
    }
    // Id 7 is an upgrade report for several families, so device_type_ picks the handler: 2 goes to
    // px, 3 to ob, 6 to accessories and 1 to qaro. With type 7 it matches nothing and is logged as
    // unknown.
    if (id == 7 && device_type_ == 2) {
        return to_family(family_report::px_upgrade);
    }
    if (id == 13 && device_type_ == 2) {
        return to_family(family_report::px_test_report);
    }
    if (id == 7 && device_type_ == 3) {
        return to_family(family_report::ob_upgrade);
    }
    if (id == 18) {
        return to_family(family_report::zib_dongle_response);
    }
    if (id == 7 && device_type_ == 6) {
        return to_family(family_report::accessories_upgrade);
    }
    if (id == 1 && device_type_ == 7) {
        return to_family(family_report::accessories_control_message);
    }
    if (id == 7 && device_type_ == 1) {
        return to_family(family_report::qaro_upgrade);
    }
    // Only value 2 counts as a button press; other values fall through to the unknown-report line.
    if (id == 35) {
        DEVICE_LOG("headset_plugin::device::is_halvo_button_report", "[Enter]");
        if (value == 2) {
            DEVICE_LOG(fn, "[enter] is_halvo_button_report, reportType=%d, reportValue=%d", id, value);
            on_meeting_button();
            return;
        }
    }
    DEVICE_LOG(fn, "unknown reportType %d, reportValue %d, don't handle", id, value);
}

void device::tick_fired(int slot, int slots)
{
    auto protocol = base_device_.load();
    if (!protocol) {
        return;
    }
    // With refresh_slot_ at 3, only ticks of slot 3 cause this status change, and it comes before
    // the protocol's own tick handling.
    if (slot == refresh_slot_.load()) {
        protocol->on_status_changed(6);
    }
    protocol->tick_fired(slot, slots);
    protocol->fire_pull_event(slot, slots);
}

void device::set_refresh_slot(int slot)
{
    refresh_slot_.store(slot);
}

// ---------------------------------------------------------------------------------------------
// Output of the protocol object
// ---------------------------------------------------------------------------------------------

int device::write_upgrade_page(const uint8_t* report, int length)
{
    if (report == nullptr || length <= 0) {
        return -1;
    }
    // The handle is loaded after the lock is taken, so time spent waiting behind another write
    // cannot leave this one with an outdated handle. A closed page gives -1, the same as a bad
    // argument.
    std::lock_guard io(io_mutex_);
    hid::hid_device* handle = device_handle_upg_.load();
    return handle != nullptr ? hid::hid_write(handle, report, static_cast<size_t>(length)) : -1;
}

int device::write_vendor_page(const uint8_t* report, int length)
{
    if (report == nullptr || length <= 0) {
        return -1;
    }
    std::lock_guard io(io_mutex_);
    hid::hid_device* handle = vendor_handle_.load();
    return handle != nullptr ? hid::hid_write(handle, report, static_cast<size_t>(length)) : -1;
}

int device::get_telephony_feature(uint8_t* buffer, int length)
{
    if (buffer == nullptr || length <= 0) {
        return -1;
    }
    std::lock_guard io(io_mutex_);
    hid::hid_device* handle = device_handle_.load();
    return handle != nullptr ? hid::hid_get_feature_report(handle, buffer, static_cast<size_t>(length)) : -1;
}

int device::send_telephony_feature(const uint8_t* report, int length)
{
    if (report == nullptr || length <= 0) {
        return -1;
    }
    std::lock_guard io(io_mutex_);
    hid::hid_device* handle = device_handle_.load();
    return handle != nullptr ? hid::hid_send_feature_report(handle, report, static_cast<size_t>(length)) : -1;
}

void device::send_feature_to_all_pages(const uint8_t* report, int length)
{
    if (report == nullptr || length <= 0) {
        return;
    }
    std::lock_guard io(io_mutex_);
    // Closed pages are skipped and the results are not looked at, so a failure on one page does
    // not stop the others. The vendor page is not in this list.
    for (hid::hid_device* handle : {device_handle_.load(), device_handle_upg_.load(), zib_handle_.load()}) {
        if (handle != nullptr) {
            hid::hid_send_feature_report(handle, report, static_cast<size_t>(length));
        }
    }
}

} // namespace headset_plugin
