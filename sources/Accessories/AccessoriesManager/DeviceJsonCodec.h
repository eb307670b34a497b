#pragma once

// Builds the JSON messages the host sends to the device plug-in. Each message is one compact
// object {"cmd", "msg_type", "params"} with its members in ascending key order. An encoder never
// throws for bad arguments: it logs and does not call its completion callback; when it builds a
// message it calls the callback exactly once with the text.

#include "Accessories/AccessoriesManager/AccessoryRecords.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace device_json {

using JsonCallback = std::function<void(const std::string&)>;

void encodeGetHeadsetLog(const std::string& serial, const std::string& logPath, const JsonCallback& done);
void encodeCollectHeadsetLogs(const std::vector<std::string>& serials, const std::string& folder,
                              const JsonCallback& done);
// `command` is "zrSchemaConfigReady" or "zrConfigReady".
void encodeSchemaConfigReady(const std::string& configuration, const std::string& command,
                             const std::string& product, const std::string& softwareVersion,
                             const std::string& serial, const std::string& dockSerial,
                             const std::string& connectionType, const std::string& schemaVersion,
                             const std::string& schemaStorage, const JsonCallback& done);
// "cmd_content" is present only when `keys` is not empty.
void encodeResetSetting(const std::string& serial, const std::vector<std::string>& keys, const JsonCallback& done);
void encodeUpdateSetting(const std::string& serial, const std::string& settingContent, bool isFinal,
                         const JsonCallback& done);
void encodeImageReady(const std::string& serial, const std::string& model, const std::string& filePath,
                      const JsonCallback& done);
void encodeManifestReady(const std::string& serial, const std::string& model, const std::string& targetVersion,
                         const std::string& packageUrl, const std::string& sha,
                         const std::string& languageExtension, const JsonCallback& done);
void encodePeripheralConfigurationChanged(const std::string& deviceUrl, const JsonCallback& done);
void encodeSyncToggleFlags(const std::map<std::string, std::string>& flags, const JsonCallback& done);
void encodeRequestLanguageSupport(const std::string& serial, const JsonCallback& done);
void encodeUpgradeConfirm(const std::string& serial, const std::string& model, bool userCanceled,
                          const JsonCallback& done);
void encodePostRefresh(const std::string& serial, const std::string& duration, const std::string& inventory,
                       const JsonCallback& done);

// Nested texts carried inside string values. The two setting builders raise std::invalid_argument
// or std::out_of_range (as std::stoi does) for an integer value that is not a 32-bit number.
std::string encodeSettingContent(const update_setting& setting);
std::string encodeGroupSettingContent(const group_setting_update& update);
std::string encodeResetContent(const std::vector<std::string>& keys);
std::string encodeInventoryItem(const std::string& connectionStatus, const std::string& connectionType,
                                const std::string& product, const std::string& deviceName,
                                const std::string& serial, const std::string& softwareVersion);

} // namespace device_json
