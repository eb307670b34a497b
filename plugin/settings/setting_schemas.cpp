// The host's configurations and schemas for a device: administrator values applied
// (config_ready), a schema parsed into the device's config_data and checked, and the setting data
// that follows.

#include "settings/setting_mgmt.h"

#include "settings/accessories_data_channel.h"
#include "settings/compact_json.h"
#include "settings/json_read.h"
#include "settings/setting_mgmt_detail.h"
#include "settings/settings_log.h"

#include <cstdlib>
#include <thread>

namespace plugin_setting_mgmt {

using namespace std::chrono_literals;
using detail::kReportTask;

// Applies the host's administrator values in two phases: under config_mutex_ each entry is
// resolved to a value and stored in the config_data, and once the lock is released the stored
// values go out through the apply callback. It needs the configuration that parse_schema stores
// for the serial; a config that arrives earlier is dropped and not kept for later, so the schema
// has to come first.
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
    // One value already stored in the configuration and still to be handed to the device. It holds
    // its own copies, because the list is used after config_mutex_ is released, when the
    // configuration may change again.
    struct pending_value {
        std::string key;
        int usage_id;
        setting_value value;
        zrp_data zrp;
    };
    std::vector<pending_value> applied;
    bool dual_changed = false;
    // Set when an entry's value can't be used. Entries stored before that one stay stored and
    // still go out through the apply callback below; only the later entries and the dual-setting
    // report are given up.
    bool spoiled = false;
    {
        std::lock_guard lock(config_mutex_);
        // A deviceConfiguration that is not an object gives an empty name list, so nothing is
        // applied. The check is needed because getMemberNames accepts only an object or null.
        const auto names = entries->isObject() ? entries->getMemberNames() : std::vector<std::string>{};
        for (const auto& name : names) {
            // Names that the schema lists neither as an administrator setting nor as a dual one
            // are skipped without a log line, so a host may send entries that this device does not
            // have.
            if (!configuration->has_admin_setting(name) && !configuration->is_dual_admin_setting(name)) {
                continue;
            }
            Json::Value entry = (*entries)[name];
            const Json::Value* value = json_read::member(entry, "value");
            // Declared outside the branch below because value may end up pointing at it; inside
            // the branch it would be gone before the value is parsed.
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
                // Without a value the entry is usable only if its source says that the schema's
                // default applies. Any other source drops just this entry, and the loop goes on
                // with the next one.
                if (source->asString() != "schemaDefault") {
                    SETTINGS_LOG(kName,
                                 "WARN: dropping setting[%s] for serial[%s] - no value found, and source is not default",
                                 name.c_str(), serial.c_str());
                    continue;
                }
                const auto [text, type] = configuration->default_of(name);
                // The default is kept as text and is turned back into its schema type here, so
                // that it takes the same path as a value sent by the host. An integer default "25"
                // becomes 25, and text without leading digits becomes 0. A boolean default is true
                // only for "1"; the text "true" would give false.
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
            // An int of -1 marks "no usable value". It stays in place when the JSON value is
            // neither an integer, a string nor a boolean, for example null or an object, and a
            // host value of -1 is treated the same way. A boolean false is held as another type
            // and passes.
            setting_value parsed = -1;
            int number = 0;
            if (json_read::integer(*value, number)) {
                parsed = number;
            } else if (value->isString()) {
                // Text from the host is interpreted by the setting's schema entry, so its result
                // may be of another type than string. A result of int -1 ends the configuration
                // like any other unusable value.
                parsed = configuration->parse_value_per_schema(name, value->asString());
            } else if (value->isBool()) {
                parsed = value->asBool();
            }
            if (const int* as_int = std::get_if<int>(&parsed); as_int != nullptr && *as_int == -1) {
                // An unusable value ends the configuration: no later entry is applied, no report sent.
                spoiled = true;
                break;
            }
            // An unchanged value is neither written to the device nor counted as a dual change, so
            // a host that repeats its configuration causes no new writes and no extra report.
            if (configuration->is_same_value(name, parsed)) {
                continue;
            }
            dual_changed = dual_changed || configuration->is_dual_admin_setting(name);
            configuration->set_setting_value(name, parsed,
                                             [&](const std::string&, const std::string& key, int usage_id,
                                                 const setting_value& stored, const zrp_data& zrp) {
                                                 // Only collects. Calling the writer from here would
                                                 // run it with config_mutex_ held.
                                                 applied.push_back({key, usage_id, stored, zrp});
                                             });
        }
    }
    typed_setting_writer apply_value;
    {
        // The callback is copied under its own lock and called with no lock of this method held,
        // so replacing it at the same time cannot disturb the loop below. An empty callback leaves
        // the values stored but not sent.
        std::lock_guard lock(callbacks_mutex_);
        apply_value = apply_value_cb_;
    }
    if (apply_value) {
        for (const auto& item : applied) {
            apply_value(serial, item.key, item.usage_id, item.value, item.zrp);
        }
    }
    // Runs after the writes above, so the report is requested only once the changed values have
    // been handed to the writer.
    if (dual_changed && !spoiled) {
        SETTINGS_LOG(kName, "post local setting due to dual setting change.");
        post_report(0ms, serial, true);
    }
}

// Answers true when the stored schema should be kept. An equal text hash settles it at once,
// whatever the versions say. Otherwise the storage decides: a stored local schema gives way to a
// cloud or another local one, while a stored cloud schema is not replaced by a local one. For
// cloud against cloud the versions are compared, so a changed text under the same version is still
// taken as up to date.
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
    // A configuration without version or storage has nothing to compare, so with a different hash
    // it is replaced.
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

// Builds a new config_data and puts it in place of the serial's old one. False covers an invalid
// schema as well as one that is already up to date; in both cases the stored configuration is left
// untouched, because the old entry is erased only after all checks have passed.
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
        // From here until the new object is stored at the end, configurations_ has no entry for
        // this serial. A config_ready that looks the serial up in between finds nothing and drops
        // its values.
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
    // Settings are read only from the members of an object, with the member name as the setting's
    // key. Empty entries are skipped.
    if (entries->isObject()) {
        for (const auto& key : entries->getMemberNames()) {
            SETTINGS_LOG(kName, " setting name: %s", key.c_str());
            const Json::Value& entry = (*entries)[key];
            if (json_read::is_empty(entry)) {
                continue;
            }
            // The new object is not in the map yet, so no other thread can reach it and it is
            // filled without config_mutex_. The callback passes the schema's default channel to
            // the upgrade record, where channel_ready picks it up later. Without a record for the
            // serial at this moment the default is lost, so init_upgrade_data has to run before.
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
    // Linking needs the full set of settings, so it runs once parse_schema has added them all. The
    // walk that follows only logs the administrator defaults and changes nothing.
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

// Runs the whole sequence for a new schema: parse and store it, link its settings, post a delayed
// report and hand the pull intervals to the device manager. A false from parse_schema ends it, so
// a schema that is already up to date triggers no new report either.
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
        // With dual settings and the feature flag off, the report is held back as long as the
        // headset still runs the software version the configuration was made for. The return also
        // skips the pull intervals below.
        if (dual && !device_->get_feature_flag("toogleNameTessaryApp") &&
            device_->get_headset_version(serial) == version) {
            SETTINGS_LOG(kName, "has dual setting , delay for %s", serial.c_str());
            return;
        }
    }
    SETTINGS_LOG(kName, "generating data for %s", serial.c_str());
    post(kReportTask, [serial](setting_mgmt& self) {
        // Looked up again when the task runs, since the configuration may have been replaced or
        // removed after the task was posted.
        auto configuration = self.find_config(serial);
        if (!configuration) {
            return;
        }
        std::size_t count = 0;
        {
            std::lock_guard lock(self.config_mutex_);
            count = configuration->settings().size();
        }
        // The wait grows with the schema, 100 ms for each setting: 12 settings give 1200 ms. The
        // count is read first and the lock released, so other work on the configurations goes on
        // during the wait. stopping_ is tested afterwards because the manager may have begun to
        // stop in the meantime.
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
        // Goes over the configurations of all devices, not only the new one, so each accepted
        // schema sends every known interval again. The device manager is called from the separate
        // loop below, after config_mutex_ is released.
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

} // namespace plugin_setting_mgmt
