#pragma once

// Plain value records that pass between the device-message code, the accessory cache and the
// view models. They carry no behaviour.

#include <cstdint>
#include <string>
#include <vector>

// One value inside a setting group, as the settings view model builds it.
struct setting_value {
    std::string name;
    std::string value;     // "true"/"false", a decimal number, or a string
    std::string type;      // "boolean", "integer" or "string"
    int32_t type_code = 0; // 1 integer, 2 boolean, 3 string, 0 none
};

// One setting group to change, such as "Audio.Sidetone".
struct update_setting {
    std::string id;
    std::vector<setting_value> settings;
};

// Several groups of one device, changed together.
struct group_setting_update {
    std::vector<update_setting> groups;
};

// The result of checking a local firmware file the user chose for a device.
enum class VersionValidationResult : int32_t {
    Acceptable = 1,
    SameAsInstalled = 2,
    Unreadable = 3,
    WrongVersionForm = 4,
    WrongVersionLength = 5,
    NotAllowed = 6,
};
