#pragma once

// What the plug-in core asks of the setting manager (plugin_setting_mgmt). Every operation may be
// called from any plug-in thread. Operations the setting manager cannot serve (no manager, unknown
// serial) answer empty, false or -1 as their comments say.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Json {
class Value;
}

namespace plugin_setting_mgmt {

// The four integers of a setting's "zrp" object in the settings schema.
struct zrp_data {
    std::int32_t dataType = 0;  // 1 integer, 2 boolean, 3 text
    std::int32_t dataSize = 0;
    std::int32_t id = 0;
    std::int32_t targetId = -1;
};

using apply_zrp_result = int;

using json_sender = std::function<void(const std::string& json)>;

using zrp_setting_writer = std::function<apply_zrp_result(const std::string& serial, const std::string& key,
                                                          int usage_id, const std::string& value, int auto_mode,
                                                          const zrp_data& zrp)>;
using batch_reset_callback = std::function<void(const std::string& serial, const std::vector<std::pair<int, int>>& items)>;
using zib_setting_writer = std::function<apply_zrp_result(const std::string& serial, const std::string& key,
                                                          int usage_id, const std::string& value, const zrp_data& zrp)>;
using typed_setting_value = std::variant<int, bool, std::string>;
using typed_setting_writer = std::function<void(const std::string& serial, const std::string& key, int usage_id,
                                                const typed_setting_value& value, const zrp_data& zrp)>;
using config_changed_callback = std::function<void(const std::string& device_url)>;

class setting_mgmt_service {
public:
    virtual ~setting_mgmt_service() = default;

    // Lifecycle. start creates the manager when there is none, then registers the callbacks;
    // stop shuts it down and releases it, and tolerates a manager that never started.
    virtual void start_setting_mgmt(zrp_setting_writer zrp_writer, batch_reset_callback batch_reset,
                                    zib_setting_writer zib_writer) = 0;
    virtual void register_typed_setting_writer(typed_setting_writer writer) = 0;
    virtual void stop_setting_mgmt() = 0;

    // Host channel work handed over by the command dispatch.
    virtual void process_upgrade_from_data_channel(const std::string& cmd, const Json::Value& params,
                                                   json_sender reply) = 0;
    virtual void update_setting(const std::string& serial, bool final, const std::string& content) = 0;
    virtual void reset_setting(const std::string& serial, const std::string& content,
                               std::function<void(const std::string& json)> callback) = 0;
    virtual void request_language_list(const std::string& serial, json_sender reply) = 0;
    virtual void channelReady(const std::string& serial, const std::string& configuration, json_sender reply) = 0;

    // Upgrade bookkeeping.
    virtual bool is_upgrade_existing(const std::string& serial, const std::string& connection_type) = 0;
    virtual bool is_upgrade_available(const std::string& serial) = 0;
    virtual void init_upgrade_data(const std::string& serial, const std::string& product,
                                   const std::string& software_version, const std::string& connection_type,
                                   const std::string& url) = 0;
    virtual void remove_upgrade_data(const std::string& serial) = 0;
    virtual void reportUpgradeResult(const std::string& serial, int result, json_sender send) = 0;
    virtual void reportUpgradableResult(const std::string& serial, bool upgradable, json_sender send) = 0;
    virtual void reportDownloadProgress(const std::string& serial, int percentage, json_sender send) = 0;
    virtual void start_ambigous_progress(const std::string& serial, int step, int interval, int end) = 0;
    virtual void stop_ambigous_progress(const std::string& serial) = 0;
    // -1 when there is no setting manager.
    virtual int get_upgrade_source(const std::string& serial) = 0;
    virtual void set_upgrade_source(const std::string& serial, int source) = 0;
    // The language extension of the serial's firmware manifest; empty without a record.
    virtual std::string get_upgrade_locale(const std::string& serial) = 0;

    // Schemas, configurations and device URLs.
    virtual void schema_file_ready(const std::string& product, const std::string& software_version,
                                   const std::string& serial, const std::string& dock_serial,
                                   const std::string& connection_type, const std::string& schema_version,
                                   const std::string& schema_storage, const std::string& content) = 0;
    virtual void device_config_ready(const std::string& serial, const std::string& content) = 0;
    virtual void on_config_changed(const std::string& device_url) = 0;
    // false for an empty serial and when there is no setting manager; an empty URL is not stored.
    virtual bool set_device_url(const std::string& serial, const std::string& url) = 0;
    virtual std::string get_device_url(const std::string& serial) = 0;
    virtual std::string get_device_serial_by_url(const std::string& url) = 0;
    virtual void set_config_changed_callback(config_changed_callback callback) = 0;
    virtual void request_zr_config(const std::string& serial, const std::string& device_url) = 0;

    // Device state.
    virtual void headset_state_changed(const std::string& serial, int state) = 0;
    virtual void on_device_updated(const std::string& serial, const std::string& connection_status,
                                   const std::string& connection_type) = 0;
    virtual void set_channel(const std::string& serial, const std::string& channel) = 0;
    // Empty when there is no configuration for the serial.
    virtual std::string get_connect_type(const std::string& serial) = 0;
    virtual void setting_data_response(const std::string& serial, int usage_id) = 0;
    // A read of the setting went to the device; its answer will carry the value from before any
    // write sent after it. Ignored by a core that does not wait for write confirmations.
    virtual void setting_read_requested(const std::string& serial, int usage_id) {}
    // The answer to such a read came without a usable value; it still counts as that read's answer.
    virtual void setting_read_unreadable(const std::string& serial, int usage_id) {}

    // Upgrade deadlines on the refresh slots.
    virtual void set_tick_to_end(const std::string& serial, int slot) = 0;
    virtual void tick_to_end(int slot) = 0;
};

} // namespace plugin_setting_mgmt
