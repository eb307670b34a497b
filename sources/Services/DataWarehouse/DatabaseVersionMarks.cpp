/*
 * Translates between the version marks kept as feature settings and the values the start-up works
 * with, and decides from them what happens to a user store. Marks are read as text and parsed into
 * a DatabaseVersionInfo; in the other direction a schema hash and the current version become
 * setting entries for the caller to store. The decision function only compares values and touches
 * no store, so its caller carries out the result.
 */
#include "Services/DataWarehouse/DatabaseVersions.h"

#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

namespace DatabaseVersions {

const std::map<std::string, uint32_t>& initialAppliedMigrations()
{
    static const std::map<std::string, uint32_t> applied{{"EncryptionKey", 1}, {"KeyValueOrg", 1}};
    return applied;
}

} // namespace DatabaseVersions

using namespace DatabaseVersions;

namespace {

// The value of one mark; 0 (logged) when the mark is absent.
template <typename Value, typename Parse>
Value readMark(IFeatureSettingsManager& featureSettings, const char* key, Parse parse, const char* absentText,
               const char* unreadableText)
{
    Value value = 0;
    const auto [found, text] = featureSettings.getToggle(key);
    if (!found) {
        DOVRA_LOG_ERROR(absentText);
        return value;
    }
    if (!parse(text, value)) {
        // A partly readable number keeps what the conversion took.
        DOVRA_LOG_ERROR(unreadableText);
    }
    return value;
}

} // namespace

// Works on copies of the lists, so calling getDefinition cannot alter the caller's definitions.
// Two empty lists give the seed itself.
uint64_t computeSchemaHash(std::vector<DatabaseWrapper::Schemas> userTables,
                           std::vector<DatabaseWrapper::Schemas> searchTables)
{
    uint64_t hash = kSchemaHashSeed;
    for (auto* list : {&userTables, &searchTables}) {
        for (DatabaseWrapper::Schemas& definition : *list) {
            // Multiplying before each addition makes the order count. From the seed 1160, hash
            // codes 5 and then 2 give 35965 and then 1114917; 2 and then 5 would end at 1114827.
            hash = hash * 31 + static_cast<uint64_t>(StringUtils::hashCode(definition.name));
            hash = hash * 31 + static_cast<uint64_t>(StringUtils::hashCode(definition.getDefinition()));
        }
    }
    return hash;
}

DatabaseVersionInfo readVersionMarks(IFeatureSettingsManager& featureSettings, bool eulaAccepted)
{
    DatabaseVersionInfo info;
    info.eulaAccepted = eulaAccepted;
    info.schemaHash = readMark<uint64_t>(
        featureSettings, kVersionKey,
        [](const std::string& text, uint64_t& value) { return StringUtils::tryParseUInt64(text, value); },
        "Could not read database version information from DB.",
        "managed to read DB version from the database, but cannot convert it into a value.");
    // Each mark is read on its own, so a missing one does not stop the others. A version number of
    // 0 lies below kOldestKeptVersion, so a store without this mark is dropped unless the
    // threshold resets it first.
    info.versionNumber = readMark<int32_t>(
        featureSettings, kVersionNumberKey,
        [](const std::string& text, int32_t& value) { return StringUtils::tryParseInt(text, value); },
        "Could not read database version number information from DB.",
        "managed to read DB version number from the database, but cannot convert it into a value.");
    info.initialVersionNumber = readMark<int32_t>(
        featureSettings, kInitialVersionNumberKey,
        [](const std::string& text, int32_t& value) { return StringUtils::tryParseInt(text, value); },
        "Could not read initial database version number information from DB.",
        "managed to read initial DB version number from the database, but cannot convert it into a value.");
    info.corrupted = false;
    return info;
}

std::vector<FeatureSettingEntry> versionMarkEntries(uint64_t schemaHash, bool initial)
{
    // The number written is kCurrentVersion, whatever version the store had before, so the old
    // number must be read before these entries are stored.
    std::vector<FeatureSettingEntry> entries{
        {kVersionKey, std::to_string(schemaHash), FeatureSettingSource::User, false},
        {kVersionNumberKey, std::to_string(kCurrentVersion), FeatureSettingSource::User, false},
    };
    // Left out for a store that is merely opened, so writing the entries then does not touch the
    // version it was created with.
    if (initial) {
        entries.emplace_back(kInitialVersionNumberKey, std::to_string(kCurrentVersion), FeatureSettingSource::User,
                             false);
    }
    return entries;
}

UserStoreVersionAction decideUserStoreVersionAction(const DatabaseVersionInfo& info, bool missingColumns,
                                                    bool thresholdFound, int64_t threshold, bool creationTimeFound,
                                                    int64_t creationTime)
{
    // Checked before the version, so it also applies to a store that would otherwise be kept. With
    // a threshold of 1000, a creation time of 999 resets the store and 1000 does not.
    if (thresholdFound && (!creationTimeFound || creationTime < threshold)) {
        return UserStoreVersionAction::ResetByThreshold;
    }
    const int32_t version = info.versionNumber;
    // Both bounds are inclusive: 271 and 1160 can stay, 270 and 1161 cannot, and 367 is dropped
    // although it lies between them.
    if (version < kOldestKeptVersion || version > kCurrentVersion || info.corrupted || missingColumns ||
        version == kAlwaysDroppedVersion) {
        return UserStoreVersionAction::DropAndRecreate;
    }
    return UserStoreVersionAction::Keep;
}

