#pragma once

// What the multi-device upgrade tests share: a view model that records the calls the windows make
// and notifies as the real one does: from a device thread, or synchronously on the caller's
// thread while it closes the session.

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/IAccessoriesMultiUpgradeViewModel.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace multi_upgrade_testing {

using namespace holmar::viewModels;

class RecordingMultiUpgradeViewModel : public IAccessoriesMultiUpgradeViewModel {
public:
    void initialize() override {}
    bool getUpgradeDetails(const std::string&, std::string&, std::string&, std::string&, std::string&, std::string&,
                           std::string&) override
    {
        return false;
    }
    bool isUpgradeInProgress() override { return false; }
    void onPreAlertMenuAction(PreAlertMenuActionType type) override
    {
        record("menu:" + std::to_string(static_cast<int>(type)));
    }
    // As the real view model: it declines the offer and closes both windows at once, on the
    // calling thread, before this call returns.
    void closeUpgradeSession() override
    {
        record("close");
        fireNotification([](auto listener) { listener->onPreAlertClosed(); });
        fireNotification([](auto listener) { listener->onAlertClosed(); });
    }
    void startUpgrade() override { record("start"); }
    void selectAccessory(const std::string& serial, bool checked) override
    {
        record("select:" + serial + ":" + (checked ? "1" : "0"));
    }
    void toggleSelectAll() override { record("selectAll"); }
    void upgradeSelectedAccessories() override { record("upgrade"); }
    int32_t getUpgradePercentage(const std::string&) override { return -1; }
    void onAccessoriesMultiUpgradeEvent(events::AccessoriesMultiUpdateEvent, const accessories_multi_upgrade&) override
    {
    }

    // Runs the notification on a thread of its own, as the device plug-in's thread delivers them.
    template <typename Call>
    void notifyFromDeviceThread(Call call)
    {
        std::thread([this, call] { fireNotification(call); }).join();
    }

    std::vector<std::string> calls()
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }
    size_t listenerCount() { return getCallbacks().size(); }

private:
    void record(std::string call)
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back(std::move(call));
    }

    std::mutex mMutex;
    std::vector<std::string> mCalls; // guarded by mMutex
};

inline AccessoriesMultiUpgAlertItem makeRow(const std::string& serial, const std::string& name, bool checked = true)
{
    AccessoriesMultiUpgAlertItem item(serial, "varen-" + serial, name);
    item.upgradeSubtitleText = "Update available";
    item.upgradeSubtitleTextColor = "label-secondary-text";
    item.isChecked = checked;
    item.showIsChecked = true;
    return item;
}

inline AccessoriesMultiUpgPreAlertModel makePrompt(const std::string& title, bool withMenu = true)
{
    AccessoriesMultiUpgPreAlertModel model;
    model.accToUpgImage = "accessory-multiple-avatar";
    model.accToUpgTitleText = title;
    model.accToUpgSubtitleText = "Firmware updates are available for 3 accessories.";
    model.primaryBtn = AccessoriesMultiUpgButton("Update now");
    model.secondaryBtn = AccessoriesMultiUpgButton("Later");
    if (withMenu) {
        model.menuInfoList = {{PreAlertMenuActionType::RemindLater, "Remind me later"},
                              {PreAlertMenuActionType::DisableAutoUpdate, "Disable auto update"},
                              {PreAlertMenuActionType::DoNotRemindAgain, "Don't remind me again"}};
    }
    return model;
}

inline AccessoriesMultiUpgAlertModel makeWindow(const std::vector<AccessoriesMultiUpgAlertItem>& rows)
{
    AccessoriesMultiUpgAlertModel model;
    model.items = rows;
    model.banner = {"info-circle-regular", "The accessories restart when their update ends.", "label-primary-text",
                    "modal-secondary-background", true};
    model.continueBtn = AccessoriesMultiUpgButton("Continue");
    model.selDeselBtn = AccessoriesMultiUpgButton("Deselect all");
    return model;
}

} // namespace multi_upgrade_testing
