#pragma once

// The protocol object of the codec-chip headsets (device type 1, product 0x0017). The headset keeps
// its equalizer, sidetone, model name and serial in the codec chip's memory, read and written with
// the chip's memory command (report 0x04, answers in 0x05) and a small vendor command (0x0F). It
// upgrades either by the maker's standard flow (the headset pulls an S-record image line by line
// over reports 6/7) or, when the headset does not announce multi-client upgrade, by the chip
// maker's private flow, which patches the chip's EEPROM through the codec-chip kit.
//
// Threads: the status thread (query writes), the device's reader (every answer, and the next read
// of the status sequence written from it), plug-in and host threads (settings, upgrade, version).
// Detached helpers (the indeterminate progress, the late upgrade result) hold this object weakly
// and carry their own copy of the headset serial. The codec-chip kit has one current device for
// the whole process, so every use of it is serialised by one process-wide lock.

#include "device/protocol_families.h"
#include "families/common/status_thread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace codec_kit {
class CxAudioHidDevice;
}

namespace headset_plugin {

class device;

// One line of an S-record image as the headset takes it: the byte count of characters 2-3 less 5,
// and the hexadecimal pairs from character 8 up to the checksum (the last two characters). False
// for a line that has no such bytes (shorter than 10 characters, an odd length, a count below 5, a
// character that is not hexadecimal); bytes is then empty.
bool parse_image_line(const std::string& line, int& data_length, std::vector<std::uint8_t>& bytes);

class qaro_device : public qaro_family, public std::enable_shared_from_this<qaro_device> {
public:
    // Status steps: which answer of the status read sequence is expected next.
    static constexpr int kStepNone = -1;
    static constexpr int kStepEqualizer = 0;
    static constexpr int kStepSidetone = 1;
    static constexpr int kStepModel = 2;
    static constexpr int kStepSerial = 3;

    // Vendor-flow status.
    static constexpr int kVendorNone = -1;
    static constexpr int kVendorPatched = 0;
    static constexpr int kVendorRejected = 1;

    // The wide-character room the kit's path buffer has, terminator included.
    static constexpr std::size_t kKitPathLimit = 150;

    explicit qaro_device(std::weak_ptr<device> owner);
    ~qaro_device() override;

    // Status and settings ----------------------------------------------------------------------

    void request_headset_status() override;
    void stop_status_thread() override;
    void query_headset() override;
    void process_headset_response(const std::uint8_t* report, int length) override;
    // type 1 sidetone, 2 equalizer, 19 upgrade source
    int set_config_setting(int type, int value) override;
    using base_device::set_zrp_setting;
    int set_zrp_setting(int usage_id, int type, int value) override;
    using base_device::get_zrp_setting;
    int get_zrp_setting(int usage_id) override;
    void on_message_alert(int alert) override;
    // usage 19 upgrade source, 33 microphone gain, 34 sidetone, 35 equalizer
    int apply_config_changes(const std::string& key, int usage_id, int value) override;
    bool is_reset_complete(int item) override;
    // Items: 0 bandwidth, 1 sidetone, 2 equalizer received; others leave the answer as it is.
    bool is_reset_complete(const int* items, int count);
    std::string get_setting_name(int usage_id) override;
    void send_test_cmd(const char* command, int length) override {}
    void set_upgsrc(bool cloud) override;
    int get_config_type(int usage_id) override;
    int get_config_usage_id(int config_type) override;

    bool set_sidetone(int level);
    bool set_equalier(int level);
    bool set_gain(int gain);
    bool set_upg_src(int value);

    // Upgrade ------------------------------------------------------------------------------------

    int check_firmware_upgradable(const std::string& model, const std::string& offered_version,
                                  const std::string& firmware_path, const std::string& language_extension) override;
    int upgrade_firmware(const std::string& firmware_path, const std::string& narrow_path) override;
    int preprocess_firmware(const std::string& firmware_path, std::vector<std::uint8_t>& out) override;
    void close_firmware_file() override;
    void get_firmware_version() override;
    // Input report 0x07.
    void handle_upgrade(const std::uint8_t* report, int length);

    // Facts for the device layer and tests ----------------------------------------------------------

    // One pass of the status read sequence: the step restarts at the equalizer read.
    void begin_status_pass();
    int status_step() const { return status_step_.load(); }
    // No status pass runs or waits to run, and the kit is not reading the chip.
    bool status_idle()
    {
        std::lock_guard lock(status_mutex_);
        return !status_wake_ && !status_pass_open_ && !kit_reading_;
    }
    // How long a status pass may wait for the headset's answers before another pass may start.
    void set_status_pass_bound(std::chrono::milliseconds bound)
    {
        std::lock_guard lock(status_mutex_);
        status_pass_bound_ = bound;
    }
    int vendor_status() const { return vendor_status_.load(); }
    int last_upgrade_status() const { return upgrade_status_code_.load(); }
    bool is_image_open() const;

private:
    // Status sequence.
    // Runs on the status thread. The object can go only where the thread holds it for a pass
    // (a device dropped meanwhile leaves the thread its last owner): the loop then ends without
    // touching it again. Anywhere else its going stops and joins the thread first.
    void status_loop(const std::weak_ptr<qaro_device>& weak);
    // The status thread's state and this family's lock, for the shared helpers.
    status_thread_state status_state()
    {
        return {status_mutex_, status_wake_, stop_status_, status_running_, status_cv_, status_thread_};
    }
    void handle_status_report(const std::uint8_t* report, int length);
    int handle_equalizer_report(const std::uint8_t* report, int length);
    int handle_sidetone_report(const std::uint8_t* report, int length);
    int handle_model_report(const std::uint8_t* report, int length);
    int handle_serial_report(const std::uint8_t* report, int length);
    void handle_v2_response(const std::uint8_t* report, int length);
    bool request_sidetone_ram();
    bool request_qaro_model();
    bool request_qaro_serial_num();
    bool query_equalizer();
    bool set_sidetone_ram(int level);
    bool set_sidetone_nvm(int level);
    // A 37-byte report of these leading bytes through write_hid.
    bool write_report(std::initializer_list<std::uint8_t> bytes);
    void check_ready(const char* name);

    // Standard flow.
    int check_standard_upgradable(const std::string& offered_version);
    void apply_upgrade();
    void handle_data_req(const std::uint8_t* report, int length);
    int send_data_headset(int offset, int chunk);
    void handle_status_usage(const std::uint8_t* report, int length);
    void handle_ready_usage(const std::uint8_t* report, int length);
    void handle_text_usage(const std::uint8_t* report, int length, bool serial);
    void stop_writing_thread();
    void request_serial_num();
    void report_progress(int percent);
    // Runs on the device manager's worker 50 ms later, while this object exists.
    void post_report(const char* name, std::function<void(qaro_device&, const std::string& serial)> report);

    // Private flow.
    int upgrade_private(const std::string& firmware_path);
    void get_private_version();
    void start_ambiguous_progress(int step, int interval_ms);
    void stop_ambiguous_progress() { ambiguous_stop_.store(true); }
    void report_late_success(const std::string& serial);

    std::string headset_serial() const;
    std::string headset_version() const;

    std::atomic<int> vendor_status_{kVendorNone};
    std::atomic<int> status_step_{kStepNone};
    // guards status_wake_, status_pass_open_, kit_reading_ and the report counts with status_cv_
    std::mutex status_mutex_;
    bool status_pass_open_ = false; // a pass has begun and its last answer has not come
    bool kit_reading_ = false;      // the codec kit reads the chip: no pass may begin meanwhile
    std::uint64_t memory_answers_seen_ = 0; // memory answers (report 5) this reader has handled
    // The kit's answers reach this reader too, maybe after the kit is done: no pass begins before
    // this reader has handled as many as the kit read (0 when none are owed).
    std::uint64_t kit_answers_until_ = 0;
    std::chrono::milliseconds status_pass_bound_{2000};
    std::atomic<bool> sidetone_reread_{false};

    // Standard flow: the image and the line being answered. The reader thread answers data
    // requests while plug-in threads open and close the image, so they share image_mutex_.
    mutable std::mutex image_mutex_;
    bool image_open_ = false;              // guarded by image_mutex_
    std::vector<std::string> image_lines_; // guarded by image_mutex_
    int fw_size_ = -1;                     // guarded by image_mutex_
    int curr_line_ = 0;                    // guarded by image_mutex_
    int curr_line_length_ = 0;             // guarded by image_mutex_
    std::vector<std::uint8_t> line_bytes_; // guarded by image_mutex_
    std::atomic<int> last_progress_{0};
    std::atomic<bool> writing_{false};
    std::atomic<int> upgrade_status_code_{-1};
    std::string version_text_; // the reader's copy of the last version report

    // Indeterminate progress of the private flow.
    std::atomic<int> ambiguous_percent_{0};
    std::atomic<bool> ambiguous_stop_{false};
};

} // namespace headset_plugin
