#pragma once

// Helpers for tests that run the real core over real stores in a temporary data folder.

#include "Services/DataWarehouse/DatabaseLifecycle.h"
#include "Services/DataWarehouse/IDataWarehouse.h"
#include "Services/DataWarehouse/Keys/EncryptionKeyStorageUtils.h"
#include "platform/data_protection.h"

#include "testing/TempDataFolder.h"

#include <condition_variable>
#include <mutex>

namespace testing_support {

// The user's data protection (store keys, the activation code) under a master secret of the
// test's own, for the life of the object; the real one lives in the user's configuration folder.
class ScopedDataProtection {
public:
    ScopedDataProtection()
    {
        const auto secret = mFolder / "data_protection.key";
        encryption::dataProtection.set([secret] { return platform::DataProtection(secret); });
    }
    ~ScopedDataProtection() { encryption::dataProtection.reset(); }

private:
    TempDataFolder mFolder{"protection"};
};

// Waits until the work queued so far on every open store has run, so that the next run of the
// program finds it committed.
inline void drainStores(IDataWarehouse& warehouse)
{
    DatabaseLifecycle* lifecycle = warehouse.getDatabaseLifecycle();
    if (!lifecycle) {
        return;
    }
    for (const auto& store :
         {lifecycle->getUserDatabase(), lifecycle->getRoamingDatabase(), lifecycle->getSharedDatabase()}) {
        if (!store) {
            continue;
        }
        std::mutex mutex;
        std::condition_variable ran;
        bool done = false;
        const bool queued = store->createDatabaseTask(
            "drain",
            [&] {
                std::lock_guard lock(mutex);
                done = true;
                ran.notify_all();
            },
            TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
        if (queued) {
            std::unique_lock lock(mutex);
            ran.wait(lock, [&] { return done; });
        }
    }
}

} // namespace testing_support
