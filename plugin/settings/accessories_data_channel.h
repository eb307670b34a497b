#pragma once

// The plug-in's codec for the JSON device channel to the host. Builders turn plain values and
// device facts into one compact message (members in ascending key order, so "cmd" comes first)
// and call their callback exactly once with it, or not at all when they refuse. Decoders parse a
// host message and call back with the members they need. Nothing is kept between calls: any
// plug-in thread may use one instance, and callbacks run on the calling thread before the call
// returns. Exceptions thrown by a callback, or by the JSON library for a member of the wrong kind,
// reach the caller.

#include "control/services/data_channel_service.h"

#include <string>

namespace headset_plugin {

class accessories_data_channel final : public data_channel_service {
public:
    void report_inventory(const std::string& connection_type, HEADSET_CONNECTION_STATUS status,
                          HEADSET_ADAPTER_TYPE adapter, bool known_device, std::shared_ptr<device_info> device,
                          inventory_callback callback) override;
    // The adapter type is not part of the analytics record.
    void report_analytics(const std::string& device_id, const std::string& connection_type,
                          HEADSET_CONNECTION_STATUS status, HEADSET_ADAPTER_TYPE adapter,
                          const std::string& transaction_id, int sequence_id, std::shared_ptr<device_info> device,
                          const std::map<std::string, std::string>& media, json_callback callback) override;
    void build_color_code(const std::string& serial, const std::string& colour, json_callback callback) override;
    void build_ruvo_connection(bool connected, const std::string& device_id, const std::string& device_name,
                               const std::string& serial_num, json_callback callback) override;
    void build_ruvo_response(const std::string& device_id, const std::string& device_name,
                             const std::string& serial_num, const std::string& cmd_content,
                             json_callback callback) override;
    void build_device_added(const std::string& device_name, const std::string& device_model,
                            const std::string& serial, const std::string& software_version,
                            const std::string& connection_type, json_callback callback) override;
    void build_friendly_name(const std::string& device_model, const std::string& serial,
                             const std::string& friendly_name, json_callback callback) override;
    void build_device_removed(const std::string& device_model, int product_id, const std::string& serial,
                              json_callback callback) override;
    void build_log_fetch_status(const std::string& serial, const std::string& product, int status,
                                json_callback callback) override;
    void reportHalvoButtonEvent(const std::string& device_id, const std::string& serial_num,
                                const std::string& product, json_callback callback) override;
    void requestManifestInfo(const std::string& serial_num, const std::string& device_model,
                             const std::string& channel, const std::string& current_version,
                             json_callback callback) override;
    void requestPackage(const std::string& serial_num, const std::string& device_model, const std::string& package_url,
                        const std::string& channel, const std::string& current_version,
                        const std::string& target_version, const std::string& sha, json_callback callback) override;
    void notifyUpgradeAvailable(const std::string& serial_num, const std::string& device_model,
                                const std::string& current_version, const std::string& target_version,
                                const std::string& connection_type, bool available,
                                const std::string& unavailable_reason, const std::string& colour,
                                const std::string& channel, const std::string& headset_serial,
                                bool bt_hid_upgradable, json_callback callback) override;
    void notifyUpgradeResult(const std::string& serial_num, const std::string& device_model,
                             const std::string& target_version, const std::string& current_version, int result,
                             const std::string& file_path, const std::string& channel,
                             json_callback callback) override;
    void notifyDownloadProgress(const std::string& serial_num, const std::string& device_model, int percentage,
                                json_callback callback) override;
    void notifyDeviceRebooting(const std::string& serial_num, const std::string& device_model, int percentage,
                               json_callback callback) override;
    void build_user_in_meeting(json_callback callback) override;
    // The connection type is not part of the request.
    void build_zr_config_request(const std::string& device_url, const std::string& model,
                                 const std::string& software_version, const std::string& serial,
                                 const std::string& connection_type, json_callback callback) override;
    void build_zr_config_report(const std::string& device_url, const std::string& model, const std::string& serial,
                                const std::string& software_version, const std::string& cmd_content,
                                std::string& out) override;
    void build_zr_schema_config_request(const std::string& model, const std::string& software_version,
                                        const std::string& serial, const std::string& dock_serial,
                                        const std::string& connection_type, json_callback callback) override;
    void build_channel(const std::string& serial, const std::string& channel, json_callback callback) override;

    void parse_cross_launch(const std::string& json, meeting_event_callback callback) override;
    void parse_ruvo_request(const std::string& json, room_control_callback callback) override;
    void parse_zr_schema_config_ready(const std::string& json, schema_config_callback callback) override;
    void parse_zr_config_ready(const std::string& json, schema_config_callback callback);
    void tarsk_pheripheral_resp(const Json::Value& params, peripheral_callback callback) override;
    void zr_config_changed(const std::string& json, url_callback callback) override;

    void deviceTypeToModel(const std::string& device_type, std::string& model) override;

    // The display product name of a HID product name, or "" for a product the plug-in does not serve.
    static std::string reportProductName(const std::string& product_name, int product_id);
    // "Bluetooth", "Varen USB HD Adapter" or "Wired".
    static std::string connection_type_for_product(int product_id);
};

} // namespace headset_plugin
