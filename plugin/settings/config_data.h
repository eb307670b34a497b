#pragma once

// One device's settings as the setting manager holds them: the identity the host gave with the
// schema, the schema's records (ordinary and auto settings), the last values, the setting updates
// still awaited from the device and the connection types the device was seen under.
//
// Threads: the manager creates a configuration on one thread and publishes it under its
// configuration lock; afterwards only `setting_notification` has a lock of its own
// (`notification_mutex`). Everything else is used by the host command path and the manager's worker,
// which the manager serialises with its configuration lock where they could meet.

#include "control/services/setting_device_api.h"
#include "settings/schema_data.h"
#include "settings/setting.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plugin_setting_mgmt {

// 64-bit FNV-1a over the bytes of the text.
std::uint64_t schema_text_hash(const std::string& text);

inline constexpr const char* kFollowUserConfig = "Follow User Config";

class config_data {
public:
    struct stored_value {
        int kind = 0; // the tag of the value
        setting_value value;
    };
    using time_point = std::chrono::steady_clock::time_point;
    struct awaited_update {
        int usage_id = 0;
        bool received = false;
        // The first answer of the setting that counts for this update (answers are numbered per
        // serial and usage as they arrive): earlier ones answer reads sent before the write.
        std::uint64_t first_answer = 0;
        // From then on the answer is no longer waited for: the write or its answer was lost.
        time_point deadline = time_point::max();
    };

    using write_callback = std::function<void(int usage_id, int value, int auto_flag, const zrp_data& zrp)>;
    using text_write_callback = std::function<void(int usage_id, const std::string& value, const zrp_data& zrp)>;
    using value_callback = std::function<void(const std::string& serial, const std::string& key, int usage_id,
                                              const setting_value& value, const zrp_data& zrp)>;
    using pull_callback = std::function<void(const std::string& serial, int usage_id, int interval)>;
    using admin_callback = std::function<void(const std::string& serial, const std::string& key, int usage_id,
                                              SCHEMA_SETTING_TYPE type, const std::string& default_text,
                                              AUTO_SETTING auto_state, const zrp_data& zrp)>;

    config_data(const std::string& model, const std::string& software_version);
    virtual ~config_data() = default;

    // Identity.
    const std::string& model() const { return model_; }
    const std::string& software_version() const { return software_version_; }
    const std::string& product() const { return product_; }
    const std::string& serial() const { return serial_; }
    const std::string& dock_serial() const { return dock_serial_; }
    const std::string& device_id() const { return device_id_; }
    const std::string& device_url() const { return device_url_; }
    const std::string& schema_storage() const { return schema_storage_; }
    const std::string& schema_version() const { return schema_version_; }
    std::uint64_t schema_hash() const { return schema_hash_; }
    bool has_dual_settings() const { return has_dual_settings_; }
    const std::vector<std::string>& connections() const { return connections_; }
    const std::vector<std::shared_ptr<schema_data>>& settings() const { return settings_; }
    const std::vector<std::shared_ptr<schema_data>>& auto_settings() const { return auto_settings_; }
    void set_product(const std::string& text) { product_ = text; }
    void set_serial(const std::string& text) { serial_ = text; }
    void set_dock_serial(const std::string& text) { dock_serial_ = text; }
    void set_device_url(const std::string& text) { device_url_ = text; }
    void set_schema_storage(const std::string& text) { schema_storage_ = text; }
    void set_schema_version(const std::string& text) { schema_version_ = text; }
    void set_schema_hash(std::uint64_t hash) { schema_hash_ = hash; }

    // Records and lookups.
    void add_setting(const std::shared_ptr<schema_data>& record);
    void add_connection(const std::string& connection_type);
    std::size_t remove_connection(const std::string& connection_type);
    std::shared_ptr<schema_data> find_setting(const std::string& key) const;
    std::shared_ptr<schema_data> find_setting_by_usage(int usage_id) const;
    bool has_setting(const std::string& key) const { return find_setting(key) != nullptr; }
    void get_setting_names(std::vector<std::string>& names) const;
    bool has_admin_setting(const std::string& key) const;
    bool is_dual_setting(const std::string& key) const;
    bool is_dual_admin_setting(const std::string& key) const;
    bool is_dual_user_setting(const std::string& key) const;
    void link_auto_settings();
    void for_each_admin_setting(const std::string& serial, const admin_callback& callback) const;

    // Values and writes. `apply_setting` calls its callback at most once.
    void apply_setting(const std::string& key, const Json::Value& value, AUTO_SETTING request, std::string& anchor,
                       const write_callback& write) const;
    void apply_setting(const std::string& key, int value, const write_callback& write) const;
    void apply_zib_setting(const std::string& key, const std::string& text, const text_write_callback& write) const;
    void set_setting_value(const std::string& key, const setting_value& value, const value_callback& callback);
    setting_value parse_value_per_schema(const std::string& key, const std::string& text) const;
    bool has_value(const std::string& key) const { return values_.count(key) != 0; }
    bool is_same_value(const std::string& key, const setting_value& value) const;
    bool follows_user_config(const std::string& key) const;
    std::pair<std::string, SCHEMA_SETTING_TYPE> default_of(const std::string& key) const;

    // Awaited updates. `now` is the manager's steady time: an update past its deadline has ended
    // unanswered and is dropped by the next call that looks at the list.
    void update_setting_list(const std::string& key, int usage_id, std::uint64_t first_answer = 0,
                             time_point deadline = time_point::max());
    void remove_setting_list(const std::string& key);
    // True when every awaited update has now been answered, or has ended unanswered; the list is
    // then emptied. An answer numbered before an update's first counting answer leaves that update
    // waiting.
    bool update_setting_list(int usage_id, std::uint64_t answer = UINT64_MAX, time_point now = time_point::min());
    void clear_setting_list();
    // After a report: drops the answered and the ended updates and keeps those still waiting, whose
    // answers are still to come and are reported when they do.
    void prune_setting_list(time_point now);
    bool is_awaiting(const std::string& key);
    // The key's change was written and its answer is still to come.
    bool awaits_answer(const std::string& key, time_point now);
    std::size_t awaited_count();

    bool is_push_event_notification(int usage_id);
    void report_pull_intervals(const pull_callback& callback) const;
    // Display text -> locale text of "Audible.General.Language".
    std::map<std::string, std::string> get_language_list() const;

    // Setting records for the host, with current values read through `device`. A setting whose
    // change still awaits the device's answer carries "awaitingAnswer" true beside the value the
    // device holds, so the host can tell that report from the answer.
    void generate_setting(setting_device_api& device, std::string& json, std::string& local, bool refresh,
                          bool updates_only, time_point now = time_point::min());
    void generate_setting_zib(setting_device_api& device, const std::string& serial, std::string& json);

private:
    // Drops the updates whose deadline has passed; the caller holds notification_mutex_.
    void drop_ended_updates(time_point now);
    std::shared_ptr<schema_data> find_ordinary(const std::string& key) const;
    void fill_identity(setting_ui_data& report) const;
    std::shared_ptr<setting> build_setting(setting_device_api& device, schema_data& record, bool updates_only);

    std::string model_;
    std::string software_version_;
    std::string product_;
    std::string serial_;
    std::string dock_serial_;
    std::string device_id_ = "device_id";
    std::string device_url_;
    std::map<std::string, stored_value> values_;
    std::vector<std::shared_ptr<schema_data>> settings_;
    std::vector<std::shared_ptr<schema_data>> auto_settings_;
    std::map<std::string, awaited_update> setting_notification_; // guarded by notification_mutex_
    bool has_dual_settings_ = false;
    std::mutex notification_mutex_;
    std::vector<std::string> connections_;
    std::string schema_storage_;
    std::string schema_version_;
    std::uint64_t schema_hash_ = 0;
};

} // namespace plugin_setting_mgmt
