/*
 * Holds one device's schema records and turns host values into protocol numbers, stored values and
 * callbacks; it does not write to the device itself in the code below. Records are added first,
 * then link_auto_settings ties auto settings and switches to their ordinary settings, and after
 * that keys are looked up by linear search. A change can be registered as an awaited update, which
 * numbered device answers later mark as received. Those updates live in a map under their own
 * mutex, apart from the records and the last values.
 */
#include "settings/config_data.h"

#include "settings/json_read.h"
#include "settings/settings_log.h"

#include <cstdlib>

namespace plugin_setting_mgmt {
namespace {

// Returns the first record in list order, or null when the key is absent.
std::shared_ptr<schema_data> first_with_key(const std::vector<std::shared_ptr<schema_data>>& list,
                                            const std::string& key)
{
    for (const auto& record : list) {
        if (record->id == key) {
            return record;
        }
    }
    return nullptr;
}

// Keeps ids unique within one list. A second record with the same id takes over the contents and
// place of the first instead of being appended.
void store_setting(std::vector<std::shared_ptr<schema_data>>& list, const std::shared_ptr<schema_data>& record)
{
    if (auto existing = first_with_key(list, record->id)) {
        // Earlier lookups keep the object they found.
        *existing = *record;
        return;
    }
    list.push_back(record);
}

// -1 for anything that is not a number the protocol can carry.
int value_int(const Json::Value& value)
{
    int number = 0;
    if (json_read::integer(value, number)) {
        return number;
    }
    // Booleans count as 1 and 0 so that a switch state can be used where a number is expected.
    if (value.isBool()) {
        return value.asBool() ? 1 : 0;
    }
    if (value.isString()) {
        const std::string text = value.asString();
        char* end = nullptr;
        const long parsed = std::strtol(text.c_str(), &end, 10);
        // The whole text must be a decimal number in int range: "12" gives 12, "12x" gives -1. The
        // empty check is needed because strtol stops at the terminator of an empty text too, which
        // would otherwise pass as 0.
        if (!text.empty() && end != nullptr && *end == '\0' && parsed >= INT_MIN && parsed <= INT_MAX) {
            return static_cast<int>(parsed);
        }
    }
    return -1;
}

// Text is true only when it is exactly "true", so "1" and "True" are false, while the number 1 is
// true. Values of other kinds are false.
bool value_bool(const Json::Value& value)
{
    if (value.isBool()) {
        return value.asBool();
    }
    if (value.isString()) {
        return value.asString() == "true";
    }
    int number = 0;
    return json_read::integer(value, number) && number != 0;
}

} // namespace

std::uint64_t schema_text_hash(const std::string& text)
{
    std::uint64_t hash = 14695981039346656037ULL;
    // Bytes are read as unsigned so that characters above 127 hash the same whether char is signed
    // or not. The multiplication wraps modulo 2^64, and empty text returns the starting value.
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return hash;
}

config_data::config_data(const std::string& model, const std::string& software_version)
    : model_(model), software_version_(software_version)
{
    // Only saves reallocations while a schema loads; both lists can grow beyond this.
    settings_.reserve(64);
    auto_settings_.reserve(16);
}

void config_data::add_setting(const std::shared_ptr<schema_data>& record)
{
    if (!record) {
        return;
    }
    store_setting(record->is_auto ? auto_settings_ : settings_, record);
    // Owner 3 is the dual mark that is_dual_setting tests as well, but this flag is also raised by
    // auto settings, which that method does not search.
    if (record->owner == 3) {
        has_dual_settings_ = true;
    }
}

// Keeps each connection type once, which lets remove_connection stop at its first match.
void config_data::add_connection(const std::string& connection_type)
{
    for (const auto& known : connections_) {
        if (known == connection_type) {
            return;
        }
    }
    connections_.push_back(connection_type);
}

std::size_t config_data::remove_connection(const std::string& connection_type)
{
    SETTINGS_LOG("plugin_setting_mgmt::config_data::remove_connection", " connections %d, connType %s ",
                 static_cast<int>(connections_.size()), connection_type.c_str());
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (*it == connection_type) {
            connections_.erase(it);
            break;
        }
    }
    // The number of connections left, so 0 tells the caller that the last one is gone. An unknown
    // type leaves the count unchanged.
    return connections_.size();
}

// Ordinary settings win when an auto setting has the same id.
std::shared_ptr<schema_data> config_data::find_setting(const std::string& key) const
{
    if (auto found = first_with_key(settings_, key)) {
        return found;
    }
    return first_with_key(auto_settings_, key);
}

// Ignores auto settings, so the apply methods, which look up through here, do nothing for a key
// that exists only as an auto setting.
std::shared_ptr<schema_data> config_data::find_ordinary(const std::string& key) const
{
    return first_with_key(settings_, key);
}

// Searches ordinary settings before auto settings and returns the first match, so a usage id
// shared by both yields the ordinary record.
std::shared_ptr<schema_data> config_data::find_setting_by_usage(int usage_id) const
{
    for (const auto* list : {&settings_, &auto_settings_}) {
        for (const auto& record : *list) {
            if (record->usage_id == usage_id) {
                return record;
            }
        }
    }
    return nullptr;
}

void config_data::get_setting_names(std::vector<std::string>& names) const
{
    // Appends to the caller's list without clearing it, and leaves auto settings out.
    for (const auto& record : settings_) {
        names.push_back(record->id);
    }
}

bool config_data::has_admin_setting(const std::string& key) const
{
    // Checks both lists on owner 1 as well as the id, so an ordinary record with another owner
    // does not hide an auto record of the same id.
    for (const auto* list : {&settings_, &auto_settings_}) {
        for (const auto& record : *list) {
            if (record->id == key && record->owner == 1) {
                return true;
            }
        }
    }
    return false;
}

bool config_data::is_dual_setting(const std::string& key) const
{
    for (const auto& record : settings_) {
        if (record->id == key && record->owner == 3) {
            return true;
        }
    }
    return false;
}

bool config_data::is_dual_admin_setting(const std::string& key) const
{
    // The side of a dual setting is told by its key: "_Admin" may stand anywhere in it, and the
    // record must also have owner 3.
    return is_dual_setting(key) && key.find("_Admin") != std::string::npos;
}

bool config_data::is_dual_user_setting(const std::string& key) const
{
    return is_dual_setting(key) && key.find("_User") != std::string::npos;
}

// Works on the records present at the time of the call, so it has to run after they have been
// added. The first pass joins each auto setting to the ordinary setting named by its base name;
// the second joins each switch to the setting it controls.
void config_data::link_auto_settings()
{
    for (const auto& automatic : auto_settings_) {
        const std::string base = automatic->auto_base_name();
        for (const auto& record : settings_) {
            if (record->id != base) {
                continue;
            }
            // If several auto settings share a base name, the last one becomes the companion,
            // though the enum entries of each are merged.
            record->auto_companion = automatic;
            if (!automatic->enum_texts.empty()) {
                record->merge_enum(automatic->enum_texts, automatic->enum_values);
            }
        }
    }
    // Keyed by target, and emplace keeps the first entry, so when two switches name the same
    // target only the first in list order is linked.
    std::map<std::string, std::shared_ptr<schema_data>> switches;
    for (const auto& record : settings_) {
        if (!record->auto_target.empty()) {
            switches.emplace(record->auto_target, record);
        }
    }
    for (const auto& [target, toggle] : switches) {
        for (const auto& record : settings_) {
            if (record->id == target) {
                toggle->auto_switch_target = record;
            }
        }
    }
}

void config_data::for_each_admin_setting(const std::string& serial, const admin_callback& callback) const
{
    if (!callback) {
        return;
    }
    for (const auto& record : settings_) {
        // Settings with usage id 0 are passed over, as are invalid records and those with another
        // owner. Auto settings are not visited themselves; their state arrives through
        // auto_state() of the ordinary record.
        if (record->is_valid() && record->owner == 1 && record->usage_id != 0) {
            callback(serial_, record->id, record->usage_id, record->type, record->default_value, record->auto_state(),
                     record->zrp_binding());
        }
    }
}

// Converts the host value by display type into a protocol number, then lets an auto request
// override it, and writes at most once. Both numbers start at -1, meaning no value and no auto
// change. Example: a slider without enum texts, given 7 and AUTO_NONE, writes value 7 with auto
// flag -1.
void config_data::apply_setting(const std::string& key, const Json::Value& value, AUTO_SETTING request,
                                std::string& anchor, const write_callback& write) const
{
    const auto record = find_ordinary(key);
    if (!record) {
        return;
    }
    const bool has_enum = !record->enum_texts.empty();
    int protocol = -1;
    int auto_flag = -1;
    if (json_read::is_empty(value)) {
        // An empty value has a meaning only when auto is being turned on for a setting with enum
        // texts; otherwise the number stays -1.
        if (request == AUTO_ON && has_enum) {
            protocol = record->enum_value_of("Auto");
        }
    } else {
        switch (record->display_type) {
        case DISPLAY_DROPDOWN:
            protocol = record->enum_value_of(json_read::value_text(value));
            break;
        case DISPLAY_SLIDER:
            // A slider with enum texts sends the number mapped to the shown text, not the text
            // read as a number.
            protocol = has_enum ? record->enum_value_of(json_read::value_text(value)) : value_int(value);
            break;
        case DISPLAY_SWITCH:
            if (value_bool(value)) {
                protocol = has_enum ? record->enum_value_of("Auto") : 1;
            } else if (has_enum) {
                // Switching off an enum setting writes nothing. The caller gets the record's
                // anchor instead, and this is the only path that changes that argument.
                anchor = record->anchor;
                return;
            } else {
                protocol = 0;
            }
            break;
        case DISPLAY_LABEL:
        case DISPLAY_BUTTON:
        case DISPLAY_PANEL:
            // These kinds carry no number, so it stays -1 here and the write condition below lets
            // them through regardless.
            break;
        default:
            return;
        }
    }
    // The auto flag is sent only for a setting with a linked companion, so link_auto_settings must
    // have run. Turning auto on replaces the converted number with that of "Auto", or with 1 if
    // that lookup gives a negative number; turning it off sends flag 0 and keeps the number.
    if (record->auto_companion && request != AUTO_NONE) {
        auto_flag = request == AUTO_ON ? 1 : 0;
        if (auto_flag == 1 && has_enum) {
            protocol = record->enum_value_of("Auto");
            if (protocol < 0) {
                protocol = 1;
            }
        }
    }
    SETTINGS_LOG("plugin_setting_mgmt::config_data::apply_setting", " apply setting cid [%d], value [%d]",
                 record->usage_id, protocol);
    const int shown = record->display_type;
    // A negative number means the conversion found nothing to send, so it stops the write except
    // for labels, buttons and panels, where the write itself is the action.
    if ((protocol >= 0 || shown == DISPLAY_LABEL || shown == DISPLAY_BUTTON || shown == DISPLAY_PANEL) && write) {
        write(record->usage_id, protocol, auto_flag, record->zrp_binding());
    }
}

void config_data::apply_setting(const std::string& key, int value, const write_callback& write) const
{
    const auto record = find_ordinary(key);
    if (!record) {
        return;
    }
    SETTINGS_LOG("plugin_setting_mgmt::config_data::apply_setting", " apply setting cid [%d], value [%d]",
                 record->usage_id, value);
    // The number is taken as already converted, with no enum lookup. Negative values are logged
    // but not written, and -1 as the third argument leaves auto alone.
    if (value >= 0 && write) {
        write(record->usage_id, value, -1, record->zrp_binding());
    }
}

void config_data::apply_zib_setting(const std::string& key, const std::string& text,
                                    const text_write_callback& write) const
{
    const auto record = find_ordinary(key);
    if (!record) {
        return;
    }
    // In administrator or service mode every value here is a credential or a management token.
    SETTINGS_LOG("plugin_setting_mgmt::config_data::apply_zib_setting", " apply setting cid [%d], value length [%d]",
                 record->usage_id, static_cast<int>(text.size()));
    // The text goes out unchanged and unchecked against the schema, so an empty text is written
    // too.
    if (write) {
        write(record->usage_id, text, record->zrp_binding());
    }
}

void config_data::set_setting_value(const std::string& key, const setting_value& value,
                                    const value_callback& callback)
{
    // Unlike the apply methods this also finds auto settings. An unknown key is neither stored nor
    // reported.
    const auto record = find_setting(key);
    if (!record) {
        SETTINGS_LOG("plugin_setting_mgmt::config_data::set_setting_value", "WARN setting[%s] not found for serial[%s]",
                     key.c_str(), serial_.c_str());
        return;
    }
    const auto* text = std::get_if<std::string>(&value);
    // Choosing to follow the user's configuration is only remembered: the callback is skipped, so
    // the text is not passed on as a setting value. follows_user_config later finds it in values_.
    if (is_dual_admin_setting(key) && text != nullptr && *text == kFollowUserConfig) {
        values_[key] = stored_value{2, value};
        SETTINGS_LOG("plugin_setting_mgmt::config_data::set_setting_value",
                     " dual setting [%s] choose to follow user config", record->display_name.c_str());
        return;
    }
    // Stored before the callback runs, so has_value and is_same_value already reflect the new
    // value inside it.
    values_[key] = stored_value{static_cast<int>(value.index()), value};
    if (callback) {
        callback(serial_, key, record->usage_id, value, record->zrp_binding());
    }
}

setting_value config_data::parse_value_per_schema(const std::string& key, const std::string& text) const
{
    // Must come before the enum conversion, which could turn this text into -1; set_setting_value
    // and follows_user_config recognise it only as text.
    if (is_dual_admin_setting(key) && text == kFollowUserConfig) {
        return text;
    }
    const auto record = find_setting(key);
    if (record && record->has_enum_mapping()) {
        const int number = record->enum_to_int(text);
        if (number == kNotConvertible) {
            SETTINGS_LOG("plugin_setting_mgmt::config_data::parse_value_per_schema", "WARN converting setting[%s]-value[%s]",
                         key.c_str(), text.c_str());
            // An unknown enum text becomes the number -1, not an empty value. Settings without an
            // enum mapping, and unknown keys, get their text back unchanged.
            return -1;
        }
        return number;
    }
    return text;
}

bool config_data::is_same_value(const std::string& key, const setting_value& value) const
{
    const auto found = values_.find(key);
    // Type counts as well as content: a stored number 1 is not the same as the text "1". A key
    // with no stored value is never the same.
    return found != values_.end() && found->second.value == value;
}

// The choice is stored under the administrator key, so a user key is translated first: "X_User"
// looks up "X_Admin". Other dual keys are looked up as they are.
bool config_data::follows_user_config(const std::string& key) const
{
    if (!is_dual_setting(key)) {
        return false;
    }
    std::string admin_key = key;
    if (is_dual_user_setting(key)) {
        // The find cannot fail here because is_dual_user_setting has just found "_User"; 5 is its
        // length.
        admin_key.replace(admin_key.find("_User"), 5, "_Admin");
    }
    const auto found = values_.find(admin_key);
    if (found == values_.end()) {
        return false;
    }
    const auto* text = std::get_if<std::string>(&found->second.value);
    return text != nullptr && *text == kFollowUserConfig;
}

std::pair<std::string, SCHEMA_SETTING_TYPE> config_data::default_of(const std::string& key) const
{
    const auto record = find_setting(key);
    if (!record) {
        // SETTING_TYPE_NONE tells an unknown key apart from a known setting whose default text is
        // empty.
        return {std::string(), SETTING_TYPE_NONE};
    }
    return {record->default_value, record->type};
}

void config_data::update_setting_list(const std::string& key, int usage_id, std::uint64_t first_answer,
                                      time_point deadline)
{
    std::lock_guard lock(notification_mutex_);
    SETTINGS_LOG("plugin_setting_mgmt::config_data::update_setting_list", " add %s to setting_notification[%d]",
                 key.c_str(), static_cast<int>(setting_notification_.size()));
    // A newer change of the same key replaces the older entry, so waiting starts again with the
    // new answer number and deadline.
    setting_notification_[key] = awaited_update{usage_id, false, first_answer, deadline};
}

void config_data::remove_setting_list(const std::string& key)
{
    std::lock_guard lock(notification_mutex_);
    SETTINGS_LOG("plugin_setting_mgmt::config_data::remove_setting_list", " remove %s from setting_notification [%d]",
                 key.c_str(), static_cast<int>(setting_notification_.size()));
    setting_notification_.erase(key);
}

void config_data::drop_ended_updates(time_point now)
{
    for (auto it = setting_notification_.begin(); it != setting_notification_.end();) {
        // Answered updates stay even past their deadline, since the caller still has to count or
        // prune them. A deadline equal to now has already ended.
        if (it->second.received || now < it->second.deadline) {
            ++it;
            continue;
        }
        SETTINGS_LOG("plugin_setting_mgmt::config_data::drop_ended_updates", "no answer came for %s, not waited for",
                     it->first.c_str());
        it = setting_notification_.erase(it);
    }
}

// Marks the updates this answer satisfies and reports whether the whole batch is finished. With
// first_answer 5, answer 4 leaves the update waiting and answer 5 completes it. The default
// arguments accept the answer for any update of that usage id and end none by time, unless a
// deadline is itself the minimum.
bool config_data::update_setting_list(int usage_id, std::uint64_t answer, time_point now)
{
    std::lock_guard lock(notification_mutex_);
    SETTINGS_LOG("plugin_setting_mgmt::config_data::update_setting_list", "setting response received for %d", usage_id);
    if (setting_notification_.empty()) {
        SETTINGS_LOG("plugin_setting_mgmt::config_data::update_setting_list", "empty settungUpdateList");
        // Nothing was awaited, so this is not a finished batch. If the list becomes empty only
        // through the ended updates dropped below, the result is true instead.
        return false;
    }
    drop_ended_updates(now);
    bool all = true;
    // The loop does not stop at the first match, because several keys can share a usage id and the
    // others decide whether all are answered.
    for (auto& [key, update] : setting_notification_) {
        if (update.usage_id == usage_id && answer >= update.first_answer) {
            update.received = true;
        } else if (update.usage_id == usage_id) {
            SETTINGS_LOG("plugin_setting_mgmt::config_data::update_setting_list",
                         "answer to a read sent before the change of %s, still waiting", key.c_str());
        }
        all = all && update.received;
    }
    if (all) {
        setting_notification_.clear();
    }
    SETTINGS_LOG("plugin_setting_mgmt::config_data::update_setting_list", "all setting updates received %s ",
                 all ? "true" : "false");
    return all;
}

void config_data::clear_setting_list()
{
    std::lock_guard lock(notification_mutex_);
    setting_notification_.clear();
}

void config_data::prune_setting_list(time_point now)
{
    std::lock_guard lock(notification_mutex_);
    // Uses the helper that expects the lock to be held; std::mutex is not recursive, so it must
    // not lock again.
    drop_ended_updates(now);
    std::erase_if(setting_notification_, [](const auto& entry) { return entry.second.received; });
}

bool config_data::is_awaiting(const std::string& key)
{
    std::lock_guard lock(notification_mutex_);
    // Also true for an update already answered or past its deadline but not yet removed;
    // awaits_answer excludes both.
    return setting_notification_.count(key) != 0;
}

bool config_data::awaits_answer(const std::string& key, time_point now)
{
    std::lock_guard lock(notification_mutex_);
    const auto found = setting_notification_.find(key);
    return found != setting_notification_.end() && !found->second.received && now < found->second.deadline;
}

std::size_t config_data::awaited_count()
{
    std::lock_guard lock(notification_mutex_);
    return setting_notification_.size();
}

bool config_data::is_push_event_notification(int usage_id)
{
    std::lock_guard lock(notification_mutex_);
    // Only ordinary settings are searched, and one record with this usage id and the push mark is
    // enough.
    for (const auto& record : settings_) {
        if (record->usage_id == usage_id && record->push_event) {
            SETTINGS_LOG("plugin_setting_mgmt::config_data::is_push_event_notification", " a push event update %d",
                         usage_id);
            return true;
        }
    }
    return false;
}

void config_data::report_pull_intervals(const pull_callback& callback) const
{
    if (!callback) {
        return;
    }
    for (const auto& record : settings_) {
        // An interval of 0 or less means the setting is not reported for polling.
        if (record->pull_interval > 0) {
            callback(serial_, record->usage_id, record->pull_interval);
        }
    }
}

std::map<std::string, std::string> config_data::get_language_list() const
{
    std::map<std::string, std::string> languages;
    const auto record = find_ordinary("Audible.General.Language");
    if (!record) {
        return languages;
    }
    // Stops at the shorter of the two lists, so a text without a locale is left out. If a display
    // text repeats, its first locale is kept.
    for (std::size_t i = 0; i < record->enum_texts.size() && i < record->enum_value_texts.size(); ++i) {
        languages.emplace(record->enum_texts[i], record->enum_value_texts[i]);
    }
    return languages;
}

} // namespace plugin_setting_mgmt
