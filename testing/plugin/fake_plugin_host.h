#pragma once

// The host's configuration sink and call controller as the plug-in sees them: they record what
// the plug-in tells them.

#include "plugin_control/plugin_interfaces.h"

#include <mutex>
#include <string>
#include <vector>

namespace plugin_fakes {

class FakePluginConfig : public plugin_control::IPluginConfig {
public:
    void onDoNotDisturbChanged(bool) override {}
    void resetCompleted() override {}
    int checkNewVersionFirmware(const std::string&, const std::string&, const std::string&) override { return 0; }
    int checkVersion(const std::string&, const std::string&) override { return 0; }
    int checkVersionAll() override { return 0; }
    void reportFirmwareUpgradeResult(int result) override
    {
        std::lock_guard lock(mutex_);
        upgradeResults_.push_back(result);
    }
    void reportUpgradableResult(bool) override {}
    void reportDownloadProgress(int) override {}
    void reportLogFecthStatus(int) override {}
    void reportInventory(const std::map<std::string, std::string>&, const std::map<std::string, std::string>&) override {}
    void deviceToUIChannel(const std::string& json) override
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(json);
    }

    std::vector<std::string> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    std::vector<int> upgradeResults() const
    {
        std::lock_guard lock(mutex_);
        return upgradeResults_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_; // guarded by mutex_
    std::vector<int> upgradeResults_;   // guarded by mutex_
};

class FakeCallController : public plugin_control::IPluginCallController {
public:
    void answerCall(const std::string&, const std::string&) override {}
    void endCall(const std::string&, const std::string&) override {}
    void holdCall(const std::string&, const std::string&) override {}
    void resumeCall(const std::string&, const std::string&) override {}
    void rejectCall(const std::string&, const std::string&) override {}
    void muteCall(const std::string&, const std::string&, bool) override {}
    void unmuteCall(const std::string&, const std::string&, bool) override {}
    void onPluginRegistered(const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        registrations_.push_back(text);
    }
    void onDeviceAdded(const std::string&, int, int, const std::string&, const std::string&, const std::string&) override {}
    void onDeviceRemoved(const std::string&, int, int, const std::string&, const std::string&, const std::string&) override
    {
    }
    void reserved1() override {}
    void reserved2() override {}
    void reserved3() override {}
    void onSpecialKey(const std::string&, const std::string&) override {}

    std::vector<std::string> registrations() const
    {
        std::lock_guard lock(mutex_);
        return registrations_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> registrations_; // guarded by mutex_
};

} // namespace plugin_fakes
