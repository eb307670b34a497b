#pragma once

#include "Services/DataWarehouse/DatabaseAccess.h"

class IDataWarehouse;

// The part of the core framework's start that concerns the stores.
struct StorageStartResult {
    // False only when the shared store could not be started: the core's start ends there.
    bool started = false;
    // The guest user's store can be used. A failed user store does not stop the start; the core
    // keeps this as a flag.
    bool userStoreReady = false;
};

// The guest user the core's start opens the stores for: the decimal hash of "[perivox]" followed
// by "_guest", not in memory.
DatabaseInitializationConfig guestDatabaseConfig();

// Starts the user's stores and then the shared store, as the core framework's start does; logs
// "Datawarehouse initialization failed. Will return" when the shared store fails.
StorageStartResult startStorage(IDataWarehouse& warehouse, const DatabaseInitializationConfig& config);

// The two halves of startStorage, for a start that makes other services in between: the user's
// stores (true when the user store can be used) and the shared store (false, with the line above
// logged, when it cannot).
bool startUserStorage(IDataWarehouse& warehouse, const DatabaseInitializationConfig& config);
bool startSharedStorage(IDataWarehouse& warehouse);
