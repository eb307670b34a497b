#pragma once

// Plain value records that pass between the device-message code, the accessory cache and the
// view models. They carry no behaviour: every record starts empty (texts empty, numbers zero,
// flags false, unless a member says otherwise), copies are deep, and delegates pass them by const
// reference. None is written anywhere as a whole; the wire forms are the device JSON messages.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A device the plug-in has just added (not the plug-in's own device record).
struct device_info {
    std::string device_name;
    std::string device_model;
    std::string serial;
    std::string software_version;
    std::string connection_type; // "Wired", "Bluetooth", "DECT Wireless", "Varen USB HD Adapter", ...
};

// The upgrade context of one device. Each upgrade message fills only its own members and leaves
// the others as they were, so one record collects a whole upgrade.
struct device_setting_upgrading_info {
    std::string device_name;
    std::string serial_num;
    std::string device_model;
    std::string channel;
    std::string package_url; // "localUpgrade" marks a package the user chose as a local file
    std::string version_upgrade_to;
    std::string current_version;
    std::string connection_type;
    // "upgradeSuccess", "deviceRemoved", "upgradeInterrupted", "upgradeError" or "deviceUpgrading"
    std::string upgrade_status;
    std::string file_path;
    std::string color;
    std::string sha;            // SHA-256 text of the package
    std::string headset_serial; // the headset behind a base or adapter
    int32_t percentage = 0;     // download or reboot progress, 0 to 100
    bool upgrade_available = false;
    bool bt_hid_upgradable = false;
    std::string unavailable_reason; // empty when an upgrade is available
};

// Payload of a multi-device upgrade event.
struct accessories_multi_upgrade {
    std::string device_name;
    std::string model;
    std::string version; // empty in progress and reboot events
    // In upgrade-available events of the headset-with-base family, the headset's serial.
    std::string serial;
    std::string color; // empty in progress and reboot events
    std::string language_name;
    bool is_connected_by_wire = false; // "Wired" or "DECT Wireless"
    bool bt_hid_upgradable = false;
    int32_t percentage = 0;
    int32_t product_code = 0; // 0 where the event carries none
};

// The result of checking a local firmware file the user chose for a device.
enum class VersionValidationResult : int32_t {
    Valid = 1,             // the host offers the file to the plug-in
    SameVersion = 2,       // the file holds the version already installed
    FileUnreadable = 3,    // cannot be opened, or its version cannot be read
    FormatMismatch = 4,    // the version does not have the model's shape
    InvalidLength = 5,     // shorter than 5 or longer than 15 characters
    InvalidCharacters = 6, // bad characters, unknown device, or a model without local upgrade
};

// Payload of the single-device upgrade status event.
struct accessory_upg_status {
    std::string serial;
    std::string version;
    bool upgrade_available = false;
    // 0 nothing holds the upgrade back (the only code that enables the upgrade button); 1 and 2
    // show a banner with the reason; 5 hides the button and shows a separate status text.
    int32_t block_code = 0;
    std::string local_file_version; // empty when no local file was chosen
    VersionValidationResult validation_result{};
};

// One parsed setting of a device, as the settings list text describes it.
struct setting_record {
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t multiple_of = 0;
    int32_t mode = -1;      // -1 when the setting names no display mode
    int32_t value_type = 0; // 1 integer, 2 boolean, 3 string, 0 otherwise
    std::string id;         // the setting key, such as "Audio.Sidetone"
    std::string display_name;
    std::string display_group;
    std::string display_type;
    std::string current;
    std::string default_value;
    // 0 a reset needs a reboot, 5 automatic mode disabled, 6 shown greyed out; the accessory cache
    // adds 3 or 4 to language settings.
    std::vector<int32_t> hints;
    // ("leftEar" | "rightEar" | "chargingCase", level) unpacked from a packed battery value.
    std::vector<std::pair<std::string, int32_t>> battery_levels;
    std::vector<std::string> options;
    std::string auto_current;
    std::string auto_default;
    std::string auto_display_type;
    std::string hint_display_type;
    std::string hint_id;
    std::string description_value;
    std::string display_value;
    // The plug-in wrote a change of this setting and the accessory has not answered it yet:
    // `current` is still the value from before the change.
    bool awaiting_answer = false;
};

// One device as the accessory cache describes it. A base or adapter entry puts its serial in
// `device_id`/`serial` and its model in `product`/`device_name`.
struct AccessoryInfoRecord {
    std::string device_id;
    std::string product;
    std::string device_name;
    std::string serial;
    std::string version;
    std::string color;
    std::string locale;
    // The cache and the view models give the extra members their meaning; the records only carry
    // them unchanged between the two.
    std::string extra_text;
    int32_t connection_kind = 0; // 1 wired, 2 through a USB adapter, 3 Bluetooth, 4 DECT, 0 unknown
    bool privacy = false;
    bool log_collectable = false;
    bool extra_flag = false;
    int32_t extra_number = 0;
    std::array<std::string, 4> extra_texts;
};

// The settings of one device; an empty `settings` list is valid (a removed device carries one).
struct setting_array {
    std::vector<setting_record> settings; // in the order the settings list was parsed
    AccessoryInfoRecord device;
};

struct device_list {
    std::vector<AccessoryInfoRecord> devices;
};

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

namespace events {

// First argument of the settings delegate. The core fires 2, 3, 6, 7 and 8; the settings view
// model reads the device list for 1 like 7, and the settings for 4 and 5 like 3.
enum class AccessoriesSettingEvent : int32_t {
    None = 0,
    DeviceListChanged = 1,
    PrivacyChanged = 2,   // `device` holds the new privacy flag
    SettingsChanged = 3,  // the settings are ready or changed
    SettingsAdded = 4,
    SettingsRemoved = 5,
    ChannelChanged = 6,   // the device's firmware channel changed
    ColorChanged = 7,     // with a device list holding the device
    DeviceRemoved = 8,    // `device` names the removed device; no settings, empty device list
};

// First argument of the multi-device upgrade delegate. 0 and 12 to 15 are the accessory cache's
// own codes for its per-device upgrade entries; the cache names them and they travel as values.
enum class AccessoriesMultiUpdateEvent : int32_t {
    None = 0,
    UpgradeAvailable = 2,        // the device's locale is known and equals its package's
    DownloadProgress = 3,
    Rebooting = 4,               // progress in `percentage`
    UpgradeSuccess = 5,
    UpgradeError = 6,
    UpgradeInterrupted = 7,
    DeviceRemoved = 8,           // removed before its upgrade started, and the upgrade was not delayed
    DeviceUpgrading = 9,
    CloseWindow = 10,
    UpgradeAvailableOtherLocale = 11, // the device's locale is empty or differs from its package's
    UpgradeCancelled = 16, // only `serial` is set
};

} // namespace events
