/*
 * Reads the JSON messages that come from the device plug-in into records, strings or callback
 * arguments. Decoders enter through one of three parsers: a strict one that checks the command and
 * the required params, a lenient one that logs but checks only that the text parses, and a quiet
 * one that logs nothing. Most decoders then read members out of "params" and report through a
 * callback, a bool or their output arguments. Messages pass through loggableDeviceMessage before
 * they are logged. No state is kept between calls.
 */
#include "Accessories/AccessoriesManager/DeviceJsonDecoders.h"

#include "Accessories/AccessoriesManager/DeviceJsonFields.h"

#include "Utilities/RootLogger.h"

#include <json/json.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <utility>

namespace device_json {

namespace {

// The builder hands over ownership of the reader, hence the unique_ptr. Parsing runs over an
// explicit range, so a zero byte inside the text does not cut it short.
bool parseText(const std::string& text, Json::Value& root, std::string& errors)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

std::string write(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Walks the tree in place and replaces a whole string as soon as it contains "://", including any
// text around the address. Member names are not examined.
void redactAddresses(Json::Value& value)
{
    if (value.isString()) {
        if (value.asString().find("://") != std::string::npos) {
            value = "<redacted>";
        }
        return;
    }
    if (value.isObject() || value.isArray()) {
        for (auto& member : value) {
            redactAddresses(member);
        }
    }
}

// The standard string-to-integer conversion: raises for a text without a leading number.
int percentageOf(const std::string& text)
{
    return std::stoi(text, nullptr, 10);
}

// The C conversion: 0 for a text without a leading number.
int leadingNumberOr0(const std::string& text)
{
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// The parsed message and its "params", for the decoders that parse leniently.
struct Message {
    Json::Value root;
    // A copy of the "params" member, null when the message has none. The root is kept beside it
    // because decodeColorCode reads its members from the top level.
    Json::Value params;
};

// Checks neither the command nor the presence of any member, so a caller must test for itself
// whatever it depends on.
bool parseLeniently(const std::string& text, Message& message)
{
    if (!parseJsonPayload(text, message.root)) {
        return false;
    }
    message.params = message.root["params"];
    return true;
}

// The decoders that parse on their own: silent on an empty or unparsable text.
bool parseQuietly(const std::string& text, Message& message)
{
    std::string errors;
    if (text.empty() || !parseText(text, message.root, errors)) {
        return false;
    }
    message.params = message.root["params"];
    return true;
}

// Parses a device message the way the decoders that log their way in do: `beginLine` with the
// redacted message at Debug, then `failedLine` with the parser's errors at Error when it fails.
bool parseLogged(const std::string& text, const char* beginLine, const char* failedLine, Json::Value& root)
{
    // Logged before parsing, so a message that then fails still leaves a trace. The text is parsed
    // twice, once for this line and once for the result.
    DOVRA_LOG_DEBUG(beginLine + loggableDeviceMessage(text));
    std::string errors;
    if (!parseText(text, root, errors)) {
        DOVRA_LOG_ERROR(failedLine + errors);
        return false;
    }
    return true;
}

// The named members of `object` as text into the given strings, in the order named; an absent
// member reads as "".
void readTexts(const Json::Value& object, std::initializer_list<std::pair<const char*, std::string*>> fields)
{
    for (const auto& [key, text] : fields) {
        *text = textOf(object, key);
    }
}

// Takes a plain bool so that decoders with different callback types can share it. Callers test it
// first in their condition, which skips parsing when nobody would receive the result.
bool haveCallback(bool set)
{
    if (!set) {
        DOVRA_LOG_WARN("no callback provided, drop");
    }
    return set;
}

// Leaves absent members out of the map, so the receiver can tell "not sent" from "sent empty",
// which readTexts does not allow. Values are converted to text: a JSON true is stored as "true".
void copyPresent(const Json::Value& from, std::initializer_list<const char*> keys, TextMap& to)
{
    // A missing section arrives here as null and adds nothing; jsoncpp would raise on a member
    // lookup in an array or a scalar.
    if (!from.isObject()) {
        return;
    }
    for (const char* key : keys) {
        if (from.isMember(key)) {
            to[key] = from[key].asString();
        }
    }
}

} // namespace

std::string loggableDeviceMessage(const std::string& json)
{
    Json::Value root;
    std::string errors;
    // A text that does not parse, or whose root is not an object, is replaced as a whole.
    if (!parseText(json, root, errors) || !root.isObject()) {
        return "<redacted>";
    }
    // The type of "params" is tested before isMember, which raises on anything but an object or
    // null. Looking up "cmd" on a non-const value inserts it when absent, so the logged text can
    // show "cmd":null for a message that had none.
    if (root["cmd"].isString() && root["cmd"].asString() == "updateSetting" && root["params"].isObject() &&
        root["params"].isMember("cmd_content")) {
        root["params"]["cmd_content"] = "<redacted>";
    }
    redactAddresses(root);
    // The result is written anew from the parsed tree, so its spacing and member order can differ
    // from the received text.
    return write(root);
}

// Bit 2 decides whether there is a state at all; without it the result is 0. With it the low two
// bits give the state, and 0 is raised to 1 so that it stays distinct from "none": 4 and 5 give 1,
// 6 gives 2, 7 gives 3.
int secureStateOf(int value)
{
    if ((value & 0x4) == 0) {
        return 0;
    }
    const int low = value & 0x3;
    return low <= 1 ? 1 : low;
}

// Returns an empty string, without logging, if the text does not parse, the root is not an object,
// or "cmd" is absent or not a string.
std::string commandOf(const std::string& text)
{
    Json::Value root;
    std::string errors;
    if (!parseText(text, root, errors) || !root.isObject()) {
        return {};
    }
    const Json::Value& cmd = root["cmd"];
    return cmd.isString() ? cmd.asString() : std::string();
}

// An empty text fails without a log line. On failure the output is left as it was, because parsing
// goes into a local value first.
bool parseJsonPayload(const std::string& text, Json::Value& out)
{
    if (text.empty()) {
        return false;
    }
    Json::Value root;
    if (!parseLogged(text, "begin to parse the payload ", "JSON parse error!! error msg: ", root)) {
        return false;
    }
    out = std::move(root);
    return true;
}

// Requires an object with a string "cmd" equal to the expected one and an object "params". The
// required members are tested for presence only, so a null or empty value still passes. The output
// is assigned in the last step and stays untouched on every failure.
bool parseJsonPayloadStrict(const std::string& text, const std::string& expectedCmd,
                            const std::vector<std::string>& required, Json::Value& out)
{
    if (text.empty()) {
        DOVRA_LOG_WARN("empty payload, drop");
        return false;
    }
    Json::Value root;
    if (!parseLogged(text, "begin to parse json: ", "JSON parse error!! error msg: ", root)) {
        return false;
    }
    // The object test has to come first, since isMember raises on an array or a scalar.
    if (!root.isObject() || !root.isMember("cmd") || !root.isMember("params")) {
        DOVRA_LOG_ERROR(std::string("missing key: [") + "cmd" + "] or [" + "params" + "]");
        return false;
    }
    if (!root["cmd"].isString() || !root["params"].isObject()) {
        DOVRA_LOG_ERROR(std::string("type mismatch for keys: [") + "cmd" + ", " + "params" + "]");
        return false;
    }
    const std::string cmd = root["cmd"].asString();
    if (cmd != expectedCmd) {
        DOVRA_LOG_ERROR("mismatch[cmd]: expected[" + expectedCmd + "], got[" + cmd + "]");
        return false;
    }
    const Json::Value& params = root["params"];
    for (const auto& member : required) {
        if (!params.isMember(member)) {
            DOVRA_LOG_ERROR(std::string("missing key: [") + "params" + "][" + member + "]");
            return false;
        }
    }
    out = std::move(root);
    return true;
}

void decodeReportInventory(const std::string& text, const InventoryCallback& done)
{
    if (text.empty()) {
        DOVRA_LOG_ERROR("invalid json_payload ");
        return;
    }
    Json::Value root;
    if (!parseLogged(text, "ui_mgr begin to parse json: ", "JSON parse error!! error msg: ", root)) {
        return;
    }
    // These are const copies, so looking up a missing member yields null and inserts nothing. A
    // message without "params" therefore gives a null headset and is rejected by the next test.
    const Json::Value cmd = root["cmd"];
    const Json::Value params = root["params"];
    const Json::Value headset = params["headset"];
    const Json::Value dock = params["dock"];
    if (cmd.isNull() || headset.isNull()) {
        DOVRA_LOG_ERROR("ERROR!!! invalid json format, no [cmd]");
        return;
    }
    TextMap headsetMap;
    copyPresent(headset,
                {"type", "product", "serial", "vendor", "softwareVersion", "connectionStatus", "connectionType",
                 "deviceId", "color", "deviceName", "locale", "privacy", "btHidUpgradable"},
                headsetMap);
    TextMap dockMap;
    // The dock is optional: without it the map is empty and the callback still runs.
    copyPresent(dock, {"model", "type", "serial", "version", "connectionType", "pairing"}, dockMap);
    const auto status = headsetMap.find("connectionStatus");
    const auto serial = headsetMap.find("serial");
    // Status and serial are repeated as separate arguments, taken from the headset map, and are
    // empty when the headset did not send them.
    if (done) {
        done(headsetMap, dockMap, status != headsetMap.end() ? status->second : std::string(),
             serial != headsetMap.end() ? serial->second : std::string());
    }
}

void decodeUpdatePrivacy(const std::string& text, const PrivacyCallback& done)
{
    if (text.empty()) {
        DOVRA_LOG_ERROR("empty json_payload");
        return;
    }
    Json::Value root;
    if (!parseLogged(text, "begin to parse json: ", "JSON parse failed!! error msg: ", root)) {
        return;
    }
    if (root["cmd"].isNull()) {
        DOVRA_LOG_ERROR("ERROR!!! invalid json format, no [cmd]");
        return;
    }
    const Json::Value params = root["params"];
    if (params.isNull()) {
        DOVRA_LOG_ERROR("ERROR!!! invalid json format, no [params]");
        return;
    }
    const std::string deviceId = textOf(params, "deviceId");
    const std::string serial = textOf(params, "serial_num");
    const std::string deviceName = textOf(params, "device_name");
    // Presence is tested explicitly because a missing member would read as false and look like a
    // real choice. The ids and the name are not tested and may be empty.
    if (!params.isMember("privacy")) {
        DOVRA_LOG_ERROR(std::string("ERROR!!! invalid json format, no [") + "privacy" + "]");
        return;
    }
    const bool privacy = params["privacy"].asBool();
    // The callback gets the flag twice, as a bool and as a small JSON text such as
    // {"privacy":true}.
    Json::Value privacyObject(Json::objectValue);
    privacyObject["privacy"] = privacy;
    const std::string privacyText = write(privacyObject);
    DOVRA_LOG_DEBUG(std::string("parsed json result: ") + "deviceId" + ": [" + deviceId + "], " + "serial_num" +
                    ": [" + serial + "], " + "privacy" + ": [" + (privacy ? "true" : "false") + "]");
    if (done) {
        done(deviceId, deviceName, serial, privacy, privacyText);
    }
}

void decodeGetZrConfig(const std::string& text, const ConfigCallback& done)
{
    Json::Value root;
    if (!haveCallback(static_cast<bool>(done)) ||
        !parseJsonPayloadStrict(text, "getZrConfig", {"deviceUrl", "serial"}, root)) {
        return;
    }
    const Json::Value& params = root["params"];
    // The first argument is the configuration text, which a request does not carry;
    // decodeReportConfig fills it. The fourth and fifth arguments are the device URL and the
    // serial.
    done(std::string(), textOf(params, "product"), textOf(params, "softwareVersion"), textOf(params, "deviceUrl"),
         textOf(params, "serial"), textOf(params, "connectionType"));
}

void decodeGetZrSchemaConfig(const std::string& text, const ConfigCallback& done)
{
    Json::Value root;
    if (!haveCallback(static_cast<bool>(done)) ||
        !parseJsonPayloadStrict(text, "getZrSchemaConfig", {"model", "softwareVersion", "serial"}, root)) {
        return;
    }
    const Json::Value& params = root["params"];
    // Uses the same callback type as decodeGetZrConfig but with other meanings: the second
    // argument is the model, the fourth the serial and the fifth the dock serial. "dockSerial" and
    // "connectionType" are not required and read as empty when absent.
    done(std::string(), params["model"].asString(), params["softwareVersion"].asString(),
         params["serial"].asString(), params["dockSerial"].asString(), params["connectionType"].asString());
}

void decodeReportConfig(const std::string& text, const ConfigCallback& done)
{
    Json::Value root;
    if (!haveCallback(static_cast<bool>(done)) ||
        !parseJsonPayloadStrict(text, "reportConfig", {"zrDeviceUrl", "cmd_content", "serial_num"}, root)) {
        return;
    }
    const Json::Value& params = root["params"];
    done(params["cmd_content"].asString(), params["product"].asString(), params["softwareVersion"].asString(),
         params["zrDeviceUrl"].asString(), params["serial_num"].asString(), params["connectionType"].asString());
}

// The current version may be missing; serial, model and channel may not. The record is filled
// before the check, so after a false result it can hold part of a message.
bool decodeDownloadManifest(const std::string& text, device_setting_upgrading_info& info)
{
    Message message;
    if (!parseLeniently(text, message)) {
        return false;
    }
    readUpgradeFields(message.params, {"serial_num", "device_model", "channel", "currentVersion"}, info);
    return !info.serial_num.empty() && !info.device_model.empty() && !info.channel.empty();
}

bool decodeDownloadImage(const std::string& text, device_setting_upgrading_info& info)
{
    Message message;
    if (!parseLeniently(text, message)) {
        return false;
    }
    readUpgradeFields(message.params,
                      {"serial_num", "device_model", "packageUrl", "channel", "currentVersion", "versionUpgradeTo", "sha"},
                      info);
    // Channel, versions and hash are not checked, so a true result does not promise that they are
    // filled.
    return !info.serial_num.empty() && !info.device_model.empty() && !info.package_url.empty();
}

bool decodeUpgradeAvailable(const std::string& text, device_setting_upgrading_info& info)
{
    Message message;
    if (!parseLeniently(text, message)) {
        return false;
    }
    const Json::Value& params = message.params;
    readUpgradeFields(params,
                      {"serial_num", "device_model", "versionUpgradeTo", "currentVersion", "connectionType",
                       "device_name", "color", "channel", "headset_serial"},
                      info);
    // Assigned on each parsed message, so an absent flag resets the field to false.
    info.bt_hid_upgradable = params.isMember("btHidUpgradable") && params["btHidUpgradable"].asBool();

    const std::string available = textOf(params, "deviceUpgradeAvailable");
    if (available.empty()) {
        DOVRA_LOG_WARN("no available flag");
        return false;
    }
    // Only the exact text "true" means available. Any other non-empty text means unavailable and
    // makes the reason worth reading; in the available case the old reason is cleared so that it
    // cannot linger in a reused record.
    if (available == "true") {
        info.upgrade_available = true;
        info.unavailable_reason.clear();
    } else {
        info.upgrade_available = false;
        readUpgradeFields(params, {"unavailableReason"}, info);
    }
    // These fields are required for an unavailable upgrade too, so a message that only gives a
    // reason is refused.
    return !info.serial_num.empty() && !info.device_model.empty() && !info.version_upgrade_to.empty() &&
           !info.current_version.empty() && !info.connection_type.empty();
}

bool decodeDownloadStatus(const std::string& text, device_setting_upgrading_info& info)
{
    Message message;
    if (!parseLeniently(text, message)) {
        return false;
    }
    readUpgradeFields(message.params, {"serial_num", "device_model"}, info);
    const std::string percentage = textOf(message.params, "downloadPercentage");
    if (percentage.empty()) {
        DOVRA_LOG_WARN(" percentage is empty ");
        return false;
    }
    // The conversion takes the leading number, so "45%" gives 45. The range test runs afterwards,
    // so a refused value such as 120 is already stored in the record when false is returned.
    info.percentage = percentageOf(percentage);
    if (info.percentage > 100 || info.percentage < 0) {
        DOVRA_LOG_WARN("invalid percentage: " + std::to_string(info.percentage));
        return false;
    }
    return !info.serial_num.empty() && !info.device_model.empty();
}

bool decodeUpgradeStatus(const std::string& text, device_setting_upgrading_info& info)
{
    Message message;
    if (!parseLeniently(text, message)) {
        return false;
    }
    const Json::Value& params = message.params;
    readUpgradeFields(params,
                      {"serial_num", "device_model", "versionUpgradeTo", "currentVersion", "upgradeStatus", "filePath"},
                      info);
    // The channel is overwritten only when the message names it, so a value already in the record
    // survives.
    if (params.isMember("channel")) {
        info.channel = params["channel"].asString();
    }
    // The model is read but not required, unlike in the download and rebooting decoders.
    return !info.serial_num.empty() && !info.upgrade_status.empty();
}

bool decodeDeviceRebooting(const std::string& text, device_setting_upgrading_info& info)
{
    Message message;
    if (!parseLeniently(text, message)) {
        return false;
    }
    readUpgradeFields(message.params, {"serial_num", "device_model"}, info);
    const std::string percentage = textOf(message.params, "downloadPercentage");
    // The percentage is optional here and counts as 0 when missing, whereas decodeDownloadStatus
    // refuses such a message.
    if (percentage.empty()) {
        DOVRA_LOG_DEBUG(" percentage is empty ");
        info.percentage = 0;
    } else {
        info.percentage = percentageOf(percentage);
    }
    return !info.serial_num.empty() && !info.device_model.empty();
}

// Once the text parses, the callback runs even if members are missing; they arrive as empty
// strings. The command is not compared here.
void decodeUpdateSetting(const std::string& text, const UpdateSettingCallback& done)
{
    Message message;
    if (!parseLeniently(text, message)) {
        return;
    }
    const Json::Value& params = message.params;
    const std::string setting = textOf(params, "setting");
    const std::string product = textOf(params, "product");
    const std::string model = textOf(params, "model");
    const std::string version = textOf(params, "softwareVersion");
    const std::string serial = textOf(params, "serial");
    const std::string dockSerial = textOf(params, "dockSerial");
    const std::string connectionType = textOf(params, "connectionType");
    if (done) {
        done(setting, product, model, version, serial, dockSerial, connectionType);
    }
}

// If the text does not parse, the three outputs keep their previous values. If it does, missing
// texts become empty and a missing status becomes -1.
void decodeLogFetchStatus(const std::string& text, std::string& serial, std::string& product, int& status)
{
    Message message;
    if (!parseQuietly(text, message)) {
        return;
    }
    readTexts(message.params, {{"serial", &serial}, {"product", &product}});
    status = message.params.isMember("status") ? message.params["status"].asInt() : -1;
}

void decodeLanguageList(const std::string& text, std::string& serial, TextMap& languages)
{
    Message message;
    if (!parseQuietly(text, message)) {
        return;
    }
    // Each member other than "serial" is stored turned round, with its value as the key and its
    // name as the value: {"a":"x","serial":"S1"} gives the entry "x" to "a" and the serial "S1".
    for (const auto& name : message.params.getMemberNames()) {
        const std::string value = message.params[name].asString();
        if (name == "serial") {
            serial = value;
        } else {
            // emplace keeps an existing entry, so when two names share a value the first one
            // stays, as does anything already in the caller's map.
            languages.emplace(value, name);
        }
    }
}

// Overwrites only the fields whose members are present, so the caller's earlier values remain for
// the rest; readTexts would blank them.
void decodeAddDevice(const std::string& text, device_info& info)
{
    Message message;
    if (!parseQuietly(text, message)) {
        return;
    }
    const Json::Value& params = message.params;
    const std::pair<const char*, std::string*> members[] = {
        {"deviceName", &info.device_name},          {"device_model", &info.device_model},
        {"serial", &info.serial},                   {"softwareVersion", &info.software_version},
        {"connectionType", &info.connection_type},
    };
    for (const auto& [key, member] : members) {
        if (params.isMember(key)) {
            *member = params[key].asString();
        }
    }
}

// An unparsable text leaves the outputs unchanged, while a parsed message without a member sets
// that output to empty. Callers that need to notice a failure should pass in empty strings.
void decodeRemoveDevice(const std::string& text, std::string& model, std::string& connectionType,
                        std::string& serial)
{
    Message message;
    if (!parseQuietly(text, message)) {
        return;
    }
    readTexts(message.params, {{"device_model", &model}, {"connectionType", &connectionType}, {"serial", &serial}});
}

void decodeFriendlyName(const std::string& text, std::string& model, std::string& serial,
                        std::string& friendlyName)
{
    Message message;
    if (!parseQuietly(text, message)) {
        return;
    }
    readTexts(message.params, {{"device_model", &model}, {"serial", &serial}, {"friendlyName", &friendlyName}});
}

void decodeSetChannel(const std::string& text, std::string& serial, std::string& channel)
{
    Message message;
    if (!parseLeniently(text, message)) {
        return;
    }
    readTexts(message.params, {{"Firmware.Channel", &channel}, {"serial", &serial}});
}

void decodeColorCode(const std::string& text, std::string& serial, std::string& colour)
{
    Message message;
    if (!parseLeniently(text, message)) {
        return;
    }
    // Reads from the top level of the message, not from "params" as the other lenient decoders do.
    readTexts(message.root, {{"color", &colour}, {"serial", &serial}});
}

void decodePropChange(const std::string& text, std::string& serial, int& bindingNumber, int& secureState)
{
    Message message;
    if (!parseLeniently(text, message)) {
        return;
    }
    serial = textOf(message.params, "serial_num");
    // A missing or non-numeric status counts as 0, which gives binding number 0 and state 0.
    const int value = leadingNumberOr0(textOf(message.params, "secureCamStatus"));
    // The number packs two values: the bits from 4 upward are the binding number and the low three
    // hold the state. For "38", 38 >> 4 is 2, bit 2 is set and the low two bits are 2, so the
    // binding number is 2 and the state is 2.
    bindingNumber = value >> 4;
    secureState = secureStateOf(value);
}

// Returns -1 when the text does not parse, leaving the serial unchanged, and 0 when the source is
// missing or does not begin with a number.
int decodeUpgradeSource(const std::string& text, std::string& serial)
{
    Message message;
    if (!parseLeniently(text, message)) {
        return -1;
    }
    serial = textOf(message.params, "serial_num");
    return leadingNumberOr0(textOf(message.params, "upgradeSource"));
}

} // namespace device_json
