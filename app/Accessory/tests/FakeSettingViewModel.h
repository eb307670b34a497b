/*
 * Queries read the public maps and fields at the moment of the call, so a test can change them
 * between two calls and the next answer follows. Commands append to one shared list and change
 * nothing else: after startUpgrade, for example, getUpgradeStatus still answers what the test put
 * there. No command tells the listeners anything. The list and the maps have no lock, so a test
 * reads them only once a call made on another thread is known to be over.
 */
#pragma once

// A settings view model that answers from fields the test fills and records every command the
// pages send, in order.

#include "holmar/ViewModels/AccessoriesSettingViewModel/IAccessoriesSettingViewModel.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace accessory_testing {

// One shape serves all commands, and a command fills only what it carries. The other fields keep
// their defaults, so after startUpgrade both vectors are empty.
struct RecordedCall {
    std::string operation; // "setAccessorySetting", "setAccessorySettings", "resetAccessorySettingList", ...
    std::string serial;
    // The single-setting command stores its change as a list of one, so tests read both forms
    // alike.
    std::vector<holmar::viewModels::SettingChange> changes;
    // The meaning depends on the operation: setting names for a list reset, otherwise one entry
    // such as a locale, a path or a channel word.
    std::vector<std::string> keys;
    // Copied from the argument by the two setting commands; false for other operations says
    // nothing.
    bool final = false;
};

class FakeSettingViewModel : public holmar::viewModels::IAccessoriesSettingViewModel {
public:
    using Item = holmar::viewModels::AccessoriesSettingItem;

    // Accessories by the serial they answer to (their own or their adapter's).
    std::map<std::string, holmar::viewModels::AccessoryDisplayInfo> infos;
    // A serial with no entry makes getAccessoryState answer false, while an entry with an empty
    // list answers true and adds no items.
    std::map<std::string, std::vector<Item>> states;
    // An entry is handed out whole, so the test must fill in its serial itself.
    std::map<std::string, holmar::viewModels::AccessoryUpgStatusAlertModel> upgrades;
    holmar::viewModels::AccessorySettingTexts texts = defaultTexts();
    // In the order the calls arrived. An append can move the elements, so a reference to one must
    // not be kept across another command.
    std::vector<RecordedCall> calls;
    // What the update-channel queries answer, for every accessory.
    bool betaChannel = false;
    // Independent of betaChannel and of the recorded commands: setFirmwareChannel with beta set
    // changes neither field.
    bool stableChannelOnly = true;
    std::string channelSource = "local";
    std::string channel = "Stable";

    // Sets only the texts named here; the others stay as the struct's own defaults leave them.
    static holmar::viewModels::AccessorySettingTexts defaultTexts()
    {
        holmar::viewModels::AccessorySettingTexts t;
        t.saveButton = "Save";
        t.cancelButton = "Cancel";
        t.microphoneTitle = "Microphone";
        t.mediaTitle = "Media";
        t.cameraInfoTitle = "Camera info";
        t.headsetInfoTitle = "Headset info";
        t.adapterInfoTitle = "USB Adapter info";
        return t;
    }

    // Fills the two fields common to all commands; the callers add the rest through the reference
    // that emplace_back returns.
    static RecordedCall call(const std::string& operation, const std::string& serial)
    {
        RecordedCall c;
        c.operation = operation;
        c.serial = serial;
        return c;
    }

    void initialize() override {}
    void resetAccessorySettings(const std::string& serial) override { calls.push_back(call("resetAccessorySettings", serial)); }
    bool isBetaChannel(const std::string&) override { return betaChannel; }
    // Recorded with "beta" or "stable" as its only key.
    void setFirmwareChannel(const std::string& serial, bool beta) override
    {
        auto& c = calls.emplace_back(call("setFirmwareChannel", serial));
        c.keys = {beta ? "beta" : "stable"};
    }
    bool isStableChannelOnly(const std::string&) override { return stableChannelOnly; }
    std::string getUpgradeChannelSource(const std::string&) override { return channelSource; }
    std::string getUpgradeChannel(const std::string&) override { return channel; }
    void resetAccessorySettingList(const std::string& serial, const std::vector<std::string>& names) override
    {
        auto& c = calls.emplace_back(call("resetAccessorySettingList", serial));
        c.keys = names;
    }
    void refreshAccessories() override {}
    bool hasPendingChanges() override { return false; }
    // The lookup by id finds nothing and leaves the vector as it was; only the lookup by serial
    // uses the states map.
    bool getAccessoryStateById(const std::string&, std::vector<Item>&) override { return false; }
    bool getAccessoryState(const std::string& serial, std::vector<Item>& items) override
    {
        const auto found = states.find(serial);
        if (found == states.end()) {
            return false;
        }
        // Appends, so items already in the caller's vector stay in front of the new ones.
        items.insert(items.end(), found->second.begin(), found->second.end());
        return true;
    }
    void setAccessorySetting(const std::string& serial, const holmar::viewModels::SettingChange& change,
                             bool final) override
    {
        auto& c = calls.emplace_back(call("setAccessorySetting", serial));
        c.changes = {change};
        c.final = final;
    }
    void setAccessorySettings(const std::string& serial, const std::vector<holmar::viewModels::SettingChange>& changes,
                              bool final) override
    {
        auto& c = calls.emplace_back(call("setAccessorySettings", serial));
        c.changes = changes;
        c.final = final;
    }
    void setAccessoryLocale(const std::string& serial, const std::string& locale) override
    {
        auto& c = calls.emplace_back(call("setAccessoryLocale", serial));
        c.keys = {locale};
    }
    void getAccessoryList(std::vector<holmar::viewModels::AccessoryDisplayInfo>&) override {}
    void getAccessoryInfo(const std::string& serial, holmar::viewModels::AccessoryDisplayInfo& info) override
    {
        const auto found = infos.find(serial);
        // An unknown serial overwrites the caller's struct with an empty one, so nothing from an
        // earlier lookup survives in it.
        info = found == infos.end() ? holmar::viewModels::AccessoryDisplayInfo{} : found->second;
    }
    holmar::viewModels::AccessorySettingTexts getSettingTexts() override { return texts; }
    std::vector<holmar::viewModels::AccessoriesPresetOptionItem> getCameraPresets(const std::string&) override
    {
        return {};
    }
    // Recorded with the action's number as its only key.
    std::vector<holmar::viewModels::AccessoriesPresetOptionItem> updateCameraPresets(
        holmar::viewModels::CameraPresetAction& action, const std::string& serial,
        holmar::viewModels::AccessoriesPresetOptionItem, std::string, std::string) override
    {
        // The action comes in by reference but is left unchanged, and the remaining arguments are
        // not recorded.
        auto& c = calls.emplace_back(call("updateCameraPresets", serial));
        c.keys = {std::to_string(static_cast<int>(action))};
        return {};
    }
    holmar::viewModels::AccessoryUpgStatusAlertModel getUpgradeStatus(const std::string& serial) override
    {
        const auto found = upgrades.find(serial);
        // The answer for a serial without an entry: a default status that still carries the serial
        // asked for.
        holmar::viewModels::AccessoryUpgStatusAlertModel status;
        status.serial = serial;
        return found == upgrades.end() ? status : found->second;
    }
    void startUpgrade(const std::string& serial) override { calls.push_back(call("startUpgrade", serial)); }
    // Recorded with the path as its only key; accepted unless localFileCheck answers. The pages
    // call it off the GUI thread: the call is recorded before the answer is posted back.
    std::function<int(const std::string& serial, const std::string& filePath)> localFileCheck;
    int selectLocalFile(const std::string& serial, const std::string& filePath) override
    {
        // The record is complete before localFileCheck runs, so a check that blocks or looks at
        // the list already finds this call there.
        auto& c = calls.emplace_back(call("selectLocalFile", serial));
        c.keys = {filePath};
        return localFileCheck ? localFileCheck(serial, filePath) : 1;
    }
    bool upgradeFromLocalFile(const std::string& serial) override
    {
        calls.push_back(call("upgradeFromLocalFile", serial));
        return true;
    }
    void cancelUpgrade(const std::string& serial) override { calls.push_back(call("cancelUpgrade", serial)); }

    // An accessory answering to its own serial.
    void addAccessory(const std::string& serial, const std::string& model, const std::string& name,
                      const std::string& version = "1.0.0", const std::string& colour = "")
    {
        holmar::viewModels::AccessoryDisplayInfo info;
        info.serial = serial;
        info.model = model;
        info.deviceName = name;
        info.firmwareVersion = version;
        info.colour = colour;
        // Adding the same serial again replaces the earlier entry. For an accessory that answers
        // to its adapter's serial, a test writes to the map directly.
        infos[serial] = info;
    }
};

// One setting of a group as the view model hands it out.
inline holmar::viewModels::AccessoriesSettingItem settingItem(const std::string& key, const std::string& group,
                                                             const std::string& value = "1",
                                                             std::vector<int32_t> attributes = {})
{
    // The group's texts are derived from its key: "audio" gives "audio title", "audio description"
    // and the icon "audio-bold".
    holmar::viewModels::AccessoriesSettingItem item;
    item.name = key;
    item.currentValue = value;
    item.displayGroup = group;
    item.displayGroupTitle = group + " title";
    item.displayGroupDescription = group + " description";
    item.displayGroupIcon = group + "-bold";
    item.attributes = std::move(attributes);
    return item;
}

} // namespace accessory_testing
