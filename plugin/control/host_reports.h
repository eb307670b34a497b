#pragma once

// Reports from the plug-in to the host. They find the plug-in manager at the moment of the call
// (for work of the device manager, the one it serves: plugin_control::reportingPluginManager), lock
// the host interface they need and call it, or drop the report when either is gone: nothing is
// queued or retried. Any thread; they never start threads, never wait, and take no lock of
// their own around a report.

#include "control/services/data_channel_service.h"

#include <map>
#include <memory>
#include <string>

namespace headset_plugin {

class device_info;

// Hands one JSON message to the host's deviceToUIChannel. The log line carries at most the first
// 2,000 characters of a long message, with URLs replaced by "<redacted>".
void send_json(const std::string& json);

// The text as it may appear in a log line: every URL, and every value of a key that names a URL,
// replaced by "<redacted>".
std::string redact_urls_for_log(const std::string& json);

// Host configuration reports. A null C text counts as an empty one.
int check_new_version_firmware(const char* device_id, const char* version, const char* name);
// 0 when the singleton exists; -1 without it or while multi-device upgrades are on.
int check_version(const char* device_id, const char* device_type, const char* version);
void reset_completed();
void reportFirmwareUpgradeResult(const std::string& serial, int result);
void reportUpgradableResult(const std::string& serial, bool upgradable);
// The host gets the unscaled percentage, the UI bridge and the setting manager the scaled one.
void reportDownloadProgress(const std::string& serial, int percentage, float scale);
void reportLogFecthStatus(const std::string& serial, const std::string& product, int status);
void updateHeadsetState();

// Host call-control reports.
void onDeviceAdded(const std::string& device_id, int vendor_id, int product_id, const std::string& vendor,
                   const std::string& model, const std::string& serial);
// Also tells the UI bridge and sends "removeDevice", with or without a call controller.
void onDeviceRemoved(const std::string& device_id, int vendor_id, int product_id, const std::string& vendor,
                     const std::string& model, const std::string& serial);

// JSON messages built by the host channel's codec.
void onDeviceAdded(const std::string& device_name, const std::string& device_model, const std::string& serial,
                   const std::string& software_version, const std::string& connection_type);
void updateFriendlyName(const std::string& device_model, const std::string& serial, const std::string& friendly_name);
void report_color_code(const std::string& serial, const std::string& color);
void ruvoAvailable(bool available, const std::string& device_id, const std::string& device_name,
                   const std::string& serial_num);
void ruvoResponse(const std::string& device_id, const std::string& device_name, const std::string& serial_num,
                  const std::string& cmd_content);
void HalvoButtonEventResponse(const std::string& device_id, const std::string& serial, const std::string& product_name);
// Nothing is posted for a device whose serial or firmware version is not known yet.
void report_inventory(std::string connection_type, HEADSET_CONNECTION_STATUS status, HEADSET_ADAPTER_TYPE adapter,
                      bool known_device, std::shared_ptr<device_info> device);
void report_analytics(std::string device_id, std::string connection_type, HEADSET_CONNECTION_STATUS status,
                      HEADSET_ADAPTER_TYPE adapter, std::string transaction_id, int sequence_id,
                      std::shared_ptr<device_info> device, std::map<std::string, std::string> media);
// Books the upgrade data of the device with the setting manager and asks the host for a manifest.
void checkFirmwareUpdate(const std::string& serial, const std::string& model, const std::string& connection_type,
                         const std::string& channel, const std::string& version);
// Property 9 privacy, 107 secure camera status, 19 upgrade source; another property sends
// "params" alone.
void report_prop_change(const std::string& device_id, const std::string& device_name, const std::string& serial_num,
                        int property, int value);

} // namespace headset_plugin
