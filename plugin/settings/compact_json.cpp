/*
 * Builds and reads the JSON text exchanged with the host through jsoncpp. Messages are assembled
 * as a value tree and leave through the one compact writer, so they share one form.
 */
#include "settings/compact_json.h"

#include <memory>

namespace headset_plugin {

std::string write_compact(const Json::Value& root)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, root);
}

Json::Value json_object(json_members members)
{
    Json::Value object(Json::objectValue);
    for (const auto& [key, value] : members) {
        // A key given twice keeps its last value.
        object[key] = value;
    }
    return object;
}

std::string host_message(const char* cmd, const Json::Value& params)
{
    Json::Value root;
    root["cmd"] = cmd;
    root["params"] = params;
    return write_compact(root);
}

bool parse_json(const std::string& json, Json::Value& root, std::string* errors)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string local;
    // A caller that passes no error string still gets the result; the text goes to a local and is
    // dropped.
    return reader->parse(json.data(), json.data() + json.size(), &root, errors ? errors : &local);
}

} // namespace headset_plugin
