// What the data warehouse forwards after start-up: removing the user store, resuming the stores
// after a suspension, deleting the user's key files and the identity values of the shared store.

#include "Services/DataWarehouse/DatabaseLifecycle.h"
#include "Services/DataWarehouse/StoreNames.h"

#include "Services/DataWarehouse/Keys/EncryptionKeyStorageUtils.h"
#include "Utilities/FileUtils.h"
#include "Utilities/RootLogger.h"

namespace {

using store_names::kUserStoreFile;

} // namespace

// Only starts the removal: the store is closed and dropped in a task, so the file may still exist
// when this returns.
void DatabaseLifecycle::removeUserDatabase()
{
    DOVRA_LOG_DEBUG("Manually removing user database");
    // Set before the connection is looked up, so loadKeyValues and checkLegacyPreferences return
    // early from now on even if there is no user store to remove.
    mUserDatabaseRemoved = true;
    const Connection user = getUserDatabase();
    if (!user) {
        DOVRA_LOG_ERROR("Cannot access mUserDB");
        return;
    }
    // Pending work is cleared before the removal task is created. In the reverse order the removal
    // task could be cleared along with it.
    user->clearDatabaseTasks();
    std::weak_ptr<DatabaseLifecycle> weakSelf = weak_from_this();
    user->createResultTask(
        [weakSelf] {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            // The connection is looked up again because it may have gone since the task was
            // created. In that case the task ends without dropping the file. Otherwise the order
            // is fixed: stop the threads, close the store, then drop it.
            if (const Connection current = self->getUserDatabase()) {
                current->stopThreadPool();
            } else {
                return;
            }
            self->closeDatabase(self->mUserDB);
            if (!self->dropDatabase(self->mUserPath)) {
                DOVRA_LOG_ERROR("Unable to remove the user database when resetting DB");
            }
        },
        dovra::source::location("sources/Services/DataWarehouse/DatabaseLifecycle", 1132, "removeUserDatabase"));
}

// Stores that are not connected are skipped. A closed store is reopened only when the client
// setting asks for it, and this comes before resumeProcessing so that resumed tasks find the store
// open.
void DatabaseLifecycle::resumeDatabases()
{
    const bool reopen = clientSetting("closeDatabasesOnSuspension");
    for (const Connection& store : {getUserDatabase(), getSharedDatabase(), getRoamingDatabase(), getPreLoginDatabase()}) {
        if (!store) {
            continue;
        }
        if (reopen && !store->isOpen()) {
            store->reopen();
        }
        store->resumeProcessing();
    }
}

// Covers the keys of the user and roaming stores for the current user identifier. Without a client
// nothing is deleted.
void DatabaseLifecycle::deleteEncryptionKeys()
{
    const auto identity = client();
    if (!identity) {
        return;
    }
    encryption::deleteEncryptionKey(identity, mUserIdentifier, encryption::UserStoreKey);
    encryption::deleteEncryptionKey(identity, mUserIdentifier, encryption::RoamingStoreKey);
}

// Having no user store counts as not corrupted.
bool DatabaseLifecycle::isUserDatabaseCorrupted()
{
    const Connection user = getUserDatabase();
    return user && user->hasCorruptTables();
}

// Only builds the path and does not check that the file exists. With the folder /data, the
// separator / and the identifier u1, the result is /data/u1/ followed by the store's file name.
std::string DatabaseLifecycle::getUserDatabasePath()
{
    const std::string separator = files()->getPathSeparator();
    return dataFolder(0) + separator + mUserIdentifier + separator + kUserStoreFile;
}

std::string DatabaseLifecycle::getInstallationId()
{
    return readSharedValueSync(kInstallationIdKey);
}

// The write is asynchronous while getInstallationId reads synchronously, so a read directly after
// this call may still return the old value.
void DatabaseLifecycle::setInstallationId(const std::string& value)
{
    setValueAsyncToSharedDb(kInstallationIdKey, value, {});
}

std::string DatabaseLifecycle::getPreLoginId()
{
    return readSharedValueSync(kPreLoginIdKey);
}

void DatabaseLifecycle::setPreLoginId(const std::string& value)
{
    setValueAsyncToSharedDb(kPreLoginIdKey, value, {});
}

void DatabaseLifecycle::removePreLoginId(CompletionCallback callback)
{
    removeValueAsyncFromSharedDb(kPreLoginIdKey, std::move(callback));
}

void DatabaseLifecycle::setPreviousUser()
{
    setValueAsyncToSharedDb(kPreviousUserKey, mUserIdentifier, {});
}

// The row is overwritten with an empty value instead of being deleted, so getPreviousUserAsync
// then reports an empty string. The callback belongs to that write alone.
void DatabaseLifecycle::clearPreviousUser(CompletionCallback callback)
{
    storeRefreshTokens({}, {});
    setValueAsyncToSharedDb(kPreviousUserKey, "", std::move(callback));
}

void DatabaseLifecycle::getPreviousUserAsync(ValueCallback callback)
{
    // The wrapper itself is never empty, so the check in readValueFrom does not catch a missing
    // callback; it has to be tested here.
    getValueAsyncFromSharedDb(kPreviousUserKey, [callback = std::move(callback)](const std::string& value) {
        if (callback) {
            callback(value);
        }
    });
}
