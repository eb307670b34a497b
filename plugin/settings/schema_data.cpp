/*
 * Turns one JSON entry of the settings schema into a schema_data record and then answers lookups
 * on that record. read_schema_entry sorts the entry's members by name and JSON kind into rendering
 * hints, a value description or plain attributes, and the helpers fill the record through its set_
 * and add_ methods. Enum texts, enum numbers and HID texts are kept in separate lists that are
 * matched by position, so the order of appending decides what the later conversions answer.
 */
#include "settings/schema_data.h"

#include "settings/json_read.h"
#include "settings/settings_log.h"

namespace plugin_setting_mgmt {
namespace {

// A run of dots counts as one separator, so "A..B" gives "A" and "B". A leading or trailing dot
// yields an empty part, and an empty key yields one empty part, so the result has at least one
// element for front() and back() in the constructor.
std::vector<std::string> split_at_dots(const std::string& key)
{
    std::vector<std::string> parts;
    std::string part;
    bool in_dots = false;
    for (char c : key) {
        if (c == '.') {
            if (!in_dots) {
                parts.push_back(part);
                part.clear();
            }
            in_dots = true;
            continue;
        }
        in_dots = false;
        part.push_back(c);
    }
    parts.push_back(part);
    return parts;
}

// Answers the 1-based position of the text in the list, or 0 when it is not there, which lets
// callers test the code directly. The order of each list must match the numbering of the enum it
// stands for: "slider" is second, hence DISPLAY_SLIDER, 2.
int code_of(const std::string& text, std::initializer_list<const char*> names)
{
    int code = 1;
    for (const char* name : names) {
        if (text == name) {
            return code;
        }
        ++code;
    }
    return 0;
}

// Takes the first member that is an object with a "value" and stops there. JsonCpp hands out
// member names in sorted order, so "first" means by name and not by place in the JSON text.
void read_display_values(schema_data& record, const Json::Value& values)
{
    if (!values.isObject()) {
        return;
    }
    for (const auto& name : values.getMemberNames()) {
        const Json::Value& item = values[name];
        if (!item.isObject() || !item.isMember("value")) {
            continue;
        }
        record.display_name = json_read::text_or(item["value"], {});
        return;
    }
}

// A hint of an unexpected kind is passed over, and its field keeps the value it had.
void read_rendering_hints(schema_data& record, const Json::Value& hints)
{
    if (const Json::Value* v = json_read::member(hints, "displayType"); v && v->isString()) {
        record.set_display_type(v->asString());
    }
    if (const Json::Value* v = json_read::member(hints, "displayValues")) {
        read_display_values(record, *v);
    }
    if (const Json::Value* v = json_read::member(hints, "auto"); v && v->isString()) {
        record.auto_target = v->asString();
    }
    if (const Json::Value* v = json_read::member(hints, "anchor"); v && v->isString()) {
        record.anchor = v->asString();
    }
    if (const Json::Value* v = json_read::member(hints, "pushEvent"); v && v->isBool()) {
        record.push_event = v->asBool();
    }
    int number = 0;
    if (const Json::Value* v = json_read::member(hints, "pullInterval"); v && json_read::integer(*v, number)) {
        record.pull_interval = number;
    }
    if (const Json::Value* v = json_read::member(hints, "autoDisabled"); v && v->isBool()) {
        record.auto_disabled = v->asBool();
    }
    // This hint has no field of its own and is kept as text among the attributes.
    if (const Json::Value* v = json_read::member(hints, "timeReduction"); v && json_read::integer(*v, number)) {
        record.add_attribute("timeReduction", number);
    }
    // The whole object is kept as well, including hints that were passed over above.
    record.rendering_hints = hints;
}

// Booleans are stored as "1" or "0", texts and numbers as their text. Any other kind returns
// early, so the default stays as it was and the channel callback is not run.
void read_default(schema_data& record, const Json::Value& value,
                  const std::function<void(const std::string&)>& on_channel_default)
{
    if (value.isBool()) {
        record.default_value = value.asBool() ? "1" : "0";
        // is_auto comes from the key and is already set by the constructor. auto_state later reads
        // default_on through the companion record.
        if (record.is_auto) {
            record.default_on = value.asBool();
        }
    } else if (value.isString() || value.isNumeric()) {
        record.default_value = value.asString();
    } else {
        return;
    }
    if (record.id == "Firmware.Channel") {
        SETTINGS_LOG("plugin_setting_mgmt::schema_data::read", " firmware.channel schema default is:[%s]",
                     record.default_value.c_str());
        if (on_channel_default) {
            on_channel_default(record.default_value);
        }
    }
}

// Numbers and texts go to different lists: value_to_enum searches the numbers, hid_text_to_enum
// the texts. Each of them is paired by position with the "enum" texts.
void read_enum_hid(schema_data& record, const Json::Value& items)
{
    for (const Json::Value& item : items) {
        int number = 0;
        if (json_read::integer(item, number)) {
            record.add_enum_value(number);
        } else if (item.isString()) {
            record.add_enum_value_text(item.asString());
        } else {
            SETTINGS_LOG("plugin_setting_mgmt::schema_data::read", "WARN TODO handle none int/string enums!!");
        }
    }
}

// A missing or non-integer size or id becomes 0, while a missing target becomes -1, which
// custom_report_ready takes as "no target". A record without any "zrp" object keeps its usage_id
// of -1.
void read_zrp(schema_data& record, const Json::Value& zrp)
{
    const Json::Value* type = json_read::member(zrp, "dataType");
    if (type && type->isString()) {
        record.set_data_type(type->asString());
    }
    int number = 0;
    const Json::Value* size = json_read::member(zrp, "dataSize");
    record.data_size = size && json_read::integer(*size, number) ? number : 0;
    const Json::Value* id = json_read::member(zrp, "id");
    record.usage_id = id && json_read::integer(*id, number) ? number : 0;
    const Json::Value* target = json_read::member(zrp, "targetId");
    record.target_id = target && json_read::integer(*target, number) ? number : -1;
}

// Members are fetched by name, so their order in the JSON does not matter. Those that are absent
// or of the wrong kind leave the record's fields alone.
void read_value_description(schema_data& record, const Json::Value& description,
                            const std::function<void(const std::string&)>& on_channel_default)
{
    if (const Json::Value* v = json_read::member(description, "type"); v && v->isString()) {
        record.set_type(v->asString());
    }
    if (const Json::Value* v = json_read::member(description, "access"); v && v->isString()) {
        record.access = v->asString();
    }
    if (const Json::Value* v = json_read::member(description, "readOnly"); v && v->isBool()) {
        record.read_only = v->asBool();
    }
    if (const Json::Value* v = json_read::member(description, "owner"); v && v->isString()) {
        record.set_owner(v->asString());
    }
    if (const Json::Value* v = json_read::member(description, "hidden"); v && v->isBool()) {
        record.hidden = v->asBool();
    }
    if (const Json::Value* v = json_read::member(description, "default")) {
        read_default(record, *v, on_channel_default);
    }
    // The limits are stored only as a pair. If one is missing, both stay at -1 and is_valid
    // rejects an integer setting. Note that set_min_max takes the maximum first.
    const Json::Value* min = json_read::member(description, "minimum");
    const Json::Value* max = json_read::member(description, "maximum");
    int low = 0;
    int high = 0;
    if (min && max && json_read::integer(*min, low) && json_read::integer(*max, high)) {
        record.set_min_max(high, low);
    }
    int number = 0;
    if (const Json::Value* v = json_read::member(description, "multipleOf"); v && json_read::integer(*v, number)) {
        record.multiple_of = number;
    }
    if (const Json::Value* v = json_read::member(description, "resetReboot"); v && v->isBool()) {
        record.reset_reboot = v->asBool();
    }
    if (const Json::Value* v = json_read::member(description, "enum"); v && v->isArray()) {
        for (const Json::Value& item : *v) {
            // The record keeps texts only; a choice of another kind cannot be shown or written.
            if (item.isString()) {
                record.add_enum(item.asString());
            }
        }
    }
    // These entries pair with "enum" by position: texts "Low" and "High" with numbers 0 and 3 make
    // value_to_enum(3) answer "High".
    if (const Json::Value* v = json_read::member(description, "enumHid"); v && v->isArray()) {
        read_enum_hid(record, *v);
    }
    if (const Json::Value* v = json_read::member(description, "zrp"); v && v->isObject()) {
        read_zrp(record, *v);
    }
}

} // namespace

// "Volume.Auto" gets the group "Volume" and is_auto true. A key that is just "Auto" has a single
// part and is not an auto setting.
schema_data::schema_data(const std::string& key) : id(key)
{
    const auto parts = split_at_dots(key);
    group = parts.front();
    is_auto = parts.size() > 1 && parts.back() == "Auto";
}

void schema_data::set_type(const std::string& text)
{
    // The cast relies on the list following the enumerators from 1 on; "boolean" gives 2,
    // SETTING_TYPE_BOOLEAN.
    if (const int code = code_of(text, {"integer", "boolean", "string"})) {
        type = static_cast<SCHEMA_SETTING_TYPE>(code);
    }
}

// Unlike the other setters this one always writes: any text besides "admin" and "user" becomes 3.
// An owner of 0 therefore means that no owner text was read, which is_valid checks.
void schema_data::set_owner(const std::string& text)
{
    owner = text == "admin" ? 1 : text == "user" ? 2 : 3;
}

void schema_data::set_display_type(const std::string& text)
{
    if (const int code = code_of(text, {"dropdown", "slider", "switch", "label", "icon", "button", "panel"})) {
        display_type = code;
    }
}

// Uses the same numbering as the setting type but a separate field, which zrp_binding passes on.
void schema_data::set_data_type(const std::string& text)
{
    if (const int code = code_of(text, {"integer", "boolean", "string"})) {
        data_type = code;
    }
}

void schema_data::add_attribute(const std::string& name, const std::string& text)
{
    // An empty text neither creates an attribute nor clears one stored earlier.
    if (!text.empty()) {
        attributes[name] = text;
    }
}

void schema_data::add_attribute(const std::string& name, int value)
{
    attributes[name] = std::to_string(value);
}

void schema_data::add_attribute(const std::string& name, bool value)
{
    attributes[name] = value ? "1" : "0";
}

// With duplicate texts the first one wins. The scan ends with the shorter list, so a text without
// a paired number is treated as unknown.
int schema_data::enum_to_int(const std::string& text) const
{
    for (std::size_t i = 0; i < enum_texts.size() && i < enum_values.size(); ++i) {
        if (enum_texts[i] == text) {
            return enum_values[i];
        }
    }
    SETTINGS_LOG("plugin_setting_mgmt::schema_data::enum_to_int", "ERROR converting value[%s] to int for setting[%s]",
                 text.c_str(), id.c_str());
    return kNotConvertible;
}

// A quiet variant of enum_to_int: nothing is logged, and -1 answers both an unknown text and one
// that has no number.
int schema_data::enum_value_of(const std::string& text) const
{
    for (std::size_t i = 0; i < enum_texts.size(); ++i) {
        if (enum_texts[i] == text) {
            return i < enum_values.size() ? enum_values[i] : -1;
        }
    }
    return -1;
}

// The first matching number wins. An empty text means that the number is unknown or has no text at
// its position.
std::string schema_data::value_to_enum(int value) const
{
    for (std::size_t i = 0; i < enum_values.size(); ++i) {
        if (enum_values[i] == value) {
            return i < enum_texts.size() ? enum_texts[i] : std::string();
        }
    }
    return {};
}

std::string schema_data::hid_text_to_enum(const std::string& text) const
{
    for (std::size_t i = 0; i < enum_value_texts.size(); ++i) {
        if (enum_value_texts[i] == text) {
            return i < enum_texts.size() ? enum_texts[i] : std::string();
        }
    }
    return {};
}

// Appends both lists or neither, since lists of unequal length would shift every later pair. The
// record's own two lists must already be equally long for the new pairs to line up.
void schema_data::merge_enum(const std::vector<std::string>& texts, const std::vector<int>& values)
{
    if (texts.size() != values.size()) {
        return;
    }
    enum_texts.insert(enum_texts.end(), texts.begin(), texts.end());
    enum_values.insert(enum_values.end(), values.begin(), values.end());
}

// Type, owner and display type must all be set. Integers also need both limits, where -1 counts as
// unset, and strings need at least one choice; booleans need nothing more.
bool schema_data::is_valid() const
{
    if (type == SETTING_TYPE_NONE || owner == 0 || display_type == 0) {
        return false;
    }
    if (type == SETTING_TYPE_INTEGER && (minimum == -1 || maximum == -1)) {
        return false;
    }
    if (type == SETTING_TYPE_STRING && enum_texts.empty()) {
        return false;
    }
    return true;
}

// Reflects the schema default of the companion record, not a value read from the device.
AUTO_SETTING schema_data::auto_state() const
{
    if (!auto_companion) {
        return AUTO_NONE;
    }
    return auto_companion->default_on ? AUTO_ON : AUTO_OFF;
}

// Cuts the five characters of ".Auto" without checking for them, so it is meant for ids where
// is_auto holds: "Volume.Auto" gives "Volume". Ids of five characters or fewer give an empty text.
std::string schema_data::auto_base_name() const
{
    return id.size() > 5 ? id.substr(0, id.size() - 5) : std::string();
}

zrp_data schema_data::zrp_binding() const
{
    zrp_data binding;
    binding.dataType = data_type;
    binding.dataSize = data_size;
    binding.id = usage_id;
    binding.targetId = target_id;
    return binding;
}

// The result is never null. An entry that is not an object gives a record with only the fields
// derived from the key.
std::shared_ptr<schema_data> read_schema_entry(const std::string& key, const Json::Value& entry,
                                               const std::function<void(const std::string&)>& on_channel_default)
{
    auto record = std::make_shared<schema_data>(key);
    if (!entry.isObject()) {
        return record;
    }
    for (const auto& name : entry.getMemberNames()) {
        const Json::Value& member = entry[name];
        int number = 0;
        // The name is tested first, so a "renderingHints" that is not an object is dropped and
        // does not end up as an attribute. An object under any other name is read as a value
        // description; with several, later ones overwrite earlier fields.
        if (name == "renderingHints") {
            if (member.isObject()) {
                read_rendering_hints(*record, member);
            }
        } else if (member.isObject()) {
            read_value_description(*record, member, on_channel_default);
        } else if (json_read::integer(member, number)) {
            record->add_attribute(name, number);
        } else if (member.isString()) {
            record->add_attribute(name, member.asString());
        } else if (member.isBool()) {
            record->add_attribute(name, member.asBool());
        }
    }
    return record;
}

} // namespace plugin_setting_mgmt
