#pragma once

// One setting of a product's settings schema as the setting manager keeps it: how its value is
// typed, bounded and enumerated, the numbers the device's setting protocol carries it under, and
// how the host shows it. Records belong to one device configuration; the configuration's owner
// reads and writes them from one thread at a time (the schema reader, the host command path and the
// report builders all hold the manager's configuration lock or work on a configuration no other
// thread sees yet).

#include "control/services/setting_mgmt_service.h"

#include <json/value.h>

#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plugin_setting_mgmt {

enum SCHEMA_SETTING_TYPE : int {
    SETTING_TYPE_NONE = 0,
    SETTING_TYPE_INTEGER = 1,
    SETTING_TYPE_BOOLEAN = 2,
    SETTING_TYPE_STRING = 3,
};

// A setting's automatic mode as the protocol sees it; as a request: 0 no change, 1 off, 2 on.
enum AUTO_SETTING : int {
    AUTO_NONE = 0,
    AUTO_OFF = 1,
    AUTO_ON = 2,
};

enum DISPLAY_TYPE : int {
    DISPLAY_NONE = 0,
    DISPLAY_DROPDOWN = 1,
    DISPLAY_SLIDER = 2,
    DISPLAY_SWITCH = 3,
    DISPLAY_LABEL = 4,
    DISPLAY_ICON = 5,
    DISPLAY_BUTTON = 6,
    DISPLAY_PANEL = 7,
};

// What enum_to_int answers for a text the enum does not know.
inline constexpr int kNotConvertible = INT_MIN;

class schema_data {
public:
    explicit schema_data(const std::string& key);
    virtual ~schema_data() = default;
    schema_data(const schema_data&) = default;
    schema_data& operator=(const schema_data&) = default;

    // Reading. Unknown texts leave the code as it was.
    void set_type(const std::string& text);
    void set_owner(const std::string& text);
    void set_display_type(const std::string& text);
    void set_data_type(const std::string& text);
    void add_attribute(const std::string& name, const std::string& text);
    void add_attribute(const std::string& name, int value);
    void add_attribute(const std::string& name, bool value);
    void add_enum(const std::string& text) { enum_texts.push_back(text); }
    void add_enum_value(int value) { enum_values.push_back(value); }
    void add_enum_value_text(const std::string& text) { enum_value_texts.push_back(text); }
    void set_min_max(int max, int min)
    {
        maximum = max;
        minimum = min;
    }

    // Queries and conversions; lookups by position stop at the shorter of two paired lists.
    int enum_to_int(const std::string& text) const; // kNotConvertible, logged, when unknown
    int enum_value_of(const std::string& text) const; // -1 when unknown
    std::string value_to_enum(int value) const;
    std::string hid_text_to_enum(const std::string& text) const;
    void merge_enum(const std::vector<std::string>& texts, const std::vector<int>& values);
    bool has_enum_values() const { return !enum_values.empty(); }
    bool has_enum_mapping() const { return !enum_texts.empty() && !enum_values.empty(); }
    bool is_valid() const;
    AUTO_SETTING auto_state() const;
    std::string auto_base_name() const;
    zrp_data zrp_binding() const;

    int display_type = 0;
    SCHEMA_SETTING_TYPE type = SETTING_TYPE_NONE;
    std::string display_name;
    std::string access;
    int usage_id = -1;
    int target_id = -1;
    bool read_only = false;
    int owner = 0;
    bool hidden = false;
    std::map<std::string, std::string> attributes;
    int data_type = 0;
    int data_size = 0;
    std::string default_value;
    std::string last_text;
    std::string id;
    Json::Value rendering_hints;
    std::string group;
    std::string anchor;
    std::string auto_target;
    int maximum = -1;
    int minimum = -1;
    int last_value = -1;
    int multiple_of = -1;
    std::vector<std::string> enum_texts;
    std::vector<int> enum_values;
    std::vector<std::string> enum_value_texts;
    bool default_on = false;
    bool reset_reboot = false;
    std::shared_ptr<schema_data> auto_companion;
    std::shared_ptr<schema_data> auto_switch_target;
    bool is_auto = false;
    bool push_event = false;
    int pull_interval = 0;
    bool auto_disabled = false;
};

// Reads one entry of the schema's "configurations" into a record. Members of an unexpected JSON
// type are skipped; nothing here throws for the shape of the input. `on_channel_default` gets the
// default text of "Firmware.Channel".
std::shared_ptr<schema_data> read_schema_entry(const std::string& key, const Json::Value& entry,
                                               const std::function<void(const std::string&)>& on_channel_default);

} // namespace plugin_setting_mgmt
