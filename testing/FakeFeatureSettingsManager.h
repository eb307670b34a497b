/*
 * Serves settings from two in-memory tables, one for organisation sources and one for the rest,
 * with one mutex over both and over the loaded flag. The single-value setters funnel into
 * setToggles, which picks the table by source and then answers the completion on the calling
 * thread. Reads take separate paths: getToggle and getSettingValue see only the ordinary table,
 * getOrgSetting only the organisation one. Reads through getSettingValue are counted per entry, so
 * a test can check that a setting was consulted.
 */
#pragma once

#include "Services/FeatureSettings/IFeatureSettingsManager.h"

#include <mutex>

namespace testing_support {

// Feature settings held in memory only, for tests of code that reads or writes settings through
// IFeatureSettingsManager. Organisation sources (8, 11) go to their own table, as in the real
// manager; nothing is ever stored.
class FakeFeatureSettingsManager : public IFeatureSettingsManager {
public:
    // Shortcut for test setup: local source, no completion and no persistence, through the same
    // path as a production call.
    void set(const std::string& name, const std::string& value)
    {
        setToggle(name, value, FeatureSettingSource::Local, {}, false, TASK_URGENCY_NORMAL);
    }

    int settingReads(const std::string& name)
    {
        std::lock_guard lock(mMutex);
        const auto found = mToggles.find(name);
        // Counts getSettingValue calls that found the entry; getToggle and getToggles leave the
        // count alone. Looking up with find keeps a question about an unknown name from creating
        // an entry.
        return found == mToggles.end() ? 0 : found->second.accessCount;
    }

    void registerForToggleUpdates() override {}
    void clearToggles() override
    {
        std::lock_guard lock(mMutex);
        // Organisation values and the loaded flag survive this call.
        mToggles.clear();
    }
    void markSettingsLoaded() override
    {
        std::lock_guard lock(mMutex);
        mLoaded = true;
    }
    bool areSettingsLoaded() override
    {
        std::lock_guard lock(mMutex);
        return mLoaded;
    }
    std::optional<ToggleCommand> parseToggleCommand(const std::string&) override { return std::nullopt; }
    std::pair<bool, std::string> getToggle(const std::string& name) override
    {
        std::lock_guard lock(mMutex);
        const auto found = mToggles.find(name);
        // The flag separates a missing setting from one stored as empty text, which
        // getSettingValue and getOrgSetting cannot do.
        return found == mToggles.end() ? std::pair<bool, std::string>{false, ""} : std::pair{true, found->second.value};
    }
    ToggleTable getToggles() override
    {
        std::lock_guard lock(mMutex);
        return mToggles;
    }
    void applyToggleCommand(const std::string&) override {}
    void setToggle(const std::string& name, const std::string& value, int32_t source, CompletionCallback callback,
                   bool persist, TASK_URGENCY urgency) override
    {
        // Takes no lock itself, because setToggles locks the non-recursive mutex.
        setToggles({{name, value}}, source, std::move(callback), persist, urgency);
    }
    void setToggles(const std::vector<NameValue>& values, int32_t source, CompletionCallback callback, bool persist,
                    TASK_URGENCY) override
    {
        {
            // The inner scope releases the mutex before the completion runs; a completion that
            // reads a setting back would otherwise deadlock.
            std::lock_guard lock(mMutex);
            for (const auto& [name, value] : values) {
                // One source applies to the whole batch, so it lands in one table. A repeated name
                // keeps its last value: a=1 followed by a=2 leaves 2.
                if (FeatureSettingSource::isOrganisation(source)) {
                    mOrganisation[name] = value;
                } else {
                    // Replaces the whole entry, so reads counted on the old one are lost. A test
                    // that counts reads should set the value first.
                    mToggles[name] = FeatureSettingEntry(name, value, source, persist);
                }
            }
        }
        if (callback) {
            // Runs once per batch, after all values are stored, and also for an empty batch.
            callback(0);
        }
    }
    void writeTogglesToDatabase() override {}
    void setPrefixedToggle(const std::string& name, const std::string& value, int32_t source,
                           CompletionCallback callback, bool persist, TASK_URGENCY urgency, bool qml) override
    {
        // The prefix becomes part of the stored name: "x" with qml set is kept as "qml-x",
        // otherwise as "desktop-x". Readers must ask for the prefixed name.
        setToggle((qml ? "qml-" : "desktop-") + name, value, source, std::move(callback), persist, urgency);
    }
    std::string getOrgSetting(const std::string& name) override
    {
        std::lock_guard lock(mMutex);
        const auto found = mOrganisation.find(name);
        return found == mOrganisation.end() ? "" : found->second;
    }
    // The callback is not kept, so a later change of the setting is not reported to the caller.
    std::string getSettingValue(const std::string& name, SettingValueCallback) override
    {
        std::lock_guard lock(mMutex);
        const auto found = mToggles.find(name);
        if (found == mToggles.end()) {
            return "";
        }
        // Only a hit counts; a read of a missing name returned above without leaving a trace.
        ++found->second.accessCount;
        return found->second.value;
    }
    bool isPolicyFeatureEnabled(int) override { return false; }
    bool isFileUploadAllowed() override { return true; }
    bool isFileDownloadAllowed() override { return true; }
    std::map<std::string, int32_t> parseIntegerMap(const std::string&) override { return {}; }
    std::string formatIntegerMap(const std::map<std::string, int32_t>&) override { return {}; }
    void clearStoredText() override {}
    std::string getStoredText() override { return {}; }
    std::string getGiphyRating() override { return "G"; }

private:
    std::mutex mMutex;
    ToggleTable mToggles;                             // guarded by mMutex
    std::map<std::string, std::string> mOrganisation; // guarded by mMutex
    bool mLoaded = false;                             // guarded by mMutex
};

} // namespace testing_support
