#pragma once

// The plug-in's device-management reporter: tracks the accessory the plug-in cares about, turns
// connection changes into inventory reports and usage and call-media changes into analytics
// reports (one connection transaction per serial, numbered reports), gates firmware checks of the
// tracked device and asks the host to check versions, postponing the question until the device's
// host id is known.
//
// Threads: the hot-plug thread (tracking, the gate), device reader threads (inventory, analytics,
// readiness), host threads (call states, audio-device changes, HTTP answers) and the configure
// thread. state_mutex_ guards the maps, reporting devices and retry counters; it is never held
// while a report or a check leaves for the host, nor while config_mutex_ is taken.

#include "control/services/mgmt_service.h"
#include "device/device_info.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace headset_plugin {

class mgmt_mgr final : public mgmt_api {
public:
    struct environment {
        std::shared_ptr<mgmt_host_api> host = std::make_shared<mgmt_host_api>();
        // Seconds since 1970; the configuration retry window is measured with it.
        std::function<std::int64_t()> now_seconds;
        // A new connection transaction id.
        std::function<std::string()> make_uuid;
        // The release text of the running kernel ("6.1.0-18-amd64"); empty when unknown.
        std::function<std::string()> os_release;
        // Whether the plug-in is shutting down: tracking changes are then ignored.
        std::function<bool()> shutting_down;
    };

    struct connection_mapping {
        bool known = false;
        HEADSET_ADAPTER_TYPE adapter = ADAPTER_UNKNOWN;
        std::string text;
    };

    explicit mgmt_mgr(environment env);
    ~mgmt_mgr() override;
    mgmt_mgr(const mgmt_mgr&) = delete;
    mgmt_mgr& operator=(const mgmt_mgr&) = delete;

    // mgmt_api
    void set_tracking_device(std::shared_ptr<device> tracked) override;
    void untrack_device(std::shared_ptr<device> tracked) override;
    bool try_firmware_upgrade() override;
    void checkHeadsetVersionWithClientWithName(const std::string& version, const std::string& name) override;
    void serviceCheckHeadsetVersionWithClient() override;
    void post_active_analytics(const std::string& device_id, int call_state, const std::string& cid) override;
    void post_active_analytics(const std::string& device_id, const std::string& serial, bool select) override;
    void inventory_post(std::shared_ptr<device_cache> device, int connection_state, int connection_kind) override;
    void analytics_post(std::shared_ptr<device_cache> device, int usage_state, int connection_kind,
                        const std::map<std::string, std::string>& media) override;
    void set_device_ready(bool ready) override;
    bool on_device_reset(const std::string& instance_id) override;
    bool is_config_fetched() override;
    std::uint32_t os_build_number() override;
    // By the reporting state: the last connected or disconnected device, else a fresh snapshot of
    // the tracked device.
    std::shared_ptr<device_info> get_reporting_device() override;
    std::string host_os_version() override;
    std::string host_serial() override;
    void http_request(int type, std::uint64_t context, const std::string& data) override;

    bool check_firmware_upgrade();
    bool request_firmware_upgrade(const std::string& version, const std::string& name);
    // The next sequence number of the serial's reports, -1 for a repeated media start or stop.
    int get_next_stats_sequence_number(const std::string& serial, int event_code);
    void http_response(const std::string& body, int ret_code, int seq_num);
    bool is_request_pending() const { return request_pending_.load(); }
    bool reset_headset(const std::shared_ptr<device_info>& device) const;
    void mask_host_serial();
    void start_configure_accessory();

    // The open transaction id of a serial, empty when none; tests and diagnostics.
    std::string connection_transaction_id(const std::string& serial);

    static connection_mapping map_connection_kind(int connection_kind, bool bt_hid);
    // "%u.%u (%u)" from a kernel release's first three numbers; {"", 0} when it has fewer than two.
    static std::pair<std::string, std::uint32_t> os_version_of(const std::string& release);
    static std::string get_media_timestamp();

private:
    using media_map = std::map<std::string, std::string>;
    struct stats_entry {
        int next = 0;
        int last_code = 0;
    };
    struct pending_request {
        int seq = 0;
        int kind = 0;
    };

    void read_host_os_version();
    void do_configure_headset();
    void config_thread_loop();
    // Under state_mutex_.
    int next_sequence_locked(const std::string& serial, int event_code);
    std::shared_ptr<device> tracked();
    // The tracked device when a version check may ask about it now; else logs why not.
    std::shared_ptr<device> checkable_device(const char* function, const char* missing_text);
    std::int64_t now();

    const environment env_;

    std::mutex config_mutex_;
    std::shared_ptr<device> device_tracked_; // guarded by config_mutex_
    std::shared_ptr<device> audio_tracked_;  // guarded by config_mutex_
    std::shared_ptr<device> video_tracked_;  // guarded by config_mutex_
    bool config_signal_ = false;             // guarded by config_mutex_
    std::condition_variable config_cv_;
    std::thread config_thread_; // started once under config_mutex_, joined by the destructor

    std::atomic<int> post_state_{0};
    std::atomic<bool> device_ready_{false};
    std::atomic<bool> config_enabled_{false}; // nothing enables the configure step yet
    std::atomic<bool> exit_{false};
    std::atomic<bool> config_running_{false};
    std::atomic<bool> request_pending_{false};
    // The gate runs again on the next readiness once it has refused.
    std::atomic<bool> gate_on_ready_{false};

    std::mutex state_mutex_;
    std::map<int, pending_request> pending_requests_;                       // guarded by state_mutex_
    int seq_num_ = 0;                                                       // guarded by state_mutex_
    std::shared_ptr<device_info> connected_device_;                         // guarded by state_mutex_
    std::shared_ptr<device_info> disconnected_device_;                      // guarded by state_mutex_
    std::shared_ptr<device_info> tracked_snapshot_;                         // guarded by state_mutex_
    std::map<std::string, std::shared_ptr<device_cache>> analytics_devices_; // guarded by state_mutex_
    media_map media_info_;                                                  // guarded by state_mutex_
    std::map<std::string, stats_entry> stats_sequence_;                     // guarded by state_mutex_
    std::map<std::string, std::string> transaction_ids_;                    // guarded by state_mutex_
    std::string host_serial_;                                               // guarded by state_mutex_
    std::string upgrade_version_;                                           // guarded by state_mutex_
    std::int64_t config_retry_time_ = 0;                                    // guarded by state_mutex_
    int config_retry_count_ = 0;                                            // guarded by state_mutex_
    bool config_fetched_ = false;                                           // guarded by state_mutex_

    // Written by the constructor only.
    std::string host_os_ver_;
    std::uint32_t host_os_build_ = 0;
};

// The process-wide management manager as the plug-in core starts and stops it.
class mgmt_manager_service final : public mgmt_service {
public:
    explicit mgmt_manager_service(mgmt_mgr::environment env);

    std::shared_ptr<mgmt_api> get_or_create_mgmt_mgr() override;
    std::shared_ptr<mgmt_api> current_mgmt_mgr() override;
    void stop_mgmt_mgr() override;
    bool is_mgmt_shuting_down() override;

private:
    mgmt_mgr::environment env_;
    std::shared_ptr<std::atomic<bool>> shutting_down_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex_;
    std::shared_ptr<mgmt_mgr> instance_; // guarded by mutex_
};

// The real environment: the given core, the system clock, random UUIDs and uname().
mgmt_mgr::environment default_mgmt_environment(std::shared_ptr<mgmt_host_api> host);

} // namespace headset_plugin
