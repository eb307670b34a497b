/*
 * Turns events on the plug-in's device side into calls on the host's interfaces, on the UI bridge
 * and on the plug-in's services. Each report looks up the current plug-in manager or service set
 * when it is made, tests the pointer it got and skips that receiver when it is null. JSON messages
 * are mostly built by the data channel service, which gets a send function along with the values;
 * the text then passes through send_json, where a redacted copy is logged and the original goes to
 * the host. Upgrade reports take one of two routes: the setting manager while multi-device
 * upgrades are on, otherwise the host configuration and, for results and progress, the UI bridge
 * as well.
 */
#include "control/host_reports.h"

#include "control/flat_device_api.h"
#include "control/plugin_log.h"
#include "control/plugin_manager.h"
#include "device/device_info.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace headset_plugin {
namespace {

// Messages below this length are logged whole, longer ones are cut to kLoggedJsonCut. A redacted
// text of 2047 characters stays as it is, while one of 2048 shrinks to 2000.
constexpr std::size_t kLoggedJsonLimit = 2048;
constexpr std::size_t kLoggedJsonCut = 2000;
constexpr const char* kRedacted = "<redacted>";

// The plug-in manager and its host interfaces are held for one report only, so a stop that runs at
// the same time never frees an object a report is using.
std::shared_ptr<plugin_control::IPluginConfig> hostConfig()
{
    // Only the host interface outlives this function: the local manager reference ends on return
    // and the caller's pointer keeps the interface for its one report. The result is null both
    // without a manager and when the manager has no configuration interface, so callers need a
    // single test.
    auto manager = plugin_control::reportingPluginManager();
    return manager ? manager->getPluginConfig() : nullptr;
}

std::shared_ptr<plugin_control::IPluginCallController> hostController()
{
    auto manager = plugin_control::reportingPluginManager();
    return manager ? manager->getPluginControl() : nullptr;
}

bool pluginExists()
{
    return plugin_control::reportingPluginManager() != nullptr;
}

// Needed for log calls as well as host calls, since a null pointer for %s is undefined behaviour.
const char* orEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// Passed as the callback to the data channel and the setting manager. It captures nothing, so it
// stays callable however long the receiver keeps it, and the host is looked up afresh each time it
// runs.
void send(const std::string& json)
{
    send_json(json);
}

// ---- log redaction ------------------------------------------------------------------------------

bool namesUrl(std::string_view key)
{
    // The match ignores case and accepts the letters anywhere in the key, so "downloadURL" and
    // "base_uri" both count.
    std::string lower(key);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII text can have as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("url") != std::string::npos || lower.find("uri") != std::string::npos;
}

// Index of the quote that closes the string opened before `from`, npos when the text ends first.
std::size_t closingQuote(const std::string& text, std::size_t from)
{
    // A backslash makes the loop step over the character after it, so an escaped quote does not
    // end the string: in a\"b" scanned from 0, the quote at 2 is skipped and 4 is returned. A
    // backslash as the last character runs past the end and gives npos.
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i;
        }
    }
    return std::string::npos;
}

// Lets the redaction tell a key from a value, as only a key is followed by a colon, possibly after
// blanks. The result is '\0' when nothing but blanks remain.
char nextNonSpace(const std::string& text, std::size_t from)
{
    for (std::size_t i = from; i < text.size(); ++i) {
        if (!std::isspace(static_cast<unsigned char>(text[i]))) {
            return text[i];
        }
    }
    return '\0';
}

// Outside a JSON string: replaces every scheme://... run up to the next blank or quote.
std::string redactBareUrls(std::string_view text)
{
    std::string out;
    std::size_t start = 0;
    for (std::size_t found = text.find("://"); found != std::string_view::npos; found = text.find("://", start)) {
        std::size_t scheme = found;
        // The bound at start keeps the walk from reading before the text and from going back into
        // a stretch already written out; without it the length scheme - start below could wrap
        // around.
        while (scheme > start && (std::isalnum(static_cast<unsigned char>(text[scheme - 1])) ||
                                  text[scheme - 1] == '+' || text[scheme - 1] == '-' || text[scheme - 1] == '.')) {
            --scheme;
        }
        std::size_t end = found + 3;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' &&
               text[end] != '\'') {
            ++end;
        }
        out.append(text.substr(start, scheme - start));
        out.append(kRedacted);
        start = end;
    }
    out.append(text.substr(start));
    return out;
}

} // namespace

std::string redact_urls_for_log(const std::string& json)
{
    std::string out;
    out.reserve(json.size());
    // Stays set until the next key, so every string in an array under a URL key is replaced, not
    // just the first.
    std::string lastKey;
    // Start of the text outside strings that has not been copied yet. It must move past each
    // string together with i, or text would be lost or written twice.
    std::size_t plainFrom = 0;
    std::size_t i = 0;
    while (i < json.size()) {
        if (json[i] != '"') {
            ++i;
            continue;
        }
        out += redactBareUrls(std::string_view(json).substr(plainFrom, i - plainFrom));
        const std::size_t end = closingQuote(json, i + 1);
        if (end == std::string::npos) {
            // An unterminated string: keep it unless it carries a URL.
            std::string_view rest = std::string_view(json).substr(i);
            // The rest still begins with its opening quote, so the redacted form writes one too.
            // It gets no closing quote, just as the input had none.
            out += rest.find("://") == std::string_view::npos && !namesUrl(lastKey) ? std::string(rest)
                                                                                   : std::string("\"") + kRedacted;
            return out;
        }
        std::string_view content = std::string_view(json).substr(i + 1, end - i - 1);
        // The colon test comes first, so a key is remembered before its value is judged and is
        // itself copied unchanged, quotes included.
        if (nextNonSpace(json, end + 1) == ':') {
            lastKey = content;
            out.append(json, i, end - i + 1);
        } else if (namesUrl(lastKey) || content.find("://") != std::string_view::npos) {
            out += '"';
            out += kRedacted;
            out += '"';
        } else {
            out.append(json, i, end - i + 1);
        }
        i = end + 1;
        plainFrom = i;
    }
    out += redactBareUrls(std::string_view(json).substr(plainFrom));
    return out;
}

// Last step for every JSON message in this namespace. Redaction and shortening touch only the
// logged copy; the host receives json as it came in.
void send_json(const std::string& json)
{
    // A message with this text anywhere in it is logged as one fixed line, so its content does not
    // reach the log.
    if (json.find("ruvo_response") != std::string::npos) {
        plugin_log("ZadudadOzezor: %s: send json to client: ruvo_reaponse\n", "headset_plugin::send_json");
    } else {
        // Redaction runs before the cut: a cut made first could split a URL ahead of its "://" and
        // leave a piece that is no longer recognised.
        std::string logged = redact_urls_for_log(json);
        if (logged.size() >= kLoggedJsonLimit) {
            logged.resize(kLoggedJsonCut);
        }
        plugin_log("ZadudadOzezor: send json to client: %s\n", logged.c_str());
    }
    // Without a host configuration the message is dropped silently, and the exit line below is
    // logged either way. Callers get no sign of whether it was delivered.
    if (auto config = hostConfig()) {
        config->deviceToUIChannel(json);
    }
    plugin_log("ZadudadOzezor: %s: exit \n", "headset_plugin::send_json");
}

// ---- host configuration reports ----------------------------------------------------------------

int check_new_version_firmware(const char* device_id, const char* version, const char* name)
{
    plugin_log("ZadudadOzezor: %s:\n", "headset_plugin::check_new_version_firmware");
    // Returns -1 when the host cannot be asked; otherwise the host's own result is passed on
    // unchanged.
    auto config = hostConfig();
    if (!config) {
        return -1;
    }
    return config->checkNewVersionFirmware(orEmpty(device_id), orEmpty(version), orEmpty(name));
}

int check_version(const char* device_id, const char* device_type, const char* version)
{
    constexpr const char* kName = "headset_plugin::check_version";
    // Tested before the manager is looked up, so in this mode the host is not asked even when it
    // is available.
    if (plugin_control::multiple_upgrade_enabled) {
        plugin_log("ZadudadOzezor: %s: return as multiple device upgrading toggle on", kName);
        return -1;
    }
    plugin_log("ZadudadOzezor: %s: deviceType %s, version %s\n", kName, orEmpty(device_type), orEmpty(version));
    auto manager = plugin_control::reportingPluginManager();
    if (!manager) {
        return -1;
    }
    // A manager without a configuration interface skips the check and still gives 0, so 0 does not
    // prove that the host was asked.
    if (auto config = manager->getPluginConfig()) {
        // Checking all devices takes three null pointers. An empty string is not null, so a call
        // with "" for the type and null for the others goes to checkVersion with two empty texts.
        if (device_id == nullptr && device_type == nullptr && version == nullptr) {
            config->checkVersionAll();
        } else {
            config->checkVersion(orEmpty(device_type), orEmpty(version));
        }
    }
    return 0;
}

void reset_completed()
{
    plugin_log("ZadudadOzezor: %s:\n", "headset_plugin::reset_completed");
    if (auto config = hostConfig()) {
        config->resetCompleted();
    }
}

void reportFirmwareUpgradeResult(const std::string& serial, int result)
{
    constexpr const char* kName = "headset_plugin::reportFirmwareUpgradeResult";
    plugin_log("ZadudadOzezor: %s: result = %d, serial:%s\n", kName, result, serial.c_str());
    // Runs before the routes split, so it happens for every result, whatever its value and whether
    // or not a receiver exists.
    rmv_file_path(serial);

    const auto services = plugin_control::current_plugin_services();
    // The two routes exclude each other: with multi-device upgrades on, the function returns here
    // even if there is no setting manager, and neither the host configuration nor the UI bridge is
    // called directly.
    if (plugin_control::multiple_upgrade_enabled) {
        if (services.setting_mgmt) {
            services.setting_mgmt->reportUpgradeResult(serial, result, send);
        }
        return;
    }
    if (auto config = hostConfig()) {
        config->reportFirmwareUpgradeResult(result);
    }
    plugin_log("ZadudadOzezor: %s: notify_upgrade_result: result - %d\n", kName, result);
    if (services.ui) {
        services.ui->notify_upgrade_result(result);
    }
}

// The serial reaches only the setting manager; the host configuration's call carries just the
// flag.
void reportUpgradableResult(const std::string& serial, bool upgradable)
{
    plugin_log("ZadudadOzezor: %s: upgradable = %s\n", "headset_plugin::reportUpgradableResult",
               upgradable ? "YES" : "NO");
    if (plugin_control::multiple_upgrade_enabled) {
        if (auto settings = plugin_control::current_plugin_services().setting_mgmt) {
            settings->reportUpgradableResult(serial, upgradable, send);
        }
        return;
    }
    if (auto config = hostConfig()) {
        config->reportUpgradableResult(upgradable);
    }
}

void reportDownloadProgress(const std::string& serial, int percentage, float scale)
{
    plugin_log("ZadudadOzezor: %s: serial:[%s] percentage = %d%%\n", "headset_plugin::reportDownloadProgress",
               serial.c_str(), percentage);
    // The cast drops the fraction instead of rounding: 45 percent at a scale of 0.5 is 22.5 and
    // becomes 22.
    const int scaled = static_cast<int>(static_cast<float>(percentage) * scale);
    const auto services = plugin_control::current_plugin_services();
    if (plugin_control::multiple_upgrade_enabled) {
        if (services.setting_mgmt) {
            services.setting_mgmt->reportDownloadProgress(serial, scaled, send);
        }
        return;
    }
    if (auto config = hostConfig()) {
        config->reportDownloadProgress(percentage);
    }
    if (services.ui) {
        services.ui->notify_upgrade_progress(scaled);
    }
}

void reportLogFecthStatus(const std::string& serial, const std::string& product, int status)
{
    plugin_log("ZadudadOzezor: %s: log fetch status = %d\n", "headset_plugin::reportLogFecthStatus", status);
    // The manager is required for both steps, so without it the JSON status is not built either. A
    // missing configuration interface skips just the direct call.
    auto manager = plugin_control::reportingPluginManager();
    if (!manager) {
        return;
    }
    if (auto config = manager->getPluginConfig()) {
        config->reportLogFecthStatus(status);
    }
    if (auto channel = plugin_control::current_plugin_services().data_channel) {
        channel->build_log_fetch_status(serial, product, status, send);
    }
}

void updateHeadsetState()
{
    plugin_log("ZadudadOzezor: %s:\n", "headset_plugin::updateHeadsetState");
    if (auto manager = plugin_control::reportingPluginManager()) {
        manager->synHeadsetState();
    }
}

// ---- host call-control reports -----------------------------------------------------------------

void onDeviceAdded(const std::string& device_id, int vendor_id, int product_id, const std::string& vendor,
                   const std::string& model, const std::string& serial)
{
    plugin_log("ZadudadOzezor: %s: device: serial [%s]\n", "headset_plugin::onDeviceAdded", serial.c_str());
    if (auto controller = hostController()) {
        controller->onDeviceAdded(device_id, vendor_id, product_id, vendor, model, serial);
    }
}

// Informs three receivers in turn: the call controller, the UI bridge and, through the data
// channel, the host's JSON channel. Each is tested separately, so a missing one does not hold back
// the others.
void onDeviceRemoved(const std::string& device_id, int vendor_id, int product_id, const std::string& vendor,
                     const std::string& model, const std::string& serial)
{
    plugin_log("ZadudadOzezor: %s: device: serial [%s]\n", "headset_plugin::onDeviceRemoved", serial.c_str());
    if (auto controller = hostController()) {
        controller->onDeviceRemoved(device_id, vendor_id, product_id, vendor, model, serial);
    }
    const auto services = plugin_control::current_plugin_services();
    if (services.ui) {
        services.ui->device_removed(serial);
    }
    if (services.data_channel) {
        services.data_channel->build_device_removed(model, product_id, serial, send);
    }
}

// ---- JSON messages -----------------------------------------------------------------------------

void onDeviceAdded(const std::string& device_name, const std::string& device_model, const std::string& serial,
                   const std::string& software_version, const std::string& connection_type)
{
    // The JSON counterpart of the overload above; the parameter lists alone decide which one a
    // call reaches. As in the functions that follow, the data channel turns the values into a
    // message and is given send to deliver it, and without a data channel nothing is sent.
    if (auto channel = plugin_control::current_plugin_services().data_channel) {
        channel->build_device_added(device_name, device_model, serial, software_version, connection_type, send);
    }
}

void updateFriendlyName(const std::string& device_model, const std::string& serial, const std::string& friendly_name)
{
    if (auto channel = plugin_control::current_plugin_services().data_channel) {
        channel->build_friendly_name(device_model, serial, friendly_name, send);
    }
}

void report_color_code(const std::string& serial, const std::string& color)
{
    if (auto channel = plugin_control::current_plugin_services().data_channel) {
        channel->build_color_code(serial, color, send);
    }
}

void ruvoAvailable(bool available, const std::string& device_id, const std::string& device_name,
                   const std::string& serial_num)
{
    if (auto channel = plugin_control::current_plugin_services().data_channel) {
        channel->build_ruvo_connection(available, device_id, device_name, serial_num, send);
    }
}

void ruvoResponse(const std::string& device_id, const std::string& device_name, const std::string& serial_num,
                  const std::string& cmd_content)
{
    if (auto channel = plugin_control::current_plugin_services().data_channel) {
        channel->build_ruvo_response(device_id, device_name, serial_num, cmd_content, send);
    }
}

void HalvoButtonEventResponse(const std::string& device_id, const std::string& serial, const std::string& product_name)
{
    plugin_log("ZadudadOzezor: %s: [enter] device_id[%s], serial[%s], product_name[%s]\n",
               "headset_plugin::HalvoButtonEventResponse", device_id.c_str(), serial.c_str(), product_name.c_str());
    if (auto channel = plugin_control::current_plugin_services().data_channel) {
        channel->reportHalvoButtonEvent(device_id, serial, product_name, send);
    }
}

namespace {

// Shared gate for the inventory and analytics reports. The null test comes first, so the getters
// run only on an existing device; a null device ends in the same log line as an empty serial or
// version. The name is the caller's label for that line.
bool readyForPosting(const char* name, const std::shared_ptr<device_info>& device)
{
    if (!device || device->get_headset_serial().empty() || device->get_headset_version().empty()) {
        plugin_log("ZadudadOzezor: %s: headset serial number or version are empty, no posting\n", name);
        return false;
    }
    return true;
}

} // namespace

// Unlike the other reports, this one has a second step: its callback sends the message and then
// passes the device's state to the setting manager.
void report_inventory(std::string connection_type, HEADSET_CONNECTION_STATUS status, HEADSET_ADAPTER_TYPE adapter,
                      bool known_device, std::shared_ptr<device_info> device)
{
    if (!readyForPosting("headset_plugin::report_inventory", device)) {
        return;
    }
    auto channel = plugin_control::current_plugin_services().data_channel;
    if (!channel) {
        return;
    }
    channel->report_inventory(
        connection_type, status, adapter, known_device, device,
        [](const std::string& json, const std::string& connection_status, const std::string& serial,
           const std::string& connection) {
            // The callback uses nothing from the enclosing call and looks up the manager and the
            // services when it runs. Since send_json reports no outcome, the update below also
            // happens when the host's configuration was missing and the message was dropped.
            send_json(json);
            if (!pluginExists()) {
                return;
            }
            plugin_log("ZadudadOzezor: %s: caching inventory for retry.\n",
                       "headset_plugin::report_inventory::<lambda_1>::operator ()");
            if (auto settings = plugin_control::current_plugin_services().setting_mgmt) {
                // The order differs from the callback's parameters: the serial comes first here,
                // the connection status first there. All three are strings, so the compiler would
                // not notice a swap.
                settings->on_device_updated(serial, connection_status, connection);
            }
        });
}

// Passes the same readiness gate as the inventory report but uses plain send, so nothing is handed
// to the setting manager afterwards.
void report_analytics(std::string device_id, std::string connection_type, HEADSET_CONNECTION_STATUS status,
                      HEADSET_ADAPTER_TYPE adapter, std::string transaction_id, int sequence_id,
                      std::shared_ptr<device_info> device, std::map<std::string, std::string> media)
{
    if (!readyForPosting("headset_plugin::report_analytics", device)) {
        return;
    }
    if (auto channel = plugin_control::current_plugin_services().data_channel) {
        channel->report_analytics(device_id, connection_type, status, adapter, transaction_id, sequence_id, device,
                                  media, send);
    }
}

void checkFirmwareUpdate(const std::string& serial, const std::string& model, const std::string& connection_type,
                         const std::string& channel, const std::string& version)
{
    constexpr const char* kName = "headset_plugin::checkFirmwareUpdate";
    if (serial.empty()) {
        plugin_log("ZadudadOzezor: %s: device serial or is empty \n", kName);
        return;
    }
    plugin_log("ZadudadOzezor: %s: [enter] serial[%s], model[%s], version:[%s]\n", kName, serial.c_str(), model.c_str(),
               version.c_str());
    const auto services = plugin_control::current_plugin_services();
    // The upgrade data and channel are stored before the manifest is requested, because the host
    // may answer from inside the call that delivers the request. Either service can be missing
    // without stopping the other's step.
    if (services.setting_mgmt) {
        services.setting_mgmt->init_upgrade_data(serial, model, version, connection_type, std::string());
        services.setting_mgmt->set_channel(serial, channel);
    }
    if (services.data_channel) {
        services.data_channel->requestManifestInfo(serial, model, channel, version, send);
    }
}

void report_prop_change(const std::string& device_id, const std::string& device_name, const std::string& serial_num,
                        int property, int value)
{
    plugin_log("ZadudadOzezor: %s: ENTER : propety %d, value %d\n", "headset_plugin::report_prop_change", property,
               value);
    Json::Value params(Json::objectValue);
    params["deviceId"] = device_id;
    params["device_name"] = device_name;
    params["serial_num"] = serial_num;

    Json::Value root(Json::objectValue);
    // Picks the command name and the key under which the value travels. Property 107 with value 1
    // gives cmd "reportPropChange" and "secureCamStatus":1 beside the three device fields.
    switch (property) {
    case 9:
        root["cmd"] = "updatePrivacy";
        params["privacy"] = value;
        break;
    case 107:
        root["cmd"] = "reportPropChange";
        params["secureCamStatus"] = value;
        break;
    case 19:
        root["cmd"] = "reportUpgradeSource";
        params["upgradeSource"] = value;
        break;
    default:
        break;
    }
    // Assigning a Json::Value copies it, so this has to follow the switch; a field added to params
    // later would not reach the message.
    root["params"] = params;

    Json::StreamWriterBuilder writer;
    // An empty indentation makes JsonCpp write the message on one line, without line breaks or
    // padding.
    writer["indentation"] = "";
    send_json(Json::writeString(writer, root));
}

} // namespace headset_plugin
