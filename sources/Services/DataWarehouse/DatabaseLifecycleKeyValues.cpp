// The key/value tables of the stores: batch and single writes, reads by key, removals, the load of
// stored rows into the feature settings at start-up and the synchronous shared-store read.
//
// Values are never logged: some rows (refresh tokens, credential keys of older versions) hold
// secrets. Those rows are also kept out of the feature settings, whose values are plain text.

#include "Services/DataWarehouse/DatabaseLifecycle.h"
#include "Services/DataWarehouse/StoreNames.h"

#include "Services/DataWarehouse/Persistence/Credentials/CredentialKeys.h"
#include "Services/FeatureSettings/IFeatureSettingsManager.h"
#include "Utilities/RootLogger.h"

#include <algorithm>
#include <set>

namespace {

using DatabaseWrapper::DBOperatorType;
using DatabaseWrapper::DBType;
using DatabaseWrapper::QueryResults;

using store_names::kKeyValueTable;
constexpr const char* kKeyValueOrgTable = "KeyValueOrg";
// File part of the location passed along with the asynchronous inserts and reads below. It is a
// common prefix of the DatabaseLifecycle sources, not the exact path of one of them.
constexpr const char* kSourceFile = "sources/Services/DataWarehouse/DatabaseLifecycle";

// The order has to match the cells built by rowOf: key, value, persist flag. A column added here
// needs a cell there as well.
const std::vector<std::string>& keyValueColumns()
{
    static const std::vector<std::string> columns = {"KEY", "VALUE", "SHOULD_PERSIST"};
    return columns;
}

// The organisation table has no persist flag, so its rows are plain key and value pairs as built
// in setOrgValues.
const std::vector<std::string>& orgColumns()
{
    static const std::vector<std::string> columns = {"KEY", "VALUE"};
    return columns;
}

// Names of the user-store rows that checkLegacyPreferences compares with the roaming store. The
// match is exact and case-sensitive, so the mixed spellings must stay as they are stored; a row
// whose name is not listed is ignored there.
const std::set<std::string>& legacyPreferences()
{
    static const std::set<std::string> names = {
        "IsVideoGPUAccelerationEnabled",
        "IsPinFavoritesEnabled",
        "IsSplitPeopleSpacesEnabled",
        "IsCompactModeEnabled",
        "send_video_automatically",
        "call_pickup_notification_muted",
        "call_preference_callforward_numbers",
        "group-message-notifications",
        "mention-notifications",
        "scheduled-meeting-notifications-timer",
        "turn-off-taskbar-notifications",
        "desktop-call-sound-notifications",
        "desktop-message-sound-notifications",
        "meetingListCalendarSelectedOption",
        "scheduleMeetingCalendarSelectedOption",
        "isUseLastAudioVideoSettings",
        "isUseInternalPhoneNumber",
        "isNoPressOne",
        "isMuteMe",
        "isStartVideo",
        "IsEnableBlurVideoBackground",
        "IsClosedCaptionAutoOn",
        "audioConnectionSelectedType",
        "audioConnectionCallMeNumber",
        "user-presence-enabled",
        "user-presence-calendar-meeting",
        "close-search-on-doubleclick-preference",
        "mac-outlook-integration-enabled",
        "customDownloadDir",
        "incognito-mode-setting",
        "windows-spell-check-enabled",
        "windows-spell-check-language",
        "SelectedSpeakerKey",
        "SelectedMicrophoneKey",
        "SelectedCameraKey",
        "SelectedRingerKey",
        "PlayRingerOnAllDevicesKey",
        "local-proximity-enabled",
        "local-proximity-default-off-enabled",
        "local-auto-endpoint-connection-enabled",
        "wifi-proximity-permitted-by-user",
        "lastSelectedDeviceId",
        "uc_call_preference_first_login",
        "interstitial-page-video-muted-setting_v2",
        "interstitial-page-audio-muted-setting_v2",
        "local-video-visible-option",
        "show-only-when-video-on",
        "reactionSkinTone",
        "NEW_SPEECH_ENHANCEMENT_SET_BY_USER_KEY",
        "new_speech_enhancement_modes_key",
        "messaging-area-scaling-factor",
        "accessibility-notifications-read-toggle",
        "accessibility-notifications-participant-lowers-or-raises-hand",
        "accessibility-notifications-screen-sharing-is-started-or-stopped",
        "accessibility-notifications-chat-messages",
        "accessibility-notifications-audio-is-muted-by-host",
        "accessibility-notifications-video-is-stopped-by-host",
        "accessibility-notifications-reactions",
    };
    return names;
}

// The flag is written as the integer 1 or 0 because keyValueRows accepts only an integer cell for
// it. The source of the entry is not stored, so a reader has to assign one again.
std::vector<DBType> rowOf(const FeatureSettingEntry& entry)
{
    return {entry.name, entry.value, entry.persist ? 1 : 0};
}

// One row of a KeyValue result: (KEY, VALUE, SHOULD_PERSIST).
struct KeyValueRow {
    std::string key;
    std::string value;
    // Stays false for rows from a table without the flag column, so a load restricted to
    // persistent rows skips them.
    bool persist = false;
};

// Turns the flat result into rows, finding the columns by name so that their order in the table
// does not matter. A result without KEY or VALUE gives an empty list, which callers treat like an
// empty table.
std::vector<KeyValueRow> keyValueRows(const QueryResults& results)
{
    std::vector<KeyValueRow> rows;
    const int32_t keyColumn = results.columnIndex("KEY");
    const int32_t valueColumn = results.columnIndex("VALUE");
    if (keyColumn < 0 || valueColumn < 0) {
        return rows;
    }
    // KeyValueOrg and older tables have no SHOULD_PERSIST column.
    const auto& names = results.columnNames;
    const auto persistName = std::find(names.begin(), names.end(), "SHOULD_PERSIST");
    const int32_t persistColumn = persistName == names.end() ? -1 : static_cast<int32_t>(persistName - names.begin());
    // Cells of another type than string become empty text, so one odd row does not stop the rest
    // from being read.
    const auto textAt = [&](int64_t index) {
        const DBType& value = results.valueAt(index);
        return value.index() == DBType::StringIndex ? value.asString() : std::string();
    };
    const size_t columns = results.columnNames.size();
    for (size_t row = 0; row < results.rowCount(); ++row) {
        // Cells are numbered across all rows. With KEY, VALUE and SHOULD_PERSIST in that order,
        // row 2 starts at cell 6, its value is cell 7 and its flag cell 8.
        const auto base = static_cast<int64_t>(row * columns);
        KeyValueRow entry{textAt(base + keyColumn), textAt(base + valueColumn), false};
        if (persistColumn >= 0) {
            const DBType& flag = results.valueAt(base + persistColumn);
            // The type is tested first, so asInt64 is called only on an integer. A flag stored as
            // the text "1" therefore counts as not set, while an integer other than 0 counts as
            // set.
            entry.persist = flag.index() == DBType::IntegerIndex && flag.asInt64() != 0;
        }
        rows.push_back(std::move(entry));
    }
    return rows;
}

// Reads with no condition on the key, and synchronously: the caller waits until the result is
// there.
QueryResults fetchAllKeyValues(DatabaseWrapper::IDBWrapper& database)
{
    return database.fetchFromDatabaseSync(kKeyValueTable, DatabaseWrapper::DBConditions{}, 0, "", false);
}

} // namespace

// Writes ----------------------------------------------------------------------------------------

DatabaseLifecycle::Connection DatabaseLifecycle::keyValueTarget(bool toShared) const
{
    // The lock covers only the choice and the copy of the connection. Callers then work on their
    // own copy, so a slow insert does not hold up other users of mConnectionMutex.
    std::lock_guard lock(mConnectionMutex);
    return toShared ? mSharedDB : mUserDB;
}

// Common path of setValues, setValuesAsync and setValuesSync. The callback and the urgency matter
// only for the asynchronous insert, and useTransaction only for the synchronous one. With no store
// or no entries the method returns silently and the callback is not called, so a caller must not
// wait for it in those cases.
void DatabaseLifecycle::writeKeyValues(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                                       TASK_URGENCY urgency, bool synchronous, bool useTransaction, bool toShared)
{
    std::vector<std::vector<DBType>> rows;
    std::vector<std::string> names;
    rows.reserve(entries.size());
    for (const auto& entry : entries) {
        rows.push_back(rowOf(entry));
        names.push_back(entry.name);
    }
    const Connection store = keyValueTarget(toShared);
    if (!store || rows.empty()) {
        return;
    }
    // Telemetry receives the key names alone, since a value may be a secret.
    store->recordTaskTelemetry(names);
    if (synchronous) {
        store->insertIntoDatabaseSync(kKeyValueTable, keyValueColumns(), rows, false, useTransaction);
        return;
    }
    store->insertIntoDatabase(kKeyValueTable, keyValueColumns(), rows, false, std::move(callback), urgency, true,
                              dovra::source::location(kSourceFile, __LINE__, "setValues"));
}

// Writes to the user store. With synchronous set, the callback is dropped and the insert has been
// made by the time the method returns.
void DatabaseLifecycle::setValues(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                                  TASK_URGENCY urgency, bool synchronous)
{
    writeKeyValues(entries, std::move(callback), urgency, synchronous, true, false);
}

void DatabaseLifecycle::setValuesAsync(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                                       TASK_URGENCY urgency)
{
    writeKeyValues(entries, std::move(callback), urgency, false, true, false);
}

// The one batch write here that can be pointed at the shared store. It waits for the insert, asks
// for no transaction and has no callback.
void DatabaseLifecycle::setValuesSync(const std::vector<FeatureSettingEntry>& entries, bool toShared)
{
    writeKeyValues(entries, {}, TASK_URGENCY_NORMAL, true, false, toShared);
}

// Writes one row to the user store. Unlike the batch path, a missing store is logged as an error,
// because the value is lost and not queued for later. The message names the key but leaves out the
// value, and the callback is not called.
void DatabaseLifecycle::setValue(const FeatureSettingEntry& entry, CompletionCallback callback, TASK_URGENCY urgency)
{
    const Connection store = keyValueTarget(false);
    if (!store) {
        DOVRA_LOG_ERROR("Attempting to write value to DB when DB is not yet ready, data will be lost. Key: " +
                        entry.name);
        return;
    }
    store->recordTaskTelemetry({entry.name});
    store->insertIntoDatabase(kKeyValueTable, keyValueColumns(), {rowOf(entry)}, false, std::move(callback), urgency,
                              true, dovra::source::location(kSourceFile, __LINE__, "setValue"));
}

// Writes to the roaming store instead of the user store. The store is checked before the rows, so
// an empty list is logged as an error only when a roaming store exists.
void DatabaseLifecycle::setPreferenceValues(const std::vector<FeatureSettingEntry>& entries,
                                            CompletionCallback callback, TASK_URGENCY urgency)
{
    std::vector<std::vector<DBType>> rows;
    rows.reserve(entries.size());
    for (const auto& entry : entries) {
        rows.push_back(rowOf(entry));
    }
    const Connection roaming = getRoamingDatabase();
    if (!roaming) {
        return;
    }
    if (rows.empty()) {
        DOVRA_LOG_ERROR("Attempt to write value to DB Failed, args are empty");
        return;
    }
    roaming->insertIntoDatabase(kKeyValueTable, keyValueColumns(), rows, false, std::move(callback), urgency, true,
                                dovra::source::location(kSourceFile, __LINE__, "setPreferenceValues"));
}

// Writes to the organisation table of the user store at high urgency. No callback is passed, so a
// caller is not told when the rows are stored.
void DatabaseLifecycle::setOrgValues(const std::vector<std::pair<std::string, std::string>>& values)
{
    const Connection user = keyValueTarget(false);
    if (!user) {
        DOVRA_LOG_ERROR("Cannot access mUserDB");
        return;
    }
    std::vector<std::vector<DBType>> rows;
    rows.reserve(values.size());
    for (const auto& [key, value] : values) {
        rows.push_back({key, value});
    }
    if (rows.empty()) {
        return;
    }
    user->insertIntoDatabase(kKeyValueOrgTable, orgColumns(), rows, false, {}, TASK_URGENCY_HIGH, true,
                             dovra::source::location(kSourceFile, __LINE__, "setOrgValues"));
}

// Single rows of the shared and pre-login stores ------------------------------------------------

void DatabaseLifecycle::writeValueTo(const Connection& store, const char* storeName, const std::string& key,
                                     const std::string& value, CompletionCallback callback)
{
    // Shared by the setters of the shared and pre-login stores; storeName serves only the log
    // message. Without a store the value is dropped and the callback is not called.
    if (!store) {
        DOVRA_LOG_ERROR(std::string("Cannot access ") + storeName);
        return;
    }
    // SHOULD_PERSIST is left out of the columns, so the insert supplies no flag. keyValueRows
    // reads the row back as persistent only if that cell holds a non-zero integer.
    store->insertIntoDatabase(kKeyValueTable, {"KEY", "VALUE"}, {{key, value}}, false, std::move(callback),
                              TASK_URGENCY_NORMAL, true, dovra::source::location(kSourceFile, __LINE__, "setValue"));
}

// The callback gets an empty string both for an unknown key and for a key stored with an empty
// value. It is not called at all when the store is missing or closed, or when this object is gone
// before the result arrives.
void DatabaseLifecycle::readValueFrom(const Connection& store, const char* storeName, const std::string& key,
                                      ValueCallback callback)
{
    if (!store || !store->isOpen()) {
        DOVRA_LOG_ERROR(std::string("Cannot access ") + storeName);
        return;
    }
    // The pending read holds only a weak reference, so it does not prolong the life of this
    // object.
    std::weak_ptr<DatabaseLifecycle> weakSelf = weak_from_this();
    store->fetchFromDatabase(
        kKeyValueTable, {{"KEY", key, DBOperatorType::Equal}},
        [weakSelf, callback = std::move(callback)](const QueryResults& results) {
            if (!weakSelf.lock() || !callback) {
                return;
            }
            const auto rows = keyValueRows(results);
            callback(rows.empty() ? std::string() : rows.front().value);
        },
        0, "", false, dovra::source::location(kSourceFile, __LINE__, "getValue"));
}

// Deletes by exact key. Only a missing store is caught here; unlike readValueFrom, the method does
// not ask whether the store is open.
void DatabaseLifecycle::removeValueFrom(const Connection& store, const char* storeName, const std::string& key,
                                        CompletionCallback callback)
{
    if (!store) {
        DOVRA_LOG_ERROR(std::string("Cannot access ") + storeName);
        return;
    }
    store->deleteFromDatabase(kKeyValueTable, {{{"KEY", key, DBOperatorType::Equal}}}, std::move(callback), true);
}

void DatabaseLifecycle::setValueAsyncToSharedDb(const std::string& key, const std::string& value,
                                                CompletionCallback callback)
{
    writeValueTo(getSharedDatabase(), "sharedDB", key, value, std::move(callback));
}

// The rules of readValueFrom apply, including the cases in which the callback is not called.
void DatabaseLifecycle::getValueAsyncFromSharedDb(const std::string& key, ValueCallback callback)
{
    readValueFrom(getSharedDatabase(), "sharedDB", key, std::move(callback));
}

void DatabaseLifecycle::removeValueAsyncFromSharedDb(const std::string& key, CompletionCallback callback)
{
    removeValueFrom(getSharedDatabase(), "sharedDB", key, std::move(callback));
}

// Same row format and handling as for the shared store, with only the target connection and its
// name in the log being different.
void DatabaseLifecycle::setValueAsyncToPreLoginDb(const std::string& key, const std::string& value,
                                                  CompletionCallback callback)
{
    writeValueTo(getPreLoginDatabase(), "preLoginDB", key, value, std::move(callback));
}

void DatabaseLifecycle::getValueAsyncFromPreLoginDb(const std::string& key, ValueCallback callback)
{
    readValueFrom(getPreLoginDatabase(), "preLoginDB", key, std::move(callback));
}

void DatabaseLifecycle::removeValueAsyncFromPreLoginDb(const std::string& key, CompletionCallback callback)
{
    removeValueFrom(getPreLoginDatabase(), "preLoginDB", key, std::move(callback));
}

// Reads at start-up -----------------------------------------------------------------------------

DatabaseLifecycle::Connection DatabaseLifecycle::keyValueStore(int32_t store) const
{
    // Hands out a copy of the connection taken under the lock. An unknown store number gives null,
    // which loadKeyValues logs before it gives up.
    std::lock_guard lock(mConnectionMutex);
    switch (store) {
    case UserKeyValues:
        return mUserDB;
    case SharedKeyValues:
        return mSharedDB;
    case RoamingKeyValues:
        return mRoamingDB;
    default:
        return nullptr;
    }
}

// Holds the value encrypted in memory. A key that occurs again, for instance in another store,
// replaces the earlier value, so the store loaded last decides.
void DatabaseLifecycle::keepCredentialRow(const std::string& key, const std::string& value)
{
    std::lock_guard lock(mCredentialRowsMutex);
    mCredentialRows[key] = dovra::encrypted_std_string(value);
}

// Reads one store and sends each row one of two ways: credential keys go to mCredentialRows, the
// rest to the feature settings. With persistentOnly set, a row without the flag is dropped before
// that choice, so an unflagged credential row is not kept either.
void DatabaseLifecycle::loadKeyValues(bool persistentOnly, int32_t store)
{
    // Once removal of the user store has begun, loading stops for the shared and roaming stores
    // too, not just for the user store.
    if (mUserDatabaseRemoved) {
        return;
    }
    const Connection database = keyValueStore(store);
    if (!database) {
        DOVRA_LOG_ERROR("Cannot access " + std::to_string(store));
        return;
    }
    const QueryResults results = fetchAllKeyValues(*database);
    DOVRA_LOG_DEBUG("KeyValues read from DB: " + std::to_string(results.rowCount()));
    // If the feature settings are not available, ordinary rows are passed over, but credential
    // rows are still kept.
    const auto settings = featureSettings();
    for (const auto& row : keyValueRows(results)) {
        if (persistentOnly && !row.persist) {
            continue;
        }
        // This test must stay ahead of setToggle. The continue is what stops a credential from
        // also being handed over as a setting.
        if (CredentialKeys::isCredentialKey(row.key)) {
            keepCredentialRow(row.key, row.value);
            continue;
        }
        if (settings) {
            // The source is Local whichever store the row came from. The stored flag is passed on,
            // so a row that was persistent stays marked as such.
            settings->setToggle(row.key, row.value, FeatureSettingSource::Local, {}, row.persist, TASK_URGENCY_HIGH);
        }
    }
    DOVRA_LOG_DEBUG("KeyValues loaded from DB - next load org settings");
    DOVRA_LOG_DEBUG("Org Settings loaded from DB");
}

// Blocks until the row is read. A missing or closed store, an unknown key and an empty stored
// value all give an empty string, so the caller cannot tell them apart.
std::string DatabaseLifecycle::readSharedValueSync(const std::string& key)
{
    const Connection shared = getSharedDatabase();
    if (!shared || !shared->isOpen()) {
        DOVRA_LOG_WARN("Cannot access mSharedDB");
        return {};
    }
    const auto rows = keyValueRows(shared->fetchFromDatabaseSync(
        kKeyValueTable, DatabaseWrapper::DBConditions{{"KEY", key, DBOperatorType::Equal}}, 0, "", false));
    return rows.empty() ? std::string() : rows.front().value;
}

// Returns the listed preferences of the user store that the roaming store does not hold with the
// same value. Nothing is written here; the caller decides what to do with the entries.
std::vector<FeatureSettingEntry> DatabaseLifecycle::checkLegacyPreferences()
{
    if (mUserDatabaseRemoved) {
        return {};
    }
    const Connection user = getUserDatabase();
    if (!user) {
        DOVRA_LOG_ERROR("Cannot access mUserDB");
        return {};
    }
    const QueryResults userRows = fetchAllKeyValues(*user);
    DOVRA_LOG_DEBUG("KeyValues read from DB: " + std::to_string(userRows.rowCount()));
    std::vector<FeatureSettingEntry> legacy;
    for (const auto& row : keyValueRows(userRows)) {
        if (legacyPreferences().count(row.key) != 0) {
            // The entry is marked persistent and given the Preference source regardless of the
            // flag its row had in the user store.
            legacy.emplace_back(row.key, row.value, FeatureSettingSource::Preference, true);
        }
    }
    // Stays empty when there is no roaming store, and then every listed preference found in the
    // user store is returned as missing.
    std::vector<KeyValueRow> roamingRows;
    if (const Connection roaming = getRoamingDatabase()) {
        const QueryResults results = fetchAllKeyValues(*roaming);
        DOVRA_LOG_DEBUG("Results read from DB: " + std::to_string(results.rowCount()));
        roamingRows = keyValueRows(results);
    }
    std::vector<FeatureSettingEntry> missing;
    for (const auto& entry : legacy) {
        // Key and value must both agree. If the user store has isMuteMe as "1" and the roaming
        // store has it as "0", the entry counts as missing and is returned with "1"; if both hold
        // "1", it is left out.
        const bool present = std::any_of(roamingRows.begin(), roamingRows.end(), [&](const KeyValueRow& row) {
            return row.key == entry.name && row.value == entry.value;
        });
        if (!present) {
            missing.push_back(entry);
        }
    }
    return missing;
}
