#pragma once

// One run of the program's storage on a data folder, started as the core framework starts it: a
// fake core whose feature settings manager is the real one (made on first request), and the real
// data warehouse. Destroying the run waits for the work queued on its stores, so that the next
// run on the same folder finds it committed. Test programs that use it link DataWarehouse and
// FeatureSettings.

#include "Services/DataWarehouse/DataWarehouse.h"
#include "Services/DataWarehouse/DatabaseLifecycle.h"
#include "Services/DataWarehouse/StorageStart.h"
#include "Services/FeatureSettings/FeatureSettingsManager.h"

#include "testing/FakeCoreFramework.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace testing_support {

struct StorageRun {
    std::shared_ptr<FakeCoreFramework> core = std::make_shared<FakeCoreFramework>();
    std::shared_ptr<DataWarehouse> warehouse;
    StorageStartResult started;

    // `beforeStart` may prepare the warehouse before its stores are opened for `user`.
    StorageRun(const std::string& dataFolder, const std::string& user,
               const std::function<void(DataWarehouse&)>& beforeStart = {})
    {
        core->fakeClient()->setDataFolder(dataFolder);
        core->setFeatureSettingsFactory([](FakeCoreFramework& owner) {
            return std::make_shared<FeatureSettingsManager>(
                dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(owner.shared_from_this())));
        });
        warehouse = std::make_shared<DataWarehouse>(core, &DatabaseWrapper::createDBWrapper);
        core->setDataWarehouse(warehouse);
        if (beforeStart) {
            beforeStart(*warehouse);
        }
        started = startStorage(*warehouse, {user, false});
    }

    ~StorageRun()
    {
        drain();
        core->setDataWarehouse(nullptr);
    }

    StorageRun(const StorageRun&) = delete;
    StorageRun& operator=(const StorageRun&) = delete;

    // Waits until the work queued so far on every open store has run; false when one did not
    // finish within a minute. The stores encrypt what they write: under the race detector on a
    // machine that runs other suites beside, a queue of a sign-in's writes took over ten seconds.
    bool drain()
    {
        auto* lifecycle = warehouse->getDatabaseLifecycle();
        bool drained = true;
        for (const auto& store :
             {lifecycle->getRoamingDatabase(), lifecycle->getUserDatabase(), lifecycle->getSharedDatabase()}) {
            if (!store) {
                continue;
            }
            // Shared with the task, which may still run after a wait that gave up.
            struct Signal {
                std::mutex mutex;
                std::condition_variable ran;
                bool done = false;
            };
            const auto signal = std::make_shared<Signal>();
            // A store that refuses work is drained by whoever made it refuse (a stop drains it).
            if (!store->createDatabaseTask(
                    "drain",
                    [signal] {
                        std::lock_guard lock(signal->mutex);
                        signal->done = true;
                        signal->ran.notify_all();
                    },
                    TASK_URGENCY_NORMAL, TASK_TYPE_NONE)) {
                continue;
            }
            std::unique_lock lock(signal->mutex);
            drained = signal->ran.wait_for(lock, std::chrono::minutes(1), [&] { return signal->done; }) && drained;
        }
        return drained;
    }
};

} // namespace testing_support
