/*
 * Opens, probes and, where needed, replaces the user, roaming and shared stores, and hands out
 * copies of their connections. initComponent brings up the shared store; init brings up the
 * roaming store and then the user's. An existing file is opened and tested by examineDatabase: one
 * that is merely locked is kept, while an unusable one is closed, dropped and created anew.
 * openStore and closeDatabase swap the connection members under mConnectionMutex but do the slow
 * work outside it. Creation ends in a handler that sets up the new store, so paths and table lists
 * must be ready before it.
 */
#include "Services/DataWarehouse/DatabaseLifecycle.h"
#include "Services/DataWarehouse/StoreNames.h"

#include "Services/DataWarehouse/DatabaseErrorTracker.h"
#include "Services/DataWarehouse/Persistence/Credentials/CredentialsPersistence.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"
#include "Services/DataWarehouse/UserStoreSchema.h"
#include "Services/FeatureSettings/IFeatureSettingsManager.h"
#include "Utilities/Assert.h"
#include "Utilities/FileUtils.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

#include <algorithm>

namespace {

using DatabaseWrapper::DBOperatorType;
using DatabaseWrapper::QueryStatus;

using store_names::kUserStoreFile;
constexpr const char* kSharedStoreFile = "dovra_shared_store.db";
constexpr const char* kRoamingStoreFile = "dovra_roaming_store.db";
constexpr const char* kInMemoryPath = ":memory:";
constexpr const char* kUserStoreName = "userDb";
constexpr const char* kSharedStoreName = "sharedDb";
constexpr const char* kRoamingStoreName = "credentialDb";

// These kinds are passed to the storage client's getDataFolder, so their values must agree with
// what the client expects.
constexpr int32_t kUserFolder = 0;
constexpr int32_t kRoamingFolder = 1;
constexpr int32_t kSharedFolder = 2;

// The row that examineDatabase writes and reads back to prove that a store can be used.
constexpr const char* kIntactMarkerKey = "_dbIntactKey_";
constexpr const char* kCreationTimeKey = "local-database-creation-time";
constexpr const char* kCorruptionKey = "DATABASE_CORRUPTION_DETECTED";

using store_names::kKeyValueTable;

void secureClear(std::vector<uint8_t>& key)
{
    // Zeroing comes first because clear() only resets the size and leaves the key bytes in the
    // buffer.
    dovra::secure_zero(key.data(), key.size());
    key.clear();
}

} // namespace

// No store is opened here. The default key manager can be exchanged through setKeyManager, which
// affects only keys read or created afterwards, so call it before init.
DatabaseLifecycle::DatabaseLifecycle(dovra::handle<IStorageHost> coreFramework,
                                     DatabaseWrapper::DBWrapperFactory factory)
    : mCoreFramework(std::move(coreFramework)),
      mFactory(std::move(factory)),
      mKeyManager(std::make_shared<DefaultDatabaseEncryptionKeyManager>())
{
}

DatabaseLifecycle::~DatabaseLifecycle() = default;

void DatabaseLifecycle::setKeyManager(std::shared_ptr<IDatabaseEncryptionKeyManager> keyManager)
{
    mKeyManager = std::move(keyManager);
}

// Getters ---------------------------------------------------------------------------------------

std::shared_ptr<DatabaseWrapper::IDBWrapper> DatabaseLifecycle::getUserDatabase()
{
    // The pointer is copied under the lock because openStore or closeDatabase may swap the member
    // on another thread. The result is null while the store is not open, and a copy taken earlier
    // may belong to a store that has since been closed.
    std::lock_guard lock(mConnectionMutex);
    return mUserDB;
}

std::shared_ptr<DatabaseWrapper::IDBWrapper> DatabaseLifecycle::getRoamingDatabase()
{
    std::lock_guard lock(mConnectionMutex);
    return mRoamingDB;
}

std::shared_ptr<DatabaseWrapper::IDBWrapper> DatabaseLifecycle::getSharedDatabase()
{
    std::lock_guard lock(mConnectionMutex);
    return mSharedDB;
}

std::shared_ptr<DatabaseWrapper::IDBWrapper> DatabaseLifecycle::getPreLoginDatabase()
{
    std::lock_guard lock(mConnectionMutex);
    return mPreLoginDB;
}

dovra::handle<IStorageHost> DatabaseLifecycle::getCoreFramework()
{
    return mCoreFramework;
}

bool DatabaseLifecycle::isUserDatabaseRemoved()
{
    return mUserDatabaseRemoved;
}

bool DatabaseLifecycle::isLifecycleFlagSet()
{
    return mLifecycleFlag;
}

// Services of the core framework ----------------------------------------------------------------

std::shared_ptr<IStorageHost> DatabaseLifecycle::host() const
{
    // The helpers below use the result without a null check. A core framework that is gone shows
    // up as dovra::expired_reference_exception, which createDatabase and onDatabaseCorruption
    // handle by type.
    return mCoreFramework.lock();
}

std::shared_ptr<IStorageClient> DatabaseLifecycle::client() const
{
    return host()->getStorageClient();
}

std::shared_ptr<IFileUtils> DatabaseLifecycle::files() const
{
    auto fileUtils = host()->getFileUtils();
    // A host without file utilities gets a plain FileUtils, so callers can use the result
    // unchecked.
    return fileUtils ? fileUtils : std::make_shared<FileUtils>();
}

std::shared_ptr<IFeatureSettingsManager> DatabaseLifecycle::featureSettings() const
{
    return host()->getFeatureSettingsManager();
}

std::string DatabaseLifecycle::dataFolder(int32_t kind) const
{
    const auto identity = client();
    return identity ? identity->getDataFolder(kind) : std::string();
}

bool DatabaseLifecycle::clientSetting(const std::string& key) const
{
    const auto identity = client();
    // Without a storage client every setting read through here is false, so the flags built on it
    // are off.
    return identity && StringUtils::toBool(identity->getClientSetting(key), false);
}

bool DatabaseLifecycle::isReadOnlyDatabase() const
{
    return clientSetting("read-only-database");
}

bool DatabaseLifecycle::isDatabaseErrorLoggingEnabled() const
{
    return clientSetting("isDatabaseErrorLoggingEnabled");
}

bool DatabaseLifecycle::isDatabaseStatementLoggingEnabled() const
{
    return clientSetting("isDatabaseStatementLoggingEnabled");
}

// Table lists -----------------------------------------------------------------------------------

void DatabaseLifecycle::buildTableLists()
{
    StoreTableLists lists = UserStoreSchema().buildTableLists();
    mUserStoreTables = std::move(lists.userStore);
    mSearchTables = std::move(lists.searchTables);
    mRoamingStoreTables = std::move(lists.roamingStore);
    mTableListsBuilt = true;
}

void DatabaseLifecycle::ensureTableLists()
{
    // Both initComponent and init come through here. The guard also keeps a later call from
    // overwriting the shorter user store list that selectUserStoreTables puts in place.
    if (!mTableListsBuilt) {
        buildTableLists();
    }
}

void DatabaseLifecycle::selectUserStoreTables()
{
    // A user store holds its key/value tables and the content encryption keys; without the
    // EncryptionKey table every stored content key would be lost.
    mUserStoreTables = {MessagingSchema::KeyValueTableSchema(), MessagingSchema::KeyValueOrgTableSchema(),
                        MessagingSchema::EncryptionKeyTableSchema()};
}

void DatabaseLifecycle::createUserStoreSchema()
{
    UserStoreSchema().createUserStoreSchema(mUserDB, mUserStoreTables, mSearchTables);
}

// Folders and files -----------------------------------------------------------------------------

void DatabaseLifecycle::ensureUserFolder(int32_t folderKind)
{
    const std::string folder = dataFolder(folderKind);
    // Folder "/data" and user "u1" give "/data/u1"; with an empty folder the path is the relative
    // "u1".
    const std::string path = folder.empty() ? mUserIdentifier : folder + "/" + mUserIdentifier;
    files()->ensureDirectory(path);
}

void DatabaseLifecycle::removeLegacyCookieFiles(const std::string& userFolder)
{
    const auto fileUtils = files();
    for (const char* name : {"Cookies", "Cookies-journal"}) {
        // The name is appended directly, so userFolder must already end with a slash, as
        // checkUserDatabase builds it.
        const std::string path = userFolder + name;
        if (fileUtils->exists(path)) {
            fileUtils->removeFile(path);
        }
    }
}

bool DatabaseLifecycle::dropDatabase(const std::string& path)
{
    // The false returned here makes the callers give up on replacing the store, so the old file
    // stays on disk and the start-up of that store fails.
    if (clientSetting("disable-drop-database")) {
        DOVRA_LOG_INFO("Database should not be dropped because disable-drop-database is true");
        return false;
    }
    DOVRA_LOG_INFO("Dropping database...");
    const auto fileUtils = files();
    bool removed = true;
    // SQLite finds the journal and wal files by the database's name, so one left behind could be
    // applied to a new store at the same path. A missing side file is no failure, and after a
    // failed removal the remaining files are still tried.
    if (fileUtils->exists(path + "-journal") && !fileUtils->removeFile(path + "-journal")) {
        DOVRA_LOG_ERROR("Unable to remove the database journal file");
        removed = false;
    }
    if (fileUtils->exists(path + "-wal") && !fileUtils->removeFile(path + "-wal")) {
        DOVRA_LOG_ERROR("Unable to remove the database wal file");
        removed = false;
    }
    if (!fileUtils->removeFile(path)) {
        DOVRA_LOG_ERROR("Unable to remove the database file");
        removed = false;
    }
    return removed;
}

// Opening, closing, validating ------------------------------------------------------------------

void DatabaseLifecycle::openStore(Connection& member, const std::string& path, const std::vector<uint8_t>& key,
                                  const std::string& name, bool encrypted)
{
    const bool statementLogging = isDatabaseStatementLoggingEnabled();
    const bool errorLogging = isDatabaseErrorLoggingEnabled();
    const bool readOnly = isReadOnlyDatabase();
    // The tracker is handed to the store's wrapper, so it holds the host weakly to avoid
    // prolonging the core framework's life. Once the host is gone the settings source answers null
    // and the tracker uses its default interval.
    const std::weak_ptr<IStorageHost> weakHost = mCoreFramework.reference();
    auto tracker = std::make_unique<DatabaseMetricsTracker>(host()->getTimerManager(), [weakHost] {
        const auto owner = weakHost.lock();
        return owner ? owner->getFeatureSettingsManager() : nullptr;
    });
    std::function<void()> onCorruption = [] {};
    // The flag is not passed to the factory; it only decides whether corruption is recorded for a
    // reset. The in-memory user store therefore passes true with an empty key, while the shared
    // store passes false and ignores corruption here.
    if (encrypted) {
        std::weak_ptr<DatabaseLifecycle> weakSelf = weak_from_this();
        onCorruption = [weakSelf] {
            if (const auto self = weakSelf.lock()) {
                self->onDatabaseCorruption();
            }
        };
    }
    // The store is opened before the lock is taken, so the getters need not wait for it. Until the
    // swap they still return the previous connection.
    Connection opened =
        mFactory(std::move(tracker), std::move(onCorruption), path, key, readOnly, name, errorLogging, statementLogging);
    {
        std::lock_guard lock(mConnectionMutex);
        member.swap(opened);
    }
    // A replaced connection is released outside the lock: its worker may be running a task that
    // asks for a connection.
}

void DatabaseLifecycle::closeDatabase(Connection& connection)
{
    Connection closing;
    {
        std::lock_guard lock(mConnectionMutex);
        // The member is emptied first, so no getter can hand out a connection that is being shut
        // down. deinit then runs outside the lock, because a worker that it might wait for may
        // itself ask for a connection.
        closing.swap(connection);
    }
    if (closing) {
        closing->deinit();
    }
}

DatabaseLifecycle::StoreCondition DatabaseLifecycle::examineDatabase(const Connection& connection)
{
    if (!connection || !connection->isOpen()) {
        return StoreCondition::Unusable;
    }
    // A read-only store cannot take the marker row, so being open is all that is asked of it.
    if (connection->isReadOnly()) {
        return StoreCondition::Intact;
    }
    // The fresh time stamp tells this write apart from a marker left by an earlier run: if 5000 is
    // written but 4000 is read back, the write did not arrive.
    const std::string stamp = std::to_string(dovra::time::getSystemTimeMs());
    connection->insertIntoDatabaseSync(kKeyValueTable, {"KEY", "VALUE"}, {{kIntactMarkerKey, stamp}}, false, false);
    // Read directly after the insert, before another write can replace the status.
    const QueryStatus written = connection->lastWriteStatus();
    const auto results = connection->fetchFromDatabaseSync(
        kKeyValueTable, DatabaseWrapper::DBConditions{{"KEY", kIntactMarkerKey, DBOperatorType::Equal}}, 0, "", false);
    // The read is judged before the write: a broken read makes the store unusable whatever the
    // write reported, and a busy read says nothing about damage.
    if (results.status == QueryStatus::Broken) {
        return StoreCondition::Unusable;
    }
    if (results.status == QueryStatus::Busy) {
        return StoreCondition::Busy;
    }
    // Intact needs exactly one row whose value is text equal to the stamp; anything else leaves
    // the decision to the write status.
    if (results.ok() && results.rowCount() == 1) {
        const int32_t column = results.columnIndex("VALUE");
        const auto& value = results.valueAt(column);
        if (value.index() == DatabaseWrapper::DBType::StringIndex && value.asString() == stamp) {
            return StoreCondition::Intact;
        }
    }
    // The read worked but the write did not get in: another connection holds the write lock.
    return written == QueryStatus::Busy ? StoreCondition::Busy : StoreCondition::Unusable;
}

bool DatabaseLifecycle::validateDatabase(const Connection& connection)
{
    // A store that is busy counts as not valid here; callers that must tell a lock from damage use
    // examineDatabase.
    return examineDatabase(connection) == StoreCondition::Intact;
}

// Creation --------------------------------------------------------------------------------------

DBInitializationStatus DatabaseLifecycle::createDatabase(Connection& member, const std::string& path,
                                                         encryption::DatabaseEncryptionKeyType keyType,
                                                         const std::string& name, TableCreation onCreated)
{
    // SQLite refuses a key for a store in memory; nothing of it reaches the disk anyway.
    if (path == kInMemoryPath) {
        // The key is left empty, but the encrypted flag stays true so that corruption is still
        // recorded for the user store.
        closeDatabase(member);
        openStore(member, path, {}, name, true);
        return finishCreation(member, onCreated);
    }
    std::vector<uint8_t> key;
    // The key is made before the old connection is closed, so a failure here leaves that
    // connection in place.
    try {
        key = mKeyManager->createEncryptionKey(client(), mUserIdentifier, keyType);
    } catch (const dovra::expired_reference_exception&) {
        // Caught ahead of the general handler, so that a missing core framework reaches the caller
        // as such and is not reported as a failed key.
        throw;
    } catch (const std::exception& e) {
        DOVRA_LOG_ERROR(std::string("Creating a database key failed: ") + e.what());
        key.clear();
    }
    // Covers both a manager that returned no key and one that threw: either way the result is
    // DBKeyCreateFailed and no store is opened.
    if (key.empty()) {
        DOVRA_LOG_ERROR("Failed to create an encryption key for the DB.");
        return DBKeyCreateFailed;
    }
    closeDatabase(member);
    openStore(member, path, key, name, true);
    // The local copy is wiped as soon as the factory has used it, before the longer work of
    // creating the schema.
    secureClear(key);
    return finishCreation(member, onCreated);
}

DBInitializationStatus DatabaseLifecycle::finishCreation(Connection& member, TableCreation onCreated)
{
    // Must follow openStore, because the creation handlers work on the connection members and not
    // on a parameter.
    if (!member || !member->isOpen()) {
        DOVRA_LOG_ERROR("Failed to create DB on this.");
        return DBCreateFailed;
    }
    // A read-only store counts as created although onCreated is skipped, so no tables are made
    // and, for the user store, mUserStoreCreated does not run.
    if (member->isReadOnly()) {
        DOVRA_LOG_DEBUG("Skipping table creation for readonly database");
        return DBCreated;
    }
    DOVRA_LOG_DEBUG("Managed to create new user database, attempting to create schema.");
    (this->*onCreated)();
    return DBCreated;
}

DBInitializationStatus DatabaseLifecycle::createUserDatabase(const std::string& path)
{
    return createDatabase(mUserDB, path, encryption::UserStoreKey, kUserStoreName,
                          &DatabaseLifecycle::onUserDatabaseCreated);
}

DBInitializationStatus DatabaseLifecycle::createRoamingDatabase(const std::string& path)
{
    return createDatabase(mRoamingDB, path, encryption::RoamingStoreKey, kRoamingStoreName,
                          &DatabaseLifecycle::onRoamingDatabaseCreated);
}

void DatabaseLifecycle::onRoamingDatabaseCreated()
{
    // The tables are made before the thread pool starts, so no pooled work meets a store without
    // them.
    mRoamingDB->createTables(mRoamingStoreTables, {});
    mRoamingDB->initThreadPool();
}

void DatabaseLifecycle::onUserDatabaseCreated()
{
    // The schema comes first because the version and the creation time are stored in its tables.
    // The thread pool is started afterwards by readyUserDatabase, once creation has returned.
    createUserStoreSchema();
    recordNewUserDatabaseVersion();
    setValuesAsync({FeatureSettingEntry(kCreationTimeKey, std::to_string(dovra::time::getSystemTimeMs()),
                                        FeatureSettingSource::User, true)},
                   {}, TASK_URGENCY_HIGH);
    // The callback is optional. It runs for every newly created user store, including one that
    // replaces a dropped file.
    if (mUserStoreCreated) {
        mUserStoreCreated();
    }
}

bool DatabaseLifecycle::createSharedDatabase()
{
    // Relies on mSharedPath and the table lists, both set by openSharedDatabase. The store is
    // opened without a key.
    closeDatabase(mSharedDB);
    openStore(mSharedDB, mSharedPath, {}, kSharedStoreName, false);
    if (!mSharedDB || !mSharedDB->isOpen()) {
        DOVRA_LOG_ERROR("Failed to create new shared database.");
        return false;
    }
    DOVRA_LOG_DEBUG("Managed to create new shared database, attempting to create its schema.");
    // The shared store needs just the key/value table, so its definition is picked by name from
    // the user store's list instead of being kept twice.
    const auto keyValue = std::find_if(mUserStoreTables.begin(), mUserStoreTables.end(),
                                       [](const DatabaseWrapper::Schemas& table) { return table.name == kKeyValueTable; });
    if (keyValue != mUserStoreTables.end()) {
        mSharedDB->createTables({*keyValue}, {});
    }
    mSharedDB->initThreadPool();
    return true;
}

// The shared store ------------------------------------------------------------------------------

bool DatabaseLifecycle::initComponent()
{
    if (!openSharedDatabase()) {
        return false;
    }
    // init may have set the journal modes before this store was open, so the shared store gets its
    // mode here as well.
    setJournalModeOf(mSharedDB, clientSetting("isWalJournalModeEnabled"));
    return true;
}

bool DatabaseLifecycle::openSharedDatabase()
{
    ensureTableLists();
    mSharedPath = kSharedStoreFile;
    const std::string sharedFolder = dataFolder(kSharedFolder);
    const std::string userFolder = dataFolder(kUserFolder);
    const auto fileUtils = files();
    const bool sharedOk = fileUtils->ensureDirectory(sharedFolder);
    // An empty user folder counts as unusable without touching the disk, since the check stops at
    // its first operand.
    const bool userUnusable = userFolder.empty() || !fileUtils->ensureDirectory(userFolder);

    // A configured shared folder needs both directories to be usable: "/s" gives
    // "/s/dovra_shared_store.db". Without one, the user folder "/u" takes its place and gives
    // "/u/dovra_shared_store.db"; with both empty, the bare file name set above stays relative to
    // the current directory.
    if (!sharedFolder.empty()) {
        if (!sharedOk) {
            DOVRA_LOG_ERROR("Cannot open/create directory where the roaming database should be stored.");
            return false;
        }
        if (userUnusable) {
            DOVRA_LOG_ERROR("Cannot open/create directory where the user database should be stored.");
            return false;
        }
        mSharedPath = sharedFolder + "/" + kSharedStoreFile;
    } else if (!userUnusable) {
        mSharedPath = userFolder + "/" + kSharedStoreFile;
    } else if (userFolder.empty()) {
        DOVRA_LOG_DEBUG("DatabasePath is empty, use current directory to store shared db.");
    } else {
        DOVRA_LOG_ERROR("Cannot open/create directory where the database should be stored.");
    }

    if (!fileUtils->exists(mSharedPath)) {
        DOVRA_LOG_DEBUG("Did not found shared database, creating a new one.");
        if (!createSharedDatabase()) {
            DOVRA_LOG_ERROR("Could not create shared database.");
            return false;
        }
        // Remembered for checkRoamingDatabase, which replaces even an intact roaming store once
        // this flag is set.
        mSharedDatabaseCreated = true;
        return true;
    }

    DOVRA_LOG_DEBUG("Found shared database, attempting to open it.");
    openStore(mSharedDB, mSharedPath, {}, kSharedStoreName, false);
    const StoreCondition condition = examineDatabase(mSharedDB);
    // A lock held by another connection is no sign of damage, and dropping the file would destroy
    // data still in use. Only an unusable store goes on to the replacement below.
    if (condition != StoreCondition::Unusable) {
        if (condition == StoreCondition::Busy) {
            DOVRA_LOG_WARN("Shared database is locked by another connection, keeping it as it is.");
        } else {
            DOVRA_LOG_DEBUG("Managed to open shared database, proceeding with normal login.");
        }
        mSharedDB->initThreadPool();
        loadKeyValues(true, SharedKeyValues);
        return true;
    }
    DOVRA_LOG_ERROR("Could not open shared database for reading/writing. Attempting to blow it away and create a new one.");
    // The connection is closed before its file is deleted: an open handle can block the removal on
    // some platforms, or go on using the deleted file on others.
    closeDatabase(mSharedDB);
    if (!dropDatabase(mSharedPath)) {
        DOVRA_LOG_ERROR("Unable to remove the shared database, cannot continue.");
        return false;
    }
    if (!createSharedDatabase()) {
        DOVRA_LOG_ERROR("Unable to create shared database, cannot continue.");
        return false;
    }
    mSharedDatabaseCreated = true;
    return true;
}

// The user's stores -----------------------------------------------------------------------------

DatabaseInitializationInfo DatabaseLifecycle::init(const DatabaseInitializationConfig& config,
                                                   std::function<void()> userStoreCreated,
                                                   const std::shared_ptr<ICredentialsPersistence>& credentialsPersistence)
{
    DOVRA_LOG_DEBUG("Database is about to be initialised for user " + config.userIdentifier);
    DOVRA_LOG_DEBUG(std::string("init DatabaseLifecycle::mCredentialsPersistence to ") +
                    (credentialsPersistence ? "non empty" : "empty"));
    mCredentialsPersistence = credentialsPersistence;
    // The member is weak; this strong copy keeps the persistence alive until init returns, so it
    // can be used below without another check.
    const auto persistence = mCredentialsPersistence.lock();
    if (!persistence) {
        DOVRA_REPORT_FAILURE("false", "Credentials Persistence does not exist, could not init DatabaseLifecycle");
        DOVRA_LOG_DEBUG("Credentials Persistence does not exist, could not init DatabaseLifecycle");
        return {false, false, 2};
    }
    // The identifier is part of the folder, the file paths and the key lookups, so it has to be
    // set before any of the steps below.
    mUserIdentifier = config.userIdentifier;
    mInMemory = config.inMemory;
    mUserStoreCreated = std::move(userStoreCreated);
    ensureTableLists();

    ensureUserFolder(kRoamingFolder);
    const DatabaseInitializationInfo roaming = checkRoamingDatabase();
    // A failed roaming store does not stop the start-up; it only skips the credentials and
    // preferences further down. A failed user store ends init with its own status.
    if (!roaming.success) {
        DOVRA_LOG_DEBUG("RoamingDB init failed");
    }

    ensureUserFolder(kUserFolder);
    DOVRA_LOG_DEBUG("About to check user DB.");
    // Must come before checkUserDatabase, which uses the list both to create the tables and to
    // describe them to an opened store.
    selectUserStoreTables();
    const DatabaseInitializationInfo user = checkUserDatabase();
    DOVRA_LOG_DEBUG("User DB check completed.");
    if (!user.success) {
        DOVRA_LOG_DEBUG("failed in creating userDB");
        return user;
    }

    if (roaming.success) {
        persistence->getCredentialsValuesSync();
        checkLegacyPreferences();
        // The user's preferences live in the roaming store; they go over the user store's rows.
        loadKeyValues(false, RoamingKeyValues);
        // Marked only after the preferences have been loaded, so that whoever relies on the mark
        // sees them over the user store's values.
        if (const auto settings = featureSettings()) {
            settings->markSettingsLoaded();
        }
    }
    mUserDB->enableMetricsReporting();
    updateJournalMode();
    DOVRA_LOG_DEBUG("Database is initialised for user " + mUserIdentifier);
    // The status is 1 on this path whatever the check returned: a locked store that was kept with
    // status 0 also ends as 1.
    return {true, user.hasData, 1};
}

DatabaseInitializationInfo DatabaseLifecycle::recreateRoamingDatabase(const char* dropFailure)
{
    closeDatabase(mRoamingDB);
    // A file that could not be removed gives status 0. If creation fails after the removal, the
    // status is 2 for the store or 3 for its key.
    if (!dropDatabase(mRoamingPath)) {
        DOVRA_LOG_ERROR(dropFailure);
        return {false, false, 0};
    }
    const DBInitializationStatus status = createRoamingDatabase(mRoamingPath);
    if (status == DBCreated) {
        return {true, false, 0};
    }
    DOVRA_LOG_ERROR("Unable to create new DB, cannot continue.");
    return {false, false, status};
}

void DatabaseLifecycle::repairRoamingLayout(const SchemaMap& stored)
{
    // An older roaming store kept its credential metadata in a table named KeyValue.
    if (stored.find("CredentialsMetaData") == stored.end()) {
        // The rename has to come first, because it frees the name KeyValue for the new, empty
        // table created next.
        mRoamingDB->renameTable(kKeyValueTable, "CredentialsMetaData");
        mRoamingDB->createTables({MessagingSchema::KeyValueTableSchema()}, {});
    }
    if (stored.find("Cookies") == stored.end()) {
        mRoamingDB->createTables({MessagingSchema::CookiesTableSchema()}, {});
    }
}

DatabaseInitializationInfo DatabaseLifecycle::checkRoamingDatabase()
{
    const std::string folder = dataFolder(kRoamingFolder);
    mRoamingPath = mUserIdentifier + "/" + kRoamingStoreFile;
    // Folder "/r" and user "u1" give "/r/u1/dovra_roaming_store.db"; without a folder the path
    // starts at "u1".
    if (!folder.empty()) {
        mRoamingPath = folder + "/" + mRoamingPath;
    }
    // Valid file times serve as the test for an existing file. A failed creation is reported with
    // status 0, not with the creation status.
    if (!files()->getFileTimes(mRoamingPath).valid) {
        return {createRoamingDatabase(mRoamingPath) == DBCreated, false, 0};
    }

    std::vector<uint8_t> key = mKeyManager->getEncryptionKey(client(), mUserIdentifier, encryption::RoamingStoreKey);
    // Without its key the encrypted file cannot be read, so it is replaced and its contents are
    // given up.
    if (key.empty()) {
        DOVRA_LOG_WARN("Unable to read key for database, dropping user DB entirely and creating a new one.");
        if (mRoamingDB) {
            DOVRA_REPORT_FAILURE("!mRoamingDB", "");
        }
        return recreateRoamingDatabase("Unable to remove the old database file, cannot continue.");
    }

    closeDatabase(mRoamingDB);
    openStore(mRoamingDB, mRoamingPath, key, kRoamingStoreName, true);
    secureClear(key);
    mRoamingDB->initThreadPool();
    // Taken before any repair, so that repairRoamingLayout sees which tables the file really had.
    const SchemaMap stored = readSchema(RoamingStoreKind);

    const StoreCondition condition = examineDatabase(mRoamingDB);
    // A locked store is accepted before the layout repair and the schema check, since renaming or
    // creating tables needs the write lock.
    if (condition == StoreCondition::Busy) {
        DOVRA_LOG_WARN("Roaming database is locked by another connection, keeping it as it is.");
        return {true, false, 0};
    }
    if (condition == StoreCondition::Intact) {
        repairRoamingLayout(stored);
        // The schema is read again because the repair may have changed it. An unusable store, a
        // schema that still does not match and a shared store created earlier all lead to the
        // replacement below.
        if (checkSchema(readSchema(RoamingStoreKind), RoamingStoreKind) && !mSharedDatabaseCreated) {
            return {true, false, 0};
        }
    }
    return recreateRoamingDatabase("Unable to remove the credentials database, cannot continue.");
}

void DatabaseLifecycle::readyUserDatabase()
{
    // Called after creation as well as for a locked store that is kept, so both end with a running
    // pool and the stored values loaded.
    mUserDB->initThreadPool();
    loadKeyValues(false, UserKeyValues);
}

// createdStatus is returned after a successful replacement and also picks the log text for a
// failed one. checkUserDatabase passes 0 when the key is missing and 1 when the store is not
// intact.
DatabaseInitializationInfo DatabaseLifecycle::recreateUserDatabase(const char* dropFailure, int32_t createdStatus)
{
    closeDatabase(mUserDB);
    if (!dropDatabase(mUserPath)) {
        DOVRA_LOG_ERROR(dropFailure);
        return {false, false, 0};
    }
    const DBInitializationStatus status = createUserDatabase(mUserPath);
    if (status == DBCreated) {
        readyUserDatabase();
        return {true, false, createdStatus};
    }
    DOVRA_LOG_ERROR(createdStatus == 0 ? "Unable to create new DB, cannot continue."
                                       : "Unable to create new user database, cannot continue.");
    return {false, false, status};
}

DatabaseInitializationInfo DatabaseLifecycle::keepBusyUserDatabase()
{
    DOVRA_LOG_WARN("User database is locked by another connection, keeping it as it is.");
    // The store is put to use without checkOpenedUserDatabase, so the version check does not run
    // while another connection holds the lock.
    readyUserDatabase();
    return {true, false, 0};
}

DatabaseInitializationInfo DatabaseLifecycle::checkUserDatabase()
{
    const std::string folder = dataFolder(kUserFolder);
    mUserPath = mUserIdentifier + "/" + kUserStoreFile;
    std::string userFolder = mUserIdentifier + "/";
    if (!folder.empty()) {
        mUserPath = folder + "/" + mUserPath;
        userFolder = folder + "/" + userFolder;
    }
    // The in-memory path is normally not a file, so the check below finds nothing and a new store
    // is created. userFolder keeps the path on disk, so old cookie files are removed in this mode
    // too.
    if (mInMemory) {
        mUserPath = kInMemoryPath;
    }
    removeLegacyCookieFiles(userFolder);

    if (!files()->getFileTimes(mUserPath).valid) {
        DOVRA_LOG_DEBUG("Could not find user specific database, creating a new one.");
        const DBInitializationStatus status = createUserDatabase(mUserPath);
        if (status == DBCreated) {
            readyUserDatabase();
            return {true, false, 1};
        }
        DOVRA_LOG_ERROR("Unable to create new user database, cannot continue.");
        return {false, false, status};
    }

    DOVRA_LOG_DEBUG("Found user specific database and attempting to open it.");
    std::vector<uint8_t> key = mKeyManager->getEncryptionKey(client(), mUserIdentifier, encryption::UserStoreKey);
    if (key.empty()) {
        DOVRA_LOG_WARN("Unable to read key for database, dropping user DB entirely and creating a new one.");
        if (mUserDB) {
            DOVRA_REPORT_FAILURE("!mUserDB", "");
        }
        return recreateUserDatabase("Unable to remove the old database file, cannot continue.", 0);
    }

    // A connection from an earlier run is closed before the same file is opened again.
    closeDatabase(mUserDB);
    openStore(mUserDB, mUserPath, key, kUserStoreName, true);
    secureClear(key);
    // An opened store skips createUserStoreSchema, so the wrapper is told its tables here, before
    // examineDatabase writes to KeyValue.
    mUserDB->setTableSchemas(mUserStoreTables);

    const StoreCondition condition = examineDatabase(mUserDB);
    // The lock is handled before damage, so a store in use elsewhere never reaches the branch that
    // drops the file.
    if (condition == StoreCondition::Busy) {
        return keepBusyUserDatabase();
    }
    if (condition == StoreCondition::Unusable) {
        DOVRA_LOG_ERROR("Failed to open user specific database as it does not seem to be intact. Attempting to drop "
                        "and create a new one and retry.");
        return recreateUserDatabase("Unable to remove the user database, cannot continue.", 1);
    }
    DOVRA_LOG_DEBUG("Managed to open user specific database, checking for version compatibility.");
    return checkOpenedUserDatabase();
}

// Journal mode and corruption -------------------------------------------------------------------

void DatabaseLifecycle::setJournalModeOf(const Connection& store, bool wal)
{
    if (!store || !store->isOpen()) {
        return;
    }
    store->setJournalMode(wal ? DatabaseWrapper::kJournalModeWal : DatabaseWrapper::kJournalModeDelete);
}

// The stores open at different times: the user's two in init, the shared one in initComponent,
// which the core's start runs after init; the pre-login store is never opened. Each store gets its
// mode once it is open, and a store that is not open is simply not set.
void DatabaseLifecycle::updateJournalMode()
{
    const bool wal = clientSetting("isWalJournalModeEnabled");
    setJournalModeOf(mRoamingDB, wal);
    setJournalModeOf(mSharedDB, wal);
    // SQLite offers no WAL for a database in memory, so such a user store is given the delete mode
    // even when the setting asks for WAL.
    setJournalModeOf(mUserDB, wal && !mInMemory);
    setJournalModeOf(mPreLoginDB, wal);
}

void DatabaseLifecycle::onDatabaseCorruption()
{
    DOVRA_LOG_WARN("Database corruption found, setting key to reset database on restart.");
    // Runs on whichever thread found the corruption, inside the wrapper's error handling: a
    // core framework that is already gone must not throw into it.
    try {
        // Only a flag is written: the damaged store stays open here, because this may run inside
        // that store's own error handling. Without a settings manager nothing is recorded.
        if (const auto settings = featureSettings()) {
            settings->setToggle(kCorruptionKey, "1", FeatureSettingSource::User, {}, false, TASK_URGENCY_HIGH);
        }
    } catch (const dovra::expired_reference_exception& e) {
        DOVRA_LOG_WARN(std::string("Cannot record the database corruption: ") + e.what());
    }
}
