/*
 * Pulls a headset's stored log into a file by asking for one chunk at a time, and buffers its live
 * log text until a line can be logged. A request opens the file, arms a deadline and asks for the
 * chunk numbered count_. Each chunk report is appended and answered with the next request, until
 * the last-chunk marker, a device status, a stop or the deadline closes the file. state_ gates the
 * whole exchange: chunks and statuses that come while it is not 1 change nothing. The public
 * methods take the lock themselves, while the private helpers rely on the caller holding it.
 */
#include "families/common/log_downloader.h"

#include "device/base_device.h"
#include "device/control_link.h"
#include "device/device.h"
#include "device/plugin_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace headset_plugin {
namespace {

constexpr std::uint8_t kLogReportOut = 4;
constexpr std::uint8_t kLogReportIn = 5;
constexpr std::uint8_t kEnableText = 0;
constexpr std::uint8_t kDisableText = 5;
constexpr std::uint8_t kChunkCommand = 8;
constexpr std::uint8_t kCompleteCommand = 12;
constexpr int kLastChunk = 0xFFFF;
constexpr int kChunkHeader = 5; // report id, kind, sequence (2), size

// The serial is the device's own text and names a file inside the host's folder: only characters
// that cannot leave that folder or start an option survive. With ".log" appended the name can be
// neither "." nor "..".
std::string file_stem_of(const std::string& serial)
{
    // Other characters are dropped, not replaced: "../A 1" becomes "..A1". A serial made up of
    // nothing else yields an empty stem, which request_headset_log refuses.
    std::string stem;
    for (char c : serial) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        if (safe) {
            stem.push_back(c);
        }
    }
    return stem;
}

int wrap(long long value, int modulus)
{
    // The % operator keeps the sign of the dividend, so a negative rest is moved up by one
    // modulus: wrap(-55, 60) gives 5, and wrap(63, 60) gives 3.
    const long long rest = value % modulus;
    return static_cast<int>(rest < 0 ? rest + modulus : rest);
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        // write may take just part of the data, so the loop goes on from where it ended: 40 of 59
        // bytes written leaves 19 to send from offset 40. A signal that interrupts the call is no
        // failure and the same bytes are tried again.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

log_downloader::log_downloader(base_device& owner) : owner_(owner) {}

log_downloader::~log_downloader()
{
    std::lock_guard lock(mutex_);
    close_file();
}

void log_downloader::set_serial(const std::string& serial)
{
    std::lock_guard lock(mutex_);
    serial_ = serial;
}

void log_downloader::set_model(const std::string& model)
{
    std::lock_guard lock(mutex_);
    model_ = model;
}

std::string log_downloader::serial() const
{
    std::lock_guard lock(mutex_);
    return serial_;
}

std::string log_downloader::model() const
{
    std::lock_guard lock(mutex_);
    return model_;
}

bool log_downloader::is_transferring() const
{
    std::lock_guard lock(mutex_);
    return state_ == 1;
}

void log_downloader::enable_log()
{
    std::lock_guard lock(mutex_);
    // The lock covers both the command and the clearing, so handle_log on the reader thread cannot
    // add a piece between them.
    const std::uint8_t command[2] = {kLogReportOut, kEnableText};
    owner_.write_hid(command, sizeof command);
    clear_text();
}

void log_downloader::disable_log()
{
    std::lock_guard lock(mutex_);
    const std::uint8_t command[2] = {kLogReportOut, kDisableText};
    owner_.write_hid(command, sizeof command);
    clear_text();
}

int log_downloader::request_headset_log(const std::string& folder, int current_slot, bool over_bluetooth)
{
    constexpr const char* kName = "headset_plugin::log_downloader::request_headset_log";
    std::lock_guard lock(mutex_);
    plugin_log("ZadudadOzezor: %s, count=%d\n", kName, count_);
    if (folder.empty()) {
        plugin_log("ZadudadOzezor: %s: log path is null\n", kName);
        return -1;
    }
    // A second open would leave the running transfer writing to a descriptor nobody closes.
    if (state_ == 1) {
        plugin_log("ZadudadOzezor: %s: a log transfer is running, request refused\n", kName);
        return -1;
    }
    const std::string stem = file_stem_of(serial_);
    if (stem.empty()) {
        plugin_log("ZadudadOzezor: %s: no file name in the serial, request refused\n", kName);
        return -1;
    }
    const std::string path = folder + "/" + stem + ".log";
    // O_APPEND adds to whatever the file already holds, O_NOFOLLOW makes the open fail when the
    // name itself is a symbolic link, and mode 0600 gives a newly created file to its owner alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        plugin_log("ZadudadOzezor: %s: Unable to open log file\n", kName);
        return -1;
    }
    fd_ = fd;
    plugin_log("ZadudadOzezor: %s: collect headset log through %s\n", kName, over_bluetooth ? "BT" : "USB");

    // This comes to 6 ticks over USB and 18 over Bluetooth. The count is kept beside the deadline
    // because tick_fired needs it to tell slots before the deadline from slots after it. Chunks do
    // not move the deadline, so it limits the whole transfer and not the gap between chunks.
    timeout_ticks_ = kTimeoutTicks * (over_bluetooth ? 3 : 1);
    log_fectch_timer_ = static_cast<unsigned>(wrap(static_cast<long long>(current_slot) + timeout_ticks_,
                                                   kRefreshSlotCount));
    timer_armed_ = true;
    // The first chunk is requested before state_ becomes 1, yet its answer cannot be lost:
    // log_transfer on the reader thread waits for the lock, which is held until this method
    // returns.
    check_log_transfer(2);
    state_ = 1;
    report_status(kStatusStarted);
    return 1;
}

void log_downloader::check_log_transfer(int step)
{
    // Callers such as log_transfer already hold the lock when they come here, which works only
    // because the mutex is recursive.
    std::lock_guard lock(mutex_);
    switch (step) {
    case 2:
        // The sequence number goes out high byte first, as it comes back in chunk reports: a
        // count_ of 258 is sent as 1, 2.
        write_command(kChunkCommand, static_cast<std::uint8_t>(count_ >> 8), static_cast<std::uint8_t>(count_));
        return;
    case 3:
        write_command(kCompleteCommand, 0, 0);
        return;
    default:
        plugin_log("ZadudadOzezor: %s: ignore status %d\n", "headset_plugin::log_downloader::check_log_transfer",
                   step);
        return;
    }
}

// True means that the kind was recognised, not that the report was used: a chunk received while
// idle still returns true. Text is passed on without its two leading bytes, whereas the other two
// handlers index from the start of the report.
bool log_downloader::route_log_report(const std::uint8_t* report, int length)
{
    if (report == nullptr || length < 2 || report[0] != kLogReportIn) {
        return false;
    }
    switch (report[1]) {
    case 0:
        handle_log(report + 2, length - 2);
        return true;
    case 6:
        log_transfer(report, length);
        return true;
    case 13:
        log_transfer_status(report, length);
        return true;
    default:
        return false;
    }
}

void log_downloader::handle_log(const std::uint8_t* text, int length)
{
    if (text == nullptr || length <= 0) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // A piece longer than the buffer is taken in buffer-sized parts, each logged whole.
        const std::uint8_t* rest = text;
        int left = length;
        while (left > 0) {
            // One byte stays free for the closing NUL, so a part is at most 1,023 bytes. With an
            // empty buffer, a 2,000-byte piece is copied as 1,023 bytes, which are flushed when
            // the remaining 977 no longer fit.
            const int room = static_cast<int>(kTextCapacity) - 1;
            const int part = std::min(left, room);
            if (text_length_ + part > room) {
                flush_text();
            }
            std::memcpy(text_.data() + text_length_, rest, static_cast<std::size_t>(part));
            text_length_ += part;
            text_[static_cast<std::size_t>(text_length_)] = '\0';
            rest += part;
            left -= part;
        }
        if (text[length - 1] == '\0') {
            flush_text();
        }
    }

    // Outside the lock: opening the camera can take a while and must not hold up the log channel.
    const std::string_view piece(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    // The search runs over the received bytes by length, since a piece need not end with NUL.
    if (length > 7 && piece.find("shutter") != std::string_view::npos) {
        auto owner = owner_.get_device();
        if (owner && owner->is_video_device()) {
            plugin_log("ZadudadOzezor: %s: shutter changed, update properties.\n",
                       "headset_plugin::log_downloader::handle_log");
            owner->request_prop_update();
        }
    }
}

void log_downloader::log_transfer(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::log_downloader::log_transfer";
    std::lock_guard lock(mutex_);
    if (state_ != 1) {
        return;
    }
    if (report == nullptr || length < kChunkHeader) {
        plugin_log("ZadudadOzezor: %s: chunk report too short, length %d\n", kName, length);
        return;
    }
    const int seq = (report[2] << 8) | report[3];
    const int size = report[4];
    plugin_log("ZadudadOzezor: %s: seq %d, size %d\n", kName, seq, size);
    // A chunk other than the expected one is thrown away and the expected one is asked for again,
    // so a repeated chunk is not written twice. The last chunk carries 0xFFFF in place of its
    // number and is therefore accepted at any count_.
    if (seq != count_ && seq != kLastChunk) {
        check_log_transfer(2);
        return;
    }
    // The size byte is the device's claim, so it is capped by what arrived: a 64-byte report
    // claiming 60 has room for 59 after the header.
    const int present = std::min(size, length - kChunkHeader);
    if (present < size) {
        plugin_log("ZadudadOzezor: %s: chunk holds %d of its %d bytes\n", kName, present, size);
    }
    count_ += 1;
    total_ += present;
    plugin_log("ZadudadOzezor: %s: seq %d, size %d, total %d\n", kName, seq, present, total_);
    if (present > 0 && !write_all(fd_, report + kChunkHeader, static_cast<std::size_t>(present))) {
        plugin_log("ZadudadOzezor: %s: write failed\n", kName);
    }
    if (seq != kLastChunk) {
        check_log_transfer(2);
        return;
    }
    plugin_log("ZadudadOzezor: %s: log transfer completed, total log size=%d\n", kName, total_);
    // The file is closed and the state reset before the host is told, because the host may start a
    // new request from inside report_status, and resetting afterwards would undo it.
    close_file();
    check_log_transfer(3);
    count_ = 0;
    state_ = 0;
    report_status(kStatusCompleted);
}

void log_downloader::log_transfer_status(const std::uint8_t* report, int length)
{
    constexpr const char* kName = "headset_plugin::log_downloader::log_transfer_status";
    std::lock_guard lock(mutex_);
    plugin_log("ZadudadOzezor: %s: log transfer status=%d\n", kName, state_);
    if (state_ != 1) {
        return;
    }
    if (report == nullptr || length < 3) {
        plugin_log("ZadudadOzezor: %s: status report too short, length %d\n", kName, length);
        return;
    }
    const int status = report[2];
    // The reason byte is optional and reads as 0 when the report ends before it.
    const int reason = length > 3 ? report[3] : 0;
    if (status == 0) {
        check_log_transfer(2);
        return;
    }
    if (status == 1 || status == 2) {
        close_file();
        plugin_log("ZadudadOzezor: %s: log transfer status %d, reason %d\n", kName, status, reason);
        state_ = 0;
        count_ = 0;
        report_status(status == 1 ? kStatusStopped : kStatusCompleted);
        return;
    }
    plugin_log("ZadudadOzezor: %s: log transfer status unknown, report error and end it\n", kName);
    close_file();
    state_ = 0;
    report_status(kStatusFailed);
}

void log_downloader::stop_log_transfer()
{
    std::lock_guard lock(mutex_);
    close_file();
    if (state_ != 1) {
        return;
    }
    // The state goes idle before the abort is written, so chunks still on their way are ignored by
    // log_transfer. The abort is a chunk request for number 0xFFFF.
    state_ = 0;
    // The abort goes out before the host hears of the stop: a request the host makes while it
    // handles the status must not be aborted by this one.
    write_command(kChunkCommand, 0xFF, 0xFF);
    report_status(kStatusStopped);
}

void log_downloader::tick_fired(int slot, int slots)
{
    constexpr const char* kName = "headset_plugin::log_downloader::tick_fired";
    std::lock_guard lock(mutex_);
    plugin_log("ZadudadOzezor: %s: enter, log_fectch_timer = %d\n", kName,
               timer_armed_ ? static_cast<int>(log_fectch_timer_) : 0);
    if (!timer_armed_ || slots <= 0) {
        return;
    }
    // Ticks come in order, so the slots still ahead of the deadline are the next timeout_ticks_
    // ones; a tick outside them is at or past it, also when the cycle wrapped in between.
    const int ahead = wrap(static_cast<long long>(log_fectch_timer_) - slot, slots);
    if (ahead != 0 && ahead <= timeout_ticks_) {
        return;
    }
    plugin_log("ZadudadOzezor: %s: log transfer takes too long, force quit\n", kName);
    stop_log_transfer();
}

void log_downloader::write_command(std::uint8_t command, std::uint8_t high, std::uint8_t low)
{
    const std::uint8_t report[4] = {kLogReportOut, command, high, low};
    owner_.write_hid(report, sizeof report);
}

// Every end of a transfer passes through here, so closing the file also disarms the deadline and a
// later tick cannot stop a finished transfer. Setting fd_ to -1 makes a second call harmless.
void log_downloader::close_file()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    timer_armed_ = false;
    log_fectch_timer_ = 0;
}

void log_downloader::report_status(int status)
{
    // The host may call back into this object before this returns, so callers must not touch
    // transfer state after it.
    current_control_link()->report_log_fetch_status(serial_, model_, status);
}

void log_downloader::clear_text()
{
    text_.fill('\0');
    text_length_ = 0;
}

void log_downloader::flush_text()
{
    // A buffer that starts with NUL would log an empty line.
    if (text_length_ > 0 && text_[0] != '\0') {
        plugin_log("ZadudadOzezor: [device log]:%s\n", text_.data());
    }
    clear_text();
}

} // namespace headset_plugin
