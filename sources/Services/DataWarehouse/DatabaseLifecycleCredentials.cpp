// The refresh tokens of the signed-in user, kept through the credentials persistence, and the
// content encryption keys that a user-store reset must carry over.

#include "Services/DataWarehouse/DatabaseLifecycle.h"

#include "Services/DataWarehouse/Persistence/Credentials/CredentialKeys.h"
#include "Services/DataWarehouse/Persistence/Credentials/CredentialsPersistence.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

namespace {

using DatabaseWrapper::DBType;

constexpr const char* kEncryptionKeyTable = "EncryptionKey";
constexpr const char* kUriColumn = "ENCRYPTION_KEY";
constexpr const char* kJwkColumn = "ENCRYPTION_KEY_URI";
constexpr const char* kExpiryColumn = "ENCRYPTION_KEY_EXPIRY";

// Lets the log say whether a token is present without the token itself being written.
const char* emptiness(bool empty)
{
    return empty ? "empty" : "not empty";
}

// Passing {} as the value builds a credential with an empty value, which is how the methods below
// clear a stored token. The third member is left at its default.
persistance::Credential credentialOf(const char* type, const dovra::encrypted_std_string& value)
{
    return {type, dovra::encrypted_dovra_string(value), {}};
}

// A credential that was not found and one stored with an empty value both come out as an empty
// string, so callers can test with empty() alone.
dovra::encrypted_std_string valueOf(const std::optional<persistance::Credential>& credential)
{
    if (!credential) {
        return {};
    }
    return dovra::encrypted_std_string(credential->value);
}

} // namespace

// Returns an owning pointer, so the persistence stays alive while the caller uses it. If it is
// already gone, the failure is reported with the caller's message and null is returned; each
// caller has to check for that before using the result.
std::shared_ptr<ICredentialsPersistence> DatabaseLifecycle::credentialsPersistence(const char* missingMessage)
{
    auto persistence = mCredentialsPersistence.lock();
    if (!persistence) {
        DOVRA_REPORT_FAILURE("false", missingMessage);
    }
    return persistence;
}

// Either token may be empty, and it is then written as empty rather than skipped, so
// storeRefreshTokens({}, {}) clears both. The access tokens are not touched here.
void DatabaseLifecycle::storeRefreshTokens(const dovra::encrypted_std_string& cloudAppsToken,
                                           const dovra::encrypted_std_string& kmsToken)
{
    DOVRA_LOG_DEBUG(std::string("CloudApps Refresh token is ") + emptiness(cloudAppsToken.empty()));
    DOVRA_LOG_DEBUG(std::string("KMS Refresh token is ") + emptiness(kmsToken.empty()));
    // The legacy refresh token is cleared whenever new tokens are stored.
    const std::vector<persistance::Credential> credentials = {
        credentialOf(CredentialKeys::kCloudAppsRefreshToken, cloudAppsToken),
        credentialOf(CredentialKeys::kKmsRefreshToken, kmsToken),
        credentialOf(CredentialKeys::kLegacyRefreshToken, {}),
    };
    const auto persistence =
        credentialsPersistence("Credentials Persistence does not exist, could not store refresh tokens");
    if (!persistence) {
        return;
    }
    persistence->storeCredentials(credentials, {});
}

// The CloudApps token is first in the pair and the KMS token second. Without a persistence both
// are empty, which looks the same to the caller as nothing being stored.
std::pair<dovra::encrypted_std_string, dovra::encrypted_std_string> DatabaseLifecycle::getRefreshTokens()
{
    const auto persistence =
        credentialsPersistence("Credentials Persistence does not exist, could not get refresh tokens");
    if (!persistence) {
        return {};
    }
    auto cloudApps = valueOf(persistence->getCredential(CredentialKeys::kCloudAppsRefreshToken));
    auto kms = valueOf(persistence->getCredential(CredentialKeys::kKmsRefreshToken));
    DOVRA_LOG_DEBUG(std::string("CloudApps Refresh token is ") + emptiness(cloudApps.empty()));
    DOVRA_LOG_DEBUG(std::string("KMS Refresh token is ") + emptiness(kms.empty()));
    return {std::move(cloudApps), std::move(kms)};
}

// A legacy token is enough by itself. Otherwise both newer tokens are needed: a stored CloudApps
// token with an empty KMS token gives false.
bool DatabaseLifecycle::hasRefreshTokens()
{
    if (!getLegacyRefreshToken().empty()) {
        return true;
    }
    const auto [cloudApps, kms] = getRefreshTokens();
    return !cloudApps.empty() && !kms.empty();
}

// Reads the copy in mCredentialRows, which loadKeyValues fills through keepCredentialRow, and does
// not ask the persistence. Until the stored rows have been loaded the result is therefore empty.
// The token is copied under the lock and used after the lock is released.
dovra::encrypted_std_string DatabaseLifecycle::getLegacyRefreshToken()
{
    dovra::encrypted_std_string token;
    {
        std::lock_guard lock(mCredentialRowsMutex);
        if (const auto found = mCredentialRows.find(CredentialKeys::kLegacyRefreshToken);
            found != mCredentialRows.end()) {
            token = found->second;
        }
    }
    DOVRA_LOG_DEBUG(std::string("Legacy Refresh token is ") + emptiness(token.empty()));
    return token;
}

// The token can sit in three places: the persistence, the rows kept in memory and the key/value
// table of the user store. All three are handled here, but without a persistence the method
// returns before touching any of them.
void DatabaseLifecycle::removeLegacyRefreshToken()
{
    const auto persistence =
        credentialsPersistence("Credentials Persistence does not exist, could not remove legacy refresh tokens");
    if (!persistence) {
        return;
    }
    persistence->storeCredentials({credentialOf(CredentialKeys::kLegacyRefreshToken, {})}, {});
    {
        // The inner scope releases this lock before setValue takes mConnectionMutex, so the two
        // mutexes are not held together here.
        std::lock_guard lock(mCredentialRowsMutex);
        mCredentialRows.erase(CredentialKeys::kLegacyRefreshToken);
    }
    // Writes an empty value with the persist flag off, stored as SHOULD_PERSIST 0, so a load with
    // persistentOnly set passes over that row.
    setValue(FeatureSettingEntry(CredentialKeys::kLegacyRefreshToken, "", FeatureSettingSource::User, false), {},
             TASK_URGENCY_HIGH);
    DOVRA_LOG_DEBUG("Cleared Legacy Refresh token");
}

void DatabaseLifecycle::removeRefreshTokens()
{
    const auto persistence =
        credentialsPersistence("Credentials Persistence does not exist, could not remove refresh tokens");
    if (!persistence) {
        return;
    }
    // This already empties the legacy token in the persistence. The next call is still needed for
    // the copy in memory and the row in the user store.
    storeRefreshTokens({}, {});
    removeLegacyRefreshToken();
    persistence->storeCredentials(
        {credentialOf(CredentialKeys::kCloudAccessToken, {}), credentialOf(CredentialKeys::kKmsAccessToken, {})}, {});
}

// Content encryption keys -----------------------------------------------------------------------

void DatabaseLifecycle::keepEncryptionKeys()
{
    // Collects the keys in mKeptEncryptionKeys so that restoreEncryptionKeys can write them back.
    // New rows are appended, so keys from an earlier call stay in the list until a restore clears
    // it.
    const Connection user = getUserDatabase();
    if (!user) {
        DOVRA_LOG_ERROR("Cannot access mUserDB");
        return;
    }
    const auto results = user->fetchFromDatabaseSync(kEncryptionKeyTable, DatabaseWrapper::DBConditions{}, 0, "", false);
    mKeptEncryptionKeys.reserve(mKeptEncryptionKeys.size() + results.rowCount());
    if (results.rowCount() == 0) {
        return;
    }
    const int32_t uriColumn = results.columnIndex(kUriColumn);
    const int32_t jwkColumn = results.columnIndex(kJwkColumn);
    // An older table without the expiry column restores with expiry 0.
    const int32_t expiryColumn = results.columnNames.size() >= 3 ? results.columnIndex(kExpiryColumn) : -1;
    // A cell that does not hold a string, such as a null, is taken as empty text instead of being
    // read with the wrong type.
    const auto textAt = [&](int64_t index) {
        const DBType& value = results.valueAt(index);
        return value.index() == DBType::StringIndex ? value.asString() : std::string();
    };
    const size_t columns = results.columnNames.size();
    for (size_t row = 0; row < results.rowCount(); ++row) {
        // The cells of all rows lie in one flat sequence. With 3 columns, row 2 starts at cell 6,
        // and a column with index 2 is found at cell 8.
        const auto base = static_cast<int64_t>(row * columns);
        int64_t expiry = 0;
        if (expiryColumn >= 0) {
            const DBType& value = results.valueAt(base + expiryColumn);
            expiry = value.index() == DBType::IntegerIndex ? value.asInt64() : 0;
        }
        mKeptEncryptionKeys.emplace_back(textAt(base + uriColumn), dovra::encrypted_std_string(textAt(base + jwkColumn)),
                                         expiry);
    }
}

// The user store that is to receive the keys must be connected before this is called. If there is
// none, the method returns with the kept keys intact, so a later call can still write them. After
// the insert the list is cleared, and a second call writes nothing.
void DatabaseLifecycle::restoreEncryptionKeys()
{
    const Connection user = getUserDatabase();
    if (!user) {
        DOVRA_LOG_ERROR("Cannot access mUserDB");
        return;
    }
    std::vector<std::vector<DBType>> rows;
    rows.reserve(mKeptEncryptionKeys.size());
    for (const auto& [uri, jwk, expiry] : mKeptEncryptionKeys) {
        rows.push_back({uri, *jwk.decrypt(), expiry});
    }
    if (!rows.empty()) {
        user->insertIntoDatabaseSync(kEncryptionKeyTable, {kUriColumn, kJwkColumn, kExpiryColumn}, rows, false, false);
    }
    mKeptEncryptionKeys.clear();
}
