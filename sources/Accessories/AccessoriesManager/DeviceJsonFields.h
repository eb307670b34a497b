#pragma once

// The fields of the plug-in's upgrade messages and where each lives in an upgrade record: the
// decoders read a message's fields into the record and the encoders write a record's fields into
// a message through this one table, so a field's wire name is written once.

#include "Accessories/AccessoriesManager/AccessoryRecords.h"

#include <initializer_list>
#include <string>

namespace Json {
class Value;
}

namespace device_json {

struct UpgradeField {
    const char* key;
    std::string device_setting_upgrading_info::*member;
};

inline constexpr UpgradeField kUpgradeFields[] = {
    {"serial_num", &device_setting_upgrading_info::serial_num},
    {"device_model", &device_setting_upgrading_info::device_model},
    {"device_name", &device_setting_upgrading_info::device_name},
    {"channel", &device_setting_upgrading_info::channel},
    {"packageUrl", &device_setting_upgrading_info::package_url},
    {"versionUpgradeTo", &device_setting_upgrading_info::version_upgrade_to},
    {"currentVersion", &device_setting_upgrading_info::current_version},
    {"connectionType", &device_setting_upgrading_info::connection_type},
    {"upgradeStatus", &device_setting_upgrading_info::upgrade_status},
    {"filePath", &device_setting_upgrading_info::file_path},
    {"color", &device_setting_upgrading_info::color},
    {"sha", &device_setting_upgrading_info::sha},
    {"headset_serial", &device_setting_upgrading_info::headset_serial},
    {"unavailableReason", &device_setting_upgrading_info::unavailable_reason},
};

// A present member as text; absent reads as "". Arrays and objects raise the library's type error.
std::string textOf(const Json::Value& object, const char* key);

// The named fields of `params` into `info`, in the order named, each as textOf reads it.
void readUpgradeFields(const Json::Value& params, std::initializer_list<const char*> keys,
                       device_setting_upgrading_info& info);
// A message's "params" object holding the named fields of `info` as text members.
Json::Value upgradeParams(const device_setting_upgrading_info& info, std::initializer_list<const char*> keys);

} // namespace device_json
