/*
 * Turns content keys into rows of the user store and query results back into key objects. Each
 * operation first asks for a usable store and returns at once without one. Writes flatten the keys
 * into rows, while reads hand the store a lambda that rebuilds the keys and passes them to the
 * caller's callback. These lambdas hold the persistence weakly, so a pending fetch does not keep
 * it alive.
 */
#include "Services/DataWarehouse/Persistence/Encryption/EncryptionPersistence.h"

#include "Utilities/RootLogger.h"

namespace {

using DatabaseWrapper::DBOperatorType;
using DatabaseWrapper::DBType;
using DatabaseWrapper::QueryResults;

constexpr const char* kTable = "EncryptionKey";
constexpr const char* kUriColumn = "ENCRYPTION_KEY";
constexpr const char* kJwkColumn = "ENCRYPTION_KEY_URI";
constexpr const char* kExpiryColumn = "ENCRYPTION_KEY_EXPIRY";
constexpr const char* kSourceFile = "sources/Services/DataWarehouse/Persistence/Encryption/EncryptionPersistence";

const std::vector<std::string>& keyColumns()
{
    static const std::vector<std::string> columns = {kUriColumn, kJwkColumn, kExpiryColumn};
    return columns;
}

// (JWK, expiry) of one row; the expiry is 0 when the column is missing or not a number.
std::shared_ptr<model::EncryptionKey> keyFromRow(const QueryResults& results, size_t row, const std::string& keyUri)
{
    // Values are addressed by one flat index, row after row: with three columns, row 2 starts at
    // 6, and a JWK column at 1 gives index 7.
    const auto columns = static_cast<int64_t>(results.columnNames.size());
    const auto base = static_cast<int64_t>(row) * columns;
    const int32_t jwkColumn = results.columnIndex(kJwkColumn);
    const int32_t expiryColumn = results.columnIndex(kExpiryColumn);
    // A negative column must not be added to base: with three columns, row 1 starts at 3, and 3 -
    // 1 would read the last value of row 0.
    const auto& jwk = results.valueAt(jwkColumn < 0 ? -1 : base + jwkColumn);
    const auto& expiry = results.valueAt(expiryColumn < 0 ? -1 : base + expiryColumn);
    const int64_t expiryValue = expiry.index() == DBType::IntegerIndex ? expiry.asInt64() : 0;
    // A JWK that is not a string becomes empty text, so the key is still made and the
    // constructor's assertion reports it.
    const std::string jwkText = jwk.index() == DBType::StringIndex ? jwk.asString() : std::string();
    return std::make_shared<model::EncryptionKey>(jwkText, keyUri, expiryValue);
}

std::string uriOfRow(const QueryResults& results, size_t row)
{
    const int32_t uriColumn = results.columnIndex(kUriColumn);
    if (uriColumn < 0) {
        return {};
    }
    const auto& value =
        results.valueAt(static_cast<int64_t>(row * results.columnNames.size()) + static_cast<int64_t>(uriColumn));
    return value.index() == DBType::StringIndex ? value.asString() : std::string();
}

} // namespace

EncryptionPersistence::EncryptionPersistence()
    : APersistence("Encryption")
{
}

std::shared_ptr<DatabaseWrapper::IDBWrapper> EncryptionPersistence::usableUserDatabase(const char* operation) const
{
    // Ends silently during a removal, before any store is asked for; only a missing store is
    // logged.
    if (isUserDatabaseRemoved()) {
        return nullptr;
    }
    auto userDatabase = getUserDatabase();
    if (!userDatabase) {
        DOVRA_LOG_WARN(std::string("UserDB unavailable, ") + operation + " dropped");
    }
    return userDatabase;
}

void EncryptionPersistence::storeEncryptionKeysAsync(const std::vector<std::shared_ptr<model::EncryptionKey>>& keys)
{
    const auto userDatabase = usableUserDatabase("storeEncryptionKeysAsync");
    if (!userDatabase) {
        return;
    }
    std::vector<std::vector<DBType>> rows;
    rows.reserve(keys.size());
    for (const auto& key : keys) {
        // Null entries are skipped, so fewer rows than keys may be written.
        if (!key) {
            continue;
        }
        // Same order as keyColumns: URI, JWK, expiry. Changing one without the other would put
        // values under the wrong columns.
        rows.push_back({key->getKeyUri(), key->getJwk(), key->getExpiry()});
    }
    userDatabase->insertIntoDatabase(kTable, keyColumns(), rows, false, {}, TASK_URGENCY_NORMAL, true,
                                     dovra::source::location(kSourceFile, __LINE__, "storeEncryptionKeysAsync"));
}

void EncryptionPersistence::getEncryptionKeyAsync(const std::string& keyUri, KeyCallback callback)
{
    const auto userDatabase = usableUserDatabase("getEncryptionKeyAsync");
    // The callback is not run on this path, so a caller cannot count on getting an answer.
    if (!userDatabase) {
        return;
    }
    std::weak_ptr<EncryptionPersistence> weakSelf = weak_from_this();
    userDatabase->fetchFromDatabase(
        kTable, {{kUriColumn, keyUri, DBOperatorType::Equal}},
        [weakSelf, callback = std::move(callback), keyUri](const QueryResults& results) {
            // The lock only tests that the persistence still exists; the reference is dropped
            // before the callback runs, and nothing below uses the object.
            if (!weakSelf.lock() || !callback) {
                return;
            }
            if (results.rowCount() == 0) {
                callback(nullptr, dovra::Result(kKeyNotStored));
                return;
            }
            // Only the first row is used, and the key takes the URI that was asked for instead of
            // reading it back.
            callback(keyFromRow(results, 0, keyUri), dovra::Result::success());
        },
        0, "", false, dovra::source::location(kSourceFile, __LINE__, "getEncryptionKeyAsync"));
}

void EncryptionPersistence::getEncryptionKeysAsync(const KeysCallback& callback)
{
    const auto userDatabase = usableUserDatabase("getEncryptionKeysAsync");
    if (!userDatabase) {
        return;
    }
    std::weak_ptr<EncryptionPersistence> weakSelf = weak_from_this();
    userDatabase->fetchFromDatabase(
        kTable, {},
        [weakSelf, callback](const QueryResults& results) {
            if (!weakSelf.lock() || !callback) {
                return;
            }
            std::vector<std::shared_ptr<model::EncryptionKey>> keys;
            keys.reserve(results.rowCount());
            for (size_t row = 0; row < results.rowCount(); ++row) {
                keys.push_back(keyFromRow(results, row, uriOfRow(results, row)));
            }
            callback(keys, dovra::Result::success());
        },
        0, "", false, dovra::source::location(kSourceFile, __LINE__, "getEncryptionKeysAsync"));
}
