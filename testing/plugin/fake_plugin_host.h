/*
 * Stands in for the host side of the plug-in interface and turns the calls it gets into text lines
 * a test can search. Both fakes inherit ReportRecord, whose add files a line under a mutex and
 * wakes waiting tests, so reports may come from any thread. A test usually waits for a line with
 * waitFor and then reads the details through the filtering methods. Registrations are kept apart
 * from the lines, under a mutex of their own.
 */
#pragma once

// The host's configuration sink and call controller as the plug-in sees them: they record every
// report the plug-in makes, in order, and let a test wait for one that arrives on a plug-in thread.

#include "plugin_control/plugin_interfaces.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace plugin_fakes {

// Reports as text lines, e.g. "checkVersion type 1-2-3" or "deviceToUIChannel {...}".
class ReportRecord {
public:
    std::vector<std::string> lines() const
    {
        // Gives a copy made under the lock, so the test can walk it while plug-in threads go on
        // adding lines.
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // The lines that begin with prefix, in order.
    std::vector<std::string> starting(const std::string& prefix) const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> kept;
        // rfind from position 0 matches only at the start of the line, so a prefix that turns up
        // later in a report's text is not counted.
        std::copy_if(lines_.begin(), lines_.end(), std::back_inserter(kept),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        return kept;
    }

    // The bound only matters when the report never comes.
    bool waitFor(const std::string& part, std::chrono::milliseconds bound = std::chrono::seconds(5)) const
    {
        std::unique_lock lock(mutex_);
        // Looks for part anywhere in a line, and in the lines already there before it waits, so a
        // report that came before the call is found too. To wait for a second, equal report a test
        // must count lines instead. The lock is released while waiting, which lets add in.
        return changed_.wait_for(lock, bound, [&] {
            return std::any_of(lines_.begin(), lines_.end(),
                               [&](const std::string& line) { return line.find(part) != std::string::npos; });
        });
    }

protected:
    void add(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }

    // Mutable because the const readers lock it and wait on the condition.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_; // guarded by mutex_
};

class FakePluginConfig : public plugin_control::IPluginConfig, public ReportRecord {
public:
    void onDoNotDisturbChanged(bool enabled) override { add(std::string("onDoNotDisturbChanged ") + (enabled ? "1" : "0")); }
    void resetCompleted() override { add("resetCompleted"); }
    int checkNewVersionFirmware(const std::string& device_id, const std::string& version,
                                const std::string& name) override
    {
        // The report is filed before the answer is returned, so a test may see the line while the
        // plug-in's call is still under way.
        add("checkNewVersionFirmware " + device_id + "|" + version + "|" + name);
        return versionAnswer;
    }
    int checkVersion(const std::string& device_type, const std::string& version) override
    {
        add("checkVersion " + device_type + "|" + version);
        return 0;
    }
    int checkVersionAll() override
    {
        add("checkVersionAll");
        return 0;
    }
    void reportFirmwareUpgradeResult(int result) override
    {
        add("reportFirmwareUpgradeResult " + std::to_string(result));
    }
    void reportUpgradableResult(bool upgradable) override
    {
        add(std::string("reportUpgradableResult ") + (upgradable ? "1" : "0"));
    }
    void reportDownloadProgress(int percentage) override { add("reportDownloadProgress " + std::to_string(percentage)); }
    void reportLogFecthStatus(int status) override { add("reportLogFecthStatus " + std::to_string(status)); }
    void reportInventory(const std::map<std::string, std::string>&, const std::map<std::string, std::string>&) override
    {
        // Only the fact of the call is kept; the two maps are dropped.
        add("reportInventory");
    }
    void deviceToUIChannel(const std::string& json) override { add("deviceToUIChannel " + json); }

    // The JSON texts given to deviceToUIChannel.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> texts;
        // Works on the copy that starting returns, so the mutex is not held here and the order of
        // the messages is kept.
        for (const auto& line : starting("deviceToUIChannel ")) {
            texts.push_back(line.substr(std::string("deviceToUIChannel ").size()));
        }
        return texts;
    }

    // The messages whose "cmd" is cmd.
    std::vector<std::string> messagesWithCmd(const std::string& cmd) const
    {
        std::vector<std::string> kept;
        for (const auto& text : messages()) {
            // A plain text match, not a JSON parse: it needs "cmd":"x" without a space after the
            // colon, and it also finds a "cmd" nested deeper in the message.
            if (text.find("\"cmd\":\"" + cmd + "\"") != std::string::npos) {
                kept.push_back(text);
            }
        }
        return kept;
    }

    std::vector<int> upgradeResults() const
    {
        std::vector<int> results;
        for (const auto& line : starting("reportFirmwareUpgradeResult ")) {
            // The number was written by std::to_string, so stoi reads it back unchanged, negative
            // results included.
            results.push_back(std::stoi(line.substr(std::string("reportFirmwareUpgradeResult ").size())));
        }
        return results;
    }

    // What checkNewVersionFirmware returns. No lock guards it, so a test that changes it should do
    // so before plug-in threads can call.
    int versionAnswer = 7;
};

// Only device arrivals and removals become lines, and registrations have a list of their own; the
// call actions and special keys are ignored.
class FakeCallController : public plugin_control::IPluginCallController, public ReportRecord {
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
        // Registrations do not pass through add, so waitFor neither sees them nor is woken by
        // them; read them with registrations().
        std::lock_guard lock(registrationMutex_);
        registrations_.push_back(text);
    }
    void onDeviceAdded(const std::string& device_id, int vendor_id, int product_id, const std::string& vendor,
                       const std::string& model, const std::string& serial) override
    {
        add("onDeviceAdded " + describe(device_id, vendor_id, product_id, vendor, model, serial));
    }
    void onDeviceRemoved(const std::string& device_id, int vendor_id, int product_id, const std::string& vendor,
                         const std::string& model, const std::string& serial) override
    {
        add("onDeviceRemoved " + describe(device_id, vendor_id, product_id, vendor, model, serial));
    }
    void reserved1() override {}
    void reserved2() override {}
    void reserved3() override {}
    void onSpecialKey(const std::string&, const std::string&) override {}

    std::vector<std::string> registrations() const
    {
        std::lock_guard lock(registrationMutex_);
        return registrations_;
    }

private:
    static std::string describe(const std::string& device_id, int vendor_id, int product_id, const std::string& vendor,
                                const std::string& model, const std::string& serial)
    {
        // Joins the fields with bars in the order of the parameters, ids in decimal: id "d1",
        // vendor 1, product 26, "V", "M", "S" give "d1|1|26|V|M|S". An empty field still keeps its
        // bar, so positions do not shift.
        return device_id + "|" + std::to_string(vendor_id) + "|" + std::to_string(product_id) + "|" + vendor + "|" +
               model + "|" + serial;
    }

    mutable std::mutex registrationMutex_;
    std::vector<std::string> registrations_; // guarded by registrationMutex_
};

} // namespace plugin_fakes
