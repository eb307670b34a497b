#pragma once

// The plug-in's setting manager: one per plug-in, owner of every device's setting configuration and
// device URL, and of a worker thread that sends the setting reports to the host. The rest of the
// plug-in reaches it only through the free functions below (and the core through
// `setting_mgmt_link`), which find the process-wide manager at the moment of the call and answer a
// neutral value when there is none.
//
// Threads: host commands arrive on the host's threads, setting responses on device reader threads,
// report tasks run on the manager's worker. The configuration lock guards the map of configurations
// and the contents of every configuration in it; it is never held while a device is written or a
// message is sent. The device-URL map has a lock of its own.

#include "control/services/named_task_worker.h"
#include "control/services/setting_device_api.h"
#include "control/services/setting_mgmt_service.h"
#include "settings/config_data.h"
#include "settings/upgrade_data.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace plugin_setting_mgmt {

// What the manager is made with: the core's device view, its worker and how its tasks wait.
struct setting_environment {
    std::shared_ptr<setting_device_api> device;
    std::function<std::unique_ptr<headset_plugin::named_task_worker>()> make_worker;
    // Waits of the report tasks and of the resets; empty: real time, cut short by a stop.
    std::function<void(std::chrono::milliseconds)> wait;
    // The steady time the waits for a device's answers are measured in; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
    // How long a written change waits for the device's answer; zero: answer_wait_setting().
    std::chrono::milliseconds answer_wait{0};
};

// How long a written change waits for the device's answer by default. Past it the change counts
// as unanswered: it no longer holds back the reports of other answers.
inline constexpr std::chrono::seconds kAnswerWait{5};

// The machine's "SettingAnswerWaitSeconds" under "Software\Varen\Varen Perivox" (a 32-bit number
// above 0: a slow link, or a test that holds the device's answers), else kAnswerWait.
std::chrono::milliseconds answer_wait_setting();

// Used by the next manager that is made; any thread.
void set_setting_environment(setting_environment environment);

using reset_handler = std::function<void(const std::string& serial)>;

class setting_mgmt : public std::enable_shared_from_this<setting_mgmt> {
public:
    explicit setting_mgmt(setting_environment environment);
    // Stops the worker; from the worker's own thread (a task released the last reference) the join
    // is handed to another thread.
    ~setting_mgmt();

    setting_mgmt(const setting_mgmt&) = delete;
    setting_mgmt& operator=(const setting_mgmt&) = delete;

    void set_callbacks(zrp_setting_writer write, batch_reset_callback batch_reset, zib_setting_writer zib_write);
    void set_apply_value_callback(typed_setting_writer apply_value);
    // Queued tasks are dropped unrun and a running one finishes before this returns (unless called
    // from that task). Later posts are dropped.
    void shut_down();

    // Device URLs.
    bool set_device_url(const std::string& serial, const std::string& url);
    std::string get_device_url(const std::string& serial);
    std::string get_device_serial_by_url(const std::string& url);
    void on_config_changed(const std::string& url);

    // Configuration and schema.
    void config_ready(const std::string& serial, const std::string& config);
    void schema_ready(const std::string& product, const std::string& software_version, const std::string& serial,
                      const std::string& dock_serial, const std::string& connection_type,
                      const std::string& schema_version, const std::string& schema_storage, const std::string& schema);
    bool parse_schema(const std::string& product, const std::string& software_version, const std::string& serial,
                      const std::string& dock_serial, const std::string& connection_type,
                      const std::string& schema_version, const std::string& schema_storage, const std::string& schema);
    void validate_schema(const std::string& serial);
    bool is_schema_up_to_date(const std::string& serial, const std::string& schema_version,
                              const std::string& schema_storage, std::uint64_t schema_hash);

    // Setting changes and reports.
    void update_setting(const std::string& serial, const std::string& content, bool final);
    // Called by the device layer with its setting table locked: the answer is numbered here and
    // handled on the manager's worker, so no other lock of the manager nests inside that table's lock.
    void setting_data_response(const std::string& serial, int usage_id);
    // The device layer sent a read of the setting; its answer is still to come. Same lock as above.
    void setting_read_requested(const std::string& serial, int usage_id);
    // The device answered a read of the setting with nothing the device layer could use: the answer
    // is counted, so later answers keep their places, and confirms no change. Same lock as above.
    void setting_read_unreadable(const std::string& serial, int usage_id);
    // answer: the number setting_data_response gave it; an unnumbered answer counts for every update.
    void handle_setting_data_response(const std::string& serial, int usage_id, std::uint64_t answer = UINT64_MAX);
    std::string custom_report_ready(const std::string& serial, const schema_data& record);
    void report_setting_data(const std::string& serial, bool refresh, bool updates_only);
    void request_language_list(const std::string& serial, const json_sender& reply);
    void on_device_updated(const std::string& serial, const std::string& status, const std::string& connection_type);

    // Defaults.
    void restore_default(const std::string& serial, const std::string& content, const reset_handler& handler);
    static bool supports_batch_audible_reset(const std::string& software_version, const std::string& product);

    // Firmware upgrade records, one per serial. A record is found under the exact serial forms of
    // one device (the serial, its twin, the adapter without its DFU suffix), never by a part of a
    // serial. The upgrade lock guards the map only: the device manager and the host channel are
    // called after it is released, because both may call back into the manager on the same thread.
    std::shared_ptr<upgrade_data> find_upgrade_data(const std::string& serial);
    void init_upgrade_data(const std::string& serial, const std::string& model, const std::string& version,
                           const std::string& connect_type, const std::string& device_url);
    void remove_upgrade_data(const std::string& serial);
    void channel_ready(const std::string& serial, const std::string& configuration, const json_sender& reply);
    void process_upgrade_event(const std::string& cmd, const Json::Value& params, const json_sender& reply);
    void notify_upgradable_result(const std::string& serial, bool upgradable, const json_sender& reply);
    void notify_upgrade_result(const std::string& serial, int result, const json_sender& reply);
    void notify_download_progress(const std::string& serial, int progress, const json_sender& reply);
    void headset_state_changed(const std::string& serial, int state);
    // The watchdog on every refresh tick: fails each upgrade whose deadline is this slot.
    void tick_to_end(int slot);
    void set_tick_to_end(const std::string& serial, int slot);
    void start_ambigous_progress(const std::string& serial, int step, int interval, int end);
    void stop_ambigous_progress(const std::string& serial);
    std::string get_upgrade_locale(const std::string& serial);
    bool is_upgrade_available(const std::string& serial);
    bool is_upgrade_existing(const std::string& serial, const std::string& connect_type);
    void set_channel(const std::string& serial, const std::string& channel);
    void set_upgrade_source(const std::string& serial, int source);
    int get_upgrade_source(const std::string& serial);
    std::string get_connect_type(const std::string& serial);

    // The configuration of a serial, kept alive for the caller; null when there is none.
    std::shared_ptr<config_data> find_config(const std::string& serial);
    void request_zr_config(const std::string& serial, const std::string& url);
    bool runs_on_worker() const;
    bool stopping() const { return stopping_; }

private:
    // One device write of a host change, worked out under the configuration lock and made without it.
    struct write_request {
        bool wanted = false;
        int usage_id = 0;
        int value = -1;
        int auto_flag = -1;
        zrp_data zrp;
    };
    // One write of a reset, planned under the configuration lock and made without it.
    struct reset_step {
        std::string key;
        std::string value;
        int auto_mode = 0;
        zrp_data zrp;
        bool sync_removes_notification = false; // a listed reset: a sync answer ends the wait for it
        bool always_written = false;            // a device reset marks the run written whatever the answer
    };

    void post(const std::string& name, std::function<void(setting_mgmt&)> work);
    std::chrono::steady_clock::time_point now() const;
    // The number of the first answer of the setting that can confirm a write sent now: the answers
    // of reads still in flight come before it.
    std::uint64_t first_answer_after_reads(const std::string& serial, int usage_id);
    void post_report(std::chrono::milliseconds delay, const std::string& serial, bool refresh);
    void wait(std::chrono::milliseconds duration);
    apply_zrp_result write_setting(const std::string& serial, const std::string& key, int usage_id,
                                   const std::string& value, int auto_mode, const zrp_data& zrp);
    void run_reset_steps(const std::string& serial, const std::vector<reset_step>& steps, bool& written);
    // The upgrade calls of the host's commands; each runs without the upgrade lock.
    void manifest_ready(const std::string& serial, const Json::Value& params);
    void image_ready(const std::string& serial, const Json::Value& params, const json_sender& reply);
    void upgrade_confirm(const std::string& serial, const Json::Value& params);
    upgrade_progress_environment progress_environment() const;
    // The serial's record when the serial and every required member are present.
    std::shared_ptr<upgrade_data> command_record(const std::string& serial,
                                                 std::initializer_list<const std::string*> required);
    // The serial's record for a device-manager report that has somewhere to send its message.
    std::shared_ptr<upgrade_data> reported_record(const char* function, const std::string& serial,
                                                  const json_sender& reply);
    void offer_upgrade(upgrade_data& record, const std::string& serial, const std::string& model,
                       const std::string& colour, const std::string& headset_serial, const json_sender& reply);

    setting_environment environment_;
    std::shared_ptr<setting_device_api> device_; // never null
    const std::chrono::milliseconds answer_wait_;

    std::mutex callbacks_mutex_;
    zrp_setting_writer write_setting_cb_;      // guarded by callbacks_mutex_
    zib_setting_writer write_zib_setting_cb_;  // guarded by callbacks_mutex_
    batch_reset_callback batch_reset_cb_;      // guarded by callbacks_mutex_
    typed_setting_writer apply_value_cb_;      // guarded by callbacks_mutex_

    std::mutex config_mutex_;
    std::map<std::string, std::shared_ptr<config_data>> configurations_; // guarded by config_mutex_

    std::mutex url_mutex_;
    std::map<std::string, std::string> device_urls_; // guarded by url_mutex_

    // Per serial and usage: the answers numbered so far and the reads sent but not yet answered.
    // A device answers a setting's requests in order and tells no request apart in its answer.
    struct answer_tally {
        std::uint64_t answered = 0;
        int reads_in_flight = 0;
    };
    std::mutex answers_mutex_;
    std::map<std::pair<std::string, int>, answer_tally> answers_; // guarded by answers_mutex_

    std::mutex upgrade_mutex_;
    std::map<std::string, std::shared_ptr<upgrade_data>> upgrades_; // guarded by upgrade_mutex_

    std::mutex stop_mutex_;
    std::condition_variable stop_wake_;
    std::atomic<bool> stopping_{false};

    std::unique_ptr<headset_plugin::named_task_worker> worker_; // last: starts with the rest ready
};

// The process-wide manager; null before start and after stop.
std::shared_ptr<setting_mgmt> current_setting_mgmt();

// Lifecycle.
void start_setting_mgmt(zrp_setting_writer write, batch_reset_callback batch_reset, zib_setting_writer zib_write);
void set_apply_setting_callback(typed_setting_writer apply_value);
void stop_setting_mgmt();

// The flat interface; each forwards to the manager or answers as the manager's absence requires.
void device_config_ready(const std::string& serial, const std::string& config);
void on_config_changed(const std::string& url);
void request_zr_config(const std::string& serial, const std::string& url);
void schema_file_ready(const std::string& product, const std::string& software_version, const std::string& serial,
                       const std::string& dock_serial, const std::string& connection_type,
                       const std::string& schema_version, const std::string& schema_storage,
                       const std::string& schema);
void update_setting(const std::string& serial, bool final, const std::string& content);
void request_language_list(const std::string& serial, const json_sender& reply);
void on_device_updated(const std::string& serial, const std::string& status, const std::string& connection_type);
void reset_setting(const std::string& serial, const std::string& content, const reset_handler& handler);
void setting_data_response(const std::string& serial, int usage_id);
void setting_read_requested(const std::string& serial, int usage_id);
void setting_read_unreadable(const std::string& serial, int usage_id);
bool set_device_url(const std::string& serial, const std::string& url);
std::string get_device_url(const std::string& serial);
std::string get_device_serial_by_url(const std::string& url);
// The device manager's call-end callback: the headset state of a serial changed.
void headset_state_changed(const char* serial, int state);

// The plug-in core's view of the setting manager; without a manager every operation answers neutrally.
class setting_mgmt_link final : public setting_mgmt_service {
public:
    explicit setting_mgmt_link(setting_environment environment) : environment_(std::move(environment)) {}

    void start_setting_mgmt(zrp_setting_writer zrp_writer, batch_reset_callback batch_reset,
                            zib_setting_writer zib_writer) override;
    void register_typed_setting_writer(typed_setting_writer writer) override;
    void stop_setting_mgmt() override;
    void process_upgrade_from_data_channel(const std::string& cmd, const Json::Value& params,
                                           json_sender reply) override;
    void update_setting(const std::string& serial, bool final, const std::string& content) override;
    void reset_setting(const std::string& serial, const std::string& content,
                       std::function<void(const std::string& serial)> handler) override;
    void request_language_list(const std::string& serial, json_sender reply) override;
    void channelReady(const std::string& serial, const std::string& configuration, json_sender reply) override;
    bool is_upgrade_existing(const std::string& serial, const std::string& connection_type) override;
    bool is_upgrade_available(const std::string& serial) override;
    void init_upgrade_data(const std::string& serial, const std::string& product, const std::string& software_version,
                           const std::string& connection_type, const std::string& url) override;
    void remove_upgrade_data(const std::string& serial) override;
    void reportUpgradeResult(const std::string& serial, int result, json_sender send) override;
    void reportUpgradableResult(const std::string& serial, bool upgradable, json_sender send) override;
    void reportDownloadProgress(const std::string& serial, int percentage, json_sender send) override;
    void start_ambigous_progress(const std::string& serial, int step, int interval, int end) override;
    void stop_ambigous_progress(const std::string& serial) override;
    int get_upgrade_source(const std::string& serial) override;
    void set_upgrade_source(const std::string& serial, int source) override;
    std::string get_upgrade_locale(const std::string& serial) override;
    void schema_file_ready(const std::string& product, const std::string& software_version,
                           const std::string& serial, const std::string& dock_serial,
                           const std::string& connection_type, const std::string& schema_version,
                           const std::string& schema_storage, const std::string& content) override;
    void device_config_ready(const std::string& serial, const std::string& content) override;
    void on_config_changed(const std::string& device_url) override;
    bool set_device_url(const std::string& serial, const std::string& url) override;
    std::string get_device_url(const std::string& serial) override;
    std::string get_device_serial_by_url(const std::string& url) override;
    // The manager asks for a changed configuration itself.
    void set_config_changed_callback(config_changed_callback) override {}
    void request_zr_config(const std::string& serial, const std::string& device_url) override;
    void headset_state_changed(const std::string& serial, int state) override;
    void on_device_updated(const std::string& serial, const std::string& connection_status,
                           const std::string& connection_type) override;
    void set_channel(const std::string& serial, const std::string& channel) override;
    std::string get_connect_type(const std::string& serial) override;
    void setting_data_response(const std::string& serial, int usage_id) override;
    void setting_read_requested(const std::string& serial, int usage_id) override;
    void setting_read_unreadable(const std::string& serial, int usage_id) override;
    void set_tick_to_end(const std::string& serial, int slot) override;
    void tick_to_end(int slot) override;

private:
    setting_environment environment_;
};

} // namespace plugin_setting_mgmt
