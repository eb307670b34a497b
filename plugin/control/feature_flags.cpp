#include "control/feature_flags.h"

#include "control/device_mgr.h"
#include "control/plugin_log.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace headset_plugin {
namespace {

// "toggleIgnorePid" and the separator after it.
constexpr std::size_t kIgnorePidPrefixLength = 16;

} // namespace

bool names_ignored_pid(const std::string& flag_name)
{
    return flag_name.find(kToggleIgnorePid) != std::string::npos;
}

std::optional<std::string> ignored_pid_text(const std::string& flag_name)
{
    if (flag_name.size() < kIgnorePidPrefixLength) {
        return std::nullopt;
    }
    return flag_name.substr(kIgnorePidPrefixLength);
}

int parse_product_id(const std::string& text)
{
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

void device_mgr::setFeatureFlag(const std::string& name, bool on)
{
    constexpr const char* kName = "headset_plugin::device_mgr::setFeatureFlag";
    {
        std::lock_guard lock(flags_mutex_);
        feature_flags_[name] = on;
    }
    if (!names_ignored_pid(name)) {
        plugin_log("ZadudadOzezor: %s: feature:[ %s ] is turned on/off %d \n", kName, name.c_str(), on ? 1 : 0);
        return;
    }
    const std::optional<std::string> text = ignored_pid_text(name);
    if (!text) {
        plugin_log("ZadudadOzezor: %s: no pid in %s, nothing ignored \n", kName, name.c_str());
        return;
    }
    const int product_id = parse_product_id(*text);
    {
        std::lock_guard lock(flags_mutex_);
        const auto found = std::find(ignored_pids_.begin(), ignored_pids_.end(), product_id);
        if (on && found == ignored_pids_.end()) {
            ignored_pids_.push_back(product_id);
        } else if (!on && found != ignored_pids_.end()) {
            ignored_pids_.erase(found);
        }
    }
    if (on) {
        plugin_log("ZadudadOzezor: %s: ignore pid %s [0x%2x] \n", kName, text->c_str(), static_cast<unsigned>(product_id));
    } else {
        plugin_log("ZadudadOzezor: %s: stop ignoring pid %s [0x%2x] \n", kName, text->c_str(), static_cast<unsigned>(product_id));
    }
}

bool device_mgr::getFeatureFlag(const std::string& name)
{
    bool value = false;
    {
        std::lock_guard lock(flags_mutex_);
        const auto found = feature_flags_.find(name);
        if (found == feature_flags_.end()) {
            return false;
        }
        value = found->second;
    }
    plugin_log("ZadudadOzezor: %s: feature:[ %s ] is:%d \n", "headset_plugin::device_mgr::getFeatureFlag", name.c_str(),
               value ? 1 : 0);
    return value;
}

bool device_mgr::is_pid_ignored(int product_id) const
{
    std::lock_guard lock(flags_mutex_);
    return std::find(ignored_pids_.begin(), ignored_pids_.end(), product_id) != ignored_pids_.end();
}

} // namespace headset_plugin
