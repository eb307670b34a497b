#pragma once

// The firmware-upgrade record of one device, kept by the setting manager per serial while an upgrade
// is prepared, downloaded, confirmed and installed. Besides what the host's upgrade messages fill in,
// it keeps the reboot deadline (a refresh slot) and runs the simulated progress the host shows while
// a device reboots into its new firmware and reports nothing itself.
//
// Threads: the setting manager reads and writes the fields from its own and the host's threads; the
// progress thread reads model, versions, file path and channel. Every field is guarded by the
// record's own lock, the running flag and the progress are atomic. The record must be owned by a
// shared_ptr: the progress thread holds a share of it, so the record lives until that thread ends
// even when the manager has dropped it.

#include "control/services/setting_device_api.h"

#include "device/family_work.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace plugin_setting_mgmt {

// What the progress thread needs of the plug-in core.
struct upgrade_progress_environment {
    // The host channel and the core's firmware-path bookkeeping; null: nothing is sent or forgotten.
    std::shared_ptr<setting_device_api> device;
    // The wait between two progress steps. Empty: a real wait that a stop cuts short.
    std::function<void(std::chrono::milliseconds)> sleep;
};

class upgrade_data : public std::enable_shared_from_this<upgrade_data> {
public:
    // The deadline value that means "none".
    static constexpr int kNoDeadline = 65535;
    // Refresh slots run 0..kSlotCount-1 and wrap; an upgrade fails when no progress came for
    // kDeadlineSlots slots.
    static constexpr int kSlotCount = 1440;
    static constexpr int kDeadlineSlots = 18;

    upgrade_data(std::string serial, std::string device_url, std::string model, std::string version,
                 std::string connect_type, upgrade_progress_environment environment = {});

    upgrade_data(const upgrade_data&) = delete;
    upgrade_data& operator=(const upgrade_data&) = delete;

    const std::string& get_serial() const { return serial_; }
    const std::string& get_model() const { return model_; }
    const std::string& get_version() const { return version_; }
    const std::string& get_connect_type() const { return connect_type_; }
    const std::string& get_device_url() const { return device_url_; }

    std::string get_channel() const;
    void set_channel(const std::string& value);
    std::string get_version_upgrade_to() const;
    void set_version_upgrade_to(const std::string& value);
    std::string get_package_url() const;
    void set_package_url(const std::string& value);
    std::string get_file_path() const;
    void set_file_path(const std::string& value);
    std::string get_sha() const;
    void set_sha(const std::string& value);
    std::string get_default_channel() const;
    void set_default_channel(const std::string& value);
    std::string get_language_extension() const;
    void set_language_extension(const std::string& value);

    bool get_user_canceled() const;
    void set_user_canceled(bool value);
    bool get_upgrade_available() const;
    void set_upgrade_available(bool value);
    bool get_upgradable() const;
    void set_upgradable(bool value);
    bool get_bt_hid_upgradable() const;
    void set_bt_hid_upgradable(bool value);
    bool get_upgrade_delayed() const;
    void set_upgrade_delayed(bool value);
    int get_upgrade_source() const;
    void set_upgrade_source(int value);

    // The reboot deadline: the slot 18 slots after the given one, modulo the slot cycle, or none for
    // kNoDeadline.
    void setTicksToEnd(unsigned slot);
    int get_tick_to_end() const;

    // Starts the simulated progress on a thread of this record that holds a share of it: it reports
    // 1, then step more every interval while the count stays at or below end, and once the count
    // reaches end + 5 it reports the upgrade as interrupted. A later start supersedes an earlier
    // thread, which then ends without another message.
    void start_ambigous_progress(const std::string& serial, int step, int interval, unsigned end);
    // Clears the running flag: the thread sends nothing more and ends at its next check (at once when
    // it waits with the real wait).
    void stop_ambigous_progress();
    // Stops the run and waits for its thread; no run starts afterwards. The setting manager's
    // shut-down calls it for every record, so no progress thread outlives the manager's stop.
    void shut_down_progress();
    // Stays true after the thread ended by itself; only a stop clears it.
    bool is_progress_running() const { return running_.load(); }
    int get_progress() const { return progress_.load(); }

private:
    void run_progress(const std::string& serial, int step, int interval, unsigned end, std::uint64_t generation);
    // False once the run was stopped or superseded.
    bool still_current(std::uint64_t generation) const;
    void pause(std::chrono::milliseconds duration, std::uint64_t generation);
    void send(const std::string& json) const;

    const std::string serial_;
    const std::string device_url_;
    const std::string model_;
    const std::string version_;
    const std::string connect_type_;
    const upgrade_progress_environment environment_;

    mutable std::mutex mutex_;
    std::condition_variable stop_wake_;     // with mutex_: wakes a real wait when the run stops
    std::string channel_;                   // guarded by mutex_
    std::string version_upgrade_to_;        // guarded by mutex_
    std::string package_url_;               // guarded by mutex_
    std::string file_path_;                 // guarded by mutex_
    std::string sha_;                       // guarded by mutex_
    std::string default_channel_;           // guarded by mutex_
    std::string language_extension_{"en_US"}; // guarded by mutex_
    bool user_canceled_ = false;            // guarded by mutex_
    bool upgrade_available_ = false;        // guarded by mutex_
    bool upgradable_ = false;               // guarded by mutex_
    bool bt_hid_upgradable_ = false;        // guarded by mutex_
    bool upgrade_delayed_ = false;          // guarded by mutex_
    int tick_to_end_ = kNoDeadline;         // guarded by mutex_
    int upgrade_source_ = -1;               // guarded by mutex_

    std::atomic<bool> running_{false};
    std::atomic<int> progress_{0};
    std::atomic<std::uint64_t> generation_{0}; // the run that may go on
    // The progress threads; declared last, so their join finds every other member alive.
    headset_plugin::family_work progress_work_;
};

} // namespace plugin_setting_mgmt
