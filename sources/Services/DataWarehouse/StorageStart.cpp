/*
 * Starts the user's stores and then the shared store, and keeps the two outcomes apart so that the
 * caller can go on without a user store.
 */
#include "Services/DataWarehouse/StorageStart.h"

#include "Services/DataWarehouse/IDataWarehouse.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

DatabaseInitializationConfig guestDatabaseConfig()
{
    return {std::to_string(StringUtils::hashCode("[perivox]")) + "_guest", false};
}

bool startUserStorage(IDataWarehouse& warehouse, const DatabaseInitializationConfig& config)
{
    return warehouse.init(config).success;
}

bool startSharedStorage(IDataWarehouse& warehouse)
{
    if (!warehouse.initSharedDatabase()) {
        DOVRA_LOG_INFO("Datawarehouse initialization failed. Will return");
        return false;
    }
    return true;
}

StorageStartResult startStorage(IDataWarehouse& warehouse, const DatabaseInitializationConfig& config)
{
    StorageStartResult result;
    // The shared store is tried whatever this returns: a failed user store with a working shared
    // one gives userStoreReady false and started true.
    result.userStoreReady = startUserStorage(warehouse, config);
    result.started = startSharedStorage(warehouse);
    return result;
}
