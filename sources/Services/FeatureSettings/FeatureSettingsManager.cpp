/*
 * Keeps toggles and organisation values in two in-memory tables behind one lock and passes toggle
 * changes on to the data warehouse. A change goes through setToggles, which updates memory first,
 * then calls writeThrough outside the lock, then runs the completion. Reads are answered from
 * memory. getSettingValue also counts its reads, and a parsed toggle command schedules a delayed
 * report of those counts. The file-sharing and rating answers are computed from the organisation
 * table at each call. Registration and the report need the object to be owned by a shared_ptr, as
 * both start from weak_from_this.
 */
#include "Services/FeatureSettings/FeatureSettingsManager.h"

#include "Services/DataWarehouse/IDataWarehouse.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/StructuredLog.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace FeatureSettingsReport {
namespace {

void logAtPrivate(const std::string& reportText)
{
    DOVRA_LOG(dovra::RootLoggerLevel::Private, reportText);
}

} // namespace

// Starts out pointing at logAtPrivate. writeAccessReport asks whether it was overridden, because a
// replacement gets the report even when the Private level is off.
dovra::overrideable<void(const std::string& reportText)> writer(&logAtPrivate);

} // namespace FeatureSettingsReport

namespace {

constexpr std::string_view kToggleUpdateEvent = "featureToggle_update";
constexpr std::string_view kFileShareControl = "fileShareControl";
constexpr std::string_view kUploadAllowed = "bfs-upload-allow-desktop";
constexpr std::string_view kDownloadAllowed = "bfs-download-allow-desktop";
constexpr std::string_view kGiphyRating = "nvq-giphy-rating";

// The text includes its trailing space, so the toggle name starts right after it.
struct CommandPrefix {
    std::string_view text;
    int32_t source;
};

// Tested in this order: "/set-toggle " is not a prefix of the other two.
constexpr std::array<CommandPrefix, 3> kCommandPrefixes{{
    {"/set-toggle ", FeatureSettingSource::Local},
    {"/set-toggle-local ", FeatureSettingSource::User},
    {"/set-toggle-server ", FeatureSettingSource::Server},
}};

// Settings whose names mark them as credentials keep their values out of the access report.
constexpr std::array<std::string_view, 7> kSecretNameParts{
    "token", "secret", "password", "passcode", "credential", "activation", "apikey",
};

// Matches a part anywhere in the name, ignoring case: "AuthTokenLifetime" matches "token". A
// harmless setting may be masked too, which costs only its value in the report.
bool mayHoldSecret(const std::string& name)
{
    return std::any_of(kSecretNameParts.begin(), kSecretNameParts.end(),
                       [&](std::string_view part) { return StringUtils::containsIgnoreCase(name, part); });
}

// An unset organisation value reads as an empty string, so a missing flag allows. Any other text,
// "TRUE" included, refuses, as the comparison is exact.
bool isAllowedFlag(const std::string& flag)
{
    return flag.empty() || flag == "true";
}

} // namespace

FeatureSettingsManager::FeatureSettingsManager(dovra::handle<ICoreFramework> coreFramework,
                                               dovra::handle<network::INetworkManager> networkManager)
    : mCoreFramework(std::move(coreFramework)), mNetworkManager(std::move(networkManager))
{
}

FeatureSettingsManager::~FeatureSettingsManager() = default;

void FeatureSettingsManager::registerForToggleUpdates()
{
    // The handle given at construction comes first. The core framework is asked only when that one
    // is empty or its manager is gone.
    std::shared_ptr<network::INetworkManager> network = mNetworkManager.reference().lock();
    if (!network) {
        if (const auto core = mCoreFramework.reference().lock()) {
            network = core->getNetworkManager().reference().lock();
        }
    }
    // Null when no shared_ptr owns this object, for example during construction. Registration is
    // then skipped, since the network manager is given a shared pointer to the callback.
    const std::shared_ptr<FeatureSettingsManager> self = weak_from_this().lock();
    if (!network || !self) {
        DOVRA_LOG_WARN("No network manager, cannot register for feature toggle updates");
        return;
    }
    network->registerCallbackForEvent(std::static_pointer_cast<network::INetworkManagerCallback>(self),
                                      {std::string(kToggleUpdateEvent)}, false);
}

void FeatureSettingsManager::clearToggles()
{
    std::lock_guard lock(mSettingsMutex);
    // The access counts live in the entries and go with them. Organisation values, the loaded flag
    // and the stores are left as they are.
    mToggles.clear();
}

void FeatureSettingsManager::markSettingsLoaded()
{
    {
        std::lock_guard lock(mSettingsMutex);
        mSettingsLoaded = true;
    }
    DOVRA_LOG_DEBUG("All settings have been read from the db");
}

bool FeatureSettingsManager::areSettingsLoaded()
{
    std::lock_guard lock(mSettingsMutex);
    return mSettingsLoaded;
}

std::optional<IFeatureSettingsManager::ToggleCommand>
FeatureSettingsManager::parseToggleCommand(const std::string& command)
{
    // The first equals sign splits name from value, so the value may contain more of them.
    // "/set-toggle-local a=b=c" has an 18-character prefix and the sign at index 19, giving the
    // name "a", the value "b=c" and the source User.
    const size_t equals = command.find('=');
    if (equals == std::string::npos) {
        return std::nullopt;
    }
    const auto prefix = std::find_if(kCommandPrefixes.begin(), kCommandPrefixes.end(),
                                     [&](const CommandPrefix& candidate) {
                                         return StringUtils::startsWith(command, candidate.text);
                                     });
    if (prefix == kCommandPrefixes.end()) {
        return std::nullopt;
    }
    std::string value = command.substr(equals + 1);
    // A command cannot set a toggle to an empty value; it is rejected as if it were no command.
    if (value.empty()) {
        return std::nullopt;
    }
    // The subtraction cannot wrap: no prefix contains an equals sign, so the first one lies at or
    // after the end of the matched prefix.
    std::string name = command.substr(prefix->text.size(), equals - prefix->text.size());
    return ToggleCommand{{std::move(name), std::move(value)}, prefix->source};
}

// The flag tells an absent toggle from one whose value is empty. Unlike getSettingValue, this read
// is not counted for the access report.
std::pair<bool, std::string> FeatureSettingsManager::getToggle(const std::string& name)
{
    std::lock_guard lock(mSettingsMutex);
    const auto found = mToggles.find(name);
    if (found == mToggles.end()) {
        return {false, ""};
    }
    return {true, found->second.value};
}

IFeatureSettingsManager::ToggleTable FeatureSettingsManager::getToggles()
{
    std::lock_guard lock(mSettingsMutex);
    // Returns a copy made under the lock, so the caller can walk it while other threads change
    // toggles.
    return mToggles;
}

void FeatureSettingsManager::applyToggleCommand(const std::string& command)
{
    const std::optional<ToggleCommand> parsed = parseToggleCommand(command);
    if (!parsed) {
        return;
    }
    // Persist is set, so a later writeTogglesToDatabase puts the toggle in its persistent batch.
    setToggles({parsed->first}, parsed->second, {}, true, TASK_URGENCY_HIGH);
    processAccessedFeatures();
}

void FeatureSettingsManager::setToggle(const std::string& name, const std::string& value, int32_t source,
                                       CompletionCallback callback, bool persist, TASK_URGENCY urgency)
{
    setToggles({{name, value}}, source, std::move(callback), persist, urgency);
}

void FeatureSettingsManager::setToggles(const std::vector<NameValue>& values, int32_t source,
                                        CompletionCallback callback, bool persist, TASK_URGENCY urgency)
{
    const bool organisation = FeatureSettingSource::isOrganisation(source);
    for (const auto& [name, value] : values) {
        // Per pair, so a concurrent reader may see part of a batch.
        std::lock_guard lock(mSettingsMutex);
        // Organisation values never enter mToggles, so getToggle and getSettingValue do not find
        // them; getOrgSetting does.
        if (organisation) {
            mOrganisationValues.insert_or_assign(name, value);
        } else {
            // The whole entry is replaced, which restarts its access count at 0. If a name occurs
            // twice in the batch, the last value wins.
            mToggles.insert_or_assign(name, FeatureSettingEntry(name, value, source, persist));
        }
    }

    // The Local and organisation sources stop at memory here. For the others the rows are built
    // from the arguments rather than from mToggles, so another thread's later change cannot slip
    // into this write.
    if (FeatureSettingSource::storeFor(source) != FeatureSettingSource::Store::None) {
        std::vector<FeatureSettingEntry> entries;
        entries.reserve(values.size());
        for (const auto& [name, value] : values) {
            entries.emplace_back(name, value, source, persist);
        }
        writeThrough(entries, source, urgency);
    }

    // Callers may wait on the completion whatever the source: it runs once the write is done
    // (or queued, for the preference sources), also when the write could not be made.
    if (callback) {
        // No lock is held here, so the completion may call back into the manager; mSettingsMutex
        // is not recursive.
        callback(0);
    }
}

void FeatureSettingsManager::writeThrough(const std::vector<FeatureSettingEntry>& entries, int32_t source,
                                          TASK_URGENCY urgency)
{
    // Both lookups may fail during start-up or shutdown, so each locked pointer is tested before
    // use and then keeps its object alive for the write.
    const auto core = mCoreFramework.reference().lock();
    const auto warehouse = core ? core->getDataWarehouse().reference().lock() : nullptr;
    if (!warehouse) {
        // The in-memory change stands; only the store write is lost.
        DOVRA_LOG_WARN("No data warehouse, settings are kept in memory only");
        return;
    }
    switch (FeatureSettingSource::storeFor(source)) {
    case FeatureSettingSource::Store::Roaming:
        // The only branch that uses urgency; the shared and user stores are written synchronously.
        warehouse->setPreferenceValues(entries, {}, urgency);
        return;
    case FeatureSettingSource::Store::Shared:
        warehouse->setValuesSync(entries, true);
        return;
    case FeatureSettingSource::Store::User:
        warehouse->setValuesSync(entries, false);
        return;
    // setToggles filters this case out beforehand. Listing it keeps the switch complete without a
    // default, so compilers can warn when a Store value is added.
    case FeatureSettingSource::Store::None:
        return;
    }
}

void FeatureSettingsManager::writeTogglesToDatabase()
{
    std::vector<FeatureSettingEntry> persistent;
    std::vector<FeatureSettingEntry> others;
    {
        std::lock_guard lock(mSettingsMutex);
        for (const auto& [name, entry] : mToggles) {
            // Rows are split by their persist mark because each group goes to the warehouse as its
            // own batch. Copying them here lets the store writes run after the lock is released.
            auto& list = entry.persist ? persistent : others;
            list.emplace_back(entry.name, entry.value, entry.source, entry.persist);
        }
    }
    const auto core = mCoreFramework.reference().lock();
    const auto warehouse = core ? core->getDataWarehouse().reference().lock() : nullptr;
    if (!warehouse) {
        DOVRA_LOG_WARN("No data warehouse, settings are kept in memory only");
        return;
    }
    if (!persistent.empty()) {
        warehouse->setValuesSync(persistent, false);
    }
    warehouse->setValuesSync(others, false);
}

void FeatureSettingsManager::setPrefixedToggle(const std::string& name, const std::string& value, int32_t source,
                                               CompletionCallback callback, bool persist, TASK_URGENCY urgency,
                                               bool qml)
{
    // The prefix becomes part of the stored name: "x" is kept as "qml-x" or "desktop-x", and
    // readers must ask for that full name.
    setToggle((qml ? "qml-" : "desktop-") + name, value, source, std::move(callback), persist, urgency);
}

std::string FeatureSettingsManager::getOrgSetting(const std::string& name)
{
    std::lock_guard lock(mSettingsMutex);
    const auto found = mOrganisationValues.find(name);
    // An unset name and an empty value look the same to callers. The policy checks rely on this to
    // treat an unset flag as allowed.
    return found == mOrganisationValues.end() ? std::string() : found->second;
}

std::string FeatureSettingsManager::getSettingValue(const std::string& name, SettingValueCallback)
{
    std::lock_guard lock(mSettingsMutex);
    const auto found = mToggles.find(name);
    if (found == mToggles.end()) {
        return "";
    }
    // Counted under the same lock as the lookup, so concurrent reads are not lost. Reads of absent
    // names leave no trace.
    ++found->second.accessCount;
    return found->second.value;
}

// Codes 1 and 2 are on whatever the organisation says, 4 and 6 follow the current organisation
// values, and codes without a case are refused.
bool FeatureSettingsManager::isPolicyFeatureEnabled(int feature)
{
    switch (feature) {
    case 1:
    case 2:
        return true;
    case 4:
        return isFileUploadAllowed();
    case 6:
        return isFileDownloadAllowed();
    case 0:
    case 5:
        isFileUploadAllowed();
        return false;
    default:
        return false;
    }
}

bool FeatureSettingsManager::isFileUploadAllowed()
{
    const std::string control = getOrgSetting(std::string(kFileShareControl));
    const std::string flag = getOrgSetting(std::string(kUploadAllowed));
    // Both conditions must hold: a "true" flag does not lift a block, and an unset control does
    // not lift a "false" flag. "BLOCK_UPLOAD" is tested only here, so downloads stay possible
    // under it.
    return control != "BLOCK_UPLOAD" && control != "BLOCK_BOTH" && isAllowedFlag(flag);
}

bool FeatureSettingsManager::isFileDownloadAllowed()
{
    const std::string control = getOrgSetting(std::string(kFileShareControl));
    const std::string flag = getOrgSetting(std::string(kDownloadAllowed));
    return control != "BLOCK_BOTH" && isAllowedFlag(flag);
}

// "a,1;b,x;a,3" gives only a=3: the piece for b is skipped and a repeated key takes its last valid
// number.
std::map<std::string, int32_t> FeatureSettingsManager::parseIntegerMap(const std::string& text)
{
    std::map<std::string, int32_t> values;
    for (const std::string& piece : StringUtils::split(text, ';')) {
        const std::vector<std::string> parts = StringUtils::split(piece, ',');
        if (parts.size() != 2) {
            continue;
        }
        try {
            // The right side is evaluated before the subscript, so when stoi throws no key is
            // added and an earlier value for the same key stays.
            values[parts[0]] = std::stoi(parts[1]);
        } catch (const std::invalid_argument&) {
            // Not a number: the piece is skipped like any other malformed one.
        } catch (const std::out_of_range&) {
        }
    }
    return values;
}

// Writes the form parseIntegerMap reads, in key order: a=1 and b=2 give "a,1;b,2;". The last
// semicolon is harmless when parsed, as an empty piece does not have two parts. Keys are written
// unescaped and must contain neither separator.
std::string FeatureSettingsManager::formatIntegerMap(const std::map<std::string, int32_t>& values)
{
    std::string text;
    for (const auto& [key, value] : values) {
        text += key;
        text += ',';
        text += std::to_string(value);
        text += ';';
    }
    return text;
}

void FeatureSettingsManager::clearStoredText()
{
    std::lock_guard lock(mTextMutex);
    mStoredText.clear();
}

std::string FeatureSettingsManager::getStoredText()
{
    std::lock_guard lock(mTextMutex);
    return mStoredText;
}

std::string FeatureSettingsManager::getGiphyRating()
{
    const std::string rating = getOrgSetting(std::string(kGiphyRating));
    // An unset or unknown rating falls back to "G", the stricter of the two. The match is exact,
    // so "pg" also gives "G".
    return (rating == "G" || rating == "PG") ? rating : "G";
}

void FeatureSettingsManager::saveOrgSettings(const std::vector<std::pair<std::string, std::string>>& values,
                                             bool persist)
{
    DOVRA_LOG_DEBUG("Saving " + std::to_string(values.size()) + "Org Settings. persist=" + (persist ? "1" : "0"));
    for (const auto& [name, value] : values) {
        std::lock_guard lock(mSettingsMutex);
        // Merges into the table: names absent from the batch keep their previous values.
        mOrganisationValues.insert_or_assign(name, value);
    }
}

void FeatureSettingsManager::onNotification(const web::json::value&, const web::json::value&,
                                            network::NotificationDataSource, const std::string&)
{
}

void FeatureSettingsManager::processAccessedFeatures()
{
    std::lock_guard lock(mReportMutex);
    // Commands arriving while a report is pending share it and do not push it back. The counts are
    // read when the timer fires, so later reads are included.
    if (mAccessReportTimer.isActive()) {
        return;
    }
    const auto core = mCoreFramework.reference().lock();
    const auto timers = core ? core->getTimerManager() : nullptr;
    if (!timers) {
        return;
    }
    // A weak pointer avoids a cycle, since the manager owns the timer handle. If the manager is
    // gone when the timer fires, nothing is written.
    std::weak_ptr<FeatureSettingsManager> weakSelf = weak_from_this();
    mAccessReportTimer = timers->createOneShotTimer(
        FeatureSettingsReport::kReportDelayMs,
        [weakSelf] {
            if (const auto self = weakSelf.lock()) {
                self->writeAccessReport();
            }
        },
        DOVRA_SOURCE_LOCATION);
}

std::vector<FeatureSettingsManager::ReportRow> FeatureSettingsManager::accessReportRows()
{
    std::vector<ReportRow> rows;
    {
        std::lock_guard lock(mSettingsMutex);
        for (const auto& [name, entry] : mToggles) {
            // Only values read at least once and shorter than the limit appear: 19 characters
            // pass, 20 drop the whole row.
            if (entry.accessCount >= 1 && entry.value.size() < FeatureSettingsReport::kMaximumReportedValueLength) {
                rows.emplace_back(entry.name, entry.value, entry.accessCount);
            }
        }
    }
    for (auto& [name, value, count] : rows) {
        if (mayHoldSecret(name)) {
            // The fixed mask hides the value's length as well, while the name and count stay
            // visible.
            value = "********";
        }
    }
    // Sorting runs on the copied rows, outside the lock. Names differing only in case compare
    // equal and keep their table order.
    std::stable_sort(rows.begin(), rows.end(), [](const ReportRow& a, const ReportRow& b) {
        return StringUtils::toUpper(std::get<0>(a)) < StringUtils::toUpper(std::get<0>(b));
    });
    return rows;
}

std::string FeatureSettingsManager::accessReportText()
{
    using namespace StructuredLog;
    auto columns = std::make_shared<Array>();
    for (const char* column : {"flag", "value", "accessCount"}) {
        columns->add(std::make_shared<String>(column));
    }
    auto values = std::make_shared<Array>();
    for (const auto& [name, value, count] : accessReportRows()) {
        // The cells follow the order of the column names above; change both together.
        values->add(std::make_shared<Array>(std::vector<ValuePtr>{
            std::make_shared<String>(name), std::make_shared<String>(value), std::make_shared<Integral>(count)}));
    }
    return makeEvent("FeatureSettingsManager::processAccessedFeatures",
                     std::vector<Field>{{"fields", columns}, {"values", values}})
        ->toString();
}

void FeatureSettingsManager::writeAccessReport()
{
    // The record is built only when someone will read it.
    if (!FeatureSettingsReport::writer.isOverridden() &&
        !dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Private)) {
        return;
    }
    FeatureSettingsReport::writer(accessReportText());
}
