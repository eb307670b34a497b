/*
 * Stores the generated settings of one device and writes them as two JSON texts for the host. A
 * setting keeps its ordinary and its auto properties in two maps, which setting_ui_data reads
 * through the for_each visitors. to_json puts out all properties for the settings pages, while
 * report_local_setting picks only the "current" values and hands them to accessories_data_channel
 * for wrapping. Values stay variants until output, where small helpers choose their JSON form.
 */
#include "settings/setting.h"

#include "device/control_link.h"
#include "device/plugin_log.h"
#include "settings/accessories_data_channel.h"

#include <json/json.h>

namespace plugin_setting_mgmt {
namespace {

std::string compact(const Json::Value& value)
{
    // An empty indentation makes JsonCpp write everything on one line.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The JSON kind follows the type held in the variant; once int and bool are ruled out, only the
// string is left for std::get.
Json::Value property_json(const setting_value& value)
{
    if (const int* number = std::get_if<int>(&value)) {
        return *number;
    }
    if (const bool* flag = std::get_if<bool>(&value)) {
        return *flag;
    }
    return std::get<std::string>(value);
}

// Auto properties carry "true"/"false" as texts where the page expects booleans.
Json::Value auto_property_json(const setting_value& value)
{
    // Other texts and numbers pass through unchanged: "slider" stays a text and 1 stays a number.
    if (const std::string* text = std::get_if<std::string>(&value)) {
        if (*text == "true" || *text == "false") {
            return *text == "true";
        }
    }
    return property_json(value);
}

// Decides whether the automatic mode is on: any nonzero number, a true flag or exactly the text
// "true".
bool auto_mode_on(const setting_value& current)
{
    if (const int* number = std::get_if<int>(&current)) {
        return *number != 0;
    }
    if (const bool* flag = std::get_if<bool>(&current)) {
        return *flag;
    }
    return std::get<std::string>(current) == "true";
}

// The reported value of an auto "current": a text counts as true only when it reads "true".
Json::Value auto_report_json(const setting_value& current)
{
    // Here every text becomes a boolean, so "false" and an empty text both give false. Numbers
    // keep their value, for example 1 and not true.
    if (const std::string* text = std::get_if<std::string>(&current)) {
        return *text == "true";
    }
    return property_json(current);
}

} // namespace

void setting::set_property(const std::string& name, setting_value value)
{
    properties_.emplace(name, std::move(value));
}

void setting::set_auto_display(const std::string& display_type, const std::string& default_value)
{
    auto_properties_.emplace("displayType", display_type);
    auto_properties_.emplace("default", default_value);
}

// Shares the "current" slot with set_auto_property; whichever of the two is called first decides
// the value.
void setting::set_auto_current(int current)
{
    set_auto_property("current", current);
}

void setting::set_auto_property(const std::string& name, setting_value value)
{
    auto_properties_.emplace(name, std::move(value));
}

void setting::for_each_property(const std::function<void(const std::string&, const setting_value&)>& visit) const
{
    // Calling an empty std::function would throw std::bad_function_call.
    if (!visit) {
        return;
    }
    for (const auto& [name, value] : properties_) {
        visit(name, value);
    }
}

void setting::for_each_auto_property(const std::function<void(const std::string&, setting_value)>& visit) const
{
    if (!visit) {
        return;
    }
    for (const auto& [name, value] : auto_properties_) {
        visit(name, value);
    }
}

void setting::for_each_enum_value(const std::function<void(const std::string&)>& visit) const
{
    if (!visit) {
        return;
    }
    for (const auto& value : enum_values_) {
        visit(value);
    }
}

// The 1 compared here is the code schema_data::set_owner gives "admin". Without a usable owner the
// answer is false, and report_local_setting then includes the setting.
bool setting::is_admin_setting() const
{
    const auto owner = properties_.find("owner");
    if (owner == properties_.end()) {
        plugin_log("WARN owner property missing from setting[%s]", name_.c_str());
        return false;
    }
    const int* number = std::get_if<int>(&owner->second);
    if (number == nullptr) {
        plugin_log("WARN owner property not stored as int in setting[%s]", name_.c_str());
        return false;
    }
    return *number == 1;
}

// A null entry is stored too and makes empty() false; both writers pass over it.
void setting_ui_data::add_setting(const std::string& name, std::shared_ptr<setting> entry)
{
    settings_.emplace(name, std::move(entry));
}

void setting_ui_data::to_json(std::string& out, bool refresh) const
{
    Json::Value params;
    params["deviceId"] = device_id;
    params["model"] = model;
    params["product"] = product;
    params["serial"] = serial;
    params["dockSerial"] = dock_serial;
    params["softwareVersion"] = software_version;

    // Asked once so that the whole message follows one state of the flag. A current control link
    // must exist when this runs.
    const bool include_dual = headset_plugin::current_control_link()->get_feature_flag("toggleNoLattisk");
    // Starting as an object makes a device without settings come out as {} and not as null.
    Json::Value all(Json::objectValue);
    for (const auto& [name, entry] : settings_) {
        plugin_log("setting name %s", name.c_str());
        if (!entry) {
            continue;
        }
        if (!include_dual && entry->dual() == 1) {
            plugin_log("skip dual setting %s", name.c_str());
            continue;
        }
        Json::Value item(Json::objectValue);
        Json::Value enums(Json::arrayValue);
        entry->for_each_enum_value([&](const std::string& value) { enums.append(value); });
        if (!enums.empty()) {
            item["enum"] = enums;
        }
        // Runs after the enum list and before "auto" and "renderingHints" are assigned, so of two
        // entries under the same key the later assignment stays.
        entry->for_each_property([&](const std::string& key, const setting_value& value) {
            item[key] = property_json(value);
        });
        Json::Value autos(Json::objectValue);
        entry->for_each_auto_property([&](const std::string& key, setting_value value) {
            plugin_log("iterating auto property name %s", key.c_str());
            autos[key] = auto_property_json(value);
        });
        if (!autos.empty()) {
            item["auto"] = autos;
        }
        item["renderingHints"] = entry->rendering_hints();
        all[name] = item;
    }
    // The settings travel as JSON text inside the JSON message, so the receiver has to parse
    // "setting" a second time.
    params["setting"] = compact(all);
    params["refresh"] = refresh;

    Json::Value root;
    root["cmd"] = command;
    root["msg_type"] = "advanceSetting";
    root["params"] = params;
    out = compact(root);
}

// Builds an object of name to {"value": ...}, with the automatic mode under the name plus ".Auto".
void setting_ui_data::report_local_setting(std::string& out) const
{
    Json::Value content(Json::objectValue);
    for (const auto& [name, entry] : settings_) {
        if (!entry) {
            continue;
        }
        if (entry->is_admin_setting()) {
            plugin_log("skip reporting admin setting [%s]", name.c_str());
            continue;
        }
        // Stays null unless a usable "current" is visited, and a null value is left out below. An
        // empty text counts as no value, while 0 and false are reported.
        Json::Value value;
        entry->for_each_property([&](const std::string& key, const setting_value& current) {
            if (key != "current") {
                return;
            }
            const std::string* text = std::get_if<std::string>(&current);
            if (text == nullptr || !text->empty()) {
                value["value"] = property_json(current);
            }
        });
        Json::Value automatic;
        bool auto_on = false;
        entry->for_each_auto_property([&](const std::string& key, setting_value current) {
            plugin_log("iterating auto property name %s", key.c_str());
            if (key != "current") {
                return;
            }
            auto_on = auto_mode_on(current);
            automatic["value"] = auto_report_json(current);
        });
        // While automatic mode is on, the manual value is withheld. With "current" 5 and auto
        // true, "Volume" yields only "Volume.Auto"; with auto false, both entries are written.
        if (!auto_on && !value.isNull()) {
            content[name] = value;
        }
        if (!automatic.isNull()) {
            content[name + ".Auto"] = automatic;
        }
    }
    headset_plugin::accessories_data_channel channel;
    channel.build_zr_config_report(device_url, model, serial, software_version, compact(content), out);
}

} // namespace plugin_setting_mgmt
