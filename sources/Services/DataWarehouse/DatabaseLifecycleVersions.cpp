// The version decisions about the user store: its version marks, migrations and resets
// (UserStoreVersions).

#include "Services/DataWarehouse/DatabaseLifecycle.h"
#include "Services/DataWarehouse/DatabaseVersions.h"

DatabaseInitializationInfo DatabaseLifecycle::checkOpenedUserDatabase()
{
    return UserStoreVersions(*this).checkOpenedUserDatabase();
}

void DatabaseLifecycle::recordNewUserDatabaseVersion()
{
    UserStoreVersions(*this).recordNewUserDatabase();
}
