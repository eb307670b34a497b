#pragma once

// The protocol object of the px headsets (device type 2): wireless headsets behind a base with its
// own Bluetooth chip. The base negotiates its HID protocol version (report 6/15, answered on report
// 7), which decides how settings travel: version 0 (no answer) the status text of report 5 plus v1
// writes, version 1 the v1 reports 3/2, version 2 and up the v2 reports 0x20/33 of the family base.
// Test reports (13) and test commands (12) carry diagnostics; a px package upgrades base, Bluetooth
// chip and headset at once, streamed to the base on its data requests (report 6/7).
//
// Threads: the device's creation thread (setup and negotiation), its reader (every input report),
// the status thread, host command threads (settings, test commands, upgrade start), the writing
// thread of one data request, and detached helpers (busy report, ignore check, ambiguous progress,
// upgrade check, result check). The helpers hold this object weakly and do nothing once it is
// gone; the writing thread is joined by the destructor.

#include "device/protocol_families.h"
#include "families/common/status_thread.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace headset_plugin {

class device;

inline constexpr std::uint32_t kPxPackageMagic = 0x20180508;

// Shares of the three parts of a px upgrade in its total progress.
struct px_weights {
    float base = 0.2F;
    float bt = 0.2F;
    float headset = 0.6F;
};

// The weights after a weight report: parts whose bit is clear (1 base, 2 headset, 4 Bluetooth chip)
// drop out and the rest are scaled to a sum of 1. Flags that leave nothing keep the weights given.
px_weights apply_weight_flags(const px_weights& weights, int flags);
// Total progress of a headset at `percent`: the base and Bluetooth shares are done by then.
int headset_total_progress(const px_weights& weights, int percent);
// Percent of the package sent once `offset` bytes are out; 64-bit, so large offsets cannot wrap.
int sent_percent(std::uint64_t offset, std::int64_t package_size);

// What a px package's header and part entries say.
struct px_package {
    std::uint32_t magic = 0;
    std::string version;         // at most 14 characters
    int part_count = 0;
    std::string headset_version; // part type 1, empty when the package has none
    std::string bt_version;      // part type 2
};
// Reads the header and part entries of an open package; false when the file is too short.
bool read_px_package(int fd, px_package& package);

class px_device : public px_family, public std::enable_shared_from_this<px_device> {
public:
    // Upgrade states as this family sets them.
    static constexpr int kUpgradeNone = 0;
    static constexpr int kUpgradeError = 1;
    static constexpr int kUpgradeStarted = 3;
    static constexpr int kUpgradeAccepted = 4;
    static constexpr int kUpgradeHeadset = 5;
    static constexpr int kUpgradeDone = 6;

    explicit px_device(std::weak_ptr<device> owner);
    ~px_device() override;

    // Setup, status and reports ----------------------------------------------------------------

    void start_varen_hid_prot_ver_neg() override;
    void request_firmware_version() override;
    void request_docker_serial_number() override;
    void query_headset_serial() override;
    void enable_log() override;

    void request_headset_status() override;
    void stop_status_thread() override;
    void query_headset() override;
    void process_headset_response(const std::uint8_t* report, int length) override;
    void on_message_alert(int alert) override;
    void send_test_cmd(const char* command, int length) override;
    void reboot_headset() override {}
    void set_device_exited() override;
    // Also ends the writing thread of a data request and waits for it.
    void stop_family_work() override;
    // The family's kind code.
    int get_family_kind() const { return 2; }

    // Input report 13.
    void process_headset_test_report(const std::uint8_t* report, int length);
    // Reads the running versions from the status text.
    void decode_version_info();

    // Settings ---------------------------------------------------------------------------------

    int set_config_setting(int type, int value) override;
    using base_device::set_zrp_setting;
    int set_zrp_setting(int usage_id, int kind, int value) override;
    int apply_config_changes(const std::string& key, int usage_id, int value) override;
    int get_setting(int usage_id) override;
    bool is_reset_complete(int item) override;
    // Items: 0 bandwidth, 1 sidetone, 2 equalizer, 3 BT admin, 4 radio range, 5 conference.
    bool is_reset_complete(const int* items, int count);
    std::string get_setting_name(int usage_id) override;
    int get_config_type(int usage_id) override { return usage_to_type(usage_id); }
    int get_config_usage_id(int config_type) override { return type_to_usage(config_type); }
    int usage_to_type(int usage_id) const;
    int type_to_usage(int type) const;

    bool request_v1_setting_value(int id);
    bool set_v1_setting_value(int id, int value);

    // Upgrade ----------------------------------------------------------------------------------

    int preprocess_firmware(const std::string& firmware_path, std::vector<std::uint8_t>& version) override;
    int upgrade_firmware(const std::string& firmware_path, const std::string& narrow_path) override;
    int check_firmware_upgradable(const std::string& model, const std::string& offered_version,
                                  const std::string& firmware_path, const std::string& language_extension) override;
    void close_firmware_file() override;
    void stop_writing_thread();
    // Input report 7.
    void handle_upgrade(const std::uint8_t* report, int length);

    // Facts for the device layer and tests ----------------------------------------------------

    int protocol_version() const { return protoc_ver_.load(); }
    std::string status_text() const;
    std::string bt_version() const;
    std::string hs_version() const;
    int hs_status() const { return hs_status_.load(); }
    int dock_status() const { return dock_status_.load(); }
    int px_upgrade_status() const { return px_upgrade_status_.load(); }
    int total_progress() const { return total_progress_.load(); }
    bool is_usb2() const { return usb2_.load(); }
    bool is_slot_connected(int slot) const;
    bool is_firmware_open() const;
    bool is_writing() const { return writing_.load(); }
    px_weights weights() const;
    std::string headset_target_version() const;
    std::string bt_target_version() const;
    // The waits of the upgrade check after a headset reconnects (5 s, then 1 s).
    void set_upgrade_check_waits(std::chrono::milliseconds first, std::chrono::milliseconds later);
    // Waits until the writing thread of the last data request has ended.
    void join_writing_thread();
    // Status passes the status thread has finished, and whether it now waits with no request
    // pending: a pass asked for when it was idle has run once the count grew and it is idle again.
    int finished_status_passes() const { return status_passes_.load(); }
    bool status_thread_idle();

private:
    // Status.
    void request_varen_hid_prot_ver();
    void request_headset_status_thread();
    // Runs on the status thread. The object can go only where the thread holds it for a pass
    // (a device dropped meanwhile leaves the thread its last owner): the loop then ends without
    // touching it again. Anywhere else its going stops and joins the thread first.
    void status_loop(const std::weak_ptr<px_device>& weak);
    // The status thread's state and this family's lock, for the shared helpers.
    status_thread_state status_state()
    {
        return {status_mutex_, status_wake_, stop_status_, status_running_, status_cv_, status_thread_};
    }
    void request_status_report();
    void handle_status_response(const std::uint8_t* report, int length);
    void finalize_model_name(const std::string& text, bool& davuvevud);
    void parse_headset_serial_number(const std::string& serial);
    void handle_headset_log(const std::uint8_t* piece, int length);
    void mark_ready();
    std::string usb_serial() const;

    // Settings.
    void handle_v1_settings_response(const std::uint8_t* report, int length);
    void handle_v2_response(const std::uint8_t* report, int length);
    void decode_status_report();
    void queue_v1_reads();
    int write_v2_and_read_back(int usage_id, int value);

    // Upgrade.
    int check_upgradeable_headset(const std::string& target);
    bool send_announcement(const std::string& version, int source_flag);
    void apply_upgrade();
    void handle_status_usage(const std::uint8_t* report, int length);
    void handle_ready_usage(const std::uint8_t* report, int length);
    void handle_version_usage(const std::uint8_t* report, int length);
    void handle_hs_status_usage(const std::uint8_t* report, int length);
    void handle_hs_progress(const std::uint8_t* report, int length);
    void handle_data_req(const std::uint8_t* report, int length);
    void writing_loop(std::array<std::uint8_t, 64> request);
    int send_data_to_dock(int type, std::uint32_t offset, std::uint32_t length, int* sent);
    void start_upgrade_check();
    void upgrade_check();
    void start_result_check(bool davuvevud);
    void result_check(bool davuvevud);
    void start_ambiguous_progress_later();
    void report_result_later(int result, std::chrono::milliseconds after);
    bool app_id_matches(std::uint32_t target, const char* name, const char* label);

    std::atomic<bool> writing_{false};
    std::mutex writing_mutex_;  // guards writing_thread_
    std::thread writing_thread_; // guarded by writing_mutex_
    std::atomic<int> px_upgrade_status_{-1};
    std::atomic<int> hs_status_{0};
    std::atomic<int> dock_status_{0};
    std::atomic<int> dock_progress_{0};
    std::atomic<int> total_progress_{0};
    std::atomic<bool> usb2_{false};
    std::atomic<bool> ready_received_{false};
    std::atomic<int> protoc_ver_{0};
    std::array<std::atomic<bool>, 5> slot_connected_{};

    // The reader, the status thread and upgrade helpers share the texts.
    mutable std::mutex text_mutex_;
    std::string status_text_;             // guarded by text_mutex_
    std::string bt_version_;              // guarded by text_mutex_
    std::string hs_version_;              // guarded by text_mutex_
    std::array<char, 64> headset_version_{}; // guarded by text_mutex_

    // The reader appends the headset log; nothing else touches it.
    std::array<char, 1024> headset_log_{};
    int headset_log_length_ = 0;

    // The package: opened by host threads, read by the writing thread, closed by the reader.
    mutable std::mutex file_mutex_;
    int fw_fd_ = -1;      // guarded by file_mutex_
    std::int64_t fw_size_ = -1; // guarded by file_mutex_

    // Weights and target versions belong to this base's upgrade: two bases upgraded together
    // must not see each other's.
    mutable std::mutex upgrade_mutex_;
    px_weights weights_;          // guarded by upgrade_mutex_
    std::string hs_target_;       // guarded by upgrade_mutex_
    std::string bt_target_;       // guarded by upgrade_mutex_

    // Counts upgrade starts: a denial watcher acts only for the start it was made for.
    std::atomic<int> start_generation_{0};
    std::mutex status_mutex_; // guards status_wake_, status_waiting_ with status_cv_
    bool status_waiting_ = false;
    std::atomic<int> status_passes_{0};

    std::mutex exit_mutex_;
    std::condition_variable exit_cv_; // notified under exit_mutex_ when the device goes away
    std::atomic<long long> check_first_ms_{5000};
    std::atomic<long long> check_later_ms_{1000};
};

} // namespace headset_plugin
