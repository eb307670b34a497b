#pragma once

// Turns the JSON messages the device plug-in sends into host values: a record, output texts, or
// the arguments of a callback. The functions keep no state.
//
// Reading rules the callers rely on: a member is read as text (null as "", booleans as
// "true"/"false", numbers as decimal text, absent as ""); a member holding an array or object
// where text is expected raises Json::LogicError, a percentage that is not a number raises
// std::invalid_argument or std::out_of_range, and a "privacy" that is neither boolean, number nor
// null raises Json::LogicError. The decoders catch none of these: the dispatcher does. Outputs of a
// decoder that stops part way keep what was already filled.

#include "Accessories/AccessoriesManager/AccessoryRecords.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace device_json {

using TextMap = std::map<std::string, std::string>;

// True when the text is not empty and parses; `out` then holds the whole message.
bool parseJsonPayload(const std::string& text, Json::Value& out);
// The "cmd" of a message, or empty when the text is not a JSON object with a text "cmd". Quiet.
std::string commandOf(const std::string& text);
// Also checks that "cmd" is the expected string, "params" an object holding every required member.
bool parseJsonPayloadStrict(const std::string& text, const std::string& expectedCmd,
                            const std::vector<std::string>& required, Json::Value& out);

using InventoryCallback = std::function<void(const TextMap& headset, const TextMap& dock,
                                             const std::string& connectionStatus, const std::string& serial)>;
using PrivacyCallback = std::function<void(const std::string& deviceId, const std::string& deviceName,
                                           const std::string& serial, bool privacy, const std::string& privacyText)>;
// (command content, product or model, software version, device URL or serial, serial or dock
// serial, connection type): the order each decoder below gives.
using ConfigCallback = std::function<void(const std::string&, const std::string&, const std::string&,
                                          const std::string&, const std::string&, const std::string&)>;
using UpdateSettingCallback =
    std::function<void(const std::string& setting, const std::string& product, const std::string& model,
                       const std::string& softwareVersion, const std::string& serial, const std::string& dockSerial,
                       const std::string& connectionType)>;

void decodeReportInventory(const std::string& text, const InventoryCallback& done);
void decodeUpdatePrivacy(const std::string& text, const PrivacyCallback& done);
// ("", product, software version, device URL, serial, connection type)
void decodeGetZrConfig(const std::string& text, const ConfigCallback& done);
// ("", model, software version, serial, dock serial, connection type)
void decodeGetZrSchemaConfig(const std::string& text, const ConfigCallback& done);
// (command content, product, software version, device URL, serial, connection type)
void decodeReportConfig(const std::string& text, const ConfigCallback& done);

bool decodeDownloadManifest(const std::string& text, device_setting_upgrading_info& info);
bool decodeDownloadImage(const std::string& text, device_setting_upgrading_info& info);
bool decodeUpgradeAvailable(const std::string& text, device_setting_upgrading_info& info);
bool decodeDownloadStatus(const std::string& text, device_setting_upgrading_info& info);
bool decodeUpgradeStatus(const std::string& text, device_setting_upgrading_info& info);
bool decodeDeviceRebooting(const std::string& text, device_setting_upgrading_info& info);

void decodeUpdateSetting(const std::string& text, const UpdateSettingCallback& done);
void decodeLogFetchStatus(const std::string& text, std::string& serial, std::string& product, int& status);
// Languages come as display name -> locale code; the first entry of a display name wins.
void decodeLanguageList(const std::string& text, std::string& serial, TextMap& languages);
void decodeAddDevice(const std::string& text, device_info& info);
void decodeRemoveDevice(const std::string& text, std::string& model, std::string& connectionType,
                        std::string& serial);
void decodeFriendlyName(const std::string& text, std::string& model, std::string& serial,
                        std::string& friendlyName);
void decodeSetChannel(const std::string& text, std::string& serial, std::string& channel);
void decodeColorCode(const std::string& text, std::string& serial, std::string& colour);
void decodePropChange(const std::string& text, std::string& serial, int& bindingNumber, int& secureState);
// -1 when the text does not parse.
int decodeUpgradeSource(const std::string& text, std::string& serial);

// The secure state packed in the low three bits of a camera or secure-setting value: 0 when bit 2
// is clear, else 1 for low bits 0 or 1, 2 for 2, 3 for 3.
int secureStateOf(int value);

// A device message as it may appear in a log line: URLs become "<redacted>", as do the values of
// a setting update; a text that is not JSON is not shown at all.
std::string loggableDeviceMessage(const std::string& json);

} // namespace device_json
