#pragma once

// The settings list a device reports, turned into setting records, and the small product tables
// of the device message code.

#include "Accessories/AccessoriesManager/AccessoryRecords.h"

#include <string>
#include <vector>

namespace device_json {

// Appends one record per setting, in ascending order of the setting keys; nothing when the text
// does not parse or is not an object. A setting that is not an object is skipped, and a number or
// flag that holds text of another kind reads as its default; both are logged and the walk goes on.
// A text member holding an array or object raises Json::LogicError.
void parseSettingSchema(const std::string& text, std::vector<setting_record>& settings);

int32_t getProductCode(const std::string& model);
// Exactly "Wired" or "DECT Wireless".
bool isWiredOrDectConnection(const std::string& connectionType);
bool isMultiLanguagePackageSupported(const std::string& model);

} // namespace device_json
