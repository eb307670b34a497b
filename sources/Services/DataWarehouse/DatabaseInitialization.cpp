/*
 * Turns a start-up milestone into its text name; the switch has no default, so compilers can warn
 * about an enumerator without a case, and a value outside the enum ends in the empty string.
 */
#include "Services/DataWarehouse/DatabaseInitialization.h"

std::string databaseInitializationStateName(DatabaseInitializationState state)
{
    switch (state) {
    case DatabaseInitializationState::AllSettingsReadFromDb:
        return "AllSettingsReadFromDb";
    case DatabaseInitializationState::InitialInitComplete:
        return "InitialInitComplete";
    case DatabaseInitializationState::ContactsFetchComplete:
        return "ContactsFetchComplete";
    case DatabaseInitializationState::StartupFetchFullyComplete:
        return "StartupFetchFullyComplete";
    case DatabaseInitializationState::PreLoginDbComplete:
        return "PreLoginDbComplete";
    }
    return "";
}
