#pragma once

#include <cstdint>
#include <string>

// Milestones of the stores' start-up that the data warehouse reports to the core framework.
enum class DatabaseInitializationState : int32_t {
    AllSettingsReadFromDb = 0,
    InitialInitComplete = 1,
    ContactsFetchComplete = 2,
    StartupFetchFullyComplete = 3,
    PreLoginDbComplete = 4,
};

// "AllSettingsReadFromDb" … "PreLoginDbComplete"; "" for any other value.
std::string databaseInitializationStateName(DatabaseInitializationState state);
