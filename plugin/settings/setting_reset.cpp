// Restoring a device's settings to their schema defaults: listed settings, every setting of a
// headset, or the whole device through the caller's handler.

#include "device/base_device.h"
#include "settings/compact_json.h"
#include "settings/json_read.h"
#include "settings/setting_mgmt.h"
#include "settings/settings_log.h"

#include <algorithm>
#include <set>

namespace plugin_setting_mgmt {
namespace {

// Chooses between three ways to reset: the caller's handler, single writes, and a batch callback
// for some audible settings. For single writes restore_default collects steps while holding
// config_mutex_, releases it, and lets run_reset_steps write them in order. The configuration's
// list of pending settings is kept in step with this, so that the report posted at the end does
// not show finished settings as waiting.
constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::restore_default";

using namespace std::chrono_literals;

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// For these products an empty request is carried out as separate writes instead of going to the
// handler. The match is on part of the name, so "Varen 28" also covers a name containing "Varen
// 2800".
bool resets_one_by_one(const std::string& product)
{
    return contains(product, "Varen 28") || contains(product, "Varen 27") || contains(product, "Varen 26") ||
           contains(product, "Varen 14");
}

std::string decimal(int value)
{
    return std::to_string(value);
}

} // namespace

// The version matters only for the three product families named here; others are refused before it
// is looked at.
bool setting_mgmt::supports_batch_audible_reset(const std::string& software_version, const std::string& product)
{
    if (!contains(product, "Varen 470") && !contains(product, "Varen 461") && !contains(product, "Varen 462")) {
        return false;
    }
    // Versions compare field by field as numbers: 1-9-0 is older than 1-11-0.
    return !headset_plugin::base_device::version_less_than("1-11-0", software_version);
}

// Sets written to true but never back to false, so the caller must initialise it. The
// configuration mutex must not be held here, as the steps include pauses.
void setting_mgmt::run_reset_steps(const std::string& serial, const std::vector<reset_step>& steps, bool& written)
{
    for (const auto& step : steps) {
        const apply_zrp_result result = write_setting(serial, step.key, step.zrp.id, step.value, step.auto_mode, step.zrp);
        // These steps count as written whatever the write returned, so a single one is enough for
        // a report to follow.
        if (step.always_written) {
            wait(50ms);
            written = true;
            continue;
        }
        if (!step.sync_removes_notification) {
            // An anchor written for a switch that stays off: nothing is marked.
            wait(50ms);
            continue;
        }
        // A result below 1 leaves the setting on the pending list and does not set written. If all
        // listed steps end this way, restore_default posts no report.
        if (result < 1) {
            SETTINGS_LOG(kName, "async write for %s", step.key.c_str());
            wait(50ms);
        } else {
            SETTINGS_LOG(kName, "sync write for %s", step.key.c_str());
            // The write is already complete, so no answer is awaited any more. The configuration
            // is looked up again for each step because it may have gone since the reset began.
            if (auto configuration = find_config(serial)) {
                configuration->remove_setting_list(step.key);
            }
            written = true;
        }
    }
}

// An empty content asks for all settings; otherwise content is JSON with a "setting" array of ids.
// An unknown serial, unreadable JSON or a missing array ends the call before anything is written.
void setting_mgmt::restore_default(const std::string& serial, const std::string& content, const reset_handler& handler)
{
    auto configuration = find_config(serial);
    if (!configuration) {
        SETTINGS_LOG(kName, "can't find device with serial[%s]", serial.c_str());
        return;
    }
    std::string product;
    std::string software_version;
    std::size_t setting_count = 0;
    {
        // Copies what is needed so that the handler below runs without the lock.
        std::lock_guard lock(config_mutex_);
        product = configuration->product();
        software_version = configuration->software_version();
        setting_count = configuration->settings().size();
    }

    if (content.empty() && !resets_one_by_one(product)) {
        SETTINGS_LOG(kName, "reset all to factory default");
        // Without a handler nothing is reset and no report is posted.
        if (!handler) {
            return;
        }
        handler(serial);
        // Counted now: the device may be gone by the time the task runs.
        post_report(std::chrono::milliseconds(100 * setting_count), serial, false);
        return;
    }

    std::vector<reset_step> steps;
    std::vector<std::pair<int, int>> batch;
    // Sets only the delay of the final report. It counts all names or list entries, including
    // those skipped later.
    std::size_t count = 0;
    bool listed = !content.empty();
    std::vector<std::string> keys;
    if (!listed) {
        SETTINGS_LOG(kName, "reset device [%s]", product.c_str());
        // Read before the lock is taken, so the device call is not made while holding
        // config_mutex_.
        const bool follow_flag = device_->get_feature_flag("toogleNameTessaryApp");
        std::lock_guard lock(config_mutex_);
        std::vector<std::string> names;
        configuration->get_setting_names(names);
        count = names.size();
        for (const auto& name : names) {
            const auto record = configuration->find_setting(name);
            if (!record || record->owner == 1 || configuration->is_dual_admin_setting(name)) {
                continue;
            }
            // A dual user setting that does not follow the user's configuration is left alone
            // unless the feature flag is on.
            if (configuration->is_dual_user_setting(name) && !configuration->follows_user_config(name) &&
                !follow_flag) {
                continue;
            }
            std::string value = record->default_value;
            // The default is stored as a text but written as its enum number: a default of "Low"
            // with enum value 2 is sent as "2".
            if (!record->enum_texts.empty()) {
                value = decimal(record->enum_value_of(record->default_value));
            }
            // When auto is on, the number for "Auto" replaces the plain default.
            if (record->auto_companion && record->auto_state() == AUTO_ON && !record->enum_texts.empty()) {
                value = decimal(record->enum_value_of("Auto"));
            }
            reset_step step{name, value, 0, record->zrp_binding()};
            step.always_written = true;
            steps.push_back(step);
        }
    } else {
        Json::Value root;
        if (!headset_plugin::parse_json(content, root)) {
            return;
        }
        const Json::Value* list = json_read::member(root, "setting");
        if (list == nullptr || !list->isArray()) {
            return;
        }
        count = list->size();
        const bool batch_capable = supports_batch_audible_reset(software_version, product);
        for (const Json::Value& entry : *list) {
            // Entries that are not texts or numbers name no setting.
            std::string key = json_read::value_text(entry);
            if (!key.empty()) {
                keys.push_back(key);
            }
        }
        std::lock_guard lock(config_mutex_);
        // Marks the settings as pending before the first write, so that an answer arriving early
        // finds its entry. Settings bound for the batch are not marked, since they do not go
        // through run_reset_steps.
        for (const auto& key : keys) {
            const auto record = configuration->find_setting(key);
            if (record && !(batch_capable && contains(key, "Audible."))) {
                configuration->update_setting_list(key, record->usage_id,
                                                   first_answer_after_reads(serial, record->usage_id),
                                                   now() + answer_wait_);
            }
        }
        // Holds anchors already covered by a switch set to "Auto". It does not filter repeated
        // keys: an id listed twice is written twice.
        std::set<std::string> handled;
        for (const auto& key : keys) {
            const auto record = configuration->find_setting(key);
            if (handled.count(key) != 0 || !record || record->owner == 1) {
                continue;
            }
            std::string value = record->default_value;
            const bool has_enum = !record->enum_texts.empty();
            if (has_enum && record->type == SETTING_TYPE_BOOLEAN) {
                // The switch is off by default, so the anchor's own default is written through the
                // anchor's binding, under the switch's key. With no anchor, or one without enum
                // texts, nothing is written.
                if (value != "1") {
                    const auto anchored = configuration->find_setting(record->anchor);
                    if (anchored && !anchored->enum_texts.empty()) {
                        steps.push_back(reset_step{key, decimal(anchored->enum_value_of(anchored->default_value)), 0,
                                                   anchored->zrp_binding()});
                    }
                    continue;
                }
                value = decimal(record->enum_value_of("Auto"));
                // An anchor listed after its switch is skipped, so its plain default does not
                // follow the "Auto" just chosen. One listed before the switch has already been
                // given its step.
                if (!record->anchor.empty()) {
                    handled.insert(record->anchor);
                }
            } else if (has_enum) {
                value = decimal(record->enum_value_of(value));
            }
            int auto_mode = 0;
            // Stays 0 unless the auto companion is on. Then it is the enum number of "Auto", or 1
            // if there are no enum texts or none of them is "Auto".
            if (record->auto_companion && record->auto_state() == AUTO_ON) {
                if (has_enum) {
                    auto_mode = record->enum_value_of("Auto");
                    if (auto_mode < 0) {
                        auto_mode = 1;
                    }
                } else {
                    auto_mode = 1;
                }
            }
            if (batch_capable && contains(key, "Audible.")) {
                batch.emplace_back(record->usage_id, record->target_id);
                continue;
            }
            reset_step step{key, value, auto_mode, record->zrp_binding()};
            step.sync_removes_notification = true;
            steps.push_back(step);
        }
    }

    bool written = false;
    run_reset_steps(serial, steps, written);
    if (listed) {
        if (!batch.empty()) {
            batch_reset_callback batch_reset;
            {
                // The callback is copied under its lock and called after release, so it can run
                // long or register another one without blocking on this mutex.
                std::lock_guard lock(callbacks_mutex_);
                batch_reset = batch_reset_cb_;
            }
            if (batch_reset) {
                batch_reset(serial, batch);
            }
        } else {
            SETTINGS_LOG(kName, "use push notification");
        }
    }
    // A batch does not set written, so a request made up only of batched settings ends here
    // without a report.
    if (!written) {
        return;
    }
    SETTINGS_LOG(kName, "create setting_data_ready");
    // The report shows the defaults written. A reset of listed settings ends the waits of those
    // only: a change of another setting still waits for its own answer.
    if (listed) {
        for (const auto& key : keys) {
            configuration->remove_setting_list(key);
        }
    } else {
        configuration->clear_setting_list();
    }
    // Allows 100 ms per setting plus 100 more: three listed settings give 400 ms.
    post_report(std::chrono::milliseconds(count * 100 + 100), serial, false);
}

} // namespace plugin_setting_mgmt
