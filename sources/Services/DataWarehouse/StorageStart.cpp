#include "Services/DataWarehouse/StorageStart.h"

#include "Services/DataWarehouse/IDataWarehouse.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

DatabaseInitializationConfig guestDatabaseConfig()
{
    return {std::to_string(StringUtils::hashCode("[perivox]")) + "_guest", false};
}

StorageStartResult startStorage(IDataWarehouse& warehouse, const DatabaseInitializationConfig& config)
{
    StorageStartResult result;
    result.userStoreReady = warehouse.init(config).success;
    if (!warehouse.initSharedDatabase()) {
        DOVRA_LOG_INFO("Datawarehouse initialization failed. Will return");
        return result;
    }
    result.started = true;
    return result;
}
