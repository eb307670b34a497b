/*
 * Keeps credentials in memory, backed by two tables of the roaming store, and moves those that
 * older versions left in the user store. Reads are answered from memory alone, so
 * getCredentialsValuesSync must have run before credentials of an earlier run can be found.
 * Storing and deleting change the memory first and the tables later, in a queued task. A mutex
 * guards both maps, and values stay encrypted in them. Migration reuses the normal store path and
 * removes the old rows from its completion, after the new ones are written.
 */
#include "Services/DataWarehouse/Persistence/Credentials/CredentialsPersistence.h"

#include "Services/DataWarehouse/Persistence/Credentials/CredentialKeys.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <cpprest/json.h>

#include <algorithm>

namespace {

using DatabaseWrapper::DBOperatorType;
using DatabaseWrapper::DBType;
using DatabaseWrapper::QueryResults;

constexpr const char* kCredentialsTable = "Credentials";
constexpr const char* kMetadataTable = "CredentialsMetaData";
constexpr const char* kKeyValueTable = "KeyValue";

// The order must match the rows built in storeCredentials, where values are given by position.
const std::vector<std::string>& credentialColumns()
{
    static const std::vector<std::string> columns = {"TYPE", "VALUE"};
    return columns;
}

const std::vector<std::string>& metadataColumns()
{
    static const std::vector<std::string> columns = {"KEY", "VALUE", "SHOULD_PERSIST"};
    return columns;
}

// An empty map becomes "{}", so each stored credential gets a metadata row even when it has no
// metadata.
std::string metadataToJson(const std::map<std::string, std::string>& metadata)
{
    web::json::value object = web::json::value::object();
    for (const auto& [key, value] : metadata) {
        object[key] = web::json::value::string(value);
    }
    return object.serialize();
}

// Malformed text and members that are not strings throw, which getCredential catches. Valid JSON
// that is not an object gives an empty map instead.
std::map<std::string, std::string> metadataFromJson(const std::string& text)
{
    std::map<std::string, std::string> metadata;
    const web::json::value parsed = web::json::value::parse(text);
    if (!parsed.is_object()) {
        return metadata;
    }
    for (const auto& [key, value] : parsed.as_object()) {
        metadata[key] = value.as_string();
    }
    return metadata;
}

// Calls `visit` with the text of two named columns of every row.
void forEachRow(const QueryResults& results, const std::string& firstColumn, const std::string& secondColumn,
                const std::function<void(const std::string&, const std::string&)>& visit)
{
    const auto& columnNames = results.columnNames;
    DOVRA_ASSERT(columnNames.empty() || results.values.size() % columnNames.size() == 0);
    if (results.rowCount() == 0) {
        return;
    }
    const int32_t first = results.columnIndex(firstColumn);
    const int32_t second = results.columnIndex(secondColumn);
    // A result without one of the two columns is passed over whole, so the caller sees no rows
    // rather than wrong ones.
    if (first < 0 || second < 0) {
        return;
    }
    // A cell that holds no string, such as a number, is passed on as an empty text.
    const auto textAt = [&](int64_t index) {
        const DBType& value = results.valueAt(index);
        return value.index() == DBType::StringIndex ? value.asString() : std::string();
    };
    for (size_t row = 0; row < results.rowCount(); ++row) {
        // The values lie in one flat list, row after row. With the three metadata columns in their
        // table order, row 2 starts at 2 * 3 = 6, so its KEY is value 6 and its VALUE is value 7.
        const auto base = static_cast<int64_t>(row * columnNames.size());
        visit(textAt(base + first), textAt(base + second));
    }
}

QueryResults fetchAll(DatabaseWrapper::IDBWrapper& database, const std::string& table)
{
    return database.fetchFromDatabaseSync(table, DatabaseWrapper::DBConditions{}, 0, "", false);
}

// Overwrites the plain texts of rows that carried secrets once the store has them.
void wipeTexts(std::vector<std::vector<DBType>>& rows)
{
    for (auto& row : rows) {
        for (auto& value : row) {
            if (value.index() == DBType::StringIndex) {
                // The cast reaches the text inside the row itself; wiping a copy would leave the
                // secret in place. Every text cell is overwritten, the type names too, so the rows
                // are of no use afterwards.
                auto& text = const_cast<std::string&>(value.asString());
                dovra::secure_zero(text.data(), text.size());
            }
        }
    }
}

} // namespace

CredentialsPersistence::CredentialsPersistence()
    : APersistence("Credentials")
{
}

// Takes the mutex itself, so it is called without holding it. Metadata cached for the type stays
// as it was.
void CredentialsPersistence::cacheCredential(const std::string& type, const dovra::encrypted_dovra_string& value)
{
    std::lock_guard lock(mMutex);
    mCredentials[type] = {type, value};
}

// The new values can be read through getCredential at once, before the queued task has written
// them. Without a roaming store nothing is cached or queued, and the completion does not run.
void CredentialsPersistence::storeCredentials(const std::vector<persistance::Credential>& credentials,
                                              Completion completion)
{
    const auto roaming = getRoamingDatabase();
    if (!roaming) {
        DOVRA_LOG_WARN("RoamingDB unavailable, could not store credentials");
        return;
    }
    // The secrets stay encrypted until the task writes them.
    std::vector<std::pair<std::string, dovra::encrypted_dovra_string>> values;
    std::vector<std::pair<std::string, std::string>> metadata;
    for (const auto& credential : credentials) {
        const std::string json = metadataToJson(credential.metadata);
        values.emplace_back(credential.type, credential.value);
        metadata.emplace_back(credential.type, json);
        // Value and metadata of one credential change under one lock, so a reader never gets the
        // new value with the old metadata. The list as a whole is not atomic: a reader may see the
        // first credential before the second is cached.
        std::lock_guard lock(mMutex);
        mCredentials[credential.type] = {credential.type, credential.value};
        mMetadata[credential.type] = json;
    }
    // The queued task must not keep this object alive. If the object is gone when the task runs,
    // the write is dropped and the completion is not called.
    std::weak_ptr<CredentialsPersistence> weakSelf = weak_from_this();
    roaming->createDatabaseTask(
        "storeCredentials",
        [weakSelf, values = std::move(values), metadata = std::move(metadata), completion = std::move(completion)] {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            // Asked for again because the store may have been closed while the task was waiting.
            const auto database = self->getRoamingDatabase();
            if (!database) {
                return;
            }
            std::vector<std::vector<DBType>> credentialRows;
            for (const auto& [type, value] : values) {
                // Decrypted only now, so the plain text exists for the length of the inserts and
                // is wiped below.
                credentialRows.push_back({type, StringUtils::wideToUtf8(*value.decrypt())});
            }
            std::vector<std::vector<DBType>> metadataRows;
            for (const auto& [type, json] : metadata) {
                metadataRows.push_back({type, json, 1});
            }
            {
                // One transaction covers both tables, so that a value and its metadata belong
                // together. It is marked successful only after both inserts, and a throw from
                // either skips that line. The enclosing braces end it before the wipe and the
                // completion.
                DatabaseWrapper::Transaction transaction(database.get(), "storeCredentialsTransaction", true);
                database->insertIntoDatabaseSync(kCredentialsTable, credentialColumns(), credentialRows, false, false);
                database->insertIntoDatabaseSync(kMetadataTable, metadataColumns(), metadataRows, false, false);
                transaction.markSuccessful();
            }
            wipeTexts(credentialRows);
            // After the commit: the transaction mutex is process-wide and not recursive, so a
            // completion that starts a transaction of its own must not run inside this one.
            if (completion) {
                completion();
            }
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
}

// After the user database has been removed this does nothing at all, not even to the memory.
// Otherwise the credential disappears from memory at once, even if the roaming store turns out to
// be closed and its rows have to stay.
void CredentialsPersistence::deleteCredentialAsync(const std::string& type, Completion completion)
{
    if (isUserDatabaseRemoved()) {
        return;
    }
    {
        std::lock_guard lock(mMutex);
        mMetadata.erase(type);
        mCredentials.erase(type);
    }
    const auto roaming = getRoamingDatabase();
    if (!roaming) {
        DOVRA_LOG_WARN("RoamingDB unavailable, could not delete credential");
        return;
    }
    std::weak_ptr<CredentialsPersistence> weakSelf = weak_from_this();
    roaming->createDatabaseTask(
        "deleteCredential",
        [weakSelf, type, completion = std::move(completion)] {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            if (const auto database = self->getRoamingDatabase()) {
                DatabaseWrapper::Transaction transaction(database.get(), "deleteCredentialTransaction", true);
                // The same credential type is the key of both tables, under TYPE here and under
                // KEY in the metadata.
                database->deleteFromDatabaseSync(kCredentialsTable, {{{"TYPE", type, DBOperatorType::Equal}}}, false);
                database->deleteFromDatabaseSync(kMetadataTable, {{{"KEY", type, DBOperatorType::Equal}}}, false);
                transaction.markSuccessful();
            }
            // Outside the block above, so the transaction has ended by now. Unlike after storing,
            // it also runs when the store was closed in the meantime and no row was deleted.
            if (completion) {
                completion();
            }
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
}

// Looks only in memory and never waits for a database. No value means an unknown type, while a
// known type without metadata comes back with an empty map.
std::optional<persistance::Credential> CredentialsPersistence::getCredential(const std::string& type)
{
    persistance::Credential credential;
    // Copied out under the lock and parsed after it, so that slow or throwing JSON work does not
    // hold up other threads.
    std::optional<std::string> json;
    {
        std::lock_guard lock(mMutex);
        const auto found = mCredentials.find(type);
        if (found == mCredentials.end()) {
            return std::nullopt;
        }
        credential.type = found->second.first;
        credential.value = found->second.second;
        if (const auto meta = mMetadata.find(type); meta != mMetadata.end()) {
            json = meta->second;
        }
    }
    if (!json) {
        return credential;
    }
    // The text is our own writer's, so a parse failure means a damaged row: the credential itself
    // is still good.
    try {
        credential.metadata = metadataFromJson(*json);
    } catch (const std::exception& e) {
        DOVRA_LOG_WARN("Could not read the metadata of credential " + type + ": " + e.what());
        credential.metadata.clear();
    }
    return credential;
}

// Fills the memory from the roaming store and starts the move of legacy credentials. The reads run
// on the caller's thread, while the move's write is queued. Both stores must be open, or nothing
// is loaded.
void CredentialsPersistence::getCredentialsValuesSync()
{
    if (isUserDatabaseRemoved()) {
        return;
    }
    const auto user = getUserDatabase();
    if (!user) {
        DOVRA_LOG_WARN("UserDB unavailable, failed credentials values sync");
        return;
    }
    auto roaming = getRoamingDatabase();
    if (!roaming) {
        DOVRA_LOG_WARN("RoamingDB unavailable, failed credentials values sync");
        return;
    }

    const QueryResults keyValues = fetchAll(*user, kKeyValueTable);
    DOVRA_LOG_DEBUG("KeyValues read from DB: " + std::to_string(keyValues.rowCount()));
    // Encrypted again right after reading, since these entries live on in the completion of the
    // queued write.
    std::vector<MovedKey> candidates;
    forEachRow(keyValues, "KEY", "VALUE", [&](const std::string& key, const std::string& value) {
        if (CredentialKeys::isLegacyCredentialKey(key)) {
            candidates.push_back({key, dovra::encrypted_dovra_string(StringUtils::utf8ToWide(value))});
        }
    });

    // This first read fills the memory further down; the second one, below, serves only to find
    // out which candidates are already stored.
    const QueryResults stored = fetchAll(*roaming, kCredentialsTable);
    DOVRA_LOG_DEBUG("Credentials read from DB: " + std::to_string(stored.rowCount()));

    std::vector<MovedKey> moved;
    roaming = getRoamingDatabase();
    if (!roaming) {
        DOVRA_LOG_WARN("Cannot access roamingDB, failed to get keys to migrate");
    } else {
        const QueryResults current = fetchAll(*roaming, kCredentialsTable);
        DOVRA_LOG_DEBUG("Results read from DB: " + std::to_string(current.rowCount()));
        std::vector<std::pair<std::string, std::string>> present;
        forEachRow(current, "TYPE", "VALUE",
                   [&](const std::string& type, const std::string& value) { present.emplace_back(type, value); });
        for (const auto& candidate : candidates) {
            const std::string value = StringUtils::wideToUtf8(*candidate.value.decrypt());
            // Type and value must both match. With "qmr-1" = "a" in the user store and "qmr-1" =
            // "b" in Credentials, the entry counts as not yet moved; with "a" in both places it is
            // not stored a second time.
            const bool alreadyThere = std::any_of(present.begin(), present.end(), [&](const auto& row) {
                return row.first == candidate.key && row.second == value;
            });
            if (!alreadyThere) {
                moved.push_back(candidate);
            }
        }
    }

    // Must come before the move. storeCredentials caches the moved values, and loading the stored
    // rows after it would put an older value of the same type back over them.
    forEachRow(stored, "TYPE", "VALUE", [&](const std::string& type, const std::string& value) {
        cacheCredential(type, dovra::encrypted_dovra_string(StringUtils::utf8ToWide(value)));
    });

    if (!moved.empty()) {
        std::vector<persistance::Credential> credentials;
        for (const auto& entry : moved) {
            credentials.push_back({entry.key, entry.value, {}});
        }
        std::weak_ptr<CredentialsPersistence> weakSelf = weak_from_this();
        // The old rows are deleted only from this completion. If the roaming store closes before
        // the write or this object is gone, the completion has no effect, so the credentials stay
        // in the user store and the next load can try again.
        storeCredentials(credentials, [weakSelf, moved] {
            if (const auto self = weakSelf.lock()) {
                self->onCredentialKeysMigrated(moved);
            }
        });
    }

    if (const auto database = getRoamingDatabase()) {
        const QueryResults metadata = fetchAll(*database, kMetadataTable);
        // Locked after the fetch, so readers do not wait for the database. The visitor writes the
        // map directly and relies on this lock being held for the whole loop.
        std::lock_guard lock(mMutex);
        // The JSON is kept as text and parsed in getCredential, so one damaged row does not stop
        // the loading of the others.
        forEachRow(metadata, "KEY", "VALUE",
                   [&](const std::string& key, const std::string& value) { mMetadata[key] = value; });
    }
}

// Runs at the end of the store task, when the roaming store already holds the entries. If the user
// store has closed by then, its old rows stay and nothing is lost.
void CredentialsPersistence::onCredentialKeysMigrated(const std::vector<MovedKey>& moved)
{
    const auto user = getUserDatabase();
    if (!user) {
        DOVRA_LOG_WARN("UserDB unavailable, could not migrate credential keys to roaming database");
        return;
    }
    // Collected first so that a single delete with one In condition removes all the moved rows.
    std::vector<DatabaseWrapper::TextItem> keys;
    for (const auto& entry : moved) {
        DOVRA_LOG_DEBUG("Migrated credential key to Roaming database key:[" + entry.key + "]");
        cacheCredential(entry.key, entry.value);
        keys.push_back({entry.key, DatabaseWrapper::kTextItemValue});
    }
    user->deleteFromDatabase(kKeyValueTable, {{{"KEY", keys, DBOperatorType::In}}}, {}, true);
}
