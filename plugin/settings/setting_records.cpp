// The records the host's setting pages show, built from a configuration's schema records and the
// device's current values.

#include "settings/config_data.h"
#include "settings/settings_log.h"

#include <cstdlib>

namespace plugin_setting_mgmt {
namespace {

// Walks the schema records in their stored order and turns each one that yields a usable value
// into an entry of a JSON report. generate_setting has build_setting make the entries and drops
// the null ones, while generate_setting_zib makes pairing and connection entries in its own loop;
// both begin with fill_identity. build_setting also writes into the records (last_text, last_value
// and the auto_disabled flag of a linked record), so one record's build can change how a later one
// is shown.
constexpr const char* kGenerate = "plugin_setting_mgmt::config_data::generate_setting";

// Usage and target ids the builder treats by value.
constexpr int kSurroundingsTarget = 28;
// Read as a second value for entries with target 28 or usage 64, which carry it as "mode"; a
// negative reading is shown as 0.
constexpr int kModeUsage = 63;
constexpr int kNoiseSliderUsage = 64;
constexpr int kSecureModeUsage = 107;

// These usages skip the range check in build_setting, so a value outside the record's minimum and
// maximum is still reported.
bool unbounded_usage(int usage_id)
{
    return usage_id == 16 || usage_id == 67;
}

// Takes the number a text starts with and ignores the rest: "30 minutes" gives 30. A text with no
// leading number gives 0, not an error.
int leading_number(const std::string& text)
{
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// The default has to have the same JSON type that type_name announces for the record. For a
// boolean only the exact text "1" is true; "true" would give false.
setting_value typed_default(const schema_data& record)
{
    switch (record.type) {
    case SETTING_TYPE_BOOLEAN:
        return record.default_value == "1";
    case SETTING_TYPE_INTEGER:
        return leading_number(record.default_value);
    default:
        return record.default_value;
    }
}

const char* type_name(SCHEMA_SETTING_TYPE type)
{
    switch (type) {
    case SETTING_TYPE_BOOLEAN:
        return "boolean";
    case SETTING_TYPE_INTEGER:
        return "integer";
    default:
        return "string";
    }
}

void set_bounds(setting& entry, const schema_data& record)
{
    entry.set_property("minimum", record.minimum);
    entry.set_property("maximum", record.maximum);
    entry.set_property("multipleOf", record.multiple_of);
}

// Both limits are allowed values: with a range of 0 to 10, 10 passes and 11 does not.
bool out_of_bounds(const schema_data& record, int value)
{
    return value < record.minimum || value > record.maximum;
}

} // namespace

void config_data::fill_identity(setting_ui_data& report) const
{
    report.command = "updateSetting";
    report.device_id = device_id_;
    report.model = model_;
    report.product = product_;
    report.serial = serial_;
    report.dock_serial = dock_serial_;
    report.software_version = software_version_;
    report.device_url = device_url_;
    report.extra_texts = connections_;
}

// Builds one entry in three stages: display properties, a read from the device, then the mapping
// of that reading to "current". A null result means the setting is left out of the report, which
// is how missing, unmapped or out-of-range values are handled. The record is not const because the
// last shown value is stored in it.
std::shared_ptr<setting> config_data::build_setting(setting_device_api& device, schema_data& record, bool updates_only)
{
    auto entry = std::make_shared<setting>(record.id);
    // A dual setting is marked 2 when it follows the user's configuration and 1 when it does not;
    // other settings get no mark.
    if (is_dual_setting(record.id)) {
        entry->set_dual(follows_user_config(record.id) ? 2 : 1);
    }
    entry->set_property("displayName", record.display_name);
    entry->set_property("owner", record.owner);
    entry->set_property("resetReboot", record.reset_reboot);

    switch (record.display_type) {
    // Hidden settings return before the device is read, so they carry no type, default or current
    // value. Their rendering hints are set even in an updates-only report.
    case DISPLAY_NONE:
        entry->set_property("displayType", std::string("none"));
        entry->set_rendering_hints(record.rendering_hints);
        return entry;
    case DISPLAY_DROPDOWN:
        for (const auto& text : record.enum_texts) {
            entry->add_enum_value(text);
        }
        entry->set_property("displayType", std::string("dropdown"));
        break;
    case DISPLAY_SLIDER:
        entry->set_property("displayType", std::string("slider"));
        set_bounds(*entry, record);
        break;
    case DISPLAY_SWITCH:
        entry->set_property("displayType", std::string("switch"));
        break;
    case DISPLAY_LABEL:
        entry->set_property("displayType", std::string("label"));
        if (record.type == SETTING_TYPE_INTEGER) {
            set_bounds(*entry, record);
        }
        break;
    case DISPLAY_ICON:
        entry->set_property("displayType", std::string("icon"));
        break;
    // Button and panel records end here too; generate_setting_zib is where those display types are
    // handled.
    default:
        SETTINGS_LOG(kGenerate, "no display type for setting[%s].", record.id.c_str());
        return nullptr;
    }

    entry->set_property("displayGroup", record.group);
    entry->set_property("default", typed_default(record));
    entry->set_property("type", std::string(type_name(record.type)));

    SETTINGS_LOG(kGenerate, "set auto value for setting[%s].", record.display_name.c_str());
    // A state other than on or off adds no auto switch to the entry, and further down it also
    // keeps the auto "current" property from being set.
    const AUTO_SETTING auto_state = record.auto_state();
    if (auto_state == AUTO_ON) {
        entry->set_auto_display("switch", "true");
    } else if (auto_state == AUTO_OFF) {
        entry->set_auto_display("switch", "false");
    }

    // A text setting with enum values counts as numeric, because its value is read as a number and
    // mapped to a text afterwards.
    const bool numeric = record.has_enum_values() || record.type == SETTING_TYPE_INTEGER ||
                         record.type == SETTING_TYPE_BOOLEAN;
    if (!numeric) {
        std::string text;
        device.get_zrp_setting(serial_, record.usage_id, text, 0);
        if (text.empty()) {
            return nullptr;
        }
        // A dropdown must show one of its enum texts, so the device's text is translated first and
        // an unknown one drops the setting. A label shows the text as it came. Other display types
        // have no way to show a text and are dropped.
        if (record.display_type == DISPLAY_DROPDOWN) {
            const std::string shown = record.hid_text_to_enum(text);
            if (shown.empty()) {
                return nullptr;
            }
            entry->set_property("current", shown);
        } else if (record.display_type == DISPLAY_LABEL) {
            entry->set_property("current", text);
        } else {
            return nullptr;
        }
        if (!updates_only) {
            entry->set_rendering_hints(record.rendering_hints);
        }
        return entry;
    }

    // -1 stands for "no value read". The results of the read calls are not checked, so a variable
    // still negative after them is the only sign that nothing came back.
    int value = -1;
    int auto_value = -1;
    // With neither a usage nor a target there is nothing to ask the device for, so the schema
    // default supplies the value: "1" gives 1, anything else 0.
    if (record.usage_id < 0 && record.target_id == -1) {
        value = record.default_value == "1" ? 1 : 0;
    } else if (record.target_id >= 0) {
        device.get_zrp_setting(serial_, record.usage_id, record.target_id, &value, record.data_size);
        if (record.target_id == kSurroundingsTarget) {
            int mode = -1;
            int unused = -1;
            device.get_zrp_setting(serial_, kModeUsage, &mode, record.data_size, &unused);
            // No answer for this usage counts as 0, so the setting stays in the report instead of
            // being dropped by the check for negative values below.
            entry->set_property("mode", mode < 0 ? 0 : mode);
        } else if (record.usage_id == kSecureModeUsage && value == -1) {
            value = 0;
        }
    } else {
        device.get_zrp_setting(serial_, record.usage_id, &value, record.data_size, &auto_value);
        if (record.usage_id == kNoiseSliderUsage) {
            int mode = -1;
            int unused = -1;
            device.get_zrp_setting(serial_, kModeUsage, &mode, record.data_size, &unused);
            entry->set_property("mode", mode < 0 ? 0 : mode);
            // Only the low byte is the value to show: 0x0105 becomes 5. The test for negatives
            // comes first because masking -1 would turn "no value" into 255.
            if (value >= 0) {
                value &= 0xFF;
            }
        } else if (!record.auto_target.empty() && record.auto_switch_target) {
            // Passes the state of this switch on to the linked record, which reads the flag when
            // it is built. The new state shows in the same report only if the linked record comes
            // later in the list. A failed read leaves -1 and so clears the flag.
            record.auto_switch_target->auto_disabled = value == 1;
        }
    }
    // One of the two readings is enough: a value of -1 with an auto value of 0 still goes on.
    if (value < 0 && auto_value < 0) {
        SETTINGS_LOG(kGenerate, " no value retrieved for %d, ignored", record.usage_id);
        return nullptr;
    }

    if (record.display_type == DISPLAY_DROPDOWN) {
        const std::string shown = record.value_to_enum(value);
        // A record with an auto companion is kept even when no enum text matches, with an empty
        // current text; without one the setting is dropped.
        if (shown.empty() && !record.auto_companion) {
            return nullptr;
        }
        entry->set_property("current", shown);
        record.last_text = shown;
    } else if (!record.enum_texts.empty()) {
        const std::string shown = record.value_to_enum(value);
        // A switch with enum texts is on when the value maps to "Auto" and off when it maps to
        // nothing. A value that maps to some other text drops the setting.
        if (record.type == SETTING_TYPE_BOOLEAN) {
            if (shown == "Auto") {
                entry->set_property("current", true);
            } else if (shown.empty()) {
                entry->set_property("current", false);
            } else {
                return nullptr;
            }
        } else {
            if (shown.empty()) {
                return nullptr;
            }
            // The number shown comes from the enum text, not from the device's value. If the
            // device reports 2 and that maps to "15 min", then 15 is checked against the range and
            // stored.
            if (record.type == SETTING_TYPE_INTEGER) {
                const int number = leading_number(shown);
                if (!unbounded_usage(record.usage_id) && out_of_bounds(record, number)) {
                    return nullptr;
                }
                entry->set_property("current", number);
                entry->set_property("multipleOf", record.multiple_of);
                record.last_value = number;
                record.last_text = shown;
            } else {
                entry->set_property("current", value);
            }
        }
        // Starts the auto state as "false"; if the device also gave an auto value, the block near
        // the end sets the state from it.
        if (auto_state != AUTO_NONE) {
            entry->set_auto_property("current", std::string("false"));
        }
    } else {
        SETTINGS_LOG(kGenerate, "set current value.");
        if (record.auto_disabled) {
            entry->set_property("autoDisabled", true);
        }
        if (record.type == SETTING_TYPE_BOOLEAN) {
            entry->set_property("current", value != 0);
        } else if (record.type == SETTING_TYPE_INTEGER) {
            // Usage 107 is exempt from the range check here as well as usages 16 and 67, but only
            // in this branch for records without enum texts.
            if (!unbounded_usage(record.usage_id) && out_of_bounds(record, value) &&
                record.usage_id != kSecureModeUsage) {
                return nullptr;
            }
            entry->set_property("current", value);
            entry->set_property("multipleOf", record.multiple_of);
        } else {
            entry->set_property("current", value);
        }
    }
    if (auto_value >= 0 && auto_state != AUTO_NONE) {
        SETTINGS_LOG(kGenerate, "set auto value for setting[%s].", record.display_name.c_str());
        entry->set_auto_property("current", std::string(auto_value == 0 ? "false" : "true"));
    }
    // Hints are left out of an updates-only report.
    if (!updates_only) {
        entry->set_rendering_hints(record.rendering_hints);
    }
    return entry;
}

// Fills json and local only if at least one entry was built; otherwise both keep what the caller
// passed in. With updates_only set, only settings still awaiting an answer are read from the
// device, which keeps such a report short.
void config_data::generate_setting(setting_device_api& device, std::string& json, std::string& local, bool refresh,
                                   bool updates_only, time_point now)
{
    setting_ui_data report;
    fill_identity(report);
    for (const auto& record : settings_) {
        // Auto records and admin-owned settings get no entry of their own.
        if (record->is_auto || has_admin_setting(record->id) || is_dual_admin_setting(record->id)) {
            continue;
        }
        if (updates_only && !is_awaiting(record->id)) {
            SETTINGS_LOG(kGenerate, "update setting skips [%s]", record->id.c_str());
            continue;
        }
        if (auto entry = build_setting(device, *record, updates_only)) {
            // Tells the page that a change of this setting is still unanswered at the given time,
            // so the value shown may not be final.
            if (awaits_answer(record->id, now)) {
                entry->set_property("awaitingAnswer", true);
            }
            report.add_setting(record->id, std::move(entry));
        }
    }
    if (report.empty()) {
        SETTINGS_LOG(kGenerate, " setting data is empty.");
        return;
    }
    report.to_json(json, refresh);
    report.report_local_setting(local);
}

// Reads the pairing state, the device names and the history once, then decides for each record
// whether it applies to that state. Unlike generate_setting, it writes the JSON even when no entry
// was added.
void config_data::generate_setting_zib(setting_device_api& device, const std::string& serial, std::string& json)
{
    int pairing = -1;
    bool connected = false;
    bool connecting = false;
    device.get_zib_pair_info(serial, &pairing, &connected, &connecting);
    std::string connected_name;
    std::string connecting_name;
    device.get_zib_connected(serial, connected_name, connecting_name);
    const std::vector<std::string> history = device.get_zib_history(serial);
    SETTINGS_LOG("plugin_setting_mgmt::config_data::generate_setting_zib", "connected %s, connected device %s",
                 connected ? "true" : "false", connected_name.c_str());

    setting_ui_data report;
    fill_identity(report);
    bool disconnect_offered = false;
    for (const auto& record : settings_) {
        auto entry = std::make_shared<setting>(record->id);
        entry->set_property("displayName", record->display_name);
        entry->set_property("owner", record->owner);
        entry->set_property("resetReboot", record->reset_reboot);
        if (record->display_type == DISPLAY_DROPDOWN) {
            for (const auto& text : record->enum_texts) {
                entry->add_enum_value(text);
            }
            entry->set_property("displayType", std::string("dropdown"));
        } else if (record->display_type == DISPLAY_BUTTON) {
            entry->set_property("displayType", std::string("button"));
        } else if (record->display_type == DISPLAY_PANEL) {
            entry->set_property("displayType", std::string("panel"));
        } else {
            continue;
        }
        entry->set_property("displayGroup", record->group);
        // Only text settings are reported here, so an entry begun for another type is thrown away.
        if (record->type != SETTING_TYPE_STRING) {
            continue;
        }
        entry->set_property("default", record->default_value);
        entry->set_property("type", std::string("string"));

        const std::string& key = record->id;
        // The id decides the role. Pairing is offered only while nothing is connected and
        // disconnecting only while a named device is, so the two never appear in one report.
        if (key.find("Bluetooth.Connection.StartPair") != std::string::npos) {
            if (connected) {
                continue;
            }
            entry->set_property("pairing_status", pairing);
            // Only a status of 1 reads as "Pairing"; 0, or the initial -1, gives "StartPair".
            entry->set_property("current", std::string(pairing == 1 ? "Pairing" : "StartPair"));
        } else if (key.find("Bluetooth.Connection.Disconnect") != std::string::npos) {
            if (!connected || connected_name.empty()) {
                continue;
            }
            entry->set_property("pairing_status", pairing);
            entry->set_property("pairing_connected", true);
            entry->set_property("current", connected_name);
            disconnect_offered = true;
        } else if (key.find("Bluetooth.History.Connect") != std::string::npos ||
                   key.find("Bluetooth.History.Forget") != std::string::npos) {
            if (key.find("Bluetooth.History.Connect") != std::string::npos) {
                if (connecting && !connecting_name.empty()) {
                    entry->set_property("current", connecting_name);
                }
                // Connecting from the history is grayed out only if the Disconnect record came
                // earlier in the list, since the flag is set in this same loop.
                if (disconnect_offered) {
                    entry->set_property("grayOutSetting", true);
                }
            }
            // A known name that is not connected now leads the list, followed by the history,
            // joined by colons: "A" with a history of "B" and "C" gives "A:B:C". Empty names are
            // skipped, repeated ones are kept, and an empty list drops the entry.
            std::string names = !connected && !connected_name.empty() ? connected_name : std::string();
            for (const auto& name : history) {
                if (name.empty()) {
                    continue;
                }
                names += names.empty() ? name : ":" + name;
            }
            if (names.empty()) {
                continue;
            }
            entry->set_property("connection_history", names);
        } else {
            continue;
        }
        report.add_setting(key, std::move(entry));
    }
    report.to_json(json, false);
}

} // namespace plugin_setting_mgmt
