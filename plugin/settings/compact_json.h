#pragma once

// The channel's JSON form: compact text with no whitespace, object members in ascending key order
// (so a message's "cmd" comes first), and the reader's default settings for everything read.

#include <json/json.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace headset_plugin {

std::string write_compact(const Json::Value& root);

// An object's members as a table of key and value; the written text orders them by key anyway.
using json_members = std::initializer_list<std::pair<const char*, Json::Value>>;
Json::Value json_object(json_members members);

// {"cmd": cmd, "params": params} as one compact message.
std::string host_message(const char* cmd, const Json::Value& params);

// False with the reader's error text when the text is not JSON.
bool parse_json(const std::string& json, Json::Value& root, std::string* errors = nullptr);

} // namespace headset_plugin
