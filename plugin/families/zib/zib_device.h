#pragma once

// The protocol object of the maker's USB adapters (dongles): product 28 "Varen USB HD Adapter",
// product 29 "Varen USB-C HD Adapter", and an adapter rebooted into its firmware-download mode
// (vendor 0x0A12, product 0xFFFE, filed as "<serial>-ZIB"). It keeps the accessories family's
// report handling and adds the adapter's own command channel (report 0x11 out, 0x12 in: version,
// pairing, link, connect and forget, history and names) and the DFU upgrade over feature reports.
//
// Threads: answers arrive on the device's reader thread; delayed requests run on the device
// manager's worker and hold this object weakly; tick_fired runs on the refresh timer; the setting
// manager and host threads read the pairing facts. The upgrade start runs on the device manager's
// thread and the transfer on a thread of its own that keeps this object alive while it runs.

#include "families/accessories/accessories_device.h"
#include "families/zib/zib_image.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace headset_plugin {

class zib_device : public accessories_device, public zib_family {
public:
    explicit zib_device(std::weak_ptr<device> owner);
    ~zib_device() override;

    // Also ends the DFU transfer and waits for it.
    void stop_family_work() override;

    // Requests on report 0x11 ---------------------------------------------------------------------

    void request_dongle_version() override;
    void request_dongle_connection_status() override;
    void request_pairing_status() override;
    void request_setting(int command);
    void request_connection_name(const std::string& address);
    void request_pairing(bool on);
    // mode 0 connect, 1 disconnect by address, 2 forget; nothing is sent for an unknown name.
    void request_connect_update(const std::string& name, int mode);
    void request_disconnect();
    void request_reset_zib() override;
    void request_reboot_zib();

    // Report 0x12, on the reader thread.
    void handle_dongle_response(const std::uint8_t* report, int length);

    // What the host reads and writes -----------------------------------------------------------------

    bool request_zib_setting(int setting_id, const std::string& value) override;
    void get_pair_info(int& pair_state, bool& connected, bool& connecting) override;
    void get_connected(std::string& connected_name, std::string& connecting_target) override;
    std::vector<std::string> get_history() override;
    void set_connection_status(bool connected);

    void tick_fired(int slot, int slots) override;
    int request_headset_log(const std::string& target_path, int slot) override;
    int get_upgrade_type() override;

    // Firmware upgrade (zib_upgrade.cpp) --------------------------------------------------------------

    int upgrade_firmware(const std::string& firmware_path, const std::string& narrow_path) override;
    // Product 29 also takes the accessories' own upgrade flow over report 6/7.
    int upgrade_firmware_as_accessory(const std::string& firmware_path) override;
    int prepare_upgrade() override;
    // The payload offset, 0 (nothing to do) or -1; the version bytes are not used.
    int preprocess_firmware(const std::string& firmware_path, std::vector<std::uint8_t>& unused) override;
    int check_firmware_upgradable(const std::string& model, const std::string& offered_version,
                                  const std::string& firmware_path, const std::string& language_extension) override;
    void close_firmware_file() override;
    bool is_upgradeable() override;

    int activate_dfu_mode();
    dfu_status get_dfu_status();
    static bool is_dfu_ready(const dfu_status& status) { return status.status == 0 && (status.state == 2 || status.state == 5); }
    static bool is_dfu_idle(const dfu_status& status) { return status.status == 0 && status.state == 2; }
    int get_file_length();
    int dfu_download_block(const std::uint8_t* data, int length, int block, int length_field);
    int reboot_device();
    int verify_transfer(const std::string& serial);
    bool check_firmware_upgradable_zib(const std::string& model, const std::string& offered_version);
    bool check_firmware_upgradable_sorvo(const std::string& model, const std::string& offered_version,
                                         const std::string& locale);

    std::string candidate_version() const;
    bool image_open() const;
    int image_size() const { return image_size_.load(); }
    int payload_offset() const { return payload_offset_.load(); }

protected:
    void on_dongle_link(bool connected) override;

private:
    void report_setting_change(int number);
    // Posts a task to the device manager's worker that waits 50 ms and runs while this object lives.
    void post_delayed(const std::string& name, std::function<void(zib_device&)> task);
    bool write_command(const std::uint8_t* report, int length, bool skip_while_stopping);

    void on_version(const std::uint8_t* report, int length);
    void on_start_pair(int result);
    void on_pair_status(const std::uint8_t* report, int length);
    void on_pair_info(const std::uint8_t* report, int length);
    void on_connect(int result);
    void on_disconnect_or_forget(const char* name, int result);
    void on_history(const std::uint8_t* report, int length);
    void on_name(const std::uint8_t* report, int length);
    void check_version_answered();
    void run_firmware_check(const std::string& version);

    int start_download(const std::string& firmware_path);
    void transfer(const std::string& reporting_serial, const std::string& device_serial);
    // False while a transfer is claimed or runs; otherwise joins a transfer thread that has ended
    // and claims the transfer for the caller, who starts its thread or releases the claim.
    bool claim_transfer();
    void release_transfer_claim();
    void close_file_locked();

    // Pairing state, the texts and the history map: answers write them on the reader thread, the
    // worker and the host threads read them.
    mutable std::mutex link_mutex_;
    int pairing_state_ = 0;                       // guarded by link_mutex_; 0 idle, 1 pairing, 2 paired
    std::string connecting_target_;               // guarded by link_mutex_
    std::string paired_address_;                  // guarded by link_mutex_; 6 bytes or empty
    std::string connected_name_;                  // guarded by link_mutex_
    std::map<std::string, std::string> history_;  // guarded by link_mutex_; address → name

    std::atomic<int> pairing_start_slot_{-1};
    std::atomic<int> connect_start_slot_{-1};
    std::atomic<bool> connection_status_{false};
    std::atomic<bool> headset_connected_{false};
    std::atomic<bool> connecting_{false};

    // The image file: opened by the start, read by the transfer thread, closed by either.
    mutable std::mutex file_mutex_;
    int firmware_fd_ = -1;            // guarded by file_mutex_
    std::string candidate_version_;   // guarded by file_mutex_
    std::atomic<int> image_size_{0};
    std::atomic<int> payload_offset_{0};
    std::atomic<int> progress_{0};
    std::atomic<bool> transfer_completed_{false};

    std::mutex transfer_mutex_;
    std::thread transfer_thread_;                 // guarded by transfer_mutex_
    // Set by the start that claims the transfer (under transfer_mutex_), cleared when its thread ends
    // or the start fails; read by that start's rivals under transfer_mutex_.
    std::atomic<bool> transfer_running_{false};
};

} // namespace headset_plugin
