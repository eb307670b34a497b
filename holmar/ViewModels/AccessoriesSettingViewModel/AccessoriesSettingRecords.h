#pragma once

// The values the accessory settings view model hands to the pages. Plain copyable records: the
// pages receive them by value, also through queued signals, and never see the core's records.

#include <cstdint>
#include <string>
#include <vector>

namespace holmar::viewModels {

// One part of a setting that reports per part, such as the battery of the left ear.
struct SettingSubValue {
    std::string name; // "leftEar", "rightEar", "chargingCase"
    int32_t value = 0;
};

struct SettingHintEntry {
    std::string key;
    std::string label;
    std::string value;
};

// One device setting as the pages show it.
struct AccessoriesSettingItem {
    std::string name; // the setting key, such as "Camera.Zoom"
    std::string currentValue;
    int32_t maxValue = -1;
    int32_t minValue = -1;
    int32_t valueStepSize = 1;
    int32_t mode = -1;
    std::string defaultValue;
    std::vector<std::string> possibleValues; // in the device's order
    // 0 a reset reboots the device, 5 automatic mode disabled, 6 greyed out; 1 to 4 pass through.
    std::vector<int32_t> attributes;
    std::vector<SettingSubValue> subValues;
    std::string autoCurrentValue;
    std::string autoDefaultValue;
    std::string autoDisplayType;
    std::string displayName;
    std::string displaySubtitle;
    std::string displayGroup; // "Display", "Camera", "Audio", "Sensors", "General", "Audible", ...
    std::string displayGroupTitle;
    std::string displayGroupDescription;
    std::string displayGroupIcon;
    std::string sectionName; // "Calls", "General", "Language", "Mute" or empty
    std::string sectionTitle;
    std::string displayType;
    int32_t valueTypeCode = 0; // 1 integer, 2 boolean, 3 string, 0 none
    std::string valueType;     // "integer", "boolean", "string" or empty
    // Same length: a gesture's label beside its description.
    std::vector<std::string> gestureLabels;
    std::vector<std::string> gestureDescriptions;
    std::string hintDisplayType;
    std::string hintKey;
    std::string hintDescription;
    std::string hintValue;
    std::vector<SettingHintEntry> hintEntries; // never filled by the view model
    // A change of the setting was written and the accessory has not answered it yet;
    // `currentValue` is what the accessory held before.
    bool awaitingAnswer = false;
};

struct SettingChangeValue {
    std::string key;      // the pages send "value"
    std::string value;    // "true"/"false", a decimal number or free text
    std::string typeName; // the pages send an empty text
    int32_t kind = 0;     // 1 integer, 2 boolean, 3 string
};

// A change a page asks for.
struct SettingChange {
    std::string name; // the setting key
    std::vector<SettingChangeValue> values;
};

// One accessory card.
struct AccessoryDisplayInfo {
    std::string displayName;
    std::string model;
    std::string deviceName;
    std::string serial;
    std::string firmwareVersion;
    std::string colour;
    std::string auxiliaryText;
    int32_t connectionKind = 0; // 1 Wired, 2 USB HD adapter, 3 Bluetooth, 4 DECT Wireless, 0 other
    bool privacyEnabled = false;
    bool coreDeviceFlag = false;
    bool hasAdapter = false; // connected through a USB HD adapter
    int64_t adapterConnectionKind = 0;
    std::string adapterName;
    std::string adapterModel;
    std::string adapterFirmwareVersion;
    std::string adapterSerial;
};

// The payload of every setting event of the core.
struct AccessoriesAdvSettingAlertModel {
    std::string serial;        // first text of the event's device summary
    std::string summarySerial; // serial text of the device summary
    std::vector<AccessoriesSettingItem> settings;
    bool privacyEnabled = false;
    std::vector<AccessoryDisplayInfo> accessories;
    int32_t event = 0; // the setting event code, 0 to 8
};

// The firmware-upgrade presentation of one accessory; the colours are style names.
struct AccessoryUpgStatusAlertModel {
    std::string serial;
    std::string upgStatusText;
    std::string upgStatusTextColor;
    std::string bannerText;
    std::string upgButtonText;
    std::string localUpgStatusText;
    std::string localUpgStatusTextColor;
    bool upgBtnVisible = false;
    bool upgBtnEnabled = false;
    bool bannerVisible = false;
    bool localSelBtnVisible = true;
    bool localSelBtnEnabled = true;
    bool localUpgBtnVisible = false;
    bool localUpgBtnEnabled = false;
};

// Declared for the callback's first operation, which nothing sends.
struct AccessoriesSettingAlertModel {
    std::string text1;
    std::string text2;
    std::string text3;
    std::string text4;
    std::string text5;
    std::string text6;
    int64_t value = 0;
};

struct CameraPresetValue {
    std::string settingName;
    std::string value;
    std::string valueType;
};

// One camera position preset; the first of a list is the default.
struct AccessoriesPresetOptionItem {
    std::string name;
    std::vector<CameraPresetValue> values;
};

enum class CameraPresetAction : int32_t {
    Add = 0,
    Remove = 1,
    RemoveAll = 2,
    Rename = 3,
    SetDefault = 4,
    UpdatePosition = 5,
};

struct AccessoryConfirmTexts {
    int32_t kind = 0;
    std::string title;
    std::string message;
    std::string detail;
    std::string primaryButtonText;
    std::string secondaryButtonText;
    int32_t result = 0;
};

// Every text the accessory pages take from the view model, in the current language.
struct AccessorySettingTexts {
    std::string cameraControlTitle;
    std::string cameraPresetsLabel;
    std::string addPresetButton;
    std::string resetPositionButton;
    std::string presetsTooltip;
    std::string selectPresetPlaceholder;
    std::string presetHeader;
    std::string saveAsTitle;
    std::string customPresetPlaceholder;
    std::string editNameAction;
    std::string saveButton;
    std::string cancelButton;
    std::string presetActiveNotice;
    std::string presetRemovedNotice;
    std::string maxPresetsNotice;
    std::string updateToCurrentPositionAction;
    std::string setAsDefaultAction;
    std::string presetDefaultNotice;
    std::string removeAction;
    std::string bestOverviewNotice4K;
    std::string bestOverviewNotice;
    std::string cameraInfoTitle;
    std::string microphoneTitle;
    std::string mediaTitle;
    std::string cameraManufacturerLabel;
    std::string cameraNameLabel;
    std::string cameraModelLabel;
    std::string cameraSerialLabel;
    std::string cameraConnectionLabel;
    std::string batteryLabel;
    std::string languageLabel;
    std::string cameraFirmwareLabel;
    std::string adapterInfoTitle;
    std::string manufacturerLabel;
    std::string nameLabel;
    std::string modelLabel;
    std::string serialLabel;
    std::string firmwareLabel;
    std::string resetAllTitle;
    std::string resetButton;
    std::string selectAccessoryTitle;
    std::string shutterClosedNotice;
    std::string advancedSettingsTitle;
    std::string imageTitle;
    std::string cameraTitle;
    std::string headsetInfoTitle;
    std::string earbudsInfoTitle;
    std::string resetAllMessage;
    std::string resetRebootMessage;
    std::string rebootNotice;
    std::string multifunctionButtonHelp;
    std::string assistantButtonHelp;
    std::string languageHelp;
    std::string languageUsbRequired;
    std::string languageDisconnectAdapter;
    std::string voiceOption;
    std::string toneOption;
    std::string noneOption;
    std::string voiceEqualizerOption;
    std::string musicOption;
    std::string cinemaOption;
    std::string warmestOption;
    std::string warmerOption;
    std::string warmOption;
    std::string defaultOption;
    std::string brightOption;
    std::string brighterOption;
    std::string brightestOption;
    std::string musicButtonOption;
    std::string assistantOption;
    std::string offOption;
    std::string lowOption;
    std::string mediumOption;
    std::string highOption;
    std::string adaptiveOption;
    std::string hoursLeftTemplate;
    std::string oneHourLeft;
    std::string lessThanHourLeft;
    std::string charging;
    std::string chargingPercentTemplate;
    std::string imagePresetsTitle;
    std::string imagePresetsSubtitle;
    std::string imagePresetNatural;
    std::string imagePresetVibrant;
    std::string imagePresetCustom;
    std::string betaTestTitle;
    std::string betaFirmwareCaption;
    std::string betaDescription;
    AccessoryConfirmTexts resetAllConfirm;
    AccessoryConfirmTexts resetPageConfirm;
    AccessoryConfirmTexts resetAllRebootConfirm;
    AccessoryConfirmTexts resetPageRebootConfirm;
    AccessoryConfirmTexts factoryResetConfirm;
    AccessoryConfirmTexts adapterFactoryResetConfirm;
    AccessoryConfirmTexts languageChangeConfirm;
};

} // namespace holmar::viewModels
