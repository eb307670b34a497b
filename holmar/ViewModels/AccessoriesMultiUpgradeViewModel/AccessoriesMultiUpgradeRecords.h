#pragma once

// What the multi-device upgrade view model hands to the prompt and the alert window, and its own
// bookkeeping of the accessories in the current batch. Plain copyable values.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace holmar::viewModels {

// The coloured message strip of a window; colours are theme tokens.
struct AccessoriesMultiUpgBanner {
    std::string image;
    std::string text;
    std::string textColor;
    std::string background;
    bool visible = true;

    void reset() { *this = AccessoriesMultiUpgBanner(); }
    bool operator==(const AccessoriesMultiUpgBanner&) const = default;
};

struct AccessoriesMultiUpgButton {
    std::string text;
    bool visible = true;
    bool enable = true;

    AccessoriesMultiUpgButton() = default;
    explicit AccessoriesMultiUpgButton(std::string caption) : text(std::move(caption)) {}
    void reset() { *this = AccessoriesMultiUpgButton(); }
    bool operator==(const AccessoriesMultiUpgButton&) const = default;
};

// One accessory row of the alert window, identified by its serial.
struct AccessoriesMultiUpgAlertItem {
    std::string serial;
    std::string imageSource;
    std::string modelName;
    std::string upgradeSubtitleText;
    std::string upgradeSubtitleTextColor;
    int32_t upgradePercentage = 0;
    bool showPercentage = false;
    bool isChecked = true;
    bool showIsChecked = false;

    AccessoriesMultiUpgAlertItem() = default;
    AccessoriesMultiUpgAlertItem(std::string serial_, std::string image, std::string name)
        : serial(std::move(serial_)), imageSource(std::move(image)), modelName(std::move(name))
    {
    }
    // Rows are the same row when their serials are.
    bool operator==(const AccessoriesMultiUpgAlertItem& other) const { return serial == other.serial; }
};

struct AccessoriesMultiUpgAlertModel {
    std::vector<AccessoriesMultiUpgAlertItem> items; // in the order the accessories were added
    AccessoriesMultiUpgBanner banner;
    AccessoriesMultiUpgButton continueBtn;
    AccessoriesMultiUpgButton selDeselBtn;

    void reset() { *this = AccessoriesMultiUpgAlertModel(); }
    bool operator==(const AccessoriesMultiUpgAlertModel&) const = default;
};

enum class PreAlertMenuActionType : int32_t {
    RemindLater = 1,
    DisableAutoUpdate = 2,
    DoNotRemindAgain = 3,
};

struct PreAlertMenuInfo {
    PreAlertMenuActionType type = PreAlertMenuActionType::RemindLater;
    std::string text;

    bool operator==(const PreAlertMenuInfo&) const = default;
};

// The small prompt that announces the offered upgrades.
struct AccessoriesMultiUpgPreAlertModel {
    std::string accToUpgImage; // a picture stem, or "accessory-multiple-avatar" for several
    std::string accToUpgTitleText;
    std::string accToUpgSubtitleText;
    AccessoriesMultiUpgBanner banner{{}, {}, {}, {}, false};
    AccessoriesMultiUpgButton primaryBtn;
    AccessoriesMultiUpgButton secondaryBtn; // opens the menu
    std::vector<PreAlertMenuInfo> menuInfoList;
    int32_t upgradePercentage = 0;
    bool showPercentage = false;

    void reset() { *this = AccessoriesMultiUpgPreAlertModel(); }
    bool operator==(const AccessoriesMultiUpgPreAlertModel&) const = default;
};

// The state of the whole batch and of each accessory in it.
enum class AccMultiUpgStatus : int32_t {
    Idle = 0,
    Available = 1,
    Rebooting = 2, // an accessory's status only
    InProgress = 3,
    Success = 4,
    DeviceBusyFail = 5, // another application is upgrading it
    Fail = 6,
};

struct AccessoryUpgradeEntry {
    std::string model; // as the core reports it
    std::string version;
    AccMultiUpgStatus status = AccMultiUpgStatus::Idle;
    int32_t upgradeMinutes = 0;
    bool isConnectedByWire = false;
    bool btHidUpgradable = false;
    // The offer is a language update; asked of the core when the accessory was offered.
    bool languageUpdate = false;
};

struct AccessoryUpgradeList {
    std::unordered_map<std::string, AccessoryUpgradeEntry> entries; // by serial
    AccMultiUpgStatus status = AccMultiUpgStatus::Idle;
    int32_t maxUpgradeMinutes = 0; // over the checked rows, while the alert window is in selection
    bool noneSelected = false;

    void reset() { *this = AccessoryUpgradeList(); }
};

} // namespace holmar::viewModels
