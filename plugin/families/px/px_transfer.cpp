// The px bases' data requests, answered on a writing thread from the open package, and the threads
// an upgrade leaves behind it: the delayed result, the ambiguous progress, and the checks that find
// the new versions running.

#include "families/px/px_device.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/plugin_service_facade.h"
#include "control/plugin_services.h"
#include "device/device.h"
#include "device/device_pause.h"
#include "device/firmware_image.h"
#include "device/plugin_log.h"
#include "families/common/device_helpers.h"
#include "families/px/px_bytes.h"
#include "device/plugin_threads.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

// The format must be a string literal, because it is joined to the prefix and the newline at
// compile time. __VA_OPT__ drops the comma when there are no further arguments.
#define PX_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

namespace headset_plugin {

using px_detail::get_u32;
using px_detail::kChunk;
using px_detail::kReportLength;
using px_detail::put_u32;
using px_detail::read_at;

// Data requests ---------------------------------------------------------------------------------------

void px_device::handle_data_req(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::px_device::handle_data_req";
    // The thread gets its own copy, as the caller's report may be gone by the time it runs. Longer
    // reports are cut at 64 bytes and shorter ones are padded with zeros.
    std::array<std::uint8_t, 64> request{};
    std::copy(report, report + std::min<int>(length, static_cast<int>(request.size())), request.begin());
    // Held until the new thread is stored, so two requests cannot both replace it. Joining under
    // this lock works because writing_loop never takes writing_mutex_.
    std::lock_guard lock(writing_mutex_);
    if (writing_.load()) {
        PX_LOG(kName, "Stop the previous writing thread");
        writing_.store(false);
        PX_LOG(kName, "Writing thread is avaiable...");
    }
    // Outside the flag test on purpose: a loop that finished by itself has cleared writing_, but
    // its thread still has to be joined before it is replaced.
    if (writing_thread_.joinable()) {
        writing_thread_.join();
    }
    if (is_family_work_stopped()) {
        return;
    }
    // Set before the thread starts; otherwise the loop could find the flag false and end without
    // sending its data.
    writing_.store(true);
    // The destructor and the family's stop join the thread before the object goes.
    writing_thread_ = start_plugin_thread([this, request] { run_bound([&] { writing_loop(request); }); });
}

// Serves one request: sends a type 2 report, then type 1 reports chunk by chunk until the
// requested length is covered, a send fails or another thread clears writing_.
void px_device::writing_loop(std::array<std::uint8_t, 64> request)
{
    constexpr const char* kName = "headset_plugin::px_device::handle_data_req";
    // Byte 2 is the payload length. Offset and length take four bytes each, at 3 and 7, so
    // anything below 8 cannot hold both.
    if (request[2] < 8) {
        writing_.store(false);
        PX_LOG(kName, "Incomplete request data message without offset and length");
        return;
    }
    std::uint64_t offset = get_u32(request.data() + 3);
    std::uint64_t remaining = get_u32(request.data() + 7);
    const std::string serial = usb_serial();
    std::int64_t size = 0;
    {
        std::lock_guard lock(file_mutex_);
        size = fw_size_;
    }
    float base_weight = weights().base;
    // This report does not advance the offset, so the first type 1 report starts at the same
    // place. If it fails, clearing writing_ keeps the loop below from running.
    if (send_data_to_dock(2, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(remaining), nullptr) < 0) {
        PX_LOG(kName, "failed to send data to dock, offset: %d", static_cast<int>(offset));
        writing_.store(false);
    }
    while (writing_.load() && remaining > 0) {
        int sent = 0;
        // A chunk count of 0 also ends the loop, since neither offset nor remaining would move and
        // it would repeat forever.
        if (send_data_to_dock(1, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(remaining), &sent) < 0 ||
            sent <= 0) {
            PX_LOG(kName, "failed to send data to dock, offset: %d", static_cast<int>(offset));
            break;
        }
        if (offset == 0) {
            ::download_in_progress(serial, 1, 1.0F);
        }
        offset += static_cast<std::uint64_t>(sent);
        remaining -= std::min<std::uint64_t>(remaining, static_cast<std::uint64_t>(sent));
        const int percent = sent_percent(offset, size);
        // The percentage is stored every time, but progress is reported only for an even value
        // above the previous one. Several chunks inside the same percent therefore give one
        // report. With a base weight of 0.5, 50 percent is reported as 25.
        const int previous = dock_progress_.exchange(percent);
        if (percent % 2 == 0 && percent > previous) {
            const int total = static_cast<int>(static_cast<float>(percent) * base_weight);
            total_progress_.store(total);
            ::download_in_progress(serial, total, 1.0F);
        }
    }
    writing_.store(false);
}

// Builds and writes one report: id 6, type, length, four offset bytes, then file data from byte 7.
// Returns -1 if nothing could be written, else the write's result; sent is set only when that
// result is positive.
int px_device::send_data_to_dock(int type, std::uint32_t offset, std::uint32_t length, int* sent)
{
    constexpr const char* kName = "headset_plugin::px_device::send_data_to_dock";
    if (length == 0) {
        return -1;
    }
    std::array<std::uint8_t, kReportLength> report{};
    std::size_t chunk = std::min<std::size_t>(length, kChunk);
    {
        // Covers both the checks and the read, so close_firmware_file cannot close the descriptor
        // in between. It is released before the write to the device.
        std::lock_guard lock(file_mutex_);
        if (fw_fd_ < 0) {
            PX_LOG(kName, "Invalid firmware fd");
            return -1;
        }
        // Also keeps the subtraction below positive. With a 1000-byte file, offset 990 leaves a
        // chunk of 10, while offset 1000 is refused here.
        if (static_cast<std::int64_t>(offset) >= fw_size_) {
            PX_LOG(kName, "No more content to read curPos: %u, fileSize: %lld", offset, static_cast<long long>(fw_size_));
            return -1;
        }
        // The last chunk of the file may be shorter than the base asked for.
        chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(fw_size_ - offset));
        if (!read_at(fw_fd_, report.data() + 7, chunk, static_cast<off_t>(offset))) {
            return -1;
        }
    }
    report[0] = 6;
    report[1] = static_cast<std::uint8_t>(type);
    // The length byte counts the four offset bytes as well as the data, so a chunk of 20 is
    // announced as 24.
    report[2] = static_cast<std::uint8_t>(chunk + 4);
    put_u32(report.data() + 3, offset);
    auto owner = get_device();
    if (!owner || !owner->is_handle_open(1)) {
        return -1;
    }
    const int result = owner->write_upgrade_page(report.data(), static_cast<int>(report.size()));
    if (result > 0 && sent != nullptr) {
        *sent = static_cast<int>(chunk);
    }
    return result;
}

// Clears the flag, waits for the loop, then closes the file. A loop still running after that gets
// -1 from send_data_to_dock, because the descriptor is checked under file_mutex_ for every chunk.
void px_device::stop_writing_thread()
{
    constexpr const char* kName = "headset_plugin::px_device::stop_writing_thread";
    {
        std::lock_guard lock(writing_mutex_);
        if (writing_.load()) {
            PX_LOG(kName, "Stop the previous writing thread");
            writing_.store(false);
        }
        if (writing_thread_.joinable()) {
            PX_LOG(kName, "joining the writing thread...");
            join_or_let_go(writing_thread_);
        }
    }
    PX_LOG(kName, "Close the open file...");
    close_firmware_file();
}

// Waits without clearing writing_, so a running request goes on until it ends by itself or the
// flag is cleared elsewhere.
void px_device::join_writing_thread()
{
    std::lock_guard lock(writing_mutex_);
    if (writing_thread_.joinable()) {
        writing_thread_.join();
    }
}

void px_device::close_firmware_file()
{
    std::lock_guard lock(file_mutex_);
    if (fw_fd_ >= 0) {
        PX_LOG("headset_plugin::px_device::close_firmware_file", "Close PX file handler  ");
        ::close(fw_fd_);
        // -1 marks the file as closed, so a second call does nothing and is_firmware_open returns
        // false.
        fw_fd_ = -1;
        fw_size_ = -1;
    }
}

bool px_device::is_firmware_open() const
{
    std::lock_guard lock(file_mutex_);
    return fw_fd_ >= 0;
}

px_weights px_device::weights() const
{
    std::lock_guard lock(upgrade_mutex_);
    return weights_;
}

std::string px_device::headset_target_version() const
{
    std::lock_guard lock(upgrade_mutex_);
    return hs_target_;
}

std::string px_device::bt_target_version() const
{
    std::lock_guard lock(upgrade_mutex_);
    return bt_target_;
}

void px_device::set_upgrade_check_waits(std::chrono::milliseconds first, std::chrono::milliseconds later)
{
    check_first_ms_.store(first.count());
    check_later_ms_.store(later.count());
}

// Helpers on detached threads -------------------------------------------------------------------------

void px_device::report_result_later(int result, std::chrono::milliseconds after)
{
    std::weak_ptr<px_device> weak = weak_from_this();
    // Read now, so the delayed report names the device as it was known when the result was
    // decided.
    const std::string serial = usb_serial();
    start_family_thread([this, weak, serial, result, after] {
        if (family_pause(after) && weak.lock()) {
            reportFirmwareUpgradeResult(serial, result);
        }
    });
}

void px_device::start_ambiguous_progress_later()
{
    std::weak_ptr<px_device> weak = weak_from_this();
    start_family_thread([this, weak] {
        if (!family_pause(std::chrono::milliseconds(50)) || !weak.lock()) {
            return;
        }
        if (auto ui = plugin_control::current_plugin_services().ui) {
            ui->start_ambiguous_progress(1, 6300);
        }
    });
}

void px_device::start_upgrade_check()
{
    std::weak_ptr<px_device> weak = weak_from_this();
    // The thread holds only a weak reference until it runs, then a strong one for the whole check,
    // so the object cannot go away between passes.
    start_family_thread([weak] {
        if (auto self = weak.lock()) {
            self->upgrade_check();
        }
    });
}

// Makes up to three passes, each a wait, a status request and a version comparison. If no pass
// finds the target version, it ends without reporting a result.
void px_device::upgrade_check()
{
    for (int pass = 0; pass < 3; ++pass) {
        plugin_log("ZadudadOzezor: enter suota check(), retry_count=%d, dock_status=%d, hs_status=%d, protoc_ver=%d\n",
                   pass, dock_status_.load(), hs_status_.load(), protoc_ver_.load());
        {
            const auto wait = std::chrono::milliseconds(pass == 0 ? check_first_ms_.load() : check_later_ms_.load());
            std::unique_lock lock(exit_mutex_);
            // wait_for returns the predicate's value: true means exit or stop, false means the
            // wait ran out and the pass goes on.
            if (exit_cv_.wait_for(lock, wait, [&] { return is_exited() || is_family_work_stopped(); })) {
                plugin_log("ZadudadOzezor: Detect device exited, quit suota check\n");
                return;
            }
        }
        if (hs_status_.load() != 1 || protoc_ver_.load() != 0) {
            plugin_log("ZadudadOzezor: skip suota check()\n");
            return;
        }
        // The version is read only after the request and a 200 ms pause, which gives the answer
        // time to arrive; reading it at once would compare the old one.
        request_status_report();
        if (!family_pause(std::chrono::milliseconds(200)) || is_exited()) {
            return;
        }
        decode_version_info();
        const std::string running = hs_version();
        const std::string target = headset_target_version();
        plugin_log("ZadudadOzezor: Compare running version [%s] to upg version [%s]\n", running.c_str(), target.c_str());
        // The empty test matters: without it, an unset target and a version not yet read would
        // compare equal and count as success.
        if (!target.empty() && running == target) {
            plugin_log("ZadudadOzezor: Pass HS version comparision, headset upgrade success!\n");
            set_upgrade_status(kUpgradeDone);
            reportFirmwareUpgradeResult(usb_serial(), 0);
            set_upgsrc(true);
            return;
        }
    }
}

void px_device::start_result_check(bool davuvevud)
{
    std::weak_ptr<px_device> weak = weak_from_this();
    start_family_thread([weak, davuvevud] {
        if (auto self = weak.lock()) {
            self->result_check(davuvevud);
        }
    });
}

void px_device::result_check(bool davuvevud)
{
    // 9 is the code test_command_text names GET_VERSION. The versions are read after the pause
    // below so that the reply can come in first.
    const char get_version = 9;
    send_test_cmd(&get_version, 1);
    if (!family_pause(std::chrono::milliseconds(150))) {
        return;
    }
    const std::string bt = bt_version();
    const std::string hs = hs_version();
    PX_LOG("headset_plugin::px_device::check_upgrade_result", "check result: bt_version_= %s, hs_version_=%s", bt.c_str(),
           hs.c_str());
    const std::string hs_target = headset_target_version();
    const std::string bt_target = bt_target_version();
    const bool headset_done = !hs_target.empty() && hs == hs_target;
    // With the flag set, both the headset and the Bluetooth version must match their targets;
    // otherwise the headset alone decides. A mismatch changes nothing and reports nothing.
    const bool success = davuvevud ? headset_done && !bt_target.empty() && bt == bt_target : headset_done;
    if (success) {
        set_upgrade_status(kUpgradeDone);
        reportFirmwareUpgradeResult(usb_serial(), 0);
        set_upgsrc(true);
    }
}

} // namespace headset_plugin
