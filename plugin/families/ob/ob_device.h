#pragma once

// The protocol object of the headset that works with a base, the "Varen 470" (device type 3;
// product 26 over USB, 27 as a Bluetooth HID device). It speaks the v2 settings reports (0x20 out,
// 0x21 in), the device-log and status report 5, and the upgrade channel (report 6 out, 7 in) that
// carries the headset's identity, whether the headset sits on its base, and the firmware upgrade
// the headset drives by asking for the image piece by piece.
//
// Threads: input reports arrive on the device's reader thread and are parsed there, data requests
// included (chunk by chunk with short pauses); the delayed capability requests run as named tasks on
// the device manager's worker and hold this object only weakly; the upgrade start and availability
// check run on the caller's thread. The image descriptor is guarded because a start and a status
// report can race; the status text and the equalizer record are touched only by the reader.

#include "device/protocol_families.h"
#include "families/common/headset_reports.h"
#include "families/common/log_downloader.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace headset_plugin {

class ob_device : public ob_family, public std::enable_shared_from_this<ob_device> {
public:
    explicit ob_device(std::weak_ptr<device> owner);
    ~ob_device() override;

    // Reports ------------------------------------------------------------------------------------

    void process_headset_response(const std::uint8_t* report, int length) override;
    // Settings reports 0x20 and 0x21.
    void handle_v2_response(const std::uint8_t* report, int length);
    // A piece of the device-status text (report 5, byte 1 = 1).
    void handle_status_response(const std::uint8_t* text, int length);
    // Report 7: identity, headset presence and the upgrade messages.
    void handle_upgrade(const std::uint8_t* report, int length);

    // Queries -------------------------------------------------------------------------------------

    void request_headset_status() override;
    void stop_status_thread() override {}
    void query_headset() override;
    void request_serial_num() override;
    void request_firmware_version();
    void enable_log() override;

    // Settings ------------------------------------------------------------------------------------

    int set_config_setting(int id, int value) override;
    bool set_zrp_setting(int usage_id, int type, const std::string& text) override;
    int set_zrp_setting(int usage_id, int type, int value) override;
    bool set_zrp_setting_short(int usage_id, int first, int second) override;
    bool set_zrp_setting_byte(int usage_id, int first, int second) override;
    // Id 20: the locale the headset reported; id 27: its friendly name.
    bool get_zrp_setting(int id, std::string& value) override;
    using base_device::get_zrp_setting;
    void on_message_alert(int message_id) override;
    int apply_config_changes(const std::string& key, int usage_id, int value) override;
    // Reset completion over the base's group flags (indexes 0-5; others leave the result as is).
    bool is_reset_complete(const int* groups, int count);
    bool is_reset_complete(int group) override { return is_reset_complete(&group, 1); }
    std::string get_setting_name(int usage_id) override;
    int get_config_type(int usage_id) override;
    int get_config_usage_id(int config_type) override;
    void restore_setting() override;
    void batch_reset(const std::vector<std::pair<int, int>>& items) override;
    void reboot_headset() override {}

    // Logs and ticks ------------------------------------------------------------------------------

    int request_headset_log(const std::string& target_path, int slot) override;
    void stop_log_fetch() override;
    void tick_fired(int slot, int slots) override;
    // 1 over USB (product 26), 3 over Bluetooth (27), else 0.
    int get_upgrade_type() override;

    // Firmware upgrade (ob_upgrade.cpp) -------------------------------------------------------------

    int upgrade_firmware(const std::string& firmware_path, const std::string& narrow_path) override;
    // 0 with the image open, 0 with nothing open for an identical image, -1 on failure.
    int preprocess_firmware(const std::string& firmware_path, std::vector<std::uint8_t>& version) override;
    int check_firmware_upgradable(const std::string& model, const std::string& offered_version,
                                  const std::string& firmware_path, const std::string& language_extension) override;
    bool check_upgradeable_headset(const std::string& version);
    void close_firmware_file() override;
    bool is_upgradeable() override;
    // The release/beta channel rule: true when the candidate may replace the current version.
    bool upgrade_cross_channel_check(const std::string& candidate, const std::string& current) override;
    static bool crossChannelUpgradeable(const std::string& candidate, const std::string& current);
    static bool is_beta_version(const std::string& version);
    void apply_upgrade();
    void handle_data_req(const std::uint8_t* report, int length);
    // Bytes sent (at most 56), -1 on failure.
    int send_data_headset(std::uint32_t offset, int size);

    int last_upgrade_status() const { return last_upgrade_status_.load(); }
    int headset_status() const { return headset_status_.load(); }
    bool ready_received() const { return ready_received_.load(); }
    bool firmware_open() const;
    // EQ mode, sound depth, then the two values of bands 1, 2 and 3; -1 before the first report.
    std::array<int, 8> equalizer() const;
    log_downloader& downloader() { return log_downloader_; }

    static constexpr int kChunkSize = 56;

private:
    // Where process_headset_response and handle_v2_response send each report.
    headset_report_routes report_routes();
    void handle_setting_value(const std::uint8_t* report, int length);
    void handle_capabilities(const std::uint8_t* report, int length);
    void handle_version_report(const std::uint8_t* report, int length);
    void handle_serial_report(const std::uint8_t* report, int length);
    void handle_headset_state(const std::uint8_t* report, int length);
    void handle_upgrade_status(const std::uint8_t* report, int length);
    void handle_upgrade_ready(const std::uint8_t* report, int length);
    void handle_vendor_progress(const std::uint8_t* report, int length);
    void handle_denied(const std::string& usb_serial);
    // Reports a final status: the result, the upgrade source back, the image closed.
    void finish_status(int status, const std::string& usb_serial);
    void store_friendly_name(const std::uint8_t* report, int length);
    void mark_ready_when_known();
    bool read_back_after(bool written, int usage_id);

    int product_id() const;
    std::string headset_serial_text() const;
    std::string firmware_version() const;

    std::atomic<int> last_upgrade_status_{-1};
    std::atomic<int> headset_status_{0};

    mutable std::mutex firmware_mutex_;
    int firmware_fd_ = -1;       // guarded by firmware_mutex_
    std::int64_t firmware_size_ = -1; // guarded by firmware_mutex_

    std::atomic<std::uint32_t> data_chunk_count_{0};
    std::atomic<int> progress_percent_{0};
    mutable std::mutex version_mutex_;
    std::string headset_version_; // guarded by version_mutex_; at most 60 characters

    device_status_text status_text_{"headset_plugin::ob_device::handle_status_response"};
    std::array<int, 8> equalizer_;
    mutable std::mutex equalizer_mutex_; // guards equalizer_ for readers off the reader thread
    std::atomic<bool> ready_received_{false};
    // Counts upgrade starts: a denial watcher acts only for the start it was made for.
    std::atomic<int> start_generation_{0};

    log_downloader log_downloader_{*this};
};

} // namespace headset_plugin
