#pragma once

// The protocol object of the maker's newer accessories (device type 6: headsets, bases, dongles,
// desk cameras, the Zintra line) and of room devices (type 7). It speaks the v2 settings reports
// (0x20 out, 0x21 in), the device-log and status report 5, the chunked control channel of room
// devices on the vendor page, and the identity queries of report 6.
//
// Threads: input reports arrive on the device's reader threads and are parsed there (a dongle's
// "headset connected" report holds its reader for two seconds); setting writes come from the
// device manager's worker, the setting manager and host threads; delayed requests run as named
// tasks on the device manager's worker and hold this object only weakly. The control-message
// accumulator and the status text are touched only by the reader of their page, but are guarded
// anyway so a second reader cannot tear them.

#include "device/protocol_families.h"
#include "families/common/headset_reports.h"
#include "families/common/log_downloader.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace headset_plugin {

class device;
class named_task_worker;

class accessories_device : public accessories_family, public std::enable_shared_from_this<accessories_device> {
public:
    explicit accessories_device(std::weak_ptr<device> owner);
    ~accessories_device() override;

    // Also stops the family worker: its queued tasks are dropped, a running one is waited for.
    void stop_family_work() override;

    // Report channel ------------------------------------------------------------------------------

    void process_headset_response(const std::uint8_t* report, int length) override;
    // Room devices: the message goes out in chunks of at most 60 bytes on the vendor page.
    void send_control_message(const std::string& message) override;
    // Report 1 of a room device: one chunk of a control message.
    void handle_control_message(const std::uint8_t* report, int length);
    // Zintra accessories take their reports through the device's write queue; the rest directly.
    bool write_hid(const std::uint8_t* report, int length) override;
    // Nonzero for the requests the Zintra queue paces: identity queries and v2 reads.
    int expected_response_of(const std::uint8_t* report) override;
    // Zintra family: product ids 64, 65 and 70.
    bool use_write_queue() override;

    // Client-management capabilities carried in a report whose group count is byte 3.
    void handle_mgmt_cap(const std::uint8_t* report, int length);
    // A piece of the device-status text (report 5, byte 1 = 1).
    void handle_status_response(const std::uint8_t* text, int length);

    // Queries -------------------------------------------------------------------------------------

    void request_headset_status() override;
    void stop_status_thread() override {}
    void query_headset() override;
    void request_serial_num() override;
    void request_device_name() override;
    void request_device_type() override;
    void request_config_model() override;
    void request_friendly_name() override;
    void request_firmware_version();
    void enable_log() override;
    void disable_log();

    // Settings ------------------------------------------------------------------------------------

    int set_config_setting(int usage_id, int value) override;
    bool set_config_setting_short(int usage_id, int first, int second) override;
    bool set_config_setting_byte(int usage_id, int first, int second) override;
    int get_config_setting(int usage_id) override;
    bool set_zrp_setting(int usage_id, int type, const std::string& text) override;
    int set_zrp_setting(int usage_id, int type, int value) override;
    bool set_zrp_setting_short(int usage_id, int first, int second) override;
    bool set_zrp_setting_byte(int usage_id, int first, int second) override;
    // Type 20: the locale the accessory reported; type 27: its friendly name.
    bool get_zrp_setting(int type, std::string& value) override;
    using base_device::get_zrp_setting;
    void on_message_alert(int) override {}
    int apply_config_changes(const std::string& key, int usage_id, int value) override;
    // 2 for the best-view setting on camera firmware older than 2-4-0001-1.
    int has_setting(int usage_id) override;
    void restore_setting() override;
    void batch_reset(const std::vector<std::pair<int, int>>& items) override;
    bool is_reset_complete(int) override { return false; }

    // Logs, reboot, test command ------------------------------------------------------------------

    int request_headset_log(const std::string& target_path, int slot) override;
    void stop_log_fetch() override;
    void tick_fired(int slot, int slots) override;
    void reboot_headset() override;
    // At most 60 command bytes; a longer command is refused.
    void send_test_cmd(const char* command, int length) override;

    // Firmware upgrade over report 6 out / report 7 in (accessories_upgrade.cpp) ------------------

    // Starts an upgrade: names the image to the device (direct flow) or applies it (confirmed flow).
    int upgrade_firmware(const std::string& firmware_path, const std::string& narrow_path) override;
    // 0 to go on with the image open, -1 on failure, kIdenticalImage when the device already runs it.
    int preprocess_firmware(const std::string& firmware_path, std::vector<std::uint8_t>& version) override;
    // Asks the device whether it takes the version (the answer comes as a ready report), or decides
    // here for a Bluetooth device that cannot be asked.
    int check_firmware_upgradable(const std::string& model, const std::string& offered_version,
                                  const std::string& firmware_path, const std::string& language_extension) override;
    bool check_upgradeable_headset(const std::string& to_version, const std::string& to_locale);
    void close_firmware_file() override;
    bool is_upgradeable() override;
    // Report 7, on the device's reader thread: upgrade data requests, status, readiness and
    // transfer state, and the identity and headset-link reports.
    void handle_upgrade(const std::uint8_t* report, int length);
    void apply_upgrade();
    // On the family worker: answers one data request; -1 on failure (already reported).
    int handle_data_req(std::uint64_t offset, std::uint32_t length);
    // Bytes sent, 0 at the end of the image, -1 on failure.
    int send_data_headset(std::uint64_t offset, int size);

    static constexpr int kIdenticalImage = 2;

    log_downloader& downloader() { return log_downloader_; }

    // Runs task on the family's own worker while this object lives; dropped once it is gone.
    void post_family_task(const std::string& name, std::function<void(accessories_device&)> task);

protected:
    // The dongle's headset came (true) or went (false); the adapter family follows its link here.
    virtual void on_dongle_link(bool connected) {}

private:
    // Where process_headset_response sends each report.
    headset_report_routes report_routes();
    void handle_setting_value(const std::uint8_t* report, int length);
    void handle_capabilities(const std::uint8_t* report, int length);
    void handle_dongle_link(const std::uint8_t* report, int length);
    void handle_secure_set_response(const std::uint8_t* report, int length);
    void store_friendly_name(const std::uint8_t* report, int length);
    void store_model_name(const std::uint8_t* report, int length);
    void store_earbuds(int usage_id, const std::uint8_t* report, int length);
    // The setting write of slots 5-7: sent only where the device kind allows it, then read back.
    bool allowed_to_write(int usage_id) const;
    bool read_back_after(bool written, int usage_id);
    // Posts a named task to the device manager's worker that runs while this object lives.
    void post_device_task_weak(const std::string& name, std::function<void(accessories_device&)> task);

    void handle_upgrade_status(const std::uint8_t* report, int length);
    void handle_upgrade_ready(const std::uint8_t* report, int length);
    void handle_transfer_command(const std::uint8_t* report, int length);
    void handle_version_report(const std::uint8_t* report, int length);
    void handle_serial_report(const std::uint8_t* report, int length);
    void handle_link_report(const std::uint8_t* report, int length);
    void handle_type_report(const std::uint8_t* report, int length);
    void handle_name_report(const std::uint8_t* report, int length);
    // The identity became complete, or an upgrade may have ended with the reported version.
    void on_identity_changed(bool from_serial, const std::string& reported_serial);
    bool firmware_open() const;
    // The serial the reports name: the device's own in OTP mode, the headset's otherwise.
    std::string report_serial() const;
    // The progress serial: the headset's for a Bluetooth device, else the USB serial.
    std::string progress_serial() const;
    void fail_transfer();

    int product_id() const;
    std::string model_name() const;
    std::string headset_serial_text() const;

    // The open firmware image; the transfer reads it on the worker, a status report closes it on
    // the reader thread.
    mutable std::mutex firmware_mutex_;
    int firmware_fd_ = -1;             // guarded by firmware_mutex_
    std::uint64_t firmware_size_ = 0;  // guarded by firmware_mutex_
    std::atomic<int> data_request_count_{0};
    std::atomic<bool> ready_received_{false};
    // Counts upgrade starts: a denial watcher acts only for the start it was made for.
    std::atomic<int> start_generation_{0};
    std::atomic<int> last_upgrade_status_{-1};
    std::atomic<int> last_progress_{-1};
    std::atomic<int> headset_link_status_{-1};

    // Declared before the worker, so it outlives the worker's last task.
    log_downloader log_downloader_{*this};
    std::unique_ptr<named_task_worker> worker_;

    std::mutex control_mutex_;
    std::string control_message_; // guarded by control_mutex_

    device_status_text status_text_{"headset_plugin::accessories_device::handle_status_response"};
};

} // namespace headset_plugin
