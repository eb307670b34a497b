#pragma once

// Fetches the log a headset keeps in its own memory into "<folder>/<serial>.log", chunk by chunk
// over output report 4 and input report 5, and gathers the free-running log text the headset
// sends into the plug-in's log.
//
// A family object owns one downloader and forwards to it the host's log request, the stop request,
// the refresh ticks and input report 5 (route_log_report, or the three handlers by byte 1). The
// owner sets the serial and the model before each request; the serial names the file and both
// go with every fetch status reported to the host.
//
// Threads: the host's command thread (request, stop), the device's reader thread (report 5) and
// the refresh timer (ticks) reach one downloader. One lock serialises them, and it is held while
// a report is written and while a fetch status goes to the host, so the host sees the statuses of
// one downloader in the order they happened and nothing of a transfer once stop_log_transfer has
// returned. The lock is recursive because the host handles a status on the calling thread and may
// ask for a log again from there; every path reports last, once its state is settled.
//
// Lifetime: destroyed with its owner. The destructor closes the file and writes and reports
// nothing, since the owning family is already partly destroyed then; an owner that wants the
// device told stops the transfer before it goes.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace headset_plugin {

class base_device;

class log_downloader {
public:
    // Fetch statuses handed to the host.
    static constexpr int kStatusStarted = 1;
    static constexpr int kStatusCompleted = 3;
    static constexpr int kStatusStopped = 4;
    static constexpr int kStatusFailed = -1;

    // Ticks before a running transfer is cut off, over USB; three times as many over Bluetooth.
    static constexpr int kTimeoutTicks = 6;
    static constexpr std::size_t kTextCapacity = 1024;

    explicit log_downloader(base_device& owner);
    ~log_downloader();

    log_downloader(const log_downloader&) = delete;
    log_downloader& operator=(const log_downloader&) = delete;

    void set_serial(const std::string& serial);
    void set_model(const std::string& model);
    std::string serial() const;
    std::string model() const;

    // Switch the device's free-running log text on or off; both drop text not yet logged.
    void enable_log();
    void disable_log();

    // 1: the transfer started and status 1 went to the host. -1: nothing was sent and nothing
    // changed: no folder, a serial with no character usable in a file name, a file that would
    // not open, or a transfer already running. current_slot is the refresh timer's slot now.
    int request_headset_log(const std::string& folder, int current_slot, bool over_bluetooth);

    // Step 2 asks for the next expected chunk, step 3 acknowledges the end of the transfer; any
    // other step is logged and nothing is sent.
    void check_log_transfer(int step);

    // Input report 5 by its byte 1: 0 log text, 6 a chunk, 13 the device's transfer status.
    // False when the report is not one of those.
    bool route_log_report(const std::uint8_t* report, int length);

    // Bytes 2 onward of a report 5 with byte 1 = 0: a piece of log text; a piece whose last byte
    // is NUL completes the line.
    void handle_log(const std::uint8_t* text, int length);
    // A whole report 5 with byte 1 = 6: bytes 2-3 the sequence number (0xFFFF the last chunk),
    // byte 4 the data size, the data from byte 5. Data past the received length is not read.
    void log_transfer(const std::uint8_t* report, int length);
    // A whole report 5 with byte 1 = 13: byte 2 the status (0 go on, 1 and 2 end), byte 3 why.
    void log_transfer_status(const std::uint8_t* report, int length);

    // Ends a running transfer: status 4 to the host and the abort to the device. While idle it
    // does nothing. Once it returns, nothing of that transfer is written or reported.
    void stop_log_transfer();

    // Every refresh tick: slot is the timer's slot now, slots the number in its cycle.
    void tick_fired(int slot, int slots);

    bool is_transferring() const;

private:
    void write_command(std::uint8_t command, std::uint8_t high, std::uint8_t low);
    void close_file();
    void report_status(int status);
    void clear_text();
    void flush_text();

    base_device& owner_;

    mutable std::recursive_mutex mutex_;
    // Everything below is guarded by mutex_.
    int state_ = 0; // 0 idle, 1 a transfer runs
    std::array<char, kTextCapacity> text_{};
    int text_length_ = 0;
    int fd_ = -1;
    int count_ = 0; // sequence number of the next expected chunk
    int total_ = 0; // bytes received over the downloader's life, for the log only
    std::string serial_;
    std::string model_;
    // The slot at which a running transfer is cut off, already wrapped into the timer's cycle.
    // Slot 0 is a deadline like any other, so timer_armed_ says whether one is set.
    unsigned log_fectch_timer_ = 0;
    bool timer_armed_ = false;
    int timeout_ticks_ = 0;
};

} // namespace headset_plugin
