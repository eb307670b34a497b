/*
 * Turns host-side values into the command texts for the device plug-in. An encoder checks its
 * callback and, in some cases, its arguments, gathers the params, lets message() wrap and
 * serialize them, and hands the text to the callback before it returns. The setting and reset
 * builders return JSON that is itself carried as a string inside "cmd_content", so it is escaped
 * once more there and the receiver has to parse twice. No state is kept between calls.
 */
#include "Accessories/AccessoriesManager/DeviceJsonCodec.h"

#include "Accessories/AccessoriesManager/DeviceJsonFields.h"

#include "Utilities/RootLogger.h"

#include <json/json.h>

#include <initializer_list>
#include <utility>

namespace device_json {

namespace {

// The msg_type of every message here except the one from encodePostRefresh, which uses "backend".
constexpr const char* kAdvanceSetting = "advanceSetting";

// Serializes on a single line: with an empty indentation jsoncpp writes neither line breaks nor
// padding.
std::string write(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// For the command "requestLanguageSupport" and the serial "S1" the result is
// {"cmd":"requestLanguageSupport","msg_type":"advanceSetting","params":{"serial_num":"S1"}}.
std::string message(const std::string& cmd, const std::string& msgType, const Json::Value& params)
{
    Json::Value root(Json::objectValue);
    root["cmd"] = cmd;
    root["msg_type"] = msgType;
    root["params"] = params;
    return write(root);
}

// A message's "params" object (or any object) with the given members.
Json::Value objectOf(std::initializer_list<std::pair<const char*, Json::Value>> members)
{
    // Starting from an explicit object makes an empty member list come out as {} and not as null.
    // If a name is listed twice, the later value wins.
    Json::Value object(Json::objectValue);
    for (const auto& [key, value] : members) {
        object[key] = value;
    }
    return object;
}

bool haveCallback(const JsonCallback& done)
{
    if (!done) {
        DOVRA_LOG_WARN("no callback provided, drop");
        return false;
    }
    return true;
}

// Fails when the callback is missing or any of the listed texts is empty, with the same log line
// for both. The list holds pointers to the caller's strings, so nothing is copied and the strings
// only need to outlive the call.
bool validParameters(const JsonCallback& done, std::initializer_list<const std::string*> required)
{
    bool valid = static_cast<bool>(done);
    for (const auto* text : required) {
        valid = valid && !text->empty();
    }
    if (!valid) {
        DOVRA_LOG_ERROR("invalid parameter ");
    }
    return valid;
}

// Values that are neither boolean, string nor integer are left out of the group.
void addGroup(Json::Value& groups, const update_setting& setting)
{
    // A setting without usable values still produces an empty object under its id.
    Json::Value group(Json::objectValue);
    for (const auto& value : setting.settings) {
        // Either the type name or the type code is enough, and the branches are tried in order, so
        // code 2 makes a value boolean even if its type name says "string". Only the exact text
        // "true" becomes true; "TRUE" and "1" become false.
        if (value.type == "boolean" || value.type_code == 2) {
            group[value.name] = value.value == "true";
        } else if (value.type == "string" || value.type_code == 3) {
            group[value.name] = value.value;
        } else if (value.type == "integer" || value.type_code == 1) {
            // Reads the leading number, so "12" and "12ab" both give 12. If std::stoi raises, the
            // exception leaves through the public builders and no text is produced.
            group[value.name] = std::stoi(value.value);
        }
    }
    // Groups with the same id are not merged: the later one replaces the earlier.
    groups[setting.id] = group;
}

// A setting with id "g", a boolean "mute" of "true" and an integer "level" of "7" gives
// {"setting":{"g":{"level":7,"mute":true}}}.
std::string settingContent(const std::vector<update_setting>& settings)
{
    Json::Value groups(Json::objectValue);
    for (const auto& setting : settings) {
        addGroup(groups, setting);
    }
    Json::Value root(Json::objectValue);
    root["setting"] = groups;
    return write(root);
}

} // namespace

void encodeGetHeadsetLog(const std::string& serial, const std::string& logPath, const JsonCallback& done)
{
    DOVRA_LOG_WARN("encode_headset_log");
    if (!haveCallback(done)) {
        return;
    }
    done(message("getHeadsetLog", kAdvanceSetting, objectOf({{"serial_num", serial}, {"cmd_content", logPath}})));
}

// Shares its command name with encodeGetHeadsetLog; only the params tell the two apart, "devices"
// and "path" here against "serial_num" and "cmd_content" there. An empty serial list is still
// sent, as an empty array. A missing callback ends the call without a log line.
void encodeCollectHeadsetLogs(const std::vector<std::string>& serials, const std::string& folder,
                              const JsonCallback& done)
{
    if (!done) {
        return;
    }
    Json::Value devices(Json::arrayValue);
    for (const auto& serial : serials) {
        devices.append(serial);
    }
    const auto text = message("getHeadsetLog", kAdvanceSetting, objectOf({{"devices", devices}, {"path", folder}}));
    if (!text.empty()) {
        done(text);
    }
}

// Only the callback is checked. Empty arguments are sent as empty strings, so the receiver finds
// all eight members in each message.
void encodeSchemaConfigReady(const std::string& configuration, const std::string& command,
                             const std::string& product, const std::string& softwareVersion,
                             const std::string& serial, const std::string& dockSerial,
                             const std::string& connectionType, const std::string& schemaVersion,
                             const std::string& schemaStorage, const JsonCallback& done)
{
    if (!haveCallback(done)) {
        return;
    }
    done(message(command, kAdvanceSetting,
                 objectOf({{"cmd_content", configuration},
                           {"serial_num", serial},
                           {"dockSerial", dockSerial},
                           {"connectionType", connectionType},
                           {"product", product},
                           {"softwareVersion", softwareVersion},
                           {"schemaVersion", schemaVersion},
                           {"schemaStorage", schemaStorage}})));
}

void encodeResetSetting(const std::string& serial, const std::vector<std::string>& keys, const JsonCallback& done)
{
    if (!haveCallback(done)) {
        return;
    }
    Json::Value params = objectOf({{"serial_num", serial}});
    if (!keys.empty()) {
        // The keys "a" and "b" travel as the text {"setting":["a","b"]} inside the string member.
        params["cmd_content"] = encodeResetContent(keys);
    }
    done(message("resetSetting", kAdvanceSetting, params));
}

// The content is passed on unparsed, so it must already be in the form that encodeSettingContent
// or encodeGroupSettingContent returns. The parameter hides this file's settingContent function
// within the body. "isFinal" goes out as a JSON boolean, unlike "userCanceled" in
// encodeUpgradeConfirm.
void encodeUpdateSetting(const std::string& serial, const std::string& settingContent, bool isFinal,
                         const JsonCallback& done)
{
    if (!haveCallback(done)) {
        return;
    }
    done(message("updateSetting", kAdvanceSetting,
                 objectOf({{"cmd_content", settingContent}, {"serial_num", serial}, {"isFinal", isFinal}})));
}

void encodeImageReady(const std::string& serial, const std::string& model, const std::string& filePath,
                      const JsonCallback& done)
{
    if (!validParameters(done, {&serial, &model, &filePath})) {
        return;
    }
    const device_setting_upgrading_info info{.serial_num = serial, .device_model = model, .file_path = filePath};
    done(message("imageReady", kAdvanceSetting, upgradeParams(info, {"serial_num", "device_model", "filePath"})));
}

// The hash and the language extension are not part of the check and may be empty; the other four
// texts must be filled.
void encodeManifestReady(const std::string& serial, const std::string& model, const std::string& targetVersion,
                         const std::string& packageUrl, const std::string& sha,
                         const std::string& languageExtension, const JsonCallback& done)
{
    if (!validParameters(done, {&serial, &model, &targetVersion, &packageUrl})) {
        return;
    }
    // Designated initializers have to follow the declaration order of the record's fields, so
    // reordering the record breaks this initializer.
    const device_setting_upgrading_info info{.serial_num = serial,
                                             .device_model = model,
                                             .package_url = packageUrl,
                                             .version_upgrade_to = targetVersion,
                                             .sha = sha};
    Json::Value params = upgradeParams(info, {"serial_num", "device_model", "versionUpgradeTo", "packageUrl", "sha"});
    params["langaugeExtension"] = languageExtension;
    done(message("manifestReady", kAdvanceSetting, params));
}

void encodePeripheralConfigurationChanged(const std::string& deviceUrl, const JsonCallback& done)
{
    if (!haveCallback(done)) {
        return;
    }
    done(message("tovik.peripheral_configuration_changed", kAdvanceSetting, objectOf({{"zrDeviceUrl", deviceUrl}})));
}

// An empty map counts as an invalid argument, so a message with empty params is never sent. The
// flag values stay strings: "true" is not turned into a boolean.
void encodeSyncToggleFlags(const std::map<std::string, std::string>& flags, const JsonCallback& done)
{
    if (flags.empty() || !done) {
        DOVRA_LOG_ERROR("invalid parameter ");
        return;
    }
    Json::Value params(Json::objectValue);
    for (const auto& [name, value] : flags) {
        params[name] = value;
        DOVRA_LOG_DEBUG("toggle name:" + write(params[name]));
    }
    done(message("syncToggleFlags", kAdvanceSetting, params));
}

void encodeRequestLanguageSupport(const std::string& serial, const JsonCallback& done)
{
    if (!done) {
        return;
    }
    const auto text = message("requestLanguageSupport", kAdvanceSetting, objectOf({{"serial_num", serial}}));
    if (!text.empty()) {
        done(text);
    }
}

void encodeUpgradeConfirm(const std::string& serial, const std::string& model, bool userCanceled,
                          const JsonCallback& done)
{
    if (!validParameters(done, {&serial, &model})) {
        return;
    }
    const device_setting_upgrading_info info{.serial_num = serial, .device_model = model};
    Json::Value params = upgradeParams(info, {"serial_num", "device_model"});
    // Sent as the text "true" or "false", not as a JSON boolean.
    params["userCanceled"] = userCanceled ? "true" : "false";
    done(message("upgradeConfirm", kAdvanceSetting, params));
}

// The serial is sent under "serial" here, where the other messages that carry a single serial use
// "serial_num". The duration is logged even when there is no callback.
void encodePostRefresh(const std::string& serial, const std::string& duration, const std::string& inventory,
                       const JsonCallback& done)
{
    DOVRA_LOG_DEBUG("Duration: " + duration);
    if (!done) {
        return;
    }
    done(message("tarskPostRefresh", "backend",
                 objectOf({{"serial", serial}, {"duration", duration}, {"cmd_content", inventory}})));
}

// Wraps the one setting in a list, so single and grouped updates have the same layout.
std::string encodeSettingContent(const update_setting& setting)
{
    return settingContent({setting});
}

std::string encodeGroupSettingContent(const group_setting_update& update)
{
    return settingContent(update.groups);
}

// Here "setting" holds an array of key names, whereas in the update texts it holds an object of
// groups.
std::string encodeResetContent(const std::vector<std::string>& keys)
{
    Json::Value list(Json::arrayValue);
    for (const auto& key : keys) {
        list.append(key);
    }
    Json::Value root(Json::objectValue);
    root["setting"] = list;
    return write(root);
}

std::string encodeInventoryItem(const std::string& connectionStatus, const std::string& connectionType,
                                const std::string& product, const std::string& deviceName,
                                const std::string& serial, const std::string& softwareVersion)
{
    const Json::Value item = objectOf({{"connectionStatus", connectionStatus},
                                       {"connectionType", connectionType},
                                       {"product", product},
                                       {"deviceName", deviceName},
                                       {"serial", serial},
                                       {"softwareVersion", softwareVersion},
                                       {"url", ""}});
    // The brackets turn the single object into a one-element array text.
    return "[" + write(item) + "]";
}

} // namespace device_json
