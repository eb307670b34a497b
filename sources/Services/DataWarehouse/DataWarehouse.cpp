/*
 * Forwards most calls to the store lifecycle or to a persistence found by interface type, and adds
 * its own logic for cookies and for initialisation notices. The asynchronous cookie calls check
 * the stores on the caller's thread, then queue a task on the roaming store; the task locks the
 * warehouse again and runs a synchronous helper that looks the stores up afresh. Reading is also
 * where cookies move from the user store to the roaming store, so a read can write to both. Tasks
 * and the start-up callback rely on weak_from_this(), so the object must be owned by a shared_ptr
 * before these methods are called.
 */
#include "Services/DataWarehouse/DataWarehouse.h"
#include "Services/DataWarehouse/StoreNames.h"

#include "Services/DataWarehouse/DatabaseLifecycle.h"
#include "Services/DataWarehouse/Persistence/Credentials/CredentialsPersistence.h"
#include "Services/DataWarehouse/Persistence/Encryption/EncryptionPersistence.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/TaskRunner.h"

#include <algorithm>

namespace {

using DatabaseWrapper::DBOperatorType;
using DatabaseWrapper::DBType;

constexpr const char* kCookiesTable = "Cookies";
constexpr const char* kSourceColumn = "SOURCE";
constexpr const char* kAsyncContactsNotification = "enable-async-ContactsFetchComplete-notification";

// One condition set holding one condition. It limits a delete to the rows of a single source, so
// the cookies of other sources in the same table stay.
DatabaseWrapper::DBConditionSets sourceIs(const std::string& source)
{
    return {{{kSourceColumn, DBType(source), DBOperatorType::Equal}}};
}

// The values must stand in the order of cookieColumns(), because storeCookies passes both to the
// insert and a value is tied to its column by position alone: hostKey is second here as HOST_KEY
// is second there. A new field has to be added at the same place in both, and in readCookiesOf.
std::vector<DBType> cookieRow(const std::string& source, const Cookie& cookie)
{
    return {source,
            cookie.hostKey,
            cookie.name,
            cookie.value,
            cookie.path,
            cookie.creationUtc,
            cookie.expiresUtc,
            cookie.lastAccessUtc,
            cookie.isSecure,
            cookie.isHttpOnly,
            cookie.hasExpires,
            cookie.isPersistent,
            cookie.firstPartyOnly,
            cookie.priority};
}

using store_names::textAt;

// A value that is not held as an integer reads as 0, so a damaged or null cell gives a zero time
// or a false flag instead of stopping the read of the other cookies.
int64_t integerAt(const DatabaseWrapper::QueryResults& results, int64_t index)
{
    const DBType& value = results.valueAt(index);
    return value.index() == DBType::IntegerIndex ? value.asInt64() : 0;
}

// Whether a store has a Cookies table: only older user stores do.
bool hasCookiesTable(DatabaseWrapper::IDBWrapper& store)
{
    // sqlite_master is SQLite's own catalogue of schema objects. The condition on type is needed
    // because the catalogue also lists indexes, views and triggers.
    const auto results = store.fetchFromDatabaseSync(
        "sqlite_master", {"name"},
        DatabaseWrapper::DBConditions{{"type", DBType("table"), DBOperatorType::Equal},
                                      {"name", DBType(kCookiesTable), DBOperatorType::Equal}},
        0, "", false);
    return results.rowCount() > 0;
}

} // namespace

// The position of a name is part of the contract: cookieRow writes its values in this order, and
// readCookiesOf addresses fields by these positions, 0 for SOURCE up to 13 for PRIORITY.
// Reordering the list alone would put values into the wrong columns.
const std::vector<std::string>& DataWarehouse::cookieColumns()
{
    static const std::vector<std::string> columns{
        "SOURCE",      "HOST_KEY",     "NAME",        "VALUE",         "PATH",
        "CREATION_UTC", "EXPIRES_UTC", "LAST_ACCESS_UTC", "IS_SECURE", "IS_HTTP_ONLY",
        "HAS_EXPIRES", "IS_PERSISTENT", "FIRST_PARTY_ONLY", "PRIORITY",
    };
    return columns;
}

// The core framework goes to the lifecycle as its storage host, and the warehouse itself keeps it
// weakly, so each later use has to lock it and cope with null.
DataWarehouse::DataWarehouse(const std::shared_ptr<ICoreFramework>& coreFramework,
                             DatabaseWrapper::DBWrapperFactory factory)
    : mLifecycle(std::make_shared<DatabaseLifecycle>(
          dovra::handle<IStorageHost>(std::static_pointer_cast<IStorageHost>(coreFramework)), std::move(factory))),
      mCoreFramework(coreFramework)
{
    // The key is the interface type, not the class that implements it. A lookup with
    // typeid(IEncryptionPersistence) finds this entry; one with typeid(EncryptionPersistence)
    // would find nothing and report a failure.
    mPersistences.emplace(std::type_index(typeid(IEncryptionPersistence)), std::make_shared<EncryptionPersistence>());
    mPersistences.emplace(std::type_index(typeid(ICredentialsPersistence)),
                          std::make_shared<CredentialsPersistence>());
}

DataWarehouse::~DataWarehouse() = default;

// Start-up --------------------------------------------------------------------------------------

DatabaseInitializationInfo DataWarehouse::init(const DatabaseInitializationConfig& config)
{
    // The callback is handed to the lifecycle, which the warehouse owns. A strong pointer in it
    // would make the two keep each other alive for as long as the lifecycle held the callback.
    std::weak_ptr<DataWarehouse> weakSelf = weak_from_this();
    auto userStoreCreated = [weakSelf] {
        if (const auto self = weakSelf.lock()) {
            for (const auto& [type, persistence] : self->mPersistences) {
                persistence->onDatabasesReady();
            }
        }
    };
    // The accessors are set before the lifecycle starts, so a persistence already has its way to
    // the stores when onDatabasesReady reaches it, however early that callback comes. They are
    // passed as weak pointers, which leaves ownership of the lifecycle out of the persistences'
    // hands.
    for (const auto& [type, persistence] : mPersistences) {
        persistence->setDatabaseAccessor(std::weak_ptr<IDatabaseAccessor>(mLifecycle));
    }
    return mLifecycle->init(config, std::move(userStoreCreated), credentialsPersistence());
}

bool DataWarehouse::initSharedDatabase()
{
    return mLifecycle->initComponent();
}

// Persistences ----------------------------------------------------------------------------------

std::shared_ptr<IPersistence> DataWarehouse::getPersistence(std::type_index type)
{
    // An unregistered type is reported and answered with null, not created on demand. The typed
    // getters below pass that null on, since a dynamic cast of a null pointer is null, and the
    // methods using them test for it.
    const auto found = mPersistences.find(type);
    if (found != mPersistences.end()) {
        return found->second;
    }
    DOVRA_REPORT_FAILURE("false", "An instance of IPersistence must be registered before being accessed");
    return nullptr;
}

std::shared_ptr<ICredentialsPersistence> DataWarehouse::credentialsPersistence()
{
    return std::dynamic_pointer_cast<ICredentialsPersistence>(
        getPersistence(std::type_index(typeid(ICredentialsPersistence))));
}

std::shared_ptr<IEncryptionPersistence> DataWarehouse::encryptionPersistence()
{
    return std::dynamic_pointer_cast<IEncryptionPersistence>(
        getPersistence(std::type_index(typeid(IEncryptionPersistence))));
}

void DataWarehouse::storeEncryptionKeysAsync(const std::vector<std::shared_ptr<model::EncryptionKey>>& keys)
{
    if (const auto persistence = encryptionPersistence()) {
        persistence->storeEncryptionKeysAsync(keys);
    }
}

void DataWarehouse::getEncryptionKeyAsync(const std::string& keyUri, const EncryptionKeyCallback& callback)
{
    if (const auto persistence = encryptionPersistence()) {
        persistence->getEncryptionKeyAsync(keyUri, callback);
    }
}

void DataWarehouse::getEncryptionKeysAsync(const EncryptionKeysCallback& callback)
{
    if (const auto persistence = encryptionPersistence()) {
        persistence->getEncryptionKeysAsync(callback);
    }
}

void DataWarehouse::storeCredentials(const std::vector<persistance::Credential>& credentials,
                                     CompletionCallback completion)
{
    if (const auto persistence = credentialsPersistence()) {
        persistence->storeCredentials(credentials, std::move(completion));
    }
}

std::optional<persistance::Credential> DataWarehouse::getCredential(const std::string& type)
{
    const auto persistence = credentialsPersistence();
    // An empty result can mean that the persistence is absent as well as that it returned no
    // credential.
    return persistence ? persistence->getCredential(type) : std::nullopt;
}

// Key/value rows and identity values ------------------------------------------------------------

void DataWarehouse::setValue(const FeatureSettingEntry& entry, CompletionCallback callback, TASK_URGENCY urgency)
{
    mLifecycle->setValue(entry, std::move(callback), urgency);
}

void DataWarehouse::setValuesAsync(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                                   TASK_URGENCY urgency)
{
    mLifecycle->setValuesAsync(entries, std::move(callback), urgency);
}

void DataWarehouse::setPreferenceValues(const std::vector<FeatureSettingEntry>& entries, CompletionCallback callback,
                                        TASK_URGENCY urgency)
{
    mLifecycle->setPreferenceValues(entries, std::move(callback), urgency);
}

void DataWarehouse::setValuesSync(const std::vector<FeatureSettingEntry>& entries, bool toShared)
{
    mLifecycle->setValuesSync(entries, toShared);
}

// The callback is not run. It is taken by value, so this parameter and whatever it captured are
// destroyed with the call.
void DataWarehouse::releaseCallback(CompletionCallback) {}

void DataWarehouse::getValueAsyncFromSharedDb(const std::string& key, ValueCallback callback)
{
    mLifecycle->getValueAsyncFromSharedDb(key, std::move(callback));
}

void DataWarehouse::setValueAsyncToSharedDb(const std::string& key, const std::string& value,
                                            CompletionCallback callback)
{
    mLifecycle->setValueAsyncToSharedDb(key, value, std::move(callback));
}

void DataWarehouse::setValueAsyncToPreLoginDb(const std::string& key, const std::string& value,
                                              CompletionCallback callback)
{
    mLifecycle->setValueAsyncToPreLoginDb(key, value, std::move(callback));
}

std::string DataWarehouse::getPreLoginId()
{
    return mLifecycle->getPreLoginId();
}

void DataWarehouse::setPreLoginId(const std::string& value)
{
    mLifecycle->setPreLoginId(value);
}

void DataWarehouse::removePreLoginId(CompletionCallback callback)
{
    mLifecycle->removePreLoginId(std::move(callback));
}

std::string DataWarehouse::getInstallationId()
{
    return mLifecycle->getInstallationId();
}

void DataWarehouse::setInstallationId(const std::string& value)
{
    mLifecycle->setInstallationId(value);
}

void DataWarehouse::getPreviousUserAsync(ValueCallback callback)
{
    mLifecycle->getPreviousUserAsync(std::move(callback));
}

// Only logs the change. Recording the previous user is a separate step, setPreviousUser, which is
// not triggered from here.
void DataWarehouse::onUserChanged()
{
    DOVRA_LOG_INFO("The signed-in user changed");
}

void DataWarehouse::setPreviousUser()
{
    mLifecycle->setPreviousUser();
}

void DataWarehouse::clearPreviousUser(CompletionCallback callback)
{
    mLifecycle->clearPreviousUser(std::move(callback));
}

// Refresh tokens --------------------------------------------------------------------------------

void DataWarehouse::storeRefreshTokens(const dovra::encrypted_std_string& cloudAppsToken,
                                       const dovra::encrypted_std_string& kmsToken)
{
    mLifecycle->storeRefreshTokens(cloudAppsToken, kmsToken);
}

std::pair<dovra::encrypted_std_string, dovra::encrypted_std_string> DataWarehouse::getRefreshTokens()
{
    return mLifecycle->getRefreshTokens();
}

bool DataWarehouse::hasRefreshTokens()
{
    return mLifecycle->hasRefreshTokens();
}

void DataWarehouse::removeRefreshTokens()
{
    mLifecycle->removeRefreshTokens();
}

dovra::encrypted_std_string DataWarehouse::getLegacyRefreshToken()
{
    return mLifecycle->getLegacyRefreshToken();
}

void DataWarehouse::removeLegacyRefreshToken()
{
    mLifecycle->removeLegacyRefreshToken();
}

// The stores ------------------------------------------------------------------------------------

std::shared_ptr<DatabaseWrapper::IDBWrapper> DataWarehouse::userDatabase() const
{
    // The store is asked for at each use instead of being cached, because it can be missing or be
    // removed while the warehouse lives. Callers must test for null, and the returned shared
    // pointer keeps the store alive while they work with it.
    return mLifecycle->getUserDatabase();
}

std::shared_ptr<DatabaseWrapper::IDBWrapper> DataWarehouse::roamingDatabase() const
{
    return mLifecycle->getRoamingDatabase();
}

DatabaseLifecycle* DataWarehouse::getDatabaseLifecycle()
{
    // A borrowed pointer: the caller gets no ownership and must not delete it or rely on it after
    // the warehouse is gone.
    return mLifecycle.get();
}

std::string DataWarehouse::getUserDatabasePath()
{
    return mLifecycle->getUserDatabasePath();
}

bool DataWarehouse::isUserDatabaseIdle()
{
    const auto user = userDatabase();
    // A missing store counts as not idle, although userDatabaseQueuedTasks reports 0 for it. Zero
    // queued tasks therefore does not imply that this returns true.
    return user && !user->hasPendingDatabaseTasks();
}

uint64_t DataWarehouse::userDatabaseQueuedTasks()
{
    const auto user = userDatabase();
    return user ? user->pendingDatabaseTaskCount() : 0;
}

void DataWarehouse::removeUserDatabase()
{
    mLifecycle->removeUserDatabase();
}

bool DataWarehouse::isUserDatabaseCorrupted()
{
    const auto user = userDatabase();
    // Without a user store the answer is false, so false does not prove that a store exists.
    return user && user->hasCorruptTables();
}

void DataWarehouse::deleteEncryptionKeys()
{
    mLifecycle->deleteEncryptionKeys();
}

void DataWarehouse::resumeDatabases()
{
    mLifecycle->resumeDatabases();
}

bool DataWarehouse::isLifecycleFlagSet()
{
    return mLifecycle->isLifecycleFlagSet();
}

// The work is queued on the user store, so the call returns without waiting for it, and nothing
// reports the outcome to the caller.
void DataWarehouse::vacuum()
{
    const auto user = userDatabase();
    if (!user) {
        return;
    }
    std::weak_ptr<DataWarehouse> weakSelf = weak_from_this();
    user->createDatabaseTask(
        "vacuum db",
        [weakSelf] {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            // The store is looked up again when the task runs, since removeUserDatabase may have
            // been called while it waited. Capturing the pointer from above would instead keep the
            // old store alive from within its own queue.
            if (const auto store = self->userDatabase()) {
                store->vacuum();
            }
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
}

// Cookies ---------------------------------------------------------------------------------------

// The cookie tasks keep the order in which they were asked for (queue order, not the head of the
// queue): a read must see the stores before it, and a delete must not run before a store that
// was asked for earlier, or deleted cookies would come back.
void DataWarehouse::storeCookiesAsync(const std::string& source, const CookieList& cookies)
{
    const auto roaming = roamingDatabase();
    // An empty list is ignored, not taken as a wish to clear the source: the stored cookies stay.
    // Clearing is the job of deleteCookiesAsync.
    if (!roaming || cookies.empty()) {
        return;
    }
    std::weak_ptr<DataWarehouse> weakSelf = weak_from_this();
    roaming->createDatabaseTask(
        "storeCookiesAsync",
        [weakSelf, source, cookies] {
            if (const auto self = weakSelf.lock()) {
                self->storeCookies(source, cookies);
            }
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
}

bool DataWarehouse::storeCookies(const std::string& source, const CookieList& cookies)
{
    std::vector<std::vector<DBType>> rows;
    rows.reserve(cookies.size());
    for (const auto& cookie : cookies) {
        // Null entries are dropped. If nothing remains, the method returns false before the
        // transaction starts, so a list of nulls cannot wipe out the stored cookies.
        if (cookie) {
            rows.push_back(cookieRow(source, *cookie));
        }
    }
    const auto roaming = roamingDatabase();
    if (rows.empty() || !roaming) {
        return false;
    }
    // The delete and the insert share one transaction because together they replace the source's
    // whole set. With three cookies stored and two passed in, two remain afterwards; without the
    // transaction a failure between the steps would leave none.
    DatabaseWrapper::Transaction transaction(roaming.get(), "storeCookiesSync", true);
    const bool deleted = roaming->deleteFromDatabaseSync(kCookiesTable, sourceIs(source), false);
    const bool inserted = roaming->insertIntoDatabaseSync(kCookiesTable, cookieColumns(), rows, false, false);
    // Only a complete replacement is committed: a failed insert keeps the cookies stored before.
    if (deleted && inserted) {
        transaction.markSuccessful();
    }
    // readCookies depends on this result: after true it removes the source's rows from the user
    // store, so true must not be returned before the rows are in the roaming store.
    return transaction.finish();
}

void DataWarehouse::deleteCookiesAsync(const std::string& source)
{
    const auto user = userDatabase();
    const auto roaming = roamingDatabase();
    if (!user || !roaming) {
        return;
    }
    std::weak_ptr<DataWarehouse> weakSelf = weak_from_this();
    roaming->createDatabaseTask(
        "deleteCookiesAsync",
        [weakSelf, source] {
            if (const auto self = weakSelf.lock()) {
                self->deleteCookies(source);
            }
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
}

void DataWarehouse::deleteCookies(const std::string& source)
{
    // Looked up again because the store seen by deleteCookiesAsync may have gone while the task
    // was queued.
    const auto roaming = roamingDatabase();
    if (!roaming) {
        DOVRA_LOG_ERROR("Cannot get roamingDB");
        return;
    }
    roaming->deleteFromDatabaseSync(kCookiesTable, sourceIs(source), false);
    DOVRA_LOG_DEBUG("Deleted Cookies from the Database");
}

void DataWarehouse::getCookiesAsync(CookiesCallback callback)
{
    // With nobody to answer, no read is queued, and so no cookies are moved either.
    if (!callback) {
        return;
    }
    if (!userDatabase()) {
        DOVRA_LOG_ERROR("Cannot get userDB");
        callback({});
        return;
    }
    const auto roaming = roamingDatabase();
    if (!roaming) {
        // Callers wait for an answer: without the store the answer is that there are none.
        DOVRA_LOG_ERROR("Cannot get roamingDB");
        callback({});
        return;
    }
    std::weak_ptr<DataWarehouse> weakSelf = weak_from_this();
    // Held weakly so that a task waiting in the store's own queue does not keep that store alive.
    // It is needed only as a second choice for delivering the result.
    std::weak_ptr<DatabaseWrapper::IDBWrapper> weakRoaming = roaming;
    // The callback is copied into the task, not moved, because the branch for a refused task below
    // still has to call it.
    const bool queued = roaming->createDatabaseTask(
        "getCookiesAsync",
        [weakSelf, weakRoaming, callback] {
            const auto self = weakSelf.lock();
            // If the warehouse is gone the task still answers, with an empty map, since the caller
            // is waiting.
            CookieMap cookies = self ? self->readCookies() : CookieMap();
            const auto user = self ? self->userDatabase() : nullptr;
            // The user store is preferred for delivery, then the roaming store. If neither is
            // left, the result goes straight to the task runner, so the answer is not lost with
            // the stores.
            const auto resultStore = user ? user : weakRoaming.lock();
            auto deliver = [callback, cookies = std::move(cookies)] { callback(cookies); };
            if (resultStore) {
                resultStore->createResultTask(std::move(deliver), DOVRA_SOURCE_LOCATION);
            } else {
                dovra::task::create(deliver, DOVRA_SOURCE_LOCATION);
            }
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    if (!queued) {
        // The roaming store is closing: answer as for a missing store, or the caller waits for ever.
        DOVRA_LOG_ERROR("RoamingDB refused the cookie read");
        callback({});
    }
}

// Works on either store, as the move in readCookies needs. The result is one flat run of values,
// row after row, from which the cookies are rebuilt and grouped by source.
IDataWarehouse::CookieMap DataWarehouse::readCookiesOf(DatabaseWrapper::IDBWrapper& store)
{
    const auto results = store.fetchFromDatabaseSync(kCookiesTable, DatabaseWrapper::DBConditions{}, 0, "", false);
    CookieMap cookies;
    const size_t rows = results.rowCount();
    DOVRA_LOG_DEBUG("Cookies read from DB: " + std::to_string(rows));
    if (rows == 0) {
        return cookies;
    }
    // Holds, for each name in cookieColumns(), its position in this result, negative if absent.
    // Looking positions up by name means the table's own column order does not matter.
    std::vector<int32_t> column;
    for (const std::string& name : cookieColumns()) {
        column.push_back(results.columnIndex(name));
    }
    // The width comes from the result and not from cookieColumns(), so a table with an extra
    // column is still stepped through correctly: with 15 columns, row 2 starts at 30, not 28.
    const int64_t width = static_cast<int64_t>(results.columnNames.size());
    for (size_t row = 0; row < rows; ++row) {
        const int64_t base = static_cast<int64_t>(row) * width;
        // Turns a field number into an index in the flat values: with 14 columns in the listed
        // order, HOST_KEY of row 2 is at 2 * 14 + 1 = 29. An absent column must give -1
        // explicitly, because adding its negative position to the base would hit the previous row:
        // for row 1, 14 - 1 = 13 is the last value of row 0.
        auto at = [&](size_t field) { return column[field] < 0 ? -1 : base + column[field]; };
        const std::string source = textAt(results, at(0));
        // The source is the key of the map and of later deletes, so a row without one cannot be
        // assigned and is skipped; the remaining rows are still read.
        if (source.empty()) {
            DOVRA_LOG_ERROR("Ignoring Cookies with Empty Source");
            continue;
        }
        // The arguments follow cookieColumns() from HOST_KEY on. Fields 8 to 12 are flags kept as
        // integers, where anything but 0 means true, and the priority is narrowed to 32 bits.
        cookies[source].push_back(std::make_shared<Cookie>(
            textAt(results, at(1)), textAt(results, at(2)), textAt(results, at(3)), textAt(results, at(4)),
            integerAt(results, at(5)), integerAt(results, at(6)), integerAt(results, at(7)),
            integerAt(results, at(8)) != 0, integerAt(results, at(9)) != 0, integerAt(results, at(10)) != 0,
            integerAt(results, at(11)) != 0, integerAt(results, at(12)) != 0,
            static_cast<int32_t>(integerAt(results, at(13)))));
    }
    return cookies;
}

// Runs inside the task queued by getCookiesAsync. Suppose the roaming store has source A and the
// user store has A and B: B is written to the roaming store and deleted from the user store, and
// the result holds the roaming A and the moved B.
IDataWarehouse::CookieMap DataWarehouse::readCookies()
{
    const auto user = userDatabase();
    if (!user) {
        DOVRA_LOG_ERROR("Cannot get userDB");
        return {};
    }
    const auto roaming = roamingDatabase();
    if (!roaming) {
        DOVRA_LOG_ERROR("Cannot get roamingDB");
        return {};
    }
    CookieMap stored = readCookiesOf(*roaming);
    // Checked first so that a user store without the table is not queried for it.
    if (!hasCookiesTable(*user)) {
        return stored;
    }
    const CookieMap older = readCookiesOf(*user);
    std::vector<DatabaseWrapper::TextItem> moved;
    for (const auto& [source, cookies] : older) {
        // The roaming store wins: for a source it already holds, the older rows are neither merged
        // nor deleted. This also makes an interrupted move harmless to repeat, because rows copied
        // but not yet deleted from the user store do not overwrite newer ones.
        if (stored.count(source) != 0) {
            continue;
        }
        // Called directly, not through storeCookiesAsync: a queued store would run after this
        // task, and its success could not be known before the older rows are deleted.
        if (!storeCookies(source, cookies)) {
            // Stays in the user store and is tried again at the next read.
            continue;
        }
        DOVRA_LOG_DEBUG("Migrated cookie to Roaming database for:[" + source + "]");
        // Noted only after the store succeeded, so the delete below names no source whose rows
        // exist in the user store alone.
        moved.push_back({source, DatabaseWrapper::kTextItemValue});
        stored.emplace(source, cookies);
    }
    // One delete covers the moved sources, and it is skipped when nothing was moved.
    if (!moved.empty()) {
        user->deleteFromDatabaseSync(kCookiesTable, {{{kSourceColumn, DBType(moved), DBOperatorType::In}}}, false);
    }
    // Every stored cookie, the moved ones with those already in the roaming store.
    return stored;
}

// Notices ---------------------------------------------------------------------------------------

void DataWarehouse::notifyDatabaseInitializationStateAsync(const DatabaseInitializationState& state)
{
    std::weak_ptr<DataWarehouse> weakSelf = weak_from_this();
    // The state is captured by value because the caller's reference may no longer be valid when
    // the task runs. The core framework is locked inside the task, so a queued notice does not
    // prolong its life.
    dovra::task::create(
        [weakSelf, state] {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            if (const auto core = self->mCoreFramework.lock()) {
                core->onDatabaseInitializationState(state);
            }
            DOVRA_LOG_DEBUG("Notified database initialization state: " + databaseInitializationStateName(state));
        },
        DOVRA_SOURCE_LOCATION);
}

// Fetches nothing itself: with a user store it announces ContactsFetchComplete, and the callback,
// if given, gets true on the caller's thread with or without that store.
void DataWarehouse::fetchActorsAsync(std::function<void(bool)> callback)
{
    if (userDatabase()) {
        DOVRA_LOG_INFO("There is no conversation service, call getActorsSync.");
        const auto core = mCoreFramework.lock();
        const std::string asyncNotice = core ? core->getFeatureSetting(kAsyncContactsNotification, {}) : "";
        // The setting decides the order the caller sees. When it is on, the notice goes through
        // the task runner and the callback may run first; otherwise the core framework is told on
        // this thread, before the callback.
        if (StringUtils::toBool(asyncNotice)) {
            notifyDatabaseInitializationStateAsync(DatabaseInitializationState::ContactsFetchComplete);
        } else if (core) {
            core->onDatabaseInitializationState(DatabaseInitializationState::ContactsFetchComplete);
        }
    } else {
        DOVRA_LOG_ERROR("Cannot get userDB");
    }
    if (callback) {
        callback(true);
    }
}
