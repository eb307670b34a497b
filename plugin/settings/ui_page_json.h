#pragma once

// Reading the pages' command texts and the host's requests: values are checked before use, and a
// missing or mistyped one is logged as an invalid parameter and skipped.

#include <json/json.h>

#include <functional>
#include <string>

namespace headset_plugin_ui {

// "func" (or another text member) of a command element; false after logging when the element is
// not an object or the member is not text.
bool text_member(const Json::Value& object, const char* owner, const char* key, std::string& out);
bool int_member(const Json::Value& object, const char* owner, const char* key, int& out);

// One page payload object {"func": func, "value": value}.
Json::Value page_value(const char* func, Json::Value value);

// Parses a page's command text and calls each element in array order with its index. A text that
// does not parse is logged and runs nothing; a root that is not an array does nothing.
void for_each_page_command(const std::string& cmd_json, const std::function<void(const Json::Value&, int)>& run);

} // namespace headset_plugin_ui
