#pragma once

#include "Services/FeatureSettings/FeatureSettingEntry.h"
#include "Utilities/AsyncQueue.h"
#include "Utilities/NotificationHelper.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Listener of the feature settings manager. Listeners may register; this system fires nothing.
class IFeatureSettingsCallback {
public:
    virtual ~IFeatureSettingsCallback();
};

// Every feature toggle and named setting of the running program: a text value under a text
// name, tagged with its source (FeatureSettingSource). The core framework, the stores and the
// other subsystems read and write them through this interface.
class IFeatureSettingsManager : public NotificationHelper<IFeatureSettingsCallback> {
public:
    using NameValue = std::pair<std::string, std::string>;
    using ToggleCommand = std::pair<NameValue, int32_t>;
    using CompletionCallback = std::function<void(int)>;
    using SettingValueCallback = std::function<void(const std::string&)>;
    using ToggleTable = std::map<std::string, FeatureSettingEntry>;

    ~IFeatureSettingsManager() override;

    void onCallbackExpired(std::weak_ptr<IFeatureSettingsCallback> callback) override {}

    // Listens for the network event "featureToggle_update".
    virtual void registerForToggleUpdates() = 0;
    virtual void clearToggles() = 0;
    // The stored rows have been handed over.
    virtual void markSettingsLoaded() = 0;
    virtual bool areSettingsLoaded() = 0;
    // ((name, value), source) of a debug toggle command; nothing when the text is not one.
    virtual std::optional<ToggleCommand> parseToggleCommand(const std::string& command) = 0;
    // (true, value) for a known toggle, else (false, ""); counts no access.
    virtual std::pair<bool, std::string> getToggle(const std::string& name) = 0;
    virtual ToggleTable getToggles() = 0;
    virtual void applyToggleCommand(const std::string& command) = 0;
    virtual void setToggle(const std::string& name, const std::string& value, int32_t source,
                           CompletionCallback callback, bool persist, TASK_URGENCY urgency) = 0;
    // The values are visible to readers when the call returns; they are stored as the source says.
    virtual void setToggles(const std::vector<NameValue>& values, int32_t source, CompletionCallback callback,
                            bool persist, TASK_URGENCY urgency) = 0;
    // Every toggle is written to the user store.
    virtual void writeTogglesToDatabase() = 0;
    // setToggle with the name prefixed by "qml-" when `qml` is set, else by "desktop-".
    virtual void setPrefixedToggle(const std::string& name, const std::string& value, int32_t source,
                                   CompletionCallback callback, bool persist, TASK_URGENCY urgency, bool qml) = 0;
    // "" when absent.
    virtual std::string getOrgSetting(const std::string& name) = 0;
    // "" when absent; counts one access of a known name.
    virtual std::string getSettingValue(const std::string& name, SettingValueCallback callback = {}) = 0;
    virtual bool isPolicyFeatureEnabled(int feature) = 0;
    virtual bool isFileUploadAllowed() = 0;
    virtual bool isFileDownloadAllowed() = 0;
    virtual std::map<std::string, int32_t> parseIntegerMap(const std::string& text) = 0;
    virtual std::string formatIntegerMap(const std::map<std::string, int32_t>& values) = 0;
    virtual void clearStoredText() = 0;
    virtual std::string getStoredText() = 0;
    // "G" or "PG".
    virtual std::string getGiphyRating() = 0;
};

class IFeatureSettingsWriter {
public:
    virtual ~IFeatureSettingsWriter();
    // Replaces organisation values.
    virtual void saveOrgSettings(const std::vector<std::pair<std::string, std::string>>& values, bool persist) = 0;
    virtual void reservedWriterOperation() = 0;
};
