/*
 * Keeps the feature switches in one map and derives from some of them a list of product ids to
 * ignore. Setting a switch stores its value and, when the name carries the ignore-pid marker, runs
 * it through a short chain: cut out the id text, parse it strictly, then add the id to the list or
 * take it off. Map and list share flags_mutex_, which is held only for each access and released
 * before logging.
 */
#include "control/feature_flags.h"

#include "control/device_mgr.h"
#include "control/plugin_log.h"

#include <algorithm>
#include <charconv>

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
    // A name of exactly 16 characters passes and yields an empty text, which parse_product_id then
    // refuses. For example, "toggleIgnorePid_1234" yields "1234".
    if (flag_name.size() < kIgnorePidPrefixLength) {
        return std::nullopt;
    }
    return flag_name.substr(kIgnorePidPrefixLength);
}

std::optional<int> parse_product_id(const std::string& text)
{
    // Only digits: a sign, a blank or trailing text would otherwise put an unrelated product
    // (often 0) on the ignore list.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int value = 0;
    // The digit check does not bound the size: "99999999999" gets through it, and from_chars then
    // reports out of range where int has 32 bits, so no id results.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

void device_mgr::setFeatureFlag(const std::string& name, bool on)
{
    constexpr const char* kName = "headset_plugin::device_mgr::setFeatureFlag";
    {
        // Stored before the name is examined, so getFeatureFlag answers for an ignore-pid flag
        // even when its id text turns out unusable.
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
    const std::optional<int> parsed = parse_product_id(*text);
    if (!parsed) {
        plugin_log("ZadudadOzezor: %s: pid %s in %s is not a number, nothing ignored \n", kName, text->c_str(),
                   name.c_str());
        return;
    }
    const int product_id = *parsed;
    {
        // Search and change happen under one lock, which keeps each id in the list at most once.
        // Repeating "on" therefore adds nothing, and a single erase is enough for "off".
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
    // Copied out so that the log call runs without the lock; an unknown name returns false without
    // logging.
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
