#pragma once

// One device's settings as the setting manager generates them, and the two texts the host receives
// for them: "updateSetting" for the settings pages and "reportConfig" for the remote configuration
// service. The records carry no lock: their owner fills and writes them from one thread at a time.

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace plugin_setting_mgmt {

using setting_value = std::variant<int, bool, std::string>;

class setting {
public:
    explicit setting(std::string name = {}) : name_(std::move(name)) {}
    virtual ~setting() = default;

    const std::string& name() const { return name_; }
    void set_name(const std::string& name) { name_ = name; }

    // Each store keeps the first value given under a name.
    void set_property(const std::string& name, setting_value value);
    void set_auto_display(const std::string& display_type, const std::string& default_value);
    void set_auto_current(int current);
    // The auto "current" as the schema gives it, which may be a boolean or the text "true"/"false".
    void set_auto_property(const std::string& name, setting_value value);

    void add_enum_value(const std::string& value) { enum_values_.push_back(value); }
    void set_rendering_hints(const Json::Value& hints) { rendering_hints_ = hints; }
    const Json::Value& rendering_hints() const { return rendering_hints_; }
    void set_dual(int dual) { dual_ = dual; }
    int dual() const { return dual_; }

    // Ascending name order; an empty callback visits nothing.
    void for_each_property(const std::function<void(const std::string&, const setting_value&)>& visit) const;
    void for_each_auto_property(const std::function<void(const std::string&, setting_value)>& visit) const;
    // Stored order.
    void for_each_enum_value(const std::function<void(const std::string&)>& visit) const;

    // True only for an integer "owner" of 1; a missing or non-integer owner is logged.
    bool is_admin_setting() const;

private:
    std::string name_;
    std::map<std::string, setting_value> auto_properties_;
    std::map<std::string, setting_value> properties_;
    std::vector<std::string> enum_values_;
    Json::Value rendering_hints_;
    int32_t dual_ = 0;
};

class setting_ui_data {
public:
    virtual ~setting_ui_data() = default;

    std::string command;
    std::string device_id;
    std::string product;
    std::string model;
    std::string serial;
    std::string dock_serial;
    std::string software_version;
    std::string spare;
    std::string device_url;
    std::vector<std::string> extra_texts;

    // An existing name keeps its first setting.
    void add_setting(const std::string& name, std::shared_ptr<setting> entry);
    bool empty() const { return settings_.empty(); }

    // The "updateSetting" message. Dual settings are left out unless "toggleNoLattisk" is set.
    void to_json(std::string& out, bool refresh) const;
    // The "reportConfig" message with the current values of every setting that is not an
    // administrator's.
    void report_local_setting(std::string& out) const;

private:
    std::map<std::string, std::shared_ptr<setting>> settings_;
};

} // namespace plugin_setting_mgmt
