/*
 * Defines the abstract boundary between the plug-in core and the code that writes and reads
 * channel JSON. The core holds an implementation through the shared pointer in plugin_services, so
 * a test can install another one without touching the callers. Outgoing data enters a builder as
 * plain values and comes back as text through a callback; incoming text or a parsed value enters a
 * parser and comes back as separate strings. Since a callback may never run, a caller has to treat
 * silence as a normal outcome and not wait for it.
 */
#pragma once

// What the plug-in core asks of the JSON device channel's codec
// (headset_plugin::accessories_data_channel). Builders write compact JSON and call their callback
// once with the text, or not at all when they refuse; parsers call theirs synchronously, and only
// when the fields they need are present.

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Json {
// A forward declaration is enough because the interface only takes a reference; code that creates
// or reads a value needs the JSON library's header.
class Value;
}

namespace headset_plugin {

// Only passed inside a shared_ptr, which accepts an incomplete type, so users of this interface do
// not pull in the device headers.
class device_info;

// Connected is 0, so the value must be compared with the enumerators: used as a truth value it
// would read the wrong way round.
enum HEADSET_CONNECTION_STATUS : int {
    HEADSET_CONNECTED = 0,
    HEADSET_DISCONNECTED = 1,
};

// Carried through to the builders unchanged; values beyond the named ones occur.
enum HEADSET_ADAPTER_TYPE : int {
    // The fixed underlying type int makes it valid to hold a number without an enumerator, such as
    // 9. A switch over this type therefore needs a default branch.
    ADAPTER_UNKNOWN = 0,
    ADAPTER_WIRED = 1,
    ADAPTER_DECT = 2,
    ADAPTER_BLUETOOTH = 3,
    ADAPTER_USB_HD = 4,
    ADAPTER_USB_C_HD = 5,
};

using json_callback = std::function<void(const std::string& json)>;
using inventory_callback = std::function<void(const std::string& json, const std::string& connection_status,
                                              const std::string& serial, const std::string& connection_type)>;

// Text parameters arrive by const reference and are only sure to last for the call, so an
// implementation that keeps one for later must copy it. Callbacks arrive by value and belong to
// the implementation. Many neighbouring parameters share the type std::string, so the compiler
// accepts swapped arguments; check the order at each call.
class data_channel_service {
public:
    // Virtual so that deleting an implementation through a pointer to this class runs its own
    // destructor.
    virtual ~data_channel_service() = default;

    // Builders.
    virtual void report_inventory(const std::string& connection_type, HEADSET_CONNECTION_STATUS status,
                                  HEADSET_ADAPTER_TYPE adapter, bool known_device,
                                  std::shared_ptr<device_info> device, inventory_callback callback) = 0;
    // Its callback receives only the text. report_inventory takes the wider inventory_callback,
    // which also hands back status, serial and connection type, so one callback cannot serve both.
    virtual void report_analytics(const std::string& device_id, const std::string& connection_type,
                                  HEADSET_CONNECTION_STATUS status, HEADSET_ADAPTER_TYPE adapter,
                                  const std::string& transaction_id, int sequence_id,
                                  std::shared_ptr<device_info> device, const std::map<std::string, std::string>& media,
                                  json_callback callback) = 0;
    virtual void build_color_code(const std::string& serial, const std::string& colour, json_callback callback) = 0;
    virtual void build_ruvo_connection(bool connected, const std::string& device_id, const std::string& device_name,
                                       const std::string& serial_num, json_callback callback) = 0;
    // Starts with the same device id, name and serial as build_ruvo_connection, but has no leading
    // bool; the command content follows them.
    virtual void build_ruvo_response(const std::string& device_id, const std::string& device_name,
                                     const std::string& serial_num, const std::string& cmd_content,
                                     json_callback callback) = 0;
    // The name comes before the model here, while build_friendly_name starts with the model and
    // puts the friendly name last.
    virtual void build_device_added(const std::string& device_name, const std::string& device_model,
                                    const std::string& serial, const std::string& software_version,
                                    const std::string& connection_type, json_callback callback) = 0;
    virtual void build_friendly_name(const std::string& device_model, const std::string& serial,
                                     const std::string& friendly_name, json_callback callback) = 0;
    // The integer product id sits between model and serial, so unlike in the all-string builders a
    // swap with a neighbour does not compile.
    virtual void build_device_removed(const std::string& device_model, int product_id, const std::string& serial,
                                      json_callback callback) = 0;
    virtual void build_log_fetch_status(const std::string& serial, const std::string& product, int status,
                                        json_callback callback) = 0;
    virtual void reportHalvoButtonEvent(const std::string& device_id, const std::string& serial_num,
                                        const std::string& product, json_callback callback) = 0;
    // Takes only the current version; a target version first appears as a parameter in
    // requestPackage.
    virtual void requestManifestInfo(const std::string& serial_num, const std::string& device_model,
                                     const std::string& channel, const std::string& current_version,
                                     json_callback callback) = 0;
    // Current version before target version, then the hash. All seven inputs are strings, so a
    // wrong order goes unnoticed until the text is read.
    virtual void requestPackage(const std::string& serial_num, const std::string& device_model,
                                const std::string& package_url, const std::string& channel,
                                const std::string& current_version, const std::string& target_version,
                                const std::string& sha, json_callback callback) = 0;
    // The current version precedes the target here, but notifyUpgradeResult takes the target
    // first. Moving from 1.0 to 2.0 is passed as "1.0", "2.0" here and as "2.0", "1.0" there.
    virtual void notifyUpgradeAvailable(const std::string& serial_num, const std::string& device_model,
                                        const std::string& current_version, const std::string& target_version,
                                        const std::string& connection_type, bool available,
                                        const std::string& unavailable_reason, const std::string& colour,
                                        const std::string& channel, const std::string& headset_serial,
                                        bool bt_hid_upgradable, json_callback callback) = 0;
    // 0 success, -3 device removed, other negatives interrupted, 7 upgrading, other positives error.
    virtual void notifyUpgradeResult(const std::string& serial_num, const std::string& device_model,
                                     const std::string& target_version, const std::string& current_version,
                                     int result, const std::string& file_path, const std::string& channel,
                                     json_callback callback) = 0;
    // The percentage is a plain int, and the interface itself sets no range for it.
    virtual void notifyDownloadProgress(const std::string& serial_num, const std::string& device_model,
                                        int percentage, json_callback callback) = 0;
    // Has the same parameter types as notifyDownloadProgress, so calling one in place of the other
    // compiles without complaint.
    virtual void notifyDeviceRebooting(const std::string& serial_num, const std::string& device_model,
                                       int percentage, json_callback callback) = 0;
    virtual void build_user_in_meeting(json_callback callback) = 0;
    // Software version comes before serial here and in the schema request, whereas
    // build_zr_config_report takes the serial first.
    virtual void build_zr_config_request(const std::string& device_url, const std::string& model,
                                         const std::string& software_version, const std::string& serial,
                                         const std::string& connection_type, json_callback reply) = 0;
    // Never refuses: the text is assigned to `out`.
    virtual void build_zr_config_report(const std::string& device_url, const std::string& model,
                                        const std::string& serial, const std::string& software_version,
                                        const std::string& cmd_content, std::string& out) = 0;
    // Takes a dock serial next to the device's own serial and, unlike build_zr_config_request, no
    // device URL.
    virtual void build_zr_schema_config_request(const std::string& model, const std::string& software_version,
                                                const std::string& serial, const std::string& dock_serial,
                                                const std::string& connection_type, json_callback reply) = 0;
    virtual void build_channel(const std::string& serial, const std::string& channel, json_callback reply) = 0;

    // Parsers of host commands.
    using meeting_event_callback =
        std::function<void(const std::string& device_id, const std::string& device_name, const std::string& serial_num,
                           const std::string& meeting_identifier, const std::string& meeting_event)>;
    using room_control_callback = std::function<void(const std::string& device_id, const std::string& device_name,
                                                     const std::string& serial_num, const std::string& cmd_content)>;
    using schema_config_callback =
        std::function<void(const std::string& product, const std::string& software_version, const std::string& serial,
                           const std::string& dock_serial, const std::string& connection_type,
                           const std::string& schema_version, const std::string& schema_storage,
                           const std::string& content)>;
    using peripheral_callback =
        std::function<void(const std::string& product, const std::string& serial, const std::string& software_version,
                           const std::string& url, const std::string& connection_type)>;
    using url_callback = std::function<void(const std::string& device_url)>;

    // The callback runs before this returns, so a caller may capture its locals by reference. If
    // it was not invoked by then, the fields it needs were not all present.
    virtual void parse_cross_launch(const std::string& json, meeting_event_callback callback) = 0;
    virtual void parse_ruvo_request(const std::string& json, room_control_callback callback) = 0;
    // Serves "zrSchemaConfigReady" and "zrConfigReady" alike.
    virtual void parse_zr_schema_config_ready(const std::string& json, schema_config_callback callback) = 0;
    // Expects an already parsed JSON value where the other parsers take the raw text, so the
    // caller does the parsing and must keep the value alive during the call.
    virtual void tarsk_pheripheral_resp(const Json::Value& params, peripheral_callback callback) = 0;
    // Passes on just the device URL; a caller that needs the new configuration has to obtain it
    // separately.
    virtual void zr_config_changed(const std::string& json, url_callback callback) = 0;

    // Sets `model` to the family name of a device type; leaves it as it was for an unknown type.
    virtual void deviceTypeToModel(const std::string& device_type, std::string& model) = 0;
};

} // namespace headset_plugin
