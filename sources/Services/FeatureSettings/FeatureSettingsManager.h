#pragma once

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/FeatureSettings/IFeatureSettingsManager.h"
#include "Services/Network/INetworkManager.h"
#include "Utilities/Handle.h"
#include "Utilities/Overrideable.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace FeatureSettingsReport {

// Where the access report goes. By default it is logged at Private, and only when that level is
// enabled; tests put their own writer here.
extern dovra::overrideable<void(const std::string& reportText)> writer;

// How long after a toggle command the access report is written.
constexpr int64_t kReportDelayMs = 10000;
// Values of at least this many characters are left out of the report.
constexpr size_t kMaximumReportedValueLength = 20;

} // namespace FeatureSettingsReport

// Every feature toggle and named setting of the running program, held in memory and written
// through to the key/value tables of the stores according to the value's source
// (FeatureSettingSource). Also keeps the organisation values pushed by the cloud services,
// answers the policy questions built on them and reports which settings were read.
//
// Any thread may call it. The settings lock makes each table operation atomic; store writes run
// outside the lock, on the caller's thread for every source but the queued preference sources.
// The data warehouse, timer manager and network manager are looked up through the core framework
// at each use: the manager may be made during storage start-up, before the network manager
// exists.
class FeatureSettingsManager : public IFeatureSettingsManager,
                               public IFeatureSettingsWriter,
                               public network::INetworkManagerCallback,
                               public CoreFrameworkCallbackDefault,
                               public std::enable_shared_from_this<FeatureSettingsManager> {
public:
    // (name, value, access count), one row of the access report.
    using ReportRow = std::tuple<std::string, std::string, int32_t>;

    explicit FeatureSettingsManager(dovra::handle<ICoreFramework> coreFramework,
                                    dovra::handle<network::INetworkManager> networkManager = {});
    ~FeatureSettingsManager() override;

    void registerForToggleUpdates() override;
    void clearToggles() override;
    void markSettingsLoaded() override;
    bool areSettingsLoaded() override;
    std::optional<ToggleCommand> parseToggleCommand(const std::string& command) override;
    std::pair<bool, std::string> getToggle(const std::string& name) override;
    ToggleTable getToggles() override;
    // For the local debug surface only: a command sets any toggle, and "/set-toggle-local " and
    // "/set-toggle-server " commands are stored. Never feed it text that came from outside the
    // machine (cloud notifications, devices, web pages).
    void applyToggleCommand(const std::string& command) override;
    void setToggle(const std::string& name, const std::string& value, int32_t source, CompletionCallback callback,
                   bool persist, TASK_URGENCY urgency) override;
    // The completion runs with 0 on the caller's thread after the write, for every source.
    void setToggles(const std::vector<NameValue>& values, int32_t source, CompletionCallback callback,
                    bool persist, TASK_URGENCY urgency) override;
    void writeTogglesToDatabase() override;
    void setPrefixedToggle(const std::string& name, const std::string& value, int32_t source,
                           CompletionCallback callback, bool persist, TASK_URGENCY urgency, bool qml) override;
    std::string getOrgSetting(const std::string& name) override;
    std::string getSettingValue(const std::string& name, SettingValueCallback callback = {}) override;
    bool isPolicyFeatureEnabled(int feature) override;
    bool isFileUploadAllowed() override;
    bool isFileDownloadAllowed() override;
    // Pieces that are not a name and a decimal number are skipped.
    std::map<std::string, int32_t> parseIntegerMap(const std::string& text) override;
    std::string formatIntegerMap(const std::map<std::string, int32_t>& values) override;
    void clearStoredText() override;
    std::string getStoredText() override;
    std::string getGiphyRating() override;

    void saveOrgSettings(const std::vector<std::pair<std::string, std::string>>& values, bool persist) override;
    void reservedWriterOperation() override {}

    // A "featureToggle_update" notification carries nothing this manager uses: it is ignored,
    // and in particular never applied as a toggle command.
    void onNotification(const web::json::value& event, const web::json::value& extra,
                        network::NotificationDataSource source, const std::string& eventType) override;

    // The rows of the access report: read settings with short values, by upper-case name.
    std::vector<ReportRow> accessReportRows();
    // The structured record the report writes.
    std::string accessReportText();

private:
    // Schedules the access report unless one is pending.
    void processAccessedFeatures();
    void writeAccessReport();
    void writeThrough(const std::vector<FeatureSettingEntry>& entries, int32_t source, TASK_URGENCY urgency);

    const dovra::handle<ICoreFramework> mCoreFramework;
    const dovra::handle<network::INetworkManager> mNetworkManager;

    std::mutex mSettingsMutex;
    ToggleTable mToggles;                                    // guarded by mSettingsMutex
    std::map<std::string, std::string> mOrganisationValues; // guarded by mSettingsMutex
    bool mSettingsLoaded = false;                            // guarded by mSettingsMutex

    std::mutex mTextMutex;
    std::string mStoredText; // guarded by mTextMutex

    // The pending access report. Owned here so that a report cannot outlive the manager: the
    // handle cancels it, and the timer's callback reaches the manager only weakly.
    std::mutex mReportMutex;
    TimerHandle mAccessReportTimer; // guarded by mReportMutex
};
