#include "settings/setting_mgmt.h"

#include "settings/accessories_data_channel.h"
#include "settings/compact_json.h"
#include "settings/json_read.h"
#include "settings/settings_log.h"

#include <cstdlib>
#include <thread>

namespace plugin_setting_mgmt {
namespace {

constexpr const char* kReportTask = "setting_data_ready";
constexpr const char* kSettingResponseTask = "setting response";
constexpr const char* kAdapterProduct = "Varen USB-C HD Adapter";
constexpr const char* kNotInitializedEvent = "ERROR: setting mgmt not initialized, drop event";

using namespace std::chrono_literals;

std::mutex environment_mutex;
setting_environment environment_in_use; // guarded by environment_mutex

// Guards the process-wide reference; free functions copy it under the lock and call without it.
std::mutex instance_mutex;
std::shared_ptr<setting_mgmt> instance; // guarded by instance_mutex

setting_environment current_environment()
{
    std::lock_guard lock(environment_mutex);
    return environment_in_use;
}

std::shared_ptr<setting_mgmt> manager_or_log(const char* function, const char* missing)
{
    auto manager = current_setting_mgmt();
    if (!manager && missing != nullptr) {
        SETTINGS_LOG(function, "%s", missing);
    }
    return manager;
}

} // namespace

void set_setting_environment(setting_environment environment)
{
    std::lock_guard lock(environment_mutex);
    environment_in_use = std::move(environment);
}

setting_mgmt::setting_mgmt(setting_environment environment)
    : environment_(std::move(environment)),
      device_(environment_.device ? environment_.device : std::make_shared<setting_device_api>())
{
    if (environment_.make_worker) {
        worker_ = environment_.make_worker();
    }
}

setting_mgmt::~setting_mgmt()
{
    stopping_ = true;
    stop_wake_.notify_all();
    if (!worker_) {
        return;
    }
    if (worker_->runs_on_current_thread()) {
        // The last reference went with a task of this worker: the worker cannot join its own thread,
        // so another thread waits for the task to return and then ends it.
        std::thread([worker = std::move(worker_)]() mutable { worker.reset(); }).detach();
        return;
    }
    worker_.reset();
}

void setting_mgmt::set_callbacks(zrp_setting_writer write, batch_reset_callback batch_reset,
                                 zib_setting_writer zib_write)
{
    std::lock_guard lock(callbacks_mutex_);
    write_setting_cb_ = std::move(write);
    batch_reset_cb_ = std::move(batch_reset);
    write_zib_setting_cb_ = std::move(zib_write);
}

void setting_mgmt::set_apply_value_callback(typed_setting_writer apply_value)
{
    std::lock_guard lock(callbacks_mutex_);
    apply_value_cb_ = std::move(apply_value);
}

void setting_mgmt::shut_down()
{
    {
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_wake_.notify_all();
    if (worker_ && !worker_->runs_on_current_thread()) {
        worker_->stop();
    }
    // The upgrade records' progress threads report to the host that is going away: each is
    // stopped and joined outside upgrade_mutex_, which a progress report never needs.
    std::vector<std::shared_ptr<upgrade_data>> records;
    {
        std::lock_guard lock(upgrade_mutex_);
        for (const auto& [serial, record] : upgrades_) {
            records.push_back(record);
        }
    }
    for (const auto& record : records) {
        record->shut_down_progress();
    }
}

bool setting_mgmt::runs_on_worker() const
{
    return worker_ && worker_->runs_on_current_thread();
}

void setting_mgmt::wait(std::chrono::milliseconds duration)
{
    if (environment_.wait) {
        environment_.wait(duration);
        return;
    }
    std::unique_lock lock(stop_mutex_);
    stop_wake_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void setting_mgmt::post(const std::string& name, std::function<void(setting_mgmt&)> work)
{
    if (!worker_ || stopping_) {
        SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::post", " no worker, drop task %s", name.c_str());
        return;
    }
    worker_->post_task(name, [weak = weak_from_this(), work = std::move(work)] {
        auto self = weak.lock();
        if (!self || self->stopping_) {
            return true;
        }
        work(*self);
        return true;
    });
}

void setting_mgmt::post_report(std::chrono::milliseconds delay, const std::string& serial, bool refresh)
{
    post(kReportTask, [delay, serial, refresh](setting_mgmt& self) {
        if (delay.count() > 0) {
            self.wait(delay);
        }
        if (!self.stopping_) {
            self.report_setting_data(serial, refresh, false);
        }
    });
}

std::shared_ptr<config_data> setting_mgmt::find_config(const std::string& serial)
{
    std::lock_guard lock(config_mutex_);
    const auto found = configurations_.find(serial);
    return found == configurations_.end() ? nullptr : found->second;
}

apply_zrp_result setting_mgmt::write_setting(const std::string& serial, const std::string& key, int usage_id,
                                             const std::string& value, int auto_mode, const zrp_data& zrp)
{
    zrp_setting_writer write;
    {
        std::lock_guard lock(callbacks_mutex_);
        write = write_setting_cb_;
    }
    return write ? write(serial, key, usage_id, value, auto_mode, zrp) : -1;
}

// Device URLs --------------------------------------------------------------------------------------

bool setting_mgmt::set_device_url(const std::string& serial, const std::string& url)
{
    if (serial.empty()) {
        SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::set_device_url", "WARN empty serial, drop request");
        return false;
    }
    if (!url.empty()) {
        std::lock_guard lock(url_mutex_);
        device_urls_[serial] = url;
    }
    return true;
}

std::string setting_mgmt::get_device_url(const std::string& serial)
{
    std::lock_guard lock(url_mutex_);
    const auto found = device_urls_.find(serial);
    return found == device_urls_.end() ? std::string() : found->second;
}

std::string setting_mgmt::get_device_serial_by_url(const std::string& url)
{
    std::lock_guard lock(url_mutex_);
    for (const auto& [serial, stored] : device_urls_) {
        if (stored == url) {
            return serial;
        }
    }
    return {};
}

void setting_mgmt::on_config_changed(const std::string& url)
{
    SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::on_config_changed", "ENTER");
    const std::string serial = get_device_serial_by_url(url);
    if (!serial.empty()) {
        request_zr_config(serial, url);
    }
}

void setting_mgmt::request_zr_config(const std::string& serial, const std::string& url)
{
    headset_plugin::accessories_data_channel channel;
    auto device = device_;
    channel.build_zr_config_request(url, "", "", serial, "",
                                    [device](const std::string& json) { device->send_json(json); });
}

// Configuration ------------------------------------------------------------------------------------

void setting_mgmt::config_ready(const std::string& serial, const std::string& config)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::config_ready";
    SETTINGS_LOG(kName, "enter");
    if (config.empty()) {
        return;
    }
    auto configuration = find_config(serial);
    if (!configuration) {
        SETTINGS_LOG(kName, "WARN: dropping config for serial[%s] - no config found", serial.c_str());
        return;
    }
    Json::Value root;
    if (!headset_plugin::parse_json(config, root)) {
        SETTINGS_LOG(kName, "ERROR: json parsing of config failed for serial[%s]", serial.c_str());
        return;
    }
    const Json::Value* entries = json_read::member(root, "deviceConfiguration");
    if (entries == nullptr) {
        SETTINGS_LOG(kName, "ERROR: dropping config for serial[%s] - key [%s] not found", serial.c_str(),
                     "deviceConfiguration");
        return;
    }
    struct pending_value {
        std::string key;
        int usage_id;
        setting_value value;
        zrp_data zrp;
    };
    std::vector<pending_value> applied;
    bool dual_changed = false;
    bool spoiled = false;
    {
        std::lock_guard lock(config_mutex_);
        const auto names = entries->isObject() ? entries->getMemberNames() : std::vector<std::string>{};
        for (const auto& name : names) {
            if (!configuration->has_admin_setting(name) && !configuration->is_dual_admin_setting(name)) {
                continue;
            }
            Json::Value entry = (*entries)[name];
            const Json::Value* value = json_read::member(entry, "value");
            Json::Value from_default;
            if (value == nullptr) {
                const Json::Value* source = json_read::member(entry, "source");
                if (source == nullptr) {
                    SETTINGS_LOG(kName, "WARN: dropping setting[%s] for serial[%s] - no value nor source found",
                                 name.c_str(), serial.c_str());
                    continue;
                }
                if (!source->isString()) {
                    SETTINGS_LOG(kName,
                                 "WARN: dropping setting[%s] for serial[%s] - expected string value for source field",
                                 name.c_str(), serial.c_str());
                    continue;
                }
                if (source->asString() != "schemaDefault") {
                    SETTINGS_LOG(kName,
                                 "WARN: dropping setting[%s] for serial[%s] - no value found, and source is not default",
                                 name.c_str(), serial.c_str());
                    continue;
                }
                const auto [text, type] = configuration->default_of(name);
                if (type == SETTING_TYPE_INTEGER) {
                    from_default = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
                } else if (type == SETTING_TYPE_BOOLEAN) {
                    from_default = text == "1";
                } else if (type == SETTING_TYPE_STRING) {
                    from_default = text;
                } else {
                    SETTINGS_LOG(kName,
                                 "WARN: dropping setting[%s] for serial[%s] - no value found, and unrecognized default "
                                 "value type[%d]",
                                 name.c_str(), serial.c_str(), static_cast<int>(type));
                    continue;
                }
                value = &from_default;
            }
            setting_value parsed = -1;
            int number = 0;
            if (json_read::integer(*value, number)) {
                parsed = number;
            } else if (value->isString()) {
                parsed = configuration->parse_value_per_schema(name, value->asString());
            } else if (value->isBool()) {
                parsed = value->asBool();
            }
            if (const int* as_int = std::get_if<int>(&parsed); as_int != nullptr && *as_int == -1) {
                // An unusable value ends the configuration: no later entry is applied, no report sent.
                spoiled = true;
                break;
            }
            if (configuration->is_same_value(name, parsed)) {
                continue;
            }
            dual_changed = dual_changed || configuration->is_dual_admin_setting(name);
            configuration->set_setting_value(name, parsed,
                                             [&](const std::string&, const std::string& key, int usage_id,
                                                 const setting_value& stored, const zrp_data& zrp) {
                                                 applied.push_back({key, usage_id, stored, zrp});
                                             });
        }
    }
    typed_setting_writer apply_value;
    {
        std::lock_guard lock(callbacks_mutex_);
        apply_value = apply_value_cb_;
    }
    if (apply_value) {
        for (const auto& item : applied) {
            apply_value(serial, item.key, item.usage_id, item.value, item.zrp);
        }
    }
    if (dual_changed && !spoiled) {
        SETTINGS_LOG(kName, "post local setting due to dual setting change.");
        post_report(0ms, serial, true);
    }
}

bool setting_mgmt::is_schema_up_to_date(const std::string& serial, const std::string& schema_version,
                                        const std::string& schema_storage, std::uint64_t schema_hash)
{
    auto configuration = find_config(serial);
    if (!configuration) {
        return false;
    }
    std::lock_guard lock(config_mutex_);
    if (configuration->schema_hash() == schema_hash) {
        return true;
    }
    const std::string& stored_version = configuration->schema_version();
    const std::string& stored_storage = configuration->schema_storage();
    if (stored_version.empty() || stored_storage.empty()) {
        return false;
    }
    if (stored_storage == "local" && schema_storage == "cloud") {
        return false;
    }
    if (stored_storage == "local" && schema_storage == "local") {
        return false;
    }
    if (stored_storage == "cloud" && schema_storage == "local") {
        return true;
    }
    return schema_version == stored_version;
}

bool setting_mgmt::parse_schema(const std::string& product, const std::string& software_version,
                                const std::string& serial, const std::string& dock_serial,
                                const std::string& connection_type, const std::string& schema_version,
                                const std::string& schema_storage, const std::string& schema)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::parse_schema";
    if (schema.empty()) {
        SETTINGS_LOG(kName, "ERROR invalid input for serial[%s]", serial.c_str());
        return false;
    }
    Json::Value root;
    if (!headset_plugin::parse_json(schema, root)) {
        SETTINGS_LOG(kName, "ERROR parsing failed for serial[%s]", serial.c_str());
        return false;
    }
    const Json::Value* display = json_read::member(root, "productDisplayName");
    const std::string display_name = display ? json_read::text_or(*display, {}) : std::string();
    const Json::Value* version = json_read::member(root, "version");
    const std::string version_text = version ? json_read::text_or(*version, {}) : std::string();

    const std::uint64_t hash = schema_text_hash(schema);
    if (is_schema_up_to_date(serial, schema_version, schema_storage, hash)) {
        SETTINGS_LOG(kName, " schema's been uptodate for %s", serial.c_str());
        return false;
    }
    const Json::Value* entries = json_read::member(root, "configurations");
    if (entries == nullptr || json_read::is_empty(*entries) ||
        (!entries->isObject() && !entries->isArray())) {
        SETTINGS_LOG(kName, " invalid schema: %s, %s", product.c_str(), version_text.c_str());
        return false;
    }
    SETTINGS_LOG(kName, " model name: %s, version: %s", product.c_str(), software_version.c_str());
    SETTINGS_LOG(kName, " displayName: %s, schemaVersion: %s", display_name.c_str(), version_text.c_str());

    auto configuration = std::make_shared<config_data>(product, software_version);
    {
        std::lock_guard lock(config_mutex_);
        configurations_.erase(serial);
        configuration->set_schema_hash(hash);
        configuration->set_product(product);
        configuration->set_serial(serial);
        configuration->set_dock_serial(dock_serial);
        configuration->add_connection(connection_type);
        configuration->set_device_url(get_device_url(serial));
        configuration->set_schema_version(schema_version);
        configuration->set_schema_storage(schema_storage);
    }
    SETTINGS_LOG(kName, " Check settings");
    if (entries->isObject()) {
        for (const auto& key : entries->getMemberNames()) {
            SETTINGS_LOG(kName, " setting name: %s", key.c_str());
            const Json::Value& entry = (*entries)[key];
            if (json_read::is_empty(entry)) {
                continue;
            }
            configuration->add_setting(read_schema_entry(key, entry, [&](const std::string& channel) {
                if (auto record = find_upgrade_data(serial)) {
                    record->set_default_channel(channel);
                }
            }));
        }
    }
    std::lock_guard lock(config_mutex_);
    configurations_[serial] = configuration;
    return true;
}

void setting_mgmt::validate_schema(const std::string& serial)
{
    auto configuration = find_config(serial);
    if (!configuration) {
        SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::validate_schema", " schema doesn't exist for serial[%s]",
                     serial.c_str());
        return;
    }
    std::lock_guard lock(config_mutex_);
    configuration->link_auto_settings();
    configuration->for_each_admin_setting(
        serial, [weak = weak_from_this()](const std::string& owner, const std::string&, int usage_id,
                                          SCHEMA_SETTING_TYPE, const std::string& default_text, AUTO_SETTING,
                                          const zrp_data&) {
            if (weak.lock()) {
                SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::validate_schema", " serial %s, usage id %d, values %s",
                             owner.c_str(), usage_id, default_text.c_str());
            }
        });
}

void setting_mgmt::schema_ready(const std::string& product, const std::string& software_version,
                                const std::string& serial, const std::string& dock_serial,
                                const std::string& connection_type, const std::string& schema_version,
                                const std::string& schema_storage, const std::string& schema)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::schema_ready";
    if (!parse_schema(product, software_version, serial, dock_serial, connection_type, schema_version,
                      schema_storage, schema)) {
        SETTINGS_LOG(kName, "parsing failed for %s", serial.c_str());
        return;
    }
    validate_schema(serial);
    if (auto configuration = find_config(serial)) {
        bool dual = false;
        std::string version;
        {
            std::lock_guard lock(config_mutex_);
            dual = configuration->has_dual_settings();
            version = configuration->software_version();
        }
        if (dual && !device_->get_feature_flag("toogleNameTessaryApp") &&
            device_->get_headset_version(serial) == version) {
            SETTINGS_LOG(kName, "has dual setting , delay for %s", serial.c_str());
            return;
        }
    }
    SETTINGS_LOG(kName, "generating data for %s", serial.c_str());
    post(kReportTask, [serial](setting_mgmt& self) {
        auto configuration = self.find_config(serial);
        if (!configuration) {
            return;
        }
        std::size_t count = 0;
        {
            std::lock_guard lock(self.config_mutex_);
            count = configuration->settings().size();
        }
        self.wait(std::chrono::milliseconds(100 * count));
        if (!self.stopping_) {
            self.report_setting_data(serial, false, false);
        }
    });
    struct pull {
        std::string serial;
        int usage_id;
        int interval;
    };
    std::vector<pull> pulls;
    {
        std::lock_guard lock(config_mutex_);
        for (const auto& [owner, configuration] : configurations_) {
            configuration->report_pull_intervals([&](const std::string& pull_serial, int usage_id, int interval) {
                pulls.push_back({pull_serial, usage_id, interval});
            });
        }
    }
    for (const auto& item : pulls) {
        device_->set_pull_config(item.serial, item.usage_id, item.interval);
    }
}

// Setting changes ----------------------------------------------------------------------------------

void setting_mgmt::update_setting(const std::string& serial, const std::string& content, bool final)
{
    auto configuration = find_config(serial);
    if (!configuration) {
        SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::update_setting", "WARN: can't find the device[%s] - no config found",
                     serial.c_str());
        return;
    }
    Json::Value root;
    if (!headset_plugin::parse_json(content, root)) {
        return;
    }
    const Json::Value* changes = json_read::member(root, "setting");
    if (changes == nullptr || !changes->isObject()) {
        return;
    }
    for (const auto& name : changes->getMemberNames()) {
        const Json::Value& entry = (*changes)[name];
        const Json::Value* found_value = json_read::member(entry, "value");
        const Json::Value value = found_value ? *found_value : Json::Value();
        const Json::Value* automatic = json_read::member(entry, "auto");
        AUTO_SETTING request = AUTO_NONE;
        if (automatic != nullptr) {
            request = automatic->isBool() && automatic->asBool() ? AUTO_ON : AUTO_OFF;
        }

        bool adapter = false;
        std::string anchor;
        write_request change;
        write_request anchor_change;
        {
            std::lock_guard lock(config_mutex_);
            adapter = configuration->product().find(kAdapterProduct) != std::string::npos;
            if (adapter) {
                configuration->apply_zib_setting(name, json_read::value_text(value),
                                                 [&](int usage_id, const std::string&, const zrp_data& zrp) {
                                                     change = write_request{true, usage_id, -1, -1, zrp};
                                                 });
            } else {
                configuration->apply_setting(name, value, request, anchor,
                                             [&](int usage_id, int protocol, int flag, const zrp_data& zrp) {
                                                 change = write_request{true, usage_id, protocol, flag, zrp};
                                             });
                if (!anchor.empty()) {
                    if (auto anchored = configuration->find_setting(anchor)) {
                        const std::string& text =
                            anchored->last_text.empty() ? anchored->default_value : anchored->last_text;
                        configuration->apply_setting(anchor, anchored->enum_value_of(text),
                                                     [&](int usage_id, int protocol, int flag, const zrp_data& zrp) {
                                                         anchor_change = write_request{true, usage_id, protocol, flag, zrp};
                                                     });
                    }
                }
            }
        }
        if (adapter) {
            if (change.wanted) {
                zib_setting_writer write;
                {
                    std::lock_guard lock(callbacks_mutex_);
                    write = write_zib_setting_cb_;
                }
                const apply_zrp_result result =
                    write ? write(serial, name, change.usage_id, json_read::value_text(value), change.zrp) : -1;
                std::lock_guard lock(config_mutex_);
                const auto current = configurations_.find(serial);
                if (result == 0 && current != configurations_.end()) {
                    current->second->update_setting_list(name, change.usage_id);
                }
            }
            // The adapter takes one change per message.
            return;
        }
        for (const write_request* request_made : {&change, &anchor_change}) {
            if (!request_made->wanted) {
                continue;
            }
            const std::string text =
                request_made->value >= 0 ? std::to_string(request_made->value) : json_read::value_text(value);
            // The device's answer may be handled on its reader thread before the write returns: the
            // wait for it starts before the write and ends again when no answer is coming. Answers
            // to reads sent before the write still carry the old value and do not end it.
            std::shared_ptr<config_data> awaiting;
            if (final) {
                awaiting = request_made == &anchor_change ? configuration : find_config(serial);
                if (awaiting) {
                    awaiting->update_setting_list(name, request_made->usage_id,
                                                  first_answer_after_reads(serial, request_made->usage_id));
                }
            }
            const apply_zrp_result result =
                write_setting(serial, name, request_made->usage_id, text, request_made->auto_flag, request_made->zrp);
            if (!final) {
                continue;
            }
            if (result != 0 && awaiting) {
                awaiting->remove_setting_list(name);
            }
            if (result == 1) {
                post_report(1000ms, serial, false);
            }
        }
    }
}

void setting_mgmt::setting_data_response(const std::string& serial, int usage_id)
{
    SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::setting_data_response",
                 "setting response received for serial[%s] and usage %d", serial.c_str(), usage_id);
    std::uint64_t answer = 0;
    {
        std::lock_guard lock(answers_mutex_);
        answer_tally& tally = answers_[{serial, usage_id}];
        answer = ++tally.answered;
        if (tally.reads_in_flight > 0) {
            --tally.reads_in_flight;
        }
    }
    post(kSettingResponseTask, [serial, usage_id, answer](setting_mgmt& self) {
        self.handle_setting_data_response(serial, usage_id, answer);
    });
}

void setting_mgmt::setting_read_requested(const std::string& serial, int usage_id)
{
    std::lock_guard lock(answers_mutex_);
    ++answers_[{serial, usage_id}].reads_in_flight;
}

std::uint64_t setting_mgmt::first_answer_after_reads(const std::string& serial, int usage_id)
{
    std::lock_guard lock(answers_mutex_);
    const auto found = answers_.find({serial, usage_id});
    if (found == answers_.end()) {
        return 1;
    }
    return found->second.answered + static_cast<std::uint64_t>(found->second.reads_in_flight) + 1;
}

void setting_mgmt::handle_setting_data_response(const std::string& serial, int usage_id, std::uint64_t answer)
{
    auto configuration = find_config(serial);
    if (!configuration) {
        return;
    }
    std::string product;
    {
        std::lock_guard lock(config_mutex_);
        product = configuration->product();
    }
    const bool due = configuration->update_setting_list(usage_id, answer) ||
                     configuration->is_push_event_notification(usage_id) || product == kAdapterProduct;
    if (!due) {
        return;
    }
    std::shared_ptr<schema_data> record;
    std::unique_ptr<schema_data> copy;
    {
        std::lock_guard lock(config_mutex_);
        record = configuration->find_setting_by_usage(usage_id);
        if (record && record->display_type == DISPLAY_NONE) {
            copy = std::make_unique<schema_data>(*record);
        }
    }
    if (copy) {
        const std::string report = custom_report_ready(serial, *copy);
        if (report.empty()) {
            return;
        }
        device_->send_json(report);
        return;
    }
    post_report(usage_id == 64 ? 500ms : 0ms, serial, false);
}

std::string setting_mgmt::custom_report_ready(const std::string& serial, const schema_data& record)
{
    int action = -1;
    if (record.has_enum_values()) {
        const zrp_data zrp = record.zrp_binding();
        int second = -1;
        if (zrp.targetId < 0) {
            device_->get_zrp_setting(serial, record.usage_id, &action, zrp.dataSize, &second);
        } else {
            device_->get_zrp_setting(serial, record.usage_id, zrp.targetId, &action, zrp.dataSize);
        }
        if (action < 0 && second < 0) {
            SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::custom_report_ready", "no value retrieved for %d, ignored",
                         record.usage_id);
            return {};
        }
    }
    Json::Value content;
    content["usage"] = record.usage_id;
    content["action"] = action;
    Json::Value message;
    message["cmd"] = "customReport";
    message["msg_type"] = "advanceSetting";
    message["serial"] = serial;
    message["cmd_content"] = content;
    return headset_plugin::write_compact(message);
}

void setting_mgmt::report_setting_data(const std::string& serial, bool refresh, bool updates_only)
{
    std::string json;
    std::string local;
    bool adapter = false;
    {
        std::lock_guard lock(config_mutex_);
        const auto found = configurations_.find(serial);
        if (found == configurations_.end()) {
            return;
        }
        const auto& configuration = found->second;
        adapter = configuration->product() == kAdapterProduct;
        if (adapter) {
            configuration->generate_setting_zib(*device_, serial, json);
        } else {
            configuration->generate_setting(*device_, json, local, refresh, updates_only);
        }
        configuration->clear_setting_list();
    }
    // Sent after the lock: the host may answer on this thread with a command that needs it.
    device_->send_json(json);
    if (!adapter) {
        device_->send_json(local);
    }
}

void setting_mgmt::request_language_list(const std::string& serial, const json_sender& reply)
{
    auto configuration = find_config(serial);
    if (!configuration) {
        SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::request_language_list", "can't find device with serial[%s]",
                     serial.c_str());
        return;
    }
    Json::Value params;
    params["serial"] = serial;
    {
        std::lock_guard lock(config_mutex_);
        for (const auto& [display, locale] : configuration->get_language_list()) {
            params[locale] = display;
        }
    }
    Json::Value message;
    message["cmd"] = "reportLanguageList";
    message["msg_type"] = "advanceSetting";
    message["params"] = params;
    if (reply) {
        reply(headset_plugin::write_compact(message));
    }
}

void setting_mgmt::on_device_updated(const std::string& serial, const std::string& status,
                                     const std::string& connection_type)
{
    if (status != "disconnected") {
        return;
    }
    auto configuration = find_config(serial);
    if (!configuration) {
        return;
    }
    std::lock_guard lock(config_mutex_);
    if (configuration->remove_connection(connection_type) != 0) {
        return;
    }
    SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::on_device_updated", "all connections were removed");
    const auto found = configurations_.find(serial);
    if (found != configurations_.end() && found->second == configuration) {
        configurations_.erase(found);
    }
    std::lock_guard urls(url_mutex_);
    device_urls_.erase(serial);
}

// Process-wide instance and flat interface -----------------------------------------------------------

std::shared_ptr<setting_mgmt> current_setting_mgmt()
{
    std::lock_guard lock(instance_mutex);
    return instance;
}

void start_setting_mgmt(zrp_setting_writer write, batch_reset_callback batch_reset, zib_setting_writer zib_write)
{
    SETTINGS_LOG("plugin_setting_mgmt::start_setting_mgmt", "enter");
    std::shared_ptr<setting_mgmt> manager;
    {
        std::lock_guard lock(instance_mutex);
        if (!instance) {
            instance = std::make_shared<setting_mgmt>(current_environment());
        }
        manager = instance;
    }
    manager->set_callbacks(std::move(write), std::move(batch_reset), std::move(zib_write));
}

void set_apply_setting_callback(typed_setting_writer apply_value)
{
    if (auto manager = current_setting_mgmt()) {
        manager->set_apply_value_callback(std::move(apply_value));
    }
}

void stop_setting_mgmt()
{
    SETTINGS_LOG("plugin_setting_mgmt::stop_setting_mgmt", "enter");
    std::shared_ptr<setting_mgmt> manager;
    {
        std::lock_guard lock(instance_mutex);
        manager = std::move(instance);
        instance.reset();
    }
    if (manager) {
        manager->shut_down();
    }
}

void device_config_ready(const std::string& serial, const std::string& config)
{
    if (auto manager = manager_or_log("plugin_setting_mgmt::device_config_ready",
                                      "ERROR: setting mgmt not initialized, drop response")) {
        manager->config_ready(serial, config);
    }
}

void on_config_changed(const std::string& url)
{
    if (auto manager = manager_or_log("plugin_setting_mgmt::on_config_changed", kNotInitializedEvent)) {
        manager->on_config_changed(url);
    }
}

void request_zr_config(const std::string& serial, const std::string& url)
{
    auto device = current_environment().device;
    headset_plugin::accessories_data_channel channel;
    channel.build_zr_config_request(url, "", "", serial, "", [device](const std::string& json) {
        if (device) {
            device->send_json(json);
        }
    });
}

void schema_file_ready(const std::string& product, const std::string& software_version, const std::string& serial,
                       const std::string& dock_serial, const std::string& connection_type,
                       const std::string& schema_version, const std::string& schema_storage,
                       const std::string& schema)
{
    SETTINGS_LOG("plugin_setting_mgmt::schema_file_ready", "enter, serial[%s]", serial.c_str());
    if (auto manager = current_setting_mgmt()) {
        manager->schema_ready(product, software_version, serial, dock_serial, connection_type, schema_version,
                              schema_storage, schema);
    }
}

void update_setting(const std::string& serial, bool final, const std::string& content)
{
    SETTINGS_LOG("plugin_setting_mgmt::update_setting", "enter");
    if (auto manager = current_setting_mgmt()) {
        manager->update_setting(serial, content, final);
    }
}

void request_language_list(const std::string& serial, const json_sender& reply)
{
    SETTINGS_LOG("plugin_setting_mgmt::request_language_list", "enter");
    if (auto manager = current_setting_mgmt()) {
        manager->request_language_list(serial, reply);
    }
}

void on_device_updated(const std::string& serial, const std::string& status, const std::string& connection_type)
{
    if (auto manager = manager_or_log("plugin_setting_mgmt::on_device_updated", kNotInitializedEvent)) {
        manager->on_device_updated(serial, status, connection_type);
    }
}

void reset_setting(const std::string& serial, const std::string& content, const reset_handler& handler)
{
    SETTINGS_LOG("plugin_setting_mgmt::reset_setting", "enter");
    if (auto manager = current_setting_mgmt()) {
        manager->restore_default(serial, content, handler);
    }
}

void setting_data_response(const std::string& serial, int usage_id)
{
    if (auto manager = current_setting_mgmt()) {
        manager->setting_data_response(serial, usage_id);
    }
}

void setting_read_requested(const std::string& serial, int usage_id)
{
    if (auto manager = current_setting_mgmt()) {
        manager->setting_read_requested(serial, usage_id);
    }
}

bool set_device_url(const std::string& serial, const std::string& url)
{
    auto manager = manager_or_log("plugin_setting_mgmt::set_device_url", kNotInitializedEvent);
    return manager ? manager->set_device_url(serial, url) : false;
}

std::string get_device_url(const std::string& serial)
{
    auto manager = manager_or_log("plugin_setting_mgmt::get_device_url", kNotInitializedEvent);
    return manager ? manager->get_device_url(serial) : std::string();
}

std::string get_device_serial_by_url(const std::string& url)
{
    auto manager = manager_or_log("plugin_setting_mgmt::get_device_serial_by_url", kNotInitializedEvent);
    return manager ? manager->get_device_serial_by_url(url) : std::string();
}

// The core's view -----------------------------------------------------------------------------------

void setting_mgmt_link::start_setting_mgmt(zrp_setting_writer zrp_writer, batch_reset_callback batch_reset,
                                           zib_setting_writer zib_writer)
{
    set_setting_environment(environment_);
    plugin_setting_mgmt::start_setting_mgmt(std::move(zrp_writer), std::move(batch_reset), std::move(zib_writer));
}

void setting_mgmt_link::register_typed_setting_writer(typed_setting_writer writer)
{
    set_apply_setting_callback(std::move(writer));
}

void setting_mgmt_link::stop_setting_mgmt()
{
    plugin_setting_mgmt::stop_setting_mgmt();
}

void setting_mgmt_link::update_setting(const std::string& serial, bool final, const std::string& content)
{
    plugin_setting_mgmt::update_setting(serial, final, content);
}

void setting_mgmt_link::reset_setting(const std::string& serial, const std::string& content,
                                      std::function<void(const std::string& serial)> handler)
{
    plugin_setting_mgmt::reset_setting(serial, content, handler);
}

void setting_mgmt_link::request_language_list(const std::string& serial, json_sender reply)
{
    plugin_setting_mgmt::request_language_list(serial, reply);
}

void setting_mgmt_link::schema_file_ready(const std::string& product, const std::string& software_version,
                                          const std::string& serial, const std::string& dock_serial,
                                          const std::string& connection_type, const std::string& schema_version,
                                          const std::string& schema_storage, const std::string& content)
{
    plugin_setting_mgmt::schema_file_ready(product, software_version, serial, dock_serial, connection_type,
                                           schema_version, schema_storage, content);
}

void setting_mgmt_link::device_config_ready(const std::string& serial, const std::string& content)
{
    plugin_setting_mgmt::device_config_ready(serial, content);
}

void setting_mgmt_link::on_config_changed(const std::string& device_url)
{
    plugin_setting_mgmt::on_config_changed(device_url);
}

bool setting_mgmt_link::set_device_url(const std::string& serial, const std::string& url)
{
    return plugin_setting_mgmt::set_device_url(serial, url);
}

std::string setting_mgmt_link::get_device_url(const std::string& serial)
{
    return plugin_setting_mgmt::get_device_url(serial);
}

std::string setting_mgmt_link::get_device_serial_by_url(const std::string& url)
{
    return plugin_setting_mgmt::get_device_serial_by_url(url);
}

void setting_mgmt_link::request_zr_config(const std::string& serial, const std::string& device_url)
{
    plugin_setting_mgmt::request_zr_config(serial, device_url);
}

void setting_mgmt_link::on_device_updated(const std::string& serial, const std::string& connection_status,
                                          const std::string& connection_type)
{
    plugin_setting_mgmt::on_device_updated(serial, connection_status, connection_type);
}

void setting_mgmt_link::setting_data_response(const std::string& serial, int usage_id)
{
    plugin_setting_mgmt::setting_data_response(serial, usage_id);
}

void setting_mgmt_link::setting_read_requested(const std::string& serial, int usage_id)
{
    plugin_setting_mgmt::setting_read_requested(serial, usage_id);
}

} // namespace plugin_setting_mgmt
