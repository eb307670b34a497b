/*
 * Turns device facts and plain values into JSON text for the host, and takes JSON text apart into
 * callback arguments. A builder typically refuses bad input first, then collects its members with
 * json_object, serialises them through message or write and hands the text to the callback;
 * build_zr_config_report stores it in an output string instead. The two device reports also pass
 * the raw HID product name through reportProductName, and an empty result there stops the report.
 * Decoders run the other way: parse, check the shape, read members with text_of, call back. The
 * methods share no mutable state, just constant lookup tables, so calls need no particular order.
 */
#include "settings/accessories_data_channel.h"

#include "settings/compact_json.h"

#include "device/device_info.h"
#include "device/plugin_log.h"

#include <json/json.h>

#include <array>
#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace headset_plugin {
namespace {

// Relies on the joining of adjacent string literals, so the argument must itself be a literal. The
// result is a compile-time constant, which is what lets callers keep it in a constexpr kName.
#define CHANNEL_FN(name) "headset_plugin::accessories_data_channel::" name

// Serialises a root that the caller has laid out in full. Builders use it directly when the
// message has members other than "cmd" and "params" at the top level, as build_ruvo_response does
// with "msg_type".
std::string write(const Json::Value& root)
{
    return write_compact(root);
}

// Used where the message consists of a command name and its params; the envelope itself comes from
// host_message.
std::string message(const char* cmd, const Json::Value& params)
{
    return host_message(cmd, params);
}

// Refusals the host never hears about, logged with the builder's name.
bool accepted(const char* function, bool has_callback, std::initializer_list<const std::string*> required)
{
    // The callback arrives as a bool so that one check serves callbacks of differing types. The
    // texts arrive as pointers because an initializer_list of strings would copy them; the
    // pointers are dereferenced unchecked, so they must not be null.
    bool ok = has_callback;
    for (const auto* text : required) {
        // Once ok is false the remaining texts are not looked at. The log line therefore tells
        // which builder refused, not which argument was empty.
        ok = ok && !text->empty();
    }
    if (!ok) {
        plugin_log("ZadudadOzezor: %s: invalid parameter \n", function);
    }
    return ok;
}

// The errors pointer is optional: most decoders drop bad text silently and leave it null, while
// zr_config_changed passes a string because it logs the reason.
bool parse(const std::string& json, Json::Value& root, std::string* errors = nullptr)
{
    return parse_json(json, root, errors);
}

// A present member as text (null reads as ""); an array or object raises the library's type error.
std::string text_of(const Json::Value& object, const char* key)
{
    // isMember accepts an object or a null value, so a missing "params" read as null yields ""
    // here. A number or boolean member comes back converted to text, for example 5 as "5".
    return object.isMember(key) ? object[key].asString() : std::string();
}

// The "params" of a host message and their "cmd_content"; false when the text is not JSON or the
// content is empty.
bool content_params(const std::string& json, Json::Value& params, std::string& content)
{
    Json::Value root;
    // The empty check comes first and short-circuits, so empty input does not reach the parser.
    if (json.empty() || !parse(json, root)) {
        return false;
    }
    // Indexing a non-const object with an absent key yields null rather than failing, so a message
    // without "params" ends up with empty content and returns false. The params output is already
    // overwritten by then, so callers must use it solely after a true result.
    params = root["params"];
    content = text_of(params, "cmd_content");
    return !content.empty();
}

// The display name of the device's product; "" (logged under function) for one the plug-in does not serve.
std::string served_product(const char* function, const device_info& device)
{
    const std::string product_name = device.get_product_name();
    // The product id goes along with the name because some products are recognised by id alone. An
    // unknown name is logged twice, once inside reportProductName and once below with the calling
    // builder's name.
    std::string product = accessories_data_channel::reportProductName(product_name, device.get_product_id());
    if (product.empty()) {
        plugin_log("ZadudadOzezor: %s: unsupported prduct name %s\n", function, product_name.c_str());
    }
    return product;
}

// Collapses the status to two texts: a value other than HEADSET_CONNECTED reads as "disconnected".
// The results are string literals, so callers may hold the pointer without copying.
const char* connection_status_text(HEADSET_CONNECTION_STATUS status)
{
    return status == HEADSET_CONNECTED ? "connected" : "disconnected";
}

// Kinds 2 and 4 have their own text; an unknown or new kind falls back to "headset", so a further
// kind needs a case here before the host can tell it apart.
const char* device_type_text(int device_kind)
{
    switch (device_kind) {
    case 2:
        return "camera";
    case 4:
        return "desk";
    default:
        return "headset";
    }
}

// Builds the "dock" part of the inventory. The adapter type selects the shape: a DECT base reports
// serial, model and type, while a USB HD adapter adds its version, the connection type and
// possibly a pairing state.
Json::Value dock_of(HEADSET_ADAPTER_TYPE adapter, const std::string& connection_type, const device_info& device)
{
    Json::Value dock; // stays null for a headset on neither a base nor an adapter
    if (adapter == ADAPTER_DECT) {
        dock["serial"] = device.get_dock_serial();
        dock["model"] = device.get_dock_model_name();
        dock["type"] = "dock";
    } else if (adapter == ADAPTER_USB_HD || adapter == ADAPTER_USB_C_HD) {
        dock["serial"] = device.get_adapter_serial();
        dock["version"] = device.get_zib_version();
        dock["model"] = device.get_adapter_model_name();
        dock["type"] = "adapter";
        dock["connectionType"] = connection_type;
        // The pairing member is written for link states 1 and 2 alone. With another state, such as
        // 0, it is left out, so a reader must treat absence as "not known" rather than as
        // "unpaired".
        const int link = device.get_link_state();
        if (link == 1) {
            dock["pairing"] = "unpaired";
        } else if (link == 2) {
            dock["pairing"] = "paired";
        }
    }
    return dock;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

void replace_first(std::string& text, const std::string& from, const std::string& to)
{
    // Replaces one occurrence at most and leaves the text alone when there is no match, so callers
    // need not test for the part beforehand.
    if (const auto at = text.find(from); at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
}

// Maps the numeric upgrade outcome to the host's status text. For example 0 gives
// "upgradeSuccess", -3 "deviceRemoved", -1 "upgradeInterrupted", 7 "deviceUpgrading" and 5
// "upgradeError".
const char* upgrade_status_text(int result)
{
    if (result == 0) {
        return "upgradeSuccess";
    }
    // Must stay ahead of the test for negative results, which would otherwise turn -3 into
    // "upgradeInterrupted".
    if (result == -3) {
        return "deviceRemoved";
    }
    if (result < 0) {
        return "upgradeInterrupted";
    }
    return result == 7 ? "deviceUpgrading" : "upgradeError";
}

// Shared body of notifyDownloadProgress and notifyDeviceRebooting, which differ in the logged name
// and the command. Both therefore send their value under "downloadPercentage", even for a reboot.
void progress(const char* function, const char* cmd, const std::string& serial_num, const std::string& device_model,
              int percentage, const json_callback& callback)
{
    if (!accepted(function, static_cast<bool>(callback), {&serial_num, &device_model})) {
        return;
    }
    // The percentage travels as text, so 42 becomes "42". It is not clamped to 0..100; the
    // caller's number goes out as it is.
    callback(message(cmd, json_object({{"serial_num", serial_num}, {"device_model", device_model},
                                       {"downloadPercentage", std::to_string(percentage)}})));
}

} // namespace

// Reports a headset together with the base or adapter it sits on. The callback receives the
// message plus the status, serial and connection type as separate arguments, so the receiver need
// not parse the text again to get them.
void accessories_data_channel::report_inventory(const std::string& connection_type, HEADSET_CONNECTION_STATUS status,
                                                HEADSET_ADAPTER_TYPE adapter, bool known_device,
                                                std::shared_ptr<device_info> device, inventory_callback callback)
{
    constexpr const char* kName = CHANNEL_FN("report_inventory");
    if (!callback || !device) {
        return;
    }
    // Runs before the known_device test, so a foreign device with an unrecognised name is logged
    // as an unsupported product and not as third-party.
    const std::string product = served_product(kName, *device);
    if (product.empty()) {
        return;
    }
    if (!known_device) {
        plugin_log("ZadudadOzezor: %s: Ignoring third-party device\n", kName);
        return;
    }
    const std::string serial = device->get_headset_serial();
    const char* connection_status = connection_status_text(status);
    Json::Value headset = json_object({{"serial", serial}, {"vendor", device->get_vendor_name()}, {"product", product},
                                       {"deviceName", device->get_model_name()},
                                       {"type", device_type_text(device->get_device_kind())},
                                       {"privacy", device->get_privacy()},
                                       {"softwareVersion", device->get_headset_version()},
                                       {"connectionType", connection_type}, {"connectionStatus", connection_status},
                                       {"btHidUpgradable", device->is_bthid_upgradable()}});
    // Colour and locale are added just when the device supplies them; otherwise the member is
    // missing from the message instead of being an empty string.
    if (const auto color = device->get_device_color(); !color.empty()) {
        headset["color"] = color;
    }
    if (const auto locale = device->get_locale(); !locale.empty()) {
        headset["locale"] = locale;
    }
    plugin_log("ZadudadOzezor: %s: connection status=%s, type=%s\n", kName, connection_status,
               connection_type.c_str());
    // The dock stays a null value when the adapter is neither a DECT base nor a USB HD adapter.
    const Json::Value params =
        json_object({{"headset", headset}, {"dock", dock_of(adapter, connection_type, *device)}});
    callback(message("reportInventory", params), connection_status, serial, connection_type);
}

// Builds one analytics record from the device, the caller's ids and optional media details.
// "device_model" carries the display name from served_product, not the raw HID name, so an
// unserved product produces no record.
void accessories_data_channel::report_analytics(const std::string& device_id, const std::string& connection_type,
                                                HEADSET_CONNECTION_STATUS status, HEADSET_ADAPTER_TYPE,
                                                const std::string& transaction_id, int sequence_id,
                                                std::shared_ptr<device_info> device,
                                                const std::map<std::string, std::string>& media,
                                                json_callback callback)
{
    constexpr const char* kName = CHANNEL_FN("report_analytics");
    if (!callback || !device) {
        return;
    }
    const std::string product = served_product(kName, *device);
    if (product.empty()) {
        return;
    }
    // The sequence number is turned into text, so 12 is sent as "12", in contrast to integers
    // passed straight to json_object elsewhere.
    Json::Value params = json_object({{"deviceId", device_id},
                                      {"device_type", device_type_text(device->get_device_kind())},
                                      {"vendor_name", device->get_vendor_name()},
                                      {"serial_num", device->get_headset_serial()},
                                      {"firmware_ver", device->get_headset_version()}, {"device_model", product},
                                      {"sequence_id", std::to_string(sequence_id)}, {"transaction_id", transaction_id},
                                      {"connection_type", connection_type},
                                      {"connection_status", connection_status_text(status)}});
    // An empty map means the event has no media part, which is normal and so not logged. A map
    // with some entries but not the four expected ones takes the logging path below.
    if (!media.empty()) {
        // A missing entry ends the copy; the record still goes out with what was copied.
        try {
            // The order of the keys decides what survives a gap: with "media_call_id" missing, the
            // event type and media type are sent, but the timestamp is not, even if the map has
            // it.
            for (const char* key : {"media_event_type", "media_type", "media_call_id", "media_timestamp"}) {
                // at() throws for a missing key, where operator[] could not be used on a const
                // map. Since C++17 the right side of an assignment is evaluated first, so the
                // throw happens before params[key] could create a null member.
                params[key] = media.at(key);
            }
        } catch (const std::out_of_range& error) {
            plugin_log("ZadudadOzezor: %s: Error: Media information unavailable for analytics report, error: %s\n",
                       kName, error.what());
        }
    }
    callback(message("sendAnalytics", params));
}

void accessories_data_channel::build_color_code(const std::string& serial, const std::string& colour,
                                                json_callback callback)
{
    if (!callback || serial.empty() || colour.empty()) {
        return;
    }
    // This message is flat: serial and colour sit beside "cmd" instead of under "params", which is
    // why it goes through write and not message.
    callback(write(json_object({{"cmd", "reportColorCode"}, {"serial", serial}, {"color", colour}})));
}

void accessories_data_channel::build_ruvo_connection(bool connected, const std::string& device_id,
                                                     const std::string& device_name, const std::string& serial_num,
                                                     json_callback callback)
{
    if (!callback) {
        return;
    }
    // The connected flag picks the command, and the params are the same for both. The ids and
    // names are not checked here, so empty ones are sent as empty strings.
    callback(message(connected ? "ruvo_connected" : "ruvo_disconnected",
                     json_object({{"deviceId", device_id}, {"device_name", device_name}, {"serial_num", serial_num},
                                  {"capability", "ruvo"}})));
}

void accessories_data_channel::build_ruvo_response(const std::string& device_id, const std::string& device_name,
                                                   const std::string& serial_num, const std::string& cmd_content,
                                                   json_callback callback)
{
    if (!callback) {
        return;
    }
    const Json::Value params = json_object({{"deviceId", device_id}, {"device_name", device_name},
                                            {"serial_num", serial_num}, {"cmd_content", cmd_content}});
    // "msg_type" has to stand beside "cmd" at the top level, so the envelope is put together by
    // hand. The content is a string member: if it holds JSON, it is escaped as text and the
    // receiver has to parse it a second time.
    callback(write(json_object({{"cmd", "ruvo_response"}, {"msg_type", "ruvo"}, {"params", params}})));
}

void accessories_data_channel::build_device_added(const std::string& device_name, const std::string& device_model,
                                                  const std::string& serial, const std::string& software_version,
                                                  const std::string& connection_type, json_callback callback)
{
    // Serial and software version are required; name, model and connection type may be empty and
    // are then sent that way. A refusal here is silent, unlike in the builders that use accepted.
    if (!callback || serial.empty() || software_version.empty()) {
        return;
    }
    callback(message("addDevice", json_object({{"deviceName", device_name}, {"device_model", device_model},
                                               {"serial", serial}, {"softwareVersion", software_version},
                                               {"connectionType", connection_type}})));
}

void accessories_data_channel::build_friendly_name(const std::string& device_model, const std::string& serial,
                                                   const std::string& friendly_name, json_callback callback)
{
    // An empty friendly name is refused, so this message cannot be used to clear a name.
    if (!callback || friendly_name.empty() || serial.empty()) {
        return;
    }
    callback(message("updateFriendlyName", json_object({{"device_model", device_model}, {"serial", serial},
                                                        {"friendlyName", friendly_name}})));
}

void accessories_data_channel::build_device_removed(const std::string& device_model, int product_id,
                                                    const std::string& serial, json_callback callback)
{
    if (!callback || serial.empty()) {
        return;
    }
    // The connection type is derived from the product id instead of being passed in. For instance
    // id 73 is reported as "Bluetooth" and id 28 as "Varen USB HD Adapter".
    callback(message("removeDevice", json_object({{"device_model", device_model}, {"serial", serial},
                                                  {"connectionType", connection_type_for_product(product_id)}})));
}

void accessories_data_channel::build_log_fetch_status(const std::string& serial, const std::string& product,
                                                      int status, json_callback callback)
{
    callback(message("reportLogFecthStatus",
                     json_object({{"serial", serial}, {"product", product}, {"status", status}})));
}

void accessories_data_channel::reportHalvoButtonEvent(const std::string& device_id, const std::string& serial_num,
                                                      const std::string& product, json_callback callback)
{
    // One non-empty identifier is enough: an event with just a serial number is sent, with "" for
    // the other two. It is refused when the three are empty together, which is why accepted, which
    // demands each of its texts, does not fit.
    if (!callback || (device_id.empty() && serial_num.empty() && product.empty())) {
        plugin_log("ZadudadOzezor: %s: invalid parameter \n", CHANNEL_FN("reportHalvoButtonEvent"));
        return;
    }
    callback(message("halvoButtonEvent", json_object({{"deviceId", device_id}, {"serial_num", serial_num},
                                                      {"product", product}, {"keyEvent", "singlePress"}})));
}

void accessories_data_channel::requestManifestInfo(const std::string& serial_num, const std::string& device_model,
                                                   const std::string& channel, const std::string& current_version,
                                                   json_callback callback)
{
    constexpr const char* kName = CHANNEL_FN("requestManifestInfo");
    // The current version is not among the required texts, so a device whose version is unknown
    // can still ask for a manifest.
    if (!accepted(kName, static_cast<bool>(callback), {&serial_num, &device_model, &channel})) {
        return;
    }
    plugin_log("ZadudadOzezor: %s: entering \n", kName);
    callback(message("downloadManifest", json_object({{"serial_num", serial_num}, {"device_model", device_model},
                                                      {"channel", channel}, {"currentVersion", current_version}})));
}

void accessories_data_channel::requestPackage(const std::string& serial_num, const std::string& device_model,
                                              const std::string& package_url, const std::string& channel,
                                              const std::string& current_version, const std::string& target_version,
                                              const std::string& sha, json_callback callback)
{
    // Serial, model and URL are needed. The channel, both versions and the hash are passed on
    // unchecked, so an empty hash reaches the host as "".
    if (!accepted(CHANNEL_FN("requestPackage"), static_cast<bool>(callback),
                  {&serial_num, &device_model, &package_url})) {
        return;
    }
    callback(message("downloadImage", json_object({{"serial_num", serial_num}, {"device_model", device_model},
                                                   {"packageUrl", package_url}, {"channel", channel},
                                                   {"currentVersion", current_version},
                                                   {"versionUpgradeTo", target_version}, {"sha", sha}})));
}

void accessories_data_channel::notifyUpgradeAvailable(const std::string& serial_num, const std::string& device_model,
                                                      const std::string& current_version,
                                                      const std::string& target_version,
                                                      const std::string& connection_type, bool available,
                                                      const std::string& unavailable_reason,
                                                      const std::string& colour, const std::string& channel,
                                                      const std::string& headset_serial, bool bt_hid_upgradable,
                                                      json_callback callback)
{
    // The target version is required even when available is false, so a "no upgrade" notice
    // without one is dropped and logged.
    if (!accepted(CHANNEL_FN("notifyUpgradeAvailable"), static_cast<bool>(callback),
                  {&serial_num, &device_model, &target_version})) {
        return;
    }
    // The host compares "deviceUpgradeAvailable" with the text "true"; it is never a JSON boolean.
    callback(message("upgradeAvailable",
                     json_object({{"serial_num", serial_num}, {"device_model", device_model},
                                  {"versionUpgradeTo", target_version}, {"currentVersion", current_version},
                                  {"connectionType", connection_type}, {"color", colour}, {"channel", channel},
                                  {"headset_serial", headset_serial}, {"btHidUpgradable", bt_hid_upgradable},
                                  {"deviceUpgradeAvailable", available ? "true" : "false"},
                                  {"unavailableReason", unavailable_reason}})));
}

void accessories_data_channel::notifyUpgradeResult(const std::string& serial_num, const std::string& device_model,
                                                   const std::string& target_version,
                                                   const std::string& current_version, int result,
                                                   const std::string& file_path, const std::string& channel,
                                                   json_callback callback)
{
    constexpr const char* kName = CHANNEL_FN("notifyUpgradeResult");
    // The serial number is the one text that must be present, so a failed upgrade can be reported
    // even when the model, versions or file path are empty.
    if (!accepted(kName, static_cast<bool>(callback), {&serial_num})) {
        return;
    }
    plugin_log("ZadudadOzezor: %s: entering, result:%d\n", kName, result);
    const Json::Value params = json_object({{"serial_num", serial_num}, {"device_model", device_model},
                                            {"versionUpgradeTo", target_version}, {"currentVersion", current_version},
                                            {"filePath", file_path}, {"channel", channel},
                                            {"upgradeStatus", upgrade_status_text(result)}});
    // Kept in a variable because the same text is both logged and delivered. The log therefore
    // holds the full message, including the serial number and file path.
    const std::string text = message("notifyUpgradeStatus", params);
    plugin_log("ZadudadOzezor: %s: msgStr:%s\n", kName, text.c_str());
    callback(text);
}

void accessories_data_channel::notifyDownloadProgress(const std::string& serial_num, const std::string& device_model,
                                                      int percentage, json_callback callback)
{
    progress(CHANNEL_FN("notifyDownloadProgress"), "notifyDownloadStatus", serial_num, device_model, percentage,
             callback);
}

void accessories_data_channel::notifyDeviceRebooting(const std::string& serial_num, const std::string& device_model,
                                                     int percentage, json_callback callback)
{
    progress(CHANNEL_FN("notifyDeviceRebooting"), "notifyDeviceRebooting", serial_num, device_model, percentage,
             callback);
}

void accessories_data_channel::build_user_in_meeting(json_callback callback)
{
    callback(write(json_object({{"cmd", "userInMeeting"}})));
}

// The unnamed parameter is the connection type, which stays in the signature because the method
// overrides the base interface. The other values are sent without a check for emptiness.
void accessories_data_channel::build_zr_config_request(const std::string& device_url, const std::string& model,
                                                       const std::string& software_version, const std::string& serial,
                                                       const std::string&, json_callback callback)
{
    if (!callback) {
        return;
    }
    callback(message("getZrConfig", json_object({{"deviceUrl", device_url}, {"model", model}, {"serial", serial},
                                                 {"softwareVersion", software_version}})));
}

void accessories_data_channel::build_zr_config_report(const std::string& device_url, const std::string& model,
                                                      const std::string& serial, const std::string& software_version,
                                                      const std::string& cmd_content, std::string& out)
{
    const Json::Value params = json_object({{"model", model}, {"serial_num", serial},
                                            {"softwareVersion", software_version}, {"cmd_content", cmd_content},
                                            {"zrDeviceUrl", device_url}});
    // Replaces whatever out held before. There is no callback and no refusal, so the caller gets a
    // message even when the arguments are empty.
    out = write(json_object({{"cmd", "reportConfig"}, {"msg_type", "advanceSetting"}, {"params", params}}));
}

void accessories_data_channel::build_zr_schema_config_request(const std::string& model,
                                                              const std::string& software_version,
                                                              const std::string& serial, const std::string& dock_serial,
                                                              const std::string& connection_type,
                                                              json_callback callback)
{
    if (!callback) {
        return;
    }
    callback(message("getZrSchemaConfig",
                     json_object({{"model", model}, {"serial", serial}, {"softwareVersion", software_version},
                                  {"dockSerial", dock_serial}, {"connectionType", connection_type}})));
}

void accessories_data_channel::build_channel(const std::string& serial, const std::string& channel,
                                             json_callback callback)
{
    // An empty channel is refused along with an empty serial, so a device's channel cannot be
    // reset through this message.
    if (!callback || serial.empty() || channel.empty()) {
        return;
    }
    callback(message("setChannel", json_object({{"Firmware.Channel", channel}, {"serial", serial}})));
}

// Passes a meeting event on with the identity of the device. The event name sits at the top level
// of the message, whereas the device members are read from "params".
void accessories_data_channel::parse_cross_launch(const std::string& json, meeting_event_callback callback)
{
    Json::Value root;
    if (json.empty() || !callback || !parse(json, root)) {
        return;
    }
    // A message without an event name, or with null there, is ignored silently. An empty string is
    // still an event and is delivered.
    if (!root.isMember("meetingEvent") || root["meetingEvent"].isNull()) {
        return;
    }
    const std::string meeting_event = root["meetingEvent"].asString();
    // "params" may be missing: it then reads as null and text_of gives "" for its members. So
    // {"meetingEvent":"x"} leads to four empty strings followed by "x".
    const Json::Value params = root["params"];
    callback(text_of(params, "deviceId"), text_of(params, "device_name"), text_of(params, "serial_num"),
             text_of(params, "meetingIdentifier"), meeting_event);
}

void accessories_data_channel::parse_ruvo_request(const std::string& json, room_control_callback callback)
{
    Json::Value params;
    std::string content;
    // The callback is tested first so that no parsing is done when nobody listens. Empty or
    // missing content drops the request, while missing device members reach the callback as "".
    if (!callback || !content_params(json, params, content)) {
        return;
    }
    callback(text_of(params, "deviceId"), text_of(params, "device_name"), text_of(params, "serial_num"), content);
}

void accessories_data_channel::parse_zr_schema_config_ready(const std::string& json, schema_config_callback callback)
{
    Json::Value params;
    std::string content;
    if (!callback || !content_params(json, params, content)) {
        return;
    }
    // These defaults stand for members that are absent. A member that is present but null
    // overwrites its default with "", because null reads as an empty string.
    std::string schema_version = "0";
    std::string schema_storage = "local";
    if (params.isMember("schemaVersion")) {
        schema_version = params["schemaVersion"].asString();
    }
    if (params.isMember("schemaStorage")) {
        schema_storage = params["schemaStorage"].asString();
    }
    callback(text_of(params, "product"), text_of(params, "softwareVersion"), text_of(params, "serial_num"),
             text_of(params, "dockSerial"), text_of(params, "connectionType"), schema_version, schema_storage,
             content);
}

void accessories_data_channel::parse_zr_config_ready(const std::string& json, schema_config_callback callback)
{
    // Both messages have the same layout, so this forwards to the schema decoder, including its
    // defaults for version and storage. Moving the callback avoids a copy.
    parse_zr_schema_config_ready(json, std::move(callback));
}

// Reports the connected peripherals listed in params. "cmd_content" is a string that holds a JSON
// array, so it needs a parse of its own, and the callback runs once for each complete entry: an
// array of three with one incomplete leads to two calls.
void accessories_data_channel::tarsk_pheripheral_resp(const Json::Value& params, peripheral_callback callback)
{
    constexpr const char* kName = CHANNEL_FN("tarsk_pheripheral_resp");
    // The object test has to come before getMemberNames, which raises the library's error on an
    // array or plain value.
    if (!callback || !params.isObject()) {
        return;
    }
    // Member names are unique within an object, so at most one pass gets beyond the name test; an
    // object without "cmd_content" results in no call.
    for (const auto& name : params.getMemberNames()) {
        if (name != "cmd_content") {
            continue;
        }
        plugin_log("ZadudadOzezor: %s: setting name: %s\n", kName, name.c_str());
        const std::string content = params[name].asString();
        if (content.empty()) {
            continue;
        }
        Json::Value peripherals;
        if (!parse(content, peripherals)) {
            return;
        }
        if (!peripherals.isArray()) {
            continue;
        }
        for (const auto& peripheral : peripherals) {
            // Entries of another kind are skipped one by one, since isMember would raise an error
            // on a string or number and so lose the rest of the list.
            if (!peripheral.isObject()) {
                continue;
            }
            // An entry without "connectionStatus" counts as connected; a present one must match
            // "connected" exactly, including case.
            if (peripheral.isMember("connectionStatus") && peripheral["connectionStatus"].asString() != "connected") {
                plugin_log("ZadudadOzezor: %s: ignore disconnected tarsk response\n", kName);
                continue;
            }
            const std::string product = text_of(peripheral, "product");
            const std::string serial = text_of(peripheral, "serial");
            const std::string version = text_of(peripheral, "softwareVersion");
            const std::string url = text_of(peripheral, "url");
            const std::string connection_type = text_of(peripheral, "connectionType");
            // The URL is left out of this test, so a peripheral without one is still reported,
            // with "" in its place. Entries lacking one of the other four texts are dropped
            // without a log line.
            if (!product.empty() && !serial.empty() && !version.empty() && !connection_type.empty()) {
                callback(product, serial, version, url, connection_type);
            }
        }
    }
}

void accessories_data_channel::zr_config_changed(const std::string& json, url_callback callback)
{
    constexpr const char* kName = CHANNEL_FN("zr_config_changed");
    if (!callback || json.empty()) {
        return;
    }
    Json::Value root;
    std::string errors;
    if (!parse(json, root, &errors)) {
        plugin_log("ZadudadOzezor: %s: JSON parse error !! error msg: %s\n", kName, errors.c_str());
        return;
    }
    // Order matters: isMember and indexing by key raise an error on an array or plain value, so
    // each level is confirmed to be an object before its member is looked up. Valid JSON such as
    // [1] is thus logged and not thrown.
    if (!root.isObject() || !root.isMember("params") || !root["params"].isObject() ||
        !root["params"].isMember("zrDeviceUrl")) {
        plugin_log("ZadudadOzezor: %s: ERROR: expected json[%s][%s]\n", kName, "params", "zrDeviceUrl");
        return;
    }
    // Presence is checked, the value is not: a null or empty URL is delivered as "".
    callback(root["params"]["zrDeviceUrl"].asString());
}

// Finds the model by looking for a known part in the device type. On empty or unmatched input,
// model keeps its earlier value, so the caller has to initialise it to be able to recognise that
// case.
void accessories_data_channel::deviceTypeToModel(const std::string& device_type, std::string& model)
{
    constexpr const char* kName = CHANNEL_FN("deviceTypeToModel");
    if (device_type.empty()) {
        plugin_log("ZadudadOzezor: %s: device type is empty\n", kName);
        return;
    }
    // The size must equal the number of rows. A larger size would pad the table with null parts,
    // which contains cannot search for.
    static const std::array<std::pair<const char*, const char*>, 9> kModels{{
        {"Varen 28", "Pellux"},
        {"Varen 27", "Qaro"},
        {"Varen 26", "Qaro"},
        {"Varen 470", "Ombrel"},
        {"Varen 46", nullptr}, // the device type itself
        {"Varen USB HD Adapter", "zib-dongle"},
        {"Halvo Vistora", "Xqv"},
        {"Varen 14", "Zintra"},
        {"Varen Vistora 1080p", "Varen Vistora 1080p"},
    }};
    // Rows are tried from the top and the first match wins, so a part that contains another row's
    // part has to be placed above it.
    for (const auto& [part, name] : kModels) {
        if (contains(device_type, part)) {
            // A null name means the type is used in full: "Varen 461" gives "Varen 461", whereas
            // "Varen 260" gives "Qaro".
            model = name ? std::string(name) : device_type;
            plugin_log("ZadudadOzezor: %s: model is:%s\n", kName, model.c_str());
            return;
        }
    }
    plugin_log("ZadudadOzezor: %s: deviceType:%s\n", kName, device_type.c_str());
}

// Turns a HID product name into the name shown for it. An exact display name is returned at once;
// otherwise the tests below run from top to bottom and the first match decides, so moving one can
// change the result for names that fit several.
std::string accessories_data_channel::reportProductName(const std::string& product_name, int product_id)
{
    // As with the model table, the size must match the entries: a padded null pointer must not be
    // compared with a string.
    static const std::array<const char*, 18> kDisplayNames{
        "Q&L Varen 640", "Q&L Varen 610", "Q&L Varen 610 MS", "Varen 141",    "Varen 142",
        "Varen 141 MS",  "Varen 142 MS",  "Varen 461",        "Varen 462",    "Varen 461Q",
        "Varen 462Q",    "Varen 461 MS",  "Varen 462 MS",     "Varen 260",    "Varen 270",
        "Varen Vistora 4K", "Varen Halvo Vistora", "Varen Vistora 1080p"};
    for (const char* name : kDisplayNames) {
        if (product_name == name) {
            return product_name;
        }
    }
    const auto& name = product_name;
    if (contains(name, "141Q")) {
        return "Varen 141 MS";
    }
    if (contains(name, "142Q)")) {
        return "Varen 142 MS";
    }
    if (contains(name, "640")) {
        return "Q&L Varen 640";
    }
    // From here two ids decide whatever the name says, so they take precedence over the name tests
    // further down. A name containing "640" has already been settled above, even with id 74.
    if (product_id == 74) {
        return "Q&L Varen 610 MS";
    }
    if (product_id == 73) {
        return "Q&L Varen 610";
    }
    // Longer parts come before the shorter ones they contain. "Varen 461 MS Stereo" thus becomes
    // "Varen 461 MS"; with "461" first the suffix would be lost.
    for (const char* part : {"461Q", "462Q", "461 MS", "462 MS", "461", "462"}) {
        if (contains(name, part)) {
            return std::string("Varen ") + part;
        }
    }
    if (contains(name, "Varen 26") || contains(name, "Varen 27") || contains(name, "Varen 470")) {
        // Nine characters are "Varen " plus three digits, so "Varen 260 Office" is cut to "Varen
        // 260". The cut counts from the start of the name, not from the place of the match.
        return name.substr(0, 9);
    }
    if (contains(name, "Varen 28")) {
        std::string display = name;
        // The letter x is literal here, a placeholder digit in the name: "Varen 28x MB" first
        // becomes "Varen 280 MB" and then "Varen 280 Davuvevud". A name such as "Varen 285" passes
        // through unchanged.
        replace_first(display, "Varen 28x", "Varen 280");
        if (contains(display, "MB")) {
            replace_first(display, "MB", "Davuvevud");
        } else {
            replace_first(display, "SB", "Standard Base");
        }
        return display;
    }
    // The bare name "Varen Halvo Vistora" is in the table and was returned as it stands, so this
    // applies to longer names that contain it.
    if (contains(name, "Varen Halvo Vistora")) {
        return "Varen Vistora 4K";
    }
    // Has to precede the plain "Varen 610" test, which would match these names too and drop the
    // "MS".
    if (contains(name, "Varen 610 MS")) {
        return "Q&L Varen 610 MS";
    }
    if (contains(name, "Varen 610")) {
        return "Q&L Varen 610";
    }
    plugin_log("ZadudadOzezor: %s: unknown product name %s\n", CHANNEL_FN("reportProductName"), name.c_str());
    // The empty string is the signal for "not served": served_product passes it on, and the
    // inventory and analytics reports then end without calling back.
    return {};
}

// Chooses the connection text from the product id alone, for build_device_removed, which is given
// no connection type. An id not listed counts as "Wired", so a new wireless product needs a case
// here.
std::string accessories_data_channel::connection_type_for_product(int product_id)
{
    switch (product_id) {
    case 27:
    case 67:
    case 69:
    case 72:
    case 73:
    case 74:
        return "Bluetooth";
    case 28:
    case 29:
        return "Varen USB HD Adapter";
    default:
        return "Wired";
    }
}

} // namespace headset_plugin
