#pragma once

// One physical accessory attached over USB HID: its HID pages (one handle per top-level
// collection), a reader thread per readable page, an optional writer thread with a queue of output
// reports, the protocol-family object that speaks the accessory's protocol, and the identity facts
// the rest of the plug-in reads through device_info.
//
// Threads that enter a device: the device manager's hot-plug thread (creation, set_device_handle
// and the page opens), the reader threads, the writer thread, the refresh timer (tick_fired) and
// host threads through the plug-in's interfaces. Lock order: led_mutex_ before io_mutex_ before
// write_queue_mutex_; nothing takes them the other way round.

#include "device/condition.h"
#include "device/device_info.h"
#include "device/hid_access.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace headset_plugin {

class base_device;
class device;
enum class protocol_family;

// Page numbers: the handle slots of a device.
inline constexpr int kPageTelephony = 0; // usage page 0x000B; the adapter in DFU mode: its only interface
inline constexpr int kPageUpgrade = 1;   // usage page 0x000C
inline constexpr int kPageVendor = 2;    // usage page 0xFF01
inline constexpr int kPageZib = 3;       // usage page 0xFFA0, opened and never read

inline constexpr int kVarenVendorId = 0x05A6;
inline constexpr int kZibDfuVendorId = 0x0A12;
inline constexpr int kZibDfuProductId = 0xFFFE;

// One queued output report.
struct write_request {
    std::array<uint8_t, 64> report{}; // the caller's bytes first, zeros after them
    int wait_ms = 0;
    int expected_response = 0; // 0: no answer awaited
};

// Report handlers of the protocol families that process_read calls when the device's protocol
// object belongs to that family.
enum class family_report {
    px_upgrade,
    px_test_report,
    ob_upgrade,
    zib_dongle_response,
    accessories_upgrade,
    accessories_control_message,
    qaro_upgrade,
};

// What the device object calls in other parts of the plug-in that are wired in at start: the
// protocol families' report handlers and some reports to the host. (The families themselves are
// made through the family factory, protocol_families.h; keys go to the key callback, telephony.h.)
// An empty hook skips the call. Set once before devices exist (tests set their own); each device
// reads a copy when it needs one.
struct device_hooks {
    // Meeting-button report (35, value 2), after the device has logged it.
    std::function<void(device&)> meeting_button;
    std::function<void(device&, family_report, const uint8_t* report, int length)> family_report;
    // The headset's call state to the host, sent when page 0 opens on a known device.
    std::function<void(device&)> update_headset_state;
    // The room device's control channel came or went.
    std::function<void(bool available, const std::string& device_id, const std::string& name,
                       const std::string& serial)>
        ruvo_available;
    // Asks the device manager to drop the device (its reader saw it unplugged).
    std::function<void(const std::string& usb_serial, int product_id)> remove_headset_with_serial;
    // The accessory's colour, for the host.
    std::function<void(const std::string& serial, const std::string& colour)> report_color_code;
    // A camera property changed (property 9 is the privacy shutter).
    std::function<void(const std::string& device_id, const std::string& camera_name, const std::string& serial,
                       int property_id, int value)>
        report_prop_change;
};

// The hooks the library wires itself: they go to the control link (control_link.h).
device_hooks default_device_hooks();
void set_device_hooks(device_hooks hooks);
device_hooks current_device_hooks();

// How long a queued request with an expected answer waits when the request gives no wait time.
void set_default_response_wait(std::chrono::milliseconds wait);

class device final : public device_info, public std::enable_shared_from_this<device> {
public:
    // name: kept, never read (the device manager passes an empty one).
    device(int vendor_id, int product_id, const std::string& name, const std::string& usb_serial, int enum_index,
           uint32_t app_id);
    ~device() override;

    device(const device&) = delete;
    device& operator=(const device&) = delete;

    // Pages ------------------------------------------------------------------------------------

    // Takes ownership of handle for page; a null handle is logged and ignored.
    void set_device_handle(hid::hid_device* handle, int page);
    // Starts the reader of a page whose handle is held; true when a reader was started.
    bool hid_device_open(int page);
    // Page 0, 1, 3: the handle is held; page 2: the vendor page was ever opened.
    bool is_handle_open(int page) const;
    void hid_device_close();
    void hid_device_close_upg();
    void hid_device_close_vendor();

    // Ends the device's I/O before the device manager drops it: cancels every pending read, ends
    // and joins the writer. The readers end by themselves and release their handles.
    void stop_device_thread();
    // Waits for every reader this device started to end. Call after stop_device_thread, holding no
    // lock a reader may take (device_mutex_ among them): a reader reports what it read upward.
    void join_readers();

    // Output queue (products whose protocol object asks for queued writes) ------------------------

    int queue_hid_write(const uint8_t* report, int length, int wait_ms, int expected_response);
    void spawn_device_write_thread();
    // True while a report waits in the queue or is being written, its pause after it included.
    bool hid_writes_pending();

    // Input ---------------------------------------------------------------------------------------

    void on_read_report(const uint8_t* report, int length);
    void process_read(const uint8_t* report, int length);

    // Refresh tick of the device manager.
    void tick_fired(int slot, int slots);
    void set_refresh_slot(int slot);

    // Output of the protocol object, each under io_mutex_; -1 when the page is not held -----------

    int write_upgrade_page(const uint8_t* report, int length);
    int write_vendor_page(const uint8_t* report, int length);
    int get_telephony_feature(uint8_t* buffer, int length);
    int send_telephony_feature(const uint8_t* report, int length);
    // Telephony, upgrade and adapter pages, each when held.
    void send_feature_to_all_pages(const uint8_t* report, int length);
    uint8_t get_leds_state() const { return leds_state_.load(); }

    // Settings, forwarded to the protocol object ---------------------------------------------------
    // Without one, "headset is not ready" is logged where noted and the failure value answered.

    int get_config_setting(int usage_id);                        // logged, -1
    bool set_config_setting(int usage_id, int value);            // logged, false
    // The protocol object's answer: 1 held, 0 not held, 2 not supported by the firmware.
    int has_setting(int usage_id);                               // 0
    // Control settings exist on device type 3 only.
    void set_control_setting(int id, int value);
    int get_control_setting(int id);                             // -1
    int get_zrp_setting(int usage_id);                           // logged, -1
    void get_zrp_setting(int type, std::string& value);          // logged, value untouched
    int get_zrp_notification_setting(int id);                    // logged, -1
    int get_zrp_gesture_control(int id);                         // logged, -1
    int set_zrp_setting(int usage_id, int type, int value);      // logged, 0 (false)
    bool set_zrp_setting(int usage_id, int value, const std::string& text); // logged, false
    bool set_zrp_setting(int usage_id, uint16_t first, uint16_t second);    // logged, false
    // The adapter operations act only when the protocol object is the adapter's family.
    void get_zib_pair_info(int& pair_state, bool& connected, bool& connecting);      // logged
    void get_zib_connected(std::string& first, std::string& second);                 // logged
    std::vector<std::string> get_zib_history();                                      // logged, empty
    bool set_zib_setting(int setting, const std::string& value);                     // logged, false
    bool send_test_cmd(const char* command, int length);         // false
    bool set_upgsrc(bool cloud);                                 // false
    bool reboot_headset();                                       // false
    // The protocol object's result (-1 without one), also reported as the log fetch status.
    int request_headset_log(const std::string& path, int kind);
    bool set_config_pull_event(int slot, int interval, int config_id); // false
    bool reset_headset();
    // dongle: the adapter resets itself instead of restoring the accessory's defaults.
    void restore_setting(bool dongle);
    bool batch_reset(const std::vector<std::pair<int, int>>& items);
    int get_upgrade_status();
    // A copy of the protocol object's own value map; empty for other devices.
    std::map<int, int> get_all_settings();
    // "SN=…, Metrics=\"Model=…\"": at most length bytes, no terminating zero; length becomes the
    // number written (0 with a null buffer).
    void get_metrics_text(char* buffer, int& length);

    // Camera: opens the camera and registers its property callback once its model is known.
    void request_prop_update();
    int get_uvc_state() const { return uvc_state_.load(); }

    // Where work that needs the host's audio device id of this accessory waits for it.
    condition& device_id_ready_condition() { return con_device_id_ready_; }

    // device_info ---------------------------------------------------------------------------------

    std::string get_headset_version() const override;
    std::string get_headset_model() const override;
    std::string get_model_name() const override;
    std::string get_headset_serial() const override;
    std::string get_vendor_name() const override;
    std::string get_product_name() const override;
    int get_vendor_id() const override { return vendor_id_; }
    int get_product_id() const override { return product_id_; }
    std::string get_dock_serial() const override;
    std::string get_dock_model_name() const override;
    std::string get_adapter_serial() const override;
    std::string get_adapter_model_name() const override;
    std::string get_zib_version() const override;
    std::string get_device_id() const override;
    int get_device_type() const override { return device_type_; }
    std::string get_instance_id() const override { return instance_id_; }
    std::string get_device_color() const override;
    int get_device_kind() const override { return device_kind_.load(); }
    std::string get_device_url() const override;
    bool is_dongle() const override;
    bool is_bthid_upgradable() const override;
    int get_link_state() const override { return link_state_.load(); }
    std::string get_locale() const override;
    bool get_privacy() const override { return privacy_.load(); }

    // Plain facts -----------------------------------------------------------------------------------

    std::string get_usb_serial() const { return usb_serial_; }
    std::string get_headset_type() const { return headset_type_; }
    std::string get_device_model() const;
    std::string get_device_name() const;
    std::string get_friendly_name() const;
    std::string get_dock_model() const;
    std::string get_zib_path() const;
    // The serial an upgrade is keyed by: the DFU adapter's USB serial without "-ZIB"; the headset
    // serial of a Bluetooth HID device or product 23; else the USB serial.
    std::string get_upg_serial() const;
    std::shared_ptr<base_device> get_base_device() const { return base_device_.load(); }
    // Where the family choice files the protocol object; tests attach one directly.
    void set_base_device(std::shared_ptr<base_device> protocol) { base_device_.store(std::move(protocol)); }
    int get_upg_source() const { return upg_source_.load(); }
    int get_enum_index() const { return enum_index_; }
    uint32_t get_app_id() const { return app_id_; }
    bool is_bt_hid() const { return is_bt_hid_.load(); }
    bool is_zintra() const { return is_zintra_; }
    bool is_in_otp() const { return is_in_otp_; }
    bool is_varen_hid() const { return varen_hid_.load(); }
    bool is_varen_private() const { return varen_private_.load(); }
    bool is_active() const { return active_.load(); }
    bool is_running() const { return running_.load(); }
    bool is_varen_device() const { return vendor_id_ == kVarenVendorId; }
    bool is_zib_dfu() const { return vendor_id_ == kZibDfuVendorId && product_id_ == kZibDfuProductId; }
    bool is_room_device() const { return device_type_ == 7; }
    bool is_video_device() const { return device_kind_.load() == 2; }
    bool is_audio_device() const { return device_kind_.load() == 1; }
    bool has_camera() const { return device_kind_.load() == 2 || device_kind_.load() == 3; }
    int get_refresh_slot() const { return refresh_slot_.load(); }

    // Setters -------------------------------------------------------------------------------------

    void set_bt_hid(bool bt_hid) { is_bt_hid_.store(bt_hid); }
    void set_zib_path(const std::string& path);
    void set_upgrade_check_pending(bool pending) { upgrade_check_pending_.store(pending); }
    bool is_upgrade_check_pending() const { return upgrade_check_pending_.load(); }
    void set_active(bool active);
    // The headset's LED byte (0x02 in use, 0x04 ringing, 0x08 mute, 0x20 hold): stored, and
    // written to a maker headset once its call-control mode is known. Host threads and the device
    // manager; the two LED writers of a device take turns under led_mutex_.
    void hid_headset_set_state(int state);
    void hid_headset_set_mute(int mute);
    // Standard (false) or the maker's vendor call control (true): chooses the key report the
    // filter takes and the LED report the writers send.
    void set_hid_call_control(bool varen_private);
    // LED report 9 on the telephony page; nothing without that page.
    void set_led_status_report();
    // LED report 34 with the app id on the upgrade page; nothing without that page.
    void set_varen_hid_led_status_report();
    // The key filter: drops repeated hook and end-call codes and the ones the LED state makes
    // meaningless, and hands the rest to the key callback. Reader threads.
    void handle_key_report(int report_id, int key_code);
    // Hands a feature code (16, the join button; the families' special keys) to the key callback.
    void handle_feature_report(int code);
    void set_register(bool registered);

    void set_device_name(const std::string& name);
    void set_headset_model(const std::string& model);
    void set_headset_version(const std::string& version);
    void set_headset_serial(const std::string& serial);
    void set_device_id(const std::string& id);
    void set_device_url(const std::string& url);
    void set_device_color(const std::string& color);
    void set_dock_serial(const std::string& serial);
    void set_dock_model(const std::string& model);
    void set_friendly_name(const std::string& name);
    void set_product_name(const std::string& name);
    void set_device_model(const std::string& model);
    void set_zib_version(const std::string& version);
    void set_upg_source(int source);
    void set_privacy(bool privacy) { privacy_.store(privacy); }
    void set_link_state(int state) { link_state_.store(state); }
    // What the accessory says it is: 1 audio, 2 camera, 3 room device.
    void set_device_kind(int kind);

private:
    // Which LED report this device speaks, chosen with its call-control mode.
    enum class led_writer_kind : uint8_t { none, standard, vendor };

    std::atomic<hid::hid_device*>& handle_slot(int page);
    // Key report 8 or 34 of a device that may deliver keys now: the mode and app-id checks.
    void on_key_report(const uint8_t* report, int length);
    // Meeting-button report 35 with value 2.
    void on_meeting_button();
    void write_leds();
    void init_device_type();
    // Makes the protocol object of the device's family and sends the family's first queries.
    void get_device_info();
    void choose_qaro();
    void choose_px();
    void choose_ob();
    void choose_zib_dfu();
    void choose_accessories();
    void choose_room_device();
    // Makes and files a new protocol object of the family; empty when no family can be made.
    std::shared_ptr<base_device> make_family(protocol_family family);
    // make_family, told it is connected; the headset's models and product name are then the
    // product string, whether or not the family could be made.
    std::shared_ptr<base_device> connect_named_headset(protocol_family family);
    // Opens the camera when uvc_mutex_ is held.
    void open_camera();
    // The model or serial arrived: a camera still waiting opens now.
    void retry_camera_open(const char* function, const char* format, const std::string& value);
    // The product string of a page's interface, at most 63 bytes; empty when it cannot be read.
    std::string product_text(int page);
    std::string apply_golden_rule(const std::string& colour) const;
    // The protocol object, or nothing with "headset is not ready" logged under the operation's name.
    std::shared_ptr<base_device> protocol_or_log(const char* operation) const;
    void run_reader(int page);
    void run_writer();
    void release_handle(int page);
    // Closes a handle already taken out of its page's slot; see reader_gate_mutex_.
    void close_taken_handle(hid::hid_device* handle);
    void write_one(const write_request& request);
    // Wakes the writer wherever it waits; called after running_ or the upgrade handle changed.
    void wake_writer();

    // Constant after construction.
    const int enum_index_;
    const std::string name_;
    const int vendor_id_;
    const int product_id_;
    const std::string usb_serial_;
    const uint32_t app_id_;
    const std::string instance_id_;
    int device_type_ = 6;
    std::string headset_type_;
    bool is_zintra_ = false;
    bool is_in_otp_ = false;

    std::atomic<bool> active_{false};
    std::atomic<std::shared_ptr<base_device>> base_device_;
    std::atomic<bool> running_{true};
    std::atomic<hid::hid_device*> device_handle_{nullptr};     // page 0; nulled under io_mutex_
    std::atomic<hid::hid_device*> device_handle_upg_{nullptr}; // page 1; nulled under io_mutex_
    std::atomic<hid::hid_device*> vendor_handle_{nullptr};     // page 2; nulled under io_mutex_
    std::atomic<hid::hid_device*> zib_handle_{nullptr};        // page 3; nulled under io_mutex_
    std::atomic<uint8_t> leds_state_{0};
    std::atomic<int> device_kind_{1};

    // Identity texts are written by the hot-plug thread and the reader threads (as answers
    // arrive) and read by every thread.
    mutable std::mutex identity_mutex_;
    std::string device_name_;     // guarded by identity_mutex_
    std::string vendor_name_;     // guarded by identity_mutex_
    std::string headset_model_;   // guarded by identity_mutex_
    std::string friendly_name_;   // guarded by identity_mutex_
    std::string device_model_;    // guarded by identity_mutex_
    std::string product_name_;    // guarded by identity_mutex_
    std::string headset_version_; // guarded by identity_mutex_
    std::string headset_serial_;  // guarded by identity_mutex_
    std::string dock_serial_;     // guarded by identity_mutex_
    std::string dock_model_;      // guarded by identity_mutex_
    std::string zib_version_ = "0-0-0-00"; // guarded by identity_mutex_
    std::string sub_type_;        // guarded by identity_mutex_
    std::string device_id_;       // guarded by identity_mutex_
    std::string device_url_;      // guarded by identity_mutex_
    std::string device_color_;    // guarded by identity_mutex_
    std::string zib_path_;        // guarded by identity_mutex_

    std::thread device_write_thread_; // started and joined under writer_thread_mutex_
    std::mutex writer_thread_mutex_;
    std::mutex write_queue_mutex_;
    std::deque<write_request> write_queue_; // guarded by write_queue_mutex_
    std::condition_variable write_queue_cv_;
    std::condition_variable response_cv_;
    int expected_response_ = 0;     // guarded by write_queue_mutex_
    bool response_arrived_ = false; // guarded by write_queue_mutex_
    bool writing_ = false;          // guarded by write_queue_mutex_

    std::atomic<int> upg_source_{-1};
    std::atomic<bool> privacy_{false};
    std::atomic<bool> vendor_open_{false};
    std::atomic<bool> is_bt_hid_{false};
    std::atomic<int> link_state_{1};
    std::mutex io_mutex_;
    // Serialises the LED writes of one device; taken before io_mutex_, which keeps a page from
    // being closed under a write.
    std::mutex led_mutex_;
    std::atomic<led_writer_kind> led_writer_{led_writer_kind::none};
    std::atomic<int> last_hook_key_{-1};
    std::atomic<bool> varen_private_{false};
    std::atomic<int> refresh_slot_{0};
    std::atomic<bool> varen_hid_{false};
    std::atomic<bool> info_requested_{false};
    std::atomic<bool> upgrade_check_pending_{false};
    std::atomic<bool> reader_running_[3] = {false, false, false}; // per page 0, 1, 2
    // A reader takes its page's handle from the slot and marks it held under this lock, and clears
    // the mark when hid_read returns. A close on another thread cancels the handle and waits until
    // no reader holds it before freeing it, so a handle is never freed between a reader's taking it
    // and its read. Taken after io_mutex_; never held across a read.
    std::mutex reader_gate_mutex_;
    std::condition_variable reader_gate_cv_;
    hid::hid_device* reading_[3] = {nullptr, nullptr, nullptr}; // per page; guarded by reader_gate_mutex_
    // Every reader started, finished ones included, until join_readers or the destructor joins it.
    std::mutex reader_threads_mutex_;
    std::vector<std::thread> reader_threads_; // guarded by reader_threads_mutex_
    // Serialises the camera's open attempts: the model and the serial arrive on different threads.
    std::mutex uvc_mutex_;
    // 0 no open attempt, 1 waiting for the model, 2 open failed, 3 open with its callback registered;
    // written under uvc_mutex_.
    std::atomic<int> uvc_state_{0};
    // Ready once the host's audio device id of this accessory is known; the management manager
    // parks its version checks on it.
    condition con_device_id_ready_{"con_device_id_ready_"};
};

} // namespace headset_plugin
