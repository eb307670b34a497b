/*
 * Reads typed members out of parsed JSON and walks a page's command array. The readers log a bad
 * member and return false, so a caller can skip that command and go on.
 */
#include "settings/ui_page_json.h"

#include "device/plugin_log.h"
#include "settings/compact_json.h"

namespace headset_plugin_ui {
namespace {

bool invalid(const char* owner, const char* key)
{
    plugin_log("ZadudadOzezor: %s: invalid json param, no [%s].\n", owner, key);
    return false;
}

} // namespace

bool text_member(const Json::Value& object, const char* owner, const char* key, std::string& out)
{
    // The object test guards the lookup, which JsonCpp allows only on objects or null. A missing
    // key reads as null and so fails isString; out is then left unchanged.
    if (!object.isObject() || !object[key].isString()) {
        return invalid(owner, key);
    }
    out = object[key].asString();
    return true;
}

bool int_member(const Json::Value& object, const char* owner, const char* key, int& out)
{
    // isInt also refuses numbers outside the int range and fractions such as 5.5, so asInt below
    // cannot fail.
    if (!object.isObject() || !object[key].isInt()) {
        return invalid(owner, key);
    }
    out = object[key].asInt();
    return true;
}

Json::Value page_value(const char* func, Json::Value value)
{
    Json::Value object;
    object["func"] = func;
    object["value"] = std::move(value);
    return object;
}

void for_each_page_command(const std::string& cmd_json, const std::function<void(const Json::Value&, int)>& run)
{
    Json::Value root;
    std::string errors;
    if (!headset_plugin::parse_json(cmd_json, root, &errors)) {
        plugin_log("ZadudadOzezor: JSON parse error!! error msg: %s\n", errors.c_str());
        return;
    }
    if (!root.isArray()) {
        return;
    }
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        // Elements are passed on whatever their type; run has to check them itself.
        run(root[i], static_cast<int>(i));
    }
}

} // namespace headset_plugin_ui
